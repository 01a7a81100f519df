// The Home page's texts from a view of the engine, and the part of the view
// read from real sync and offline databases.
#include "FOOfflineDB.h"
#include "FSSyncDB.h"
#include "HomeModel.h"
#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Orvane::Sync;

namespace {

// Marks every translated text, so a test sees which parts were translated.
std::string marked(const std::string& key) { return "<" + key + ">"; }
// Returns the key itself, so the expected texts can be written in plain English.
std::string plain(const std::string& key) { return key; }

// A signed-in view with both workers running and no server status record. Each test changes a copy
// of it, so a case names just what differs.
HomeView signedInView() {
    HomeView v;
    v.engine = true;
    v.signedIn = true;
    v.profile = "alice";
    v.workerRunning = true;
    // The sizes are chosen to show the units: 3 * 1024 * 1024 becomes "3.00 MB", 2048 becomes "2
    // KB" and 10 becomes "10 B".
    v.syncedBytes = 3 * 1024 * 1024;
    v.syncedFiles = 12;
    v.offlineManagerRunning = true;
    v.networkFiles = 4;
    v.networkBytes = 2048;
    v.backupFiles = 1;
    v.backupBytes = 10;
    return v;
}

TEST(HomeModel, TextsOfTheAccountSyncSwitchServerStatusAndHeadings) {
    // change edits the signed-in view before the texts are computed, and check looks just at the
    // texts that the case is about.
    struct Case {
        const char* name;
        std::function<void(HomeView&)> change;
        std::function<void(const HomeTexts&)> check;
    };
    const Case cases[] = {
        {"sync on, worker and offline manager running", [](HomeView&) {},
         [](const HomeTexts& t) {
             // The name is joined to the fixed part. The detail is "--" because this view has no
             // storage figures to show.
             EXPECT_EQ("Logged in as: alice", t.accountLine);
             EXPECT_EQ("--", t.accountDetail);
             EXPECT_TRUE(t.networkShown);
             EXPECT_FALSE(t.bandwidthNoteShown);
             EXPECT_FALSE(t.timeActiveNoteShown);
         }},
        {"hosted", [](HomeView& v) { v.hasServerStatus = true; v.hosted = true; },
         [](const HomeTexts& t) { EXPECT_FALSE(t.networkShown); }},
        {"hosted flag without a status record", [](HomeView& v) { v.hosted = true; },
         [](const HomeTexts& t) { EXPECT_TRUE(t.networkShown); }},
        {"selective sync without folders wins over the update",
         [](HomeView& v) { v.limitSync = true; v.limitFolders = 0; v.updateAvailable = true; },
         [](const HomeTexts& t) {
             // Both conditions hold, but there is one warning text, and selective sync without
             // folders takes it. The heading still gives its count of 0.
             EXPECT_EQ("WARNING: Selective Sync is enabled but no folders have been selected", t.warning);
             EXPECT_EQ("My Files / Team / Shared Folders / \nReal-time Network Folders (0 folders)\n",
                       t.myFilesHeading);
         }},
        {"two selected folders", [](HomeView& v) { v.limitSync = true; v.limitFolders = 2; v.updateAvailable = true; },
         [](const HomeTexts& t) {
             EXPECT_EQ("My Files / Team / Shared Folders / \nReal-time Network Folders (2 folders)\n",
                       t.myFilesHeading);
             // With folders selected the selective sync warning falls away, and the waiting update
             // shows through.
             EXPECT_EQ("New Version is available, Click on the Help tab to start the update.", t.warning);
         }},
        {"no selective sync", [](HomeView& v) { v.limitFolders = 2; },
         [](const HomeTexts& t) {
             // A folder count without limitSync is ignored. The heading then has neither the
             // brackets nor the line break at its end.
             EXPECT_EQ("My Files / Team / Shared Folders / \nReal-time Network Folders", t.myFilesHeading);
         }},
        {"upload unlimited, download 100", [](HomeView& v) { v.uploadLimit = -1; v.downloadLimit = 100; },
         [](const HomeTexts& t) { EXPECT_TRUE(t.bandwidthNoteShown); }},
        {"both limits unlimited", [](HomeView& v) { v.uploadLimit = -1; v.downloadLimit = -1; },
         [](const HomeTexts& t) { EXPECT_FALSE(t.bandwidthNoteShown); }},
        {"jobs 2 network and 1 backup", [](HomeView& v) { v.networkJobs = 2; v.backupJobs = 1; },
         [](const HomeTexts& t) {
             // The word stays "folders" for a count of one as well, and these headings end in a
             // line break.
             EXPECT_EQ("Network Folders (2 folders)\n", t.networkHeading);
             EXPECT_EQ("Backup Folders (1 folders)\n", t.backupHeading);
         }},
        {"advanced offline", [](HomeView& v) { v.advancedOffline = true; v.networkJobs = 2; },
         [](const HomeTexts& t) { EXPECT_EQ("Offline Folders (2 folders)\n", t.networkHeading); }},
        {"errors and skipped", [](HomeView& v) { v.errorCount = 5; v.skippedCount = 0; },
         [](const HomeTexts& t) {
             // A count of zero is shown as the word "None", not as 0.
             EXPECT_EQ("5", t.errorsCount);
             EXPECT_EQ("None", t.skippedCount);
         }},
        {"time-active note outside the hours", [](HomeView& v) { v.timeActiveSet = true; v.activeDuringHours = false; },
         [](const HomeTexts& t) { EXPECT_TRUE(t.timeActiveNoteShown); }},
        {"time-active note inside the hours", [](HomeView& v) { v.timeActiveSet = true; v.activeDuringHours = true; },
         [](const HomeTexts& t) { EXPECT_FALSE(t.timeActiveNoteShown); }},
        {"time-active note in document-edit-only mode",
         [](HomeView& v) { v.timeActiveSet = true; v.activeDuringHours = false; v.documentEditOnly = true; },
         [](const HomeTexts& t) { EXPECT_FALSE(t.timeActiveNoteShown); }},
    };
    // compute takes the previous texts as its second argument. The same starting texts serve each
    // case, so no case sees what another one left.
    const HomeTexts initial = HomeModel::initialTexts(false, plain);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HomeView view = signedInView();
        c.change(view);
        c.check(HomeModel::compute(view, initial, plain));
    }
}

