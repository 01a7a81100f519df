// The browser window's item operations: the context menu of a row, the
// enabling of the Edit menu, rename, create folder, delete, cut, copy and
// paste, lock and unlock, share, properties and quick edit. Each server call
// is one synchronous request of the listing store on the GUI thread; a store
// without a signed-in connection refuses each of them without a request.
#include "BrowserContextMenu.h"
#include "BrowserHost.h"
#include "BrowserLogLine.h"
#include "BrowserPicture.h"
#include "BrowserStore.h"
#include "CloudBrowser.h"
#include "FSUtil.h"
#include "WxSyncApp.h"

#include <wx/busyinfo.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#include <memory>

namespace Orvane {
namespace Sync {

namespace {

void errorBox(const wxString& text) { wxMessageBox(text, tr("Error"), wxOK | wxICON_ERROR); }

// The art shown when a context-menu picture cannot be read.
wxArtID fallbackArt(int id) {
    switch (id) {
    case BROWSER_CMD_DELETE:
        return wxART_DELETE;
    case BROWSER_CMD_DOWNLOAD:
    case BROWSER_CMD_DOWNLOAD_TO:
        return wxART_GO_DOWN;
    case BROWSER_CMD_QUICK_EDIT:
        return wxART_EDIT;
    case BROWSER_CMD_PROPERTIES:
        return wxART_INFORMATION;
    default:
        return wxART_NORMAL_FILE;
    }
}

// The first of a listing's own records, null when it carried none.
const RecordMap* ownRecordOf(const RecordList& ownRecords) {
    return !ownRecords.empty() && ownRecords.front() ? ownRecords.front().get() : nullptr;
}

} // namespace

BrowserEditEnabling CloudBrowser::editEnabling() const {
    // No folder shown: there is nothing to act on and nowhere to paste.
    if (m_currentPath.empty()) {
        BrowserEditEnabling none;
        none.cut = none.copy = none.paste = none.remove = none.rename = false;
        return none;
    }
    const RecordMap* own = ownRecordOf(m_ownRecords);
    return browserEditEnabling(own != nullptr ? *own : RecordMap(), selectedRecords());
}

void CloudBrowser::OnRightClick(wxListEvent& event) {
    if (event.GetIndex() < 0)
        return;
    const long n = static_cast<long>(m_fileList->GetItemData(event.GetIndex()));
    if (n < 0 || n >= static_cast<long>(m_records.size()) || !m_records[static_cast<std::size_t>(n)])
        return;
    const RecordMap* own = ownRecordOf(m_ownRecords);
    const std::vector<BrowserContextItem> items = browserContextMenu(*m_records[static_cast<std::size_t>(n)], own);
    if (items.empty())
        return;
    wxMenu menu;
    for (const BrowserContextItem& entry : items) {
        auto* item = new wxMenuItem(&menu, entry.id, tr(entry.label));
        item->SetBitmap(loadBrowserPicture(entry.picture, fallbackArt(entry.id)));
        menu.Append(item);
    }
    m_contextMenu = &menu;
    m_fileList->PopupMenu(&menu, event.GetPoint());
    m_contextMenu = nullptr;
}

void CloudBrowser::OnMenuOpen(wxMenuEvent& event) {
    wxMenu* menu = event.GetMenu();
    const RecordMap* own = ownRecordOf(m_ownRecords);
    if (menu == nullptr || event.GetMenuId() == -1 || own == nullptr)
        return;
    if (wxStripMenuCodes(menu->GetTitle()) != tr("Edit"))
        return;
    const BrowserEditEnabling e = browserEditEnabling(*own, selectedRecords());
    menu->Enable(ID_CUT, e.cut);
    menu->Enable(ID_COPY, e.copy);
    menu->Enable(ID_PASTE, e.paste);
    menu->Enable(ID_DELETE, e.remove);
    menu->Enable(ID_RENAME, e.rename);
}

void CloudBrowser::OnMenuClose(wxMenuEvent& event) {
    // A closed Edit menu keeps no enabling: a disabled item would also block
    // its key after the selection or the folder changed. The commands check
    // the rules themselves when they run.
    wxMenu* menu = event.GetMenu();
    if (menu == nullptr || event.GetMenuId() == -1 || wxStripMenuCodes(menu->GetTitle()) != tr("Edit"))
        return;
    for (int id : {ID_CUT, ID_COPY, ID_PASTE, ID_DELETE, ID_RENAME})
        menu->Enable(id, true);
}

// The Edit commands check the enabling themselves: reached by their keys
// they run without a menu opening, and the menu's enabling may be that of
// another folder or selection.
void CloudBrowser::OnRenameItem(wxCommandEvent&) {
    const std::vector<RecordPtr> selected = selectedRecords();
    const RecordMap* own = ownRecordOf(m_ownRecords);
    const bool topLevel = own != nullptr && browserFlag(*own, "isroot");
    // The wrong number of rows is the one refusal the user is told of.
    if (!m_currentPath.empty() && !topLevel && selected.size() != 1) {
        errorBox(tr("You need to select one item to rename"));
        return;
    }
    if (!editEnabling().rename)
        return;
    const std::string oldName = selected.front()->get("name");
    // Names are UTF-8 both ways, whatever the process locale.
    wxTextEntryDialog dialog(this, _("New Name"), _("Rename"), wxString::FromUTF8(oldName),
                             wxOK | wxCANCEL | wxCENTRE);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const std::string newName = dialog.GetValue().utf8_string();
    const std::string folder = m_currentPath;
    const std::string oldPath = itemPath(oldName);
    const std::string newPath = itemPath(newName);
    auto busy = std::make_unique<wxBusyInfo>(tr("Please wait..."));
    if (gDataStore().renameRemoteFile(folder, oldName, newName)) {
        busy.reset();
        cbLogMessage("Item Renamed %s to %s OK", oldPath.c_str(), newPath.c_str());
        postThreadEvent(EVENT_RELOAD, std::string());
        return;
    }
    cbLogMessage("Item Renamed %s to %s Failed", oldPath.c_str(), newPath.c_str());
    busy.reset();
    errorBox(tr("Rename Failed: ") + wxString::FromUTF8(gDataStore().getLastError()));
}

void CloudBrowser::OnCreateFolder(wxCommandEvent&) {
    wxTextEntryDialog dialog(this, _("Folder Name"), _("Create Folder"), wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const std::string name = dialog.GetValue().utf8_string();
    const std::string folder = m_currentPath;
    cbLogMessage("Creating Folder %s", name.c_str());
    if (gDataStore().createFolder(folder, name)) {
        cbLogMessage("Creating Folder %s Success", name.c_str());
        OnLoadList(folder, true);
        return;
    }
    cbLogMessage("Creating Folder %s Failed", name.c_str());
    wxMessageBox(tr("Error Creating Folder: ") + wxString::FromUTF8(gDataStore().getLastError()), tr("Error"),
                 wxOK | wxCENTRE | wxICON_NONE);
}

void CloudBrowser::OnDeleteItem(wxCommandEvent& event) {
    // The context menu's Delete was offered for the clicked row; the Edit
    // command checks the selection.
    if (event.GetId() == ID_DELETE && !editEnabling().remove)
        return;
    const std::vector<RecordPtr> selected = selectedRecords();
    if (selected.empty())
        return;
    if (wxMessageBox(tr("Are you sure you want to delete the selected item(s)"), tr("Confirm?"),
                     wxYES_NO | wxICON_QUESTION) != wxYES)
        return;
    const std::string folder = m_currentPath;
    for (const RecordPtr& record : selected) {
        const std::string name = record->get("name");
        cbLogMessage("Delete %s", name.c_str());
        if (gDataStore().deleteItem(folder, name))
            cbLogMessage("Delete Item %s OK", name.c_str());
        else
            cbLogMessage("%s", deleteFailedText(name, gDataStore().getLastError()).c_str());
    }
    OnLoadList(folder, true);
}

void CloudBrowser::takeSelection(bool cut) {
    m_clipboardItems.clear();
    m_clipboardMode.clear();
    for (const RecordPtr& record : selectedRecords()) {
        const std::string path = itemPath(record->get("name"));
        m_clipboardItems.push_back(path);
        cbLogMessage(cut ? "Cut Item: %s " : "Copied Item: %s ", path.c_str());
    }
    if (!m_clipboardItems.empty())
        m_clipboardMode = cut ? "cut" : "copy";
}

void CloudBrowser::OnCut(wxCommandEvent&) {
    if (editEnabling().cut)
        takeSelection(true);
}

void CloudBrowser::OnCopy(wxCommandEvent&) {
    if (editEnabling().copy)
        takeSelection(false);
}

void CloudBrowser::OnPaste(wxCommandEvent&) {
    if (!editEnabling().paste)
        return;
    if (m_clipboardItems.empty()) {
        errorBox(tr("No items to Paste"));
        return;
    }
    const bool copy = m_clipboardMode == "copy";
    if (!copy && m_clipboardMode != "cut") {
        errorBox(tr("Unknown operation"));
        return;
    }
    const std::string target = m_currentPath;
    // A copy: the handlers below must not see the clipboard change.
    const std::vector<std::string> items = m_clipboardItems;
    for (const std::string& item : items) {
        auto busy = std::make_unique<wxBusyInfo>(tr("Please wait..."));
        std::string name;
        std::string parent;
        FSUtilSplitFolder(item, name, parent);
        const std::string source = FSUtilRemoveEndingSlash(parent);
        const bool done = copy ? gDataStore().copyRemoteFile(source, name, target)
                               : gDataStore().renameOrMoveRemoteFile(item, itemPath(name));
        if (!done) {
            busy.reset();
            errorBox(tr(copy ? "Failed Copy: " : "Failed Move: ") + wxString::FromUTF8(gDataStore().getLastError()));
            return;
        }
        if (!copy)
            gDataStore().clearCacheForPath(source);
        cbLogMessage(copy ? "Copy Item: %s to %s OK" : "Moved Item: %s to %s OK", item.c_str(), target.c_str());
    }
    postThreadEvent(EVENT_RELOAD, std::string());
}

void CloudBrowser::lockSelection(bool lock) {
    for (const RecordPtr& record : selectedRecords()) {
        const std::string name = record->get("name");
        const std::string path = itemPath(name);
        cbLogMessage(lock ? "Lock %s" : "UnLock %s", name.c_str());
        const bool done = lock ? gDataStore().lockFile(path) : gDataStore().unlockFile(path);
        if (lock)
            cbLogMessage(done ? "Lock Item %s OK" : "Lock Item %s Failed", name.c_str());
        else
            cbLogMessage(done ? "UnLock Item %s OK" : "UnLock Item %s Failed", name.c_str());
    }
}

void CloudBrowser::OnLock(wxCommandEvent&) { lockSelection(true); }

void CloudBrowser::OnUnlock(wxCommandEvent&) { lockSelection(false); }

void CloudBrowser::OnShare(wxCommandEvent&) {
    for (const RecordPtr& record : selectedRecords()) {
        const std::string name = record->get("name");
        cbLogMessage("Share %s", name.c_str());
        browserHost().postEvent(SHOW_QUICKSHARE_DIALOG, itemPath(name), record->get("type") == "dir" ? 1 : 0);
    }
}

void CloudBrowser::OnCVProperties(wxCommandEvent&) {
    const std::vector<RecordPtr> selected = selectedRecords();
    if (selected.empty())
        return;
    const std::string name = selected.front()->get("name");
    cbLogMessage("Display Properties for %s", name.c_str());
    browserHost().postEvent(SHOW_CVPROPERTIES_DIALOG, itemPath(name), 1);
}

void CloudBrowser::OnQuickEdit(wxCommandEvent&) {
    const std::vector<RecordPtr> selected = selectedRecords();
    if (selected.empty())
        return;
    if (auto* app = dynamic_cast<WxSyncApp*>(wxApp::GetInstance()))
        app->MoveDialogsToBackground();
    DesktopEngine* engine = browserHost().engine();
    const std::string webEdit = engine != nullptr ? engine->getDataDirectory() + "/webedit" : std::string();
    for (const RecordPtr& record : selected) {
        const std::string name = record->get("name");
        cbLogMessage("Quick Edit %s", name.c_str());
        // The store downloads the file and opens it, never a launcher or a
        // program.
        const bool opened = engine != nullptr && gDataStore().quickEdit(webEdit, itemPath(name));
        cbLogMessage(opened ? "Quick Edit Item %s OK" : "Quick Edit Item %s Failed", name.c_str());
    }
}

} // namespace Sync
} // namespace Orvane
