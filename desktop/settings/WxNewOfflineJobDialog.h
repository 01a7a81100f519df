// The modal dialog in which the user creates one offline job: a network
// folder ("NETWORKSHARE") or a backup ("BACKUP"), or in the offline mode an
// offline folder with a sync direction. "Add Folder" validates the choices,
// stores the job in the offline database and ends with wxID_OK; every
// refusal leaves the dialog open with the choices as they were.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxButton;
class wxChoice;
class wxTextCtrl;

class WxNewOfflineJobDialog : public wxDialog {
public:
    enum { ID_LOCAL_TEXT = 29501, ID_REMOTE_TEXT = 29502, ID_LOCAL_SELECT = 29503, ID_REMOTE_SELECT = 29504,
           ID_MODE = 29506, ID_SCHEDULE = 29507 };

    WxNewOfflineJobDialog();
    WxNewOfflineJobDialog(const std::string& jobType, wxWindow* parent, wxWindowID id, const wxString& caption,
                          const wxPoint& pos, const wxSize& size, long style);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style);
    void CreateControls();

    void OnOK(wxCommandEvent& event);
    void OnLocalSelect(wxCommandEvent& event);
    void OnRemoteSelect(wxCommandEvent& event);
    void OnScheduleSelect(wxCommandEvent& event);
    void UpdateJobData();

    // For the windows' callers and tests: what the dialog shows.
    wxButton* addButton() const { return m_addButton; }
    wxChoice* scheduleChoice() const { return m_scheduleChoice; }
    wxChoice* modeChoice() const { return m_modeChoice; }
    wxTextCtrl* remotePathText() const { return m_remotePathText; }
    wxTextCtrl* localPathText() const { return m_localPathText; }
    std::string selectedRemotePath() const { return m_selectedRemotePath; }
    std::string selectedLocalPath() const { return m_selectedLocalPath; }

private:
    bool offline() const;
    bool networkShare() const;
    void fillSchedules(bool withRealtime);
    // Enables "Add Folder" once every folder row the dialog has is filled.
    void updateAddButton();

    std::string m_jobType;
    std::string m_selectedRemotePath;
    std::string m_selectedLocalPath;
    bool m_realtimeAllowed = false;
    bool m_offline = false;
    // The schedule entry shown before "Choose a different schedule" was
    // picked, put back when the schedule dialog is cancelled.
    int m_lastSchedule = 0;

    wxButton* m_addButton = nullptr;
    wxButton* m_cancelButton = nullptr;
    wxTextCtrl* m_remotePathText = nullptr;
    wxButton* m_remoteSelectButton = nullptr;
    wxTextCtrl* m_localPathText = nullptr;
    wxButton* m_localSelectButton = nullptr;
    wxChoice* m_scheduleChoice = nullptr;
    wxChoice* m_modeChoice = nullptr;

    wxDECLARE_DYNAMIC_CLASS(WxNewOfflineJobDialog);
    wxDECLARE_EVENT_TABLE();
};

// Path helpers of the dialog (see OfflineJobRules.h).
std::string removeEndingSlash(const std::string& path);
std::string removeSeparator(const std::string& path);
