// An offline job and what stands at its local folder, against the test
// server, a real "offline.db" and real folders and disks: a job whose disk
// is not mounted, another folder at its place, and a folder put back from a
// backup delete nothing on either side, fetch nothing into the wrong place
// and send no older bytes over the server's version.
#include "OfflineJobTestSupport.h"

#include "FOOfflineFolderGuard.h"
#include "FSEvents.h"
#include "FSFolderMarker.h"
#include "common/EventLimit.h"
#include "common/LoopDisk.h"
#include "common/TextFiles.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace Orvane::Sync;
using offlinejobtest::OfflineJobFixture;
using offlinejobtest::OLD;
using offlinejobtest::treeOf;

namespace {

class OfflineFolderGuard : public OfflineJobFixture {
protected:
    void SetUp() override {
        OfflineJobFixture::SetUp();
        set("maxthreads", "3");
        OfflineJobHolds::clear();
    }
    void TearDown() override {
        OfflineJobHolds::clear();
        OfflineJobFixture::TearDown();
    }

    void serverWrite(const std::string& path, const std::string& content, std::time_t epoch = OLD) {
        server().writeFile(path, content);
        Poco::File(server().storePath(path)).setLastModified(Poco::Timestamp::fromEpochTime(epoch));
    }
    static void localWrite(const std::string& path, const std::string& content, std::time_t epoch) {
        testfiles::writeText(path, content);
        Poco::File(path).setLastModified(Poco::Timestamp::fromEpochTime(epoch));
    }
    static bool present(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }
    void nextRun() {
        server().clearJournal();
        testfe::clearPostedEvents();
    }
    // The notices of this run that begin with prefix.
    static std::vector<std::string> notices(const char* prefix) {
        std::vector<std::string> out;
        for (const auto& e : eventsOf(SHOW_NOTIFICATION))
            if (e.text.compare(0, std::string(prefix).size(), prefix) == 0)
                out.push_back(e.text);
        return out;
    }
    std::size_t transfers() {
        return server().requestCount("/core/downloadfile") + server().requestCount("/upload");
    }
    // Waits until a file written now gets a later time than the folder has
    // (with wholeSecond, a later second): what the next step changes there
    // is told apart from what came before, whatever the clock's resolution.
    // A backup is taken a second or more before the changes it lacks, as
    // any is; tools that put one back compare times to the second.
    void waitForLaterTimeThan(const std::string& folder, bool wholeSecond = false) {
        struct stat seen;
        ASSERT_EQ(0, ::stat(folder.c_str(), &seen));
        const std::string probe = m_dir.file("clock-probe");
        const auto limit = std::chrono::steady_clock::now() + EVENT_LIMIT;
        for (;;) {
            testfiles::writeText(probe, "x");
            struct stat now;
            ASSERT_EQ(0, ::stat(probe.c_str(), &now));
            if (now.st_mtim.tv_sec > seen.st_mtim.tv_sec ||
                (!wholeSecond && now.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
                 now.st_mtim.tv_nsec > seen.st_mtim.tv_nsec))
                break;
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the clock does not move";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::unlink(probe.c_str());
    }
    static int shell(const std::string& command) { return std::system(command.c_str()); }
};

struct KindCase {
    const char* name;
    int syncType;
    bool remoteDelete;
};

const KindCase kKinds[] = {
    {"two-way, remote delete on", FOOfflineJobData::SYNC_TWO_WAY, true},
    {"two-way, remote delete off", FOOfflineJobData::SYNC_TWO_WAY, false},
    {"backup, remote delete on", FOOfflineJobData::SYNC_LOCAL_TO_REMOTE, true},
    {"backup, remote delete off", FOOfflineJobData::SYNC_LOCAL_TO_REMOTE, false},
    {"download, remote delete on", FOOfflineJobData::SYNC_REMOTE_TO_LOCAL, true},
    {"download, remote delete off", FOOfflineJobData::SYNC_REMOTE_TO_LOCAL, false},
};

// The disk of the job's folder is unmounted while nothing runs (a USB disk
// not plugged in): the empty mount point is not the folder. Nothing is
// deleted on the server, nothing is fetched below the mount point, the job
// is told once, and it runs by itself once the disk is back.
TEST_F(OfflineFolderGuard, AJobWhoseDiskIsNotMountedDeletesAndFetchesNothingAndRunsOnceItIsBack) {
    int n = 0;
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(n++);
        const std::string remote = "/alice/Disk" + tag;
        const std::string mountPoint = local("mnt" + tag);
        Poco::File(mountPoint).createDirectories();
        loopdisk::LoopDisk disk(m_dir.file("disk" + tag + ".img"), mountPoint, loopdisk::Kind::Btrfs);
        if (!disk.unavailable().empty())
            GTEST_SKIP() << disk.unavailable();
        if (c.syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE) {
            Poco::File(mountPoint + "/sub").createDirectories();
            localWrite(mountPoint + "/a.txt", "a", OLD);
            localWrite(mountPoint + "/sub/b.txt", "b", OLD);
        } else {
            serverWrite(remote + "/a.txt", "a");
            serverWrite(remote + "/sub/b.txt", "b");
        }
        const FOOfflineJobData job = storeJob(remote, mountPoint, c.syncType, "manual", c.remoteDelete);
        runJob(job);
        ASSERT_EQ("a", server().readFile(remote + "/a.txt"));
        ASSERT_EQ("b", server().readFile(remote + "/sub/b.txt"));
        ASSERT_TRUE(present(mountPoint + "/sub/b.txt"));
        const auto synced = treeOf(mountPoint);

        ASSERT_TRUE(disk.unmount());
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "first run without the disk" : "second run without the disk");
            nextRun();
            runJob(job);
            EXPECT_EQ(0u, server().requestCount("/app/explorer/deletefile"));
            EXPECT_EQ(0u, changingRequests());
            EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
            EXPECT_TRUE(treeOf(mountPoint).empty()) << "something was written below the mount point";
            EXPECT_FALSE(present(mountPoint + "/" + OFFLINE_FOLDER_MARKER_NAME));
            const auto held = notices(OFFLINE_JOB_HELD_NOTICE);
            ASSERT_EQ(round == 0 ? 1u : 0u, held.size());
            if (round == 0) {
                EXPECT_NE(std::string::npos, held[0].find(mountPoint)) << held[0];
            }
        }
        EXPECT_EQ("a", server().readFile(remote + "/a.txt"));
        EXPECT_EQ("b", server().readFile(remote + "/sub/b.txt"));

