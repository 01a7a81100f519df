// Offline database: the activity log, its counts and the job statistics.
#include "OfflineDBTestSupport.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timespan.h>

#include <functional>

using namespace offlinedbtest;
using Orvane::Sync::FOOfflineEntry;
using Orvane::Sync::FOOfflineJobData;
using Orvane::Sync::FSActivity;
using Orvane::Sync::FSActivityList;
using Orvane::Sync::FSActivityPtr;

namespace {

// "2020-01-01 00:00:00" plus the given seconds.
std::string dateAt(int seconds) {
    // Timespan's two-argument form takes seconds and microseconds; a single argument would mean
    // microseconds. The sortable format runs from year down to second with padded fields, so text
    // order is time order: dateAt(100) gives "2020-01-01 00:01:40".
    return Poco::DateTimeFormatter::format(Poco::DateTime(2020, 1, 1) + Poco::Timespan(seconds, 0),
                                           Poco::DateTimeFormat::SORTABLE_FORMAT);
}

// The id starts at 0 and the level is 2. Adding the entry writes the new row's id into this same
// object, so an id still at 0 shows that no row was stored.
FSActivityPtr entryAt(const std::string& date, int type, const std::string& path = "/p") {
    return std::make_shared<FSActivity>(0, 2, type, "m", path, date, "Tessary");
}

// Tests fill the log through bulk(), which goes past the activity methods and their trimming, and
// then call the method under test on m_db. That is how a test can start with more than 2000 rows.
class OfflineDBActivity : public OpenOfflineDB {
protected:
    void SetUp() override {
        OpenOfflineDB::SetUp();
        // Thousands of single-row commits: no need to wait for the disk.
        m_db.raw().ExecuteUpdate("PRAGMA synchronous = OFF;");
    }

    // Rows written straight into the table, in one transaction; row i has
    // date(i), type(i), path(i) and job(i).
    void bulk(int n, const std::function<std::string(int)>& date,
              const std::function<int(int)>& type,
              const std::function<std::string(int)>& path = [](int) { return "/p"; },
              const std::function<std::string(int)>& job = [](int) { return "/job"; }) {
        // Without this transaction each insert would commit on its own, which is slow for the 2500
        // rows some tests need.
        m_db.raw().Begin();
        // ITEMID is left out, so the table hands out ids in insertion order: a row with a higher i
        // has a higher id, whatever its date.
        wxSQLite3Statement st = m_db.raw().PrepareStatement(
            "insert into ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, LOCALLINKPATH, FRIENDLY) "
            "values (?1, 2, ?2, 'bulk', ?3, ?4, 'f');");
        for (int i = 0; i < n; ++i) {
            // All four parameters are bound again on each pass, because a statement keeps its old
            // bindings after it has run.
            st.Bind(1, date(i));
            st.Bind(2, type(i));
            st.Bind(3, path(i));
            st.Bind(4, job(i));
            st.ExecuteUpdate();
        }
        st.Finalize();
        m_db.raw().Commit();
    }

    // The condition is pasted into the SQL as it stands. The default "1" counts the whole table,
    // and "0" counts nothing, which the deleter test uses for "no row stays".
    int rows(const std::string& condition = "1") {
        return countOf(m_db.raw(), "select count(*) from ACTIVITY where " + condition + ";");
    }

