// The engine's source of the current time. Code that decides by the clock
// (the offline job schedules) takes an FSClock instead of reading the system
// time itself, so that a test can set the time it judges.
#pragma once

#include <Poco/Timestamp.h>

#include <functional>

namespace Orvane {
namespace Sync {

// Answers the current time (UTC, as every Poco::Timestamp).
using FSClock = std::function<Poco::Timestamp()>;

// The system clock.
inline FSClock systemClock() {
    return [] { return Poco::Timestamp(); };
}

} // namespace Sync
} // namespace Orvane
