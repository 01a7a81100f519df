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
// FSAppRunnerTimeControl.cpp (the time-control thread, bandwidth windows,
// active hours),
// FSAppRunnerJobs.cpp (offline-job commands), FSAppRunnerStartStop.cpp
// (starting, stopping and asking the workers), FSAppRunnerSettingsRecord.cpp
// (the settings record, the account change), FSAppRunnerCredential.cpp (the
// stored credential's cipher, the packed cookies), FSAppRunnerHealth.cpp
// (the client health report), FSAppRunnerFolderOps.cpp (moving the sync
// folder, selective-sync resets, advanced settings), FSAppRunnerOverlay.cpp
// (overlay, lock and dashboard queries), FSAppRunnerServerStatus.cpp (server
// status, plug-in and update checks), FSAppRunnerConfigXML.cpp
// (configuration documents), FSAppRunnerRemoteReset.cpp (login block, wipe,
// resets, log upload), FSAppRunnerRemoteCommands.cpp (remote commands).
//
// Workers: startup, shutdown, disableEnableSync, setSettings and
// storeSettings are serialised by one recursive start/stop lock, so the
// front end, the time-control thread and the remote-management worker never
// swap the worker members under each other. Queries copy a worker's pointer under that lock
// and call the worker outside it. The remote-management worker is only asked
// to stop under the lock and is joined once the outermost holder has
// released it, since its own thread may be waiting for the lock.
#pragma once

#include "BandwidthControlParams.h"
#include "ConfigAppliedNotice.h"
#include "FOOfflineDB.h"
#include "FOOfflineJobData.h"
#include "FSClock.h"
#include "FSSyncDB.h"
#include "OwnedThread.h"
#include "RecordList.h"
#include "Variant.h"

#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The remote listing cache lives outside the engine's namespace.
class FSBrowserDataStore;

namespace Cirvault {
class CVConnector;
}

namespace Orvane {
namespace Sync {

class FSWorker;
class FOOfflineFilesManager;
class FSRMCWorker;

// The build version the engine reports.
const std::string SYNC_BUILD_VERSION = "21.3.0.7484";
// The sync protocol version the engine speaks.
const std::string SYNC_PROTOCOL_VERSION = "2";
// The settings file's name in the home folder, and what the name of a copy
// of an unreadable one adds to it (SettingsFileAside.h).
const std::string CLIENT_CONFIG_FILE = "syncclientconfig.xml";
const std::string CLIENT_CONFIG_BAD_SUFFIX = ".bad";
// What a new settings file holds: "syncfolderlocation" = "DEFAULT".
const std::string SYNC_FOLDER_LOCATION_KEY = "syncfolderlocation";
const std::string SYNC_FOLDER_LOCATION_DEFAULT = "DEFAULT";
// The log file in the data folder; rotated files add ".0", ".1", ...
const std::string SYNC_LOG_FILE = "syncclient.log";
const std::string SYNC_DB_FILE = "syncclient.db";
const std::string OFFLINE_DB_FILE = "offline.db";

// The notice of a command that was not carried out because the connection
// may not be trusted: the text, the command's code, then why.
extern const char* const UNTRUSTED_COMMAND_NOTICE;
// The notice of a configuration refused because central management is off.
extern const char* const CENTRAL_MANAGEMENT_OFF_NOTICE;
// The notice of a start that moved the previous account's sync folder
// aside: the text, then where the folder is now.
extern const char* const OLD_ACCOUNT_KEPT_NOTICE;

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
    // Stops the time-control thread and every worker, then closes the sync
    // database.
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
    // first moved to a copy of its own name ("syncclientconfig.xml.bad",
    // ".bad.2", ...; SettingsFileAside.h) and logged; when it cannot be
    // moved, or is no regular file (left where it is), change is not called,
    // nothing is written and the answer is false. Otherwise the answer is false only
    // when the write failed. change must not call back into this function.
    bool editClientConfig(const std::function<bool(Data::VariantRow& row, bool wasRead)>& change);

    // Removes what the moves of MOVES_SECTION left and forgets them.
    void removeStoppedMoveLeftovers();

    // ---- Identity (FSAppRunnerIdentity.cpp) ----

