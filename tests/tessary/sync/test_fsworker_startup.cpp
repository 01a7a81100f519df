// Start-up and shut-down of the sync worker against the test server: the
// sign-in, the thread, the events of a sign-in that needs the user, and a
// shut-down that never waits for the loop's queue wait.
#include "FSWorkerTestSupport.h"

#include "FdTestSupport.h"
#include "FileTestSupport.h"

#include "LogCapture.h"
#include "connector/SignInHelpers.h"

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <functional>

using namespace Orvane::Sync;
using workertest::LoopWorker;

namespace {

class WorkerStartup : public conntest::SignInFixture {
protected:
    void SetUp() override {
        SignInFixture::SetUp();
        testfe::clearPostedEvents();
        m_syncDir = std::make_unique<testsrv::TempDir>("wsync");
        m_dataDir = std::make_unique<testsrv::TempDir>("wdata");
        m_db = std::make_shared<FSSyncDB>();
        ASSERT_TRUE(m_db->openDB(m_dataDir->file("syncclient.db"), ""));
    }

    std::unique_ptr<LoopWorker> makeWorker(std::shared_ptr<FSClock> clock = nullptr) {
        return std::make_unique<LoopWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, clock);
    }

    static std::vector<std::pair<int, std::string>> eventList() {
        std::vector<std::pair<int, std::string>> out;
        for (const testfe::PostedEvent& e : testfe::postedEvents())
            out.emplace_back(e.type, e.text + "|" + std::to_string(e.value));
        return out;
    }

    std::unique_ptr<testsrv::TempDir> m_syncDir;
    std::unique_ptr<testsrv::TempDir> m_dataDir;
    std::shared_ptr<FSSyncDB> m_db;
};

TEST_F(WorkerStartup, SignsInAndRunsTheSyncThread) {
    std::unique_ptr<LoopWorker> worker = makeWorker();
    EXPECT_EQ("Tessary", worker->getSyncStatus());
    ASSERT_TRUE(worker->startup(settings, false, "", "", ""));
    EXPECT_TRUE(worker->isRunning());
    EXPECT_EQ("Sync", worker->thread().name());
    EXPECT_EQ(1u, server().requestCount("/core/loginguest"));
    ASSERT_TRUE(worker->connector());
    EXPECT_TRUE(worker->connector()->isAuthenticated());
    // (The first server pass starts at once on the worker's thread and may
    // post events of its own; start-up itself asks nothing of the user.)
    EXPECT_TRUE(workertest::eventsOfType(SHOW_2FA_DIALOG).empty());

    EXPECT_TRUE(worker->shutdown());
    EXPECT_FALSE(worker->isRunning());
    EXPECT_FALSE(worker->connector());
    EXPECT_EQ("Shutting down...", worker->getSyncStatus());
    const std::vector<std::pair<int, std::string>> events = eventList();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(STOP_RT, events.back().first);
    EXPECT_EQ("|0", events.back().second);
}

// The worker watches its sync folder from startup to shutdown: every folder
// has one inotify watch while it runs, and shutdown leaves no inotify
// descriptor or watch behind.
TEST_F(WorkerStartup, RunsTheChangeWatcherOverTheSyncFolder) {
    Poco::File(m_syncDir->file("a/b")).createDirectories();
    Poco::File(m_syncDir->file("c")).createDirectories();
    const int descriptorsBefore = fdtest::inotifyDescriptorCount();
    const int watchesBefore = fdtest::kernelWatchCount();

    std::unique_ptr<LoopWorker> worker = makeWorker();
    ASSERT_TRUE(worker->startup(settings, false, "", "", ""));
    // The watcher sets its watches on its own thread.
    EXPECT_TRUE(filetest::eventually([&] { return fdtest::kernelWatchCount() == watchesBefore + 4; }))
        << "root, a, a/b and c watched; now " << fdtest::kernelWatchCount() - watchesBefore;
    EXPECT_EQ(descriptorsBefore + 1, fdtest::inotifyDescriptorCount());

    EXPECT_TRUE(worker->shutdown());
    EXPECT_EQ(descriptorsBefore, fdtest::inotifyDescriptorCount());
    EXPECT_EQ(watchesBefore, fdtest::kernelWatchCount());
}

// A worker whose sign-in needs the user starts no watcher either.
TEST_F(WorkerStartup, NoWatcherWithoutTheThread) {
    set(Cirvault::PASSWORD_KEY, "wrong");
    const int descriptorsBefore = fdtest::inotifyDescriptorCount();
    std::unique_ptr<LoopWorker> worker = makeWorker();
    EXPECT_FALSE(worker->startup(settings, false, "", "", ""));
    EXPECT_EQ(descriptorsBefore, fdtest::inotifyDescriptorCount());
    EXPECT_TRUE(worker->shutdown());
}

