// Offline database file: the tables of a new file, upgrades of older files,
// files that must be left alone, and the quick check.
#include "OfflineDBTestSupport.h"

#include "LogCapture.h"

#include <Poco/Message.h>

using namespace offlinedbtest;
using testsrv::LogCapture;

namespace {

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can have.
    for (char& c : s)
        c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Gives each column as name and type, in table order. Upper case on both sides keeps the
// comparison independent of how the SQL was typed.
std::vector<std::string> upperColumns(wxSQLite3Database& db, const std::string& table) {
    std::vector<std::string> out;
    for (const std::string& c : columnsOf(db, table))
        out.push_back(upper(c));
    return out;
}

// The statements that make a file of an older schema version, as the
// releases of that version made it, with one row in every table.
// objectSql replaces the OBJECT table's statement (and its row).
std::vector<std::string> oldFile(int version, const std::vector<std::string>& objectSql = {}) {
    // Each table is built from three strings: the CREATE statement, the column list of its row and
    // the values. Every version step below must extend all three alike, or the INSERT no longer
    // fits. The closing brackets are added at the end.
    std::string object = "CREATE TABLE OBJECT (FULLPATH TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, "
                         "PARENT TEXT, SIZE INTEGER, MODIFIED INTEGER, LOCALLINKPATH TEXT";
    std::string objectRow = "INSERT INTO OBJECT (FULLPATH, TYPE, NAME, PARENT, SIZE, MODIFIED, "
                            "LOCALLINKPATH";
    // The name has a quote, doubled for SQL, and the size of 6000000000 is beyond 32 bits, so the
    // upgrade has to carry both over intact.
    std::string objectValues = "VALUES ('/home/u/Net/it''s.txt', 1, 'it''s.txt', '/home/u/Net', "
                               "6000000000, 138341271670000000, '/home/u/Net'";
    // A condition of this form adds the columns that files have from that version on. A version 3
    // file therefore has seven OBJECT columns, a version 4 file nine and a version 8 file twelve.
    if (version >= 4) {
        object += ", FILECRC TEXT, FILEMOD TEXT";
        objectRow += ", FILECRC, FILEMOD";
        objectValues += ", 'abc', '2021-01-02 03:04:05'";
    }
    if (version >= 8) {
        object += ", LOCALMOD INTEGER, LOCALCHANGED INTEGER, LOCALINODE INTEGER";
        objectRow += ", LOCALMOD, LOCALCHANGED, LOCALINODE";
        objectValues += ", 0, 0, 0";
    }
    std::string jobs = "CREATE TABLE OFFLINEFOLDERS (LOCALLINKPATH TEXT PRIMARY KEY, REMOTEPATH "
                       "TEXT, SYNCTYPE INTEGER, SCHEDULE TEXT, RECURSE TEXT, LASTRUN TEXT";
    std::string jobRow = "INSERT INTO OFFLINEFOLDERS (LOCALLINKPATH, REMOTEPATH, SYNCTYPE, "
                         "SCHEDULE, RECURSE, LASTRUN";
    // The flags and totals added further down are all non-zero, so they can be told apart from the
    // zeros an upgrade fills in.
    std::string jobValues =
        "VALUES ('/home/u/Net', '/EXTERNAL/net', '0', 'daily', '1', '2021-03-01 10:00:00'";
    if (version >= 2) {
        jobs += ", REMOTEDELETE TEXT";
        jobRow += ", REMOTEDELETE";
        jobValues += ", '1'";
    }
    if (version >= 3) {
        jobs += ", SENDEMAIL TEXT";
        jobRow += ", SENDEMAIL";
        jobValues += ", '1'";
    }
    // The totals 4 and 5 differ from the default of 0, so an upgrade that resets existing totals
    // would be noticed.
    if (version >= 6) {
        jobs += ", TOTALFILES BIGINT DEFAULT 0, TOTALSIZE BIGINT DEFAULT 0";
        jobRow += ", TOTALFILES, TOTALSIZE";
        jobValues += ", 4, 5";
    }
    if (version >= 7) {
        jobs += ", LASTRUNTIMETAKEN TEXT";
        jobRow += ", LASTRUNTIMETAKEN";
        jobValues += ", '3 secs'";
    }
    std::string activity = "CREATE TABLE ACTIVITY (ITEMID INTEGER PRIMARY KEY AUTOINCREMENT, DATE "
                           "TEXT, LEVEL INTEGER, TYPE INTEGER, MESSAGE TEXT, FULLPATH TEXT, "
                           "FRIENDLY TEXT";
    std::string activityRow = "INSERT INTO ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY";
    std::string activityValues = "VALUES ('2021-01-01 00:00:00', 2, 8, 'kept', '/home/u/Net/x', "
                                 "'Local File'";
    // The column comes after FRIENDLY here, while a new file has it before. An upgraded table can
    // thus differ from a new one in column order, and code reading these tables must go by name.
    if (version >= 5) {
        activity += ", LOCALLINKPATH TEXT";
        activityRow += ", LOCALLINKPATH";
        activityValues += ", '/home/u/Net'";
    }
    std::vector<std::string> out;
    // A caller's statements take the place of both the table and its row, so such a file has no
    // item unless they insert one.
    if (objectSql.empty()) {
        out.push_back(object + ");");
        out.push_back(objectRow + ") " + objectValues + ");");
    } else {
        out.insert(out.end(), objectSql.begin(), objectSql.end());
    }
    out.push_back(jobs + ");");
    out.push_back(jobRow + ") " + jobValues + ");");
    out.push_back(activity + ");");
    out.push_back(activityRow + ") " + activityValues + ");");
    // The row starts with empty notes, so the "Updated" found after opening can only have been
    // written by the upgrade.
    out.push_back("CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);");
    out.push_back("INSERT INTO VERSION VALUES (" + std::to_string(version) + ", 'OK', '');");
    return out;
}

// Reads through a connection of its own, independent of m_db, so it shows what is really in the
// file. Opening this way runs no upgrade.
std::string fileText(const std::string& path, const std::string& sql) {
    wxSQLite3Database db;
    db.Open(path);
    return scalarText(db, sql);
}

// Joins keys and some values of all four tables into one text for comparing before and after. The
// IFNULL is needed because || with a NULL gives NULL, and group_concat would then drop that row.
const char* const kAllRows =
    "select (select group_concat(FULLPATH || '|' || IFNULL(NAME, '')) from OBJECT) || ';' || "
    "(select group_concat(LOCALLINKPATH || '|' || IFNULL(REMOTEPATH, '')) from OFFLINEFOLDERS) || "
    "';' || (select group_concat(MESSAGE) from ACTIVITY) || ';' || "
    "(select group_concat(VERSIONID || STATUS || NOTES) from VERSION);";

} // namespace

