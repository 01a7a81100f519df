// Step 4 of a server pass: the delta fetched for one sync folder is applied
// to the folder's records, the sync folder is made to match it (folders
// created, changed files moved in from the staging folder, conflicts
// resolved), then the records and the folder's status set are stored. A
// record that cannot be placed (its download failed, its place refuses the
// write) is held back alone: it is kept in the held-back records, which try
// it again at later passes, and left out of the stored records, while the
// rest of the delta is stored and the status set moves on.
#include "FSWorker.h"

#include "AttributeManager.h"
#include "CVDefs.h"
#include "CloudPath.h"
#include "DataSyncManager.h"
#include "ErrorCodes.h"
#include "FSBrowserDataStore.h"
#include "FSEvents.h"
#include "FSLocalDelete.h"
#include "FSRecordPathCheck.h"
#include "FSSkipRules.h"
#include "FSNameWaits.h"
#include "FSUtil.h"
#include "OrvaneException.h"
#include "PassSummary.h"
#include "UtilEscape.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <set>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

// Only the last records of a larger delta write a download entry each.
const int ACTIVITY_RECORD_LIMIT = 2000;

std::string elapsedMs(const Poco::Timestamp& start) { return std::to_string(start.elapsed() / 1000); }
std::string elapsedSecs(const Poco::Timestamp& start) { return std::to_string(start.elapsed() / 1000000); }

} // namespace

std::string passSummaryText(int changed, int conflicts, int removed, int uploaded) {
    std::string summary;
    const std::pair<int, const char*> counts[] = {
        {changed, " changed"}, {conflicts, " conflicts"}, {removed, " removed"}, {uploaded, " uploaded"}};
    for (const auto& [count, what] : counts) {
        if (count <= 0)
            continue;
        if (!summary.empty())
            summary += ' ';
        summary += std::to_string(count) + what;
    }
    return summary;
}

bool FSWorker::deltaOnlyWaits() {
    for (const DataSync::DataSyncRecordPtr& base : m_deltaRecords) {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        // A delete (also the old half of a server rename) may change the
        // folder; so may anything not known to wait.
        if (!record || record->isDeleted())
            return false;
        std::string reason;
        if (failedDownload(record->getId(), reason) || caseTwinWaits(*record, reason, false))
            continue;
        const FSHeldRecords::Entry* held = heldRecords().find(record->getId());
        const std::string localPath = placeOf(joinChecked(m_syncPath, record->getLocalFullPath()));
        if (held && held->reason == refusedNameReason(*record) && !localPath.empty() && nameRefusedByDisk(localPath))
            continue;
        return false;
    }
    return true;
}

