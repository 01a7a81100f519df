// A clock for benchmarks of the sync worker: no wait lasts longer than a
// given bound, and the time a shortened wait skipped is added to now(), so
// the worker's timers run as if it had waited in full.
#pragma once

#include "FSClock.h"

#include <Poco/Event.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <atomic>

namespace transferbench {

// Real time plus the time the shortened waits skipped.
class ShortWaitClock : public Orvane::Sync::FSClock {
public:
    explicit ShortWaitClock(long longestWaitMs) : m_longest(longestWaitMs) {}

    Poco::Timestamp now() override { return Poco::Timestamp() + m_skipped.load(); }

    Poco::Notification* waitDequeue(Poco::NotificationQueue& queue, long milliseconds) override {
        const long wait = std::min(milliseconds, m_longest);
        Poco::Notification* note = queue.waitDequeueNotification(wait);
        if (!note)
            skip(milliseconds - wait);
        return note;
    }
    bool waitEvent(Poco::Event& event, long milliseconds) override {
        const long wait = std::min(milliseconds, m_longest);
        if (event.tryWait(wait))
            return true;
        skip(milliseconds - wait);
        return false;
    }

private:
    void skip(long milliseconds) { m_skipped += static_cast<Poco::Timestamp::TimeDiff>(milliseconds) * 1000; }

    const long m_longest;
    std::atomic<Poco::Timestamp::TimeDiff> m_skipped{0};
};

} // namespace transferbench
