// The Network Folders, Backup and Selective Sync pages of the advanced
// settings dialog on an engine of the tests' own with real "offline.db" and
// "syncclient.db" files, against the test server: the job lists, the value
// texts and their timer, schedules, remote delete, adding, removing and
// running jobs, the backup links, and selective sync.
#include "JobPagesTestSupport.h"
#include "WindowTestSupport.h"
#include "WxNewOfflineJobDialog.h"
#include "WxScheduleDialog.h"
#include "WxSyncApp.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/checklst.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/timectrl.h>

namespace {

using Dialog = WxAdvancedSettingsDialog;
using Orvane::Sync::REFRESH_STATS;
using Orvane::Sync::SHOW_NOTIFICATION;

// Both refusals on the network page share this text: the automatic schedule and remote delete,
// each when the folder's listing does not allow it.
const char* const NOT_FOR_SHARE = "This option is not available for this network share, please contact your "
                                  "administrator";
// Run Now posts this, with value 2, when neither the engine's worker nor its manager is running.
const char* const SYNC_DISABLED = "Sync disabled - please enable to start syncing";

// The order matters, because the tests pick and check schedules by position: 0 is stored as
// "manual", 2 as "1h", 3 as "2h", 4 as "4h", 5 as "8h" and 6 as "24h". An entry added in the
// middle would shift each number used below.
const std::vector<std::string> FIXED = {"Manual",        "Every 30 mins", "Every hour",    "Every 2 hours",
                                        "Every 4 hours", "Every 8 hours", "Every 24 hours"};

// Builds the expected entries of a schedule choice for a job without a custom schedule. The
// automatic entry, when offered, sits at 7 and pushes the chooser to 8; without it the chooser
// itself is at 7. The backup page's choice is compared with the form without it.
std::vector<std::string> networkEntries(bool realtime) {
    std::vector<std::string> entries = FIXED;
    if (realtime)
        entries.push_back("Automatically (Beta)");
    entries.push_back("Choose a different schedule");
    return entries;
}

// The schedule dialog answers Save with Wednesday ticked at 10:30, or is
// cancelled.
AdvancedDialogHook::Handler scheduleAnswer(bool save) {
    // The flag is captured by value because the handler runs later, when the dialog opens and this
    // function has long returned.
    return [save](wxDialog* shown) {
        auto* schedule = dynamic_cast<WxScheduleDialog*>(shown);
        // The cast gives null for a dialog of another class, so an unexpected dialog is cancelled
        // instead of being driven through the wrong controls.
        if (schedule == nullptr || !save)
            return static_cast<int>(wxID_CANCEL);
        // Row 4 of the check list is Wednesday, while the stored text numbers that day 3: the save
        // below ends as "Custom Schedule =3@10:30:00". Mixing up the two numberings would tick a
        // neighbouring day.
        dynamic_cast<wxCheckListBox*>(schedule->FindWindow(WxScheduleDialog::ID_CHECKLIST))->Check(4, true);
        dynamic_cast<wxTimePickerCtrl*>(schedule->FindWindow(WxScheduleDialog::ID_FROM))->SetTime(10, 30, 0);
        wxCommandEvent press(wxEVT_BUTTON, WxScheduleDialog::ID_SAVE);
        // The save handler is called directly, so the dialog works out its schedule from the
        // controls set above before the handler answers OK.
        schedule->OnSaveBtn(press);
        return static_cast<int>(wxID_OK);
    };
}

// Adds nothing to the fixture; it gives these tests a suite name apart from the selective sync and
// screenshot suites built on the same fixture.
class JobPages : public JobPagesFixture {};

// The list control sorts its entries, so a row number is only useful if jobs() is in the same
// order. The jobs are stored as zeta, b, alpha, mid so that insertion order cannot pass. Comparing
// by character code would put "My Files Backup" before "alpha", since capitals come first.
TEST_F(JobPages, NetworkListMapsEachSortedEntryToItsJob) {
    // The first flag of serverFolder says whether the folder may take the automatic schedule, the
    // second whether it may use remote delete. Both are off here because only the order of the
    // list matters.
    for (const std::string name : {"zeta", "alpha", "mid"})
        serverFolder("/alice/" + name, false, false);
    engine.addJob("z", "/alice/zeta", 0);
    // The last argument is the sync type. Type 1 is a backup and is missing from the normal
    // network list; types 0 and 2 both appear there.
    engine.addJob("b", "/alice/My Files Backup/desk1/b", 1);
    engine.addJob("a", "/alice/alpha", 2);
    engine.addJob("m", "/alice/mid", 0);
    struct Mode {
        bool offline;
        std::vector<std::string> entries;
    } modes[] = {
        {false, {"/alice/alpha", "/alice/mid", "/alice/zeta"}},
        // Offline mode lists every job, backups included.
        // (the list sorts as the toolkit does, without regard to case).
        {true, {"/alice/alpha", "/alice/mid", "/alice/My Files Backup/desk1/b", "/alice/zeta"}},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.offline ? "offline" : "normal");
        // Set before the dialog opens, since each mode gets a new dialog that fills its list on
        // opening.
        engine.offline = mode.offline;
        auto d = open(0);
        ASSERT_EQ(mode.entries, listTexts(d.get(), Dialog::ID_NETWORK_LIST));
        // A shorter jobs() would make the indexing in the loop below run past its end, so the
        // sizes are asserted first.
        ASSERT_EQ(mode.entries.size(), d->jobs().size());
        for (std::size_t i = 0; i < mode.entries.size(); ++i) {
            selectListEntry(d.get(), Dialog::ID_NETWORK_LIST, static_cast<int>(i));
            ASSERT_TRUE(d->selectedJob());
            EXPECT_EQ(mode.entries[i], d->selectedJob()->remotePath);
            // The selection has to be the entry of jobs() at the same row, which is a stronger
            // demand than a job with an equal path.
            EXPECT_EQ(d->jobs()[i], d->selectedJob());
        }
        EXPECT_EQ(mode.offline ? "Remote Folders can be downloaded for offline access."
                               : "Network Folders can be downloaded for offline access.",
                  labelOf(d->networkDescription()));
    }
}

// With no job stored the page must show neutral values and disable the controls that act on a job.
// The schedule choice still has its first entry selected, so position 0 on its own does not mean
// that a manual job is shown.
TEST_F(JobPages, EmptyNetworkPageShowsNoJob) {
    auto d = open(0);
    EXPECT_TRUE(listTexts(d.get(), Dialog::ID_NETWORK_LIST).empty());
    EXPECT_EQ(0, choiceSelection(d.get(), Dialog::ID_NETWORK_SCHEDULE));
    EXPECT_FALSE(isEnabled(d.get(), Dialog::ID_NETWORK_SCHEDULE));
    EXPECT_FALSE(d->networkRecurseBox()->GetValue());
    EXPECT_FALSE(d->networkRecurseBox()->IsEnabled());
    EXPECT_EQ("", labelOf(d->networkLastRunLabel()));
    EXPECT_EQ("", labelOf(d->networkTimeTakenLabel()));
    EXPECT_EQ("", labelOf(d->networkStatsLabel()));
    EXPECT_FALSE(isEnabled(d.get(), Dialog::ID_NETWORK_RUN_NOW));
    EXPECT_FALSE(isEnabled(d.get(), Dialog::ID_NETWORK_REMOVE));
    EXPECT_FALSE(d->selectedJob());
}

