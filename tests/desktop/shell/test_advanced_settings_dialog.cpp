// The advanced settings dialog and the bandwidth dialog on an engine of the
// tests' own: the active hours as stored, the Advanced page's Save over a
// table of frequency texts, the active-hours switch and editor under the
// snapshot lock, remote management, the bandwidth dialog's reuse, lock and
// end, and the server status fetch against the test server.
#include "AdvancedDialogTestSupport.h"
#include "CVConnector.h"
#include "CVDefs.h"
#include "JobPagesTestSupport.h"
#include "RoutesSignIn.h"
#include "ServerFixture.h"
#include "WindowTestSupport.h"
#include "WxAdvancedSettingsDialog.h"
#include "WxBandwidthSettingsDialog.h"
#include "WxScheduleDialog.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/notebook.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>
#include <wx/weakref.h>

#include <memory>

namespace {

using Dialog = WxAdvancedSettingsDialog;
using Bandwidth = WxBandwidthSettingsDialog;

// Expected after each Save that goes through, also one that changed nothing, so the tests compare
// the whole message list with this one text.
const char* const RESTART = "Restart sync app to apply the new settings";
const char* const FREQUENCY_REFUSED = "Sync Frequency cannot be lower than 30 seconds";
// The texts are compared whole, so the blank before the line break belongs to the expected message
// as much as the words do.
const char* const DOCUMENT_EDIT_ONLY = "Document editing only mode has been selected. Time Active Control Settings "
                                       "cannot be changed. \nDocument editing only mode can be changed from Account "
                                       "Settings.";
const char* const BANDWIDTH_LOCKED = "Centralized Configuration is being applied. Bandwidth Settings cannot be "
                                     "changed. \n Please contact your administrator for assistance.";
const char* const UNLIMITED_NOTE = "Please note : Bandwidth value that is not checked, or is set to -1 indicates "
                                   "that the application can use available bandwidth";


// Formats the picker's time with the same ScheduleTime text form as stored times, so the result
// compares directly with a string such as "00:30:00". The id must name a time picker under parent,
// because the cast is used without a check.
std::string timeOf(wxWindow* parent, int id) {
    Orvane::Sync::ScheduleTime t;
    dynamic_cast<wxTimePickerCtrl*>(parent->FindWindow(id))->GetTime(&t.hour, &t.minute, &t.second);
    return t.text();
}

// Each test gets a new fixture and so a new engine with its default values. A test that loops over
// cases shares one engine between them, and has to reset what an earlier case stored.
class AdvancedDialogFixture : public testsrv::ServerFixture {
protected:
    // The base goes first, since the settings are then given the URL of its server. With the URL
    // and password in place before a dialog opens, the status fetches made at the open go to the
    // test server.
    void SetUp() override {
        ServerFixture::SetUp();
        engine.settings[0]->set(Cirvault::URL_KEY, server().baseUrl());
        engine.settings[0]->set(Cirvault::PASSWORD_KEY, PASSWORD);
        // gPosted lives outside the fixture, so events recorded by an earlier test in the same
        // process would otherwise be counted in this one.
        gPosted.clear();
        Dialog::setEventPoster(&recordEvent);
        Bandwidth::setEventPoster(&recordEvent);
    }
    // The event posters are static and outlive the test; they are taken back here so that
    // recordEvent does not stay installed for whatever runs next.
    void TearDown() override {
        Dialog::setEventPoster(nullptr);
        Bandwidth::setEventPoster(nullptr);
        ServerFixture::TearDown();
    }

    // The dialog has no parent and belongs to the returned pointer. Held in a local of the test,
    // it is gone before the fixture's engine, scope and hook, which it uses while it lives.
    std::unique_ptr<Dialog> open(int page = 3) {
        return std::make_unique<Dialog>(page, nullptr, wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize,
                                        wxDEFAULT_DIALOG_STYLE);
    }
    // Goes through the button rather than a method of the dialog, so a test covers the same path
    // as a user's click, message boxes included.
    void save(Dialog& d) { clickButton(&d, Dialog::ID_SAVE); }

