// Signing in with a device authorisation code from the login window on the
// real engine object against the test server: the device-access request,
// the code dialog and what it hands back, cancelling, a refused request,
// the administrator's approval, the website link and exiting while the
// dialog runs.
#include "SignInEngineSupport.h"
#include "WindowTestSupport.h"

#include "CVDefs.h"
#include "DevAuthDialog.h"
#include "RoutesSignIn.h"
#include "WxSettingsDialog.h"
#include "WxSyncApp.h"

#include <gtest/gtest.h>

#include <wx/stattext.h>

#include <clocale>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const int ID_AUTH_CODE = 20012;
const int ID_AUTH_WEBSITE = 21002;
const char* const USER_CODE_TEXT = "Enter the code shown in your browser";
const char* const AUTH_TITLE = "Cirvault Sync: Device Authorization Code";

// Whether one of the window's labels reads text (wrapping aside).
bool showsText(wxWindow* window, const std::string& text) {
    // Looks at direct children only, so a label inside a nested panel would not be found. The
    // whole label has to equal the text; a part of it is not enough.
    for (wxWindow* child : window->GetChildren()) {
        auto* label = wxDynamicCast(child, wxStaticText);
        if (label == nullptr)
            continue;
        std::string shown = label->GetLabel().utf8_string();
        for (char& c : shown)
            if (c == '\n')
                c = ' ';
        if (shown == text)
            return true;
    }
    return false;
}

class DeviceSignIn : public SignInEngineTest {
protected:
    testsrv::SignInState& state() { return testsrv::signInState(m_server); }
    // Counts only the sign-in requests that carry a device code, told by "dsc=" in the body, since
    // the same route may be called without one. The count covers the journal since it was last
    // cleared.
    std::size_t codeSignIns() {
        std::size_t n = 0;
        for (const auto& entry : m_server.journalFor("/core/loginguest"))
            if (entry.body.find("dsc=") != std::string::npos)
                ++n;
        return n;
    }
};

TEST_F(DeviceSignIn, TheDialogTakesTheCodeAndTheSignInSendsIt) {
    // issued is the code the server will accept and typed is what the user enters. The sign-in is
    // expected to work only where the two agree.
    struct Case {
        const char* what;
        std::string issued;
        std::string typed;
        bool signsIn;
        bool cLocale;
    };
    // Failures first: each leaves the account stored before it.
    const std::vector<Case> cases = {
        {"a wrong code is reported", "K7-42", "K7-43", false, false},
        {"a code of blanks is sent unchanged", "K7-42", "   ", false, false},
        {"the issued code signs in and is stored", "K7-42", "K7-42", true, false},
        {"a code beyond ASCII is read as typed whatever the locale", "cöde-ß", "cöde-ß", true, true},
    };
    makeHub();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        showHub();
        state().setNextDeviceCode("alice", c.issued);
        const std::string before = stored();
        const int changedBefore = settingsChanged;
        const std::size_t boxesBefore = boxes.seen().size();
        // Cleared for each case, so the single device-access request expected below is this case's
        // own.
        m_server.clearJournal();
        // Lasts only while the sign-in runs. It is released before the results are compared, and
        // cases without the flag keep the locale as it was.
        std::unique_ptr<CLocale> locale(c.cLocale ? new CLocale : nullptr);
        // Shows that the lambda really ran. If the dialog never opened, the expectations inside it
        // would be skipped without a failure.
        bool checkedWhileOpen = false;
        runNextDialog<DevAuthDialog>([&](DevAuthDialog* d) {
            // The login window goes while the code is asked for.
            EXPECT_FALSE(hub->IsShown());
            EXPECT_EQ(d, hub->deviceCodeDialog());
            EXPECT_EQ(AUTH_TITLE, d->GetTitle().utf8_string());
            EXPECT_TRUE(showsText(d, USER_CODE_TEXT));
            // An empty code is refused and the dialog stays.
            pressButton(d, wxID_OK);
            EXPECT_TRUE(d->IsModal());
            typeInto(d, ID_AUTH_CODE, c.typed);
            pressButton(d, wxID_OK);
            checkedWhileOpen = true;
        });
        pressDeviceSignIn();
        EXPECT_TRUE(checkedWhileOpen);
        locale.reset();
        EXPECT_EQ(nullptr, hub->deviceCodeDialog());
        EXPECT_EQ(1u, m_server.requestCount("/core/requestdeviceaccess"));

        // Only the entries of this case: the code dialog, then the refusal of the empty code,
        // then, if the sign-in failed, the connection error. A case that signs in therefore has
        // two entries and a failing one has three.
        const std::vector<ModalDialogRecorder::Seen> seen(boxes.seen().begin() + boxesBefore, boxes.seen().end());
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(AUTH_TITLE, seen[0].caption);
        EXPECT_EQ("Failed To Login", seen[1].caption);
        EXPECT_EQ("Invalid Device Auth Code specified", seen[1].text);
        EXPECT_EQ(wxICON_ERROR, seen[1].icon);
        // Compares what reached the server with what was typed. The three blanks must arrive as
        // three blanks, neither trimmed nor treated as an empty code.
        EXPECT_EQ(c.typed, state().lastSignInFields()["dsc"]);
        if (c.signsIn) {
            // The change may be reported only after the sign-in call has returned, so the test
            // pumps events until the counter has risen by one.
            EXPECT_TRUE(pumpUntil([&] { return settingsChanged == changedBefore + 1; }));
            EXPECT_EQ(2u, seen.size());
            EXPECT_EQ(m_server.baseUrl() + "|alice|1|" + c.issued, stored());
            EXPECT_FALSE(hub->IsShown());
        } else {
            ASSERT_EQ(3u, seen.size());
            EXPECT_EQ("Failed To Connect", seen[2].caption);
            EXPECT_EQ("Incorrect Device Code. Please repeat login with the correct Device Authentication Code",
                      seen[2].text);
            EXPECT_EQ(before, stored());
            EXPECT_TRUE(hub->IsShown());
        }
    }
}

