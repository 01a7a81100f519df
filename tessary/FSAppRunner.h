// The engine object: the one object through which a front end drives the
// sync engine. Its constructor does everything that must come before any
// sync: it reads (or creates) the per-user settings file
// "syncclientconfig.xml", sets up the process log, enlarges the shared thread
// pool, takes the file's settings into members, creates the sync folder,
// opens "syncclient.db" and "offline.db", fixes the client's identity and
// starts the time-control thread. It starts no worker.
//
// Failures: the constructor throws the int 42 when the sync folder or a
// database cannot be set up, and lets the exception of a settings key of the
// wrong type, or of a log rotation text the log rejects, pass to the caller.
// Front ends treat any exception as a failed engine start.
//
// Files: the data folder is made private to the user (0700); the databases
// and the log files, current and rotated, are 0600, since they hold the
// stored credential and the account's paths.
//
// Definitions by family: FSAppRunner.cpp (construction, destruction,
// accessors), FSAppRunnerSettings.cpp (the settings file and the settings
// members), FSAppRunnerLog.cpp (log set-up, masking of logged values, the
// settings dump), FSAppRunnerIdentity.cpp (friendly name and client id),
// FSAppRunnerTimeControl.cpp (the time-control thread),
// FSAppRunnerJobs.cpp (offline-job commands).
#pragma once

#include "FOOfflineDB.h"
#include "FSSyncDB.h"
#include "Variant.h"

#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The remote listing cache lives outside the engine's namespace.
class FSBrowserDataStore;

namespace Orvane {
namespace Sync {

class FSWorker;
class FOOfflineFilesManager;
class FSRMCWorker;

// The build version the engine reports.
const std::string SYNC_BUILD_VERSION = "21.3.0.7484";
// The sync protocol version the engine speaks.
const std::string SYNC_PROTOCOL_VERSION = "2";
// The settings file's name in the home folder, and the name an unreadable
// one is kept under.
const std::string CLIENT_CONFIG_FILE = "syncclientconfig.xml";
const std::string CLIENT_CONFIG_BAD_SUFFIX = ".bad";
// What a new settings file holds: "syncfolderlocation" = "DEFAULT".
const std::string SYNC_FOLDER_LOCATION_KEY = "syncfolderlocation";
const std::string SYNC_FOLDER_LOCATION_DEFAULT = "DEFAULT";
// The log file in the data folder; rotated files add ".0", ".1", ...
const std::string SYNC_LOG_FILE = "syncclient.log";
const std::string SYNC_DB_FILE = "syncclient.db";
const std::string OFFLINE_DB_FILE = "offline.db";

// The names a client without a usable node name takes its friendly name
// from (followed by three random numbers).
extern const std::string gMyHostNames[16];

class FSAppRunner : public Poco::Runnable {
public:
    // Builds the engine: resource folder (the program's folder), data folder,
    // sync folder, log level name ("fatal" ... "trace"; anything else means
    // trace) and the quiet flag (no log set-up, no system banner). Throws as
    // described at the top of this file.
    FSAppRunner(const std::string& resourceFolder, const std::string& dataDirectory,
                const std::string& syncFolder, const std::string& logLevel, bool quiet);
    // Stops the time-control thread and closes the sync database.
    ~FSAppRunner() override;
    FSAppRunner(const FSAppRunner&) = delete;
    FSAppRunner& operator=(const FSAppRunner&) = delete;

    // The time-control thread's body.
    void run() override;

    // ---- Settings file (FSAppRunnerSettings.cpp) ----

    // The home folder, "/" and "syncclientconfig.xml".
    static std::string getConfigFilePath();
    // The settings file as a record; empty when it cannot be read.
    Data::VariantRow getClientConfig();
    // The one way the engine changes the settings file. Under the engine's
    // settings-file lock: reads the file into a record, calls change with it
    // (wasRead false: the file was missing or unreadable and the record is
    // empty) and, when change answers true, writes the record back in place
    // of the file. A file that exists but cannot be read as a record is
    // first moved to "syncclientconfig.xml.bad" (replacing an older one) and
    // logged; when it cannot be moved, change is not called, nothing is
    // written and the answer is false. Otherwise the answer is false only
    // when the write failed. change must not call back into this function.
    bool editClientConfig(const std::function<bool(Data::VariantRow& row, bool wasRead)>& change);