        ASSERT_TRUE(disk.mount());
        nextRun();
        runJob(job);
        EXPECT_EQ(1u, notices(OFFLINE_JOB_BACK_NOTICE).size());
        EXPECT_EQ(0u, changingRequests());
        EXPECT_EQ(0u, transfers());
        EXPECT_EQ(synced, treeOf(mountPoint));
        EXPECT_EQ("a", server().readFile(remote + "/a.txt"));
        EXPECT_FALSE(storedLastRun(job.localPath).empty());
    }
}

// The disk goes while a run fetches into it: the run stops where it is,
// writes nothing below the mount point and deletes nothing on the server;
// with the disk back the next run completes.
TEST_F(OfflineFolderGuard, ADiskUnmountedDuringARunStopsItAndNothingIsWrittenWhereItWas) {
    const std::string remote = "/alice/Going";
    const std::string mountPoint = local("going");
    Poco::File(mountPoint).createDirectories();
    loopdisk::LoopDisk disk(m_dir.file("going.img"), mountPoint, loopdisk::Kind::Btrfs);
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    serverWrite(remote + "/a.txt", "a");
    serverWrite(remote + "/sub/b.txt", "b");
    const FOOfflineJobData job = storeJob(remote, mountPoint, FOOfflineJobData::SYNC_TWO_WAY, "manual", true);
    runJob(job);
    ASSERT_TRUE(present(mountPoint + "/sub/b.txt"));
    for (int i = 0; i < 6; ++i)
        serverWrite(remote + "/sub/new" + std::to_string(i) + ".txt", "new " + std::to_string(i));

    nextRun();
    {
        offlinejobtest::DownloadGate gate(server());
        auto run = std::make_unique<offlinejobtest::TestJobRun>(settings, job, db, true);
        run->activity().start();
        ASSERT_TRUE(gate.waitForHeld(1));
        ASSERT_TRUE(disk.unmount());
        gate.open();
        run->activity().wait();
    }
    for (const auto& item : treeOf(mountPoint))
        ADD_FAILURE() << "written below the mount point: " << item.first;
    EXPECT_EQ(0u, server().requestCount("/app/explorer/deletefile"));
    EXPECT_EQ(0u, server().requestCount("/upload"));
    EXPECT_EQ(1u, notices(OFFLINE_JOB_HELD_NOTICE).size());
    EXPECT_EQ("a", server().readFile(remote + "/a.txt"));

    ASSERT_TRUE(disk.mount());
    nextRun();
    runJob(job);
    EXPECT_EQ(0u, server().requestCount("/app/explorer/deletefile"));
    EXPECT_EQ(0u, server().requestCount("/upload"));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ("new " + std::to_string(i),
                  testfiles::readText(mountPoint + "/sub/new" + std::to_string(i) + ".txt"));
    EXPECT_EQ("a", testfiles::readText(mountPoint + "/a.txt"));
}

