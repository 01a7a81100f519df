// Sending local changes: the change list of the last scan goes to the server
// in a fixed order. Read-only records, delete approval and deferred local
// deletes come first (FSWorkerLocalPass.cpp); then remote deletes and renames
// one after the other; then one walk, shallowest first, that creates remote
// folders on the worker thread and hands file uploads to a transfer pool, so
// that a folder exists on the server before anything inside it is sent. What
// this cycle created or uploaded is kept in m_uploadedList (and folder
// renames in m_renamedList) so that the next server pass takes those records
// as the worker's own.
#include "FSWorker.h"

#include "AttributeManager.h"
#include "ErrorCodes.h"
#include "FSEvents.h"
#include "FSMemoryFSCache.h"
#include "FSRecordPathCheck.h"
#include "FSSimulWorker.h"
#include "FSUtil.h"
#include "OrvaneDefs.h"
#include "OrvaneException.h"
#include "UtilEscape.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/URI.h>

#include <algorithm>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

std::string linuxPath(const std::string& path) { return FSSyncDB::convertToLinuxPath(path); }

// Whether something is at path (a link counts; it is not followed).
// Whether a local item may still be there: it is, or it cannot be looked
// at (permission denied, I/O error). Only an item proved gone lets its
// deletion reach the server.
bool presentLocally(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || !isMissingError(errno);
}

// Whether a local full path lies below one of the folders.
bool insideAny(const std::string& path, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/')
            return true;
    }
    return false;
}

std::string count(std::size_t n) { return Poco::NumberFormatter::format(static_cast<unsigned long>(n)); }

// statx timestamps as the UTC time values of the records (100 ns since 1582).
std::int64_t utcTimeOf(const struct statx_timestamp& t) {
    const Poco::Timestamp ts = Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(t.tv_sec)) +
                               static_cast<Poco::Timestamp::TimeDiff>(t.tv_nsec / 1000);
    return ts.utcTime();
}

} // namespace

std::string FSWorker::folderCreationDate(const std::string& path) {
    struct statx st {};
    std::int64_t utc = 0;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &st) == 0) {
        // Linux's stat has no creation time: the birth time where the file
        // system keeps one, else the modification time.
        if (st.stx_mask & STATX_BTIME)
            utc = utcTimeOf(st.stx_btime);
        else if (st.stx_mask & STATX_MTIME)
            utc = utcTimeOf(st.stx_mtime);
    }
    if (utc == 0)
        utc = m_clock->now().utcTime();
    return AttributeManager::getUTCTimeStrFromUTCTimestamp(utc);
}

