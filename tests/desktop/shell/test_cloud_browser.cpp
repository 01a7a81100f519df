// The remote file browser window on a real engine object against the test
// server: start-up and sign-in, the favourites menu, navigation and history,
// listings and the cache, the log and queue pane, closing, and the quick
// edit of a double-clicked file.
#include "BrowserStore.h"
#include "BrowserTestSupport.h"
#include "LogCapture.h"
#include "MyBrowserTreeItemData.h"
#include "RoutesSignIn.h"
#include "ShareModel.h"
#include "TempDir.h"
#include "PictureTestSupport.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <wx/aui/auibook.h>
#include <wx/dir.h>
#include <wx/display.h>
#include <wx/modalhook.h>
#include <wx/image.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/splitter.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/filedlg.h>
#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/utils.h>
#include <wx/toolbar.h>
#include <wx/imaglist.h>
#include <wx/weakref.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

using namespace Orvane::Sync;
using Paths = std::vector<std::string>;

namespace {

// A screenshot taken once the window is painted: most of it is no longer
// the black of an unpainted window. Empty when that does not happen.
std::string paintedScreenshot(wxWindow* window, const std::string& name) {
    std::string path;
    const bool painted = pumpUntil([&] {
        path = saveScreenshot(window, name);
        if (path.empty())
            return false;
        wxImage image(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
        if (!image.IsOk())
            return false;
        const long total = long(image.GetWidth()) * image.GetHeight();
        long black = 0;
        const unsigned char* p = image.GetData();
        for (long i = 0; i < total; ++i, p += 3)
            black += (p[0] + p[1] + p[2]) < 30 ? 1 : 0;
        return total > 0 && black < total / 2;
    });
    return painted ? path : std::string();
}

const char* const LOGIN_FAILED = "Failed to Login with credentials, please relogin";

class CloudBrowserWindow : public BrowserWindowFixture {};

TEST_F(CloudBrowserWindow, OpensWithTheTopLevelOnceAndTheFavoritesOfEveryList) {
    testsrv::shareModel(server())->with([](testsrv::ShareData& d) {
        d.favoriteLists = {{{"id", "L1"}, {"name", "Work"}, {"type", "favorites"}},
                           {{"id", "L2"}, {"name", "Team"}, {"type", "favorites"}},
                           {{"id", "L3"}, {"name", "Empty"}, {"type", "favorites"}}};
        d.favorites["L1"] = {
            {{"name", "n.txt"}, {"path", "/alice/Docs/n.txt"}, {"type", "file"}, {"dirpath", "/alice/Docs"}},
            {{"name", "x"}, {"path", "/alice/Docs2/x"}, {"type", "dir"}, {"dirpath", "/alice/Docs2"}}};
        d.favorites["L2"] = {{{"name", "Shared"}, {"path", "/SHARED"}, {"type", "dir"}, {"dirpath", "/"}}};
    });
    ModalDialogRecorder recorder;
    CloudBrowser* b = open();
    EXPECT_TRUE(recorder.seen().empty());
    EXPECT_FALSE(b->IsShown());
    EXPECT_EQ("File Browser", b->GetTitle().utf8_string());

    const wxTreeItemId root = b->folderTree()->GetRootItem();
    EXPECT_EQ((Paths{"/EXTERNAL", "/SHARED", "/alice"}), childPaths(b, root));
    EXPECT_EQ(1, listingsOf(""));

    // Favourite ids count on across the lists; an empty list holds one
    // disabled "(none)" entry; a file leads to its folder.
    wxMenu* favorites = b->favoritesMenu();
    ASSERT_EQ(3u, favorites->GetMenuItemCount());
    std::vector<std::vector<int>> ids;
    std::vector<std::string> titles;
    for (wxMenuItem* list : favorites->GetMenuItems()) {
        ASSERT_TRUE(list->IsSubMenu());
        titles.push_back(list->GetItemLabelText().utf8_string());
        std::vector<int> inList;
        for (wxMenuItem* item : list->GetSubMenu()->GetMenuItems()) {
            if (item->IsEnabled())
                inList.push_back(item->GetId());
            else
                EXPECT_EQ("(none)", item->GetItemLabelText().utf8_string());
        }
        ids.push_back(inList);
    }
    EXPECT_EQ((Paths{"Work", "Team", "Empty"}), titles);
    EXPECT_EQ((std::vector<std::vector<int>>{{27000, 27001}, {27002}, {}}), ids);
    EXPECT_EQ(1u, favorites->FindItemByPosition(2)->GetSubMenu()->GetMenuItemCount());
    EXPECT_EQ((std::map<int, std::string>{{27000, "/alice/Docs"}, {27001, "/alice/Docs2/x"}, {27002, "/SHARED"}}),
              b->favoriteTargets());
    EXPECT_EQ("/alice/Docs/n.txt", favorites->FindItem(27000)->GetHelp().utf8_string());

    // A favourite navigates from the root: the top level is not listed
    // below the root a second time.
    command(b, 27000);
    EXPECT_EQ("/alice/Docs", b->currentPath());
    EXPECT_EQ((Paths{"/EXTERNAL", "/SHARED", "/alice"}), childPaths(b, root));
    EXPECT_EQ(0, listingsOf("/"));
    EXPECT_EQ((Paths{"/alice/Docs"}), b->history().entries());
    EXPECT_EQ("/alice/Docs", b->pathEntry()->GetValue().utf8_string());
    EXPECT_EQ((Paths{"n.txt"}), rowNames(b));
    EXPECT_EQ((Paths{"/alice/Docs", "1 items"}), status(b));

    // Screenshots: the window with its rows and pane, then the Favorites
    // menu open.
    b->postQueueThreadEvent(CBQueueData{0, "n.txt", "/alice/Docs/n.txt", "Downloading"});
    b->postQueueThreadEvent(CBQueueData{0, "report.pdf", "/alice/Docs/report.pdf", "Queued"});
    ASSERT_TRUE(pumpUntil([&] { return b->queueList()->GetItemCount() == 2; }));
    b->SetSize(1000, 760);
    ASSERT_TRUE(showActive(b));
    auto* splitter = dynamic_cast<wxSplitterWindow*>(b->FindWindow(CloudBrowser::ID_MAIN_SPLITTER));
    ASSERT_NE(nullptr, splitter);
    splitter->SetSashPosition(500);
    wxTreeItemId alice = nodeOf(b, "/alice");
    b->folderTree()->Expand(alice);
    const std::string shot = paintedScreenshot(b, "browser-window");
    EXPECT_FALSE(shot.empty());
    auto* notebook = dynamic_cast<wxAuiNotebook*>(b->queueList()->GetParent()->GetParent());
    ASSERT_NE(nullptr, notebook);
    // Taken once the queue page has painted its rows where the log was. (A
    // wait for its pixels to differ from the log page's screenshot never
    // ended when the window manager's frame changed the window's size in
    // between: the two pictures were never of one size again.) The list
    // paints in its own child windows; paint events do not travel upwards.
    auto queuePainted = std::make_shared<bool>(false);
    for (wxWindow* part : b->queueList()->GetChildren())
        part->Bind(wxEVT_PAINT, [queuePainted](wxPaintEvent& event) {
            *queuePainted = true;
            event.Skip();
        });
    notebook->SetSelection(1);
    ASSERT_TRUE(pumpUntil([&] { return b->queueList()->IsShownOnScreen() && *queuePainted; }));
    const std::string queueShot = saveScreenshot(b, "browser-window-queue");
    EXPECT_FALSE(queueShot.empty());
    notebook->SetSelection(0);

    // F10 opens the first menu; two steps right is Favorites.
    wxUIActionSimulator sim;
    b->SetFocus();
    sim.Char(WXK_F10);
    sim.Char(WXK_RIGHT);
    sim.Char(WXK_RIGHT);
    const bool menuOpen = pumpUntil(
        [&] {
            GtkWidget* menu = GTK_WIDGET(favorites->m_menu);
            return menu != nullptr && gtk_widget_get_mapped(menu);
        });
    std::string menuShot;
    if (menuOpen)
        pumpUntil([&] { return !(menuShot = saveScreenshot(b, "browser-favorites-menu")).empty(); });
    sim.Char(WXK_ESCAPE);
    sim.Char(WXK_ESCAPE);
    EXPECT_TRUE(menuOpen);
    EXPECT_FALSE(menuShot.empty());
    std::printf("screenshots: %s %s %s\n", shot.c_str(), queueShot.c_str(), menuShot.c_str());
}

// Without favourite lists the Favorites menu holds one disabled "(none)"
// entry instead of opening as an empty popup.
TEST_F(CloudBrowserWindow, NoFavoritesShowsADisabledNoneEntry) {
    CloudBrowser* b = open();
    wxMenu* favorites = b->favoritesMenu();
    ASSERT_EQ(1u, favorites->GetMenuItemCount());
    wxMenuItem* none = favorites->FindItemByPosition(0);
    EXPECT_EQ("(none)", none->GetItemLabelText().utf8_string());
    EXPECT_FALSE(none->IsEnabled());
    EXPECT_TRUE(b->favoriteTargets().empty());
}

// At its own size the window shows every tool of its toolbar (none moved
// into the toolbar's overflow menu), each a real picture of the icon theme
// with a tooltip and an accessible name; the folder tree is 200 pixels
// wide; the file list's type pictures are real; and the window does not
// stay above other windows.
TEST_F(CloudBrowserWindow, ToolbarFitsTheWindowWithNamedToolsAndTheTreeIs200Wide) {
    CloudBrowser* b = open();
    EXPECT_FALSE(b->HasFlag(wxSTAY_ON_TOP));
    ASSERT_TRUE(showActive(b));
    auto* toolbar = dynamic_cast<wxToolBar*>(b->FindWindow(CloudBrowser::ID_TOOLBAR));
    ASSERT_NE(nullptr, toolbar);
    // The toolkit's toolbar sits inside the event box the control shows.
    GtkWidget* handle = toolbar->GetHandle();
    GtkToolbar* gtkBar =
        GTK_IS_TOOLBAR(handle) ? GTK_TOOLBAR(handle) : GTK_TOOLBAR(gtk_bin_get_child(GTK_BIN(handle)));
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtkBar)); }));
    const int items = gtk_toolbar_get_n_items(gtkBar);
    EXPECT_EQ(7, items);
    EXPECT_TRUE(pumpUntil([&] {
        for (int i = 0; i < items; ++i) {
            GtkWidget* item = GTK_WIDGET(gtk_toolbar_get_nth_item(gtkBar, i));
            if (!gtk_widget_get_child_visible(item) || !gtk_widget_get_mapped(item))
                return false;
        }
        return true;
    })) << "toolbar " << toolbar->GetSize().GetWidth() << " wide, needs " << toolbar->GetBestSize().GetWidth();
    const std::pair<int, const char*> tools[] = {{CloudBrowser::ID_BACK, "Back"},
                                                 {CloudBrowser::ID_FORWARD, "Forward"},
                                                 {CloudBrowser::ID_REFRESH, "Refresh"},
                                                 {CloudBrowser::ID_CREATE_FOLDER, "Create New Folder"},
                                                 {CloudBrowser::ID_UPLOAD_FILE, "Upload File"},
                                                 {CloudBrowser::ID_UPLOAD_FOLDER, "Upload Folder"}};
    for (const auto& [id, name] : tools) {
        const wxToolBarToolBase* tool = toolbar->FindById(id);
        ASSERT_NE(nullptr, tool) << name;
        EXPECT_TRUE(isRealPicture(tool->GetNormalBitmap())) << name;
        EXPECT_EQ(name, tool->GetShortHelp().utf8_string());
        // The tool's label is what the accessibility bus names it by.
        EXPECT_EQ(name, tool->GetLabel().utf8_string());
    }
    auto* inner = dynamic_cast<wxSplitterWindow*>(b->FindWindow(CloudBrowser::ID_INNER_SPLITTER));
    ASSERT_NE(nullptr, inner);
    EXPECT_TRUE(pumpUntil([&] { return inner->GetSashPosition() == 200; })) << inner->GetSashPosition();
    EXPECT_NEAR(200, b->folderTree()->GetSize().GetWidth(), 8);
    wxImageList* images = b->folderTree()->GetImageList();
    ASSERT_NE(nullptr, images);
    for (int i = 0; i < images->GetImageCount(); ++i)
        EXPECT_TRUE(isRealPicture(images->GetBitmap(i))) << "tree picture " << i;
    wxListCtrl* list = dynamic_cast<wxListCtrl*>(b->FindWindow(CloudBrowser::ID_FILE_LIST));
    ASSERT_NE(nullptr, list);
    images = list->GetImageList(wxIMAGE_LIST_SMALL);
    ASSERT_NE(nullptr, images);
    EXPECT_EQ(9, images->GetImageCount());
    for (int i = 0; i < images->GetImageCount(); ++i)
        EXPECT_TRUE(isRealPicture(images->GetBitmap(i))) << "list picture " << i;
    const std::string shot = paintedScreenshot(b, "browser-window-toolbar");
    EXPECT_FALSE(shot.empty());
    std::printf("screenshot: %s\n", shot.c_str());
}

