// FSAppRunner: construction and destruction of the engine object.
#include "FSAppRunner.h"

#include "FOOfflineFilesManager.h"
#include "FSActivity.h"
#include "FSBrowserDataStore.h"
#include "FSRMCWorker.h"
#include "FSSyncFolderPlace.h"
#include "FSUtil.h"
#include "FSWorker.h"
#include "UtilPath.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/ThreadPool.h>

#include <exception>

namespace Orvane {
namespace Sync {

namespace {

// The integer every set-up failure of the constructor throws.
const int ENGINE_SETUP_FAILED = 42;

// Activity entries that describe a past run only (errors and skipped items);
// each start begins without them.
const FSActivity::Type TRANSIENT_ACTIVITY[] = {
    FSActivity::TYPE_ERROR,        FSActivity::TYPE_SKIPPED_NETWORK, FSActivity::TYPE_SKIPPED_BACKUP,
    FSActivity::TYPE_SKIPPED,      FSActivity::TYPE_SKIPPED_ROOT,
};

} // namespace

FSAppRunner::FSAppRunner(const std::string& resourceFolder, const std::string& dataDirectory,
                         const std::string& syncFolder, const std::string& logLevel, bool quiet)
    : m_resourceFolder(resourceFolder),
      m_dataDirectory(dataDirectory),
      m_syncFolder(syncFolder),
      m_quiet(quiet),
      m_timeControlThread("Sync"),
      m_timeControlStarted(Poco::Event::EVENT_AUTORESET),
      m_timeControlWake(Poco::Event::EVENT_AUTORESET) {
    const std::string configPath = getConfigFilePath();
    Data::VariantRow config;
    const std::string configWarning = loadClientConfig(config);

    // The data folder holds the stored credential, the account's paths and
    // the log: only the user may enter it. A folder that cannot be made shows
    // up as a database that cannot be opened below.
    Util::createPrivateFolder(m_dataDirectory);

    if (!m_quiet)
        setupLogging(m_dataDirectory, logLevel, configPath, &m_unreadableSettings);

    Poco::Logger& log = Poco::Logger::root();
    if (!configWarning.empty())
        log.warning(configWarning);
    if (!m_quiet) {
        log.information("Running on OS : " + Poco::Environment::osDisplayName());
        log.information("Running on OS Version : " + Poco::Environment::osVersion());
        log.information("Running on OS Arch : " + Poco::Environment::osArchitecture());
        log.information("Running System Version : " + SYNC_BUILD_VERSION);
        log.information(std::string("Built on : ") + __DATE__);
    }
    log.information("Host Name : " + nodeName());
    log.information("Running Sync Protocol Version: " + SYNC_PROTOCOL_VERSION);
    log.information("Using Resource Path: " + m_resourceFolder);
    log.information("Using Base Path: " + m_dataDirectory);
    log.information("Using Sync Path: " + m_syncFolder);

    for (const auto& entry : adminDefaults())
        log.information("DefaultCfg: " + entry.first + " ==> " + loggedValue(entry.first, entry.second));

    Poco::ThreadPool::defaultPool().addCapacity(20);

    log.information("Sync Config Path: " + configPath);
    const bool quickCheck = takeSettings(config);
    for (const std::string& text : m_unreadableSettings)
        Poco::Logger::root().warning(text);

    log.information("Settings Path: " + m_syncFolder);
    log.information("Settings ipcPort: " + m_ipcPort);
    log.information("Resource path: " + m_resourceFolder);

    // A missing sync folder whose records are kept was moved or lies on a
    // disk not mounted: made again here, empty, it would take the place it
    // is to be put back to. The folder guard holds it and says where to put
    // it back; it syncs again once it is there. Whether records are kept is
    // known once the database is open; without a database the folder is
    // made first, so that a folder that cannot be made opens no database.
    const std::string syncDBPath = m_dataDirectory + "/" + SYNC_DB_FILE;
    const bool decideAfterOpening = !Poco::File(m_syncFolder).exists() && Poco::File(syncDBPath).exists();
    if (!decideAfterOpening && !setupSyncDir(m_syncFolder, m_resourceFolder, false)) {
        log.information("Unable to setup sync folder: " + m_syncFolder);
        throw ENGINE_SETUP_FAILED;
    }
    m_logFolder = m_dataDirectory;

    m_syncDB = std::make_shared<FSSyncDB>();
    openDatabase(*m_syncDB, syncDBPath, quickCheck, "Setting up DB: ", "Setting up DB completed: ");
    if (decideAfterOpening && syncRecordsKept(*m_syncDB)) {
        log.warning("The sync folder " + m_syncFolder +
                    " is missing and its records are kept: it is not made again; nothing is synced until it is "
                    "put back there");
    } else if (decideAfterOpening && !setupSyncDir(m_syncFolder, m_resourceFolder, false)) {
        log.information("Unable to setup sync folder: " + m_syncFolder);
        throw ENGINE_SETUP_FAILED;
    }
    for (FSActivity::Type type : TRANSIENT_ACTIVITY)
        m_syncDB->activityDeleteAllErrors(type);
    log.information("Cleaning DB Activity completed");
    removeStoppedMoveLeftovers();

    m_offlineDB = std::make_shared<FOOfflineDB>();
    openDatabase(*m_offlineDB, m_dataDirectory + "/" + OFFLINE_DB_FILE, quickCheck, "Setting up Offline DB: ",
                 "Setting up Offline DB completed: ");

    updateIDs();
    m_syncDB->setConfigValue("config", "alwaysresolveconflictwith", m_alwaysResolveConflictWith);

    logSettingsDump();

    initDefaultCfg_SyncActiveControls();
    initBWLimiter();

    m_timeControlThread.start(*this);
    m_timeControlStarted.wait();

    syncRealtimeJobs();
}

void FSAppRunner::openDatabase(Misc::SqliteDB& db, const std::string& path, bool quickCheck,
                               const std::string& setupLine, const std::string& completedLine) {
    Poco::Logger& log = Poco::Logger::root();
    log.information(setupLine + path);
    bool failed = false;
    try {
        // A file of a newer schema or one that cannot be upgraded is logged
        // by the database itself; the engine goes on with it.
        db.openDB(path, "");
        if (quickCheck && !db.doQuickCheck()) {
            log.information("DB Failed QUICK Check: " + path);
            failed = true;
        }
    } catch (const std::exception& e) {
        log.error("Exception opening " + path + ": " + e.what());
        failed = true;
    } catch (...) {
        failed = true;
    }
    if (failed) {
        log.information("Failed opening DB: " + path);
        throw ENGINE_SETUP_FAILED;
    }
    log.information(completedLine + path);
}

FSAppRunner::~FSAppRunner() {
    shutdownTimeControlThread();
    shutdown(true);
    if (m_syncDB) {
        m_syncDB->closeDB();
        m_syncDB.reset();
    }
}

bool setupSyncDir(const std::string& folder, const std::string&, bool) {
    Poco::Logger& log = Poco::Logger::root();
    try {
        try {
            if (Poco::File(folder).exists())
                return true;
        } catch (const Poco::Exception&) {
            log.information("Failed to check if syncdir exists: " + folder);
        }
        try {
            Poco::File(folder).createDirectories();
        } catch (const Poco::Exception& e) {
            // Told below by the folder still missing.
            log.error("Cannot create " + folder + ": " + e.displayText());
        }
        if (Poco::File(folder).exists()) {
            setCustomPermissions(folder);
            return true;
        }
        log.information("Failed to create sync directory, exiting process " + folder);
        return false;
    } catch (...) {
        log.information("Caught Exception Setting Sync Folder at " + folder + " exiting process");
        return false;
    }
}

bool computeFreeDiskSpaceForInstall(const std::string&, std::string&) {
    return false;
}

} // namespace Sync
} // namespace Orvane
