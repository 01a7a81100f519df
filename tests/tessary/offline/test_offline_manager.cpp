// The offline job manager with real job runs against the test server. A
// delay on the first folder listing keeps the first run busy while the test
// posts further jobs.
#include "FOOfflineFilesManager.h"
#include "OfflineJobNotification.h"

#include "LogCapture.h"
#include "OfflineJobTestSupport.h"
#include "common/EventLimit.h"

#include <Poco/Stopwatch.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Orvane::Sync;
using offlinejobtest::waitFor;

namespace {

class OfflineManager : public offlinejobtest::OfflineJobFixture {
protected:
    void SetUp() override {
        OfflineJobFixture::SetUp();
        for (const char* name : {"A", "B", "C", "M"})
            server().makeFolder(std::string("/alice/") + name);
    }

    // A remote-to-local job of /alice/<name> into the local folder <name>.
    FOOfflineJobData job(const std::string& name) {
        return storeJob("/alice/" + name, local(name), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);
    }

    void post(FOOfflineFilesManager& manager, int command, const FOOfflineJobData& j = FOOfflineJobData()) {
        manager.getQueue().enqueueNotification(new OfflineJobNotification(command, j));
    }

    // The server folders listed by the runs, in order.
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (const auto& e : server().journalFor("/core/getfilelist"))
            out.push_back(conntest::rawFormValue(e.body, "path"));
        return out;
    }

    // Holds the next folder listing for this long.
    void holdFirstListing(int ms) {
        testsrv::Fault fault = testsrv::Fault::delay(ms);
        fault.times = 1;
        server().setFault("/core/getfilelist", fault);
    }

    bool ran(const std::string& name) { return storedLastRun(local(name)) != ""; }

    // Does the manager's idle work without pause (the test's thread acting
    // as the manager's) until no run is left; false when that takes longer
    // than the event limit.
    static bool clearUntilIdle(FOOfflineFilesManager& manager) {
        const auto end = std::chrono::steady_clock::now() + EVENT_LIMIT;
        while (manager.isActive()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            manager.clearJobs(true);
            std::this_thread::yield();
        }
        return true;
    }
};

TEST_F(OfflineManager, TwoPostsForOneFolderGiveOneRun) {
    testsrv::LogCapture log("FOOfflineFilesManager");
    FOOfflineFilesManager manager("", m_dir.path(), settings, db);
    ASSERT_TRUE(manager.startup());
    holdFirstListing(1500);
    const auto m = job("M");

    post(manager, OfflineJobNotification::RUN_JOB, m);
    post(manager, OfflineJobNotification::RUN_JOB, m);
    ASSERT_TRUE(waitFor([&] { return ran("M"); }));
    // The finished run is removed at the next idle wait.
    ASSERT_TRUE(waitFor([&] { return !manager.isActive(); }));
    manager.shutdown();

    EXPECT_EQ(1u, log.count("FOOfflineFilesManager: Job Already Running, Not Adding to Queue "));
    EXPECT_EQ(std::vector<std::string>{"%2Falice%2FM"}, listed());
}

TEST_F(OfflineManager, JobsPostedWhileOneRunsStartOneByOneInLocalPathOrder) {
    FOOfflineFilesManager manager("", m_dir.path(), settings, db);
    ASSERT_TRUE(manager.startup());
    holdFirstListing(1500);

    post(manager, OfflineJobNotification::RUN_JOB, job("M"));
    ASSERT_TRUE(waitFor([&] { return server().requestCount("/core/getfilelist") == 1; }));
    for (const char* name : {"C", "A", "B"})
        post(manager, OfflineJobNotification::RUN_JOB, job(name));
    ASSERT_TRUE(waitFor([&] { return ran("A") && ran("B") && ran("C"); }));
    manager.shutdown();

    EXPECT_EQ((std::vector<std::string>{"%2Falice%2FM", "%2Falice%2FA", "%2Falice%2FB", "%2Falice%2FC"}), listed());
    EXPECT_TRUE(ran("M"));
}

