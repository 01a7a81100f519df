// The owner of a transfer pool (FSSimulWorker): the object that creates the
// pool and runs its jobs. startJob runs the owner's job body on the
// process's default Poco thread pool and answers the job's active result at
// once; the body returns a copy of the job with success and error set (and
// connectorIndex unchanged) and must not throw.
//
// Owners implement startJob with startSimulJob:
//
//     Poco::ActiveResult<ActiveThreadContext> startJob(const ActiveThreadContext& job) override {
//         return startSimulJob(this, &MyOwner::simulImpl, job);
//     }
#pragma once

#include "ActiveThreadContext.h"

#include <Poco/ActiveResult.h>

#include <functional>

namespace Orvane {
namespace Sync {

class SimulCallbackBase {
public:
    virtual ~SimulCallbackBase();
    virtual Poco::ActiveResult<ActiveThreadContext> startJob(const ActiveThreadContext& job) = 0;

    using JobBody = std::function<ActiveThreadContext(const ActiveThreadContext&)>;

protected:
    // Starts owner->body(job) on the default thread pool. Throws the thread
    // pool's exception (Poco::NoThreadAvailableException) when no thread can
    // take the job; nothing runs then.
    template <class Owner>
    static Poco::ActiveResult<ActiveThreadContext> startSimulJob(
        Owner* owner, ActiveThreadContext (Owner::*body)(const ActiveThreadContext&), const ActiveThreadContext& job) {
        return startOnThreadPool([owner, body](const ActiveThreadContext& j) { return (owner->*body)(j); }, job);
    }
    // Runs body(job) on the default thread pool. A body that throws
    // nevertheless ends its result with the exception as the result's error.
    static Poco::ActiveResult<ActiveThreadContext> startOnThreadPool(JobBody body, const ActiveThreadContext& job);
};

} // namespace Sync
} // namespace Orvane
