// A clock under the test's control for code that reads the time through
// FSClock (the sync worker's timers, the offline job schedules, the
// engine's bandwidth windows and active hours).
#pragma once

#include "FSClock.h"

#include <Poco/DateTime.h>
#include <Poco/Event.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Timestamp.h>

#include <mutex>

namespace workertest {

// Fake time: it moves only when the test sets it or a wait runs out. A wait
// answers at once: with what the queue (or event) already holds, or else
// nothing, after moving the time on by the whole wait.
class FakeClock : public Orvane::Sync::FSClock {
public:
    // An arbitrary fixed start, so that runs are repeatable.
    FakeClock() : m_now(Poco::Timestamp::fromEpochTime(1700000000)) {}

    Poco::Timestamp now() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    // Local time is the fake time read without a time-zone shift, so a test
    // sets the wall-clock time it means whatever zone the machine is in.
    Poco::LocalDateTime localNow() override {
        const Poco::DateTime t(now());
        return Poco::LocalDateTime(0, t.year(), t.month(), t.day(), t.hour(), t.minute(), t.second(),
                                   t.millisecond(), t.microsecond());
    }
    // Sets the local wall-clock time.
    void setLocal(int year, int month, int day, int hour, int minute, int second) {
        set(Poco::DateTime(year, month, day, hour, minute, second).timestamp());
    }
    void set(const Poco::Timestamp& t) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now = t;
    }
    void advance(Poco::Timestamp::TimeDiff microseconds) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += microseconds;
    }

    Poco::Notification* waitDequeue(Poco::NotificationQueue& queue, long milliseconds) override {
        Poco::Notification* note = queue.dequeueNotification();
        if (!note)
            advance(static_cast<Poco::Timestamp::TimeDiff>(milliseconds) * 1000);
        return note;
    }
    bool waitEvent(Poco::Event& event, long milliseconds) override {
        if (event.tryWait(0))
            return true;
        advance(static_cast<Poco::Timestamp::TimeDiff>(milliseconds) * 1000);
        return false;
    }

private:
    std::mutex m_mutex;
    Poco::Timestamp m_now;
};

} // namespace workertest
