#include "HubStandIns.h"

#include "WxSyncApp.h"

namespace {

std::string callLine(const std::string& name, const std::string& text, int value) {
    return name + "|" + text + "|" + std::to_string(value);
}

} // namespace

WxActivityStatus::WxActivityStatus(wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
                                   const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style) {
    Bind(wxEVT_CLOSE_WINDOW, &WxActivityStatus::OnCloseWindow, this);
}

void WxActivityStatus::runTimer() { ++m_timerRuns; }

void WxActivityStatus::initOfflineJob(const wxString& text, int range) {
    m_calls.push_back(callLine("initOfflineJob", text.utf8_string(), range));
}

void WxActivityStatus::updateOfflineJob(const wxString& text, int value) {
    m_calls.push_back(callLine("updateOfflineJob", text.utf8_string(), value));
}

void WxActivityStatus::pulseOfflineJob(const wxString& text) {
    m_calls.push_back(callLine("pulseOfflineJob", text.utf8_string(), 0));
}

void WxActivityStatus::closeOfflineJob() { m_calls.push_back(callLine("closeOfflineJob", "", 0)); }

void WxActivityStatus::OnCloseWindow(wxCloseEvent& event) {
    if (WxSyncApp::exiting() || !event.CanVeto()) {
        Destroy();
        return;
    }
    Hide();
}
