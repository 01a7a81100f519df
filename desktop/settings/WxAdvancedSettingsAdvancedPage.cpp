// The Advanced page of the advanced settings dialog ("Other Settings"): sync
// frequency, notifications, remote management, the active sync hours and the
// way into the bandwidth settings; and the dialog's fetch of the server
// status.
#include "WxAdvancedSettingsDialog.h"

#include "CVConnector.h"
#include "CentralManagementLock.h"
#include "DesktopEngine.h"
#include "DesktopLogs.h"
#include "SettingsParts.h"
#include "SyncFrequencyReader.h"
#include "WxBandwidthSettingsDialog.h"
#include "WxScheduleDialog.h"
#include "WxSyncApp.h"

#include <Poco/Logger.h>

#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <map>

namespace {

// These two keys address fields of the engine's active-hours record; the first also names the
// switch in the SettingValues maps below.
const char* const ACTIVE_SET_KEY = "timeactivecontrolsset";
const char* const ACTIVE_SCHEDULE_KEY = "activesyncschedule";
const char* const CANNOT_CONNECT = "Cannot connect to server";

// Holds a usable function from the start, and setEventPoster keeps it so; callers therefore call
// it without a null check.
WxAdvancedSettingsDialog::EventPoster gEventPoster = &Orvane::Sync::uiPostEvent;

using Orvane::Sync::desktopLog;

// The engine's active-hours record; one record even when the engine
// answers none.
RecordList activeHoursRecord(Orvane::Sync::DesktopEngine& engine) {
    RecordList record = engine.getTimeActiveSettings();
    // Callers use record[0] without a check, so an empty answer gets one blank record, which they
    // can fill and hand back to the engine.
    if (record.empty())
        record.push_back(Cirvault::makeRecord());
    return record;
}

} // namespace

void WxAdvancedSettingsDialog::setEventPoster(EventPoster poster) {
    // Null brings the default poster back instead of being stored.
    gEventPoster = poster != nullptr ? poster : &Orvane::Sync::uiPostEvent;
}

// The job and selective-sync pages post through the same poster.
void WxAdvancedSettingsDialog::postEvent(Orvane::Sync::uiEventType type, const std::string& text, int value) {
    gEventPoster(type, text, value, false);
}

// Sets up the active-hours switch and its edit button from the engine's record. It only turns them
// on; in any other case they stay as the page made them.
void WxAdvancedSettingsDialog::loadActiveSyncState() {
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    if (engine == nullptr)
        return;
    const RecordList record = engine->getTimeActiveSettings();
    std::string set;
    if (!record.empty()) {
        // The schedule is kept even when the switch stays off, so that the schedule editor can
        // start from it.
        m_activeSyncSchedule = record[0]->get(ACTIVE_SCHEDULE_KEY);
        set = record[0]->get(ACTIVE_SET_KEY);
    }
    // Document-edit-only mode overrules a stored "1": the switch then stays unticked although the
    // record still says on.
    const bool documentEditOnly = engine->IsDocumentEditOnlyModeSelected();
    if (set == "1" && !documentEditOnly) {
        checkBox(ID_ACTIVE_SYNC)->SetValue(true);
        FindWindow(ID_ACTIVE_SYNC_EDIT)->Enable();
    }
}

namespace {

// The Advanced page's settings the server may change (by their keys in the
// settings file and the sync database), with the labels the notice uses.
const char* const FREQUENCY_KEY = "syncfrequency";
const char* const NO_NOTICES_KEY = "disablenotifications";
const char* const CENTRAL_KEY = "allowcentralmgmt";

// Maps each setting's key to the label put into the notice about server changes. The map is built
// on the first call and then reused.
const std::map<std::string, std::string>& advancedLabels() {
    static const std::map<std::string, std::string> labels = {{FREQUENCY_KEY, "Sync Frequency"},
                                                              {NO_NOTICES_KEY, "Disable Notifications"},
                                                              {CENTRAL_KEY, "Allow Remote Management"},
                                                              {ACTIVE_SET_KEY, "Enable Active Sync Hours"}};
    return labels;
}

// Gives flags the same "1" and "0" texts the active-hours record is tested for, so that window and
// stored values can be compared as text.
std::string flagText(bool value) { return value ? "1" : "0"; }

} // namespace

