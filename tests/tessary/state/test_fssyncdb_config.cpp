// Sync database: configuration values, resets, limit and external paths,
// the sync-folder reconciliation and the path conversions.
#include "SyncDBTestSupport.h"

#include "LogCapture.h"

#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <set>

using namespace syncdbtest;
using Orvane::Sync::FSSyncDB;
using Orvane::Sync::FSSyncRecord;
using Orvane::Sync::FSSyncRecordPtr;

namespace {

// Opens a database for each test and adds helpers to store object records and count table rows.
// Many tests look at the tables through the raw connection, so a method is not checked merely
// against its own counterpart.
class SyncDBConfig : public SyncDBFixture {
protected:
    void SetUp() override { ASSERT_TRUE(open()); }

    // Stores one record under a sync folder. Type 1 is counted as a file and type 0 as a folder by
    // the statistics. The path is built as parent + "/" + local, so with the default empty parent
    // it is "/a.txt".
    void addRecord(const std::string& folder, const std::string& local, int type = 1,
                   std::int64_t size = 10, const std::string& parent = "",
                   const std::string& flags = "", bool deleted = false) {
        // A random id per record lets a test add as many as it likes without two sharing a key.
        Orvane::DataSync::DataSyncRecord base(Poco::UUIDGenerator::defaultGenerator().createRandom(),
                                              1, "s", 1, "s", deleted ? 1 : 0, 0, "", 0);
        FSSyncRecord r(base, type, local, parent, parent + "/" + local, size, 0, "", flags, "",
                       folder, "", local, "", "", "");
        ASSERT_TRUE(m_db.FSSyncRecordAdd(&r, ""));
    }

    std::string count(const std::string& table) {
        return scalarText(m_db.raw(), "select count(*) from " + table + ";");
    }
};

RecordPtr folderRecord(RecordMap::Map fields) { return Cirvault::makeRecord(std::move(fields)); }

// For comparisons where the order does not matter. A set also hides duplicates, so tests that care
// about them check the size of the vector too.
std::set<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST_F(SyncDBConfig, ValuesRoundTripExactly) {
    // Reading with a default must not store it, which the next check confirms.
    EXPECT_EQ("0", m_db.getConfigValue("APP", "LIMITSYNC", "0"));
    EXPECT_FALSE(m_db.doesConfigExist("APP", "LIMITSYNC"));
    m_db.setConfigValue("APP", "LIMITSYNC", "1");
    EXPECT_EQ("1", m_db.getConfigValue("APP", "LIMITSYNC", "0"));
    m_db.setConfigValue("APP", "LIMITSYNC", "0");
    // The default now differs from the stored "0", so the answer can only come from the table. The
    // single row shows that the second write replaced the first.
    EXPECT_EQ("0", m_db.getConfigValue("APP", "LIMITSYNC", "1"));
    EXPECT_EQ("1", count("CONFIG"));

    // The last value needs its explicit length of 3, as a plain literal would end at the NUL byte.
    // The empty value differs from the default "default", so the loop also shows that an empty
    // value is not taken for a missing one.
    const std::string values[] = {"it's \"quoted\" ''", "Grüße, 日本語, emoji \xF0\x9F\x98\x80",
                                  "", "%_\\ ; DROP TABLE CONFIG; --", std::string("a\0b", 3)};
    int i = 0;
    for (const std::string& v : values) {
        const std::string name = "na'me" + std::to_string(i++);
        m_db.setConfigValue("con'fig", name, v);
        EXPECT_TRUE(m_db.doesConfigExist("con'fig", name));
        EXPECT_EQ(v, m_db.getConfigValue("con'fig", name, "default")) << name;
    }
    // A NULL value reads as the empty text.
    m_db.raw().ExecuteUpdate("INSERT INTO CONFIG VALUES ('config', 'nullvalue', NULL);");
    EXPECT_EQ("", m_db.getConfigValue("config", "nullvalue", "default"));
}

// Many rows of a section are stored, or removed, in one transaction: new
// names are added, known ones take their new value (no second row), other
// sections are not touched, and a row that cannot be written leaves none of
// the batch stored.
TEST_F(SyncDBConfig, ManyValuesOfASectionAreStoredOrRemovedTogether) {
    m_db.setConfigValue("SENT", "/a", "old");
    m_db.setConfigValue("OTHER", "/a", "other section");
    ASSERT_TRUE(m_db.setConfigValues("SENT", {{"/a", "new"}, {"/b", "b"}, {"/c's", "c"}}));
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"/a", "new"}, {"/b", "b"}, {"/c's", "c"}}),
              m_db.getConfigValues("SENT"));
    EXPECT_EQ("other section", m_db.getConfigValue("OTHER", "/a", ""));
    // Three rows of SENT and one of OTHER: "/a" was updated in place. A section that lost the
    // comparison on its name would have changed the OTHER row as well.
    EXPECT_EQ("4", count("CONFIG"));
    // An empty batch counts as success and leaves the section alone, here and for the removal
    // below.
    EXPECT_TRUE(m_db.setConfigValues("SENT", {}));

    // The trigger makes SQLite refuse one particular name, which produces a failure in the middle
    // of a batch.
    m_db.raw().ExecuteUpdate("CREATE TRIGGER refuse BEFORE INSERT ON CONFIG WHEN NEW.NAME = '/refused' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // "/b" comes before the refused row, so its new value has to be rolled back. "/d" comes after
    // it and must not be written either.
    EXPECT_FALSE(m_db.setConfigValues("SENT", {{"/b", "changed"}, {"/refused", "x"}, {"/d", "d"}}));
    EXPECT_EQ("b", m_db.getConfigValue("SENT", "/b", "")) << "a batch is stored whole or not at all";
    EXPECT_FALSE(m_db.doesConfigExist("SENT", "/d"));
    m_db.raw().ExecuteUpdate("DROP TRIGGER refuse;");

    // A name that was never stored does not make the removal fail, and the other names are still
    // removed.
    ASSERT_TRUE(m_db.deleteConfigValues("SENT", {"/a", "/c's", "/never stored"}));
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"/b", "b"}}), m_db.getConfigValues("SENT"));
    EXPECT_EQ("other section", m_db.getConfigValue("OTHER", "/a", ""));
    EXPECT_TRUE(m_db.deleteConfigValues("SENT", {}));
}