bool FSWorker::doEndSync(const std::string& folder) {
    Poco::Logger& log = syncLogger();
    try {
        log.trace(">>>> STEP 4. EndSync " + folder);
        // Every existence check of the step reads each folder once.
        FolderNamesScope names(*this);
        RecordedSpellingsScope spellings(*this);
        if (!m_syncDB) {
            log.error("doEndSync ERROR no sync database for " + folder);
            return false;
        }
        Poco::Timestamp started;
        auto store = std::make_shared<DataSync::DataSyncStore>();
        if (!m_syncDB->getDataStore(folder, m_hostName, *store)) {
            log.error("doEndSync ERROR Loading the records of " + folder);
            return false;
        }
        log.debug("EndSync: Loaded DataStore took " + elapsedMs(started) + " msecs");

        int uploaded = 0;
        {
            std::lock_guard<std::mutex> lock(m_uploadedListMutex);
            uploaded = static_cast<int>(m_uploadedList.size());
        }
        auto strategy = std::make_shared<DataSync::RemoteWinsSyncStrategy>();
        DataSync::DataSyncStats stats;
        DataSync::DataSyncManager manager;
        DataSync::DataSyncRecordList records(m_deltaRecords.begin(), m_deltaRecords.end());
        if (!manager.applyDeltaRecordSet(*store, DataSync::DataSyncStatusSet(m_localStatus),
                                         DataSync::DataSyncStatusSet(m_remoteStatus), m_remotePeer, *strategy,
                                         records, stats)) {
            // The folder keeps its stored status set: the next delta asks
            // for these changes again. The entry stays until a pass applies.
            const std::string code = ApplyDeltaFailErrorCode().getCode();
            log.error(code + " Failed to apply DeltaRecord Set, Potential Conflict");
            FSActivityPtr entry =
                std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_ERROR, code + " ", "", "");
            m_syncDB->activityAdd(entry);
            uiPostEvent(REFRESH_STATS, "", 0, false);
            return false;
        }

        // The folder's count rises before the first change of the step. A
        // delta that changes nothing leaves it as it is: an empty one (only
        // its status set is stored), or one whose every record is held back
        // again untouched (a retry of a name that waits for its case twin
        // or that the disk refuses, of a download that failed).
        if (!deltaOnlyWaits() && !countBeforeChange(folder))
            return false;
        // The errors of the last apply go: a record still held back
        // reports itself again below, once per pass.
        m_syncDB->activityDeleteAllErrors(FSActivity::TYPE_ERROR);
        reportWaitingHeld(false);
        int changed = 0;
        int conflicts = 0;
        int removed = 0;
        std::sort(m_deltaRecords.begin(), m_deltaRecords.end(), sortDirsByDeepestFirst);
        // The old places of items whose new places will be held wait.
        setAsideDependentDeletes(folder);
        doEndSyncDeleteFiles(removed);
        log.debug("EndSync: Finished End Sync " + elapsedSecs(started) + " secs");
        const int n = static_cast<int>(m_deltaRecords.size());
        uiPostEvent(START_RT, "Processing Changes", n, false);
        // Each applied record finds its send-list entry by path instead of
        // walking the list, which made a large delta quadratic; the index
        // goes when the apply ends, however it ends.
        struct SendListIndex {
            explicit SendListIndex(FSWorker& worker) : w(worker) {
                for (const DataSync::DataSyncRecordPtr& base : w.m_fileSendList) {
                    const FSSyncRecord* sent = dynamic_cast<const FSSyncRecord*>(base.get());
                    if (sent)
                        w.m_sendListByPath[remotePathOf(*sent)].push_back(base.get());
                }
                w.m_sendListIndexed = true;
            }
            ~SendListIndex() {
                w.m_sendListIndexed = false;
                w.m_sendListByPath.clear();
            }
            SendListIndex(const SendListIndex&) = delete;
            SendListIndex& operator=(const SendListIndex&) = delete;
            FSWorker& w;
        };
        // A record that cannot be placed (its download failed, a file in a
        // folder's way, a folder without write permission, a name the file
        // system refuses) is held back alone; the others are applied.
        std::vector<std::pair<FSSyncRecordPtr, std::string>> held;
        {
            SendListIndex index(*this);
            for (int p = 1; p <= n; ++p) {
                // A folder of the pass went: nothing more is applied.
                if (m_stop || m_passFolderWent)
                    return false;
                FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(m_deltaRecords[p - 1]);
                if (!record)
                    continue;
                std::string why;
                // By id, which a server rename gives both its halves: only
                // the live half was fetched, the deleted one is no download.
                if (!record->isDeleted() && failedDownload(record->getId(), why)) {
                    log.error("doEndSync Held back, its download failed (" + why + "): " + record->getLocalFullPath());
                    held.emplace_back(record, why);
                    continue;
                }
                // Placed as it arrived (or held when that failed): counted
                // only, and in the step's progress as every record is.
                bool failedEarly = false;
                if (appliedEarly(record, n - p + 1 < ACTIVITY_RECORD_LIMIT, changed, conflicts, failedEarly, why)) {
                    uiPostEvent(UPDATE_RT, "", p, false);
                    if (failedEarly)
                        held.emplace_back(record, why);
                    continue;
                }
                firstReported(true);
                const int changedBefore = changed;
                if (!applyRecord(record, p, n, changed, conflicts)) {
                    if (m_stop)
                        return false;
                    log.error("doEndSync Held back for a later pass: " + record->getLocalFullPath());
                    why = firstReported(true);
                    held.emplace_back(record, why.empty() ? "it could not be placed in the sync folder" : why);
                } else if (changed > changedBefore) {
                    storePlacedFile(record);
                }
            }
        }
        // Old places whose new places were placed go now; the others wait.
        settleDependentDeletes(folder, held, removed);

        if (changed > 0 || conflicts > 0 || removed > 0 || uploaded > 0) {
            const std::string summary = passSummaryText(changed, conflicts, removed, uploaded);
            uiPostEvent(SHOW_NOTIFICATION, summary, 0, false);
            uiPostEvent(STOP_TRANSIT, summary, 4, false);
        }
        const Cirvault::RecordPtr settings = m_settings.empty() ? Cirvault::RecordPtr() : m_settings[0];
        if (settings && settings->get("skippedfilesnotification") == "1" && m_syncDB->getIgnoredFileCount(false) > 0)
            uiPostEvent(SHOW_NOTIFICATION, "Some files were ignored by Sync. Please check Activity Log for details", 0,
                        false);

        if (m_stop)
            return false;
        log.debug("EndSync: Finished Processing " + elapsedSecs(started) + " secs");
        Poco::Timestamp saving;
        int count = 0;
        // Held first: a stop before the store is saved leaves them held and
        // the status set as it was, and the next delta brings them again.
        if (!held.empty())
            holdBack(folder, *store, held);
        if (!m_syncDB->saveDataStore(folder, *store, count, m_stopEvent, m_syncPath)) {
            log.error("doEndSync ERROR Saving the records of " + folder);
            return false;
        }
        // The placed files' records are all stored now.
        placedJournalStored();
        closePlacedJournal();
        if (!m_syncDB->setStatusSet(folder, m_remoteStatus)) {
            log.error("doEndSync ERROR Storing the status set of " + folder);
            return false;
        }
        log.debug("EndSync: Finished Save DataStore " + elapsedMs(saving) + " msecs");
        // A held record tried again and applied now ends its wait.
        std::set<Poco::UUID> stillHeld;
        for (const auto& item : held)
            stillHeld.insert(item.first->getId());
        for (const DataSync::DataSyncRecordPtr& base : m_deltaRecords) {
            if (base && !stillHeld.count(base->getId()) && heldRecords().isHeld(base->getId()))
                heldRecords().release(base->getId());
        }
        endStaleCopies(folder, stillHeld);
        // One entry for each record that waits, whatever pass held it.
        m_syncDB->activityDeleteAllErrors(FSActivity::TYPE_ERROR);
        reportWaitingHeld(true);
        writeSkippedRecordEntries();
        m_deltaRecords.clear();
        m_noAccessPaths.clear();

        const std::string profile = settings ? settings->get("profile") : std::string();
        const std::string networkName = settings ? settings->get("networkfoldername") : std::string();
        const std::string translated = CloudPath::translateToLocalPath(profile, folder, networkName, m_teamFolderName,
                                                                       m_teamFolderAccount, true);
        // An untranslatable folder has no subtree of its own: the whole
        // staging folder must not go in its place.
        const std::string staging = joinChecked(stagingRoot(), translated);
        if (!translated.empty() && !staging.empty() && !removeLocalItem(staging, localRoots()))
            log.error("Ignoring Failure Removing Local Cache Path after Sync: " + staging);
        uiPostEvent(REFRESH_STATS, "", 0, false);
        return true;
    } catch (const Poco::Exception& e) {
        const std::string code = EndSyncFailureErrorCode().getCode();
        log.error("doEndSync Poco Exception caught : " + e.displayText() + " " + e.message());
        reportError(code + " : " + e.displayText(), "", "", FSActivity::TYPE_ERROR, true);
    } catch (const Orvane::Exception& e) {
        const std::string code = EndSyncFailureErrorCode().getCode();
        log.error(std::string("doEndSync Exception caught : ") + e.what());
        reportError(code + " : " + e.what(), "", "", FSActivity::TYPE_ERROR, true);
    } catch (...) {
        const std::string code = EndSyncFailureErrorCode().getCode();
        log.error("doEndSync Unknown Exception caught : ");
        reportError(code + " : Unknown Exception ", "", "", FSActivity::TYPE_ERROR, true);
    }
    // Nothing was stored: the next pass asks for the same delta again.
    m_loggedIn = false;
    return false;
}

namespace {

// Where a link leads when that is outside the sync folder ("" when inside);
// a link leading nowhere gives its own text.
std::string linkOutside(const std::string& link, const std::string& syncRoot) {
    char* resolved = ::realpath(link.c_str(), nullptr);
    char* root = ::realpath(syncRoot.c_str(), nullptr);
    std::string target = resolved ? resolved : std::string();
    const std::string rootText = root ? root : syncRoot;
    std::free(resolved);
    std::free(root);
    if (target.empty()) {
        char text[4096];
        const ssize_t n = ::readlink(link.c_str(), text, sizeof text - 1);
        return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string("(unknown)");
    }
    if (target == rootText || target.compare(0, rootText.size() + 1, rootText + "/") == 0)
        return std::string();
    return target;
}

// The names a server folder delete judges, as the settings say now: what
// the engine or the operating system made and makes again, and what the
// scan would send up.
class DeletedFolderNames {
public:
    explicit DeletedFolderNames(const RecordList& settings)
        : m_allowed(FSSkipRules::allowedFileListOf(settings)) {
        try {
            m_rules = std::make_unique<FSSkipRules>(settings, FSSyncDBPtr());
        } catch (const Poco::Exception& e) {
            // An invalid "skipregex" (the scan stops on it too): the other
            // rules still tell.
            syncLogger().debug("Folder delete: \"skipregex\" not read, " + e.displayText());
            RecordList withoutExpression;
            withoutExpression.push_back(std::make_shared<RecordMap>(*settings[0]));
            withoutExpression[0]->set("skipregex", "");
            m_rules = std::make_unique<FSSkipRules>(withoutExpression, FSSyncDBPtr());
        }
    }

    bool remakeable(const std::string& name) const { return FSSkipRules::remakeableFileName(name, m_allowed); }