bool FSWorker::doSendFiles() {
    Poco::Logger& log = syncLogger();
    try {
        log.trace(">>>> STEP 5. Uploading Files ");
        {
            std::lock_guard<std::mutex> lock(m_uploadedListMutex);
            m_uploadedList.clear();
            m_uploadedFiles.clear();
        }
        m_renamedList.clear();
        std::sort(m_fileSendList.begin(), m_fileSendList.end(), sortDirsByShallowFirst);
        // Files moved here out of their place whose old server place must
        // wait for the new one (before read-only new items leave the list).
        findMovesOut();
        if (!doHandleReadOnlyFiles())
            return false;

        unsigned removals = 0;
        unsigned removedFolders = 0;
        unsigned updates = 0;
        for (const DataSync::DataSyncRecordPtr& base : m_fileSendList) {
            if (m_stop)
                return false;
            FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(base);
            // A rename or move loses nothing and changes no content.
            if (!record || record->getRenamed() == 1)
                continue;
            if (record->getDeleted() == 1) {
                // The items the server loses: each file and folder below a
                // deleted folder has a deleted record of its own, so each
                // is counted once. Files and folders are counted apart, as
                // the share is of files. A deletion the server asked for
                // earlier changes nothing there.
                if (record->getDeferredDelete() == 1)
                    continue;
                // Moved out of its place: no loss either; its old place
                // goes only once the new one holds it.
                if (deleteWaitsForUploads(*record))
                    continue;
                if (record->getType() == 1)
                    ++removals;
                else if (record->getType() == 0)
                    ++removedFolders;
            } else if (record->getCreateVersion() == record->getUpdateVersion()) {
                // A new item.
            } else if (record->getType() == 1) {
                if (record->getSize() == 0) {
                    log.warning("Warning: Existing file became a zero size: " + record->getFullPath());
                    ++removals;
                } else {
                    ++updates;
                }
            }
        }
        log.trace("Removing " + count(removals) + " files and " + count(removedFolders) + " folders and Updated " +
                  count(updates) + " checking for approval");
        if (!requestForChangesApproved(removals, updates, removedFolders)) {
            log.trace("#### Need Delete Approval, skipping upload");
            return false;
        }

        // Each folder's count rises before the first of its changes is sent
        // (or a deferred local delete is done).
        countBeforeSending();
        deleteDeferredFilesLocally();
        std::sort(m_fileSendList.begin(), m_fileSendList.end(), sortDirsByShallowFirst);
        doDeleteorRenameFiles();

        const std::size_t n = m_fileSendList.size();
        int limit = std::min<int>(m_maxThreads, static_cast<int>(n));
        if (limit <= 0)
            limit = 1;
        FSSimulWorker pool(this, limit, m_settings);
        if (pool.init(m_connector) == -2) {
            m_loggedIn = false;
            log.error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
            uiPostEvent(SHOW_NOTIFICATION, "Login Failed, relogin " + pool.getLastConnectorError(), 2, false);
            uiPostEvent(SHOW_2FA_DIALOG, "", 0, false);
            return false;
        }
        uiPostEvent(START_RT, "Uploading Changes", static_cast<int>(n), false);
        if (n > 0 && (m_stop || m_uploadFailed)) {
            pool.waitForAllJobs();
            return false;
        }

        // Refused uploads whose item is gone wait no longer.
        releaseGoneUploads();
        // The conflict-copy test of every file reads its folder once.
        ConflictNamesScope conflictNames(*this);
        MarkedCopiesScope markedCopies(*this);
        RecordedSpellingsScope spellings(*this);
        std::size_t i = 0;
        // The rows kept for the uploads (SENT_SECTION) are stored a batch
        // ahead, in one transaction, instead of one by each upload.
        std::size_t rowsStoredUntil = 0;
        // Local folders whose creation the server refused: they wait, and
        // what they hold waits with them (the walk is shallowest first).
        std::vector<std::string> waitingFolders;
        for (DataSync::DataSyncRecordPtr& base : m_fileSendList) {
            ++i;
            FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(base);
            if (record) {
                const std::string localPath = joinChecked(m_syncPath, record->getLocalFullPath());
                bool skip = record->getDeleted() == 1 || record->getDeferredDelete() == 1 ||
                            record->getRenamed() == 1 || localPath.empty() || record->getLocalFullPath().empty() ||
                            doesConflictFileExist(record, localPath, false);
                if (!skip && (insideAny(record->getLocalFullPath(), waitingFolders) || uploadWaits(*record))) {
                    // Refused before: it waits alone for its next try.
                    skip = true;
                    if (record->getType() == 0)
                        waitingFolders.push_back(record->getLocalFullPath());
                }
                if (!skip) {
                    if (record->getType() == 1 && i - 1 >= rowsStoredUntil)
                        rowsStoredUntil = storeSendingRowsAhead(i - 1);
                    putSyncStatus("Uploading: (" + count(i) + "/" + count(n) + ") " + record->getName());
                    uiPostEvent(UPDATE_RT, "", static_cast<int>(i), false);
                    const bool go = record->getType() == 0 ? sendFolder(record) : sendFile(pool, record, localPath);
                    if (record->getType() == 0 &&
                        heldUploads().waiting(linuxPath(record->getFullPath()), heldClockNow()))
                        waitingFolders.push_back(record->getLocalFullPath());
                    if (!go) {
                        pool.waitForAllJobs();
                        return false;
                    }
                }
            }
            if (m_stop || m_uploadFailed) {
                pool.waitForAllJobs();
                return false;
            }
        }

        const bool jobsDone = pool.waitForAllJobs();
        // The old places of files moved here whose new place now holds them.
        settleMovesOut();
        if (jobsDone) {
            uiPostEvent(REFRESH_STATS, "", 0, false);
            return true;
        }
        m_loggedIn = false;
        return false;
    } catch (const Poco::Exception& e) {
        log.error("doSendFilesPoco Exception caught : " + e.displayText() + " " + e.message());
    } catch (const Orvane::Exception& e) {
        log.error(std::string("doSendFilesException caught : ") + e.what());
    } catch (...) {
        log.error("doSendFilesUnknown Exception caught : ");
    }
    m_loggedIn = false;
    return false;
}