TEST_F(SyncDBConfig, ResetsKeepWhatTheyPromise) {
    // The second round fills a database that has already been reset, so it also shows that the
    // tables remain usable afterwards.
    for (const bool keepConfig : {true, false}) {
        m_db.setConfigValue("config", "url", "https://host.invalid");
        addRecord("/u", "a.txt");
        ASSERT_TRUE(m_db.setStatusSet("/u", "server,1;"));
        m_db.updateExternalPaths({"/EXTERNAL/x"});
        m_db.addLimitPaths({"/u/docs"});
        Orvane::Sync::FSActivityPtr entry = std::make_shared<Orvane::Sync::FSActivity>(
            Orvane::Sync::FSActivity::LEVEL_NORMAL, Orvane::Sync::FSActivity::TYPE_UPLOAD, "m", "p",
            "f");
        ASSERT_TRUE(m_db.activityAdd(entry));
        m_db.updateStats();
        // The totals must be above zero here, or the zeros checked after the reset would prove
        // nothing.
        EXPECT_EQ(1, m_db.getTotalFSFiles());

        m_db.resetSyncData(keepConfig);
        EXPECT_EQ(keepConfig ? "1" : "0", count("CONFIG"));
        EXPECT_EQ("0", count("OBJECT"));
        EXPECT_EQ("0", count("ACTIVITY"));
        EXPECT_EQ("0", count("SYNCFOLDERS"));
        EXPECT_EQ("0", count("EXTERNALPATHS"));
        // Limit paths and the version row survive both kinds of reset. In the second round the
        // same limit path is added again and is still stored once.
        EXPECT_EQ("1", count("LIMITPATHS"));
        EXPECT_EQ("1", count("VERSION"));
        EXPECT_EQ(0, m_db.getTotalFSFiles());
        EXPECT_EQ(0, m_db.getTotalFSSize());
    }
    m_db.setConfigValue("config", "url", "x");
    m_db.resetConfigData();
    EXPECT_EQ("0", count("CONFIG"));
}

TEST_F(SyncDBConfig, LimitPathsGoOnPastADuplicate) {
    m_db.addLimitPaths({"/u/b"});
    // "/u/b" is already stored. The two paths after it must still be added, so a duplicate may not
    // end the loop or undo the others.
    m_db.addLimitPaths({"/u/a", "/u/b", "/u/it's", "/u/c"});
    std::vector<std::string> paths;
    m_db.getLimitPaths(paths);
    EXPECT_EQ((std::set<std::string>{"/u/a", "/u/b", "/u/it's", "/u/c"}), asSet(paths));
    EXPECT_EQ(4u, paths.size());

    // Rows inserted with the path alone read as zero statistics.
    std::int64_t files = -1, size = -1;
    m_db.getStatsForLimitFolder("/u/a", files, size);
    EXPECT_EQ(0, files);
    EXPECT_EQ(0, size);
    m_db.raw().ExecuteUpdate("UPDATE LIMITPATHS SET TOTALFILES = 3, TOTALSIZE = 4096 WHERE PATH = '/u/c';");
    m_db.getStatsForLimitFolder("/u/c", files, size);
    EXPECT_EQ(3, files);
    EXPECT_EQ(4096, size);
    // An unknown path sets the file count to 0, so a caller does not keep the 3 from the previous
    // call.
    m_db.getStatsForLimitFolder("/absent", files, size);
    EXPECT_EQ(0, files);

    m_db.clearAllLimitPaths();
    paths.clear();
    m_db.getLimitPaths(paths);
    EXPECT_TRUE(paths.empty());
}

