#include "StandIns.h"

#include "WxSyncApp.h"

#include <Poco/Logger.h>

namespace {

void notAvailable(const std::string& what) {
    Poco::Logger::get("Desktop").information(what + " is not available in this build");
}

} // namespace

PropertiesDialog::PropertiesDialog(std::string path, RecordList, std::string appName,
                                   std::vector<Poco::Net::HTTPCookie>)
    : wxDialog(nullptr, wxID_ANY, WxSyncApp::translate("Properties")), m_path(path), m_appName(appName) {
    notAvailable("Properties of " + path);
}

void PropertiesDialog::Display() {}