// Collects the four settings as the engine has them now, as text under the same keys as
// windowAdvanced, so that the two maps can be compared. Without an engine the map is empty.
Orvane::Sync::SettingValues WxAdvancedSettingsDialog::storedAdvanced() const {
    Orvane::Sync::SettingValues values;
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    if (engine == nullptr)
        return values;
    std::string host, port, user, password, language;
    // The engine hands its data back through these arguments; most of them are needed only to make
    // the call.
    int frequency = 120;
    bool noNotices = false, whiteIcon = false, central = false, locks = false, lockOnEdit = true, helperOff = false;
    engine->getAdvancedData(host, port, user, password, frequency, noNotices, whiteIcon, language, central, locks,
                            lockOnEdit, helperOff);
    // The number becomes plain digits, 120 giving "120", the form the frequency field shows.
    values[FREQUENCY_KEY] = std::to_string(frequency);
    values[NO_NOTICES_KEY] = flagText(noNotices);
    values[CENTRAL_KEY] = flagText(central);
    // The switch shows on only where it can be used (as loadActiveSyncState).
    const RecordList record = engine->getTimeActiveSettings();
    const bool active = !record.empty() && record[0]->get(ACTIVE_SET_KEY) == "1";
    values[ACTIVE_SET_KEY] = flagText(active && !engine->IsDocumentEditOnlyModeSelected());
    return values;
}

// Reads the same four settings from the controls. The frequency is the raw text of the field and
// may not be a valid number; OnAdvancedSettingsSaved checks it when the user has edited it.
Orvane::Sync::SettingValues WxAdvancedSettingsDialog::windowAdvanced() const {
    Orvane::Sync::SettingValues values;
    values[FREQUENCY_KEY] = m_frequency->GetValue().utf8_string();
    values[NO_NOTICES_KEY] = flagText(checkBox(ID_DISABLE_NOTIFICATIONS)->GetValue());
    values[CENTRAL_KEY] = flagText(checkBox(ID_REMOTE_MANAGEMENT)->GetValue());
    values[ACTIVE_SET_KEY] = flagText(checkBox(ID_ACTIVE_SYNC)->GetValue());
    return values;
}

// Puts values into the controls, touching only those whose key is in the map. Callers rely on
// this: a partial map leaves the user's edits in the other controls alone.
void WxAdvancedSettingsDialog::showAdvanced(const Orvane::Sync::SettingValues& values) {
    for (const auto& field : values) {
        if (field.first == FREQUENCY_KEY) {
            // ChangeValue, unlike SetValue, sends no text event, so this does not look like typing
            // by the user.
            m_frequency->ChangeValue(wxString::FromUTF8(field.second));
        } else if (field.first == NO_NOTICES_KEY) {
            checkBox(ID_DISABLE_NOTIFICATIONS)->SetValue(field.second == "1");
        } else if (field.first == CENTRAL_KEY) {
            checkBox(ID_REMOTE_MANAGEMENT)->SetValue(field.second == "1");
        } else if (field.first == ACTIVE_SET_KEY) {
            checkBox(ID_ACTIVE_SYNC)->SetValue(field.second == "1");
            // The edit button follows the switch, as it does when the user clicks it.
            FindWindow(ID_ACTIVE_SYNC_EDIT)->Enable(field.second == "1");
        }
    }
}

void WxAdvancedSettingsDialog::updateAdvancedData() {
    if (Orvane::Sync::desktopEngine() == nullptr)
        return;
    // Shown once whole; later (a page change, a tick) only what the server
    // changed, so that the user's edits stay.
    if (m_advancedShown) {
        refreshPushedSettings();
        return;
    }
    const Orvane::Sync::SettingValues stored = storedAdvanced();
    Orvane::Sync::SettingValues shown = stored;
    // The active-hours switch was set up with the page.
    shown.erase(ACTIVE_SET_KEY);
    showAdvanced(shown);
    // Tells m_pushed what the controls show, as the base for telling user edits from server
    // changes. It is read back from the window because the active-hours switch, left out of the
    // map above, has to be included.
    m_pushed.shown(windowAdvanced());
    m_advancedShown = true;
}

