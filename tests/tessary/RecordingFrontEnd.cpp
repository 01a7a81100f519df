#include "RecordingFrontEnd.h"

#include <mutex>

namespace {

std::mutex& eventsMutex() {
    static std::mutex m;
    return m;
}

std::vector<testfe::PostedEvent>& events() {
    static std::vector<testfe::PostedEvent> list;
    return list;
}

} // namespace

namespace Orvane {
namespace Sync {

// Copies the event and returns at once, from any thread.
void uiPostEvent(uiEventType type, const std::string& text, int value, bool flag) {
    std::lock_guard<std::mutex> lock(eventsMutex());
    events().push_back(testfe::PostedEvent{static_cast<int>(type), text, value, flag});
}

} // namespace Sync
} // namespace Orvane

namespace testfe {

std::vector<PostedEvent> postedEvents() {
    std::lock_guard<std::mutex> lock(eventsMutex());
    return events();
}

void clearPostedEvents() {
    std::lock_guard<std::mutex> lock(eventsMutex());
    events().clear();
}

} // namespace testfe