bool FSWorker::sendFile(FSSimulWorker& pool, FSSyncRecordPtr& record, const std::string& recordPath) {
    Poco::Logger& log = syncLogger();
    // The record keeps the spelling the file had when it was recorded; the
    // file may now be spelled in another Unicode form (replaced by a copy
    // from another system, or its folder renamed here). It is read by its
    // name as it is on disk, unless that spelling is another record's.
    std::string localPath = recordPath;
    struct stat st;
    const bool there = ::lstat(localPath.c_str(), &st) == 0;
    if (!there && isMissingError(errno)) {
        const std::string spelled = placeOf(recordPath);
        if (spelled != recordPath) {
            log.trace("doSendFiles reading " + record->getLocalFullPath() + " by its spelling on disk: " + spelled);
            localPath = spelled;
        }
    }
    // One stat for what is there and its size (links followed, as the
    // upload reads); what is no link was just looked at as it is.
    struct stat target = st;
    const bool found = (there && !S_ISLNK(st.st_mode)) || ::stat(localPath.c_str(), &target) == 0;
    if (!found || !S_ISREG(target.st_mode)) {
        const std::string code = MissingFileForUploadErrorCode().getCode();
        log.error("doSendFiles" + code + " File marked for upload is missing:  " + localPath);
        FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_UPLOAD_ERROR,
                                                           code, record->getFullPath(), record->getFriendlyName());
        if (m_syncDB)
            m_syncDB->activityAdd(entry);
        requestScanAfterFailure();
        return false;
    }
    const std::string remoteFolder = linuxPath(record->getParent());
    // Only above the slice size is a file sent in slices.
    const bool chunked = static_cast<std::int64_t>(target.st_size) > static_cast<std::int64_t>(CHUNKED_UPLOAD_SIZE);
    ActiveThreadContext job;
    job.initRealtime(ACTIVE_UPLOAD, remoteFolder, localPath, *record, chunked);
    // A job that ended may have met a quota refusal: it is seen before the
    // next upload starts.
    pool.waitForFreeSlot();
    if (m_uploadFailed || m_stop)
        return false;
    if (!pool.addJob(job)) {
        m_pollInterval = m_syncFrequency * 20;
        m_loggedIn = false;
        return false;
    }
    return true;
}

bool FSWorker::sendFolder(FSSyncRecordPtr& record) {
    Poco::Logger& log = syncLogger();
    const std::string remoteParent = linuxPath(record->getParent());
    const std::string fullPath = linuxPath(record->getFullPath());
    if (remoteParent.empty()) {
        log.debug("Ignoring top level folder creation for " + record->getFullPath());
        return true;
    }
    const std::string localPath = joinChecked(m_syncPath, record->getLocalFullPath());
    std::string date;
    Poco::URI::encode(folderCreationDate(localPath), Orvane::Defs::HTTP::URL_SPECIAL_CHARS, date);
    bool networkFault = false;
    if (m_connector && m_connector->createRemoteFolder(record->getName(), remoteParent, date, &networkFault)) {
        log.debug("FS Create Folder OK: " + record->getFullPath());
        folderMadeOnServer(fullPath);
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        m_uploadedList.insert(fullPath);
        return true;
    }
    doRecheckRecord(fullPath);
    const std::string error = m_connector ? m_connector->getLastError() : std::string();
    if (m_connector && m_connector->remoteFileExists(fullPath)) {
        releaseRefusedUpload(fullPath);
        return true;
    }
    // The refused folder (or one whose request met a network fault) waits
    // alone with a growing pause; the user is told when the wait begins,
    // not at every try, and of a network fault as one.
    const std::string code = FailedRemoteCreateErrorCode().getCode();
    if (holdRefusedUpload(*record, error, networkFault)) {
        // reportError writes the one error line.
        reportError("Error: " + code + " " + Util::escapeControls(record->getFullPath()) + " " +
                        Util::escapeControls(error) +
                        (networkFault ? " .the server was not reached, check the network connection"
                                      : " .verify that you are able to create a folder using a webbrowser"),
                    record->getLocalFullPath(), record->getFriendlyName(), FSActivity::TYPE_UPLOAD_ERROR, false);
        uiPostEvent(SHOW_NOTIFICATION,
                    (networkFault ? NETWORK_WAITS_TEXT : UPLOAD_WAITS_TEXT) + code + " : " +
                        Util::escapeControls(record->getLocalFullPath()),
                    2, false);
    }
    // The rest of the send goes on; what the folder holds waits with it.
    return true;
}

