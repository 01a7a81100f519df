// An engine for window tests: answers what the test set, records every call
// ("name" or "name:argument"), and holds real sync and offline databases in
// a temporary folder.
#pragma once

#include "DesktopEngine.h"
#include "TempDir.h"

#include <mutex>
#include <string>
#include <vector>

// Stands in for the engine behind a window, so that a test decides the answers and then checks
// what the window asked for. Methods that act are noted through record(), while most plain queries
// answer silently. Apart from the settings and the running flag, an action changes no state here,
// so a later query does not reflect it. A test that needs such an effect has to set the field or
// override the method.
class FakeDesktopEngine : public Orvane::Sync::DesktopEngine {
public:
    FakeDesktopEngine();
    ~FakeDesktopEngine() override;

    // What the engine answers.
    RecordList settings;           // getSettings; one empty record at first
    std::string serverURL;         // getServerURL
    // Decides startSignedIn() as well as updateServerStatus(), so false makes both fail.
    bool updateServerStatusResult = true;
    // Set by startup() and a successful startSignedIn(), cleared by shutdown() and shutdownAll().
    // A test may also preset it to begin with a running engine.
    bool running = false;
    // Tray and status window.
    std::string syncStatus = "Idle"; // getSyncStatus
    bool notificationsEnabled = true; // showNotifications
    bool allErrorNotifications = false; // showAllErrorNotifications

    std::vector<std::string> calls() const;
    // The whole entry must match: after startup(true), "startup:true" is found but "startup" is
    // not.
    bool called(const std::string& call) const;
    // Forgets the calls so far (those of building the windows).
    void clearCalls();

    std::string folder() const { return m_folder.path(); }

