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

// Splits captured output at newlines so that tests can compare it line by line. The newline ending
// the last line adds no extra element, so "a\nb\n" gives two lines and empty text gives an empty
// vector, which the tests below read as "nothing was printed".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

} // namespace

// Runs applySelectiveSync against a real database and then reads back the flag and the folder list
// it left. GoogleTest builds a new fixture per test, so no list carries over from one test to the
// next.
class SelectiveSyncSetup : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a database that
    // did not open.
    void SetUp() override { ASSERT_TRUE(m_db.openDB(m_dir.file("syncclient.db"), "")); }

    // Reads the list anew from the database at each call, so it can be compared before and after a
    // set-up. The comparisons below also depend on the order in which the paths come back.
    std::vector<std::string> limitPaths() {
        std::vector<std::string> paths;
        m_db.getLimitPaths(paths);
        return paths;
    }

    // Declared before the database because members are destroyed in reverse order: the database
    // object goes first, while its folder still exists.
    TempFolder m_dir;
    Orvane::Sync::FSSyncDB m_db;
};

TEST_F(SelectiveSyncSetup, FoldersBetweenBarsAreSelectedAndEmptyPiecesSkipped) {
    VariantRow config;
    // Cut at the bars this is five pieces: "", "/alice/a", "", "/alice/b" and "". The three empty
    // ones are dropped, which leaves two folders.
    config["limitfolders"] = "|/alice/a||/alice/b|";
    std::ostringstream out;
    synccon::applySelectiveSync(config, m_db, out);
    EXPECT_EQ((std::vector<std::string>{"Using Selective Sync: /alice/a", "Using Selective Sync: /alice/b"}),
              linesOf(out.str()));
    // The default "" is neither "1" nor "0", so an entry that was not written fails here instead
    // of passing for a setting.
    EXPECT_EQ("1", m_db.getConfigValue("APP", "LIMITSYNC", ""));
    EXPECT_EQ((std::vector<std::string>{"/alice/a", "/alice/b"}), limitPaths());

    // The next start with other folders replaces the list.
    config["limitfolders"] = "/alice/c";
    // A second stream keeps the output of the two starts apart. The new value has no bar at all
    // and still counts as one folder.
    std::ostringstream again;
    synccon::applySelectiveSync(config, m_db, again);
    EXPECT_EQ((std::vector<std::string>{"/alice/c"}), limitPaths());
}

TEST_F(SelectiveSyncSetup, NoFoldersTurnSelectiveSyncOff) {
    // Three forms of "nothing selected": the key is absent, its value is empty, or cutting it at
    // the bars leaves empty pieces alone. The lambdas are called on the spot because a row has to
    // be filled by statements.
    const std::vector<std::pair<std::string, VariantRow>> cases = {
        {"no entry", VariantRow()},
        {"empty entry", [] { VariantRow r; r["limitfolders"] = ""; return r; }()},
        {"only bars", [] { VariantRow r; r["limitfolders"] = "||"; return r; }()},
    };
    for (const auto& c : cases) {
        // Selective sync is switched on first in each round. On a fresh database an empty list
        // would prove nothing; here the "0" and the empty list must come from the second call.
        VariantRow before;
        before["limitfolders"] = "/alice/a|/alice/b";
        std::ostringstream ignored;
        synccon::applySelectiveSync(before, m_db, ignored);
        ASSERT_EQ(2u, limitPaths().size());

        std::ostringstream out;
        synccon::applySelectiveSync(c.second, m_db, out);
        // Switching off is silent, whereas each selected folder gets a line of its own.
        EXPECT_EQ("", out.str()) << c.first;
        EXPECT_EQ("0", m_db.getConfigValue("APP", "LIMITSYNC", "")) << c.first;
        EXPECT_TRUE(limitPaths().empty()) << c.first;
    }
}

