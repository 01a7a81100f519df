// An owner of transfer pools for the pool tests: each job's body waits until
// the test opens the job's gate (named by the job's remotePath), then answers
// what the job asks for in its localPath: "fail" answers success false,
// "throw" throws, anything else succeeds.
#pragma once

#include "FSSimulWorker.h"
#include "SimulCallbackBase.h"

#include <Poco/Event.h>
#include <Poco/Exception.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <time.h>

namespace pooltest {

class GateOwner : public Orvane::Sync::SimulCallbackBase {
public:
    using Job = Orvane::Sync::ActiveThreadContext;

    Poco::ActiveResult<Job> startJob(const Job& job) override {
        if (refuseStart)
            throw Poco::NoThreadAvailableException("refused by the test owner");
        ++m_started;
        return startSimulJob(this, &GateOwner::simulImpl, job);
    }

    Job simulImpl(const Job& job) {
        gate(job.remotePath).wait();
        Job out(job);
        out.success = job.localPath != "fail";
        out.error = out.success ? "" : "failed on purpose";
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished.push_back(job.remotePath);
            m_slots[job.remotePath] = job.connectorIndex;
        }
        m_changed.notify_all();
        if (job.localPath == "throw")
            throw std::runtime_error("body threw on purpose");
        return out;
    }

    void open(const std::string& name) { gate(name).set(); }

    // Blocks until the body of the named job has finished.
    void awaitFinished(const std::string& name) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] {
            for (const auto& n : m_finished)
                if (n == name)
                    return true;
            return false;
        });
    }

    int started() const { return m_started; }
    std::vector<std::string> finished() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finished;
    }

    std::atomic<bool> refuseStart{false};

private:
    Poco::Event& gate(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& slot = m_gates[name];
        if (!slot)
            slot = std::make_unique<Poco::Event>(Poco::Event::EVENT_MANUALRESET);
        return *slot;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::unique_ptr<Poco::Event>> m_gates;
    std::vector<std::string> m_finished;
    std::map<std::string, int> m_slots;
    std::atomic<int> m_started{0};
};

inline Orvane::Sync::ActiveThreadContext job(const std::string& name, const std::string& outcome = "ok") {
    Orvane::Sync::ActiveThreadContext j;
    j.event = Orvane::Sync::ACTIVE_DOWNLOAD;
    j.remotePath = name;
    j.localPath = outcome;
    return j;
}

// CPU time used by the calling thread, in seconds.
inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace pooltest
