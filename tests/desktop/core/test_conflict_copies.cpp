// Conflict copies on disk: which entries of a folder are copies of a file,
// the newest one, removing them, taking the server's version, resolving a
// logged path, the check of a conflict request's path, and forgetting the
// conflict rows of both activity logs.
#include "ConflictCopies.h"
#include "ConflictPaths.h"
#include "FOOfflineDB.h"
#include "FSSyncDB.h"
#include "RecordingFrontEnd.h"
#include "common/TextFiles.h"
#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <algorithm>
#include <ctime>
#include <set>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace Orvane::Sync;

namespace {

// "é" composed (NFC) and decomposed (NFD).
const std::string E_NFC = "\xC3\xA9";
// Both forms display as the same letter but differ as bytes: two for the composed form, three for
// "e" followed by U+0301. A plain byte comparison therefore treats them as different names.
const std::string E_NFD = "e\xCC\x81";

// Sets access and modification time alike, in whole seconds. ASSERT_EQ needs a function returning
// void, and a failure leaves only this helper: the calling test is marked failed but runs on.
void setTime(const std::string& path, std::time_t seconds) {
    struct utimbuf times = {seconds, seconds};
    ASSERT_EQ(0, ::utime(path.c_str(), &times)) << path;
}

// The folder's entries in the order the file system lists them.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list, so callers cannot tell it from an empty
    // folder.
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    ::closedir(dir);
    return names;
}

// Drops the file system's order, which is not defined, so that listings can be compared with a
// fixed expectation.
std::set<std::string> sorted(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

// Returns an empty set both when the search fails and when it finds no copy. A case that expects
// no copies therefore does not show which of the two happened.
std::set<std::string> copyNames(const std::string& path) {
    std::vector<ConflictCopy> copies;
    std::set<std::string> names;
    if (findConflictCopies(path, copies))
        for (const auto& c : copies)
            names.insert(c.name);
    return names;
}

// Formats in the local time zone of the process, so the expected text follows the machine the test
// runs on instead of being tied to one zone.
std::string localText(std::time_t seconds) {
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

TEST(ConflictCopies, WhichEntriesAreCopiesOfAFile) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> entries;
        std::set<std::string> copies;
    };
    // The marker goes before the last dot, so "a.b.c" has the copy "a.b(Conflict_1).c" and not
    // "a(Conflict_1).b.c"; a final dot is dropped and the name counts as having no extension. In
    // the long case 230 + 30 + 4 = 264 bytes would exceed the usual limit of 255 for a name, so
    // the base is cut to 207, giving 241. A base of 206 is not accepted as that file's copy.
    const Case cases[] = {
        {"dated and read-only copies",
         "report.docx",
         {"report(Conflict_2024-03-01 10-00-00).docx", "report(Conflict_Read-Only_2024-03-02 09-00-00).docx"},
         {"report(Conflict_2024-03-01 10-00-00).docx", "report(Conflict_Read-Only_2024-03-02 09-00-00).docx"}},
        {"another file's copy, another extension, another letter case",
         "report.docx",
         {"old report(Conflict_1).docx", "report(Conflict_1).txt", "Report(Conflict_1).docx", "report(Conflict_1).DOCX",
          "report(Conflict_1)"},
         {}},
        {"fallback name without a dated copy", "report.docx", {"Conflict_report.docx", "old report(Conflict_1).docx"},
         {"Conflict_report.docx"}},
        {"fallback name not consulted beside a dated copy",
         "report.docx",
         {"Conflict_report.docx", "report(Conflict_2024-03-01 10-00-00).docx"},
         {"report(Conflict_2024-03-01 10-00-00).docx"}},
        {"file without extension",
         "README",
         {"README(Conflict_2024-03-01 10-00-00)", "README(Conflict_2024-03-01 10-00-00).txt"},
         {"README(Conflict_2024-03-01 10-00-00)"}},
        {"a name ending in a dot", "dot.ends.",
         {"dot.ends(Conflict_2024-03-01 10-00-00)", "dot(Conflict_1).ends", "dot.ends(Conflict_1).txt"},
         {"dot.ends(Conflict_2024-03-01 10-00-00)"}},
        {"a name too long for the marker: copies with a shortened base", std::string(230, 'x') + ".txt",
         {std::string(207, 'x') + "(Conflict_2024-03-01 10-00-00).txt", std::string(206, 'x') + "(Conflict_1).txt"},
         {std::string(207, 'x') + "(Conflict_2024-03-01 10-00-00).txt"}},
        {"several dots", "a.b.c", {"a.b(Conflict_1).c", "a(Conflict_1).b.c", "a.b(Conflict_1).C"}, {"a.b(Conflict_1).c"}},
        {"decomposed file, decomposed copy", "Caf" + E_NFD + ".txt", {"Caf" + E_NFD + "(Conflict_1).txt"},
         {"Caf" + E_NFD + "(Conflict_1).txt"}},
        {"decomposed file, composed copy", "Caf" + E_NFD + ".txt", {"Caf" + E_NFC + "(Conflict_1).txt"},
         {"Caf" + E_NFC + "(Conflict_1).txt"}},
        {"composed file, decomposed copy", "Caf" + E_NFC + ".txt", {"Caf" + E_NFD + "(Conflict_1).txt"},
         {"Caf" + E_NFD + "(Conflict_1).txt"}},
        {"decomposed fallback name", "Caf" + E_NFC + ".txt", {"Conflict_Caf" + E_NFD + ".txt"},
         {"Conflict_Caf" + E_NFD + ".txt"}},
    };
    // Each case gets its own folder; entries left from an earlier case could otherwise count as
    // copies in a later one.
    for (const auto& c : cases) {
        TempFolder folder;
        folder.put(c.file, "local");
        for (const auto& e : c.entries)
            folder.put(e, "server");
        // The names are compared byte for byte as listed on disk. A composed copy found for a
        // decomposed file must come back in its own spelling, since that is the name needed to
        // open or remove it.
        EXPECT_EQ(c.copies, copyNames(folder.file(c.file))) << c.name;
    }
}