TEST(HomeModel, SyncSwitchAndWorkersDecideTheStatusAndTheSummaries) {
    // The first four flags go into the view, and the rest are the texts expected from it. The byte
    // and file counts stay those of signedInView in each case, so a different summary comes from
    // the flags alone.
    struct Case {
        const char* name;
        bool syncOn, workersRunning, updateAvailable;
        bool unreachable;
        const char* status;
        const char* picture;
        const char* pause;
        bool syncNow;
        const char* myFiles;
        const char* network;
        const char* backup;
        const char* warning;
    } cases[] = {
        {"sync on, worker and offline manager running", true, true, false, false, "Sync is On", "./cbok30.png",
         "Pause", true, "3.00 MB, 12 files", "2 KB, 4 files", "10 B, 1 files", ""},
        {"workers stopped", true, false, false, false, "Sync is On", "./cbok30.png", "Pause", true, "0 B, 0 files",
         "0 B, 0 files", "0 B, 0 files", ""},
        // The worker's last sign-in got no answer: the status says so, the
        // rest stays as with sync on.
        {"server out of reach", true, true, false, true, "Server cannot be reached", "network-offline-symbolic",
         "Pause", true, "3.00 MB, 12 files", "2 KB, 4 files", "10 B, 1 files", ""},
        // The switch's warning wins over the update's.
        {"disablesync 1", false, true, true, false, "Sync is Disabled", "./cbpause30.png", "Start", false, "DISABLED",
         "DISABLED", "DISABLED", "WARNING: Sync is disabled, nothing will be synced"},
        {"disablesync 1, server out of reach", false, true, false, true, "Sync is Disabled", "./cbpause30.png",
         "Start", false, "DISABLED", "DISABLED", "DISABLED", "WARNING: Sync is disabled, nothing will be synced"},
    };
    const HomeTexts initial = HomeModel::initialTexts(false, plain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeView view = signedInView();
        view.syncOn = c.syncOn;
        // One flag stops the sync worker and the offline manager together. The summaries then read
        // "0 B, 0 files" although the view still carries its counts, so they depend on who is
        // running and not just on the figures.
        view.workerRunning = view.offlineManagerRunning = c.workersRunning;
        view.updateAvailable = c.updateAvailable;
        // This changes the status text and picture while sync is on. With sync off the disabled
        // status wins, as the last case shows.
        view.serverUnreachable = c.unreachable;
        const HomeTexts t = HomeModel::compute(view, initial, plain);
        EXPECT_EQ(c.status, t.statusText);
        EXPECT_EQ(c.picture, t.statusPicture);
        EXPECT_EQ(c.pause, t.pauseLabel);
        // The button follows the sync switch, not the workers: it stays enabled when they are
        // stopped.
        EXPECT_EQ(c.syncNow, t.syncNowEnabled);
        EXPECT_EQ(c.myFiles, t.myFilesSummary);
        EXPECT_EQ(c.network, t.networkSummary);
        EXPECT_EQ(c.backup, t.backupSummary);
        // In the disabled case an update is available as well, yet the text is the one about sync
        // being off.
        EXPECT_EQ(c.warning, t.warning);
    }
}

