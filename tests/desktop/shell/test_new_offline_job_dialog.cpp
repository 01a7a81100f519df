// The new offline job dialog in its three forms, driven through its own
// events, with the modal hook answering the folder chooser, the remote
// folder selector and the schedule dialog; the jobs land in a real
// "offline.db".
#include "CVDefs.h"
#include "JobDialogTestSupport.h"
#include "ServerFixture.h"
#include "WindowTestSupport.h"
#include "WxNewOfflineJobDialog.h"
#include "WxScheduleDialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>

namespace {

using Orvane::Sync::FOOfflineJobDataPtr;

// Sends the click straight to the button's event handler, and ProcessEvent runs the handlers
// before it returns, so a test can check the result on the next line. The native control is
// bypassed, so a disabled button would still run its handler; tests that care check IsEnabled
// themselves. The button must not be null.
void press(wxWindow* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// SetSelection changes the entry without sending an event, so the event a user's choice would
// cause is built by hand. The selection is set first, so that a handler reading the control sees
// the new entry. The index must be an existing entry.
void choose(wxChoice* choice, int index) {
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetInt(index);
    event.SetString(choice->GetString(static_cast<unsigned>(index)));
    event.SetEventObject(choice);
    choice->GetEventHandler()->ProcessEvent(event);
}

std::vector<std::string> entries(wxChoice* choice) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < choice->GetCount(); ++i)
        out.push_back(choice->GetString(i).utf8_string());
    return out;
}

// Gives an empty string when no entry is selected.
std::string selected(wxChoice* choice) { return choice->GetStringSelection().utf8_string(); }

// Joins a test server that answers folder listings, an engine that stores the jobs, and a hook
// that stands in for the user in modal dialogs. Queue the hook's answer before the press or choice
// that opens the dialog.
class JobDialog : public testsrv::ServerFixture {
protected:
    // The base set-up comes first, as the lines after it use server(). The engine's settings then
    // point at that server, so the remote folder selector browses the listings installed here.
    void SetUp() override {
        ServerFixture::SetUp();
        engine.settings[0]->set(Cirvault::URL_KEY, server().baseUrl());
        engine.settings[0]->set(Cirvault::PASSWORD_KEY, PASSWORD);
        ListingTable::install(server(), listings);
        // Listings are keyed by folder path, with "" for the root. The first braces hold the
        // folder's entries, the second the attributes of the listing itself.
        listings->set("", {{listingEntry("/alice", "dir"), listingEntry("/SHARED", "dir"),
                            listingEntry("/EXTERNAL", "dir"), listingEntry("/other", "dir")},
                           {{"apiv", "2"}}});
        listings->set("/SHARED", {{listingEntry("/SHARED/bob", "dir")}, {}});
        listings->set("/SHARED/bob", {{listingEntry("/SHARED/bob/proj", "dir", {{"issyncable", "1"}})}, {}});
        // Whether a folder can be synced is marked on its entry in the parent's listing, while the
        // real-time flag below is an attribute of the folder's own listing.
        listings->set("/EXTERNAL", {{listingEntry("/EXTERNAL/net", "dir", {{"issyncable", "1"}}),
                                     listingEntry("/EXTERNAL/slow", "dir", {{"issyncable", "1"}}),
                                     listingEntry("/EXTERNAL/backups", "dir", {{"issyncable", "1"}})},
                                    {{"apiv", "2"}}});
        // "net" allows real time and "slow" does not; the tests pick one or the other to get a
        // list with or without the automatic entry.
        listings->set("/EXTERNAL/net", {{}, {{"enablerealtimesync", "1"}}});
        listings->set("/EXTERNAL/slow", {{}, {{"enablerealtimesync", "0"}}});
        listings->set("/EXTERNAL/backups", {{listingEntry("/EXTERNAL/backups/x", "dir")}, {}});
        listings->set("/EXTERNAL/backups/x", {{}, {{"enablerealtimesync", "1"}}});
    }

