// Sync database file: the tables of a new file, upgrades of older files,
// files that must be left alone, statistics and the quick check.
#include "SyncDBTestSupport.h"

#include "LogCapture.h"

#include <Poco/Message.h>

#include <fstream>
#include <map>

using namespace syncdbtest;
using Orvane::Sync::FSSyncDB;
using testsrv::LogCapture;

namespace {

// Id of the single OBJECT row that oldFile() writes. The tests compare it with the id read back
// through the record, so it must be a well-formed UUID in the form toString() gives.
const std::string ROW_ID = "11111111-2222-4333-8444-555555555555";

// Every table of a current file, with the declared type of every column.
const std::vector<std::pair<std::string, std::vector<std::string>>> kCurrentSchema = {
    {"OBJECT",
     {"OBJID TEXT", "TYPE INTEGER", "NAME TEXT", "PARENT TEXT", "FULLPATH TEXT", "SIZE INTEGER",
      "MODIFIED INTEGER", "ATTRIBS TEXT", "FLAGS TEXT", "FRIENDLY TEXT", "UPDATEDVERSION integer",
      "UPDATEDPEER TEXT", "CREATEDVERSION integer", "CREATEDPEER TEXT", "ISDELETED integer",
      "SYNCFOLDER TEXT", "LOCALPARENT TEXT", "LOCALFULLPATH TEXT", "FILECRC TEXT", "FILEMOD TEXT",
      "FILEID TEXT", "DEFERREDDELETE integer", "LOCALMODIFIED integer", "LOCALCHANGED integer",
      "LOCALINODE integer", "LOCALCRC TEXT", "LOCALHASH TEXT"}},
    {"ACTIVITY",
     {"ITEMID INTEGER", "DATE TEXT", "LEVEL INTEGER", "TYPE INTEGER", "MESSAGE TEXT",
      "FULLPATH TEXT", "FRIENDLY TEXT"}},
    {"SYNCFOLDERS", {"NAME TEXT", "STATUSSET TEXT"}},
    {"CONFIG", {"KEY TEXT", "NAME TEXT", "VALUE TEXT"}},
    {"VERSION", {"VERSIONID INTEGER", "STATUS TEXT", "NOTES TEXT"}},
    {"LIMITPATHS", {"PATH TEXT", "TOTALFILES BIGINT", "TOTALSIZE BIGINT"}},
    {"EXTERNALPATHS", {"PATH TEXT"}},
};

// Folds case before column declarations are compared, since the declared types mix spellings such
// as INTEGER and integer, and SQLite does not tell them apart.
std::string upper(std::string s) {
    // The cast to unsigned char matters because toupper() is undefined for negative values, which
    // a plain char can hold.
    for (char& c : s)
        c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The statements that make a file of an older schema version, with one row
// in every table. objectExtra adds columns to OBJECT beyond the version's own.
std::vector<std::string> oldFile(int version, const std::string& objectExtra = "") {
    // Three strings grow side by side: the column definitions, the column names for the INSERT and
    // the values. Each version block below must extend all three by the same columns in the same
    // order, or the INSERT fails or fills the wrong column.
    std::string object =
        "CREATE TABLE OBJECT (OBJID TEXT primary key, TYPE INTEGER, NAME TEXT, PARENT TEXT, "
        "FULLPATH TEXT, SIZE INTEGER, MODIFIED INTEGER, ATTRIBS TEXT, FLAGS TEXT, FRIENDLY TEXT, "
        "UPDATEDVERSION integer, UPDATEDPEER TEXT, CREATEDVERSION integer, CREATEDPEER TEXT, "
        "ISDELETED integer, SYNCFOLDER TEXT, LOCALPARENT TEXT, LOCALFULLPATH TEXT";
    // The INSERT names its columns, so columns added through objectExtra are left out of it and
    // start as NULL.
    std::string columns =
        "OBJID, TYPE, NAME, PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, FLAGS, FRIENDLY, "
        "UPDATEDVERSION, UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED, SYNCFOLDER, "
        "LOCALPARENT, LOCALFULLPATH";
    // The doubled quote is SQL escaping, so the stored name is it's.txt. A path with a quote in it
    // makes every lookup of this row test quoting as well.
    std::string values = "'" + ROW_ID +
                         "', 1, 'it''s.txt', '/u/d', '/u/d/it''s.txt', 42, 1000, 'x', '', 'F', 7, "
                         "'srv', 3, 'cli', 0, '/u', 'My Files/d', 'My Files/d/it''s.txt'";
    // Version 1 has 18 OBJECT columns, and these two make 20. There is no OBJECT block for version
    // 3, because that version changes LIMITPATHS instead.
    if (version >= 2) {
        object += ", FILECRC TEXT, FILEMOD TEXT";
        columns += ", FILECRC, FILEMOD";
        values += ", '123', '2020-01-02 03:04:05'";
    }
    if (version >= 4) {
        object += ", FILEID TEXT";
        columns += ", FILEID";
        values += ", '55'";
    }
    if (version >= 5) {
        object += ", DEFERREDDELETE integer";
        columns += ", DEFERREDDELETE";
        values += ", 0";
    }
    if (version >= 6) {
        object += ", LOCALMODIFIED integer";
        columns += ", LOCALMODIFIED";
        // A version 6 row holds 0 here while a version 7 row holds a real time, so the upgrade
        // test can tell a file that had the column but no usable time from one whose value must
        // survive.
        values += ", " + std::string(version >= 7 ? "1000" : "0");
    }
    if (version >= 7) {
        object += ", LOCALCHANGED integer, LOCALINODE integer";
        columns += ", LOCALCHANGED, LOCALINODE";
        values += ", 2000, 77";
    }
    if (version >= 8) {
        object += ", LOCALCRC TEXT";
        columns += ", LOCALCRC";
        values += ", '4242'";
    }
    // The extra text goes straight after the last column, so a caller has to begin it with a
    // comma, as in ", FILECRC TEXT".
    object += objectExtra + ");";
    std::string limit = "CREATE TABLE LIMITPATHS (PATH TEXT PRIMARY KEY";
    // Before version 3 the table has only PATH, so the row can't carry totals, and the upgrade
    // test expects 0 for both. From version 3 on, the row carries 5 and 6, which must be kept.
    std::string limitRow = "INSERT INTO LIMITPATHS (PATH) VALUES ('/u/keep');";
    if (version >= 3) {
        limit += ", TOTALFILES BIGINT DEFAULT 0, TOTALSIZE BIGINT DEFAULT 0";
        limitRow = "INSERT INTO LIMITPATHS (PATH, TOTALFILES, TOTALSIZE) VALUES ('/u/keep', 5, 6);";
    }
    limit += ");";
    // The tables come before their rows, and the VERSION row comes last. Tests append their own
    // statements to this list, and those run on a complete file: they can change or delete the
    // version row, or add a trigger that the fixture's own INSERT does not meet.
    return {
        object,
        "CREATE TABLE ACTIVITY (ITEMID INTEGER PRIMARY KEY AUTOINCREMENT, DATE TEXT, LEVEL INTEGER, "
        "TYPE INTEGER, MESSAGE TEXT, FULLPATH TEXT, FRIENDLY TEXT);",
        "CREATE TABLE SYNCFOLDERS (NAME TEXT PRIMARY KEY, STATUSSET TEXT);",
        "CREATE TABLE CONFIG (KEY TEXT, NAME TEXT, VALUE TEXT, PRIMARY KEY(KEY, NAME));",
        "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);",
        limit,
        "CREATE TABLE EXTERNALPATHS (PATH TEXT PRIMARY KEY);",
        "INSERT INTO OBJECT (" + columns + ") VALUES (" + values + ");",
        "INSERT INTO ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY) VALUES "
        "('2020-01-01 00:00:00', 2, 1, 'kept', 'My Files/a', 'me');",
        "INSERT INTO SYNCFOLDERS VALUES ('/u', 'server,7;');",
        "INSERT INTO CONFIG VALUES ('config', 'url', 'https://host.invalid');",
        limitRow,
        "INSERT INTO EXTERNALPATHS VALUES ('/EXTERNAL/net');",
        "INSERT INTO VERSION VALUES (" + std::to_string(version) + ", 'OK', '');",
    };
}

// One text for the whole schema, for comparing a file before and after. Sorting by name makes it
// independent of creation order. IFNULL is needed because automatic key indexes have a NULL sql:
// without it the joined text would be NULL and group_concat would drop that entry.
std::string schemaText(wxSQLite3Database& db) {
    return scalarText(db, "select group_concat(type || ':' || name || ':' || IFNULL(sql, ''), '\n') "
                          "from (select * from sqlite_master order by name);");
}

} // namespace

TEST_F(SyncDBFixture, NewFileHasTheSevenTablesAndTheCurrentVersion) {
    // The capture has to exist before the file is opened, as the messages checked below are
    // written during opening.
    LogCapture log("Sync");
    ASSERT_TRUE(open());

    // Ordering by rowid lists the tables as they were created, so the expected order is part of
    // the check. The name filter drops SQLite's internal tables, such as the one it keeps for
    // AUTOINCREMENT.
    EXPECT_EQ((std::vector<std::string>{"OBJECT", "ACTIVITY", "SYNCFOLDERS", "CONFIG", "VERSION",
                                        "LIMITPATHS", "EXTERNALPATHS"}),
              column(m_db.raw(), "select name from sqlite_master where type = 'table' and name "
                                 "not like 'sqlite%' order by rowid;"));
    // The vectors are compared whole, so a missing, extra, retyped or moved column fails. The
    // table name is printed, because the loop would not otherwise say which one differs.
    for (const auto& table : kCurrentSchema) {
        std::vector<std::string> expected;
        for (const std::string& c : table.second)
            expected.push_back(upper(c));
        std::vector<std::string> actual;
        for (const std::string& c : columnsOf(m_db.raw(), table.first))
            actual.push_back(upper(c));
        EXPECT_EQ(expected, actual) << table.first;
    }
    // No triggers or views; besides the keys' own, only the two path indexes.
    EXPECT_EQ("0", scalarText(m_db.raw(), "select count(*) from sqlite_master where type in "
                                          "('trigger', 'view');"));
    EXPECT_EQ((std::vector<std::string>{"OBJECT_FULLPATH", "OBJECT_LOCALFULLPATH"}),
              column(m_db.raw(), "select name from sqlite_master where type = 'index' and sql "
                                 "is not null order by name;"));

    std::string status, notes;
    EXPECT_EQ(9, m_db.getVersionInfo(status, notes));
    EXPECT_EQ("OK", status);
    EXPECT_EQ("Updated", notes);
    // Each upgrade step writes a version, so a single row shows that the new one replaces the old
    // instead of being added beside it.
    EXPECT_EQ("1", scalarText(m_db.raw(), "select count(*) from VERSION;"));
    EXPECT_EQ(0, m_db.getTotalFSFiles());
    EXPECT_EQ(0, m_db.getTotalFSSize());
    // The file ends at version 9 but reports version 2 on the way, so a new file passes through
    // the intermediate versions too.
    EXPECT_TRUE(log.contains("FSSyncDB::DB Version is at 2", Poco::Message::PRIO_INFORMATION));
    EXPECT_EQ(0u, log.count("", Poco::Message::PRIO_ERROR)) << log.text();

    // Opening it again changes nothing.
    m_db.closeDB();
    ASSERT_TRUE(open());
    EXPECT_EQ(9, m_db.getVersionInfo(status, notes));
    EXPECT_EQ("1", scalarText(m_db.raw(), "select count(*) from VERSION;"));
}

// Joins the database fixture with a test parameter, the schema version the old file is made with.
class SyncDBUpgrade : public SyncDBFixture, public ::testing::WithParamInterface<int> {};

TEST_P(SyncDBUpgrade, OlderFileIsUpgradedWithItsRowsIntact) {
    const int version = GetParam();
    // The old file is written before the database object opens that path, so that opening finds an
    // existing file and has to upgrade it.
    execOnFile(dbPath(), oldFile(version));
    LogCapture log("Sync");
    ASSERT_TRUE(open()) << log.text();
    EXPECT_EQ(0u, log.count("", Poco::Message::PRIO_ERROR)) << log.text();

    std::string status, notes;
    EXPECT_EQ(9, m_db.getVersionInfo(status, notes));
    EXPECT_EQ("OK", status);
    EXPECT_EQ("Updated", notes);
    EXPECT_EQ("1", scalarText(m_db.raw(), "select count(*) from VERSION;"));
    // Only the number of columns is compared here, not their order or types.
    for (const auto& table : kCurrentSchema)
        EXPECT_EQ(table.second.size(), columnsOf(m_db.raw(), table.first).size()) << table.first;

    auto record = m_db.getFSSyncRecord("/u/d/it's.txt");
    ASSERT_TRUE(record);
    EXPECT_EQ(ROW_ID, record->getId().toString());
    EXPECT_EQ("it's.txt", record->getName());
    EXPECT_EQ("My Files/d/it's.txt", record->getLocalFullPath());
    EXPECT_EQ(42, record->getSize());
    EXPECT_EQ(7, record->getUpdateVersion());
    // These checks follow one rule: a column the old version already had keeps its value, and a
    // column added by the upgrade reads as empty. For version 2, for example, the CRC is 123 but
    // the file ID is empty.
    EXPECT_EQ(version >= 2 ? "123" : "", record->getFileCRC());
    EXPECT_EQ(version >= 2 ? "2020-01-02 03:04:05" : "", record->getFileModTime());
    EXPECT_EQ(version >= 4 ? "55" : "", record->getFileID());
    EXPECT_EQ(0, record->getDeferredDelete());
    // Added columns hold values, not NULL, in the old rows.
    EXPECT_EQ("text", scalarText(m_db.raw(), "select typeof(FILEID) from OBJECT;"));
    // typeof() answers 'null' for a NULL, whatever a getter would make of it, so these queries
    // look at what is really stored.
    EXPECT_EQ("integer", scalarText(m_db.raw(), "select typeof(DEFERREDDELETE) from OBJECT;"));
    EXPECT_EQ("integer", scalarText(m_db.raw(), "select typeof(LOCALMODIFIED) from OBJECT;"));
    EXPECT_EQ("integer", scalarText(m_db.raw(), "select typeof(LOCALCHANGED) from OBJECT;"));
    EXPECT_EQ("integer", scalarText(m_db.raw(), "select typeof(LOCALINODE) from OBJECT;"));
    // Nor the checksum of its file's content: empty, so that a change of
    // the change time or inode counts as an edit, as before. A version 8
    // row keeps its CRC-32, without the SHA-256: a file whose time moved is
    // an edit for it until it is next placed or sent.
    EXPECT_EQ(version >= 8 ? "4242" : "", record->getLocalSum());
    EXPECT_EQ("text", scalarText(m_db.raw(), "select typeof(LOCALCRC) from OBJECT;"));
    // No older version has this column, so it is empty for every parameter, including version 8.
    EXPECT_EQ("", scalarText(m_db.raw(), "select LOCALHASH from OBJECT;"));
    EXPECT_EQ("text", scalarText(m_db.raw(), "select typeof(LOCALHASH) from OBJECT;"));
    // The limit is 7, not 6: versions 1 to 5 lack LOCALMODIFIED and version 6 stores 0 in it, and
    // both must come out as the unknown time.
    if (version < 7) {
        // A row of an older file does not know its file's exact time: the
        // whole second of its time decides, as before.
        EXPECT_EQ(Orvane::Sync::FSSyncRecord::UNKNOWN_LOCAL_TIME, record->getLocalModified());
        // Nor its change time and inode: any of them counts as unchanged.
        EXPECT_EQ(0, record->getLocalChanged());
        EXPECT_EQ(0, record->getLocalInode());
        // Size, change time and inode are the same in both calls, so only the file time decides.
        // 9999999 and 10000000 are one unit apart but on either side of a whole second, so the
        // first still matches the row and the second does not.
        EXPECT_TRUE(record->localFileUnchanged(Orvane::Sync::FSFileState{42, 9999999, 123456789, 77}));
        EXPECT_FALSE(record->localFileUnchanged(Orvane::Sync::FSFileState{42, 10000000, 123456789, 77}));
    } else {
        // The state a version 7 or 8 row kept stays as it was.
        EXPECT_EQ(1000, record->getLocalModified());
        EXPECT_EQ(2000, record->getLocalChanged());
        EXPECT_EQ(77, record->getLocalInode());
        // The second state differs from the first only in its change time, 2001 instead of 2000.
        // With a known change time, equal size and file time are not enough to count as unchanged.
        EXPECT_TRUE(record->localFileUnchanged(Orvane::Sync::FSFileState{42, 1000, 2000, 77}));
        EXPECT_FALSE(record->localFileUnchanged(Orvane::Sync::FSFileState{42, 1000, 2001, 77}));
    }

    // Starting from -1 makes a call that writes nothing visible, since neither expected result is
    // negative.
    std::int64_t files = -1, size = -1;
    m_db.getStatsForLimitFolder("/u/keep", files, size);
    EXPECT_EQ(version >= 3 ? 5 : 0, files);
    EXPECT_EQ(version >= 3 ? 6 : 0, size);
    EXPECT_EQ("integer", scalarText(m_db.raw(), "select typeof(TOTALFILES) from LIMITPATHS;"));

    EXPECT_EQ("https://host.invalid", m_db.getConfigValue("config", "url", ""));
    std::string set;
    EXPECT_TRUE(m_db.getStatusSet("/u", set));
    EXPECT_EQ("server,7;", set);
    EXPECT_TRUE(m_db.doesExternalPathExist("/EXTERNAL/net"));
    Orvane::Sync::FSActivityList entries;
    EXPECT_TRUE(m_db.activityCollectionGet(entries, -1));
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("kept", entries[0]->getMessage());
    // No updateStats() call comes before this, so the totals must already be right after opening:
    // one live file of 42 bytes.
    EXPECT_EQ(1, m_db.getTotalFSFiles());
    EXPECT_EQ(42, m_db.getTotalFSSize());
}

// The range ends one below the current version. When the schema moves on, the version that was
// current belongs here too, with its columns added to oldFile().
INSTANTIATE_TEST_SUITE_P(EveryOlderVersion, SyncDBUpgrade, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8));

