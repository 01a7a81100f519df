// The console's folder set-up on real SQLite files: the selective-sync list
// and the offline jobs follow the configuration file on every start.
#include "SyncconConfig.h"

#include "FOOfflineDB.h"
#include "FSSyncDB.h"
#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <sstream>

using Orvane::Data::VariantRow;
using Orvane::Sync::FOOfflineJobData;
using Orvane::Sync::FOOfflineJobDataPtr;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

} // namespace

class SelectiveSyncSetup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_db.openDB(m_dir.file("syncclient.db"), "")); }

    std::vector<std::string> limitPaths() {
        std::vector<std::string> paths;
        m_db.getLimitPaths(paths);
        return paths;
    }

    TempFolder m_dir;
    Orvane::Sync::FSSyncDB m_db;
};

TEST_F(SelectiveSyncSetup, FoldersBetweenBarsAreSelectedAndEmptyPiecesSkipped) {
    VariantRow config;
    config["limitfolders"] = "|/alice/a||/alice/b|";
    std::ostringstream out;
    synccon::applySelectiveSync(config, m_db, out);
    EXPECT_EQ((std::vector<std::string>{"Using Selective Sync: /alice/a", "Using Selective Sync: /alice/b"}),
              linesOf(out.str()));
    EXPECT_EQ("1", m_db.getConfigValue("APP", "LIMITSYNC", ""));
    EXPECT_EQ((std::vector<std::string>{"/alice/a", "/alice/b"}), limitPaths());

    // The next start with other folders replaces the list.
    config["limitfolders"] = "/alice/c";
    std::ostringstream again;
    synccon::applySelectiveSync(config, m_db, again);
    EXPECT_EQ((std::vector<std::string>{"/alice/c"}), limitPaths());
}

TEST_F(SelectiveSyncSetup, NoFoldersTurnSelectiveSyncOff) {
    const std::vector<std::pair<std::string, VariantRow>> cases = {
        {"no entry", VariantRow()},
        {"empty entry", [] { VariantRow r; r["limitfolders"] = ""; return r; }()},
        {"only bars", [] { VariantRow r; r["limitfolders"] = "||"; return r; }()},
    };
    for (const auto& c : cases) {
        VariantRow before;
        before["limitfolders"] = "/alice/a|/alice/b";
        std::ostringstream ignored;
        synccon::applySelectiveSync(before, m_db, ignored);
        ASSERT_EQ(2u, limitPaths().size());

        std::ostringstream out;
        synccon::applySelectiveSync(c.second, m_db, out);
        EXPECT_EQ("", out.str()) << c.first;
        EXPECT_EQ("0", m_db.getConfigValue("APP", "LIMITSYNC", "")) << c.first;
        EXPECT_TRUE(limitPaths().empty()) << c.first;
    }
}

class OfflineSetup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_db.openDB(m_dir.file("offline.db"), "")); }

    std::vector<FOOfflineJobDataPtr> jobs() {
        std::vector<FOOfflineJobDataPtr> all;
        EXPECT_TRUE(m_db.getAllFOJobRecord(all));
        return all;
    }
    FOOfflineJobDataPtr job(const std::string& localPath) { return m_db.getFOJobRecord(localPath); }

    std::vector<std::string> apply(const VariantRow& config, bool expected = true) {
        std::ostringstream out;
        EXPECT_EQ(expected, synccon::applyOfflineFolders(config, m_db, out));
        return linesOf(out.str());
    }

    static VariantRow entries(const std::vector<std::string>& values) {
        VariantRow row;
        row["offline_folder_count"] = static_cast<int>(values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            row["offline_folder_" + std::to_string(i + 1)] = values[i];
        return row;
    }

    TempFolder m_dir;
    Orvane::Sync::FOOfflineDB m_db;
};

