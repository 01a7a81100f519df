// The offline job manager with real job runs against the test server. A
// delay on the first folder listing keeps the first run busy while the test
// posts further jobs.
#include "FOOfflineFilesManager.h"
#include "OfflineJobNotification.h"

#include "LogCapture.h"
#include "OfflineJobTestSupport.h"

#include <Poco/Stopwatch.h>

#include <gtest/gtest.h>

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