TEST_F(SyncDBFixture, VersionOneFileWithALaterColumnKeepsItAndGainsTheRest) {
    std::vector<std::string> fixture = oldFile(1, ", FILECRC TEXT");
    // The fixture's INSERT does not name the extra column, so its value is set afterwards.
    fixture.push_back("UPDATE OBJECT SET FILECRC = '999';");
    execOnFile(dbPath(), fixture);
    ASSERT_TRUE(open());

    std::string status, notes;
    EXPECT_EQ(9, m_db.getVersionInfo(status, notes));
    auto record = m_db.getFSSyncRecord("/u/d/it's.txt");
    ASSERT_TRUE(record);
    // Version 2 brings both FILECRC and FILEMOD. The existing column must keep 999 and its partner
    // must still be added, since SQLite refuses to add a column that is already there.
    EXPECT_EQ("999", record->getFileCRC());
    EXPECT_EQ("", record->getFileModTime());
    EXPECT_EQ("", record->getFileID());
    // 18 columns of version 1, the one added early and the 8 others make 27.
    EXPECT_EQ(27u, columnsOf(m_db.raw(), "OBJECT").size());
}

TEST_F(SyncDBFixture, NewerFileIsLeftAlone) {
    std::vector<std::string> fixture = oldFile(8, ", LOCALHASH TEXT, FUTURE TEXT");
    // Version 10 is one above the current 9, the smallest number that counts as newer.
    fixture.push_back("UPDATE VERSION SET VERSIONID = 10, NOTES = 'future';");
    execOnFile(dbPath(), fixture);
    std::string before;
    {
        // A separate connection reads the schema, and the block closes it before the object under
        // test opens the file.
        wxSQLite3Database db;
        db.Open(dbPath());
        before = schemaText(db);
    }
    // Opening reports failure, yet the connection stays usable: the checks below read the version
    // and schema through it.
    EXPECT_FALSE(open());
    std::string status, notes;
    EXPECT_EQ(10, m_db.getVersionInfo(status, notes));
    EXPECT_EQ("future", notes);
    EXPECT_EQ(before, schemaText(m_db.raw()));
}