// Changes the database behind an open dialog and waits for the labels to follow, which only the
// dialog's refresh timer can bring about. Then it checks that the timer ends once the application
// is exiting.
TEST_F(JobPages, ValuesFollowTheDatabaseUntilTheApplicationExits) {
    serverFolder("/alice/net", false, false);
    const auto job = engine.addJob("net", "/alice/net", 0, "1h");
    auto d = open(0);
    EXPECT_EQ("Not Run", labelOf(d->networkLastRunLabel()));
    EXPECT_EQ("N/A", labelOf(d->networkTimeTakenLabel()));
    EXPECT_EQ("0 folders, 0 files, 0 B synced\n0 files ignored", labelOf(d->networkStatsLabel()));
    // "1h" is entry 2 of the fixed schedules.
    EXPECT_EQ(2, choiceSelection(d.get(), Dialog::ID_NETWORK_SCHEDULE));
    EXPECT_TRUE(d->networkRecurseBox()->GetValue());
    EXPECT_FALSE(d->networkRecurseBox()->IsEnabled());

    // The job runs: its row and items change under the open dialog.
    engine.addItems(job->localPath, 3, 1, 1024 * 1024);
    // The row is read afresh, changed and written back, as a finished run would leave it. The
    // dialog's own job object is not touched, so new labels can only come from the database.
    auto ran = engine.stored(job->localPath);
    ran->lastRun = "2026-03-01 10:00:00";
    ran->lastRunTimeTaken = "2 mins";
    ASSERT_TRUE(engine.offlineDB()->FOUpdateJobRecord(ran.get()));
    // This label is the one to wait for, as "2 mins" exists only in the updated row. The items
    // were stored before the row, so the refresh that shows it is expected to count them too, and
    // the next checks need no wait of their own.
    EXPECT_TRUE(pumpUntil([&] { return labelOf(d->networkTimeTakenLabel()) == "2 mins"; }));
    // Three files of 1024 * 1024 bytes make 3.00 MB; the one folder is counted but adds nothing to
    // the size.
    EXPECT_EQ("1 folders, 3 files, 3.00 MB synced\n0 files ignored", labelOf(d->networkStatsLabel()));
    // Only the change away from "Not Run" is checked, so the wording of the date is left open.
    EXPECT_NE("Not Run", labelOf(d->networkLastRunLabel()));

    // Once the application exits the timer stops re-arming.
    WxSyncApp* app = WxSyncApp::instance();
    ASSERT_NE(nullptr, app);
    app->m_exiting = true;
    // The result is kept and checked after the flag is put back, so the application object does
    // not stay in its exiting state whichever way the wait ends.
    const bool stopped = pumpUntil([&] { return !d->refreshTimer().IsRunning(); });
    app->m_exiting = false;
    EXPECT_TRUE(stopped);
}

// A real-time job has no runs to report, so its three value labels read "N/A", and Run Now is
// disabled while Remove still works.
TEST_F(JobPages, RealtimeJobShowsNotApplicableAndAsksTheServerNothing) {
    serverFolder("/alice/live", false, false);
    engine.addJob("live", "/alice/live", 0, "realtime");
    auto d = open(0);
    // The automatic entry is offered although the folder's listing would refuse it: the stored
    // schedule is already real time, and without the entry there would be nothing to select.
    EXPECT_EQ(networkEntries(true), choiceTexts(d.get(), Dialog::ID_NETWORK_SCHEDULE));
    EXPECT_EQ(7, choiceSelection(d.get(), Dialog::ID_NETWORK_SCHEDULE));
    EXPECT_EQ("N/A", labelOf(d->networkLastRunLabel()));
    EXPECT_EQ("N/A", labelOf(d->networkTimeTakenLabel()));
    EXPECT_EQ("N/A", labelOf(d->networkStatsLabel()));
    // Remote delete is shown ticked but cannot be changed while the job runs in real time.
    EXPECT_TRUE(isChecked(d.get(), Dialog::ID_NETWORK_REMOTE_DELETE));
    EXPECT_FALSE(isEnabled(d.get(), Dialog::ID_NETWORK_REMOTE_DELETE));
    EXPECT_FALSE(isEnabled(d.get(), Dialog::ID_NETWORK_RUN_NOW));
    EXPECT_TRUE(isEnabled(d.get(), Dialog::ID_NETWORK_REMOVE));
    // No folder listing was requested at all, so the state of the page came from the stored job
    // alone.
    EXPECT_EQ(0u, listings());
}

