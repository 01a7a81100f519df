// The front end of the engine tests: a uiPostEvent that records every event
// it receives, so tests can check what the engine posted.
#pragma once

#include "FSEvents.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testfe {

struct PostedEvent {
    int type;
    std::string text;
    int value;
    bool flag;
    // The thread that posted it.
    std::thread::id thread;
};

// Everything posted since the last clear, in posting order.
std::vector<PostedEvent> postedEvents();
void clearPostedEvents();

// Called, on the posting thread, with every event after it is recorded; an
// empty function removes the hook. Lets a test act at a given point of the
// engine's work (for example stop a scan once its walk has begun).
void setPostHook(std::function<void(const PostedEvent&)> hook);

} // namespace testfe