TEST_F(SyncDBFixture, FileWithoutVersionRowIsNotUpgraded) {
    std::vector<std::string> fixture = oldFile(1);
    fixture.push_back("DELETE FROM VERSION;");
    execOnFile(dbPath(), fixture);
    EXPECT_FALSE(open());
    // Preset texts show that a missing row gives -1 and leaves the caller's status alone.
    std::string status = "unchanged", notes = "unchanged";
    EXPECT_EQ(-1, m_db.getVersionInfo(status, notes));
    EXPECT_EQ("unchanged", status);
    // 18 columns in OBJECT and one in LIMITPATHS is the version 1 layout, so no upgrade step ran.
    EXPECT_EQ(18u, columnsOf(m_db.raw(), "OBJECT").size());
    EXPECT_EQ(1u, columnsOf(m_db.raw(), "LIMITPATHS").size());
}

TEST_F(SyncDBFixture, UpgradeStepThatCannotWriteItsVersionLeavesTheFileAsItWas) {
    std::vector<std::string> fixture = oldFile(3);
    // The trigger lets the step add its column but aborts the version INSERT that belongs to it.
    // It is appended after the fixture's own version row, which it would otherwise refuse.
    fixture.push_back("CREATE TRIGGER refuse_version BEFORE INSERT ON VERSION BEGIN "
                      "SELECT RAISE(ABORT, 'version refused'); END;");
    execOnFile(dbPath(), fixture);
    LogCapture log("Sync");
    EXPECT_FALSE(open());
    EXPECT_TRUE(log.contains("FSSyncDB Exception while adding column FILEID and updating to version 4",
                             Poco::Message::PRIO_ERROR))
        << log.text();
    std::string status, notes;
    EXPECT_EQ(3, m_db.getVersionInfo(status, notes));
    // The column added by the step went back with it.
    EXPECT_EQ(20u, columnsOf(m_db.raw(), "OBJECT").size());
}