    // The form depends on the kind and on engine.offline, so a test sets engine.offline before
    // calling this. The caller owns the dialog, which is destroyed with the pointer.
    std::unique_ptr<WxNewOfflineJobDialog> open(const std::string& kind) {
        return std::make_unique<WxNewOfflineJobDialog>(kind, nullptr, 29500, "New Offline Folder",
                                                       wxDefaultPosition, wxSize(600, 400),
                                                       wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    }

    // The hook answers the next remote folder selector by expanding the
    // path's folders in turn, selecting the last and pressing "Select".
    void answerRemote(const std::vector<std::string>& labels) { hook.onDialog(selectRemoteFolder(labels)); }

    // The hook answers the next schedule dialog: cancelled, or saved with
    // the days checked (item numbers) and the time.
    void answerSchedule(bool save, std::vector<unsigned> items = {}, int hour = 0, int minute = 0) {
        // The function runs later, when the dialog opens, so it captures by copy: a reference to
        // items or the time would dangle by then. A dialog of another type is answered with
        // Cancel.
        hook.onDialog([=](wxDialog* d) {
            auto* dialog = dynamic_cast<WxScheduleDialog*>(d);
            if (dialog == nullptr || !save)
                return static_cast<int>(wxID_CANCEL);
            auto* list = dynamic_cast<wxCheckListBox*>(dialog->FindWindow(WxScheduleDialog::ID_CHECKLIST));
            for (unsigned item : items)
                list->Check(item, true);
            // Seconds are set to 0, so hour 7 and minute 30 appear in the label as "07:30:00".
            dynamic_cast<wxTimePickerCtrl*>(dialog->FindWindow(WxScheduleDialog::ID_FROM))->SetTime(hour, minute, 0);
            // Pressing the dialog's own save button runs its real handler, and the return code
            // read afterwards is handed on as the hook's answer.
            press(dialog->FindWindow(WxScheduleDialog::ID_SAVE));
            return dialog->GetReturnCode();
        });
    }

    // Presses "Add Folder"; answers whether the dialog ended with OK.
    bool add(WxNewOfflineJobDialog& dialog) {
        // Clears the code of an earlier press, so that wxID_OK afterwards can only come from this
        // one.
        dialog.SetReturnCode(0);
        press(dialog.addButton());
        return dialog.GetReturnCode() == wxID_OK;
    }

    // Declared before the scope, which takes its address. Members are destroyed in reverse order,
    // so the scope ends while the engine still exists.
    JobTestEngine engine;
    EngineScope scope{&engine};
    JobDialogHook hook;
    std::shared_ptr<ListingTable> listings = std::make_shared<ListingTable>();
};

TEST_F(JobDialog, ThreeFormsWithTheirTitlesRowsAndScheduleEntries) {
    // The schedules field is the expected number of entries in the schedule list.
    struct Form {
        const char* kind;
        bool offline;
        const char* title;
        bool remoteRow, localRow, modeRow;
        std::size_t schedules;
        const char* screenshot;
    };
    // NETWORKSHARE appears twice, and only the offline flag tells the two forms apart. The network
    // form has 9 schedule entries because it alone offers "Automatically (Beta)"; the other two
    // have 8.
    const std::vector<Form> forms = {
        {"NETWORKSHARE", false, "Add new Network Folder", true, false, false, 9, "new-job-network-folder"},
        {"BACKUP", false, "Add new Backup Folder", false, true, false, 8, "new-job-backup-folder"},
        {"NETWORKSHARE", true, "Add new Offline Folder", true, true, true, 8, "new-job-offline-folder"},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.title);
        engine.offline = f.offline;
        auto dialog = open(f.kind);
        EXPECT_EQ(f.title, dialog->GetTitle().utf8_string());
        EXPECT_EQ(f.remoteRow, dialog->remotePathText() != nullptr);
        EXPECT_EQ(f.remoteRow, dialog->FindWindow(WxNewOfflineJobDialog::ID_REMOTE_SELECT) != nullptr);
        EXPECT_EQ(f.localRow, dialog->localPathText() != nullptr);
        EXPECT_EQ(f.modeRow, dialog->modeChoice() != nullptr);
        // In the other forms modeChoice() is null, so its entries may be read only here.
        if (f.modeRow) {
            EXPECT_EQ((std::vector<std::string>{"Sync", "Local to Remote", "Remote to Local"}),
                      entries(dialog->modeChoice()));
        }
        const std::vector<std::string> schedules = entries(dialog->scheduleChoice());
        EXPECT_EQ(f.schedules, schedules.size());
        EXPECT_EQ("Manual", selected(dialog->scheduleChoice()));
        // Compares two truth values: the automatic entry must be present when 9 entries are
        // expected and absent when 8 are.
        EXPECT_EQ(f.schedules == 9, std::find(schedules.begin(), schedules.end(), "Automatically (Beta)") !=
                                        schedules.end());
        EXPECT_FALSE(dialog->addButton()->IsEnabled());
        // The checks above work on a dialog that is not shown; it is shown only for the
        // screenshot.
        dialog->Show();
        snapWhenDrawn(dialog.get(), f.screenshot);
    }
}

