// Offline job runs against the test server and a real "offline.db": a local
// file is judged against its row by its exact state (size, modification time
// to the microsecond, change time, inode) and, where only the change time or
// inode moved, by its content. Same-size edits whose time was put back or
// that were made within the same second are kept or sent in every job kind;
// a change of metadata alone moves nothing.
#include "OfflineJobTestSupport.h"

#include "FSEvents.h"
#include "TransferHooks.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;
using offlinejobtest::OfflineJobFixture;
using offlinejobtest::OLD;

namespace {

// 8 blocks of 4,096 bytes, every byte fill: two versions of one file differ
// in every byte but not in size.
std::string blocks(char fill) { return std::string(8 * 4096, fill); }

// Which of the blocks() versions some bytes are ("a", "u", ...), so that a
// failure names the version instead of printing it.
std::string versionOf(const std::string& bytes) {
    if (!bytes.empty() && bytes == blocks(bytes[0]))
        return std::string(1, bytes[0]);
    return "<" + std::to_string(bytes.size()) + " other bytes>";
}

const char* kindName(int syncType) {
    switch (syncType) {
    case FOOfflineJobData::SYNC_TWO_WAY:
        return "two-way";
    case FOOfflineJobData::SYNC_LOCAL_TO_REMOTE:
        return "backup";
    default:
        return "download";
    }
}

class OfflineLocalState : public OfflineJobFixture {
protected:
    void SetUp() override {
        OfflineJobFixture::SetUp();
        set("maxthreads", "5");
    }

    void serverWrite(const std::string& path, const std::string& content, std::time_t epoch) {
        server().writeFile(path, content);
        Poco::File(server().storePath(path)).setLastModified(Poco::Timestamp::fromEpochTime(epoch));
    }
    // Writes the file in place (same inode) and sets its modification time.
    static void localWrite(const std::string& path, const std::string& content, const struct timespec& modified) {
        Poco::File(path.substr(0, path.find_last_of('/'))).createDirectories();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        setModified(path, modified);
    }
    static void setModified(const std::string& path, const struct timespec& modified) {
        const struct timespec times[2] = {{0, UTIME_NOW}, modified};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
    }
    static struct timespec at(std::time_t seconds, long nanoseconds = 0) {
        struct timespec t;
        t.tv_sec = seconds;
        t.tv_nsec = nanoseconds;
        return t;
    }
    static struct stat statOf(const std::string& path) {
        struct stat st;
        EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
        return st;
    }
    static std::string slurp(const std::string& path) { return TempFolder::slurp(path); }
    static bool present(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }
    std::size_t conflictsAbout(const std::string& path) {
        FSActivityList list;
        EXPECT_TRUE(db->activityCollectionGet(list, "", FSActivity::TYPE_CONFLICT));
        std::size_t n = 0;
        for (const auto& a : list)
            n += "/" + a->getFullPath() == path ? 1 : 0;
        return n;
    }
    void nextRun() {
        server().clearJournal();
        testfe::clearPostedEvents();
    }

    // A job of that kind whose first run left "/alice/<folder>/f.bin" and its
    // local copy in place with blocks('a'), both at OLD, recorded in a row.
    FOOfflineJobData syncedJob(int syncType, const std::string& folder) {
        const std::string remote = "/alice/" + folder;
        const std::string localPath = local(folder);
        if (syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE) {
            server().makeFolder(remote);
            localWrite(localPath + "/f.bin", blocks('a'), at(OLD));
        } else {
            serverWrite(remote + "/f.bin", blocks('a'), OLD);
        }
        auto job = storeJob(remote, localPath, syncType, "manual");
        runJob(job);
        EXPECT_EQ("a", versionOf(slurp(localPath + "/f.bin")));
        EXPECT_EQ("a", versionOf(server().readFile(remote + "/f.bin")));
        auto row = db->getFORecord(localPath + "/f.bin");
        EXPECT_TRUE(row && row->localChanged != 0 && !row->fileCRC.empty()) << "the row records the file's state";
        nextRun();
        return job;
    }
};

// Two same-size edits that size and time to the second cannot tell from
// the recorded file: one whose modification time was put back to what it
// was (touch -r), one made within the same second as the recorded time.
struct SameSizeEdit {
    const char* what;
    bool putBack;
};
const SameSizeEdit kEdits[] = {{"time put back", true}, {"within the same second", false}};

void makeEdit(const SameSizeEdit& edit, const std::string& file) {
    struct stat before;
    ASSERT_EQ(0, ::stat(file.c_str(), &before));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << blocks('u');
    struct timespec modified = before.st_mtim;
    if (!edit.putBack)
        modified.tv_nsec = 500000000; // half a second after the recorded whole second
    const struct timespec times[2] = {{0, UTIME_NOW}, modified};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, file.c_str(), times, 0));
}

