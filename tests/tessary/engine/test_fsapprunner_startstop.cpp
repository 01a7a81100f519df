// Starting and stopping the engine's workers against the test server: the
// run mode, sync switched off, no stored account, a refused listing cache,
// the status texts, delete approval, and start/stop from several threads at
// once beside a remote-management worker that restarts the workers itself.
#include "common/EventLimit.h"
#include "EngineTestSupport.h"
#include "OfflineJobTestSupport.h"
#include "RecordingFrontEnd.h"

#include "FOOfflineFilesManager.h"
#include "FSBrowserDataStore.h"
#include "FSEvents.h"
#include "FSRMCWorker.h"
#include "FSWorker.h"
#include "LogCapture.h"
#include "TestServer.h"

#include <Poco/Event.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Orvane::Sync;
using enginetest::EngineFixture;
using offlinejobtest::waitFor;

namespace {

const std::string MODE_DISABLED_LINE = "Sync has been disabled on client, Not Starting My Files Sync";
const std::string JOBS_DISABLED_LINE = "Sync has been disabled on client, Not Starting Offline Jobs";
const std::string STORE_FAILED_LINE = "Web Server Worker: DataStore : Authentication Failed or Bad 2FA code";

// The events of a type that the calling thread posted: the engine's own
// answer to a call, without what its workers post from their threads
// meanwhile.
std::vector<testfe::PostedEvent> postedHere(int type) {
    std::vector<testfe::PostedEvent> mine;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        if (e.type == type && e.thread == std::this_thread::get_id())
            mine.push_back(e);
    return mine;
}

} // namespace

class EngineStartStop : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_server = std::make_unique<testsrv::TestServer>(testsrv::ServerOptions());
        m_server->addAccount("alice", "secret");
        testfe::clearPostedEvents();
        m_log = std::make_unique<testsrv::LogCapture>("");
        m_engine = construct(true);
    }

    void TearDown() override {
        FSRMCWorker::setTickHandler(nullptr);
        FSRMCWorker::setTickWait(0);
        m_engine.reset();
        m_log.reset();
        m_server.reset();
        EngineFixture::TearDown();
    }

    void setConfig(const std::string& name, const std::string& value) {
        m_engine->m_syncDB->setConfigValue("config", name, value);
    }

    // The account alice of the test server, stored as a sign-in stores it.
    void storeAccount(const std::string& password = "secret") {
        const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        setConfig("url", m_server->baseUrl());
        setConfig("profile", "alice");
        setConfig("loginmode", "0");
        setConfig("SALT", salt);
        setConfig("ENC", encryptAES(password, salt));
    }

    bool logged(const std::string& line, int priority = 0) { return m_log->contains(line, priority); }

    std::unique_ptr<testsrv::TestServer> m_server;
    std::unique_ptr<testsrv::LogCapture> m_log;
    std::unique_ptr<FSAppRunner> m_engine;
};

TEST_F(EngineStartStop, RunModeZeroStartsNothingAndModeThreeStartsTheWorkers) {
    storeAccount();
    EXPECT_TRUE(m_engine->startup(true));
    EXPECT_FALSE(m_engine->syncWorker());
    EXPECT_FALSE(m_engine->offlineManager());
    EXPECT_FALSE(m_engine->rmcWorker());
    EXPECT_FALSE(m_engine->dataStore());
    EXPECT_EQ(0u, m_server->journal().size());

    m_engine->m_runMode = 3;
    EXPECT_TRUE(m_engine->startup(true));
    EXPECT_TRUE(m_engine->isRunning());
    EXPECT_TRUE(m_engine->isOfflineManagerRunning());
    ASSERT_TRUE(m_engine->rmcWorker());
    EXPECT_TRUE(m_engine->rmcWorker()->isRunning());
    EXPECT_TRUE(m_engine->dataStore());
    EXPECT_FALSE(logged(STORE_FAILED_LINE));

    m_engine->shutdownAll(true);
    EXPECT_FALSE(m_engine->syncWorker());
    EXPECT_FALSE(m_engine->offlineManager());
    EXPECT_FALSE(m_engine->rmcWorker());
    EXPECT_FALSE(m_engine->dataStore());
    // A second complete shut-down finds nothing to stop.
    m_engine->shutdownAll(true);
}