    // Makes sure the CONFIG rows config/friendlyname and config/hostname (the
    // client id) exist and logs both. A stored value is never replaced.
    void updateIDs();

    // ---- Workers: start and stop (FSAppRunnerStartStop.cpp) ----

    // Restarts the workers: stops them (the remote-management worker too
    // when withRMC is set) and, unless CONFIG config/disablesync is "1",
    // creates the sync worker (started when an account is stored) and the
    // offline job manager; then the remote-management worker and the remote
    // listing cache when there are none. Does nothing unless m_runMode is 3.
    // Always true.
    bool startup(bool withRMC);
    // Stops and releases the sync worker, the offline job manager and the
    // remote listing cache, and with withRMC the remote-management worker
    // (joined once the start/stop lock is released). Callers on the
    // remote-management worker's own thread pass false. Always true.
    bool shutdown(bool withRMC);
    // Stops the time-control thread, then shutdown(withRMC).
    void shutdownAll(bool withRMC);
    // Stores value ("0" or "1") as CONFIG config/disablesync, restarts the
    // workers and posts REFRESH_STATS.
    void disableEnableSync(std::string value);
    // A sync worker exists and its thread runs.
    bool isRunning();
    // An offline job manager exists.
    bool isOfflineManagerRunning();
    // Forwarded to the sync worker; nothing without one.
    void checkForFSChanges();
    void fileChanged();
    // The user's answer to a delete-approval request: approved hands the
    // count to the sync worker; refused resets the sync records (keeping
    // CONFIG) when no sync worker exists.
    void confirmDelete(bool approved, int count);
    // The sync worker's status text, "Syncing Offline Files" while it is idle
    // and a job runs, "Idle" without a worker.
    std::string getSyncStatus();
    // "Cloud:" status ":Other:" "Syncing" or "Idle".
    std::string getSyncStatusForUI();
    // Whether pending remote commands set a configuration; false until
    // remote management fetches commands.
    bool IsRMCSet();

    // The workers now held (empty when none).
    std::shared_ptr<FSWorker> syncWorker();
    std::shared_ptr<FOOfflineFilesManager> offlineManager();
    std::shared_ptr<FSRMCWorker> rmcWorker();
    std::shared_ptr<::FSBrowserDataStore> dataStore();

    // ---- Offline jobs (FSAppRunnerJobs.cpp) ----

    // Makes the sync database's external paths the remote paths of the
    // offline jobs whose schedule is "realtime" (none: an empty list). When
    // the jobs cannot be read the stored paths are left as they are.
    void syncRealtimeJobs();
    // Queue a command on the offline job manager; nothing without one.
    // Run this job (a copy is queued).
    void addOfflineJob(FOOfflineJobDataPtr job);
    // Stop every running job.
    void clearAllOfflineJobs();
    // Run every manual job.
    void runManual();
    // Queue the stored jobs, oldest last run first: every job that is not
    // real-time; every job of sync type 0 or 2; every job of sync type 1.
    void runAllOfflineJobs();
    void runAllNetworkFolderJobs();
    void runAllBackupFolderJobs();

    // ---- Settings record (FSAppRunnerSettingsRecord.cpp) ----

    // The account (CONFIG section "config", the credential decrypted), the
    // client's identity and the engine's settings as one string map at
    // element 0. A first call creates CONFIG RMC_CLIENT_ID (a random UUID)
    // and RMC_CLIENT_DISP_NAME ("Tessary"), once, whatever threads ask.
    RecordList getSettings();
    // Stores the account part of settings[0] with the workers stopped, then
    // restarts them and posts REFRESH_STATS. A change of account or server
    // drops the old account's records, activity, limit paths, selective
    // sync and offline jobs, and moves the sync folder aside (see
    // keepOldAccountFolder) so that none of its files reaches the new
    // account. A credential that cannot be encrypted leaves the stored one
    // as it was (logged).
    void setSettings(RecordList& settings);
    // The same store, the workers left stopped: a sign-in starts them with
    // startSignedIn once the server status is applied.
    void storeSettings(RecordList& settings);
    std::string getProfileName();
    std::string getServerURL();
    // CONFIG networkfoldername, teamfoldername, teamfolderaccount with the
    // defaults "Network Folders", "Team Folders" and "".
    std::string getNetworkFolderName();
    std::string getTeamFolderName();
    std::string getTeamFolderAccount();
    // The session cookies of the last sign-in (see packCookies); "" before.
    std::string getPackedCookies();
    // The display pattern for dates and times (Poco's formatter), made from
    // the server's date and time formats at each server-status refresh.
    std::string getDateTimeFormat();