TEST_F(JobDialog, ScheduleEntriesFollowTheChosenFoldersRealtimeFlag) {
    auto dialog = open("NETWORKSHARE");
    // Moves the selection off "Manual", so that the check below proves the choice of a folder
    // resets it.
    choose(dialog->scheduleChoice(), 3);
    answerRemote({"EXTERNAL", "slow"});
    press(dialog->FindWindow(WxNewOfflineJobDialog::ID_REMOTE_SELECT));
    EXPECT_EQ("/EXTERNAL/slow", dialog->remotePathText()->GetValue().utf8_string());
    EXPECT_EQ(8u, dialog->scheduleChoice()->GetCount());
    EXPECT_EQ("Manual", selected(dialog->scheduleChoice()));
    EXPECT_TRUE(dialog->addButton()->IsEnabled());
    // The list must also grow back: "slow" cut it from 9 entries to 8, and "net" restores the
    // automatic entry.
    answerRemote({"EXTERNAL", "net"});
    press(dialog->FindWindow(WxNewOfflineJobDialog::ID_REMOTE_SELECT));
    EXPECT_EQ(9u, dialog->scheduleChoice()->GetCount());
}

TEST_F(JobDialog, NetworkFolderInRealTimeIsStoredInsideTheSyncFolder) {
    auto dialog = open("NETWORKSHARE");
    answerRemote({"EXTERNAL", "net"});
    press(dialog->FindWindow(WxNewOfflineJobDialog::ID_REMOTE_SELECT));
    // Entry 7 is the automatic one in the list of 9. The assertion below catches a changed order
    // before a job with another schedule is stored.
    choose(dialog->scheduleChoice(), 7);
    ASSERT_EQ("Automatically (Beta)", selected(dialog->scheduleChoice()));
    ASSERT_TRUE(add(*dialog));
    const std::vector<FOOfflineJobDataPtr> jobs = engine.jobs();
    ASSERT_EQ(1u, jobs.size());
    EXPECT_EQ("/EXTERNAL/net", jobs[0]->remotePath);
    // This form has no local row, so the local path is derived: "/EXTERNAL/net" becomes "/Network
    // Folders/net" below the sync folder.
    EXPECT_EQ(engine.syncFolder + "/Network Folders/net", jobs[0]->localPath);
    // The stored type matches the order of the mode list: 0 is "Sync", 1 is "Local to Remote" and
    // 2 is "Remote to Local". This form has no mode row and stores 0.
    EXPECT_EQ(0, jobs[0]->syncType);
    EXPECT_EQ("realtime", jobs[0]->schedule);
    EXPECT_TRUE(jobs[0]->recurse);
    EXPECT_EQ("", jobs[0]->lastRun);
    EXPECT_FALSE(jobs[0]->remoteDelete);
    // Adding a real-time job must start real-time syncing once, not merely store the job.
    EXPECT_EQ(1, engine.realtimeSyncs);
    EXPECT_TRUE(hook.messages().empty());
}

