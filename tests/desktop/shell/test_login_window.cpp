// The login form on the hub window with the test engine: the three modes'
// rows and labels, the address check from typed keys, the device-code
// failure path and the single-sign-on cookie that nobody waited for.
#include "HubTestSupport.h"
#include "LoginTestSupport.h"

#include "CVConnectorNetwork.h"
#include "CVDefs.h"
#include "FSEvents.h"
#include "TempDir.h"
#include "common/TrustedTls.h"

#include <wx/uiaction.h>

#include <cstdio>

namespace {

using Orvane::Sync::LoginMode;

// A new fixture object is made for each test, so boxes starts out fresh every time. Tests rely on
// that when they expect exactly one recorded box or read seen()[0].
class LoginWindow : public HubTest {
protected:
    // The base SetUp has to run first, because it supplies the hub that is then mapped on screen.
    // A failed ASSERT here keeps the test body from running, so no test works on an unmapped
    // window.
    void SetUp() override {
        HubTest::SetUp();
        ASSERT_TRUE(showMapped(hub));
    }
    ModalDialogRecorder boxes;
};

// Walks through the modes by clicking the form's own links, checking rows, labels and layout after
// every switch. The same two link controls are relabelled from mode to mode, so the link to click
// must be looked up again each time.
TEST_F(LoginWindow, EachModeShowsItsLabelsAndRows) {
    LoginForm form(hub);
    struct Row {
        LoginMode mode;
        bool account, password;
        const char* button;
        const char* deviceLink;
        const char* ssoLink;
        const char* shot;
    };
    // Row order matters, since each mode is reached from the one before. The device-code row
    // leaves "Use SSO" on offer, which leads to the second row; that one leaves "Use Password",
    // which leads to the third. A reordered table still works as long as the previous mode offers
    // a link to the next.
    const Row rows[] = {
        {LoginMode::DeviceCode, true, false, "Request Access", "Use Password", "Use SSO", "login-mode-device-code"},
        {LoginMode::SingleSignOn, false, false, "Login with SSO", "Use Password", "Use Device Authorization Code",
         "login-mode-sso"},
        {LoginMode::Password, true, true, "Login", "Use Device Authorization Code", "Use SSO", "login-mode-password"},
    };
    // Where the mode links stand with every row shown.
    const int deviceLinkY = form.deviceLink->GetPosition().y;
    std::vector<std::string> shots;
    for (const Row& row : rows) {
        // The link that leads to the mode is the one whose label names it.
        wxHyperlinkCtrl* link = nullptr;
        // The match is made on the URL, which the checks further down require to equal the label.
        // If neither link leads to the wanted mode, link stays null and the assertion stops the
        // test before the click.
        for (wxHyperlinkCtrl* l : {form.deviceLink, form.ssoLink}) {
            const wxString url = l->GetURL();
            if ((row.mode == LoginMode::DeviceCode && url == "Use Device Authorization Code") ||
                (row.mode == LoginMode::SingleSignOn && url == "Use SSO") ||
                (row.mode == LoginMode::Password && url == "Use Password"))
                link = l;
        }
        ASSERT_NE(nullptr, link) << row.button;
        form.click(link);
        EXPECT_EQ(row.mode, hub->authMode()) << row.button;
        EXPECT_EQ(row.account, form.account->IsShown()) << row.button;
        EXPECT_EQ(row.password, form.password->IsShown()) << row.button;
        EXPECT_EQ(row.button, form.button->GetLabel().utf8_string());
        EXPECT_EQ(row.deviceLink, form.deviceLink->GetLabel().utf8_string());
        EXPECT_EQ(row.deviceLink, form.deviceLink->GetURL().utf8_string());
        EXPECT_EQ(row.ssoLink, form.ssoLink->GetLabel().utf8_string());
        EXPECT_EQ(row.ssoLink, form.ssoLink->GetURL().utf8_string());
        // The password row keeps its space; the account row gives it up.
        if (row.account)
            EXPECT_EQ(deviceLinkY, form.deviceLink->GetPosition().y) << row.button;
        else
            EXPECT_GT(deviceLinkY, form.deviceLink->GetPosition().y) << row.button;
        // These controls are handed to the screenshot helper as the texts of the shot. The window
        // just before the account field in sibling order joins them only in modes that show the
        // account row.
        std::vector<wxWindow*> texts{form.button, form.deviceLink, form.ssoLink};
        if (row.account)
            texts.push_back(form.account->GetPrevSibling());
        shots.push_back(screenshotOfWindow(hub, row.shot, texts));
        EXPECT_FALSE(shots.back().empty());
    }
    for (const std::string& s : shots)
        std::printf("screenshot: %s\n", s.c_str());
    // Switching modes by itself must not raise a box.
    EXPECT_TRUE(boxes.seen().empty());
}

// Goes through real key presses instead of the form's helpers, so focus, typing and the Return key
// in the password field are covered as well. The account and password are valid, which leaves the
// missing scheme as the reason for the refusal.
TEST_F(LoginWindow, AddressWithoutSchemeTypedThenEnterIsRefused) {
    LoginForm form(hub);
    form.fill("", "alice", "secret");
    // Simulated keys go to whichever window has the keyboard focus, so the hub has to be active
    // and the address field focused before any text is sent.
    ASSERT_TRUE(showActive(hub));
    form.address->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == form.address; }));
    wxUIActionSimulator keys;
    keys.Text("cloud.example.com");
    // Keystrokes arrive through the event loop, later than the call that sends them. Moving the
    // focus before the whole address is in the field could send its last letters to the password
    // field.
    ASSERT_TRUE(pumpUntil([&] { return form.address->GetValue() == "cloud.example.com"; }));
    form.password->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == form.password; }));
    keys.Char(WXK_RETURN);
    ASSERT_TRUE(pumpUntil([&] { return !boxes.seen().empty(); }));
    ASSERT_EQ(1u, boxes.seen().size());
    const ModalDialogRecorder::Seen& box = boxes.seen()[0];
    EXPECT_EQ("Failed To Connect", box.caption);
    EXPECT_EQ("Invalid Server URL specified, URL must be of the form https://cloud.example.com", box.text);
    EXPECT_EQ(wxICON_ERROR, box.icon);
    // The refusal comes from the form's own check, before any settings are handed to the engine.
    EXPECT_FALSE(engine.called("setSettings"));
    std::printf("screenshot: %s\n", screenshotOfBox(box, "login-box-address-scheme").c_str());
}

