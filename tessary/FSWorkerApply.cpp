// Step 4 of a server pass: the delta fetched for one sync folder is applied
// to the folder's records, the sync folder is made to match it (folders
// created, changed files moved in from the staging folder, conflicts
// resolved), and only when all of that went well are the records and the
// folder's status set stored. A status set stored for changes that were not
// applied would make the next delta skip them for good: a record that cannot
// be placed is held back alone, the others are stored under the folder's
// old status set, and the next delta brings the held record again.
#include "FSWorker.h"

#include "AttributeManager.h"
#include "CloudPath.h"
#include "DataSyncManager.h"
#include "ErrorCodes.h"
#include "FSBrowserDataStore.h"
#include "FSEvents.h"
#include "FSLocalDelete.h"
#include "FSRecordPathCheck.h"
#include "FSUtil.h"
#include "OrvaneException.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Timestamp.h>

#include <algorithm>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

Poco::Logger& syncLog() { return Poco::Logger::get("Sync"); }

const std::string SKIP_FLAG = "SKIP";
const std::string READONLY_FLAG = "READONLY";
// Only the last records of a larger delta write a download entry each.
const int ACTIVITY_RECORD_LIMIT = 2000;

std::string remotePathOf(const FSSyncRecord& record) {
    std::string path = record.getFullPath();
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string elapsedMs(const Poco::Timestamp& start) { return std::to_string(start.elapsed() / 1000); }
std::string elapsedSecs(const Poco::Timestamp& start) { return std::to_string(start.elapsed() / 1000000); }

} // namespace

