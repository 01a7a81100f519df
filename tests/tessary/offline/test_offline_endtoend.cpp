// Offline jobs end to end: every job kind started through the job manager,
// and runs killed part way (the job runs in a child process, this test
// program started again with a filter) that the next run completes.
#include "FOOfflineFilesManager.h"
#include "OfflineJobNotification.h"

#include "FSEvents.h"
#include "OfflineJobTestSupport.h"
#include "SyncModel.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Orvane::Sync;
using offlinejobtest::treeOf;
using offlinejobtest::waitFor;
using offlinejobtest::OLD;

namespace {


// The paths where two trees differ, with what each side holds (sizes for
// files), for readable failures.
std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    auto show = [](const std::map<std::string, std::string>& t, const std::string& key) {
        const auto it = t.find(key);
        if (it == t.end())
            return std::string("missing");
        return it->second == "dir" || it->second == "link" ? it->second
                                                           : std::to_string(it->second.size()) + " bytes";
    };
    std::set<std::string> keys;
    for (const auto& item : a)
        keys.insert(item.first);
    for (const auto& item : b)
        keys.insert(item.first);
    std::string out;
    for (const auto& key : keys) {
        const auto x = a.find(key);
        const auto y = b.find(key);
        if (x == a.end() || y == b.end() || x->second != y->second)
            out += "\n  " + key + ": " + show(a, key) + " / " + show(b, key);
    }
    return out;
}

// Relative path -> content of a plain tree of count files in nested folders
// (sizes vary so that a truncated file shows).
std::map<std::string, std::string> plainTree(const std::string& prefix, int count) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < count; ++i) {
        const std::string folder = "d" + std::to_string(i % 10) + (i % 3 == 0 ? "/deep" : "");
        files[folder + "/" + prefix + std::to_string(i) + ".bin"] =
            prefix + std::string(static_cast<std::size_t>(1000 + 37 * i), static_cast<char>('a' + i % 26));
    }
    return files;
}

class OfflineEndToEnd : public offlinejobtest::OfflineJobFixture {
protected:
    void SetUp() override {
        OfflineJobFixture::SetUp();
        set("maxthreads", "5");
        state().setStatusFields({{"allownetworkfoldersync", "1"}, {"allowbackup", "1"}});
    }

    static void localWrite(const std::string& path, const std::string& content, std::time_t epoch = OLD) {
        Poco::File(path.substr(0, path.find_last_of('/'))).createDirectories();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        Poco::File(path).setLastModified(Poco::Timestamp::fromEpochTime(epoch));
    }
    void serverWrite(const std::string& path, const std::string& content, std::time_t epoch = OLD) {
        server().writeFile(path, content);
        Poco::File(server().storePath(path)).setLastModified(Poco::Timestamp::fromEpochTime(epoch));
    }
    void writeLocal(const std::string& root, const std::map<std::string, std::string>& files,
                    std::time_t epoch = OLD) {
        for (const auto& f : files)
            localWrite(root + "/" + f.first, f.second, epoch);
    }
    void writeServer(const std::string& root, const std::map<std::string, std::string>& files,
                     std::time_t epoch = OLD) {
        for (const auto& f : files)
            serverWrite(root + "/" + f.first, f.second, epoch);
    }
    // The files of a tree (folders left out).
    static std::map<std::string, std::string> filesOf(const std::map<std::string, std::string>& tree) {
        std::map<std::string, std::string> out;
        for (const auto& item : tree) {
            if (item.second != "dir")
                out.insert(item);
        }
        return out;
    }
    // Both sides hold exactly the expected files, and the same folders.
    void expectConverged(const FOOfflineJobData& job, const std::map<std::string, std::string>& expected) {
        const auto localTree = treeOf(job.localPath);
        const auto serverTree = treeOf(server().storePath(job.remotePath));
        EXPECT_TRUE(serverTree == localTree) << "server / local:" << differences(serverTree, localTree);
        EXPECT_TRUE(expected == filesOf(localTree)) << "expected / local:" << differences(expected, filesOf(localTree));
        EXPECT_TRUE(expected == filesOf(serverTree))
            << "expected / server:" << differences(expected, filesOf(serverTree));
        // The job's statistics count what is there.
        int files = 0, folders = 0;
        std::int64_t size = 0;
        ASSERT_TRUE(db->getFOJobRecordStats(job.localPath, files, folders, size));
        std::int64_t expectedSize = 0;
        for (const auto& f : expected)
            expectedSize += static_cast<std::int64_t>(f.second.size());
        EXPECT_EQ(static_cast<int>(expected.size()), files);
        EXPECT_EQ(static_cast<int>(localTree.size() - expected.size()), folders);
        EXPECT_EQ(expectedSize, size);
    }
    // The finished-run notices that name the job's folder.
    std::string summaryOf(const FOOfflineJobData& job) {
        const std::string name = job.localPath.substr(job.localPath.find_last_of('/') + 1);
        for (const auto& e : eventsOf(SHOW_NOTIFICATION)) {
            if (e.text.find("Completed Folder: " + name + ";") != std::string::npos)
                return e.text;
        }
        return std::string();
    }

