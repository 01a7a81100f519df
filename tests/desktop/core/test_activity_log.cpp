// The Activity page's log over real sync and offline databases: the filters'
// query types, the ignored-count line, the path search, the column orders,
// the row texts and details, the local path a row opens, and clearing.
#include "ActivityComparators.h"
#include "ActivityFilter.h"
#include "ActivityLog.h"
#include "ActivityRowTexts.h"
#include "FOOfflineDB.h"
#include "FSSyncDB.h"
#include "common/ScopedTimeZone.h"
#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <set>
#include <utility>

using namespace Orvane::Sync;

namespace {

// "sync:<type>" or "offline:<type>", for rows made by ActivityDatabases.
using Origin = std::pair<std::string, int>;

// Each test gets two newly opened databases in its own temporary folder, and helpers that add rows
// to one or the other. The rows carry different messages, so a loaded row can be traced to its
// database. Every log() call builds a fresh ActivityLog over the same two databases, so what one
// log object clears or loads is seen by the next one.
class ActivityDatabases : public testing::Test {
protected:
    void SetUp() override {
        syncFolder = folder.file("sync");
        Poco::File(syncFolder).createDirectories();
        syncDB = std::make_shared<FSSyncDB>();
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a
        // database that did not open.
        ASSERT_TRUE(syncDB->openDB(folder.file("syncclient.db"), ""));
        offlineDB = std::make_shared<FOOfflineDB>();
        ASSERT_TRUE(offlineDB->openDB(folder.file("offline.db"), ""));
    }
    // An entry of the sync database: full local path; the message names
    // where it came from.
    void addSync(int type, const std::string& name, const std::string& date = "2026-03-01 10:00:00",
                 const std::string& message = std::string()) {
        // A message passed by the caller replaces the "sync" marker, so origins() can tell such a
        // row's database no longer. Tests that compare origins must leave the message empty.
        FSActivityPtr a = std::make_shared<FSActivity>(0, 2, type, message.empty() ? "sync" : message,
                                                       syncFolder + "/" + name, date, "Local File");
        // On failure the assertion leaves only this helper. The calling test carries on with a row
        // too few, so read the first reported failure before the later ones.
        ASSERT_TRUE(syncDB->activityAdd(a));
    }
    // An entry of the offline database, stored with its full path and read
    // back relative to the sync folder.
    void addOffline(int type, const std::string& name, const std::string& date = "2026-03-01 10:00:00") {
        FSActivityPtr a =
            std::make_shared<FSActivity>(0, 2, type, "offline", syncFolder + "/" + name, date, "Offline Job");
        ASSERT_TRUE(offlineDB->activityAdd(a));
    }
    ActivityLog log() const { return ActivityLog(syncDB, offlineDB, syncFolder); }
    // Reduces rows to message and type and drops their order. A multiset keeps duplicates, so a
    // row that was loaded twice makes the comparison fail, which a plain set would hide.
    static std::multiset<Origin> origins(const FSActivityList& rows) {
        std::multiset<Origin> out;
        for (const auto& r : rows)
            out.insert({r->getMessage(), r->getType()});
        return out;
    }

