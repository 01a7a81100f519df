// The front end of the engine tests: a uiPostEvent that records every event
// it receives, so tests can check what the engine posted.
#pragma once

#include "FSEvents.h"

#include <string>
#include <vector>

namespace testfe {

struct PostedEvent {
    int type;
    std::string text;
    int value;
    bool flag;
};

// Everything posted since the last clear, in posting order.
std::vector<PostedEvent> postedEvents();
void clearPostedEvents();

} // namespace testfe
