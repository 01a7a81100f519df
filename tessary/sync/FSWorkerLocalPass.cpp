// The local pass of a sync cycle: after a good server pass the worker sends
// the change list of its last scan (FSWorkerSend.cpp) and, when a step lost
// the login, signs in again so that a fresh scan feeds the next pass. Before
// anything is sent, the records of read-only and undeletable server items are
// taken out of the list, a large share of removals and updates waits for the
// user's approval, and local deletes the server asked for earlier are tried
// again for the items the server reports gone.
#include "FSWorker.h"

#include "AttributeManager.h"
#include "FSBrowserDataStore.h"
#include "FSEvents.h"
#include "FSLocalDelete.h"
#include "FSRecordPathCheck.h"
#include "FSUtil.h"
#include "OrvaneException.h"
#include "PlacedFileCheck.h"
#include "UtilPath.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>

#include <algorithm>

namespace Orvane {
namespace Sync {

namespace {

// Files only below this many synced files never need approval.
const std::int64_t APPROVAL_MIN_FILES = 50;
// A stored approval covers a count up to this much smaller than the one
// approved, never a larger one: the user is never taken to have approved
// more than the question said.
const int APPROVAL_TOLERANCE = 9;

} // namespace

bool FSWorker::doSyncToServer() {
    if (!m_serverChecked)
        return false;
    // The folders whose changes this pass sends get their counts raised
    // again when it ends, whichever way it ends.
    const CountedPass counted{*this};
    Poco::Logger& log = syncLogger();
    bool result = false;
    if (m_connector && m_connector->isAuthenticated()) {
        if (m_stop)
            return false;
        if (m_loggedIn) {
            m_uploadFailed = false;
            if (m_syncDB)
                m_syncDB->activityDeleteAllErrors(FSActivity::TYPE_UPLOAD_ERROR);
            if (!m_stop) {
                putSyncStatus("Sending Files...");
                result = doSendFiles();
                // The rows of the uploads the server confirmed meanwhile,
                // from their journal into the database at once.
                storeConfirmedRows();
                uiPostEvent(STOP_RT, "Uploading Changes", 0, false);
            }
            if (m_stop)
                return false;
        }
    } else {
        m_loggedIn = false;
        if (m_stop)
            return false;
    }

    putSyncStatus("Idle");
    m_lastServerSyncTime = m_clock->now();
    if (m_loggedIn)
        return result;
    if (!m_connector)
        return false;

    if (!m_connector->isAuthenticated())
        m_connector->Authenticate(true, true);
    if (m_connector->isAuthenticated()) {
        m_rescanAfterLogin = true;
        m_loggedIn = true;
        noteSignIn(SignInState::SignedIn, "");
        log.trace("Authenticated OK");
        m_pollInterval = m_uploadFailed ? m_syncFrequency * LOGIN_FAILED_FACTOR : m_syncFrequency;
        return result;
    }
    if (promptAfterFailedSignIn(log, "Authenticated Failed or Bad 2FA code or bad Device Auth Code"))
        return false;
    const std::string errorClass = m_connector->getLastErrorClass();
    const std::string error = m_connector->getLastError();
    noteFailedSignIn(error, errorClass);
    log.error(" Authenticate Failed.. " + error + " Exception: " + errorClass);
    m_pollInterval = m_syncFrequency * LOGIN_FAILED_FACTOR;
    const Poco::DateTime now(m_clock->now());
    if (!containsNetworkException(errorClass) &&
        (now - m_lastLoginFailureDisplayTime).totalMinutes() > LOGIN_FAILURE_REPORT_MINUTES) {
        m_lastLoginFailureDisplayTime = now;
        reportError("Failed to Login! " + error, "", "", FSActivity::TYPE_ERROR, true);
    }
    return false;
}

bool FSWorker::requestForChangesApproved(unsigned removals, unsigned updates, unsigned removedFolders) {
    if (m_skipDeleteApproval)
        return true;
    // The share is of files, as the total it is weighed against counts
    // files; what the user is asked about, and what an approval covers, is
    // every item the pass deletes or changes: the files and the folders.
    const int files = static_cast<int>(removals + updates);
    const int n = files + static_cast<int>(removedFolders);
    if (n <= 0)
        return true;
    const std::int64_t total = m_syncDB ? m_syncDB->getTotalFSFiles() : 0;
    if (total <= APPROVAL_MIN_FILES)
        return true;
    const float share = static_cast<float>(files) / static_cast<float>(total);
    const int pct = static_cast<int>(static_cast<double>(share) * 100.0);
    Poco::Logger& log = syncLogger();
    log.trace("requestForChangesApproved Percent Deleted: " + Poco::NumberFormatter::format(pct) +
              " Delete Approval Percent: " + Poco::NumberFormatter::format(m_deleteApprovalPct));
    if (pct < m_deleteApprovalPct)
        return true;

    const int stored = m_approvedDeleteCount;
    if (stored <= 0) {
        uiPostEvent(DEL_CONFIRM, "", n, false);
        return false;
    }
    Poco::Timestamp approvedAt;
    {
        std::lock_guard<std::mutex> lock(m_approvalMutex);
        approvedAt = m_approvalTime;
    }
    const Poco::Int64 minutes = m_clock->secondsSince(approvedAt) / 60;
    log.trace("requestForChangesApproved Mins passed since last appproval: " + Poco::NumberFormatter::format(minutes) +
              "; Delete Approval Time Diff: " + Poco::NumberFormatter::format(m_deleteApprovalTimeDiff));
    if (n >= stored - APPROVAL_TOLERANCE && n <= stored && minutes < m_deleteApprovalTimeDiff) {
        m_approvedDeleteCount = 0;
        return true;
    }
    uiPostEvent(DEL_CONFIRM, "", n, false);
    return false;
}

bool FSWorker::remoteItemGone(const std::string& remotePath) {
    if (!m_connector)
        return false;
    // Only the server's own "no" is an answer: a failed exchange leaves the
    // last error empty or sets an error class.
    m_connector->getLastErrorClass();
    if (m_connector->remoteFileExists(remotePath))
        return false;
    const std::string error = m_connector->getLastError();
    const std::string errorClass = m_connector->getLastErrorClass();
    if (error.empty() || !errorClass.empty()) {
        syncLogger().warning("Could not learn whether " + remotePath + " exists on the server (" + errorClass +
                             "); it is kept for now");
        return false;
    }
    return true;
}

void FSWorker::deleteDeferredFilesLocally() {
    Poco::Logger& log = syncLogger();
    log.trace("deleteDeferredFilesLocally");
    uiPostEvent(START_RT, "Removing Local: ", 100, false);
    try {
        std::sort(m_fileSendList.begin(), m_fileSendList.end(), sortDirsByDeepestFirst);
        for (DataSync::DataSyncRecordPtr& base : m_fileSendList) {
            if (m_stop)
                return;
            FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(base);
            if (!record || record->getDeferredDelete() != 1)
                continue;
            const std::string localPath = joinChecked(m_syncPath, record->getLocalFullPath());
            if (localPath.empty() || record->getLocalFullPath().empty())
                continue;
            uiPostEvent(PULSE_RT, record->getName(), 0, false);
            if (!remoteItemGone(remotePathOf(*record)))
                continue;
            log.information("Attempting DEFERRED deletion for : " + localPath +
                            ", since it was deleted from the server, but could not be deleted locally the last time");
            if (!processRecordDelete(record, localPath))
                log.information("Deletion failed for : " + localPath);
        }
    } catch (const Poco::Exception& e) {
        log.error("deleteDeferredFilesLocallyPoco Exception caught : " + e.displayText() + " " + e.message());
        m_loggedIn = false;
    } catch (const Orvane::Exception& e) {
        log.error(std::string("deleteDeferredFilesLocallyException caught : ") + e.what());
        m_loggedIn = false;
    } catch (...) {
        log.error("deleteDeferredFilesLocallyUnknown Exception caught : ");
        m_loggedIn = false;
    }
    uiPostEvent(STOP_RT, "Removing Local: ", 0, false);
}

bool FSWorker::redownloadReadOnlyFile(::FSBrowserDataStore& store, FSSyncRecordPtr& record) {
    Poco::Logger& log = syncLogger();
    log.trace("RE-DOWNLOADING MODIFIED READONLY ITEM " + record->getFullPath());
    std::string reason;
    const std::string localPath = joinChecked(m_syncPath, record->getLocalFullPath());
    if (!checkRecordPaths(*record, reason) || record->getLocalFullPath().empty() || localPath.empty()) {
        log.error("Not re-downloading a record with an unsafe path: " + reason);
        return false;
    }
    const std::string remotePath = remotePathOf(*record);
    // The server's version is fetched beside the file first: the user's
    // version is touched only once a complete copy is here.
    const std::string partial = partialPathFor(localPath);
    std::string error;
    std::string sum;
    bool ok = false;
    try {
        checkLocalFileWrite(partial, {m_syncPath});
        ok = store.downloadFile(remotePath, record->getName(), partial, error, &m_stopEvent, &sum);
    } catch (const Poco::Exception& e) {
        error = e.displayText();
    }
    if (ok) {
        try {
            AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(record->getModified()), partial);
        } catch (const Poco::Exception& e) {
            error = e.displayText();
            ok = false;
        }
    }
    if (!ok) {
        removeLocalItem(partial, {m_syncPath}, LinkedPath::FILES_THROUGH_LINKS);
        log.error("FAILED: RE-DOWNLOADING MODIFIED READONLY ITEM: " + remotePath + " to " + localPath + " " + error);
        m_loggedIn = false;
        return false;
    }
    // The user's edit stays as a conflict copy; without one the server's
    // version does not take the name.
    if (Poco::File(localPath).exists() && !keepReadOnlyConflictCopy(record, localPath)) {
        removeLocalItem(partial, {m_syncPath}, LinkedPath::FILES_THROUGH_LINKS);
        return false;
    }
    // The fetched file's state just before its rename into place, and the
    // checksum of its bytes: the placed file is recorded as the server's
    // only while it is still that very file (PlacedFileCheck.h).
    FSFileState staged;
    const bool stagedRead = fileStateOf(partial, staged);
    std::string read;
    if (sum.empty() && stagedRead && Orvane::Util::getFileContentSum(partial, read, 0, staged.size, nullptr))
        sum = read;
    try {
        renameLocalItemOrThrow(partial, localPath, {m_syncPath}, LinkedPath::FILES_THROUGH_LINKS);
    } catch (const Poco::Exception& e) {
        removeLocalItem(partial, {m_syncPath}, LinkedPath::FILES_THROUGH_LINKS);
        log.error("FAILED: moving the re-downloaded READONLY item into place: " + localPath + " " + e.displayText());
        return false;
    }
    recordPlacedState(*record, localPath, sum, stagedRead ? &staged : nullptr);
    log.trace("OK: RE-DOWNLOADING MODIFIED READONLY ITEM: " + remotePath + " to " + localPath + " Done ");
    return true;
}

void FSWorker::recordPlacedState(const FSSyncRecord& record, const std::string& localPath, const std::string& sum,
                                 const FSFileState* staged) {
    if (m_placedRenameHook)
        m_placedRenameHook(localPath);
    FSSyncRecordPtr stored = m_syncDB ? m_syncDB->getFSSyncRecord(record.getFullPath()) : FSSyncRecordPtr();
    if (!stored || stored->isDeleted() || stored->getType() != 1)
        return;
    // The state recorded is the one the check read: a file written between
    // the rename and that look (the same size, its time put back) is the
    // user's version, never recorded as the server's bytes. Its record then
    // says that it differs, so that the next scan takes it for the user's
    // edit (of a read-only file: kept aside as a conflict copy).
    FSFileState placed;
    switch (checkPlacedFile(localPath, staged, sum, placed)) {
    case PlacedCheck::AS_STAGED:
        if (placed.size != stored->getSize())
            return;
        stored->setLocalState(placed, sum);
        break;
    case PlacedCheck::CHANGED:
        syncLogger().information("FS Changed right after it was fetched again, kept as the local version: " +
                                 record.getLocalFullPath());
        stored->setLocalModified(FSSyncRecord::LOCAL_DIFFERS);
        break;
    case PlacedCheck::UNREADABLE:
        return;
    }
    if (!m_syncDB->FSSyncRecordUpdate(stored.get(), stored->getFileID()))
        syncLogger().error("FS The state of the file fetched again was not recorded: " + record.getLocalFullPath());
}

bool FSWorker::doHandleReadOnlyFiles() {
    Poco::Logger& log = syncLogger();
    log.trace(">>>> STEP 5a. Handling any Read Only Files ");
    ::FSBrowserDataStore store;
    if (store.init(m_settings) == -2) {
        m_loggedIn = false;
        log.error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
        uiPostEvent(SHOW_NOTIFICATION, "Login Failed, relogin " + store.getLastConnectorError(), 2, false);
        uiPostEvent(SHOW_2FA_DIALOG, "", 0, false);
        return false;
    }
    if (m_fileSendList.empty())
        return true;
    if (m_stop)
        return false;
    forgetGoneReadOnlyNew();

    for (auto it = m_fileSendList.begin(); it != m_fileSendList.end();) {
        FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(*it);
        bool remove = false;
        if (record) {
            const std::string& flags = record->getFlags();
            const bool goneOrMoved = record->getDeleted() == 1 || record->getRenamed() == 1;
            // Putting a read-only item back, or fetching it again, changes
            // the folder: its count rises first.
            const bool fetches = goneOrMoved || (flags == READONLY_FLAG &&
                                                 record->getCreateVersion() != record->getUpdateVersion() &&
                                                 record->getType() == 1);
            if ((flags == READONLY_FLAG || flags == NODELETE_FLAG) && fetches &&
                !countBeforeChangeAt(record->getLocalFullPath()))
                return false;
            if (flags == READONLY_FLAG || flags == NODELETE_FLAG) {
                if (goneOrMoved) {
                    if (!doHandleDeleted(&store, record))
                        return false;
                    remove = true;
                } else if (flags == NODELETE_FLAG) {
                    // Undeletable but writable: sent as usual.
                } else if (record->getCreateVersion() == record->getUpdateVersion()) {
                    log.trace("SKIP NEW READONLY ITEM (could be due to read-only permissions, or remote-to-local "
                              "sync config)" +
                              record->getFullPath());
                    // A file moved here from another folder is told as the
                    // move whose old place stays (settleMovesOut).
                    if (!newPlaceOfMoveOut(record->getLocalFullPath()))
                        tellReadOnlyNew(*record);
                    remove = true;
                } else if (record->getType() == 1) {
                    if (!redownloadReadOnlyFile(store, record))
                        return false;
                    remove = true;
                } else {
                    // A changed read-only folder (its time): nothing of it
                    // can be sent.
                    remove = true;
                }
            }
        }
        it = remove ? m_fileSendList.erase(it) : it + 1;
        if (m_stop)
            return false;
    }
    return true;
}

bool FSWorker::doBeginTransaction() {
    syncLogger().trace("doBeginTransaction");
    return false;
}

bool FSWorker::doEndTransaction() {
    syncLogger().trace("doEndTransaction");
    return false;
}

} // namespace Sync
} // namespace Orvane