TEST_F(SyncDBConfig, ExternalPathsFollowTheGivenList) {
    struct Case {
        std::vector<std::string> stored;
        std::vector<std::string> given;
        std::set<std::string> expected;
    };
    // The first case needs all three outcomes at once: A is added, B stays and C is removed. The
    // second empties the table, and the third gives the same path twice.
    const Case cases[] = {
        {{"B", "C"}, {"A", "B"}, {"A", "B"}},
        {{"B", "C"}, {}, {}},
        {{}, {"A", "A", "it's"}, {"A", "it's"}},
    };
    for (const Case& c : cases) {
        m_db.clearAllExternalPaths();
        for (const auto& p : c.stored) {
            // The starting rows are inserted directly, so the case does not depend on
            // updateExternalPaths, the method being tested.
            wxSQLite3Statement st = m_db.raw().PrepareStatement("insert into EXTERNALPATHS values (?1);");
            st.Bind(1, p);
            st.ExecuteUpdate();
        }
        m_db.updateExternalPaths(c.given);
        std::vector<std::string> paths;
        m_db.getExternalPaths(paths);
        EXPECT_EQ(c.expected, asSet(paths));
        EXPECT_EQ(c.expected.size(), paths.size());
        for (const auto& p : c.expected)
            EXPECT_TRUE(m_db.doesExternalPathExist(p)) << p;
    }
    EXPECT_FALSE(m_db.doesExternalPathExist("Z"));
}

TEST_F(SyncDBConfig, SyncFolderReconciliationReportsAndRemoves) {
    // D is stored locally but missing from the list given later, so it has to go together with its
    // two records. DD has a record but no stored sync folder, and its record must survive the
    // removal of D.
    ASSERT_TRUE(m_db.setStatusSet("A", "server,1;"));
    ASSERT_TRUE(m_db.setStatusSet("B", "server,1;"));
    ASSERT_TRUE(m_db.setStatusSet("D", "server,1;"));
    addRecord("A", "a.txt", 1, 100);
    addRecord("D", "d1.txt", 1, 1000);
    addRecord("D", "d2", 0, 0);
    addRecord("DD", "dd.txt", 1, 5);  // a folder whose name starts like D's
    m_db.updateStats();
    EXPECT_EQ(3, m_db.getTotalFSFiles());

    // A matches its stored status set and is not reported. B differs, while C and DD have no
    // stored one, so these three are.
    const RecordList records = {
        folderRecord({{"name", "A"}, {"statusset", "server,1;"}}),
        folderRecord({{"name", "B"}, {"statusset", "server,2;"}, {"skipdetect", "1"}}),
        folderRecord({{"name", "C"}, {"statusset", "server,1;"}, {"skipdetect", "yes"}}),
        folderRecord({{"name", "DD"}, {"statusset", ""}}),
    };
    FSSyncDB::FolderReport report;
    std::string message;
    ASSERT_TRUE(m_db.updateSyncFolderList(records, report, "acct", message));

    // The flag is true for B, whose skipdetect is "1". It is false for C, where the value is
    // "yes", and for DD, which has none.
    EXPECT_EQ((FSSyncDB::FolderReport{{"B", true}, {"C", false}, {"DD", false}}), report);
    EXPECT_EQ("", message);
    std::vector<std::string> folders;
    ASSERT_TRUE(m_db.getSyncFolders(folders));
    // Reported folders are not added by this call: C and DD are still absent, and only D was
    // removed.
    EXPECT_EQ((std::set<std::string>{"A", "B"}), asSet(folders));
    EXPECT_EQ("0", scalarText(m_db.raw(), "select count(*) from OBJECT where SYNCFOLDER = 'D';"));
    EXPECT_EQ("2", count("OBJECT"));
    // The totals follow the removal without another updateStats: a.txt with 100 and dd.txt with 5
    // remain, so 2 files and 105 bytes.
    EXPECT_EQ(2, m_db.getTotalFSFiles());
    EXPECT_EQ(105, m_db.getTotalFSSize());
}

