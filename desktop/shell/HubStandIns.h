// Stand-in for the "Sync Status" window, with the operations the event hub
// calls on it. It is replaced by the real window once that is written; until
// then it keeps a list of the calls it received ("name|text|value"), which is
// all it does.
#pragma once

// The main window is the real one.
#include "WxMainDialog.h"

#include <wx/dialog.h>
#include <wx/frame.h>

#include <string>
#include <vector>

class WxActivityStatus : public wxFrame {
public:
    WxActivityStatus(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                     long style);

    void runTimer();
    void initOfflineJob(const wxString& text, int range);
    void updateOfflineJob(const wxString& text, int value);
    void pulseOfflineJob(const wxString& text);
    void closeOfflineJob();

    const std::vector<std::string>& calls() const { return m_calls; }
    int timerRuns() const { return m_timerRuns; }

private:
    void OnCloseWindow(wxCloseEvent& event);

    std::vector<std::string> m_calls;
    int m_timerRuns = 0;
};