    // The order of these members matters: scope points to engine, so engine is constructed before
    // it and destroyed after it.
    AdvancedTestEngine engine;
    EngineScope scope{&engine};
    AdvancedDialogHook hook;
};

// Only the exact text "1" counts as on: "true" and "1 " with its trailing blank are off.
// Document-edit-only mode turns the switch off even over a stored "1".
TEST_F(AdvancedDialogFixture, ActiveHoursAtOpenAsStored) {
    struct Case {
        const char* set;
        bool documentEditOnly;
        bool on;
    } cases[] = {{"1", false, true}, {"1", true, false}, {"0", false, false},
                 {"", false, false}, {"true", false, false}, {"1 ", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.set + "\"" + (c.documentEditOnly ? " document-edit-only" : ""));
        engine.activeSet = c.set;
        engine.activeSchedule = "Custom Schedule =1,2@09:00:00-17:00:00";
        engine.documentEditOnly = c.documentEditOnly;
        // A new dialog for each case, as the stored values under test are the ones found at the
        // open. The previous one ended with its own round of the loop.
        auto d = open();
        EXPECT_EQ(c.on, isChecked(d.get(), Dialog::ID_ACTIVE_SYNC));
        // The edit button follows the switch, so one expected value serves both.
        EXPECT_EQ(c.on, isEnabled(d.get(), Dialog::ID_ACTIVE_SYNC_EDIT));
        // The schedule is kept for the editor whatever the switch shows.
        EXPECT_EQ(engine.activeSchedule, d->activeSyncSchedule());
    }
}

// A static text normally resizes itself to a new label. These two must keep their size for a
// longer and for a shorter text, so that the page does not move when the statistics arrive.
TEST_F(AdvancedDialogFixture, StatisticsLabelsKeepTheirFirstSize) {
    auto d = open(1);
    for (wxStaticText* label : {d->networkStatsLabel(), d->backupStatsLabel()}) {
        // Taken before the first change; both later comparisons are with this size, so a label
        // that grew and then shrank back would still fail.
        const wxSize before = label->GetSize();
        label->SetLabel("1 Folders, 2 Files, 3 KB \n 0 Ignored Files, and a much longer text than the first one");
        d->Layout();
        EXPECT_EQ(before, label->GetSize());
        label->SetLabel("1");
        d->Layout();
        EXPECT_EQ(before, label->GetSize());
    }
}

// The limit is tested from both sides: 29 is refused and 30 stored. " 45x" is stored as 45, so a
// leading blank and trailing letters do no harm, while text without a number, an empty field and a
// number too large for a 32-bit int get the same refusal as 29.
TEST_F(AdvancedDialogFixture, SaveStoresOrRefusesTheFrequency) {
    struct Case {
        const char* text;
        bool stored;
        int frequency;
    } cases[] = {{"29", false, 0},  {"30", true, 30}, {" 45x", true, 45},
                 {"abc", false, 0}, {"", false, 0},   {"99999999999", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // The cases share the engine. Without this reset the dialog after the "30" case would open
        // with 30 and not with the default 120 checked below.
        engine.advanced = AdvancedTestEngine::Advanced();
        engine.advancedSaves = 0;
        engine.timeActiveSets = 0;
        engine.activeSet = "0";
        hook.clear();
        auto d = open();
        EXPECT_EQ("120", d->frequencyField()->GetValue().utf8_string());
        // ChangeValue sends no text event, so Save has to read the field itself for the new text
        // to count.
        d->frequencyField()->ChangeValue(wxString::FromUTF8(c.text));
        dynamic_cast<wxCheckBox*>(d->FindWindow(Dialog::ID_DISABLE_NOTIFICATIONS))->SetValue(true);
        // Toggled, so that a refused Save shows it stores nothing at all.
        clickCheckBox(d.get(), Dialog::ID_ACTIVE_SYNC, true);
        save(*d);
        // A refusal is complete: one message, no stored settings and no change of the active
        // hours, although the checkbox and the switch were changed as well.
        if (!c.stored) {
            EXPECT_EQ(std::vector<std::string>{FREQUENCY_REFUSED}, hook.messages());
            EXPECT_EQ("Sync Frequency", hook.seen().back().caption);
            EXPECT_EQ(wxICON_ERROR, hook.seen().back().icon);
            EXPECT_EQ(0, engine.advancedSaves);
            EXPECT_EQ(0, engine.timeActiveSets);
            continue;
        }
        EXPECT_EQ(std::vector<std::string>{RESTART}, hook.messages());
        EXPECT_EQ("Advanced Settings Set", hook.seen().back().caption);
        EXPECT_EQ(1, engine.advancedSaves);
        // Starts from the defaults and changes just the two values the test touched. Comparing the
        // whole struct then also catches a Save that alters one of the others.
        AdvancedTestEngine::Advanced wanted;
        wanted.frequency = c.frequency;
        wanted.noNotices = true;
        EXPECT_TRUE(wanted == engine.advanced) << "the nine other values go back as read";
        // The switch went from "0" to on, which is a real change, so it is stored once.
        EXPECT_EQ(1, engine.timeActiveSets);
    }
}

// The server stores other settings while the dialog is open: Save never
// puts back a value the user did not change, whether or not the dialog
// has looked since; the user's own change is saved.
TEST_F(AdvancedDialogFixture, SaveAfterAPushKeepsThePushedValuesTheUserDidNotChange) {
    // The dialog opens with frequency 120 and the server then stores 300. Left alone, the field
    // must end at 300; with 60 typed, 60 wins while the pushed notification setting still stands,
    // so the choice is made field by field.
    struct Case {
        const char* name;
        const char* typed;  // the user's frequency; null: untouched
        bool ticked;        // the user ticked Disable Notifications
        int savedFrequency;
        bool savedNoNotices;
    } cases[] = {
        {"nothing touched", nullptr, false, 300, true},
        {"the switch touched", nullptr, true, 300, true},
        {"the frequency typed", "60", false, 60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.advanced = AdvancedTestEngine::Advanced();
        engine.activeSet = "0";
        hook.clear();
        auto d = open();
        // With the timer stopped the dialog cannot find the push on its own, so Save must compare
        // with the engine itself. The path with the timer running is covered by the next test.
        d->refreshTimer().Stop();
        if (c.typed != nullptr)
            d->frequencyField()->ChangeValue(c.typed);
        if (c.ticked)
            dynamic_cast<wxCheckBox*>(d->FindWindow(Dialog::ID_DISABLE_NOTIFICATIONS))->SetValue(true);
        // The push: stored behind the open dialog.
        engine.advanced.frequency = 300;
        // In the second case the user's tick and the push agree on true, so the result is the same
        // whichever of them is taken.
        engine.advanced.noNotices = true;
        save(*d);
        EXPECT_EQ(c.savedFrequency, engine.advanced.frequency);
        EXPECT_EQ(c.savedNoNotices, engine.advanced.noNotices);
        // After Save the field shows what is stored: in the first case it moves from 120 to 300
        // without the user having typed.
        EXPECT_EQ(std::to_string(c.savedFrequency), d->frequencyField()->GetValue().utf8_string());
    }
}

// The dialog's timer finds a pushed configuration: untouched fields show
// the new values, a field the user is editing keeps the user's value, and
// a notice on the page tells what the server changed.
TEST_F(AdvancedDialogFixture, APushWhileOpenIsShownAndTold) {
    engine.advanced = AdvancedTestEngine::Advanced();
    engine.activeSet = "0";
    auto d = open();
    // The label as one line: the page wraps it to its width.
    const auto notice = [&d] {
        // Each line break becomes one blank, so the expected sentence does not depend on where the
        // page wraps it, which varies with fonts and width.
        std::string text = d->pushedNotice()->GetLabel().utf8_string();
        for (char& c : text)
            if (c == '\n')
                c = ' ';
        return text;
    };
    EXPECT_FALSE(d->pushedNotice()->IsShown());
    // Both values change before events are pumped again, so the same look of the timer finds both
    // and the notice names them in one sentence.
    engine.advanced.frequency = 300;
    engine.activeSet = "1";
    // Nothing here tells the dialog of the change; the wait ends when its own timer has read the
    // engine. The checks below need that, hence the ASSERT.
    ASSERT_TRUE(pumpUntil([&] { return d->frequencyField()->GetValue() == "300"; }));
    EXPECT_TRUE(isChecked(d.get(), Dialog::ID_ACTIVE_SYNC));
    EXPECT_TRUE(d->pushedNotice()->IsShown());
    EXPECT_EQ("The server changed these settings while this window was open: Sync Frequency is now \"300\"; "
              "Enable Active Sync Hours is now on.",
              notice());

    // No text event comes with ChangeValue, so the edit can be known only from the field itself:
    // it holds 45 where the dialog last showed 300.
    d->frequencyField()->ChangeValue("45");
    engine.advanced.frequency = 600;
    // Waits for the notice and not for the field, because the field is expected to stay at 45.
    ASSERT_TRUE(pumpUntil([&] { return d->pushedNotice()->GetLabel().Contains("600"); }));
    EXPECT_EQ("45", d->frequencyField()->GetValue().utf8_string());
    EXPECT_EQ("The server changed these settings while this window was open: Sync Frequency was set to \"600\" "
              "(your change is kept and saved with Save).",
              notice());
    // The typed 45 replaces the pushed 600, as the notice announced. The switch, which the user
    // never touched, keeps its pushed value.
    save(*d);
    EXPECT_EQ(45, engine.advanced.frequency);
    EXPECT_EQ("1", engine.activeSet) << "the pushed switch stays on";
}

// A restart is expected just where the state at Save differs from the stored one: "0" to ticked
// and "1" to unticked. An untouched empty value stays empty and is not rewritten as "0".
TEST_F(AdvancedDialogFixture, OnlyAToggledActiveHoursSwitchRestartsTheEngine) {
    struct Case {
        const char* stored;
        bool tickAtSave;
        int restarts;
        const char* after;
    } cases[] = {
        {"0", false, 0, "0"}, {"", false, 0, ""}, {"1", true, 0, "1"}, {"0", true, 1, "1"}, {"1", false, 1, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("stored \"") + c.stored + "\" ticked " + (c.tickAtSave ? "yes" : "no"));
        engine.activeSet = c.stored;
        // Both counters start again for each case, since the engine is shared by the loop.
        engine.timeActiveSets = engine.timeActiveChecks = 0;
        hook.clear();
        auto d = open();
        // Clicks only where the case asks for another state, so the first three cases save a
        // switch that was never touched.
        if (isChecked(d.get(), Dialog::ID_ACTIVE_SYNC) != c.tickAtSave)
            clickCheckBox(d.get(), Dialog::ID_ACTIVE_SYNC, c.tickAtSave);
        EXPECT_EQ(c.tickAtSave, isEnabled(d.get(), Dialog::ID_ACTIVE_SYNC_EDIT));
        save(*d);
        EXPECT_EQ(c.restarts, engine.timeActiveSets);
        // The hours are applied right after they were switched.
        EXPECT_EQ(c.restarts, engine.timeActiveChecks);
        EXPECT_EQ(c.after, engine.activeSet);
        // The restart message comes after every accepted Save, also where the active hours did not
        // change and the engine counted no set.
        EXPECT_EQ(std::vector<std::string>{RESTART}, hook.messages());
    }
}

// The question comes after the tick, so a No has to take the tick back. Only turning the option on
// asks; turning it off goes straight through.
TEST_F(AdvancedDialogFixture, RemoteManagementAsksOnlyWhenTicked) {
    auto d = open();
    EXPECT_FALSE(isChecked(d.get(), Dialog::ID_REMOTE_MANAGEMENT));
    // The answer is set before the click, because the question is put and answered while the click
    // is being handled.
    hook.answerMessage(wxID_NO);
    clickCheckBox(d.get(), Dialog::ID_REMOTE_MANAGEMENT, true);
    ASSERT_EQ(1u, hook.seen().size());
    EXPECT_EQ("Confirm Allowing Centralized Management?", hook.seen()[0].caption);
    EXPECT_EQ("Warning: Allowing centralized management allows your Server administrator potential access to your "
              "local data",
              hook.seen()[0].text);
    EXPECT_EQ(wxICON_QUESTION, hook.seen()[0].icon);
    EXPECT_EQ(wxYES_NO, hook.seen()[0].buttons);
    EXPECT_FALSE(isChecked(d.get(), Dialog::ID_REMOTE_MANAGEMENT));

    hook.answerMessage(wxID_YES);
    clickCheckBox(d.get(), Dialog::ID_REMOTE_MANAGEMENT, true);
    EXPECT_TRUE(isChecked(d.get(), Dialog::ID_REMOTE_MANAGEMENT));
    clickCheckBox(d.get(), Dialog::ID_REMOTE_MANAGEMENT, false);
    // Still the two questions from the two ticks; the third click added none.
    EXPECT_EQ(2u, hook.seen().size()) << "unticking asks nothing";
    save(*d);
    EXPECT_FALSE(engine.advanced.central);
}

// Both reasons to refuse hold at once here, and exactly one message must appear: the one about
// document editing. The click is then undone, so the switch and its edit button stay off.
TEST_F(AdvancedDialogFixture, DocumentEditOnlyWarningComesBeforeTheCentralOne) {
    engine.rmcSet = true;
    engine.documentEditOnly = true;
    auto d = open();
    // Makes sure the central lock really is on. Without it the single message below would say
    // nothing about which warning comes first.
    ASSERT_TRUE(d->centralConfigAtOpen());
    clickCheckBox(d.get(), Dialog::ID_ACTIVE_SYNC, true);
    EXPECT_EQ(std::vector<std::string>{DOCUMENT_EDIT_ONLY}, hook.messages());
    EXPECT_EQ("Warning", hook.seen().back().caption);
    EXPECT_EQ(wxICON_WARNING, hook.seen().back().icon);
    EXPECT_FALSE(isChecked(d.get(), Dialog::ID_ACTIVE_SYNC));
    EXPECT_FALSE(isEnabled(d.get(), Dialog::ID_ACTIVE_SYNC_EDIT));
}

TEST_F(AdvancedDialogFixture, SnapshotLockHoldsTheSwitchAndTheEditorForTheDialogsLife) {
    // The empty schedule is run as well: there the schedule dialog composes a text that differs
    // from the stored one, and still nothing may be stored.
    for (const char* stored : {"Custom Schedule =1@09:00:00-17:00:00", ""}) {
        SCOPED_TRACE(std::string("stored \"") + stored + "\"");
        engine.rmcSet = true;
        engine.activeSet = "1";
        engine.activeSchedule = stored;
        engine.timeActiveSets = 0;
        hook.clear();
        auto d = open();
        ASSERT_TRUE(d->centralConfigAtOpen());
        // The lock is the answer at open, not a fresh one.
        engine.rmcSet = false;
        clickCheckBox(d.get(), Dialog::ID_ACTIVE_SYNC, false);
        // The click is taken back, so the switch shows the stored state again and the editor can
        // still be opened to look at the hours.
        EXPECT_TRUE(isChecked(d.get(), Dialog::ID_ACTIVE_SYNC));
        EXPECT_TRUE(isEnabled(d.get(), Dialog::ID_ACTIVE_SYNC_EDIT));
        EXPECT_EQ(std::vector<std::string>{HOURS_LOCKED}, hook.messages());

        // The schedule dialog saves a new schedule; nothing is stored.
        hook.clear();
        // Kept to prove that the schedule dialog did produce a schedule. Otherwise the missing
        // store could simply mean that there was nothing to store.
        std::string composed;
        // The callback stands in for the user while the dialog is up, and its return value is what
        // the dialog's modal run gives back. The OK returned here is the strongest case: even then
        // the lock must hold.
        hook.onDialog([&](wxDialog* shown) {
            auto* schedule = dynamic_cast<WxScheduleDialog*>(shown);
            if (schedule == nullptr)
                return static_cast<int>(wxID_CANCEL);
            wxCommandEvent press(wxEVT_BUTTON, WxScheduleDialog::ID_SAVE);
            schedule->OnSaveBtn(press);
            composed = schedule->GetCustomScheduleStr();
            return static_cast<int>(wxID_OK);
        });
        clickButton(d.get(), Dialog::ID_ACTIVE_SYNC_EDIT);
        // The order counts: the warning is seen first, then the schedule dialog.
        ASSERT_EQ(2u, hook.seen().size());
        EXPECT_EQ(HOURS_LOCKED, hook.seen()[0].text) << "the warning stands over the schedule dialog";
        EXPECT_NE(nullptr, dynamic_cast<WxScheduleDialog*>(hook.seen()[1].dialog));
        EXPECT_FALSE(composed.empty());
        EXPECT_EQ(0, engine.timeActiveSets);
        EXPECT_EQ(stored, engine.activeSchedule);
        // The dialog's own copy must stay as stored too, or a later use of it would carry the
        // refused schedule.
        EXPECT_EQ(stored, d->activeSyncSchedule());
    }
}

// Three visits to the editor, with one counter running through them: saved unchanged (0 sets),
// saved with a new end time (1), cancelled (still 1).
TEST_F(AdvancedDialogFixture, UnlockedEditorStoresTheSavedScheduleOnce) {
    engine.activeSet = "1";
    engine.activeSchedule = "Custom Schedule =1@09:00:00-17:00:00";
    auto d = open();
    ASSERT_FALSE(d->centralConfigAtOpen());
    std::vector<std::string> shown;
    // Named so that the second callback can change the end time and then save in the same way. It
    // takes for granted that the dialog shown is the schedule dialog.
    auto saveAsIs = [&](wxDialog* dialog) {
        auto* schedule = dynamic_cast<WxScheduleDialog*>(dialog);
        wxCommandEvent press(wxEVT_BUTTON, WxScheduleDialog::ID_SAVE);
        schedule->OnSaveBtn(press);
        shown.push_back(schedule->GetCustomScheduleStr());
        return static_cast<int>(wxID_OK);
    };
    hook.onDialog(saveAsIs);
    clickButton(d.get(), Dialog::ID_ACTIVE_SYNC_EDIT);
    // The stored schedule was shown, and saving it unchanged stores nothing.
    ASSERT_EQ(1u, shown.size());
    // Parsing the stored text into the controls and composing it again must give the same
    // characters. An unchanged schedule could not be recognised otherwise.
    EXPECT_EQ(engine.activeSchedule, shown[0]);
    EXPECT_EQ(0, engine.timeActiveSets);

    // Only the To time is changed, so 17:00:00 becomes 18:30:00 and the day and the From time must
    // come through as they were.
    hook.onDialog([&](wxDialog* dialog) {
        auto* schedule = dynamic_cast<WxScheduleDialog*>(dialog);
        dynamic_cast<wxTimePickerCtrl*>(schedule->FindWindow(WxScheduleDialog::ID_TO))->SetTime(18, 30, 0);
        return saveAsIs(dialog);
    });
    clickButton(d.get(), Dialog::ID_ACTIVE_SYNC_EDIT);
    EXPECT_EQ("Custom Schedule =1@09:00:00-18:30:00", engine.activeSchedule);
    EXPECT_EQ(engine.activeSchedule, d->activeSyncSchedule());
    EXPECT_EQ(1, engine.timeActiveSets);
    // A new schedule is applied at once, by one check after the one store. The switch itself stays
    // at "1".
    EXPECT_EQ(1, engine.timeActiveChecks);
    EXPECT_EQ("1", engine.activeSet);

    // Cancelled: nothing changes.
    hook.onDialog([](wxDialog*) { return static_cast<int>(wxID_CANCEL); });
    clickButton(d.get(), Dialog::ID_ACTIVE_SYNC_EDIT);
    EXPECT_EQ(1, engine.timeActiveSets);
}

// A schedule the server pushed after the dialog opened is what the editor
// shows; OK on it unchanged does not put the schedule of the opening back.
TEST_F(AdvancedDialogFixture, TheEditorShowsAPushedScheduleAndOkKeepsIt) {
    engine.activeSet = "1";
    engine.activeSchedule = "Custom Schedule =1@09:00:00-17:00:00";
    auto d = open();
    // Differs from the first schedule in days and in both times, so the text seen by the editor
    // shows clearly which of the two it was given.
    engine.activeSchedule = "Custom Schedule =2,3@07:00:00-19:00:00";
    std::vector<std::string> shown;
    hook.onDialog([&](wxDialog* dialog) {
        auto* schedule = dynamic_cast<WxScheduleDialog*>(dialog);
        wxCommandEvent press(wxEVT_BUTTON, WxScheduleDialog::ID_SAVE);
        schedule->OnSaveBtn(press);
        shown.push_back(schedule->GetCustomScheduleStr());
        return static_cast<int>(wxID_OK);
    });
    clickButton(d.get(), Dialog::ID_ACTIVE_SYNC_EDIT);
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ("Custom Schedule =2,3@07:00:00-19:00:00", shown[0]);
    EXPECT_EQ("Custom Schedule =2,3@07:00:00-19:00:00", engine.activeSchedule);
    // The saved text equals the one now in the engine, so it counts as unchanged. Compared with
    // the schedule of the opening it would have looked new and been stored.
    EXPECT_EQ(0, engine.timeActiveSets);
}

// The settings dialog makes the bandwidth dialog at need, keeps it for later clicks and takes it
// along when it ends.
TEST_F(AdvancedDialogFixture, BandwidthDialogIsMadeOnceAndEndsWithTheSettingsDialog) {
    auto d = open();
    std::vector<wxDialog*> shown;
    auto record = [&](wxDialog* dialog) {
        shown.push_back(dialog);
        return static_cast<int>(wxID_OK);
    };
    // Set once for each of the two clicks below.
    hook.onDialog(record);
    hook.onDialog(record);
    clickButton(d.get(), Dialog::ID_BANDWIDTH);
    clickButton(d.get(), Dialog::ID_BANDWIDTH);
    ASSERT_EQ(2u, shown.size());
    EXPECT_NE(nullptr, dynamic_cast<Bandwidth*>(shown[0]));
    // The same pointer twice means the second click showed the kept dialog again and did not build
    // another.
    EXPECT_EQ(shown[0], shown[1]);
    EXPECT_EQ(shown[0], d->bandwidthDialog());
    EXPECT_TRUE(hook.messages().empty());

    // The weak reference turns null when the window is destroyed, where a plain pointer would
    // dangle. Events are pumped because the destruction may wait for the event loop.
    wxWeakRef<wxDialog> bandwidth(d->bandwidthDialog());
    d.reset();
    pumpUntil([&] { return !bandwidth; });
    EXPECT_FALSE(bandwidth) << "the bandwidth dialog goes with the settings dialog";
}

// A locked dialog still shows the stored values, with its controls disabled. The warning comes
// once the dialog has closed, and nothing is stored or posted.
TEST_F(AdvancedDialogFixture, CentrallySetBandwidthIsShownLockedAndWarnsAfterTheClose) {
    engine.bwLocked = true;
    engine.bw.globalUpload = 300;
    engine.bw.altDownload = 40;
    engine.bw.altFrom = "10:00:00";
    engine.bw.altTo = "11:00:00";
    auto d = open();
    // Still valid after the click, because the settings dialog keeps the bandwidth dialog beyond
    // its modal run.
    Bandwidth* seen = nullptr;
    hook.onDialog([&](wxDialog* dialog) {
        seen = dynamic_cast<Bandwidth*>(dialog);
        // The user tries what is left to try: the close box.
        dialog->Close();
        return dialog->GetReturnCode();
    });
    clickButton(d.get(), Dialog::ID_BANDWIDTH);
    ASSERT_NE(nullptr, seen);
    EXPECT_TRUE(seen->isLocked());
    for (int id : {19025, 19026, 19027, 19028, 19029, 19030, 19031, 19032, 19033, 19034, 19035, 19039, 19040})
        EXPECT_FALSE(isEnabled(seen, id)) << id;
    EXPECT_TRUE(isChecked(seen, Bandwidth::ID_GLOBAL_UPLOAD_CHECK));
    EXPECT_EQ(300, dynamic_cast<wxSpinCtrl*>(seen->FindWindow(Bandwidth::ID_GLOBAL_UPLOAD_SPIN))->GetValue());
    EXPECT_EQ("10:00:00", timeOf(seen, Bandwidth::ID_FROM));
    // The dialog is the first entry and the warning the second, which is how the order of close
    // and warning is checked.
    ASSERT_EQ(2u, hook.seen().size());
    EXPECT_EQ(BANDWIDTH_LOCKED, hook.seen()[1].text);
    EXPECT_EQ("Warning", hook.seen()[1].caption);
    EXPECT_EQ(wxICON_WARNING, hook.seen()[1].icon);
    EXPECT_EQ(0, engine.bwSaves);
    EXPECT_TRUE(gPosted.empty());
}

// Bandwidth values the server stored while the dialog was open are not put
// back by its Save: the user is told what changed and sees it; the next
// Save stores what the dialog then shows.
TEST_F(AdvancedDialogFixture, BandwidthPushedWhileOpenIsNotPutBack) {
    engine.bw.globalUpload = 300;
    // Made directly and not by the settings dialog. It reads the engine when constructed, so it
    // holds 300 when the engine moves on to 500.
    Bandwidth dialog(false, nullptr);
    engine.bw.globalUpload = 500;
    // The pushed text is more than a plain time; the notice must quote it as stored.
    engine.bw.altFrom = "10:00, deleteapprovalpct 5";
    clickButton(&dialog, Bandwidth::ID_SAVE);
    // The first Save finds the engine changed since the load and stores nothing. The 500 stays,
    // and the spin control moves to it.
    EXPECT_EQ(0, engine.bwSaves);
    EXPECT_EQ(500, engine.bw.globalUpload);
    ASSERT_FALSE(hook.messages().empty());
    EXPECT_EQ("The server changed these settings while this window was open: Alternative limits from is now "
              "\"10:00, deleteapprovalpct 5\"; Global upload limit is now \"500\". The window shows them now and "
              "nothing was saved: set your own again and save.",
              hook.messages()[0]);
    EXPECT_EQ(500, dynamic_cast<wxSpinCtrl*>(dialog.FindWindow(Bandwidth::ID_GLOBAL_UPLOAD_SPIN))->GetValue());
    hook.clear();
    // The dialog has taken over the pushed values, so this time nothing differs from the engine
    // and the Save goes through.
    clickButton(&dialog, Bandwidth::ID_SAVE);
    EXPECT_EQ(1, engine.bwSaves);
    EXPECT_EQ(500, engine.bw.globalUpload);
}

// One dialog is taken through load, enabling, two refusals and a store in a row. Each step builds
// on the controls as the one before left them, so their order matters.
TEST_F(AdvancedDialogFixture, BandwidthDialogLoadsStoresAndRefuses) {
    // Nothing stored: everything off.
    {
        // Has a block of its own, so that this dialog is gone before the engine gets values and
        // the next one loads them.
        Bandwidth empty(false, nullptr);
        for (int id : {19025, 19026, 19029, 19030})
            EXPECT_FALSE(isChecked(&empty, id)) << id;
        for (int id : {19027, 19028, 19031, 19032}) {
            EXPECT_FALSE(isEnabled(&empty, id)) << id;
            // A limit that is off shows -1, the value the note on Save explains as no limit.
            EXPECT_EQ(-1, dynamic_cast<wxSpinCtrl*>(empty.FindWindow(id))->GetValue()) << id;
        }
        for (int id : {19033, 19034, 19035, 19036, 19037, 19038, 19039})
            EXPECT_FALSE(isEnabled(&empty, id)) << id;
        EXPECT_TRUE(isEnabled(&empty, Bandwidth::ID_SAVE));
        EXPECT_EQ("Every day", dynamic_cast<wxComboBox*>(empty.FindWindow(Bandwidth::ID_DAY))->GetValue());
    }
    engine.bw.altUpload = 64;
    engine.bw.altDownload = 32;
    engine.bw.altFrom = "00:30:00";
    engine.bw.altTo = "07:15:00";
    // Day 0 is shown as "Every Sunday"; every day is -1, as the store at the end shows.
    engine.bw.altDay = 0;
    Bandwidth d(false, nullptr);
    EXPECT_EQ("00:30:00", timeOf(&d, Bandwidth::ID_FROM));
    EXPECT_EQ("07:15:00", timeOf(&d, Bandwidth::ID_TO));
    EXPECT_EQ("Every Sunday", dynamic_cast<wxComboBox*>(d.FindWindow(Bandwidth::ID_DAY))->GetValue());
    EXPECT_TRUE(isEnabled(&d, Bandwidth::ID_FROM));
    // One alternative limit left on keeps the window.
    clickCheckBox(&d, Bandwidth::ID_ALT_UPLOAD_CHECK, false);
    EXPECT_FALSE(isEnabled(&d, Bandwidth::ID_ALT_UPLOAD_SPIN));
    EXPECT_TRUE(isEnabled(&d, Bandwidth::ID_FROM));
    clickCheckBox(&d, Bandwidth::ID_ALT_DOWNLOAD_CHECK, false);
    // The time window belongs to the two alternative limits together: it is disabled only when the
    // second one is unticked as well, and ticking either brings it back.
    EXPECT_FALSE(isEnabled(&d, Bandwidth::ID_FROM));
    EXPECT_FALSE(isEnabled(&d, Bandwidth::ID_DAY));
    clickCheckBox(&d, Bandwidth::ID_ALT_UPLOAD_CHECK, true);
    EXPECT_TRUE(isEnabled(&d, Bandwidth::ID_ALT_UPLOAD_SPIN));
    EXPECT_TRUE(isEnabled(&d, Bandwidth::ID_DAY));

    // A checked 0 is refused.
    clickCheckBox(&d, Bandwidth::ID_GLOBAL_UPLOAD_CHECK, true);
    dynamic_cast<wxSpinCtrl*>(d.FindWindow(Bandwidth::ID_GLOBAL_UPLOAD_SPIN))->SetValue(0);
    d.SaveBWSettings();
    EXPECT_EQ(std::vector<std::string>{"Please set Bandwidth values to a non-zero value"}, hook.messages());
    EXPECT_EQ(0, engine.bwSaves);
    // From not before To is refused.
    hook.clear();
    dynamic_cast<wxSpinCtrl*>(d.FindWindow(Bandwidth::ID_GLOBAL_UPLOAD_SPIN))->SetValue(500);
    // To is now 00:30:00, exactly the From time. Equal times are refused too, although the message
    // speaks of a later From.
    dynamic_cast<wxTimePickerCtrl*>(d.FindWindow(Bandwidth::ID_TO))->SetTime(0, 30, 0);
    d.SaveBWSettings();
    EXPECT_EQ(std::vector<std::string>{"From: time is later than To: time"}, hook.messages());
    EXPECT_EQ("Error", hook.seen().back().caption);
    EXPECT_EQ(0, engine.bwSaves);
    // Neither of the two refusals may post an event; the refresh belongs to a completed store.
    EXPECT_TRUE(gPosted.empty());
    // Stored after the note, typed day text as every day.
    hook.clear();
    // 00:45:00 lies after the From time of 00:30:00, so the check that refused the last Save now
    // passes.
    dynamic_cast<wxTimePickerCtrl*>(d.FindWindow(Bandwidth::ID_TO))->SetTime(0, 45, 0);
    // The box takes free text. "weekends" matches none of its entries and is stored as -1, every
    // day.
    dynamic_cast<wxComboBox*>(d.FindWindow(Bandwidth::ID_DAY))->SetValue("weekends");
    d.SaveBWSettings();
    EXPECT_EQ(std::vector<std::string>{UNLIMITED_NOTE}, hook.messages());
    ASSERT_EQ(1, engine.bwSaves);
    // The download limits are left at their defaults on purpose: the alternative one was loaded as
    // 32 but unticked above, so its number must not be stored.
    Orvane::Sync::BandwidthValues wanted;
    wanted.globalUpload = 500;
    wanted.altUpload = 64;
    wanted.altFrom = "00:30:00";
    wanted.altTo = "00:45:00";
    wanted.altDay = -1;
    EXPECT_EQ(wanted, engine.bw);
    ASSERT_EQ(1u, gPosted.size());
    EXPECT_EQ(Orvane::Sync::REFRESH_STATS, gPosted[0].first);
    // The dialog was never run modally here, so the code comes from the Save itself.
    EXPECT_EQ(wxID_OK, d.GetReturnCode());
}

TEST_F(AdvancedDialogFixture, ServerStatusIsFetchedOnceAfterASuccessAndAgainAfterAFailure) {
    // Set before the first dialog opens, because the pages may already fetch the status then.
    testsrv::signInState(server()).setStatusFields(
        {{"allownetworkfoldersync", "1"}, {"allowbackup", "1"}, {"mediasyncstorepath", "/alice/My Files Backup"}});
    // The pages' refreshes at the open try the fetch too; a failed one is
    // not kept.
    engine.settings[0]->set(Cirvault::PASSWORD_KEY, "wrong");
    auto d = open();
    hook.clear();
    // Counted after the open, so that requests made by the pages do not disturb the later numbers.
    // The fetch with the wrong password adds none: the sum is atOpen + 1 after the good one.
    const std::size_t atOpen = server().journalFor("/core/getsystemstatus").size();
    std::string error;
    EXPECT_FALSE(d->getServerStatus(error));
    EXPECT_EQ("Cannot connect to server", error);
    EXPECT_EQ(std::vector<std::string>{"Failed to Login with credentials, please relogin"}, hook.messages());
    EXPECT_EQ("Error", hook.seen().back().caption);
    EXPECT_EQ(wxICON_ERROR, hook.seen().back().icon);
    EXPECT_TRUE(gPosted.empty());
    // A failed fetch leaves the backup path alone; it is filled only by the fetch that succeeds
    // below.
    EXPECT_EQ("", engine.backupPath);

    engine.settings[0]->set(Cirvault::PASSWORD_KEY, PASSWORD);
    error.clear();
    EXPECT_TRUE(d->getServerStatus(error));
    EXPECT_EQ("", error);
    // The path comes from the mediasyncstorepath field of the answer, so a successful fetch also
    // passes it on to the engine.
    EXPECT_EQ("/alice/My Files Backup", engine.backupPath);
    ASSERT_FALSE(d->serverStatus().empty());
    EXPECT_EQ("1", d->serverStatus()[0]->get("allowbackup"));
    EXPECT_EQ(atOpen + 1, server().journalFor("/core/getsystemstatus").size());
    // Answered from the kept status: the result is true again, but the server's journal does not
    // grow.
    EXPECT_TRUE(d->getServerStatus(error));
    EXPECT_EQ(atOpen + 1, server().journalFor("/core/getsystemstatus").size());
    // The one message is still the one from the failed sign-in; neither the fetch nor the kept
    // answer showed a box.
    EXPECT_EQ(1u, hook.messages().size());

    // Each dialog fetches its own (its pages' refreshes at the open fetch
    // it), once.
    auto second = open();
    EXPECT_EQ(atOpen + 2, server().journalFor("/core/getsystemstatus").size());
    EXPECT_TRUE(second->getServerStatus(error));
    EXPECT_EQ(atOpen + 2, server().journalFor("/core/getsystemstatus").size());
}

TEST_F(AdvancedDialogFixture, ExpiredDeviceSessionPostsEventEightAndShowsItsBox) {
    engine.settings[0]->set(Cirvault::LOGINMODE_KEY, "1");
    {
        // A device access must exist before it can be expired. The request is needed only for
        // that, so it ends with this block.
        Cirvault::CVConnector request(engine.settings, false, "Tessary");
        ASSERT_TRUE(request.requestDeviceAccess());
    }
    testsrv::signInState(server()).expireDeviceSession(USER);
    // Stored before the dialog opens, so that its fetches already use this device code, whose
    // session has been expired on the server.
    engine.settings[0]->set(Cirvault::DEV_AUTH_CODE_KEY, testsrv::signInState(server()).deviceCode(USER));
    auto d = open();
    // The pages' refreshes at the open met the expired session already.
    gPosted.clear();
    hook.clear();
    std::string error;
    EXPECT_FALSE(d->getServerStatus(error));
    EXPECT_EQ("Cannot connect to server", error);
    // An expired device session gives one event and a box of its own. The wrong password of the
    // test before gave a different text and no event.
    ASSERT_EQ(1u, gPosted.size());
    EXPECT_EQ(8, static_cast<int>(gPosted[0].first));
    EXPECT_EQ("", gPosted[0].second);
    EXPECT_EQ(std::vector<std::string>{"Device Session Timedout, please re-login into browser"}, hook.messages());
    EXPECT_EQ("Error", hook.seen().back().caption);
}

// Screenshots, one window per test so that each has a fresh screen of its
// own: every page of the settings dialog in both modes, the bandwidth
// dialog empty, filled and locked.
struct ScreenshotCase {
    // Serves as the test's name, as the screenshot's name and, in the settings dialog cases, as
    // the first part of each page's name.
    const char* name;
    bool offline;   // settings dialog in offline mode
    bool bandwidth; // the bandwidth dialog instead
    // Read only in the bandwidth cases, as is locked; the settings dialog cases leave both false.
    bool filled;
    bool locked;
};

// GoogleTest finds this overload through the type's namespace and prints the case by name, where
// it would otherwise show the raw bytes of the struct.
void PrintTo(const ScreenshotCase& c, std::ostream* out) { *out << c.name; }

// Takes over the whole fixture, so each case starts with its own engine, and adds GetParam.
class AdvancedScreenshots : public AdvancedDialogFixture, public ::testing::WithParamInterface<ScreenshotCase> {};

TEST_P(AdvancedScreenshots, Saved) {
    const ScreenshotCase& c = GetParam();
    if (!c.bandwidth) {
        // Must be set before the open, as the dialog is built for the mode it then finds.
        engine.offline = c.offline;
        auto d = open(0);
        d->Show();
        for (std::size_t i = 0; i < d->notebook()->GetPageCount(); ++i) {
            // ChangeSelection switches the page without sending page events, so no handler of a
            // page change runs before the picture.
            d->notebook()->ChangeSelection(i);
            // The page title is put in lower case with dashes for blanks: a page called "Two
            // Words" would give "advanced-settings-normal-two-words".
            std::string name = std::string(c.name) + "-" + d->notebook()->GetPageText(i).Lower().utf8_string();
            for (char& ch : name)
                ch = ch == ' ' ? '-' : ch;
            EXPECT_FALSE(snapWhenDrawn(d.get(), name).empty()) << name;
        }
        return;
    }
    // Filled before the dialog is constructed, because that is when it loads its values.
    if (c.filled) {
        engine.bw.globalUpload = 500;
        engine.bw.globalDownload = 1000;
        engine.bw.altUpload = 64;
        engine.bw.altDownload = 128;
        engine.bw.altFrom = "00:30:00";
        engine.bw.altTo = "06:00:00";
        engine.bw.altDay = 0;
    }
    Bandwidth dialog(c.locked, nullptr);
    dialog.Show();
    EXPECT_FALSE(snapWhenDrawn(&dialog, c.name).empty());
}

// The four flags stand in the order of the struct: offline, bandwidth, filled, locked. The locked
// picture is filled too, so that it shows values behind disabled controls.
INSTANTIATE_TEST_SUITE_P(Windows, AdvancedScreenshots,
                         ::testing::Values(ScreenshotCase{"advanced-settings-normal", false, false, false, false},
                                           ScreenshotCase{"advanced-settings-offline", true, false, false, false},
                                           ScreenshotCase{"bandwidth-empty", false, true, false, false},
                                           ScreenshotCase{"bandwidth-filled", false, true, true, false},
                                           ScreenshotCase{"bandwidth-locked", false, true, true, true}),
                         [](const ::testing::TestParamInfo<ScreenshotCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter name, so "bandwidth-empty" is listed as
                             // "bandwidth_empty".
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += *p == '-' ? '_' : *p;
                             return name;
                         });

} // namespace

namespace {

// The dialogs the settings dialog opens stand on it (WM_TRANSIENT_FOR names
// it), so that the window manager keeps them above it, and Escape ends each
// as Cancel; the schedule dialog's refusal box stands on the schedule
// dialog.
TEST_F(AdvancedDialogFixture, ItsDialogsStandOnItAndEscapeCancelsThem) {
    engine.activeSet = "1";
    engine.activeSchedule = "Custom Schedule =1@09:00:00-17:00:00";
    auto d = open();
    // The settings dialog must really be on the screen and active: the transient hint and the
    // Escape key mean something only between shown windows.
    ASSERT_TRUE(showActive(d.get()));
    struct Case {
        const char* name;
        int button;
        const char* title;
    };
    for (const Case& c : {Case{"active hours", Dialog::ID_ACTIVE_SYNC_EDIT, "Select Active Sync Hours"},
                          Case{"bandwidth", Dialog::ID_BANDWIDTH, "Bandwidth Settings"}}) {
        // Returning wxID_NONE leaves the dialog to its real modal loop. The run can then be ended
        // by Escape, and the code checked below is the dialog's own.
        hook.onDialog([](wxDialog*) { return static_cast<int>(wxID_NONE); });
        const ModalRunCheck run = checkModalRun([&] { clickButton(d.get(), c.button); });
        // If the modal loop did not run, the other fields of the result say nothing, so the test
        // stops here.
        ASSERT_TRUE(run.ran) << c.name;
        EXPECT_EQ(c.title, run.title) << c.name;
        // The X window of the settings dialog must be the one the opened dialog names as its
        // owner.
        EXPECT_EQ(xWindowOf(d.get()), run.transientFor) << c.name;
        EXPECT_TRUE(run.active) << c.name;
        EXPECT_TRUE(run.endedByEscape) << c.name;
        EXPECT_EQ(wxID_CANCEL, run.code) << c.name;
    }
    // Nothing was stored by the cancelled schedule.
    EXPECT_EQ(0, engine.timeActiveSets);

    // On the stack and a child of the settings dialog. Declared after d, it is destroyed first and
    // takes itself off its parent, which would otherwise delete it.
    WxScheduleDialog schedule(1, d.get());
    ASSERT_TRUE(showActive(&schedule));
    // From 20:00:00 to 08:00:00 runs backwards, which brings up the refusal box that this part is
    // about.
    dynamic_cast<wxTimePickerCtrl*>(schedule.FindWindow(WxScheduleDialog::ID_FROM))->SetTime(20, 0, 0);
    dynamic_cast<wxTimePickerCtrl*>(schedule.FindWindow(WxScheduleDialog::ID_TO))->SetTime(8, 0, 0);
    // As with the dialogs above, the box is left to run for real, so that it has an X window and
    // can receive the Escape key.
    hook.answerMessage(wxID_NONE);
    const ModalRunCheck box = checkModalRun([&] {
        wxCommandEvent press(wxEVT_BUTTON, WxScheduleDialog::ID_SAVE);
        schedule.OnSaveBtn(press);
    });
    ASSERT_TRUE(box.ran);
    EXPECT_EQ("Error", box.title);
    // The owner must be the schedule dialog and not the settings dialog beneath it, or the box
    // could end up behind the window it speaks about.
    EXPECT_EQ(xWindowOf(&schedule), box.transientFor);
    EXPECT_TRUE(box.endedByEscape);
    // The box has only OK: Escape ends it either way, and the schedule
    // dialog stays open.
    EXPECT_TRUE(box.code == wxID_CANCEL || box.code == wxID_OK) << box.code;
    EXPECT_TRUE(schedule.IsShown());
}

} // namespace
