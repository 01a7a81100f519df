#include "StandIns.h"

#include "WxSyncApp.h"

#include <Poco/Logger.h>

namespace {

void notAvailable(const std::string& what) {
    Poco::Logger::get("Desktop").information(what + " is not available in this build");
}

} // namespace

WxAdvancedSettingsDialog::WxAdvancedSettingsDialog(int page, wxWindow* parent, int id, const wxString& title,
                                                   const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    notAvailable("Advanced settings page " + std::to_string(page));
}

namespace Orvane {
namespace Sync {

CloudBrowser::CloudBrowser()
    : wxFrame(nullptr, wxID_ANY, WxSyncApp::translate("File Browser"), wxDefaultPosition, wxSize(800, 600)) {
    notAvailable("The file browser");
    Bind(wxEVT_CLOSE_WINDOW, &CloudBrowser::OnClose, this);
}

void CloudBrowser::clearCache() {}

void CloudBrowser::OnClose(wxCloseEvent& event) {
    if (WxSyncApp::exiting() || !event.CanVeto()) {
        Destroy();
        return;
    }
    Hide();
}

} // namespace Sync
} // namespace Orvane

SharingController::SharingController() = default;
SharingController::~SharingController() = default;

DialogAdvancedShare::DialogAdvancedShare(SharingController*, wxWindow* parent, wxWindowID id, const wxString& title,
                                         const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {}

void DialogAdvancedShare::Show(wxThreadEvent&, bool isFolder) {
    ++showCount;
    lastIsFolder = isFolder;
    notAvailable("Advanced sharing");
}

DialogQuickShare::DialogQuickShare(SharingController*, EventDelegate, int, wxWindow* parent, wxWindowID id,
                                   const wxString& title, const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {}

void DialogQuickShare::Show(std::string path, const RecordList& settings, std::string appName,
                            std::vector<Poco::Net::HTTPCookie> cookies) {
    showCalls.push_back(ShowCall{path, settings, appName, cookies.size()});
    notAvailable("Sharing of " + path);
}

PropertiesDialog::PropertiesDialog(std::string path, RecordList, std::string appName,
                                   std::vector<Poco::Net::HTTPCookie>)
    : wxDialog(nullptr, wxID_ANY, WxSyncApp::translate("Properties")), m_path(path), m_appName(appName) {
    notAvailable("Properties of " + path);
}

void PropertiesDialog::Display() {}