TEST_F(SyncDBFixture, VersionRowKeepsQuotesAndIsReplacedWhole) {
    ASSERT_TRUE(open());
    // The texts hold both kinds of quote and the LIKE wildcards, which must be stored as plain
    // characters. The number equals the one already stored, so the row is replaced under the same
    // key.
    EXPECT_TRUE(m_db.setVersionInfo(9, "it's \"ok\"", "n'o%te_"));
    std::string status, notes;
    EXPECT_EQ(9, m_db.getVersionInfo(status, notes));
    EXPECT_EQ("it's \"ok\"", status);
    EXPECT_EQ("n'o%te_", notes);
    EXPECT_EQ("1", scalarText(m_db.raw(), "select count(*) from VERSION;"));
}

TEST_F(SyncDBFixture, StatisticsCountOnlyLiveUnskippedFiles) {
    ASSERT_TRUE(open());
    // (type, flags, deleted, size): only the first and the NULL-flag row count.
    m_db.raw().ExecuteUpdate(
        "INSERT INTO OBJECT (OBJID, TYPE, FLAGS, ISDELETED, SIZE) VALUES "
        "('a', 1, '', 0, 100), ('b', 1, 'SKIP', 0, 1000), ('c', 1, '', 1, 10000), "
        "('d', 0, '', 0, 100000), ('e', 1, NULL, 0, 5), ('f', 1, 'READONLY', 0, 7);");
    // The rows were inserted behind the object's back, so the totals have to be worked out again.
    // Rows a, e and f count, giving 100 + 5 + 7 = 112. Row b is skipped, c is deleted and d has
    // type 0; their larger sizes would show up at once in the sum.
    m_db.updateStats();
    EXPECT_EQ(3, m_db.getTotalFSFiles());
    EXPECT_EQ(112, m_db.getTotalFSSize());

    m_db.raw().ExecuteUpdate("DELETE FROM OBJECT;");
    // In SQL the sum over no rows is NULL, and the total must still read as 0.
    m_db.updateStats();
    EXPECT_EQ(0, m_db.getTotalFSFiles());
    EXPECT_EQ(0, m_db.getTotalFSSize());
}

