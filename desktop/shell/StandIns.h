// Stand-ins for the windows of the settings and job dialogs, sharing and
// item properties, with the interfaces the application
// object and the event hub use. They are replaced by the real windows as
// those are written; until then they open nothing and log that the window
// is not available yet. The share and properties stand-ins keep what they
// were asked last, which is all they do.
#pragma once

#include "CloudBrowser.h"
#include "DialogQuickShare.h"
// Item properties: the real window.
#include "PropertiesDialog.h"
#include "RecordList.h"
#include "SharingController.h"

#include <Poco/Net/HTTPCookie.h>

#include <wx/dialog.h>
#include <wx/frame.h>

#include <functional>
#include <string>
#include <vector>

class WxAdvancedSettingsDialog : public wxDialog {
public:
    WxAdvancedSettingsDialog(int page, wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style);
};

class DialogAdvancedShare : public wxDialog {
public:
    DialogAdvancedShare(SharingController* controller, wxWindow* parent, wxWindowID id, const wxString& title,
                        const wxPoint& pos, const wxSize& size, long style);
    using wxDialog::Show;
    void Show(wxThreadEvent& event, bool isFolder);

    int showCount = 0;
    bool lastIsFolder = false;
};
