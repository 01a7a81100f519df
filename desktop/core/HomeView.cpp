/*
 * Copies what the Home page needs from the engine and its two databases into one plain HomeView.
 * Fields whose source is absent, stopped or empty keep the defaults of the struct, so the texts
 * can be computed without touching the engine again. readHomeView asks the engine first and then
 * passes its database pointers to readHomeDatabases, which needs no engine.
 */
#include "HomeView.h"

#include "ActivityLog.h"
#include "CVDefs.h"
#include "DesktopEngine.h"

#include <vector>

namespace Orvane {
namespace Sync {

namespace {

std::string valueOf(const RecordMap& record, const std::string& key) { return record.get(key); }

} // namespace

// The job counters are added to, not reset, so the view must come in with them at zero; a second
// call on the same view would count the jobs twice.
void readHomeDatabases(HomeView& view, const FSSyncDBPtr& syncDB, const FOOfflineDBPtr& offlineDB,
                       const std::string& syncFolder) {
    const ActivityLog log(syncDB, offlineDB, syncFolder);
    view.errorCount = log.count(ActivityLog::QUERY_ERRORS);
    view.skippedCount = log.count(ActivityLog::QUERY_SKIPPED);
    if (syncDB) {
        // Only the exact text "1" turns selective sync on.
        view.limitSync = syncDB->getConfigValue("APP", "LIMITSYNC", "0") == "1";
        std::vector<std::string> paths;
        syncDB->getLimitPaths(paths);
        view.limitFolders = paths.size();
    }
    if (offlineDB) {
        std::vector<FOOfflineJobDataPtr> jobs;
        offlineDB->getAllFOJobRecord(jobs);
        for (const auto& job : jobs) {
            if (!job)
                continue;
            // A job of any other kind is counted in neither total.
            if (job->syncType == FOOfflineJobData::SYNC_TWO_WAY)
                ++view.networkJobs;
            else if (job->syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE)
                ++view.backupJobs;
        }
    }
}

HomeView readHomeView(DesktopEngine* engine, bool updateAvailable) {
    HomeView view;
    view.updateAvailable = updateAvailable;
    // Has to come before the first engine call; the update flag is already set, so it survives the
    // early return.
    if (engine == nullptr)
        return view;
    view.engine = true;

    RecordList settings = engine->getSettings();
    // Only the first record counts, and it may be a null pointer, so both tests precede the
    // dereference.
    if (!settings.empty() && settings.front()) {
        const RecordMap& record = *settings.front();
        view.profile = valueOf(record, Cirvault::PROFILE_KEY);
        // Both values must be non-empty; a stored address without a profile is not a sign-in.
        view.signedIn = !valueOf(record, Cirvault::URL_KEY).empty() && !view.profile.empty();
        // The stored switches are negative: anything other than "1", an empty value included,
        // leaves sync and My Files on.
        view.syncOn = valueOf(record, "disablesync") != "1";
        view.myFilesOn = valueOf(record, Cirvault::DISABLE_MYFILES_KEY) != "1";
    }

    RecordList status = engine->getServerStatus();
    if (!status.empty() && status.front()) {
        const RecordMap& record = *status.front();
        view.hasServerStatus = true;
        // Tests that the keys exist, not that they hold text, so an empty limit still counts as
        // present.
        view.hasStorageFields = record.count("storageusage") != 0 && record.count("sizelimit") != 0;
        view.storageUsage = valueOf(record, "storageusage");
        view.sizeLimit = valueOf(record, "sizelimit");
        view.hosted = valueOf(record, "cloudmode") == "HOSTED_CLOUD";
    }

    FSSyncDBPtr syncDB = engine->syncDB();
    FOOfflineDBPtr offlineDB = engine->offlineDB();
    view.workerRunning = engine->isRunning();
    // A stopped worker is never reported as unreachable, and the engine is not asked then.
    view.serverUnreachable = view.workerRunning && engine->serverUnreachable();
    if (view.workerRunning && syncDB) {
        view.syncedBytes = syncDB->getTotalFSSize();
        view.syncedFiles = syncDB->getTotalFSFiles();
    }
    view.offlineManagerRunning = engine->isOfflineManagerRunning();
    // Both calls fill their two arguments, files first and bytes second; the order matters because
    // the types differ.
    if (view.offlineManagerRunning && offlineDB) {
        offlineDB->getAllOfflineFOJobRecordStats(view.networkFiles, view.networkBytes);
        offlineDB->getAllBackupFOJobRecordStats(view.backupFiles, view.backupBytes);
    }

    // Runs whether or not the worker and the offline manager are active, so errors and job counts
    // still show while they are stopped.
    readHomeDatabases(view, syncDB, offlineDB, engine->getSyncFolder());

    RecordList timeActive = engine->getTimeActiveSettings();
    if (!timeActive.empty() && timeActive.front())
        view.timeActiveSet = valueOf(*timeActive.front(), "timeactivecontrolsset") == "1";
    view.documentEditOnly = engine->IsDocumentEditOnlyModeSelected();
    view.activeDuringHours = engine->IsSyncActiveDuringTACHours();

    view.advancedOffline = engine->advancedOfflineSync();

    view.uploadLimit = engine->getUploadBW();
    view.downloadLimit = engine->getDownloadBW();
    return view;
}

} // namespace Sync
} // namespace Orvane