    void post(FOOfflineFilesManager& manager, const FOOfflineJobData& j) {
        manager.getQueue().enqueueNotification(new OfflineJobNotification(OfflineJobNotification::RUN_JOB, j));
    }
};

TEST_F(OfflineEndToEnd, EveryJobKindThroughTheManagerLeavesBothSidesEqual) {
    const auto backupFiles = plainTree("b", 30);
    const auto copyFiles = plainTree("c", 30);
    const auto localHalf = plainTree("l", 15);
    const auto serverHalf = plainTree("s", 15);
    auto backup = storeJob("/alice/E2E/Backup", local("backup"), FOOfflineJobData::SYNC_LOCAL_TO_REMOTE);
    auto copy = storeJob("/alice/E2E/Copy", local("copy"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);
    auto twoWay = storeJob("/alice/E2E/Two", local("two"), FOOfflineJobData::SYNC_TWO_WAY);
    writeLocal(backup.localPath, backupFiles);
    Poco::File(backup.localPath + "/empty").createDirectories();
    writeServer(copy.remotePath, copyFiles);
    server().makeFolder(copy.remotePath + "/empty");
    writeLocal(twoWay.localPath, localHalf);
    writeServer(twoWay.remotePath, serverHalf);

    FOOfflineFilesManager manager("", m_dir.path(), settings, db);
    ASSERT_TRUE(manager.startup());
    for (const auto& j : {backup, copy, twoWay})
        post(manager, j);
    ASSERT_TRUE(waitFor([&] {
        return storedLastRun(backup.localPath) != "" && storedLastRun(copy.localPath) != "" &&
               storedLastRun(twoWay.localPath) != "";
    }));
    ASSERT_TRUE(waitFor([&] { return !manager.isActive(); }));
    manager.shutdown();

    {
        SCOPED_TRACE("backup");
        expectConverged(backup, backupFiles);
        EXPECT_NE(std::string::npos, summaryOf(backup).find(" 30 files uploaded")) << summaryOf(backup);
    }
    {
        SCOPED_TRACE("remote to local");
        expectConverged(copy, copyFiles);
        EXPECT_NE(std::string::npos, summaryOf(copy).find(" 30 files downloaded")) << summaryOf(copy);
    }
    {
        SCOPED_TRACE("two-way");
        auto both = localHalf;
        both.insert(serverHalf.begin(), serverHalf.end());
        expectConverged(twoWay, both);
        const std::string summary = summaryOf(twoWay);
        EXPECT_NE(std::string::npos, summary.find(" 15 files downloaded 15 files uploaded")) << summary;
    }
}

// ---- Interrupted runs ----

// The child's side: runs the job named by the environment once against the
// parent's server and database. Skipped when not started as a child.
TEST(OfflineInterruptChild, DISABLED_RunOneJob) {
    const char* url = std::getenv("OFFUP_CHILD_URL");
    if (!url)
        GTEST_SKIP() << "only run as a child of OfflineInterrupted";
    if (const char* uid = std::getenv("OFFUP_CHILD_UID")) {
        // An ordinary user's rights, for good: no way back to root.
        const gid_t gid = static_cast<gid_t>(std::strtoul(std::getenv("OFFUP_CHILD_GID"), nullptr, 10));
        ASSERT_EQ(0, ::setgroups(0, nullptr));
        ASSERT_EQ(0, ::setgid(gid));
        ASSERT_EQ(0, ::setuid(static_cast<uid_t>(std::strtoul(uid, nullptr, 10))));
        ASSERT_NE(0, ::setuid(0));
        ASSERT_NE(0u, ::geteuid());
        // Changed ids make the process undumpable, which closes its own
        // /proc files to it; the leak checker at exit reads them.
        ::prctl(PR_SET_DUMPABLE, 1);
    }
    RecordList settings = conntest::settingsFor(url, {{Cirvault::PROFILE_KEY, "alice"},
                                                      {Cirvault::PASSWORD_KEY, "secret"},
                                                      {Cirvault::RMC_CLIENT_ID, "client-1"},
                                                      {"maxthreads", "5"}});
    auto db = std::make_shared<FOOfflineDB>();
    ASSERT_TRUE(db->openDB(std::getenv("OFFUP_CHILD_DB"), ""));
    FOOfflineJobDataPtr job = db->getFOJobRecord(std::getenv("OFFUP_CHILD_LOCAL"));
    ASSERT_TRUE(job);
    OfflineJobActivity run(settings, *job, db, false);
    run.activity().start();
    run.activity().wait();
}

class OfflineInterrupted : public OfflineEndToEnd {
protected:
    // Runs the job in a child process and kills it with SIGKILL once the
    // server has seen `transfers` requests of the paths given (each held
    // back a little, so the run is still busy then).
    void runAndKill(const FOOfflineJobData& job, const std::vector<std::string>& paths, std::size_t transfers) {
        // Uploads are answered late; downloads arrive in small pieces, so
        // that the kill finds downloads half written.
        for (const auto& p : paths)
            server().setFault(p, p == "/upload" ? testsrv::Fault::delay(20) : testsrv::Fault::drip(256, 5));
        server().clearJournal();
        const pid_t child = offlinejobtest::spawnJobChild(server().baseUrl(), m_dir.file("offline.db"), job.localPath);
        ASSERT_NE(0, child);

        int status = 0;
        bool exited = false;
        waitFor([&] {
            std::size_t seen = 0;
            for (const auto& p : paths)
                seen += server().requestCount(p);
            if (::waitpid(child, &status, WNOHANG) == child)
                exited = true;
            return exited || seen >= transfers;
        });
        if (!exited) {
            ::kill(child, SIGKILL);
            ASSERT_EQ(child, ::waitpid(child, &status, 0));
        }
        server().clearFaults();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended before it was killed (status " << status << ")";
    }

    // Names of the job's download temporary files left anywhere below root.
    static std::vector<std::string> temporaries(const std::string& root) {
        std::vector<std::string> out;
        for (const auto& item : treeOf(root)) {
            if (item.first.find(".part") != std::string::npos)
                out.push_back(item.first);
        }
        return out;
    }

    void expectRecovered(const FOOfflineJobData& job, const std::map<std::string, std::string>& expected) {
        testfe::clearPostedEvents();
        runJob(job);
        expectConverged(job, expected);
        EXPECT_TRUE(temporaries(job.localPath).empty());
        EXPECT_TRUE(db->doQuickCheck());
    }
};

TEST_F(OfflineInterrupted, AKilledBackupIsCompletedByTheNextRun) {
    const auto files = plainTree("b", 200);
    auto job = storeJob("/alice/Killed/Backup", local("backup"), FOOfflineJobData::SYNC_LOCAL_TO_REMOTE);
    writeLocal(job.localPath, files);

    runAndKill(job, {"/upload"}, 60);
    ASSERT_LT(filesOf(treeOf(server().storePath(job.remotePath))).size(), files.size());

    expectRecovered(job, files);
}

TEST_F(OfflineInterrupted, AKilledRemoteToLocalCopyIsCompletedByTheNextRun) {
    const auto files = plainTree("c", 200);
    auto job = storeJob("/alice/Killed/Copy", local("copy"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);
    writeServer(job.remotePath, files);

    runAndKill(job, {"/core/downloadfile"}, 60);
    ASSERT_LT(filesOf(treeOf(job.localPath)).size(), files.size());
    // The kill left unfinished downloads behind.
    ASSERT_FALSE(temporaries(job.localPath).empty());

    expectRecovered(job, files);
}

TEST_F(OfflineInterrupted, AKilledTwoWayRunWithChangesOnBothSidesConverges) {
    const auto start = plainTree("t", 100);
    auto job = storeJob("/alice/Killed/Two", local("two"), FOOfflineJobData::SYNC_TWO_WAY);
    writeServer(job.remotePath, start);
    runJob(job);
    ASSERT_EQ(start, filesOf(treeOf(job.localPath)));

    // Even files change locally, odd ones on the server; new files on both.
    auto expected = start;
    int i = 0;
    for (const auto& f : start) {
        const std::string changed = f.second + (i % 2 == 0 ? " local edit" : " server edit");
        if (i % 2 == 0)
            localWrite(job.localPath + "/" + f.first, changed, OLD + 100);
        else
            serverWrite(job.remotePath + "/" + f.first, changed, OLD + 100);
        expected[f.first] = changed;
        ++i;
    }
    const auto newLocal = plainTree("nl", 40);
    const auto newServer = plainTree("ns", 40);
    writeLocal(job.localPath, newLocal, OLD + 100);
    writeServer(job.remotePath, newServer, OLD + 100);
    expected.insert(newLocal.begin(), newLocal.end());
    expected.insert(newServer.begin(), newServer.end());

    runAndKill(job, {"/upload", "/core/downloadfile"}, 60);

    expectRecovered(job, expected);
}

} // namespace

namespace {

// A download that took its place just before its run was killed: the file
// is there with the server's size and time but without a row. The next run
// records it and transfers nothing; the job's statistics count it.
TEST_F(OfflineInterrupted, ADownloadThatArrivedWithoutItsRowIsRecorded) {
    auto job = storeJob("/alice/Arrived", local("arrived"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);
    serverWrite(job.remotePath + "/a.bin", "arrived bytes");
    localWrite(job.localPath + "/a.bin", "arrived bytes");

    runJob(job);

    EXPECT_TRUE(db->getFORecord(job.localPath + "/a.bin"));
    EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
    expectConverged(job, {{"a.bin", "arrived bytes"}});
}

} // namespace
