// The remote-to-local half of offline job runs against the test server, a
// real "offline.db" and real local folders: what arrives, what goes, what is
// kept, conflict copies, failed downloads and hostile listings.
#include "OfflineJobTestSupport.h"

#include "ErrorCodes.h"
#include "FSEvents.h"
#include "ShareModel.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;
using offlinejobtest::OfflineJobFixture;
using offlinejobtest::OLD;

namespace {

// A fixed old time, so that any later write on either side is a change.

class OfflineDownload : public OfflineJobFixture {
protected:
    void SetUp() override {
        OfflineJobFixture::SetUp();
        set("maxthreads", "5");
    }

    void serverTime(const std::string& path, std::time_t epoch) {
        Poco::File(server().storePath(path)).setLastModified(Poco::Timestamp::fromEpochTime(epoch));
    }
    void serverWrite(const std::string& path, const std::string& content, std::time_t epoch = OLD) {
        server().writeFile(path, content);
        serverTime(path, epoch);
    }
    static void localWrite(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
    static std::string slurp(const std::string& path) { return TempFolder::slurp(path); }
    static bool present(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }

    // Every item below root: relative path -> "dir", "link" or the bytes.
    static std::map<std::string, std::string> tree(const std::string& root, const std::string& rel = "") {
        std::map<std::string, std::string> out;
        const std::string folder = rel.empty() ? root : root + "/" + rel;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
            if (rel.empty() && it.name() == Orvane::Sync::OFFLINE_FOLDER_MARKER_NAME)
                continue; // the job's marker
            const std::string r = rel.empty() ? it.name() : rel + "/" + it.name();
            struct stat st;
            ::lstat((root + "/" + r).c_str(), &st);
            if (S_ISLNK(st.st_mode)) {
                out[r] = "link";
            } else if (S_ISDIR(st.st_mode)) {
                out[r] = "dir";
                auto below = tree(root, r);
                out.insert(below.begin(), below.end());
            } else {
                out[r] = slurp(root + "/" + r);
            }
        }
        return out;
    }

    static std::time_t mtimeOf(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
    }

    // Names below root ending in ".part".
    static std::vector<std::string> partFiles(const std::string& root) {
        std::vector<std::string> out;
        for (const auto& item : tree(root)) {
            if (item.first.size() > 5 && item.first.compare(item.first.size() - 5, 5, ".part") == 0)
                out.push_back(item.first);
        }
        return out;
    }

