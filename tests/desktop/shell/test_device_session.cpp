// The expired device session on the real engine object against the test
// server: what opens the session window (a sign-in, the engine's own status
// refresh, repeated events), what its OK does in each state of the
// server's device session, its close box and its website link.
#include "SignInEngineSupport.h"

#include "CVDefs.h"
#include "DevAuthDialog.h"
#include "DevSessionTimeoutDialog.h"
#include "FSEvents.h"
#include "HubEvents.h"
#include "RoutesSignIn.h"
#include "WxSettingsDialog.h"
#include "WxSyncApp.h"

#include <gtest/gtest.h>

#include <wx/msgdlg.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const int ID_CODE = 20012;
const int ID_WEBSITE = 21001;
const char* const CODE = "K7-42";
const char* const TITLE = "Cirvault Sync:Device Session Expired";

std::string messageFor(const std::string& account) {
    return "Please log in to your " + account + " account using your web browser and then click OK to continue!";
}

// The dialog breaks its message into lines to fit its width. Each line break is turned back into
// one blank, so "log in\nto" compares equal to "log in to" wherever the breaks fall.
std::string unwrapped(const wxString& text) {
    std::string s = text.utf8_string();
    for (char& c : s)
        if (c == '\n')
            c = ' ';
    return s;
}

// Counts hidden windows too, so a second window that was created and never shown would be noticed.
// A destroyed top-level window stays in the list until wxWidgets deletes it, hence the check
// against wxPendingDelete.
int sessionWindows() {
    int n = 0;
    for (wxWindow* w : wxTopLevelWindows)
        if (dynamic_cast<DevSessionTimeoutDialog*>(w) && !wxPendingDelete.Member(w))
            ++n;
    return n;
}

class DeviceSession : public SignInEngineTest {
protected:
    testsrv::SignInState& state() { return testsrv::signInState(m_server); }
    // The application's own pointer, which may be null as long as no session has expired.
    DevSessionTimeoutDialog* window() { return wxGetApp().m_sessionTimeoutDialog; }
    bool windowShown() { return window() != nullptr && window()->IsShown(); }
    // The session window shown and mapped.
    bool windowUp() { return pumpUntil([&] { return windowShown(); }) && waitMapped(window()); }

    // Signs in through the code dialog with the code the server issues.
    void signInWithDeviceCode() {
        state().setNextDeviceCode("alice", CODE);
        // Has to be set up before the sign-in is pressed: the code dialog is modal, so
        // pressDeviceSignIn() does not return until that dialog has been answered.
        runNextDialog<DevAuthDialog>([](DevAuthDialog* d) {
            typeInto(d, ID_CODE, CODE);
            pressButton(d, wxID_OK);
        });
        const int before = settingsChanged;
        pressDeviceSignIn();
        ASSERT_TRUE(pumpUntil([&] { return settingsChanged == before + 1; }));
        // The stored account reads as server address, user, 1 and device code, joined by bars, for
        // example "<address>|alice|1|K7-42".
        ASSERT_EQ(m_server.baseUrl() + "|alice|1|" + CODE, stored());
    }

    // Posts the event directly, so the window can be tested without the server's session having
    // expired.
    static void postExpired() {
        Orvane::Sync::uiPostEvent(Orvane::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG, std::string(), 0, false);
    }
};

TEST_F(DeviceSession, ExpiredCodeAtSignInOpensTheSessionWindowWithoutABox) {
    makeHub();
    // Signed in before; the user signs in again from the login window.
    signInWithDeviceCode();
    showHub();
    const std::string before = stored();
    const std::size_t boxesBefore = boxes.seen().size();
    state().setNextDeviceCode("alice", "K7-43");
    runNextDialog<DevAuthDialog>([this](DevAuthDialog* d) {
        // The session times out while the user reads the code.
        state().expireDeviceSession("alice");
        typeInto(d, ID_CODE, "K7-43");
        pressButton(d, wxID_OK);
    });
    pressDeviceSignIn();
    ASSERT_TRUE(windowUp());
    // The recorder counts the code dialog itself as one entry, so exactly one more means that no
    // error box followed it.
    ASSERT_EQ(boxesBefore + 1, boxes.seen().size()) << "only the code dialog";
    EXPECT_FALSE(hub->IsShown());
    EXPECT_EQ(TITLE, window()->GetTitle().utf8_string());
    EXPECT_EQ(messageFor("alice"), unwrapped(window()->messageText()));
    EXPECT_EQ(m_server.baseUrl(), window()->websiteURL());
    // The one change is the first sign-in. The failed second one must neither save settings nor
    // replace the stored code, K7-42.
    EXPECT_EQ(1, settingsChanged);
    EXPECT_EQ(before, stored());
    EXPECT_FALSE(screenshotOfWindow(window(), "device-session-dialog").empty());
}

TEST_F(DeviceSession, TheEnginesStatusRefreshOnAnExpiredSessionOpensIt) {
    makeHub();
    signInWithDeviceCode();
    EXPECT_FALSE(windowShown());
    // This changes the server's state only. The window can come up no sooner than the engine's
    // next request learns of it.
    state().expireDeviceSession("alice");
    // The engine's own refresh, as its workers run it.
    m_engine->updateServerStatus(false);
    ASSERT_TRUE(windowUp());
    EXPECT_EQ(messageFor("alice"), unwrapped(window()->messageText()));
}

