// Construction, start-up and shut-down of the sync worker, the entry points
// the engine calls, the status text and the small free functions.
#include "FSWorker.h"

#include "FSEvents.h"
#include "FSUtil.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <cctype>

namespace Orvane {
namespace Sync {

Poco::DateTime FSWorker::m_lastLoginFailureDisplayTime(1970, 1, 1);

std::string remotePathOf(const FSSyncRecord& record) {
    std::string path = record.getFullPath();
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool containsNetworkException(const std::string& errorClass) {
    for (const char* name : {"NetException", "HostNotFoundException", "NoAddressFoundException",
                             "InterfaceNotFoundException"}) {
        if (errorClass.find(name) != std::string::npos)
            return true;
    }
    return false;
}

bool shouldUseRename(const std::string&, const std::string&) { return false; }

int myround(double x) {
    if (x < 0)
        return static_cast<int>(x - 0.5);
    if (x <= 1)
        return 1;
    return static_cast<int>(x + 0.5);
}

std::string getValidFriendlyName(const std::string& name) {
    std::string out;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::isalnum(u))
            out += c;
    }
    return out;
}

FSWorker::FSWorker(const std::string& syncPath, const std::string& dataPath, std::shared_ptr<FSSyncDB> syncDB,
                   bool myFilesDisabled, std::shared_ptr<FSClock> clock)
    : m_thread("Sync"),
      m_clock(clock ? std::move(clock) : systemClock()),
      m_syncPath(getLongPrefix(syncPath)),
      m_dataPath(getLongPrefix(dataPath)),
      m_watchPath(syncPath),
      m_syncDB(std::move(syncDB)),
      m_myFilesDisabled(myFilesDisabled) {
    const Poco::Timestamp now = m_clock->now();
    m_lastScanTime = now;
    m_lastServerSyncTime = now;
    m_lastConflictNotifyTime = now;
    m_lastUnsyncedCheckTime = now;
    m_approvalTime = now;
    Poco::Logger::get("root").trace("Using Normalized Sync Path: " + m_syncPath);
    Poco::Logger::get("root").trace("Using Normalized Data Path: " + m_dataPath);
}

FSWorker::~FSWorker() {
    // shutdown() has joined the thread; should it not have run, the loop is
    // stopped and joined here, before any member it uses goes.
    m_stop = true;
    m_queue.wakeUpAll();
    m_stopEvent.set();
    m_thread.join();
    // A watcher the loop set up again before it saw the stop.
    stopWatcher();
    try {
        stopRefreshLockActivity();
        stopScan();
    } catch (...) {
        // A destructor must not throw; the scan is gone either way.
    }
    closePlacedJournal();
    closeConfirmedJournal();
    m_connector.reset();
}

bool FSWorker::startup(const RecordList& settings, bool, const std::string& networkFolderName,
                       const std::string& teamFolderName, const std::string& teamFolderAccount) {
    Poco::Logger& log = Poco::Logger::get("root");
    putSyncStatus("Starting Up...");
    try {
        readSettings(settings, networkFolderName, teamFolderName, teamFolderAccount);

        bool ok = false;
        m_connector = initializeConnectionToServer(m_settings, ok, true);
        if (!m_connector) {
            log.error("Failed to initialize server connection");
            return false;
        }
        m_connector->registerUploadProgressCallbackFunction(&FSWorker::localUploadProgressCallback);
        m_connector->registerDownloadProgressCallbackFunction(&FSWorker::localDownloadProgressCallback);

        if (ok) {
            m_loggedIn = true;
            noteSignIn(SignInState::SignedIn, "");
            log.trace("Authenticated OK");
        } else if (m_connector->is2FARequired() || m_connector->isBadLogin() || m_connector->isDevAuthCodeRequired() ||
                   m_connector->isDevAuthInvalidCode()) {
            log.error("Authenticated Failed or bad 2FA code or bad Device Auth Code");
            const std::string error = m_connector->getLastError();
            noteSignIn(SignInState::Refused, error);
            uiPostEvent(SHOW_NOTIFICATION, "Login Failed, relogin " + error, 2, false);
            uiPostEvent(SHOW_2FA_DIALOG, "", 0, false);
            return false;
        } else if (m_connector->isDevAuthSessionTimeout()) {
            log.error("Device Auth Code Session Timeout");
            noteSignIn(SignInState::Refused, DEVICE_SESSION_TIMEOUT_TEXT);
            uiPostEvent(SHOW_NOTIFICATION, "Device Session Timedout, relogin", 2, false);
            uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0, false);
            return false;
        } else {
            const std::string errorClass = m_connector->getLastErrorClass();
            const std::string error = m_connector->getLastError();
            noteFailedSignIn(error, errorClass);
            log.error("Authenticated Failed" + error);
        }

        m_thread.start(*this);
        m_startedEvent.wait();

        log.trace("Starting up FS Monitor");
        startWatcher();
        return true;
    } catch (const Poco::Exception& e) {
        log.error("startup : Poco Exception caught : " + e.displayText());
    } catch (const std::exception& e) {
        log.error(std::string("startup : Exception caught : ") + e.what());
    }
    return false;
}