// Stores jobs as earlier starts would have left them, applies a configuration through apply(),
// then compares both the printed lines and the jobs in the same database.
class OfflineSetup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_db.openDB(m_dir.file("offline.db"), "")); }

    // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one. After a failed read the caller gets whatever was filled in.
    std::vector<FOOfflineJobDataPtr> jobs() {
        std::vector<FOOfflineJobDataPtr> all;
        EXPECT_TRUE(m_db.getAllFOJobRecord(all));
        return all;
    }
    // Looks a job up by its local path. The pointer tests false when there is none, so check it
    // before reading fields wherever the job may be absent.
    FOOfflineJobDataPtr job(const std::string& localPath) { return m_db.getFOJobRecord(localPath); }

    // The tests below leave "expected" at true even where entries are refused: a refused entry is
    // reported in the lines, not through the return value.
    std::vector<std::string> apply(const VariantRow& config, bool expected = true) {
        std::ostringstream out;
        EXPECT_EQ(expected, synccon::applyOfflineFolders(config, m_db, out));
        return linesOf(out.str());
    }

    // Builds the configuration rows the way the file numbers them, from 1: two values give
    // offline_folder_count 2, offline_folder_1 and offline_folder_2. The count is cast because it
    // must be stored as an int; checkConsoleConfigTypes rejects another type. An empty list gives
    // a count of 0 and no entries.
    static VariantRow entries(const std::vector<std::string>& values) {
        VariantRow row;
        row["offline_folder_count"] = static_cast<int>(values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            row["offline_folder_" + std::to_string(i + 1)] = values[i];
        return row;
    }

    // Must stay ahead of the database, which has to be destroyed before the folder that holds its
    // file.
    TempFolder m_dir;
    Orvane::Sync::FOOfflineDB m_db;
};

// One start adds, updates, deletes and leaves alone, each line once.
TEST_F(OfflineSetup, JobsFollowTheFile) {
    // Mind the argument order: the constructor takes the remote path first, while a configuration
    // entry begins with the local one. After them come type, recurse, schedule, last run, time
    // taken and the remote delete and e-mail flags.
    FOOfflineJobData unchanged("/alice/same", "/l/same", 0, true, "1h", "2024-01-01 00:00:00", "3s", false, false);
    FOOfflineJobData mailed("/alice/mail", "/l/mail", 1, false, "manual", "2024-01-02 00:00:00", "4s", true, true);
    FOOfflineJobData gone("/alice/gone", "/l/gone", 2, false, "24h", "", "", false, false);
    FOOfflineJobData moved("/alice/old", "/l/moved", 0, false, "manual", "", "", false, false);
    for (const FOOfflineJobData* j : {&unchanged, &mailed, &gone, &moved})
        ASSERT_TRUE(m_db.FOAddJobRecord(j));

    // The entry for /l/mail equals its stored job in all six fields. What makes it an update is
    // the stored e-mail flag, which an entry cannot express and which therefore reads as off. The
    // last run also differs for /l/same, yet does not count as a change.
    const std::vector<std::string> lines = apply(entries({
        "/l/same|/alice/same|0|1h|1|0",
        "/l/mail|/alice/mail|1|manual|0|1",
        "/l/moved|/alice/new|0|manual|0|0",
        "/l/added|/alice/added|2|realtime|1|1",
    }));
    // The lines come grouped as deletions, updates and additions, not in the order of the entries.
    // A changed remote path is no update: /l/moved is deleted with its old remote folder and added
    // with the new one, so the deletion has to come first or it would hit the new job at the same
    // local path.
    EXPECT_EQ((std::vector<std::string>{
                  "Deleting Offline Folder: /l/gone <--> /alice/gone",
                  "Deleting Offline Folder: /l/moved <--> /alice/old",
                  "Updating Offline Folder: /l/mail <--> /alice/mail",
                  "Adding New Offline Folder: /l/moved <--> /alice/new",
                  "Adding New Offline Folder: /l/added <--> /alice/added",
              }),
              lines);

    // Four remain: same, mail, moved and added.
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
    // The repeat is quiet because the first pass already cleared the e-mail flag of /l/mail, so
    // stored jobs and entries now agree.
    EXPECT_EQ("2024-01-01 00:00:00", job("/l/same")->lastRun);
}

// No count, or a count of 0, deletes every job, also those another front
// end made.
TEST_F(OfflineSetup, NoWantedJobsDeleteEveryJob) {
    // The first row has no count at all, the second has a count of 0. The job is stored again in
    // each round because the round before has emptied the table.
    for (const VariantRow& config : {VariantRow(), entries({})}) {
        FOOfflineJobData other("/alice/x", "/l/x", 0, false, "manual", "", "", false, false);
        ASSERT_TRUE(m_db.FOAddJobRecord(&other));
        // This deletion prints nothing, unlike the one for a job that is merely missing among
        // wanted entries.
        EXPECT_TRUE(apply(config).empty());
        EXPECT_TRUE(jobs().empty());
    }
}

