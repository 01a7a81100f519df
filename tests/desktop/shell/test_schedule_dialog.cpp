// The schedule dialog run modally, driven through its own events: the
// check-list rule, what Save stores in each mode, the From/To refusal, the
// close box and the central-management lock.
#include "JobDialogTestSupport.h"
#include "WindowTestSupport.h"
#include "WxScheduleDialog.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/stattext.h>
#include <wx/timectrl.h>

namespace {

// Gives null if the control is missing or of another type. The helpers below use the result
// unchecked, so the ID must exist in the dialog.
wxCheckListBox* days(wxDialog& d) { return dynamic_cast<wxCheckListBox*>(d.FindWindow(WxScheduleDialog::ID_CHECKLIST)); }
wxTimePickerCtrl* picker(wxDialog& d, int id) { return dynamic_cast<wxTimePickerCtrl*>(d.FindWindow(id)); }

// Checks or unchecks an item the way a click does: the item changes, then
// the list sends its event.
void click(wxDialog& d, unsigned item, bool check) {
    wxCheckListBox* list = days(d);
    // Check() changes the item without sending an event, so the dialog would not apply its rule
    // unless the event below were sent by hand.
    list->Check(item, check);
    wxCommandEvent event(wxEVT_CHECKLISTBOX, list->GetId());
    event.SetInt(static_cast<int>(item));
    event.SetEventObject(list);
    // The handler has finished when this returns, so a test may read the list straight after
    // click().
    list->GetEventHandler()->ProcessEvent(event);
}

void pressSave(wxDialog& d) {
    wxWindow* button = d.FindWindow(WxScheduleDialog::ID_SAVE);
    wxCommandEvent event(wxEVT_BUTTON, WxScheduleDialog::ID_SAVE);
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// Items come out in ascending order, whatever the order of the clicks, so results compare directly
// with a literal. Item 0 is "Every day", 1 is Sunday and 7 is Saturday.
std::vector<unsigned> checkedItems(wxDialog& d) {
    std::vector<unsigned> out;
    for (unsigned i = 0; i < days(d)->GetCount(); ++i) {
        if (days(d)->IsChecked(i))
            out.push_back(i);
    }
    return out;
}

std::string timeOf(wxDialog& d, int id) {
    int h = 0, m = 0, s = 0;
    picker(d, id)->GetTime(&h, &m, &s);
    // Three ints of at most 11 characters, two colons and the final zero take 36 bytes, so 40 hold
    // any values.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", h, m, s);
    return buffer;
}

// Runs the dialog modally; drive runs inside the modal loop once the dialog
// is on the screen. A dialog that drive leaves open is closed with its
// close box.
int runModal(WxScheduleDialog& dialog, const std::function<void()>& drive) {
    // Queued first because ShowModal() blocks until the dialog ends. The references stay valid,
    // since this function returns only after that.
    dialog.CallAfter([&] {
        pumpUntil([&] { return dialog.IsShownOnScreen(); });
        drive();
        // When drive has already ended the run, for example with an accepted Save, there is
        // nothing left to close and the return code stays as Save set it.
        if (dialog.IsModal())
            dialog.Close();
    });
    return dialog.ShowModal();
}

class ScheduleDialog : public ::testing::Test {
protected:
    JobTestEngine engine;
    // Must follow engine, whose address it takes, so that it is also destroyed before it.
    EngineScope scope{&engine};
    JobDialogHook hook;
};

TEST_F(ScheduleDialog, AllSevenDaysLeaveOnlyEveryDayAndSaveMinusOne) {
    WxScheduleDialog dialog(2);
    EXPECT_EQ("Offline Folder Schedule", dialog.GetTitle().utf8_string());
    // Each later click changes the list, so its state is copied at three moments and compared
    // after the run.
    std::vector<unsigned> afterSix, afterSeven, whileEveryDay;
    const int rc = runModal(dialog, [&] {
        for (unsigned day = 1; day <= 6; ++day)
            click(dialog, day, true);
        afterSix = checkedItems(dialog);
        // The seventh day completes the week: the seven checks are replaced by item 0 alone.
        click(dialog, 7, true);
        afterSeven = checkedItems(dialog);
        click(dialog, 3, true); // undone while "Every day" is checked
        whileEveryDay = checkedItems(dialog);
        picker(dialog, WxScheduleDialog::ID_FROM)->SetTime(6, 45, 0);
        snapWhenDrawn(&dialog, "schedule-dialog-mode2");
        pressSave(dialog);
    });
    EXPECT_EQ((std::vector<unsigned>{1, 2, 3, 4, 5, 6}), afterSix);
    EXPECT_EQ(std::vector<unsigned>{0}, afterSeven);
    EXPECT_EQ(std::vector<unsigned>{0}, whileEveryDay);
    EXPECT_EQ(wxID_OK, rc);
    // Every day is stored as -1, followed by "@" and the one time of this mode.
    EXPECT_EQ("Custom Schedule =-1@06:45:00", dialog.GetCustomScheduleStr());
}

TEST_F(ScheduleDialog, OfflineModeWithNoDayCheckedSavesEveryDayAndShowsOnePicker) {
    WxScheduleDialog dialog(2);
    // Both start as the opposite of what is expected, so the checks fail if the lambda never runs.
    bool toShown = true, fromShown = false;
    const int rc = runModal(dialog, [&] {
        toShown = picker(dialog, WxScheduleDialog::ID_TO)->IsShown();
        fromShown = picker(dialog, WxScheduleDialog::ID_FROM)->IsShown();
        picker(dialog, WxScheduleDialog::ID_FROM)->SetTime(9, 15, 0);
        pressSave(dialog);
    });
    EXPECT_FALSE(toShown);
    EXPECT_TRUE(fromShown);
    EXPECT_EQ(wxID_OK, rc);
    // No checked day is stored just like "Every day", as -1, and without a message.
    EXPECT_EQ("Custom Schedule =-1@09:15:00", dialog.GetCustomScheduleStr());
    EXPECT_TRUE(hook.messages().empty());
}

TEST_F(ScheduleDialog, ActiveHoursRefuseFromLaterThanToAndSaveEqualTimes) {
    struct Case {
        const char* name;
        std::vector<unsigned> checks;
        int from[3];
        int to[3];
        const char* saved; // nullptr: refused
    };
    // Times compare to the second: 08:00:01 to 08:00:00 is refused, while equal times are saved. A
    // stored day is the item's index minus one, so items 1 and 7 become "0,6"; no checked item
    // becomes -1.
    const std::vector<Case> cases = {
        {"later From", {}, {20, 0, 0}, {8, 0, 0}, nullptr},
        {"one second later", {2}, {8, 0, 1}, {8, 0, 0}, nullptr},
        {"equal times", {}, {8, 0, 0}, {8, 0, 0}, "Custom Schedule =-1@08:00:00-08:00:00"},
        {"Sunday and Saturday", {1, 7}, {22, 0, 0}, {23, 30, 0}, "Custom Schedule =0,6@22:00:00-23:30:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook serves the whole loop, so each case counts its messages from here.
        const std::size_t messagesBefore = hook.messages().size();
        WxScheduleDialog dialog(1);
        EXPECT_EQ("Select Active Sync Hours", dialog.GetTitle().utf8_string());
        bool openAfterSave = false;
        const int rc = runModal(dialog, [&] {
            for (unsigned item : c.checks)
                click(dialog, item, true);
            picker(dialog, WxScheduleDialog::ID_FROM)->SetTime(c.from[0], c.from[1], c.from[2]);
            picker(dialog, WxScheduleDialog::ID_TO)->SetTime(c.to[0], c.to[1], c.to[2]);
            if (c.saved == nullptr)
                snapWhenDrawn(&dialog, "schedule-dialog-mode1");
            pressSave(dialog);
            // Read inside the run, because runModal() closes a dialog that is still open as soon
            // as this lambda returns.
            openAfterSave = dialog.IsModal();
        });
        if (c.saved == nullptr) {
            EXPECT_TRUE(openAfterSave);
            // The refused Save left the dialog open; this code comes from the close box that
            // runModal() used afterwards.
            EXPECT_NE(wxID_OK, rc);
            EXPECT_EQ("", dialog.GetCustomScheduleStr());
            // Stops the test if no new message came, so that the box read below is not one from an
            // earlier case.
            ASSERT_EQ(messagesBefore + 1, hook.messages().size());
            const JobDialogHook::Seen& box = hook.seen().back();
            EXPECT_EQ("message", box.kind);
            EXPECT_EQ("From: time is later than To: time", box.text);
            EXPECT_EQ("Error", box.caption);
            EXPECT_EQ(wxICON_ERROR, box.icon);
        } else {
            EXPECT_EQ(wxID_OK, rc);
            EXPECT_EQ(c.saved, dialog.GetCustomScheduleStr());
            EXPECT_EQ(messagesBefore, hook.messages().size());
        }
    }
}

TEST_F(ScheduleDialog, CloseBoxEndsWithoutOkAndStoresNothing) {
    WxScheduleDialog dialog(1);
    // The lambda never saves, so runModal() uses the close box; the day checked here must not
    // reach the schedule string.
    const int rc = runModal(dialog, [&] { click(dialog, 2, true); });
    EXPECT_NE(wxID_OK, rc);
    EXPECT_EQ("", dialog.GetCustomScheduleStr());
}

TEST_F(ScheduleDialog, StoredActiveHoursShowInTheControls) {
    struct Case {
        const char* stored;
        std::vector<unsigned> checked;
        const char* from;
        const char* to;
    };
    // Stored days move up by one to become items: "2,4" checks 3 and 5. With no days and no times,
    // "Every day" and midnight are shown. Times out of range, such as 25:00:00 and 30:70:00, give
    // 08:00:00 and 20:00:00, while the day beside them is still used.
    const std::vector<Case> cases = {
        {"Custom Schedule =2,4@07:05:09-18:00:00", {3, 5}, "07:05:09", "18:00:00"},
        {"Custom Schedule =@", {0}, "00:00:00", "00:00:00"},
        {"Custom Schedule =1@25:00:00-30:70:00", {2}, "08:00:00", "20:00:00"},
    };
    for (const Case& c : cases) {
        WxScheduleDialog dialog(1);
        // The controls can be filled and read without showing the dialog, so no modal run is
        // needed.
        dialog.SetScheduleDialogControls(c.stored);
        EXPECT_EQ(c.checked, checkedItems(dialog)) << c.stored;
        EXPECT_EQ(c.from, timeOf(dialog, WxScheduleDialog::ID_FROM)) << c.stored;
        EXPECT_EQ(c.to, timeOf(dialog, WxScheduleDialog::ID_TO)) << c.stored;
    }
}

TEST_F(ScheduleDialog, LockedActiveHoursDisableEveryControlWithOrWithoutAStoredString) {
    // Set before a dialog is built, because the constructor is where the lock is asked for.
    engine.rmcSet = true;
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored string shown" : "no stored string");
        const int callsBefore = engine.rmcCalls;
        WxScheduleDialog dialog(1);
        // The constructor of an active hours dialog asks for the lock exactly once.
        EXPECT_EQ(callsBefore + 1, engine.rmcCalls);
        // Filling the controls from a stored string must not enable them again.
        if (stored)
            dialog.SetScheduleDialogControls("Custom Schedule =1,2@09:00:00-17:00:00");
        for (int id : {WxScheduleDialog::ID_CHECKLIST, WxScheduleDialog::ID_SAVE, WxScheduleDialog::ID_FROM,
                       WxScheduleDialog::ID_TO, WxScheduleDialog::ID_DAYS_TEXT, WxScheduleDialog::ID_TIME_TEXT,
                       WxScheduleDialog::ID_FROM_TEXT, WxScheduleDialog::ID_TO_TEXT})
            EXPECT_FALSE(dialog.FindWindow(id)->IsEnabled()) << id;
        // The lambda presses nothing, so runModal() closes the dialog: the close box has to work
        // even when each control is disabled.
        const int rc = runModal(dialog, [&] {
            if (stored)
                snapWhenDrawn(&dialog, "schedule-dialog-locked");
        });
        EXPECT_NE(wxID_OK, rc);
    }
    // The offline job schedule is not governed by the lock.
    WxScheduleDialog jobSchedule(2);
    // The lock is still set in the engine here, so only the mode, 2 instead of 1, explains the
    // enabled button.
    EXPECT_TRUE(jobSchedule.FindWindow(WxScheduleDialog::ID_SAVE)->IsEnabled());
}

} // namespace