// Presses the button with one bad form after another on the same hub. Each press must give exactly
// one box and must not reach the engine.
TEST_F(LoginWindow, FormProblemsStopBeforeTheEngine) {
    LoginForm form(hub);
    struct Case {
        std::string address, account, password, text;
    };
    // A bare trailing slash already counts as a path, and "12ab" does not pass as a port. The last
    // case lacks both account and password yet reports the account, which pins the order of the
    // two checks.
    const Case cases[] = {
        {"https://files.example.org/", "alice", "secret",
         "Invalid Server URL specified, please specify URL like https://files.example.org"},
        {"https://h:12ab", "alice", "secret",
         "Invalid Server URL specified, URL must be of the form https://cloud.example.com"},
        {"https://h", "alice", "", "Invalid password specified"},
        {"https://h", "", "", "Invalid account specified"},
    };
    for (const Case& c : cases) {
        form.fill(c.address, c.account, c.password);
        // Boxes pile up over the cases, so each press is measured against the count just before
        // it.
        const std::size_t before = boxes.seen().size();
        form.press();
        ASSERT_EQ(before + 1, boxes.seen().size()) << c.text;
        EXPECT_EQ("Failed To Connect", boxes.seen().back().caption);
        EXPECT_EQ(c.text, boxes.seen().back().text);
    }
    // Entry 0 belongs to the first case, the address with the trailing slash, which is what the
    // screenshot's name refers to.
    std::printf("screenshot: %s\n", screenshotOfBox(boxes.seen()[0], "login-box-address-path").c_str());
    EXPECT_FALSE(engine.called("setSettings"));
    EXPECT_FALSE(engine.called("setDocumentEditOnlyMode:0"));
}