TEST_F(WorkerStartup, ASignInThatNeedsTheUserStartsNothing) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::pair<int, std::string>> events;
    };
    const std::vector<Case> cases = {
        {"bad password",
         [this] { set(Cirvault::PASSWORD_KEY, "wrong"); },
         {{SHOW_NOTIFICATION, "Login Failed, relogin Invalid username or password|2"}, {SHOW_2FA_DIALOG, "|0"}}},
        {"second factor",
         [this] { state().requireSecondFactor(USER, "123456"); },
         {{SHOW_NOTIFICATION, "Login Failed, relogin |2"}, {SHOW_2FA_DIALOG, "|0"}}},
        {"device code never issued",
         [this] {
             set(Cirvault::LOGINMODE_KEY, "1");
             set(Cirvault::DEV_AUTH_CODE_KEY, "never-issued");
         },
         {{SHOW_NOTIFICATION, "Login Failed, relogin |2"}, {SHOW_2FA_DIALOG, "|0"}}},
        {"device session timed out",
         [this] {
             set(Cirvault::LOGINMODE_KEY, "1");
             Cirvault::CVConnector device = connector();
             ASSERT_TRUE(device.requestDeviceAccess());
             set(Cirvault::DEV_AUTH_CODE_KEY, state().deviceCode(USER));
             state().expireDeviceSession(USER);
         },
         {{SHOW_NOTIFICATION, "Device Session Timedout, relogin|2"}, {SHOW_AUTHCODE_TIMEOUT_DIALOG, "|0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.prepare();
        testfe::clearPostedEvents();
        std::unique_ptr<LoopWorker> worker = makeWorker();
        EXPECT_FALSE(worker->startup(settings, false, "", "", ""));
        EXPECT_FALSE(worker->isRunning());
        EXPECT_EQ(c.events, eventList());

        testfe::clearPostedEvents();
        EXPECT_TRUE(worker->shutdown());
        EXPECT_EQ((std::vector<std::pair<int, std::string>>{{STOP_RT, "|0"}}), eventList());
        TearDown();
    }
}

TEST_F(WorkerStartup, AnotherSignInFailureStillStartsTheThread) {
    server().setFault("/core/loginguest", testsrv::Fault::withStatus(500, "down"));
    std::unique_ptr<LoopWorker> worker = makeWorker();
    EXPECT_TRUE(worker->startup(settings, false, "", "", ""));
    EXPECT_TRUE(worker->isRunning());
    // Start-up asks nothing of the user (the first pass, started at once,
    // keeps trying to sign in).
    EXPECT_TRUE(workertest::eventsOfType(SHOW_2FA_DIALOG).empty());
    EXPECT_TRUE(workertest::eventsOfType(SHOW_AUTHCODE_TIMEOUT_DIALOG).empty());
    EXPECT_TRUE(worker->shutdown());
}

// Single sign-on without its cookie text gives no connection at all.
TEST_F(WorkerStartup, NoConnectionStartsNothing) {
    set(Cirvault::LOGINMODE_KEY, "2");
    std::unique_ptr<LoopWorker> worker = makeWorker();
    testsrv::LogCapture log;
    EXPECT_FALSE(worker->startup(settings, false, "", "", ""));
    EXPECT_TRUE(log.contains("Failed to initialize server connection", Poco::Message::PRIO_ERROR));
    EXPECT_FALSE(worker->isRunning());
    EXPECT_TRUE(worker->shutdown());
}

// The loop's queue wait never runs out here: only shut-down's wake-up can
// end it, so a shut-down that waited for it would never return.
TEST_F(WorkerStartup, ShutdownOfAnIdleWorkerWakesItsQueue) {
    std::unique_ptr<LoopWorker> worker = makeWorker(std::make_shared<workertest::FrozenClock>());
    ASSERT_TRUE(worker->startup(settings, false, "", "", ""));
    ASSERT_TRUE(worker->isRunning());
    EXPECT_TRUE(worker->shutdown());
    EXPECT_FALSE(worker->isRunning());
    const std::vector<std::pair<int, std::string>> events = eventList();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(STOP_RT, events.back().first);
}

TEST_F(WorkerStartup, ShutdownOfAWorkerThatNeverStarted) {
    std::unique_ptr<LoopWorker> worker = makeWorker();
    EXPECT_TRUE(worker->shutdown());
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{STOP_RT, "|0"}}), eventList());
}

} // namespace