    // ---- Identity (FSAppRunnerIdentity.cpp) ----

    // Makes sure the CONFIG rows config/friendlyname and config/hostname (the
    // client id) exist and logs both. A stored value is never replaced.
    void updateIDs();

    // ---- Offline jobs (FSAppRunnerJobs.cpp) ----

    // Makes the sync database's external paths the remote paths of the
    // offline jobs whose schedule is "realtime" (none: an empty list). When
    // the jobs cannot be read the stored paths are left as they are.
    void syncRealtimeJobs();

    // ---- Time control (FSAppRunnerTimeControl.cpp) ----

    // Stops and joins the time-control thread; it is not started again.
    void shutdownTimeControlThread();
    // Loads the active-hours and bandwidth settings at construction.
    void initDefaultCfg_SyncActiveControls();
    void initBWLimiter();

    // ---- Accessors (FSAppRunner.cpp) ----

    std::string currentBuildVersion() const { return SYNC_BUILD_VERSION; }
    std::string getSyncFolder() const { return m_syncFolder; }
    std::string getDataDirectory() const { return m_dataDirectory; }
    std::string getSyncLogFolder() const { return m_logFolder; }
    std::string getAPILevel() const { return m_apiLevel; }
    std::string getCurrentLanguage() const { return m_language; }
    bool advancedOfflineSync() const { return m_advancedOffline; }
    bool showNotifications() const { return !m_disableNotifications; }
    bool showAllErrorNotifications() const { return m_showAllErrorNotifications; }
    void setBackupPath(const std::string& path) { m_backupPath = path; }
    std::string getBackupPath() const { return m_backupPath; }
    // Always false: no operation sets it.
    bool getRMCSet() const { return m_rmcSet; }
    // Nothing to do on this platform.
    void WriteToRegistry(const std::string&) {}

    // ---- Seams for tests: process-wide, an empty function restores the
    // machine's own. ----

    // The machine's node name (host name).
    static void setNodeNameSource(std::function<std::string()> source);
    static std::string nodeName();
    // The administrator defaults as (key, expanded value) pairs, in order.
    using AdminDefaults = std::vector<std::pair<std::string, std::string>>;
    static void setAdminDefaultsSource(std::function<AdminDefaults()> source);
    static AdminDefaults adminDefaults();
    // How long the time-control thread sleeps between two evaluations
    // (60 seconds; 0 restores that).
    static void setTimeControlInterval(long milliseconds);
    static long timeControlInterval();

    // The front ends set 3 after construction; workers start only then.
    int m_runMode = 0;

    // Shared with the front ends and the workers.
    FSSyncDBPtr m_syncDB;
    FOOfflineDBPtr m_offlineDB;

private:
    // Takes the keys of the settings record into the settings members;
    // answers the "dbquickcheck" flag, which only construction uses.
    bool takeSettings(Data::VariantRow& config);
    // Logs the settings members, masked, in the dump's order.
    void logSettingsDump();
    // Opens one database (sync or offline) at path with the quick check when
    // asked; throws 42 after logging when that fails.
    void openDatabase(Misc::SqliteDB& db, const std::string& path, bool quickCheck,
                      const std::string& setupLine, const std::string& completedLine);
    // Reads the settings file into config, creating it when it cannot be
    // read. Answers a warning for the log (set up only afterwards) when an
    // unreadable file was moved aside or a file could not be written; else
    // an empty text.
    std::string loadClientConfig(Data::VariantRow& config);

    // Paths and start-up values.
    std::string m_resourceFolder;
    std::string m_dataDirectory;
    std::string m_syncFolder;
    std::string m_logFolder;
    std::string m_backupPath;
    bool m_quiet;

