// The browser window's listings and navigation: the file list, the lazily
// grown folder tree, history, path entry, favourites, refresh and the quick
// edit of a double-clicked file.
#include "BrowserHost.h"
#include "BrowserPathMatch.h"
#include "BrowserRows.h"
#include "BrowserStore.h"
#include "CloudBrowser.h"
#include "MyBrowserTreeItemData.h"
#include "WxSyncApp.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>

#include <wx/busyinfo.h>
#include <wx/listctrl.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace Orvane {
namespace Sync {

namespace {

// The engine's pattern before the server status replaces it.

} // namespace

// Gives null for an invalid node, a node without data and data of another type, so callers need a
// single check.
MyBrowserTreeItemData* CloudBrowser::nodeData(const wxTreeItemId& node) const {
    if (!node.IsOk())
        return nullptr;
    return dynamic_cast<MyBrowserTreeItemData*>(m_tree->GetItemData(node));
}

// In "/" the name "a" gives "/a"; in "/docs" it gives "/docs/a".
std::string CloudBrowser::itemPath(const std::string& name) const {
    // The top level's folder is "/" itself: no doubled separator.
    if (!m_currentPath.empty() && m_currentPath.back() == '/')
        return m_currentPath + name;
    return m_currentPath + "/" + name;
}

std::string CloudBrowser::dateTimePattern() const {
    DesktopEngine* engine = browserHost().engine();
    return engine != nullptr ? engine->getDateTimeFormat() : std::string(DEFAULT_DATE_TIME_PATTERN);
}

void CloudBrowser::fitDateColumn() {
    // Sample dates of every month late in the evening: the widest texts the
    // pattern makes (month names, two-digit days and hours).
    const std::string pattern = dateTimePattern();
    // The heading sets the minimum, so it stays readable even when the pattern gives short dates.
    int widest = m_fileList->GetTextExtent(tr("Date Modified")).GetWidth();
    for (int month = 1; month <= 12; ++month) {
        const Poco::DateTime sample(2000, month, 28, 22, 58, 58);
        const wxString text = wxString::FromUTF8(Poco::DateTimeFormatter::format(sample, pattern));
        widest = std::max(widest, m_fileList->GetTextExtent(text).GetWidth());
    }
    // The 24 units of padding are scaled to the display's DPI.
    const int needed = widest + m_fileList->FromDIP(24);
    // The column only grows: with 150 needed and a width of 180, the 180 stays.
    if (needed > m_fileList->GetColumnWidth(2))
        m_fileList->SetColumnWidth(2, needed);
}

// Lists a folder in the file list and makes it the current one. The tree's selection handler, the
// refresh command and the queued reload all end here.
void CloudBrowser::OnLoadList(const std::string& path, bool refresh) {
    cbLogMessage("Getting listing for %s", path.c_str());
    RecordList entries;
    RecordList ownRecords;
    std::string error;
    // On failure the old rows, records and current path all stay, so the pane keeps showing one
    // consistent folder.
    if (!gDataStore().getFileList(path, entries, ownRecords, error, refresh, false))
        return;

    m_fileList->DeleteAllItems();
    m_records = entries;
    m_ownRecords = ownRecords;

    // Only the listing of the selected folder itself may rebuild its
    // subfolders: a reload of another path must not graft its folders there.
    if (refresh) {
        const wxTreeItemId selected = m_tree->GetSelection();
        MyBrowserTreeItemData* data = nodeData(selected);
        // A node that was never listed is left out because its first expansion appends the
        // subfolders without deleting any; filling it here would then show them twice.
        if (data != nullptr && data->m_childrenListed && data->m_path == path)
            ReloadTree(selected, entries, ownRecords, true);
    }

    cbLogMessage("Completed listing with %d items", static_cast<int>(m_records.size()));
    const std::string pattern = dateTimePattern();
    for (std::size_t n = 0; n < m_records.size(); ++n) {
        // Stands in for a null record, so that the row is still added and row n keeps matching
        // m_records[n].
        const RecordMap empty;
        const BrowserRow row = browserRowOf(m_records[n] ? *m_records[n] : empty, pattern);
        const long at = m_fileList->InsertItem(static_cast<long>(n), wxString::FromUTF8(row.name), row.nameImage);
        m_fileList->SetItem(at, 1, wxEmptyString, row.shareImage);
        m_fileList->SetItem(at, 2, wxString::FromUTF8(row.modified));
        m_fileList->SetItem(at, 3, wxString::FromUTF8(row.size));
        // The index into m_records, which OnListActivated reads back to find the record.
        m_fileList->SetItemData(at, static_cast<long>(n));
    }

    m_currentPath = path;
    // During navigateFromRoot the flag is set and the caller decides about the history; otherwise,
    // as after a click in the tree, the visit is recorded here.
    if (!m_historyNavigation)
        addHistory(path);
    m_statusBar->SetStatusText(wxString::FromUTF8(browserShownName(path)), 0);
    m_statusBar->SetStatusText(wxString::Format("%d", static_cast<int>(m_records.size())) +
                                   WxSyncApp::translate(" items"),
                               1);
}

// Fetches a listing for the tree alone; the file list and the current path are untouched. A failed
// listing is logged and leaves the node's children as they were.
void CloudBrowser::UpdateMyControls(wxTreeItemId node, std::string& path, bool refresh) {
    // The message stays on screen until this object is destroyed at the end of the method.
    wxBusyInfo busy(WxSyncApp::translate("Please wait..."));
    if (!path.empty())
        cbLogMessage("Getting listing for %s", path.c_str());
    RecordList entries;
    RecordList ownRecords;
    std::string error;
    if (gDataStore().getFileList(path, entries, ownRecords, error, refresh, false))
        ReloadTree(node, entries, ownRecords, refresh);
    else
        cbLogMessage("%s", "File Listing Failed");
}

// Adds a child for each directory record, skipping null records and files. Without replace the
// children are appended to those already there, so callers guard it with m_childrenListed.
void CloudBrowser::ReloadTree(wxTreeItemId node, RecordList& entries, RecordList&, bool replace) {
    if (!node.IsOk())
        return;
    if (replace)
        m_tree->DeleteChildren(node);
    for (const RecordPtr& entry : entries) {
        if (!entry || entry->get("type") != "dir")
            continue;
        const wxString shown = wxString::FromUTF8(browserShownName(entry->get("name")));
        // The tree owns the item data and deletes it with the node, so DeleteChildren also
        // invalidates pointers obtained from nodeData.
        const wxTreeItemId child =
            m_tree->AppendItem(node, shown, 0, 0, new MyBrowserTreeItemData(entry->get("path"), false, true));
        // Shows the expander although the child is still empty; opening it triggers
        // OnTreeExpanding, which fetches the next level.
        m_tree->SetItemHasChildren(child, true);
    }
}

void CloudBrowser::OnTreeExpanding(wxTreeEvent& event) {
    wxTreeItemId node = event.GetItem();
    MyBrowserTreeItemData* data = nodeData(node);
    if (data == nullptr || data->m_childrenListed)
        return;
    // UpdateMyControls takes a non-const reference, so it gets a copy and not the node's own path.
    std::string path = data->m_path;
    UpdateMyControls(node, path, false);
    // Listed, whether or not the listing succeeded: expanding again does
    // not ask again.
    if (MyBrowserTreeItemData* after = nodeData(node))
        after->m_childrenListed = true;
}

void CloudBrowser::OnTreeSelChanged(wxTreeEvent& event) {
    MyBrowserTreeItemData* data = nodeData(event.GetItem());
    if (data == nullptr)
        return;
    const std::string path = data->m_path;
    OnLoadList(path, false);
}

// Descends one level per call and lists folders on the way as needed. For the target "/a/b", the
// root's child "/a" is entered if browserPathLeadsTo accepts it, and its child "/a/b" is then
// selected. The first accepted child is final; its siblings are not tried afterwards.
void CloudBrowser::Navigate(const std::string& target, wxTreeItemId& node) {
    MyBrowserTreeItemData* data = nodeData(node);
    if (data == nullptr || data->m_path == target)
        return;
    if (!data->m_childrenListed) {
        std::string path = data->m_path;
        UpdateMyControls(node, path, false);
        // Set before a child is selected or made visible, since that can expand this node, and
        // OnTreeExpanding would otherwise append the same folders again. The data pointer is still
        // valid because a listing without refresh deletes no nodes.
        data->m_childrenListed = true;
    }
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = m_tree->GetFirstChild(node, cookie); child.IsOk();
         child = m_tree->GetNextChild(node, cookie)) {
        MyBrowserTreeItemData* childData = nodeData(child);
        if (childData == nullptr)
            continue;
        if (childData->m_path == target) {
            // The selection change lists the folder.
            m_tree->SelectItem(child);
            m_tree->EnsureVisible(child);
            return;
        }
        if (browserPathLeadsTo(childData->m_path, target)) {
            Navigate(target, child);
            return;
        }
    }
    cbLogMessage("%s", "Couldn't find folder, refresh this folder to continue");
    // The reload is queued, so it runs from the event loop after this navigation has returned. It
    // lists m_currentPath, not the target, and ignores the empty text.
    postThreadEvent(EVENT_RELOAD, std::string());
}

