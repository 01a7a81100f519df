// The plain decisions of the network-folder, backup and selective-sync
// pages: which server offers which feature, the schedule choice's entries
// and what a chosen entry asks for, the value texts, the backup web address
// and the selective-sync add check.
#include "BackupWebAddress.h"
#include "CVDefs.h"
#include "JobScheduleChoice.h"
#include "JobStatsText.h"
#include "SelectiveSyncAddCheck.h"
#include "ServerFeatures.h"

#include <gtest/gtest.h>

using namespace Orvane::Sync;

namespace {

// An empty url still gives a list with one record, so the "no account" case below is recognised by
// the empty address and not by an empty list.
RecordList account(const std::string& url) {
    return RecordList{Cirvault::makeRecord({{Cirvault::URL_KEY, url}})};
}

// The chosen folder is first held against the backup area and then against each listed folder in
// turn: the same path, a listed folder above it, or a listed folder below it. A shared beginning
// counts only if it ends at a component border, so "/Docs" is above "/Docs/Work" but unrelated to
// "/Docsets".
TEST(SelectiveSyncAddCheck, ComparesWholeComponents) {
    using R = SelectiveAddRefusal;
    // The table keeps c_str() pointers into this string, so it must be declared before the table
    // and stay unchanged while the loop runs.
    const std::string backup = "/alice/My Files Backup";
    struct Case {
        const char* chosen;
        std::vector<std::string> listed;
        const char* backupPath;
        R refusal;
    } cases[] = {
        {"/Docs", {"/Docs"}, "", R::AlreadyAdded},
        {"/Docs/Work", {"/Docs"}, "", R::ParentListed},
        {"/Docsets", {"/Docs"}, "", R::None},
        {"/Docs", {"/Docs/Work"}, "", R::SubFolderListed},
        // A listed path inside the new one's text, or sharing its beginning,
        // is neither parent nor sub folder.
        {"/x/a/b", {"/a/b"}, "", R::None},
        {"/Docs2/x", {"/Docs"}, "", R::None},
        {"/Docs", {"/Docs2/x"}, "", R::None},
        // The first listed folder that refuses decides.
        {"/Docs/Work", {"/Other", "/Docs/Work/Deep", "/Docs"}, "", R::SubFolderListed},
        {"/anything", {}, "", R::None},
        // The backup area comes before the list, by whole components too.
        {"/alice/My Files Backup", {"/alice/My Files Backup"}, backup.c_str(), R::BackupArea},
        {"/alice/My Files Backup/desk1/Pics", {}, backup.c_str(), R::BackupArea},
        {"/alice/My Files Backup2", {}, backup.c_str(), R::None},
        {"/bob/alice/My Files Backup", {}, backup.c_str(), R::None},
        // No backup path: no backup area (the text test refused everything).
        {"/alice/Docs", {}, "", R::None},
    };
    // The row with three listed folders depends on their order: "/Docs/Work/Deep" lies below
    // "/Docs/Work" and comes before "/Docs", which lies above it. The result is therefore
    // SubFolderListed; with the two swapped it would be ParentListed.
    for (const Case& c : cases) {
        // The refusal values alone do not tell which row failed, so the trace adds the chosen path
        // and the backup path.
        SCOPED_TRACE(std::string(c.chosen) + " backup \"" + c.backupPath + "\"");
        EXPECT_EQ(c.refusal, SelectiveSyncAddCheck::check(c.chosen, c.listed, c.backupPath));
    }
}

// None gives an empty text, so a caller has nothing to show for an accepted folder. The other
// texts are compared letter by letter, so a changed wording must be changed here too.
TEST(SelectiveSyncAddCheck, EachRefusalHasItsMessage) {
    EXPECT_EQ("", SelectiveSyncAddCheck::message(SelectiveAddRefusal::None));
    EXPECT_EQ("The selected folder is a Server Backup folder path, and cannot be chosen for syncing.",
              SelectiveSyncAddCheck::message(SelectiveAddRefusal::BackupArea));
    EXPECT_EQ("This folder has already been added.",
              SelectiveSyncAddCheck::message(SelectiveAddRefusal::AlreadyAdded));
    EXPECT_EQ("A parent folder for this folder has already been added.",
              SelectiveSyncAddCheck::message(SelectiveAddRefusal::ParentListed));
    EXPECT_EQ("A sub folder of this folder has already been added, remove that sub folder first before re-adding",
              SelectiveSyncAddCheck::message(SelectiveAddRefusal::SubFolderListed));
}

// The tests run in a fixed order: account, then server answer, then the feature's own key. The "no
// account" row has its key set to "1" and still reports the missing account. The sync level is
// compared as a number, since "10" passes like "2", although as text "10" sorts before "2". A
// missing level or one that is no number is refused like level 1.
TEST(ServerFeatures, FirstFailingTestGivesTheReason) {
    using F = ServerFeature;
    using Map = std::map<std::string, std::string>;
    const char* const NO_ACCOUNT = "Sync has been disabled or no user account has logged in";
    const char* const NO_SERVER = "Cannot connect to server";
    struct Case {
        const char* name;
        F feature;
        const char* url;
        bool fetched;
        // Used only in rows where fetched is true; otherwise the status list stays empty.
        Map status;
        bool offered;
        // Compared exactly. The two backup texts differ in one letter: a missing key says
        // "Backup", a value of "0" says "backup". Offered rows leave this empty, and it is not
        // compared for them.
        const char* reason;
    } cases[] = {
        {"no account", F::NetworkFolders, "", true, {{"allownetworkfoldersync", "1"}}, false, NO_ACCOUNT},
        {"no server", F::Backup, "https://s", false, {}, false, NO_SERVER},
        {"network offered", F::NetworkFolders, "https://s", true, {{"allownetworkfoldersync", "1"}}, true, ""},
        {"network off", F::NetworkFolders, "https://s", true, {{"allownetworkfoldersync", "0"}}, false,
         "Server doesn't support Network Folder Sync"},
        {"network missing", F::NetworkFolders, "https://s", true, {}, false,
         "Server doesn't support Network Folder Sync"},
        {"backup offered", F::Backup, "https://s", true, {{"allowbackup", "1"}}, true, ""},
        {"backup missing", F::Backup, "https://s", true, {}, false, "Server doesn't support Backup"},
        {"backup off", F::Backup, "https://s", true, {{"allowbackup", "0"}}, false, "Server doesn't support backup"},
        {"level 2", F::SelectiveSync, "https://s", true, {{"syncapilevel", "2"}}, true, ""},
        {"level 10", F::SelectiveSync, "https://s", true, {{"syncapilevel", "10"}}, true, ""},
        {"level 1", F::SelectiveSync, "https://s", true, {{"syncapilevel", "1"}}, false,
         "Server doesn't support selective sync"},
        {"no level", F::SelectiveSync, "https://s", true, {}, false, "Server doesn't support selective sync"},
        {"level text", F::SelectiveSync, "https://s", true, {{"syncapilevel", "two"}}, false,
         "Server doesn't support selective sync"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts how often the server is asked: once for each row with an address, even when the
        // request fails.
        int fetches = 0;
        // The marker shows that an offered feature leaves the caller's reason as it was, so the
        // reason may be read only after a false result.
        std::string reason = "untouched";
        const bool offered = ServerFeatures::offered(
            c.feature, account(c.url),
            [&](RecordList& status) {
                ++fetches;
                // A fetched row adds its record even when the map is empty. That keeps "network
                // missing", a server that answered without the key, apart from "no server", where
                // the fetch itself fails.
                if (c.fetched)
                    status.push_back(Cirvault::makeRecord(c.status));
                return c.fetched;
            },
            reason);
        EXPECT_EQ(c.offered, offered);
        EXPECT_EQ(c.offered ? std::string("untouched") : std::string(c.reason), reason);
        // Without an account the server is not asked.
        EXPECT_EQ(std::string(c.url).empty() ? 0 : 1, fetches);
    }
}

// Both pages share seven fixed entries and end with the entry for choosing another schedule. The
// network list has the automatic entry before that one. The backup list gives "realtime" no entry
// of its own, and a stored custom schedule puts its readable label in front.
TEST(JobScheduleChoice, EntriesShowTheStoredSchedule) {
    const std::vector<std::string> fixed = {"Manual",        "Every 30 mins", "Every hour",    "Every 2 hours",
                                            "Every 4 hours", "Every 8 hours", "Every 24 hours"};
    // The order of these texts is part of the rule, because the positions checked further down
    // count from the start of the list.
    std::vector<std::string> network = fixed, backup = fixed;
    network.push_back("Automatically (Beta)");
    network.push_back("Choose a different schedule");
    backup.push_back("Choose a different schedule");
    EXPECT_EQ(network, JobScheduleChoice::networkEntries("1h", true));
    EXPECT_EQ(backup, JobScheduleChoice::backupEntries("realtime"));
    std::vector<std::string> custom = backup;
    // The day numbers 1,3,5 become "Mon,Wed,Fri" and the time is kept. Being first, the label
    // moves each other entry one place down.
    custom.insert(custom.begin(), "Mon,Wed,Fri @10:30:00");
    EXPECT_EQ(custom, JobScheduleChoice::backupEntries("Custom Schedule =1,3,5@10:30:00"));

    struct Case {
        const char* schedule;
        // The position among the entries without a custom label. "realtime" gives 7, the automatic
        // entry of the network list. In the backup list place 7 is "Choose a different schedule",
        // so entryFor must give 0 there and not this number. Unknown texts such as "weekly" or
        // "1H" give 0, manual.
        int index;
        int networkEntry; // with "Automatically (Beta)"
        int backupEntry;
    } cases[] = {
        {"manual", 0, 0, 0}, {"30m", 1, 1, 1},      {"1h", 2, 2, 2},        {"2h", 3, 3, 3},
        {"4h", 4, 4, 4},     {"8h", 5, 5, 5},       {"24h", 6, 6, 6},       {"realtime", 7, 7, 0},
        {"", 0, 0, 0},       {"weekly", 0, 0, 0},   {"1H", 0, 0, 0},
        {"Custom Schedule =1,3,5@10:30:00", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.schedule);
        EXPECT_EQ(c.index, JobScheduleChoice::index(c.schedule));
        // The list is built from the same schedule that is then looked up. For the custom row, 0
        // is therefore the custom label itself and not "Manual", which has moved to 1.
        EXPECT_EQ(c.networkEntry,
                  JobScheduleChoice::entryFor(JobScheduleChoice::networkEntries(c.schedule, true), c.schedule));
        EXPECT_EQ(c.backupEntry,
                  JobScheduleChoice::entryFor(JobScheduleChoice::backupEntries(c.schedule), c.schedule));
    }
    // A job whose custom label leads the choice: a stored interval is one
    // further down, and a custom label appended later is found by its text.
    const std::vector<std::string> shifted = JobScheduleChoice::backupEntries("Custom Schedule =1@08:00:00");
    // The leading label adds one to the plain position: "manual" goes from 0 to 1, and "1h" from 2
    // to 3.
    EXPECT_EQ(1, JobScheduleChoice::entryFor(shifted, "manual"));
    EXPECT_EQ(3, JobScheduleChoice::entryFor(shifted, "1h"));
    std::vector<std::string> appended = shifted;
    appended.push_back("Tue @09:00:00");
    // The shifted list holds nine entries: the label, seven fixed ones and the chooser, at places
    // 0 to 8. The appended label lands at 9. Day 2 reads "Tue", so the lookup must compare the
    // label text and cannot assume that a custom schedule is at 0.
    EXPECT_EQ(9, JobScheduleChoice::entryFor(appended, "Custom Schedule =2@09:00:00"));
}

// The way back from the shown text to the stored schedule; a custom label gets its day names
// turned into numbers again. Realtime and ChooseOther leave the schedule empty, so a caller has to
// look at the kind before using the schedule.
TEST(JobScheduleChoice, ChosenEntryGivesItsSchedule) {
    using K = JobScheduleChoice::Kind;
    struct Case {
        const char* entry;
        K kind;
        const char* schedule;
    } cases[] = {
        {"Manual", K::Schedule, "manual"},
        {"Every 30 mins", K::Schedule, "30m"},
        {"Every hour", K::Schedule, "1h"},
        {"Every 2 hours", K::Schedule, "2h"},
        {"Every 4 hours", K::Schedule, "4h"},
        {"Every 8 hours", K::Schedule, "8h"},
        {"Every 24 hours", K::Schedule, "24h"},
        {"Automatically (Beta)", K::Realtime, ""},
        {"Choose a different schedule", K::ChooseOther, ""},
        {"Mon,Wed,Fri @10:30:00", K::Schedule, "Custom Schedule =1,3,5@10:30:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const JobScheduleChoice::Chosen chosen = JobScheduleChoice::chosen(c.entry);
        EXPECT_EQ(c.kind, chosen.kind);
        EXPECT_EQ(c.schedule, chosen.schedule);
    }
}

TEST(JobStatsText, CountsSizeAndIgnoredFiles) {
    EXPECT_EQ("0 folders, 0 files, 0 B synced\n0 files ignored", JobStatsText::stats({}));
    JobStatsText::Counts counts;
    counts.folders = 2;
    counts.files = 3;
    // 3 MB and half a MB in steps of 1024 are 3,670,016 bytes, which divided by 1,048,576 gives
    // exactly 3.50. The expected text thus fixes both the step and the two decimals.
    counts.size = 3 * 1024 * 1024 + 512 * 1024;
    counts.ignored = 1;
    EXPECT_EQ("2 folders, 3 files, 3.50 MB synced\n1 files ignored", JobStatsText::stats(counts));
}

// Both functions must accept a null job as well as a job that has not run yet, and give an empty
// text for each.
TEST(JobStatsText, NeverRunJobsAndMissingRowsGiveNoTimes) {
    EXPECT_EQ("", JobStatsText::lastRun(nullptr));
    EXPECT_EQ("", JobStatsText::timeTaken(nullptr));
    auto job = std::make_shared<FOOfflineJobData>("/EXTERNAL/net", "/home/a/net", 0, true, "1h", "", "", false,
                                                  false);
    EXPECT_EQ("", JobStatsText::lastRun(job));
    EXPECT_EQ("", JobStatsText::timeTaken(job));
    // The same job is filled in afterwards, so the texts have to come from its current fields.
    job->lastRun = "2026-03-01 10:00:00";
    job->lastRunTimeTaken = "2 mins";
    // Only the length is checked, 19 characters as in "2026-03-01 10:00:00", so this line does not
    // fix the text itself.
    EXPECT_EQ(19u, JobStatsText::lastRun(job).size());
    EXPECT_EQ("2 mins", JobStatsText::timeTaken(job));
}

// The server address is used as given, without a slash at its end. The profile name goes into the
// part after "#", which a browser keeps to itself and does not send to the server.
TEST(BackupWebAddress, PointsAtTheProfilesBackups) {
    EXPECT_EQ("https://files.example#expl-tabl./alice/backups",
              BackupWebAddress::of("https://files.example", "alice"));
}

} // namespace
