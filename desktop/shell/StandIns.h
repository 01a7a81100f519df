// Stand-ins for the windows of the settings and job dialogs, sharing and
// item properties, with the interfaces the application
// object and the event hub use. They are replaced by the real windows as
// those are written; until then they open nothing and log that the window
// is not available yet. The share and properties stand-ins keep what they
// were asked last, which is all they do.
#pragma once

#include "CloudBrowser.h"
// The real advanced share window, which the hub and the application use by
// this header.
#include "DialogAdvancedShare.h"
#include "DialogQuickShare.h"
#include "RecordList.h"
#include "SharingController.h"
// Settings and job dialogs: the advanced settings dialog is the real one.
#include "WxAdvancedSettingsDialog.h"

#include <Poco/Net/HTTPCookie.h>

#include <wx/dialog.h>
#include <wx/frame.h>

#include <functional>
#include <string>
#include <vector>

class PropertiesDialog : public wxDialog {
public:
    PropertiesDialog(std::string path, RecordList settings, std::string appName,
                     std::vector<Poco::Net::HTTPCookie> cookies);
    void Display();

    const std::string& serverPath() const { return m_path; }
    const std::string& appName() const { return m_appName; }

private:
    std::string m_path;
    std::string m_appName;
};