// Walks one job through the kinds of schedule change. Moving to or from real time restarts the
// engine, moving between intervals does not, and only the move to real time drops the job's item
// rows.
TEST_F(JobPages, ScheduleChangesStoreRestartAndDropRowsAsTheyMust) {
    serverFolder("/alice/net", true, false);
    serverFolder("/alice/other", false, false);
    const auto job = engine.addJob("net", "/alice/net", 0, "1h");
    const auto other = engine.addJob("other", "/alice/other", 0, "1h");
    engine.addItems(job->localPath, 2, 1);
    engine.addItems(other->localPath, 2, 0);
    auto d = open(0);
    // "/alice/net" sorts before "/alice/other", so row 0 is the job under test and the other one
    // serves as the control.
    selectListEntry(d.get(), Dialog::ID_NETWORK_LIST, 0);
    ASSERT_EQ("/alice/net", d->selectedJob()->remotePath);
    ASSERT_EQ(networkEntries(true), choiceTexts(d.get(), Dialog::ID_NETWORK_SCHEDULE));
    // The order is part of the check: the engine is shut down first, then the real-time paths are
    // synchronised, and the settings are set last.
    const std::vector<std::string> restart = {"shutdown:true", "syncRealtimeJobs", "setSettings"};
    // Keeps only the three restart calls, in the order they were made, so that other engine calls
    // made while the dialog is open do not disturb the comparison.
    auto restarts = [&] {
        std::vector<std::string> out;
        for (const std::string& call : engine.calls()) {
            if (call == "shutdown:true" || call == "syncRealtimeJobs" || call == "setSettings")
                out.push_back(call);
        }
        return out;
    };

    // The stored entry again: nothing stored, nothing restarted.
    engine.clearCalls();
    // Entry 2 is the "1h" the job already has, so choosing it must count as no change.
    chooseEntry(d.get(), Dialog::ID_NETWORK_SCHEDULE, 2);
    EXPECT_TRUE(restarts().empty());
    EXPECT_EQ("1h", engine.stored(job->localPath)->schedule);

    // To real time: the rows go (the other job's stay) and the engine
    // restarts with the real-time paths.
    engine.clearCalls();
    chooseEntry(d.get(), Dialog::ID_NETWORK_SCHEDULE, 7);
    EXPECT_EQ("realtime", engine.stored(job->localPath)->schedule);
    // The job began with three rows, two files and a folder. The other job keeps its two, which
    // shows that the deletion is limited to one job's path.
    EXPECT_EQ(0, engine.itemRows(job->localPath));
    EXPECT_EQ(2, engine.itemRows(other->localPath));
    EXPECT_EQ(restart, restarts());
    EXPECT_FALSE(isEnabled(d.get(), Dialog::ID_NETWORK_RUN_NOW));

    // Back to an interval: restarted again, rows left alone.
    engine.addItems(job->localPath, 1, 0);
    engine.clearCalls();
    chooseEntry(d.get(), Dialog::ID_NETWORK_SCHEDULE, 2);
    EXPECT_EQ("1h", engine.stored(job->localPath)->schedule);
    // The row added after the switch to real time is still there, so leaving real time does not
    // clear anything.
    EXPECT_EQ(1, engine.itemRows(job->localPath));
    EXPECT_EQ(restart, restarts());
    // The folder allows the automatic schedule, so none of the changes so far had a reason to show
    // a box.
    EXPECT_TRUE(hook.messages().empty());

    // An interval to another interval stores without a restart.
    engine.clearCalls();
    chooseEntry(d.get(), Dialog::ID_NETWORK_SCHEDULE, 6);
    EXPECT_EQ("24h", engine.stored(job->localPath)->schedule);
    EXPECT_TRUE(restarts().empty());
}

// The entry was offered while the folder allowed it, and the permission is withdrawn with the
// dialog still open. The choice must therefore ask the server again when it is made, and a refusal
// must leave the control, the stored row and the items as they were.
TEST_F(JobPages, AutomaticScheduleRefusedWhenTheFolderNoLongerAllowsIt) {
    serverFolder("/alice/net", true, false);
    const auto job = engine.addJob("net", "/alice/net", 0, "4h");
    engine.addItems(job->localPath, 1, 0);
    auto d = open(0);
    ASSERT_EQ(networkEntries(true), choiceTexts(d.get(), Dialog::ID_NETWORK_SCHEDULE));
    // Replaces the folder's listing only after the choice was filled; done earlier, entry 7 would
    // be the chooser and the test would open the schedule dialog instead.
    serverFolder("/alice/net", false, false);
    engine.clearCalls();
    chooseEntry(d.get(), Dialog::ID_NETWORK_SCHEDULE, 7);
    EXPECT_EQ(std::vector<std::string>{NOT_FOR_SHARE}, hook.messages());
    EXPECT_EQ("Error", hook.seen().back().caption);
    // Back on entry 4, the stored "4h".
    EXPECT_EQ(4, choiceSelection(d.get(), Dialog::ID_NETWORK_SCHEDULE));
    EXPECT_EQ("4h", engine.stored(job->localPath)->schedule);
    // The job held by the dialog is checked as well as the row: had it kept the refused schedule,
    // a later save of another field could write it out.
    EXPECT_EQ("4h", d->selectedJob()->schedule);
    EXPECT_EQ(1, engine.itemRows(job->localPath));
    EXPECT_FALSE(engine.called("setSettings"));
}

// Runs the same cancel and save steps on the network and backup pages, then opens the network page
// anew to see how a stored custom schedule is listed.
TEST_F(JobPages, CustomScheduleThroughTheDialogAndCancelOnBothPages) {
    serverFolder("/alice/net", false, false);
    const auto network = engine.addJob("net", "/alice/net", 0, "2h");
    const auto backup = engine.addJob("pics", "/alice/My Files Backup/desk1/pics", 1, "8h");
    struct Page {
        int page;
        int choice;
        std::string localPath;
        std::string stored;
        // The position of the stored schedule among the fixed entries: "2h" is 3 and "8h" is 5. A
        // cancelled dialog must return the choice to it.
        int storedEntry;
    } pages[] = {{0, Dialog::ID_NETWORK_SCHEDULE, network->localPath, "2h", 3},
                 {1, Dialog::ID_BACKUP_SCHEDULE, backup->localPath, "8h", 5}};
    for (const Page& p : pages) {
        SCOPED_TRACE("page " + std::to_string(p.page));
        auto d = open(p.page);
        // The chooser is the last entry whether or not the automatic one is present, so its
        // position is taken from the length: eight entries here give 7.
        const int chooseOther = static_cast<int>(choiceTexts(d.get(), p.choice).size()) - 1;
        // Cancelled: the stored schedule's entry is selected again.
        hook.onDialog(scheduleAnswer(false));
        chooseEntry(d.get(), p.choice, chooseOther);
        EXPECT_EQ(p.storedEntry, choiceSelection(d.get(), p.choice));
        EXPECT_EQ(p.stored, engine.stored(p.localPath)->schedule);
        // Saved: the custom schedule is stored and its label shown.
        hook.onDialog(scheduleAnswer(true));
        chooseEntry(d.get(), p.choice, chooseOther);
        EXPECT_EQ("Custom Schedule =3@10:30:00", engine.stored(p.localPath)->schedule);
        auto* choice = d->FindWindow(p.choice);
        // The stored text has the day as a number, the choice shows it as a name: "=3@10:30:00"
        // becomes "Wed @10:30:00".
        EXPECT_EQ("Wed @10:30:00", dynamic_cast<wxChoice*>(choice)->GetStringSelection().utf8_string());
    }
    // The next showing puts the label first.
    auto again = open(0);
    std::vector<std::string> custom = networkEntries(false);
    // The custom label moves the other entries down by one, so "Manual" is at 1 in this list. Code
    // that turns a position into a schedule has to allow for that shift.
    custom.insert(custom.begin(), "Wed @10:30:00");
    EXPECT_EQ(custom, choiceTexts(again.get(), Dialog::ID_NETWORK_SCHEDULE));
    EXPECT_EQ(0, choiceSelection(again.get(), Dialog::ID_NETWORK_SCHEDULE));
}

