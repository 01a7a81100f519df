#include "BrowserHost.h"

#include "RunnerDesktopEngine.h"
#include "WxSyncApp.h"

#include <memory>

namespace Orvane {
namespace Sync {

namespace {

// The running application's engine object and exiting flag.
class AppBrowserHost : public BrowserHost {
public:
    DesktopEngine* engine() override {
        WxSyncApp* app = dynamic_cast<WxSyncApp*>(wxApp::GetInstance());
        FSAppRunner* runner = app != nullptr ? app->m_appRunner : nullptr;
        if (runner == nullptr) {
            m_adapter.reset();
            return nullptr;
        }
        if (!m_adapter || &m_adapter->engine() != runner)
            m_adapter.reset(new RunnerDesktopEngine(*runner));
        return m_adapter.get();
    }
    bool exiting() override { return WxSyncApp::exiting(); }

private:
    std::unique_ptr<RunnerDesktopEngine> m_adapter;
};

BrowserHost* chosenHost = nullptr;

} // namespace

BrowserHost& browserHost() {
    static AppBrowserHost* appHost = new AppBrowserHost();
    return chosenHost != nullptr ? *chosenHost : *appHost;
}

void setBrowserHost(BrowserHost* host) { chosenHost = host; }

} // namespace Sync
} // namespace Orvane
