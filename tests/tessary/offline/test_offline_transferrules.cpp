// The judgements of the remote-to-local half: which listing entries a job may
// use, when a file counts as unchanged since its row, and whether a local
// path really lies in the job's folder.
#include "OfflineTransferRules.h"

#include "AttributeManager.h"
#include "FSListing.h"
#include "synccore/TempFolder.h"
#include "UtilPath.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

TEST(OfflineTransferRules, ListingEntriesMustNameAPlaceInsideTheJob) {
    struct Case {
        const char* what;
        const char* path;
        const char* dirpath;
        const char* name;
        bool usable;
    } cases[] = {
        {"a file of the job's folder", "/alice/Job/a.txt", "/alice/Job", "a.txt", true},
        {"a file two levels down", "/alice/Job/A/B/b.txt", "/alice/Job/A/B", "b.txt", true},
        {"dirpath with a trailing slash", "/alice/Job/a.txt", "/alice/Job/", "a.txt", true},
        {"dots inside a name", "/alice/Job/..a../b..", "/alice/Job/..a..", "b..", true},
        {"\"..\" in path", "/alice/Job/../Sentinel/x.txt", "/alice/Job/../Sentinel", "x.txt", false},
        {"\"..\" as the last component", "/alice/Job/A/..", "/alice/Job/A", "..", false},
        {"\".\" in path", "/alice/Job/./x.txt", "/alice/Job/.", "x.txt", false},
        {"an empty component", "/alice/Job//x.txt", "/alice/Job/", "x.txt", false},
        {"a trailing slash", "/alice/Job/x/", "/alice/Job/x", "", false},
        {"the job's folder itself", "/alice/Job", "/alice", "Job", false},
        {"the job's folder with a slash", "/alice/Job/", "/alice/Job", "", false},
        {"another folder", "/alice/Other/x.txt", "/alice/Other", "x.txt", false},
        {"a folder that begins like the job's", "/alice/Job2/x.txt", "/alice/Job2", "x.txt", false},
        {"a name that is not the last component", "/alice/Job/a.txt", "/alice/Job", "b.txt", false},
        {"a name with a path in it", "/alice/Job/a.txt", "/alice/Job", "../a.txt", false},
        {"a wrong dirpath", "/alice/Job/a.txt", "/alice/Job/sub", "a.txt", false},
        {"a dirpath above the job", "/alice/Job/A/a.txt", "/alice/Job", "a.txt", false},
        {"no dirpath", "/alice/Job/a.txt", "", "a.txt", false},
    };
    for (const Case& c : cases) {
        RecordMap entry{{"path", c.path}, {"dirpath", c.dirpath}, {"name", c.name}, {"type", "file"}};
        EXPECT_EQ(c.usable, listingEntryProblem("/alice/Job", entry).empty()) << c.what;
        // The job's path may carry a trailing slash.
        EXPECT_EQ(c.usable, listingEntryProblem("/alice/Job/", entry).empty()) << c.what << " (job path with /)";
    }
}

TEST(OfflineTransferRules, LocalPathsFollowTheJobsBasesWithOrWithoutSlash) {
    EXPECT_EQ("/home/u/job/A/b.txt", offlineLocalPathOf("/alice/Job/A/b.txt", "/alice/Job", "/home/u/job"));
    EXPECT_EQ("/home/u/job/A/b.txt", offlineLocalPathOf("/alice/Job/A/b.txt", "/alice/Job/", "/home/u/job/"));
    EXPECT_EQ("/home/u/job", offlineLocalPathOf("/alice/Job", "/alice/Job", "/home/u/job"));
    EXPECT_EQ("", offlineLocalPathOf("/alice/Job2/b.txt", "/alice/Job", "/home/u/job"));
}

TEST(OfflineTransferRules, ListedSizeAndTime) {
    RecordMap entry{{"fullsize", "1,234,567"}, {"modifiedepoch", "1600000000"}};
    EXPECT_EQ(1234567, listedSize(entry));
    EXPECT_EQ(Poco::Timestamp::fromEpochTime(1600000000).utcTime(), listedTime(entry));
    RecordMap bad{{"fullsize", "12a"}, {"modifiedepoch", ""}};
    EXPECT_EQ(0, listedSize(bad));
    EXPECT_EQ(0, listedTime(bad));
}