// Ticking the box first depends on the folder's permission and then on the user's answer. Only an
// allowed folder with a Yes stores the flag; in the other two cases the tick is taken back.
TEST_F(JobPages, RemoteDeleteAsksStoresOrRefuses) {
    struct Case {
        const char* name;
        bool allowed;
        // What the message box returns. In the refused case it only closes the error box.
        int answer;
        bool stored;
        std::vector<std::string> messages;
    } cases[] = {
        {"yes", true, wxID_YES, true, {"Warning: Deleted local files will be removed from the main network "
                                              "folder as well and can lead to inadvertent data loss if not careful. "
                                              "Are you sure you want to enable this option?"}},
        {"no", true, wxID_NO, false, {"Warning: Deleted local files will be removed from the main network "
                                             "folder as well and can lead to inadvertent data loss if not careful. "
                                             "Are you sure you want to enable this option?"}},
        {"not allowed", false, wxID_OK, false, {NOT_FOR_SHARE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag and the answer's id go into the name, so each case has its own folder and
        // cannot meet a listing or job of the case before.
        const std::string name = std::string("rd-") + (c.allowed ? "a" : "n") + std::to_string(c.answer);
        serverFolder("/alice/" + name, false, c.allowed);
        const auto job = engine.addJob(name, "/alice/" + name, 0, "1h");
        auto d = open(0);
        // Opening the page selects the only job. If a job of an earlier case were left, it could
        // be the one selected and the click would change the wrong row.
        ASSERT_EQ(job->localPath, d->selectedJob()->localPath);
        hook.clear();
        hook.answerMessage(c.answer);
        clickCheckBox(d.get(), Dialog::ID_NETWORK_REMOTE_DELETE, true);
        EXPECT_EQ(c.messages, hook.messages());
        // The control and the stored flag are checked against the same value, because a tick left
        // on screen without being stored would mislead the user.
        EXPECT_EQ(c.stored, isChecked(d.get(), Dialog::ID_NETWORK_REMOTE_DELETE));
        EXPECT_EQ(c.stored, engine.stored(job->localPath)->remoteDelete);
        if (!c.allowed) {
            EXPECT_EQ("Error", hook.seen().back().caption);
        }
        // Deleted so that the next case starts with its own job alone on the page.
        ASSERT_TRUE(engine.offlineDB()->FODeleteJobRecord(job.get()));
    }
}

// Turning remote delete off loses nothing, so it needs neither a warning nor the server. Turning
// it on still warns in offline mode, but skips the permission check.
TEST_F(JobPages, UntickingRemoteDeleteNeverAsksAndOfflineModeAsksNoServer) {
    serverFolder("/alice/net", false, false);
    auto job = engine.addJob("net", "/alice/net", 0, "1h");
    // Set on the row directly, so the dialog opens with the box already ticked although the
    // listing would refuse it.
    job->remoteDelete = true;
    ASSERT_TRUE(engine.offlineDB()->FOUpdateJobRecord(job.get()));
    engine.offline = true;
    auto d = open(0);
    ASSERT_TRUE(isChecked(d.get(), Dialog::ID_NETWORK_REMOTE_DELETE));
    // Taken after opening, so any listing requested by the opening itself is not counted against
    // the two clicks.
    const std::size_t before = listings();
    clickCheckBox(d.get(), Dialog::ID_NETWORK_REMOTE_DELETE, false);
    EXPECT_TRUE(hook.messages().empty());
    EXPECT_FALSE(engine.stored(job->localPath)->remoteDelete);
    // Offline mode allows remote delete without asking the server (the
    // folder's listing would refuse it).
    hook.answerMessage(wxID_YES);
    clickCheckBox(d.get(), Dialog::ID_NETWORK_REMOTE_DELETE, true);
    EXPECT_EQ(1u, hook.messages().size());
    EXPECT_TRUE(engine.stored(job->localPath)->remoteDelete);
    EXPECT_EQ(before, listings());
}

// A new job can land anywhere in the sorted list, so the dialog has to find its row instead of
// taking the last one. A refresh is posted whether the new job dialog is accepted or cancelled.
TEST_F(JobPages, AddingSelectsTheNewestJobAndRemovingPostsRefresh) {
    serverFolder("/alice/zeta", false, false);
    serverFolder("/alice/aaa", false, false);
    engine.addJob("z", "/alice/zeta", 0);
    auto d = open(0);
    // The new job dialog stores a job whose entry sorts first.
    hook.onDialog([this](wxDialog* shown) {
        if (dynamic_cast<WxNewOfflineJobDialog*>(shown) == nullptr)
            return static_cast<int>(wxID_CANCEL);
        // Plays the part of the real dialog, which would store the job before returning OK; the
        // page then finds it in the database when it fills its list again.
        engine.addJob("a", "/alice/aaa", 0);
        return static_cast<int>(wxID_OK);
    });
    clickButton(d.get(), Dialog::ID_ADD_NETWORK);
    ASSERT_EQ(1u, hook.seen().size());
    EXPECT_EQ("WxNewOfflineJobDialog", hook.seen()[0].kind);
    // The new entry is at row 0 and the old one has moved to 1, so a selection that kept its row
    // or went to the end would be told apart by the next check.
    EXPECT_EQ((std::vector<std::string>{"/alice/aaa", "/alice/zeta"}), listTexts(d.get(), Dialog::ID_NETWORK_LIST));
    ASSERT_TRUE(d->selectedJob());
    EXPECT_EQ("/alice/aaa", d->selectedJob()->remotePath);
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(REFRESH_STATS, posted[0].first);

    // Cancelled: nothing changes, the refresh is still posted.
    posted.clear();
    clickButton(d.get(), Dialog::ID_ADD_NETWORK);
    EXPECT_EQ(2u, engine.jobs().size());
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(REFRESH_STATS, posted[0].first);
}

// Two jobs with the same number of items are stored, so a delete that reached too far would show
// in the other job's row or items.
TEST_F(JobPages, RemovingDeletesOnlyTheSelectedJob) {
    serverFolder("/alice/keep", false, false);
    serverFolder("/alice/gone", false, false);
    const auto keep = engine.addJob("keep", "/alice/keep", 0);
    const auto gone = engine.addJob("gone", "/alice/gone", 0);
    engine.addItems(keep->localPath, 2, 1);
    engine.addItems(gone->localPath, 2, 1);
    auto d = open(0);
    // "/alice/gone" sorts before "/alice/keep", so row 0 is the job to remove.
    selectListEntry(d.get(), Dialog::ID_NETWORK_LIST, 0);
    ASSERT_EQ("/alice/gone", d->selectedJob()->remotePath);
    engine.clearCalls();
    clickButton(d.get(), Dialog::ID_NETWORK_REMOVE);
    EXPECT_FALSE(engine.stored(gone->localPath));
    EXPECT_EQ(0, engine.itemRows(gone->localPath));
    EXPECT_TRUE(engine.stored(keep->localPath));
    // Two files and one folder make three rows, all still there.
    EXPECT_EQ(3, engine.itemRows(keep->localPath));
    // The engine has to forget its queued jobs and take up the changed set of real-time paths, or
    // it could go on working for a job that no longer exists.
    EXPECT_TRUE(engine.called("clearAllOfflineJobs"));
    EXPECT_TRUE(engine.called("syncRealtimeJobs"));
    EXPECT_EQ(std::vector<std::string>{"/alice/keep"}, listTexts(d.get(), Dialog::ID_NETWORK_LIST));
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(REFRESH_STATS, posted[0].first);
}

TEST_F(JobPages, RemovingWithNoJobShownOnlyPostsRefresh) {
    // Each page shows no job of its own while the other kind is stored.
    struct Case {
        int page;
        int button;
        const char* name;
        const char* remote;
        int syncType;
    } cases[] = {{0, Dialog::ID_NETWORK_REMOVE, "pics", "/alice/My Files Backup/desk1/pics", 1},
                 {1, Dialog::ID_BACKUP_REMOVE, "net", "/alice/net", 0}};
    serverFolder("/alice/net", false, false);
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page));
        const auto job = engine.addJob(c.name, c.remote, c.syncType);
        engine.addItems(job->localPath, 1, 1);
        auto d = open(c.page);
        // The case rests on this: a job is stored, but it belongs to the other page, so this one
        // has nothing selected.
        ASSERT_FALSE(d->selectedJob());
        posted.clear();
        // On the network page this button is disabled while no job is shown, yet the refresh
        // posted below shows that the click reaches the handler. The handler must therefore cope
        // with an empty selection itself.
        clickButton(d.get(), c.button);
        EXPECT_TRUE(engine.stored(job->localPath));
        EXPECT_EQ(2, engine.itemRows(job->localPath));
        ASSERT_EQ(1u, posted.size());
        EXPECT_EQ(REFRESH_STATS, posted[0].first);
        // Without this the backup job of the first case would appear on the second case's backup
        // page and the selection there would not be empty.
        ASSERT_TRUE(engine.offlineDB()->FODeleteJobRecord(job.get()));
    }
}

