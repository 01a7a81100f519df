// A bounded pool of transfer jobs. The owner (a SimulCallbackBase) creates
// it, calls init once, hands it jobs with addJob and finally waits with
// waitForAllJobs. At most maxJobs jobs run at once, each on a slot; all
// slots share one server connection (the signed-in connector), and each slot
// keeps its own network connection open from one job to the next. The first collected job that answered
// success false makes the pool fail for good: it refuses every further job
// and waitForAllJobs answers false, so the owner ends its pass.
//
// Every member is called from the owner's thread only; the pool takes no
// lock. Waiting blocks on the jobs' completion, it never spins.
#pragma once

#include "ActiveThreadContext.h"
#include "CVConnector.h"
#include "CVKeptSession.h"
#include "RecordList.h"
#include "SimulCallbackBase.h"

#include <Poco/ActiveResult.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

class FSSimulWorker {
public:
    // One slot: the shared connection, the slot's own kept connection
    // (reused by its jobs one after the other) and whether a job holds it.
    struct ConnectorHolder {
        std::shared_ptr<Cirvault::CVConnector> connector;
        std::shared_ptr<Cirvault::CVKeptSession> keptSession;
        bool inUse = false;
    };

    // Stores the three; no slots, no jobs, not failed. A pool of fewer than
    // one job refuses every job.
    FSSimulWorker(SimulCallbackBase* owner, int maxJobs, const RecordList& settings);
    // Waits for every running job, then releases the slots.
    ~FSSimulWorker();
    FSSimulWorker(const FSSimulWorker&) = delete;
    FSSimulWorker& operator=(const FSSimulWorker&) = delete;

    // Creates maxJobs slots sharing connection, or, when it is empty, a
    // connection signed in from the settings (without a second factor).
    // 1: ready; -1: no connection, or not signed in; -2: the server demands a
    // second factor. After -1 or -2 the pool has no slot.
    int init(std::shared_ptr<Cirvault::CVConnector> connection);
    // Binds a free slot into the job (connectorIndex, connector, keptSession) and starts it
    // through the owner; with every slot busy, first waits until a job ends.
    // False, with nothing started, when the pool has failed, has no free
    // slot, or the job could not be started (then the job is marked failed,
    // its slot freed and the pool fails).
    bool addJob(ActiveThreadContext& job);
    // Collects finished jobs; true when addJob would start a job at once.
    bool available();
    // Returns once a job can be started without waiting: at once while the
    // pool is not full, else when a running job has ended (and is collected).
    // Lets a caller look at what the ended job changed before it starts the
    // next one.
    void waitForFreeSlot();
    // Returns once a running job has ended (it is collected) or after about
    // timeoutMs; true when a job ended, or nothing runs. Lets the owner do
    // its own work between the ends of jobs.
    bool waitForJobFor(long timeoutMs);
    // Returns when every started job has finished and has been collected;
    // true when no collected job ever failed.
    bool waitForAllJobs();
    // The connection error of init, once; "" afterwards.
    std::string getLastConnectorError();

    int getMaxJobs() const { return m_maxJobs; }
    // Jobs started and not yet collected.
    int runningJobs() const { return static_cast<int>(m_results.size()); }
    bool hasFailed() const { return m_failed; }
    // Slots not bound to a running job.
    int freeSlots() const;

private:
    struct RunningJob {
        Poco::ActiveResult<ActiveThreadContext> result;
        int slot;
    };

    int getFreeConnector();
    void waitForJob();
    // Collects the jobs that have ended. Jobs announce their end through
    // SimulJobSignal: while its generation has not moved since the last
    // look, none has ended and the results are not tested again (each test
    // of a result costs a system call). force tests them whatever the
    // generation says.
    void clearJobs(bool force = false);
    // Collects one finished job: sticky failure, slot freed.
    void collect(RunningJob& job);
    bool startJobImpl(ActiveThreadContext& job);

    int m_maxJobs;
    RecordList m_settings;
    std::list<RunningJob> m_results;
    std::vector<ConnectorHolder> m_connectors;
    SimulCallbackBase* m_owner;
    bool m_failed = false;
    std::string m_lastConnectorError;
    // The generation of SimulJobSignal when the results were last tested;
    // none before the first test.
    std::optional<std::uint64_t> m_testedAt;
};

} // namespace Sync
} // namespace Orvane