// A disk whose file system gives its files new inode numbers at each mount
// (exFAT through FUSE) is the same folder after a remount: the marker goes
// with the disk.
TEST_F(OfflineFolderGuard, ARemountedFuseDiskIsTheSameFolder) {
    const std::string remote = "/alice/Fuse";
    const std::string mountPoint = local("fuse");
    Poco::File(mountPoint).createDirectories();
    loopdisk::LoopDisk disk(m_dir.file("fuse.img"), mountPoint, loopdisk::Kind::Exfat);
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    serverWrite(remote + "/a.txt", "a");
    serverWrite(remote + "/sub/b.txt", "b");
    const FOOfflineJobData job = storeJob(remote, mountPoint, FOOfflineJobData::SYNC_TWO_WAY, "manual", true);
    runJob(job);
    ASSERT_TRUE(present(mountPoint + "/sub/b.txt"));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(disk.unmount());
        ASSERT_TRUE(disk.mount());
        nextRun();
        runJob(job);
        EXPECT_TRUE(notices(OFFLINE_JOB_HELD_NOTICE).empty());
        EXPECT_EQ(0u, changingRequests());
        EXPECT_EQ(0u, transfers());
    }
    // And the user's own delete there is still one.
    Poco::File(mountPoint + "/a.txt").remove();
    nextRun();
    runJob(job);
    EXPECT_FALSE(server().exists(remote + "/a.txt"));
    EXPECT_TRUE(server().exists(remote + "/sub/b.txt"));
}

// Another folder at the job's place, one with no marker and one with
// another job's: neither is run on, whatever items it shares with the
// job's; the job's own folder put back runs again.
TEST_F(OfflineFolderGuard, AnotherFolderAtItsPlaceIsNotRunOn) {
    const std::string remote = "/alice/Place";
    serverWrite(remote + "/a.txt", "server a");
    serverWrite(remote + "/b.txt", "server b");
    const FOOfflineJobData job = storeJob(remote, local("place"), FOOfflineJobData::SYNC_TWO_WAY, "manual", true);
    runJob(job);
    ASSERT_TRUE(present(job.localPath + "/" + OFFLINE_FOLDER_MARKER_NAME));
    ASSERT_EQ(0, ::rename(job.localPath.c_str(), local("place.moved").c_str()));

    // An unmarked folder holding one of the job's names, then a folder
    // marked by another job.
    const FOOfflineJobData other = storeJob("/alice/Other", local("other"), FOOfflineJobData::SYNC_TWO_WAY);
    serverWrite("/alice/Other/o.txt", "o");
    runJob(other);
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "another job's folder" : "a folder without a marker");
        if (marked) {
            ASSERT_EQ(0, shell("rm -rf '" + job.localPath + "' && cp -a '" + other.localPath + "' '" +
                               job.localPath + "'"));
        } else {
            Poco::File(job.localPath).createDirectories();
            localWrite(job.localPath + "/a.txt", "another a", OLD);
        }
        const auto before = treeOf(job.localPath);
        nextRun();
        runJob(job);
        EXPECT_EQ(0u, changingRequests());
        EXPECT_EQ(0u, transfers());
        EXPECT_EQ(before, treeOf(job.localPath));
        EXPECT_EQ(1u, notices(OFFLINE_JOB_HELD_NOTICE).size());
        EXPECT_EQ("server a", server().readFile(remote + "/a.txt"));
        EXPECT_EQ("server b", server().readFile(remote + "/b.txt"));
    }

    ASSERT_EQ(0, shell("rm -rf '" + job.localPath + "'"));
    ASSERT_EQ(0, ::rename(local("place.moved").c_str(), job.localPath.c_str()));
    nextRun();
    runJob(job);
    EXPECT_EQ(1u, notices(OFFLINE_JOB_BACK_NOTICE).size());
    EXPECT_EQ(0u, changingRequests());
    EXPECT_EQ(0u, transfers());
}