// Either a running worker or a running manager is enough to queue the job. With neither, the click
// only posts a notice, and no job is queued.
TEST_F(JobPages, RunNowOfEitherPageNeedsARunningEngine) {
    serverFolder("/alice/net", false, false);
    engine.addJob("net", "/alice/net", 0);
    const auto backup = engine.addJob("pics", "/alice/My Files Backup/desk1/pics", 1);
    struct Case {
        const char* name;
        int page;
        int button;
        bool worker;
        bool manager;
        // The notice names a network job by its remote path and a backup by its local path.
        std::string notice;
        // The value posted with the notification: 0 when the job was queued, 2 when syncing is
        // disabled.
        int value;
    } cases[] = {
        {"network stopped", 0, Dialog::ID_NETWORK_RUN_NOW, false, false, SYNC_DISABLED, 2},
        {"backup stopped", 1, Dialog::ID_BACKUP_RUN_NOW, false, false, SYNC_DISABLED, 2},
        {"network worker", 0, Dialog::ID_NETWORK_RUN_NOW, true, false,
         "Manual Sync Queued for Network folder : /alice/net", 0},
        {"backup manager", 1, Dialog::ID_BACKUP_RUN_NOW, false, true,
         "Manual Sync Queued for Backup folder : " + backup->localPath, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.running = c.worker;
        engine.managerRunning = c.manager;
        auto d = open(c.page);
        posted.clear();
        postedValues.clear();
        engine.clearCalls();
        clickButton(d.get(), c.button);
        ASSERT_EQ(1u, posted.size());
        EXPECT_EQ(SHOW_NOTIFICATION, posted[0].first);
        EXPECT_EQ(c.notice, posted[0].second);
        EXPECT_EQ(c.value, postedValues[0]);
        const bool queued = c.worker || c.manager;
        // Stays empty for the stopped cases. Otherwise the queue is cleared before the job is
        // added; in the opposite order the new job would be cleared with the rest.
        std::vector<std::string> expected;
        if (queued)
            expected = {"clearAllOfflineJobs", "addOfflineJob"};
        std::vector<std::string> jobCalls;
        for (const std::string& call : engine.calls()) {
            if (call == "clearAllOfflineJobs" || call == "addOfflineJob")
                jobCalls.push_back(call);
        }
        EXPECT_EQ(expected, jobCalls);
    }
}

// The backup page lists local paths and offers no automatic entry, so a real-time backup can only
// be displayed as something it is not. The test makes sure that displaying it, or saving another
// field, does not overwrite the stored schedule.
TEST_F(JobPages, BackupPageShowsCustomAndRealtimeSchedulesAndStoresEmail) {
    const auto custom = engine.addJob("a-custom", "/alice/My Files Backup/desk1/a", 1, "Custom Schedule =1,3,5@10:30:00");
    const auto live = engine.addJob("b-live", "/alice/My Files Backup/desk1/b", 1, "realtime");
    auto d = open(1);
    ASSERT_EQ((std::vector<std::string>{custom->localPath, live->localPath}),
              listTexts(d.get(), Dialog::ID_BACKUP_LIST));
    std::vector<std::string> entries = networkEntries(false);
    // Days 1, 3 and 5 read Mon, Wed and Fri. The label takes position 0 and moves "Manual" to 1,
    // which is why entry 1 stores "manual" below.
    entries.insert(entries.begin(), "Mon,Wed,Fri @10:30:00");
    EXPECT_EQ(entries, choiceTexts(d.get(), Dialog::ID_BACKUP_SCHEDULE));
    EXPECT_EQ(0, choiceSelection(d.get(), Dialog::ID_BACKUP_SCHEDULE));
    chooseEntry(d.get(), Dialog::ID_BACKUP_SCHEDULE, 1);
    EXPECT_EQ("manual", engine.stored(custom->localPath)->schedule);
    // The custom label stays in the list after another entry was chosen, and picking it again
    // brings back the full stored text, not the label.
    chooseEntry(d.get(), Dialog::ID_BACKUP_SCHEDULE, 0);
    EXPECT_EQ("Custom Schedule =1,3,5@10:30:00", engine.stored(custom->localPath)->schedule);

    // A real-time backup shows "Manual" and keeps its schedule.
    selectListEntry(d.get(), Dialog::ID_BACKUP_LIST, 1);
    EXPECT_EQ(networkEntries(false), choiceTexts(d.get(), Dialog::ID_BACKUP_SCHEDULE));
    // The entries were rebuilt for this job without a custom label, so position 0 now means
    // "Manual" again.
    EXPECT_EQ(0, choiceSelection(d.get(), Dialog::ID_BACKUP_SCHEDULE));
    EXPECT_EQ("realtime", engine.stored(live->localPath)->schedule);
    EXPECT_EQ("Not Run", labelOf(d->backupLastRunLabel()));
    EXPECT_TRUE(isChecked(d.get(), Dialog::ID_BACKUP_RECURSE));
    EXPECT_FALSE(isEnabled(d.get(), Dialog::ID_BACKUP_RECURSE));

    clickCheckBox(d.get(), Dialog::ID_BACKUP_EMAIL, true);
    EXPECT_TRUE(engine.stored(live->localPath)->sendEmail);
    EXPECT_FALSE(engine.stored(custom->localPath)->sendEmail);
    clickCheckBox(d.get(), Dialog::ID_BACKUP_EMAIL, false);
    EXPECT_FALSE(engine.stored(live->localPath)->sendEmail);
    // Saving the e-mail flag writes the job, and the "Manual" on display must not go along with
    // it.
    EXPECT_EQ("realtime", engine.stored(live->localPath)->schedule);
}

TEST_F(JobPages, AddBackupFolderWantsTheBackupPath) {
    // This status allows backups but names no backup path, so there is no place on the server to
    // put one. The button then opens no dialog and, unlike a cancelled add on the network page,
    // posts no refresh.
    status({{"allownetworkfoldersync", "1"}, {"allowbackup", "1"}, {"syncapilevel", "2"}});
    auto d = open(1);
    clickButton(d.get(), Dialog::ID_ADD_BACKUP);
    EXPECT_TRUE(hook.seen().empty());
    EXPECT_TRUE(posted.empty());
}

TEST_F(JobPages, BackupLinksOpenTheFolderAndTheWebView) {
    const auto job = engine.addJob("pics", "/alice/My Files Backup/desk1/pics", 1);
    // Created before the links are used, so that it catches what they open.
    BrowserRecorder browser;
    auto d = open(1);
    // The event is built and handed to the control's handler directly, so the test does not depend
    // on a mouse click at the right spot.
    wxHyperlinkEvent web(d->FindWindow(Dialog::ID_BACKUP_WEB_LOCATION), Dialog::ID_BACKUP_WEB_LOCATION, "");
    d->FindWindow(Dialog::ID_BACKUP_WEB_LOCATION)->GetEventHandler()->ProcessEvent(web);
    // Each open is a program of its own: one at a time keeps their order.
    EXPECT_EQ(std::vector<std::string>{server().baseUrl() + "#expl-tabl./alice/backups"}, browser.waitForLines(1));
    wxHyperlinkEvent local(d->FindWindow(Dialog::ID_BACKUP_OPEN_LOCATION), Dialog::ID_BACKUP_OPEN_LOCATION, "");
    d->FindWindow(Dialog::ID_BACKUP_OPEN_LOCATION)->GetEventHandler()->ProcessEvent(local);
    // The recorder's lines add up, so the second check expects the web address followed by the
    // job's local folder. The web link leads to "/alice/backups" and not to the job's own remote
    // path.
    EXPECT_EQ((std::vector<std::string>{server().baseUrl() + "#expl-tabl./alice/backups", job->localPath}),
              browser.waitForLines(2));
}

TEST_F(JobPages, PagesOfFeaturesTheServerLacksSayTheyAreNotAvailable) {
    // A stored job must not bring the panel back when the server does not offer the feature.
    engine.addJob("net", "/alice/net", 0);
    status({{"allownetworkfoldersync", "0"}, {"syncapilevel", "1"}});
    auto d = open(0);
    EXPECT_EQ(NOT_AVAILABLE, labelOf(d->networkDescription()));
    EXPECT_FALSE(d->networkPanel()->IsShown());
    EXPECT_FALSE(d->FindWindow(Dialog::ID_ADD_NETWORK)->IsShown());
    // The dialog was opened on page 0, yet the other two pages are already in their unavailable
    // state, so all three are set up together.
    EXPECT_EQ(NOT_AVAILABLE, labelOf(d->backupNote()));
    EXPECT_FALSE(d->backupPanel()->IsShown());
    EXPECT_FALSE(d->FindWindow(Dialog::ID_ADD_BACKUP)->IsShown());
    EXPECT_EQ(NOT_AVAILABLE, labelOf(d->selectiveDescription()));
    EXPECT_FALSE(d->selectivePanel()->IsShown());
}

// ---- Selective sync

class SelectiveSync : public JobPagesFixture {
protected:
    // The selector answers with the folder of that path below the top.
    void answerSelector(const std::vector<std::string>& labels) { hook.onDialog(selectRemoteFolder(labels)); }
    // Written before the dialog opens, so the page starts with the switch on. It is the same value
    // that clicking the switch stores.
    void limitOn() { engine.syncDB()->setConfigValue("APP", "LIMITSYNC", "1"); }
};

TEST_F(SelectiveSync, SwitchStoresRestartsAndKeepsTheList) {
    engine.syncDB()->addLimitPaths({"/alice/Docs", "/alice/Pics"});
    auto d = open(2);
    EXPECT_FALSE(isChecked(d.get(), Dialog::ID_SELECTIVE_SYNC));
    EXPECT_FALSE(isEnabled(d.get(), Dialog::ID_SELECTIVE_ADD));
    EXPECT_EQ((std::vector<std::string>{"/alice/Docs", "/alice/Pics"}), d->limitedFolders());
    // On, off and on again, so both directions are covered and the dialog opened afterwards must
    // find the switch on.
    for (bool on : {true, false, true}) {
        SCOPED_TRACE(on);
        engine.clearCalls();
        clickCheckBox(d.get(), Dialog::ID_SELECTIVE_SYNC, on);
        EXPECT_EQ(on ? "1" : "0", engine.syncDB()->getConfigValue("APP", "LIMITSYNC", ""));
        // Each change of the switch makes the engine drop its synced data, since the set of
        // folders to sync has changed.
        EXPECT_TRUE(engine.called("removeAllSyncedData"));
        EXPECT_EQ(on, isEnabled(d.get(), Dialog::ID_SELECTIVE_ADD));
        EXPECT_EQ(on, isEnabled(d.get(), Dialog::ID_SELECTIVE_REMOVE));
        // Switching off only stops the limit from applying; the chosen folders stay in the table
        // for the next time.
        EXPECT_EQ((std::vector<std::string>{"/alice/Docs", "/alice/Pics"}), engine.limitPaths());
    }
    auto again = open(2);
    EXPECT_TRUE(isChecked(again.get(), Dialog::ID_SELECTIVE_SYNC));
    EXPECT_EQ((std::vector<std::string>{"/alice/Docs", "/alice/Pics"}),
              listTexts(again.get(), Dialog::ID_SELECTIVE_LIST));
}

TEST_F(SelectiveSync, SwitchingOnWithoutSupportShowsTheReasonAndStoresNothing) {
    status({{"syncapilevel", "1"}});
    auto fresh = open(2);
    // The panel is hidden in this state, so the handler's own refusal can be tested only by
    // sending it an event by hand.
    ASSERT_FALSE(fresh->selectivePanel()->IsShown());
    wxCheckBox* box = dynamic_cast<wxCheckBox*>(fresh->FindWindow(Dialog::ID_SELECTIVE_SYNC));
    // SetValue changes the tick without sending an event, so the click is built and sent
    // separately. The event carries the box as its object, as one from the toolkit would.
    box->SetValue(true);
    wxCommandEvent click(wxEVT_CHECKBOX, Dialog::ID_SELECTIVE_SYNC);
    click.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(std::vector<std::string>{"Server doesn't support selective sync"}, hook.messages());
    EXPECT_EQ("Error", hook.seen().back().caption);
    EXPECT_FALSE(box->GetValue());
    // The empty default comes back, which means the value was not written at all, not even as "0".
    EXPECT_EQ("", engine.syncDB()->getConfigValue("APP", "LIMITSYNC", ""));
    EXPECT_FALSE(engine.called("removeAllSyncedData"));
}

// The cases build on each other: the third is accepted and thereby becomes the sub folder that
// blocks the fourth. "/alice/Docs2/x" begins with the text "/alice/Docs", but the next character
// is "2" and not a slash, so it is no child of the folder already listed.
TEST_F(SelectiveSync, AddedFolderIsCheckedByWholeComponentsAndStored) {
    for (const char* folder : {"/alice/Docs", "/alice/Docs/Work", "/alice/Docs2", "/alice/Docs2/x",
                               "/alice/My Files Backup", "/alice/My Files Backup/desk1"})
        server().makeFolder(folder);
    limitOn();
    engine.syncDB()->addLimitPaths({"/alice/Docs"});
    auto d = open(2);
    struct Case {
        std::vector<std::string> labels;
        const char* message; // "" accepted
    } cases[] = {
        {{"alice", "Docs"}, "This folder has already been added."},
        {{"alice", "Docs", "Work"}, "A parent folder for this folder has already been added."},
        {{"alice", "Docs2", "x"}, ""},
        {{"alice", "Docs2"}, "A sub folder of this folder has already been added, remove that sub folder first "
                             "before re-adding"},
        {{"alice", "My Files Backup", "desk1"},
         "The selected folder is a Server Backup folder path, and cannot be chosen for syncing."},
    };
    // Grows only with accepted folders, and so describes both the table and the dialog's list
    // after every case.
    std::vector<std::string> expected = {"/alice/Docs"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.labels.back());
        hook.clear();
        answerSelector(c.labels);
        clickButton(d.get(), Dialog::ID_SELECTIVE_ADD);
        const std::vector<std::string> boxes = hook.messages();
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(boxes.empty());
            std::string path;
            // Joins the labels into the path the selector returns: "alice", "Docs2", "x" become
            // "/alice/Docs2/x".
            for (const std::string& l : c.labels)
                path += "/" + l;
            expected.push_back(path);
        } else {
            EXPECT_EQ(std::vector<std::string>{c.message}, boxes);
            EXPECT_EQ("Warning", hook.seen().back().caption);
        }
        EXPECT_EQ(expected, engine.limitPaths());
        EXPECT_EQ(expected, d->limitedFolders());
    }
    // Unlike the switch, adding folders does not make the engine drop its synced data.
    EXPECT_FALSE(engine.called("removeAllSyncedData"));
}