    // Workers; created by start-up, none exists yet.
    std::shared_ptr<FSWorker> m_syncWorker;
    std::shared_ptr<FOOfflineFilesManager> m_offlineManager;
    FSRMCWorker* m_rmcWorker = nullptr;
    FSBrowserDataStore* m_dataStore = nullptr;

    // Settings members, one per key of the settings file (texts and flags).
    std::string m_httpProxyHost;
    std::string m_httpProxyPort;
    std::string m_httpProxyUser;
    std::string m_httpProxyPassword;
    std::string m_syncFrequency;
    bool m_removeUnshared = false;
    std::string m_skipRegex;
    bool m_skipInUseCheck = false;
    bool m_skipNewFolders = true;
    bool m_skipDeleteApproval = false;
    bool m_advancedOffline = false;
    std::string m_maxThreads = "5";
    bool m_scanRemoteBeforeBackup = false;
    std::string m_checkModTime = "0";
    std::string m_skipDownloadsForAdvancedChecks = "0";
    std::string m_checkCRC = "0";
    std::string m_checkCRCDocs = "0";
    std::string m_language = "english";
    std::string m_ipcPort = "34320";
    std::string m_totalSecsWithoutScan;
    std::string m_deleteApprovalPct = "10";
    std::string m_deleteApprovalTimeDiff = "10";
    bool m_disableNotifications = false;
    bool m_showAllErrorNotifications = false;
    bool m_officeHelperLockOnEdit = true;
    bool m_officeHelperDisabled = false;
    bool m_showLocks = false;
    bool m_allowCentralMgmt = false;
    std::string m_excludePaths;
    bool m_ignoreFileChangeNotifications = false;
    bool m_checkLockedBeforeUpload = false;
    bool m_moveToRecycleBin = true;
    std::string m_backupRestrictions;
    std::string m_backupSizeLimit = "-1";
    std::string m_allowedFileList;
    bool m_skippedFilesNotification = false;
    std::string m_alwaysResolveConflictWith;
    bool m_useNewRenameLogic = false;

    // Kept for the server status, remote management and time control.
    std::string m_apiLevel;
    std::string m_packedCookies;
    std::string m_concatenatedDateTimeFormat = "%b %d, %Y %h:%M %A";
    bool m_clientRegistered = false;
    bool m_bandwidthLocked = false;
    bool m_rmcSet = false;
    bool m_userCanChangeBackups = false;
    bool m_userCanChangeNetworkFolders = false;
    bool m_userCanChangeSelectiveSync = false;
    bool m_activeHours = true;

    // Guards.
    Poco::Mutex m_serverStatusMutex;
    Poco::Mutex m_bandwidthMutex;
    Poco::Mutex m_activeHoursMutex;
    // Held by editClientConfig for each read-modify-write of the settings file.
    std::mutex m_configFileMutex;

    // The time-control thread: started last but one by the constructor,
    // woken early through m_timeControlWake to stop.
    Poco::Thread m_timeControlThread;
    Poco::Event m_timeControlStarted;
    Poco::Event m_timeControlWake;
    std::atomic<bool> m_timeControlStop{false};
};

// Sets up the process log in the data folder (see FSAppRunnerLog.cpp). An
// unusable log file leaves the process without a file log; a rotation or
// purge-count text the log rejects throws.
void setupLogging(const std::string& dataDirectory, const std::string& logLevel,
                  const std::string& configFilePath);
// The log priority of a level name: "fatal" 1 ... "debug" 7, anything else 8.
int logPriorityFromName(const std::string& name);
// The value as the log shows it: "***" for a non-empty value of a secret key.
std::string loggedValue(const std::string& key, const std::string& value);
// Makes sure the folder exists (creating it private to the user); false,
// logged, when it cannot be made. The last two arguments are not used.
bool setupSyncDir(const std::string& folder, const std::string& resourceFolder, bool flag);
// No free-space check on this platform: always false, space unchanged.
bool computeFreeDiskSpaceForInstall(const std::string& path, std::string& space);

} // namespace Sync
} // namespace Orvane