TEST_F(JobDialog, BackupGoesUnderTheBackupPathByFriendlyName) {
    // The doubled slash at the end checks the joining of paths: the result below has single
    // slashes, with "desk1" and the last part of the local folder appended.
    engine.backupPath = "/EXTERNAL/backups//";
    auto dialog = open("BACKUP");
    hook.queueFolder("/home/alice/Documents");
    press(dialog->FindWindow(WxNewOfflineJobDialog::ID_LOCAL_SELECT));
    EXPECT_EQ("/home/alice/Documents", dialog->localPathText()->GetValue().utf8_string());
    EXPECT_EQ("Choose Folder Location", hook.seen().back().text);
    // Entry 2 is "Every hour", stored as "1h".
    choose(dialog->scheduleChoice(), 2);
    ASSERT_TRUE(add(*dialog));
    const std::vector<FOOfflineJobDataPtr> jobs = engine.jobs();
    ASSERT_EQ(1u, jobs.size());
    EXPECT_EQ("/EXTERNAL/backups/desk1/Documents", jobs[0]->remotePath);
    EXPECT_EQ("/home/alice/Documents", jobs[0]->localPath);
    // A backup is stored as type 1, local to remote, though its form offers no mode choice.
    EXPECT_EQ(1, jobs[0]->syncType);
    EXPECT_EQ("1h", jobs[0]->schedule);
}

TEST_F(JobDialog, OfflineRemoteToLocalNeedsBothFoldersAndStoresTheDerivedPath) {
    engine.offline = true;
    auto dialog = open("NETWORKSHARE");
    // A local folder alone does not enable "Add Folder".
    hook.queueFolder("/data/mine");
    press(dialog->FindWindow(WxNewOfflineJobDialog::ID_LOCAL_SELECT));
    EXPECT_EQ("/data/mine", dialog->localPathText()->GetValue().utf8_string());
    EXPECT_FALSE(dialog->addButton()->IsEnabled());

    // Choosing the remote folder replaces "/data/mine" with the derived path, in which "/SHARED"
    // becomes "Shared with Me". The path typed in by the earlier choice is not kept.
    answerRemote({"SHARED", "bob", "proj"});
    press(dialog->FindWindow(WxNewOfflineJobDialog::ID_REMOTE_SELECT));
    const std::string derived = engine.syncFolder + "/Shared with Me/bob/proj";
    EXPECT_EQ(derived, dialog->localPathText()->GetValue().utf8_string());
    EXPECT_TRUE(dialog->addButton()->IsEnabled());
    EXPECT_EQ(8u, dialog->scheduleChoice()->GetCount());
    // No event is sent here, so the stored type 2 shows that the mode is taken from the control
    // itself when the folder is added.
    dialog->modeChoice()->SetSelection(2);
    ASSERT_TRUE(add(*dialog));
    const std::vector<FOOfflineJobDataPtr> jobs = engine.jobs();
    ASSERT_EQ(1u, jobs.size());
    EXPECT_EQ("/SHARED/bob/proj", jobs[0]->remotePath);
    EXPECT_EQ(derived, jobs[0]->localPath);
    EXPECT_EQ(2, jobs[0]->syncType);
    EXPECT_EQ("manual", jobs[0]->schedule);
}