    bool uploads(const std::string& name, bool folder) const { return m_rules->uploadsName(name, folder); }

private:
    std::set<std::string> m_allowed;
    std::unique_ptr<FSSkipRules> m_rules;
};

// What a server folder delete may take from a local folder: links (never
// what they lead to), what the engine or the system made and makes again
// (DeletedFolderNames::remakeable), and files the sync database knows with
// their size and time as last synced. Kept are names beginning with ".",
// files never synced (whatever their names) or changed since, anything else
// that is not a plain file or folder, folders the scan never enters or
// sends up (with all they hold), and every folder that holds one of those.
// With remove set, what may go goes on the way (emptied sub-folders too).
class DeletedFolderSweep {
public:
    DeletedFolderSweep(FSSyncDB* db, const std::string& syncRoot, std::function<bool(const std::string&)> inUse,
                       bool remove, const DeletedFolderNames& names)
        : m_db(db), m_syncRoot(syncRoot), m_inUse(std::move(inUse)), m_remove(remove), m_names(names) {}

    // Whether nothing in folder has to stay.
    bool run(const std::string& folder) { return sweep(folder, ""); }
    // What stays, as "path below the folder (reason)".
    const std::vector<std::string>& kept() const { return m_kept; }
    // Whether all that stays is what the scan never uploads (hidden names,
    // names it rejects or passes over, special files): the folder then
    // stays here only.
    bool keptOnlyNeverUploaded() const { return !m_kept.empty() && !m_keptUploadable; }
    // A file that may go is open elsewhere: the delete is tried again later.
    bool busy() const { return m_busy; }

private:
    bool keep(const std::string& shown, const std::string& reason, bool uploadable = true) {
        m_kept.push_back(shown + " (" + reason + ")");
        m_keptUploadable = m_keptUploadable || uploadable;
        return false;
    }

    bool sweep(const std::string& folder, const std::string& prefix) {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (struct dirent* entry = ::readdir(dir)) {
                const std::string name(entry->d_name);
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            ::closedir(dir);
        } else {
            return keep(prefix.empty() ? "." : prefix, "cannot be listed");
        }
        bool all = true;
        for (const std::string& name : names)
            all = entry(folder + "/" + name, name, prefix + name) && all;
        return all;
    }

    bool remove(const std::string& path, const std::string& shown) {
        if (m_remove && !removeLocalItem(path, {m_syncRoot}))
            return keep(shown, "could not be removed");
        return true;
    }

    bool entry(const std::string& path, const std::string& name, const std::string& shown) {
        Poco::Logger& log = syncLogger();
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT || keep(shown, "cannot be read");
        if (S_ISLNK(st.st_mode)) {
            // A link the scan does not follow is the user's, never synced:
            // it stays, and so does the folder that holds it.
            std::string why;
            if (localLinkNotSynced(path, {m_syncRoot}, nullptr, &why))
                return keep(shown, "a link that is not synced: " + why, false);
            // The link itself, never what it leads to.
            if (!m_remove)
                return true;
            const std::string outside = linkOutside(path, m_syncRoot);
            if (!removeLocalItem(path, {m_syncRoot}))
                return keep(shown, "could not be removed");
            if (!outside.empty())
                log.information("FS Removed the link " + path + " with its deleted folder; what it leads to, " +
                                outside + ", is outside the sync folder and stays as it is");
            return true;
        }
        const std::string normal = convertToUTF8(name);
        const bool hidden = !normal.empty() && normal[0] == '.';
        // A partial download or a system cache: made again when needed.
        if (S_ISREG(st.st_mode) && m_names.remakeable(normal))
            return remove(path, shown);
        if (S_ISDIR(st.st_mode)) {
            // Nothing below a folder the scan never enters or sends up was
            // ever on the server: it stays whole.
            if (!m_names.uploads(normal, true))
                return keep(shown, hidden ? "hidden" : "never uploaded", false);
            if (!sweep(path, shown + "/"))
                return false;
            return !m_remove || removeEmptyLocalFolder(path, {m_syncRoot}) || keep(shown, "could not be removed");
        }
        if (!S_ISREG(st.st_mode))
            return keep(shown, "not a plain file", false);
        const bool uploadable = m_names.uploads(normal, false);
        if (hidden)
            return keep(shown, "hidden", uploadable);
        const std::string root = m_syncRoot + "/";
        FSSyncRecordPtr stored = m_db && path.compare(0, root.size(), root) == 0
                                     ? m_db->getFSSyncRecordFromLocalFullPath(path.substr(root.size()))
                                     : FSSyncRecordPtr();
        std::int64_t size = 0;
        std::int64_t modified = 0;
        // Never synced: the only copy there is, whatever its name. The scan
        // uploads it like any other new file, unless it never uploads such
        // a name.
        if (!stored || stored->getType() != 1)
            return keep(shown, uploadable ? "never synced" : "never uploaded", uploadable);
        try {
            if (!FSWorker::sameSizeAndTime(path, *stored, size, modified))
                return keep(shown, "changed since the last sync", uploadable);
        } catch (const Poco::Exception&) {
            return keep(shown, "cannot be read");
        }
        if (m_inUse && m_inUse(path)) {
            m_busy = true;
            return keep(shown, "in use");
        }
        return remove(path, shown);
    }