TEST_F(SelectiveSync, WithoutABackupPathEveryFolderMayBeAdded) {
    status({{"allownetworkfoldersync", "1"}, {"allowbackup", "1"}, {"syncapilevel", "2"}});
    server().makeFolder("/alice/Docs");
    limitOn();
    auto d = open(2);
    // An empty backup path is the point of this test. Each path begins with the empty text, so a
    // bare prefix comparison would take "/alice/Docs" for a backup folder and refuse it.
    ASSERT_EQ("", engine.backupPath);
    answerSelector({"alice", "Docs"});
    clickButton(d.get(), Dialog::ID_SELECTIVE_ADD);
    EXPECT_TRUE(hook.messages().empty());
    EXPECT_EQ(std::vector<std::string>{"/alice/Docs"}, engine.limitPaths());
}

TEST_F(SelectiveSync, RemovingRewritesTheTableBeforeTheEngineRestarts) {
    limitOn();
    engine.syncDB()->addLimitPaths({"/alice/Docs", "/alice/Pics"});
    auto d = open(2);
    // Nothing selected: nothing happens.
    clickButton(d.get(), Dialog::ID_SELECTIVE_REMOVE);
    EXPECT_EQ((std::vector<std::string>{"/alice/Docs", "/alice/Pics"}), engine.limitPaths());
    // A click without a selection posts no refresh either.
    EXPECT_TRUE(posted.empty());

    selectListEntry(d.get(), Dialog::ID_SELECTIVE_LIST, 0);
    clickButton(d.get(), Dialog::ID_SELECTIVE_REMOVE);
    EXPECT_TRUE(engine.called("removeLimitFolder:/alice/Docs"));
    // The table as it was when the engine was told to remove the folder. It already lacked
    // "/alice/Docs"; had the call come first, the engine could have restarted with the old list.
    EXPECT_EQ(std::vector<std::string>{"/alice/Pics"}, engine.limitPathsAtRemoval);
    EXPECT_EQ(std::vector<std::string>{"/alice/Pics"}, engine.limitPaths());
    EXPECT_EQ(std::vector<std::string>{"/alice/Pics"}, listTexts(d.get(), Dialog::ID_SELECTIVE_LIST));
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(REFRESH_STATS, posted[0].first);
}

