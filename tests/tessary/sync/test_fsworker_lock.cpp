// The sync worker's server lock and single-file requests against the test
// server: the query each sends, how the replies set the lock state, the poll
// interval and the sign-in, and the background refresher of the lock (its
// waits run on the fake clock), its own session through the proxy, and that
// no cookie reaches the log.
#include "ServerPassTestSupport.h"

#include "RefreshLockActivity.h"
#include "TinyProxy.h"
#include "common/EventLimit.h"

#include <Poco/Event.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Orvane::Sync;
using passtest::PassWorker;

namespace {

// Opens up the worker's lock state, refresher and poll interval, so a test can seed a value the
// code under test would not leave behind and then see whether a call changed it.
class LockWorker : public PassWorker {
public:
    using PassWorker::PassWorker;
    bool lockHeld() const { return m_lockHeld; }
    void setLockHeld(bool value) { m_lockHeld = value; }
    const std::string& lockValue() const { return m_lockValue; }
    // Owned by the worker: null again after stopRefreshLockActivity, so fetch it anew after a stop
    // instead of keeping the pointer.
    RefreshLockActivity* refresher() { return m_refreshLockActivity; }
    void setPollInterval(int seconds) { m_pollInterval = seconds; }
};

// A record of the sync folder with the given server path and size.
FSSyncRecordPtr recordAt(const std::string& fullPath, std::int64_t size) {
    // The record lives in memory alone and is not stored in m_db; the requests under test take
    // their path, and for a skipped upload the size, from this object.
    auto record = std::make_shared<FSSyncRecord>();
    record->setFullPath(fullPath);
    record->setSize(size);
    return record;
}

// Builds workers on the fixture's folders, database and fake clock, and reads back what the test
// server journalled.
class WorkerLock : public passtest::ServerPassFixture {
protected:
    // Settings are read here, so a test that changes the password or the proxy must do so before
    // calling this. With signIn false the worker stays signed out, and the tests that use it put
    // in a connector of their own.
    std::unique_ptr<LockWorker> makeLockWorker(bool signIn = true) {
        auto worker = std::make_unique<LockWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, "Network", "", "");
        if (signIn) {
            // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so cannot
            // be used in a function that returns one.
            EXPECT_TRUE(worker->signIn());
        }
        return worker;
    }

    // Changes how the server answers from the next request on; it can be called again between
    // requests of the same worker, as the checksum cases do.
    void knobs(const std::function<void(testsrv::SyncKnobs&)>& change) {
        model().with([&](testsrv::SyncKnobs& k) {
            change(k);
            return 0;
        });
    }

    // The raw query of the only request to path.
    std::string onlyQuery(const std::string& path) {
        // Counts everything journalled for the path since the last clearJournal, so a second
        // request to the same path needs a clear first. With no entry the empty result makes the
        // caller's comparison fail instead of indexing an empty list.
        const auto entries = server().journalFor(path);
        EXPECT_EQ(1u, entries.size()) << path;
        return entries.empty() ? std::string() : entries[0].query;
    }
};

