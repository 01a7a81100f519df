// The desktop's side of the engine's event call-out (uiPostEvent, declared
// in FSEvents.h).
#pragma once

#include <mutex>

// Held while an event is queued on the hub window and while the hub window
// detaches itself from the application on destruction, so that an engine
// thread never queues on a hub being destroyed. Held only for those short
// steps; nothing waits on the window thread under it.
std::mutex& hubPostingMutex();