TEST_F(OfflineDBFixture, NewFileReachesVersionNineWithTheColumnsInOrder) {
    // Capturing starts before the file is created, so that the messages of the creation and of
    // each step are seen.
    LogCapture log("Sync");
    ASSERT_TRUE(open());

    std::string status, notes;
    EXPECT_EQ(9, m_db.getVersionInfo(status, notes));
    EXPECT_EQ("OK", status);
    EXPECT_EQ("Updated", notes);
    // The version is kept as a single row that changes, not as one row for each step passed.
    EXPECT_EQ(1, countOf(m_db.raw(), "select count(*) from VERSION;"));
    // Ordering by rowid lists the tables as they were created. The name filter leaves out SQLite's
    // own tables, such as the sequence table that AUTOINCREMENT brings with it.
    EXPECT_EQ((std::vector<std::string>{"OBJECT", "OFFLINEFOLDERS", "ACTIVITY", "VERSION"}),
              column(m_db.raw(), "select name from sqlite_master where type = 'table' and name "
                                 "not like 'sqlite%' order by rowid;"));
    EXPECT_EQ((std::vector<std::string>{"LOCALLINKPATH TEXT", "REMOTEPATH TEXT", "SYNCTYPE INTEGER",
                                        "SCHEDULE TEXT", "RECURSE TEXT", "LASTRUN TEXT",
                                        "LASTRUNTIMETAKEN TEXT", "TOTALFILES BIGINT",
                                        "TOTALSIZE BIGINT", "REMOTEDELETE TEXT", "SENDEMAIL TEXT",
                                        "FOLDERID TEXT", "FOLDERDEVICE INTEGER", "FOLDERINODE INTEGER",
                                        "FOLDERMOD INTEGER"}),
              upperColumns(m_db.raw(), "OFFLINEFOLDERS"));
    // The index is recognised by its table and the column in its SQL, so its name is free to
    // change.
    EXPECT_EQ(1, countOf(m_db.raw(), "select count(*) from sqlite_master where type = 'index' and "
                                     "tbl_name = 'OBJECT' and sql like '%(PARENT)%';"));
    EXPECT_EQ((std::vector<std::string>{"FULLPATH TEXT", "TYPE INTEGER", "NAME TEXT", "PARENT TEXT",
                                        "SIZE INTEGER", "MODIFIED INTEGER", "LOCALLINKPATH TEXT",
                                        "FILECRC TEXT", "FILEMOD TEXT", "LOCALMOD INTEGER",
                                        "LOCALCHANGED INTEGER", "LOCALINODE INTEGER"}),
              upperColumns(m_db.raw(), "OBJECT"));
    EXPECT_EQ((std::vector<std::string>{"ITEMID INTEGER", "DATE TEXT", "LEVEL INTEGER",
                                        "TYPE INTEGER", "MESSAGE TEXT", "FULLPATH TEXT",
                                        "LOCALLINKPATH TEXT", "FRIENDLY TEXT"}),
              upperColumns(m_db.raw(), "ACTIVITY"));
    EXPECT_EQ((std::vector<std::string>{"VERSIONID INTEGER", "STATUS TEXT", "NOTES TEXT"}),
              upperColumns(m_db.raw(), "VERSION"));
    // No duplicate-column failures: the steps find their columns present.
    EXPECT_EQ(0u, log.count("", Poco::Message::PRIO_ERROR)) << log.text();
    // Even a new file is first reported as version 1 and then taken through the upgrade steps, so
    // the steps must cope with tables that already have the newer columns.
    EXPECT_TRUE(log.contains("FOOfflineDB::DB Version is at 1", Poco::Message::PRIO_INFORMATION))
        << log.text();

    // Reopening logs the version line and nothing else.
    m_db.closeDB();
    log.clear();
    ASSERT_TRUE(open());
    // Must stop the test when it fails, because the next line reads the first entry.
    ASSERT_EQ(1u, log.lines().size()) << log.text();
    EXPECT_EQ("FOOfflineDB::DB Version is at 9", log.lines()[0].text);
    EXPECT_EQ(9, m_db.getVersionInfo(status, notes));
}