namespace {

// GOOD_ADDED is printed only when no such job is stored yet, so tests that expect it must start
// without a job at /l/good.
const std::string GOOD_ENTRY = "/l/good|/alice/good|0|manual|1|0";
const std::string GOOD_ADDED = "Adding New Offline Folder: /l/good <--> /alice/good";
const std::string SCHEDULE_MUST =
    " must be manual, realtime, 30m, 1h, 2h, 4h, 8h, 24h or Custom Schedule =D,D@HH:MM:SS[-HH:MM:SS] (days -1 for "
    "every day or 0 Sunday to 6 Saturday)";
const std::string SIX_FIELDS = "local|remote|type|schedule|recurse|remotedelete";

// Builds the expected warning. With "offline_folder_1", a reason R and "/l/k" it reads "Warning:
// offline_folder_1 of syncconconfig.xml is refused: R; the stored job at /l/k is left as it was;
// the other offline jobs go on." Without the last argument the middle clause about the stored job
// is left out.
std::string refusedLine(const std::string& entry, const std::string& reason, const std::string& kept = "") {
    return "Warning: " + entry + " of syncconconfig.xml is refused: " + reason +
           (kept.empty() ? std::string() : "; the stored job at " + kept + " is left as it was") +
           "; the other offline jobs go on.";
}

} // namespace

// Each wrong entry beside a good one: one line names the entry and the
// field, the good job is stored and the start goes on.
TEST_F(OfflineSetup, EachWrongEntryIsRefusedAloneBesideAGoodJob) {
    struct Case {
        std::string what;
        Orvane::Data::VariantField entry; // offline_folder_2; empty: left out
        std::string reason;
    };
    const std::string relative = "; it must be an absolute path beginning with \"/\"";
    // Empty pieces count as fields here, unlike in the selective-sync list: the closing bar of the
    // seven-field case makes the seventh. A leading "~" is not expanded, so such a path is
    // relative.
    const std::vector<Case> cases = {
        {"missing", Orvane::Data::VariantField(),
         "the entry is missing (offline_folder_count is 2); each entry up to the count must be a string of six "
         "fields " + SIX_FIELDS},
        {"an int", Orvane::Data::VariantField(5), "the entry is of type int; it must be a string of six fields " +
                                                      SIX_FIELDS},
        {"a bool", Orvane::Data::VariantField(true),
         "the entry is of type bool; it must be a string of six fields " + SIX_FIELDS},
        {"one field", std::string("/l/bad"),
         "it holds 1 field separated by \"|\" where six are needed: " + SIX_FIELDS},
        {"five fields", std::string("/l/bad|/alice/bad|0|manual|1"),
         "it holds 5 fields separated by \"|\" where six are needed: " + SIX_FIELDS},
        {"seven fields", std::string("/l/bad|/alice/bad|0|manual|1|0|"),
         "it holds 7 fields separated by \"|\" where six are needed: " + SIX_FIELDS},
        {"empty local path", std::string("|/alice/bad|0|manual|1|0"), "field 1 (local) is empty" + relative},
        {"relative local path", std::string("bad|/alice/bad|0|manual|1|0"),
         "field 1 (local) \"bad\" is relative" + relative},
        {"local path below the home sign", std::string("~/bad|/alice/bad|0|manual|1|0"),
         "field 1 (local) \"~/bad\" is relative" + relative},
        {"empty remote path", std::string("/l/bad||0|manual|1|0"),
         "field 2 (remote) is empty; it must be the job's folder on the server"},
    };
    std::vector<Case> all = cases;
    const std::string typeMust =
        " must be 0 (two-way network folder), 1 (backup, local to remote) or 2 (remote to local)";
    // The text must be exactly 0, 1 or 2. offlineJobFromFields would read " 1" as 1 and stop at
    // the letter in "2x", so this strictness has to come from a check made on the text itself.
    for (const std::string type : {"x", "3", "-1", " 1", "1x", ""})
        all.push_back({"type " + type, "/l/bad|/alice/bad|" + type + "|manual|1|0",
                       "field 3 (type) \"" + type + "\"" + typeMust});
    // Names must match in case and without added blanks. In the custom form these fail on day 7,
    // hour 24, minute 60, missing seconds, a missing time, a missing or non-numeric day, an end
    // hour of 25, a second range and a three-digit hour.
    for (const std::string schedule :
         {"0", "-5", "99999999999", "hourly", "", "Manual", "1h ", "Custom Schedule =7@10:00:00",
          "Custom Schedule =1@24:00:00", "Custom Schedule =1@10:60:00", "Custom Schedule =1@10:00",
          "Custom Schedule =1,3", "Custom Schedule =@10:00:00", "Custom Schedule =x@10:00:00",
          "Custom Schedule =1@10:00:00-25:00:00", "Custom Schedule =1@10:00:00-11:00:00-12:00:00",
          "Custom Schedule =1@100:00:00", " Custom Schedule =1@10:00:00"})
        all.push_back({"schedule " + schedule, "/l/bad|/alice/bad|1|" + schedule + "|1|0",
                       "field 4 (schedule) \"" + schedule + "\"" + SCHEDULE_MUST});
    for (const std::string flag : {"yes", "2", "", "true"}) {
        all.push_back({"recurse " + flag, "/l/bad|/alice/bad|2|1h|" + flag + "|0",
                       "field 5 (recurse) \"" + flag + "\" must be 0 or 1"});
        all.push_back({"remote delete " + flag, "/l/bad|/alice/bad|2|1h|0|" + flag,
                       "field 6 (remotedelete) \"" + flag + "\" must be 0 or 1"});
    }
    // Trailing slashes do not make another folder: "/l/good/" is the same as the "/l/good" of the
    // first entry. The entry is otherwise valid, so the clash alone refuses it.
    all.push_back({"the folder of the earlier entry", std::string("/l/good/|/alice/other|1|manual|1|0"),
                   "field 1 (local) \"/l/good/\" is the folder of offline_folder_1 already; one job per local "
                   "folder, the earlier entry is used"});

    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        // The good job of the round before must go, or it would be found unchanged and its
        // "Adding" line would not be printed.
        ASSERT_TRUE(m_db.deleteAllJobRecords());
        VariantRow config = entries({GOOD_ENTRY});
        // entries() has set the count to 1. Raising it to 2 brings offline_folder_2 within the
        // count, also in the case where that entry is left out.
        config["offline_folder_count"] = 2;
        if (!c.entry.isEmpty())
            config["offline_folder_2"] = c.entry;
        // The refusal comes before the addition although the good entry has the lower number:
        // warnings are printed ahead of the changes to the jobs.
        EXPECT_EQ((std::vector<std::string>{refusedLine("offline_folder_2", c.reason), GOOD_ADDED}), apply(config));
        const auto stored = jobs();
        EXPECT_EQ(1u, stored.size());
        for (const FOOfflineJobDataPtr& j : stored) {
            EXPECT_EQ("/l/good", j->localPath);
            EXPECT_EQ("/alice/good", j->remotePath);
        }
    }
}

