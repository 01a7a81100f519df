// The sync worker's thread: the run loop with its timers (server poll
// interval, timed rescan, conflict reminder, root check), the start of a
// local scan and the root check.
#include "FSWorker.h"

#include "ErrorCodes.h"
#include "FSAreaNames.h"
#include "FSChangeReports.h"
#include "FSEvents.h"
#include "FSUtil.h"
#include "UtilEscape.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <cstdlib>

#include <malloc.h>

namespace Orvane {
namespace Sync {

namespace {

// A settings number: its leading decimal integer, 0 when it has none.
int leadingInt(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::max<long>(INT_MIN, std::min<long>(INT_MAX, value)));
}

// Names directly under the sync folder that are never reported as stray.
bool isKnownRootName(const std::string& name, const std::string& networkFolderName,
                     const std::string& teamFolderName) {
    static const char* const fixed[] = {"My Files",  "Shared with Me", "desktop.ini", "Desktop.ini", "sync.ico",
                                        ".DS_Store", "Thumbs.db",      "thumbs.db"};
    for (const char* known : fixed) {
        if (name == known)
            return true;
    }
    return name == networkFolderName || name == teamFolderName || name.compare(0, 1, ".") == 0 ||
           name.find("Icon") != std::string::npos;
}

} // namespace

void FSWorker::readSettings(const RecordList& settings, const std::string& networkFolderName,
                            const std::string& teamFolderName, const std::string& teamFolderAccount) {
    m_settings = settings;
    RecordPtr record = (m_settings.empty() || !m_settings[0]) ? Cirvault::makeRecord() : m_settings[0];
    if (m_settings.empty())
        m_settings.push_back(record);
    else if (!m_settings[0])
        m_settings[0] = record;

    m_hostName = record->get("hostname");
    m_friendlyName = record->get("friendlyname");
    m_networkFolderName = networkFolderName;
    m_teamFolderName = teamFolderName;
    m_teamFolderAccount = teamFolderAccount;
    m_skipDownloadsForAdvancedChecks = record->get("skipdownloadsforadvancedchecks");
    m_skipDeleteApproval = record->get("skipdeleteapproval") == "1";
    m_maxThreads = leadingInt(record->get("maxthreads"));
    const std::string secsWithoutScan = record->get("totalsecswithoutscan");
    if (!secsWithoutScan.empty())
        m_totalSecsWithoutScan = leadingInt(secsWithoutScan);
    std::string value;
    m_syncFrequency = record->tryGet("syncfrequency", value) ? leadingInt(value) : DEFAULT_SYNC_FREQUENCY;
    m_deleteApprovalPct = record->tryGet("deleteapprovalpct", value) ? leadingInt(value) : 10;
    m_deleteApprovalTimeDiff = record->tryGet("deleteapprovaltimediff", value) ? leadingInt(value) : 10;
    if (record->get("ignorefilechangenotifications") == "1")
        m_ignoreFileChangeNotifications = true;
    m_pollInterval = m_syncFrequency;
    m_removeUnshared = record->get("removeunshared") == "1";
    shareWalkRules();

    Poco::Logger& log = syncLogger();
    log.debug("=== SETTINGS ===");
    log.debug("Host Name: " + m_hostName);
    log.debug("Friendly Name: " + m_friendlyName);
    log.debug("Restrictions: " + record->get("uploadrestrictions"));
    log.debug("Restricted filenames: " + record->get("uploadrestrictionsfilename"));
    log.debug("Disable Dot Dot: " + record->get("disabledotdot"));
    log.debug("Team Folder Name: " + m_teamFolderName);
    log.debug("Team Folder Account Name: " + m_teamFolderAccount);
    log.debug("SKIP Downloads for Advanced Checks: " + m_skipDownloadsForAdvancedChecks);
    log.debug("=== SETTINGS ===");

    m_serverChecked = false;
    m_initialScanPending = true;
    m_refreshLockActivity = nullptr;

    FolderGuardContext context;
    context.syncRoot = m_watchPath;
    context.dataFolder = m_dataPath;
    context.serverURL = record->get("url");
    context.account = record->get("profile");
    context.networkFolderName = networkFolderName;
    context.teamFolderName = teamFolderName;
    context.teamFolderAccount = teamFolderAccount;
    context.missingSettle = m_missingSettle;
    m_folderGuard = std::make_unique<FSFolderGuard>(std::move(context), m_syncDB);
}

bool FSWorker::guardFolders() {
    // The folders are not looked at against a database that went.
    if (!dataFolderHere(false))
        return false;
    // A new pass writes again where its folders are (back) in place.
    m_passFolderWent = false;
    if (!m_folderGuard)
        return true;
    const bool rootOK = m_folderGuard->check();
    if (!m_folderGuard->takenUpAsCopies().empty())
        forgetCopiedFolders();
    if (m_folderGuard->cameBack() || !m_folderGuard->takenUpAsCopies().empty()) {
        m_scanRequested = true;
        // A folder back (a disk mounted again, a folder moved back) is
        // another folder than the one the watcher was set on.
        if (m_fsMonitor && !m_stop) {
            stopWatcher();
            startWatcher();
        }
    }
    if (rootOK)
        noteUnreportedChanges();
    syncLogger().debug(rootOK ? "Folder check: " + Poco::NumberFormatter::format(
                                                       m_folderGuard->heldFolderCount()) +
                                    " sync folder(s) held"
                              : std::string("Folder check: the sync root is held"));
    return rootOK;
}

void FSWorker::noteUnreportedChanges() {
    if (m_totalSecsWithoutScan != -1)
        return;
    bool unreported = changesElsewhereUnreported(m_syncPath);
    std::string where = m_syncPath;
    std::vector<std::string> folders;
    if (!unreported && m_folderGuard && m_syncDB && m_syncDB->getSyncFolders(folders)) {
        for (const std::string& folder : folders) {
            const std::string local = m_folderGuard->localFolderOf(folder);
            if (local.empty())
                continue;
            const std::string path = m_syncPath + "/" + local;
            if (changesElsewhereUnreported(path)) {
                unreported = true;
                where = path;
                break;
            }
        }
    }
    if (unreported != m_changesUnreported) {
        syncLogger().information(
            unreported ? "The file system of " + Util::escapeControls(where) +
                             " does not report changes made elsewhere: the sync folder is scanned every " +
                             Poco::NumberFormatter::format(DEFAULT_SECS_WITHOUT_SCAN_UNREPORTED) + " seconds"
                       : std::string("The sync folders lie on file systems that report their changes: timed scans "
                                     "every ") +
                             Poco::NumberFormatter::format(DEFAULT_SECS_WITHOUT_SCAN) + " seconds");
    }
    m_changesUnreported = unreported;
}

void FSWorker::forgetCopiedFolders() {
    // What was held or found against the dropped records belongs to the
    // folder the copy is not: none of it may be applied to the copy.
    const std::vector<std::string>& copies = m_folderGuard->takenUpAsCopies();
    for (const std::string& folder : copies) {
        for (FSHeldRecords* held : {&heldRecords(), &heldDepends()}) {
            std::vector<Poco::UUID> ids;
            for (const FSHeldRecords::Entry* entry : held->entries(folder))
                ids.push_back(entry->record->getId());
            for (const Poco::UUID& id : ids)
                held->release(id);
        }
    }
    std::vector<std::string> locals;
    for (const std::string& folder : copies)
        locals.push_back(m_folderGuard->localFolderOf(folder));
    const bool whole = m_folderGuard->rootTakenUpAsCopy();
    const auto inCopy = [&](const std::string& path) {
        if (whole)
            return true;
        for (const std::string& local : locals) {
            if (local.empty() || path == local ||
                (path.size() > local.size() && path.compare(0, local.size(), local) == 0 && path[local.size()] == '/'))
                return true;
        }
        return false;
    };
    m_fileSendList.erase(std::remove_if(m_fileSendList.begin(), m_fileSendList.end(),
                                        [&](const DataSync::DataSyncRecordPtr& base) {
                                            const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
                                            return !record || inCopy(record->getLocalFullPath());
                                        }),
                         m_fileSendList.end());
    // Uploads and renames of this cycle were made from the folder the copy
    // is not: the copy's files at those paths are not what was sent (a
    // backup put back right after an upload holds the older version, or
    // none), so the server's versions there are fetched and compared like
    // any other, never taken for this worker's own.
    const auto inCopiedServerFolder = [&](const std::string& remotePath) {
        if (whole)
            return true;
        for (const std::string& folder : copies) {
            const std::string base = FSSyncDB::convertToLinuxPath(folder);
            if (remotePath == base ||
                (remotePath.size() > base.size() && remotePath.compare(0, base.size(), base) == 0 &&
                 remotePath[base.size()] == '/'))
                return true;
        }
        return false;
    };
    std::vector<std::string> earlierRows;
    std::vector<std::string> confirmedRows;
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        for (auto it = m_uploadedList.begin(); it != m_uploadedList.end();)
            it = inCopiedServerFolder(*it) ? m_uploadedList.erase(it) : std::next(it);
        for (auto it = m_uploadedFiles.begin(); it != m_uploadedFiles.end();)
            it = inCopiedServerFolder(it->first) ? m_uploadedFiles.erase(it) : std::next(it);
        for (const auto& row : m_sentBefore)
            if (inCopiedServerFolder(row.first))
                earlierRows.push_back(row.first);
        for (const std::string& remotePath : m_confirmedRows)
            if (inCopiedServerFolder(remotePath))
                confirmedRows.push_back(remotePath);
    }
    // Uploads an earlier run began from the folder it is not, and the
    // confirmed ones, which a restart would take for its own again.
    for (const std::string& remotePath : earlierRows)
        forgetEarlierUpload(remotePath);
    forgetConfirmed(confirmedRows);
    for (auto it = m_renamedList.begin(); it != m_renamedList.end();)
        it = inCopiedServerFolder(FSSyncDB::convertToLinuxPath(*it)) ? m_renamedList.erase(it) : std::next(it);
    // A scan that runs compares with the dropped records: its result goes.
    stopScan();
    m_scanRequested = true;
}

