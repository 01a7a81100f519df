// The hub's window openers: the file browser, the share dialogs and the
// properties dialog (still a stand-in of the program).
#include "CVDefs.h"
#include "FSEvents.h"
#include "HubTestSupport.h"
#include "HubWindows.h"
#include "TestServer.h"
#include "WindowTestSupport.h"

#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <functional>

using namespace Orvane::Sync;

namespace {

int countBrowsers() {
    int n = 0;
    for (wxWindow* w : wxTopLevelWindows)
        n += dynamic_cast<CloudBrowser*>(w) != nullptr && !w->IsBeingDeleted();
    return n;
}

TEST_F(HubTest, FileBrowserWithoutAccountShowsTheBoxAndMakesNoBrowser) {
    observe();
    ModalDialogRecorder recorder;
    engine.serverURL.clear();
    postAndWait(SHOW_FILEBROWSER, "", 0);
    ASSERT_EQ(1u, recorder.seen().size());
    EXPECT_EQ("message", recorder.seen()[0].kind);
    EXPECT_EQ("ERROR", recorder.seen()[0].caption);
    EXPECT_EQ("Account not configured", recorder.seen()[0].text);
    EXPECT_EQ(std::vector<std::string>{"OK"}, recorder.seen()[0].buttons);
    EXPECT_EQ(nullptr, app().m_cloudBrowser);
    EXPECT_EQ(0, countBrowsers());
}

TEST_F(HubTest, FileBrowserTwiceShowsAndRaisesOneBrowser) {
    observe();
    ModalDialogRecorder recorder;
    // The browser signs in with the engine's account when it is made.
    testsrv::TestServer server;
    server.addAccount("anna", "geheim");
    engine.serverURL = server.baseUrl();
    (*engine.settings.front())[Cirvault::URL_KEY] = server.baseUrl();
    (*engine.settings.front())[Cirvault::PROFILE_KEY] = "anna";
    (*engine.settings.front())[Cirvault::PASSWORD_KEY] = "geheim";
    postAndWait(SHOW_FILEBROWSER, "", 0);
    ASSERT_NE(nullptr, app().m_cloudBrowser);
    CloudBrowser* browser = app().m_cloudBrowser;
    ASSERT_TRUE(pumpUntil([&] { return browser->IsShownOnScreen(); }));
    // Minimised, the second request brings it back.
    browser->Iconize(true);
    ASSERT_TRUE(pumpUntil([&] { return browser->IsIconized(); }));
    postAndWait(SHOW_FILEBROWSER, "", 0);
    EXPECT_EQ(browser, app().m_cloudBrowser);
    EXPECT_EQ(1, countBrowsers());
    EXPECT_TRUE(browser->IsShown());
    EXPECT_TRUE(pumpUntil([&] { return !browser->IsIconized(); }));
    EXPECT_TRUE(recorder.seen().empty());
    // The direct opener, as the main window calls it, keeps the same one.
    hub->OnCloudBrowser();
    EXPECT_EQ(1, countBrowsers());
}

class ShareOpenerTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        WxSyncApp& a = app();
        a.m_sharingController = new SharingController();
        a.m_advancedShareDialog = new DialogAdvancedShare(a.m_sharingController, nullptr, 10000,
                                                          "Advanced Sharing Dialog", wxPoint(400, 400),
                                                          wxSize(400, 300), wxCAPTION);
        a.m_quickShareDialog = new DialogQuickShare(a.m_sharingController, postEventDelegateHandler, 21, nullptr,
                                                    10090, "Cirvault share", wxDefaultPosition, wxSize(600, 200),
                                                    wxCAPTION);
        observe();
    }
};