// A local folder equal to that of a stored job is refused whatever the job's type. A folder above
// or below a stored one is refused for the type 1 job, while "/srv/net/inner" is accepted below
// the type 0 job.
TEST_F(JobDialog, LocalChoicesAgainstStoredJobs) {
    engine.addJob("/data/doc", "/EXTERNAL/backups/desk1/doc", 1);
    engine.addJob("/srv/net", "/EXTERNAL/net", 0);
    struct Case {
        const char* chosen;
        const char* refusal; // nullptr: accepted
    };
    // "/data/docs" and "/data/doc2/x" begin with the characters of "/data/doc" but are not inside
    // it, so paths must be compared by whole folder names and not by plain prefix.
    const std::vector<Case> cases = {
        {"/srv/net", "This folder has already been added for backup"},
        {"/data/doc", "This folder has already been added for backup"},
        {"/data/doc/x", "Selected folder or sub folder has already been added"},
        {"/data", "Selected folder or sub folder has already been added"},
        {"/data/docs", nullptr},
        {"/data/doc2/x", nullptr},
        {"/srv/net/inner", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        auto dialog = open("BACKUP");
        // The hook's messages pile up over the cases, so each case compares with the count taken
        // before its own choice.
        const std::size_t before = hook.messages().size();
        hook.queueFolder(c.chosen);
        press(dialog->FindWindow(WxNewOfflineJobDialog::ID_LOCAL_SELECT));
        if (c.refusal == nullptr) {
            EXPECT_EQ(before, hook.messages().size());
            EXPECT_EQ(c.chosen, dialog->localPathText()->GetValue().utf8_string());
            EXPECT_TRUE(dialog->addButton()->IsEnabled());
        } else {
            ASSERT_EQ(before + 1, hook.messages().size());
            EXPECT_EQ(c.refusal, hook.messages().back());
            EXPECT_EQ("Error", hook.seen().back().caption);
            EXPECT_EQ("", dialog->localPathText()->GetValue().utf8_string());
            EXPECT_FALSE(dialog->addButton()->IsEnabled());
        }
    }
    // Choosing a folder stores nothing, so only the two jobs added at the start remain, even after
    // the accepted choices.
    EXPECT_EQ(2u, engine.jobs().size());
}

TEST_F(JobDialog, RefusalsOfAddFolderLeaveTheDialogOpenAndTheJobsUnchanged) {
    struct Case {
        const char* name;
        // Builds the dialog up to the point where only "Add Folder" is left to press. It is a
        // function so that its changes to the engine happen when its case runs, not when the table
        // is built.
        std::function<std::unique_ptr<WxNewOfflineJobDialog>()> prepare;
        const char* caption;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"network folder below the backup path",
         [this] {
             // The path is set before the folder is chosen; "/EXTERNAL/backups/x" lies below it.
             // The choice itself is let through and the refusal comes on adding.
             engine.backupPath = "/EXTERNAL/backups";
             auto d = open("NETWORKSHARE");
             answerRemote({"EXTERNAL", "backups", "x"});
             press(d->FindWindow(WxNewOfflineJobDialog::ID_REMOTE_SELECT));
             return d;
         },
         "Warning", "The selected folder is Backup folder path, and cannot be chosen for syncing."},
        {"real time where it is not allowed",
         [this] {
             // "slow" leaves 8 entries, so the appended one lands at index 8. Adding must check
             // the folder's permission again and not rely on what the list offers.
             auto d = open("NETWORKSHARE");
             answerRemote({"EXTERNAL", "slow"});
             press(d->FindWindow(WxNewOfflineJobDialog::ID_REMOTE_SELECT));
             // A list from before the choice still offering real time.
             d->scheduleChoice()->Append("Automatically (Beta)");
             choose(d->scheduleChoice(), static_cast<int>(d->scheduleChoice()->GetCount()) - 1);
             return d;
         },
         "Error", "Automatic Syncing is not available for this network share, please contact your administrator"},
        {"backup of the root folder",
         [this] {
             // The root can be chosen and enables the button, but unlike "/home/alice/Documents"
             // it has no last folder name to build a remote name from.
             auto d = open("BACKUP");
             hook.queueFolder("/");
             press(d->FindWindow(WxNewOfflineJobDialog::ID_LOCAL_SELECT));
             return d;
         },
         "Error", "Failed to set Correct Remote Name"},
        {"one network folder twice",
         [this] {
             // The stored job has the same remote folder and the same local path that the dialog
             // derives for "net".
             engine.addJob(engine.syncFolder + "/Network Folders/net", "/EXTERNAL/net", 0);
             auto d = open("NETWORKSHARE");
             answerRemote({"EXTERNAL", "net"});
             press(d->FindWindow(WxNewOfflineJobDialog::ID_REMOTE_SELECT));
             return d;
         },
         "Error", "This folder has already been added."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case sets a backup path on the shared engine; it is cleared so that it does
        // not reach the cases after it.
        engine.backupPath.clear();
        auto dialog = c.prepare();
        // An enabled button shows that the refusal comes from adding and not from an incomplete
        // choice.
        ASSERT_TRUE(dialog->addButton()->IsEnabled());
        // Both counts are taken after prepare, which may itself add a job, so the comparison
        // covers the press alone.
        const std::size_t jobsBefore = engine.jobs().size();
        const std::size_t messagesBefore = hook.messages().size();
        EXPECT_FALSE(add(*dialog));
        ASSERT_EQ(messagesBefore + 1, hook.messages().size());
        EXPECT_EQ(c.caption, hook.seen().back().caption);
        EXPECT_EQ(c.text, hook.seen().back().text);
        EXPECT_EQ(jobsBefore, engine.jobs().size());
        EXPECT_EQ(0, engine.realtimeSyncs);
    }
}

// The folder is chosen while the database is still open, so only the storing fails. The message
// must differ from "This folder has already been added.", which is kept for a real duplicate.
TEST_F(JobDialog, AStoreFailureWithoutAJobOfThatFolderSaysTheFolderWasNotAdded) {
    auto dialog = open("NETWORKSHARE");
    answerRemote({"EXTERNAL", "net"});
    press(dialog->FindWindow(WxNewOfflineJobDialog::ID_REMOTE_SELECT));
    // The database refuses every write from now on.
    engine.offlineDB()->closeDB();
    EXPECT_FALSE(add(*dialog));
    EXPECT_EQ(std::vector<std::string>{"Failed to add the folder"}, hook.messages());
    EXPECT_EQ(0, engine.realtimeSyncs);
}

TEST_F(JobDialog, OfflineServerFolderOutsideTheSyncFolderIsRefused) {
    engine.offline = true;
    auto dialog = open("NETWORKSHARE");
    // The refusal comes at once on choosing, not on adding: "/other" has no counterpart in the
    // sync folder, so neither path is filled in and the button stays off.
    answerRemote({"other"});
    press(dialog->FindWindow(WxNewOfflineJobDialog::ID_REMOTE_SELECT));
    EXPECT_EQ(std::vector<std::string>{"This folder cannot be mapped into the sync folder"}, hook.messages());
    EXPECT_EQ("", dialog->remotePathText()->GetValue().utf8_string());
    EXPECT_EQ("", dialog->localPathText()->GetValue().utf8_string());
    EXPECT_FALSE(dialog->addButton()->IsEnabled());
}

TEST_F(JobDialog, CancelledScheduleDialogKeepsTheEntryShownBeforeAndCustomLabelsAreAddedOnce) {
    auto dialog = open("NETWORKSHARE");
    // "slow" removes the automatic entry, leaving 8 entries, the last of which opens the schedule
    // dialog.
    answerRemote({"EXTERNAL", "slow"});
    press(dialog->FindWindow(WxNewOfflineJobDialog::ID_REMOTE_SELECT));
    wxChoice* schedule = dialog->scheduleChoice();
    // The index is 7, taken before a custom label exists. It is used again after the label has
    // been added, so the label has to go behind this entry and not in front of it.
    const int chooseOther = static_cast<int>(schedule->GetCount()) - 1;
    // Gives the cancelled dialog an entry other than "Manual" to return to.
    choose(schedule, 2);
    answerSchedule(false);
    choose(schedule, chooseOther);
    EXPECT_EQ("Every hour", selected(schedule));

    // Chosen again, the schedule dialog opens again; saved twice, its label
    // is added once.
    answerSchedule(true, {2}, 7, 30);
    choose(schedule, chooseOther);
    EXPECT_EQ("Mon @07:30:00", selected(schedule));
    answerSchedule(true, {2}, 7, 30);
    choose(schedule, chooseOther);
    // The 8 entries from the start plus one label, although the same schedule was saved twice.
    EXPECT_EQ(9u, schedule->GetCount());
    EXPECT_EQ("Mon @07:30:00", schedule->GetToolTipText().utf8_string());
    // This time the entry to return to is the custom label itself.
    answerSchedule(false);
    choose(schedule, chooseOther);
    EXPECT_EQ("Mon @07:30:00", selected(schedule));
    ASSERT_TRUE(add(*dialog));
    ASSERT_EQ(1u, engine.jobs().size());
    // The stored form differs from the label: list item 2, shown as "Mon", is written as day 1.
    EXPECT_EQ("Custom Schedule =1@07:30:00", engine.jobs()[0]->schedule);

    // A cancelled schedule dialog right after the start keeps "Manual".
    auto second = open("BACKUP");
    hook.queueFolder("/data/pictures");
    press(second->FindWindow(WxNewOfflineJobDialog::ID_LOCAL_SELECT));
    answerSchedule(false);
    // In a newly opened dialog no custom label has been added, so the last entry is still the one
    // that opens the schedule dialog.
    choose(second->scheduleChoice(), static_cast<int>(second->scheduleChoice()->GetCount()) - 1);
    ASSERT_TRUE(add(*second));
    EXPECT_EQ("manual", engine.jobs().back()->schedule);
}

} // namespace