void FSWorker::dropRefusedChanges() {
    if ((!m_folderGuard && m_unsharedKept.empty()) || m_fileSendList.empty())
        return;
    const std::size_t before = m_fileSendList.size();
    m_fileSendList.erase(std::remove_if(m_fileSendList.begin(), m_fileSendList.end(),
                                        [this](const DataSync::DataSyncRecordPtr& base) {
                                            const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
                                            return !record ||
                                                   (m_folderGuard &&
                                                    m_folderGuard->localPathRefused(record->getLocalFullPath())) ||
                                                   inUnsharedKept(record->getLocalFullPath());
                                        }),
                         m_fileSendList.end());
    if (m_fileSendList.size() != before)
        syncLogger().warning("Left out " + Poco::NumberFormatter::format(before - m_fileSendList.size()) +
                             " local change(s) in sync folders that are not synced now");
}

bool FSWorker::countBeforeChange(const std::string& folder) {
    if (!m_folderGuard || m_folderGuard->beforeChange(folder))
        return true;
    syncLogger().warning("The count of the sync folder of " + folder +
                         " could not be raised; its server changes are not placed until it is checked again");
    return false;
}

bool FSWorker::countBeforeChangeAt(const std::string& relativePath) {
    std::string local;
    if (!m_folderGuard || m_folderGuard->beforeChangeAt(relativePath, local))
        return true;
    syncLogger().warning("The count of the sync folder holding " + relativePath +
                         " could not be raised; it is not changed until the folder is checked again");
    return false;
}