TEST_F(ShareOpenerTest, AdvancedSharingTakesTheFolderFlagOfTheLastQuickShareRequest) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> posts; // number, value; quick-share posts have an empty path
        bool folder;
    };
    const Case cases[] = {
        {"advanced first", {{SHOW_SHARING_ADVANCED_DIALOG, 0}}, false},
        {"empty folder path", {{SHOW_QUICKSHARE_DIALOG, 1}, {SHOW_SHARING_ADVANCED_DIALOG, 0}}, true},
        {"folder then file", {{SHOW_QUICKSHARE_DIALOG, 1}, {SHOW_QUICKSHARE_DIALOG, 0}, {SHOW_SHARING_ADVANCED_DIALOG, 0}},
         false},
    };
    for (const auto& c : cases) {
        // A fresh hub for each case: the flag starts false.
        closeAll();
        SetUp();
        LogCapture log("Sync");
        for (const auto& post : c.posts)
            postAndWait(post.first, post.first == SHOW_SHARING_ADVANCED_DIALOG ? "advanced show" : "", post.second);
        // Shown and refreshed once, with the folder flag in its title; the
        // controller holds no share here.
        DialogAdvancedShare* advanced = app().m_advancedShareDialog;
        EXPECT_TRUE(advanced->IsShown()) << c.name;
        EXPECT_EQ(c.folder, advanced->isFolder()) << c.name;
        EXPECT_EQ(std::string(c.folder ? "Manage share for folder - " : "Manage share for file - ") + "not found",
                  advanced->GetTitle().utf8_string())
            << c.name;
        EXPECT_TRUE(app().m_quickShareDialog->shownPath().empty()) << c.name;
        EXPECT_FALSE(app().m_quickShareDialog->IsShown()) << c.name;
        if (c.posts.size() > 1) {
            EXPECT_TRUE(log.contains("OnQuickShareDialogOrvane path empty")) << c.name;
        }
    }
}

// The opener hands the path and the engine's settings to the quick share
// window, which signs in with them, shares the item and shows its link.
TEST_F(ShareOpenerTest, QuickShareShowsThePathWithTheSettingsAndTheApplicationName) {
    testsrv::TestServer server;
    server.addAccount("anna", "geheim");
    const std::string path = "/anna/Berichte Zürich.txt";
    server.writeFile(path, "bericht");
    (*engine.settings.front())[Cirvault::URL_KEY] = server.baseUrl();
    (*engine.settings.front())[Cirvault::PROFILE_KEY] = "anna";
    (*engine.settings.front())[Cirvault::PASSWORD_KEY] = "geheim";
    postAndWait(SHOW_QUICKSHARE_DIALOG, path, 0);
    DialogQuickShare* dialog = app().m_quickShareDialog;
    EXPECT_EQ(path, dialog->shownPath());
    EXPECT_FALSE(dialog->shownShareId().empty());
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_FALSE(hub->sharedItemIsFolder());
    // The dialog's advanced button posts 21 through its delegate.
    postEventDelegateHandler(SHOW_SHARING_ADVANCED_DIALOG, "advanced show", 0);
    ASSERT_TRUE(waitForSeen(2));
    EXPECT_EQ(SHOW_SHARING_ADVANCED_DIALOG, seen.back().number);
    // The advanced window shows the share the quick share window made.
    EXPECT_TRUE(app().m_advancedShareDialog->IsShown());
    EXPECT_EQ(dialog->shownShareId(), app().m_advancedShareDialog->shownShareId());
    EXPECT_EQ("Manage share for file - Berichte Zürich.txt", app().m_advancedShareDialog->GetTitle().utf8_string());
}

TEST_F(HubTest, MissingShareDialogsAreLogged) {
    observe();
    LogCapture log("Sync");
    postAndWait(SHOW_QUICKSHARE_DIALOG, "/a", 1);
    postAndWait(SHOW_SHARING_ADVANCED_DIALOG, "advanced show", 0);
    EXPECT_TRUE(log.contains("OnQuickShareDialogQuickshare dialog not initialized"));
    EXPECT_TRUE(log.contains("OnAdvancedSharingDialogAdvanced Share dialog not initialized"));
    // No quick-share dialog: the request stops before it sets the flag.
    EXPECT_FALSE(hub->sharedItemIsFolder());
}