// One start adds, updates, deletes and leaves alone, each line once.
TEST_F(OfflineSetup, JobsFollowTheFile) {
    FOOfflineJobData unchanged("/alice/same", "/l/same", 0, true, "1h", "2024-01-01 00:00:00", "3s", false, false);
    FOOfflineJobData mailed("/alice/mail", "/l/mail", 1, false, "manual", "2024-01-02 00:00:00", "4s", true, true);
    FOOfflineJobData gone("/alice/gone", "/l/gone", 2, false, "24h", "", "", false, false);
    FOOfflineJobData moved("/alice/old", "/l/moved", 0, false, "manual", "", "", false, false);
    for (const FOOfflineJobData* j : {&unchanged, &mailed, &gone, &moved})
        ASSERT_TRUE(m_db.FOAddJobRecord(j));

    const std::vector<std::string> lines = apply(entries({
        "/l/same|/alice/same|0|1h|1|0",
        "/l/mail|/alice/mail|1|manual|0|1",
        "/l/moved|/alice/new|0|manual|0|0",
        "/l/added|/alice/added|2|realtime|1|1",
    }));
    EXPECT_EQ((std::vector<std::string>{
                  "Deleting Offline Folder: /l/gone <--> /alice/gone",
                  "Deleting Offline Folder: /l/moved <--> /alice/old",
                  "Updating Offline Folder: /l/mail <--> /alice/mail",
                  "Adding New Offline Folder: /l/moved <--> /alice/new",
                  "Adding New Offline Folder: /l/added <--> /alice/added",
              }),
              lines);

    ASSERT_EQ(4u, jobs().size());
    // Left alone: its last run stays.
    EXPECT_EQ("2024-01-01 00:00:00", job("/l/same")->lastRun);
    EXPECT_EQ("3s", job("/l/same")->lastRunTimeTaken);
    // Rewritten whole: the e-mail flag cleared, the last run emptied.
    EXPECT_FALSE(job("/l/mail")->sendEmail);
    EXPECT_TRUE(job("/l/mail")->remoteDelete);
    EXPECT_EQ("", job("/l/mail")->lastRun);
    EXPECT_FALSE(job("/l/gone"));
    EXPECT_EQ("/alice/new", job("/l/moved")->remotePath);
    const FOOfflineJobDataPtr added = job("/l/added");
    ASSERT_TRUE(added);
    EXPECT_EQ(2, added->syncType);
    EXPECT_EQ("realtime", added->schedule);
    EXPECT_TRUE(added->recurse);
    EXPECT_TRUE(added->remoteDelete);

    // The same file again changes nothing and prints nothing.
    EXPECT_TRUE(apply(entries({
                          "/l/same|/alice/same|0|1h|1|0",
                          "/l/mail|/alice/mail|1|manual|0|1",
                          "/l/moved|/alice/new|0|manual|0|0",
                          "/l/added|/alice/added|2|realtime|1|1",
                      }))
                    .empty());
    EXPECT_EQ("2024-01-01 00:00:00", job("/l/same")->lastRun);
}

// No count, or a count of 0, deletes every job, also those another front
// end made.
TEST_F(OfflineSetup, NoWantedJobsDeleteEveryJob) {
    for (const VariantRow& config : {VariantRow(), entries({})}) {
        FOOfflineJobData other("/alice/x", "/l/x", 0, false, "manual", "", "", false, false);
        ASSERT_TRUE(m_db.FOAddJobRecord(&other));
        EXPECT_TRUE(apply(config).empty());
        EXPECT_TRUE(jobs().empty());
    }
}

TEST_F(OfflineSetup, MalformedEntriesLeaveTheDatabaseUntouched) {
    FOOfflineJobData kept("/alice/k", "/l/k", 0, false, "manual", "2024-01-01 00:00:00", "", false, false);
    ASSERT_TRUE(m_db.FOAddJobRecord(&kept));
    const std::vector<std::pair<VariantRow, std::string>> cases = {
        {[] { VariantRow r = entries({"/l/a|/alice/a|0|manual|1|0"}); r["offline_folder_count"] = 2; return r; }(),
         "ERROR: Missing Offline Folder Entry : offline_folder_2"},
        {entries({"/l/a|/alice/a|0|manual|1"}), "ERROR: BAD Number of Params with Offline Folder Entry"},
        {entries({"/l/a|/alice/a|0|manual|1|0|"}), "ERROR: BAD Number of Params with Offline Folder Entry"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::vector<std::string>{c.second}, apply(c.first, false));
        const auto all = jobs();
        ASSERT_EQ(1u, all.size());
        EXPECT_EQ("/l/k", all[0]->localPath);
        EXPECT_EQ("2024-01-01 00:00:00", all[0]->lastRun);
    }
}

TEST(OfflineEntryFields, AreReadAsTheConsoleDocuments) {
    struct Case {
        std::string entry;
        int syncType;
        bool recurse;
        bool remoteDelete;
    };
    const std::vector<Case> cases = {
        {"/l|/r|2x|manual|true|1", 2, false, true},
        {"/l|/r|abc|manual|1|yes", 0, true, false},
        {"/l|/r| 1|manual|01|0", 1, false, false},
        {"/l|/r||manual||", 0, false, false},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> fields = synccon::splitAtBars(c.entry);
        ASSERT_EQ(6u, fields.size()) << c.entry;
        const FOOfflineJobData job = synccon::offlineJobFromFields(fields);
        EXPECT_EQ("/l", job.localPath) << c.entry;
        EXPECT_EQ("/r", job.remotePath) << c.entry;
        EXPECT_EQ(c.syncType, job.syncType) << c.entry;
        EXPECT_EQ("manual", job.schedule) << c.entry;
        EXPECT_EQ(c.recurse, job.recurse) << c.entry;
        EXPECT_EQ(c.remoteDelete, job.remoteDelete) << c.entry;
        EXPECT_FALSE(job.sendEmail) << c.entry;
        EXPECT_EQ("", job.lastRun) << c.entry;
    }
}