// Every start replaces the sync worker, the job manager and the listing
// cache; one remote-management worker runs throughout: startup(true)
// replaces it, startup(false) keeps it.
TEST_F(EngineStartStop, SecondStartupReplacesTheWorkers) {
    storeAccount();
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    const auto worker = m_engine->syncWorker();
    const auto manager = m_engine->offlineManager();
    const auto rmc = m_engine->rmcWorker();
    const auto store = m_engine->dataStore();
    ASSERT_TRUE(worker && manager && rmc && store);

    m_engine->startup(true);
    ASSERT_TRUE(m_engine->syncWorker() && m_engine->offlineManager() && m_engine->rmcWorker() &&
                m_engine->dataStore());
    EXPECT_NE(worker, m_engine->syncWorker());
    EXPECT_FALSE(worker->isRunning());
    EXPECT_TRUE(m_engine->isRunning());
    EXPECT_NE(manager, m_engine->offlineManager());
    EXPECT_NE(store, m_engine->dataStore());
    EXPECT_FALSE(rmc->isRunning());
    EXPECT_TRUE(m_engine->rmcWorker()->isRunning());

    const auto rmcNow = m_engine->rmcWorker();
    const auto workerNow = m_engine->syncWorker();
    m_engine->startup(false);
    EXPECT_EQ(rmcNow, m_engine->rmcWorker());
    EXPECT_TRUE(rmcNow->isRunning());
    EXPECT_NE(workerNow, m_engine->syncWorker());

    m_engine->shutdown(false);
    EXPECT_FALSE(m_engine->syncWorker());
    EXPECT_EQ(rmcNow, m_engine->rmcWorker());
}

TEST_F(EngineStartStop, DisabledSyncStartsOnlyRemoteManagementAndTheListingCache) {
    storeAccount();
    setConfig("disablesync", "1");
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    EXPECT_TRUE(logged(MODE_DISABLED_LINE));
    EXPECT_TRUE(logged(JOBS_DISABLED_LINE));
    EXPECT_FALSE(m_engine->isRunning());
    EXPECT_FALSE(m_engine->syncWorker());
    EXPECT_FALSE(m_engine->isOfflineManagerRunning());
    ASSERT_TRUE(m_engine->rmcWorker());
    EXPECT_TRUE(m_engine->rmcWorker()->isRunning());
    EXPECT_TRUE(m_engine->dataStore());
}

TEST_F(EngineStartStop, WithoutAStoredAccountTheWorkerIsHeldButNotStarted) {
    for (const char* missing : {"url", "profile"}) {
        SCOPED_TRACE(missing);
        storeAccount();
        setConfig(missing, "");
        m_engine->m_runMode = 3;
        m_engine->startup(true);
        ASSERT_TRUE(m_engine->syncWorker());
        EXPECT_FALSE(m_engine->isRunning());
        EXPECT_TRUE(m_engine->isOfflineManagerRunning());
        EXPECT_TRUE(m_engine->rmcWorker());
        m_engine->shutdown(true);
    }
}

TEST_F(EngineStartStop, MyFilesDisabledIsLoggedAndTheWorkerStillStarts) {
    storeAccount();
    setConfig("disablemyfiles", "1");
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    EXPECT_TRUE(logged("My Files Disabled on Server"));
    EXPECT_TRUE(m_engine->isRunning());
}

TEST_F(EngineStartStop, ListingCacheRefusedByTheServerIsNotKept) {
    storeAccount("wrong-password");
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    EXPECT_TRUE(logged(STORE_FAILED_LINE, Poco::Message::PRIO_ERROR));
    EXPECT_FALSE(m_engine->dataStore());
    // The rest of the engine is started; the refused worker stays held.
    EXPECT_TRUE(m_engine->syncWorker());
    EXPECT_FALSE(m_engine->isRunning());
    EXPECT_TRUE(m_engine->isOfflineManagerRunning());
    EXPECT_TRUE(m_engine->rmcWorker());

    // The next start tries again.
    storeAccount();
    m_engine->startup(true);
    EXPECT_TRUE(m_engine->dataStore());
}

TEST_F(EngineStartStop, StatusTextsWithoutWorkersAndWithAnIdleOne) {
    EXPECT_EQ("Idle", m_engine->getSyncStatus());
    EXPECT_EQ("Cloud:Idle:Other:Idle", m_engine->getSyncStatusForUI());

    // A worker that was never started reports its first status.
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    ASSERT_TRUE(m_engine->syncWorker());
    EXPECT_EQ("Tessary", m_engine->getSyncStatus());
    EXPECT_EQ("Cloud:Tessary:Other:Idle", m_engine->getSyncStatusForUI());

    // Actions without a running worker are dropped.
    m_engine->checkForFSChanges();
    m_engine->fileChanged();
    m_engine->shutdown(true);
    m_engine->checkForFSChanges();
    m_engine->fileChanged();
    m_engine->runManual();
    m_engine->clearAllOfflineJobs();
    EXPECT_EQ("Idle", m_engine->getSyncStatus());
}