// The parameter is the schema version of the file that is opened.
class OfflineDBUpgrade : public OfflineDBFixture, public ::testing::WithParamInterface<int> {};

TEST_P(OfflineDBUpgrade, OlderFileReachesVersionNineWithItsRowsAndFillValues) {
    const int version = GetParam();
    // The old file has to be in place before open(), which would otherwise create a new one.
    execOnFile(dbPath(), oldFile(version));
    LogCapture log("Sync");
    ASSERT_TRUE(open()) << log.text();
    EXPECT_EQ(0u, log.count("", Poco::Message::PRIO_ERROR)) << log.text();

    std::string status, notes;
    EXPECT_EQ(9, m_db.getVersionInfo(status, notes));
    EXPECT_EQ("OK", status);
    EXPECT_EQ("Updated", notes);
    EXPECT_EQ(1, countOf(m_db.raw(), "select count(*) from VERSION;"));
    // Fifteen columns whatever the start: a version 1 file has six here and gains nine, a version
    // 8 file has eleven and gains the four folder columns. Names and order are not compared, since
    // added columns go to the end.
    EXPECT_EQ(15u, columnsOf(m_db.raw(), "OFFLINEFOLDERS").size());
    EXPECT_EQ(12u, columnsOf(m_db.raw(), "OBJECT").size());
    // Items are read by folder: an upgraded file gets the index too.
    EXPECT_EQ(1, countOf(m_db.raw(), "select count(*) from sqlite_master where type = 'index' and "
                                     "tbl_name = 'OBJECT' and sql like '%(PARENT)%';"));
    // Files before version 5 have seven columns here and gain the job path.
    EXPECT_EQ(8u, columnsOf(m_db.raw(), "ACTIVITY").size());

    // The job row: its own values, and the fill values of the columns the
    // upgrade added ('0' for the flags, 0 for the totals, 'N/A' for the
    // duration; 0, not recorded, for the local state of the item).
    auto job = m_db.getFOJobRecord("/home/u/Net");
    // Stops here if the job is missing, because the lines below dereference it.
    ASSERT_TRUE(job);
    EXPECT_EQ("/EXTERNAL/net", job->remotePath);
    EXPECT_EQ(0, job->syncType);
    EXPECT_EQ("daily", job->schedule);
    EXPECT_TRUE(job->recurse);
    EXPECT_EQ("2021-03-01 10:00:00", job->lastRun);
    // Each of these expectations turns at the version that brought the column. From there on the
    // file's own value must survive, and before it the fill value must appear: a version 6 file
    // gives "N/A", a version 7 file "3 secs".
    EXPECT_EQ(version >= 7 ? "3 secs" : "N/A", job->lastRunTimeTaken);
    EXPECT_EQ(version >= 2, job->remoteDelete);
    EXPECT_EQ(version >= 3, job->sendEmail);
    // The raw text is read as well, because a NULL flag would also read as false through the job
    // and hide a missing fill value.
    EXPECT_EQ(version >= 2 ? "1" : "0", scalarText(m_db.raw(), "select REMOTEDELETE from OFFLINEFOLDERS;"));
    EXPECT_EQ(version >= 3 ? "1" : "0", scalarText(m_db.raw(), "select SENDEMAIL from OFFLINEFOLDERS;"));
    EXPECT_EQ(version >= 6 ? "4|5" : "0|0",
              scalarText(m_db.raw(), "select TOTALFILES || '|' || TOTALSIZE from OFFLINEFOLDERS;"));
    // Checks the storage type too, since a total stored as the text '0' would look the same in the
    // comparison above.
    EXPECT_EQ("integer|integer",
              scalarText(m_db.raw(), "select typeof(TOTALFILES) || '|' || typeof(TOTALSIZE) from "
                                     "OFFLINEFOLDERS;"));
    // The job's folder was never marked: no id, no identity, no time.
    EXPECT_EQ("|0|0|0", scalarText(m_db.raw(), "select FOLDERID || '|' || FOLDERDEVICE || '|' || FOLDERINODE || "
                                               "'|' || FOLDERMOD from OFFLINEFOLDERS;"));

    auto item = m_db.getFORecord("/home/u/Net/it's.txt");
    ASSERT_TRUE(item);
    EXPECT_EQ(1, item->type);
    EXPECT_EQ("it's.txt", item->name);
    // Both numbers are larger than 32 bits can hold, so a narrowing read or a rewrite during the
    // upgrade would change them.
    EXPECT_EQ(6000000000LL, item->size);
    EXPECT_EQ(138341271670000000LL, item->modified);
    EXPECT_EQ(version >= 4 ? "abc" : "", item->fileCRC);
    EXPECT_EQ(version >= 4 ? "2021-01-02 03:04:05" : "", item->fileMod);
    // For files before version 4 the two columns are new. They must hold an empty text and not
    // NULL, which the item's strings alone would not show.
    EXPECT_EQ("text|text", scalarText(m_db.raw(), "select typeof(FILECRC) || '|' || "
                                                  "typeof(FILEMOD) from OBJECT;"));
    EXPECT_EQ(0, item->localModified);
    EXPECT_EQ(0, item->localChanged);
    EXPECT_EQ(0, item->localInode);
    EXPECT_EQ("integer|integer|integer",
              scalarText(m_db.raw(), "select typeof(LOCALMOD) || '|' || typeof(LOCALCHANGED) || '|' || "
                                     "typeof(LOCALINODE) from OBJECT;"));

    EXPECT_EQ(version >= 5 ? "/home/u/Net" : "",
              scalarText(m_db.raw(), "select LOCALLINKPATH from ACTIVITY;"));
    // The entry was written before the column existed in files older than version 5, and there too
    // it must get an empty text instead of NULL.
    EXPECT_EQ("text", scalarText(m_db.raw(), "select typeof(LOCALLINKPATH) from ACTIVITY;"));
    EXPECT_EQ("kept", scalarText(m_db.raw(), "select MESSAGE from ACTIVITY;"));
}