    // ---- DesktopEngine
    Orvane::Sync::FSSyncDBPtr syncDB() override { return m_syncDB; }
    // The pointer is shared, so a holder that outlives this object keeps the database open after
    // the folder object is gone.
    Orvane::Sync::FOOfflineDBPtr offlineDB() override { return m_offlineDB; }
    std::string getSyncFolder() override { return m_folder.file("sync"); }
    // This is also the folder of both database files, and the log folder is the same one.
    std::string getDataDirectory() override { return m_folder.path(); }
    std::string getSyncLogFolder() override { return m_folder.path(); }
    // record() returns nothing, so the comma runs it first and then yields the answer. The new
    // path is only noted, and getSyncFolder() goes on naming the old one.
    bool changeSyncFolder(const std::string& newPath) override { return record("changeSyncFolder:" + newPath), true; }
    RecordList getSettings() override;
    void setSettings(RecordList& s) override;
    void storeSettings(RecordList& s) override;
    std::string getServerURL() override { return serverURL; }
    RecordList getServerStatus() override { return RecordList(); }
    bool updateServerStatus(bool applyServerValues) override;
    bool startSignedIn() override;
    std::string getPackedCookies() override { return std::string(); }
    std::string getDateTimeFormat() override { return std::string(); }
    std::string getNetworkFolderName() override { return std::string(); }
    std::string getTeamFolderName() override { return std::string(); }
    std::string getTeamFolderAccount() override { return std::string(); }
    void downloadLoginImage() override { record("downloadLoginImage"); }
    // No update is reported, and the caller's string keeps what it held.
    bool checkForUpdates(std::string&) override { return record("checkForUpdates"), false; }
    bool isUpdateAvailable() override { return false; }
    bool startup(bool withRMC) override;
    bool shutdown(bool withRMC) override;
    void shutdownAll(bool withRMC) override;
    bool isRunning() override { return running; }
    bool isOfflineManagerRunning() override { return false; }
    std::string getSyncStatus() override { return syncStatus; }
    void checkForFSChanges() override { record("checkForFSChanges"); }
    void confirmDelete(bool approved, int count) override;
    void disableEnableSync(std::string value) override { record("disableEnableSync:" + value); }
    // Only the name is noted; the job is dropped and does not reach offlineDB().
    void addOfflineJob(Orvane::Sync::FOOfflineJobDataPtr) override { record("addOfflineJob"); }
    void clearAllOfflineJobs() override { record("clearAllOfflineJobs"); }
    void runManual() override { record("runManual"); }
    void runAllOfflineJobs() override { record("runAllOfflineJobs"); }
    void syncRealtimeJobs() override { record("syncRealtimeJobs"); }
    bool removeAllSyncedData() override { return record("removeAllSyncedData"), true; }
    bool removeLimitFolder(const std::string& folder) override { return record("removeLimitFolder:" + folder), true; }
    void resetSyncData() override { record("resetSyncData"); }
    bool showNotifications() override { return notificationsEnabled; }
    bool showAllErrorNotifications() override { return allErrorNotifications; }
    bool advancedOfflineSync() override { return false; }
    // The output arguments are left untouched, so a caller sees the values it passed in and must
    // have initialised them.
    void getAdvancedData(std::string&, std::string&, std::string&, std::string&, int&, bool&, bool&, std::string&,
                         bool&, bool&, bool&, bool&) override {
        record("getAdvancedData");
    }
    void setAdvancedData(const std::string&, const std::string&, const std::string&, const std::string&, int, bool,
                         bool, const std::string&, bool, bool, bool, bool) override {
        record("setAdvancedData");
    }
    // As with getAdvancedData(), nothing is written to the arguments.
    void getBWData(long&, long&, long&, long&, std::string&, std::string&, int&) override { record("getBWData"); }
    void saveBWData(long, long, long, long, const std::string&, const std::string&, int) override {
        record("saveBWData");
    }
    long getUploadBW() override { return -1; }
    long getDownloadBW() override { return -1; }
    // Unlike getSettings(), this list starts without a record, so a caller must check before it
    // reads the first one.
    RecordList getTimeActiveSettings() override { return RecordList(); }
    void setTimeActiveSettings(RecordList&) override { record("setTimeActiveSettings"); }
    void checkTimeActiveHours() override { record("checkTimeActiveHours"); }
    bool IsSyncActiveDuringTACHours() override { return true; }
    bool IsDocumentEditOnlyModeSelected() override { return false; }
    // The value is noted but not kept: IsDocumentEditOnlyModeSelected() still answers false
    // afterwards.
    void setDocumentEditOnlyMode(std::string value) override { record("setDocumentEditOnlyMode:" + value); }
    std::string getBackupPath() override { return std::string(); }
    void setBackupPath(const std::string& path) override { record("setBackupPath:" + path); }
    bool IsRMCSet() override { return false; }
    // Reports success without touching the record list or the string, and notes none of its
    // arguments.
    bool processRMC(RecordList&, std::string&, const std::string&) override { return record("processRMC"), true; }
    // This and the next two grant every change, so a window shows its unrestricted state; a test
    // of a refusal needs an override.
    bool userCanChangeBackups() override { return true; }
    bool userCanChangeNetworkFolders() override { return true; }
    bool userCanChangeSelectiveSync() override { return true; }
    bool bandwidthLocked() override { return false; }
    void exportConfigXML(const std::string& path) override { record("exportConfigXML:" + path); }
    // The path is left out here, unlike in exportConfigXML(), so a test can look for the bare name
    // whatever file was loaded.
    void loadConfigFromXML(const std::string&) override { record("loadConfigFromXML"); }

private:
    // Takes m_mutex itself, so it must not be called with the lock held.
    void record(const std::string& call);

    // Declared ahead of the databases because members are built in this order and destroyed in
    // reverse: the folder is there before they open and outlasts them.
    testsrv::TempDir m_folder;
    Orvane::Sync::FSSyncDBPtr m_syncDB;
    Orvane::Sync::FOOfflineDBPtr m_offlineDB;
    // Mutable so that calls(), which is const, can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};
