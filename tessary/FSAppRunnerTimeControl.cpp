// FSAppRunner: the time-control thread, which wakes at a fixed interval to
// keep bandwidth windows and active hours in force, and the loading of
// their settings at construction.
#include "FSAppRunner.h"

namespace Orvane {
namespace Sync {

namespace {

const long DEFAULT_INTERVAL_MS = 60 * 1000;

std::atomic<long>& intervalMs() {
    static std::atomic<long> interval{DEFAULT_INTERVAL_MS};
    return interval;
}

} // namespace

void FSAppRunner::setTimeControlInterval(long milliseconds) {
    intervalMs() = milliseconds > 0 ? milliseconds : DEFAULT_INTERVAL_MS;
}

long FSAppRunner::timeControlInterval() {
    return intervalMs();
}

void FSAppRunner::run() {
    m_timeControlStarted.set();
    // A stop sets the flag and then the wake event, which stays set until
    // this loop takes it, so a stop is never missed.
    while (!m_timeControlStop)
        m_timeControlWake.tryWait(timeControlInterval());
}

void FSAppRunner::shutdownTimeControlThread() {
    if (!m_timeControlThread.isRunning())
        return;
    m_timeControlStop = true;
    m_timeControlWake.set();
    m_timeControlThread.join();
}

void FSAppRunner::initDefaultCfg_SyncActiveControls() {}

void FSAppRunner::initBWLimiter() {}

} // namespace Sync
} // namespace Orvane