void FSWorker::sendFileMoves() {
    // The new folders the moves go into are made first (shallowest first,
    // as the list is sorted), and leave the list.
    std::set<const DataSync::DataSyncRecord*> made;
    const auto within = [](const std::string& path, const std::string& folder) {
        return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                                  path[folder.size()] == '/');
    };
    // The new folders of the list, read once (a move of thousands of files
    // looks at these, not at the whole list, for each file).
    std::vector<FSSyncRecordPtr> newFolders;
    for (DataSync::DataSyncRecordPtr& base : m_fileSendList) {
        FSSyncRecordPtr folder = std::dynamic_pointer_cast<FSSyncRecord>(base);
        if (folder && folder->getType() == 0 && folder->getDeleted() != 1 && folder->getRenamed() != 1)
            newFolders.push_back(folder);
    }
    for (DataSync::DataSyncRecordPtr& base : m_fileSendList) {
        if (m_stop)
            return;
        FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(base);
        if (!record || record->getRenamed() != 1 || record->getRenamedStr().find('/') == std::string::npos)
            continue;
        const std::string fullPath = linuxPath(record->getFullPath());
        const std::string target = linuxPath(record->getRenamedStr());
        const std::string targetParent = target.substr(0, target.rfind('/'));
        bool folders = true;
        for (FSSyncRecordPtr& folder : newFolders) {
            if (made.count(folder.get()) != 0 || !within(targetParent, linuxPath(folder->getFullPath())))
                continue;
            if (!sendFolder(folder) || !m_connector || !m_connector->remoteFileExists(linuxPath(folder->getFullPath()))) {
                folders = false;
                break;
            }
            made.insert(folder.get());
        }
        putSyncStatus("MOVE: " + record->getName());
        uiPostEvent(PULSE_RT, record->getName(), 0, false);
        // A move that is not sent or not taken waits (sendFileMove says why);
        // the scan at its next try finds it again.
        if (sendFileMove(record, fullPath, target, folders)) {
            m_renamedList.insert(record->getRenamedStr());
            FSActivityPtr entry =
                std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_RENAME,
                                             fullPath + "->" + target, record->getLocalParent(), "Tessary");
            if (m_syncDB)
                m_syncDB->activityAdd(entry);
        }
    }
    if (!made.empty())
        m_fileSendList.erase(std::remove_if(m_fileSendList.begin(), m_fileSendList.end(),
                                            [&made](const DataSync::DataSyncRecordPtr& base) {
                                                return made.count(base.get()) != 0;
                                            }),
                             m_fileSendList.end());
}

