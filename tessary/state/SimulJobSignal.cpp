/*
 * Keeps one process-wide count of finished jobs behind a mutex, with a condition variable that
 * wakes the threads waiting for the count to move.
 */
#include "SimulJobSignal.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Orvane {
namespace Sync {

namespace {

struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t generation = 0;
};

Signal& signal() {
    static Signal* instance = new Signal(); // never destroyed: pool threads may outlive statics
    return *instance;
}

} // namespace

void SimulJobSignal::jobFinished() {
    Signal& s = signal();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.generation;
    }
    s.changed.notify_all();
}

std::uint64_t SimulJobSignal::generation() {
    Signal& s = signal();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.generation;
}

void SimulJobSignal::waitForNext(std::uint64_t seen, long timeoutMs) {
    Signal& s = signal();
    std::unique_lock<std::mutex> lock(s.mutex);
    // The condition is tested before blocking, so a generation that has already moved returns at
    // once; a spurious wake goes back to waiting for what remains of timeoutMs.
    s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&s, seen]() { return s.generation != seen; });
}

} // namespace Sync
} // namespace Orvane
