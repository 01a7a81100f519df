// The disk of the data folder (holding "offline.db" and the data folder's
// lock) goes and comes back while the offline job manager runs. The data
// folder is an exFAT disk of the test (common/LoopDisk.h: mounted as root in
// the test program's own mount namespace; the tests skip elsewhere). The
// test's thread does the manager's idle work (idleTick, as its loop does
// after every wait that brought no message), so each step is seen once it
// has happened and none is waited for by time.
#include "DataFolderLock.h"
#include "FOOfflineFilesManager.h"

#include "LogCapture.h"
#include "OfflineJobTestSupport.h"
#include "common/EventLimit.h"
#include "common/LockHeld.h"
#include "common/LoopDisk.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;
using offlinejobtest::treeOf;

namespace {

const char* const DBBACK_WENT = "Offline jobs wait: the offline database ";
const char* const DBBACK_BACK = "Offline jobs go on: the offline database ";
const char* const DBBACK_LONG_AGO = "2000-01-01 00:00:00";
// Idle waits enough for the manager to judge the schedules twice.
const int DBBACK_TWO_CHECKS = 2 * static_cast<int>(FOOfflineFilesManager::SCHEDULE_CHECK_MS /
                                                   FOOfflineFilesManager::WAIT_MS + 1);

// How the data folder's disk goes.
enum class DbDiskGoes { Unmounted, DaemonKilled };

// Waits until path can no longer be looked at (a FUSE file system whose
// daemon ended answers from its attribute cache for a while); false when the
// event limit ran out first.
bool dbBackUnreachable(const std::string& path) {
    const auto end = std::chrono::steady_clock::now() + EVENT_LIMIT;
    struct stat st;
    while (::stat(path.c_str(), &st) == 0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class OfflineDBDiskBackBase : public offlinejobtest::OfflineJobFixture {
protected:
    void SetUp() override {
        OfflineJobFixture::SetUp();
        if (HasFatalFailure())
            return;
        Poco::File(dataFolder()).createDirectories();
        disk = std::make_unique<loopdisk::LoopDisk>(m_dir.file("data.img"), dataFolder(), loopdisk::Kind::Exfat);
        if (!disk->unavailable().empty())
            GTEST_SKIP() << disk->unavailable();
        ASSERT_TRUE(db->openDB(dbFile(), ""));
        // The lock a program takes on its data folder before it opens anything.
        ASSERT_EQ(DataFolderLock::Result::Acquired, lock.acquire(dataFolder(), "synccon"));
        server().makeFolder("/alice/R");
        server().writeFile("/alice/R/a.txt", "from the server");
    }

    // A FUSE daemon that is killed loses what it has not yet written to its
    // disk: the disk is unmounted and mounted again (its daemon ends as it
    // should), so that it holds what the test stored before the daemon is
    // killed.
    void keepOnDisk() {
        db->closeDB();
        ASSERT_TRUE(disk->unmount());
        ASSERT_TRUE(disk->mount()) << "the disk did not mount again";
        ASSERT_TRUE(db->openDB(dbFile(), ""));
        std::string why;
        ASSERT_EQ(DataFolderLock::Result::Acquired, DataFolderLock::retakeHeld(dataFolder(), why)) << why;
    }

    std::string dataFolder() const { return m_dir.file("data"); }
    std::string dbFile() const { return dataFolder() + "/offline.db"; }

    // A remote-to-local job of /alice/R into the local folder "r" (beside
    // the data disk), stored with that schedule and last run.
    FOOfflineJobData storeJobR(const std::string& schedule, const std::string& lastRun) {
        FOOfflineJobData job("/alice/R", local("r"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL, true, schedule, lastRun,
                             "", false, false);
        EXPECT_TRUE(db->FOAddJobRecord(&job));
        return job;
    }

    // The job's last run as the file on the disk holds it, read on a
    // connection of its own; only while the disk is mounted.
    std::string lastRunInFile(const std::string& localPath) {
        try {
            wxSQLite3Database file;
            file.Open(dbFile());
            wxSQLite3Statement st =
                file.PrepareStatement("SELECT LASTRUN FROM OFFLINEFOLDERS WHERE LOCALLINKPATH = ?;");
            st.Bind(1, localPath);
            wxSQLite3ResultSet rs = st.ExecuteQuery();
            return rs.NextRow() ? rs.GetStdString(0) : std::string("<no job>");
        } catch (const wxSQLite3Exception& e) {
            return "<unreadable: " + e.GetMessage() + ">";
        }
    }

    // Whether the file holds a last run of the job other than before.
    bool recordedAnew(const std::string& localPath, const std::string& before) {
        const std::string now = lastRunInFile(localPath);
        return now != before && now.compare(0, 1, "<") != 0;
    }

    // Does the manager's idle work until done() holds (looked at only while
    // no run goes, so that no run writes the file meanwhile); false when the
    // event limit ran out first.
    static bool tickUntil(FOOfflineFilesManager& manager, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + EVENT_LIMIT;
        while (manager.isActive() || !done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            manager.idleTick();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::size_t listings() { return server().requestCount("/core/getfilelist"); }

    // Declared before the lock: the lock's file is let go before its disk.
    std::unique_ptr<loopdisk::LoopDisk> disk;
    DataFolderLock lock;
};

// ---- Jobs asked for while the disk is away ----

enum class DbAsk { Posted, Manual, Scheduled };

struct DbAwayCase {
    const char* name;
    const char* description;
    DbAsk ask;
    DbDiskGoes goes;
};

const DbAwayCase DB_AWAY_CASES[] = {
    {"PostedJob", "a job posted while the disk is away starts once it is back", DbAsk::Posted,
     DbDiskGoes::Unmounted},
    {"ManualRequest", "a manual run asked for while the disk is away runs once it is back", DbAsk::Manual,
     DbDiskGoes::Unmounted},
    {"DueJob", "a job due while the disk is away runs at the first schedule check once it is back",
     DbAsk::Scheduled, DbDiskGoes::Unmounted},
    {"DueJobDaemonKilled", "the same with the disk's FUSE daemon ended (the folder answers errors, then is "
                           "unmounted)",
     DbAsk::Scheduled, DbDiskGoes::DaemonKilled},
};

void PrintTo(const DbAwayCase& c, std::ostream* os) {
    *os << c.description;
}

class OfflineDBDiskAway : public OfflineDBDiskBackBase, public ::testing::WithParamInterface<DbAwayCase> {};

// While the file at the database's name is not the one opened, no run
// starts and nothing is made in the empty folder below the mount point;
// once the same disk is mounted again the database is opened again, the
// data folder's lock is taken again, and the job runs and is recorded in
// the file, without anything but the manager's own idle work.
TEST_P(OfflineDBDiskAway, JobsWaitAndRunOnceTheSameDiskIsBack) {
    const DbAwayCase& c = GetParam();
    SCOPED_TRACE(c.description);
    const std::string before = c.ask == DbAsk::Scheduled ? DBBACK_LONG_AGO : "";
    const FOOfflineJobData job = storeJobR(c.ask == DbAsk::Scheduled ? "1h" : "manual", before);
    if (c.goes == DbDiskGoes::DaemonKilled) {
        ASSERT_NO_FATAL_FAILURE(keepOnDisk());
    }
    testsrv::LogCapture log("Sync");
    FOOfflineFilesManager manager("", dataFolder(), settings, db);

    if (c.goes == DbDiskGoes::Unmounted) {
        ASSERT_TRUE(disk->unmount());
    } else {
        ASSERT_TRUE(disk->killDaemon());
        ASSERT_TRUE(dbBackUnreachable(dbFile()));
    }
    if (c.ask == DbAsk::Posted)
        manager.addNewJob(job, false);
    else if (c.ask == DbAsk::Manual)
        manager.runManual();
    for (int i = 0; i < DBBACK_TWO_CHECKS; ++i)
        manager.idleTick();

    EXPECT_FALSE(manager.isActive());
    EXPECT_EQ(0u, listings());
    EXPECT_EQ(1u, log.count(DBBACK_WENT, Poco::Message::PRIO_WARNING)) << log.text();
    if (c.goes == DbDiskGoes::DaemonKilled) {
        ASSERT_TRUE(disk->unmount());
    }
    // Nothing was made in the empty folder below the mount: no database, no
    // journal.
    EXPECT_TRUE(treeOf(dataFolder()).empty());

    ASSERT_TRUE(disk->mount()) << "the disk did not mount again";
    manager.idleTick();
    ASSERT_EQ(1u, log.count(DBBACK_BACK, Poco::Message::PRIO_INFORMATION)) << log.text();
    EXPECT_TRUE(lockheld::lockHeldElsewhere(dataFolder() + "/sync.lock"));

    EXPECT_TRUE(tickUntil(manager, [&] { return recordedAnew(job.localPath, before); }))
        << lastRunInFile(job.localPath);
    EXPECT_EQ("from the server", TempFolder::slurp(local("r/a.txt")));
    EXPECT_EQ(1u, listings());
    // Through the manager's database object, open again, too.
    EXPECT_EQ(lastRunInFile(job.localPath), storedLastRun(job.localPath));
    EXPECT_EQ(1u, log.count(DBBACK_WENT)) << log.text();
    EXPECT_EQ(1u, log.count(DBBACK_BACK)) << log.text();
}

INSTANTIATE_TEST_SUITE_P(OfflineDB, OfflineDBDiskAway, ::testing::ValuesIn(DB_AWAY_CASES),
                         [](const ::testing::TestParamInfo<DbAwayCase>& info) { return info.param.name; });

// ---- A run going when the disk goes ----

struct DbRunGoingCase {
    const char* name;
    const char* description;
    // The disk is mounted again while the run still goes.
    bool backBeforeTheRunEnds;
};

const DbRunGoingCase DB_RUN_GOING_CASES[] = {
    {"EndsWhileAway", "the run ends while the disk is away", false},
    {"BackBeforeItEnds", "the disk is back before the run ends", true},
};

void PrintTo(const DbRunGoingCase& c, std::ostream* os) {
    *os << c.description;
}

class OfflineDBDiskRunGoing : public OfflineDBDiskBackBase,
                              public ::testing::WithParamInterface<DbRunGoingCase> {};

// A run is held in its download when the disk goes. Its writes after that
// fail and none lands in the empty folder below the mount point. The file is
// opened again only once that run has ended (its last writes must not
// record a run whose items were lost), and the job, still due, runs again at
// the next schedule check and is recorded.
TEST_P(OfflineDBDiskRunGoing, TheRunEndsUnrecordedAndTheJobRunsAgainOnceBack) {
    const DbRunGoingCase& c = GetParam();
    SCOPED_TRACE(c.description);
    const FOOfflineJobData job = storeJobR("1h", DBBACK_LONG_AGO);
    testsrv::LogCapture log("Sync");
    FOOfflineFilesManager manager("", dataFolder(), settings, db);
    auto gate = std::make_unique<offlinejobtest::DownloadGate>(server());
    manager.addNewJob(job, false);
    ASSERT_TRUE(manager.isActive());
    ASSERT_TRUE(gate->waitForHeld(1));

    ASSERT_TRUE(disk->unmount());
    manager.idleTick();
    EXPECT_EQ(1u, log.count(DBBACK_WENT, Poco::Message::PRIO_WARNING)) << log.text();

    if (c.backBeforeTheRunEnds) {
        ASSERT_TRUE(disk->mount()) << "the disk did not mount again";
        manager.idleTick();
        manager.idleTick();
        // The run goes on: the file is not opened again under it.
        EXPECT_TRUE(manager.isActive());
        EXPECT_EQ(0u, log.count(DBBACK_BACK)) << log.text();
        gate.reset();
    } else {
        gate.reset();
        ASSERT_TRUE(tickUntil(manager, [] { return true; }));
        EXPECT_EQ(0u, log.count(DBBACK_BACK)) << log.text();
        // The run's writes (its item, its end) failed; nothing was made in
        // the empty folder below the mount: no database, no journal.
        EXPECT_TRUE(treeOf(dataFolder()).empty());
        ASSERT_TRUE(disk->mount()) << "the disk did not mount again";
    }

    ASSERT_TRUE(tickUntil(manager, [&] { return log.count(DBBACK_BACK) > 0; })) << log.text();
    // The run held has ended: its download is in place.
    EXPECT_EQ("from the server", TempFolder::slurp(local("r/a.txt")));
    EXPECT_TRUE(lockheld::lockHeldElsewhere(dataFolder() + "/sync.lock"));
    EXPECT_TRUE(tickUntil(manager, [&] { return recordedAnew(job.localPath, DBBACK_LONG_AGO); }))
        << lastRunInFile(job.localPath);
    // The run held and the run of the schedule check after the disk is back.
    EXPECT_EQ(2u, listings());
    EXPECT_EQ(1u, log.count(DBBACK_WENT)) << log.text();
    EXPECT_EQ(1u, log.count(DBBACK_BACK)) << log.text();
}

INSTANTIATE_TEST_SUITE_P(OfflineDB, OfflineDBDiskRunGoing, ::testing::ValuesIn(DB_RUN_GOING_CASES),
                         [](const ::testing::TestParamInfo<DbRunGoingCase>& info) { return info.param.name; });

} // namespace