bool FSWorker::shutdown() {
    Poco::Logger& log = syncLogger();
    log.debug("Shutdown FSWorker Thread");
    putSyncStatus("Shutting down...");

    stopRefreshLockActivity();
    m_refreshLockActivity = nullptr;
    stopWatcher();

    m_stop = true;
    // Again, in case a pass ending just now put "Idle" over it.
    putSyncStatus("Shutting down...");
    // Wakes a loop that waits on the queue now, and one about to wait: the
    // queued notice ends its next wait at once.
    m_queue.wakeUpAll();
    m_queue.enqueueNotification(new Poco::Notification);
    m_stopEvent.set();

    m_thread.join();
    // A watcher the loop set up again before it saw the stop.
    stopWatcher();

    if (m_connector) {
        m_connector->registerUploadProgressCallbackFunction(Cirvault::CVConnector::UploadProgressCallback());
        m_connector->registerDownloadProgressCallbackFunction(Cirvault::CVConnector::DownloadProgressCallback());
        m_connector.reset();
    }

    log.debug("FSWorker Thread exited");
    uiPostEvent(STOP_RT, "", 0, false);
    return true;
}

void FSWorker::fileChanged() { m_queue.enqueueNotification(new ForceDirChangeNotification); }

void FSWorker::checkForFSChanges() {
    m_syncPending = true;
    m_pollInterval = m_syncFrequency;
    m_queue.enqueueNotification(new DirChangeNotification);
}

void FSWorker::changesApproved(int count) {
    m_approvedDeleteCount = count;
    {
        std::lock_guard<std::mutex> lock(m_approvalMutex);
        m_approvalTime = m_clock->now();
    }
    m_pollInterval = m_syncFrequency;
    m_syncPending = true;
    m_queue.enqueueNotification(new DirChangeNotification);
}

bool FSWorker::isRunning() const { return m_thread.isRunning(); }

bool FSWorker::isIdle() { return m_queue.hasIdleThreads(); }

std::string FSWorker::getSyncStatus() {
    if (!m_syncStatusMutex.tryLock())
        return "Idle";
    std::string status = m_syncStatus;
    m_syncStatusMutex.unlock();
    return status;
}

void FSWorker::putSyncStatus(const std::string& status) {
    Poco::Logger& log = syncLogger();
    if (status != "Idle")
        log.debug("-- SYNC STATUS: " + status);
    // Once a stop was asked for, "Shutting down..." stays: a pass that ends
    // during the shut-down does not put "Idle" over it.
    if (m_stop && status != "Shutting down...")
        return;
    if (!m_syncStatusMutex.tryLock(500)) {
        log.debug("putSyncStatusPut Sync Lock Failed");
        return;
    }
    m_syncStatus = status;
    m_syncStatusMutex.unlock();
}

} // namespace Sync
} // namespace Orvane
