// The local-to-remote half of offline job runs against the test server, a
// real "offline.db" and real local folders: what a backup sends and skips,
// same-size edits, letter-case clashes with server folders, read-only files,
// remote deletes, linked folders, and two-way network folders.
#include "OfflineJobTestSupport.h"

#include "ErrorCodes.h"
#include "FSEvents.h"
#include "ShareModel.h"
#include "SyncModel.h"
#include "XmlReply.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;
using offlinejobtest::OfflineJobFixture;
using offlinejobtest::OLD;

namespace {


class OfflineUpload : public OfflineJobFixture {
protected:
    void SetUp() override {
        OfflineJobFixture::SetUp();
        set("maxthreads", "5");
        set(Cirvault::UPLOAD_RESTRICTIONS, "php|php5");
    }

    static void localWrite(const std::string& path, const std::string& content, std::time_t epoch = OLD) {
        Poco::File(path.substr(0, path.find_last_of('/'))).createDirectories();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        Poco::File(path).setLastModified(Poco::Timestamp::fromEpochTime(epoch));
    }
    static std::string slurp(const std::string& path) { return TempFolder::slurp(path); }
    static bool present(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }

    static std::map<std::string, std::string> tree(const std::string& root) { return offlinejobtest::treeOf(root); }

    FSActivityList activities(int type) {
        FSActivityList list;
        EXPECT_TRUE(db->activityCollectionGet(list, "", type));
        return list;
    }
    // Paths (with their leading "/") of the activities of one type.
    std::multiset<std::string> activityPaths(int type) {
        std::multiset<std::string> out;
        for (const auto& a : activities(type))
            out.insert("/" + a->getFullPath());
        return out;
    }
    // The file counts of the backup records the server received.
    std::vector<std::string> backupCounts() {
        std::vector<std::string> out;
        for (const auto& e : server().journalFor("/app/backup/addbackuprecord"))
            out.push_back(conntest::rawFormValue(e.body, "backup_set_filestats"));
        return out;
    }
    void nextRun() {
        server().clearJournal();
        testfe::clearPostedEvents();
    }
};

TEST_F(OfflineUpload, BackupSendsTheTreeAndSkipsByEveryRule) {
    const std::string src = local("src");
    const std::string decomposed = "Cafe\xCC\x81.txt";
    const std::string composed = "Caf\xC3\xA9.txt";
    localWrite(src + "/top.txt", "top");
    localWrite(src + "/A/B/deep.bin", "deep content");
    localWrite(src + "/A/" + decomposed, "decomposed name");
    Poco::File(src + "/Empty").createDirectories();
    localWrite(src + "/~a", "tilde");
    localWrite(src + "/a:b", "colon");
    localWrite(src + "/in~side.txt", "tilde inside");
    localWrite(src + "/.hidden", "hidden");
    localWrite(src + "/x.PHP", "<?php");
    localWrite(src + "/f.part", "partial");
    localWrite(src + "/big11.bin", std::string(11 * 1048576, 'b'));
    localWrite(src + "/big109.bin", std::string(11429478, 'c')); // 10.9 MiB
    localWrite(src + "/Excluded/e.txt", "excluded");
    localWrite(src + "/SyncFolder/s.txt", "sync folder");
    set(Cirvault::BACKUP_UPLOADLIMIT, "10");
    set("excludepaths", src + "/Excluded");
    set("syncfolderlocation", src + "/syncfolder"); // letter case ignored
    auto job = storeJob("/alice/Backup", src, FOOfflineJobData::SYNC_LOCAL_TO_REMOTE);

    runJob(job);

    const std::map<std::string, std::string> expected = {
        {"top.txt", "top"},
        {"A", "dir"},
        {"A/B", "dir"},
        {"A/B/deep.bin", "deep content"},
        {"A/" + composed, "decomposed name"},
        {"Empty", "dir"},
        {"in~side.txt", "tilde inside"},
        {"big109.bin", std::string(11429478, 'c')},
    };
    EXPECT_EQ(expected, tree(server().storePath("/alice/Backup")));
    EXPECT_EQ((std::multiset<std::string>{src + "/~a", src + "/a:b", src + "/x.PHP", src + "/f.part",
                                          src + "/big11.bin", src + "/Excluded"}),
              activityPaths(FSActivity::TYPE_SKIPPED_BACKUP));
    for (const auto& item : expected) {
        auto row = db->getFORecord(src + "/" + item.first);
        ASSERT_TRUE(row) << item.first;
        EXPECT_EQ(item.second == "dir" ? 0 : 1, row->type) << item.first;
    }
    EXPECT_FALSE(db->getFORecord(src + "/A/" + decomposed));
    EXPECT_EQ(std::vector<std::string>{"5"}, backupCounts());

    // Nothing changed: nothing goes up, and the record says so.
    nextRun();
    runJob(job);
    EXPECT_EQ(0u, server().requestCount("/upload"));
    EXPECT_EQ(0u, server().requestCount("/app/explorer/createfolder"));
    EXPECT_EQ(std::vector<std::string>{"0"}, backupCounts());

    // One upload fails: the record tells of a failed backup.
    localWrite(src + "/new.txt", "new");
    testsrv::Fault fault = testsrv::Fault::withStatus(500, "Failed: refused");
    fault.times = 1;
    server().setFault("/upload", fault);
    nextRun();
    runJob(job);
    EXPECT_EQ(std::vector<std::string>{"-1"}, backupCounts());
    EXPECT_FALSE(server().exists("/alice/Backup/new.txt"));
    EXPECT_FALSE(db->getFORecord(src + "/new.txt"));

    // The next run sends it.
    nextRun();
    runJob(job);
    EXPECT_EQ("new", server().readFile("/alice/Backup/new.txt"));
    EXPECT_EQ(std::vector<std::string>{"1"}, backupCounts());
}

TEST_F(OfflineUpload, EditsCaseClashesReadOnlyFilesAndRemoteDeletes) {
    const std::string src = local("src");
    localWrite(src + "/same.txt", "aaaa");
    localWrite(src + "/gone.txt", "gone");
    localWrite(src + "/gone2.txt", "gone2");
    localWrite(src + "/GoneDir/in.txt", "in");
    localWrite(src + "/ro.txt", "read only");
    ::chmod((src + "/ro.txt").c_str(), 0444);
    localWrite(src + "/Photos/p.jpg", "photo");
    server().makeFolder("/alice/Backup/photos");
    server().writeFile("/alice/Backup/stray.txt", "never recorded");
    // A server that ignores letter case: a folder whose name is taken in
    // any case is not created.
    server().route("/app/explorer/createfolder", [](testsrv::TestServer& s, const testsrv::Request& request,
                                                    testsrv::Response& response) {
        const std::string parent = s.storePath(request.param("path"));
        const std::string name = request.param("name");
        for (Poco::DirectoryIterator it(parent), end; it != end; ++it) {
            if (Poco::toLower(it.name()) == Poco::toLower(name)) {
                response.body = testsrv::commandXml("createfolder", "0", "Folder already exists: " + name);
                return;
            }
        }
        Poco::File(parent + "/" + name).createDirectory();
        response.body = testsrv::commandXml("createfolder", "1", "Folder created");
    });
    auto job = storeJob("/alice/Backup", src, FOOfflineJobData::SYNC_LOCAL_TO_REMOTE, "manual", true);

    runJob(job);

    EXPECT_EQ("photo", server().readFile("/alice/Backup/Photos/p.jpg"));
    EXPECT_FALSE(server().exists("/alice/Backup/photos"));
    EXPECT_EQ("read only", server().readFile("/alice/Backup/ro.txt"));
    struct stat st;
    ASSERT_EQ(0, ::stat((src + "/ro.txt").c_str(), &st));
    EXPECT_EQ(0444u, st.st_mode & 07777);
    EXPECT_EQ("aaaa", server().readFile("/alice/Backup/same.txt"));
    EXPECT_EQ(0u, activities(FSActivity::TYPE_SKIPPED_BACKUP).size());

    // A same-size edit (whatever "checkmodtime" says), a new file, and local
    // deletions.
    set("checkmodtime", "0");
    localWrite(src + "/same.txt", "bbbb", OLD + 60);
    localWrite(src + "/new.txt", "new");
    Poco::File(src + "/gone.txt").remove();
    Poco::File(src + "/GoneDir").remove(true);
    // gone2.txt went on both sides; a listing entry that names it with
    // another folder must not lead a delete there.
    Poco::File(src + "/gone2.txt").remove();
    Poco::File(server().storePath("/alice/Backup/gone2.txt")).remove();
    server().writeFile("/alice/Victim/gone2.txt", "victim");
    testsrv::shareModel(server())->with([](testsrv::ShareData& d) {
        d.rawListingEntries["/alice/Backup"] = {{{"path", "/alice/Backup/gone2.txt"},
                                                 {"dirpath", "/alice/Victim"},
                                                 {"name", "gone2.txt"},
                                                 {"type", "file"},
                                                 {"fullsize", "5"},
                                                 {"modifiedepoch", std::to_string(OLD)}}};
    });
    nextRun();

    runJob(job);

    EXPECT_EQ("victim", server().readFile("/alice/Victim/gone2.txt"));
    EXPECT_EQ("bbbb", server().readFile("/alice/Backup/same.txt"));
    EXPECT_EQ("new", server().readFile("/alice/Backup/new.txt"));
    EXPECT_FALSE(server().exists("/alice/Backup/gone.txt"));
    EXPECT_FALSE(server().exists("/alice/Backup/GoneDir"));
    EXPECT_EQ("never recorded", server().readFile("/alice/Backup/stray.txt"));
    EXPECT_EQ(2u, server().requestCount("/upload"));
    EXPECT_FALSE(db->getFORecord(src + "/gone.txt"));
}

TEST_F(OfflineUpload, WithoutRemoteDeleteABackupDeletesNothing) {
    const std::string src = local("src");
    localWrite(src + "/gone.txt", "gone");
    localWrite(src + "/GoneDir/in.txt", "in");
    auto job = storeJob("/alice/Backup", src, FOOfflineJobData::SYNC_LOCAL_TO_REMOTE, "manual", false);
    runJob(job);
    ASSERT_TRUE(server().exists("/alice/Backup/GoneDir/in.txt"));
    Poco::File(src + "/gone.txt").remove();
    Poco::File(src + "/GoneDir").remove(true);
    nextRun();

    runJob(job);

    EXPECT_EQ("gone", server().readFile("/alice/Backup/gone.txt"));
    EXPECT_EQ("in", server().readFile("/alice/Backup/GoneDir/in.txt"));
    EXPECT_EQ(0u, server().requestCount("/app/explorer/deletefile"));
}

TEST_F(OfflineUpload, ALinkToAnAncestorUnderAllowAllEndsTheWalk) {
    const std::string src = local("src");
    localWrite(src + "/sub/file.txt", "file");
    ASSERT_EQ(0, ::symlink(src.c_str(), (src + "/sub/up").c_str()));
    set(Cirvault::ALLOWED_FILELIST, "*.*");
    auto job = storeJob("/alice/Backup", src, FOOfflineJobData::SYNC_LOCAL_TO_REMOTE);

    runJob(job);

    EXPECT_EQ("file", server().readFile("/alice/Backup/sub/file.txt"));
    // The link's folder is entered once only, by its own path.
    EXPECT_FALSE(server().exists("/alice/Backup/sub/up/sub"));
}

// A link back into the job's folder (to the folder itself, or to a folder
// the walk lists anyway), under allow-all: not followed, so every item goes
// up once, under its own name, and nothing under the link's name.
TEST_F(OfflineUpload, ALinkBackIntoTheJobsFolderIsNotFollowedAndNothingGoesUpTwice) {
    struct Case {
        const char* what;
        const char* link;   // below the job's folder
        const char* target; // below the job's folder ("" for the folder itself)
    };
    const Case cases[] = {
        {"a link to the job's folder", "again", ""},
        {"a link to a folder inside", "alias", "sub"},
        {"a link in a folder to a sibling", "sub/other", "two"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = local("src-" + std::to_string(++n));
        const std::string remote = "/alice/Backup-" + std::to_string(n);
        localWrite(src + "/top.txt", "top");
        localWrite(src + "/sub/file.txt", "file");
        localWrite(src + "/two/second.txt", "second");
        const std::string target = c.target[0] ? src + "/" + c.target : src;
        ASSERT_EQ(0, ::symlink(target.c_str(), (src + "/" + c.link).c_str()));
        set(Cirvault::ALLOWED_FILELIST, "*.*");
        auto job = storeJob(remote, src, FOOfflineJobData::SYNC_LOCAL_TO_REMOTE);
        const std::size_t before = server().requestCount("/upload");

        runJob(job);

        EXPECT_EQ("top", server().readFile(remote + "/top.txt"));
        EXPECT_EQ("file", server().readFile(remote + "/sub/file.txt"));
        EXPECT_EQ("second", server().readFile(remote + "/two/second.txt"));
        EXPECT_FALSE(server().exists(remote + "/" + c.link));
        EXPECT_EQ(3u, server().requestCount("/upload") - before);
        nextRun();
    }
}

// A two-way network folder: changes go both ways, a clash leaves a conflict
// copy, and a quiet run moves nothing, in any time zone.
class OfflineTwoWayUpload : public OfflineUpload {
protected:
    void SetUp() override {
        OfflineUpload::SetUp();
        state().setStatusFields({{"allownetworkfoldersync", "1"}, {"allowbackup", "1"}});
        testsrv::SyncFolder team;
        team.path = "/EXTERNAL/Team";
        testsrv::syncModel(server())->addSyncFolder(USER, team);
        const char* zone = std::getenv("TZ");
        savedZone = zone ? zone : "";
        hadZone = zone != nullptr;
    }
    void TearDown() override {
        if (hadZone)
            ::setenv("TZ", savedZone.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        OfflineUpload::TearDown();
    }
    void serverWrite(const std::string& path, const std::string& content, std::time_t epoch) {
        server().writeFile(path, content);
        Poco::File(server().storePath(path)).setLastModified(Poco::Timestamp::fromEpochTime(epoch));
    }
    std::string savedZone;
    bool hadZone = false;
};

TEST_F(OfflineTwoWayUpload, ChangesGoBothWaysAndAQuietRunMovesNothing) {
    for (const char* zone : {"UTC0", "America/New_York"}) {
        SCOPED_TRACE(zone);
        ::setenv("TZ", zone, 1);
        ::tzset();
        const std::string remote = std::string("/EXTERNAL/Team/") + (zone[0] == 'U' ? "utc" : "ny");
        serverWrite(remote + "/up.txt", "up v1", OLD);
        serverWrite(remote + "/down.txt", "down v1", OLD);
        serverWrite(remote + "/both.txt", "both v1", OLD);
        auto job = storeJob(remote, local(zone[0] == 'U' ? "utc" : "ny"), FOOfflineJobData::SYNC_TWO_WAY);
        runJob(job);
        const std::string dir = job.localPath;
        ASSERT_EQ("both v1", slurp(dir + "/both.txt"));

        localWrite(dir + "/up.txt", "up v2", OLD + 100);
        serverWrite(remote + "/down.txt", "down v2", OLD + 100);
        localWrite(dir + "/both.txt", "both local", OLD + 100);
        serverWrite(remote + "/both.txt", "both server", OLD + 200);
        localWrite(dir + "/new.txt", "new local", OLD + 100);
        nextRun();

        runJob(job);

        EXPECT_EQ("up v2", server().readFile(remote + "/up.txt"));
        EXPECT_EQ("down v2", slurp(dir + "/down.txt"));
        EXPECT_EQ("new local", server().readFile(remote + "/new.txt"));
        EXPECT_EQ("both local", slurp(dir + "/both.txt"));
        EXPECT_EQ("both server", slurp(dir + "/Conflict_both.txt"));
        EXPECT_EQ("both server", server().readFile(remote + "/both.txt"));
        EXPECT_FALSE(server().exists(remote + "/Conflict_both.txt"));

        // The local file is held back while its conflict copy lies beside it.
        nextRun();
        runJob(job);
        EXPECT_EQ(0u, server().requestCount("/upload"));
        EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
        EXPECT_EQ("both server", server().readFile(remote + "/both.txt"));
        EXPECT_EQ(0u, changingRequests());
    }
}

} // namespace