    FSActivityList activities(int type) {
        FSActivityList list;
        EXPECT_TRUE(db->activityCollectionGet(list, "", type));
        return list;
    }
    // Entries of that type about path (read back relative to "", so without
    // the leading "/").
    std::size_t activitiesAbout(int type, const std::string& path) {
        const std::string listed = !path.empty() && path[0] == '/' ? path.substr(1) : path;
        std::size_t n = 0;
        for (const auto& a : activities(type))
            n += a->getFullPath() == listed ? 1 : 0;
        return n;
    }
    std::string lastNotice() {
        auto notices = eventsOf(SHOW_NOTIFICATION);
        return notices.empty() ? std::string() : notices.back().text;
    }
    std::size_t rowCount() {
        return std::stoul(offlinedbtest::scalarText(db->raw(), "select count(*) from OBJECT"));
    }
    // Starts a new run's bookkeeping of requests and events.
    void nextRun() {
        server().clearJournal();
        testfe::clearPostedEvents();
    }
};

TEST_F(OfflineDownload, MirrorsTheServerTreeAndASecondRunDownloadsNothing) {
    server().makeFolder("/alice/Mirror/Empty");
    serverWrite("/alice/Mirror/top.txt", "top", OLD);
    serverWrite("/alice/Mirror/A/B/deep.txt", "deep content", OLD + 61);
    serverWrite("/alice/Mirror/A/Ünïcødé ✓.txt", "unicode", OLD + 3600);
    for (int i = 0; i < 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        serverWrite(std::string("/alice/Mirror/A/many/") + name, "file number " + std::to_string(i), OLD + i);
    }
    auto job = storeJob("/alice/Mirror", local("mirror"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);

    runJob(job);

    const std::string storeRoot = server().storePath("/alice/Mirror");
    const auto expected = tree(storeRoot);
    ASSERT_EQ(207u, expected.size()); // 203 files, 4 folders
    EXPECT_EQ(expected, tree(job.localPath));
    std::size_t files = 0;
    for (const auto& item : expected) {
        const std::string localItem = job.localPath + "/" + item.first;
        auto row = db->getFORecord(localItem);
        ASSERT_TRUE(row) << item.first;
        EXPECT_EQ(item.second == "dir" ? 0 : 1, row->type) << item.first;
        if (item.second != "dir") {
            ++files;
            EXPECT_EQ(mtimeOf(storeRoot + "/" + item.first), mtimeOf(localItem)) << item.first;
        }
    }
    EXPECT_EQ(expected.size(), rowCount());
    EXPECT_EQ(files, server().requestCount("/core/downloadfile"));
    EXPECT_NE(std::string::npos, lastNotice().find(" 203 files downloaded")) << lastNotice();
    EXPECT_TRUE(activities(FSActivity::TYPE_ERROR).empty());

    nextRun();
    runJob(job);

    EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
    EXPECT_EQ(expected, tree(job.localPath));
    EXPECT_EQ(expected.size(), rowCount());
    EXPECT_EQ(std::string::npos, lastNotice().find("downloaded")) << lastNotice();
}

TEST_F(OfflineDownload, ServerChangesBetweenRunsArriveAndDeletionsKeepWhatChangedLocally) {
    for (const char* name : {"keep.txt", "edit.txt", "gone.txt", "gone-edited.txt", "Folder/recorded.txt"})
        serverWrite(std::string("/alice/Job/") + name, "aaaa");
    auto job = storeJob("/alice/Job", local("job"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);
    runJob(job);
    const std::string l = job.localPath + "/";
    ASSERT_EQ("aaaa", slurp(l + "gone-edited.txt"));

    serverWrite("/alice/Job/new.txt", "new!", OLD + 100);
    serverWrite("/alice/Job/edit.txt", "bbbb", OLD + 100); // same size
    Poco::File(server().storePath("/alice/Job/gone.txt")).remove();
    Poco::File(server().storePath("/alice/Job/gone-edited.txt")).remove();
    localWrite(l + "gone-edited.txt", "user's words");
    Poco::File(server().storePath("/alice/Job/Folder")).remove(true);
    localWrite(l + "Folder/mine.txt", "never synced");
    nextRun();

    runJob(job);

    EXPECT_EQ("new!", slurp(l + "new.txt"));
    EXPECT_TRUE(db->getFORecord(l + "new.txt"));
    EXPECT_EQ("bbbb", slurp(l + "edit.txt"));
    EXPECT_EQ(OLD + 100, mtimeOf(l + "edit.txt"));
    EXPECT_EQ(2u, server().requestCount("/core/downloadfile"));
    EXPECT_EQ("aaaa", slurp(l + "keep.txt"));

    EXPECT_FALSE(present(l + "gone.txt"));
    EXPECT_FALSE(db->getFORecord(l + "gone.txt"));

    EXPECT_EQ("user's words", slurp(l + "gone-edited.txt"));
    EXPECT_EQ(1u, activitiesAbout(FSActivity::TYPE_ERROR, l + "gone-edited.txt"));

    EXPECT_EQ("aaaa", slurp(l + "Folder/recorded.txt"));
    EXPECT_EQ("never synced", slurp(l + "Folder/mine.txt"));
    EXPECT_TRUE(db->getFORecord(l + "Folder"));
    EXPECT_TRUE(db->getFORecord(l + "Folder/recorded.txt"));
    EXPECT_EQ(1u, activitiesAbout(FSActivity::TYPE_ERROR, l + "Folder"));

    // Everything gone from the server at once: an empty listing of the
    // job's folder is a server fault, not a deletion of everything.
    const auto before = tree(job.localPath);
    for (const auto& item : tree(server().storePath("/alice/Job")))
        Poco::File(server().storePath("/alice/Job/" + item.first)).remove(true);
    nextRun();

    runJob(job);

    EXPECT_EQ(before, tree(job.localPath));
    std::size_t empty = 0;
    for (const auto& a : activities(FSActivity::TYPE_ERROR))
        empty += a->getMessage().find("50020") != std::string::npos && a->getFullPath() == "alice/Job" ? 1 : 0;
    EXPECT_EQ(1u, empty);
}

TEST_F(OfflineDownload, BothSidesEditedMakeAConflictCopyWithTheServersBytes) {
    serverWrite("/alice/C/report.txt", "server v1");
    auto job = storeJob("/alice/C", local("c"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);
    runJob(job);
    const std::string report = job.localPath + "/report.txt";
    const std::string copy = job.localPath + "/Conflict_report.txt";
    FSActivityPtr old = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_CONFLICT,
                                                     "an earlier conflict", report, "Tessary");
    ASSERT_TRUE(db->activityAdd_WithLocalLinkPath(old, job.localPath));

    serverWrite("/alice/C/report.txt", "server v2, longer", OLD + 50);
    localWrite(report, "the user's edit");
    nextRun();
    runJob(job);

    EXPECT_EQ("server v2, longer", slurp(copy));
    EXPECT_EQ("the user's edit", slurp(report));
    auto conflicts = activities(FSActivity::TYPE_CONFLICT);
    ASSERT_EQ(1u, conflicts.size());
    EXPECT_EQ(report.substr(1), conflicts[0]->getFullPath());
    EXPECT_NE("an earlier conflict", conflicts[0]->getMessage());
    EXPECT_TRUE(partFiles(job.localPath).empty());

    // Another edit on both sides whose download fails: the user's earlier
    // (and since edited) conflict copy stays as it is.
    localWrite(copy, "the user's notes in the conflict copy");
    serverWrite("/alice/C/report.txt", "server v3, longer still", OLD + 90);
    localWrite(report, "the user's second edit");
    server().setFault("/core/downloadfile", testsrv::Fault::withStatus(500, "Failed: server error"));
    nextRun();
    runJob(job);

    EXPECT_EQ("the user's notes in the conflict copy", slurp(copy));
    EXPECT_EQ("the user's second edit", slurp(report));
    EXPECT_TRUE(partFiles(job.localPath).empty());
    EXPECT_LE(1u, server().requestCount("/core/downloadfile"));
}

TEST_F(OfflineDownload, AServerFileNamedConflictSyncsLikeAnyOther) {
    serverWrite("/alice/K/Conflict_x.txt", "theirs");
    auto job = storeJob("/alice/K", local("k"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);

    runJob(job);

    const std::string file = job.localPath + "/Conflict_x.txt";
    EXPECT_EQ("theirs", slurp(file));
    EXPECT_TRUE(db->getFORecord(file));
    EXPECT_TRUE(partFiles(job.localPath).empty());

    nextRun();
    runJob(job);

    EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
    EXPECT_EQ("theirs", slurp(file));
    EXPECT_TRUE(db->getFORecord(file));
}

TEST_F(OfflineDownload, ADownloadShortOfTheListedSizeChangesNothing) {
    serverWrite("/alice/S/old.txt", "abcdef");
    auto job = storeJob("/alice/S", local("s"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);
    runJob(job);
    const std::string oldFile = job.localPath + "/old.txt";
    auto rowBefore = db->getFORecord(oldFile);
    ASSERT_TRUE(rowBefore);

    serverWrite("/alice/S/old.txt", "ABCDEFG", OLD + 30);
    serverWrite("/alice/S/new.txt", "fresh bytes", OLD + 30);
    // The server sends one byte less than it lists.
    server().route("/core/downloadfile", [](testsrv::TestServer& s, const testsrv::Request& r, testsrv::Response& resp) {
        const std::string content = s.readFile(r.param("filepath"));
        resp.contentType = "application/octet-stream";
        resp.body = content.substr(0, content.size() - 1);
    });
    nextRun();
    runJob(job);

    EXPECT_EQ(2u, server().requestCount("/core/downloadfile"));
    EXPECT_EQ("abcdef", slurp(oldFile));
    auto rowAfter = db->getFORecord(oldFile);
    ASSERT_TRUE(rowAfter);
    EXPECT_EQ(rowBefore->size, rowAfter->size);
    EXPECT_EQ(rowBefore->modified, rowAfter->modified);
    EXPECT_EQ(rowBefore->fileMod, rowAfter->fileMod);
    EXPECT_FALSE(present(job.localPath + "/new.txt"));
    EXPECT_FALSE(db->getFORecord(job.localPath + "/new.txt"));
    EXPECT_TRUE(partFiles(job.localPath).empty());
    for (const std::string& path : {oldFile, job.localPath + "/new.txt"}) {
        ASSERT_EQ(1u, activitiesAbout(FSActivity::TYPE_ERROR, path)) << path;
    }
    std::size_t errorNotices = 0;
    for (const auto& e : eventsOf(SHOW_NOTIFICATION))
        errorNotices += e.value == 2 && e.text.find("Failed Download: ") == 0 ? 1 : 0;
    EXPECT_EQ(2u, errorNotices);
}

TEST_F(OfflineDownload, HostileListingsAndLinkedFoldersTouchNothingOutsideTheJob) {
    const std::string sentinel = local("sentinel");
    Poco::File(sentinel + "/sub").createDirectories();
    m_dir.put("sentinel/evil.txt", "ORIGINAL evil");
    m_dir.put("sentinel/x.txt", "ORIGINAL x");
    m_dir.put("sentinel/keep.txt", "ORIGINAL keep");
    m_dir.put("sentinel/sub/deep.txt", "ORIGINAL deep");
    const auto sentinelBefore = tree(sentinel);

    serverWrite("/alice/Job/real.txt", "real");
    serverWrite("/alice/Job/Link/x.txt", "SERVER x");
    serverWrite("/alice/sentinel/evil.txt", "SERVER evil");
    auto job = storeJob("/alice/Job", local("job"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);
    Poco::File(job.localPath).createDirectories();
    ASSERT_EQ(0, ::symlink(sentinel.c_str(), (job.localPath + "/Link").c_str()));
    // A row below the link that looks unchanged and is missing from the
    // server's listing of Link: it must not be deleted through the link.
    Poco::File keep(sentinel + "/keep.txt");
    FOOfflineEntry row(job.localPath + "/Link/keep.txt", 1, "keep.txt", job.localPath + "/Link",
                       static_cast<std::int64_t>(keep.getSize()), keep.getLastModified().utcTime(), job.localPath,
                       "", "");
    ASSERT_TRUE(db->FOAddRecord(&row));

    auto entry = [](const char* path, const char* dirpath, const char* name, const char* type = "file") {
        return testsrv::Fields{{"path", path},        {"dirpath", dirpath},     {"name", name},
                               {"type", type},        {"fullsize", "11"},       {"modifiedepoch", "1600000000"}};
    };
    const std::vector<testsrv::Fields> hostile = {
        entry("/alice/Job/../sentinel/evil.txt", "/alice/Job/../sentinel", "evil.txt"),
        entry("/alice/Job/../sentinel", "/alice/Job/..", "sentinel", "dir"),
        entry("/alice/Job/b.txt", "/alice/Job", "../sentinel/evil.txt"),
        entry("/alice/sentinel/evil.txt", "/alice/sentinel", "evil.txt"),
        entry("/alice/Job/d.txt", "/alice/Job/sub", "d.txt"),
        entry("/alice/Job//e.txt", "/alice/Job/", "e.txt"),
    };
    testsrv::shareModel(server())->with([&](testsrv::ShareData& d) { d.rawListingEntries["/alice/Job"] = hostile; });

    runJob(job);

    EXPECT_EQ(sentinelBefore, tree(sentinel));
    EXPECT_EQ("real", slurp(job.localPath + "/real.txt"));
    for (const auto& h : hostile) {
        const std::string path = h[0].second;
        EXPECT_EQ(1u, activitiesAbout(FSActivity::TYPE_ERROR, path)) << path;
    }
    EXPECT_EQ(1u, activitiesAbout(FSActivity::TYPE_ERROR, job.localPath + "/Link"));
    EXPECT_EQ(1u, activitiesAbout(FSActivity::TYPE_ERROR, job.localPath + "/Link/x.txt"));
    EXPECT_TRUE(db->getFORecord(job.localPath + "/Link/keep.txt"));
    EXPECT_FALSE(db->getFORecord(job.localPath + "/Link"));
    // Only real.txt was fetched; the hostile folder was never listed.
    EXPECT_EQ(1u, server().requestCount("/core/downloadfile"));
    for (const auto& e : server().journalFor("/core/getfilelist"))
        EXPECT_EQ(std::string::npos, e.body.find("..")) << e.body;
}

// The two removals of a download job, each called alone on a folder of the
// job reached through a link inside it (here to another folder of the job,
// so that every other guard lets it through): the sweep of unfinished
// downloads of an earlier run removes nothing through the link, and the
// removal of items the server's listing no longer names leaves the folder
// alone as a whole (no item of it is judged, none gets an entry); on the
// folder itself, by its own path, the sweep does its work.
TEST_F(OfflineDownload, TheRemovalsOfADownloadGoNowhereThroughALink) {
    auto job = storeJob("/alice/Job", local("job"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);
    Poco::File(job.localPath + "/real/sub").createDirectories();
    const std::string temp = ".offline-0123456789abcdef.part";
    m_dir.put("job/real/sub/" + temp, "unfinished");
    m_dir.put("job/real/sub/keep.txt", "keep");
    ASSERT_EQ(0, ::symlink((job.localPath + "/real").c_str(), (job.localPath + "/Link").c_str()));
    const std::string behind = job.localPath + "/Link/sub";
    // A row below the link that looks unchanged, missing from the listing.
    Poco::File keep(job.localPath + "/real/sub/keep.txt");
    FOOfflineEntry row(behind + "/keep.txt", 1, "keep.txt", behind, static_cast<std::int64_t>(keep.getSize()),
                       keep.getLastModified().utcTime(), job.localPath, "", "");
    ASSERT_TRUE(db->FOAddRecord(&row));
    const Cirvault::RecordList listing = {std::make_shared<Cirvault::RecordMap>(Cirvault::RecordMap{
        {"path", "/alice/Job/Link/sub/other.txt"}, {"dirpath", "/alice/Job/Link/sub"}, {"name", "other.txt"},
        {"type", "file"}, {"fullsize", "5"}, {"modifiedepoch", "1600000000"}})};
    offlinejobtest::TestJobRun run(settings, job, db, false);

    run.removeStaleDownloads(behind);
    run.removeMissingRemoteFiles("/alice/Job/Link/sub", listing);
    EXPECT_EQ("unfinished", slurp(job.localPath + "/real/sub/" + temp));
    EXPECT_EQ("keep", slurp(job.localPath + "/real/sub/keep.txt"));
    EXPECT_TRUE(db->getFORecord(behind + "/keep.txt"));
    EXPECT_EQ(0u, activitiesAbout(FSActivity::TYPE_DELETE, behind + "/keep.txt"));
    EXPECT_EQ(0u, activitiesAbout(FSActivity::TYPE_ERROR, behind + "/keep.txt"));

    // By the folder's own path the unfinished download goes.
    run.removeStaleDownloads(job.localPath + "/real/sub");
    EXPECT_FALSE(present(job.localPath + "/real/sub/" + temp));
    EXPECT_EQ("keep", slurp(job.localPath + "/real/sub/keep.txt"));
}

class OfflineTwoWay : public OfflineDownload {};

// A link in a two-way job's folder back to that folder: the server's
// folder of the link's name is skipped alone, so nothing of it is written
// through the link, nothing comes back up from the job's folder as new
// server files, and a server delete in that folder removes nothing here nor
// on the server; the link stays as it is.
TEST_F(OfflineTwoWay, ALinkToTheJobsOwnFolderIsNotFollowed) {
    serverWrite("/alice/tw/a.txt", "top a");
    auto job = storeJob("/alice/tw", local("tw"), FOOfflineJobData::SYNC_TWO_WAY, "manual", true);
    runJob(job);
    ASSERT_EQ("top a", slurp(job.localPath + "/a.txt"));
    const std::string link = job.localPath + "/self";
    ASSERT_EQ(0, ::symlink(job.localPath.c_str(), link.c_str()));
    serverWrite("/alice/tw/self/a.txt", "self a");
    serverWrite("/alice/tw/self/new.txt", "self new");
    const std::map<std::string, std::string> expected = {{"a.txt", "top a"}, {"self", "link"}};

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the server's folder under the link's name" : "a server delete in that folder");
        if (round == 1)
            Poco::File(server().storePath("/alice/tw/self/a.txt")).remove();
        nextRun();
        runJob(job);

        EXPECT_EQ(expected, tree(job.localPath));
        char text[4096];
        const ssize_t n = ::readlink(link.c_str(), text, sizeof text - 1);
        EXPECT_EQ(job.localPath, std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0));
        EXPECT_EQ("top a", server().readFile("/alice/tw/a.txt"));
        EXPECT_FALSE(server().exists("/alice/tw/new.txt"));
        EXPECT_EQ(round == 0, server().exists("/alice/tw/self/a.txt"));
        EXPECT_EQ("self new", server().readFile("/alice/tw/self/new.txt"));
        EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
        EXPECT_EQ(0u, changingRequests());
        // One entry a run names the link.
        EXPECT_EQ(std::size_t(round + 1), activitiesAbout(FSActivity::TYPE_ERROR, link));
    }
}

TEST_F(OfflineTwoWay, ALocalDeletionGoesToTheServerOnlyWithRemoteDelete) {
    for (bool remoteDelete : {true, false}) {
        SCOPED_TRACE(remoteDelete ? "remote delete on" : "remote delete off");
        const std::string remote = remoteDelete ? "/alice/TwoOn" : "/alice/TwoOff";
        serverWrite(remote + "/a.txt", "aaaa");
        auto job = storeJob(remote, local(remoteDelete ? "on" : "off"), FOOfflineJobData::SYNC_TWO_WAY, "manual",
                            remoteDelete);
        runJob(job);
        const std::string file = job.localPath + "/a.txt";
        ASSERT_TRUE(present(file));
        Poco::File(file).remove();
        nextRun();

        runJob(job);

        if (remoteDelete) {
            EXPECT_FALSE(server().exists(remote + "/a.txt"));
            EXPECT_FALSE(db->getFORecord(file));
            EXPECT_FALSE(present(file));
            EXPECT_EQ(1u, server().requestCount("/app/explorer/deletefile"));
        } else {
            EXPECT_TRUE(server().exists(remote + "/a.txt"));
            EXPECT_EQ("aaaa", slurp(file));
            EXPECT_TRUE(db->getFORecord(file));
            EXPECT_EQ(0u, server().requestCount("/app/explorer/deletefile"));
        }
    }
}

// A listing entry whose name XML cannot carry is skipped alone, once per
// run, and a listing that lacks it removes nothing here: the entry could
// stand for any local name. Once the server folder lists whole again,
// deletions on the server follow as before.
TEST_F(OfflineTwoWay, AnEntryXmlCannotCarryIsSkippedAndItsFolderLosesNothing) {
    serverWrite("/alice/Odd/a.txt", "aaaa");
    serverWrite("/alice/Odd/b.txt", "bbbb");
    auto job = storeJob("/alice/Odd", local("odd"), FOOfflineJobData::SYNC_TWO_WAY);
    runJob(job);
    const std::string b = job.localPath + "/b.txt";
    ASSERT_EQ("bbbb", slurp(b));

    const std::string odd = std::string("/alice/Odd/ctl") + '\x01' + "name.txt";
    serverWrite(odd, "odd name");
    Poco::File(server().storePath("/alice/Odd/b.txt")).remove();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("run " + std::to_string(round + 2));
        nextRun();
        const std::size_t before = activities(FSActivity::TYPE_ERROR).size();
        runJob(job);
        EXPECT_EQ("bbbb", slurp(b));
        EXPECT_TRUE(db->getFORecord(b));
        EXPECT_EQ("aaaa", slurp(job.localPath + "/a.txt"));
        const FSActivityList errors = activities(FSActivity::TYPE_ERROR);
        EXPECT_EQ(before + 1, errors.size());
        std::size_t skipped = 0;
        for (const auto& a : errors)
            skipped += a->getMessage().find("ctl\\x01name.txt") != std::string::npos ? 1 : 0;
        EXPECT_EQ(std::size_t(round + 1), skipped);
        EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
    }

    Poco::File(server().storePath(odd)).remove();
    nextRun();
    runJob(job);
    EXPECT_FALSE(present(b));
    EXPECT_FALSE(db->getFORecord(b));
    EXPECT_EQ("aaaa", slurp(job.localPath + "/a.txt"));
}

TEST_F(OfflineTwoWay, ALocallyDeletedFolderGoesOnTheServerAndItsEntriesAreSkipped) {
    serverWrite("/alice/Two/Docs/d1.txt", "d1");
    serverWrite("/alice/Two/Docs/Sub/d2.txt", "d2");
    serverWrite("/alice/Two/Docs2/e.txt", "e");
    auto job = storeJob("/alice/Two", local("two"), FOOfflineJobData::SYNC_TWO_WAY, "manual", true);
    runJob(job);
    ASSERT_EQ("d2", slurp(job.localPath + "/Docs/Sub/d2.txt"));

    Poco::File(job.localPath + "/Docs").remove(true);
    serverWrite("/alice/Two/Docs2/e2.txt", "e2", OLD + 10);
    nextRun();
    runJob(job);

    EXPECT_FALSE(server().exists("/alice/Two/Docs"));
    EXPECT_FALSE(present(job.localPath + "/Docs"));
    EXPECT_FALSE(db->getFORecord(job.localPath + "/Docs"));
    EXPECT_FALSE(db->getFORecord(job.localPath + "/Docs/Sub/d2.txt"));
    EXPECT_EQ(1u, server().requestCount("/app/explorer/deletefile"));
    // Docs2 only begins like Docs: its new file arrives.
    EXPECT_EQ("e2", slurp(job.localPath + "/Docs2/e2.txt"));
    EXPECT_EQ(1u, server().requestCount("/core/downloadfile"));
    EXPECT_TRUE(activities(FSActivity::TYPE_ERROR).empty());
}

TEST_F(OfflineTwoWay, AFolderDeletedLocallyStaysOnTheServerWhenTheServerAddedToIt) {
    serverWrite("/alice/Two/Docs/d1.txt", "d1");
    auto job = storeJob("/alice/Two", local("two"), FOOfflineJobData::SYNC_TWO_WAY, "manual", true);
    runJob(job);

    Poco::File(job.localPath + "/Docs").remove(true);
    serverWrite("/alice/Two/Docs/new.txt", "added on the server", OLD + 10);
    nextRun();
    runJob(job);

    // The recorded file goes, the one the user never saw comes down.
    EXPECT_TRUE(server().exists("/alice/Two/Docs/new.txt"));
    EXPECT_FALSE(server().exists("/alice/Two/Docs/d1.txt"));
    EXPECT_EQ("added on the server", slurp(job.localPath + "/Docs/new.txt"));
}

TEST_F(OfflineTwoWay, ALocallyDeletedFolderStaysOnTheServerWithoutRemoteDelete) {
    serverWrite("/alice/Two/Docs/d1.txt", "d1");
    serverWrite("/alice/Two/Docs/Sub/d2.txt", "d2");
    auto job = storeJob("/alice/Two", local("two"), FOOfflineJobData::SYNC_TWO_WAY, "manual", false);
    runJob(job);
    ASSERT_EQ("d2", slurp(job.localPath + "/Docs/Sub/d2.txt"));

    Poco::File(job.localPath + "/Docs").remove(true);
    nextRun();
    runJob(job);

    EXPECT_EQ(0u, server().requestCount("/app/explorer/deletefile"));
    EXPECT_EQ("d1", server().readFile("/alice/Two/Docs/d1.txt"));
    EXPECT_EQ("d2", server().readFile("/alice/Two/Docs/Sub/d2.txt"));
    // The server's files come back.
    EXPECT_EQ("d1", slurp(job.localPath + "/Docs/d1.txt"));
    EXPECT_EQ("d2", slurp(job.localPath + "/Docs/Sub/d2.txt"));
    EXPECT_TRUE(db->getFORecord(job.localPath + "/Docs"));
}

TEST_F(OfflineTwoWay, AFileDeletedLocallyButChangedOnTheServerComesBack) {
    serverWrite("/alice/Two/a.txt", "aaaa");
    auto job = storeJob("/alice/Two", local("two"), FOOfflineJobData::SYNC_TWO_WAY, "manual", true);
    runJob(job);
    const std::string file = job.localPath + "/a.txt";
    ASSERT_EQ("aaaa", slurp(file));

    Poco::File(file).remove();
    serverWrite("/alice/Two/a.txt", "changed on the server", OLD + 50);
    nextRun();
    runJob(job);

    EXPECT_EQ(0u, server().requestCount("/app/explorer/deletefile"));
    EXPECT_EQ("changed on the server", server().readFile("/alice/Two/a.txt"));
    EXPECT_EQ("changed on the server", slurp(file));
    EXPECT_EQ(OLD + 50, mtimeOf(file));
}

TEST_F(OfflineTwoWay, SameSizeEditsOnBothSidesEndAsAConflictWithBothVersionsKept) {
    serverWrite("/alice/Two/both.txt", "original");
    auto job = storeJob("/alice/Two", local("two"), FOOfflineJobData::SYNC_TWO_WAY, "manual", true);
    runJob(job);
    const std::string file = job.localPath + "/both.txt";
    ASSERT_EQ("original", slurp(file));

    // Both sides of the same size, at different times.
    localWrite(file, "by user!");
    Poco::File(file).setLastModified(Poco::Timestamp::fromEpochTime(OLD + 100));
    serverWrite("/alice/Two/both.txt", "byserver", OLD + 200);
    nextRun();
    runJob(job);

    EXPECT_EQ("by user!", slurp(file));
    EXPECT_EQ("byserver", slurp(job.localPath + "/Conflict_both.txt"));
    EXPECT_EQ("byserver", server().readFile("/alice/Two/both.txt"));
    EXPECT_EQ(1u, activitiesAbout(FSActivity::TYPE_CONFLICT, file));
    EXPECT_EQ(1u, server().requestCount("/core/downloadfile"));
    EXPECT_EQ(0u, server().requestCount("/upload"));
}

// Conflicts in a row on one file, in a two-way and in a download job: the
// copy of the first (into which the user wrote) is never replaced; each
// later conflict's server version gets a name of its own, and so does one
// whose first name a file of the user's already holds.
TEST_F(OfflineTwoWay, ConflictsInARowKeepEveryVersion) {
    struct Case {
        const char* what;
        int syncType;
    } cases[] = {
        {"two-way", FOOfflineJobData::SYNC_TWO_WAY},
        {"download", FOOfflineJobData::SYNC_REMOTE_TO_LOCAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string remote = std::string("/alice/Row-") + c.what;
        serverWrite(remote + "/f.txt", "original");
        serverWrite(remote + "/g.txt", "original");
        auto job = storeJob(remote, local(std::string("row-") + c.what), c.syncType);
        runJob(job);
        const std::string file = job.localPath + "/f.txt";
        const std::string other = job.localPath + "/g.txt";
        ASSERT_EQ("original", slurp(file));
        // A file of the user's that happens to have g.txt's copy name.
        localWrite(job.localPath + "/Conflict_g.txt", "the user's own file");

        // First conflict.
        localWrite(file, "user 1");
        localWrite(other, "user 1");
        serverWrite(remote + "/f.txt", "server 1", OLD + 100);
        serverWrite(remote + "/g.txt", "server 1", OLD + 100);
        nextRun();
        runJob(job);
        ASSERT_EQ("server 1", slurp(job.localPath + "/Conflict_f.txt"));
        EXPECT_EQ("the user's own file", slurp(job.localPath + "/Conflict_g.txt"));
        EXPECT_EQ("server 1", slurp(job.localPath + "/Conflict_g (2).txt"));

        // The user works in the copy; both sides change again, twice.
        localWrite(job.localPath + "/Conflict_f.txt", "server 1 and the user's lines");
        for (int round = 2; round <= 3; ++round) {
            const std::string n = std::to_string(round);
            localWrite(file, "user " + n);
            serverWrite(remote + "/f.txt", "server " + n + " longer", OLD + 100 * round);
            nextRun();
            runJob(job);
        }

        std::map<std::string, std::string> expected = {
            {"f.txt", "user 3"},
            {"Conflict_f.txt", "server 1 and the user's lines"},
            {"Conflict_f (2).txt", "server 2 longer"},
            {"Conflict_f (3).txt", "server 3 longer"},
            {"g.txt", "user 1"},
            {"Conflict_g.txt", "the user's own file"},
            {"Conflict_g (2).txt", "server 1"},
        };
        EXPECT_EQ(expected, tree(job.localPath));
        EXPECT_EQ("server 3 longer", server().readFile(remote + "/f.txt"));
        EXPECT_EQ(1u, activitiesAbout(FSActivity::TYPE_CONFLICT, file));
    }
}

// A local file that has the server's size and time to the second is the
// server's version only when its bytes are: an edit made in the same second
// as the server's, to the same size, becomes a conflict.
TEST_F(OfflineTwoWay, ALocalFileWithTheServersSizeAndTimeIsJudgedByItsBytes) {
    serverWrite("/alice/Two/same.txt", "first one!");
    serverWrite("/alice/Two/race.txt", "first one!");
    auto job = storeJob("/alice/Two", local("two"), FOOfflineJobData::SYNC_TWO_WAY, "manual", true);
    runJob(job);
    const std::string same = job.localPath + "/same.txt";
    const std::string race = job.localPath + "/race.txt";
    ASSERT_EQ("first one!", slurp(race));

    for (const char* name : {"same.txt", "race.txt"})
        serverWrite(std::string("/alice/Two/") + name, "server two", OLD + 300);
    localWrite(same, "server two");
    localWrite(race, "local! two");
    for (const std::string& path : {same, race})
        Poco::File(path).setLastModified(Poco::Timestamp::fromEpochTime(OLD + 300));
    nextRun();
    runJob(job);

    EXPECT_EQ("server two", slurp(same));
    EXPECT_FALSE(present(job.localPath + "/Conflict_same.txt"));
    EXPECT_EQ(0u, activitiesAbout(FSActivity::TYPE_CONFLICT, same));
    EXPECT_EQ("local! two", slurp(race));
    EXPECT_EQ("server two", slurp(job.localPath + "/Conflict_race.txt"));
    EXPECT_EQ(1u, activitiesAbout(FSActivity::TYPE_CONFLICT, race));
    EXPECT_EQ("server two", server().readFile("/alice/Two/race.txt"));
    EXPECT_TRUE(partFiles(job.localPath).empty());

    // Settled: nothing moves for same.txt, and race.txt waits for its copy.
    nextRun();
    runJob(job);
    EXPECT_EQ(0u, changingRequests());
    EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
}

// A download and the user's edit of the same file at once: the server's
// download is held until the user has written, so the edit lands while the
// transfer runs.
TEST_F(OfflineTwoWay, AnEditMadeWhileItsDownloadRunsIsKeptBesideTheServersVersion) {
    serverWrite("/alice/Two/a.txt", "server v1");
    auto job = storeJob("/alice/Two", local("two"), FOOfflineJobData::SYNC_TWO_WAY, "manual", true);
    runJob(job);
    const std::string edited = job.localPath + "/a.txt";
    const std::string created = job.localPath + "/new.txt";
    ASSERT_EQ("server v1", slurp(edited));

    serverWrite("/alice/Two/a.txt", "server v2", OLD + 50);
    serverWrite("/alice/Two/new.txt", "new on the server", OLD + 50);
    nextRun();
    {
        // The gate goes first when the block ends, so that a failed step
        // never leaves the run waiting on a held download.
        offlinejobtest::TestJobRun run(settings, job, db, true);
        offlinejobtest::DownloadGate gate(server());
        run.activity().start();
        ASSERT_TRUE(gate.waitForHeld(2));
        // Same size as the server's version, written now.
        localWrite(edited, "user's v2");
        localWrite(created, "the user's own new file");
        gate.open();
        run.activity().wait();
    }

    EXPECT_EQ("user's v2", slurp(edited));
    EXPECT_EQ("server v2", slurp(job.localPath + "/Conflict_a.txt"));
    EXPECT_EQ("the user's own new file", slurp(created));
    EXPECT_EQ("new on the server", slurp(job.localPath + "/Conflict_new.txt"));
    EXPECT_EQ(1u, activitiesAbout(FSActivity::TYPE_CONFLICT, edited));
    EXPECT_EQ(1u, activitiesAbout(FSActivity::TYPE_CONFLICT, created));
    EXPECT_TRUE(partFiles(job.localPath).empty());
    // The server keeps its versions while the conflict copies lie there.
    EXPECT_EQ("server v2", server().readFile("/alice/Two/a.txt"));
    EXPECT_EQ("new on the server", server().readFile("/alice/Two/new.txt"));
    EXPECT_EQ(0u, server().requestCount("/upload"));

    // The user settles both conflicts for their own versions: they go up.
    Poco::File(job.localPath + "/Conflict_a.txt").remove();
    Poco::File(job.localPath + "/Conflict_new.txt").remove();
    nextRun();
    runJob(job);

    EXPECT_EQ("user's v2", server().readFile("/alice/Two/a.txt"));
    EXPECT_EQ("the user's own new file", server().readFile("/alice/Two/new.txt"));
    EXPECT_EQ("user's v2", slurp(edited));
    EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
}

} // namespace