    // ---- Sync folder, selective sync, advanced settings
    // (FSAppRunnerFolderOps.cpp) ----

    // Moves syncing to newPath with the sync folder's content (files keep
    // their times; "desktop.ini" and "sync.ico" stay behind; the old folder
    // is left in place). Refused (error notice, nothing changed) when
    // newPath is the sync folder, lies in it or holds it. Any failure
    // restarts the engine on the old folder with an error notice and leaves
    // the settings and the offline jobs as they were: an incomplete copy is
    // never used. On success the settings file and the jobs whose local
    // path is the old folder or below it (backups excepted) name newPath.
    bool changeSyncFolder(const std::string& newPath);
    // The CONFIG section of the moves of the sync folder under way: one row
    // per move, named by the resolved folder it copies into, valued with
    // the time it began (seconds since the epoch). A row left at a start is
    // a move that was stopped midway: the engine's construction removes its
    // temporary files (removeMoveLeftovers) and the row.
    static const std::string MOVES_SECTION;
    // Forget the sync records (and status set) of one sync folder, or of all
    // of them and the activity log, with the workers stopped (the
    // remote-management worker keeps running); limit paths, selective sync
    // and offline jobs stay. The workers are restarted in every case; false
    // when the records could not be dropped.
    bool removeLimitFolder(const std::string& folder);
    bool removeAllSyncedData();
    // The twelve advanced entries of the settings file (defaults for absent
    // ones; an entry of another type counts as absent, logged). The two
    // flags without a default keep what the caller passed.
    void getAdvancedData(std::string& proxyHost, std::string& proxyPort, std::string& proxyUser,
                         std::string& proxyPassword, int& syncFrequency, bool& disableNotifications,
                         bool& useWhiteProgressIcon, std::string& language, bool& allowCentralMgmt,
                         bool& showLocks, bool& officeHelperLockOnEdit, bool& officeHelperDisabled);
    void setAdvancedData(const std::string& proxyHost, const std::string& proxyPort, const std::string& proxyUser,
                         const std::string& proxyPassword, int syncFrequency, bool disableNotifications,
                         bool useWhiteProgressIcon, const std::string& language, bool allowCentralMgmt,
                         bool showLocks, bool officeHelperLockOnEdit, bool officeHelperDisabled);
    // The administrator-defaults variables expanded, then "${USERID}".
    std::string expandPath(const std::string& path, const std::string& userId);

    // ---- Overlay, lock and dashboard queries (FSAppRunnerOverlay.cpp) ----

    // "none", "ok", "modified", "conflict", "unknown" or "locked" for a full
    // local path; refresh renews the cached listing used for the lock test.
    std::string getOverlayForPath(const std::string& path, bool refresh);
    // "locked" when the listing of the server folder marks the item locked.
    std::string getLockStatus(const std::string& folder, const std::string& name, bool refresh);
    // Error and conflict entries: "rt" of the sync database, "all" of both
    // databases; 0 for anything else.
    int getErrorCountForMainDash(std::string which);
    int getConflictFilesCountForMainDash();
    // Files skipped in My Files while the sync worker runs; else 0.
    int getRealtimeIgnoredFiles();
    // The home-page summary: "<resp><stats>" and one element per figure
    // (counts, sizes, labels and warnings), values escaped.
    std::string UpdateStatsForMainDash(bool authenticated, bool networkFolderDisabled);
    // Marks deleted the live one of two records of one server path where
    // the other is deleted (progress on standard output).
    void repairDB();
    // Whether backups are allowed; nothing sets it: false.
    bool backupAllowed() const { return m_backupAllowed; }

    // ---- Time control (FSAppRunnerTimeControl.cpp) ----

