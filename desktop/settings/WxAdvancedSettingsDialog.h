// The advanced settings dialog: a notebook of four pages (Network Folders,
// Backup, Selective Sync, Advanced; offline mode has no Backup page and
// speaks of offline folders). It has no OK or Cancel step: each handler
// stores its change at once, except the Advanced page's frequency,
// notification, remote-management and active-hours switch, which wait for
// its "Save". The main window opens it modally on a page (numbered as in
// normal mode) and destroys it when the modal run returns.
//
// Construction and layout are in WxAdvancedSettingsDialog.cpp, the Advanced
// page in WxAdvancedSettingsAdvancedPage.cpp, the Network Folders page, the
// job lists and the timer in WxAdvancedSettingsJobPages.cpp, the Backup page
// in WxAdvancedSettingsBackupPage.cpp and the Selective Sync page in
// WxAdvancedSettingsSelectivePage.cpp.
#pragma once

#include "CentralManagementLock.h"
#include "FOOfflineJobData.h"
#include "FSEvents.h"
#include "PushedSettings.h"
#include "RecordList.h"
#include "ServerFeatures.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <string>
#include <vector>

class wxBookCtrlEvent;
class wxCheckBox;
class wxChoice;
class wxListBox;
class wxPanel;
class wxHyperlinkEvent;
class wxNotebook;
class wxStaticText;
class wxTextCtrl;
class WxBandwidthSettingsDialog;

class WxAdvancedSettingsDialog : public wxDialog {
public:
    enum {
        ID_NOTEBOOK = 19001,
        ID_ADD_BACKUP = 19002,
        ID_BACKUP_LIST = 19003,
        ID_BACKUP_SCHEDULE = 19004,
        ID_BACKUP_RUN_NOW = 19005,
        ID_BACKUP_REMOVE = 19006,
        ID_BACKUP_OPEN_LOCATION = 19007,
        ID_ADD_NETWORK = 19008,
        ID_NETWORK_LIST = 19009,
        ID_NETWORK_SCHEDULE = 19010,
        ID_NETWORK_RUN_NOW = 19011,
        ID_NETWORK_REMOVE = 19012,
        ID_NETWORK_OPEN_LOCATION = 19013,
        ID_SELECTIVE_SYNC = 19014,
        ID_SELECTIVE_LIST = 19015,
        ID_SELECTIVE_ADD = 19016,
        ID_SELECTIVE_REMOVE = 19017,
        ID_NETWORK_REMOTE_DELETE = 19018,
        ID_DISABLE_NOTIFICATIONS = 19019,
        ID_SAVE = 19020,
        ID_REMOTE_MANAGEMENT = 19021,
        ID_BANDWIDTH = 19023,
        ID_ACTIVE_SYNC_EDIT = 19100,
        ID_ACTIVE_SYNC = 19101,
        ID_BACKUP_WEB_LOCATION = 20007,
        ID_BACKUP_EMAIL = 20008,
        ID_BACKUP_RECURSE = 20009,
        ID_PUSHED_NOTICE = 20010,
    };

    // page: 0 Network Folders, 1 Backup, 2 Selective Sync, 3 Advanced.
    WxAdvancedSettingsDialog(int page, wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style);
    ~WxAdvancedSettingsDialog() override;

    // Loads the data of every page; the constructor calls it once.
    void OnInit(int page);

    virtual void OnNotebookPageChanged(wxBookCtrlEvent& event);
    virtual void OnAddNetworkFolder(wxCommandEvent& event);
    virtual void OnNetworkFolderScheduleChanged(wxCommandEvent& event);
    virtual void OnNetworkFolderRunNow(wxCommandEvent& event);
    virtual void OnNetworkFolderRemove(wxCommandEvent& event);
    virtual void OnNetworkFolderListSelected(wxCommandEvent& event);
    virtual void OnAddBackupFolder(wxCommandEvent& event);
    virtual void OnBackupFolderListSelected(wxCommandEvent& event);
    virtual void OnBackupFolderScheduleChanged(wxCommandEvent& event);
    virtual void OnBackupFolderRunNow(wxCommandEvent& event);
    virtual void OnBackupRemoveFolder(wxCommandEvent& event);
    virtual void updateJobsVectorAndListbox(bool backup, bool keepSelection);
    virtual void OnSelectiveSyncChanged(wxCommandEvent& event);
    virtual void OnRemoteManagementChanged(wxCommandEvent& event);
    virtual void OnBWSettingsSelected(wxCommandEvent& event);
    virtual void OnSelectiveSyncFolderListItemSelected(wxCommandEvent& event);
    virtual void OnSelectiveSyncFolderAdded(wxCommandEvent& event);
    virtual void OnSelectiveSyncFolderRemoved(wxCommandEvent& event);
    virtual void OnAdvancedSettingsSaved(wxCommandEvent& event);
    virtual void OnBackupFolderOpenLocation(wxHyperlinkEvent& event);
    virtual void OnBackupFolderOpenServerLocation(wxHyperlinkEvent& event);
    virtual void OnNetworkFolderOpenLocation(wxHyperlinkEvent& event);
    virtual void OnNetworkRemoteDelete(wxCommandEvent& event);
    virtual void OnSendEmail(wxCommandEvent& event);
    virtual void OnSelectRecurse(wxCommandEvent& event);
    virtual void OnTimer(wxTimerEvent& event);
    virtual void OnEditActiveSyncSchedule(wxCommandEvent& event);
    virtual void OnSelectActiveSync(wxCommandEvent& event);