// At its opening size the window lies whole on the screen and its file
// list shows the four columns whole, Date Modified at its width with its
// heading and dates inside it; the upload chooser, shown for real, lies
// whole on the screen too (the test desktop_layout_1280x800 runs this on a
// 1280 x 800 screen).
TEST_F(CloudBrowserWindow, LayoutOpeningSizeShowsTheColumnsWholeAndTheChooserOnTheScreen) {
    CloudBrowser* b = open();
    enterPath(b, "/alice/Docs");
    ASSERT_EQ((Paths{"n.txt"}), rowNames(b));
    ASSERT_TRUE(showActive(b));
    const wxRect area = wxDisplay(0u).GetClientArea();
    const std::string screen = std::to_string(area.width) + "x" + std::to_string(area.height);
    EXPECT_TRUE(area.Contains(b->GetScreenRect())) << screen;
    wxListCtrl* list = b->fileList();
    EXPECT_GE(list->GetColumnWidth(2), 150);
    int columns = 0;
    for (int c = 0; c < list->GetColumnCount(); ++c)
        columns += list->GetColumnWidth(c);
    EXPECT_TRUE(pumpUntil([&] { return columns <= list->GetClientSize().GetWidth(); }))
        << "columns " << columns << " wide, the list shows " << list->GetClientSize().GetWidth();
    const wxString date = list->GetItemText(0, 2);
    ASSERT_FALSE(date.empty());
    EXPECT_LT(list->GetTextExtent(date).GetWidth(), list->GetColumnWidth(2)) << date;
    EXPECT_LT(list->GetTextExtent("Date Modified").GetWidth(), list->GetColumnWidth(2));
    const std::string shot = paintedScreenshot(b, "browser-opening-size-" + screen);
    EXPECT_FALSE(shot.empty());

    // The chooser is shown and measured inside its run, then cancelled.
    struct ChooserRun : wxModalDialogHook {
        ChooserRun() { Register(); }
        ~ChooserRun() override { Unregister(); }
        wxRect area;
        wxRect rect;
        std::string shot;
        std::string name;
        int Enter(wxDialog* dialog) override {
            dialog->CallAfter([this, dialog] {
                pumpUntil([&] { return dialog->IsShownOnScreen(); });
                // Measured once the window manager has placed it: the frame
                // has stopped moving and lies on the screen. A loaded machine
                // can show two equal reads of a first place the window
                // manager has not yet kept on the screen; one that never
                // comes there is measured at the wait's end, and fails.
                GdkRectangle last = {0, 0, 0, 0};
                pumpUntil([&] {
                    GdkRectangle now = {0, 0, 0, 0};
                    if (GdkWindow* shown = gtk_widget_get_window(dialog->m_widget))
                        gdk_window_get_frame_extents(shown, &now);
                    const bool settled = now.x == last.x && now.y == last.y && now.width == last.width &&
                                         now.height == last.height && now.width > 1 &&
                                         area.Contains(wxRect(now.x, now.y, now.width, now.height));
                    last = now;
                    return settled;
                });
                // The toolkit's own chooser: its frame as the screen has it.
                GdkRectangle frame = {0, 0, 0, 0};
                if (GdkWindow* shown = gtk_widget_get_window(dialog->m_widget))
                    gdk_window_get_frame_extents(shown, &frame);
                rect = wxRect(frame.x, frame.y, frame.width, frame.height);
                shot = saveScreenshot(dialog, name);
                if (dialog->IsModal())
                    dialog->EndModal(wxID_CANCEL);
            });
            return wxID_NONE;
        }
        void Exit(wxDialog*) override {}
    } run;
    run.name = "browser-upload-chooser-" + screen;
    run.area = area;
    command(b, CloudBrowser::ID_UPLOAD_FILE);
    EXPECT_FALSE(run.rect.IsEmpty());
    EXPECT_TRUE(area.Contains(run.rect))
        << run.rect.x << "," << run.rect.y << " " << run.rect.width << "x" << run.rect.height << " on " << screen;
    std::printf("screenshots: %s %s\n", shot.c_str(), run.shot.c_str());
}

