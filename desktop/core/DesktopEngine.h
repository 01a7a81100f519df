// What the desktop's windows ask of the sync engine, as one interface. The
// program hands the windows the engine object itself (RunnerDesktopEngine);
// window tests hand them an engine of their own that records the calls. All
// calls are made on the GUI thread, synchronously.
#pragma once

#include "FOOfflineDB.h"
#include "FOOfflineJobData.h"
#include "FSSyncDB.h"
#include "RecordList.h"

#include <string>

namespace Cirvault {
class CVConnector;
}

namespace Orvane {
namespace Sync {

class DesktopEngine {
public:
    virtual ~DesktopEngine() = default;

    // ---- Databases and folders ----
    // The engine's sync database ("syncclient.db") and offline database
    // ("offline.db"); callers keep the pointer for the length of a call.
    virtual FSSyncDBPtr syncDB() = 0;
    virtual FOOfflineDBPtr offlineDB() = 0;
    virtual std::string getSyncFolder() = 0;
    virtual std::string getDataDirectory() = 0;
    virtual std::string getSyncLogFolder() = 0;
    virtual bool changeSyncFolder(const std::string& newPath) = 0;

    // ---- Account and server ----
    virtual RecordList getSettings() = 0;
    virtual void setSettings(RecordList& settings) = 0;
    // The account stored as setSettings stores it, the workers left
    // stopped for startSignedIn.
    virtual void storeSettings(RecordList& settings) = 0;
    virtual std::string getServerURL() = 0;
    virtual RecordList getServerStatus() = 0;
    virtual bool updateServerStatus(bool applyServerValues) = 0;
    // The start after every sign-in (stored credentials at a start, the
    // login window): the server status applied, then the workers started;
    // false, nothing started, when the server refused the credential.
    virtual bool startSignedIn() = 0;
    virtual std::string getPackedCookies() = 0;
    virtual std::string getDateTimeFormat() = 0;
    virtual std::string getNetworkFolderName() = 0;
    virtual std::string getTeamFolderName() = 0;
    virtual std::string getTeamFolderAccount() = 0;
    virtual void downloadLoginImage() = 0;
    virtual bool checkForUpdates(std::string& link) = 0;
    virtual bool isUpdateAvailable() = 0;

    // ---- Workers ----
    virtual bool startup(bool withRMC) = 0;
    virtual bool shutdown(bool withRMC) = 0;
    virtual void shutdownAll(bool withRMC) = 0;
    virtual bool isRunning() = 0;
    virtual bool isOfflineManagerRunning() = 0;
    virtual std::string getSyncStatus() = 0;
    // Whether the sync worker's last sign-in found the server out of reach
    // (no answer: refused or dropped connection, unknown host, time-out);
    // false again once a sign-in gets through, and false without a worker.
    virtual bool serverUnreachable() { return false; }
    virtual void checkForFSChanges() = 0;
    virtual void confirmDelete(bool approved, int count) = 0;
    virtual void disableEnableSync(std::string value) = 0;

    // ---- Offline jobs ----
    virtual void addOfflineJob(FOOfflineJobDataPtr job) = 0;
    virtual void clearAllOfflineJobs() = 0;
    virtual void runManual() = 0;
    virtual void runAllOfflineJobs() = 0;
    virtual void syncRealtimeJobs() = 0;

    // ---- Synced data ----
    virtual bool removeAllSyncedData() = 0;
    virtual bool removeLimitFolder(const std::string& folder) = 0;
    virtual void resetSyncData() = 0;

    // ---- Settings file and policies ----
    virtual bool showNotifications() = 0;
    virtual bool showAllErrorNotifications() = 0;
    virtual bool advancedOfflineSync() = 0;
    virtual void getAdvancedData(std::string& proxyHost, std::string& proxyPort, std::string& proxyUser,
                                 std::string& proxyPassword, int& syncFrequency, bool& disableNotifications,
                                 bool& useWhiteProgressIcon, std::string& language, bool& allowCentralMgmt,
                                 bool& showLocks, bool& officeHelperLockOnEdit, bool& officeHelperDisabled) = 0;
    virtual void setAdvancedData(const std::string& proxyHost, const std::string& proxyPort,
                                 const std::string& proxyUser, const std::string& proxyPassword, int syncFrequency,
                                 bool disableNotifications, bool useWhiteProgressIcon, const std::string& language,
                                 bool allowCentralMgmt, bool showLocks, bool officeHelperLockOnEdit,
                                 bool officeHelperDisabled) = 0;
    virtual void getBWData(long& globalUpload, long& globalDownload, long& altUpload, long& altDownload,
                           std::string& altFromTime, std::string& altToTime, int& altDayOfWeek) = 0;
    virtual void saveBWData(long globalUpload, long globalDownload, long altUpload, long altDownload,
                            const std::string& altFromTime, const std::string& altToTime, int altDayOfWeek) = 0;
    virtual long getUploadBW() = 0;
    virtual long getDownloadBW() = 0;
    virtual RecordList getTimeActiveSettings() = 0;
    virtual void setTimeActiveSettings(RecordList& settings) = 0;
    virtual void checkTimeActiveHours() = 0;
    virtual bool IsSyncActiveDuringTACHours() = 0;
    virtual bool IsDocumentEditOnlyModeSelected() = 0;
    virtual void setDocumentEditOnlyMode(std::string value) = 0;
    virtual std::string getBackupPath() = 0;
    virtual void setBackupPath(const std::string& path) = 0;

    // ---- Remote management and configuration documents ----
    virtual bool IsRMCSet() = 0;
    // serverUrl: the address the commands were fetched from.
    virtual bool processRMC(RecordList& commands, std::string& message, const std::string& serverUrl) = 0;
    virtual bool userCanChangeBackups() = 0;
    virtual bool userCanChangeNetworkFolders() = 0;
    virtual bool userCanChangeSelectiveSync() = 0;
    virtual bool bandwidthLocked() = 0;
    virtual void exportConfigXML(const std::string& path) = 0;
    virtual void loadConfigFromXML(const std::string& xml) = 0;

    // ---- Sign-in of the login window ----
    // Opens the loopback hand-over of a single-sign-on cookie for the
    // companion the login window starts (one request, five minutes).
    virtual void armSSOLogin() {}
    // Fetches the queued remote-management commands over a signed-in
    // connection and acknowledges those one batch carries out; false when
    // either request failed. Without an engine of its own: every command
    // queued, all acknowledged.
    virtual bool fetchRmcBatch(Cirvault::CVConnector& connection, RecordList& commands);

    // ---- Settings page ----
    // Forgets the stored account (the client's identity stays) and moves the
    // sync folder aside, leaving a fresh empty one. Nothing without an
    // engine of its own.
    virtual void resetConfigData() {}
};

// A window's sign-in went through: the account of settings is stored and
// the sync starts on the one path of every sign-in (startSignedIn), the
// server status applied before the workers start. Should the server refuse
// the credential just stored, the workers start all the same.
void storeAndStartSignedIn(DesktopEngine& engine, RecordList& settings);

// The engine the windows of this process use: set by the application once
// the engine object exists (and by window tests), null before. Read and set
// on the GUI thread.
DesktopEngine* desktopEngine();
void setDesktopEngine(DesktopEngine* engine);

} // namespace Sync
} // namespace Orvane