// The friendly name "Desk top&1" and host name "host=1" of the fixture show
// that every value is encoded and the fields come in their fixed order.
TEST_F(WorkerLock, EachRequestSendsItsQueryInOrderWithEveryValueEncoded) {
    std::unique_ptr<LockWorker> worker = makeLockWorker();
    // The path holds a space, slashes and an ampersand: "/alice/a b/c&d.txt" must arrive as
    // %2Falice%2Fa%20b%2Fc%26d.txt, or the "&" would split the query into another field.
    const FSSyncRecordPtr record = recordAt("/alice/a b/c&d.txt", 1234);
    std::string checksum;

    ASSERT_TRUE(worker->doLock());
    EXPECT_EQ("friendly=Desk%20top%261&name=host%3D1", onlyQuery("/app/sync/lock"));

    ASSERT_TRUE(worker->doUnlock());
    EXPECT_EQ("friendly=Desk%20top%261&name=host%3D1", onlyQuery("/app/sync/unlock"));

    // The length sent is the argument, 4096, and not the record's size of 1234; doSkipUpload below
    // is the one that sends the record's size.
    ASSERT_TRUE(worker->getCheckSum(record, 4096, checksum, false));
    EXPECT_EQ("friendly=Desk%20top%261&download=0&fullpath=%2Falice%2Fa%20b%2Fc%26d.txt&name=host%3D1"
              "&start=0&length=4096",
              onlyQuery("/app/sync/getchecksum"));

    // A download names the path with "/" in front; backslashes become "/".
    server().clearJournal();
    // The earlier checksum request was cleared from the journal, as onlyQuery accepts a single
    // entry for the path.
    ASSERT_TRUE(worker->getCheckSum(recordAt("alice\\sub\\x.bin", 7), 7, checksum, true));
    EXPECT_EQ("friendly=Desk%20top%261&download=1&fullpath=%2Falice%2Fsub%2Fx.bin&name=host%3D1&start=0&length=7",
              onlyQuery("/app/sync/getchecksum"));

    ASSERT_TRUE(worker->doSkipUpload(record));
    EXPECT_EQ("friendly=Desk%20top%261&name=host%3D1&fullpath=%2Falice%2Fa%20b%2Fc%26d.txt&size=1234",
              onlyQuery("/app/sync/skipupload"));

    for (const char* path : {"/app/sync/lock", "/app/sync/unlock", "/app/sync/getchecksum", "/app/sync/skipupload"}) {
        for (const auto& entry : server().journalFor(path))
            EXPECT_EQ("GET", entry.method) << path;
    }
}

TEST_F(WorkerLock, LockOfTheCurrentProtocolIsHeldAtTheNormalInterval) {
    std::unique_ptr<LockWorker> worker = makeLockWorker();
    // 999 is a marker: finding 30 afterwards proves that doLock itself set the interval.
    worker->setPollInterval(999);
    EXPECT_TRUE(worker->doLock());
    EXPECT_TRUE(worker->lockHeld());
    EXPECT_EQ("/upload/lock1", worker->lockValue());
    EXPECT_EQ(30, worker->pollInterval());
    EXPECT_TRUE(errors().empty());
}

TEST_F(WorkerLock, LockFromAnOlderProtocolIsHeldButReportedAndPollsSlower) {
    knobs([](testsrv::SyncKnobs& k) { k.lockSyncVersion = "1"; });
    std::unique_ptr<LockWorker> worker = makeLockWorker();
    // False does not mean the lock is free here: the server granted it, so lockHeld is true and
    // the sign-in stands. A caller that goes by the result alone would miss a lock it holds.
    EXPECT_FALSE(worker->doLock());
    EXPECT_TRUE(worker->lockHeld());
    EXPECT_TRUE(worker->loggedIn());
    EXPECT_EQ(120, worker->pollInterval());
    const FSActivityList list = errors();
    ASSERT_EQ(1u, list.size());
    // The activity message may carry text before the code, so it is searched anywhere; the notice
    // below must begin with it, hence position 0.
    EXPECT_NE(std::string::npos, list.front()->getMessage().find("Error: ZELK-50016-"));
    const std::vector<std::string> shown = notices();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(0u, shown[0].find("Error: ZELK-50016-"));
}

TEST_F(WorkerLock, RefusedLockIsNotHeldAndTheReasonIsLogged) {
    // The refusal comes inside a good HTTP reply, which is why the worker stays signed in; a bad
    // HTTP status drops the sign-in instead.
    knobs([](testsrv::SyncKnobs& k) {
        k.lockSuccess = "false";
        k.lockReason = "held by laptop";
    });
    std::unique_ptr<LockWorker> worker = makeLockWorker();
    // Created before the call, since it has to be listening when doLock writes its line.
    testsrv::LogCapture log("Sync");
    EXPECT_FALSE(worker->doLock());
    EXPECT_FALSE(worker->lockHeld());
    EXPECT_TRUE(worker->loggedIn());
    EXPECT_TRUE(log.contains("LOCK failed. Server says: held by laptop", Poco::Message::PRIO_DEBUG));
}