void CloudBrowser::navigateFromRoot(const std::string& target) {
    wxTreeItemId root = m_tree->GetRootItem();
    // SelectItem calls the selection handler before it returns, so OnLoadList runs while the flag
    // is set and adds no history entry. Callers that want one add it themselves.
    m_historyNavigation = true;
    Navigate(target, root);
    m_historyNavigation = false;
}

void CloudBrowser::addHistory(const std::string& path) {
    m_history.add(path);
    // ChangeValue updates the entry without sending a text event.
    m_pathEntry->ChangeValue(wxString::FromUTF8(path));
}

void CloudBrowser::OnBackHistory(wxCommandEvent&) {
    // False means the position did not move, so neither the entry nor the listing changes.
    if (!m_history.back())
        return;
    // The history has already stepped back. No entry is added, because that would record the step
    // itself as a new visit.
    const std::string entry = m_history.current();
    m_pathEntry->ChangeValue(wxString::FromUTF8(entry));
    navigateFromRoot(entry);
}

void CloudBrowser::OnForwardHistory(wxCommandEvent&) {
    if (!m_history.forward())
        return;
    const std::string entry = m_history.current();
    m_pathEntry->ChangeValue(wxString::FromUTF8(entry));
    navigateFromRoot(entry);
}

void CloudBrowser::OnPathEnter(wxCommandEvent&) {
    const std::string target = m_pathEntry->GetValue().utf8_string();
    navigateFromRoot(target);
    // Added here because navigateFromRoot suppresses the entry that OnLoadList would make.
    addHistory(target);
}