TEST(OfflineTransferRules, UnchangedMeansSameSizeAndSameSecond) {
    const std::int64_t t = utcTimeOfEpochSeconds(1600000000);
    const std::int64_t second = 10000000;
    const std::string text = AttributeManager::getUTCTimeStrFromUTCTimestamp(t);
    struct Case {
        const char* what;
        std::int64_t fileSize;
        std::int64_t fileTime;
        const char* fileMod; // the row's FILEMOD
        bool unchanged;
    } cases[] = {
        {"same size and time", 10, t, "", true},
        {"later within the same second", 10, t + second / 2, "", true},
        {"same size, one second later", 10, t + second, "", false},
        {"same time, other size", 11, t, "", false},
        {"FILEMOD decides over MODIFIED", 10, t + 5 * second, "", false},
        {"FILEMOD equal", 10, t, text.c_str(), true},
        {"FILEMOD differs, MODIFIED equal", 10, t, "2001-01-01 00:00:00", false},
    };
    for (const Case& c : cases) {
        FOOfflineEntry row("/j/a", 1, "a", "/j", 10, t, "/j", "", c.fileMod);
        LocalFileState file;
        file.exists = true;
        file.isFile = true;
        file.size = c.fileSize;
        file.modified = c.fileTime;
        EXPECT_EQ(c.unchanged, localFileUnchanged(row, file)) << c.what;
    }
    FOOfflineEntry row("/j/a", 1, "a", "/j", 10, t, "/j", "", "");
    LocalFileState folder;
    folder.exists = true;
    folder.size = 10;
    folder.modified = t;
    EXPECT_FALSE(localFileUnchanged(row, folder)) << "not a plain file";

    EXPECT_TRUE(serverFileUnchanged(row, 10, t));
    EXPECT_FALSE(serverFileUnchanged(row, 10, t + second)) << "a same-size server edit is a change";
    EXPECT_FALSE(serverFileUnchanged(row, 9, t));
}

// A row that records the file's state: its size and exact modification
// time first, then its change time and inode, and where any of those
// moved, the file's content against the row's checksum; where the
// modification time moved, only a checksum that holds the SHA-256 tells.
TEST(OfflineTransferRules, ARecordedStateIsComparedExactlyAndThenByContent) {
    TempFolder dir;
    dir.put("f.txt", "recorded");
    const std::string path = dir.file("f.txt");
    const LocalFileState seen = localFileState(path);
    ASSERT_TRUE(seen.isFile);
    ASSERT_NE(0, seen.changed);
    const std::string sum = contentSumOf(seen);
    ASSERT_FALSE(Orvane::Util::contentSumStrong(sum).empty());
    const std::string crcAlone = Orvane::Util::contentSumCRC(sum);
    const std::string otherStrong = crcAlone + ":" + std::string(64, '0');
    const std::string none;
    FOOfflineEntry recorded("/j/f.txt", 1, "f.txt", "/j", 0, 0, "/j", sum, "");
    noteLocalState(recorded, seen);

    struct Case {
        const char* what;
        std::int64_t sizeBy;
        std::int64_t modifiedBy;
        std::int64_t changedBy;
        std::int64_t inodeBy;
        const std::string* crc; // the row's FILECRC; nullptr keeps the file's
        LocalChange expected;
    } cases[] = {
        {"as recorded", 0, 0, 0, 0, nullptr, LocalChange::None},
        {"other size", 1, 0, 0, 0, nullptr, LocalChange::Content},
        {"change time moved, same content", 0, 0, 10, 0, nullptr, LocalChange::StateOnly},
        {"another inode, same content", 0, 0, 0, 1, nullptr, LocalChange::StateOnly},
        {"change time moved, other content", 0, 0, 10, 0, &otherStrong, LocalChange::Content},
        {"change time moved, no checksum", 0, 0, 10, 0, &none, LocalChange::Content},
        {"change time moved, CRC-32 alone", 0, 0, 10, 0, &crcAlone, LocalChange::StateOnly},
        // A touch: the modification time moved, the bytes did not.
        {"one microsecond later, same content", 0, 10, 10, 0, nullptr, LocalChange::StateOnly},
        {"one microsecond later, other content of the same CRC-32", 0, 10, 10, 0, &otherStrong,
         LocalChange::Content},
        {"one microsecond later, CRC-32 alone", 0, 10, 10, 0, &crcAlone, LocalChange::Content},
    };
    for (const Case& c : cases) {
        FOOfflineEntry row = recorded;
        if (c.crc)
            row.fileCRC = *c.crc;
        // The row is moved against the file, which stays as it is.
        row.size -= c.sizeBy;
        row.localModified -= c.modifiedBy;
        row.localChanged -= c.changedBy;
        row.localInode -= c.inodeBy;
        EXPECT_EQ(c.expected, localFileChange(row, seen)) << c.what;
        EXPECT_EQ(c.expected != LocalChange::Content, localFileUnchanged(row, seen)) << c.what;
    }

    // A state no longer the file's gives no checksum: what was read may not
    // be what the state stands for.
    LocalFileState stale = seen;
    stale.changed -= 10;
    EXPECT_EQ("", contentSumOf(stale));
}