    // Stops and joins the time-control thread; it is not started again.
    void shutdownTimeControlThread();
    // Loads the active-hours and bandwidth settings at construction.
    void initDefaultCfg_SyncActiveControls();
    void initBWLimiter();

    // ---- Bandwidth windows and active hours (FSAppRunnerTimeControl.cpp) ----
    //
    // Bandwidth: the seven values are, in order, the global upload and
    // download limits, the alternative upload and download limits, the
    // alternative window's start and end and its weekday (see
    // BandwidthControlParams). They are stored in the settings file.

    // Pushes the limits that apply now into the process-wide limiter. The
    // limiter is initialised only once a limit is set; the test and the
    // initialisation are one step for the whole process.
    void resetBandwidthLimiter();
    // The stored values (-1, -1, -1, -1, "", "", -1 for what is missing or
    // unreadable; a key stored with another type is logged and counts as
    // missing).
    void getBWData(long& globalUpload, long& globalDownload, long& altUpload, long& altDownload,
                   std::string& altFromTime, std::string& altToTime, int& altDayOfWeek);
    // Takes the values as the engine's parameters, then resetBandwidthLimiter.
    void setBWData(long globalUpload, long globalDownload, long altUpload, long altDownload,
                   std::string altFromTime, std::string altToTime, int altDayOfWeek);
    // Writes the seven keys (keeping the file's other keys), then setBWData.
    void saveBWData(long globalUpload, long globalDownload, long altUpload, long altDownload,
                    const std::string& altFromTime, const std::string& altToTime, int altDayOfWeek);
    // The limit (KiB/s, -1 none) that applies now: the alternative one
    // strictly inside its window on its weekday (or every day), else the
    // global one. A window whose end is not after its start never opens.
    long getUploadBW();
    long getDownloadBW();
    // a earlier ("LT") or later ("GT") than b, both "HH:MM:SS"; a text of
    // fewer than three fields is 00:00:00. Any other op: false.
    static bool compareTime(std::string a, std::string b, std::string op);
    // The copy of the bandwidth parameters now in force.
    BandwidthControlParams getBWParams();

    // Active hours: CONFIG config/timeactivecontrolsset ("1" on) and
    // config/activesyncschedule ("Custom Schedule =" days "@" start "-" end).
    // Switches sync (config/disablesync) on inside the window on the listed
    // days and off otherwise, restarting the workers only on a change. It
    // remembers (CONFIG config/disablesyncbyactivehours) that it switched
    // sync off, so that once active hours are off again sync comes back on;
    // a "1" stored by anyone else stays. Nothing changes while
    // document-edit-only mode is selected.
    void checkTimeActiveHours();
    // False after an evaluation found sync outside active hours. Never waits
    // for a restart of the workers.
    bool IsSyncActiveDuringTACHours();
    // One map with "activesyncschedule" and "timeactivecontrolsset"; empty
    // without a sync database.
    RecordList getTimeActiveSettings();
    // Stores both settings with the workers stopped, restarts them and posts
    // REFRESH_STATS. Does not evaluate them.
    void setTimeActiveSettings(RecordList& settings);
    bool IsDocumentEditOnlyModeSelected();
    void setDocumentEditOnlyMode(std::string value);

    // The clock the time control reads the local time and weekday from.
    std::shared_ptr<FSClock> clock() const { return m_clock; }
    // Seam, process-wide: the clock of engines constructed from now on; an
    // empty pointer restores systemClock().
    static void setClock(std::shared_ptr<FSClock> clock);
    static std::shared_ptr<FSClock> configuredClock();

    // ---- Client health report (FSAppRunnerHealth.cpp) ----

    // The status code ("0" no issue, "1" recent errors or sync disabled, "2"
    // selective sync without folders or no account) and the report document
    // (see dumpHealthData). False, with the single record "attr:Status", when
    // no account is stored.
    bool getRMCHealthStatus(std::string& status, std::string& report);
    // Seam, process-wide: the machine's Ethernet address as the report shows
    // it ("" when there is none, or when the source throws a Poco exception);
    // an empty function restores the machine's.
    static void setNodeIdSource(std::function<std::string()> source);
    static std::string nodeId();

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
    // The entries of the settings file whose values could not be used at
    // construction, one text each naming the entry, its value and the
    // default used in its place (logged once; a front end tells the user).
    const std::vector<std::string>& unreadableSettings() const { return m_unreadableSettings; }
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
    // How the credential is encrypted before it is stored (encryptAES);
    // an answer of "" is a failed encryption.
    using CredentialCipher = std::function<std::string(const std::string& plain, const std::string& salt)>;
    static void setCredentialCipher(CredentialCipher cipher);
    static std::string encryptCredential(const std::string& plain, const std::string& salt);

