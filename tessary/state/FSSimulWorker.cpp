/*
 * Runs transfer jobs through the owner's startJob on a fixed set of slots and keeps each started
 * job's result in m_results until it is collected. addJob first collects finished jobs, then picks
 * a slot, marks it busy and lets startJobImpl record the running result. The slot is freed in
 * collect, or in startJobImpl when the start throws. Both places can also set m_failed, which
 * nothing here clears, so a failure outlasts its job. init has to succeed before addJob can find a
 * slot.
 */
#include "FSSimulWorker.h"

#include "FSUtil.h"
#include "SimulJobSignal.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>

#include <exception>

namespace Orvane {
namespace Sync {

namespace {

// How long a wait for any job may go without looking at the results again;
// a job body started without SimulCallbackBase's runner does not signal.
const long JOB_SIGNAL_RECHECK_MS = 1000;

} // namespace

FSSimulWorker::FSSimulWorker(SimulCallbackBase* owner, int maxJobs, const RecordList& settings)
    : m_maxJobs(maxJobs), m_settings(settings), m_owner(owner) {}

FSSimulWorker::~FSSimulWorker() {
    // A job body may still use the owner and the connection: never leave
    // one running behind.
    for (RunningJob& job : m_results) {
        // An exception leaving a destructor would end the program, and one bad wait must not keep
        // the remaining jobs from being waited for.
        try {
            job.result.wait();
        } catch (...) {
        }
    }
    m_results.clear();
    m_connectors.clear();
}

int FSSimulWorker::init(std::shared_ptr<Cirvault::CVConnector> connection) {
    if (!connection) {
        bool ok = false;
        std::shared_ptr<Cirvault::CVConnector> made = initializeConnectionToServer(m_settings, ok, true);
        if (!made)
            return -1;
        // Kept before the two checks below, so that getLastConnectorError has the text after -1 or
        // -2 as well.
        m_lastConnectorError = made->getLastError();
        // Tested before isAuthenticated, so that a sign-in held up by the second factor answers -2
        // and not the general -1.
        if (made->is2FARequired())
            return -2;
        if (!made->isAuthenticated())
            return -1;
        connection = made;
    }
    // With m_maxJobs 3 this makes three slots holding the same connector but three separate
    // sessions. The slots are appended, so a second call would add to them.
    for (int i = 0; i < m_maxJobs; ++i)
        m_connectors.push_back(ConnectorHolder{connection, std::make_shared<Cirvault::CVKeptSession>(), false});
    return 1;
}

int FSSimulWorker::getFreeConnector() {
    for (std::size_t i = 0; i < m_connectors.size(); ++i) {
        if (!m_connectors[i].inUse)
            return static_cast<int>(i);
    }
    syncLogger().trace(std::string("getFreeConnector") + " ERROR: No Free Connector Found for Upload Queue");
    return -1;
}

int FSSimulWorker::freeSlots() const {
    int free = 0;
    for (const ConnectorHolder& slot : m_connectors)
        free += slot.inUse ? 0 : 1;
    return free;
}

void FSSimulWorker::collect(RunningJob& job) {
    // failed is asked first because a body that threw left no data to read.
    if (job.result.failed()) {
        // The body threw: the job did not complete.
        m_failed = true;
        syncLogger().error("Transfer job ended with an exception: " + job.result.error());
    } else if (!job.result.data().success) {
        m_failed = true;
    }
    if (job.slot >= 0 && job.slot < static_cast<int>(m_connectors.size()))
        m_connectors[job.slot].inUse = false;
}

void FSSimulWorker::clearJobs(bool force) {
    // Read before the results are tested: a job that ends after its test
    // has moved the generation on by the next look.
    const std::uint64_t generation = SimulJobSignal::generation();
    // A job that ends without signalling is not noticed here, which is why callers that have just
    // waited pass force.
    if (!force && m_testedAt == generation)
        return;
    m_testedAt = generation;
    for (auto it = m_results.begin(); it != m_results.end();) {
        if (it->result.available()) {
            collect(*it);
            it = m_results.erase(it);
        } else {
            ++it;
        }
    }
}

void FSSimulWorker::waitForJob() {
    syncLogger().trace("waitForJob");
    for (;;) {
        // Taken before the results are tested, so that a job ending between its test and the wait
        // has already moved the generation past seen.
        const std::uint64_t seen = SimulJobSignal::generation();
        if (m_results.empty())
            return;
        for (RunningJob& job : m_results) {
            if (job.result.available())
                return;
        }
        SimulJobSignal::waitForNext(seen, JOB_SIGNAL_RECHECK_MS);
    }
}

bool FSSimulWorker::available() {
    // Has to come before the m_failed test, since collecting a finished job may be what sets it.
    clearJobs();
    if (m_failed)
        return false;
    if (runningJobs() >= m_maxJobs)
        return false;
    return getFreeConnector() != -1;
}

void FSSimulWorker::waitForFreeSlot() {
    clearJobs();
    if (m_maxJobs >= 1 && runningJobs() >= m_maxJobs) {
        waitForJob();
        clearJobs(true);
    }
}

bool FSSimulWorker::addJob(ActiveThreadContext& job) {
    clearJobs();
    if (m_failed)
        return false;
    if (m_maxJobs < 1) {
        syncLogger().error("Transfer pool without room for any job (size " + Poco::NumberFormatter::format(m_maxJobs) +
                           "): job not started");
        return false;
    }

    int slot = -1;
    if (runningJobs() < m_maxJobs) {
        slot = getFreeConnector();
        if (slot == -1)
            return false;
    } else {
        // With m_maxJobs 2 and two jobs running, the wait ends when one finishes, and the forced
        // collection brings runningJobs from 2 to 1 and frees its slot.
        waitForJob();
        clearJobs(true);
        if (runningJobs() >= m_maxJobs) {
            syncLogger().error("------ FAILED TO START ANY JOB---------" +
                               Poco::NumberFormatter::format(runningJobs()));
            return false;
        }
        slot = getFreeConnector();
        syncLogger().trace("Starting Job with connector: " + Poco::NumberFormatter::format(slot) +
                           " because we are less than max threads size " +
                           Poco::NumberFormatter::format(runningJobs()));
        if (slot == -1)
            return false;
    }

    // The job must carry its slot before the start: the owner is given this object, and
    // startJobImpl reads connectorIndex both to record the job and to free the slot on failure.
    job.connectorIndex = slot;
    job.connector = m_connectors[slot].connector;
    job.keptSession = m_connectors[slot].keptSession;
    m_connectors[slot].inUse = true;
    return startJobImpl(job);
}

bool FSSimulWorker::startJobImpl(ActiveThreadContext& job) {
    std::string why;
    try {
        if (!m_owner)
            throw Poco::IllegalStateException("the pool has no owner");
        Poco::ActiveResult<ActiveThreadContext> result = m_owner->startJob(job);
        m_results.push_back(RunningJob{result, job.connectorIndex});
        return true;
    } catch (const Poco::Exception& e) {
        why = e.displayText();
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown exception";
    }
    // Nothing runs for this job: its slot is free again, and the pass that
    // needed it must not pass for complete.
    m_connectors[job.connectorIndex].inUse = false;
    job.success = false;
    job.error = "Failed to start the transfer job: " + why;
    m_failed = true;
    syncLogger().error(job.error + " (" + job.remotePath + ")");
    return false;
}

bool FSSimulWorker::waitForJobFor(long timeoutMs) {
    const std::size_t before = m_results.size();
    if (before == 0)
        return true;
    const std::uint64_t seen = SimulJobSignal::generation();
    clearJobs(true);
    // A job that had already ended before the call counts too, and then there is no wait.
    if (m_results.size() < before)
        return true;
    SimulJobSignal::waitForNext(seen, timeoutMs);
    clearJobs(true);
    // The drop in the number of results decides the answer, not the reason the wait ended.
    return m_results.size() < before;
}

bool FSSimulWorker::waitForAllJobs() {
    while (!m_results.empty()) {
        RunningJob& job = m_results.front();
        // Jobs are waited for in starting order; a later one that ends sooner just stays in the
        // list until its turn. collect needs the finished result, and job refers to the front
        // element, so it is popped last.
        job.result.wait();
        collect(job);
        m_results.pop_front();
    }
    return !m_failed;
}

std::string FSSimulWorker::getLastConnectorError() {
    std::string error;
    // The swap leaves the member empty, so the text is handed out once.
    error.swap(m_lastConnectorError);
    return error;
}

} // namespace Sync
} // namespace Orvane