    // The sync type decides which totals a job enters: in the tests below, 1 goes to the backup
    // figures, 0 to the network figures, and both 0 and 2 to the offline totals. The ASSERT inside
    // leaves only this helper, so a test carries on after a failed add.
    void addJob(const std::string& localPath, int syncType) {
        FOOfflineJobData job("/r" + localPath, localPath, syncType, true, "", "", "", false, false);
        ASSERT_TRUE(m_db.FOAddJobRecord(&job));
    }
};

// Stores one entry with a job and one without, then empties the table to see that ids are not
// handed out twice.
TEST_F(OfflineDBActivity, AddedEntryIsStoredWithItsJobAndGetsGrowingIds) {
    // The quote, percent sign, underscore and non-ASCII letter must come back unchanged, which
    // they would not if the text were pasted into SQL or treated as a pattern. No date is passed
    // here, so the check below reads it from the entry.
    FSActivityPtr entry = std::make_shared<FSActivity>(
        FSActivity::LEVEL_NORMAL, FSActivity::TYPE_SKIPPED_BACKUP, "it's 50%_skipped",
        "/home/u/Backup/ä'b.txt", "Local File");
    ASSERT_TRUE(m_db.activityAdd_WithLocalLinkPath(entry, "/home/u/Backup"));
    const int first = entry->getItemId();
    EXPECT_GT(first, 0);
    // In SQLite, || yields NULL as soon as one operand is NULL, so a match also proves that each
    // of the seven columns was filled.
    EXPECT_EQ(entry->getDateText() + "|2|9|it's 50%_skipped|/home/u/Backup/ä'b.txt|/home/u/Backup|"
                                     "Local File",
              scalarText(m_db.raw(), "select DATE || '|' || LEVEL || '|' || TYPE || '|' || MESSAGE "
                                     "|| '|' || FULLPATH || '|' || LOCALLINKPATH || '|' || FRIENDLY "
                                     "from ACTIVITY where ITEMID = " + std::to_string(first) + ";"));

    // Without a job the column stays NULL.
    FSActivityPtr second = entryAt(dateAt(1), FSActivity::TYPE_ERROR);
    ASSERT_TRUE(m_db.activityAdd(second));
    EXPECT_GT(second->getItemId(), first);
    // typeof tells NULL from an empty string, which a plain read as text might not.
    EXPECT_EQ("null", scalarText(m_db.raw(), "select typeof(LOCALLINKPATH) from ACTIVITY where "
                                             "ITEMID = " + std::to_string(second->getItemId()) + ";"));

    // Ids keep growing after the newest rows were deleted.
    EXPECT_TRUE(m_db.activityDelete(second->getItemId()));
    EXPECT_TRUE(m_db.activityDeleteAll());
    FSActivityPtr third = entryAt(dateAt(2), FSActivity::TYPE_DOWNLOAD);
    ASSERT_TRUE(m_db.activityAdd_WithLocalLinkPath(third, "/j"));
    // SQLite restarts a plain integer key at 1 once the table is empty. Growing past the deleted
    // id takes an AUTOINCREMENT key, so an id held from earlier cannot come to mean a newer row.
    EXPECT_GT(third->getItemId(), second->getItemId());
}

// Once an insert brings the log above 2000 rows, the 200 lowest ids go: 2000 + 1 - 200 = 1801.
// Exactly 2000 rows are left alone, so the trim does not run again until 200 more rows have been
// added.
TEST_F(OfflineDBActivity, AnInsertBeyondTheLimitRemovesTheLowestIds) {
    struct Case {
        const char* name;
        int before;
        std::function<std::string(int)> date;
        int after;
        // Rows deleted from the middle of the log (ids far above the oldest
        // 200) before the insert: the ids then span more than the rows.
        int gap = 0;
    };
    const std::vector<Case> cases = {
        {"2001 rows of distinct seconds", 2000, [](int i) { return dateAt(i); }, 1801},
        // A burst of skipped files: every row in the same second.
        {"2001 rows of one second", 2000, [](int) { return dateAt(0); }, 1801},
        // Dates out of order: the ids, not the dates, decide.
        {"2001 rows, newest dates first", 2000, [](int i) { return dateAt(5000 - i); }, 1801},
        {"2000 rows stay", 1999, [](int i) { return dateAt(i); }, 2000},
        {"2000 rows with ids spanning 2300 stay", 1999, [](int i) { return dateAt(i); }, 2000, 300},
        {"2001 rows with ids spanning 2301", 2000, [](int i) { return dateAt(i); }, 1801, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_db.raw().ExecuteUpdate("DELETE FROM ACTIVITY;");
        // The gap rows are added on top, so that c.before rows are left once they have been
        // deleted again.
        bulk(c.before + c.gap, c.date, [](int i) { return i % 2 ? 3 : 8; });
        if (c.gap > 0)
            m_db.raw().ExecuteUpdate("DELETE FROM ACTIVITY WHERE ITEMID >= (select min(ITEMID) + 1000 from "
                                     "ACTIVITY) AND ITEMID < (select min(ITEMID) + 1000 + " +
                                     std::to_string(c.gap) + " from ACTIVITY);");
        ASSERT_EQ(c.before, rows());
        // Read afresh for each case, since the DELETE above does not reset the id counter and the
        // ids go on from the previous case.
        const int lowest = countOf(m_db.raw(), "select min(ITEMID) from ACTIVITY;");
        // The new entry carries the earliest date used in most cases. A trim by date could drop it
        // at once; a trim by id has to keep it, as the last check confirms.
        FSActivityPtr entry = entryAt(dateAt(0), FSActivity::TYPE_UPLOAD);
        ASSERT_TRUE(m_db.activityAdd_WithLocalLinkPath(entry, "/job"));
        EXPECT_EQ(c.after, rows());
        // 2000 + 1 - 1801 = 200 rows removed, or 1999 + 1 - 2000 = 0. The oldest 1000 rows have no
        // gap, so the lowest id must move up by exactly that number.
        const int removed = c.before + 1 - c.after;
        EXPECT_EQ(lowest + removed, countOf(m_db.raw(), "select min(ITEMID) from ACTIVITY;"));
        EXPECT_EQ(1, rows("ITEMID = " + std::to_string(entry->getItemId())));
    }
}

TEST_F(OfflineDBActivity, FiltersSelectTheirTypesNewestFirst) {
    // One entry of every type 1 to 11; type t is t seconds old.
    bulk(11, [](int i) { return dateAt(100 - (i + 1)); }, [](int i) { return i + 1; });
    // The entries come back newest first. Type 1 has the latest date but the lowest id, so the
    // ascending types expected below hold for an order by date and would be reversed by an order
    // by id.
    auto types = [this](int filter) {
        FSActivityList entries;
        EXPECT_TRUE(m_db.activityCollectionGet(entries, "", filter));
        std::vector<int> out;
        for (const auto& e : entries)
            out.push_back(e->getType());
        return out;
    };
    // Negative filters stand for groups of types and positive ones for a single type. Filter -1
    // leaves out 5 and 6, although -3 includes both. A filter without a meaning or without rows,
    // such as -5 or 12, gives an empty list and still answers true.
    const std::vector<std::pair<int, std::vector<int>>> cases = {
        {-1, {1, 2, 3, 4, 7, 8, 9, 10, 11}},
        {-2, {3, 5}},
        {-3, {1, 2, 3, 4, 5, 6, 11}},
        {-4, {7, 8, 9, 10}},
        {8, {8}},
        {6, {6}},
        {12, {}},
        {-5, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, types(c.first)) << "filter " << c.first;
}

// Of the rows dated 0 to 2499 seconds, the newest 2000 are 2499 down to 500, so the cap has to be
// applied after sorting by date.
TEST_F(OfflineDBActivity, AReadReturnsTheNewest2000) {
    bulk(2500, [](int i) { return dateAt(i); }, [](int) { return 8; });
    FSActivityList entries;
    ASSERT_TRUE(m_db.activityCollectionGet(entries, "", 8));
    ASSERT_EQ(2000u, entries.size());
    EXPECT_EQ(dateAt(2499), entries.front()->getDateText());
    EXPECT_EQ(dateAt(500), entries.back()->getDateText());
    // The vector is appended to.
    ASSERT_TRUE(m_db.activityCollectionGet(entries, "", -4));
    // Filter -4 includes type 8, so the same 2000 rows are added a second time: 2000 + 2000. A
    // caller wanting a fresh list must clear it first.
    EXPECT_EQ(4000u, entries.size());
}

TEST_F(OfflineDBActivity, PathsAreShownRelativeToTheBase) {
    struct Case {
        const char* base;
        const char* stored;
        const char* shown;
    };
    // The text is cut one character past the end of the base, wherever the base occurs. "u" is
    // found at index 6 of "/home/u/Docs/a.txt", so the result starts at index 8 with "Docs/a.txt".
    // An empty base thus drops only the leading slash, a base that is not found changes nothing,
    // and a base equal to the path leaves an empty string.
    const Case cases[] = {
        {"", "/home/u/Docs/a.txt", "home/u/Docs/a.txt"},
        {"", "", ""},
        {"/home/u", "/home/u/Docs/a.txt", "Docs/a.txt"},
        {"/nowhere", "/home/u/Docs/a.txt", "/home/u/Docs/a.txt"},
        {"/home/u/Docs/a.txt", "/home/u/Docs/a.txt", ""},
        {"u", "/home/u/Docs/a.txt", "Docs/a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " in " + c.stored);
        // The function is checked on its own first and then through a database read, so a failure
        // shows which of the two went wrong.
        EXPECT_EQ(c.shown, Orvane::Sync::relativePath(c.base, c.stored));
        m_db.raw().ExecuteUpdate("DELETE FROM ACTIVITY;");
        bulk(1, [](int) { return dateAt(0); }, [](int) { return 5; },
             [&c](int) { return std::string(c.stored); });
        FSActivityList entries;
        ASSERT_TRUE(m_db.activityCollectionGet(entries, c.base, 5));
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(c.shown, entries[0]->getFullPath());
        EXPECT_EQ(dateAt(0), entries[0]->getDateText());
        EXPECT_EQ("bulk", entries[0]->getMessage());
        EXPECT_EQ("f", entries[0]->getFriendlyName());
        EXPECT_EQ(2, entries[0]->getLevel());
    }
}

// Each deleter runs twice on a fresh table. The first run must remove its rows and no others; the
// second finds nothing and must still answer true, since false is kept for a statement that
// failed.
TEST_F(OfflineDBActivity, DeletersRemoveTheirRowsAndAnswerTrueWhenNothingMatched) {
    struct Case {
        const char* name;
        std::function<bool(Orvane::Sync::FOOfflineDB&)> run;
        // The condition states independently which rows survive, so the expected number is taken
        // from the table before the delete instead of being written out by hand.
        const char* remaining; // condition of the rows that stay
    };
    const std::vector<Case> cases = {
        {"errors of a type", [](auto& db) { return db.activityDeleteAllErrors(FSActivity::TYPE_ERROR); },
         "TYPE != 5"},
        {"type of one job",
         [](auto& db) { return db.activityDeleteAllErrors_ForPath(FSActivity::TYPE_SKIPPED_NETWORK, "/j1"); },
         "NOT (TYPE = 8 AND LOCALLINKPATH = '/j1')"},
        {"type of one path",
         [](auto& db) { return db.activityDeleteForPaths("/j1/a_b", FSActivity::TYPE_CONFLICT); },
         "NOT (TYPE = 3 AND FULLPATH = '/j1/a_b')"},
        {"conflicts of one path",
         [](auto& db) { return db.deleteConflictEntryForPath("/j2/50%"); },
         "NOT (TYPE = 3 AND FULLPATH = '/j2/50%')"},
        {"one job", [](auto& db) { return db.activityDeleteAllForPath("/j2"); },
         "LOCALLINKPATH != '/j2'"},
        {"one entry", [](auto& db) { return db.activityDelete(2); }, "ITEMID != 2"},
        {"everything", [](auto& db) { return db.activityDeleteAll(); }, "0"},
    };
    // As LIKE patterns, "/j1/a_b" would also match "/j1/axb" and "/j2/50%" would match "/j2/500".
    // These neighbours must survive, so paths have to be compared for equality.
    const std::vector<std::string> paths = {"/j1/a_b", "/j1/axb", "/j2/50%", "/j2/500"};
    // The last job is an empty string, not NULL. With NULL, a condition such as LOCALLINKPATH !=
    // '/j2' would not be true and the row would be missing from the expected count.
    const std::vector<std::string> jobs = {"/j1", "/j2", "/j1_", ""};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_db.raw().ExecuteUpdate("DELETE FROM ACTIVITY;");
        // Resets the id counter so that ids start at 1 in each case; the "one entry" case relies
        // on a row with id 2.
        m_db.raw().ExecuteUpdate("DELETE FROM sqlite_sequence;");
        // Every combination of type 3, 5 and 8, path and job.
        bulk(48, [](int i) { return dateAt(i); },
             [](int i) { return std::vector<int>{3, 5, 8}[i % 3]; },
             [&paths](int i) { return paths[(i / 3) % 4]; },
             [&jobs](int i) { return jobs[(i / 12) % 4]; });
        // 3 types, 4 paths and 4 jobs make 48 rows. "type of one job" removes the 4 rows that
        // differ only in path and leaves 44, while "one job" removes 12 and leaves 36.
        const int staying = rows(c.remaining);
        ASSERT_LT(staying, 48);
        EXPECT_TRUE(c.run(m_db));
        EXPECT_EQ(staying, rows());
        // The total alone would also fit if the wrong rows had gone; counting with the condition
        // shows that the survivors are the intended ones.
        EXPECT_EQ(staying, rows(c.remaining));
        // Again, with nothing left to match.
        EXPECT_TRUE(c.run(m_db));
        EXPECT_EQ(staying, rows());
    }
}

// No call may throw or crash before the database is opened. Each answers with its own failure
// value: false, null, a count of 0, or -1 for the version.
TEST(OfflineDBNeverOpened, OperationsAnswerTheirFailureResult) {
    Orvane::Sync::FOOfflineDB db;
    FSActivityPtr entry = entryAt(dateAt(0), FSActivity::TYPE_ERROR);
    EXPECT_FALSE(db.activityAdd_WithLocalLinkPath(entry, "/j"));
    EXPECT_FALSE(db.activityAdd(entry));
    EXPECT_EQ(0, entry->getItemId());
    FSActivityList entries;
    EXPECT_FALSE(db.activityCollectionGet(entries, "", -1));
    EXPECT_FALSE(db.activityDeleteAllErrors(FSActivity::TYPE_ERROR));
    EXPECT_FALSE(db.activityDeleteAllErrors_ForPath(FSActivity::TYPE_ERROR, "/j"));
    EXPECT_FALSE(db.activityDeleteForPaths("/p", FSActivity::TYPE_CONFLICT));
    EXPECT_FALSE(db.activityDeleteAll());
    EXPECT_FALSE(db.activityDeleteAllForPath("/j"));
    EXPECT_FALSE(db.activityDelete(1));
    EXPECT_FALSE(db.deleteConflictEntryForPath("/p"));
    // Starts at 5 to show that a failed count still overwrites the output with 0, whereas
    // getVersionInfo below leaves its status text as it was.
    int count = 5;
    EXPECT_FALSE(db.skippedFileCountForPath("/j", 8, count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(0, db.getAllErrorCountForNWFolders());
    EXPECT_EQ(0, db.getAllErrorCountForBackupFolders());
    EXPECT_EQ(0, db.getAllErrorCountForAdvOfflineFolders());
    EXPECT_FALSE(db.activityCollectionCountLastOneDay(5));
    // The job and item operations too.
    FOOfflineJobData job;
    EXPECT_FALSE(db.FOAddJobRecord(&job));
    EXPECT_FALSE(db.getFOJobRecord(""));
    FOOfflineEntry item;
    EXPECT_FALSE(db.FOAddRecord(&item));
    EXPECT_FALSE(db.getFORecord(""));
    EXPECT_FALSE(db.FODeleteChildren("/a"));
    std::string status = "kept", notes;
    EXPECT_EQ(-1, db.getVersionInfo(status, notes));
    EXPECT_EQ("kept", status);
}

TEST_F(OfflineDBActivity, WithoutAnActivityTableNothingIsWritten) {
    m_db.raw().ExecuteUpdate("DROP TABLE ACTIVITY;");
    FSActivityPtr entry = entryAt(dateAt(0), FSActivity::TYPE_ERROR);
    EXPECT_FALSE(m_db.activityAdd_WithLocalLinkPath(entry, "/j"));
    EXPECT_EQ(0, entry->getItemId());
    // With the table gone this delete still answers true, unlike the same call on a database that
    // was never opened.
    EXPECT_TRUE(m_db.deleteConflictEntryForPath("/p"));
}

// ---- Counts ----

TEST_F(OfflineDBActivity, SkippedEntriesAreCountedPerJob) {
    // 2500 rows exceed the 2000 that a read returns, so the count cannot come from the length of a
    // fetched list.
    bulk(2500, [](int i) { return dateAt(i); }, [](int) { return 8; });
    bulk(7, [](int i) { return dateAt(i); }, [](int) { return 9; });
    bulk(3, [](int i) { return dateAt(i); }, [](int) { return 8; }, [](int) { return "/p"; },
         [](int) { return "/job_"; });
    int count = -1;
    EXPECT_TRUE(m_db.skippedFileCountForPath("/job", 8, count));
    EXPECT_EQ(2500, count);
    EXPECT_TRUE(m_db.skippedFileCountForPath("/job", 9, count));
    EXPECT_EQ(7, count);
    // As a pattern, "/jo%" would match both "/job" and "/job_"; compared literally, it names no
    // job and gives 0.
    EXPECT_TRUE(m_db.skippedFileCountForPath("/jo%", 8, count));
    EXPECT_EQ(0, count);
}

TEST_F(OfflineDBActivity, IgnoredStatisticsCountEachSkippedPathOnce) {
    // Two runs of job /n1 skipped a.txt and b.txt; job /n2 skipped a.txt and
    // c.txt once; a backup skipped d.txt.
    struct Row {
        const char* path;
        int type;
        const char* job;
    };
    const std::vector<Row> table = {
        {"/n1/a.txt", 8, "/n1"}, {"/n1/b.txt", 8, "/n1"}, {"/n1/a.txt", 8, "/n1"},
        {"/n1/b.txt", 8, "/n1"}, {"/n2/a.txt", 8, "/n2"}, {"/n2/c.txt", 8, "/n2"},
        {"/b/d.txt", 9, "/b"},   {"/b/d.txt", 9, "/b"},   {"/n1/e.txt", 5, "/n1"},
    };
    bulk(static_cast<int>(table.size()), [](int i) { return dateAt(i); },
         [&table](int i) { return table[i].type; }, [&table](int i) { return table[i].path; },
         [&table](int i) { return table[i].job; });
    // "/n1" has four rows of type 8 but two paths. The empty job stands for all jobs and gives a,
    // b, a and c, which is 4, as the two a.txt files have different full paths. "/b" has only type
    // 9 rows, and "/n" is merely the start of other job names.
    const std::vector<std::pair<std::string, int>> network = {
        {"/n1", 2}, {"/n2", 2}, {"", 4}, {"/b", 0}, {"/n", 0}};
    for (const auto& c : network) {
        int count = -1;
        EXPECT_TRUE(m_db.getFOJobIgnoredStats_NWFolders(c.first, count));
        EXPECT_EQ(c.second, count) << "network " << c.first;
    }
    int count = -1;
    EXPECT_TRUE(m_db.getFOJobIgnoredStats_BackupFolders("/b", count));
    EXPECT_EQ(1, count);
    EXPECT_TRUE(m_db.getFOJobIgnoredStats_BackupFolders("", count));
    EXPECT_EQ(1, count);
}

TEST_F(OfflineDBActivity, ErrorCountsAddUpConflictsAndErrorsPerKindOfJob) {
    addJob("/net", 0);
    addJob("/backup", 1);
    addJob("/copy", 2);
    // (job, type) rows; "/gone" has no job row.
    const std::vector<std::pair<std::string, int>> table = {
        {"/net", 3}, {"/net", 5}, {"/net", 5}, {"/net", 8}, {"/net", 6},
        {"/backup", 5}, {"/backup", 9}, {"/copy", 3}, {"/gone", 5}, {"", 5}};
    bulk(static_cast<int>(table.size()), [](int i) { return dateAt(i); },
         [&table](int i) { return table[i].second; }, [](int) { return "/p"; },
         [&table](int i) { return table[i].first; });
    // Only types 3 and 5 count. "/net" has one 3 and two 5s, so 3; "/backup" has one 5, so 1. The
    // last total takes in each kind of job, 3 + 1 + 1 = 5, and leaves out "/gone" and the empty
    // job because no job row matches them.
    EXPECT_EQ(3, m_db.getAllErrorCountForNWFolders());
    EXPECT_EQ(1, m_db.getAllErrorCountForBackupFolders());
    EXPECT_EQ(5, m_db.getAllErrorCountForAdvOfflineFolders());
    EXPECT_TRUE(m_db.activityCollectionCountLastOneDay(5));
}

// ---- Job statistics ----

TEST_F(OfflineDBActivity, JobStatisticsCountFilesFoldersAndBytes) {
    addJob("/j", 0);
    addJob("/other", 0);
    // Type 1 is a file and type 0 a folder. The 4096 bytes on folder "/j/d" must not enter the
    // size, and nested files count because rows are chosen by job, not by direct parent.
    const std::vector<FOOfflineEntry> items = {
        {"/j/a", 1, "a", "/j", 10, 0, "/j", "", ""},
        {"/j/d", 0, "d", "/j", 4096, 0, "/j", "", ""},
        {"/j/d/b", 1, "b", "/j/d", 20, 0, "/j", "", ""},
        {"/j/d/e", 0, "e", "/j/d", 0, 0, "/j", "", ""},
        {"/j/d/e/c", 1, "c", "/j/d/e", 30, 0, "/j", "", ""},
        {"/other/x", 1, "x", "/other", 1000, 0, "/other", "", ""},
    };
    for (const FOOfflineEntry& e : items)
        ASSERT_TRUE(m_db.FOAddRecord(&e));

    EXPECT_TRUE(m_db.calculateFOJobRecordStatsForPath("/j"));
    // Three files of 10, 20 and 30 bytes make 60.
    EXPECT_EQ("3|60", scalarText(m_db.raw(), "select TOTALFILES || '|' || TOTALSIZE from "
                                             "OFFLINEFOLDERS where LOCALLINKPATH = '/j';"));
    // The other job's totals were not computed.
    EXPECT_EQ("null", scalarText(m_db.raw(), "select typeof(TOTALFILES) from OFFLINEFOLDERS where "
                                             "LOCALLINKPATH = '/other';"));
    // No job of that path: nothing changes.
    EXPECT_TRUE(m_db.calculateFOJobRecordStatsForPath("/none"));

    int files = -1, folders = -1;
    std::int64_t size = -1;
    EXPECT_TRUE(m_db.getFOJobRecordStats("/j", files, folders, size));
    EXPECT_EQ(3, files);
    EXPECT_EQ(2, folders);
    EXPECT_EQ(60, size);
    // The variables still hold 3, 2 and 60 here, so the zeros show that an unknown job resets the
    // outputs.
    EXPECT_TRUE(m_db.getFOJobRecordStats("/none", files, folders, size));
    EXPECT_EQ(0, files);
    EXPECT_EQ(0, folders);
    EXPECT_EQ(0, size);
}

TEST_F(OfflineDBActivity, TotalsOfAllJobsGoBeyondThirtyTwoBits) {
    const std::int64_t gib = 1024LL * 1024 * 1024;
    addJob("/net1", 0);
    addJob("/copy", 2);
    addJob("/never", 0); // totals never computed: NULL
    addJob("/backup", 1);
    for (const char* job : {"/net1", "/copy", "/backup"}) {
        // One file of 3 GiB already exceeds a signed 32-bit integer, and two of them, 6 GiB,
        // exceed an unsigned one as well.
        FOOfflineEntry e(std::string(job) + "/big", 1, "big", job, 3 * gib, 0, job, "", "");
        ASSERT_TRUE(m_db.FOAddRecord(&e));
        ASSERT_TRUE(m_db.calculateFOJobRecordStatsForPath(job));
    }
    int files = -1;
    std::int64_t size = -1;
    // "/net1" and "/copy" count here and "/backup" does not. "/never" has NULL totals, which must
    // add nothing and must not turn the sum into NULL.
    EXPECT_TRUE(m_db.getAllOfflineFOJobRecordStats(files, size));
    EXPECT_EQ(2, files);
    EXPECT_EQ(6 * gib, size);
    EXPECT_TRUE(m_db.getAllBackupFOJobRecordStats(files, size));
    EXPECT_EQ(1, files);
    EXPECT_EQ(3 * gib, size);
}

// A delete the file refuses reaches the caller as false; an insert whose
// trim is refused keeps its row and answers false.
TEST_F(OfflineDBActivity, RefusedDeletesAndTrimsAnswerFalse) {
    bulk(2000, [](int i) { return dateAt(i); }, [](int) { return 8; });
    // The trigger runs once for each row about to be deleted, and ABORT undoes that statement.
    // Deletes that match no row would not fire it, so the calls below all aim at rows that exist.
    m_db.raw().ExecuteUpdate("CREATE TRIGGER keep_log BEFORE DELETE ON ACTIVITY BEGIN "
                             "SELECT RAISE(ABORT, 'log kept'); END;");
    FSActivityPtr entry = entryAt(dateAt(0), FSActivity::TYPE_UPLOAD);
    EXPECT_FALSE(m_db.activityAdd_WithLocalLinkPath(entry, "/job"));
    EXPECT_GT(entry->getItemId(), 0);
    // The insert makes 2001 rows, which starts the trim; the trigger stops it, so all of them
    // stay. False therefore does not mean that the entry was lost, and adding it again would store
    // it twice.
    EXPECT_EQ(2001, rows());
    EXPECT_EQ(1, rows("ITEMID = " + std::to_string(entry->getItemId())));

    EXPECT_FALSE(m_db.activityDeleteAll());
    EXPECT_FALSE(m_db.activityDeleteAllErrors_ForPath(FSActivity::TYPE_SKIPPED_NETWORK, "/job"));
    EXPECT_FALSE(m_db.activityDeleteForPaths("/p", FSActivity::TYPE_SKIPPED_NETWORK));
    EXPECT_EQ(2001, rows());
}

} // namespace
