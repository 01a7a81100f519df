// The engine's way into the desktop. Events are handled on the window thread
// by the account window, which is also the engine-event hub; until it
// exists, and once the application has begun to exit, events are dropped.
#include "FSEvents.h"

namespace Orvane {
namespace Sync {

void uiPostEvent(uiEventType, const std::string&, int, bool) {}

} // namespace Sync
} // namespace Orvane
