/*
 * Lets the user walk the server's directories and hands back one path together with its realtime
 * permission. Create builds the window and then signs in, and the connection made there serves all
 * later listings. UpdateMyControls adds one level below a node, first for the hidden root and
 * later for nodes being expanded; path and selectability travel in each node's MyTreeItemData. A
 * selection copies the path into m_selectedPath, and the Select button fetches the realtime flag
 * before it ends the dialog. Callers read both results after wxID_OK.
 */
#include "WxRemoteFolderSelector.h"

#include "DialogPlacement.h"

#include "CVConnector.h"
#include "DesktopEngine.h"
#include "RemoteFolderRules.h"
#include "WxSyncApp.h"

#include <Poco/Logger.h>

#include <wx/artprov.h>
#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

wxIMPLEMENT_DYNAMIC_CLASS(WxRemoteFolderSelector, wxDialog);

wxBEGIN_EVENT_TABLE(WxRemoteFolderSelector, wxDialog)
    EVT_BUTTON(WxRemoteFolderSelector::ID_SELECT, WxRemoteFolderSelector::OnSelectButton)
    EVT_TREE_ITEM_EXPANDING(WxRemoteFolderSelector::ID_TREE, WxRemoteFolderSelector::OnTreeExpanding)
    EVT_TREE_SEL_CHANGED(WxRemoteFolderSelector::ID_TREE, WxRemoteFolderSelector::OnTreeSelChanged)
wxEND_EVENT_TABLE()

namespace {

// Shared by all selectors. setEventPoster replaces null with the default, so signIn can call
// through it without a test.
WxRemoteFolderSelector::EventPoster gSelectorEventPoster = &Orvane::Sync::uiPostEvent;

void showError(const std::string& text) {
    wxMessageBox(WxSyncApp::translate(text), WxSyncApp::translate("Error"), wxOK | wxICON_ERROR);
}

} // namespace

void WxRemoteFolderSelector::setEventPoster(EventPoster poster) {
    gSelectorEventPoster = poster != nullptr ? poster : &Orvane::Sync::uiPostEvent;
}

WxRemoteFolderSelector::WxRemoteFolderSelector() = default;

// The mode must be in place before Create, which already lists and filters the top level while the
// constructor runs.
WxRemoteFolderSelector::WxRemoteFolderSelector(const std::string& mode, wxWindow* parent, wxWindowID id,
                                               const wxString& caption, const wxPoint& pos, const wxSize& size,
                                               long style)
    : m_mode(mode) {
    Create(parent, id, caption, pos, size, style);
}

WxRemoteFolderSelector::~WxRemoteFolderSelector() = default;

// Returns true even when the sign-in fails; the dialog then opens with an empty tree.
bool WxRemoteFolderSelector::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                    const wxSize& size, long style) {
    wxDialog::Create(parent, id, caption, pos, size, style);
    cancelOnEscape(this);
    CreateControls();
    // Fitting shrinks the window to its controls (220 pixels wide, too
    // narrow for its title): it opens at the size asked for, never smaller
    // than the controls need.
    wxSize opening = GetSize();
    // IncTo takes the larger value in each direction: 220 pixels fitted and 600 asked for give
    // 600, while controls needing more than the request keep their own size.
    opening.IncTo(size);
    SetSize(opening);
    Centre();
    keepOnScreen(this);
    // Comes last because it needs the tree and may show message boxes over the finished window.
    signIn();
    return true;
}

void WxRemoteFolderSelector::CreateControls() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    m_tree = new wxTreeCtrl(this, ID_TREE, wxDefaultPosition, wxSize(200, 200),
                            wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_HIDE_ROOT);
    auto* images = new wxImageList(16, 16, true);
    wxBitmap folder = wxArtProvider::GetBitmap(wxART_FOLDER, wxART_LIST);
    // The image list is made for 16 by 16 pictures, so art of another width is scaled before it is
    // added.
    if (folder.IsOk() && folder.GetWidth() != 16)
        folder = wxBitmap(folder.ConvertToImage().Scale(16, 16));
    images->Add(folder);
    // AssignImageList hands the list to the tree, which deletes it; SetImageList would leave that
    // to the dialog.
    m_tree->AssignImageList(images);
    // The root is hidden and serves just as parent of the top level. Its "Root" text is not a
    // server path: signIn lists the top level with an empty path.
    m_tree->AddRoot("Root", 0, 0, new MyTreeItemData("Root", false));
    top->Add(m_tree, 1, wxEXPAND | wxALL, 10);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_selectButton = new wxButton(this, ID_SELECT, WxSyncApp::translate("Select"));
    row->Add(m_selectButton, 0, wxALL, 10);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
    SetSizerAndFit(top);
}