TEST_F(DeviceSession, RepeatedEventsShowOneWindowThatTheCloseBoxOnlyHides) {
    makeHub();
    signInWithDeviceCode();
    int handled = 0;
    // Handlers added with Bind() run before those already in place, so this one sees each event
    // first. Without Skip() the event would end here and the hub would never open the window.
    hub->Bind(*hubEventType(Orvane::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG), [&](wxThreadEvent& event) {
        ++handled;
        event.Skip();
    });
    for (int i = 0; i < 3; ++i)
        postExpired();
    ASSERT_TRUE(pumpUntil([&] { return handled >= 3; }));
    ASSERT_TRUE(windowShown());
    DevSessionTimeoutDialog* first = window();
    EXPECT_EQ(1, sessionWindows());
    EXPECT_EQ(first, window());

    // Another account: the next event refreshes the text.
    RecordList settings = m_engine->getSettings();
    // Only the stored user is changed, with no new sign-in, so the new text shows that the message
    // is built again for each event.
    settings[0]->set(Cirvault::PROFILE_KEY, "bob");
    m_engine->setSettings(settings);
    postExpired();
    ASSERT_TRUE(pumpUntil([&] { return unwrapped(window()->messageText()) == messageFor("bob"); }));

    window()->Close();
    EXPECT_TRUE(pumpUntil([&] { return !first->IsShown(); }));
    // Closing hides the window without destroying it. The application's pointer stays valid, and
    // the next event shows the same object again.
    EXPECT_EQ(first, window());
    postExpired();
    EXPECT_TRUE(windowUp());
    EXPECT_EQ(first, window());
    EXPECT_EQ(1, sessionWindows());
}

TEST_F(DeviceSession, OkSignsInAgainOrSaysWhatIsMissing) {
    // For each case, prepare() sets the server's state, OK is pressed, and check() looks at the
    // outcome against the values noted in between.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<void()> check;
    };
    std::string storedBefore;
    int refreshesBefore = 0;
    std::size_t boxesBefore = 0;
    // The order matters. The first case relies on the session expired before the loop and leaves
    // the window open for the second. The second hides it, so the third has to expire the session
    // and bring the window up again before it sets its fault.
    const std::vector<Case> cases = {
        {"still expired: the website login is asked for and the window stays",
         [] {},
         [&] {
             ASSERT_EQ(boxesBefore + 1, boxes.seen().size());
             EXPECT_EQ("Website login required to continue using this device!", boxes.seen().back().text);
             EXPECT_EQ(wxMessageBoxCaptionStr, boxes.seen().back().caption);
             EXPECT_TRUE(window()->IsShown());
             EXPECT_FALSE(hub->IsShown());
         }},
        {"approved again: stored unchanged and refreshed, the window goes",
         [&] { state().renewDeviceSession("alice"); },
         [&] {
             EXPECT_TRUE(pumpUntil([&] { return refreshes > refreshesBefore; }));
             EXPECT_FALSE(window()->IsShown());
             EXPECT_EQ(boxesBefore, boxes.seen().size());
             EXPECT_EQ(storedBefore, stored());
             EXPECT_FALSE(hub->IsShown());
         }},
        {"another failure: the window goes and the login window comes",
         [&] {
             state().expireDeviceSession("alice");
             postExpired();
             ASSERT_TRUE(windowUp());
             // With status 500 the sign-in fails for a reason other than an expired session. The
             // fault stays in force until it is cleared after the loop.
             m_server.setFault("/core/loginguest", testsrv::Fault::withStatus(500));
         },
         [&] {
             EXPECT_TRUE(pumpUntil([&] { return hub->IsShown(); }));
             EXPECT_FALSE(window()->IsShown());
             ASSERT_LT(boxesBefore, boxes.seen().size());
             EXPECT_EQ(wxICON_ERROR, boxes.seen().back().icon);
         }},
    };
    makeHub();
    signInWithDeviceCode();
    state().expireDeviceSession("alice");
    postExpired();
    ASSERT_TRUE(windowUp());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        // Noted after prepare(), so that whatever the preparation set off is not counted as an
        // effect of OK. The checks capture these variables by reference and so see the values of
        // their own case.
        storedBefore = stored();
        refreshesBefore = refreshes;
        boxesBefore = boxes.seen().size();
        pressButton(window(), wxID_OK);
        c.check();
    }
    m_server.clearFault("/core/loginguest");
}

TEST_F(DeviceSession, WebsiteLinkOpensTheServerAddressAsStored) {
    makeHub();
    signInWithDeviceCode();
    BrowserRecorder browser;
    postExpired();
    ASSERT_TRUE(windowUp());
    clickLink(window(), ID_WEBSITE);
    // The address must come out exactly as stored, with no page or fragment added.
    EXPECT_EQ(std::vector<std::string>{m_server.baseUrl()}, browser.waitForLines(1));
}

} // namespace
