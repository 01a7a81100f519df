// FSAppRunner: the overlay state of a local item for file managers, the
// lock test it uses, the counts of the desktop's home page and the repair
// of duplicate sync records.
#include "FSAppRunner.h"
#include "FSAppRunnerShared.h"

#include "CloudPath.h"
#include "DataSyncRecordStore.h"
#include "FSBrowserDataStore.h"
#include "FSFolderCopy.h"
#include "FSUtil.h"
#include "FSWorker.h"
#include "OfflineTransferRules.h"
#include "UtilPath.h"
#include "UtilText.h"

#include <tinyxml.h>

#include <Poco/File.h>
#include <Poco/Logger.h>

#include <iostream>
#include <map>

namespace Orvane {
namespace Sync {

namespace {

// Both names are fixed, while the network and team folder names come from getters;
// getOverlayForPath compares all four with the path relative to the sync folder.
const std::string MY_FILES = "My Files";
const std::string SHARED_WITH_ME = "Shared with Me";

// Loads the matching activities and returns how many arrived, so the cost grows with the list. The
// filter goes to the database unchanged.
int countOf(FSSyncDB& db, int filter) {
    FSActivityList list;
    db.activityCollectionGet(list, filter);
    return static_cast<int>(list.size());
}

} // namespace

// Works from the cheapest answer to the dearest: the path text alone, then the sync record, then
// the offline entry, then the offline jobs. The first source that knows the item decides. With
// sync folder "/home/a/Sync/", the path "/home/a/Sync/My Files/x.txt" is looked up as "My
// Files/x.txt", while "/home/a/Sync2/x.txt" and the sync folder itself give "none".
std::string FSAppRunner::getOverlayForPath(const std::string& path, bool refresh) {
    std::string sync = m_syncFolder;
    // Trailing slashes must go because the test below adds its own. The size check also keeps
    // back() from being called on an empty string.
    while (sync.size() > 1 && sync.back() == '/')
        sync.pop_back();
    // Inside means the folder itself or below "<sync folder>/"; folders whose
    // names differ in case are different folders here.
    if (path.size() <= sync.size() + 1 || path.compare(0, sync.size() + 1, sync + "/") != 0)
        return "none";
    const std::string relative = path.substr(sync.size() + 1);
    if (hasDotComponent(relative))
        return "none";
    // The top-level folders are answered before any lookup, so they show "ok" without a record and
    // without a lock query.
    if (relative == MY_FILES || relative == getNetworkFolderName() || relative == getTeamFolderName() ||
        relative == SHARED_WITH_ME)
        return "ok";

    // The sync database is asked with the relative path. Without a database, or with a record
    // marked deleted, the item is treated as having no record and the offline data gets its turn.
    FSSyncRecordPtr record = m_syncDB ? m_syncDB->getFSSyncRecordFromLocalFullPath(relative) : FSSyncRecordPtr();
    if (record && !record->isDeleted()) {
        // A lock outranks every state below it, and the test comes before the type check, so items
        // of type 0 can show it too. With m_showLocks off, no listing is requested.
        if (m_showLocks) {
            const std::string lock = getLockStatus(record->getParent(), record->getName(), refresh);
            if (!lock.empty())
                return lock;
        }
        // Type 0 is answered from the record alone; the disk is not consulted.
        if (record->getType() == 0)
            return "ok";
        // File system calls can throw, for instance when access is denied. An overlay query then
        // answers "unknown" instead of passing the error to the caller.
        try {
            if (!Poco::File(path).exists())
                return "unknown";
            // Tested before size and time, so an item that is both in conflict and changed shows
            // "conflict".
            if (checkForConflictFast(path))
                return "conflict";
            // The scan's rule: a file is unchanged only with the record's
            // size and modification time, so "ok" never shows for a file
            // that is about to be uploaded.
            std::int64_t size = 0;
            // The call below needs both variables, but their values are not used here afterwards.
            std::int64_t modified = 0;
            return FSWorker::sameSizeAndTime(path, *record, size, modified) ? "ok" : "modified";
        } catch (...) {
            return "unknown";
        }
    }

    // From here on there is no live sync record. The conflict test comes first again, so it also
    // outranks whatever the offline data says.
    if (checkForConflictFast(path))
        return "conflict";
    // The slash is part of the comparison, so a sibling such as "Shared with Me 2" does not match.
    // A folder here may have no record of its own and still lead to synced items; one record below
    // it is enough for "ok". Items in this branch never reach the offline lookup.
    if (relative.compare(0, SHARED_WITH_ME.size() + 1, SHARED_WITH_ME + "/") == 0) {
        std::vector<FSSyncRecordPtr> below;
        if (m_syncDB)
            m_syncDB->getFSAllChildren(relative, below);
        return below.empty() ? "unknown" : "ok";
    }
    // Unlike the sync database, the offline database is asked with the full local path.
    FOOfflineEntryPtr item = m_offlineDB ? m_offlineDB->getFORecord(path) : FOOfflineEntryPtr();
    if (item) {
        if (m_showLocks) {
            std::string name;
            std::string parent;
            Util::splitFolder(relative, name, parent);
            // The lock query lists a remote folder, but only the local location is at hand here,
            // so the parent is translated first. The name to look for comes from the entry, not
            // from the split path.
            const std::string remoteParent =
                CloudPath::translateToRemotePath(getProfileName(), parent, getNetworkFolderName(),
                                                 getTeamFolderName(), getTeamFolderAccount(), false);
            const std::string lock = getLockStatus(remoteParent, item->name, refresh);
            if (!lock.empty())
                return lock;
        }
        if (item->type == 0)
            return "ok";
        try {
            const LocalFileState file = localFileState(path);
            if (!file.exists || !file.isFile)
                return "unknown";
            // Compares the state read just above with the stored entry, the offline counterpart of
            // the size and time test for sync records.
            return localFileUnchanged(*item, file) ? "ok" : "modified";
        } catch (...) {
            return "unknown";
        }
    }
    // A job's own local folder may have no offline entry, so it is recognised by an exact match
    // with the job's path. Items below that folder do not match here.
    std::vector<FOOfflineJobDataPtr> jobs;
    if (m_offlineDB && m_offlineDB->getAllFOJobRecord(jobs)) {
        for (const FOOfflineJobDataPtr& job : jobs)
            if (job && job->localPath == path)
                return "ok";
    }
    return "unknown";
}

// Finds the item by exact name in the listing of its remote folder and returns "locked" or an
// empty string. No data store or a failed listing also gives the empty string, so callers cannot
// tell "not locked" from "could not ask" and simply go on to the next state.
std::string FSAppRunner::getLockStatus(const std::string& folder, const std::string& name, bool refresh) {
    std::shared_ptr<::FSBrowserDataStore> store = dataStore();
    if (!store)
        return "";
    RecordList items;
    RecordList meta;
    std::string error;
    if (!store->getFileList(folder, items, meta, error, refresh, true))
        return "";
    for (const RecordPtr& item : items) {
        if (item && item->get("name") == name && item->get("locked") == "1")
            return "locked";
    }
    return "";
}

// "rt" counts the sync database only and "all" adds the offline activities under the sync folder;
// another value gives 0. With 3 and 2 entries, "rt" returns 3 and "all" returns 5. A missing
// database adds nothing.
int FSAppRunner::getErrorCountForMainDash(std::string which) {
    if (which != "rt" && which != "all")
        return 0;
    int count = m_syncDB ? countOf(*m_syncDB, -2) : 0;
    if (which == "all" && m_offlineDB) {
        FSActivityList offline;
        m_offlineDB->activityCollectionGet(offline, m_syncFolder, -2);
        count += static_cast<int>(offline.size());
    }
    return count;
}

// Adds the conflicts of both databases; UpdateStatsForMainDash only asks whether the sum is above
// zero.
int FSAppRunner::getConflictFilesCountForMainDash() {
    int count = m_syncDB ? countOf(*m_syncDB, FSActivity::TYPE_CONFLICT) : 0;
    if (m_offlineDB) {
        FSActivityList offline;
        m_offlineDB->activityCollectionGet(offline, m_syncFolder, FSActivity::TYPE_CONFLICT);
        count += static_cast<int>(offline.size());
    }
    return count;
}

// Gives 0 while the sync is not running, even if the database still holds such entries.
int FSAppRunner::getRealtimeIgnoredFiles() {
    if (!isRunning() || !m_syncDB)
        return 0;
    return countOf(*m_syncDB, 7);
}

namespace {

// One element of the home-page summary, its value escaped (folder and
// profile names and the server's texts may hold markup characters).
void element(std::string& out, const char* name, const std::string& value) {
    // Only the value is escaped, so the element name must be a plain literal, as it is at each
    // call here.
    std::string escaped;
    TiXmlBase::EncodeString(value, &escaped);
    out += std::string("<") + name + ">" + escaped + "</" + name + ">";
}

std::string sizeAndFiles(std::int64_t size, std::int64_t files) {
    return Util::readableFileSize(size, 2) + ", " + std::to_string(files) + " files";
}

} // namespace

// Builds the whole reply as one string, in a fixed element order. A missing database or empty
// settings give zeros or defaults, but the elements for server permissions and quota are left out
// when the server status is empty. The two parameters are only reported; they do not change which
// data is gathered.
std::string FSAppRunner::UpdateStatsForMainDash(bool authenticated, bool networkFolderDisabled) {
    Poco::Logger::root().information("UpdateStatsForMainDash");
    const RecordList settings = getSettings();
    const RecordPtr record = settings.empty() ? RecordPtr() : settings[0];
    // Only an explicit "1" turns sync off; without a settings record it counts as on.
    const bool syncOn = !record || record->get("disablesync") != "1";
    const bool limitSync = m_syncDB && m_syncDB->getConfigValue("APP", "LIMITSYNC", "0") == "1";
    std::vector<std::string> limits;
    if (m_syncDB)
        m_syncDB->getLimitPaths(limits);
    std::vector<FOOfflineJobDataPtr> jobs;
    if (m_offlineDB)
        m_offlineDB->getAllFOJobRecord(jobs);
    int networkJobs = 0;
    int backupJobs = 0;
    for (const FOOfflineJobDataPtr& job : jobs) {
        if (!job)
            continue;
        if (job->syncType == 1)
            ++backupJobs;
        // With advanced offline sync on, a backup job counts in both totals. Jobs of types 0, 1
        // and 2 give 2 network and 1 backup normally, but 3 network and 1 backup in that mode.
        if (job->syncType == 0 || job->syncType == 2 || advancedOfflineSync())
            ++networkJobs;
    }

    std::string out = "<resp><stats>";
    element(out, "authenticated", flag(authenticated));
    element(out, "totalerrors", std::to_string(getErrorCountForMainDash("all")));
    element(out, "errorsinrealtime", std::to_string(getErrorCountForMainDash("rt")));
    element(out, "errorsinnwfolders", std::to_string(m_offlineDB ? m_offlineDB->getAllErrorCountForNWFolders() : 0));
    element(out, "errorsinbackupfolders",
            std::to_string(m_offlineDB ? m_offlineDB->getAllErrorCountForBackupFolders() : 0));
    element(out, "errorsinadvoffline",
            std::to_string(m_offlineDB ? m_offlineDB->getAllErrorCountForAdvOfflineFolders() : 0));
    element(out, "realtimeignored", std::to_string(getRealtimeIgnoredFiles()));
    int nwIgnored = 0;
    int backupIgnored = 0;
    if (m_offlineDB) {
        m_offlineDB->getFOJobIgnoredStats_NWFolders("", nwIgnored);
        m_offlineDB->getFOJobIgnoredStats_BackupFolders("", backupIgnored);
    }
    element(out, "nwignored", std::to_string(nwIgnored));
    element(out, "backupignored", std::to_string(backupIgnored));
    element(out, "ignored", record ? record->get("profile") : std::string());

    const RecordList status = getServerStatus();
    if (!status.empty() && status[0]) {
        const RecordPtr& server = status[0];
        const bool disableMyFiles = server->get("disablemyfiles") == "1";
        element(out, "disablemyfiles", flag(disableMyFiles));
        // The defaults differ: network folders are allowed unless the server says "0", while My
        // Files is disabled only by an explicit "1".
        element(out, "allownetworkfoldersync", flag(server->get("allownetworkfoldersync") != "0"));
        element(out, "backupallowed", flag(m_backupAllowed));
        // The dashes stay when My Files is disabled or the server omits either figure. Usage "1
        // GB" with limit "5 GB" reads "Using 1 GB of 5 GB available"; a limit of "0 B" reads as
        // unlimited.
        std::string quota = "--";
        if (!disableMyFiles && server->has("storageusage") && server->has("sizelimit")) {
            const std::string limit = server->get("sizelimit");
            quota = "Using " + server->get("storageusage") + " of " +
                    (limit == "0 B" ? std::string("Unlimited Storage") : limit + " available");
        }
        element(out, "quota", quota);
    }

    const bool managerRuns = isOfflineManagerRunning();
    int nwFiles = 0;
    int bkFiles = 0;
    std::int64_t nwSize = 0;
    std::int64_t bkSize = 0;
    // The totals are read only while the offline manager runs; otherwise they stay zero.
    if (managerRuns && m_offlineDB) {
        m_offlineDB->getAllOfflineFOJobRecordStats(nwFiles, nwSize);
        m_offlineDB->getAllBackupFOJobRecordStats(bkFiles, bkSize);
    }
    const std::string zero = "0 B, 0 files";
    // Disabled sync hides all three figures, even if the sync or the offline manager is still
    // running.
    if (!syncOn) {
        element(out, "realtimestats", "DISABLED");
        element(out, "backupstats", "DISABLED");
        element(out, "scheduledstats", "DISABLED");
    } else {
        element(out, "realtimestats",
                isRunning() && m_syncDB ? sizeAndFiles(m_syncDB->getTotalFSSize(), m_syncDB->getTotalFSFiles())
                                        : zero);
        element(out, "backupstats", managerRuns ? sizeAndFiles(bkSize, bkFiles) : zero);
        // In advanced offline mode the scheduled figure includes the backup totals, in line with
        // the job count above.
        if (!managerRuns)
            element(out, "scheduledstats", zero);
        else if (advancedOfflineSync())
            element(out, "scheduledstats", sizeAndFiles(nwSize + bkSize, nwFiles + bkFiles));
        else
            element(out, "scheduledstats", sizeAndFiles(nwSize, nwFiles));
    }
    element(out, "homemainstatus", syncOn ? "Sync is On" : "Sync is Disabled");
    element(out, "syncenabled", flag(syncOn));
    // Left blank rather than zero while the offline manager is not running.
    element(out, "totalnwbksize", managerRuns ? Util::readableFileSize(nwSize + bkSize, 2) : std::string());
    const bool activeHoursOn = m_syncDB && m_syncDB->getConfigValue("config", "timeactivecontrolsset", "") == "1";
    const bool editOnly = IsDocumentEditOnlyModeSelected();
    // The message appears only when active hours are set, edit-only mode is off and the present
    // time falls outside those hours.
    element(out, "showtacmessage", flag(activeHoursOn && !editOnly && !IsSyncActiveDuringTACHours()));
    element(out, "conflictpresent", flag(getConflictFilesCountForMainDash() > 0));
    element(out, "tacenabled", flag(activeHoursOn && !editOnly));
    // One line of text at most: disabled sync outranks an empty folder selection, which outranks
    // an available update.
    std::string subStatus;
    if (!syncOn)
        subStatus = "WARNING: Sync is disabled, nothing will be synced";
    else if (limitSync && limits.empty())
        subStatus = "WARNING: Selective Sync is enabled but no folders have been selected";
    else if (isUpdateAvailable())
        subStatus = "New Version is available, Click on the Help tab to start the update.";
    element(out, "homesubstatus", subStatus);
    element(out, "nwdisabledstatus",
            networkFolderDisabled ? "WARNING: One or more Network Folders are disabled by the admin" : "");
    element(out, "realtimesyncstatslabel",
            limitSync ? std::to_string(limits.size()) + " folders selected" : std::string("Syncing Everything"));
    element(out, "networkfolderslabel", std::to_string(networkJobs) + " folders selected");
    element(out, "backupfolderslabel", std::to_string(backupJobs) + " folders selected");
    // Without a server status the client counts as not hosted, so the network folder details are
    // shown.
    const bool hosted = !status.empty() && status[0] && status[0]->get("cloudmode") == "HOSTED_CLOUD";
    element(out, "shownetworkfolderdetails", flag(!hosted));
    element(out, "bwstats", flag(getUploadBW() != -1 || getDownloadBW() != -1));
    out += "</stats></resp>";
    return out;
}

// Looks for records sharing a full path within each sync folder's store and settles pairs that
// disagree on the deleted flag. Fixes are written one by one, so an exception ends the run quietly
// but leaves earlier updates in place.
void FSAppRunner::repairDB() {
    try {
        std::vector<std::string> folders;
        if (!m_syncDB || !m_syncDB->getSyncFolders(folders))
            return;
        for (const std::string& folder : folders) {
            DataSync::DataSyncStore store;
            if (!m_syncDB->getDataStore(folder, "", store))
                continue;
            // The map is new for each folder, so records are compared only within one store. The
            // first record seen for a path stays the reference for later ones.
            std::map<std::string, FSSyncRecordPtr> byPath;
            std::vector<FSSyncRecordPtr> fixes;
            long processed = 0;
            const std::int32_t total = static_cast<std::int32_t>(store.totalCount());
            for (std::int32_t i = 0; i < total; ++i) {
                FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(store.getRecord(i));
                if (!record)
                    continue;
                auto found = byPath.find(record->getFullPath());
                if (found == byPath.end()) {
                    byPath[record->getFullPath()] = record;
                } else {
                    const FSSyncRecordPtr& first = found->second;
                    std::cout << "Found Dups: " << record->getFullPath() << " deleted: " << record->isDeleted()
                              << " original: " << first->isDeleted() << std::endl;
                    // Pairs with the same flag are only reported. Where they differ, the record
                    // not marked deleted is collected, whichever came first.
                    if (record->isDeleted() != first->isDeleted())
                        fixes.push_back(record->isDeleted() ? first : record);
                }
                if (++processed % 10000 == 0)
                    std::cout << "Processed : " << processed << " records" << std::endl;
            }
            // The flags are changed only after the whole store has been compared. Changing a
            // reference record earlier would alter the outcome for a third record with the same
            // path.
            for (FSSyncRecordPtr& record : fixes) {
                std::cout << "Fixing : " << record->getFullPath() << " Is Deleted: " << record->isDeleted()
                          << std::endl;
                record->setDeleted(1);
                m_syncDB->FSSyncRecordUpdate(record.get(), record->getFileID());
            }
        }
    } catch (...) {
    }
}

} // namespace Sync
} // namespace Orvane