void WxRemoteFolderSelector::signIn() {
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    if (engine == nullptr)
        return;
    bool signedIn = false;
    // The connector is kept even when the sign-in failed, because the reasons for the failure are
    // read from it below.
    m_connector = initializeConnectionToServer(engine->getSettings(), signedIn, true);
    if (!m_connector)
        return;
    if (signedIn) {
        UpdateMyControls(m_tree->GetRootItem(), "");
        return;
    }
    if (m_connector->is2FARequired() || m_connector->isBadLogin() || m_connector->isDevAuthCodeRequired() ||
        m_connector->isDevAuthInvalidCode()) {
        Poco::Logger::root().error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
        showError("Failed to Login with credentials, please relogin");
    } else if (m_connector->isDevAuthSessionTimeout()) {
        Poco::Logger::root().error("Device Auth Code Session Timeout");
        // Posted before the message box, which blocks until the user dismisses it.
        gSelectorEventPoster(Orvane::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0, false);
        showError("Device Session Timedout, please re-login into browser");
    }
}

// Leaves the node without children when there is no connection or the listing fails. The busy
// notice stays up until the function returns, as it is tied to the local object.
void WxRemoteFolderSelector::UpdateMyControls(const wxTreeItemId& parent, const std::string& path) {
    wxBusyInfo busy(WxSyncApp::translate("Please wait..."));
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    const bool offline = engine != nullptr && engine->advancedOfflineSync();
    RecordList entries, meta;
    std::string error;
    if (!m_connector || !m_connector->getFileList(path, entries, meta, error, 0, false, false))
        return;
    // Tells the folder rules whether the server's first meta record names an API version at all;
    // the value itself is not looked at.
    const bool hasApiVersion = !meta.empty() && meta[0] && meta[0]->has("apiv");
    for (const RecordPtr& entry : entries) {
        if (!entry || entry->get("type") != "dir")
            continue;
        const std::string p = entry->get("path");
        const Orvane::Sync::RemoteFolderDecision decision =
            Orvane::Sync::decideRemoteFolder(p, m_mode, offline, hasApiVersion, entry->get("issyncable"));
        if (!decision.shown)
            continue;
        // A folder that is shown but not selectable is still added, so the user can open it and
        // reach the folders inside.
        const wxTreeItemId child = m_tree->AppendItem(parent, wxString::FromUTF8(entry->get("name")), 0, 0,
                                                      new MyTreeItemData(p, decision.selectable));
        // Gives the folder an expand button before its content is known. Finding out here would
        // take one more listing per folder; OnTreeExpanding makes that request when the user opens
        // it.
        m_tree->SetItemHasChildren(child, true);
    }
}

void WxRemoteFolderSelector::OnTreeExpanding(wxTreeEvent& event) {
    auto* data = dynamic_cast<MyTreeItemData*>(m_tree->GetItemData(event.GetItem()));
    if (data == nullptr || data->childrenLoaded)
        return;
    // Marked first: the listing may run the event loop (busy notice), and a
    // node is listed once whatever the listing's outcome.
    data->childrenLoaded = true;
    UpdateMyControls(event.GetItem(), data->nodePath);
}

// A folder that cannot be chosen disables the button but leaves m_selectedPath alone. After
// picking A and then an unselectable B, the path is still A, yet it cannot be confirmed until a
// selectable folder is picked.
void WxRemoteFolderSelector::OnTreeSelChanged(wxTreeEvent& event) {
    const wxTreeItemId item = event.GetItem();
    auto* data = item.IsOk() ? dynamic_cast<MyTreeItemData*>(m_tree->GetItemData(item)) : nullptr;
    if (data != nullptr && data->selectable) {
        m_selectedPath = data->nodePath;
        m_selectButton->Enable();
    } else {
        m_selectButton->Disable();
    }
}

void WxRemoteFolderSelector::OnSelectButton(wxCommandEvent&) {
    // The button starts enabled, so it can be pressed with nothing picked. The result 0 differs
    // from wxID_OK, and OnRemoteSelect treats it like a cancel.
    if (m_selectedPath.empty()) {
        EndModal(0);
        return;
    }
    RecordList entries, meta;
    std::string error;
    // Lists the chosen folder just for its meta records; the entries are ignored. If the request
    // fails, the flag stays false and the path is still returned.
    if (m_connector && m_connector->getFileList(m_selectedPath, entries, meta, error, 0, false, false))
        m_realtimeSyncEnabled = Orvane::Sync::realtimeSyncAllowed(meta);
    EndModal(wxID_OK);
}