// Both sides changed: a job that brings the server's changes keeps the
// local edit and places the server's version beside it as its conflict
// copy; nothing goes up while the copy lies there.
TEST_F(OfflineLocalState, ASameSizeEditMeetingAServerChangeKeepsBothVersions) {
    int n = 0;
    for (int kind : {FOOfflineJobData::SYNC_TWO_WAY, FOOfflineJobData::SYNC_REMOTE_TO_LOCAL}) {
        for (const SameSizeEdit& edit : kEdits) {
            SCOPED_TRACE(std::string(kindName(kind)) + ", " + edit.what);
            const std::string folder = "both" + std::to_string(n++);
            auto job = syncedJob(kind, folder);
            const std::string file = job.localPath + "/f.bin";
            makeEdit(edit, file);
            serverWrite("/alice/" + folder + "/f.bin", blocks('s'), OLD + 200);

            runJob(job);

            EXPECT_EQ("u", versionOf(slurp(file)));
            EXPECT_EQ("s", versionOf(slurp(job.localPath + "/Conflict_f.bin")));
            EXPECT_EQ(1u, conflictsAbout(file));
            EXPECT_EQ("s", versionOf(server().readFile("/alice/" + folder + "/f.bin")));
            EXPECT_EQ(0u, server().requestCount("/upload"));

            // Settled for the local version: a two-way job sends it, a
            // download job leaves it as it is.
            ::unlink((job.localPath + "/Conflict_f.bin").c_str());
            nextRun();
            runJob(job);
            EXPECT_EQ("u", versionOf(slurp(file)));
            EXPECT_EQ(kind == FOOfflineJobData::SYNC_TWO_WAY ? "u" : "s",
                      versionOf(server().readFile("/alice/" + folder + "/f.bin")));
            EXPECT_FALSE(present(job.localPath + "/Conflict_f.bin"));
            nextRun();
        }
    }
}

// Jobs that send local changes send the edit, whether or not the server
// changed the file meanwhile (a backup overwrites it; a two-way job sends
// what only changed here).
TEST_F(OfflineLocalState, ASameSizeEditIsSentWhateverItsTime) {
    struct Case {
        int kind;
        bool serverChanged;
    };
    const Case cases[] = {{FOOfflineJobData::SYNC_LOCAL_TO_REMOTE, true},
                          {FOOfflineJobData::SYNC_LOCAL_TO_REMOTE, false},
                          {FOOfflineJobData::SYNC_TWO_WAY, false}};
    int n = 0;
    for (const Case& c : cases) {
        for (const SameSizeEdit& edit : kEdits) {
            SCOPED_TRACE(std::string(kindName(c.kind)) + ", " + edit.what +
                         (c.serverChanged ? ", server changed too" : ""));
            const std::string folder = "sent" + std::to_string(n++);
            auto job = syncedJob(c.kind, folder);
            const std::string file = job.localPath + "/f.bin";
            makeEdit(edit, file);
            if (c.serverChanged)
                serverWrite("/alice/" + folder + "/f.bin", blocks('s'), OLD + 200);

            runJob(job);

            EXPECT_EQ("u", versionOf(server().readFile("/alice/" + folder + "/f.bin")));
            EXPECT_EQ("u", versionOf(slurp(file)));
            EXPECT_EQ(1u, server().requestCount("/upload"));
            EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
            EXPECT_FALSE(present(job.localPath + "/Conflict_f.bin"));

            // Recorded as sent: the next run moves nothing.
            nextRun();
            runJob(job);
            EXPECT_EQ(0u, changingRequests());
            EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
            nextRun();
        }
    }
}

