// The "Sync Status" window: a small stay-on-top window with the engine's
// status line and an activity bar, and, while an offline job reports
// progress, a panel with the job's step, its progress bar and a button that
// stops all offline jobs. The application creates it once, hidden; the tray
// shows it. The hub's timer refreshes the status line (runTimer) and the
// hub's offline-job handlers drive the job panel. Its close box only hides
// it while the application runs.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxPanel;
class wxStaticText;
class wxGauge;
class wxStaticLine;
class wxBitmapButton;

class WxActivityStatus : public wxDialog {
public:
    // The identifier of the button that stops all offline jobs.
    static const int ID_STOP_JOBS = 22001;

    WxActivityStatus(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                     long style);
    ~WxActivityStatus() override;

    // Puts the engine's status text on the status line when it changed.
    void runTimer();
    // Shows the job panel for a new job step: heading, empty line, bar 0 of
    // range.
    void initOfflineJob(const wxString& text, int range);
    void updateOfflineJob(const wxString& text, int value);
    void pulseOfflineJob(const wxString& text);
    // Hides the job panel; the window shrinks back to the status panel.
    void closeOfflineJob();
    void OnInit();

    // What the window shows, for tests and for a picture of it.
    wxString statusText() const;
    bool statusBarShown() const;
    bool jobPanelShown() const;
    wxString jobHeading() const;
    wxString jobText() const;
    int jobRange() const;
    int jobValue() const;

private:
    void OnCloseWindow(wxCloseEvent& event);
    void OnCancelOfflineJob(wxCommandEvent& event);
    void fitToContent();

    wxPanel* m_statusPanel = nullptr;
    wxStaticText* m_statusHeading = nullptr;
    wxStaticText* m_statusLine = nullptr;
    wxGauge* m_statusBar = nullptr;
    wxStaticLine* m_separator = nullptr;
    wxPanel* m_jobPanel = nullptr;
    wxStaticText* m_jobHeading = nullptr;
    wxStaticText* m_jobLine = nullptr;
    wxGauge* m_jobBar = nullptr;
    wxBitmapButton* m_stopButton = nullptr;
    // The status text last put on the line, as cut (UTF-8).
    std::string m_lastStatus;

    wxDECLARE_EVENT_TABLE();
};