void FSWorker::countAfterPass() {
    if (m_folderGuard)
        m_folderGuard->passEnded();
}

void FSWorker::countBeforeSending() {
    if (!m_folderGuard || m_fileSendList.empty())
        return;
    // The local folder of each sync folder met so far, by whether its count
    // rose; the path of the root ("") is looked at for each item, as any
    // folder may lie in it.
    std::vector<std::string> raised;
    std::vector<std::string> refused;
    const auto within = [](const std::string& path, const std::vector<std::string>& folders) {
        for (const std::string& folder : folders) {
            if (path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                                   path[folder.size()] == '/'))
                return true;
        }
        return false;
    };
    const std::size_t before = m_fileSendList.size();
    m_fileSendList.erase(
        std::remove_if(m_fileSendList.begin(), m_fileSendList.end(),
                       [&](const DataSync::DataSyncRecordPtr& base) {
                           const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
                           if (!record)
                               return true;
                           const std::string& path = record->getLocalFullPath();
                           if (within(path, raised))
                               return false;
                           if (within(path, refused))
                               return true;
                           std::string local;
                           const bool ok = m_folderGuard->beforeChangeAt(path, local);
                           if (!local.empty())
                               (ok ? raised : refused).push_back(local);
                           return !ok;
                       }),
        m_fileSendList.end());
    if (m_fileSendList.size() == before)
        return;
    syncLogger().warning("Left out " + Poco::NumberFormatter::format(before - m_fileSendList.size()) +
                         " local change(s) in sync folders whose count could not be raised; they are sent once the "
                         "folders are checked again");
    m_scanRequested = true;
}

void FSWorker::run() {
    m_startedEvent.set();
    beginRun();
    while (wake()) {
    }
}