    FSSyncDB* m_db;
    std::string m_syncRoot;
    std::function<bool(const std::string&)> m_inUse;
    bool m_remove;
    const DeletedFolderNames& m_names;
    bool m_busy = false;
    bool m_keptUploadable = false;
    std::vector<std::string> m_kept;
};

bool isLinkEntry(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isFolderEntry(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool missingEntry(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Whether local is path or lies below it (relative paths).
bool atOrBelow(const std::string& local, const std::string& path) {
    return local.compare(0, path.size(), path) == 0 && (local.size() == path.size() || local[path.size()] == '/');
}

// Whether one of the folders above local (a relative path) is in folders.
bool belowOneOf(const std::string& local, const std::set<std::string>& folders) {
    for (std::string::size_type slash = local.rfind('/'); slash != std::string::npos && slash > 0;
         slash = local.rfind('/', slash - 1)) {
        if (folders.count(local.substr(0, slash)))
            return true;
    }
    return false;
}

// The relative paths below folder of the records of a delta that are
// deleted (or live), with their types.
std::set<std::string> subtreeOf(const std::vector<DataSync::DataSyncRecordPtr>& records, const std::string& folder,
                                bool deleted) {
    std::set<std::string> out;
    const std::string prefix = folder + "/";
    for (const DataSync::DataSyncRecordPtr& base : records) {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        if (!record || record->isDeleted() != deleted)
            continue;
        const std::string& local = record->getLocalFullPath();
        if (local.compare(0, prefix.size(), prefix) == 0)
            out.insert(local.substr(prefix.size()) + "|" + std::to_string(record->getType()));
    }
    return out;
}

// The local path of the folder a folder that went from the delta was
// renamed to; empty when none is found.
std::string serverRenameOf(const std::vector<DataSync::DataSyncRecordPtr>& records, const FSSyncRecord& gone,
                           const std::string& syncRoot) {
    // The server sends a rename as the old items deleted and new ones made:
    // the new folder is the one live folder of the delta, not yet here, that
    // holds the same names as the one that went (with the same parent when
    // both hold nothing).
    const std::string& oldLocal = gone.getLocalFullPath();
    const std::set<std::string> before = subtreeOf(records, oldLocal, true);
    std::string found;
    int candidates = 0;
    for (const DataSync::DataSyncRecordPtr& base : records) {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        std::string reason;
        if (!record || record->isDeleted() || record->getType() != 0 || record->getFlags() == SKIP_FLAG ||
            !checkRecordPaths(*record, reason) || record->getLocalFullPath().empty())
            continue;
        const std::string& newLocal = record->getLocalFullPath();
        const std::string path = joinChecked(syncRoot, newLocal);
        if (newLocal == oldLocal || path.empty() || !missingEntry(path))
            continue;
        if (subtreeOf(records, newLocal, false) != before)
            continue;
        if (before.empty() && record->getLocalParent() != gone.getLocalParent())
            continue;
        found = newLocal;
        ++candidates;
    }
    return candidates == 1 ? found : std::string();
}

} // namespace

void FSWorker::storePlacedFile(const FSSyncRecordPtr& record) {
    // A file placed at a new place of its item is left to the store of the
    // whole delta, which removes the old place's record with it; so is a
    // record whose local file stayed the user's.
    if (record->getLocalModified() == FSSyncRecord::LOCAL_DIFFERS || !recordStoredWhenPlaced(*record))
        return;
    if (!journalPlaced(record) && !m_syncDB->storePlacedRecords({record}))
        syncLogger().error("The record of the placed file " + record->getLocalFullPath() +
                           " was not stored; the store of the delta stores it");
}

bool FSWorker::recordStoredWhenPlaced(const FSSyncRecord& record) {
    if (!m_syncDB || record.getType() != 1 || record.isDeleted() || record.getFlags() == SKIP_FLAG)
        return false;
    const std::string stored = m_syncDB->getLocalFullPathFromUUID(record.getId());
    return stored.empty() || stored == record.getLocalFullPath();
}

void FSWorker::holdBack(const std::string& folder, DataSync::DataSyncStore& store,
                        const std::vector<std::pair<FSSyncRecordPtr, std::string>>& held) {
    Poco::Logger& log = syncLogger();
    const std::int64_t now = heldClockNow();
    // The held records keep their stored form; what was placed is stored
    // so that the next pass knows it for the server's version.
    for (const auto& [record, why] : held) {
        store.getDirtyRecords().erase(record->getId());
        if (heldRecords().hold(folder, *record, why, now))
            log.information("Held back alone, tried again at later passes: " + record->getLocalFullPath() + " (" +
                            why + ")");
    }
    log.error("doEndSync " + std::to_string(held.size()) + " record(s) of " + folder +
              " held back; the rest of the delta is applied");
    // A local change of a held item is not sent over a server version that
    // is not in place; the scan finds it again once the item applied.
    std::set<std::string> heldPaths;
    for (const auto& item : held)
        heldPaths.insert(remotePathOf(*item.first));
    auto it = std::remove_if(m_fileSendList.begin(), m_fileSendList.end(),
                             [&heldPaths](const DataSync::DataSyncRecordPtr& base) {
                                 const FSSyncRecord* sent = dynamic_cast<const FSSyncRecord*>(base.get());
                                 return sent && heldPaths.count(remotePathOf(*sent));
                             });
    if (it != m_fileSendList.end()) {
        m_fileSendList.erase(it, m_fileSendList.end());
        m_scanRequested = true;
    }
}

void FSWorker::doEndSyncDeleteFiles(int& removed) {
    Poco::Logger& log = syncLogger();
    log.debug("doEndSyncDeleteFiles");
    uiPostEvent(START_RT, "Removing Local: ", 100, false);
    std::sort(m_deltaRecords.begin(), m_deltaRecords.end(), sortDirsByDeepestFirstAndHandleSkip(m_syncDB));
    // The folders this delta deletes: what lies below one of them through a
    // link goes with the link, never on its own.
    std::set<std::string> deletedFolders;
    for (const DataSync::DataSyncRecordPtr& base : m_deltaRecords) {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        if (record && record->isDeleted() && record->getType() == 0 && !record->getLocalFullPath().empty() &&
            !m_keptHere.count(record->getId()))
            deletedFolders.insert(record->getLocalFullPath());
    }
    for (DataSync::DataSyncRecordPtr& base : m_deltaRecords) {
        if (m_stop)
            return;
        FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(base);
        if (!record || setAsideDelete(record.get()))
            continue;
        if (record->isDeleted() && m_keptHere.count(record->getId())) {
            // Renamed on the server into a name the sync folder does not
            // take: the item stays as it is, its record is marked deleted,
            // and the next scan sends it up again under its own name. What
            // the last scan found changed in or below it would go to a
            // server item that is gone; the next scan finds it again.
            const std::string& kept = record->getLocalFullPath();
            const auto inKept = [&kept](const DataSync::DataSyncRecordPtr& base) {
                const FSSyncRecord* sent = dynamic_cast<const FSSyncRecord*>(base.get());
                return sent && !kept.empty() && atOrBelow(sent->getLocalFullPath(), kept);
            };
            m_fileSendList.erase(std::remove_if(m_fileSendList.begin(), m_fileSendList.end(), inKept),
                                 m_fileSendList.end());
            m_scanRequested = true;
            continue;
        }
        std::string localPath;
        if (record->getFlags() == SKIP_FLAG) {
            // The server no longer syncs this item here: its local copy goes
            // at the place the database knows for it, under the same guards.
            const std::string stored = m_syncDB ? m_syncDB->getLocalFullPathFromUUID(record->getId()) : std::string();
            if (stored.empty() || stored == SKIP_FLAG)
                continue;
            localPath = joinChecked(m_syncPath, FSSyncDB::convertFromStdPath(stored));
            if (localPath.empty())
                log.error("Not removing a stored place that is not below the sync folder: " + stored);
        } else if (record->isDeleted()) {
            std::string reason;
            if (!checkRecordPaths(*record, reason) || record->getLocalFullPath().empty())
                continue;
            // As spelled on disk: a folder renamed here between the Unicode
            // forms of its name is the record's folder.
            localPath = placeOf(joinChecked(m_syncPath, record->getLocalFullPath()));
        } else {
            continue;
        }
        if (localPath.empty())
            continue;
        const std::string& local = record->getLocalFullPath();
        const bool throughLink = linkAbove(localPath, {m_syncPath});
        if (record->isDeleted() && throughLink && belowOneOf(local, deletedFolders)) {
            log.information("FS Not removing " + local + ": its folder was deleted on the server and is reached "
                            "through a link; the link goes instead, what it leads to stays");
            continue;
        }
        uiPostEvent(PULSE_RT, record->getName(), 0, false);
        std::string reason;
        if (record->isDeleted() && isLinkEntry(localPath) && unfollowedLinkOf(localPath, &reason) == localPath) {
            // The user's link under the name of a server item that went or
            // was renamed: never a synced item, it stays as it is.
            log.information("FS Left the link " + local + " as it is: it is not synced (" + reason +
                            "); the server's item of that name went or was renamed");
            continue;
        }
        if (record->isDeleted() && record->getType() == 0 && !throughLink && isLinkEntry(localPath)) {
            // A folder renamed on the server that is a link here: the link
            // takes the new name, what it leads to stays as it is.
            const std::string renamedTo = serverRenameOf(m_deltaRecords, *record, m_syncPath);
            const std::string target = renamedTo.empty() ? std::string() : joinChecked(m_syncPath, renamedTo);
            if (!target.empty() && renameLocalItem(localPath, target, {m_syncPath})) {
                nameGone(localPath);
                namePlaced(target);
                const std::string newName = target.substr(target.rfind('/') + 1);
                log.information("FS Renamed the link " + local + " to " + renamedTo +
                                " as its folder was renamed on the server");
                if (m_syncDB) {
                    FSActivityPtr entry =
                        std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_RENAME,
                                                     record->getName() + "->" + newName, record->getLocalParent(),
                                                     "Tessary");
                    m_syncDB->activityAdd(entry);
                }
                continue;
            }
        }
        if (processRecordDelete(record, localPath)) {
            ++removed;
            continue;
        }
        log.debug("Deletion failed for : " + localPath);
        // A folder kept for what it holds says so once: in the activity log
        // of the highest folder of the delete.
        if (record->getType() == 0 && !throughLink && isFolderEntry(localPath) && !belowOneOf(local, deletedFolders) &&
            m_syncDB) {
            const DeletedFolderNames names(m_settings);
            DeletedFolderSweep look(m_syncDB.get(), m_syncPath, nullptr, false, names);
            look.run(localPath);
            if (look.kept().empty())
                continue;
            std::string list;
            const std::size_t shown = std::min<std::size_t>(look.kept().size(), 10);
            for (std::size_t i = 0; i < shown; ++i)
                list += (i ? ", " : "") + look.kept()[i];
            if (look.kept().size() > shown)
                list += " and " + std::to_string(look.kept().size() - shown) + " more";
            const std::string shownPath =
                local.empty() || local == SKIP_FLAG ? localPath.substr(m_syncPath.size() + 1) : local;
            // Kept only for what the scan never uploads: it stays here with
            // those items and the scan does not make it again on the server.
            const std::string text =
                look.keptOnlyNeverUploaded()
                    ? "Kept the folder " + shownPath +
                          " that was deleted on the server, here only, for what it holds that is never uploaded: " +
                          list + "; it is not made again on the server"
                    : "Kept the folder " + shownPath +
                          " that was deleted on the server, for what it holds that is not on the server: " + list;
            log.information("FS " + text);
            FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_DELETE, text,
                                                               shownPath, "Tessary");
            m_syncDB->activityAdd(entry);
        }
    }
    uiPostEvent(STOP_RT, "Removing Local: ", 0, false);
}

bool FSWorker::processRecordDelete(FSSyncRecordPtr& record, const std::string& localPath) {
    Poco::Logger& log = syncLogger();
    const std::string& local = record->getLocalFullPath();
    const bool deferred = record->getDeferredDelete() == 1;
    // The step's listings may be older than a rename the user made since:
    // nothing goes on their word alone, the folders are read again.
    if (!caseExists(localPath, true) || (m_folderNames && !caseSensitiveFileExists(localPath, true))) {
        log.debug("Case sensitive path does not exist: " + localPath);
        return false;
    }
    struct stat st;
    if (::lstat(localPath.c_str(), &st) != 0)
        return false;
    // A link the scan does not follow is the user's: it stays, and so does
    // all behind it (not left for a later try either).
    std::string reason;
    const std::string unfollowed = unfollowedLinkOf(localPath, &reason);
    if (!unfollowed.empty()) {
        const std::string where =
            unfollowed == localPath ? ", a link" : ", behind the link " + unfollowed.substr(m_syncPath.size() + 1) + ",";
        log.information("FS Delete Local: keeping " + local + where + " which is not synced (" + reason + ")");
        return false;
    }
    // Through a link only a single file goes: the folders behind the link
    // are the user's and stay.
    const bool throughLink = linkAbove(localPath, {m_syncPath});
    if (S_ISLNK(st.st_mode)) {
        if (throughLink || record->getType() != 0) {
            log.information("FS Delete Local: keeping the link " + local +
                            (throughLink ? ", reached through another link" : ", where the server had a file"));
            return false;
        }
        // The server deleted the folder shown under the link's name: the
        // link goes, what it leads to stays.
        const std::string outside = linkOutside(localPath, m_syncPath);
        if (!outside.empty())
            log.information("FS Delete Local: removing the link " + local + " only; what it leads to, " + outside +
                            ", is outside the sync folder and stays as it is");
    } else if (S_ISDIR(st.st_mode)) {
        if (throughLink) {
            log.information("FS Delete Local: keeping the folder " + local + ", reached through a link");
            return false;
        }
        if (!deferred && inSendList(local, true) && !inUploadedList(local))
            return false;
        // What may go goes; a folder still holding the user's work stays.
        if (!canDeleteDirectory(record, localPath))
            return false;
    } else if (!S_ISREG(st.st_mode)) {
        log.information("FS Delete Local: keeping " + local + ", not a plain file");
        return false;
    } else {
        // Only a file as the sync database last knew it goes: anything the
        // user changed since (or a file the database never knew) stays.
        // A record the server no longer syncs here is matched by the place
        // the database knows for it.
        FSSyncRecordPtr stored;
        const std::string root = m_syncPath + "/";
        if (m_syncDB && record->getFlags() == SKIP_FLAG && localPath.compare(0, root.size(), root) == 0)
            stored = m_syncDB->getFSSyncRecordFromLocalFullPath(localPath.substr(root.size()));
        else if (m_syncDB)
            stored = m_syncDB->getFSSyncRecord(record->getFullPath());
        std::int64_t size = 0;
        std::int64_t modified = 0;
        if (!stored)
            stored = movedAwayRecord(*record, localPath);
        if (!stored) {
            log.debug("FS Delete Local File : No existing record found, but local file seems to be modified..hence "
                      "not deleting " +
                      local);
            return false;
        }
        if (!sameSizeAndTime(localPath, *stored, size, modified)) {
            log.error("FS Delete Local File, SKIPPING DELETE..Changed locally, Ignoring: Actual " +
                      std::to_string(size) + " Original: " + std::to_string(stored->getSize()) + " " + local);
            return false;
        }
        if (!deferred && inSendList(local, false) && !inUploadedList(local))
            return false;
        holdDeletedFile(*stored, localPath);
    }
    const bool gone = S_ISDIR(st.st_mode)
                          ? removeEmptyLocalFolder(localPath, localRoots())
                          : removeLocalItem(localPath, localRoots(),
                                            S_ISREG(st.st_mode) ? LinkedPath::FILES_THROUGH_LINKS : LinkedPath::REFUSE);
    // Also what a folder sweep took from below a folder that stays.
    if (missingEntry(localPath))
        nameGone(localPath);
    else
        namePlaced(localPath);
    if (!gone || !missingEntry(localPath)) {
        dropHeldFile(record->getId());
        // Left for the deferred deletions of the local pass.
        record->setDeferredDelete(1);
        if (m_syncDB)
            m_syncDB->FSSyncRecordUpdateDeferredDeletion(record.get());
        log.error("FS Delete Local File Object Failed:" + local);
        return false;
    }
    uiPostEvent(SHOW_NOTIFICATION_RECENTLOGSWINDOW, "Deleted Local File Object: " + record->getName() + "?" + local, 0,
                false);
    log.debug("FS Delete Local File Object OK: " + local);
    if (m_syncDB) {
        FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_DELETE,
                                                           record->getName(), local, record->getFriendlyName());
        m_syncDB->activityAdd(entry);
    }
    return true;
}