// A job of an older version has records but never marked its folder: an
// empty folder at its place (a bare mount point) is not marked and not run
// on; the folder holding what the job synced is marked and runs.
TEST_F(OfflineFolderGuard, AnUnmarkedFolderIsMarkedOnlyWhenItHoldsWhatTheJobSynced) {
    const std::string remote = "/alice/Old";
    serverWrite(remote + "/a.txt", "0123456789");
    const FOOfflineJobData job = storeJob(remote, local("old"), FOOfflineJobData::SYNC_TWO_WAY, "manual", true);
    Poco::File(job.localPath).createDirectories();
    storeItem(job, "a.txt", 1, 10);

    runJob(job);
    EXPECT_EQ(0u, changingRequests());
    EXPECT_EQ(0u, transfers());
    EXPECT_TRUE(treeOf(job.localPath).empty());
    EXPECT_FALSE(present(job.localPath + "/" + OFFLINE_FOLDER_MARKER_NAME));
    ASSERT_EQ(1u, notices(OFFLINE_JOB_HELD_NOTICE).size());
    EXPECT_TRUE(server().exists(remote + "/a.txt"));

    localWrite(job.localPath + "/a.txt", "0123456789", OLD);
    nextRun();
    runJob(job);
    EXPECT_TRUE(present(job.localPath + "/" + OFFLINE_FOLDER_MARKER_NAME));
    EXPECT_EQ(1u, notices(OFFLINE_JOB_BACK_NOTICE).size());
    EXPECT_TRUE(server().exists(remote + "/a.txt"));
}

// A two-way job's folder put back from a backup taken after its first run,
// once a second run brought another device's edits and new files: the
// backup lacks the new files and holds older bytes of the edited ones.
// Nothing is deleted on the server, no older bytes replace the server's,
// the new files come back, the edited ones get their conflict copies; the
// user's own delete afterwards is sent.
TEST_F(OfflineFolderGuard, AFolderPutBackFromABackupKeepsEveryVersion) {
    const char* const tools[] = {"rsync", "tar"};
    for (const std::string tool : tools) {
        SCOPED_TRACE(tool);
        const std::string remote = "/alice/Back" + tool;
        for (int i = 0; i < 6; ++i)
            serverWrite(remote + "/d/f" + std::to_string(i) + ".txt", "first " + std::to_string(i));
        const FOOfflineJobData job =
            storeJob(remote, local("back" + tool), FOOfflineJobData::SYNC_TWO_WAY, "manual", true);
        runJob(job);
        ASSERT_EQ("first 1", testfiles::readText(job.localPath + "/d/f1.txt"));

        const std::string backup = local("backup-" + tool);
        if (tool == "rsync")
            ASSERT_EQ(0, shell("rsync -a '" + job.localPath + "/' '" + backup + "/'"));
        else
            ASSERT_EQ(0, shell("tar cf '" + backup + ".tar' -C '" + job.localPath + "' ."));
        waitForLaterTimeThan(job.localPath + "/d", true);

        // Another device edits two files and adds two.
        serverWrite(remote + "/d/f1.txt", "second 1, longer", OLD + 100);
        serverWrite(remote + "/d/f2.txt", "second 2, longer", OLD + 100);
        serverWrite(remote + "/d/n1.txt", "new 1", OLD + 100);
        serverWrite(remote + "/d/n2.txt", "new 2", OLD + 100);
        nextRun();
        runJob(job);
        ASSERT_EQ("second 1, longer", testfiles::readText(job.localPath + "/d/f1.txt"));
        ASSERT_EQ("new 1", testfiles::readText(job.localPath + "/d/n1.txt"));

        if (tool == "rsync")
            ASSERT_EQ(0, shell("rsync -a --delete '" + backup + "/' '" + job.localPath + "/'"));
        else
            ASSERT_EQ(0, shell("cd '" + job.localPath + "' && find . -mindepth 1 -delete && tar xf '" + backup +
                               ".tar' -C '" + job.localPath + "'"));
        ASSERT_FALSE(present(job.localPath + "/d/n1.txt"));
        ASSERT_EQ("first 1", testfiles::readText(job.localPath + "/d/f1.txt"));

        nextRun();
        runJob(job);
        EXPECT_EQ(0u, server().requestCount("/app/explorer/deletefile"));
        EXPECT_EQ(0u, server().requestCount("/upload"));
        EXPECT_EQ("second 1, longer", server().readFile(remote + "/d/f1.txt"));
        EXPECT_EQ("second 2, longer", server().readFile(remote + "/d/f2.txt"));
        EXPECT_EQ("new 1", server().readFile(remote + "/d/n1.txt"));
        EXPECT_EQ("new 2", server().readFile(remote + "/d/n2.txt"));
        // Every version is somewhere: the backup's in place, the server's
        // beside it; the files the backup lacked are back.
        EXPECT_EQ("first 1", testfiles::readText(job.localPath + "/d/f1.txt"));
        EXPECT_EQ("second 1, longer", testfiles::readText(job.localPath + "/d/Conflict_f1.txt"));
        EXPECT_EQ("second 2, longer", testfiles::readText(job.localPath + "/d/Conflict_f2.txt"));
        EXPECT_EQ("new 1", testfiles::readText(job.localPath + "/d/n1.txt"));
        EXPECT_EQ("new 2", testfiles::readText(job.localPath + "/d/n2.txt"));
        EXPECT_EQ(1u, notices(OFFLINE_JOB_PUT_BACK_NOTICE).size());
        const auto counts = notices(OFFLINE_JOB_DONE_NOTICE);
        ASSERT_EQ(1u, counts.size());
        EXPECT_NE(std::string::npos, counts[0].find("0 sent, 4 fetched, 0 deleted on the server, 2 conflict copies"))
            << counts[0];

        // A later run changes nothing more: no conflict copy again and again.
        nextRun();
        runJob(job);
        EXPECT_TRUE(notices(OFFLINE_JOB_DONE_NOTICE).empty());
        EXPECT_EQ(0u, changingRequests());
        EXPECT_EQ(0u, transfers());
        EXPECT_FALSE(present(job.localPath + "/d/Conflict_f1 (2).txt"));

        // The user's own delete is one.
        waitForLaterTimeThan(job.localPath + "/d");
        Poco::File(job.localPath + "/d/f3.txt").remove();
        nextRun();
        runJob(job);
        EXPECT_FALSE(server().exists(remote + "/d/f3.txt"));
        EXPECT_EQ(1u, server().requestCount("/app/explorer/deletefile"));
        EXPECT_TRUE(server().exists(remote + "/d/n1.txt"));
    }
}