void FSWorker::beginRun() {
    recordPlacedBeforeTheEnd();
    m_fileSendList.clear();
    m_deltaRecords.clear();
    m_noAccessPaths.clear();
    m_rescanAfterLogin = false;
    m_scanRequested = false;
    m_syncPending = true;
    m_pollInterval = m_syncFrequency;
    // No pass has run yet: the first is due at once (the start is all it
    // waits for), and the first wake does not wait for the queue.
    m_lastServerSyncTime = m_clock->now() - 2 * Poco::Timestamp::resolution();
    m_firstWake = true;
    // Uploads a kill left unrecorded are told from changes made elsewhere.
    loadSentBefore();
    // Files a killed pass kept for a move into another folder.
    dropHeldFiles();
}

bool FSWorker::wake() {
    Poco::Logger& log = syncLogger();
    if (m_stop)
        return false;
    try {
        // The first wake waits for nothing; every other one waits for a
        // notification (a change, a request, the end of the scan) or,
        // failing one, for the timers below.
        const long waitMs = m_firstWake ? 0 : QUEUE_WAIT_MS;
        m_firstWake = false;
        Poco::AutoPtr<Poco::Notification> note(m_clock->waitDequeue(m_queue, waitMs));
        if (m_stop) {
            stopScan();
            return false;
        }
        // Nothing runs while the data folder is away; a folder back is taken
        // up here, between passes.
        if (!dataFolderHere(true))
            return true;

        if (note) {
            if (dynamic_cast<ForceDirChangeNotification*>(note.get())) {
                m_scanRequested = true;
                log.trace("--> Force Dir Change Notification...");
            } else if (dynamic_cast<DirChangeNotification*>(note.get())) {
                if (m_ignoreFileChangeNotifications)
                    log.trace("Ignoring File Change Notification...");
                else
                    m_scanRequested = true;
            } else if (dynamic_cast<WatchedChangeNotification*>(note.get())) {
                // Changes the sync made itself agree with their records
                // already: only a path that does not asks for a scan.
                if (!watchedChangesInStep()) {
                    if (m_ignoreFileChangeNotifications)
                        log.trace("Ignoring File Change Notification...");
                    else
                        m_scanRequested = true;
                }
            }
        }

        askScanForDueUploads();

        // A sync folder found missing is told by the check after it stayed
        // so for a while; that check comes without waiting for a change.
        if (m_folderGuard && !m_scanRequested && m_folderGuard->missingToTell())
            m_scanRequested = true;

        // Timed rescan: -1 (no setting) means ten hours unless a scan is
        // already wanted, three minutes where a sync folder lies on a file
        // system that does not report changes made elsewhere; 0 or any
        // other negative value turns it off.
        int limit = m_totalSecsWithoutScan;
        if (limit == -1 && !m_scanRequested)
            limit = m_changesUnreported ? DEFAULT_SECS_WITHOUT_SCAN_UNREPORTED : DEFAULT_SECS_WITHOUT_SCAN;
        if (limit > 0 && !m_scanRequested && !m_ignoreFileChangeNotifications) {
            const Poco::Int64 elapsed = m_clock->secondsSince(m_lastScanTime);
            if (elapsed > limit && m_queue.empty()) {
                log.trace("===> Starting Manual FS Scan ===> Time without scan: " +
                          Poco::NumberFormatter::format(elapsed) + " Config: " + Poco::NumberFormatter::format(limit));
                m_scanRequested = true;
            }
        }

        if (m_syncDB)
            m_syncDB->setIgnoredFileCount(0, true);

        if (m_clock->secondsSince(m_lastUnsyncedCheckTime) > UNSYNCED_CHECK_SECS) {
            checkForUnsynced();
            m_lastUnsyncedCheckTime = m_clock->now();
        }

        // No server pass while a scan runs.
        if (scanExists() && scanRunning() && !m_stop)
            return true;
        if (scanExists() && !scanRunning() && !m_stop)
            collectScan();

        int interval = m_pollInterval;
        if (m_syncPending && interval == m_syncFrequency)
            interval = 1;
        if (m_clock->secondsSince(m_lastServerSyncTime) > interval && !m_stop)
            runSyncCycle();

        if (m_stop) {
            stopScan();
            return false;
        }

        if (m_rescanAfterLogin && !m_syncPending) {
            m_scanRequested = true;
            m_rescanAfterLogin = false;
        }
        if (!m_syncPending && m_scanRequested && !m_stop) {
            log.trace("Requesting another FS Scan");
            restartFolderCheckActivity();
        }
    } catch (const Poco::Exception& e) {
        log.error("runPoco Exception caught : " + e.displayText() + " " + e.message());
    } catch (const std::exception& e) {
        log.error(std::string("runException caught : ") + e.what());
    } catch (...) {
        log.error("runUnknown Exception caught : ");
    }
    return true;
}

