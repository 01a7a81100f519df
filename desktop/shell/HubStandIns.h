// Stand-in for the main window, with the operations the event hub calls on
// it. It is replaced by the real window once that is written; until then it
// keeps a list of the calls it received ("name|text|value"), which is all it
// does.
#pragma once

#include <wx/dialog.h>
#include <wx/frame.h>

#include <string>
#include <vector>

class WxMainDialog : public wxDialog {
public:
    WxMainDialog(int id, const wxString& title, const wxPoint& pos, const wxSize& size, long style);

    void startProgress(const std::string& text, int max);
    void updateProgress(const std::string& text, int value);
    void pulseProgress(const std::string& text);
    void stopProgress();
    void startRT(const std::string& text, int max);
    void updateRT(const std::string& text, int value);
    void pulseRT(const std::string& text);
    void stopRT();
    void startTransit(const std::string& text, int value);
    void stopTransit(const std::string& text, int value);
    void refreshStats();
    void OnSettingsChanged();
    void showNotification(const std::string& text);
    void SelectNotebookPage(int page);

    const std::vector<std::string>& calls() const { return m_calls; }

private:
    void OnCloseWindow(wxCloseEvent& event);
    void record(const std::string& name, const std::string& text = std::string(), int value = 0);

    std::vector<std::string> m_calls;
};