// Lists each version below 9, so every step is reached both as the first one to run and after
// earlier ones. A new schema version needs the former one added here.
INSTANTIATE_TEST_SUITE_P(EveryOlderVersion, OfflineDBUpgrade, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8));

TEST_F(OfflineDBFixture, FileWithoutVersionRowOrOfANewerVersionIsLeftAlone) {
    struct Case {
        const char* name;
        const char* versionSql;
        int expectedVersion;
    };
    // A VERSION table without a row is reported as -1. Version 10 is above what the code knows.
    // Neither may be upgraded, as the state of the tables is not known.
    const Case cases[] = {
        {"empty VERSION table", "DELETE FROM VERSION;", -1},
        {"version 10", "UPDATE VERSION SET VERSIONID = 10, NOTES = 'future';", 10},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, so nothing left by one case can affect the next.
        const std::string path = m_dir.file("case" + std::to_string(n++) + ".db");
        // A version 6 file: the step to 7 would run if the version were read
        // as 6.
        std::vector<std::string> fixture = oldFile(6);
        // Runs last, after the fixture has written its version row, and so overrides it.
        fixture.push_back(c.versionSql);
        execOnFile(path, fixture);
        // The CREATE statements of all tables and indexes, joined. A column or index added by a
        // step would change this text.
        const std::string schemaBefore = fileText(path, "select group_concat(sql, '\n') from "
                                                        "sqlite_master;");
        const std::string rowsBefore = fileText(path, kAllRows);

        LogCapture log("Sync");
        EXPECT_FALSE(m_db.openDB(path, ""));
        EXPECT_TRUE(log.contains("FOOfflineDB::DB Version is at " +
                                     std::to_string(c.expectedVersion) +
                                     "; Expected version is :9",
                                 Poco::Message::PRIO_ERROR))
            << log.text();
        std::string status = "unchanged", notes = "unchanged";
        // The database stays open after the refusal, so a caller can still ask which version was
        // found, and has to close it afterwards.
        EXPECT_EQ(c.expectedVersion, m_db.getVersionInfo(status, notes));
        // Closed before the file is read again through another connection.
        m_db.closeDB();
        EXPECT_EQ(schemaBefore, fileText(path, "select group_concat(sql, '\n') from sqlite_master;"));
        EXPECT_EQ(rowsBefore, fileText(path, kAllRows));
    }
}