// The row of a file sent records the file as it was read for its upload:
// a same-size edit made while the upload ran, its time put back, differs
// from that and goes up at the next run.
TEST_F(OfflineLocalState, AnEditMadeWhileItsUploadRunsIsSentByTheNextRun) {
    auto job = syncedJob(FOOfflineJobData::SYNC_LOCAL_TO_REMOTE, "race");
    const std::string file = job.localPath + "/f.bin";
    localWrite(file, blocks('u'), at(OLD + 100));
    // Once the whole upload has arrived (more than its body asked for, so
    // all of it), before the server answers, the user writes again.
    testsrv::duringUpload(server(), 1 << 20, [&file] { localWrite(file, blocks('v'), at(OLD + 100)); });

    runJob(job);

    ASSERT_EQ("u", versionOf(server().readFile("/alice/race/f.bin")));
    nextRun();
    runJob(job);
    EXPECT_EQ("v", versionOf(server().readFile("/alice/race/f.bin")));
    EXPECT_EQ(1u, server().requestCount("/upload"));
}

// A change of the file's metadata alone (its mode; the same bytes written
// again with the time put back; the same bytes as another file put in its
// place with its times) sends nothing and makes no conflict: its content is
// the row's. Its row takes the new state; a server change still arrives.
TEST_F(OfflineLocalState, AChangeOfMetadataAloneSendsNothingAndMakesNoConflict) {
    struct Change {
        const char* what;
        void (*apply)(const std::string& file);
    };
    const Change changes[] = {
        {"mode", [](const std::string& file) { ASSERT_EQ(0, ::chmod(file.c_str(), 0600)); }},
        {"same bytes rewritten, time put back",
         [](const std::string& file) {
             const struct stat before = statOf(file);
             std::ofstream(file, std::ios::binary | std::ios::trunc) << blocks('a');
             setModified(file, before.st_mtim);
         }},
        {"same bytes put in its place",
         [](const std::string& file) {
             const struct stat before = statOf(file);
             const std::string other = file + ".new";
             localWrite(other, blocks('a'), before.st_mtim);
             ASSERT_EQ(0, ::rename(other.c_str(), file.c_str()));
         }},
    };
    int n = 0;
    for (int kind : {FOOfflineJobData::SYNC_TWO_WAY, FOOfflineJobData::SYNC_REMOTE_TO_LOCAL,
                     FOOfflineJobData::SYNC_LOCAL_TO_REMOTE}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(kindName(kind)) + ", " + change.what);
            const std::string folder = "meta" + std::to_string(n++);
            auto job = syncedJob(kind, folder);
            const std::string file = job.localPath + "/f.bin";
            const struct stat before = statOf(file);
            change.apply(file);
            const struct stat after = statOf(file);
            ASSERT_TRUE(after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                        after.st_ctim.tv_nsec != before.st_ctim.tv_nsec || after.st_ino != before.st_ino)
                << "the change must move the change time or the inode";

            runJob(job);

            EXPECT_EQ(0u, changingRequests());
            EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
            EXPECT_EQ("a", versionOf(slurp(file)));
            EXPECT_EQ("a", versionOf(server().readFile("/alice/" + folder + "/f.bin")));
            EXPECT_FALSE(present(job.localPath + "/Conflict_f.bin"));
            EXPECT_EQ(0u, conflictsAbout(file));
            auto row = db->getFORecord(file);
            ASSERT_TRUE(row);
            const struct stat now = statOf(file);
            EXPECT_EQ(static_cast<std::int64_t>(now.st_ino), row->localInode) << "the row takes the new state";

            if (kind == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE) {
                nextRun();
                continue;
            }
            // The same change met by a server change: the server's version
            // takes the place of the unchanged content, without a copy.
            change.apply(file);
            serverWrite("/alice/" + folder + "/f.bin", blocks('s'), OLD + 300);
            nextRun();
            runJob(job);
            EXPECT_EQ("s", versionOf(slurp(file)));
            EXPECT_FALSE(present(job.localPath + "/Conflict_f.bin"));
            EXPECT_EQ(0u, conflictsAbout(file));
            EXPECT_EQ(0u, server().requestCount("/upload"));
            nextRun();
        }
    }
}

