// The desktop's engine interface on the process's one engine object.
#pragma once

#include "DesktopEngine.h"
#include "FSAppRunner.h"

namespace Orvane {
namespace Sync {

// Adapter that lets code written against DesktopEngine run on an FSAppRunner. It keeps no state
// beyond the reference, so two adapters on one engine behave alike. Apart from the two database
// getters, which read members, and serverUnreachable, which asks the sync worker, each override
// passes its arguments unchanged to the engine method of the same name. Threading, error handling
// and persistence are therefore the engine's matter; a change of behaviour here would reach only
// callers that come through the interface.
class RunnerDesktopEngine : public DesktopEngine {
public:
    // Borrows the engine and does not own it: the engine must outlive this object. Explicit, so an
    // engine is not turned into an adapter by accident.
    explicit RunnerDesktopEngine(FSAppRunner& engine) : m_engine(engine) {}

    // Not part of the interface: for code that holds this concrete type and needs the engine
    // itself.
    FSAppRunner& engine() { return m_engine; }

    // Read from the engine at each call and not cached here, so a caller that asks again gets the
    // handle the engine holds at that moment.
    FSSyncDBPtr syncDB() override { return m_engine.m_syncDB; }
    FOOfflineDBPtr offlineDB() override { return m_engine.m_offlineDB; }
    std::string getSyncFolder() override { return m_engine.getSyncFolder(); }
    std::string getDataDirectory() override { return m_engine.getDataDirectory(); }
    std::string getSyncLogFolder() override { return m_engine.getSyncLogFolder(); }
    bool changeSyncFolder(const std::string& newPath) override { return m_engine.changeSyncFolder(newPath); }
    RecordList getSettings() override { return m_engine.getSettings(); }
    // The list goes on as a non-const reference, so a caller must reckon with the engine changing
    // its records. The same holds for storeSettings and setTimeActiveSettings.
    void setSettings(RecordList& settings) override { m_engine.setSettings(settings); }
    void storeSettings(RecordList& settings) override { m_engine.storeSettings(settings); }
    std::string getServerURL() override { return m_engine.getServerURL(); }
    RecordList getServerStatus() override { return m_engine.getServerStatus(); }
    bool updateServerStatus(bool applyServerValues) override { return m_engine.updateServerStatus(applyServerValues); }
    bool startSignedIn() override { return m_engine.startSignedIn(); }
    std::string getPackedCookies() override { return m_engine.getPackedCookies(); }
    std::string getDateTimeFormat() override { return m_engine.getDateTimeFormat(); }
    std::string getNetworkFolderName() override { return m_engine.getNetworkFolderName(); }
    std::string getTeamFolderName() override { return m_engine.getTeamFolderName(); }
    std::string getTeamFolderAccount() override { return m_engine.getTeamFolderAccount(); }
    void downloadLoginImage() override { m_engine.downloadLoginImage(); }
    // link is the caller's own string, handed through; nothing here sets or clears it, so start
    // with a defined value.
    bool checkForUpdates(std::string& link) override { return m_engine.checkForUpdates(link); }
    bool isUpdateAvailable() override { return m_engine.isUpdateAvailable(); }
    bool startup(bool withRMC) override { return m_engine.startup(withRMC); }
    // The result is passed on, whereas shutdownAll gives none; a caller that must know the outcome
    // needs this one.
    bool shutdown(bool withRMC) override { return m_engine.shutdown(withRMC); }
    void shutdownAll(bool withRMC) override { m_engine.shutdownAll(withRMC); }
    bool isRunning() override { return m_engine.isRunning(); }
    bool isOfflineManagerRunning() override { return m_engine.isOfflineManagerRunning(); }
    std::string getSyncStatus() override { return m_engine.getSyncStatus(); }
    // The one override with logic of its own. Its body is in the .cpp file, which keeps FSWorker.h
    // out of this header.
    bool serverUnreachable() override;
    void checkForFSChanges() override { m_engine.checkForFSChanges(); }
    void confirmDelete(bool approved, int count) override { m_engine.confirmDelete(approved, count); }
    // The switch travels as text, not as a bool, and is not checked here. setDocumentEditOnlyMode
    // does the same.
    void disableEnableSync(std::string value) override { m_engine.disableEnableSync(value); }
    void addOfflineJob(FOOfflineJobDataPtr job) override { m_engine.addOfflineJob(job); }
    void clearAllOfflineJobs() override { m_engine.clearAllOfflineJobs(); }
    void runManual() override { m_engine.runManual(); }
    void runAllOfflineJobs() override { m_engine.runAllOfflineJobs(); }
    void syncRealtimeJobs() override { m_engine.syncRealtimeJobs(); }
    bool removeAllSyncedData() override { return m_engine.removeAllSyncedData(); }
    bool removeLimitFolder(const std::string& folder) override { return m_engine.removeLimitFolder(folder); }
    void resetSyncData() override { m_engine.resetSyncData(); }
    bool showNotifications() override { return m_engine.showNotifications(); }
    bool showAllErrorNotifications() override { return m_engine.showAllErrorNotifications(); }
    bool advancedOfflineSync() override { return m_engine.advancedOfflineSync(); }
    // Twelve outputs filled through references. The first four are all strings and the last four
    // all bools, so two swapped names would still compile and quietly exchange values; keep the
    // order the same in the interface, here and in the engine.
    void getAdvancedData(std::string& proxyHost, std::string& proxyPort, std::string& proxyUser, std::string& proxyPassword, int& syncFrequency, bool& disableNotifications, bool& useWhiteProgressIcon, std::string& language, bool& allowCentralMgmt, bool& showLocks, bool& officeHelperLockOnEdit, bool& officeHelperDisabled) override { m_engine.getAdvancedData(proxyHost, proxyPort, proxyUser, proxyPassword, syncFrequency, disableNotifications, useWhiteProgressIcon, language, allowCentralMgmt, showLocks, officeHelperLockOnEdit, officeHelperDisabled); }
    // Takes the values in the order in which getAdvancedData gives them. The compiler helps even
    // less here than in the getter: these are plain values, and an int and a bool convert to each
    // other without an error, so a shifted argument can go unnoticed.
    void setAdvancedData(const std::string& proxyHost, const std::string& proxyPort, const std::string& proxyUser, const std::string& proxyPassword, int syncFrequency, bool disableNotifications, bool useWhiteProgressIcon, const std::string& language, bool allowCentralMgmt, bool showLocks, bool officeHelperLockOnEdit, bool officeHelperDisabled) override { m_engine.setAdvancedData(proxyHost, proxyPort, proxyUser, proxyPassword, syncFrequency, disableNotifications, useWhiteProgressIcon, language, allowCentralMgmt, showLocks, officeHelperLockOnEdit, officeHelperDisabled); }
    // Four long outputs stand side by side, global before alternative and upload before download
    // in each pair; a swap would compile.
    void getBWData(long& globalUpload, long& globalDownload, long& altUpload, long& altDownload, std::string& altFromTime, std::string& altToTime, int& altDayOfWeek) override { m_engine.getBWData(globalUpload, globalDownload, altUpload, altDownload, altFromTime, altToTime, altDayOfWeek); }
    // Mirrors the order of getBWData. The limits are passed on as they are, with no conversion of
    // units or check of ranges, so a value read there can be handed back here.
    void saveBWData(long globalUpload, long globalDownload, long altUpload, long altDownload, const std::string& altFromTime, const std::string& altToTime, int altDayOfWeek) override { m_engine.saveBWData(globalUpload, globalDownload, altUpload, altDownload, altFromTime, altToTime, altDayOfWeek); }
    long getUploadBW() override { return m_engine.getUploadBW(); }
    long getDownloadBW() override { return m_engine.getDownloadBW(); }
    RecordList getTimeActiveSettings() override { return m_engine.getTimeActiveSettings(); }
    void setTimeActiveSettings(RecordList& settings) override { m_engine.setTimeActiveSettings(settings); }
    void checkTimeActiveHours() override { m_engine.checkTimeActiveHours(); }
    bool IsSyncActiveDuringTACHours() override { return m_engine.IsSyncActiveDuringTACHours(); }
    bool IsDocumentEditOnlyModeSelected() override { return m_engine.IsDocumentEditOnlyModeSelected(); }
    void setDocumentEditOnlyMode(std::string value) override { m_engine.setDocumentEditOnlyMode(value); }
    std::string getBackupPath() override { return m_engine.getBackupPath(); }
    void setBackupPath(const std::string& path) override { m_engine.setBackupPath(path); }
    bool IsRMCSet() override { return m_engine.IsRMCSet(); }
    // commands and message are both open to change by the engine, while serverUrl is read only;
    // the bool is the engine's own answer.
    bool processRMC(RecordList& commands, std::string& message, const std::string& serverUrl) override {
        return m_engine.processRMC(commands, message, serverUrl);
    }
    bool userCanChangeBackups() override { return m_engine.userCanChangeBackups(); }
    bool userCanChangeNetworkFolders() override { return m_engine.userCanChangeNetworkFolders(); }
    bool userCanChangeSelectiveSync() override { return m_engine.userCanChangeSelectiveSync(); }
    bool bandwidthLocked() override { return m_engine.bandwidthLocked(); }
    void exportConfigXML(const std::string& path) override { m_engine.exportConfigXML(path); }
    void loadConfigFromXML(const std::string& xml) override { m_engine.loadConfigFromXML(xml); }
    // Sign-in of the login window.
    void armSSOLogin() override { m_engine.armSSOLogin(); }
    // The caller's connection is only lent for the call: nothing here opens, closes or keeps it.
    bool fetchRmcBatch(Cirvault::CVConnector& connection, RecordList& commands) override {
        return m_engine.fetchRmcBatch(connection, commands);
    }
    // Settings page.
    void resetConfigData() override { m_engine.resetConfigData(); }

private:
    // A reference can be neither null nor rebound, so no method tests it, and an adapter cannot be
    // assigned to another.
    FSAppRunner& m_engine;
};

} // namespace Sync
} // namespace Orvane