// Only a lookup that says "not there" makes a file or folder missing; any
// other failure leaves its state unknown (a name too long for the file
// system stands for the failures root cannot be given: no permission, I/O).
TEST(OfflineTransferRules, ALookupThatFailsForAnotherReasonThanAbsenceIsUnknown) {
    TempFolder dir;
    dir.put("file.txt", "bytes");
    Poco::File(dir.file("folder")).createDirectory();
    dir.put("folder/a.txt", "a");
    const std::string tooLong = dir.file(std::string(300, 'n'));

    const LocalFileState missing = localFileState(dir.file("missing.txt"));
    EXPECT_FALSE(missing.exists);
    EXPECT_FALSE(missing.unknown());
    const LocalFileState throughFile = localFileState(dir.file("file.txt/x"));
    EXPECT_FALSE(throughFile.exists);
    EXPECT_FALSE(throughFile.unknown()) << "a file on the way: not there";
    const LocalFileState unknown = localFileState(tooLong);
    EXPECT_FALSE(unknown.exists);
    EXPECT_TRUE(unknown.unknown());
    EXPECT_TRUE(localFileState(dir.file("file.txt")).isFile);

    const FolderListing folder = listFolder(dir.file("folder"));
    ASSERT_TRUE(folder.ok);
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, folder.names);
    EXPECT_TRUE(listFolder(dir.file("none")).missing());
    EXPECT_TRUE(listFolder(dir.file("file.txt")).missing());
    const FolderListing unreadable = listFolder(tooLong);
    EXPECT_TRUE(unreadable.unreadable());
    EXPECT_TRUE(unreadable.names.empty());
    EXPECT_EQ(0, folderReadError(dir.file("folder")));
    EXPECT_NE(0, folderReadError(tooLong));
    EXPECT_EQ("File name too long", errorText(unreadable.error));
}

TEST(OfflineTransferRules, AFileIsAsSeenOnlyWithTheSameKindSizeAndTime) {
    LocalFileState file;
    file.exists = true;
    file.isFile = true;
    file.size = 10;
    file.modified = utcTimeOfEpochSeconds(1600000000);
    LocalFileState nothing;
    nothing.error = ENOENT;
    LocalFileState unknown;
    unknown.error = EACCES;
    auto with = [&file](std::int64_t size, std::int64_t modified, bool isFile) {
        LocalFileState other = file;
        other.size = size;
        other.modified = modified;
        other.isFile = isFile;
        return other;
    };
    EXPECT_TRUE(sameLocalFileState(file, file));
    EXPECT_TRUE(sameLocalFileState(nothing, LocalFileState()));
    EXPECT_FALSE(sameLocalFileState(nothing, file)) << "a file came";
    EXPECT_FALSE(sameLocalFileState(file, nothing)) << "the file went";
    EXPECT_FALSE(sameLocalFileState(file, with(11, file.modified, true)));
    EXPECT_FALSE(sameLocalFileState(file, with(10, file.modified + 1, true))) << "written within the same second";
    EXPECT_FALSE(sameLocalFileState(file, with(10, file.modified, false)));
    EXPECT_FALSE(sameLocalFileState(unknown, unknown));
    EXPECT_FALSE(sameLocalFileState(file, unknown));
}