void FSWorker::doDeleteorRenameFiles() {
    Poco::Logger& log = syncLogger();
    log.trace("doDeleteorRenameFiles");
    uiPostEvent(START_RT, "Removing/Renaming Remote Files..", 100, false);
    try {
        // Files moved out of a folder go before that folder's delete.
        sendFileMoves();
        std::vector<std::string> deletedFolders;
        const std::size_t n = m_fileSendList.size();
        std::size_t i = 0;
        for (DataSync::DataSyncRecordPtr& base : m_fileSendList) {
            ++i;
            if (m_stop)
                return;
            FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(base);
            if (!record)
                continue;
            const std::string parentPath = linuxPath(record->getParent());
            const std::string localPath = m_syncPath + "/" + record->getLocalFullPath();
            if (record->getDeleted() == 1 && record->getDeferredDelete() != 1) {
                // The old place of a file moved here into another folder
                // goes only once the new place holds it (settleMovesOut).
                if (deleteWaitsForUploads(*record))
                    continue;
                bool insideDeleted = false;
                for (const std::string& folder : deletedFolders) {
                    if (parentPath == folder || parentPath.compare(0, folder.size() + 1, folder + "/") == 0) {
                        log.debug("FS Parent Folder Already Deleted for Item " + record->getLocalFullPath() +
                                  " because parent was removed: " + folder + ", hence skipping");
                        insideDeleted = true;
                        break;
                    }
                }
                if (insideDeleted)
                    continue;
                // The server pass of this cycle may have put the item back
                // (another user added to a folder deleted here): deleting it
                // now would take that away from everyone. The next scan
                // sees what is left to do.
                const std::string checked = joinChecked(m_syncPath, record->getLocalFullPath());
                if (checked.empty() || record->getLocalFullPath().empty() || presentLocally(checked)) {
                    log.information("FS Remote Delete SKIPPED: " + localPath + " exists again locally or cannot be looked at");
                    m_scanRequested = true;
                    continue;
                }
                putSyncStatus("DEL: (" + count(i) + "/" + count(n) + ") " + record->getName());
                uiPostEvent(PULSE_RT, record->getName(), 0, false);
                const std::string fullPath = linuxPath(record->getFullPath());
                if (m_connector && m_connector->deleteRemoteFile(parentPath, record->getName())) {
                    if (record->getType() == 0 && !m_connector->remoteFileExists(fullPath))
                        deletedFolders.push_back(fullPath);
                    uiPostEvent(SHOW_NOTIFICATION_RECENTLOGSWINDOW,
                                "Deleted Remote File Object:" + record->getName() + "?" + record->getLocalFullPath(), 0,
                                false);
                    // The server's item is gone; the local one may well
                    // still be on disk (the scan only found it missing).
                    log.debug("FS Remote Delete OK: " + fullPath);
                    FSActivityPtr entry = std::make_shared<FSActivity>(
                        FSActivity::LEVEL_NORMAL, FSActivity::TYPE_DELETE, record->getName(), localPath, "Tessary");
                    if (m_syncDB)
                        m_syncDB->activityAdd(entry);
                } else {
                    const std::string error = m_connector ? m_connector->getLastError() : std::string();
                    uiPostEvent(SHOW_NOTIFICATION_RECENTLOGSWINDOW,
                                "Deletion failed:" + record->getName() + "?" + record->getLocalFullPath() + ":" + error,
                                0, false);
                    FSActivityPtr entry = std::make_shared<FSActivity>(
                        FSActivity::LEVEL_NORMAL, FSActivity::TYPE_UPLOAD_ERROR,
                        "Deletion failed:" + record->getFullPath(), record->getFullPath(), record->getFriendlyName());
                    if (m_syncDB)
                        m_syncDB->activityAdd(entry);
                    if (m_connector && m_connector->remoteFileExists(fullPath)) {
                        log.error("FS Remote Delete FAILED: " + localPath);
                        log.error("Issued Recheck Record: " + record->getFullPath());
                        doRecheckRecord(record->getFullPath());
                    }
                }
            } else if (record->getRenamed() == 1 && record->getRenamedStr().find('/') != std::string::npos) {
                // A file moved here: sent before every delete (sendFileMoves).
                continue;
            } else if (record->getRenamed() == 1) {
                const std::string& newName = record->getRenamedStr();
                if (record->getType() == 0)
                    m_renamedList.insert(record->getParent() + "/" + newName);
                putSyncStatus("RENAME: (" + count(i) + "/" + count(n) + ") " + record->getName());
                uiPostEvent(PULSE_RT, record->getName(), 0, false);
                Cirvault::CVRenamePolling polling;
                polling.pollIntervalMs = m_renamePollMs;
                polling.stop = &m_stopEvent;
                const int renamed =
                    m_connector ? m_connector->renameRemoteFileAsync(parentPath, record->getName(), newName, true,
                                                                     polling)
                                : 0;
                if (renamed != 0) {
                    uiPostEvent(SHOW_NOTIFICATION_RECENTLOGSWINDOW,
                                "Renamed Remote File Object:" + record->getName() + "?" + record->getLocalFullPath(), 0,
                                false);
                    log.debug("FS Rename OK: " + localPath);
                    FSActivityPtr entry = std::make_shared<FSActivity>(
                        FSActivity::LEVEL_NORMAL, FSActivity::TYPE_RENAME, record->getName() + "->" + newName,
                        record->getLocalParent(), "Tessary");
                    if (m_syncDB)
                        m_syncDB->activityAdd(entry);
                } else {
                    const std::string error = m_connector ? m_connector->getLastError() : std::string();
                    uiPostEvent(SHOW_NOTIFICATION_RECENTLOGSWINDOW,
                                "Rename failed:" + record->getName() + "?" + record->getLocalFullPath() + ": " + error,
                                0, false);
                    FSActivityPtr entry = std::make_shared<FSActivity>(
                        FSActivity::LEVEL_NORMAL, FSActivity::TYPE_UPLOAD_ERROR,
                        "Rename failed:" + record->getFullPath(), record->getFullPath(), record->getFriendlyName());
                    if (m_syncDB)
                        m_syncDB->activityAdd(entry);
                }
            }
        }
        uiPostEvent(STOP_RT, "Removing/Renaming Remote Files..", 100, false);
        uiPostEvent(REFRESH_STATS, "", 0, false);
    } catch (const Poco::Exception& e) {
        log.error("doDeleteorRenameFilesPoco Exception caught : " + e.displayText() + " " + e.message());
        m_loggedIn = false;
    } catch (const Orvane::Exception& e) {
        log.error(std::string("doDeleteorRenameFilesException caught : ") + e.what());
        m_loggedIn = false;
    } catch (...) {
        log.error("doDeleteorRenameFilesUnknown Exception caught : ");
        m_loggedIn = false;
    }
}

} // namespace Sync
} // namespace Orvane
