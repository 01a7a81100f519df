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
    pumpUntil([&] { return browser->IsIconized(); });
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

// Lets each properties dialog run its modal loop for real and calls the
// test's function once the loop runs, with the dialog's path.
class PropertiesRunHook : public wxModalDialogHook {
public:
    explicit PropertiesRunHook(std::function<void(PropertiesDialog*)> onRun) : m_onRun(std::move(onRun)) { Register(); }
    ~PropertiesRunHook() override { Unregister(); }
    std::vector<std::string> runs;

protected:
    int Enter(wxDialog* dialog) override {
        // The window's own boxes (its failed sign-in) are answered unseen.
        if (dynamic_cast<wxMessageDialog*>(dialog))
            return wxID_OK;
        if (auto* properties = dynamic_cast<PropertiesDialog*>(dialog)) {
            runs.push_back(properties->serverPath());
            wxTheApp->CallAfter([this, properties] { m_onRun(properties); });
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}

private:
    std::function<void(PropertiesDialog*)> m_onRun;
};

TEST_F(HubTest, PropertiesTwiceKeepsOneDialogWithTheSecondPath) {
    observe();
    LogCapture log("Sync");
    PropertiesRunHook hook([](PropertiesDialog* d) { d->EndModal(wxID_OK); });
    postAndWait(SHOW_CVPROPERTIES_DIALOG, "/anna/first.txt", 1);
    PropertiesDialog* first = hub->propertiesDialog();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("/anna/first.txt", first->serverPath());
    EXPECT_EQ("Cirvault", first->appName());
    postAndWait(SHOW_CVPROPERTIES_DIALOG, "/anna/second.txt", 1);
    ASSERT_NE(nullptr, hub->propertiesDialog());
    EXPECT_EQ("/anna/second.txt", hub->propertiesDialog()->serverPath());
    EXPECT_EQ((std::vector<std::string>{"/anna/first.txt", "/anna/second.txt"}), hook.runs);
    int dialogs = 0;
    EXPECT_TRUE(pumpUntil([&] {
        dialogs = 0;
        for (wxWindow* w : wxTopLevelWindows)
            dialogs += dynamic_cast<PropertiesDialog*>(w) != nullptr;
        return dialogs == 1;
    }));
    postAndWait(SHOW_CVPROPERTIES_DIALOG, "", 1);
    EXPECT_TRUE(log.contains("OnShowCVPropertiesDialog Server path empty"));
    EXPECT_EQ(2u, hook.runs.size());
}

TEST_F(HubTest, PropertiesRequestDuringTheModalRunEndsItAndShowsTheNewPath) {
    observe();
    int runsSeen = 0;
    PropertiesRunHook hook([&runsSeen](PropertiesDialog* d) {
        if (++runsSeen == 1) {
            // A second request arrives while the first dialog runs.
            uiPostEvent(SHOW_CVPROPERTIES_DIALOG, "/anna/second.txt", 1, false);
        } else {
            d->EndModal(wxID_OK);
        }
    });
    postAndWait(SHOW_CVPROPERTIES_DIALOG, "/anna/first.txt", 1);
    ASSERT_TRUE(waitForSeen(2));
    // Both requests handled, the second one served after the first run.
    ASSERT_TRUE(pumpUntil([&] { return hook.runs.size() == 2 && !hub->propertiesDialog()->IsModal(); }));
    EXPECT_EQ((std::vector<std::string>{"/anna/first.txt", "/anna/second.txt"}), hook.runs);
    EXPECT_EQ("/anna/second.txt", hub->propertiesDialog()->serverPath());
    // The first dialog is gone once the toolkit has deleted it.
    EXPECT_TRUE(pumpUntil([&] {
        int dialogs = 0;
        for (wxWindow* w : wxTopLevelWindows)
            dialogs += dynamic_cast<PropertiesDialog*>(w) != nullptr;
        return dialogs == 1;
    }));
}

} // namespace

namespace {

TEST_F(HubTest, ExitDuringAPropertiesRunEndsTheRunAndClosesEveryWindow) {
    observe();
    PropertiesRunHook hook([this](PropertiesDialog*) { app().ProcessExit(); });
    postAndWait(SHOW_CVPROPERTIES_DIALOG, "/anna/first.txt", 1);
    // The run ended, and the hub went with its dialog once the run had
    // returned.
    EXPECT_TRUE(pumpUntil([] { return wxTopLevelWindows.empty(); }));
    hub = nullptr;
    EXPECT_EQ(std::vector<std::string>{"/anna/first.txt"}, hook.runs);
    uiPostEvent(SHOW_CVPROPERTIES_DIALOG, "/anna/late.txt", 1, false);
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(1u, hook.runs.size());
}

} // namespace