TEST(OfflineTransferRules, PathsAreJudgedOnTheirRealPlace) {
    TempFolder dir;
    const std::string job = dir.file("job");
    const std::string outside = dir.file("outside");
    Poco::File(job + "/sub").createDirectories();
    Poco::File(outside).createDirectories();
    ASSERT_EQ(0, ::symlink(outside.c_str(), (job + "/link").c_str()));
    ASSERT_EQ(0, ::symlink((job + "/sub").c_str(), (job + "/inner").c_str()));
    ASSERT_EQ(0, ::symlink(job.c_str(), dir.file("joblink").c_str()));
    ASSERT_EQ(0, ::symlink(dir.file("nowhere").c_str(), (job + "/dangling").c_str()));

    struct Case {
        std::string path;
        bool inside;
    } cases[] = {
        {job, true},
        {job + "/sub/new.txt", true},
        {job + "/not/yet/there.txt", true},
        {job + "/inner/x.txt", true},
        {job + "/link", false},
        {job + "/link/x.txt", false},
        {job + "/link/not/yet.txt", false},
        {job + "/../outside/x.txt", false},
        {job + "/new/../../outside/x.txt", false},
        {job + "/dangling", false},
        {outside + "/x.txt", false},
        {dir.file("job2/x.txt"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, pathInsideFolder(c.path, job)) << c.path;
    // The job's folder itself reached through a link.
    EXPECT_TRUE(pathInsideFolder(job + "/sub/x.txt", dir.file("joblink")));
}

TEST(OfflineTransferRules, ConflictCopyAndTemporaryNames) {
    EXPECT_EQ("/j/A/Conflict_report.txt", conflictCopyPath("/j/A/report.txt"));
    struct Case {
        const char* path;
        int number;
        const char* copy;
    } cases[] = {
        {"/j/A/report.txt", 1, "/j/A/Conflict_report.txt"},
        {"/j/A/report.txt", 2, "/j/A/Conflict_report (2).txt"},
        {"/j/A/report.final.txt", 3, "/j/A/Conflict_report.final (3).txt"},
        {"/j/A/Makefile", 2, "/j/A/Conflict_Makefile (2)"},
        {"/j/A/.profile", 2, "/j/A/Conflict_.profile (2)"},
        {"/j/A.d/Makefile", 2, "/j/A.d/Conflict_Makefile (2)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.copy, conflictCopyPath(c.path, c.number)) << c.path << " " << c.number;
    const std::string a = downloadTempPath("/j/A/" + std::string(250, 'n'));
    const std::string b = downloadTempPath("/j/A/" + std::string(250, 'n'));
    EXPECT_NE(a, b);
    EXPECT_EQ(0u, a.find("/j/A/."));
    EXPECT_EQ(".part", a.substr(a.size() - 5));
    EXPECT_GT(60u, a.size() - 5); // short whatever the name's length
}

} // namespace

namespace {

// A conflict copy is placed only where nothing lies: earlier copies, a file
// of the user's and a link at a copy's name all stay as they are.
TEST(OfflineTransferRules, AConflictCopyTakesTheFirstFreeNameAndReplacesNothing) {
    TempFolder dir;
    const std::string file = dir.file("x.txt");
    dir.put("Conflict_x.txt", "first copy, edited");
    dir.put("Conflict_x (2).txt", "second copy");
    ASSERT_EQ(0, ::symlink("nowhere", dir.file("Conflict_x (3).txt").c_str()));
    EXPECT_EQ(dir.file("Conflict_x (4).txt"), freeConflictCopyPath(file));

    dir.put("download", "server version");
    EXPECT_EQ(dir.file("Conflict_x (4).txt"), placeConflictCopy(dir.file("download"), file));
    EXPECT_EQ("first copy, edited", TempFolder::slurp(dir.file("Conflict_x.txt")));
    EXPECT_EQ("second copy", TempFolder::slurp(dir.file("Conflict_x (2).txt")));
    char target[32] = {};
    EXPECT_LT(0, ::readlink(dir.file("Conflict_x (3).txt").c_str(), target, sizeof target - 1));
    EXPECT_STREQ("nowhere", target);
    EXPECT_EQ("server version", TempFolder::slurp(dir.file("Conflict_x (4).txt")));
    struct stat st;
    EXPECT_NE(0, ::lstat(dir.file("download").c_str(), &st));
}

} // namespace