    // Page refreshes.
    void updateNetworkFolderData(bool keepSelection);
    void updateBackupFolderData(bool keepSelection);
    void updateLimitedFoldersData();
    void updateAdvancedData();

    // Makes sure the server status is loaded (one successful fetch per
    // dialog); false with the reason in error otherwise.
    bool getServerStatus(std::string& error);

    // Where the dialog posts its engine events; null restores uiPostEvent.
    using EventPoster = void (*)(Orvane::Sync::uiEventType, const std::string&, int, bool);
    static void setEventPoster(EventPoster poster);

    // Read by the tests and the page refreshes.
    wxNotebook* notebook() const { return m_notebook; }
    bool offlineMode() const { return m_offline; }
    bool centralConfigAtOpen() const { return m_centralConfigAtOpen; }
    const std::string& activeSyncSchedule() const { return m_activeSyncSchedule; }
    const RecordList& serverStatus() const { return m_serverStatus; }
    WxBandwidthSettingsDialog* bandwidthDialog() const { return m_bandwidthDialog; }
    wxTextCtrl* frequencyField() const { return m_frequency; }
    // What the server changed while the dialog was open (hidden until then).
    wxStaticText* pushedNotice() const { return m_pushedNotice; }
    // Compares the stored Advanced-page settings with those shown: a field
    // the user has not touched shows the stored value, and the notice tells
    // what the server changed. Each timer tick calls it.
    void refreshPushedSettings();
    // The header of each notebook page, in notebook order.
    const std::vector<wxStaticText*>& headers() const { return m_headers; }
    wxStaticText* networkStatsLabel() const { return m_networkStats; }
    wxStaticText* backupStatsLabel() const { return m_backupStats; }

    // ---- Network Folders page, job lists and timer (WxAdvancedSettingsJobPages.cpp)
    // Shows a job on the network page, or no job for null.
    void UpdateNetworkFolderControls(Orvane::Sync::FOOfflineJobDataPtr job);
    // Refreshes the network page's last run, time taken and statistics.
    void UpdateNetworkData(Orvane::Sync::FOOfflineJobDataPtr job);
    // The entry of the job page's schedule choice that shows the selected
    // job's stored schedule.
    int GetScheduleIndex();
    bool supportsNetworkFolderSync(std::string& error);
    // Whether the server allows real-time sync, or remote delete, of a
    // server folder (a listing over a new connection each time).
    bool supportsRealtimeNetworkFolderSync(const std::string& remotePath);
    bool supportsRealtimeNetworkFolderSyncRemoteDelete(const std::string& remotePath);
    // The jobs of the list filled last, in list order, and the job shown.
    const std::vector<Orvane::Sync::FOOfflineJobDataPtr>& jobs() const { return m_jobs; }
    Orvane::Sync::FOOfflineJobDataPtr selectedJob() const { return m_selectedJob; }
    wxTimer& refreshTimer() { return m_timer; }
    wxStaticText* networkLastRunLabel() const { return m_networkLastRun; }
    wxStaticText* networkTimeTakenLabel() const { return m_networkTimeTaken; }
    wxStaticText* networkDescription() const { return m_networkDescription; }
    wxPanel* networkPanel() const { return m_networkPanel; }
    wxCheckBox* networkRecurseBox() const { return m_networkRecurse; }

    // ---- Backup page (WxAdvancedSettingsBackupPage.cpp)
    bool supportsBackup(std::string& error);
    // Shows a job on the backup page, or no job for null.
    void UpdatebBackupFolderControls(Orvane::Sync::FOOfflineJobDataPtr job);
    void UpdateBackupData(Orvane::Sync::FOOfflineJobDataPtr job);
    wxStaticText* backupLastRunLabel() const { return m_backupLastRun; }
    wxStaticText* backupTimeTakenLabel() const { return m_backupTimeTaken; }
    wxStaticText* backupNote() const { return m_backupNote; }
    wxPanel* backupPanel() const { return m_backupPanel; }

