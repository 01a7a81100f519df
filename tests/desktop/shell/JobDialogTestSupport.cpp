#include "JobDialogTestSupport.h"

#include "CVDefs.h"

#include "WindowTestSupport.h"

#include <gdk/gdk.h>

#include <wx/bookctrl.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>

#include <Poco/URI.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

JobTestEngine::JobTestEngine() : m_db(std::make_shared<Orvane::Sync::FOOfflineDB>()) {
    if (!m_db->openDB(folder.file("offline.db"), ""))
        throw std::runtime_error("offline.db");
    syncFolder = folder.path() + "/Sync";
    settings = RecordList{Cirvault::makeRecord({{Cirvault::PROFILE_KEY, "alice"}, {"friendlyname", "desk1"}})};
}

JobTestEngine::~JobTestEngine() { m_db->closeDB(); }

std::string JobTestEngine::getServerURL() {
    return settings.empty() ? std::string() : settings[0]->get(Cirvault::URL_KEY);
}

std::vector<Orvane::Sync::FOOfflineJobDataPtr> JobTestEngine::jobs() {
    std::vector<Orvane::Sync::FOOfflineJobDataPtr> out;
    m_db->getAllFOJobRecord(out);
    return out;
}

void JobTestEngine::addJob(const std::string& local, const std::string& remote, int syncType) {
    Orvane::Sync::FOOfflineJobData job(remote, local, syncType, true, "manual", "", "", false, false);
    if (!m_db->FOAddJobRecord(&job))
        throw std::runtime_error("FOAddJobRecord");
}

std::vector<std::string> JobDialogHook::messages() const {
    std::vector<std::string> out;
    for (const Seen& s : m_seen) {
        if (s.kind == "message")
            out.push_back(s.text);
    }
    return out;
}

int JobDialogHook::Enter(wxDialog* dialog) {
    Seen s;
    s.caption = dialog->GetTitle().utf8_string();
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
        s.kind = "message";
        s.caption = box->GetCaption().utf8_string();
        s.text = box->GetMessage().utf8_string();
        s.icon = box->GetMessageDialogStyle() & wxICON_MASK;
        m_seen.push_back(s);
        return wxID_OK;
    }
    if (auto* folder = dynamic_cast<wxDirDialog*>(dialog)) {
        s.kind = "folder";
        s.text = folder->GetMessage().utf8_string();
        m_seen.push_back(s);
        if (m_folders.empty())
            return wxID_CANCEL;
        // The answer as the chooser reports an accepted folder.
        folder->wxDirDialogBase::SetPath(wxString::FromUTF8(m_folders.front()));
        m_folders.pop_front();
        return wxID_OK;
    }
    s.kind = dialog->GetClassInfo() != nullptr ? wxString(dialog->GetClassInfo()->GetClassName()).utf8_string() : "dialog";
    m_seen.push_back(s);
    if (m_handlers.empty())
        return wxID_NONE;
    Handler handler = std::move(m_handlers.front());
    m_handlers.pop_front();
    return handler(dialog);
}

namespace {

// Whether the window's client area has painted all over: it shows more
// than one colour (the frame around it is drawn by the window manager
// before the window paints), and no row or column of it is wholly black,
// which is what the X server shows where nothing has painted yet (the part
// a window grew by after a page's refresh).
bool drawn(wxWindow* window) {
    const wxRect rect(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize());
    if (rect.IsEmpty())
        return false;
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.x, rect.y, rect.width,
                                                   rect.height);
    if (pixels == nullptr)
        return false;
    // The shot may be smaller than asked where the window reaches past the
    // screen's edge.
    const int width = gdk_pixbuf_get_width(pixels);
    const int height = gdk_pixbuf_get_height(pixels);
    const int channels = gdk_pixbuf_get_n_channels(pixels);
    const int stride = gdk_pixbuf_get_rowstride(pixels);
    const guchar* data = gdk_pixbuf_get_pixels(pixels);
    bool varied = false;
    std::vector<bool> columnPainted(width, false);
    bool rowsPainted = true;
    for (int y = 0; y < height; ++y) {
        bool rowPainted = false;
        for (int x = 0; x < width; ++x) {
            const guchar* p = data + y * stride + x * channels;
            varied = varied || p[0] != data[0] || p[1] != data[1] || p[2] != data[2];
            if (p[0] != 0 || p[1] != 0 || p[2] != 0) {
                rowPainted = true;
                columnPainted[x] = true;
            }
        }
        rowsPainted = rowsPainted && rowPainted;
    }
    g_object_unref(pixels);
    return varied && rowsPainted && std::find(columnPainted.begin(), columnPainted.end(), false) == columnPainted.end();
}

} // namespace

