#include "SimulCallbackBase.h"

#include "SimulJobSignal.h"

#include <Poco/Exception.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>

#include <exception>

namespace Orvane {
namespace Sync {

namespace {

// Runs one job body on a pool thread, publishes its result, tells waiting
// pools and deletes itself.
class SimulJobRunnable : public Poco::Runnable {
public:
    SimulJobRunnable(SimulCallbackBase::JobBody body, const ActiveThreadContext& job,
                     const Poco::ActiveResult<ActiveThreadContext>& result)
        : m_body(std::move(body)), m_job(job), m_result(result) {}

    void run() override {
        try {
            m_result.data(new ActiveThreadContext(m_body(m_job)));
        } catch (const Poco::Exception& e) {
            m_result.error(e);
        } catch (const std::exception& e) {
            m_result.error(e.what());
        } catch (...) {
            m_result.error("unknown exception");
        }
        Poco::ActiveResult<ActiveThreadContext> result = m_result;
        // The job's copies (and its share of the connection) go before the
        // owner learns that the job has ended.
        delete this;
        result.notify();
        SimulJobSignal::jobFinished();
    }

private:
    SimulCallbackBase::JobBody m_body;
    ActiveThreadContext m_job;
    Poco::ActiveResult<ActiveThreadContext> m_result;
};

} // namespace

SimulCallbackBase::~SimulCallbackBase() = default;

Poco::ActiveResult<ActiveThreadContext> SimulCallbackBase::startOnThreadPool(JobBody body,
                                                                            const ActiveThreadContext& job) {
    Poco::ActiveResult<ActiveThreadContext> result(new Poco::ActiveResultHolder<ActiveThreadContext>());
    SimulJobRunnable* runnable = new SimulJobRunnable(std::move(body), job, result);
    try {
        Poco::ThreadPool::defaultPool().start(*runnable);
    } catch (...) {
        delete runnable;
        throw;
    }
    return result;
}

} // namespace Sync
} // namespace Orvane