    // The front ends set 3 after construction; workers start only then.
    int m_runMode = 0;

    // Shared with the front ends and the workers.
    FSSyncDBPtr m_syncDB;
    FOOfflineDBPtr m_offlineDB;

private:
    // Holds the start/stop lock for its scope. The outermost holder, when it
    // lets go, joins the remote-management workers stopped meanwhile.
    class EngineLock {
    public:
        explicit EngineLock(FSAppRunner& engine);
        ~EngineLock();
        EngineLock(const EngineLock&) = delete;
        EngineLock& operator=(const EngineLock&) = delete;

    private:
        FSAppRunner& m_engine;
    };

    // Account change: moves the sync folder to a sibling named after the old
    // profile and the time, makes a fresh empty one and tells the user.
    // False (logged, the user told) when the folder could not be moved.
    bool keepOldAccountFolder(const std::string& oldProfile);
    // Drops what the old account left in the databases.
    void dropAccountData();
    // Stores the credential of the settings' login mode (ENC, SALT,
    // sha1password); on a failed encryption nothing is stored.
    void storeCredential(const RecordMap& settings);

    // Drops the records and status set of one sync folder.
    bool forgetFolderRecords(const std::string& folder);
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

    // Workers; created by start-up, swapped only under the start/stop lock.
    std::shared_ptr<FSWorker> m_syncWorker;
    std::shared_ptr<FOOfflineFilesManager> m_offlineManager;
    std::shared_ptr<FSRMCWorker> m_rmcWorker;
    std::shared_ptr<::FSBrowserDataStore> m_dataStore;
    // The start/stop lock, the depth its holder has taken it to, and the
    // remote-management workers asked to stop under it, joined on release.
    std::recursive_mutex m_engineMutex;
    int m_engineLockDepth = 0;
    std::vector<std::shared_ptr<FSRMCWorker>> m_rmcWorkersToJoin;
    // Held while the first getSettings creates the remote-management identity.
    std::mutex m_clientIdentityMutex;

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
    // Settings entries that could not be used (unreadableSettings).
    std::vector<std::string> m_unreadableSettings;

    // Kept for the server status, remote management and time control.
    std::string m_apiLevel;
    // Read and written under m_serverStatusMutex.
    std::string m_packedCookies;
    std::string m_concatenatedDateTimeFormat = "%b %d, %Y %h:%M %A";
    bool m_clientRegistered = false;
    // Written by the configuration apply on whichever thread runs it (the
    // remote-management worker among them), read by the desktop's dialogs
    // on the window thread.
    std::atomic<bool> m_bandwidthLocked{false};
    // The settings of pushed configurations this client does not apply,
    // each ("key" and value) told once in the process.
    std::set<std::string> m_toldIgnoredConfig;
    std::mutex m_toldIgnoredConfigMutex;
    bool m_rmcSet = false;
    std::atomic<bool> m_userCanChangeBackups{false};
    std::atomic<bool> m_userCanChangeNetworkFolders{false};
    std::atomic<bool> m_userCanChangeSelectiveSync{false};
    bool m_activeHours = true;
    bool m_backupAllowed = false;
    // Guarded by m_bandwidthMutex.
    BandwidthControlParams m_bwParams;
    // Read by the time control for the local time and weekday.
    std::shared_ptr<FSClock> m_clock = configuredClock();

    // Guards.
    Poco::Mutex m_serverStatusMutex;
    Poco::Mutex m_bandwidthMutex;
    Poco::Mutex m_activeHoursMutex;
    // Held by editClientConfig for each read-modify-write of the settings file.
    std::mutex m_configFileMutex;