// An idle sync worker beside a running offline job: the job shows; the
// combined text shows both. The worker's own status moves between passes,
// so each text is waited for rather than read once.
TEST_F(EngineStartStop, StatusTextShowsARunningOfflineJob) {
    storeAccount();
    m_server->makeFolder("/alice/held");
    // The server's handler holds its own reference: it may still be leaving
    // the wait when the test body ends.
    struct Gate {
        Poco::Event entered;
        Poco::Event release;
    };
    auto gate = std::make_shared<Gate>();
    // Lets a held listing go however the test ends, so the server can stop.
    struct Release {
        Poco::Event& event;
        ~Release() { event.set(); }
    } release{gate->release};
    m_server->route("/core/getfilelist", [gate](testsrv::TestServer&, const testsrv::Request& r,
                                                testsrv::Response& resp) {
        if (r.params.count("path") && r.params.at("path") == "/alice/held") {
            gate->entered.set();
            gate->release.wait();
        }
        resp.body = testsrv::recordsXml("entries", "entry", {});
    });
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    ASSERT_TRUE(m_engine->isRunning());
    EXPECT_TRUE(waitFor([&] { return m_engine->getSyncStatus() == "Idle"; }));
    EXPECT_TRUE(waitFor([&] { return m_engine->getSyncStatusForUI() == "Cloud:Idle:Other:Idle"; }));

    auto job = std::make_shared<FOOfflineJobData>("/alice/held", m_dir.file("held"), 2, true, "manual", "", "",
                                                  false, false);
    ASSERT_TRUE(m_engine->m_offlineDB->FOAddJobRecord(job.get()));
    m_engine->addOfflineJob(job);
    // The bound only ends a test whose job never lists its folder.
    ASSERT_TRUE(gate->entered.tryWait(EVENT_LIMIT_MS));
    ASSERT_TRUE(m_engine->offlineManager()->isActive());
    EXPECT_TRUE(waitFor([&] { return m_engine->getSyncStatus() == "Syncing Offline Files"; }))
        << m_engine->getSyncStatus();
    EXPECT_TRUE(waitFor([&] { return m_engine->getSyncStatusForUI() == "Cloud:Idle:Other:Syncing"; }))
        << m_engine->getSyncStatusForUI();
}

TEST_F(EngineStartStop, ConfirmDeleteWithAndWithoutAWorker) {
    FSSyncDB& db = *m_engine->m_syncDB;
    ASSERT_TRUE(db.setStatusSet("/alice", "s"));
    setConfig("keep", "me");

    // No worker: approval goes nowhere, refusal resets the records and keeps
    // CONFIG.
    m_engine->confirmDelete(true, 12);
    EXPECT_FALSE(logged("DELETE APPROVED"));
    std::vector<std::string> folders;
    db.getSyncFolders(folders);
    EXPECT_EQ(1u, folders.size());
    m_engine->confirmDelete(false, 12);
    folders.clear();
    db.getSyncFolders(folders);
    EXPECT_TRUE(folders.empty());
    EXPECT_EQ("me", db.getConfigValue("config", "keep", ""));

    // With a worker: approval reaches it, refusal resets nothing.
    ASSERT_TRUE(db.setStatusSet("/alice", "s"));
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    ASSERT_TRUE(m_engine->syncWorker());
    m_engine->confirmDelete(true, 12);
    EXPECT_TRUE(logged("############ DELETE APPROVED for DELETE APPROVAL REQUESTED 12"));
    m_engine->confirmDelete(false, 12);
    folders.clear();
    db.getSyncFolders(folders);
    EXPECT_EQ(1u, folders.size());
}