TEST(ConflictCopies, TheLatestCopyIsChosenAndTakingItLeavesNoCopy) {
    TempFolder folder;
    const std::string file = folder.put("report.docx", "local version");
    const std::string first = folder.put("report(Conflict_2024-03-01 10-00-00).docx", "first server version");
    const std::string second = folder.put("report(Conflict_2024-03-02 09-00-00).docx", "second server version");
    const std::string other = folder.put("old report(Conflict_1).docx", "another file's copy");
    // The two times lie 82800 seconds, or 23 hours, apart and agree with the dates in the names.
    // The files are written within moments of each other, so without these calls their order in
    // time would be left to chance.
    setTime(first, 1709287200);
    setTime(second, 1709370000);
    std::string modified = "unset";
    const std::string latest = getLatestConflict(file, modified);
    EXPECT_EQ(second, latest);
    EXPECT_EQ(localText(1709370000), modified);

    // The move has to come first: deleting all copies before it would also remove the one to be
    // taken. After the move only the older copy is left for deleteAllConflicts to clear.
    ASSERT_TRUE(replaceWithConflictCopy(latest, file));
    EXPECT_TRUE(deleteAllConflicts(file));
    EXPECT_EQ("second server version", testfiles::readText(file));
    EXPECT_EQ((std::set<std::string>{"report.docx", "old report(Conflict_1).docx"}), sorted(listing(folder.path())));
    EXPECT_EQ("another file's copy", testfiles::readText(other));
    // The marker value shows that a search without a result leaves the output argument as it was,
    // so callers must go by the returned path and not by the time text.
    modified = "unset";
    EXPECT_EQ("", getLatestConflict(file, modified));
    EXPECT_EQ("unset", modified);
}

