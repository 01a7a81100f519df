// The engine's way into the desktop: each event becomes a toolkit thread
// event queued on the hub window (the account window) and handled later on
// the window thread. Engine threads call this at any time: it never waits
// for the window thread, and drops the event while there is no hub (the
// engine and the loopback server start before it exists), once the
// application has begun to exit, and for numbers the hub does not handle.
#include "UiPostEvent.h"

#include "FSEvents.h"
#include "HubEvents.h"
#include "WxSettingsDialog.h"
#include "WxSyncApp.h"

std::mutex& hubPostingMutex() {
    static std::mutex mutex;
    return mutex;
}

namespace Orvane {
namespace Sync {

void uiPostEvent(uiEventType type, const std::string& text, int value, bool) {
    WxSyncApp* app = WxSyncApp::instance();
    if (app == nullptr || app->m_exiting.load())
        return;
    const wxEventTypeTag<wxThreadEvent>* eventType = hubEventType(type);
    if (eventType == nullptr)
        return;
    std::lock_guard<std::mutex> lock(hubPostingMutex());
    WxSettingsDialog* hub = app->m_settingsDialog.get();
    if (hub == nullptr)
        return;
    wxThreadEvent* event = new wxThreadEvent(*eventType, wxID_ANY);
    // Engine texts are UTF-8, whatever the locale says.
    event->SetString(wxString::FromUTF8(text));
    event->SetInt(value);
    hub->GetEventHandler()->QueueEvent(event);
}

} // namespace Sync
} // namespace Orvane