// Switching sync off and on restarts the workers and then tells the front
// end once.
TEST_F(EngineStartStop, DisableEnableSyncRestartsThenRefreshesOnce) {
    storeAccount();
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    ASSERT_TRUE(m_engine->isRunning());
    // The workers post their own refreshes from their threads at any time;
    // what is checked here is what the call itself posts, on this thread:
    // one refresh, after everything else it posted.
    auto lastPostedHere = [] {
        std::vector<testfe::PostedEvent> mine;
        for (const testfe::PostedEvent& e : testfe::postedEvents())
            if (e.thread == std::this_thread::get_id())
                mine.push_back(e);
        return mine.empty() ? -1 : mine.back().type;
    };
    testfe::clearPostedEvents();

    m_engine->disableEnableSync("1");
    EXPECT_EQ("1", m_engine->m_syncDB->getConfigValue("config", "disablesync", ""));
    EXPECT_FALSE(m_engine->syncWorker());
    EXPECT_FALSE(m_engine->isOfflineManagerRunning());
    EXPECT_TRUE(m_engine->rmcWorker());
    EXPECT_EQ(1u, postedHere(REFRESH_STATS).size());
    EXPECT_EQ(REFRESH_STATS, lastPostedHere());

    testfe::clearPostedEvents();
    m_engine->disableEnableSync("0");
    EXPECT_TRUE(m_engine->isRunning());
    EXPECT_TRUE(m_engine->isOfflineManagerRunning());
    EXPECT_EQ(1u, postedHere(REFRESH_STATS).size());
    EXPECT_EQ(REFRESH_STATS, lastPostedHere());
}

// A remote-management worker whose tick restarts the workers while its
// owner stops it: the owner must not wait for it while holding the lock the
// tick waits for, and once stopped the worker must not start anything again.
TEST_F(EngineStartStop, StoppedRemoteManagementWorkerIsJoinedOutsideTheLockAndStartsNothing) {
    storeAccount();
    FSRMCWorker::setTickWait(1);
    Poco::Event tickEntered;
    std::atomic<bool> armed{true};
    std::atomic<bool> restartAnswered{false};
    FSRMCWorker::setTickHandler([&](FSAppRunner& engine, FSRMCWorker& worker) {
        if (!armed.exchange(false))
            return;
        tickEntered.set();
        // Waits for the owner's shutdown to ask it to stop (a short spin on
        // the flag itself), then restarts the workers as a command would.
        while (!worker.stopRequested())
            std::this_thread::yield();
        restartAnswered = engine.startup(false);
    });
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    const auto rmc = m_engine->rmcWorker();
    tickEntered.wait();

    m_engine->shutdown(true);

    EXPECT_TRUE(restartAnswered);
    EXPECT_FALSE(rmc->isRunning());
    EXPECT_FALSE(m_engine->rmcWorker());
    EXPECT_FALSE(m_engine->syncWorker());
    EXPECT_FALSE(m_engine->offlineManager());
    EXPECT_FALSE(m_engine->dataStore());
}

// Three threads start, stop, switch and ask at once while the
// remote-management worker's own thread restarts the workers: everything
// ends, and the sanitizers see no race.
TEST_F(EngineStartStop, ConcurrentStartStopSwitchAndQueriesEnd) {
    storeAccount();
    m_engine->m_runMode = 3;
    FSRMCWorker::setTickWait(1);
    std::atomic<bool> rmcRestarts{true};
    std::atomic<int> rmcRounds{0};
    FSRMCWorker::setTickHandler([&](FSAppRunner& engine, FSRMCWorker& worker) {
        while (rmcRestarts && !worker.stopRequested()) {
            engine.shutdown(false);
            engine.startup(false);
            ++rmcRounds;
        }
    });
    m_engine->startup(true);

    const int rounds = 15;
    std::atomic<bool> busy{true};
    std::thread startStop([&] {
        for (int i = 0; i < rounds; ++i) {
            m_engine->startup(true);
            m_engine->shutdown(i % 2 == 0);
        }
    });
    std::thread switcher([&] {
        for (int i = 0; i < rounds; ++i)
            m_engine->disableEnableSync(i % 2 == 0 ? "1" : "0");
    });
    std::thread queries([&] {
        while (busy) {
            m_engine->isRunning();
            m_engine->isOfflineManagerRunning();
            m_engine->getSyncStatus();
            m_engine->getSyncStatusForUI();
            m_engine->checkForFSChanges();
            m_engine->fileChanged();
            m_engine->confirmDelete(true, 1);
            m_engine->runAllOfflineJobs();
            m_engine->getSettings();
        }
    });
    startStop.join();
    switcher.join();
    busy = false;
    queries.join();
    rmcRestarts = false;
    EXPECT_GT(rmcRounds.load(), 0);

    m_engine->shutdownAll(true);
    EXPECT_FALSE(m_engine->rmcWorker());
    EXPECT_FALSE(m_engine->syncWorker());
    EXPECT_FALSE(m_engine->offlineManager());
}
