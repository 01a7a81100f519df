// FSAppRunner: the overlay state of a local item for file managers, the
// lock test it uses, the counts of the desktop's home page and the repair
// of duplicate sync records.
#include "FSAppRunner.h"

#include "CloudPath.h"
#include "DataSyncRecordStore.h"
#include "FSBrowserDataStore.h"
#include "FSFolderCopy.h"
#include "FSWorker.h"
#include "OfflineTransferRules.h"
#include "UtilPath.h"

#include <Poco/File.h>
#include <Poco/Logger.h>

#include <iostream>
#include <map>

namespace Orvane {
namespace Sync {

namespace {

const std::string MY_FILES = "My Files";
const std::string SHARED_WITH_ME = "Shared with Me";

// A path that names its place through "." or "..": the overlay does not
// guess where it leads.
bool hasDotComponent(const std::string& relative) {
    std::string::size_type start = 0;
    // The bound includes the string's end, so an empty last part after a trailing slash is looked
    // at once and the loop then stops. "a/../b" gives the parts "a" and "..", and the second one
    // ends the search; "..a" is an ordinary name and passes.
    while (start <= relative.size()) {
        std::string::size_type end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string part = relative.substr(start, end - start);
        if (part == "." || part == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// Loads the whole list just to take its size; the filter goes to the store unchanged.
int countOf(FSSyncDB& db, int filter) {
    FSActivityList list;
    db.activityCollectionGet(list, filter);
    return static_cast<int>(list.size());
}

} // namespace

// Asks one source after another, and the first that knows the path decides: the fixed top folders,
// a live sync record, a conflict, the shared folder, an offline item and last the offline jobs.
// Reordering these steps changes the state shown for a path known to several of them.
std::string FSAppRunner::getOverlayForPath(const std::string& path, bool refresh) {
    // Trailing slashes go, because the prefix test adds its own: "/s/" becomes "/s", and "/s/a"
    // then matches "/s/". The size test leaves a lone "/" as it is.
    std::string sync = m_syncFolder;
    while (sync.size() > 1 && sync.back() == '/')
        sync.pop_back();
    // Inside means the folder itself or below "<sync folder>/"; folders whose
    // names differ in case are different folders here.
    if (path.size() <= sync.size() + 1 || path.compare(0, sync.size() + 1, sync + "/") != 0)
        return "none";
    // Holds at least one character, as the test above turned shorter paths away.
    const std::string relative = path.substr(sync.size() + 1);
    if (hasDotComponent(relative))
        return "none";
    // These folders are answered by name alone, so they need no record in either store.
    if (relative == MY_FILES || relative == getNetworkFolderName() || relative == getTeamFolderName() ||
        relative == SHARED_WITH_ME)
        return "ok";

    // This store is asked with the relative path. With no store, no record or a deleted record,
    // the search goes on to the sources further down.
    FSSyncRecordPtr record = m_syncDB ? m_syncDB->getFSSyncRecordFromLocalFullPath(relative) : FSSyncRecordPtr();
    if (record && !record->isDeleted()) {
        // A lock outranks the other states of a recorded item, so it is tested before the type and
        // the disk are looked at.
        if (m_showLocks) {
            const std::string lock = getLockStatus(record->getParent(), record->getName(), refresh);
            if (!lock.empty())
                return lock;
        }
        // Type 0 is answered from the record alone, without checking that the item exists on disk.
        if (record->getType() == 0)
            return "ok";
        try {
            if (!Poco::File(path).exists())
                return "unknown";
            // Tested before the comparison, so a conflicting file shows "conflict" even when its
            // size or time also differs.
            if (checkForConflictFast(path))
                return "conflict";
            // The scan's rule: a file is unchanged only with the record's
            // size and modification time, so "ok" never shows for a file
            // that is about to be uploaded.
            std::int64_t size = 0;
            std::int64_t modified = 0;
            return FSWorker::sameSizeAndTime(path, *record, size, modified) ? "ok" : "modified";
        } catch (...) {
            return "unknown";
        }
    }

    if (checkForConflictFast(path))
        return "conflict";
    // The slash is part of the prefix, so a sibling such as "Shared with Me 2/x" does not match.
    // Paths that do match are settled here and never reach the offline lookups.
    if (relative.compare(0, SHARED_WITH_ME.size() + 1, SHARED_WITH_ME + "/") == 0) {
        std::vector<FSSyncRecordPtr> below;
        // The path has no live record of its own, but records below it are enough for "ok".
        // Without a store the list stays empty and the answer is "unknown".
        if (m_syncDB)
            m_syncDB->getFSAllChildren(relative, below);
        return below.empty() ? "unknown" : "ok";
    }
    // Unlike the sync store, the offline store is asked with the absolute path.
    FOOfflineEntryPtr item = m_offlineDB ? m_offlineDB->getFORecord(path) : FOOfflineEntryPtr();
    if (item) {
        if (m_showLocks) {
            std::string name;
            std::string parent;
            Util::splitFolder(relative, name, parent);
            // The lock test needs the remote parent folder. A sync record supplies its own parent,
            // but here it has to be translated from the local one.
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
            return localFileUnchanged(*item, file) ? "ok" : "modified";
        } catch (...) {
            return "unknown";
        }
    }
    // Last resort: only a path equal to a job's local path counts, not one below it.
    std::vector<FOOfflineJobDataPtr> jobs;
    if (m_offlineDB && m_offlineDB->getAllFOJobRecord(jobs)) {
        for (const FOOfflineJobDataPtr& job : jobs)
            if (job && job->localPath == path)
                return "ok";
    }
    return "unknown";
}

std::string FSAppRunner::getLockStatus(const std::string& folder, const std::string& name, bool refresh) {
    std::shared_ptr<::FSBrowserDataStore> store = dataStore();
    if (!store)
        return "";
    RecordList items;
    RecordList meta;
    std::string error;
    // A missing store or a failed listing gives the same empty answer as an unlocked item, so the
    // overlay then falls back to the item's other states.
    if (!store->getFileList(folder, items, meta, error, refresh, true))
        return "";
    for (const RecordPtr& item : items) {
        if (item && item->get("name") == name && item->get("locked") == "1")
            return "locked";
    }
    return "";
}

int FSAppRunner::getErrorCountForMainDash(std::string which) {
    // "rt" counts the sync store alone and "all" adds the offline store: with 3 and 2 entries the
    // answers are 3 and 5. Other words give 0.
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

int FSAppRunner::getConflictFilesCountForMainDash() {
    // A store that is not there adds 0, so either one can be counted alone.
    int count = m_syncDB ? countOf(*m_syncDB, FSActivity::TYPE_CONFLICT) : 0;
    if (m_offlineDB) {
        FSActivityList offline;
        m_offlineDB->activityCollectionGet(offline, m_syncFolder, FSActivity::TYPE_CONFLICT);
        count += static_cast<int>(offline.size());
    }
    return count;
}

int FSAppRunner::getRealtimeIgnoredFiles() {
    // Answers 0 while the engine is not running, whatever the store holds.
    if (!isRunning() || !m_syncDB)
        return 0;
    return countOf(*m_syncDB, 7);
}

void FSAppRunner::repairDB() {
    // An exception ends the repair for the remaining folders as well and is not passed on; updates
    // already written stay.
    try {
        std::vector<std::string> folders;
        if (!m_syncDB || !m_syncDB->getSyncFolders(folders))
            return;
        for (const std::string& folder : folders) {
            DataSync::DataSyncStore store;
            if (!m_syncDB->getDataStore(folder, "", store))
                continue;
            // Made anew for each sync folder, so equal paths in two different folders are not
            // taken for duplicates.
            std::map<std::string, FSSyncRecordPtr> byPath;
            std::vector<FSSyncRecordPtr> fixes;
            long processed = 0;
            const std::int32_t total = static_cast<std::int32_t>(store.totalCount());
            for (std::int32_t i = 0; i < total; ++i) {
                FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(store.getRecord(i));
                if (!record)
                    continue;
                auto found = byPath.find(record->getFullPath());
                // The first record met for a path stays the reference, so a third one is compared
                // with the first and not with the second.
                if (found == byPath.end()) {
                    byPath[record->getFullPath()] = record;
                } else {
                    const FSSyncRecordPtr& first = found->second;
                    std::cout << "Found Dups: " << record->getFullPath() << " deleted: " << record->isDeleted()
                              << " original: " << first->isDeleted() << std::endl;
                    // Only a pair that disagrees is changed: its live record is noted to be marked
                    // deleted too. Pairs with equal flags are just printed. A live first record
                    // followed by two deleted ones is noted twice, which merely writes the same
                    // flag again.
                    if (record->isDeleted() != first->isDeleted())
                        fixes.push_back(record->isDeleted() ? first : record);
                }
                if (++processed % 10000 == 0)
                    std::cout << "Processed : " << processed << " records" << std::endl;
            }
            // Applied after the walk, so the comparisons above see the flags as they were loaded.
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