TEST_F(SyncDBConfig, EmptyFolderListRemovesEveryFolderAndItsRecords) {
    ASSERT_TRUE(m_db.setStatusSet("A", "server,1;"));
    addRecord("A", "a.txt");
    FSSyncDB::FolderReport report;
    std::string message;
    // An empty list is taken as "no folders" and not as an error, so the stored folder and its
    // record are removed and the totals drop to zero.
    ASSERT_TRUE(m_db.updateSyncFolderList({}, report, "", message));
    EXPECT_TRUE(report.empty());
    EXPECT_EQ("0", count("SYNCFOLDERS"));
    EXPECT_EQ("0", count("OBJECT"));
    EXPECT_EQ(0, m_db.getTotalFSFiles());
}

TEST_F(SyncDBConfig, TeamFolderOfAnotherAccountIsNeitherComparedNorRemoved) {
    ASSERT_TRUE(m_db.setStatusSet("Team", "server,1;"));
    addRecord("Team", "t.txt");
    // Both status sets differ from anything stored. Team belongs to an account other than the
    // "acct" passed in, so it is left as it is and only the message is set. Mine belongs to "acct"
    // and is reported like an ordinary folder.
    const RecordList records = {
        folderRecord({{"name", "Team"}, {"statusset", "server,9;"}, {"teamfolder", "1"},
                      {"teamfolderaccount", "other"}}),
        folderRecord({{"name", "Mine"}, {"statusset", "server,9;"}, {"teamfolder", "1"},
                      {"teamfolderaccount", "acct"}}),
    };
    FSSyncDB::FolderReport report;
    std::string message = "";
    ASSERT_TRUE(m_db.updateSyncFolderList(records, report, "acct", message));
    EXPECT_EQ("Team Folder available locally is not matching Server configured, Sync needs restart",
              message);
    EXPECT_EQ((FSSyncDB::FolderReport{{"Mine", false}}), report);
    std::string set;
    EXPECT_TRUE(m_db.getStatusSet("Team", set));
    EXPECT_EQ("server,1;", set);
    EXPECT_EQ("1", count("OBJECT"));
}

TEST_F(SyncDBConfig, FolderStatisticsMatchPathsExactly) {
    // Each size is double the previous one, so a wrong sum shows which records were counted. For
    // "/u/docs" the result is 10 + 20 = 30: files in subfolders count, while skipped and deleted
    // ones do not.
    addRecord("/u", "a.txt", 1, 10, "/u/docs");
    addRecord("/u", "sub", 0, 0, "/u/docs");
    addRecord("/u", "b.txt", 1, 20, "/u/docs/sub");
    addRecord("/u", "skip.txt", 1, 40, "/u/docs", "SKIP");
    addRecord("/u", "gone.txt", 1, 80, "/u/docs", "", true);
    addRecord("/u", "c.txt", 1, 160, "/u/docsX");   // sibling with the same leading letters
    addRecord("/u", "d.txt", 1, 320, "/u/doc_");    // "_" is not a wildcard
    int files = -1, folders = -1;
    std::int64_t size = -1;
    m_db.calculateStatsForSyncFolder("/u/docs", files, folders, size);
    EXPECT_EQ(2, files);
    EXPECT_EQ(1, folders);
    EXPECT_EQ(30, size);
    // Used as a pattern, this path would also match "/u/docs". Only the 320 bytes of d.txt may be
    // counted.
    m_db.calculateStatsForSyncFolder("/u/doc_", files, folders, size);
    EXPECT_EQ(1, files);
    EXPECT_EQ(320, size);
    // No folder has this literal name, so all three results must be set back to zero and not keep
    // the values of the call before.
    m_db.calculateStatsForSyncFolder("/u/doc%", files, folders, size);
    EXPECT_EQ(0, files);
    EXPECT_EQ(0, folders);
    EXPECT_EQ(0, size);
}

TEST(SyncDBPaths, Conversions) {
    EXPECT_EQ("My Files/a/b", FSSyncDB::convertToLinuxPath("My Files\\a\\b"));
    EXPECT_EQ("My Files\\a\\b", FSSyncDB::convertToWin32Path("My Files/a/b"));
    // These three conversions return the text unchanged, even with both kinds of separator in it.
    // Only the Linux and Win32 conversions above swap separators.
    for (const std::string p : {"", "a\\b/c", "/u/x y"}) {
        EXPECT_EQ(p, FSSyncDB::convertToStdPath(p));
        EXPECT_EQ(p, FSSyncDB::convertFromStdPath(p));
        EXPECT_EQ(p, FSSyncDB::convertToNativePath(p));
    }
}

} // namespace
