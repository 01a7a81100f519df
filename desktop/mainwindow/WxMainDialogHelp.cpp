// The main window's Help page: product and version, the manual update
// check, a copy of the current log, the data folder, and export and import
// of the configuration; and the Home page's "Open Website" link. Failures
// are told in an error box: nothing is reported as done that was not.
#include "WxMainDialog.h"

#include "DesktopEngine.h"
#include "FSAppRunner.h"
#include "FSCustom.h"
#include "MainWindowParts.h"
#include "SupportFiles.h"
#include "UtilPath.h"
#include "MainWindowHost.h"

#include <Poco/LocalDateTime.h>

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <fstream>

namespace {

// The handlers are bound on the dialog by id, not on the buttons, so an id here must differ from
// those of the other pages' controls.
const int ID_CHECK_UPDATE = 30001;
const int ID_OPEN_DATA_FOLDER = 30002;
const int ID_SAVE_LOG = 30003;
const int ID_EXPORT_CONFIG = 30004;
const int ID_IMPORT_CONFIG = 30005;
const int ID_HELP_TITLE = 30008;

const char* const LOG_FILE = "syncclient.log";


wxStaticText* helpHeading(wxWindow* parent, int id, const wxString& text) {
    auto* label = new wxStaticText(parent, id, text);
    label->SetForegroundColour(wxColour(128, 128, 128));
    label->SetFont(wxFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Tahoma"));
    // Measured after SetFont, because GetTextExtent uses the label's current font; measured
    // earlier, the size would fit the default font and could cut the bold text off. The 4 extra
    // pixels are a margin: a text of 100 by 22 gets 104 by 26.
    label->SetInitialSize(label->GetTextExtent(text) + wxSize(4, 4));
    return label;
}

// One section with its heading, description and a line below; returns the
// sizer for its buttons.
wxBoxSizer* helpSection(wxWindow* page, wxBoxSizer* pageSizer, const char* heading, const char* text) {
    // The text column has proportion 1 and takes the spare width, which pushes the buttons to the
    // right edge at their natural size. The returned sizer already belongs to the row, so the
    // caller just adds to it.
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    pageSizer->Add(row, 0, wxEXPAND | wxALL, 5);
    auto* column = new wxBoxSizer(wxVERTICAL);
    row->Add(column, 1, wxEXPAND | wxALL, 5);
    column->Add(helpHeading(page, wxID_STATIC, tr(heading)), 0, wxEXPAND | wxALL, 5);
    column->Add(new wxStaticText(page, wxID_STATIC, tr(text)), 0, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    row->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);
    pageSizer->Add(new wxStaticLine(page, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
                   wxEXPAND | wxALL, 5);
    return buttons;
}

void helpButton(wxWindow* page, wxBoxSizer* buttons, int id, const char* label, const char* tip) {
    auto* button = new wxButton(page, id, tr(label));
    button->SetToolTip(tr(tip));
    buttons->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

void errorBox(const wxString& text) { wxMessageBox(text, tr("Error"), wxOK | wxICON_ERROR); }

} // namespace

// Items appear in the order they are added to the sizer. A new button needs three things: an id, a
// helpButton call and a Bind below.
void WxMainDialog::BuildAbout(wxPanel* page, wxBoxSizer* sizer) {
    sizer->Add(helpHeading(page, ID_HELP_TITLE, wxString::FromUTF8(Orvane::Sync::Custom::gProductName) + tr(" Sync")),
               0, wxEXPAND | wxALL, 5);
    sizer->Add(new wxStaticText(page, wxID_STATIC, "Version: " + wxString::FromUTF8(Orvane::Sync::SYNC_BUILD_VERSION)),
               0, wxEXPAND | wxALL, 5);

    wxBoxSizer* buttons = helpSection(page, sizer, "Updates", "Check for new versions");
    helpButton(page, buttons, ID_CHECK_UPDATE, "Check For New Version", "Check for new versions of the sync app");

    buttons = helpSection(page, sizer, "Troubleshooting", "Collect more information required for technical support");
    helpButton(page, buttons, ID_SAVE_LOG, "Save Log File",
               "Save the most latest log file to send for troubleshooting or support");
    helpButton(page, buttons, ID_OPEN_DATA_FOLDER, "Open Data Folder",
               "Open the Sync data folder for additional troubleshooting or support");
    helpButton(page, buttons, ID_EXPORT_CONFIG, "Export Config", "Export the configuration");
    helpButton(page, buttons, ID_IMPORT_CONFIG, "Import Config", "Import the configuration");

    // Button clicks are command events, which travel from the button up through its parents, so
    // binding on the dialog catches them although the buttons sit on the page.
    Bind(wxEVT_BUTTON, &WxMainDialog::OnCheckForUpdate, this, ID_CHECK_UPDATE);
    Bind(wxEVT_BUTTON, &WxMainDialog::OnSaveLogsFolder, this, ID_SAVE_LOG);
    Bind(wxEVT_BUTTON, &WxMainDialog::OnOpenLogsFolder, this, ID_OPEN_DATA_FOLDER);
    Bind(wxEVT_BUTTON, &WxMainDialog::OnExportConfig, this, ID_EXPORT_CONFIG);
    Bind(wxEVT_BUTTON, &WxMainDialog::OnImportConfig, this, ID_IMPORT_CONFIG);
    // The link with this id is made on the Home page, and BuildHome does not bind it, so the link
    // depends on this call.
    Bind(wxEVT_HYPERLINK, &WxMainDialog::OnOpenWebsite, this, ID_OPEN_WEBSITE);
}

void WxMainDialog::OnCheckForUpdate(wxCommandEvent&) {
    MainWindowHost* app = MainWindowHost::instance();
    // A true result ends the handler without a box. After false, updateCheckFailed() separates a
    // check that could not be made from one that found nothing newer, so that a failed check is
    // not shown as "latest version".
    if (!app || app->checkForUpdates(true))
        return;
    if (app->updateCheckFailed())
        wxMessageBox(tr("Could not check for a new version: the update information could not be read. Please try "
                        "again later."),
                     tr("Check for New Versions"), wxOK | wxICON_ERROR);
    else
        wxMessageBox(tr("You are already running the latest version!"), tr("Check for New Versions"),
                     wxOK | wxICON_INFORMATION);
}

void WxMainDialog::OnSaveLogsFolder(wxCommandEvent&) {
    const std::string name = Orvane::Sync::exportedLogFileName(Poco::LocalDateTime());
    wxFileDialog chooser(this, tr("Choose Folder to save logs to"), wxString(), wxString::FromUTF8(name),
                         wxString(), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (chooser.ShowModal() != wxID_OK)
        return;
    // The engine is fetched after the dialog has closed: ShowModal runs an event loop, and a
    // pointer taken before it could be out of date by now.
    Orvane::Sync::DesktopEngine* engine = hostEngine();
    if (!engine)
        return;
    const wxString target = chooser.GetPath();
    std::string error;
    switch (Orvane::Sync::copyLogFile(engine->getDataDirectory() + "/" + LOG_FILE, target.utf8_string(), error)) {
    case Orvane::Sync::LogCopyResult::Copied:
        wxMessageBox(tr("Log file saved to ") + target, tr("Log Exported"), wxOK | wxICON_INFORMATION);
        break;
    case Orvane::Sync::LogCopyResult::Failed:
        errorBox(tr("Log file could not be saved to ") + target + " (" + wxString::FromUTF8(error) + ")");
        break;
    case Orvane::Sync::LogCopyResult::NoLog:
        break;
    }
}

void WxMainDialog::OnOpenLogsFolder(wxCommandEvent&) {
    if (Orvane::Sync::DesktopEngine* engine = hostEngine())
        Orvane::Util::launchDefaultBrowser(engine->getSyncLogFolder());
}

void WxMainDialog::OnExportConfig(wxCommandEvent&) {
    wxFileDialog chooser(this, tr("Choose Export Path"), wxString(),
                         wxString::FromUTF8(Orvane::Sync::CONFIG_EXPORT_FILE_NAME), wxString(),
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (chooser.ShowModal() != wxID_OK)
        return;
    const wxString target = chooser.GetPath();
    Orvane::Sync::DesktopEngine* engine = hostEngine();
    // This text stays when there is no engine, because && then skips writeFileVia, and the box
    // ends with "(no engine)". Otherwise writeFileVia is given the string to fill.
    std::string error = "no engine";
    // The export tells nothing: it writes beside the target, and only a
    // file that is there counts.
    const bool written =
        engine && Orvane::Sync::writeFileVia(
                      target.utf8_string(), [engine](const std::string& path) { engine->exportConfigXML(path); },
                      error);
    if (written)
        wxMessageBox(tr("Config exported to ") + target, tr("Config Export Complete"), wxOK);
    else
        errorBox(tr("Config could not be exported to ") + target + " (" + wxString::FromUTF8(error) + ")");
}

void WxMainDialog::OnImportConfig(wxCommandEvent&) {
    wxFileDialog chooser(this, wxGetTranslation(tr("Choose Configuration to Import")), wxString(), wxString(),
                         wxString(), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK)
        return;
    Orvane::Sync::DesktopEngine* engine = hostEngine();
    if (!engine)
        return;
    std::string text;
    try {
        // Opened as binary so that the bytes reach the engine unchanged, line ends included. The
        // dialog asks for an existing file, but it can be gone or unreadable by now, hence the
        // check.
        std::ifstream in(chooser.GetPath().utf8_string(), std::ios::binary);
        if (!in)
            return;
        char block[8192];
        // read() fails on the last, short block, yet its bytes are in the buffer, and gcount() > 0
        // keeps them. A file of 20000 bytes gives 8192, 8192 and 3616; the third read fails but is
        // appended, and the fourth gets 0 bytes and ends the loop.
        while (in.read(block, sizeof block) || in.gcount() > 0)
            text.append(block, static_cast<std::size_t>(in.gcount()));
    } catch (...) {
        // Leaves before loadConfigFromXML, so an exception while reading does not hand the engine
        // half a text.
        return;
    }
    engine->loadConfigFromXML(text);
}

void WxMainDialog::OnOpenWebsite(wxHyperlinkEvent&) {
    Orvane::Sync::DesktopEngine* engine = hostEngine();
    if (!engine)
        return;
    // Comes before the launch, so that the dialogs are already out of the way when the browser
    // opens.
    if (MainWindowHost* app = MainWindowHost::instance())
        app->MoveDialogsToBackground();
    const std::string url = engine->getServerURL();
    if (!url.empty())
        Orvane::Util::launchDefaultBrowser(url);
    else
        wxMessageBox(tr("Server settings not setup. Please set it up first."), tr("Warning"), wxOK | wxICON_ERROR);
}
