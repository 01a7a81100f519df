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

SharingController::SharingController() = default;
SharingController::~SharingController() = default;

DialogAdvancedShare::DialogAdvancedShare(SharingController*, wxWindow* parent, wxWindowID id, const wxString& title,
                                         const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {}

void DialogAdvancedShare::Show(wxThreadEvent&, bool) { notAvailable("Advanced sharing"); }

DialogQuickShare::DialogQuickShare(SharingController*, EventDelegate, int, wxWindow* parent, wxWindowID id,
                                   const wxString& title, const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {}

void DialogQuickShare::Show(std::string path, const RecordList&, std::string, std::vector<Poco::Net::HTTPCookie>) {
    notAvailable("Sharing of " + path);
}

PropertiesDialog::PropertiesDialog(std::string path, RecordList, std::string, std::vector<Poco::Net::HTTPCookie>)
    : wxDialog(nullptr, wxID_ANY, WxSyncApp::translate("Properties")) {
    notAvailable("Properties of " + path);
}

void PropertiesDialog::Display() {}