    // Members are destroyed in reverse order of declaration. With the folder declared first, the
    // fixture lets go of both database pointers before the folder's destructor runs.
    TempFolder folder;
    std::string syncFolder;
    FSSyncDBPtr syncDB;
    FOOfflineDBPtr offlineDB;
};

TEST_F(ActivityDatabases, EachFilterAsksBothDatabasesForItsQueryType) {
    // One row of each type from 1 to 10 goes into each database, twenty in all. Since every type
    // is present on both sides, a query that returns a type too many or too few shows up in the
    // comparison.
    for (int type = 1; type <= 10; ++type) {
        addSync(type, "s" + std::to_string(type));
        addOffline(type, "o" + std::to_string(type));
    }
    // Builds the expected rows with a separate type list for each database, because the same query
    // type does not have to select the same types in both: "Errors" takes 3, 5 and 6 from the sync
    // database but only 3 and 5 from the offline one.
    auto both = [](std::initializer_list<int> sync, std::initializer_list<int> offline) {
        std::multiset<Origin> out;
        for (int t : sync)
            out.insert({"sync", t});
        for (int t : offline)
            out.insert({"offline", t});
        return out;
    };
    struct Case {
        int entry;
        const char* text;
        int queryType;
        std::multiset<Origin> rows;
    };
    // Entries 0 to 2 map to negative query types that stand for groups, and entries 3 to 6 map to
    // the single type that they show. "All" leaves out the skipped types 7 to 10, so it finds
    // twelve of the twenty rows. Entry -1 gives an empty text and query type 0, which matches no
    // row.
    const Case cases[] = {
        {0, "All", -3, both({1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6})},
        {1, "Errors", -2, both({3, 5, 6}, {3, 5})},
        {2, "Skipped (All)", -4, both({7, 8, 9, 10}, {7, 8, 9, 10})},
        {3, "Skipped (My Files)", 7, both({7}, {7})},
        {4, "Skipped (Network folders)", 8, both({8}, {8})},
        {5, "Skipped (Backup folders)", 9, both({9}, {9})},
        {6, "Skipped (Root folder)", 10, both({10}, {10})},
        {-1, "", 0, both({}, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(c.text, ActivityFilter::entryText(c.entry));
        EXPECT_EQ(c.queryType, ActivityFilter::queryType(c.entry));
        FSActivityList rows;
        rows.push_back(std::make_shared<FSActivity>()); // replaced, not appended to
        log().load(ActivityFilter::queryType(c.entry), "", rows);
        EXPECT_EQ(c.rows, origins(rows));
        // The count is asked from another log object and has to agree with the number of rows
        // loaded. For "Errors" that is 3 + 2 = 5.
        EXPECT_EQ(static_cast<int>(c.rows.size()), log().count(ActivityFilter::queryType(c.entry)));
    }
}

TEST_F(ActivityDatabases, SyncRowsComeFirstNewestFirstAndOfflinePathsAreRelative) {
    addSync(1, "old.txt", "2026-03-01 09:00:00");
    addSync(2, "new.txt", "2026-03-02 09:00:00");
    // This row has the latest date of the three and is still expected last. Dates order the rows
    // within a database, while the sync rows as a block go before the offline ones.
    addOffline(1, "Net/a.txt", "2026-03-03 09:00:00");
    FSActivityList rows;
    log().load(ActivityLog::QUERY_ALL, "", rows);
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(syncFolder + "/new.txt", rows[0]->getFullPath());
    EXPECT_EQ(syncFolder + "/old.txt", rows[1]->getFullPath());
    EXPECT_EQ("Net/a.txt", rows[2]->getFullPath());
}

TEST(ActivityFilter, TheIgnoredCountLineShowsForTwoEntriesOnly) {
    // Runs from one below the first filter entry, 0, to one above the last, 6, so indexes outside
    // the list are shown to give an empty line too.
    for (int entry = -1; entry <= 7; ++entry) {
        // The size is in bytes and is shown in units of 1024 * 1024, so 3145728 becomes "3.00 MB".
        // Entry 3 uses the first count and the size, entry 6 only the last count, 12.
        const std::string line = ActivityFilter::ignoredLine(entry, 280000, 3 * 1024 * 1024, 12);
        if (entry == 3)
            EXPECT_EQ("280000 files (incl. system files) ignored (3.00 MB)", line);
        else if (entry == 6)
            EXPECT_EQ("12 files/folders ignored", line);
        else
            EXPECT_EQ("", line) << entry;
    }
}

TEST_F(ActivityDatabases, SearchLooksAtThePathInLowerCaseNotAtTheMessage) {
    addSync(1, "docs/report-2026.txt");
    // The message holds both "REPORT" and "failed" while the path holds neither, so this row would
    // turn up in the searches below if messages were looked at.
    addSync(5, "docs/other.txt", "2026-03-01 10:00:00", "REPORT failed to upload");
    addOffline(1, "Net/annual report.pdf");
    addSync(1, "docs/Résumé.txt");
    struct Case {
        const char* search;
        std::set<std::string> paths;
    };
    // The search text is lowered before it is compared: "REPORT" becomes "report" and finds a row
    // in each database. "RÉSUMÉ" becomes "rÉsumÉ", which is not part of "Résumé.txt" in lower
    // case, "résumé.txt".
    const Case cases[] = {
        {"REPORT", {syncFolder + "/docs/report-2026.txt", "Net/annual report.pdf"}},
        {"report-", {syncFolder + "/docs/report-2026.txt"}},
        {"failed", {}},
        // Only ASCII letters are lowered: "É" stays and does not find "é".
        {"RÉSUMÉ", {}},
        {"résumé", {syncFolder + "/docs/Résumé.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        FSActivityList rows;
        log().load(ActivityLog::QUERY_ALL, c.search, rows);
        // A set ignores the order of the rows, so these cases check only which rows are found. The
        // order is checked separately after the loop.
        std::set<std::string> paths;
        for (const auto& r : rows)
            paths.insert(r->getFullPath());
        EXPECT_EQ(c.paths, paths);
    }
    // Narrowing keeps the rows' order.
    FSActivityList rows;
    log().load(ActivityLog::QUERY_ALL, "", rows);
    // Copying the list copies the pointers, not the rows. The last comparison of this test
    // therefore checks that narrow() kept the very same row objects, in the same order.
    FSActivityList kept = rows;
    ActivityLog::narrow(kept, "DOCS");
    // The three rows under docs/ stay, and the offline "Net/annual report.pdf" goes.
    ASSERT_EQ(3u, kept.size());
    std::vector<FSActivityPtr> expected;
    for (const auto& r : rows)
        if (r->getFullPath().find("docs") != std::string::npos)
            expected.push_back(r);
    EXPECT_EQ(expected, kept);
}

TEST_F(ActivityDatabases, ClearAllEmptiesBothDatabasesAndReloadsListEachRowOnce) {
    addSync(1, "a.txt");
    addSync(5, "b.txt");
    addOffline(2, "c.txt");
    FSActivityList rows;
    log().load(ActivityLog::QUERY_ALL, "", rows);
    // The second load goes into the list that the first one filled. Three rows and not six show
    // that load() replaces the content.
    log().load(ActivityLog::QUERY_ALL, "", rows);
    EXPECT_EQ(3u, rows.size());
    log().clearAll();
    FSActivityList syncRows;
    // Reads the databases directly instead of through the log, so the check shows that the rows
    // are gone from storage itself. The offline call also needs the sync folder, to which its
    // paths are made relative.
    syncDB->activityCollectionGet(syncRows, -3);
    FSActivityList offlineRows;
    offlineDB->activityCollectionGet(offlineRows, syncFolder, -3);
    EXPECT_TRUE(syncRows.empty());
    EXPECT_TRUE(offlineRows.empty());
    // The list still holds the three rows from before the clearing, so it can only be empty
    // afterwards if load() drops old rows even when it finds nothing new.
    log().load(ActivityLog::QUERY_ALL, "", rows);
    EXPECT_TRUE(rows.empty());

    // Without databases the log is empty and clearing does nothing.
    ActivityLog none(nullptr, nullptr, syncFolder);
    none.load(ActivityLog::QUERY_ALL, "", rows);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(0, none.count(ActivityLog::QUERY_ERRORS));
    // Nothing is compared after this call. The check is that it returns at all with both database
    // pointers null.
    none.clearAll();
}

// Makes a row in memory, without a database. The date comes first here but sixth in the FSActivity
// constructor, so keep the two argument orders apart when editing.
FSActivityPtr row(const std::string& date, int type, const std::string& message, const std::string& path,
                  const std::string& who) {
    return std::make_shared<FSActivity>(0, 2, type, message, path, date, who);
}

// Lists the paths in row order. The sorting tests give each row its own path, so the result spells
// out the order reached.
std::vector<std::string> pathsOf(const FSActivityList& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r->getFullPath());
    return out;
}

TEST(ActivityComparators, EachColumnSortsBothWays) {
    // The rows start as b, a, c, which is neither ascending nor descending by path. A column that
    // does not sort can thus be told from one that does.
    const FSActivityList rows = {
        row("2026-03-02 10:00:00", 5, "beta", "b", "Zed"),
        row("2026-03-01 10:00:00", 1, "alpha", "a", "amy"),
        row("2026-03-03 10:00:00", 3, "gamma", "c", "Bob"),
    };
    struct Case {
        int column;
        bool ascending;
        std::vector<std::string> paths;
    };
    // Column 1 sorts by the type number: 1, 3, 5 gives a, c, b. Sorting by the text shown for the
    // types would give c, a, b instead, as "Conflict" comes before "Download" and "Error".
    const Case cases[] = {
        {0, true, {"a", "b", "c"}},  {0, false, {"c", "b", "a"}}, {1, true, {"a", "c", "b"}},
        {1, false, {"b", "c", "a"}}, {2, true, {"a", "b", "c"}},  {2, false, {"c", "b", "a"}},
        {3, true, {"a", "b", "c"}},  {3, false, {"c", "b", "a"}},
        // Byte order: upper case before lower case.
        {4, true, {"c", "b", "a"}},  {4, false, {"a", "b", "c"}},
        // Any other column leaves the order.
        {5, true, {"b", "a", "c"}},  {-1, false, {"b", "a", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + (c.ascending ? " asc" : " desc"));
        // Each case sorts its own copy, so it starts from b, a, c and not from the result of the
        // case before.
        FSActivityList sorted = rows;
        sortActivities(sorted, c.column, c.ascending);
        EXPECT_EQ(c.paths, pathsOf(sorted));
    }
}

TEST(ActivityComparators, StringsCompareAsUnsignedBytesWithThePrefixFirst) {
    // The first byte is 0xC3, 195 as an unsigned value and above "z" at 122. Compared as signed
    // characters it would be -61, and the name would wrongly come first.
    const std::string accented = "\xC3\xA9t\xC3\xA9.txt"; // "été.txt"
    FSActivityList rows = {row("2026-03-01 10:00:00", 1, "", accented, ""),
                           row("2026-03-01 10:00:00", 1, "", "zz", ""), row("2026-03-01 10:00:00", 1, "", "z", "")};
    sortActivities(rows, 3, true);
    EXPECT_EQ((std::vector<std::string>{"z", "zz", accented}), pathsOf(rows));
    sortActivities(rows, 3, false);
    EXPECT_EQ((std::vector<std::string>{accented, "zz", "z"}), pathsOf(rows));
    // Equal values: neither comes before the other.
    EXPECT_FALSE(sortActivityByPathAscM(rows[1], rows[1]));
    // After the descending sort these are two different rows with the same empty message and the
    // same date. Standard sorting needs a strict ordering, so a comparator that returned true for
    // equal values would break it. Descending must therefore not be written as the negation of
    // ascending.
    EXPECT_FALSE(sortActivityByMessageDescM(rows[0], rows[1]));
    EXPECT_FALSE(sortActivityByDateAscM(rows[0], rows[1]));
}

TEST(ActivityRowTexts, WhatTextsOfTheTypes) {
    // 0 and 11 lie just outside the types 1 to 10 and fall back to "Download". Type 7 shows as
    // plain "Skipped", although its filter entry reads "Skipped (My Files)".
    const std::pair<int, const char*> cases[] = {
        {0, "Download"},  {1, "Download"}, {2, "Upload"},  {3, "Conflict"},
        {4, "Delete"},    {5, "Error"},    {6, "Error"},   {7, "Skipped"},
        {8, "Skipped (Network folders)"},  {9, "Skipped (Backup folders)"},
        {10, "Skipped (Root folder)"},     {11, "Download"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ActivityRowTexts::whatText(c.first)) << c.first;
}

TEST(ActivityRowTexts, TimesShowInLocalTimeWithTheDefaultFormatWhenThereIsNone) {
    // Fixes the zone so that the expected texts do not depend on the machine. Berlin is one hour
    // ahead of UTC in January, so the stored 08:05:09, taken as UTC, shows as 09:05:09.
    ScopedTimeZone zone("Europe/Berlin");
    const FSActivity a(0, 2, 1, "", "", "2026-01-15 08:05:09", "");
    EXPECT_EQ("2026-01-15 09:05:09", ActivityRowTexts::whenText(a.getDate(), ""));
    EXPECT_EQ("Jan 15, 2026 09:05 AM", ActivityRowTexts::whenText(a.getDate(), "%b %d, %Y %h:%M %A"));
}

TEST(ActivityRowTexts, DetailsAddTheIgnoredNamesListForTheBadCharactersCode) {
    const FSActivity plainRow(0, 2, 5, "Upload failed", "/s/a.txt", "2026-01-15 08:05:09", "");
    EXPECT_EQ("Path: /s/a.txt\r\nMessage: Upload failed", ActivityRowTexts::details(plainRow));

    // This row has the same type, 5, as the plain one above, so the type alone cannot be what adds
    // the list.
    const FSActivity bad(0, 2, 5, "ZELK-50021-Bad characters in file name", "/s/a?.txt", "2026-01-15 08:05:09", "");
    // The text is compared whole, including the spaces before some of the line breaks and the
    // missing line break after the last item.
    const std::string expected =
        "Path: /s/a?.txt\r\nMessage: ZELK-50021-Bad characters in file name\r\n"
        "The following filenames will be ignored by Sync: \r\n"
        "1) Names starting with ~, or those containing .., <, >, :, , / , \\, | , ? , *, \\r, \\n, .tmp, .lnk, "
        "Conflict_, .DS_Store, part, .tmp.part\r\n"
        "2) File names that have spaces in front or back \r\n"
        "3) Files such as orvane.db, thumbs.db, desktop.ini, sync.ico, .cache\r\n"
        "4) File names that are greater than 255 characters\r\n"
        "5) File names and file extensions which are restricted by the server admin\r\n"
        "6) Files that are in use";
    EXPECT_EQ(expected, ActivityRowTexts::details(bad));
}

// A refused name stored in an entry shows escaped, as a whole, wherever the
// page shows it; an ordinary one, backslashes and all, as it is.
TEST(ActivityRowTexts, NamesHoldingControlsShowEscapedAndOthersAsTheyAre) {
    // In the first case nothing needs escaping, so its single backslash stays single. In the last
    // one the invisible U+200B makes the whole name escaped, and so the ordinary backslash after
    // it is doubled as well. Accented letters do not cause escaping.
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"/s/plain \\ name.txt", "/s/plain \\ name.txt"},
        {"/s/caf\xc3\xa9.txt", "/s/caf\xc3\xa9.txt"},
        {"/s/we-nl\nFAKELINE 00:00:00 we.txt", "/s/we-nl\\nFAKELINE 00:00:00 we.txt"},
        {"/s/we-rlo\xe2\x80\xaetxt.exe", "/s/we-rlo\\u202Etxt.exe"},
        {"/s/a\xe2\x80\x8b\\b.txt", "/s/a\\u200B\\\\b.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(c.shown, ActivityRowTexts::shown(c.stored));
        // The name is put into the message as well as the path, because details() has to escape
        // both. A raw line break in either would look like the start of another line of the
        // details.
        const FSActivity row(0, 2, 5, std::string("Skipped ") + c.stored, c.stored, "2026-01-15 08:05:09", "");
        EXPECT_EQ(std::string("Path: ") + c.shown + "\r\nMessage: Skipped " + c.shown, ActivityRowTexts::details(row));
    }
}

TEST(ActivityRowTexts, RealPathOfAFileAFolderARelativeRowAndAMissingOne) {
    TempFolder folder;
    const std::string sync = folder.file("sync");
    Poco::File(sync + "/Net/Docs").createDirectories();
    const std::string file = folder.put("sync/a.txt", "x");
    folder.put("sync/Net/Docs/b.txt", "y");
    struct Case {
        std::string path;
        std::string real;
    };
    // A relative path is joined to the sync folder only if something exists there: "Net/Docs"
    // becomes the full path, while "Net/gone.txt" comes back as it was. A full path is returned
    // unchanged whether or not it exists.
    const Case cases[] = {
        {file, file},
        {sync + "/Net", sync + "/Net"},
        {"Net/Docs/b.txt", sync + "/Net/Docs/b.txt"},
        {"Net/Docs", sync + "/Net/Docs"},
        {"Net/gone.txt", "Net/gone.txt"},
        {sync + "/gone.txt", sync + "/gone.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.real, getRealPathM(c.path, sync)) << c.path;
}

} // namespace