TEST_F(WorkerLock, LockWhileSignedOutSignsInInsteadOfLocking) {
    std::unique_ptr<LockWorker> worker = makeLockWorker(false);
    // A fresh connector has no session yet, so doLock finds itself signed out and has to log in
    // through this one.
    worker->connector() = std::make_shared<Cirvault::CVConnector>(settings, false, "Tessary");
    worker->setPollInterval(999);
    // The call reports false although the sign-in succeeds: it spends itself on signing in and
    // sends no lock request, so the lock takes another call.
    EXPECT_FALSE(worker->doLock());
    EXPECT_TRUE(worker->loggedIn());
    EXPECT_TRUE(worker->connector()->isAuthenticated());
    EXPECT_EQ(30, worker->pollInterval());
    EXPECT_EQ(0u, server().requestCount("/app/sync/lock"));
    EXPECT_FALSE(worker->lockHeld());
}

TEST_F(WorkerLock, LockWhoseSignInFailsSendsNoLock) {
    struct Case {
        const char* name;
        std::function<void()> before;
        int pollInterval;
        std::vector<std::string> events; // other than REFRESH_STATS, as "type|text|value"
    };
    // A rejected password leaves the poll interval at 999 and posts two events; a server error
    // slows polling to 120 and posts nothing besides REFRESH_STATS.
    const std::vector<Case> cases = {
        {"bad password", [this] { set(Cirvault::PASSWORD_KEY, "wrong"); }, 999,
         {"4|Login Failed, relogin Invalid username or password|2", "7||0"}},
        {"server error", [this] { server().setFault("/core/loginguest", testsrv::Fault::withStatus(500)); }, 120, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fixture, so the wrong password or the fault of one does not reach
        // the next. This comes on top of gtest's own SetUp and TearDown around the test, so both
        // must bear being called twice in a row.
        SetUp();
        // Must come before the worker and connector are built, because both take their settings at
        // that point.
        c.before();
        std::unique_ptr<LockWorker> worker = makeLockWorker(false);
        worker->connector() = std::make_shared<Cirvault::CVConnector>(settings, false, "Tessary");
        worker->setPollInterval(999);
        // Drops whatever building the worker posted, leaving just the events of doLock to compare.
        testfe::clearPostedEvents();
        EXPECT_FALSE(worker->doLock());
        EXPECT_FALSE(worker->loggedIn());
        EXPECT_EQ(c.pollInterval, worker->pollInterval());
        EXPECT_EQ(0u, server().requestCount("/app/sync/lock"));
        std::vector<std::string> events;
        for (const testfe::PostedEvent& e : testfe::postedEvents()) {
            if (e.type != REFRESH_STATS)
                events.push_back(std::to_string(e.type) + "|" + e.text + "|" + std::to_string(e.value));
        }
        EXPECT_EQ(c.events, events);
        TearDown();
    }
}

TEST_F(WorkerLock, UnlockRefusedByTheServerIsLoggedAndStillReleased) {
    knobs([](testsrv::SyncKnobs& k) { k.unlockSuccess = "false"; });
    std::unique_ptr<LockWorker> worker = makeLockWorker();
    // Set by hand, with no lock request sent, so that a false afterwards can only come from
    // doUnlock.
    worker->setLockHeld(true);
    testsrv::LogCapture log("Sync");
    // A refused unlock still counts as success and clears the flag, unlike a bad HTTP status,
    // which fails the call and leaves the flag set.
    EXPECT_TRUE(worker->doUnlock());
    EXPECT_FALSE(worker->lockHeld());
    EXPECT_TRUE(log.contains("UNLOCKED Server FAILED, ignoring", Poco::Message::PRIO_ERROR));
}

TEST_F(WorkerLock, ChecksumAndSkipAcceptOneOrTrue) {
    struct Case {
        const char* result;
        bool accepted;
    };
    const std::vector<Case> cases = {{"1", true}, {"true", true}, {"0", false}, {"false", false}, {"", false}};
    std::unique_ptr<LockWorker> worker = makeLockWorker();
    const FSSyncRecordPtr record = recordAt("/alice/f.txt", 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        knobs([&](testsrv::SyncKnobs& k) {
            k.checksumResult = c.result;
            k.skipResult = c.result;
        });
        // The marker shows that a refused checksum leaves the caller's string untouched.
        std::string checksum = "unset";
        EXPECT_EQ(c.accepted, worker->getCheckSum(record, 3, checksum, false));
        EXPECT_EQ(c.accepted ? "0f343b0931126a20f133d67c2b018a3b" : "unset", checksum);
        EXPECT_EQ(c.accepted, worker->doSkipUpload(record));
        // A "no" from the server is an answer, not a broken connection, so the sign-in survives
        // it.
        EXPECT_TRUE(worker->loggedIn());
    }
}

TEST_F(WorkerLock, AFailedReplyFailsEveryRequestAndDropsTheSignIn) {
    // The status applies to all four requests under test but not to the login, so each worker
    // below still signs in.
    knobs([](testsrv::SyncKnobs& k) { k.lockStatus = 500; });
    const FSSyncRecordPtr record = recordAt("/alice/f.txt", 3);
    struct Case {
        const char* name;
        std::function<bool(LockWorker&)> call;
    };
    // The name is also checked as the start of the logged line, so it must match the method's name
    // exactly.
    const std::vector<Case> cases = {
        {"doLock", [](LockWorker& w) { return w.doLock(); }},
        {"doUnlock", [](LockWorker& w) { return w.doUnlock(); }},
        {"getCheckSum",
         [&](LockWorker& w) {
             std::string checksum;
             return w.getCheckSum(record, 3, checksum, false);
         }},
        {"doSkipUpload", [&](LockWorker& w) { return w.doSkipUpload(record); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new worker for each case, as the failed call before it left its worker signed out.
        std::unique_ptr<LockWorker> worker = makeLockWorker();
        worker->setLockHeld(true);
        testsrv::LogCapture log("Sync");
        EXPECT_FALSE(c.call(*worker));
        EXPECT_FALSE(worker->loggedIn());
        // Holds for doUnlock too: without a usable reply the worker goes on regarding the lock as
        // held.
        EXPECT_TRUE(worker->lockHeld());
        EXPECT_TRUE(log.contains(std::string(c.name) + " Bad HTTP Status, Timeout? ", Poco::Message::PRIO_ERROR));
    }
}

TEST_F(WorkerLock, StoppingWithoutARefresherDoesNothing) {
    std::unique_ptr<LockWorker> worker = makeLockWorker();
    // Called twice to show that a stop needs no start before it and may be repeated.
    worker->stopRefreshLockActivity();
    worker->stopRefreshLockActivity();
    EXPECT_EQ(nullptr, worker->refresher());
    EXPECT_EQ(0u, server().requestCount("/app/sync/refreshlock"));
}

TEST_F(WorkerLock, RefresherOfASignedOutWorkerIsKeptButNotStarted) {
    std::unique_ptr<LockWorker> worker = makeLockWorker(false);
    worker->connector() = std::make_shared<Cirvault::CVConnector>(settings, false, "Tessary");
    worker->startRefreshLockActivity();
    // Starting while signed out still creates the object, so a stop is needed to remove it even
    // though its activity never ran.
    ASSERT_NE(nullptr, worker->refresher());
    EXPECT_FALSE(worker->refresher()->activity().isRunning());
    worker->stopRefreshLockActivity();
    EXPECT_EQ(nullptr, worker->refresher());
    EXPECT_EQ(0u, server().requestCount("/app/sync/refreshlock"));
}

// Replaces the refresh route: records the fake time of each request and
// signals once `wanted` have come.
class RefreshRecorder {
public:
    // The route keeps a pointer to this recorder, so no refresh may arrive after it is destroyed.
    // The tests declare it before the worker and stop the refresher before they end.
    RefreshRecorder(testsrv::TestServer& server, std::shared_ptr<workertest::FakeClock> clock, std::size_t wanted)
        : m_clock(std::move(clock)), m_wanted(wanted) {
        server.route("/app/sync/refreshlock",
                     [this](testsrv::TestServer&, const testsrv::Request& request, testsrv::Response& response) {
                         response.body = testsrv::recordsXml("refreshlock", "lock", std::vector<testsrv::Fields>{testsrv::Fields{{"success", "true"}}}, testsrv::Fields{});
                         // The handler runs on another thread than the waiting test, and requests
                         // may still come in while the test reads; one lock also keeps times and
                         // users in step.
                         std::lock_guard<std::mutex> lock(m_mutex);
                         m_times.push_back(m_clock->now());
                         m_users.push_back(request.user);
                         // Equality fires once, at the wanted count; later requests are still
                         // recorded.
                         if (m_times.size() == m_wanted)
                             m_enough.set();
                     });
    }
    // The limit is real time, not the fake clock's, so a refresher that sends too few requests
    // fails the test instead of hanging it.
    bool waitForEnough() { return m_enough.tryWait(EVENT_LIMIT_MS); }
    // Returns a copy made under the lock, which stays valid while more requests come in.
    std::vector<Poco::Timestamp> times() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }
    std::vector<std::string> users() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_users;
    }

private:
    std::shared_ptr<workertest::FakeClock> m_clock;
    std::size_t m_wanted;
    std::mutex m_mutex;
    std::vector<Poco::Timestamp> m_times;
    std::vector<std::string> m_users;
    // False makes the event manual-reset: it stays set, so a signal given before the test begins
    // to wait is not lost.
    Poco::Event m_enough{false};
};

TEST_F(WorkerLock, RunningRefresherRefreshesEverySixtySecondsUntilStopped) {
    RefreshRecorder recorder(server(), m_clock, 3);
    std::unique_ptr<LockWorker> worker = makeLockWorker();
    // Read before the start, so the first difference covers the whole wait ahead of the first
    // refresh.
    const Poco::Timestamp start = m_clock->now();
    worker->startRefreshLockActivity();
    ASSERT_TRUE(recorder.waitForEnough());
    worker->stopRefreshLockActivity();
    EXPECT_EQ(nullptr, worker->refresher());

    const std::vector<Poco::Timestamp> times = recorder.times();
    // More than three may arrive, because waits on the fake clock do not take a real minute and
    // the refresher runs on until the stop.
    ASSERT_GE(times.size(), 3u);
    // Poco counts microseconds: 60 * 1000 * 1000 is 60,000,000, one minute.
    const Poco::Timestamp::TimeDiff minute = 60LL * 1000 * 1000;
    EXPECT_EQ(minute, times[0] - start);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(minute, times[i] - times[i - 1]) << i;
    for (const std::string& user : recorder.users())
        EXPECT_EQ(USER, user);
    const auto entries = server().journalFor("/app/sync/refreshlock");
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ("GET", entries[0].method);
    // Unlike lock and unlock, the refresh sends no friendly name, and its query starts with "&".
    EXPECT_EQ("&name=host%3D1", entries[0].query);
}

TEST_F(WorkerLock, StopWakesARefresherFromItsWaitBeforeAnyRefresh) {
    // The real clock: the refresher would wait a minute before its first
    // refresh; the stop ends the wait, and no refresh is sent.
    auto worker = std::make_unique<LockWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, nullptr);
    // Built by hand because makeLockWorker would pass the fake clock, on which the minute could be
    // over before the stop arrives.
    worker->readSettings(settings, "Network", "", "");
    ASSERT_TRUE(worker->signIn());
    worker->startRefreshLockActivity();
    ASSERT_NE(nullptr, worker->refresher());
    EXPECT_TRUE(worker->refresher()->activity().isRunning());
    worker->stopRefreshLockActivity();
    EXPECT_EQ(nullptr, worker->refresher());
    EXPECT_EQ(0u, server().requestCount("/app/sync/refreshlock"));
}

