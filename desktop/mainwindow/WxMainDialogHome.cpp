// The Home page: whether sync is on, Pause/Start and Sync Now, the links to
// the sync folder, the website and the file browser, the account with its
// storage use, the synced, network and backup folders, the recent error and
// skipped counts, one warning line and the bandwidth note. Its left column
// also holds the progress block (WxMainDialogProgress.cpp). The texts come
// from HomeModel; this file lays them out and handles the page's buttons and
// links.
#include "WxMainDialog.h"

#include "ActivityFilter.h"
#include "ActivityLog.h"
#include "CVDefs.h"
#include "DesktopEngine.h"
#include "FSEvents.h"
#include "HomeView.h"
#include "MainWindowParts.h"
#include "UtilPath.h"
#include "MainWindowHost.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filefn.h>
#include <wx/hyperlink.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/toolbook.h>

using namespace Orvane::Sync;

namespace {

const int ID_PAUSE_START = 10001;
const int ID_SYNC_NOW = 10002;
const int ID_OPEN_FOLDER = 10003;
const int ID_STATUS_TEXT = 10008;
const int ID_ADD_NETWORK = 10009;
const int ID_WARNING = 10010;
const int ID_ADD_BACKUP = 10011;
const int ID_SELECT = 10014;
const int ID_VIEW_ERRORS = 10015;
const int ID_FILE_BROWSER = 10016;
const int ID_CHANGE_ACCOUNT = 10018;
const int ID_VIEW_SKIPPED = 10019;

const wxColour HEADING_COLOUR(60, 60, 60);
const wxColour VALUE_COLOUR(128, 128, 128);

// HomeModel works on std::string and takes this function as its translator, in initialTexts() and
// compute(). The result is UTF-8, so it must go through fromUtf8() before it reaches a control.
std::string translated(const std::string& key) { return MainWindowHost::translate(key).utf8_string(); }

wxFont tahoma(int points, bool bold) {
    return wxFont(points, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL,
                  false, "Tahoma");
}

wxStaticText* text(wxWindow* parent, int id, const std::string& label, int points, bool bold,
                   const wxColour* colour = nullptr, int width = -1) {
    auto* t = new wxStaticText(parent, id, fromUtf8(label), wxDefaultPosition, wxSize(width, -1));
    t->SetFont(tahoma(points, bold));
    if (colour)
        t->SetForegroundColour(*colour);
    // Drops a size measured with the default font, so that the next layout measures the text in
    // the font set above.
    t->InvalidateBestSize();
    return t;
}

// The address is left empty because clicks are handled in code: wxWidgets opens a link's address
// itself when no handler takes the event, so a new link needs a Bind for its id. label and tip are
// untranslated keys. With contextMenu set, the toolkit offers its own right-click menu.
wxHyperlinkCtrl* link(wxWindow* parent, int id, const char* label, const char* tip, bool contextMenu) {
    long style = wxNO_BORDER | wxHL_ALIGN_CENTRE;
    if (contextMenu)
        style |= wxHL_CONTEXTMENU;
    auto* l = new wxHyperlinkCtrl(parent, id, MainWindowHost::translate(label), wxEmptyString, wxDefaultPosition,
                                  wxDefaultSize, style);
    const wxColour blue("#0000FF");
    l->SetNormalColour(blue);
    l->SetHoverColour(blue);
    l->SetVisitedColour(blue);
    l->SetToolTip(MainWindowHost::translate(tip));
    return l;
}

// A picture file; one that cannot be read gives a white picture of the
// size given, so that its place stays blank (the toolkit does not draw the
// window's content around a picture that is not there).
wxBitmap pngFile(const std::string& path, const wxSize& blankSize) {
    // Silences the toolkit's log until the function returns; a damaged file could otherwise raise
    // an error message to the user.
    wxLogNull quiet;
    wxBitmap picture;
    if (wxFileExists(fromUtf8(path)))
        picture.LoadFile(fromUtf8(path), wxBITMAP_TYPE_PNG);
    // wxDefaultSize asks for no blank: the caller gets the invalid bitmap back and can tell that
    // loading failed, as accountPicture() does for the downloaded picture.
    if (picture.IsOk() || blankSize == wxDefaultSize)
        return picture;
    wxImage blank(blankSize);
    blank.SetRGB(wxRect(blankSize), 255, 255, 255);
    return wxBitmap(blank);
}

// The status picture: a picture file, or a name of the desktop's icon
// theme (no ".png" at its end).
wxBitmap statusPicture(const std::string& picture) {
    const wxSize size(30, 30);
    const std::string png = ".png";
    // The length test comes first, as size() - 4 would wrap around for a shorter name. "a.png" has
    // 5 characters and is compared from position 1, so it is a file; "sync" is compared from 0 and
    // goes to the icon theme. The comparison minds case: "a.PNG" counts as a theme name.
    if (picture.size() >= png.size() && picture.compare(picture.size() - png.size(), png.size(), png) == 0)
        return pngFile(picture, size);
    wxLogNull quiet;
    wxBitmap themed = wxArtProvider::GetBitmap(fromUtf8(picture), wxART_OTHER, size);
    return themed.IsOk() ? themed : pngFile(std::string(), size);
}

// The downloaded picture of the data folder while signed in, else the
// default beside the program.
wxBitmap accountPicture(const char* fallback, const char* downloaded, const wxSize& blankSize) {
    try {
        if (DesktopEngine* engine = hostEngine()) {
            RecordList settings = engine->getSettings();
            // Signed in means here that the first settings record exists and has non-empty values
            // under both URL_KEY and PROFILE_KEY.
            if (!settings.empty() && settings.front() && !settings.front()->get(Cirvault::URL_KEY).empty() &&
                !settings.front()->get(Cirvault::PROFILE_KEY).empty()) {
                const std::string path = engine->getDataDirectory() + "/" + downloaded;
                // Called with wxDefaultSize, not blankSize: a blank would pass IsOk() and hide the
                // default picture.
                wxBitmap picture = pngFile(path, wxDefaultSize);
                if (picture.IsOk())
                    return picture;
            }
        }
    } catch (...) {
        // The default picture stays.
    }
    return pngFile(fallback, blankSize);
}

// Counts as set when the first record holds exactly "1"; no record, a null one or another value
// means not set.
bool timeActiveSet(DesktopEngine* engine) {
    RecordList settings = engine->getTimeActiveSettings();
    return !settings.empty() && settings.front() && settings.front()->get("timeactivecontrolsset") == "1";
}

} // namespace