// ---- Central-management lock on the engine's answer

TEST_F(JobPages, LockedHandlersPutTheirControlsBackAndStoreNothing) {
    const char* const LOCKED = "Centralized Configuration is being applied. Settings cannot be changed. \n Please "
                               "contact your administrator for assistance.";
    // The server allows both options, so a refusal below can come only from the lock.
    serverFolder("/alice/net", true, true);
    const auto net = engine.addJob("net", "/alice/net", 0, "1h");
    const auto pics = engine.addJob("pics", "/alice/My Files Backup/desk1/pics", 1, "2h");
    engine.syncDB()->addLimitPaths({"/alice/Docs"});
    // The switch starts on, so the attempt to turn it off further down has a state to go back to.
    engine.syncDB()->setConfigValue("APP", "LIMITSYNC", "1");
    engine.rmcSet = true;
    // All three features are refused at once, which lets one dialog serve for the handlers of
    // every page.
    engine.allowNetwork = engine.allowBackup = engine.allowSelective = false;
    auto d = open(0);
    const std::size_t jobs = engine.jobs().size();
    // Expects exactly one warning from the action just made, then clears the record so that the
    // next action is judged alone.
    auto expectWarned = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(std::vector<std::string>{LOCKED}, hook.messages());
        EXPECT_EQ("Warning", hook.seen().back().caption);
        hook.clear();
    };
    chooseEntry(d.get(), Dialog::ID_NETWORK_SCHEDULE, 6);
    expectWarned("network schedule");
    // Entry 6 was chosen, but the choice is back on 2, the stored "1h".
    EXPECT_EQ(2, choiceSelection(d.get(), Dialog::ID_NETWORK_SCHEDULE));
    clickCheckBox(d.get(), Dialog::ID_NETWORK_REMOTE_DELETE, true);
    expectWarned("remote delete");
    EXPECT_FALSE(isChecked(d.get(), Dialog::ID_NETWORK_REMOTE_DELETE));
    clickButton(d.get(), Dialog::ID_NETWORK_REMOVE);
    expectWarned("network remove");
    clickButton(d.get(), Dialog::ID_ADD_NETWORK);
    expectWarned("network add");

    d->notebook()->SetSelection(1);
    chooseEntry(d.get(), Dialog::ID_BACKUP_SCHEDULE, 1);
    expectWarned("backup schedule");
    // Entry 3 is the backup's stored "2h".
    EXPECT_EQ(3, choiceSelection(d.get(), Dialog::ID_BACKUP_SCHEDULE));
    clickCheckBox(d.get(), Dialog::ID_BACKUP_EMAIL, true);
    expectWarned("email");
    EXPECT_FALSE(isChecked(d.get(), Dialog::ID_BACKUP_EMAIL));
    clickCheckBox(d.get(), Dialog::ID_BACKUP_RECURSE, false);
    expectWarned("recurse");
    // The backup test above finds this box ticked and disabled. Its handler still has to restore
    // the tick when an event arrives.
    EXPECT_TRUE(isChecked(d.get(), Dialog::ID_BACKUP_RECURSE));
    clickButton(d.get(), Dialog::ID_BACKUP_REMOVE);
    expectWarned("backup remove");
    clickButton(d.get(), Dialog::ID_ADD_BACKUP);
    expectWarned("backup add");

    d->notebook()->SetSelection(2);
    clickCheckBox(d.get(), Dialog::ID_SELECTIVE_SYNC, false);
    expectWarned("selective switch");
    EXPECT_TRUE(isChecked(d.get(), Dialog::ID_SELECTIVE_SYNC));
    // Selected first, because without a selection the remove button does nothing and the warning
    // would not be put to the test.
    selectListEntry(d.get(), Dialog::ID_SELECTIVE_LIST, 0);
    clickButton(d.get(), Dialog::ID_SELECTIVE_REMOVE);
    expectWarned("selective remove");
    clickButton(d.get(), Dialog::ID_SELECTIVE_ADD);
    expectWarned("selective add");

    EXPECT_EQ(jobs, engine.jobs().size());
    EXPECT_EQ("1h", engine.stored(net->localPath)->schedule);
    EXPECT_FALSE(engine.stored(net->localPath)->remoteDelete);
    EXPECT_EQ("2h", engine.stored(pics->localPath)->schedule);
    EXPECT_FALSE(engine.stored(pics->localPath)->sendEmail);
    EXPECT_EQ("1", engine.syncDB()->getConfigValue("APP", "LIMITSYNC", ""));
    EXPECT_EQ(std::vector<std::string>{"/alice/Docs"}, engine.limitPaths());
    EXPECT_FALSE(engine.called("removeAllSyncedData"));
    EXPECT_FALSE(engine.called("removeLimitFolder:/alice/Docs"));
    // No refresh was posted, although a cancelled add on an unlocked page does post one: the lock
    // is checked before anything else has an effect.
    EXPECT_TRUE(posted.empty());
}