bool FSWorker::doEndSync(const std::string& folder) {
    Poco::Logger& log = syncLog();
    try {
        log.trace(">>>> STEP 4. EndSync " + folder);
        m_applyHeld = false;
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

        // The errors of the last apply go: a record still held back
        // reports itself again below, once per pass.
        m_syncDB->activityDeleteAllErrors(FSActivity::TYPE_ERROR);
        const DataSync::DataSyncStatusSet storedStatusSet(m_localStatus);
        int changed = 0;
        int conflicts = 0;
        int removed = 0;
        std::sort(m_deltaRecords.begin(), m_deltaRecords.end(), sortDirsByDeepestFirst);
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
        // A record that cannot be placed (a file in a folder's way, a folder
        // without write permission, a name the file system refuses) is held
        // back alone; the others are applied.
        std::vector<FSSyncRecordPtr> held;
        {
            SendListIndex index(*this);
            for (int p = 1; p <= n; ++p) {
                if (m_stop)
                    return false;
                FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(m_deltaRecords[p - 1]);
                if (!record)
                    continue;
                if (!applyRecord(record, p, n, changed, conflicts)) {
                    if (m_stop)
                        return false;
                    log.error("doEndSync Held back for the next pass: " + record->getLocalFullPath());
                    held.push_back(record);
                }
            }
        }

        if (changed > 0 || conflicts > 0 || removed > 0 || uploaded > 0) {
            std::string summary;
            if (changed > 0)
                summary += std::to_string(changed) + " changed ";
            if (conflicts > 0)
                summary += std::to_string(conflicts) + " conflicts ";
            if (removed > 0)
                summary += std::to_string(removed) + " removed ";
            if (uploaded > 0)
                summary += std::to_string(uploaded) + " uploaded ";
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
        if (!held.empty())
            return saveHeldBack(folder, *store, storedStatusSet, held);
        if (!m_syncDB->saveDataStore(folder, *store, count, m_stopEvent, m_syncPath)) {
            log.error("doEndSync ERROR Saving the records of " + folder);
            return false;
        }
        if (!m_syncDB->setStatusSet(folder, m_remoteStatus)) {
            log.error("doEndSync ERROR Storing the status set of " + folder);
            return false;
        }
        log.debug("EndSync: Finished Save DataStore " + elapsedMs(saving) + " msecs");
        m_syncDB->activityDeleteAllErrors(FSActivity::TYPE_ERROR);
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

bool FSWorker::saveHeldBack(const std::string& folder, DataSync::DataSyncStore& store,
                            const DataSync::DataSyncStatusSet& storedStatusSet,
                            const std::vector<FSSyncRecordPtr>& held) {
    Poco::Logger& log = syncLog();
    // What was placed is stored, so that the next pass knows it for the
    // server's version; the held records keep their stored form and the
    // folder its stored status set, so that the server sends them again.
    for (const FSSyncRecordPtr& record : held)
        store.getDirtyRecords().erase(record->getId());
    store.getSyncStatusSet() = storedStatusSet;
    int count = 0;
    if (!m_syncDB->saveDataStore(folder, store, count, m_stopEvent, m_syncPath)) {
        log.error("doEndSync ERROR Saving the records of " + folder);
        return false;
    }
    log.error("doEndSync " + std::to_string(held.size()) + " record(s) of " + folder +
              " held back; the folder's status set is kept for the next pass");
    // A local change of a held item is not sent over a server version that
    // is not in place; the next scan finds it again.
    bool dropped = false;
    for (const FSSyncRecordPtr& record : held) {
        const std::string remotePath = remotePathOf(*record);
        auto it = std::remove_if(m_fileSendList.begin(), m_fileSendList.end(),
                                 [&remotePath](const DataSync::DataSyncRecordPtr& base) {
                                     const FSSyncRecord* sent = dynamic_cast<const FSSyncRecord*>(base.get());
                                     return sent && remotePathOf(*sent) == remotePath;
                                 });
        if (it != m_fileSendList.end()) {
            m_fileSendList.erase(it, m_fileSendList.end());
            dropped = true;
        }
    }
    if (dropped)
        m_scanRequested = true;
    m_applyHeld = true;
    m_deltaRecords.clear();
    m_noAccessPaths.clear();
    // The staging folder stays: the held records' fetched copies wait there.
    uiPostEvent(REFRESH_STATS, "", 0, false);
    return true;
}

void FSWorker::doEndSyncDeleteFiles(int& removed) {
    Poco::Logger& log = syncLog();
    log.debug("doEndSyncDeleteFiles");
    uiPostEvent(START_RT, "Removing Local: ", 100, false);
    std::sort(m_deltaRecords.begin(), m_deltaRecords.end(), sortDirsByDeepestFirstAndHandleSkip(m_syncDB));
    for (DataSync::DataSyncRecordPtr& base : m_deltaRecords) {
        if (m_stop)
            return;
        FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(base);
        if (!record)
            continue;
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
            localPath = joinChecked(m_syncPath, record->getLocalFullPath());
        } else {
            continue;
        }
        if (localPath.empty())
            continue;
        uiPostEvent(PULSE_RT, record->getName(), 0, false);
        if (processRecordDelete(record, localPath))
            ++removed;
        else
            log.debug("Deletion failed for : " + localPath);
    }
    uiPostEvent(STOP_RT, "Removing Local: ", 0, false);
}

bool FSWorker::processRecordDelete(FSSyncRecordPtr& record, const std::string& localPath) {
    Poco::Logger& log = syncLog();
    const std::string& local = record->getLocalFullPath();
    const bool deferred = record->getDeferredDelete() == 1;
    Poco::File item(localPath);
    if (!caseSensitiveFileExists(localPath, true)) {
        log.debug("Case sensitive path does not exist: " + localPath);
        return false;
    }
    if (item.isDirectory() && !item.isLink()) {
        if (!deferred && inSendList(local, true) && !inUploadedList(local))
            return false;
        if (!canDeleteDirectory(record, localPath))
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
    }
    if (removeLocalItem(localPath, localRoots())) {
        uiPostEvent(SHOW_NOTIFICATION_RECENTLOGSWINDOW, "Deleted Local File Object: " + record->getName() + "?" + local,
                    0, false);
        log.debug("FS Delete Local File Object OK: " + local);
    } else {
        // Left for the deferred deletions of the local pass.
        record->setDeferredDelete(1);
        if (m_syncDB)
            m_syncDB->FSSyncRecordUpdateDeferredDeletion(record.get());
        log.error("FS Delete Local File Object Failed:" + local);
    }
    if (m_syncDB) {
        FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_DELETE,
                                                           record->getName(), local, record->getFriendlyName());
        m_syncDB->activityAdd(entry);
    }
    return true;
}

namespace {

bool ignoredInDeletedFolder(const std::string& name) {
    static const char* const parts[] = {"orvane.db", "Thumbs.db", "desktop.ini", "Desktop.ini",
                                        ".tmp",      ".cache",    "Conflict_",   "sync.ico"};
    for (const char* part : parts)
        if (name.find(part) != std::string::npos)
            return true;
    return !name.empty() && (name[0] == '.' || name[0] == '~');
}

} // namespace

bool FSWorker::canDeleteDirectory(FSSyncRecordPtr& record, const std::string& localPath) {
    Poco::File folder(localPath);
    if (!folder.exists() || !folder.isDirectory() || folder.isLink())
        return false;
    for (Poco::DirectoryIterator it(localPath), end; it != end; ++it) {
        const std::string name = it.name();
        const std::string path = localPath + "/" + name;
        Poco::File entry(path);
        // Links are never synced: they go with the folder, their targets stay.
        if (ignoredInDeletedFolder(name) || entry.isLink())
            continue;
        // A sub-folder is judged as its folder is, at every depth: one
        // holding files not yet uploaded keeps it and the folders above.
        if (entry.isDirectory()) {
            if (!canDeleteDirectory(record, path))
                return false;
            continue;
        }
        if (inUse(path)) {
            record->setDeferredDelete(1);
            if (m_syncDB)
                m_syncDB->FSSyncRecordUpdateDeferredDeletion(record.get());
        }
        syncLog().debug("FS Cannot Delete Folder: " + localPath + " Found file : " + name);
        return false;
    }
    return true;
}

bool FSWorker::applyRecord(FSSyncRecordPtr& record, int p, int n, int& changed, int& conflicts) {
    Poco::Logger& log = syncLog();
    const std::string& local = record->getLocalFullPath();
    log.debug("ES: Processing  " + std::to_string(p - 1) + " " + local);
    putSyncStatus("Processing: (" + std::to_string(p) + "/" + std::to_string(n) + ") " + record->getName());
    uiPostEvent(UPDATE_RT, "", p, false);
    if (record->getFlags() == SKIP_FLAG || record->isDeleted())
        return true;
    std::string reason;
    const std::string localPath = joinChecked(m_syncPath, local);
    if (!checkRecordPaths(*record, reason) || local.empty() || localPath.empty()) {
        log.error("ES: Not applying a record with an unsafe path: " + reason);
        return true;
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
    bool recent = false;
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        recent = m_uploadedList.count(remotePath) > 0;
    }

    if (record->getType() == 0) {
        if (!recent && !renamed) {
            if (!processDirectoryRecord(record, localPath))
                return false;
        } else {
            log.debug("Folder Recently Uploaded: Skip Creating local Folder " + local);
        }
    } else {
        const std::string parent =
            record->getParent().empty() ? m_syncPath : joinChecked(m_syncPath, record->getLocalParent());
        if (!parent.empty() && !recent && !renamed && !Poco::File(parent).exists() &&
            keptInLocallyRenamedFolder(record))
            return true;
        if (parent.empty() || !createFilePathIfNeeded(parent))
            return false;
        const std::string staging = joinChecked(stagingRoot(), local);
        // A file below a folder renamed on the server this cycle is the
        // worker's own only while it still has the server's size and time:
        // another user's edit carried through the rename is a change.
        if (renamed && !recent) {
            std::int64_t size = 0;
            std::int64_t modified = 0;
            if (!sameSizeAndTime(localPath, *record, size, modified)) {
                log.debug("FS Renamed, but changed since: " + local);
                renamed = false;
            }
        }
        if (recent || renamed) {
            log.debug("FS Recently Updated: Skip Creating Conflict File " + local);
            removeLocalItem(staging, localRoots());
            updateObjectProps(localPath, record);
        } else {
            bool bookkeeping = true;
            if (!applyFileRecord(record, localPath, staging, n - p + 1 < ACTIVITY_RECORD_LIMIT, changed, conflicts,
                                 bookkeeping))
                return false;
            if (!bookkeeping)
                return true;
        }
    }

    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        m_uploadedList.erase(remotePath);
    }
    log.debug("Checking if objectRecord->getFullPath() - " + record->getFullPath() + " is in m_fileSendList");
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
            syncLog().debug("Paths match.. erasing from m_fileSendList");
            m_fileSendList.erase(it);
            return;
        }
    }
}

