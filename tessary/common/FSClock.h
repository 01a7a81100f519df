// The clock of the sync engine's timers. The sync worker (and the steps it
// runs) read the time through it for every elapsed-time rule (pass
// interval, timed rescan, root check, conflict reminder, login-failure
// report, approval window) and wait through it for their fixed pauses and
// queue waits, so that tests can run those rules in fake time. The engine's
// time control reads the local time of day and the weekday through it
// (localNow). The program uses systemClock().
#pragma once

#include <Poco/Event.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Timestamp.h>

#include <memory>

namespace Orvane {
namespace Sync {

class FSClock {
public:
    virtual ~FSClock();

    virtual Poco::Timestamp now() = 0;
    // The current local date and time (its dayOfWeek() is 0 for Sunday ...
    // 6 for Saturday): now() in the machine's time zone.
    virtual Poco::LocalDateTime localNow();
    // The next notification of queue, waiting at most milliseconds for one
    // to arrive; null when none came in that time or the queue was woken.
    // The caller owns the notification.
    virtual Poco::Notification* waitDequeue(Poco::NotificationQueue& queue, long milliseconds) = 0;
    // Waits at most milliseconds for the event; true when it was set.
    virtual bool waitEvent(Poco::Event& event, long milliseconds) = 0;

    // Whole seconds from then to now (negative when then lies ahead).
    Poco::Int64 secondsSince(const Poco::Timestamp& then);
};

// The real clock: system time and real waits.
std::shared_ptr<FSClock> systemClock();

} // namespace Sync
} // namespace Orvane