namespace {

// The job dialog's own dialogs (the remote folder selector and the
// schedule) stand on it (WM_TRANSIENT_FOR names it) and Escape ends each as
// Cancel: the choices stay as before.
TEST_F(JobDialog, ItsDialogsStandOnItAndEscapeCancelsThem) {
    auto dialog = open("NETWORKSHARE");
    // Gives the dialog a remote path, so that the last check can tell a kept path from an empty
    // one.
    answerRemote({"EXTERNAL", "slow"});
    press(dialog->FindWindow(WxNewOfflineJobDialog::ID_REMOTE_SELECT));
    // Unlike the tests that only send events, this one needs the dialog really shown and active,
    // as the checks below look at its window on the X server.
    ASSERT_TRUE(showActive(dialog.get()));
    wxChoice* schedule = dialog->scheduleChoice();
    choose(schedule, 2);
    const std::string before = selected(schedule);
    const std::string remoteBefore = dialog->remotePathText()->GetValue().utf8_string();
    struct Case {
        const char* name;
        // Opens the modal dialog and returns only when it has ended, so it is handed to
        // checkModalRun instead of being called here.
        std::function<void()> open;
    };
    const std::vector<Case> cases = {
        {"remote folder selector", [&] { press(dialog->FindWindow(WxNewOfflineJobDialog::ID_REMOTE_SELECT)); }},
        {"schedule", [&] { choose(schedule, static_cast<int>(schedule->GetCount()) - 1); }},
    };
    for (const Case& c : cases) {
        // wxID_NONE tells wxWidgets that the hook gives no answer, so the dialog really runs and
        // can receive Escape. One such answer is queued for each case.
        hook.onDialog([](wxDialog*) { return static_cast<int>(wxID_NONE); });
        const ModalRunCheck run = checkModalRun(c.open);
        // If the dialog never ran, the other fields of the result would say nothing, so the test
        // stops here.
        ASSERT_TRUE(run.ran) << c.name;
        EXPECT_EQ(xWindowOf(dialog.get()), run.transientFor) << c.name;
        EXPECT_TRUE(run.active) << c.name;
        // Checked apart from the return code, since wxID_CANCEL alone does not show that Escape
        // was what ended the dialog.
        EXPECT_TRUE(run.endedByEscape) << c.name;
        EXPECT_EQ(wxID_CANCEL, run.code) << c.name;
    }
    // Opening the schedule dialog moved the selection to the last entry, so cancelling has to put
    // "Every hour" back.
    EXPECT_EQ(before, selected(schedule));
    EXPECT_EQ(remoteBefore, dialog->remotePathText()->GetValue().utf8_string());
}

} // namespace
