/*
 * Lets the user settle a sync conflict on one file by keeping either the local file or the latest
 * conflict copy found for it. The controls are filled once, when the dialog is created, but each
 * action works out the path again and, where it needs the copy, searches for it again. The Resolve
 * button runs the branch for the selected choice, and the dialog closes only when that branch
 * reports success. Keeping the local file removes the conflict copies; keeping the server's puts
 * the copy in place first and removes copies afterwards. Both branches end by having the conflict
 * forgotten in the databases.
 */
#include "WxResolveConflictDialog.h"

#include "ConflictCopies.h"
#include "ConflictPaths.h"
#include "DesktopEngine.h"
#include "MainWindowParts.h"
#include "UtilPath.h"
#include "UtilText.h"
#include "MainWindowHost.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <ctime>

#include <sys/stat.h>

namespace {

const int ID_LOCAL_CHOICE = 30001;
const int ID_SERVER_CHOICE = 30002;
const int ID_OPEN_LOCAL = 30003;
const int ID_OPEN_REMOTE = 30004;
const int ID_OPEN_LOCATION = 30005;


// "Modified on: <local time>, Size: <readable size>", or empty when the
// file cannot be read.
std::string detailsOf(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::string();
    std::tm parts{};
    const std::time_t seconds = st.st_mtim.tv_sec;
    // The formatted time, such as "2024-03-05 14:07:09", takes 19 characters and a terminator, so
    // 64 is ample; strftime returning 0 would mean it did not fit.
    char text[64];
    if (::localtime_r(&seconds, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0)
        return std::string();
    return std::string("Modified on: ") + text + ", Size: " + Orvane::Util::readableFileSize(st.st_size, 2);
}

// Only the last part of the path is wanted; splitFolder also fills in the parent, which is
// dropped.
std::string nameOf(const std::string& path) {
    std::string name;
    std::string parent;
    Orvane::Util::splitFolder(path, name, parent);
    return name;
}

// The link has no URL of its own: the dialog's handlers do the opening and do not skip the event,
// so the control opens nothing itself.
wxHyperlinkCtrl* blueLink(wxWindow* parent, int id, const wxString& label) {
    auto* link = new wxHyperlinkCtrl(parent, id, label, wxEmptyString);
    const wxColour blue("#0000FF");
    link->SetNormalColour(blue);
    link->SetHoverColour(blue);
    link->SetVisitedColour(blue);
    return link;
}

} // namespace

// Creation by class name goes through the default constructor, which builds no controls and holds
// no activity; Create has to be called afterwards.
wxIMPLEMENT_DYNAMIC_CLASS(WxResolveConflictDialog, wxDialog);

// Cancel has no entry because wxDialog itself closes on wxID_CANCEL.
wxBEGIN_EVENT_TABLE(WxResolveConflictDialog, wxDialog)
    EVT_BUTTON(wxID_OK, WxResolveConflictDialog::OnOK)
    EVT_HYPERLINK(ID_OPEN_LOCAL, WxResolveConflictDialog::OnOpenLocal)
    EVT_HYPERLINK(ID_OPEN_REMOTE, WxResolveConflictDialog::OnOpenServer)
    EVT_BUTTON(ID_OPEN_LOCATION, WxResolveConflictDialog::OnOpenLocation)
wxEND_EVENT_TABLE()

WxResolveConflictDialog::WxResolveConflictDialog() {}

// The activity and the preference have to be stored before Create runs, since it reads both to
// fill the controls and select a choice.
WxResolveConflictDialog::WxResolveConflictDialog(wxWindow* parent, Orvane::Sync::FSActivityPtr activity,
                                                 bool preferServer, int id, const wxString& caption,
                                                 const wxPoint& pos, const wxSize& size, long style)
    : m_activity(std::move(activity)), m_preferServer(preferServer) {
    Create(parent, id, caption, pos, size, style);
}

WxResolveConflictDialog::~WxResolveConflictDialog() { m_activity.reset(); }

bool WxResolveConflictDialog::Create(wxWindow* parent, int id, const wxString& caption, const wxPoint& pos,
                                     const wxSize& size, long style) {
    // Blocking events keeps this dialog's button events from travelling on to the parent window,
    // which may use the same ids. The style is set before the window is created so that it holds
    // from the start.
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style);
    CreateControls();
    // Exactly one of the two is selected at the start, so Resolve has a choice to act on.
    m_serverChoice->SetValue(m_preferServer);
    m_localChoice->SetValue(!m_preferServer);
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    // The opener's size, unless the content needs more.
    const wxSize fitted = GetSize();
    // Each direction takes the larger value: content fitted at 420 by 260 with a requested 400 by
    // 300 gives 420 by 300. A default size of -1 always loses to the fitted one.
    SetSize(wxSize(std::max(fitted.x, size.x), std::max(fitted.y, size.y)));
    Centre(wxBOTH);
    return true;
}

