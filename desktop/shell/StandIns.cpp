/*
 * Creates dialogs without any controls and logs that their function is not available. The settings
 * dialog logs when it is constructed, the advanced share dialog each time its own Show is called.
 */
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


DialogAdvancedShare::DialogAdvancedShare(SharingController*, wxWindow* parent, wxWindowID id, const wxString& title,
                                         const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {}

// Despite its name this overload does not display the dialog: it adds to the count and keeps only
// the latest isFolder. The event is not read.
void DialogAdvancedShare::Show(wxThreadEvent&, bool isFolder) {
    ++showCount;
    lastIsFolder = isFolder;
    notAvailable("Advanced sharing");
}
