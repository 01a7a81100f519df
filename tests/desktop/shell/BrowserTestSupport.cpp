/*
 * Builds the surroundings of a browser window for each test, and reads or drives the window
 * through its own controls. The parts rest on each other in order: the engine, the adapter around
 * it, the host that points at the adapter, then the account stored in the engine. Windows come
 * last and go first, since they reach the engine through the host. The helpers either copy text
 * and paths out of the controls or build the event a user's action would cause and process it at
 * once.
 */
#include "BrowserTestSupport.h"

#include "BrowserStore.h"
#include "CVDefs.h"
#include "MyBrowserTreeItemData.h"
#include "WindowTestSupport.h"

#include <Poco/Logger.h>
#include <Poco/URI.h>

#include <wx/listctrl.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <sstream>

using Orvane::Sync::CloudBrowser;

void BrowserWindowFixture::SetUp() {
    ServerFixture::SetUp();
    // Channel and level are taken before the engine is created, so TearDown can restore the
    // logging that was in force before the test.
    m_savedChannel = Poco::Logger::root().getChannel();
    m_savedLevel = Poco::Logger::root().getLevel();
    server().makeFolder("/SHARED");
    server().makeFolder("/EXTERNAL");
    // Docs is a prefix of Docs2, so a comparison of paths that looks only at the beginning would
    // mix up the two folders.
    server().writeFile("/alice/Docs/n.txt", "note");
    server().writeFile("/alice/Docs2/x/deep.txt", "deep");
    server().writeFile("/alice/one/only.txt", "1");
    m_engine.reset(new Orvane::Sync::FSAppRunner(m_dir.file("program"), m_dir.file("data"), m_dir.file("sync"),
                                                 "information", true));
    m_adapter.reset(new Orvane::Sync::RunnerDesktopEngine(*m_engine));
    m_host.m_engine = m_adapter.get();
    Orvane::Sync::setBrowserHost(&m_host);
    setAccount();
}

void BrowserWindowFixture::TearDown() {
    // A test may have left the flag set; the windows are to be destroyed under a host that is not
    // exiting.
    m_host.m_exiting = false;
    // The loop runs by reference, and destroy() sets the slot to null but never removes it, so the
    // vector keeps its size during the loop.
    for (CloudBrowser*& b : m_opened) {
        if (b != nullptr)
            destroy(b);
    }
    // The host is withdrawn after the last window is gone and before the adapter it points at is
    // freed.
    Orvane::Sync::setBrowserHost(nullptr);
    Orvane::Sync::releaseBrowserDataStore();
    m_adapter.reset();
    m_engine.reset();
    Poco::Logger::setChannel("", m_savedChannel);
    Poco::Logger::setLevel("", m_savedLevel);
    ServerFixture::TearDown();
}

void BrowserWindowFixture::setAccount(const std::map<std::string, std::string>& extra) {
    Cirvault::RecordMap::Map values = {{Cirvault::URL_KEY, server().baseUrl()},
                                       {Cirvault::PROFILE_KEY, USER},
                                       {Cirvault::PASSWORD_KEY, PASSWORD}};
    // An extra value under one of the three keys replaces it, while any other key is added: a new
    // password leaves three entries, an unknown key makes four.
    for (const auto& e : extra)
        values[e.first] = e.second;
    RecordList settings{Cirvault::makeRecord(values)};
    m_engine->setSettings(settings);
}

CloudBrowser* BrowserWindowFixture::open() {
    auto* b = new CloudBrowser();
    m_opened.push_back(b);
    return b;
}

void BrowserWindowFixture::destroy(CloudBrowser*& browser) {
    // Destroy() on a frame only schedules the deletion, so events are pumped until the weak
    // reference turns null, which marks the real end of the window.
    wxWeakRef<wxFrame> ref(browser);
    browser->Destroy();
    pumpUntil([&] { return !ref; });
    // browser may itself be a slot of m_opened, as in TearDown. It then turns null during the
    // loop, and later slots that match are null already.
    for (CloudBrowser*& b : m_opened) {
        if (b == browser)
            b = nullptr;
    }
    browser = nullptr;
}

int BrowserWindowFixture::listingsOf(const std::string& folder) const {
    int n = 0;
    for (const auto& request : m_server->journalFor("/core/getfilelist")) {
        std::istringstream fields(request.body);
        std::string field;
        // The form body is cut at each &, and only the path field is decoded, with + read as a
        // blank. From "a=1&path=%2FDocs" comes "/Docs", which counts for that folder but not for
        // "/Docs/x".
        while (std::getline(fields, field, '&')) {
            if (field.compare(0, 5, "path=") != 0)
                continue;
            std::string value;
            Poco::URI::decode(field.substr(5), value, true);
            n += value == folder ? 1 : 0;
        }
    }
    return n;
}