bool FSWorker::keptInLocallyRenamedFolder(FSSyncRecordPtr& record) {
    Poco::Logger& log = syncLog();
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
    Poco::Logger& log = syncLog();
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
    // pass, which fetches them.
    auto fetched = [&]() {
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
        syncLog().error("FS Unknown Exception setting last modified on folder " + localPath);
    }
    return true;
}

bool FSWorker::doHandleDeleted(::FSBrowserDataStore* store, FSSyncRecordPtr& record) {
    Poco::Logger& log = syncLog();
    std::string reason;
    const std::string& local = record->getLocalFullPath();
    const std::string localPath = joinChecked(m_syncPath, local);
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
    const std::string parent =
        record->getParent().empty() ? m_syncPath : joinChecked(m_syncPath, record->getLocalParent());
    if (parent.empty() || !createFilePathIfNeeded(parent)) {
        m_loggedIn = false;
        return false;
    }
    // Downloaded beside its place and renamed into it: a failed or broken
    // download never leaves a partial file under the item's name.
    const std::string partial = localPath + ".tmp.part";
    std::string error;
    bool ok = store && store->downloadFile(remotePath, record->getName(), partial, error, &m_stopEvent);
    if (ok) {
        try {
            AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(record->getModified()), partial);
            Poco::File(partial).renameTo(localPath);
        } catch (const Poco::Exception& e) {
            log.error("FAILED: moving the re-downloaded READONLY item into place: " + e.displayText());
            ok = false;
        }
    }
    if (!ok) {
        removeLocalItem(partial, {m_syncPath});
        log.error("FAILED: Re-downloading deleted READONLY item: " + remotePath + " to " + localPath + " " + error);
        m_loggedIn = false;
        return false;
    }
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