// The upload chooser opens in the home folder, not in the working folder
// (the program's own), and then where the last upload came from.
TEST_F(CloudBrowserWindow, UploadChoosersOpenInTheHomeFolderThenTheLastUsedOne) {
    CloudBrowser* b = open();
    testsrv::TempDir picked("upload-from");
    const std::string file = picked.path() + "/a.txt";
    std::ofstream(file) << "a";
    // Records the folder each chooser opens in, then answers as the
    // recorder does.
    struct ChooserHook : ModalDialogRecorder {
        std::vector<std::string> folders;
        int Enter(wxDialog* dialog) override {
            if (auto* file = dynamic_cast<wxFileDialog*>(dialog))
                folders.push_back("file " + file->GetDirectory().utf8_string());
            return ModalDialogRecorder::Enter(dialog);
        }
    } recorder;
    command(b, CloudBrowser::ID_UPLOAD_FILE);
    recorder.answer({wxID_OK, file});
    command(b, CloudBrowser::ID_UPLOAD_FILE);
    command(b, CloudBrowser::ID_UPLOAD_FILE);
    // The folder chooser starts from the same place; the toolkit tells its
    // folder only once it is on the screen, so the file chooser shows it.
    const std::string home = wxGetHomeDir().utf8_string();
    EXPECT_NE(wxGetCwd().utf8_string(), home);
    EXPECT_EQ((Paths{"file " + home, "file " + home, "file " + picked.path()}), recorder.folders);
}