// ---- Screenshots, one window per test.

struct PagesShot {
    // Names the saved picture and, with its hyphens replaced, the test.
    const char* name;
    int page;
    const char* kind; // "none", "normal", "realtime", "unavailable", "backup", "selective"
};

// GoogleTest finds this by the type's namespace and prints the name for a failing case instead of
// the bytes of the struct.
void PrintTo(const PagesShot& c, std::ostream* out) { *out << c.name; }

class JobPagesScreenshots : public JobPagesFixture, public ::testing::WithParamInterface<PagesShot> {};

TEST_P(JobPagesScreenshots, Saved) {
    const PagesShot& c = GetParam();
    // Copied into a string so that the comparisons below look at the text and not at pointers.
    // "none" matches no branch and leaves the page without a job.
    const std::string kind = c.kind;
    if (kind == "normal") {
        serverFolder("/alice/Projects", true, true);
        const auto job = engine.addJob("Projects", "/alice/Projects", 0, "1h");
        // Three files of 2 MB each, so the statistics in the picture add up to 6 MB.
        engine.addItems(job->localPath, 3, 1, 2 * 1024 * 1024);
    } else if (kind == "realtime") {
        serverFolder("/alice/Live", true, true);
        engine.addJob("Live", "/alice/Live", 0, "realtime");
    } else if (kind == "unavailable") {
        status({{"allownetworkfoldersync", "0"}});
    } else if (kind == "backup") {
        const auto job = engine.addJob("Pictures", "/alice/My Files Backup/desk1/Pictures", 1,
                                       "Custom Schedule =1,3,5@10:30:00");
        engine.addItems(job->localPath, 5, 2, 512 * 1024);
    } else if (kind == "selective") {
        engine.syncDB()->setConfigValue("APP", "LIMITSYNC", "1");
        engine.syncDB()->addLimitPaths({"/alice/Documents", "/alice/Projects/2026", "/alice/Photos"});
    }
    // Opened only after the data is in place, so the picture shows the finished state without
    // waiting for a refresh.
    auto d = open(c.page);
    d->Show();
    // An empty result means that no picture was made, which fails the test.
    EXPECT_FALSE(snapWhenDrawn(d.get(), c.name).empty());
}

INSTANTIATE_TEST_SUITE_P(Windows, JobPagesScreenshots,
                         ::testing::Values(PagesShot{"network-folders-no-job", 0, "none"},
                                           PagesShot{"network-folders-job", 0, "normal"},
                                           PagesShot{"network-folders-realtime-job", 0, "realtime"},
                                           PagesShot{"network-folders-not-available", 0, "unavailable"},
                                           PagesShot{"backup-job", 1, "backup"},
                                           PagesShot{"selective-sync-folders", 2, "selective"}),
                         [](const ::testing::TestParamInfo<PagesShot>& info) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "backup-job" is registered as "backup_job". Two names
                             // that differ only in "-" and "_" would collide.
                             for (const char* p = info.param.name; *p; ++p)
                                 name += *p == '-' ? '_' : *p;
                             return name;
                         });

} // namespace