std::vector<std::string> BrowserWindowFixture::childPaths(CloudBrowser* b, const wxTreeItemId& node) {
    std::vector<std::string> out;
    wxTreeCtrl* tree = b->folderTree();
    wxTreeItemIdValue cookie;
    // The cookie carries the position from one call to the next, and an invalid id ends the loop.
    // Only direct children are visited.
    for (wxTreeItemId c = tree->GetFirstChild(node, cookie); c.IsOk(); c = tree->GetNextChild(node, cookie)) {
        auto* data = dynamic_cast<Orvane::Sync::MyBrowserTreeItemData*>(tree->GetItemData(c));
        // A node without path data stays in the list under this mark, so the number and order of
        // the children remain visible.
        out.push_back(data ? data->m_path : std::string("<no data>"));
    }
    return out;
}

namespace {

// Searches depth first, the node itself before its children, and answers an invalid id when no
// node has the path. It sees only nodes already in the tree and expands nothing.
wxTreeItemId findNode(wxTreeCtrl* tree, const wxTreeItemId& node, const std::string& path) {
    auto* data = dynamic_cast<Orvane::Sync::MyBrowserTreeItemData*>(tree->GetItemData(node));
    if (data && data->m_path == path)
        return node;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(node, cookie); c.IsOk(); c = tree->GetNextChild(node, cookie)) {
        wxTreeItemId found = findNode(tree, c, path);
        if (found.IsOk())
            return found;
    }
    return wxTreeItemId();
}

} // namespace

wxTreeItemId BrowserWindowFixture::nodeOf(CloudBrowser* b, const std::string& path) {
    return findNode(b->folderTree(), b->folderTree()->GetRootItem(), path);
}

std::vector<std::string> BrowserWindowFixture::rowNames(CloudBrowser* b) {
    std::vector<std::string> out;
    for (int i = 0; i < b->fileList()->GetItemCount(); ++i)
        out.push_back(b->fileList()->GetItemText(i, 0).utf8_string());
    return out;
}

std::vector<std::string> BrowserWindowFixture::logLines(CloudBrowser* b) {
    std::vector<std::string> out;
    std::istringstream in(b->logControl()->GetValue().utf8_string());
    std::string line;
    // Blank lines in between are kept, but a newline at the very end adds no empty entry.
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

int BrowserWindowFixture::logCount(CloudBrowser* b, const std::string& text) {
    // For the text "done" a line ending in "PM done" counts and one ending in "PM undone" does
    // not, as an n stands before the match. The line must be longer than the text, or there would
    // be no character before it to look at.
    int n = 0;
    for (const std::string& line : logLines(b)) {
        // The stamp ("Dec 13, 2026 07:50 PM") ends before the text's blank.
        if (line.size() > text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0 &&
            line[line.size() - text.size() - 1] == ' ')
            ++n;
    }
    return n;
}

void BrowserWindowFixture::command(CloudBrowser* b, int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(event);
}

void BrowserWindowFixture::enterPath(CloudBrowser* b, const std::string& text) {
    // ChangeValue sends no text event, unlike SetValue, so the window reacts to the Enter event
    // alone.
    b->pathEntry()->ChangeValue(wxString::FromUTF8(text));
    wxCommandEvent event(wxEVT_TEXT_ENTER, CloudBrowser::ID_PATH_ENTRY);
    event.SetEventObject(b->pathEntry());
    b->pathEntry()->GetEventHandler()->ProcessEvent(event);
}

void BrowserWindowFixture::activateRow(CloudBrowser* b, const std::string& name) {
    wxListCtrl* list = b->fileList();
    for (int i = 0; i < list->GetItemCount(); ++i) {
        if (list->GetItemText(i, 0).utf8_string() != name)
            continue;
        wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, CloudBrowser::ID_FILE_LIST);
        event.SetEventObject(list);
        // The handler reads the row from m_itemIndex and the item data from m_item, so both are
        // filled in by hand. The first row with the name is taken.
        event.m_itemIndex = i;
        event.m_item.SetId(i);
        event.m_item.SetData(list->GetItemData(i));
        list->GetEventHandler()->ProcessEvent(event);
        return;
    }
    ADD_FAILURE() << "no row " << name;
}

void BrowserWindowFixture::select(CloudBrowser* b, const std::string& path) {
    const wxTreeItemId node = nodeOf(b, path);
    if (!node.IsOk()) {
        ADD_FAILURE() << "no tree node " << path;
        return;
    }
    // SelectItem raises the tree's selection events itself, so none is built here. A missing node
    // was reported above as a failure that does not stop the test.
    b->folderTree()->SelectItem(node);
}

std::vector<std::string> BrowserWindowFixture::status(CloudBrowser* b) {
    return {b->statusBar()->GetStatusText(0).utf8_string(), b->statusBar()->GetStatusText(1).utf8_string()};
}