bool FSWorker::canDeleteDirectory(FSSyncRecordPtr& record, const std::string& localPath) {
    if (!isFolderEntry(localPath))
        return false;
    const DeletedFolderNames names(m_settings);
    DeletedFolderSweep sweep(m_syncDB.get(), m_syncPath, [this](const std::string& path) { return inUse(path); },
                             true, names);
    const bool all = sweep.run(localPath);
    if (sweep.busy()) {
        record->setDeferredDelete(1);
        if (m_syncDB)
            m_syncDB->FSSyncRecordUpdateDeferredDeletion(record.get());
    }
    if (!all && !sweep.kept().empty())
        syncLogger().debug("FS Cannot Delete Folder: " + localPath + " Found file : " + sweep.kept().front());
    return all;
}

bool FSWorker::applyRecord(FSSyncRecordPtr& record, int p, int n, int& changed, int& conflicts) {
    Poco::Logger& log = syncLogger();
    const std::string& local = record->getLocalFullPath();
    log.trace("ES: Processing  " + std::to_string(p - 1) + " " + local);
    if (!m_placingNow) {
        putSyncStatus("Processing: (" + std::to_string(p) + "/" + std::to_string(n) + ") " + record->getName());
        uiPostEvent(UPDATE_RT, "", p, false);
    }
    if (record->getFlags() == SKIP_FLAG || record->isDeleted())
        return true;
    std::string reason;
    // The record's place as spelled on disk: a folder renamed here between
    // the two Unicode forms of its name is the record's folder.
    const std::string localPath = placeOf(joinChecked(m_syncPath, local));
    if (!checkRecordPaths(*record, reason) || local.empty() || localPath.empty()) {
        log.error("ES: Not applying a record with an unsafe path: " + reason);
        return true;
    }
    // A link the scan does not follow, at the record's place or above it
    // (one that came there since the download step): nothing is made,
    // written or touched there. The record waits quietly: the link is the
    // user's, reported as a skipped item naming it (as the download step
    // does for records behind such a link), not as an error. The server
    // folder under the link's name is remembered, so that it is brought in
    // step once the link is gone.
    const std::string link = unfollowedLinkOf(localPath, &reason);
    if (!link.empty()) {
        const std::string shownLink = link.substr(m_syncPath.size() + 1);
        log.information("ES: Not applying " + record->getFullPath() + " at " + local + ": the link " + shownLink +
                        " is not synced (" + reason + ")");
        const std::string below = localPath.substr(link.size());
        const std::string& full = record->getFullPath();
        if (full.size() >= below.size() && full.compare(full.size() - below.size(), below.size(), below) == 0)
            rememberSkippedBehind(shownLink, full.substr(0, full.size() - below.size()));
        reportError(link == localPath ? "Skipped the server item " + full + ": here " + shownLink +
                                            " is a link, which is not synced (" + reason + "); the link stays as it is"
                                      : "Skipped the server item " + full + ": it lies behind the link " + shownLink +
                                            ", which is not synced (" + reason + ")",
                    local, record->getFriendlyName(), FSActivity::TYPE_SKIPPED, false);
        std::lock_guard<std::mutex> lock(m_failedMutex);
        m_firstReported = FSHeldRecords::BEHIND_LINK_REASON;
        return false;
    }
    // Another server item stands there in another letter case: this one
    // waits, nothing of it is placed into the other.
    if (caseTwinWaits(*record, reason, true)) {
        log.information("ES: Not applying " + record->getFullPath() + ": " + reason);
        std::lock_guard<std::mutex> lock(m_failedMutex);
        m_firstReported = reason;
        return false;
    }
    if ((heldRecords().find(record->getId()) &&
                heldRecords().find(record->getId())->reason == refusedNameReason(*record) && nameRefusedByDisk(localPath))) {
        log.information("ES: Not applying " + record->getFullPath() + ": its name is still refused here");
        std::lock_guard<std::mutex> lock(m_failedMutex);
        m_firstReported = refusedNameReason(*record);
        return false;
    }
    if (localNameTooLong(local)) {
        const std::string code = FailedLocalCreateErrorCode().getCode();
        log.error(code + " : name too long for the local file system: " + local);
        reportError(code + " : name too long for the local file system", local, record->getFriendlyName(),
                    FSActivity::TYPE_ERROR, true);
        return false;
    }
    const std::string remotePath = remotePathOf(*record);
    bool renamed = inRenamedList(record->getFullPath());
    FSFileState sentState;
    std::string sentSum;
    const bool recent = ownUpload(*record, sentState, &sentSum);

    if (record->getType() == 0) {
        if (!recent && !renamed) {
            if (!processDirectoryRecord(record, localPath)) {
                if (nameRefusedByDisk(localPath))
                    nameRefusedWaits(*record);
                return false;
            }
        } else {
            log.debug("Folder Recently Uploaded: Skip Creating local Folder " + local);
        }
    } else {
        const std::string parent = record->getParent().empty()
                                       ? m_syncPath
                                       : placeOf(joinChecked(m_syncPath, record->getLocalParent()));
        if (!parent.empty() && !recent && !renamed && !Poco::File(parent).exists() &&
            keptInLocallyRenamedFolder(record))
            return true;
        if (parent.empty() || !createFilePathIfNeeded(parent))
            return false;
        const std::string staging = joinChecked(stagingRoot(), local);
        // A file below a folder renamed on the server this cycle is the
        // worker's own only while it still has the server's size and time:
        // another user's edit carried through the rename is a change.
        FSFileState localState = sentState;
        std::string renamedSum;
        if (renamed && !recent) {
            std::int64_t size = 0;
            std::int64_t localTime = 0;
            if (!sameSizeAndTime(localPath, *record, size, localTime) || !fileStateOf(localPath, localState)) {
                log.debug("FS Renamed, but changed since: " + local);
                renamed = false;
            } else {
                renamedSum = renamedFileSum(*record, localState);
            }
        }
        // The server's version holds the bytes of an upload an earlier run
        // began (completed after its kill, however late, and after any
        // number of newer uploads from here): the local file is that
        // version or a newer one, never replaced by it. The rows of an
        // earlier run stay while the server shows this run's uploads: one
        // of them may still land after.
        // The stored item moved here (by the user, or by the download step
        // as the server moved it), unchanged: in step, nothing fetched.
        FSFileState movedState;
        std::string movedSum;
        const bool moved = !recent && !renamed && movedInPlace(*record, localPath, movedState, movedSum);
        if (moved)
            localState = movedState;
        bool earlier = false;
        bool newer = false;
        std::string earlierSum;
        FSFileState earlierState;
        SentRow matched;
        if (!recent && !renamed && !moved &&
            earlierUploadArrived(*record, localPath, staging, newer, earlierState, earlierSum, matched)) {
            earlier = true;
            localState = earlierState;
            forgetEarlierRow(remotePath, matched);
            if (!newer) {
                log.debug("FS Own upload of an earlier run found on the server by its bytes: " + local);
            } else if (inUploadedList(local) || newerVersionInStep(*record, localPath)) {
                log.warning("FS An upload begun by an earlier run reached the server after a newer one; the newer "
                            "local version is kept and sent again: " +
                            Util::escapeControls(local));
            } else {
                log.information("FS The server holds an upload begun by an earlier run; the local file changed "
                                "since and is sent: " +
                                Util::escapeControls(local));
            }
        }
        if (recent || renamed || earlier || moved) {
            log.trace("FS Recently Updated: Skip Creating Conflict File " + local);
            removeLocalItem(staging, localRoots());
            updateObjectProps(localPath, record);
            if (newer) {
                // The local file is newer than the server's version: it
                // goes up at the next scan.
                record->setLocalModified(FSSyncRecord::LOCAL_DIFFERS);
                m_scanRequested = true;
            } else {
                // The file as it was sent (or found) is the server's
                // version: a write since, in the same second too, is a
                // change, which the next scan sends. The checksum is known
                // for the bytes sent.
                record->setLocalState(localState, recent    ? sentSum
                                                  : moved   ? movedSum
                                                  : renamed ? renamedSum
                                                            : earlierSum);
                FSFileState now;
                if ((recent || earlier) && (!fileStateOf(localPath, now) || !sameFileState(now, localState)))
                    m_scanRequested = true;
            }
        } else {
            bool bookkeeping = true;
            if (!applyFileRecord(record, localPath, staging, n - p + 1 < ACTIVITY_RECORD_LIMIT, changed, conflicts,
                                 bookkeeping)) {
                if (nameRefusedByDisk(localPath))
                    nameRefusedWaits(*record);
                return false;
            }
            if (!bookkeeping)
                return true;
        }
    }

    forgetUpload(remotePath);
    log.trace("Checking if objectRecord->getFullPath() - " + record->getFullPath() + " is in m_fileSendList");
    takeFromSendList(remotePath);
    return true;
}