void FSWorker::runSyncCycle() {
    Poco::Logger& log = syncLogger();
    // The activity entries of the cycle are written together (at the
    // latest when it ends, or when something reads them earlier).
    FSActivityBatch activityBatch(m_syncDB.get());
    m_pollInterval = m_syncFrequency;
    m_lastServerSyncTime = m_clock->now();
    const bool ok = doSyncFromServer();
    bool sent = false;
    if (m_stop) {
        if (ok)
            m_syncPending = false;
    } else if (ok) {
        if (!m_deltaRecords.empty() || m_fileSendList.empty()) {
            m_syncPending = false;
        } else if (guardFolders()) {
            // The folders are looked at again right before anything is sent.
            dropRefusedChanges();
            doSyncToServer();
            sent = true;
            doSyncFromServer();
            m_syncPending = false;
        }
    }
    // The send ends the waits of refused uploads whose item is gone; a
    // cycle that sends nothing (the item's removal may be its only change)
    // ends them here, so that none outlives its item.
    if (!sent && !m_stop)
        releaseGoneUploads();

    FSActivityList conflicts;
    if (m_syncDB && m_syncDB->activityCollectionGet(conflicts, FSActivity::TYPE_CONFLICT) && !conflicts.empty() &&
        m_clock->secondsSince(m_lastConflictNotifyTime) > CONFLICT_NOTIFY_SECS) {
        const std::string text = Poco::NumberFormatter::format(conflicts.size()) +
                                 " conflict file(s) found. Please resolve them so that they are synced to server";
        uiPostEvent(SHOW_NOTIFICATION, text, 0, false);
        m_lastConflictNotifyTime = m_clock->now();
        log.information(text);
    }

    // Local changes dropped unsent (the pass failed or was stopped) are
    // found again by the next scan instead of waiting for the timed rescan.
    if (!sent && !m_fileSendList.empty()) {
        log.trace("Changes not sent in this cycle; requesting another FS Scan");
        m_scanRequested = true;
    }
    m_fileSendList.clear();
    m_deltaRecords.clear();
    m_noAccessPaths.clear();
    // The pass's records are gone: the heap's free pages go back to the
    // system instead of keeping the pass's peak resident while idle.
    ::malloc_trim(0);
    putSyncStatus("Idle");
}

void FSWorker::restartFolderCheckActivity() {
    if (!m_serverChecked)
        return;
    if (!guardFolders()) {
        // Nothing is scanned while the sync root is held; the folder coming
        // back asks for the scan again.
        m_scanRequested = false;
        return;
    }
    stopScan();
    putSyncStatus("Checking changes in Sync Folder...");
    noteFoldersAtScan();
    startFolderScan();
    m_scanRequested = false;
    m_lastScanTime = m_clock->now();
}

void FSWorker::checkForUnsynced() {
    try {
        std::vector<std::string> names;
        for (Poco::DirectoryIterator it(m_syncPath), end; it != end; ++it)
            names.push_back(it.name());
        // Sorted, so that the same folder always reports the same item first.
        std::sort(names.begin(), names.end());
        // An area's folder that waits for its new name is the area's, told
        // of by the folder checks.
        std::set<std::string> areaPlaces;
        if (m_syncDB) {
            for (const auto& row : m_syncDB->getConfigValues(AREA_PLACE_SECTION))
                areaPlaces.insert(row.second);
        }
        for (const std::string& name : names) {
            if (isKnownRootName(name, m_networkFolderName, m_teamFolderName) || areaPlaces.count(name) != 0)
                continue;
            const std::string path = m_syncPath + "/" + name;
            FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_SKIPPED_ROOT,
                                                               SkipIgnoredLocalTopFilesErrorCode().getCode(), path,
                                                               "Local File");
            if (m_syncDB)
                m_syncDB->activityAdd(entry);
            uiPostEvent(REFRESH_STATS, "", 0, false);
            if (m_syncDB)
                m_syncDB->setIgnoredFileCount(1, true);
            uiPostEvent(SHOW_NOTIFICATION,
                        name + " found at " + m_syncPath +
                            " will not be synced, remove them or move them inside My Files or other subfolders",
                        0, false);
            syncLogger().error("Unknown Folders found at " + m_syncPath + ". These will not be synced! ");
            return;
        }
    } catch (...) {
        // The check is advisory: an unreadable root is simply not reported.
    }
}

} // namespace Sync
} // namespace Orvane