int propertiesWindows() {
    int count = 0;
    for (wxWindow* w : wxTopLevelWindows)
        count += dynamic_cast<PropertiesDialog*>(w) != nullptr && !w->IsBeingDeleted();
    return count;
}

// The properties window runs beside the other windows, without a modal
// loop: each request shows one window, the newest path's.
TEST_F(HubTest, PropertiesTwiceKeepsOneDialogWithTheSecondPath) {
    observe();
    LogCapture log("Sync");
    // The window's own box (no server here) is answered unseen.
    ModalDialogRecorder boxes;
    postAndWait(SHOW_CVPROPERTIES_DIALOG, "/anna/first.txt", 1);
    PropertiesDialog* first = hub->propertiesDialog();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("/anna/first.txt", first->serverPath());
    EXPECT_EQ("Cirvault", first->appName());
    EXPECT_TRUE(first->IsShown());
    EXPECT_FALSE(first->IsModal());
    postAndWait(SHOW_CVPROPERTIES_DIALOG, "/anna/second.txt", 1);
    ASSERT_NE(nullptr, hub->propertiesDialog());
    EXPECT_EQ("/anna/second.txt", hub->propertiesDialog()->serverPath());
    EXPECT_TRUE(hub->propertiesDialog()->IsShown());
    EXPECT_TRUE(pumpUntil([&] { return propertiesWindows() == 1; }));
    postAndWait(SHOW_CVPROPERTIES_DIALOG, "", 1);
    EXPECT_TRUE(log.contains("OnShowCVPropertiesDialog Server path empty"));
    EXPECT_EQ("/anna/second.txt", hub->propertiesDialog()->serverPath());
}

// A request that comes while a dialog runs modally (here one of the held
// window's own) leaves the held window alone until the run has returned,
// then shows the new path.
TEST_F(HubTest, PropertiesRequestDuringAModalRunIsServedAfterTheRun) {
    observe();
    ModalDialogRecorder boxes;
    postAndWait(SHOW_CVPROPERTIES_DIALOG, "/anna/first.txt", 1);
    PropertiesDialog* first = hub->propertiesDialog();
    ASSERT_NE(nullptr, first);
    // Destroyed with its parent.
    auto* inner = new wxDialog(first, wxID_ANY, "Previous Versions");
    bool keptDuringRun = false;
    boxes.answer({wxID_NONE});
    inner->CallAfter([&] {
        uiPostEvent(SHOW_CVPROPERTIES_DIALOG, "/anna/second.txt", 1, false);
        const bool handled = waitForSeen(2);
        // Idle time inside the run passes too.
        for (int i = 0; i < 3; ++i)
            wxTheApp->Yield(true);
        keptDuringRun = handled && hub->propertiesDialog() == first && propertiesWindows() == 1;
        inner->EndModal(wxID_OK);
    });
    inner->ShowModal();
    EXPECT_TRUE(keptDuringRun);
    ASSERT_TRUE(pumpUntil([&] {
        return hub->propertiesDialog() != nullptr && hub->propertiesDialog()->serverPath() == "/anna/second.txt";
    }));
    EXPECT_TRUE(hub->propertiesDialog()->IsShown());
    EXPECT_TRUE(pumpUntil([&] { return propertiesWindows() == 1; }));
}

} // namespace

namespace {

TEST_F(HubTest, ExitWithAPropertiesWindowOpenClosesEveryWindow) {
    observe();
    ModalDialogRecorder boxes;
    postAndWait(SHOW_CVPROPERTIES_DIALOG, "/anna/first.txt", 1);
    ASSERT_NE(nullptr, hub->propertiesDialog());
    app().ProcessExit();
    // The hub went, and its properties window with it.
    EXPECT_TRUE(pumpUntil([] { return wxTopLevelWindows.empty(); }));
    hub = nullptr;
    uiPostEvent(SHOW_CVPROPERTIES_DIALOG, "/anna/late.txt", 1, false);
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(wxTopLevelWindows.empty());
}

} // namespace
