// The hub's file-browser opener when the browser cannot sign in: the box
// says whether the server cannot be reached or refused the credentials, no
// empty browser is kept, a request made while the box is open makes no
// second browser, and an exit begun meanwhile leaves none behind.
#include "BrowserTestSupport.h"
#include "CVDefs.h"
#include "FSEvents.h"
#include "HubTestSupport.h"
#include "TestServer.h"
#include "WindowTestSupport.h"

#include <wx/listctrl.h>
#include <wx/statusbr.h>

#include <memory>
#include <string>

using namespace Orvane::Sync;

namespace {

// The browser windows that exist and are not on their way out.
int openerTestLiveBrowsers() {
    int n = 0;
    for (wxWindow* w : wxTopLevelWindows)
        n += dynamic_cast<CloudBrowser*>(w) != nullptr && !w->IsBeingDeleted();
    return n;
}

class BrowserOpenerSignIn : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        m_server = std::make_unique<testsrv::TestServer>();
        m_server->addAccount("anna", "geheim");
        useAccount("geheim");
    }
    void TearDown() override {
        HubTest::TearDown();
        m_server.reset();
    }

    void useAccount(const std::string& password) {
        engine.serverURL = m_server->baseUrl();
        (*engine.settings.front())[Cirvault::URL_KEY] = m_server->baseUrl();
        (*engine.settings.front())[Cirvault::PROFILE_KEY] = "anna";
        (*engine.settings.front())[Cirvault::PASSWORD_KEY] = password;
    }

    // The server goes away and its port refuses connections (a stopped
    // server object still holds the port).
    void stopServer() { m_server.reset(); }

    std::unique_ptr<testsrv::TestServer> m_server;
};

TEST_F(BrowserOpenerSignIn, TheBoxTellsWhyAndNoEmptyBrowserIsKept) {
    struct Case {
        const char* name;
        bool serverGone;
        const char* password;
        const char* caption;
        const char* says;
    };
    const Case cases[] = {
        {"server stopped", true, "geheim", "Server cannot be reached", "ZELK-50030-Unable to connect to Server"},
        {"wrong password", false, "wrong", "Error", "Failed to Login with credentials, please relogin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        useAccount(c.password);
        if (c.serverGone)
            stopServer();
        ModalDialogRecorder boxes;
        hub->OnCloudBrowser();
        ASSERT_EQ(1u, boxes.seen().size());
        EXPECT_EQ(c.caption, boxes.seen()[0].caption);
        EXPECT_NE(std::string::npos, boxes.seen()[0].text.find(c.says)) << boxes.seen()[0].text;
        EXPECT_EQ(wxICON_ERROR, boxes.seen()[0].icon);
        EXPECT_EQ(nullptr, app().m_cloudBrowser);
        EXPECT_TRUE(pumpUntil([] { return openerTestLiveBrowsers() == 0; }));
        // The next request tries again, and tells again.
        hub->OnCloudBrowser();
        EXPECT_EQ(2u, boxes.seen().size());
        EXPECT_EQ(nullptr, app().m_cloudBrowser);
        EXPECT_TRUE(pumpUntil([] { return openerTestLiveBrowsers() == 0; }));
    }
    // Once the server lets the user in, the browser opens and is kept.
    TearDown();
    SetUp();
    ModalDialogRecorder boxes;
    hub->OnCloudBrowser();
    EXPECT_TRUE(boxes.seen().empty());
    ASSERT_NE(nullptr, app().m_cloudBrowser);
    EXPECT_TRUE(app().m_cloudBrowser->signedIn());
    EXPECT_EQ(1, openerTestLiveBrowsers());
}

// The report's case: while the first request's box is open (its loop
// serves the tray), the file browser is asked for again.
TEST_F(BrowserOpenerSignIn, ARequestWhileTheBoxIsOpenMakesNoSecondBrowser) {
    stopServer();
    ModalDialogRecorder boxes;
    int browsersDuringBox = -1;
    boxes.answer(ModalDialogRecorder::Answer(wxID_OK, std::string(), [&] {
        hub->OnCloudBrowser();
        browsersDuringBox = openerTestLiveBrowsers();
    }));
    hub->OnCloudBrowser();
    EXPECT_EQ(1u, boxes.seen().size()) << "the second request signed in again";
    // Only the browser being made existed meanwhile.
    EXPECT_EQ(1, browsersDuringBox);
    EXPECT_EQ(nullptr, app().m_cloudBrowser);
    EXPECT_TRUE(pumpUntil([] { return openerTestLiveBrowsers() == 0; }));
}

// Exit while the box is open: the browser made under the box is not shown
// and does not stay.
TEST_F(BrowserOpenerSignIn, AnExitWhileTheBoxIsOpenLeavesNoBrowser) {
    stopServer();
    ModalDialogRecorder boxes;
    boxes.answer(ModalDialogRecorder::Answer(wxID_OK, std::string(), [&] { app().ProcessExit(); }));
    hub->OnCloudBrowser();
    EXPECT_EQ(1u, boxes.seen().size());
    EXPECT_EQ(nullptr, app().m_cloudBrowser);
    EXPECT_TRUE(pumpUntil([] { return wxTopLevelWindows.empty(); }));
    hub = nullptr;
}

// Once the exit has begun a request makes no browser.
TEST_F(BrowserOpenerSignIn, NoBrowserIsMadeOnceTheExitHasBegun) {
    ModalDialogRecorder boxes;
    app().m_exiting = true;
    hub->OnCloudBrowser();
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_EQ(nullptr, app().m_cloudBrowser);
    EXPECT_EQ(0, openerTestLiveBrowsers());
    EXPECT_FALSE(app().m_cloudBrowserOpening);
}

// The window itself, made while its server is down: besides the box, its
// status bar and its log say that the server cannot be reached.
class BrowserWindowUnreachable : public BrowserWindowFixture {};

TEST_F(BrowserWindowUnreachable, TheStatusBarAndTheLogSayWhy) {
    // Gone, so that its port refuses connections.
    m_server.reset();
    ModalDialogRecorder boxes;
    CloudBrowser* b = open();
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Server cannot be reached", boxes.seen()[0].caption);
    EXPECT_FALSE(b->signedIn());
    EXPECT_EQ("Server cannot be reached", status(b)[0]);
    const std::vector<std::string> lines = logLines(b);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("Server cannot be reached: ")) << lines[0];
    EXPECT_EQ(0, b->fileList()->GetItemCount());
}

} // namespace
