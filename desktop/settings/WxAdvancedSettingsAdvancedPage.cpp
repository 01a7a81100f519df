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
#include <wx/textctrl.h>

namespace {

const char* const ACTIVE_SET_KEY = "timeactivecontrolsset";
const char* const ACTIVE_SCHEDULE_KEY = "activesyncschedule";
const char* const CANNOT_CONNECT = "Cannot connect to server";

WxAdvancedSettingsDialog::EventPoster gEventPoster = &Orvane::Sync::uiPostEvent;

using Orvane::Sync::desktopLog;

// The engine's active-hours record; one record even when the engine
// answers none.
RecordList activeHoursRecord(Orvane::Sync::DesktopEngine& engine) {
    RecordList record = engine.getTimeActiveSettings();
    if (record.empty())
        record.push_back(Cirvault::makeRecord());
    return record;
}

} // namespace

void WxAdvancedSettingsDialog::setEventPoster(EventPoster poster) {
    gEventPoster = poster != nullptr ? poster : &Orvane::Sync::uiPostEvent;
}

// The job and selective-sync pages post through the same poster.
void WxAdvancedSettingsDialog::postEvent(Orvane::Sync::uiEventType type, const std::string& text, int value) {
    gEventPoster(type, text, value, false);
}

void WxAdvancedSettingsDialog::loadActiveSyncState() {
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    if (engine == nullptr)
        return;
    const RecordList record = engine->getTimeActiveSettings();
    std::string set;
    if (!record.empty()) {
        m_activeSyncSchedule = record[0]->get(ACTIVE_SCHEDULE_KEY);
        set = record[0]->get(ACTIVE_SET_KEY);
    }
    const bool documentEditOnly = engine->IsDocumentEditOnlyModeSelected();
    if (set == "1" && !documentEditOnly) {
        checkBox(ID_ACTIVE_SYNC)->SetValue(true);
        FindWindow(ID_ACTIVE_SYNC_EDIT)->Enable();
    }
}

void WxAdvancedSettingsDialog::updateAdvancedData() {
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    if (engine == nullptr)
        return;
    std::string host, port, user, password, language;
    int frequency = 120;
    bool noNotices = false, whiteIcon = false, central = false, locks = false, lockOnEdit = true, helperOff = false;
    engine->getAdvancedData(host, port, user, password, frequency, noNotices, whiteIcon, language, central, locks,
                            lockOnEdit, helperOff);
    m_frequency->ChangeValue(std::to_string(frequency));
    checkBox(ID_DISABLE_NOTIFICATIONS)->SetValue(noNotices);
    checkBox(ID_REMOTE_MANAGEMENT)->SetValue(central);
}

void WxAdvancedSettingsDialog::OnAdvancedSettingsSaved(wxCommandEvent&) {
    const Orvane::Sync::SyncFrequencyReader::Result frequency =
        Orvane::Sync::SyncFrequencyReader::read(m_frequency->GetValue().utf8_string());
    if (!frequency.accepted) {
        box("Sync Frequency cannot be lower than 30 seconds", "Sync Frequency", wxOK | wxICON_ERROR);
        return;
    }
    const bool noNotices = checkBox(ID_DISABLE_NOTIFICATIONS)->GetValue();
    const bool central = checkBox(ID_REMOTE_MANAGEMENT)->GetValue();
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    if (engine != nullptr) {
        std::string host, port, user, password, language;
        int storedFrequency = 120;
        bool storedNoNotices = false, whiteIcon = false, storedCentral = false, locks = false, lockOnEdit = true,
             helperOff = false;
        engine->getAdvancedData(host, port, user, password, storedFrequency, storedNoNotices, whiteIcon, language,
                                storedCentral, locks, lockOnEdit, helperOff);
        engine->setAdvancedData(host, port, user, password, frequency.seconds, noNotices, whiteIcon, language,
                                central, locks, lockOnEdit, helperOff);

        // The active-hours switch: the engine restarts only when it changed
        // (a value never stored counts as off).
        RecordList record = activeHoursRecord(*engine);
        const std::string wanted = checkBox(ID_ACTIVE_SYNC)->GetValue() ? "1" : "0";
        const std::string stored = record[0]->get(ACTIVE_SET_KEY) == "1" ? "1" : "0";
        if (wanted != stored) {
            record[0]->set(ACTIVE_SET_KEY, wanted);
            engine->setTimeActiveSettings(record);
            engine->checkTimeActiveHours();
        }
    }
    box("Restart sync app to apply the new settings", "Advanced Settings Set", wxOK | wxICON_ERROR);
}

void WxAdvancedSettingsDialog::warnActiveHoursLocked() {
    box("Centralized Configuration is being applied. Time Active Control Settings cannot be changed. \n Please "
        "contact your administrator for assistance.",
        "Warning", wxOK | wxICON_WARNING);
}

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
        if (Orvane::Sync::CentralManagementLock::snapshotLocked(m_centralConfigAtOpen)) {
            warnActiveHoursLocked();
            activeSync->SetValue(false);
            return;
        }
        edit->Enable();
        return;
    }
    if (Orvane::Sync::CentralManagementLock::snapshotLocked(m_centralConfigAtOpen)) {
        warnActiveHoursLocked();
        activeSync->SetValue(true);
        return;
    }
    edit->Disable();
}

void WxAdvancedSettingsDialog::OnEditActiveSyncSchedule(wxCommandEvent&) {
    const bool locked = Orvane::Sync::CentralManagementLock::snapshotLocked(m_centralConfigAtOpen);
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
            RecordList record = activeHoursRecord(*engine);
            if (record[0]->get(ACTIVE_SCHEDULE_KEY) != m_activeSyncSchedule) {
                record[0]->set(ACTIVE_SCHEDULE_KEY, m_activeSyncSchedule);
                engine->setTimeActiveSettings(record);
                engine->checkTimeActiveHours();
            }
        }
    }
    schedule->Destroy();
}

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
    const bool locked = engine != nullptr && engine->bandwidthLocked();
    if (m_bandwidthDialog == nullptr)
        m_bandwidthDialog = new WxBandwidthSettingsDialog(locked, this);
    m_bandwidthDialog->SetFocus();
    m_bandwidthDialog->Raise();
    m_bandwidthDialog->ShowModal();
    if (locked)
        box("Centralized Configuration is being applied. Bandwidth Settings cannot be changed. \n Please contact "
            "your administrator for assistance.",
            "Warning", wxOK | wxICON_WARNING);
}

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
        wxBusyInfo busy(WxSyncApp::translate("Please wait..."));
        connector = initializeConnectionToServer(engine->getSettings(), signedIn, true);
        if (connector && signedIn)
            fetched = connector->getServerStatus(status, true) && !status.empty();
    }
    if (!connector) {
        error = CANNOT_CONNECT;
        return false;
    }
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
    if (connector->is2FARequired() || connector->isBadLogin() || connector->isDevAuthCodeRequired() ||
        connector->isDevAuthInvalidCode()) {
        desktopLog().error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
        box("Failed to Login with credentials, please relogin", "Error", wxOK | wxICON_ERROR);
    } else if (connector->isDevAuthSessionTimeout()) {
        desktopLog().error("Device Auth Code Session Timeout");
        gEventPoster(Orvane::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0, false);
        box("Device Session Timedout, please re-login into browser", "Error", wxOK | wxICON_ERROR);
    }
    error = CANNOT_CONNECT;
    return false;
}