    // The time-control thread: started last but one by the constructor,
    // woken early through m_timeControlWake to stop.
    Util::OwnedThread m_timeControlThread;
    Poco::Event m_timeControlStarted;
    Poco::Event m_timeControlWake;
    std::atomic<bool> m_timeControlStop{false};

    // ---- Server status (FSAppRunnerServerStatus.cpp) ----
public:
    // Signs in with the stored settings (in single-sign-on mode first
    // registers the client for remote management, once per process), keeps
    // the server's status records and posts REFRESH_STATS; with
    // applyServerValues also copies the server's policy values into CONFIG
    // and takes its API level and date-time formats. A folder name that is
    // not one path component leaves the stored one. False only when the
    // server refused the stored credential (the packed cookies are then
    // emptied); true also when the server could not be reached or the status
    // request failed, which changes nothing. The first call of the process
    // for a connection that is not protected (plain HTTP, certificates not
    // verified) logs a warning and posts one error notice.
    bool updateServerStatus(bool applyServerValues);
    // The start of the sync after a sign-in, whichever way it was made (the
    // stored credentials at a start, the login window's sign-in): applies
    // the server status (updateServerStatus(true)) and only then starts the
    // workers, which take the team folder account, the folder names and
    // the policy values at their start. False, with nothing started, when
    // the server refused the stored credential.
    bool startSignedIn();
    // A copy of the status records of the last successful fetch; empty
    // before the first.
    RecordList getServerStatus();
    // The insecure-connection warning is given once per process; this lets
    // a test see it again.
    static void resetInsecureConnectionWarning();
    // Sets "allowcentralmgmt" of the settings file (a boolean entry) and the
    // engine's setting; a file that cannot be read is written afresh.
    void allowRemoteMgmt(bool allow);
    // The boolean entry "allowcentralmgmt" of the settings file; false when
    // the file cannot be read or has no such boolean entry.
    bool isRemoteMgmtAllowed();
    // With a stored account and credential: fetches the account's profile
    // picture into "profile.png" of the data folder and then the server's
    // login image into "login.png"; a failure is logged.
    void downloadLoginImage();
    // Asks the update manifest of the program (Custom::gUpdateURL; its query
    // is not sent) whether a newer build exists: true, with its download
    // link and the update-available flag set, when the manifest's first
    // "info" record names a higher version than this build.
    bool checkForUpdates(std::string& link);
    bool isUpdateAvailable() const { return m_updateAvailable; }

private:
    std::atomic<bool> m_updateAvailable{false};
    RecordList m_serverStatus; // under m_serverStatusMutex
    // Held while the registration flag is tested and set.
    std::mutex m_registrationMutex;

    // ---- Configuration documents (FSAppRunnerConfigXML.cpp) ----
public:
    // Writes the selective-sync folders and the offline jobs as a
    // configuration document to path, replacing the file.
    void exportConfigXML(const std::string& path);
    // Whether the text holds at least one "tessary" record.
    bool isRMCXMLValid(const std::string& xml);
    // Logs the document's records (secrets masked) and applies them.
    void loadConfigFromXML(const std::string& xml);
    // Applies the first record: selective sync, offline jobs, settings-file
    // keys, active hours and bandwidth, then restarts the workers (the
    // remote-management worker keeps running) when something other than
    // the bandwidth changed; one error notice (configAppliedNotice) names
    // every change made, with its value as stored. Settings of the record
    // that this client does not apply are told once (configIgnoredNotice). False only for an empty list. A pushed offline job whose local folder
    // is not a plain folder below the home folder (outside the data folder)
    // is refused with an error notice.
    bool applyConfig(RecordList& records);
    // Set by the last apply for each bandwidth key it held; cleared by each
    // command batch.
    bool bandwidthLocked() const { return m_bandwidthLocked; }
    bool userCanChangeBackups() const { return m_userCanChangeBackups; }
    bool userCanChangeNetworkFolders() const { return m_userCanChangeNetworkFolders; }
    bool userCanChangeSelectiveSync() const { return m_userCanChangeSelectiveSync; }

    // ---- Login block, wipe, resets, log upload
    // (FSAppRunnerRemoteReset.cpp) ----

