/*
 * Appends each posted event to one process-wide list, then hands it to an optional hook. One mutex
 * guards both list and hook. Readers get a copy of the list, which later posts don't change.
 */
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

std::function<void(const testfe::PostedEvent&)>& hook() {
    static std::function<void(const testfe::PostedEvent&)> h;
    return h;
}

} // namespace

namespace Orvane {
namespace Sync {

// Copies the event and returns at once, from any thread.
void uiPostEvent(uiEventType type, const std::string& text, int value, bool flag) {
    const testfe::PostedEvent event{static_cast<int>(type), text, value, flag, std::this_thread::get_id()};
    std::function<void(const testfe::PostedEvent&)> call;
    {
        std::lock_guard<std::mutex> lock(eventsMutex());
        events().push_back(event);
        call = hook();
    }
    // Runs after the lock is released, so the hook may itself call postedEvents() or setPostHook()
    // without deadlocking on the non-recursive mutex.
    if (call)
        call(event);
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
    // The hook stays installed.
    events().clear();
}

void setPostHook(std::function<void(const PostedEvent&)> h) {
    std::lock_guard<std::mutex> lock(eventsMutex());
    // A post that has already copied the old hook may still call it after this returns.
    hook() = std::move(h);
}

} // namespace testfe