// A backup's folder put back after the user's edit and a new file were sent:
// the older bytes do not go over the version sent, the file the backup
// lacks stays on the server.
TEST_F(OfflineFolderGuard, ABackupPutBackSendsNoOlderBytesAndDeletesNothing) {
    const std::string remote = "/alice/Backups/PC";
    const FOOfflineJobData job =
        storeJob(remote, local("pc"), FOOfflineJobData::SYNC_LOCAL_TO_REMOTE, "manual", true);
    Poco::File(job.localPath + "/d").createDirectories();
    localWrite(job.localPath + "/d/f.txt", "version one", OLD);
    localWrite(job.localPath + "/d/g.txt", "g", OLD);
    runJob(job);
    ASSERT_EQ("version one", server().readFile(remote + "/d/f.txt"));
    const std::string backup = local("pc-backup");
    ASSERT_EQ(0, shell("rsync -a '" + job.localPath + "/' '" + backup + "/'"));
    waitForLaterTimeThan(job.localPath + "/d", true);

    localWrite(job.localPath + "/d/f.txt", "version two, longer", OLD + 100);
    localWrite(job.localPath + "/d/new.txt", "new", OLD + 100);
    nextRun();
    runJob(job);
    ASSERT_EQ("version two, longer", server().readFile(remote + "/d/f.txt"));
    ASSERT_EQ("new", server().readFile(remote + "/d/new.txt"));

    ASSERT_EQ(0, shell("rsync -a --delete '" + backup + "/' '" + job.localPath + "/'"));
    nextRun();
    runJob(job);
    EXPECT_EQ(0u, server().requestCount("/app/explorer/deletefile"));
    EXPECT_EQ(0u, server().requestCount("/upload"));
    EXPECT_EQ("version two, longer", server().readFile(remote + "/d/f.txt"));
    EXPECT_EQ("new", server().readFile(remote + "/d/new.txt"));
    EXPECT_EQ("version one", testfiles::readText(job.localPath + "/d/f.txt"));
    EXPECT_EQ("version two, longer", testfiles::readText(job.localPath + "/d/Conflict_f.txt"));

    nextRun();
    runJob(job);
    EXPECT_EQ(0u, changingRequests());
    EXPECT_EQ(0u, transfers());
}

} // namespace