// Set up without the TLS files, the window refuses an https server with a
// box that names the missing files and their folder, and signs in to an
// http one as before.
TEST_F(LoginWindow, HttpsWithoutTheTlsFilesNamesThemAndTheirFolder) {
    // The TLS set-up belongs to the process and outlives the test: at its
    // end the process gets one without missing files again, so that the
    // suite's next tests (same process) may name https servers.
    struct CompleteTlsAfterwards {
        // Being a destructor, this also runs when an ASSERT leaves the test early. The certificate
        // files are written first and the set-up is pointed at them while their folder is still in
        // scope.
        ~CompleteTlsAfterwards() {
            testsrv::TempDir complete("tls-files");
            testsrv::TestPki pki(complete.path());
            testfiles::writeClientTrust(pki, pki.createCA("testca"), complete.path());
            testfiles::initClientTls(complete.path());
        }
    } completeTlsAfterwards;
    testsrv::TempDir empty("no-tls-files");
    testfiles::initClientTls(empty.path());
    // The folder is read back from the set-up because the box quotes it in that form. The check on
    // the next line makes sure it is the empty folder made here and not one left from an earlier
    // set-up.
    const std::string folder = Cirvault::lastTlsSetUp().folder;
    EXPECT_NE(std::string::npos, folder.find("no-tls-files")) << folder;
    LoginForm form(hub);
    form.fill("https://h.example", "alice", "secret");
    form.press();
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Failed To Connect", boxes.seen()[0].caption);
    EXPECT_EQ("A secure (https) server cannot be reached without the secure connection files "
              "\"clientcert.pem\" and \"clientca.pem\": put them in the folder " +
                  folder + " and start the program again.",
              boxes.seen()[0].text);
    EXPECT_FALSE(engine.called("setSettings"));
    std::printf("screenshot: %s\n", screenshotOfBox(boxes.seen()[0], "login-box-tls-files").c_str());
}

// An empty password is accepted in this mode: the same form in password mode would stop at
// "Invalid password specified", while here the press gets as far as the connection failure. The
// hub stays open afterwards.
TEST_F(LoginWindow, DeviceCodeSignInEndsInTheGeneralFailureBox) {
    LoginForm form(hub);
    form.click(form.deviceLink);
    ASSERT_EQ(LoginMode::DeviceCode, hub->authMode());
    form.fill("https://h.example", "alice", "");
    form.press();
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Failed To Connect", boxes.seen()[0].caption);
    EXPECT_EQ("ZELK-50030-Unable to connect to Server", boxes.seen()[0].text);
    EXPECT_FALSE(engine.called("setSettings"));
    EXPECT_TRUE(hub->IsShown());
}

TEST_F(LoginWindow, StoredModeOneOrTwoWinsOverTheChosenModeZeroDoesNot) {
    LoginForm form(hub);
    form.click(form.deviceLink);
    engine.settings[0]->set(Cirvault::LOGINMODE_KEY, "0");
    engine.settings[0]->set(Cirvault::URL_KEY, "https://stored.example");
    hub->UpdateControls();
    EXPECT_EQ(LoginMode::DeviceCode, hub->authMode());
    EXPECT_EQ("https://stored.example", form.address->GetValue().utf8_string());
    engine.settings[0]->set(Cirvault::LOGINMODE_KEY, "2");
    hub->UpdateControls();
    EXPECT_EQ(LoginMode::SingleSignOn, hub->authMode());
    EXPECT_FALSE(form.account->IsShown());
    engine.settings[0]->set(Cirvault::LOGINMODE_KEY, "");
    engine.settings[0]->set(Cirvault::URL_KEY, "");
    hub->UpdateControls();
    EXPECT_EQ(LoginMode::Password, hub->authMode());
    EXPECT_EQ("https://", form.address->GetValue().utf8_string());
}