void FSWorker::takeFromSendList(const std::string& remotePath) {
    const DataSync::DataSyncRecord* first = nullptr;
    if (m_sendListIndexed) {
        auto found = m_sendListByPath.find(remotePath);
        if (found == m_sendListByPath.end() || found->second.empty())
            return;
        first = found->second.front();
        found->second.pop_front();
    }
    for (auto it = m_fileSendList.begin(); it != m_fileSendList.end(); ++it) {
        bool match = false;
        if (first) {
            match = it->get() == first;
        } else {
            const FSSyncRecord* sent = dynamic_cast<const FSSyncRecord*>(it->get());
            match = sent && remotePathOf(*sent) == remotePath;
        }
        if (match) {
            syncLogger().trace("Paths match.. erasing from m_fileSendList");
            m_fileSendList.erase(it);
            return;
        }
    }
}

bool FSWorker::keptInLocallyRenamedFolder(FSSyncRecordPtr& record) {
    Poco::Logger& log = syncLogger();
    try {
        // The highest folder of the file's place that is gone, below one that is there.
        std::string gone = record->getLocalParent();
        std::string above;
        for (;;) {
            const std::string::size_type slash = gone.rfind('/');
            if (slash == std::string::npos)
                return false;
            above = gone.substr(0, slash);
            const std::string abovePath = joinChecked(m_syncPath, above);
            if (abovePath.empty())
                return false;
            if (Poco::File(abovePath).exists())
                break;
            gone = above;
        }
        // Synced folders keep their inode number as file id: a folder beside
        // with that number is the same folder under its new name.
        FSSyncRecordPtr folder = m_syncDB ? m_syncDB->getFSSyncRecordFromLocalFullPath(gone) : FSSyncRecordPtr();
        if (!folder || folder->isDeleted() || folder->getType() != 0 || folder->getFileID().empty())
            return false;
        const std::string abovePath = joinChecked(m_syncPath, above);
        std::string movedFolder;
        for (Poco::DirectoryIterator it(abovePath), end; it != end; ++it) {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                std::to_string(static_cast<unsigned long long>(st.st_ino)) == folder->getFileID()) {
                movedFolder = above + "/" + it.name();
                break;
            }
        }
        if (movedFolder.empty())
            return false;
        // Only a file the user left as it was: its own edit made in the
        // renamed folder keeps the old way (the old folder made again).
        const std::string moved = joinChecked(m_syncPath, movedFolder + record->getLocalFullPath().substr(gone.size()));
        FSSyncRecordPtr stored = m_syncDB->getFSSyncRecord(record->getFullPath());
        std::int64_t size = 0;
        std::int64_t modified = 0;
        if (moved.empty() || !stored || stored->isDeleted() || !sameSizeAndTime(moved, *stored, size, modified))
            return false;
        // The folder's rename goes to the server in the local pass and the
        // server's version of the file comes back through it; making the
        // old folder again here would leave both names everywhere. The
        // record takes the local copy's size and time so the scan sees the
        // copy unchanged and does not send it over the server's version.
        record->setSize(stored->getSize());
        record->setModified(stored->getModified());
        record->setLocalModified(stored->getLocalModified());
        record->setLocalChanged(stored->getLocalChanged());
        record->setLocalInode(stored->getLocalInode());
        log.debug("Folder renamed locally: not making " + gone + " again for " + record->getLocalFullPath() +
                  " (now below " + movedFolder + ")");
        const std::string staging = joinChecked(stagingRoot(), record->getLocalFullPath());
        if (!staging.empty())
            removeLocalItem(staging, localRoots());
        return true;
    } catch (const Poco::Exception& e) {
        log.error("Renamed folder test failed for " + record->getLocalFullPath() + ": " + e.displayText());
    }
    return false;
}

