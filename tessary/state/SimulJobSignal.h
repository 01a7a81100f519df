// Tells waiting transfer pools that a transfer job has finished somewhere in
// the process, so that a pool waiting for any one of its jobs can block
// instead of testing its results in a loop.
//
// A waiter reads generation(), tests its own results and, when none has
// finished, calls waitForNext with the generation it read: a job that ended
// in between has already moved the generation on, so no finish is missed.
#pragma once

#include <cstdint>

namespace Orvane {
namespace Sync {

class SimulJobSignal {
public:
    // Called by a job runner once the job's result has been published.
    static void jobFinished();
    static std::uint64_t generation();
    // Returns when the generation differs from seen, or after timeoutMs.
    static void waitForNext(std::uint64_t seen, long timeoutMs);
};

} // namespace Sync
} // namespace Orvane