namespace {

// The page a book control inside the window shows, if it holds one.
wxWindow* shownPage(wxWindow* window) {
    if (auto* book = dynamic_cast<wxBookCtrlBase*>(window))
        return book->GetCurrentPage();
    for (wxWindow* child : window->GetChildren())
        if (wxWindow* page = shownPage(child))
            return page;
    return nullptr;
}

} // namespace

std::string snapWhenDrawn(wxWindow* window, const std::string& name, wxWindow* part) {
    // A book's page paints after the rest of the window (its tool bar
    // first): without a part named, the shown page is waited for.
    if (part == nullptr)
        part = shownPage(window);
    window->Refresh();
    window->Update();
    // A picture for a person to look at, taken in any case: a window whose
    // own content has a wholly black row or column never counts as drawn, so
    // this wait keeps a short bound.
    pumpUntil([&] { return drawn(window) && (part == nullptr || drawn(part)); }, 10000);
    return saveScreenshot(window, name);
}

void ListingTable::set(const std::string& path, Folder folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folders[path] = std::move(folder);
}

ListingTable::Folder ListingTable::get(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_folders.find(path);
    return it == m_folders.end() ? Folder() : it->second;
}

void ListingTable::install(testsrv::TestServer& server, const std::shared_ptr<ListingTable>& table) {
    server.route("/core/getfilelist",
                 [table](testsrv::TestServer&, const testsrv::Request& request, testsrv::Response& response) {
                     if (request.user.empty()) {
                         response.status = 401;
                         response.body = testsrv::commandXml("getfilelist", "0", "Session expired");
                         return;
                     }
                     const Folder folder = table->get(request.param("path"));
                     if (folder.fail) {
                         response.status = 500;
                         response.body = testsrv::commandXml("getfilelist", "0", "Listing failed");
                         return;
                     }
                     response.body = testsrv::recordsXml("entries", "entry", folder.entries, folder.meta);
                 });
}

std::vector<std::pair<Orvane::Sync::uiEventType, std::string>> gPosted;

void recordEvent(Orvane::Sync::uiEventType type, const std::string& text, int, bool) {
    gPosted.emplace_back(type, text);
}

testsrv::Fields listingEntry(const std::string& path, const std::string& type, const testsrv::Fields& extra) {
    testsrv::Fields entry = {{"path", path}, {"name", path.substr(path.rfind('/') + 1)}, {"type", type}};
    entry.insert(entry.end(), extra.begin(), extra.end());
    return entry;
}

std::vector<std::string> listedPaths(testsrv::TestServer& server) {
    std::vector<std::string> paths;
    for (const testsrv::JournalEntry& entry : server.journalFor("/core/getfilelist")) {
        std::string value;
        const std::string& body = entry.body;
        std::size_t start = 0;
        while (start <= body.size()) {
            std::size_t end = body.find('&', start);
            if (end == std::string::npos)
                end = body.size();
            const std::string pair = body.substr(start, end - start);
            if (pair.compare(0, 5, "path=") == 0) {
                std::string raw = pair.substr(5);
                for (char& ch : raw) {
                    if (ch == '+')
                        ch = ' ';
                }
                Poco::URI::decode(raw, value);
                break;
            }
            start = end + 1;
        }
        paths.push_back(value);
    }
    return paths;
}

// ---- Remote folder selector answers (job dialog and job page tests)

#include "WxRemoteFolderSelector.h"

#include <wx/button.h>
#include <wx/treectrl.h>

std::function<int(wxDialog*)> selectRemoteFolder(const std::vector<std::string>& labels) {
    return [labels](wxDialog* shown) {
        auto* selector = dynamic_cast<WxRemoteFolderSelector*>(shown);
        if (selector == nullptr)
            return static_cast<int>(wxID_CANCEL);
        wxTreeCtrl* tree = selector->tree();
        wxTreeItemId node = tree->GetRootItem();
        for (const std::string& label : labels) {
            wxTreeItemIdValue cookie;
            wxTreeItemId c = tree->GetFirstChild(node, cookie);
            while (c.IsOk() && tree->GetItemText(c).utf8_string() != label)
                c = tree->GetNextChild(node, cookie);
            if (!c.IsOk())
                return static_cast<int>(wxID_CANCEL);
            tree->Expand(c);
            node = c;
        }
        tree->SelectItem(node);
        wxButton* select = selector->selectButton();
        wxCommandEvent press(wxEVT_BUTTON, select->GetId());
        press.SetEventObject(select);
        select->GetEventHandler()->ProcessEvent(press);
        return selector->GetReturnCode();
    };
}