    // ---- Selective Sync page (WxAdvancedSettingsSelectivePage.cpp)
    bool supportsSelectiveSync(std::string& error);
    const std::vector<std::string>& limitedFolders() const { return m_limitedFolders; }
    wxStaticText* selectiveDescription() const { return m_selectiveDescription; }
    wxPanel* selectivePanel() const { return m_selectivePanel; }

private:
    // ---- Shared by the job and selective-sync pages
    // Whether the server offers a feature, with the reason when it does not
    // (the server status is fetched once for the dialog).
    bool supportsFeature(Orvane::Sync::ServerFeature feature, std::string& error);
    // A job's last run, time taken and statistics into the page's labels.
    void showJobStats(const std::string& localPath, bool backup, wxStaticText* lastRunLabel, wxStaticText* takenLabel,
                      wxStaticText* statsLabel);
    // The live central-management test of an area; shows the warning and
    // answers true when the change is refused.
    bool refusedByCentralConfig(Orvane::Sync::LockArea area);
    void postEvent(Orvane::Sync::uiEventType type, const std::string& text, int value);
    // Refills a job page's schedule choice for a job; selects its stored
    // entry.
    void fillScheduleChoice(wxChoice* choice, const std::vector<std::string>& entries);
    // Asks the schedule dialog for a custom schedule; "" when it was not
    // saved. On Save the choice shows the schedule's label.
    std::string chooseCustomSchedule(wxChoice* choice);
    // Whether the listing of a server folder has "1" in a field of its own
    // record; with loud, sign-in failures are shown in a box.
    bool folderAllows(const std::string& remotePath, const std::string& field, bool loud);
    // Runs a job now when the engine's worker or offline manager runs;
    // posts the error notice otherwise.
    void runJobNow(const std::string& queuedText);

    wxWindow* buildNetworkFoldersPage();
    wxWindow* buildBackupPage();
    wxWindow* buildSelectiveSyncPage();
    wxWindow* buildAdvancedPage();
    wxStaticText* addHeader(wxWindow* page, wxSizer* sizer, const std::string& text);
    // The active-hours box and its "Edit Settings" button, as stored.
    void loadActiveSyncState();
    wxCheckBox* checkBox(int id) const;
    // Shows the central-configuration warning of the active sync hours.
    void warnActiveHoursLocked();

    wxNotebook* m_notebook = nullptr;
    wxTimer m_timer;
    WxBandwidthSettingsDialog* m_bandwidthDialog = nullptr;
    std::vector<Orvane::Sync::FOOfflineJobDataPtr> m_jobs;
    Orvane::Sync::FOOfflineJobDataPtr m_selectedJob;
    std::vector<std::string> m_limitedFolders;
    RecordList m_serverStatus;
    bool m_serverStatusLoaded = false;
    std::string m_activeSyncSchedule;
    bool m_controlsCreated = false;
    bool m_centralConfigAtOpen = false;
    bool m_offline = false;

    wxTextCtrl* m_frequency = nullptr;
    wxStaticText* m_pushedNotice = nullptr;
    // The Advanced page's settings as shown, against what is stored now.
    Orvane::Sync::PushedSettings m_pushed;
    bool m_advancedShown = false;
    // The Advanced page's settings: as stored now, and as the window shows
    // them; showAdvanced puts the given values into the controls.
    Orvane::Sync::SettingValues storedAdvanced() const;
    Orvane::Sync::SettingValues windowAdvanced() const;
    void showAdvanced(const Orvane::Sync::SettingValues& values);
    wxStaticText* m_networkStats = nullptr;
    wxStaticText* m_backupStats = nullptr;
    std::vector<wxStaticText*> m_headers;

    // Network Folders page.
    wxStaticText* m_networkDescription = nullptr;
    wxPanel* m_networkPanel = nullptr;
    wxCheckBox* m_networkRecurse = nullptr;
    wxStaticText* m_networkLastRun = nullptr;
    wxStaticText* m_networkTimeTaken = nullptr;
    // Backup page.
    wxStaticText* m_backupNote = nullptr;
    wxPanel* m_backupPanel = nullptr;
    wxStaticText* m_backupLastRun = nullptr;
    wxStaticText* m_backupTimeTaken = nullptr;
    // Selective Sync page.
    wxStaticText* m_selectiveDescription = nullptr;
    wxPanel* m_selectivePanel = nullptr;

    wxDECLARE_EVENT_TABLE();
};