TEST(HomeModel, AccountDetailFromTheStorageFieldsOfTheServerStatus) {
    // The usage and limit are ready-made texts from the server, passed on into the sentence
    // without conversion.
    struct Case {
        const char* name;
        bool status, storageFields; // a status record; with the storage fields
        const char* usage;
        const char* limit;
        bool myFiles;
        const char* detail;
    } cases[] = {
        {"limit 0 B", true, true, "1.5 GB", "0 B", true, "Using 1.5 GB of Unlimited Storage"},
        {"a limit", true, true, "1.5 GB", "10 GB", true, "Using 1.5 GB of 10 GB available"},
        {"disablemyfiles 1", true, true, "1.5 GB", "10 GB", false, "--"},
        {"status without storage fields", true, false, "", "", true, "--"},
    };
    const HomeTexts initial = HomeModel::initialTexts(false, plain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeView view = signedInView();
        view.hasServerStatus = c.status;
        view.hasStorageFields = c.storageFields;
        view.storageUsage = c.usage;
        // The limit "0 B" stands for no limit and gives "Unlimited Storage", while "10 GB" is
        // named as it is, followed by "available".
        view.sizeLimit = c.limit;
        // With My Files off the detail falls back to "--" even though the storage fields are
        // there.
        view.myFilesOn = c.myFiles;
        EXPECT_EQ(c.detail, HomeModel::compute(view, initial, plain).accountDetail);
    }
}

TEST(HomeModel, NotSignedInChangesOnlyTheAccountLineOfTheAccountBlock) {
    HomeView on = signedInView();
    // Sync is turned off for the first view so that its status, button and summary texts are the
    // disabled ones and can be recognised if they are carried over.
    on.syncOn = false;
    const HomeTexts before = HomeModel::compute(on, HomeModel::initialTexts(false, plain), plain);

    // A fresh view that is not signed in and gets just the values needed for the parts that are
    // still refreshed.
    HomeView out;
    out.engine = true;
    out.errorCount = 3;
    out.networkJobs = 1;
    out.uploadLimit = 50;
    // The texts of the first view go in as the previous ones; without them there would be nothing
    // to keep.
    const HomeTexts after = HomeModel::compute(out, before, plain);
    EXPECT_EQ("Not Logged in", after.accountLine);
    // Kept from before.
    EXPECT_EQ(before.accountDetail, after.accountDetail);
    EXPECT_EQ("Sync is Disabled", after.statusText);
    EXPECT_EQ("./cbpause30.png", after.statusPicture);
    EXPECT_EQ("Start", after.pauseLabel);
    EXPECT_FALSE(after.syncNowEnabled);
    EXPECT_EQ("DISABLED", after.myFilesSummary);
    EXPECT_EQ("DISABLED", after.networkSummary);
    EXPECT_EQ("DISABLED", after.backupSummary);
    // Refreshed as usual.
    EXPECT_EQ("3", after.errorsCount);
    // The earlier texts held the warning that sync is disabled. It is gone here, so the warning is
    // worked out anew while the status text beside it stays.
    EXPECT_EQ("", after.warning);
    EXPECT_EQ("Network Folders (1 folders)\n", after.networkHeading);
    // An upload limit of 50 is a real limit, so the note appears without anyone being signed in.
    EXPECT_TRUE(after.bandwidthNoteShown);
}

TEST(HomeModel, FixedPartsAreTranslatedValuesAreNot) {
    HomeView v = signedInView();
    v.hasServerStatus = v.hasStorageFields = true;
    v.storageUsage = "1 GB";
    v.sizeLimit = "0 B";
    v.networkJobs = 3;
    const HomeTexts t = HomeModel::compute(v, HomeModel::initialTexts(false, marked), marked);
    // The blank before the name belongs to the translated key, so a change to that blank would
    // miss its catalogue entry.
    EXPECT_EQ("<Logged in as: >alice", t.accountLine);
    // The " of " between the two figures lies outside the marks: it is added as it is and not
    // looked up.
    EXPECT_EQ("<Using >1 GB of <Unlimited Storage>", t.accountDetail);
    EXPECT_EQ("3.00 MB, 12 files", t.myFilesSummary);
    // The number splits the heading into two keys. The closing bracket belongs to the second,
    // while the opening bracket and the line break stay outside both.
    EXPECT_EQ("<Network Folders> (3< folders)>\n", t.networkHeading);
    // With a real limit the figure is shown unmarked, and the translated ending changes to "
    // available".
    v.sizeLimit = "5 GB";
    EXPECT_EQ("<Using >1 GB of 5 GB< available>",
              HomeModel::compute(v, HomeModel::initialTexts(false, marked), marked).accountDetail);
}

// ---- read from real databases

