/*
 * Turns each operation called on the main window into one line of text and keeps those lines in
 * order of arrival. The operations pass their name and arguments to record, which appends to the
 * list that calls() reads. Closing normally only hides the window, so the list outlives it.
 */
#include "HubStandIns.h"

#include "WxSyncApp.h"

namespace {

// updateProgress("Copying", 40) becomes "updateProgress|Copying|40"; an operation without
// arguments takes record's defaults, so stopProgress() becomes "stopProgress||0".
std::string callLine(const std::string& name, const std::string& text, int value) {
    return name + "|" + text + "|" + std::to_string(value);
}

} // namespace

WxMainDialog::WxMainDialog(int id, const wxString& title, const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(nullptr, id, title, pos, size, style) {
    // A bound handler runs before the dialog class's own close handling, which is not reached
    // because OnCloseWindow does not skip the event.
    Bind(wxEVT_CLOSE_WINDOW, &WxMainDialog::OnCloseWindow, this);
}

void WxMainDialog::record(const std::string& name, const std::string& text, int value) {
    m_calls.push_back(callLine(name, text, value));
}

void WxMainDialog::startProgress(const std::string& text, int max) { record("startProgress", text, max); }
void WxMainDialog::updateProgress(const std::string& text, int value) { record("updateProgress", text, value); }
void WxMainDialog::pulseProgress(const std::string& text) { record("pulseProgress", text); }
void WxMainDialog::stopProgress() { record("stopProgress"); }
void WxMainDialog::startRT(const std::string& text, int max) { record("startRT", text, max); }
void WxMainDialog::updateRT(const std::string& text, int value) { record("updateRT", text, value); }
void WxMainDialog::pulseRT(const std::string& text) { record("pulseRT", text); }
void WxMainDialog::stopRT() { record("stopRT"); }
void WxMainDialog::startTransit(const std::string& text, int value) { record("startTransit", text, value); }
void WxMainDialog::stopTransit(const std::string& text, int value) { record("stopTransit", text, value); }
void WxMainDialog::refreshStats() { record("refreshStats"); }
void WxMainDialog::OnSettingsChanged() { record("OnSettingsChanged"); }
void WxMainDialog::showNotification(const std::string& text) { record("showNotification", text); }
// The page goes into the value place with the text left empty: page 2 gives
// "SelectNotebookPage||2".
void WxMainDialog::SelectNotebookPage(int page) { record("SelectNotebookPage", "", page); }

// Destroys the window only when the program is exiting or the close cannot be refused; otherwise
// the same object can be shown again.
void WxMainDialog::OnCloseWindow(wxCloseEvent& event) {
    if (WxSyncApp::exiting() || !event.CanVeto()) {
        Destroy();
        return;
    }
    Hide();
}