bool FSWorker::applyFileRecord(FSSyncRecordPtr& record, const std::string& localPath, const std::string& staging,
                               bool activity, int& changed, int& conflicts, bool& bookkeeping) {
    Poco::Logger& log = syncLogger();
    bookkeeping = true;
    const std::string& local = record->getLocalFullPath();
    const std::string serverNote =
        "Resolved conflict using server file version (as per user configuration) for " + local + "\n";
    const std::string localNote =
        "Resolved conflict using local file version (as per user configuration) for " + local + "\n";
    auto note = [&log](const std::string& text) {
        log.information(text);
        uiPostEvent(SHOW_NOTIFICATION, text, 0, false);
    };

    // Every way of putting the server's version in place or beside needs
    // its bytes in the staging folder. Without them (the download was
    // spared for a file that changed since) the record waits for the next
    // pass, which fetches them. A staged file cut short (its disk failed)
    // is never placed, nor kept beside as a conflict copy.
    auto fetched = [&]() {
        if (!stagedWhole(*record, staging))
            return false;
        if (Poco::File(staging).exists())
            return true;
        const std::string code = FailedCopyFileErrorCode().getCode();
        log.error(code + " The server's version of " + local + " was not fetched; held for the next pass");
        reportError(code + " : the server's version was not fetched, it is fetched again next pass", local,
                    record->getFriendlyName(), FSActivity::TYPE_ERROR, true);
        return false;
    };

    std::string cfg;
    // One version wins and the record takes the local file's properties;
    // a resolution the user configured is noted.
    auto resolve = [&](bool server) {
        if (server && (!fetched() || !copyToFile(record, localPath, activity)))
            return false;
        updateObjectProps(localPath, record);
        if (!server)
            record->setLocalModified(FSSyncRecord::LOCAL_DIFFERS); // the user's version stays, to be sent
        if (!cfg.empty())
            note(server ? serverNote : localNote);
        ++changed;
        return true;
    };
    // The server's version kept beside the local file, left to the user.
    auto keepBeside = [&]() {
        bookkeeping = false;
        if (!fetched() || !copyToConflictFile(record, localPath))
            return false;
        // The local file is the user's version, not the record's: never
        // taken for the server's, however close its size and time.
        record->setLocalModified(FSSyncRecord::LOCAL_DIFFERS);
        ++conflicts;
        return true;
    };
    bool same = false;
    if (!isConflictedFile(record, localPath, same))
        return resolve(true);
    cfg = m_syncDB ? m_syncDB->getConfigValue("config", "alwaysresolveconflictwith", "") : "";
    // A value this version does not know keeps both versions, as no value does.
    if (cfg != "server" && cfg != "local")
        cfg.clear();
    if (!same) {
        if (cfg.empty()) {
            if (record->getFlags() == READONLY_FLAG) {
                bookkeeping = false;
                // The server's version takes the place of the file; the
                // user's version is kept beside it, never overwritten.
                if (!fetched() || !keepReadOnlyConflictCopy(record, localPath) ||
                    !copyToFile(record, localPath, false))
                    return false;
                updateObjectProps(localPath, record);
                return true;
            }
            return keepBeside();
        }
        if (cfg == "local") {
            // A local version with the server's size and time would pass
            // for the server's from now on and never be sent: the server's
            // bytes are kept beside it instead of being dropped unseen.
            std::int64_t size = 0;
            std::int64_t modified = 0;
            if (sameSizeAndTime(localPath, *record, size, modified)) {
                if (!keepBeside())
                    return false;
                note(localNote);
                return true;
            }
        }
        return resolve(cfg == "server");
    }
    const bool advanced = AttributeManager::advancedSizeChecks(m_settings) && m_skipDownloadsForAdvancedChecks != "1";
    if (!advanced || !Poco::File(staging).exists()) {
        log.debug("FS : Skipping copy from cache, but updating object props because file already exists in sync "
                  "folder. " +
                  local);
        removeLocalItem(staging, localRoots());
        updateObjectProps(localPath, record);
        return true;
    }
    return resolve(cfg != "local");
}