class HomeDatabases : public testing::Test {
protected:
    // Each test gets two new database files in its own folder. A failed assertion here keeps the
    // test body from running, so the tests can rely on both databases being open.
    void SetUp() override {
        syncDB = std::make_shared<FSSyncDB>();
        ASSERT_TRUE(syncDB->openDB(folder.file("syncclient.db"), ""));
        offlineDB = std::make_shared<FOOfflineDB>();
        ASSERT_TRUE(offlineDB->openDB(folder.file("offline.db"), ""));
    }
    // Adds one entry to the sync log, with its path below the sync folder that the tests hand to
    // readHomeDatabases. The assertion ends just this helper; the test goes on, marked as failed.
    void addSync(int type, const std::string& path) {
        FSActivityPtr a = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::Type(type), "m",
                                                       folder.file("sync/" + path), "Local File");
        ASSERT_TRUE(syncDB->activityAdd(a));
    }
    void addOffline(int type, const std::string& path) {
        FSActivityPtr a = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::Type(type), "m",
                                                       folder.file("sync/" + path), "Local File");
        ASSERT_TRUE(offlineDB->activityAdd(a));
    }
    // The kind decides the heading under which a job is counted: 0 goes to the network folders and
    // 1 to the backup folders.
    void addJob(int kind, const std::string& local) {
        FOOfflineJobData job("/remote/" + local, folder.file(local), kind, true, "manual", "", "", false, false);
        ASSERT_TRUE(offlineDB->FOAddJobRecord(&job));
    }

    // Declared first, so it is destroyed last, after the fixture has let go of both databases
    // whose files lie in it.
    TempFolder folder;
    FSSyncDBPtr syncDB;
    FOOfflineDBPtr offlineDB;
};

TEST_F(HomeDatabases, CountsErrorsAndSkippedOfBothLogsAndJobsByKind) {
    // Errors, skipped files and job headings are filled in without a sign-in, so a default view is
    // enough here.
    HomeView empty;
    readHomeDatabases(empty, syncDB, offlineDB, folder.file("sync"));
    EXPECT_EQ("None", HomeModel::compute(empty, HomeTexts(), plain).errorsCount);
    EXPECT_EQ("None", HomeModel::compute(empty, HomeTexts(), plain).skippedCount);

    // Each entry gets a path of its own. Types 3, 5 and 6 here and 3 and 5 in the offline log make
    // the five errors; 1, 2 and 4 add none.
    for (int type : {3, 5, 6, 1, 2, 4})
        addSync(type, "s" + std::to_string(type));
    for (int type : {3, 5, 1})
        addOffline(type, "o" + std::to_string(type));
    // Types 7 and 10 here and type 8 in the offline log make the three skipped files.
    for (int type : {7, 10})
        addSync(type, "k" + std::to_string(type));
    addOffline(8, "k8");
    // The counter gives each job a different path, job1 to job4. Of the kinds, two are 0 and one
    // is 1; kind 2 counts under neither heading.
    int job = 0;
    for (int kind : {0, 0, 1, 2})
        addJob(kind, "job" + std::to_string(++job));

    // A new view is read from the same databases, so the totals come from what was added since the
    // first reading.
    HomeView view;
    readHomeDatabases(view, syncDB, offlineDB, folder.file("sync"));
    const HomeTexts t = HomeModel::compute(view, HomeTexts(), plain);
    EXPECT_EQ("5", t.errorsCount);
    EXPECT_EQ("3", t.skippedCount);
    EXPECT_EQ("Network Folders (2 folders)\n", t.networkHeading);
    EXPECT_EQ("Backup Folders (1 folders)\n", t.backupHeading);
}

TEST_F(HomeDatabases, SelectiveSyncAndItsFolders) {
    HomeView none;
    readHomeDatabases(none, syncDB, offlineDB, folder.file("sync"));
    EXPECT_FALSE(none.limitSync);

    // The switch is stored in the sync database, and it is on before a single folder has been
    // chosen, which is the state that the warning is about.
    syncDB->setConfigValue("APP", "LIMITSYNC", "1");
    HomeView noFolders;
    // Set so that the update text competes for the warning here too, this time with the folder
    // count read from the database.
    noFolders.updateAvailable = true;
    readHomeDatabases(noFolders, syncDB, offlineDB, folder.file("sync"));
    EXPECT_EQ("WARNING: Selective Sync is enabled but no folders have been selected",
              HomeModel::compute(noFolders, HomeTexts(), plain).warning);

    // The switch stored above still holds, so the two paths are enough to turn the count in the
    // heading to 2.
    syncDB->addLimitPaths({"/alice/Docs", "/SHARED/team"});
    HomeView two;
    readHomeDatabases(two, syncDB, offlineDB, folder.file("sync"));
    EXPECT_EQ("My Files / Team / Shared Folders / \nReal-time Network Folders (2 folders)\n",
              HomeModel::compute(two, HomeTexts(), plain).myFilesHeading);
}

} // namespace
