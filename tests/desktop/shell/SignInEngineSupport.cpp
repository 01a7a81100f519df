/*
 * Runs the sign-in windows over a real engine and gives the tests helpers that drive controls by
 * identifier. SetUp prepares the server and the settings file before startEngine makes the engine
 * and hands it to the application object, which only borrows it. TearDown goes the other way:
 * windows first, then the application's pointers, then the engine. The free functions send events
 * straight to the controls, and waitMapped asks the X server itself whether a window is visible.
 */
#include "SignInEngineSupport.h"

#include "Branding.h"
#include "CVDefs.h"
#include "DevSessionTimeoutDialog.h"
#include "FSEvents.h"
#include "HubEvents.h"
#include "RoutesSignIn.h"
#include "ShareModel.h"
#include "WxSettingsDialog.h"
#include "WxSyncApp.h"

#include "X11Begin.h"
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/textctrl.h>

void SignInEngineTest::SetUp() {
    setUpRealEngine();
    installBranding(builtInBranding());
    testsrv::shareModel(m_server)->with([](testsrv::ShareData& d) {
        d.plugins = {{{"name", "sync"}}};
        return 0;
    });
    // The loopback port of this test, in the session's own settings file.
    ASSERT_NO_FATAL_FAILURE(writeOwnIpcPort());
    // Comes after the port is written, so that the engine starts with the settings file already in
    // place.
    startEngine();
}

void SignInEngineTest::startEngine() {
    makeEngine();
    WxSyncApp& app = wxGetApp();
    // The application gets plain pointers; the fixture owns both objects, so dropEngine must clear
    // these before releaseEngine destroys what they point to.
    app.m_engine = &attachAdapter();
    app.m_appRunner = m_engine.get();
}

void SignInEngineTest::dropEngine() {
    WxSyncApp& app = wxGetApp();
    app.m_engine = nullptr;
    app.m_appRunner = nullptr;
    releaseEngine();
}

void SignInEngineTest::restartEngine() {
    dropEngine();
    startEngine();
}

void SignInEngineTest::makeHub() {
    wxGetApp().m_exiting = false;
    hub = new WxSettingsDialog("Cirvault Sync", false);
    wxGetApp().m_settingsDialog = hub;
    hub->Bind(*hubEventType(Orvane::Sync::SETTINGS_CHANGED), [this](wxThreadEvent& event) {
        ++settingsChanged;
        // Skip passes the event on, so the hub's own handlers still run after the count.
        event.Skip();
    });
    hub->Bind(*hubEventType(Orvane::Sync::REFRESH_STATS), [this](wxThreadEvent& event) {
        ++refreshes;
        event.Skip();
    });
    ASSERT_TRUE(showMapped(hub));
}

void SignInEngineTest::showHub() {
    if (!hub->IsShown()) {
        ASSERT_TRUE(showMapped(hub));
        return;
    }
    ASSERT_TRUE(waitMapped(hub));
}

void SignInEngineTest::TearDown() {
    WxSyncApp& app = wxGetApp();
    app.m_exiting = true;
    // Close(true) forces the close: a handler cannot veto it.
    if (hub)
        hub->Close(true);
    if (app.m_sessionTimeoutDialog)
        app.m_sessionTimeoutDialog->Close(true);
    // Closed top-level windows are deleted later by the event loop, so the engine must stay until
    // the list is empty.
    pumpUntil([] { return wxTopLevelWindows.empty(); });
    app.m_settingsDialog = nullptr;
    app.m_sessionTimeoutDialog = nullptr;
    app.m_exiting = false;
    dropEngine();
    tearDownRealEngine();
}

// Needs at least one settings record. Profile alice with login mode 0 and no device code ends in
// "|alice|0|".
std::string SignInEngineTest::stored() {
    const RecordList s = m_engine->getSettings();
    return s[0]->get(Cirvault::URL_KEY) + "|" + s[0]->get(Cirvault::PROFILE_KEY) + "|" +
           s[0]->get(Cirvault::LOGINMODE_KEY) + "|" + s[0]->get(Cirvault::DEV_AUTH_CODE_KEY);
}

void SignInEngineTest::pressDeviceSignIn(const std::string& account) {
    LoginForm form(hub);
    // The link is clicked only when the hub is in another mode; in device-code mode the form is
    // filled as it stands.
    if (hub->authMode() != Orvane::Sync::LoginMode::DeviceCode)
        form.click(form.deviceLink);
    form.fill(m_server.baseUrl(), account, "");
    form.press();
}

std::vector<std::string> SignInEngineTest::boxTexts() const {
    std::vector<std::string> texts;
    for (const auto& seen : boxes.seen())
        if (seen.kind == "message")
            texts.push_back(seen.text);
    return texts;
}

// ProcessEvent runs the handlers before it returns, so their effects can be checked at once. A
// missing control fails the test but only leaves this helper; the caller goes on.
void pressButton(wxWindow* window, int id) {
    wxWindow* button = window->FindWindow(id);
    ASSERT_NE(nullptr, button) << "no control " << id;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

void clickLink(wxWindow* window, int id) {
    auto* link = wxDynamicCast(window->FindWindow(id), wxHyperlinkCtrl);
    ASSERT_NE(nullptr, link) << "no link " << id;
    wxHyperlinkEvent event(link, id, link->GetURL());
    link->GetEventHandler()->ProcessEvent(event);
}

void typeInto(wxWindow* window, int id, const std::string& text) {
    auto* field = wxDynamicCast(window->FindWindow(id), wxTextCtrl);
    ASSERT_NE(nullptr, field) << "no field " << id;
    // SetValue also sends a text event, so handlers that watch the field run as they do for
    // typing.
    field->SetValue(wxString::FromUTF8(text));
}

std::string textIn(wxWindow* window, int id) {
    auto* field = wxDynamicCast(window->FindWindow(id), wxTextCtrl);
    // A missing field gives a marker text, so that a comparison fails with a readable message.
    return field ? field->GetValue().utf8_string() : std::string("<no field>");
}

bool waitMapped(wxWindow* window) {
    // Kept across calls of the condition: the call that first sees the window viewable still
    // answers false, and the next one answers true.
    bool viewable = false;
    return pumpUntil([&] {
        // Once the display shows it, one more round of the event loop
        // handles the map it reported.
        if (viewable)
            return true;
        // There is no GDK window until the widget is realized.
        GdkWindow* gdkWindow = gtk_widget_get_window(window->m_widget);
        if (gdkWindow == nullptr)
            return false;
        // Waits until the X server has handled the requests sent so far, so that the attributes
        // read next reflect them.
        gdk_display_sync(gdk_window_get_display(gdkWindow));
        XWindowAttributes attributes;
        if (XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdkWindow), GDK_WINDOW_XID(gdkWindow), &attributes) == 0)
            return false;
        viewable = attributes.map_state == IsViewable;
        return false;
    });
}

#include "X11End.h"