// Takes in settings the server changed while the dialog is open and tells the user about them. It
// does nothing until updateAdvancedData has shown the page once, since there is no base to compare
// with before that.
void WxAdvancedSettingsDialog::refreshPushedSettings() {
    if (!m_advancedShown || Orvane::Sync::desktopEngine() == nullptr)
        return;
    // Both sides are passed in as they are at this moment: the window may hold unsaved edits and
    // the engine may hold newer values.
    const Orvane::Sync::PushedSettings::Update update = m_pushed.storedNow(windowAdvanced(), storedAdvanced());
    if (!update.any())
        return;
    showAdvanced(update.show);
    m_pushedNotice->SetLabel(
        wxString::FromUTF8(Orvane::Sync::pushedSettingsText(update, advancedLabels())));
    m_pushedNotice->Show();
    // Wrap breaks the label's present text, so it has to follow SetLabel; the parent's layout
    // comes last because the notice's size is known only then.
    m_pushedNotice->Wrap(420);
    m_pushedNotice->GetParent()->Layout();
}

// Stores the page in one go: takes in server changes, checks the frequency, writes the settings,
// then the active-hours switch, and finally makes the stored values the new base for later
// comparisons.
void WxAdvancedSettingsDialog::OnAdvancedSettingsSaved(wxCommandEvent&) {
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    // What the server stored since the last look is taken in (and told)
    // first: Save writes the user's value only where the user changed one.
    refreshPushedSettings();
    // Read after the refresh, which may have changed both the window and the base in m_pushed.
    const Orvane::Sync::SettingValues stored = storedAdvanced();
    const Orvane::Sync::SettingValues window = windowAdvanced();
    const Orvane::Sync::SettingValues save = m_pushed.toSave(window, stored);
    // This number is used as it is when the user did not touch the frequency: "120" gives 120. The
    // lower limit is checked only for an edited value, so an untouched one does not stop the Save.
    int seconds = static_cast<int>(std::strtol(save.at(FREQUENCY_KEY).c_str(), nullptr, 10));
    if (m_pushed.edited(FREQUENCY_KEY, window)) {
        const Orvane::Sync::SyncFrequencyReader::Result frequency =
            Orvane::Sync::SyncFrequencyReader::read(window.at(FREQUENCY_KEY));
        if (!frequency.accepted) {
            box("Sync Frequency cannot be lower than 30 seconds", "Sync Frequency", wxOK | wxICON_ERROR);
            // Returns before anything is written, so a refused frequency also leaves the check
            // boxes of this page unsaved.
            return;
        }
        seconds = frequency.seconds;
    }
    const bool noNotices = save.at(NO_NOTICES_KEY) == "1";
    const bool central = save.at(CENTRAL_KEY) == "1";
    if (engine != nullptr) {
        std::string host, port, user, password, language;
        int storedFrequency = 120;
        bool storedNoNotices = false, whiteIcon = false, storedCentral = false, locks = false, lockOnEdit = true,
             helperOff = false;
        // setAdvancedData takes the whole set of values, so the present ones are read first and
        // handed back. Only the frequency, the notification flag and the remote management flag
        // are replaced; the account, language and lock values pass through unchanged.
        engine->getAdvancedData(host, port, user, password, storedFrequency, storedNoNotices, whiteIcon, language,
                                storedCentral, locks, lockOnEdit, helperOff);
        engine->setAdvancedData(host, port, user, password, seconds, noNotices, whiteIcon, language, central, locks,
                                lockOnEdit, helperOff);

        // The active-hours switch: the engine restarts only when it changed
        // (a value never stored counts as off).
        RecordList record = activeHoursRecord(*engine);
        const std::string wanted = save.at(ACTIVE_SET_KEY);
        const std::string storedSet = record[0]->get(ACTIVE_SET_KEY) == "1" ? "1" : "0";
        // The edit test matters as well as the difference. In document-edit-only mode the switch
        // shows off while the record may hold "1"; without this test, saving another setting could
        // overwrite that "1" with "0".
        if (m_pushed.edited(ACTIVE_SET_KEY, window) && wanted != storedSet) {
            record[0]->set(ACTIVE_SET_KEY, wanted);
            engine->setTimeActiveSettings(record);
            engine->checkTimeActiveHours();
        }
    }
    // The window shows what is stored now.
    Orvane::Sync::SettingValues shown = save;
    // The field shows the seconds that were stored, in place of the text as typed.
    shown[FREQUENCY_KEY] = std::to_string(seconds);
    showAdvanced(shown);
    // From here on, edits are judged against the values just saved.
    m_pushed.shown(shown);
    box("Restart sync app to apply the new settings", "Advanced Settings Set", wxOK | wxICON_ERROR);
}