TEST_F(OfflineManager, StopCommandStopsTheRunningJobAndWaitsThenQueuedOnesStart) {
    testsrv::LogCapture log("FOOfflineFilesManager");
    FOOfflineFilesManager manager("", m_dir.path(), settings, db);
    ASSERT_TRUE(manager.startup());
    holdFirstListing(1500);

    post(manager, OfflineJobNotification::RUN_JOB, job("M"));
    ASSERT_TRUE(waitFor([&] { return server().requestCount("/core/getfilelist") == 1; }));
    post(manager, OfflineJobNotification::RUN_JOB, job("A"));
    post(manager, OfflineJobNotification::STOP_ALL_JOBS);
    ASSERT_TRUE(waitFor([&] { return ran("A"); }));
    manager.shutdown();

    // M was stopped after its listing: no end stored.
    EXPECT_FALSE(ran("M"));
    EXPECT_EQ((std::vector<std::string>{"%2Falice%2FM", "%2Falice%2FA"}), listed());
    const std::string text = log.text();
    const std::size_t waitBegin = text.find("JobManager: Wait Begin");
    const std::size_t waitComplete = text.find("JobManager: Wait Complete");
    const std::size_t next = text.find("Starting Next Job: " + local("A"));
    ASSERT_NE(std::string::npos, waitBegin);
    ASSERT_NE(std::string::npos, waitComplete);
    ASSERT_NE(std::string::npos, next);
    EXPECT_LT(waitBegin, waitComplete);
    EXPECT_LT(waitComplete, next);
}

TEST_F(OfflineManager, ManualCommandQueuesTheManualJobs) {
    FOOfflineFilesManager manager("", m_dir.path(), settings, db);
    ASSERT_TRUE(manager.startup());
    job("A");
    storeJob("/alice/B", local("B"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL, "1h");

    post(manager, OfflineJobNotification::RUN_MANUAL_JOBS);
    ASSERT_TRUE(waitFor([&] { return ran("A"); }));
    manager.shutdown();

    EXPECT_FALSE(ran("B"));
}

// shutdown wakes the waiting loop instead of waiting out its 5 s; the bound
// only catches a manager that does not stop.
TEST_F(OfflineManager, ShutdownReturnsPromptly) {
    FOOfflineFilesManager manager("", m_dir.path(), settings, db);
    ASSERT_TRUE(manager.startup());
    ASSERT_TRUE(waitFor([&] { return manager.isIdle(); }));
    Poco::Stopwatch watch;
    watch.start();
    EXPECT_TRUE(manager.shutdown());
    EXPECT_LT(watch.elapsedSeconds(), 6);
    EXPECT_FALSE(manager.isActive());
}

// Many short runs, each removed the moment the manager sees it finished: by
// clearJobs, by stopAllJobs and by the manager's destruction. A run's thread
// must have left the job for good before the job is freed; under the thread
// checker (scripts/tsan.sh) a job freed while its ending thread still
// signals its end is reported.
TEST_F(OfflineManager, ShortRunsAreFreedOnlyAfterTheirThreadsHaveEnded) {
    const int ROUNDS = 25;
    const auto a = job("A");
    const auto b = job("B");
    {
        // Not started: the test's thread is the manager's thread.
        FOOfflineFilesManager manager("", m_dir.path(), settings, db);
        for (int i = 0; i < ROUNDS; ++i) {
            manager.addNewJob(a, false);
            ASSERT_TRUE(manager.isActive());
            ASSERT_TRUE(clearUntilIdle(manager)) << "round " << i;
        }
        for (int i = 0; i < ROUNDS; ++i) {
            // A runs, B waits; the stop ends A and removes it, the next
            // idle work starts B.
            manager.addNewJob(a, false);
            manager.addNewJob(b, false);
            manager.stopAllJobs();
            manager.clearJobs(true);
            ASSERT_TRUE(manager.isActive());
            ASSERT_TRUE(clearUntilIdle(manager)) << "round " << i;
        }
        // Released with a run under way.
        manager.addNewJob(a, false);
    }
    EXPECT_TRUE(ran("A"));
    EXPECT_TRUE(ran("B"));
    EXPECT_GE(server().requestCount("/core/getfilelist"), static_cast<std::size_t>(ROUNDS));
}

TEST_F(OfflineManager, CreationClearsErrorsOfEarlierSessions) {
    FSActivityPtr error = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_ERROR, "old",
                                                       "/x", "Tessary");
    FSActivityPtr skipped = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_SKIPPED_BACKUP,
                                                         "skip", "/y", "Tessary");
    ASSERT_TRUE(db->activityAdd_WithLocalLinkPath(error, "/l"));
    ASSERT_TRUE(db->activityAdd_WithLocalLinkPath(skipped, "/l"));

    FOOfflineFilesManager manager("", m_dir.path(), settings, db);

    EXPECT_EQ("1", offlinedbtest::scalarText(db->raw(), "select count(*) from ACTIVITY"));
    EXPECT_EQ("9", offlinedbtest::scalarText(db->raw(), "select TYPE from ACTIVITY"));
}

} // namespace