    // Each stops a held sync worker (running or not) with shutdown(false),
    // leaving the remote-management worker alone. Every reset keeps CONFIG
    // RMC_CLIENT_ID.
    // Clears the account (resetConfigData) and posts LOGIN_BLOCKED and an
    // error notice.
    void processLoginBlocked();
    // Wipes the synced folders, resets the sync data, posts LOGIN_BLOCKED
    // and an error notice.
    void processLoginBlockedAndWipe();
    // Removes "My Files", "Shared with Me", the network and team folders
    // (names of one component only) and the local folders of kind 0 and 2
    // offline jobs; links are removed, not followed. Never "/", the home
    // folder or above, the data folder or above, or the sync folder or above.
    void doRemoteWipe();
    // Empties both databases (identity kept), removes the cached images and
    // ".cache" of the data folder and posts SETTINGS_CHANGED.
    void resetSyncData();
    // Empties CONFIG (identity kept) and moves the sync folder aside as an
    // account change does, so no later sign-in uploads the old files.
    void resetConfigData();
    // Uploads a copy of "syncclient.log" named "Sync_<profile>_<time>.log"
    // (profile reduced to a safe name) into the server folder, then the
    // office add-in's log; the local copies are removed.
    void sendLogs(const std::string& serverFolder);

    // ---- Remote-management commands (FSAppRunnerRemoteCommands.cpp) ----

    // Carries out a batch in order. A block command (10001, 10002) ends it:
    // false, with the message for the login window. Message, block, wipe,
    // log upload and configuration (10000, 10001, 10002, 10012, 10013) are
    // carried out only when the batch came over https with verified
    // certificates; otherwise logged and told to the user. serverUrl is the
    // address the batch was fetched from (a sign-in's new server); empty
    // means the engine's own server.
    bool processRMC(RecordList& commands, std::string& message, const std::string& serverUrl = std::string());
    // Sends the health report, fetches the queued commands and acknowledges
    // those that one batch carries out: up to and including the first block
    // command; the rest stay queued for the next poll. False, with the
    // connector's last error logged, when the fetch or the acknowledgement
    // failed.
    bool fetchRmcBatch(Cirvault::CVConnector& connector, RecordList& batch);

private:
    // Stops the sync worker and the job manager when one is held.
    void stopHeldWorkers();
    // Each adds what it changed to changes (the key and its value as
    // stored, or what happened to selective sync or an offline folder);
    // what could not be stored is no change.
    void applySelectiveSyncConfig(const RecordMap::Map& config, const std::string& account,
                                  std::vector<ConfigChange>& changes);
    void applyOfflineJobsConfig(const RecordMap::Map& config, const std::string& account,
                                std::vector<ConfigChange>& changes);
    void applySettingsFileConfig(const RecordMap::Map& config, std::vector<ConfigChange>& changes);
    void applyActiveHoursConfig(const RecordMap::Map& config, std::vector<ConfigChange>& changes);
    void applyBandwidthConfig(const RecordMap::Map& config, std::vector<ConfigChange>& changes);
    // Tells the keys of the record that no apply step acts on, each key
    // with its value once in the process.
    void tellIgnoredConfig(const RecordMap::Map& config);