TEST(ConflictCopies, EqualTimesTakeTheFirstListed) {
    TempFolder folder;
    const std::string file = folder.put("notes.txt", "local");
    const std::string a = folder.put("notes(Conflict_a).txt", "a");
    const std::string b = folder.put("notes(Conflict_b).txt", "b");
    setTime(a, 1700000000);
    setTime(b, 1700000000);
    std::vector<std::string> copiesListed;
    // Reads the real order from the folder instead of assuming that "a" comes before "b". This
    // holds because nothing changes the folder between this listing and the search below.
    for (const auto& n : listing(folder.path()))
        if (n != "notes.txt")
            copiesListed.push_back(n);
    // Stops the test here if the listing is not as expected, as front() on an empty vector is
    // undefined.
    ASSERT_EQ(2u, copiesListed.size());
    std::string modified;
    EXPECT_EQ(folder.file(copiesListed.front()), getLatestConflict(file, modified));
}

TEST(ConflictCopies, KeepingTheLocalFileRemovesEveryCopyButNoOtherFile) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> copies;
        std::vector<std::string> kept;
    };
    // The fallback name follows the same rule as in the search: beside dated copies
    // "Conflict_report.docx" is kept, and without them it is the copy that gets removed. Having
    // nothing to remove counts as success.
    const Case cases[] = {
        {"dated copies", "report.docx",
         {"report(Conflict_2024-03-01 10-00-00).docx", "report(Conflict_Read-Only_2024-03-02 09-00-00).docx"},
         {"old report(Conflict_1).docx", "Conflict_report.docx", "report(Conflict_1).txt"}},
        {"fallback copy", "report.docx", {"Conflict_report.docx"}, {"old report(Conflict_1).docx"}},
        {"decomposed names", "Caf" + E_NFD + ".txt",
         {"Caf" + E_NFD + "(Conflict_1).txt", "Caf" + E_NFC + "(Conflict_2).txt"}, {"Caf(Conflict_1).txt"}},
        {"no copy at all", "report.docx", {}, {"report(Conflict_1).txt"}},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string file = folder.put(c.file, "local");
        for (const auto& n : c.copies)
            folder.put(n, "server");
        for (const auto& n : c.kept)
            folder.put(n, "keep");
        EXPECT_TRUE(deleteAllConflicts(file)) << c.name;
        // Comparing the whole folder catches both a copy left behind and a file removed by
        // mistake.
        std::set<std::string> expected(c.kept.begin(), c.kept.end());
        expected.insert(c.file);
        EXPECT_EQ(expected, sorted(listing(folder.path()))) << c.name;
        EXPECT_EQ("local", testfiles::readText(file)) << c.name;
    }
}

TEST(ConflictCopies, ACopyThatCannotBeRemovedFailsTheRunAndTheOthersGo) {
    TempFolder folder;
    const std::string file = folder.put("report.docx", "local");
    folder.put("report(Conflict_1).docx", "server");
    // A non-empty folder with a copy's name is not removed.
    Poco::File(folder.file("report(Conflict_2).docx")).createDirectory();
    folder.put("report(Conflict_2).docx/inside.txt", "x");
    folder.put("report(Conflict_3).docx", "server");
    // False does not mean that nothing was removed: copies 1 and 3 are gone and only the one that
    // failed remains.
    EXPECT_FALSE(deleteAllConflicts(file));
    EXPECT_EQ((std::set<std::string>{"report.docx", "report(Conflict_2).docx"}), sorted(listing(folder.path())));
    // A missing folder cannot be listed.
    EXPECT_FALSE(deleteAllConflicts(folder.file("gone/report.docx")));
    std::string modified = "unset";
    EXPECT_EQ("", getLatestConflict(folder.file("gone/report.docx"), modified));
    EXPECT_EQ("unset", modified);
}