void CloudBrowser::OnFavoriteClicked(wxCommandEvent& event) {
    // The command's id is the key to the favourite's path; an unknown id does nothing.
    const auto found = m_favoriteTargets.find(event.GetId());
    if (found == m_favoriteTargets.end())
        return;
    const std::string target = found->second;
    navigateFromRoot(target);
    m_pathEntry->ChangeValue(wxString::FromUTF8(target));
    addHistory(target);
}

void CloudBrowser::OnListActivated(wxListEvent& event) {
    const long n = static_cast<long>(event.GetData());
    // Rejects an index outside the current records as well as the row of a null record.
    if (n < 0 || n >= static_cast<long>(m_records.size()) || !m_records[static_cast<std::size_t>(n)])
        return;
    const RecordPtr record = m_records[static_cast<std::size_t>(n)];
    const std::string name = record->get("name");
    const std::string path = itemPath(name);
    if (record->get("type") == "dir") {
        wxTreeItemId root = m_tree->GetRootItem();
        // Calls Navigate directly, without the history flag, so OnLoadList records the opened
        // folder.
        Navigate(path, root);
        return;
    }
    if (auto* app = dynamic_cast<WxSyncApp*>(wxApp::GetInstance()))
        app->MoveDialogsToBackground();
    DesktopEngine* engine = browserHost().engine();
    // Without an engine there is no data directory, so quickEdit is not called and the failure
    // message is logged.
    const bool opened =
        engine != nullptr && gDataStore().quickEdit(engine->getDataDirectory() + "/webedit", path);
    if (opened)
        cbLogMessage("Quick Edit Item %s OK", name.c_str());
    else
        cbLogMessage("Quick Edit Item %s Failed", name.c_str());
}

void CloudBrowser::OnRefresh(wxCommandEvent&) {
    if (m_currentPath.empty())
        return;
    // Drops the whole cache, not just this folder's part, before the listing is requested again.
    gDataStore().clearAllCache();
    const std::string path = m_currentPath;
    OnLoadList(path, true);
}

} // namespace Sync
} // namespace Orvane