    // ---- Single-sign-on hand-over (FSAppRunnerSSO.cpp) ----
public:
    // The login window calls this when it starts the single-sign-on
    // companion: one "/ssologin" request within the next five minutes may
    // then hand over a sign-in cookie.
    void armSSOLogin();
    // True when armed within the last five minutes (engine clock); uses the
    // arming up either way.
    bool takeSSOLoginArming();

private:
    std::mutex m_ssoLoginMutex;
    bool m_ssoLoginArmed = false;
    Poco::Timestamp m_ssoLoginArmedAt;
};

// The label of a weekday number: "Every Sunday" ... "Every Saturday" for 0
// ... 6, "Everyday" for any other value.
std::string getDayOfTheWeek(int day);
// The health report document: "<tessary>", then for each record in map order
// "<record><name>" name "</name><value>" value "</value></record>", then
// "</tessary>". Names and values are written as they stand.
std::string dumpHealthData(std::map<std::string, std::string>& records);

// The records named recordName of an XML text (one map per element, child
// name to text); an XML error is logged and gives an empty list.
RecordList parseXml(std::string xml, std::string recordName);

// Sets up the process log in the data folder (see FSAppRunnerLog.cpp). An
// unusable log file leaves the process without a file log. A rotation or
// purge-count entry the log cannot use (of another type, or a text it
// rejects) gives way to its default, and a text naming it is added to
// unreadable when one is given.
void setupLogging(const std::string& dataDirectory, const std::string& logLevel,
                  const std::string& configFilePath, std::vector<std::string>* unreadable = nullptr);
// The value of a settings file's field as the file holds it, whatever its
// type ("1" or "0" for a flag).
std::string settingFieldText(const Data::VariantField& field);
// The word of a field's type in the settings file ("string", "int", ...).
std::string settingTypeWord(int type);
// The report of an entry of the settings file that cannot be used: the
// entry, its value (masked for a secret key, control characters shown
// escaped), why, and the default used instead.
std::string unreadableSettingText(const std::string& key, const std::string& value, const std::string& why,
                                  const std::string& fallback);
// The log priority of a level name: "fatal" 1 ... "debug" 7, anything else 8.
int logPriorityFromName(const std::string& name);
// The value as the log shows it: "***" for a non-empty value of a secret key.
std::string loggedValue(const std::string& key, const std::string& value);
// Makes sure the folder exists (creating it private to the user); false,
// logged, when it cannot be made. The last two arguments are not used.
bool setupSyncDir(const std::string& folder, const std::string& resourceFolder, bool flag);
// No free-space check on this platform: always false, space unchanged.
bool computeFreeDiskSpaceForInstall(const std::string& path, std::string& space);

// The stored credential's cipher: AES-256-CBC with key and IV derived (MD5,
// 2000 iterations, the salt text as salt) from the text of the name-based
// (MD5, URL namespace) UUID of the salt. The result is Base64 with a CR LF
// after every 72 characters. Both programs read this form: keep it. This
// keeps the credential from casual reading only: the salt, and so the key,
// is stored beside it. "" on any failure.
std::string encryptAES(const std::string& plain, const std::string& salt);
std::string decryptAES(const std::string& cipherText, const std::string& salt);
// The values of the session cookies "orvane-login-hash", "orvane-login-seed"
// and "orvane-login-user" (the last of each name), joined by "#"; a missing
// one is empty, so no cookies give "##".
std::string packCookies(std::shared_ptr<Cirvault::CVConnector> connector);
// Cirvault::Utility::encryptAESInterOp, with "" in place of its exception.
std::string encryptAESInterOp(const std::string& plain, const std::string& passphrase);

// ---- Server status (FSAppRunnerServerStatus.cpp) ----

// Whether the signed-in server lists an installed plug-in named exactly
// "sync". One GET of "/core/getpluginlaunchlist" at the root of the server's
// host (a path in the server URL is not used), through the connector's
// request cycle, so its scheme, TLS context and proxy apply; the settings
// record is the one the connector was made from. False without a
// connector, without a session, or on any failure.
bool checkForSyncPlugin(std::shared_ptr<Cirvault::CVConnector> connector, RecordList& settings);
bool checkForSyncPlugin(Cirvault::CVConnector& connector, RecordList& settings);
// The same check, telling a server without the sync app from one that could
// not be asked: NotReached when the request met a network fault (error: the
// fault), Failed when it was answered with an error or could not be sent.
enum class PluginListCheck { Installed, Missing, NotReached, Failed };
PluginListCheck checkSyncPlugin(Cirvault::CVConnector& connector, std::string& error);
// Whether an exception class names a network fault (the server not reached,
// the connection refused, reset or timed out) rather than an answer.
bool isNetworkFault(const std::string& errorClass);
// Whether a folder name the server sends ("networkfoldername",
// "teamfoldername") can name one folder inside the sync folder: not empty,
// no "/", not "." or "..".
bool isSingleFolderName(const std::string& name);
// Why a connection to url is not protected: plain HTTP, or certificates not
// verified by the process's TLS context; "" when neither holds.
std::string insecureConnectionWarning(const std::string& url);

} // namespace Sync
} // namespace Orvane