TEST_F(CloudBrowserWindow, FailedSignInShowsTheMessageAndLeavesTheWindowEmpty) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int timeoutLines;
    };
    const Case cases[] = {
        {"wrong password", [this] { setAccount({{Cirvault::PASSWORD_KEY, "wrong"}}); }, 0},
        {"second factor", [this] { testsrv::signInState(server()).requireSecondFactor(USER, "123456"); }, 0},
        {"expired device session",
         [this] {
             RecordList s{Cirvault::makeRecord({{Cirvault::URL_KEY, server().baseUrl()},
                                                {Cirvault::PROFILE_KEY, USER},
                                                {Cirvault::LOGINMODE_KEY, "1"}})};
             Cirvault::CVConnector asking(s, false, "Tessary");
             ASSERT_TRUE(asking.requestDeviceAccess());
             const std::string code = testsrv::signInState(server()).deviceCode(USER);
             testsrv::signInState(server()).expireDeviceSession(USER);
             setAccount({{Cirvault::LOGINMODE_KEY, "1"}, {Cirvault::DEV_AUTH_CODE_KEY, code},
                         {Cirvault::PASSWORD_KEY, ""}});
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.prepare();
        testsrv::LogCapture rootLog;
        testsrv::LogCapture browserLog("BROWSER");
        ModalDialogRecorder recorder;
        CloudBrowser* b = open();

        ASSERT_EQ(1u, recorder.seen().size());
        EXPECT_EQ("message", recorder.seen()[0].kind);
        EXPECT_EQ(LOGIN_FAILED, recorder.seen()[0].text);
        EXPECT_EQ("Error", recorder.seen()[0].caption);
        EXPECT_EQ((Paths{"OK"}), recorder.seen()[0].buttons);
        EXPECT_EQ(wxICON_ERROR, recorder.seen()[0].icon);
        EXPECT_EQ(1u, browserLog.count("BROWSER: Authentication Failed or Bad 2FA code",
                                       Poco::Message::PRIO_ERROR));
        // The store posts the time-out dialog's event once, with this line.
        EXPECT_EQ(static_cast<std::size_t>(c.timeoutLines), rootLog.count("Device Auth Code Session Timeout"));

        EXPECT_TRUE(childPaths(b, b->folderTree()->GetRootItem()).empty());
        EXPECT_EQ(0, b->fileList()->GetItemCount());
        EXPECT_EQ(0u, server().requestCount("/core/getfilelist"));
        // No favourites: the menu holds only its disabled "(none)" line.
        EXPECT_TRUE(b->favoriteTargets().empty());
        ASSERT_EQ(1u, b->favoritesMenu()->GetMenuItemCount());
        EXPECT_EQ("(none)", b->favoritesMenu()->FindItemByPosition(0)->GetItemLabelText().utf8_string());
        EXPECT_FALSE(b->favoritesMenu()->FindItemByPosition(0)->IsEnabled());
        // The job pump runs on.
        EXPECT_TRUE(pumpUntil([&] { return b->jobPumpTicks() >= 2; }));
        // Listings fail without effect.
        enterPath(b, "/alice");
        EXPECT_EQ("", b->currentPath());
        EXPECT_EQ(0u, server().requestCount("/core/getfilelist"));
    }
}

TEST_F(CloudBrowserWindow, NavigationMovesTheListPathStatusAndHistory) {
    ModalDialogRecorder recorder;
    CloudBrowser* b = open();

    // Tree selection.
    select(b, "/alice");
    EXPECT_EQ("/alice", b->currentPath());
    EXPECT_EQ((Paths{"Docs", "Docs2", "one"}), rowNames(b));
    EXPECT_EQ((Paths{"/alice", "3 items"}), status(b));
    EXPECT_EQ("/alice", b->pathEntry()->GetValue().utf8_string());
    EXPECT_EQ(1, logCount(b, "Getting listing for /alice"));
    EXPECT_EQ(1, logCount(b, "Completed listing with 3 items"));

    // Double-click on a folder.
    activateRow(b, "one");
    EXPECT_EQ("/alice/one", b->currentPath());
    EXPECT_EQ((Paths{"only.txt"}), rowNames(b));
    EXPECT_EQ((Paths{"/alice/one", "1 items"}), status(b));

    // Path entry: "/alice/Docs2/x" lies below "/alice/Docs2", not below
    // "/alice/Docs".
    enterPath(b, "/alice/Docs2/x");
    EXPECT_EQ("/alice/Docs2/x", b->currentPath());
    EXPECT_EQ((Paths{"deep.txt"}), rowNames(b));
    EXPECT_EQ((Paths{"/alice", "/alice/one", "/alice/Docs2/x"}), b->history().entries());
    EXPECT_EQ(0, logCount(b, "Couldn't find folder, refresh this folder to continue"));
    EXPECT_EQ(0, listingsOf("/alice/Docs"));

    // Back and Forward, with nothing at the ends.
    command(b, CloudBrowser::ID_BACK);
    EXPECT_EQ("/alice/one", b->currentPath());
    EXPECT_EQ("/alice/one", b->pathEntry()->GetValue().utf8_string());
    command(b, CloudBrowser::ID_BACK);
    EXPECT_EQ("/alice", b->currentPath());
    command(b, CloudBrowser::ID_BACK);
    EXPECT_EQ("/alice", b->currentPath());
    EXPECT_EQ(0, b->history().position());
    command(b, CloudBrowser::ID_FORWARD);
    command(b, CloudBrowser::ID_FORWARD);
    EXPECT_EQ("/alice/Docs2/x", b->currentPath());
    command(b, CloudBrowser::ID_FORWARD);
    EXPECT_EQ(2, b->history().position());
    EXPECT_EQ((Paths{"/alice", "/alice/one", "/alice/Docs2/x"}), b->history().entries());
    EXPECT_EQ((Paths{"/alice/Docs2/x", "1 items"}), status(b));

    // Two Backs, then another folder drops the forward entries.
    command(b, CloudBrowser::ID_BACK);
    command(b, CloudBrowser::ID_BACK);
    select(b, "/alice/Docs");
    EXPECT_EQ((Paths{"/alice", "/alice/Docs"}), b->history().entries());
    EXPECT_EQ(1, b->history().position());

    // A target the tree does not lead to: logged, the current folder is
    // listed again from the server, the typed path still joins the history.
    const int before = listingsOf("/alice/Docs");
    enterPath(b, "/alice/nowhere");
    EXPECT_EQ(1, logCount(b, "Couldn't find folder, refresh this folder to continue"));
    ASSERT_TRUE(pumpUntil([&] { return listingsOf("/alice/Docs") == before + 1; }));
    EXPECT_EQ("/alice/Docs", b->currentPath());
    EXPECT_EQ((Paths{"/alice", "/alice/Docs", "/alice/nowhere", "/alice/Docs"}), b->history().entries());
    EXPECT_TRUE(recorder.seen().empty());
}

TEST_F(CloudBrowserWindow, RefreshAndClearCacheMakeTheNextListingReachTheServer) {
    ModalDialogRecorder recorder;
    CloudBrowser* b = open();
    select(b, "/alice");
    select(b, "/SHARED");
    EXPECT_EQ(1, listingsOf("/alice"));
    select(b, "/alice");
    EXPECT_EQ(1, listingsOf("/alice"));

    // F5: the current folder from the server, and its path once more in the
    // history.
    command(b, CloudBrowser::ID_REFRESH);
    EXPECT_EQ(2, listingsOf("/alice"));
    EXPECT_EQ((Paths{"/alice", "/SHARED", "/alice", "/alice"}), b->history().entries());
    // Every cached listing went with it.
    select(b, "/SHARED");
    EXPECT_EQ(2, listingsOf("/SHARED"));

    CloudBrowser::clearCache();
    select(b, "/alice");
    EXPECT_EQ(3, listingsOf("/alice"));
    select(b, "/SHARED");
    EXPECT_EQ(3, listingsOf("/SHARED"));
}

TEST_F(CloudBrowserWindow, AFailedSubfolderListingIsNotAskedAgainAndNoReloadGraftsOntoIt) {
    ModalDialogRecorder recorder;
    CloudBrowser* b = open();
    select(b, "/alice");
    wxTreeCtrl* tree = b->folderTree();

    // Expanding "/alice" lists it (from the cache); expanding "one" fails.
    tree->Expand(nodeOf(b, "/alice"));
    EXPECT_EQ((Paths{"/alice/Docs", "/alice/Docs2", "/alice/one"}), childPaths(b, nodeOf(b, "/alice")));
    testsrv::Fault fault = testsrv::Fault::withStatus(500);
    fault.times = 1;
    server().setFault("/core/getfilelist", fault);
    tree->Expand(nodeOf(b, "/alice/one"));
    EXPECT_EQ(1, logCount(b, "File Listing Failed"));
    EXPECT_TRUE(childPaths(b, nodeOf(b, "/alice/one")).empty());
    tree->Collapse(nodeOf(b, "/alice/one"));
    tree->Expand(nodeOf(b, "/alice/one"));
    EXPECT_EQ(1, listingsOf("/alice/one"));
    EXPECT_TRUE(childPaths(b, nodeOf(b, "/alice/one")).empty());

    // "Docs2" is listed below its node; then its own list listing fails
    // while it is selected, and a reload of "/alice" (the folder shown)
    // must leave its subfolders alone.
    tree->Expand(nodeOf(b, "/alice/Docs2"));
    EXPECT_EQ((Paths{"/alice/Docs2/x"}), childPaths(b, nodeOf(b, "/alice/Docs2")));
    CloudBrowser::clearCache();
    server().setFault("/core/getfilelist", fault);
    select(b, "/alice/Docs2");
    EXPECT_EQ("/alice", b->currentPath());
    const int before = listingsOf("/alice");
    b->postThreadEvent(CloudBrowser::EVENT_RELOAD, "");
    ASSERT_TRUE(pumpUntil([&] { return listingsOf("/alice") == before + 1; }));
    EXPECT_EQ("/alice", b->currentPath());
    EXPECT_EQ((Paths{"/alice/Docs2/x"}), childPaths(b, nodeOf(b, "/alice/Docs2")));

    // With the folder itself selected, a refresh rebuilds its subfolders.
    server().makeFolder("/alice/Docs2/y");
    select(b, "/alice/one");
    select(b, "/alice/Docs2");
    ASSERT_EQ("/alice/Docs2", b->currentPath());
    EXPECT_EQ((Paths{"/alice/Docs2/x"}), childPaths(b, nodeOf(b, "/alice/Docs2")));
    command(b, CloudBrowser::ID_REFRESH);
    EXPECT_EQ((Paths{"/alice/Docs2/x", "/alice/Docs2/y"}), childPaths(b, nodeOf(b, "/alice/Docs2")));
}

TEST_F(CloudBrowserWindow, WorkerEventsKeepEachThreadsOrderAndUpdateTheUpperRow) {
    ModalDialogRecorder recorder;
    CloudBrowser* b = open();
    select(b, "/alice");

    const int perThread = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([b, t] {
            for (int i = 0; i < perThread; ++i)
                b->postThreadEvent(CloudBrowser::EVENT_LOG, "thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(pumpUntil([&] {
        int n = 0;
        for (const std::string& line : logLines(b))
            n += line.find(" thread ") != std::string::npos ? 1 : 0;
        return n == 3 * perThread;
    }));
    std::vector<int> next(3, 0);
    for (const std::string& line : logLines(b)) {
        const std::size_t at = line.find(" thread ");
        if (at == std::string::npos)
            continue;
        const int t = std::stoi(line.substr(at + 8));
        const int i = std::stoi(line.substr(line.find(" line ", at) + 6));
        EXPECT_EQ(next[static_cast<std::size_t>(t)], i) << line;
        next[static_cast<std::size_t>(t)] = i + 1;
    }

    // Two rows of one key: updates touch the upper one only.
    auto rows = [b] {
        std::vector<Paths> out;
        for (int i = 0; i < b->queueList()->GetItemCount(); ++i)
            out.push_back({b->queueList()->GetItemText(i, 0).utf8_string(),
                           b->queueList()->GetItemText(i, 1).utf8_string(),
                           b->queueList()->GetItemText(i, 2).utf8_string()});
        return out;
    };
    b->postQueueThreadEvent({0, "a.txt", "/alice/a.txt", "first"});
    b->postQueueThreadEvent({0, "a.txt", "/alice/a.txt", "second"});
    b->postQueueThreadEvent({0, "b.txt", "/alice/b.txt", "other"});
    b->postQueueThreadEvent({2, "", "/alice/a.txt", "Done"});
    b->postThreadEvent(CloudBrowser::EVENT_QUEUE, "no payload");
    b->postThreadEvent(7, "unknown kind");
    b->postThreadEvent(CloudBrowser::EVENT_LOG, "marker 1");
    ASSERT_TRUE(pumpUntil([&] { return logCount(b, "marker 1") == 1; }));
    EXPECT_EQ((std::vector<Paths>{{"Done", "a.txt", "/alice/a.txt"},
                                  {"second", "a.txt", "/alice/a.txt"},
                                  {"other", "b.txt", "/alice/b.txt"}}),
              rows());
    b->postQueueThreadEvent({1, "", "/alice/a.txt", ""});
    b->postThreadEvent(CloudBrowser::EVENT_LOG, "marker 2");
    ASSERT_TRUE(pumpUntil([&] { return logCount(b, "marker 2") == 1; }));
    EXPECT_EQ((std::vector<Paths>{{"second", "a.txt", "/alice/a.txt"}, {"other", "b.txt", "/alice/b.txt"}}),
              rows());

    // After "Clear Queue" an update of a cleared row changes nothing.
    command(b, CloudBrowser::ID_CLEAR_QUEUE);
    b->postQueueThreadEvent({2, "", "/alice/b.txt", "Done"});
    b->postQueueThreadEvent({1, "", "/alice/a.txt", ""});
    b->postThreadEvent(CloudBrowser::EVENT_LOG, "marker 3");
    ASSERT_TRUE(pumpUntil([&] { return logCount(b, "marker 3") == 1; }));
    EXPECT_TRUE(rows().empty());

    // Kind 0 lists the folder current when it is handled.
    b->postThreadEvent(CloudBrowser::EVENT_RELOAD, "");
    b->OnLoadList("/alice/Docs", false);
    const int docs = listingsOf("/alice/Docs");
    const int alice = listingsOf("/alice");
    ASSERT_TRUE(pumpUntil([&] { return listingsOf("/alice/Docs") == docs + 1; }));
    EXPECT_EQ(alice, listingsOf("/alice"));

    // "Clear Log" empties the log; later lines appear as usual. A line cut
    // inside a character keeps the text before it.
    command(b, CloudBrowser::ID_CLEAR_LOG);
    EXPECT_TRUE(logLines(b).empty());
    const std::string longText = std::string(1022, 'a') + "\xC3\xA9" + "z";
    b->postThreadEvent(CloudBrowser::EVENT_LOG, longText);
    ASSERT_TRUE(pumpUntil([&] { return !logLines(b).empty(); }));
    ASSERT_EQ(1u, logLines(b).size());
    EXPECT_EQ(1, logCount(b, std::string(1022, 'a')));
}

TEST_F(CloudBrowserWindow, PaneHidingClosingAndDestruction) {
    ModalDialogRecorder recorder;
    CloudBrowser* b = open();
    b->SetSize(1000, 900);
    b->Show();
    ASSERT_TRUE(pumpUntil([&] { return b->IsShownOnScreen(); }));
    auto* splitter = dynamic_cast<wxSplitterWindow*>(b->FindWindow(CloudBrowser::ID_MAIN_SPLITTER));
    ASSERT_NE(nullptr, splitter);
    wxMenuItem* check = b->GetMenuBar()->FindItem(CloudBrowser::ID_LOGS_AND_QUEUES);
    ASSERT_NE(nullptr, check);
    EXPECT_TRUE(check->IsChecked());

    // "Logs and Queues" twice: the pane comes back at 500, wherever the
    // sash was.
    splitter->SetSashPosition(300);
    command(b, CloudBrowser::ID_LOGS_AND_QUEUES);
    EXPECT_FALSE(splitter->IsSplit());
    command(b, CloudBrowser::ID_LOGS_AND_QUEUES);
    EXPECT_TRUE(splitter->IsSplit());
    EXPECT_EQ(500, splitter->GetSashPosition());

    // The close box hides the window; rows still arrive.
    EXPECT_TRUE(b->Close());
    EXPECT_FALSE(b->IsShown());
    b->postQueueThreadEvent({0, "a.txt", "/alice/a.txt", "Queued"});
    ASSERT_TRUE(pumpUntil([&] { return b->queueList()->GetItemCount() == 1; }));
    wxWeakRef<wxFrame> first(b);
    EXPECT_TRUE(first);

    // Ended as a new sign-in ends it: closed by force (it hides), deleted
    // at once. The next window starts empty and signs in again.
    const std::size_t signIns = server().requestCount("/core/loginguest");
    b->Close(true);
    EXPECT_TRUE(first);
    delete b;
    m_opened.clear();
    EXPECT_FALSE(first);
    CloudBrowser* second = open();
    EXPECT_EQ(0, second->queueList()->GetItemCount());
    EXPECT_TRUE(second->history().entries().empty());
    EXPECT_GT(server().requestCount("/core/loginguest"), signIns);
    EXPECT_EQ((Paths{"/EXTERNAL", "/SHARED", "/alice"}), childPaths(second, second->folderTree()->GetRootItem()));

    // With the exiting flag set, closing destroys it and releases the store.
    m_host.m_exiting = true;
    wxWeakRef<wxFrame> ref(second);
    second->Close(true);
    ASSERT_TRUE(pumpUntil([&] { return !ref; }));
    m_opened.clear();
    EXPECT_FALSE(browserDataStoreExists());
}

// A name holding a right-to-left override, a line break or a zero-width
// space is shown escaped in the list, the tree and the status bar (an .exe
// does not read as a .txt, a line break does not pass for a blank), while
// the window still goes by the real name: the escaped folder opens and
// lists the server's folder of the real name.
TEST_F(CloudBrowserWindow, NamesWithControlOrFormatCharactersAreShownEscapedAndStillUsable) {
    const std::string rlo = "\xE2\x80\xAE";
    const std::string zwsp = "\xE2\x80\x8B";
    server().writeFile("/alice/Odd/rlo" + rlo + "txt.exe", "exe");
    server().writeFile("/alice/Odd/two\nlines.txt", "nl");
    server().writeFile("/alice/Odd/zw" + zwsp + "dir/inner.txt", "inner");
    ModalDialogRecorder recorder;
    CloudBrowser* b = open();
    select(b, "/alice");
    activateRow(b, "Odd");
    Paths rows = rowNames(b);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ((Paths{"rlo\\u202Etxt.exe", "two\\nlines.txt", "zw\\u200Bdir"}), rows);

    // Opening the folder by its shown row lists the real one and grows the
    // tree down to it.
    activateRow(b, "zw\\u200Bdir");
    EXPECT_EQ("/alice/Odd/zw" + zwsp + "dir", b->currentPath());
    EXPECT_EQ((Paths{"inner.txt"}), rowNames(b));
    EXPECT_EQ((Paths{"/alice/Odd/zw\\u200Bdir", "1 items"}), status(b));
    const wxTreeItemId folder = nodeOf(b, "/alice/Odd/zw" + zwsp + "dir");
    ASSERT_TRUE(folder.IsOk());
    EXPECT_EQ("zw\\u200Bdir", b->folderTree()->GetItemText(folder).utf8_string());
    EXPECT_TRUE(recorder.seen().empty());
}

TEST_F(CloudBrowserWindow, DoubleClickOnAFileOpensItForEditingButNotALauncher) {
    server().writeFile("/alice/Docs/run.desktop", "[Desktop Entry]\nExec=false\n");
    server().writeFile("/alice/Docs/b.txt", "bee");
    ModalDialogRecorder recorder;
    BrowserRecorder opened;
    CloudBrowser* b = open();
    select(b, "/alice");
    activateRow(b, "Docs");
    ASSERT_EQ((Paths{"b.txt", "n.txt", "run.desktop"}), rowNames(b));

    activateRow(b, "run.desktop");
    activateRow(b, "n.txt");
    const std::vector<std::string> lines = opened.waitForLines(1);
    ASSERT_EQ(1u, lines.size());
    const std::string webEdit = m_dir.file("data") + "/webedit/";
    EXPECT_EQ(0u, lines[0].find(webEdit)) << lines[0];
    EXPECT_EQ("/n.txt", lines[0].substr(lines[0].size() - 6));
    std::ifstream file(lines[0]);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ("note", content);
    EXPECT_EQ(1, logCount(b, "Quick Edit Item n.txt OK"));
    EXPECT_EQ(1, logCount(b, "Quick Edit Item run.desktop Failed"));

    // The launcher was downloaded next to it, not opened.
    wxArrayString found;
    wxDir::GetAllFiles(wxString::FromUTF8(webEdit), &found, "run.desktop");
    EXPECT_EQ(1u, found.size());
    activateRow(b, "b.txt");
    const std::vector<std::string> after = opened.waitForLines(2);
    ASSERT_EQ(2u, after.size());
    EXPECT_EQ("/b.txt", after[1].substr(after[1].size() - 6));
}

} // namespace
