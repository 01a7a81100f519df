// FSAppRunner: starting and stopping the workers as a set, switching sync
// off and on, and the queries and actions that reach the running workers.
#include "FSAppRunner.h"
#include "FSAppRunnerShared.h"

#include "FOOfflineFilesManager.h"
#include "FSBrowserDataStore.h"
#include "FSEvents.h"
#include "FSRMCWorker.h"
#include "FSWorker.h"
#include "OfflineJobNotification.h"

#include <Poco/Logger.h>

#include <exception>
#include <utility>

namespace Orvane {
namespace Sync {

namespace {

// Starts and stops the sync worker, the offline manager, the remote-management worker and the
// browser data store as a set, under one recursive engine lock. startup first shuts down what is
// running and then builds the set from the stored rows, so a changed setting takes effect through
// a restart. A stopped remote-management worker is only parked by shutdown and is joined when the
// outermost EngineLock ends. The queries copy a shared pointer under the lock and use it
// afterwards, so a worker outlives a shutdown that drops it during the call.
const std::string DISABLE_MY_FILES_ROW = "disablemyfiles";
const std::string IDLE_STATUS = "Idle";

} // namespace

// The depth is raised after locking, so the mutex guards it too. In setSettings it goes to 1, in
// storeSettings to 2, and in the shutdown called there to 3.
FSAppRunner::EngineLock::EngineLock(FSAppRunner& engine) : m_engine(engine) {
    m_engine.m_engineMutex.lock();
    ++m_engine.m_engineLockDepth;
}

FSAppRunner::EngineLock::~EngineLock() {
    std::vector<std::shared_ptr<FSRMCWorker>> toJoin;
    // Only the outermost lock takes the list. A worker parked by the shutdown inside setSettings
    // is thus joined when setSettings ends, not while an outer level still holds the mutex.
    if (--m_engine.m_engineLockDepth == 0)
        toJoin.swap(m_engine.m_rmcWorkersToJoin);
    m_engine.m_engineMutex.unlock();
    // A stopped worker's thread may be waiting for the lock just released:
    // it gets it, finishes its tick, sees its stop flag and ends.
    for (const std::shared_ptr<FSRMCWorker>& worker : toJoin)
        worker->join();
}

// Returns true on every path, so the result does not tell whether anything was started.
bool FSAppRunner::startup(bool withRMC) {
    EngineLock lock(*this);
    if (m_runMode != 3)
        return true;
    Poco::Logger& log = Poco::Logger::root();
    // A remote-management worker told to stop while it waited for the lock
    // must not start again what its owner has just stopped.
    const FSRMCWorker* caller = FSRMCWorker::current();
    if (caller && caller->stopRequested()) {
        log.information("A stopped remote-management worker does not restart the workers");
        return true;
    }

    // When IsRMCSet() holds, the remote-management worker is left running whatever withRMC says,
    // and the test for m_rmcWorker below then keeps it.
    if (IsRMCSet())
        shutdown(false);
    else
        shutdown(withRMC);

    const std::string networkFolderName = getNetworkFolderName();
    const std::string teamFolderName = getTeamFolderName();
    const std::string teamFolderAccount = getTeamFolderAccount();

    const bool syncDisabled = m_syncDB->getConfigValue(CONFIG_SECTION, DISABLE_SYNC_ROW, "0") == "1";
    // This row only leads to a log line here; syncDisabled alone decides which workers are made.
    if (m_syncDB->getConfigValue(CONFIG_SECTION, DISABLE_MY_FILES_ROW, "0") == "1")
        log.information("My Files Disabled on Server");

    if (!syncDisabled) {
        m_syncWorker = std::make_shared<FSWorker>(m_syncFolder, m_dataDirectory, m_syncDB, false);
        m_syncWorker->setMissingNoticeSettle(FSFolderGuard::MISSING_SETTLE);
        const std::string url = m_syncDB->getConfigValue(CONFIG_SECTION, Cirvault::URL_KEY, "");
        const std::string profile = m_syncDB->getConfigValue(CONFIG_SECTION, Cirvault::PROFILE_KEY, "");
        // Without an account the worker is held but not started. A failed
        // start is told to the user by the worker; isRunning shows it.
        if (!url.empty() && !profile.empty())
            m_syncWorker->startup(getSettings(), m_quiet, networkFolderName, teamFolderName, teamFolderAccount);
    } else {
        log.information("Sync has been disabled on client, Not Starting My Files Sync");
    }

    if (!syncDisabled) {
        m_offlineManager =
            std::make_shared<FOOfflineFilesManager>(m_resourceFolder, m_dataDirectory, getSettings(), m_offlineDB);
        m_offlineManager->startup();
    } else {
        log.information("Sync has been disabled on client, Not Starting Offline Jobs");
    }

    // Made even while sync is disabled. One that shutdown left running is kept, so that there are
    // not two.
    if (!m_rmcWorker) {
        m_rmcWorker = std::make_shared<FSRMCWorker>(*this);
        m_rmcWorker->startup();
    }

    if (!m_dataStore) {
        auto store = std::make_shared<::FSBrowserDataStore>();
        RecordList settings = getSettings();
        // The store becomes visible through dataStore() only after init has returned 1. After a
        // failure the member stays empty until a later startup tries again.
        if (store->init(settings) == 1)
            m_dataStore = std::move(store);
        else
            log.error("Web Server Worker: DataStore : Authentication Failed or Bad 2FA code");
    }
    return true;
}

// Each part is tested before it is stopped, so a repeated call does no harm, and startup can call
// it when nothing runs.
bool FSAppRunner::shutdown(bool withRMC) {
    EngineLock lock(*this);
    if (m_syncWorker) {
        m_syncWorker->shutdown();
        m_syncWorker.reset();
    }
    if (m_offlineManager) {
        clearAllOfflineJobs();
        m_offlineManager->shutdown();
        m_offlineManager.reset();
    }
    if (withRMC && m_rmcWorker) {
        if (m_rmcWorker->isWorkerThread()) {
            // The worker cannot wait for its own thread to end.
            Poco::Logger::root().error("The remote-management worker was asked to stop itself; it keeps running");
        } else {
            m_rmcWorker->requestStop();
            // Parked instead of joined, because this thread still holds the lock the worker may be
            // waiting for. Emptying the member lets a startup under the same lock make a successor
            // before the old thread has ended.
            m_rmcWorkersToJoin.push_back(std::move(m_rmcWorker));
            m_rmcWorker.reset();
        }
    }
    m_dataStore.reset();
    return true;
}

void FSAppRunner::shutdownAll(bool withRMC) {
    Poco::Logger::root().debug("FSAppRunner::shutdownAll");
    // The time-control thread goes first: its active-hours check can call disableEnableSync, which
    // would start the workers again after they were stopped. That check needs the engine lock to
    // finish, so the caller must not hold the lock while this waits for the thread.
    shutdownTimeControlThread();
    shutdown(withRMC);
}

// The value is stored as given, and startup takes only "1" as disabled. Without a database the
// workers stay stopped.
void FSAppRunner::disableEnableSync(std::string value) {
    EngineLock lock(*this);
    shutdown(true);
    if (!m_syncDB)
        return;
    m_syncDB->setConfigValue(CONFIG_SECTION, DISABLE_SYNC_ROW, value);
    startup(true);
    uiPostEvent(REFRESH_STATS, "", 0, false);
}

std::shared_ptr<FSWorker> FSAppRunner::syncWorker() {
    // A plain lock guard, which leaves the depth and the join list alone. startup holds the same
    // mutex throughout, so a caller may wait for a whole restart.
    std::lock_guard<std::recursive_mutex> lock(m_engineMutex);
    return m_syncWorker;
}

std::shared_ptr<FOOfflineFilesManager> FSAppRunner::offlineManager() {
    std::lock_guard<std::recursive_mutex> lock(m_engineMutex);
    return m_offlineManager;
}

std::shared_ptr<FSRMCWorker> FSAppRunner::rmcWorker() {
    std::lock_guard<std::recursive_mutex> lock(m_engineMutex);
    return m_rmcWorker;
}

std::shared_ptr<::FSBrowserDataStore> FSAppRunner::dataStore() {
    std::lock_guard<std::recursive_mutex> lock(m_engineMutex);
    return m_dataStore;
}

// False both without a worker and with one that is held but not started for want of an account.
bool FSAppRunner::isRunning() {
    const std::shared_ptr<FSWorker> worker = syncWorker();
    return worker && worker->isRunning();
}

// Tells only that a manager is held; whether it is busy is what isActive() answers.
bool FSAppRunner::isOfflineManagerRunning() { return static_cast<bool>(offlineManager()); }

void FSAppRunner::checkForFSChanges() {
    if (const std::shared_ptr<FSWorker> worker = syncWorker())
        worker->checkForFSChanges();
}

void FSAppRunner::fileChanged() {
    if (const std::shared_ptr<FSWorker> worker = syncWorker())
        worker->fileChanged();
}

void FSAppRunner::confirmDelete(bool approved, int count) {
    Poco::Logger& log = Poco::Logger::root();
    if (approved) {
        // Without a worker the approval has no effect.
        if (const std::shared_ptr<FSWorker> worker = syncWorker()) {
            log.debug("############ DELETE APPROVED for DELETE APPROVAL REQUESTED " + std::to_string(count));
            worker->changesApproved(count);
        }
        return;
    }
    log.debug("############ Begin Reset Sync Data for Delete Refresh");
    // Under the lock, so that no worker is started between the test and the
    // reset and then finds its records gone.
    EngineLock lock(*this);
    // A refusal resets the records only while no worker is held, so sync has to be stopped
    // beforehand; otherwise the call ends here.
    if (m_syncWorker || !m_syncDB)
        return;
    try {
        m_syncDB->resetSyncData(true);
    } catch (const std::exception& e) {
        log.error(std::string("Resetting the sync data failed: ") + e.what());
    } catch (...) {
        log.error("Resetting the sync data failed");
    }
}

std::string FSAppRunner::getSyncStatus() {
    const std::shared_ptr<FSWorker> worker = syncWorker();
    if (!worker)
        return IDLE_STATUS;
    const std::string status = worker->getSyncStatus();
    // The worker's own status takes precedence: offline work is shown only while the worker
    // reports exactly "Idle".
    if (status == IDLE_STATUS) {
        const std::shared_ptr<FOOfflineFilesManager> manager = offlineManager();
        if (manager && manager->isActive())
            return "Syncing Offline Files";
    }
    return status;
}

std::string FSAppRunner::getSyncStatusForUI() {
    const std::shared_ptr<FSWorker> worker = syncWorker();
    if (!worker)
        return "Cloud:Idle:Other:Idle";
    const std::shared_ptr<FOOfflineFilesManager> manager = offlineManager();
    // An idle worker beside a busy offline manager gives "Cloud:Idle:Other:Syncing". The
    // parentheses are needed because + binds tighter than the conditional.
    return "Cloud:" + worker->getSyncStatus() + ":Other:" + (manager && manager->isActive() ? "Syncing" : "Idle");
}

} // namespace Sync
} // namespace Orvane