// The cookie carries both a session and a user, so its content gives no cause for refusal; it is
// dropped because no sign-in is pending.
TEST_F(LoginWindow, CookieEventWithNoSignInPendingChangesNothing) {
    observe();
    LogCapture log("Sync");
    // Two checks complement each other: setSettings must not be called, and comparing the whole
    // snapshot also catches a value written directly into the settings.
    const auto before = engine.settings[0]->snapshot();
    postAndWait(Orvane::Sync::HANDLE_SSO_COOKIE, "orvane-session=abc, orvane-login-user=mallory", 1);
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_FALSE(engine.called("setSettings"));
    EXPECT_EQ(before, engine.settings[0]->snapshot());
    EXPECT_TRUE(log.contains("OnSSOLogin: no single sign-on sign-in is waiting for a cookie; the cookie is dropped"));
}

// Runs a full single-sign-on attempt for each bad cookie: press, waiting notice, cookie, boxes,
// and then the same cookie once more to show that the attempt is over.
TEST_F(LoginWindow, BadCookiesShowCookieErrorThenTheFailureBox) {
    observe();
    LoginForm form(hub);
    struct Case {
        const char* what;
        std::string cookie;
        std::vector<std::string> texts;
    };
    // The texts are listed in the order the boxes appear. The last is the general failure, and
    // those before it are cookie errors; an empty cookie gives two of these, the others one.
    const Case cases[] = {
        {"no user", "orvane-session=abc", {"No orvane data found in cookie", "ZELK-50030-Unable to connect to Server"}},
        {"a piece without =",
         "orvane-session=abc, broken, orvane-login-user=alice",
         {"No orvane data found in cookie", "ZELK-50030-Unable to connect to Server"}},
        {"empty",
         "",
         {"No cookies found", "No orvane data found in cookie", "ZELK-50030-Unable to connect to Server"}},
    };
    CompanionStandIn companion;
    for (const Case& c : cases) {
        // Gets the form into single sign-on from whatever mode it is in. The mode is tested again
        // for the second link, so a click on the first is not followed by another, and nothing is
        // clicked if the mode is already right.
        for (wxHyperlinkCtrl* link : {form.deviceLink, form.ssoLink})
            if (hub->authMode() != LoginMode::SingleSignOn && link->GetURL() == "Use SSO")
                form.click(link);
        ASSERT_EQ(LoginMode::SingleSignOn, hub->authMode());
        form.fill("https://h.example", "", "");
        // Taken before the press, so that the wait below counts the notice from this press and not
        // one from an earlier case.
        const std::size_t posted = seen.size();
        form.press();
        ASSERT_TRUE(companion.ran()) << c.what;
        // The "waiting" notice the press posts reaches the hub first.
        ASSERT_TRUE(waitForSeen(posted + 1)) << c.what;
        EXPECT_EQ(Orvane::Sync::SHOW_NOTIFICATION, seen.back().number);
        EXPECT_EQ("Waiting for SSO login...", seen.back().text);
        // Counted after the press, so the boxes from this index on are those the cookie caused.
        const std::size_t before = boxes.seen().size();
        postAndWait(Orvane::Sync::HANDLE_SSO_COOKIE, c.cookie, 1);
        ASSERT_EQ(before + c.texts.size(), boxes.seen().size()) << c.what;
        // With three texts, i = 0 and 1 expect the caption "Cookie error" and i = 2 expects
        // "Failed To Connect".
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(c.texts[i], boxes.seen()[before + i].text) << c.what;
            EXPECT_EQ(i + 1 < c.texts.size() ? "Cookie error" : "Failed To Connect", boxes.seen()[before + i].caption)
                << c.what;
        }
        // The sign-in has ended: a second cookie is dropped.
        const std::size_t after = boxes.seen().size();
        postAndWait(Orvane::Sync::HANDLE_SSO_COOKIE, c.cookie, 1);
        EXPECT_EQ(after, boxes.seen().size()) << c.what;
    }
    EXPECT_FALSE(engine.called("setSettings"));
    // Boxes 0 and 1 both come from the first case: its cookie error, then its general failure.
    std::printf("screenshot: %s\n", screenshotOfBox(boxes.seen()[0], "login-box-cookie-error").c_str());
    std::printf("screenshot: %s\n", screenshotOfBox(boxes.seen()[1], "login-box-failed-50030").c_str());
}

} // namespace