// The default pictures' paths start with "./", so they are looked up in the process's working
// directory, which has to be the folder that holds them.
wxBitmap getLoginImage() { return accountPicture("./cblogin.png", "login.png", wxSize(96, 96)); }
wxBitmap getProfileImage() { return accountPicture("./cbprofile.png", "profile.png", wxSize(64, 64)); }

// Creates the controls that showHomeTexts() writes to without checking for null, so it has to run
// before UpdateStats(). The left column takes the spare width (proportion 1); the right one keeps
// its own.
void WxMainDialog::BuildHome(wxPanel* page, wxBoxSizer* sizer) {
    DesktopEngine* engine = hostEngine();
    const bool advancedOffline = engine != nullptr && engine->advancedOfflineSync();
    // Comes before the first control, since the labels below are built from m_homeTexts. compute()
    // later gets the same texts as its previous state. Without an engine advancedOffline is false.
    m_homeTexts = HomeModel::initialTexts(advancedOffline, translated);

    // ---- left column
    m_homeLeft = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_homeLeft, 1, wxEXPAND | wxALL, 5);

    wxBoxSizer* top = new wxBoxSizer(wxHORIZONTAL);
    m_homeLeft->Add(top, 0, wxEXPAND);
    m_statusPictureFile = m_homeTexts.statusPicture;
    m_statusPicture = new wxStaticBitmap(page, wxID_STATIC, statusPicture(m_statusPictureFile), wxDefaultPosition,
                                         wxSize(30, 30));
    top->Add(m_statusPicture, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_statusText = text(page, ID_STATUS_TEXT, m_homeTexts.statusText, 14, false);
    top->Add(m_statusText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxBoxSizer* controls = new wxBoxSizer(wxVERTICAL);
    top->Add(controls, 0, wxEXPAND | wxALL, 5);
    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    controls->Add(buttons, 0, wxEXPAND);
    // The fixed size of 120 by 30 keeps the neighbouring button in place when the label changes.
    m_pauseButton = new wxButton(page, ID_PAUSE_START, fromUtf8(m_homeTexts.pauseLabel), wxDefaultPosition,
                                 wxSize(120, 30));
    m_pauseButton->SetToolTip(MainWindowHost::translate("Control whether Sync is enabled or disabled"));
    buttons->Add(m_pauseButton, 0, wxALL, 5);
    m_syncNowButton = new wxButton(page, ID_SYNC_NOW, MainWindowHost::translate("Sync Now"), wxDefaultPosition,
                                   wxSize(120, 30));
    m_syncNowButton->SetToolTip(MainWindowHost::translate("Initiate a sync operation manually"));
    buttons->Add(m_syncNowButton, 0, wxALL, 5);
    wxBoxSizer* links = new wxBoxSizer(wxHORIZONTAL);
    controls->Add(links, 0, wxEXPAND);
    links->Add(link(page, ID_OPEN_FOLDER, "Open Folder", "Open the local sync folder", false), 0, wxALL, 5);
    links->Add(link(page, ID_OPEN_WEBSITE, "Open Website", "Open Website to access the files via a web browser",
                    false),
               0, wxALL, 5);
    links->Add(link(page, ID_FILE_BROWSER, "File Browser", "Open File Browser app to access the files", false), 0,
               wxALL, 5);

    m_timeActiveNote = text(page, wxID_ANY, translated("(Time Active Controls Enabled)"), 10, true);
    m_homeLeft->Add(m_timeActiveNote, 0, wxALL, 5);
    m_warningLine = text(page, ID_WARNING, std::string(), 10, true);
    m_homeLeft->Add(m_warningLine, 0, wxEXPAND | wxALL, 5);
    m_homeLeft->Add(new wxStaticLine(page, wxID_STATIC), 0, wxEXPAND | wxALL, 5);
    BuildProgressBlock(page, m_homeLeft);

    // ---- right column
    wxBoxSizer* right = new wxBoxSizer(wxVERTICAL);
    sizer->Add(right, 0, wxEXPAND | wxALL, 5);
    wxBoxSizer* group = new wxBoxSizer(wxVERTICAL);
    right->Add(group, 0, wxEXPAND | wxALL, 5);

    m_loginPicture = new wxStaticBitmap(page, wxID_STATIC, getLoginImage());
    group->Add(m_loginPicture, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    group->Add(new wxStaticLine(page, wxID_STATIC), 0, wxEXPAND | wxALL, 5);

    wxBoxSizer* account = new wxBoxSizer(wxHORIZONTAL);
    group->Add(account, 0, wxEXPAND);
    m_profilePicture = new wxStaticBitmap(page, wxID_STATIC, getProfileImage(), wxDefaultPosition, wxSize(64, 64));
    account->Add(m_profilePicture, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxBoxSizer* accountTexts = new wxBoxSizer(wxVERTICAL);
    account->Add(accountTexts, 1, wxEXPAND | wxALL, 5);
    m_accountLine = text(page, wxID_STATIC, m_homeTexts.accountLine, 10, true);
    accountTexts->Add(m_accountLine, 0, wxALL, 2);
    m_accountDetail = new wxStaticText(page, wxID_STATIC, fromUtf8(m_homeTexts.accountDetail), wxDefaultPosition,
                                       wxSize(250, -1));
    accountTexts->Add(m_accountDetail, 0, wxALL, 2);
    accountTexts->Add(link(page, ID_CHANGE_ACCOUNT, "Change", "Change Account Settings", true), 0, wxALL, 2);
    group->Add(new wxStaticLine(page, wxID_STATIC), 0, wxEXPAND | wxALL, 5);

    // heading is a reference to a pointer, so the new label lands in the caller's variable: a
    // member when showHomeTexts() refreshes the text later, a local one when the text stays as
    // built. The lambda captures page and group by reference, so it must not outlive this method.
    auto headingRow = [&](wxStaticText*& heading, const std::string& label, wxHyperlinkCtrl* rowLink) {
        wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
        heading = text(page, wxID_STATIC, label, 10, true, &HEADING_COLOUR);
        row->Add(heading, 1, wxALIGN_CENTER_VERTICAL | wxALL, 2);
        row->Add(rowLink, 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
        group->Add(row, 0, wxEXPAND | wxTOP, 5);
    };
    auto value = [&](const std::string& label) {
        wxStaticText* t = text(page, wxID_STATIC, label, 14, true, &VALUE_COLOUR, 250);
        group->Add(t, 0, wxEXPAND | wxALL, 2);
        return t;
    };

    headingRow(m_myFilesHeading, m_homeTexts.myFilesHeading,
               link(page, ID_SELECT, "Select",
                    "Select folders to selective sync from My Files, Shared with Me and Team Folders", true));
    m_myFilesSummary = value(m_homeTexts.myFilesSummary);
    // Kept as a member, unlike the other rows' links, because showHomeTexts() hides it together
    // with the network heading and summary.
    m_networkAdd = link(page, ID_ADD_NETWORK, "Add",
                        advancedOffline ? "Select folders to sync from Offline Folders"
                                        : "Select folders to sync from Network Folders",
                        true);
    headingRow(m_networkHeading, m_homeTexts.networkHeading, m_networkAdd);
    m_networkSummary = value(m_homeTexts.networkSummary);
    headingRow(m_backupHeading, m_homeTexts.backupHeading,
               link(page, ID_ADD_BACKUP, "Add", "Select folders to backup from the local computer", true));
    m_backupSummary = value(m_homeTexts.backupSummary);
    wxStaticText* errorsHeading = nullptr;
    headingRow(errorsHeading, translated("Recent Errors"),
               link(page, ID_VIEW_ERRORS, "View", "View Recent Sync Errors", true));
    m_errorsCount = value(m_homeTexts.errorsCount);
    wxStaticText* skippedHeading = nullptr;
    headingRow(skippedHeading, translated("Skipped Files"),
               link(page, ID_VIEW_SKIPPED, "View", "View Recent Ignored Files/Folders", true));
    m_skippedCount = value(m_homeTexts.skippedCount);
    group->Add(new wxStaticText(page, wxID_STATIC, wxEmptyString), 0, wxALL, 2);
    m_bandwidthNote = text(page, wxID_STATIC, translated("Bandwidth Limits enabled by user"), 8, true, &VALUE_COLOUR);
    group->Add(m_bandwidthNote, 0, wxALL, 2);

    // Open Website is not in this list, since BuildAbout() binds ID_OPEN_WEBSITE. The handlers do
    // not call Skip(), which marks the link clicks as dealt with and keeps the toolkit from
    // opening an address.
    Bind(wxEVT_BUTTON, &WxMainDialog::OnSyncEnableDisable, this, ID_PAUSE_START);
    Bind(wxEVT_BUTTON, &WxMainDialog::OnSyncNow, this, ID_SYNC_NOW);
    Bind(wxEVT_HYPERLINK, &WxMainDialog::OnOpenSyncFolder, this, ID_OPEN_FOLDER);
    Bind(wxEVT_HYPERLINK, &WxMainDialog::OnFileBrowser, this, ID_FILE_BROWSER);
    Bind(wxEVT_HYPERLINK, &WxMainDialog::OnSelectiveLink, this, ID_SELECT);
    Bind(wxEVT_HYPERLINK, &WxMainDialog::OnAddNetworkFolderLink, this, ID_ADD_NETWORK);
    Bind(wxEVT_HYPERLINK, &WxMainDialog::OnAddBackupLink, this, ID_ADD_BACKUP);
    Bind(wxEVT_HYPERLINK, &WxMainDialog::OnViewErrorLink, this, ID_VIEW_ERRORS);
    Bind(wxEVT_HYPERLINK, &WxMainDialog::OnViewIgnoredLink, this, ID_VIEW_SKIPPED);
    Bind(wxEVT_HYPERLINK, &WxMainDialog::OnAccountSettingsDash, this, ID_CHANGE_ACCOUNT);
}

void WxMainDialog::UpdateStats() {
    MainWindowHost* app = MainWindowHost::instance();
    const HomeView view = readHomeView(hostEngine(), app != nullptr && app->updateAvailable());
    m_homeTexts = HomeModel::compute(view, m_homeTexts, translated);
    showHomeTexts();
    // Resizes the window to its content, since longer texts or a row shown again can need more
    // room.
    m_topSizer->Fit(this);
}

void WxMainDialog::setStatusPicture(const std::string& file) {
    // Avoids loading and repainting the same picture at each refresh. The comparison is by name,
    // so new content under the same name is not picked up.
    if (file == m_statusPictureFile)
        return;
    m_statusPictureFile = file;
    m_statusPicture->SetBitmap(statusPicture(file));
}

void WxMainDialog::showHomeTexts() {
    const HomeTexts& t = m_homeTexts;
    // SetLabelText() shows the text as it is, while SetLabel() reads "&" as a shortcut mark: a
    // name like "R&D" keeps its ampersand here.
    m_accountLine->SetLabelText(fromUtf8(t.accountLine));
    m_accountDetail->SetLabelText(fromUtf8(t.accountDetail));
    m_statusText->SetLabelText(fromUtf8(t.statusText));
    setStatusPicture(t.statusPicture);
    m_pauseButton->SetLabel(fromUtf8(t.pauseLabel));
    m_syncNowButton->Enable(t.syncNowEnabled);
    m_myFilesSummary->SetLabelText(fromUtf8(t.myFilesSummary));
    m_networkSummary->SetLabelText(fromUtf8(t.networkSummary));
    m_backupSummary->SetLabelText(fromUtf8(t.backupSummary));
    m_errorsCount->SetLabelText(fromUtf8(t.errorsCount));
    m_skippedCount->SetLabelText(fromUtf8(t.skippedCount));
    m_timeActiveNote->Show(t.timeActiveNoteShown);
    m_warningLine->SetLabelText(fromUtf8(t.warning));
    m_myFilesHeading->SetLabelText(fromUtf8(t.myFilesHeading));
    m_networkHeading->SetLabelText(fromUtf8(t.networkHeading));
    m_backupHeading->SetLabelText(fromUtf8(t.backupHeading));
    // The network row's three controls share one flag, so that no heading or link is left without
    // its summary. Hidden controls take no room once Layout() below has run.
    m_networkHeading->Show(t.networkShown);
    m_networkAdd->Show(t.networkShown);
    m_networkSummary->Show(t.networkShown);
    if (t.bandwidthNoteShown)
        m_bandwidthNote->SetLabelText(fromUtf8(HomeModel::BANDWIDTH_NOTE));
    m_bandwidthNote->Show(t.bandwidthNoteShown);
    // Needed after the changes above: new labels and Show() do not move the neighbouring controls
    // by themselves.
    m_pages[PAGE_HOME]->Layout();
}

int WxMainDialog::getErrorCount() { return ActivityLog::of(hostEngine()).count(ActivityLog::QUERY_ERRORS); }

int WxMainDialog::getIgnoredFilesCount() { return ActivityLog::of(hostEngine()).count(ActivityLog::QUERY_SKIPPED); }

// Flips the stored "disablesync" value: anything but "1" pauses and stores "1", while "1" starts
// again and stores "0". The page is refreshed afterwards, with or without an engine, except when
// the time controls refuse the click.
void WxMainDialog::OnSyncEnableDisable(wxCommandEvent&) {
    if (DesktopEngine* engine = hostEngine()) {
        const bool timeActive = timeActiveSet(engine);
        // While the time controls are set, a manual change is refused, unless document-edit-only
        // mode is selected.
        if (timeActive && !engine->IsDocumentEditOnlyModeSelected()) {
            wxMessageBox(MainWindowHost::translate(
                             "Time Active Controls are enabled. \n Please disable the same and then Start/Pause Sync."),
                         MainWindowHost::translate("Warning"), wxOK | wxICON_WARNING);
            return;
        }
        RecordList settings = engine->getSettings();
        // An empty list or a null first record is replaced by a list of one new record, so that
        // the lines below can use front().
        if (settings.empty() || !settings.front())
            settings.assign(1, std::make_shared<RecordMap>());
        // The stored switch decides, the one the button's label shows: a
        // worker stopped for another reason (refused credentials, a stop
        // from the server) is not restarted by "Pause".
        if (settings.front()->get("disablesync") != "1") {
            engine->shutdown(true);
            settings.front()->set("disablesync", "1");
            engine->setSettings(settings);
        } else {
            settings.front()->set("disablesync", "0");
            engine->setSettings(settings);
            // Document-edit-only mode does not outlast a start of sync: it is cleared once the
            // switch has been stored.
            if (engine->IsDocumentEditOnlyModeSelected())
                engine->setDocumentEditOnlyMode("0");
            // Can be true here just when the mode was selected at the check above, since the
            // method would otherwise have returned. With the mode cleared, the hours are checked
            // at once.
            if (timeActive) {
                engine->checkTimeActiveHours();
                wxMessageBox("Time Active Controls will now be active", "Information", wxOK | wxICON_INFORMATION);
            }
        }
    }
    UpdateStats();
    m_homeLeft->Layout();
}

void WxMainDialog::OnSyncNow(wxCommandEvent&) {
    // The notice says "queued" and is posted before the engine is asked for anything; the check
    // for file changes comes first, then the offline jobs.
    uiPostEvent(SHOW_NOTIFICATION, translated("Manual Sync Queued..."), 0, false);
    if (DesktopEngine* engine = hostEngine()) {
        engine->checkForFSChanges();
        engine->runAllOfflineJobs();
    }
}

void WxMainDialog::OnOpenSyncFolder(wxHyperlinkEvent&) {
    // The dialogs move back before the folder is opened, so that they do not cover it.
    if (MainWindowHost* app = MainWindowHost::instance())
        app->MoveDialogsToBackground();
    if (DesktopEngine* engine = hostEngine())
        Orvane::Util::launchDefaultBrowser(engine->getSyncFolder());
}

void WxMainDialog::OnFileBrowser(wxHyperlinkEvent&) {
    if (MainWindowHost* app = MainWindowHost::instance())
        app->openCloudBrowser();
}

void WxMainDialog::OnAccountSettingsDash(wxHyperlinkEvent&) {
    MainWindowHost* app = MainWindowHost::instance();
    wxDialog* hub = app ? app->accountWindow() : nullptr;
    if (!hub)
        return;
    // Updated before Show(), so that the window does not appear with old content. app needs no
    // test of its own here, as a hub that is not null implies it.
    app->updateAccountWindow();
    hub->SetFocus();
    hub->Raise();
    hub->Show();
}

// The argument tells the three links apart: 0 for network folders, 1 for backup, 2 for the
// selection. It has to match what runAdvancedSettings() expects.
void WxMainDialog::OnSelectiveLink(wxHyperlinkEvent&) { runAdvancedSettings(2); }
void WxMainDialog::OnAddNetworkFolderLink(wxHyperlinkEvent&) { runAdvancedSettings(0); }
void WxMainDialog::OnAddBackupLink(wxHyperlinkEvent&) { runAdvancedSettings(1); }

void WxMainDialog::OnViewErrorLink(wxHyperlinkEvent&) {
    // The filter constants serve as positions in the control, so their order has to match its
    // entries. The filter is set before the page is switched, because SetSelection() on the book
    // sends page-change events whose handlers may read it.
    m_activityFilter->SetSelection(ActivityFilter::ERRORS);
    m_book->SetSelection(PAGE_ACTIVITY);
    // Changing a choice from code sends no event, so the list has to be loaded by hand to match
    // the new filter.
    loadActivity(wxString());
}

void WxMainDialog::OnViewIgnoredLink(wxHyperlinkEvent&) {
    // The steps and their order follow OnViewErrorLink(); a change to one belongs in the other as
    // well.
    m_activityFilter->SetSelection(ActivityFilter::SKIPPED_ALL);
    m_book->SetSelection(PAGE_ACTIVITY);
    loadActivity(wxString());
}