TEST_F(OfflineDBFixture, StepThatCannotAddItsColumnKeepsTheVersionAndFails) {
    // OBJECT is a view: SQLite cannot add a column to it, so the step from
    // 3 to 4 fails. The file must not claim version 4 (or 9) without the
    // columns.
    std::vector<std::string> fixture = oldFile(
        3, {"CREATE TABLE OBJECTDATA (FULLPATH TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT "
            "TEXT, SIZE INTEGER, MODIFIED INTEGER, LOCALLINKPATH TEXT);",
            "CREATE VIEW OBJECT AS SELECT * FROM OBJECTDATA;"});
    // With these statements OBJECT has the seven columns of a version 3 file and no rows, while
    // the other tables are as usual.
    execOnFile(dbPath(), fixture);
    LogCapture log("Sync");
    EXPECT_FALSE(open());
    EXPECT_TRUE(log.contains("OfflineDB Exception updating to version 4...",
                             Poco::Message::PRIO_ERROR))
        << log.text();
    std::string status, notes;
    // The version has to stay at 3, since it decides where the next opening resumes. A higher
    // number would make that opening skip the missing columns for good.
    EXPECT_EQ(3, m_db.getVersionInfo(status, notes));
    EXPECT_EQ(7u, columnsOf(m_db.raw(), "OBJECT").size());
    // The steps before it stand; none after it ran.
    EXPECT_EQ(8u, columnsOf(m_db.raw(), "OFFLINEFOLDERS").size());
    // Seven columns means the step to version 5, which adds the job path here, was not tried after
    // the failure.
    EXPECT_EQ(7u, columnsOf(m_db.raw(), "ACTIVITY").size());

    // Once the obstacle is gone the next opening finishes the upgrade.
    m_db.closeDB();
    // The view must go first because the table takes over its name. OBJECT is then a real table
    // with the seven columns of version 3.
    execOnFile(dbPath(), {"DROP VIEW OBJECT;", "ALTER TABLE OBJECTDATA RENAME TO OBJECT;"});
    EXPECT_TRUE(open());
    EXPECT_EQ(9, m_db.getVersionInfo(status, notes));
    // Seven columns, two from the step to version 4 and three from the step to version 8.
    EXPECT_EQ(12u, columnsOf(m_db.raw(), "OBJECT").size());
}