void WxAdvancedSettingsDialog::warnActiveHoursLocked() {
    box("Centralized Configuration is being applied. Time Active Control Settings cannot be changed. \n Please "
        "contact your administrator for assistance.",
        "Warning", wxOK | wxICON_WARNING);
}

// The check box has already changed when this runs, so a refusal sets the old value back; SetValue
// sends no event, so the handler is not entered again. An accepted click only switches the edit
// button: the value is stored on Save.
void WxAdvancedSettingsDialog::OnSelectActiveSync(wxCommandEvent&) {
    wxCheckBox* activeSync = checkBox(ID_ACTIVE_SYNC);
    wxWindow* edit = FindWindow(ID_ACTIVE_SYNC_EDIT);
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    if (activeSync->GetValue()) {
        if (engine != nullptr && engine->IsDocumentEditOnlyModeSelected()) {
            box("Document editing only mode has been selected. Time Active Control Settings cannot be changed. "
                "\nDocument editing only mode can be changed from Account Settings.",
                "Warning", wxOK | wxICON_WARNING);
            activeSync->SetValue(false);
            return;
        }
        // The lock is judged from m_centralConfigAtOpen, not from a new question to the engine,
        // here as well as when switching off and in the schedule editor.
        if (Orvane::Sync::CentralManagementLock::snapshotLocked(m_centralConfigAtOpen)) {
            warnActiveHoursLocked();
            activeSync->SetValue(false);
            return;
        }
        edit->Enable();
        return;
    }
    // Switching off is refused under a central configuration too, and the tick comes back.
    if (Orvane::Sync::CentralManagementLock::snapshotLocked(m_centralConfigAtOpen)) {
        warnActiveHoursLocked();
        activeSync->SetValue(true);
        return;
    }
    edit->Disable();
}

// Lets the user edit the active hours. Unlike the switch, an accepted schedule is stored at once
// and does not wait for Save.
void WxAdvancedSettingsDialog::OnEditActiveSyncSchedule(wxCommandEvent&) {
    // Worked out once, so that the warning before the dialog and the decision to store after it
    // agree.
    const bool locked = Orvane::Sync::CentralManagementLock::snapshotLocked(m_centralConfigAtOpen);
    // The editor starts from the schedule stored now: one the server pushed
    // since the dialog opened is shown, and an OK on it does not put the
    // schedule of the opening back.
    if (Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine()) {
        const RecordList record = engine->getTimeActiveSettings();
        if (!record.empty())
            m_activeSyncSchedule = record[0]->get(ACTIVE_SCHEDULE_KEY);
    }
    auto* schedule = new WxScheduleDialog(1, this);
    if (!m_activeSyncSchedule.empty())
        schedule->SetScheduleDialogControls(m_activeSyncSchedule);
    if (locked)
        warnActiveHoursLocked();
    const int result = schedule->ShowModal();
    // Under a central configuration nothing is stored, whatever the
    // schedule dialog answers (it is editable when no schedule was stored).
    if (result == wxID_OK && !locked) {
        m_activeSyncSchedule = schedule->GetCustomScheduleStr();
        if (Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine()) {
            // The record is read again after the dialog closes, so that its other fields, such as
            // the switch, go back with their present values and not those from before the dialog.
            RecordList record = activeHoursRecord(*engine);
            // An unchanged schedule is not written, which also spares the call to
            // checkTimeActiveHours.
            if (record[0]->get(ACTIVE_SCHEDULE_KEY) != m_activeSyncSchedule) {
                record[0]->set(ACTIVE_SCHEDULE_KEY, m_activeSyncSchedule);
                engine->setTimeActiveSettings(record);
                engine->checkTimeActiveHours();
            }
        }
    }
    // ShowModal only hides the dialog when it ends; Destroy is what frees it.
    schedule->Destroy();
}