TEST(ConflictCopies, AFailedMoveChangesNothing) {
    TempFolder folder;
    const std::string file = folder.put("report.docx", "local");
    // The copy was never created, so the move has no source. The local file must not be given up
    // before the move is known to work.
    EXPECT_FALSE(replaceWithConflictCopy(folder.file("report(Conflict_1).docx"), file));
    EXPECT_EQ("local", testfiles::readText(file));
}

TEST(ConflictPaths, LoggedPathsResolveAgainstTheSyncFolder) {
    TempFolder root;
    const std::string sync = root.file("Sync");
    Poco::File(sync + "/Docs").createDirectories();
    root.put("Sync/Docs/a.txt", "a");
    root.put("elsewhere.txt", "e");
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    };
    // A path that exists is returned as it is, even outside the sync folder. Otherwise it is tried
    // below the sync folder, and if that finds nothing either, the caller gets the logged text
    // back unchanged.
    const Case cases[] = {
        {"full path that exists", sync + "/Docs/a.txt", sync + "/Docs/a.txt"},
        {"full path outside that exists", root.file("elsewhere.txt"), root.file("elsewhere.txt")},
        {"relative to the sync folder", "Docs/a.txt", sync + "/Docs/a.txt"},
        {"found nowhere", "Docs/missing.txt", "Docs/missing.txt"},
        {"full path found nowhere", sync + "/Docs/missing.txt", sync + "/Docs/missing.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, getRealPath(c.path, sync)) << c.name;
    // A final slash on the sync folder must not lead to a doubled slash in the joined path.
    EXPECT_EQ(sync + "/Docs/a.txt", getRealPath("Docs/a.txt", sync + "/"));
}

TEST(ConflictPaths, ARequestIsTakenOnlyForTheSyncFolderAndBelow) {
    TempFolder root;
    const std::string sync = root.file("Sync");
    Poco::File(sync + "/Docs").createDirectories();
    // "Sync2" begins with the same characters as "Sync", so a plain prefix comparison without a
    // separator would wrongly take paths in it.
    Poco::File(root.file("Sync2")).createDirectories();
    Poco::File(root.file("outside")).createDirectories();
    // The first link lies below the sync folder by its text but leads out; the second lies outside
    // by its text but leads in. Together they show that the decision rests on where a path really
    // ends up.
    ASSERT_EQ(0, ::symlink(root.file("outside").c_str(), (sync + "/link").c_str()));
    ASSERT_EQ(0, ::symlink(sync.c_str(), root.file("synclink").c_str()));
    struct Case {
        const char* name;
        std::string requested;
        std::string folder;
        bool taken;
        std::string path;
    };
    // An accepted path keeps the spelling of the request, including doubled slashes and links, and
    // a relative one is joined to the sync folder. The target need not exist, nor its parent
    // folder: "Docs/new/b.txt" is taken although "new" is missing.
    const Case cases[] = {
        {"file below", sync + "/Docs/a.txt", sync, true, sync + "/Docs/a.txt"},
        {"missing file below", sync + "/Docs/new/b.txt", sync, true, sync + "/Docs/new/b.txt"},
        {"the sync folder itself", sync, sync, true, sync},
        {"folder given with a final slash", sync + "/Docs/a.txt", sync + "/", true, sync + "/Docs/a.txt"},
        {"doubled slashes", sync + "//Docs//a.txt", sync, true, sync + "//Docs//a.txt"},
        {"relative path", "Docs/a.txt", sync, true, sync + "/Docs/a.txt"},
        {"beside the sync folder", sync + "2/x", sync, false, ""},
        {"up and out", sync + "/../outside/x", sync, false, ""},
        {"relative up and out", "../outside/x", sync, false, ""},
        {"elsewhere", "/etc/passwd", sync, false, ""},
        {"through a link leading out", sync + "/link/x", sync, false, ""},
        {"sync folder reached through a link", root.file("synclink") + "/Docs/a.txt", sync, true,
         root.file("synclink") + "/Docs/a.txt"},
        {"empty", "", sync, false, ""},
        {"no sync folder", sync + "/Docs/a.txt", "", false, ""},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that a path accepted in one case cannot show up in the next,
        // where a refusal expects it to be empty.
        std::string path;
        EXPECT_EQ(c.taken, conflictPathInSyncFolder(c.requested, c.folder, path)) << c.name;
        EXPECT_EQ(c.path, path) << c.name;
    }
}

// The query selects by type and the path is compared here, so rows of the same type for other
// files do not count.
int rowsOfType(FSSyncDB& db, int type, const std::string& path) {
    FSActivityList rows;
    db.activityCollectionGet(rows, type);
    return static_cast<int>(std::count_if(rows.begin(), rows.end(),
                                          [&](const FSActivityPtr& r) { return r->getFullPath() == path; }));
}

int rowsOfType(FOOfflineDB& db, int type, const std::string& path) {
    FSActivityList rows;
    db.activityCollectionGet(rows, "", type);
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [&](const FSActivityPtr& r) {
        // Also counts a row whose path comes back without its leading slash, such as "tmp/a.txt"
        // for "/tmp/a.txt".
        return r->getFullPath() == path || "/" + r->getFullPath() == path;
    }));
}

