// What the browser window needs of the application: the engine, the
// exiting flag and the posting of engine-to-front-end events. By default they come from the running application object;
// a host set with setBrowserHost replaces it (the window tests use one with
// an engine of their own).
#pragma once

#include "DesktopEngine.h"
#include "FSEvents.h"

#include <string>

namespace Orvane {
namespace Sync {

class BrowserHost {
public:
    virtual ~BrowserHost() = default;
    // The engine; null while there is none.
    virtual DesktopEngine* engine() = 0;
    // Whether the application has begun to exit.
    virtual bool exiting() = 0;
    // Queues an event for the desktop's event hub (the share and properties
    // dialogs open from there); by default the application's uiPostEvent.
    virtual void postEvent(uiEventType type, const std::string& text, int value);
};

// The host in use: the one set, else the application's.
BrowserHost& browserHost();
// Sets the host; null goes back to the application's. The caller keeps it
// alive while it is set.
void setBrowserHost(BrowserHost* host);

} // namespace Sync
} // namespace Orvane