// Asks for consent only when the box is being ticked; any answer but Yes unticks it. The choice
// itself is stored on Save.
void WxAdvancedSettingsDialog::OnRemoteManagementChanged(wxCommandEvent&) {
    wxCheckBox* remote = checkBox(ID_REMOTE_MANAGEMENT);
    if (!remote->GetValue())
        return;
    const int answer = box("Warning: Allowing centralized management allows your Server administrator potential "
                           "access to your local data",
                           "Confirm Allowing Centralized Management?", wxYES_NO | wxICON_QUESTION);
    if (answer != wxYES)
        remote->SetValue(false);
}

void WxAdvancedSettingsDialog::OnBWSettingsSelected(wxCommandEvent&) {
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    // Without an engine the settings count as unlocked.
    const bool locked = engine != nullptr && engine->bandwidthLocked();
    // Made on the first click and kept in the member, so later clicks open the same dialog again.
    if (m_bandwidthDialog == nullptr)
        m_bandwidthDialog = new WxBandwidthSettingsDialog(locked, this);
    m_bandwidthDialog->SetFocus();
    m_bandwidthDialog->Raise();
    // Returns only when the dialog is closed, so the warning about the lock appears after it.
    m_bandwidthDialog->ShowModal();
    if (locked)
        box("Centralized Configuration is being applied. Bandwidth Settings cannot be changed. \n Please contact "
            "your administrator for assistance.",
            "Warning", wxOK | wxICON_WARNING);
}

// Fetches the server status into m_serverStatus and returns true, or returns false with a text in
// error. Only a success is remembered; after a failure the next call connects again.
bool WxAdvancedSettingsDialog::getServerStatus(std::string& error) {
    if (m_serverStatusLoaded)
        return true;
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    if (engine == nullptr) {
        error = CANNOT_CONNECT;
        return false;
    }
    std::shared_ptr<Cirvault::CVConnector> connector;
    bool signedIn = false;
    RecordList status;
    bool fetched = false;
    {
        // The notice lasts as long as this block, so it is gone before any message box below
        // opens.
        wxBusyInfo busy(WxSyncApp::translate("Please wait..."));
        connector = initializeConnectionToServer(engine->getSettings(), signedIn, true);
        if (connector && signedIn)
            fetched = connector->getServerStatus(status, true) && !status.empty();
    }
    if (!connector) {
        error = CANNOT_CONNECT;
        return false;
    }
    // An empty status counts as not fetched, which is why m_serverStatus[0] can be used without a
    // check.
    if (signedIn) {
        if (!fetched) {
            error = CANNOT_CONNECT;
            return false;
        }
        m_serverStatus = status;
        engine->setBackupPath(m_serverStatus[0]->get("mediasyncstorepath"));
        m_serverStatusLoaded = true;
        return true;
    }
    // Connected but not signed in: these causes get their own message box. Any other cause is
    // reported through error alone.
    if (connector->is2FARequired() || connector->isBadLogin() || connector->isDevAuthCodeRequired() ||
        connector->isDevAuthInvalidCode()) {
        desktopLog().error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
        box("Failed to Login with credentials, please relogin", "Error", wxOK | wxICON_ERROR);
    } else if (connector->isDevAuthSessionTimeout()) {
        desktopLog().error("Device Auth Code Session Timeout");
        // Posted before the box, because the box holds this function until the user answers.
        gEventPoster(Orvane::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0, false);
        box("Device Session Timedout, please re-login into browser", "Error", wxOK | wxICON_ERROR);
    }
    // The caller gets the same text for every failed sign-in, even when a box has already told the
    // cause.
    error = CANNOT_CONNECT;
    return false;
}