// A file of an older version (rows without the local state) is brought to
// the current one with its rows as they were: nothing is transferred again,
// the old rows keep the old rule until their file is next placed, and then
// record its state.
TEST_F(OfflineLocalState, AnOlderDatabaseFileKeepsItsRowsAndTransfersNothingAgain) {
    serverWrite("/alice/Old/a.txt", "aaaa", OLD);
    serverWrite("/alice/Old/b.txt", "bbbb", OLD + 10);
    serverWrite("/alice/Old/sub/c.txt", "cccc", OLD + 20);
    auto job = storeJob("/alice/Old", local("old"), FOOfflineJobData::SYNC_TWO_WAY, "manual");
    runJob(job);
    const std::string rows = offlinedbtest::scalarText(db->raw(), "select count(*) from OBJECT;");
    const std::string dbFile = local("offline.db");
    db->closeDB();
    // The file as the releases of version 7 wrote it: OBJECT without the
    // state columns, no checksums (those were only taken on request).
    syncdbtest::execOnFile(
        dbFile, {"CREATE TABLE OBJECT7 (FULLPATH TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT TEXT, "
                 "SIZE INTEGER, MODIFIED INTEGER, LOCALLINKPATH TEXT, FILECRC TEXT, FILEMOD TEXT);",
                 "INSERT INTO OBJECT7 SELECT FULLPATH, TYPE, NAME, PARENT, SIZE, MODIFIED, LOCALLINKPATH, '', "
                 "FILEMOD FROM OBJECT;",
                 "DROP TABLE OBJECT;", "ALTER TABLE OBJECT7 RENAME TO OBJECT;",
                 "UPDATE VERSION SET VERSIONID = 7;"});
    ASSERT_TRUE(db->openDB(dbFile, ""));
    std::string status, notes;
    EXPECT_EQ(9, db->getVersionInfo(status, notes));
    EXPECT_EQ(rows, offlinedbtest::scalarText(db->raw(), "select count(*) from OBJECT;"));
    for (const char* name : {"a.txt", "b.txt", "sub/c.txt"}) {
        auto row = db->getFORecord(job.localPath + "/" + name);
        ASSERT_TRUE(row) << name;
        EXPECT_EQ(4, row->size) << name;
        EXPECT_EQ(0, row->localChanged) << name;
    }
    nextRun();

    runJob(job);

    EXPECT_EQ(0u, changingRequests());
    EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
    EXPECT_EQ(0, db->getFORecord(job.localPath + "/a.txt")->localChanged);

    // The old rule still holds for the old rows (a change of mode alone
    // moves nothing), and a file placed again records its state.
    ASSERT_EQ(0, ::chmod((job.localPath + "/a.txt").c_str(), 0600));
    serverWrite("/alice/Old/b.txt", "BBBB", OLD + 100);
    nextRun();
    runJob(job);
    EXPECT_EQ(0u, changingRequests());
    EXPECT_EQ(1u, server().requestCount("/core/downloadfile"));
    EXPECT_EQ("BBBB", slurp(job.localPath + "/b.txt"));
    EXPECT_EQ(0, db->getFORecord(job.localPath + "/a.txt")->localChanged);
    auto placed = db->getFORecord(job.localPath + "/b.txt");
    ASSERT_TRUE(placed);
    EXPECT_EQ(static_cast<std::int64_t>(statOf(job.localPath + "/b.txt").st_ino), placed->localInode);
    EXPECT_FALSE(placed->fileCRC.empty());
}

} // namespace