TEST_F(DeviceSignIn, CancelAndTheCloseBoxBringTheLoginWindowBack) {
    struct Case {
        const char* what;
        std::function<void(DevAuthDialog*)> end;
    };
    // In this dialog the Cancel button has the id wxID_EXIT. Both ways out must have the same
    // effect.
    const std::vector<Case> cases = {
        {"Cancel", [](DevAuthDialog* d) { pressButton(d, wxID_EXIT); }},
        {"close box", [](DevAuthDialog* d) { d->Close(); }},
    };
    makeHub();
    const std::string before = stored();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        showHub();
        const std::size_t boxesBefore = boxes.seen().size();
        runNextDialog<DevAuthDialog>([&](DevAuthDialog* d) {
            // A valid-looking code is entered before leaving, so the zero count at the end shows
            // that cancelling discards it and not merely that there was nothing to send.
            typeInto(d, ID_AUTH_CODE, "K7-42");
            c.end(d);
        });
        pressDeviceSignIn();
        EXPECT_EQ(boxesBefore + 1, boxes.seen().size()) << "no box beyond the dialog";
        EXPECT_TRUE(pumpUntil([&] { return hub->IsShown(); }));
        EXPECT_EQ(nullptr, hub->deviceCodeDialog());
    }
    EXPECT_EQ(0u, codeSignIns());
    EXPECT_EQ(before, stored());
    EXPECT_EQ(0, settingsChanged);
}

TEST_F(DeviceSignIn, RefusedRequestShowsTheConnectionFailure) {
    makeHub();
    // No dialog function is set up, because the request for this user is refused before the code
    // dialog would open. The only box is the error.
    pressDeviceSignIn("nobody");
    ASSERT_EQ(1u, boxes.seen().size()) << "no code dialog";
    EXPECT_EQ("Failed To Connect", boxes.seen()[0].caption);
    EXPECT_NE(std::string::npos, boxes.seen()[0].text.find("ZELK-50030")) << boxes.seen()[0].text;
    EXPECT_TRUE(hub->IsShown());
    EXPECT_EQ(0u, codeSignIns());
}

TEST_F(DeviceSignIn, PendingAdministratorApprovalShowsTheServersMessage) {
    state().setDeviceApprovalRequired("alice", true);
    makeHub();
    bool shown = false;
    runNextDialog<DevAuthDialog>([&](DevAuthDialog* d) {
        // Read into a variable while the dialog is open, as its labels can no longer be relied on
        // once the run has ended.
        shown = showsText(d, "Waiting for the administrator's approval");
        pressButton(d, wxID_EXIT);
    });
    pressDeviceSignIn();
    EXPECT_TRUE(shown);
}

TEST_F(DeviceSignIn, OpenWebsiteOpensTheDevicesView) {
    makeHub();
    BrowserRecorder browser;
    runNextDialog<DevAuthDialog>([&](DevAuthDialog* d) {
        clickLink(d, ID_AUTH_WEBSITE);
        pressButton(d, wxID_EXIT);
    });
    pressDeviceSignIn();
    // Unlike the link in the expired session window, this one adds a fragment to the server's
    // address to reach the view of the devices.
    EXPECT_EQ(std::vector<std::string>{m_server.baseUrl() + "#sets-devi."}, browser.waitForLines(1));
}

TEST_F(DeviceSignIn, ScreenshotOfTheCodeDialog) {
    makeHub();
    std::string picture;
    runNextDialog<DevAuthDialog>([&](DevAuthDialog* d) {
        typeInto(d, ID_AUTH_CODE, "K7-42");
        picture = screenshotOfWindow(d, "device-code-dialog");
        pressButton(d, wxID_EXIT);
    });
    pressDeviceSignIn();
    EXPECT_FALSE(picture.empty());
}

TEST_F(DeviceSignIn, ExitWhileTheDialogRunsEndsItAsCancelled) {
    makeHub();
    // A reference to the application, since the checks at the end still need it after the login
    // window has gone.
    WxSyncApp& app = wxGetApp();
    DevAuthDialog* dialog = nullptr;
    runNextDialog<DevAuthDialog>([&](DevAuthDialog* d) {
        dialog = d;
        typeInto(d, ID_AUTH_CODE, "K7-42");
        app.ProcessExit();
        // The return code is already set when ProcessExit() returns, so the exit itself ended the
        // dialog and no button was pressed.
        EXPECT_EQ(wxID_CANCEL, d->GetReturnCode());
    });
    pressDeviceSignIn();
    // The sign-in ended without a code; the dialog and the login window go.
    hub = nullptr;
    // Only tells that the dialog was opened. The pointer must not be followed here, as the dialog
    // may have been deleted by now.
    ASSERT_NE(nullptr, dialog);
    EXPECT_TRUE(pumpUntil([&] { return wxTopLevelWindows.empty(); }));
    // The typed code was dropped: ending through the exit sends no sign-in, just as Cancel does.
    EXPECT_EQ(0u, codeSignIns());
    EXPECT_EQ(nullptr, app.m_settingsDialog.get());
}

} // namespace