TEST_F(WorkerLock, RefresherUsesTheConnectionsProxyOnItsOwnSession) {
    testsrv::TinyProxy proxy;
    set(Cirvault::HTTP_PROXY_HOST, proxy.host());
    set(Cirvault::HTTP_PROXY_PORT, std::to_string(proxy.port()));
    RefreshRecorder recorder(server(), m_clock, 2);
    std::unique_ptr<LockWorker> worker = makeLockWorker();
    // Sends one request over the worker's own connection, so the loop below can compare both
    // sessions' routes.
    ASSERT_TRUE(worker->doLock()) << proxy.log();
    worker->startRefreshLockActivity();
    ASSERT_TRUE(recorder.waitForEnough()) << proxy.log();
    worker->stopRefreshLockActivity();

    for (const char* path : {"/app/sync/lock", "/app/sync/refreshlock"}) {
        const auto entries = server().journalFor(path);
        ASSERT_FALSE(entries.empty()) << path;
        // The proxy adds its name to the Via header, so a request that went straight to the server
        // would fail here.
        for (const auto& entry : entries)
            EXPECT_NE(std::string::npos, entry.header("Via").find("tinyproxy")) << path;
    }
}

TEST_F(WorkerLock, NoCookieOrHeaderReachesTheLog) {
    RefreshRecorder recorder(server(), m_clock, 1);
    // The captures start before the worker is built, so the lines logged during the sign-in are
    // searched as well.
    testsrv::LogCapture root("root");
    testsrv::LogCapture sync("Sync");
    testsrv::LogCapture refresh("RefreshLockActivity");
    std::unique_ptr<LockWorker> worker = makeLockWorker();
    const std::vector<Poco::Net::HTTPCookie> cookies = worker->connector()->getCookies();
    ASSERT_FALSE(cookies.empty());
    std::string checksum;
    const FSSyncRecordPtr record = recordAt("/alice/f.txt", 3);
    EXPECT_TRUE(worker->doLock());
    EXPECT_TRUE(worker->getCheckSum(record, 3, checksum, true));
    EXPECT_TRUE(worker->doSkipUpload(record));
    EXPECT_TRUE(worker->doUnlock());
    worker->startRefreshLockActivity();
    ASSERT_TRUE(recorder.waitForEnough());
    worker->stopRefreshLockActivity();

    const std::string logged = root.text() + sync.text() + refresh.text();
    // Proves that the captures work: with an empty log, the checks for absent text below would
    // pass without testing anything.
    EXPECT_NE(std::string::npos, logged.find("/app/sync/lock?friendly="));
    // The session cookie is the secret (the user-name cookie shows in paths).
    std::size_t sessions = 0;
    for (const Poco::Net::HTTPCookie& cookie : cookies) {
        if (cookie.getName() != testsrv::TestServer::SESSION_COOKIE)
            continue;
        ++sessions;
        EXPECT_EQ(std::string::npos, logged.find(cookie.getValue()));
    }
    // Makes sure the loop really compared a session cookie; had none carried that name, it would
    // have checked nothing.
    EXPECT_EQ(1u, sessions);
    EXPECT_EQ(std::string::npos, logged.find("Cookie"));
    EXPECT_EQ(std::string::npos, logged.find("Device-Info"));
}

} // namespace