TEST_F(SyncDBFixture, IgnoredCountsAndResetOfStatistics) {
    ASSERT_TRUE(open());
    // The flag selects one of two separate counters, so different numbers are used to show that
    // they don't mix.
    m_db.setIgnoredFileCount(4, false);
    m_db.setIgnoredFileCount(1, true);
    m_db.setTotalIgnoredFilesSize(4096);
    EXPECT_EQ(4u, m_db.getIgnoredFileCount(false));
    EXPECT_EQ(1u, m_db.getIgnoredFileCount(true));
    EXPECT_EQ(4096u, m_db.getTotalIgnoredFilesSize());
    // This reset clears the counter kept under false and the ignored size, but the counter kept
    // under true stays at 1.
    m_db.resetSyncData(true);
    EXPECT_EQ(0u, m_db.getIgnoredFileCount(false));
    EXPECT_EQ(0u, m_db.getTotalIgnoredFilesSize());
    EXPECT_EQ(1u, m_db.getIgnoredFileCount(true));
}

TEST_F(SyncDBFixture, QuickCheckPassesAGoodFileAndFailsADamagedOne) {
    ASSERT_TRUE(open());
    EXPECT_TRUE(m_db.doQuickCheck());
    // The filler makes the file large enough to damage in the middle: 2000 rows of 500 characters
    // are about 1 MB, while the overwritten range ends at 196608 bytes.
    m_db.raw().ExecuteUpdate("CREATE TABLE FILLER (V TEXT);");
    // One transaction for all rows, because otherwise each INSERT would be committed to disk by
    // itself.
    m_db.raw().Begin();
    for (int i = 0; i < 2000; ++i)
        m_db.raw().ExecuteUpdate("INSERT INTO FILLER VALUES (printf('%0500d', " +
                                 std::to_string(i) + "));");
    m_db.raw().Commit();
    // Closing first releases the file, so the next opening reads the damaged bytes and not pages
    // cached by this connection.
    m_db.closeDB();

    // Overwrite pages in the middle of the file.
    {
        // Opening for both input and output keeps the existing content; output alone would
        // truncate the file.
        std::fstream f(dbPath(), std::ios::in | std::ios::out | std::ios::binary);
        // The junk covers 32768 bytes from offset 163840, which leaves the header at the start of
        // the file intact.
        f.seekp(40 * 4096);
        const std::string junk(8 * 4096, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    // Opening a damaged file may succeed, fail or throw, depending on which pages it touches. All
    // of these are accepted here, as only the quick check's answer matters.
    try {
        open();
    } catch (const wxSQLite3Exception&) {
    }
    EXPECT_FALSE(m_db.doQuickCheck());
}

namespace {

// Id of the row put into the first file, different from ROW_ID so that an answer shows which file
// it came from.
const std::string OTHER_ID = "99999999-8888-4777-8666-555555555555";

// What the lookups that keep their statements answer for the paths of the
// fixture row and for one id, in one line: which row each answer came from.
std::string lookups(FSSyncDB& db, const std::string& id) {
    const std::string local = "My Files/d/it's.txt";
    // A record is shown by id, file ID and deferred mark, the parts that differ between the files
    // or change in an upgrade. A lookup that finds nothing shows as "none" instead of
    // dereferencing a null pointer.
    auto show = [](const Orvane::Sync::FSSyncRecordPtr& r) {
        return r ? r->getId().toString() + " fileid '" + r->getFileID() + "' deferred " +
                       std::to_string(r->getDeferredDelete())
                 : std::string("none");
    };
    const Poco::UUID uuid(id);
    // Two lookups go by id, one by local path for the file ID, and two fetch the whole record by
    // server or local path. Joining them lets one comparison cover all five and print the one that
    // went wrong.
    return std::string(db.doesObjectExist(uuid) ? "exists" : "absent") + " | local '" +
           db.getLocalFullPathFromUUID(uuid) + "' | fileid '" + db.getFileIDFromDB(local) +
           "' | by server: " + show(db.getFSSyncRecord("/u/d/it's.txt")) +
           " | by local: " + show(db.getFSSyncRecordFromLocalFullPath(local));
}

// The expected answer when all lookups find the same row. Its layout must match lookups()
// character for character, so the two have to be changed together.
std::string found(const std::string& id, const std::string& fileID, int deferred = 0) {
    const std::string row = id + " fileid '" + fileID + "' deferred " + std::to_string(deferred);
    return "exists | local 'My Files/d/it's.txt' | fileid '" + fileID + "' | by server: " + row +
           " | by local: " + row;
}

} // namespace

// The lookups keep their prepared statements between calls; a database
// object opened on another file (closed first, or opened over the open one)
// must answer from the new file, upgraded on opening, never from the old.
TEST_F(SyncDBFixture, LookupsAnswerFromTheFileOpenedLast) {
    struct Case {
        const char* name;
        bool closeFirst;
        int version;
        const char* fileID;
    };
    const Case cases[] = {{"closed, then a version 4 file opened", true, 4, "55"},
                          {"a version 1 file opened over the open one", false, 1, ""}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case its own pair of files, so nothing is left over from the case
        // before.
        const std::string first = m_dir.file("first" + std::to_string(n) + ".db");
        const std::string second = m_dir.file("second" + std::to_string(n) + ".db");
        ++n;
        ASSERT_TRUE(m_db.openDB(first, ""));
        m_db.raw().ExecuteUpdate(
            "INSERT INTO OBJECT (OBJID, FULLPATH, LOCALFULLPATH, ISDELETED, FILEID, "
            "DEFERREDDELETE) VALUES ('" + OTHER_ID + "', '/u/d/it''s.txt', "
            "'My Files/d/it''s.txt', 0, 'first', 0);");
        // This is more than a check of the first file: it makes the lookups prepare their
        // statements there, which the switch below depends on. The row has the same paths as the
        // fixture row, so a statement left on the old file would find a row and give a wrong
        // answer, not an empty one.
        EXPECT_EQ(found(OTHER_ID, "first"), lookups(m_db, OTHER_ID));

        execOnFile(second, oldFile(c.version));
        // The kept statements go before the connection they were made on.
        LogCapture closing("root", Poco::Message::PRIO_WARNING);
        if (c.closeFirst)
            m_db.closeDB();
        LogCapture log("Sync");
        ASSERT_TRUE(m_db.openDB(second, ""));
        EXPECT_FALSE(closing.contains("statements are still open")) << closing.text();
        EXPECT_EQ(found(ROW_ID, c.fileID), lookups(m_db, ROW_ID));
        // The first file's id must be unknown now, as a lookup still tied to that file would find
        // it.
        EXPECT_FALSE(m_db.doesObjectExist(Poco::UUID(OTHER_ID)));
        EXPECT_EQ(0u, log.count("", Poco::Message::PRIO_ERROR)) << log.text();
        // Leaves the object closed, so the next case starts by opening its first file and not by
        // replacing this one.
        m_db.closeDB();
    }
}

// A lookup leaves no statement running on the connection: an upgrade on the
// same connection (which changes the schema) still runs, and the lookups
// then read the upgraded table.
TEST_F(SyncDBFixture, LookupsLeaveTheConnectionFreeForAnUpgradeAndFollowIt) {
    execOnFile(dbPath(), oldFile(4));
    ASSERT_TRUE(open());
    // Runs every lookup once, so their statements exist on this connection before its schema is
    // changed.
    EXPECT_EQ(found(ROW_ID, "55"), lookups(m_db, ROW_ID));

    // The file goes back to version 4 on the connection the lookups use.
    m_db.raw().ExecuteUpdate("ALTER TABLE OBJECT DROP COLUMN DEFERREDDELETE;");
    m_db.raw().ExecuteUpdate("UPDATE VERSION SET VERSIONID = 4;");
    LogCapture log("Sync");
    EXPECT_EQ(9, m_db.doVersionUpdates());
    EXPECT_EQ(0u, log.count("", Poco::Message::PRIO_ERROR)) << log.text();
    EXPECT_EQ(27u, columnsOf(m_db.raw(), "OBJECT").size());

    // The value is set to 1 because the added column starts at 0: only a lookup that reads the new
    // column can show the change.
    m_db.raw().ExecuteUpdate("UPDATE OBJECT SET DEFERREDDELETE = 1;");
    EXPECT_EQ(found(ROW_ID, "55", 1), lookups(m_db, ROW_ID));
}

// The object never opens a file. Each call must come back with its failure value, the caller's
// default or an empty result instead of using a connection that is not there.
TEST(SyncDBUnopened, OperationsAnswerTheirEmptyForms) {
    FSSyncDB db;
    std::string status, notes;
    EXPECT_EQ(-1, db.getVersionInfo(status, notes));
    EXPECT_FALSE(db.setVersionInfo(5, "OK", ""));
    EXPECT_FALSE(db.doQuickCheck());
    EXPECT_EQ("d", db.getConfigValue("APP", "LIMITSYNC", "d"));
    EXPECT_FALSE(db.getFSSyncRecord("/x"));
    Orvane::Sync::FSActivityPtr entry = std::make_shared<Orvane::Sync::FSActivity>();
    EXPECT_FALSE(db.activityAdd(entry));
    EXPECT_EQ("<activities></activities>", db.activityCollectionGetXML(-1, 0, 0));
    Orvane::DataSync::DataSyncStore store;
    // The preset -1 shows that a refused save leaves the caller's count untouched.
    int count = -1;
    Poco::Event stop;
    EXPECT_FALSE(db.saveDataStore("/u", store, count, stop, "/tmp"));
    EXPECT_EQ(-1, count);
}