TEST(ConflictCopies, ForgettingAConflictDeletesItsRowsInBothLogsAndRefreshes) {
    TempFolder folder;
    auto syncDB = std::make_shared<FSSyncDB>();
    auto offlineDB = std::make_shared<FOOfflineDB>();
    ASSERT_TRUE(syncDB->openDB(folder.file("syncclient.db"), ""));
    ASSERT_TRUE(offlineDB->openDB(folder.file("offline.db"), ""));
    const std::string path = folder.file("Sync/report.docx");
    const std::string other = folder.file("Sync/other.docx");
    // Builds a separate activity object for each log, so neither insert works on an object the
    // other log has already handled. A failed ASSERT_TRUE leaves only the lambda, which is why the
    // row counts are asserted again afterwards.
    auto add = [&](int type, const std::string& p) {
        FSActivityPtr a = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, static_cast<FSActivity::Type>(type),
                                                       "Conflict", p, "");
        ASSERT_TRUE(syncDB->activityAdd(a));
        FSActivityPtr b = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, static_cast<FSActivity::Type>(type),
                                                       "Conflict", p, "");
        ASSERT_TRUE(offlineDB->activityAdd(b));
    };
    // The double row shows that all matches go, not just one. The row of type 1 and the row for
    // the other file each differ in one respect and must stay.
    add(3, path);
    add(3, path);
    add(1, path);
    add(3, other);
    ASSERT_EQ(2, rowsOfType(*syncDB, 3, path));
    ASSERT_EQ(2, rowsOfType(*offlineDB, 3, path));
    // Drops events posted during the setup, so that the count below covers only the call under
    // test.
    testfe::clearPostedEvents();

    const FSActivity activity(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_CONFLICT, "Conflict", path, "");
    // Rows are added and counted by the number 3 while this activity uses TYPE_CONFLICT; the test
    // depends on the two being the same value.
    forgetResolvedConflict(syncDB, offlineDB, activity, path);
    EXPECT_EQ(0, rowsOfType(*syncDB, 3, path));
    EXPECT_EQ(0, rowsOfType(*offlineDB, 3, path));
    EXPECT_EQ(1, rowsOfType(*syncDB, 1, path));
    EXPECT_EQ(1, rowsOfType(*offlineDB, 1, path));
    EXPECT_EQ(1, rowsOfType(*syncDB, 3, other));
    EXPECT_EQ(1, rowsOfType(*offlineDB, 3, other));
    const auto posted = testfe::postedEvents();
    // One refresh is expected for the whole call, not one per log or per deleted row. The
    // assertion also guards the access to posted[0].
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(REFRESH_STATS, posted[0].type);
    EXPECT_EQ("", posted[0].text);
    EXPECT_EQ(0, posted[0].value);
}

} // namespace