TEST_F(OfflineDBFixture, VersionRowKeepsQuotesAndIsReplacedWhole) {
    ASSERT_TRUE(open());
    // The id stays 9 while both texts change. The single quotes would end an SQL text early if
    // they were pasted in unescaped.
    EXPECT_TRUE(m_db.setVersionInfo(9, "it's \"ok\"", "n'o%te_"));
    std::string status, notes;
    EXPECT_EQ(9, m_db.getVersionInfo(status, notes));
    EXPECT_EQ("it's \"ok\"", status);
    EXPECT_EQ("n'o%te_", notes);
    // Setting the same version again replaces the row instead of adding a second.
    EXPECT_EQ(1, countOf(m_db.raw(), "select count(*) from VERSION;"));
}

TEST_F(OfflineDBFixture, QuickCheckOfASoundFile) {
    ASSERT_TRUE(open());
    LogCapture log("Sync");
    EXPECT_TRUE(m_db.doQuickCheck());
    EXPECT_TRUE(log.contains("DB Quick Check Result: ok", Poco::Message::PRIO_TRACE)) << log.text();
    // Compacting must also succeed on a file that has just been created.
    EXPECT_TRUE(m_db.vacuumAll());
}

// The item look-up and writes keep their prepared statements between calls;
// a database object opened on another file must answer from that file.
TEST_F(OfflineDBFixture, KeptStatementsFollowTheFileOpenedLast) {
    const std::string first = m_dir.file("first.db");
    const std::string second = m_dir.file("second.db");
    ASSERT_TRUE(m_db.openDB(first, ""));
    Orvane::Sync::FOOfflineEntry entry("/j/a.txt", 1, "a.txt", "/j", 1, 2, "/j", "", "");
    ASSERT_TRUE(m_db.FOAddRecord(&entry));
    // Adding and finding the item uses the look-up and the insert once on the first file, so their
    // statements exist before the switch.
    ASSERT_TRUE(m_db.getFORecord("/j/a.txt"));

    execOnFile(second, oldFile(3));
    // Opened without a closeDB() in between: openDB itself has to let go of the first file and of
    // the statements bound to it.
    ASSERT_TRUE(m_db.openDB(second, ""));
    // Finding the item here would mean the look-up still ran against the first file.
    EXPECT_FALSE(m_db.getFORecord("/j/a.txt"));
    auto upgraded = m_db.getFORecord("/home/u/Net/it's.txt");
    ASSERT_TRUE(upgraded);
    // The second file started at version 3, so the look-up also has to work with a column that was
    // added during this opening.
    EXPECT_EQ("", upgraded->fileCRC);
    // The same key is accepted because the second file does not have it yet. An insert still bound
    // to the first file would clash with the row there.
    EXPECT_TRUE(m_db.FOAddRecord(&entry));
    // The fixture's own item and the one just added.
    EXPECT_EQ(2, countOf(m_db.raw(), "select count(*) from OBJECT;"));
    m_db.closeDB();
    // The first file still has its single item, so the second add did not go there.
    EXPECT_EQ("1", fileText(first, "select count(*) from OBJECT;"));
}
