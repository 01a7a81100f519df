// The application's update check with its boxes, against the test server's
// manifest over TLS: the download offered and taken, offered and declined,
// and refused for addresses that are not https.
#include "Branding.h"
#include "HubTestSupport.h"
#include "RoutesUpdate.h"
#include "TempDir.h"
#include "TestServer.h"
#include "UtilPath.h"
#include "WindowTestSupport.h"
#include "common/TrustedTls.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <memory>

namespace {

// Runs the application's update check against a local TLS server whose manifest each test writes
// first. The check is a direct call that returns after its boxes have closed, so answers are
// queued beforehand and the recorders are read afterwards. The manifest address and the update
// flag outlive a single test, so the fixture sets them before each one and puts them back after
// it.
const std::string LINK = "https://downloads.example/sync-21.4.deb";

class UpdatePrompt : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        m_pki = std::make_unique<testsrv::TempDir>("pki");
        m_server = std::make_unique<testsrv::TestServer>(testfiles::trustedHttpsOptions(m_pki->path()));
        Orvane::Sync::Custom::gUpdateURL = m_server->baseUrl() + testsrv::UPDATE_MANIFEST_PATH;
        app().m_updateAvailable = false;
    }
    // The built-in address returns here, so later tests do not ask a server that is gone.
    void TearDown() override {
        Orvane::Sync::Custom::gUpdateURL = builtInBranding().updateURL;
        app().m_updateAvailable = false;
        HubTest::TearDown();
    }

    // Can be called again within a test, as the case loop does to change the offer before each
    // check.
    void manifest(const std::string& version, const std::string& link) {
        testsrv::setUpdateManifest(*m_server, {{{"version", version}, {"linuxurl", link}}});
    }

    // Declared before the server, which uses files from this directory: members are destroyed in
    // reverse order, so the server goes first.
    std::unique_ptr<testsrv::TempDir> m_pki;
    std::unique_ptr<testsrv::TestServer> m_server;
};

TEST_F(UpdatePrompt, YesOpensTheLinkTellsAndExits) {
    manifest("21.4.0.0", LINK);
    BrowserRecorder browser;
    ModalDialogRecorder boxes;
    // Only the question gets a queued answer; the second box just informs.
    boxes.answer({wxID_YES});
    EXPECT_TRUE(app().checkForUpdates(true));
    EXPECT_TRUE(app().m_updateAvailable);
    // Fatal on purpose, since both boxes are indexed below.
    ASSERT_EQ(2u, boxes.seen().size());
    EXPECT_EQ("Cirvault Sync: New Update Available", boxes.seen()[0].caption);
    EXPECT_EQ("A new sync application is now available. Updating is highly recommended. Download the new version "
              "now?",
              boxes.seen()[0].text);
    EXPECT_EQ((std::vector<std::string>{"Yes", "No"}), boxes.seen()[0].buttons);
    EXPECT_EQ("Download Started", boxes.seen()[1].caption);
    EXPECT_EQ("Please start the installer once download is complete. Sync will now exit.", boxes.seen()[1].text);
    EXPECT_EQ(wxICON_INFORMATION, boxes.seen()[1].icon);
    EXPECT_EQ(std::vector<std::string>{LINK}, browser.waitForLines(1));
    // The application's orderly exit: every window goes, the loop would end.
    EXPECT_TRUE(app().m_exiting.load());
    EXPECT_TRUE(pumpUntil([] { return wxTopLevelWindows.empty(); }));
    // The exit destroyed the window hub pointed to, so the fixture's teardown must not find the
    // old pointer.
    hub = nullptr;
}

TEST_F(UpdatePrompt, NoKeepsRunningAndRemembersTheUpdate) {
    // Newer by the last part alone: 7485 against the 7484 that the "same version" case below
    // treats as not newer.
    manifest("21.3.0.7485", LINK);
    ModalDialogRecorder boxes;
    boxes.answer({wxID_NO});
    EXPECT_TRUE(app().checkForUpdates(true));
    EXPECT_EQ(1u, boxes.seen().size());
    EXPECT_TRUE(app().m_updateAvailable);
    EXPECT_FALSE(app().m_exiting.load());
    // The settings window is still the same object, so declining closed nothing.
    EXPECT_EQ(hub, app().m_settingsDialog.get());
}

TEST_F(UpdatePrompt, NotNewerOrNotHttpsOrNoServerShowsNothing) {
    struct Case {
        std::string name;
        std::string address; // empty: the server's manifest
        std::string version;
        std::string link;
    };
    const std::string httpAddress =
        "http://" + m_server->baseUrl().substr(std::string("https://").size()) + testsrv::UPDATE_MANIFEST_PATH;
    const Case cases[] = {
        {"same version", "", "21.3.0.7484", LINK},
        {"http manifest address", httpAddress, "99.0.0.0", LINK},
        {"http download link", "", "99.0.0.0", "http://downloads.example/x.deb"},
        {"file download link", "", "99.0.0.0", "file:///tmp/x.deb"},
        {"no server", "https://127.0.0.1:1" + testsrv::UPDATE_MANIFEST_PATH, "99.0.0.0", LINK},
    };
    // Both recorders span the whole loop, so a box or a browser launch from one case is not lost
    // when the next begins.
    BrowserRecorder browser;
    ModalDialogRecorder boxes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manifest(c.version, c.link);
        // Set anew on each pass, because the previous case may have left another address behind.
        Orvane::Sync::Custom::gUpdateURL =
            c.address.empty() ? m_server->baseUrl() + testsrv::UPDATE_MANIFEST_PATH : c.address;
        EXPECT_FALSE(app().checkForUpdates(true));
        EXPECT_FALSE(app().m_updateAvailable);
        EXPECT_TRUE(boxes.seen().empty());
    }
    // Nothing was opened: the first line the browser records is this one.
    Orvane::Util::launchDefaultBrowser("https://marker.example/");
    // A link opened by a case above would take the first line and push the marker down, failing
    // this comparison.
    EXPECT_EQ(std::vector<std::string>{"https://marker.example/"}, browser.waitForLines(1));
}

} // namespace