// The schedules the settings write, the three kinds and remote paths of
// every form the desktop's jobs use are taken.
TEST_F(OfflineSetup, EveryFormTheSettingsTakeIsStored) {
    const std::vector<std::string> good = {
        "/l/1|/alice/a|0|manual|1|0",
        "/l/2|/alice/My Files Backup/desk1/b|1|realtime|0|1",
        "/l/3|/EXTERNAL/share|2|30m|1|1",
        "/l/4|/alice/d|0|1h|0|0",
        "/l/5|/alice/e|0|2h|0|0",
        "/l/6|/alice/f|0|4h|0|0",
        "/l/7|/alice/g|0|8h|0|0",
        "/l/8|/alice/h|0|24h|0|0",
        "/l/9|/alice/i|1|Custom Schedule =1,3,5@10:30:00|1|0",
        "/l/10|/alice/j|1|Custom Schedule =-1@00:00:00-23:59:59|1|0",
        "/l/11|/alice/k|1|Custom Schedule =-1,0,6@7:05:09|1|0",
        "/|/alice/root|2|manual|1|0",
    };
    const std::vector<std::string> lines = apply(entries(good));
    ASSERT_EQ(good.size(), lines.size());
    for (const std::string& line : lines)
        EXPECT_EQ(0u, line.find("Adding New Offline Folder: ")) << line;
    ASSERT_EQ(good.size(), jobs().size());
    // The schedule is stored as written; the one-digit hour is accepted and not padded.
    EXPECT_EQ("Custom Schedule =-1,0,6@7:05:09", job("/l/11")->schedule);
    EXPECT_EQ(1, job("/l/9")->syncType);
    // The root folder consists of nothing but a slash, so ignoring trailing slashes must not
    // reduce it to an empty path.
    EXPECT_EQ(2, job("/")->syncType);
}