bool FSWorker::processDirectoryRecord(FSSyncRecordPtr& record, const std::string& localPath) {
    if (!createFilePathIfNeeded(localPath)) {
        const std::string code = FailedLocalCreateErrorCode().getCode();
        reportError(code + " : " + record->getLocalFullPath(), record->getFullPath(), record->getFriendlyName(),
                    FSActivity::TYPE_ERROR, true);
        return false;
    }
    try {
        AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(record->getModified()), localPath);
    } catch (...) {
        syncLogger().error("FS Unknown Exception setting last modified on folder " + localPath);
    }
    return true;
}

bool FSWorker::doHandleDeleted(::FSBrowserDataStore* store, FSSyncRecordPtr& record) {
    Poco::Logger& log = syncLogger();
    std::string reason;
    const std::string& local = record->getLocalFullPath();
    const std::string localPath = placeOf(joinChecked(m_syncPath, local));
    if (!checkRecordPaths(*record, reason) || local.empty() || localPath.empty()) {
        log.error("Not re-creating a record with an unsafe path: " + reason);
        return false;
    }
    if (record->getType() != 1) {
        const std::string path = record->getParent().empty() ? m_syncPath : localPath;
        if (!createFilePathIfNeeded(path)) {
            m_loggedIn = false;
            return false;
        }
        log.debug("OK: Re-created deleted READONLY Folder: " + path);
        return true;
    }
    const std::string remotePath = remotePathOf(*record);
    log.debug("RE-DOWNLOADING DELETED READONLY ITEM " + record->getFullPath());
    const std::string parent = record->getParent().empty()
                                   ? m_syncPath
                                   : placeOf(joinChecked(m_syncPath, record->getLocalParent()));
    if (parent.empty() || !createFilePathIfNeeded(parent)) {
        m_loggedIn = false;
        return false;
    }
    // Downloaded beside its place and renamed into it: a failed or broken
    // download never leaves a partial file under the item's name.
    const std::string partial = partialPathFor(localPath);
    std::string error;
    std::string sum;
    bool ok = false;
    try {
        checkLocalFileWrite(partial, {m_syncPath});
        ok = store && store->downloadFile(remotePath, record->getName(), partial, error, &m_stopEvent, &sum);
    } catch (const Poco::Exception& e) {
        error = e.displayText();
    }
    if (ok) {
        try {
            AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(record->getModified()), partial);
            renameLocalItemOrThrow(partial, localPath, {m_syncPath}, LinkedPath::FILES_THROUGH_LINKS);
            namePlaced(localPath);
        } catch (const Poco::Exception& e) {
            log.error("FAILED: moving the re-downloaded READONLY item into place: " + e.displayText());
            ok = false;
        }
    }
    if (!ok) {
        removeLocalItem(partial, {m_syncPath}, LinkedPath::FILES_THROUGH_LINKS);
        log.error("FAILED: Re-downloading deleted READONLY item: " + remotePath + " to " + localPath + " " + error);
        m_loggedIn = false;
        return false;
    }
    recordPlacedState(*record, localPath, sum);
    log.debug("OK: Re-downloading deleted READONLY item: " + remotePath + " to " + localPath + " Done ");
    return true;
}

namespace {

const std::string& localFullPathOf(const DataSync::DataSyncRecordPtr& record) {
    static const std::string empty;
    auto fs = std::dynamic_pointer_cast<FSSyncRecord>(record);
    return fs ? fs->getLocalFullPath() : empty;
}

} // namespace

bool sortDirsByDeepestFirst(const DataSync::DataSyncRecordPtr& a, const DataSync::DataSyncRecordPtr& b) {
    return localFullPathOf(a) > localFullPathOf(b);
}

bool sortDirsByShallowFirst(const DataSync::DataSyncRecordPtr& a, const DataSync::DataSyncRecordPtr& b) {
    return localFullPathOf(a) < localFullPathOf(b);
}

bool sortByFilesFirstDirLater(const DataSync::DataSyncRecordPtr& a, const DataSync::DataSyncRecordPtr& b) {
    auto fa = std::dynamic_pointer_cast<FSSyncRecord>(a);
    auto fb = std::dynamic_pointer_cast<FSSyncRecord>(b);
    return (fa ? fa->getType() : 0) > (fb ? fb->getType() : 0);
}

std::string sortDirsByDeepestFirstAndHandleSkip::keyOf(const DataSync::DataSyncRecordPtr& record) const {
    const std::string& local = localFullPathOf(record);
    if (!local.empty() && local != SKIP_FLAG)
        return local;
    auto fs = std::dynamic_pointer_cast<FSSyncRecord>(record);
    return fs && m_db ? m_db->getLocalFullPathFromUUID(fs->getId()) : std::string();
}

bool sortDirsByDeepestFirstAndHandleSkip::operator()(const DataSync::DataSyncRecordPtr& a,
                                                     const DataSync::DataSyncRecordPtr& b) const {
    return keyOf(a) > keyOf(b);
}

} // namespace Sync
} // namespace Orvane