// Returns an empty path without an activity; without an engine the path is resolved against an
// empty sync folder.
std::string WxResolveConflictDialog::realPath() const {
    if (!m_activity)
        return std::string();
    Orvane::Sync::DesktopEngine* engine = MainWindowHost::instance()->engine();
    return Orvane::Sync::getRealPath(m_activity->getFullPath(), engine ? engine->getSyncFolder() : std::string());
}

void WxResolveConflictDialog::CreateControls() {
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    auto* intro = new wxStaticText(
        this, wxID_STATIC, tr("Resolve the file synchronization conflict detected using one of the options below:"));
    intro->Wrap(370);
    top->Add(intro, 0, wxEXPAND | wxALL, 5);

    const std::string path = realPath();
    std::string modified;
    // An empty result means that no conflict copy was found. The name and details then stay empty
    // and the second choice says so, but it can still be selected; OnResolveServer reports the
    // missing copy.
    const std::string latest = Orvane::Sync::getLatestConflict(path, modified);
    const std::string localText = detailsOf(path);
    const std::string copyName = latest.empty() ? std::string() : nameOf(latest);
    const std::string copyText = latest.empty() ? std::string() : detailsOf(latest);

    // The 5 rows of 2 make 10 cells, filled from left to right. The local file takes the first 2,
    // its details and three blanks the next 4, the server's choice and link 2 more, and its
    // details with one blank the last 2.
    wxFlexGridSizer* grid = new wxFlexGridSizer(5, 2, 0, 0);
    top->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    // The group style starts a new radio group and the server choice, created without it, joins
    // in, so selecting one clears the other.
    m_localChoice = new wxRadioButton(this, ID_LOCAL_CHOICE, tr("Use Local modified File: ") + fromUtf8(nameOf(path)),
                                      wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_localChoice->SetValue(false);
    grid->Add(m_localChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(blueLink(this, ID_OPEN_LOCAL, tr("Open Local")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    m_localDetails = new wxStaticText(this, wxID_STATIC, fromUtf8(localText));
    grid->Add(m_localDetails, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 20);
    // The first blank fills the cell beside the details; the other two form an empty row between
    // the two choices.
    for (int i = 0; i < 3; ++i)
        grid->Add(new wxStaticText(this, wxID_ANY, wxEmptyString), 0, wxALIGN_CENTER_VERTICAL, 0);

    const wxString shownCopy = latest.empty() ? tr("Conflict File Not Found") : fromUtf8(copyName);
    m_serverChoice = new wxRadioButton(this, ID_SERVER_CHOICE, tr("Use Remote Server File: ") + shownCopy);
    m_serverChoice->SetValue(false);
    grid->Add(m_serverChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(blueLink(this, ID_OPEN_REMOTE, tr("Open Remote")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    m_serverDetails = new wxStaticText(this, wxID_STATIC, fromUtf8(copyText));
    grid->Add(m_serverDetails, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 20);
    grid->Add(new wxStaticText(this, wxID_ANY, wxEmptyString), 0, wxALIGN_CENTER_VERTICAL, 0);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->Add(new wxButton(this, wxID_OK, tr("Resolve")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    buttons->Add(new wxButton(this, ID_OPEN_LOCATION, tr("Open Location")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, tr("Cancel")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    top->Fit(this);
}

// The event is not skipped, so wxDialog does not close by itself. After a refusal or a failure the
// dialog stays open for another try.
void WxResolveConflictDialog::OnOK(wxCommandEvent&) {
    bool resolved = false;
    if (m_localChoice->GetValue())
        resolved = OnResolveLocal();
    else if (m_serverChoice->GetValue())
        resolved = OnResolveServer();
    if (resolved)
        EndModal(wxID_OK);
}

bool WxResolveConflictDialog::OnResolveLocal() {
    if (wxMessageBox(tr("Resolve conflict using your local file?"), tr("Confirm Change?"),
                     wxYES_NO | wxICON_QUESTION) != wxYES)
        return false;
    const std::string path = realPath();
    // If any copy cannot be removed, the conflict is not forgotten, so it remains on record while
    // copies of it still exist.
    if (!Orvane::Sync::deleteAllConflicts(path)) {
        wxMessageBox(tr("Failed to remove all conflict files. Check if they are in use."), tr("Error"),
                     wxOK | wxICON_ERROR);
        return false;
    }
    Orvane::Sync::DesktopEngine* engine = MainWindowHost::instance()->engine();
    // Without an engine, empty database pointers are passed instead.
    Orvane::Sync::forgetResolvedConflict(engine ? engine->syncDB() : Orvane::Sync::FSSyncDBPtr(),
                                         engine ? engine->offlineDB() : Orvane::Sync::FOOfflineDBPtr(), *m_activity,
                                         path);
    return true;
}

bool WxResolveConflictDialog::OnResolveServer() {
    const std::string path = realPath();
    std::string unused;
    // The search is repeated because the copies may have changed while the dialog was open. The
    // question below shows the full path of the copy found now, which can differ from the name
    // shown in the dialog.
    const std::string latest = Orvane::Sync::getLatestConflict(path, unused);
    if (latest.empty()) {
        wxMessageBox(tr("Failed to find server conflict files to replace local file"), tr("Error"),
                     wxOK | wxICON_INFORMATION, this);
        return false;
    }
    if (wxMessageBox(tr("Resolve conflict using the file") + "\r\n" + fromUtf8(latest), tr("Confirm?"),
                     wxYES_NO | wxICON_QUESTION) != wxYES)
        return false;
    // The copy has to be in place before any copies are deleted; the other way round, the server's
    // content would be lost. On failure the copies are left alone.
    if (!Orvane::Sync::replaceWithConflictCopy(latest, path)) {
        wxMessageBox(tr("Failed to resolve conflict. Check if the file is currently in use"), tr("Error"),
                     wxOK | wxICON_ERROR);
        return false;
    }
    // Copies that cannot be removed stay; the conflict is resolved.
    Orvane::Sync::deleteAllConflicts(path);
    Orvane::Sync::DesktopEngine* engine = MainWindowHost::instance()->engine();
    Orvane::Sync::forgetResolvedConflict(engine ? engine->syncDB() : Orvane::Sync::FSSyncDBPtr(),
                                         engine ? engine->offlineDB() : Orvane::Sync::FOOfflineDBPtr(), *m_activity,
                                         path);
    return true;
}

void WxResolveConflictDialog::OnOpenLocal(wxHyperlinkEvent&) { Orvane::Util::launchDefaultBrowser(realPath()); }

void WxResolveConflictDialog::OnOpenServer(wxHyperlinkEvent&) {
    std::string unused;
    const std::string latest = Orvane::Sync::getLatestConflict(realPath(), unused);
    if (latest.empty()) {
        wxMessageBox(tr("Latest Conflict File not found"), tr("Error"), wxOK);
        return;
    }
    Orvane::Util::launchDefaultBrowser(latest);
}

void WxResolveConflictDialog::OnOpenLocation(wxCommandEvent&) {
    MainWindowHost::instance()->MoveDialogsToBackground();
    std::string name;
    std::string folder;
    // Only the parent folder is used, so the file's location is opened and not the file.
    Orvane::Util::splitFolder(realPath(), name, folder);
    Orvane::Util::launchDefaultBrowser(folder);
}
