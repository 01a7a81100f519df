/*
 * Supplies real time and real waits through one shared clock; local time and elapsed seconds
 * derive from now(), so a substituted clock governs them too.
 */
#include "FSClock.h"

namespace Orvane {
namespace Sync {

namespace {

class SystemClock : public FSClock {
public:
    Poco::Timestamp now() override { return Poco::Timestamp(); }

    Poco::Notification* waitDequeue(Poco::NotificationQueue& queue, long milliseconds) override {
        return queue.waitDequeueNotification(milliseconds);
    }

    bool waitEvent(Poco::Event& event, long milliseconds) override { return event.tryWait(milliseconds); }
};

} // namespace

FSClock::~FSClock() = default;

Poco::LocalDateTime FSClock::localNow() {
    return Poco::LocalDateTime(Poco::DateTime(now()));
}

Poco::Int64 FSClock::secondsSince(const Poco::Timestamp& then) {
    // The difference is in microseconds, and the division drops the fraction toward zero: 1999999
    // gives 1, -1500000 gives -1.
    return (now() - then) / Poco::Timestamp::resolution();
}

std::shared_ptr<FSClock> systemClock() {
    static const std::shared_ptr<FSClock> clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace Sync
} // namespace Orvane