// A stored job at the local folder of a refused entry is kept as it was,
// neither deleted nor rewritten; a job no entry names is deleted as ever,
// with its line. An entry that gives no absolute folder keeps nothing.
TEST_F(OfflineSetup, ARefusedEntryKeepsTheStoredJobAtItsFolder) {
    struct Case {
        std::string what;
        std::string entry; // offline_folder_1, for the stored job at /l/kept
        std::string reason;
        bool kept;
    };
    // What decides is whether the first field is an absolute path, not which field is wrong: even
    // an entry of five fields still protects the job at its folder, and "/l/kept/" protects the
    // one at "/l/kept". Without the leading slash no folder is recognised and the job is deleted.
    const std::vector<Case> cases = {
        {"another remote and a bad schedule", "/l/kept|/alice/new|2|hourly|1|1",
         "field 4 (schedule) \"hourly\"" + SCHEDULE_MUST, true},
        {"a trailing slash and a bad type", "/l/kept/|/alice/old|x|manual|1|0",
         "field 3 (type) \"x\" must be 0 (two-way network folder), 1 (backup, local to remote) or 2 (remote to "
         "local)",
         true},
        {"five fields", "/l/kept|/alice/old|1|manual|1",
         "it holds 5 fields separated by \"|\" where six are needed: " + SIX_FIELDS, true},
        {"an empty remote path", "/l/kept||1|manual|1|0",
         "field 2 (remote) is empty; it must be the job's folder on the server", true},
        {"a relative path", "l/kept|/alice/old|1|manual|1|0",
         "field 1 (local) \"l/kept\" is relative; it must be an absolute path beginning with \"/\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_db.deleteAllJobRecords());
        FOOfflineJobData kept("/alice/old", "/l/kept", 1, false, "24h", "2024-01-02 03:04:05", "5s", true, true);
        FOOfflineJobData gone("/alice/gone", "/l/gone", 2, false, "24h", "", "", false, false);
        ASSERT_TRUE(m_db.FOAddJobRecord(&kept));
        ASSERT_TRUE(m_db.FOAddJobRecord(&gone));

        const std::vector<std::string> lines = apply(entries({c.entry, GOOD_ENTRY}));
        // Built in the order of the output: the refusal, the deletions in the order the jobs were
        // stored, then the addition.
        std::vector<std::string> expected = {refusedLine("offline_folder_1", c.reason, c.kept ? "/l/kept" : "")};
        if (!c.kept)
            expected.push_back("Deleting Offline Folder: /l/kept <--> /alice/old");
        expected.push_back("Deleting Offline Folder: /l/gone <--> /alice/gone");
        expected.push_back(GOOD_ADDED);
        EXPECT_EQ(expected, lines);

        EXPECT_FALSE(job("/l/gone"));
        EXPECT_TRUE(job("/l/good"));
        const FOOfflineJobDataPtr stored = job("/l/kept");
        EXPECT_EQ(c.kept, static_cast<bool>(stored));
        if (!stored)
            continue;
        // The kept job and the good one. The fields below show that it was not rewritten: a
        // rewrite from an entry would have emptied the last run and cleared the e-mail flag.
        EXPECT_EQ(2u, jobs().size());
        EXPECT_EQ("/alice/old", stored->remotePath);
        EXPECT_EQ(1, stored->syncType);
        EXPECT_FALSE(stored->recurse);
        EXPECT_EQ("24h", stored->schedule);
        EXPECT_EQ("2024-01-02 03:04:05", stored->lastRun);
        EXPECT_EQ("5s", stored->lastRunTimeTaken);
        EXPECT_TRUE(stored->remoteDelete);
        EXPECT_TRUE(stored->sendEmail);
    }
}

// With no good entry at all the refused entry's job is still kept, and the
// others are deleted each with its line.
TEST_F(OfflineSetup, OnlyRefusedEntriesStillKeepTheirJobs) {
    FOOfflineJobData kept("/alice/k", "/l/k", 0, false, "manual", "2024-01-01 00:00:00", "", false, false);
    FOOfflineJobData gone("/alice/gone", "/l/gone", 0, false, "manual", "", "", false, false);
    ASSERT_TRUE(m_db.FOAddJobRecord(&kept));
    ASSERT_TRUE(m_db.FOAddJobRecord(&gone));
    // Refused entries are not the same as no wanted jobs: the set-up must not fall into the case
    // that deletes every job silently. The deletion of /l/gone therefore has its line here.
    EXPECT_EQ((std::vector<std::string>{
                  refusedLine("offline_folder_1", "field 5 (recurse) \"y\" must be 0 or 1", "/l/k"),
                  "Deleting Offline Folder: /l/gone <--> /alice/gone",
              }),
              apply(entries({"/l/k|/alice/k|0|manual|y|0"})));
    const auto all = jobs();
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ("/l/k", all[0]->localPath);
    EXPECT_EQ("2024-01-01 00:00:00", all[0]->lastRun);
}

// One job per local folder: a later entry on a folder an earlier one takes
// is refused naming it, whether the earlier one is good (its job is stored
// as it says) or refused (the stored job stays as it was).
TEST_F(OfflineSetup, ASecondEntryOnATakenFolderIsRefused) {
    FOOfflineJobData a("/alice/a", "/l/a", 0, true, "1h", "2024-01-01 00:00:00", "3s", false, false);
    FOOfflineJobData b("/alice/b", "/l/b", 0, true, "1h", "2024-01-01 00:00:00", "3s", false, false);
    ASSERT_TRUE(m_db.FOAddJobRecord(&a));
    ASSERT_TRUE(m_db.FOAddJobRecord(&b));
    // Entry 1 equals its stored job, so it prints nothing. Entry 3 is refused for its schedule but
    // still takes /l/b, so entry 4 is refused as well although it is valid by itself. Were it
    // applied, the schedule of /l/b would become "manual" instead of staying "1h".
    const std::vector<std::string> lines = apply(entries({
        "/l/a|/alice/a|0|1h|1|0",
        "/l/a/|/alice/other|2|manual|0|0",
        "/l/b|/alice/b|0|often|1|0",
        "/l/b|/alice/b|0|manual|1|0",
        "/l/c|/alice/c|1|manual|1|0",
        "/l/c//|/alice/c|1|manual|1|0",
    }));
    const std::string taken = "; one job per local folder, the earlier entry is used";
    EXPECT_EQ((std::vector<std::string>{
                  refusedLine("offline_folder_2",
                              "field 1 (local) \"/l/a/\" is the folder of offline_folder_1 already" + taken),
                  refusedLine("offline_folder_3", "field 4 (schedule) \"often\"" + SCHEDULE_MUST, "/l/b"),
                  refusedLine("offline_folder_4",
                              "field 1 (local) \"/l/b\" is the folder of offline_folder_3 already" + taken),
                  refusedLine("offline_folder_6",
                              "field 1 (local) \"/l/c//\" is the folder of offline_folder_5 already" + taken),
                  "Adding New Offline Folder: /l/c <--> /alice/c",
              }),
              lines);
    ASSERT_EQ(3u, jobs().size());
    EXPECT_EQ("/alice/a", job("/l/a")->remotePath);
    EXPECT_EQ("2024-01-01 00:00:00", job("/l/a")->lastRun);
    EXPECT_EQ("1h", job("/l/b")->schedule);
    EXPECT_EQ("2024-01-01 00:00:00", job("/l/b")->lastRun);
    // The lookup takes the path as text, so these two would find a job if one had been stored
    // under the spelling with slashes.
    EXPECT_FALSE(job("/l/a/"));
    EXPECT_FALSE(job("/l/c//"));
}

// Missing entries are named one by one between present ones; a run of them
// is one line, however far the count goes beyond the entries.
TEST_F(OfflineSetup, MissingEntriesAreNamedAndARunOfThemIsOneLine) {
    VariantRow config;
    // Close to the largest 32-bit int, 2147483647, but within it. Steps or lines for each missing
    // number would make this test run far too long, so the work has to follow the entries present.
    config["offline_folder_count"] = 2000000000;
    config["offline_folder_1"] = "/l/1|/alice/1|0|manual|1|0";
    config["offline_folder_3"] = "/l/3|/alice/3|0|manual|1|0";
    config["offline_folder_7"] = "/l/7|/alice/7|0|manual|1|0";
    const std::string count = " (offline_folder_count is 2000000000); each entry up to the count must be a string "
                              "of six fields " + SIX_FIELDS;
    // The gaps are 2, 4 to 6 and 8 to 2000000000. A gap of one has the singular wording of
    // refusedLine; the runs have a plural one and are spelled out.
    EXPECT_EQ((std::vector<std::string>{
                  refusedLine("offline_folder_2", "the entry is missing" + count),
                  "Warning: offline_folder_4 to offline_folder_6 of syncconconfig.xml are refused: the entries are "
                  "missing" + count + "; the other offline jobs go on.",
                  "Warning: offline_folder_8 to offline_folder_2000000000 of syncconconfig.xml are refused: the "
                  "entries are missing" + count + "; the other offline jobs go on.",
                  "Adding New Offline Folder: /l/1 <--> /alice/1",
                  "Adding New Offline Folder: /l/3 <--> /alice/3",
                  "Adding New Offline Folder: /l/7 <--> /alice/7",
              }),
              apply(config));
    EXPECT_EQ(3u, jobs().size());
}

// Lines that echo the file's text show its control characters escaped.
TEST_F(OfflineSetup, LinesShowControlCharactersEscaped) {
    // Printed raw, the line break in the schedule would start a second line that reads like a real
    // deletion, and linesOf would return one line more. The tab and the escape character must come
    // out as \t and \x1B.
    const std::vector<std::string> lines = apply(entries({
        "/l/a\tb|/alice/x\x1b[2J|0|manual|1|0",
        "/l/c|/alice/c|0|daily\nDeleting Offline Folder: /l/a|1|0",
    }));
    EXPECT_EQ((std::vector<std::string>{
                  refusedLine("offline_folder_2",
                              "field 4 (schedule) \"daily\\nDeleting Offline Folder: /l/a\"" + SCHEDULE_MUST),
                  "Adding New Offline Folder: /l/a\\tb <--> /alice/x\\x1B[2J",
              }),
              lines);
    // The job itself holds the path as written.
    ASSERT_TRUE(job("/l/a\tb"));
    // Escaping is for display alone; an escaped path in the database would name a different
    // folder.
    EXPECT_EQ("/alice/x\x1b[2J", job("/l/a\tb")->remotePath);
}

// An offline entry of another type is refused alone, not at the type check
// that ends the start; the count of another type still ends it.
TEST(ConsoleConfigTypes, AnOfflineEntryOfAnotherTypeDoesNotEndTheStart) {
    VariantRow config;
    config["offline_folder_count"] = 1;
    config["offline_folder_1"] = 3;
    EXPECT_EQ("", synccon::checkConsoleConfigTypes(config));
    // A string is refused for the count even when it holds a number. An empty answer from the
    // check means the types are accepted.
    config["offline_folder_count"] = "1";
    EXPECT_EQ("Error: The entry \"offline_folder_count\" of syncconconfig.xml must be of type int",
              synccon::checkConsoleConfigTypes(config));
}

// Covers the reading step by itself, without the checks that applyOfflineFolders makes. The type
// is read from its leading digits, so "2x" gives 2, " 1" gives 1, and "abc" or nothing gives 0. A
// flag is on for exactly "1": "true", "yes" and "01" are off.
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
        // Empty pieces must be kept for the positions to hold: "/l|/r||manual||" has five bars and
        // so six fields. The count is asserted before the fields are read by position.
        ASSERT_EQ(6u, fields.size()) << c.entry;
        const FOOfflineJobData job = synccon::offlineJobFromFields(fields);
        EXPECT_EQ("/l", job.localPath) << c.entry;
        EXPECT_EQ("/r", job.remotePath) << c.entry;
        EXPECT_EQ(c.syncType, job.syncType) << c.entry;
        EXPECT_EQ("manual", job.schedule) << c.entry;
        EXPECT_EQ(c.recurse, job.recurse) << c.entry;
        EXPECT_EQ(c.remoteDelete, job.remoteDelete) << c.entry;
        // An entry has no field for the e-mail flag or the last run, so they stay off and empty.
        // This is why an updated job loses both.
        EXPECT_FALSE(job.sendEmail) << c.entry;
        EXPECT_EQ("", job.lastRun) << c.entry;
    }
}
