/*
 * Supplies the browser window with its engine, exit state and event posting, from a host chosen at
 * run time or else from one built on the running application.
 */
#include "BrowserHost.h"

#include "DesktopEngine.h"
#include "WxSyncApp.h"

namespace Orvane {
namespace Sync {

namespace {

// The running application's engine object and exiting flag.
class AppBrowserHost : public BrowserHost {
public:
    DesktopEngine* engine() override {
        WxSyncApp* app = dynamic_cast<WxSyncApp*>(wxApp::GetInstance());
        return app != nullptr ? app->engine() : desktopEngine();
    }
    bool exiting() override { return WxSyncApp::exiting(); }
};

BrowserHost* chosenHost = nullptr;

} // namespace

void BrowserHost::postEvent(uiEventType type, const std::string& text, int value) {
    uiPostEvent(type, text, value, false);
}

BrowserHost& browserHost() {
    // Created on first use and never deleted, so the reference stays valid through program exit.
    static AppBrowserHost* appHost = new AppBrowserHost();
    return chosenHost != nullptr ? *chosenHost : *appHost;
}

void setBrowserHost(BrowserHost* host) { chosenHost = host; }

} // namespace Sync
} // namespace Orvane
