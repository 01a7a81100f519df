// The server pass of the sync worker: which sync folders need work (the
// sync folder list, or the status sets of the limited paths), the delta,
// download and apply steps of each such folder until the server's status is
// reached, the sign-in again after a failed request, the first-scan request
// after start-up. The removal of local folders no longer shared is in
// FSWorkerUnshared.cpp.
#include "FSWorker.h"

#include "CVConnector.h"
#include "CloudPath.h"
#include "ErrorCodes.h"
#include "FSEvents.h"
#include "FSLocalDelete.h"
#include "FSNameWaits.h"
#include "FSUtil.h"

#include <Poco/DateTime.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>

#include <cstdlib>
#include <vector>

namespace Orvane {
namespace Sync {

namespace {

const std::string SYNC_FOLDER_RECORD = "syncfolder";

// The pass multiplies the poll interval by this after a failed sign-in that
// needs the user (by LOGIN_FAILED_FACTOR after any other).
const int LOGIN_NEEDS_USER_FACTOR = 20;

// The form body of both folder requests: count and the numbered paths.
std::string pathsForm(const std::vector<std::string>& paths) {
    std::string body = "count=" + Poco::NumberFormatter::format(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        body += "&path" + Poco::NumberFormatter::format(i + 1) + "=" + Cirvault::encodeFormValue(paths[i]);
    return body;
}

} // namespace

bool FSWorker::doSyncFromServer() {
    Poco::Logger& log = syncLogger();
    putSyncStatus("Checking Server...");
    bool result = false;
    bool possibleConnectionFailure = false;

    if (!m_connector) {
        // Nothing to ask with and nothing to sign in with.
        log.error("doSyncFromServer No server connection");
        m_loggedIn = false;
        putSyncStatus("Idle");
        return false;
    }
    if (!m_connector->isAuthenticated())
        m_loggedIn = false;
    // The folders this pass changes get their counts raised again when it
    // ends, whichever way it ends.
    const CountedPass counted{*this};

    // Nothing of a sync folder that is not the one its records were made
    // in is fetched or written; a held sync root holds the whole pass.
    if (!guardFolders()) {
        putSyncStatus("Idle");
        return false;
    }

    if (m_loggedIn) {
        putSyncStatus("Getting Server Sync Level...");
        m_syncFolders.clear();
        m_downloadFailed = false;
        const bool limited = m_syncDB && m_syncDB->getConfigValue("APP", "LIMITSYNC", "0") == "1";
        const bool listed = limited ? doGetSyncFolderStatusSet(result) : doGetSyncFolderList(result);
        if (listed) {
            if (m_removeUnshared)
                cleanOldSyncFolders();
            addFoldersBehindGoneLinks();
            possibleConnectionFailure = false;
        } else {
            log.information("possibleConnectionFailure = 1");
            possibleConnectionFailure = true;
        }

        // A folder the server has no news of still has its pass when
        // held records of it are due.
        if (listed)
            addFoldersWithDueHeldRecords();
        // Two server folders that would share one local folder: the later
        // waits, before anything of this pass is fetched for it.
        if (listed && m_folderGuard) {
            std::vector<std::string> names;
            for (const auto& folder : m_syncFolders)
                names.push_back(folder.first);
            m_folderGuard->holdClashes(names);
        }
        if (m_syncFolders.empty()) {
            log.trace("ALL OK: Skipping Server Sync");
        } else {
            // The pass is good only when every folder's steps were: a folder
            // whose server changes were not applied must keep the local pass
            // from sending over them, whichever folder it was.
            bool everyFolderDone = true;
            const std::vector<std::pair<std::string, bool>> folders = m_syncFolders;
            // A file one folder deletes is kept until the pass ends, for
            // another folder that lists it moved there.
            m_holdDeleted = folders.size() > 1;
            for (const auto& folder : folders) {
                const std::string& path = folder.first;
                bool fetched = false;
                bool ran = false;
                if (m_folderGuard && m_folderGuard->folderRefused(path)) {
                    // Its status set stays: what the server changed
                    // meanwhile comes when the folder is back.
                    log.information("Skipping the sync folder " + path + ": it is not synced now");
                    continue;
                }
                if (!m_stop && !m_passFolderWent) {
                    ran = true;
                    putSyncStatus("Getting Server Delta Changes ...");
                    result = false;
                    fetched = doGetSyncDelta(path, result);
                    // Held records that are due ride along with the
                    // folder's first delta of the pass, an empty one too.
                    if (result && !m_stop && addDueHeldRecords(path))
                        fetched = true;
                    if (fetched && !m_stop) {
                        putSyncStatus("Getting changes from the server...");
                        result = doDownloadFiles(path);
                        uiPostEvent(STOP_RT, "Getting Changes from the server", 0, false);
                        fetched = true;
                    }
                    if (result && !folderStillSame(path))
                        result = false;
                    // An empty delta answers false with result true: it is
                    // applied all the same, so that its status set is stored.
                    if (result && !m_stop) {
                        putSyncStatus("Moving Files to Sync Folder...");
                        result = doEndSync(path);
                        uiPostEvent(STOP_RT, "Processing Changes", 0, false);
                    }
                }
                while (true) {
                    log.debug("-- After Initial Sync: " + path + " Local Status: " + m_remoteStatus +
                              " RemoteSyncStatus: " + m_remoteFullStatusSet);
                    if (m_stop || !fetched || !result || m_remoteStatus == m_remoteFullStatusSet)
                        break;
                    log.debug("Sync status incomplete, get next round of server changes");
                    fetched = continueServerSync(path, folder.second, result);
                }
                if (ran && !m_stop && !result)
                    everyFolderDone = false;
                // A folder is taken up after a pass that left nothing of it
                // held back, but for items that wait for their names: those
                // wait until the user frees the name (or for good, where the
                // disk refuses it), and the folder must not stay unmarked
                // meanwhile.
                bool onlyNamesHeld = true;
                for (const FSHeldRecords::Entry* entry : heldRecords().entries(path))
                    onlyNamesHeld = onlyNamesHeld && waitsForItsName(entry->reason);
                if (ran && !m_stop && result && onlyNamesHeld && m_folderGuard)
                    m_folderGuard->folderSynced(path);
            }
            if (!everyFolderDone)
                result = false;
        }
    }

    if (m_loggedIn)
        afterPassHeld();
    // The files the last local pass sent are known for the worker's own
    // until a pass has applied their records: after a failed pass they are
    // not fetched back.
    if (result) {
        {
            std::lock_guard<std::mutex> lock(m_uploadedListMutex);
            m_uploadedList.clear();
            m_uploadedFiles.clear();
        }
        forgetAllSending();
    }
    m_renamedList.clear();
    m_movedAway.clear();
    m_holdDeleted = false;
    dropHeldFiles();
    putSyncStatus("Idle");

    if (!m_loggedIn && !signInAgain(possibleConnectionFailure))
        return false;

    if (m_serverChecked && m_initialScanPending) {
        m_queue.enqueueNotification(new DirChangeNotification);
        m_initialScanPending = false;
        m_rescanAfterLogin = false;
    }
    return result;
}

bool FSWorker::folderStillSame(const std::string& folder) {
    if (!m_folderGuard || m_folderGuard->stillSame(folder))
        return true;
    syncLogger().warning("The sync folder of " + folder +
                         " changed during the pass; its changes are not applied until it is checked again");
    return false;
}

bool FSWorker::signInAgain(bool possibleConnectionFailure) {
    Poco::Logger& log = syncLogger();
    if (!m_connector->isAuthenticated() || possibleConnectionFailure) {
        log.information("possibleConnectionFailure is true, trying to re-auth ");
        m_connector->Authenticate(true, true);
    }
    if (m_connector->isAuthenticated()) {
        m_rescanAfterLogin = true;
        m_loggedIn = true;
        noteSignIn(SignInState::SignedIn, "");
        log.trace("Authenticated OK");
        m_pollInterval = m_syncFrequency;
        return true;
    }
    if (m_connector->is2FARequired() || m_connector->isBadLogin() || m_connector->isDevAuthCodeRequired() ||
        m_connector->isDevAuthInvalidCode()) {
        m_loggedIn = false;
        m_pollInterval = m_syncFrequency * LOGIN_NEEDS_USER_FACTOR;
        log.error("Authenticated Failed or bad 2FA code or bad Device Auth Code");
        const std::string error = m_connector->getLastError();
        noteSignIn(SignInState::Refused, error);
        const std::string message = "Login Failed, relogin - " + error;
        log.information("errorMsg = " + message);
        uiPostEvent(SHOW_NOTIFICATION, message, 2, false);
        uiPostEvent(SHOW_2FA_DIALOG, "", 0, false);
        return false;
    }
    if (m_connector->isDevAuthSessionTimeout()) {
        m_loggedIn = false;
        m_pollInterval = m_syncFrequency * LOGIN_NEEDS_USER_FACTOR;
        log.error("Device Auth Code Session Timeout");
        noteSignIn(SignInState::Refused, DEVICE_SESSION_TIMEOUT_TEXT);
        uiPostEvent(SHOW_NOTIFICATION, "Device Session Timedout, relogin", 2, false);
        uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0, false);
        return false;
    }

    const std::string errorClass = m_connector->getLastErrorClass();
    const std::string error = m_connector->getLastError();
    noteFailedSignIn(error, errorClass);
    log.error(" Authenticate Failed.. " + error + " Exception: " + errorClass);
    // Network trouble comes and goes on its own; other failures are told
    // to the user, but not more than once an hour.
    const Poco::DateTime now(m_clock->now());
    if (!containsNetworkException(errorClass) &&
        (now - m_lastLoginFailureDisplayTime).totalMinutes() > LOGIN_FAILURE_REPORT_MINUTES) {
        m_lastLoginFailureDisplayTime = now;
        reportError("Failed to Login! " + error, "", "", FSActivity::TYPE_ERROR, true);
    }
    m_pollInterval = m_syncFrequency * LOGIN_FAILED_FACTOR;
    return true;
}

bool FSWorker::continueServerSync(const std::string& folder, bool, bool& result) {
    if (!m_stop) {
        putSyncStatus("Getting Server Changes ...");
        // A repetition's own answer: a delta that failed must fail the
        // folder, not leave the previous round's success standing.
        bool fetchedInOrder = false;
        const bool fetched = doGetSyncDelta(folder, fetchedInOrder);
        if (!fetched) {
            // An empty repetition ends the folder in good order.
            result = fetchedInOrder && result;
            return false;
        }
    }
    if (!m_stop) {
        putSyncStatus("Getting changes from the server...");
        const bool downloaded = doDownloadFiles(folder);
        uiPostEvent(STOP_RT, "Getting Changes from the server", 0, false);
        if (!downloaded) {
            result = false;
            return false;
        }
    }
    if (m_stop)
        return true;
    if (!folderStillSame(folder)) {
        result = false;
        return false;
    }
    putSyncStatus("Moving Files to Sync Folder...");
    result = doEndSync(folder);
    uiPostEvent(STOP_RT, "Processing Changes", 0, false);
    return true;
}

bool FSWorker::doGetSyncFolderList(bool& result) {
    syncLogger().trace(">>>> STEP 1. Getting List of Folders to Sync from Server");
    std::vector<std::string> paths;
    if (m_syncDB)
        m_syncDB->getExternalPaths(paths);
    if (m_myFilesDisabled && paths.empty()) {
        syncLogger().debug("doGetSyncFolderList My Files Disabled and no External Automatic Sync Paths Found, "
                           "Nothing to Sync");
        return true;
    }
    return requestSyncFolders("doGetSyncFolderList",
                              "/app/sync/getsyncfolderlist?v=1&friendly=" + Cirvault::encodeFormValue(m_friendlyName),
                              pathsForm(paths), false, result);
}

bool FSWorker::doGetSyncFolderStatusSet(bool& result) {
    Poco::Logger& log = syncLogger();
    log.trace(">>>> STEP 1. Getting Sync Folder Status Set because Limit Paths Set");
    std::vector<std::string> paths;
    if (m_syncDB) {
        if (!m_myFilesDisabled)
            m_syncDB->getLimitPaths(paths);
        m_syncDB->getExternalPaths(paths);
    }
    if (paths.empty()) {
        log.debug("doGetSyncFolderStatusSet Limit folders enabled, but no Limited Paths Found, Nothing to Sync");
        return true;
    }
    log.debug("doGetSyncFolderStatusSet Limit folders enabled, Found " + Poco::NumberFormatter::format(paths.size()) +
              " Limited Paths Found.. Getting Sync Folder Status Set...");
    return requestSyncFolders("doGetSyncFolderStatusSet", "/app/sync/getsyncfolderstatusset", "v=1&" + pathsForm(paths),
                              true, result);
}

bool FSWorker::requestSyncFolders(const std::string& fn, const std::string& pathAndQuery, const std::string& body,
                                  bool limited, bool& result) {
    Poco::Logger& log = syncLogger();
    if (!m_connector || !m_connector->isAuthenticated()) {
        log.error(fn + " ERROR Preparing HTTP");
        return false;
    }

    Cirvault::CVRequest request = Cirvault::CVRequest::post(fn, pathAndQuery);
    request.append(body);
    request.recordName = SYNC_FOLDER_RECORD;
    request.requireOK = true;
    request.keepBody = true;
    request.maxReplyBytes = Cirvault::SYNC_FOLDER_LIST_MAX_REPLY_BYTES;
    logRequestLine(Poco::Net::HTTPRequest(Poco::Net::HTTPRequest::HTTP_POST, pathAndQuery,
                                          Poco::Net::HTTPMessage::HTTP_1_1));

    Cirvault::CVReply reply;
    bool exchanged = false;
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (setupHTTPProps(session)) {
        request.session = session.get();
        exchanged = m_connector->perform(request, reply);
    } else {
        reply.failed = true;
        reply.error = "No session for the server URL";
    }

    if (!exchanged && reply.received && reply.status() != 200) {
        if (limited)
            log.error(fn + " Bad HTTP Status, Timeout? " + "; res.getStatus() = " +
                      Poco::NumberFormatter::format(reply.status()));
        else
            log.error(fn + " Bad HTTP Status, Timeout? ");
        m_loggedIn = false;
        return false;
    }
    if (reply.tooLarge) {
        log.error(fn + " Bad response Get Content Length ");
        m_loggedIn = false;
        return false;
    }
    if (reply.failed && !reply.parseError) {
        // The exchange itself broke: try the session again at once.
        log.error(fn + "Poco Exception caught : " + reply.error + " " + reply.errorClass);
        if (m_loggedIn && !m_connector->Authenticate(false, true))
            m_loggedIn = false;
        return false;
    }
    if (reply.parseError) {
        // Read as a reply without records or meta.
        log.error(fn + " " + reply.error);
        reply.records.clear();
        reply.meta.clear();
    }

    for (const RecordPtr& meta : reply.meta) {
        if (meta && meta->get("allowsync") == "0") {
            log.error(fn + (limited ? " Sync Disabled, Skipping.. " : " Sync Disabled from Server, Skipping.. "));
            result = false;
            return false;
        }
    }

    if (!reply.records.empty()) {
        std::string message;
        // A folder that goes takes its records along: those of its held
        // files are kept aside first.
        const std::vector<std::pair<std::string, FSSyncRecordPtr>> placed = placedOfHeld();
        // The clean-up of folders no longer shared judges by their records.
        keepRecordsOfUnsharedFolders(reply.records);
        if (!m_syncDB || !m_syncDB->updateSyncFolderList(reply.records, m_syncFolders, m_teamFolderAccount, message)) {
            // Without the stored folders brought in line nothing is synced.
            log.error(fn + " ERROR Storing the sync folder list");
            m_syncFolders.clear();
            return false;
        }
        keepStaleCopies(placed);
        if (!message.empty())
            uiPostEvent(SHOW_NOTIFICATION, message, 0, false);
        m_serverChecked = true;
        result = true;
        return true;
    }

    if (reply.body.find("Authentication Failed") != std::string::npos ||
        reply.body.find("AuthenticationFailed") != std::string::npos) {
        log.error(fn + "Authentication Failed : Logging back in");
        if (m_loggedIn && !m_connector->Authenticate(true, true))
            m_loggedIn = false;
        return false;
    }

    if (limited) {
        reportError(NoSyncFoldersErrorCode().getCode(), "", "", FSActivity::TYPE_ERROR, true);
    } else {
        log.error(fn + "GetSyncDelta Returned : " + reply.body);
        log.error(fn + " Sync Folder List is empty from Server.. Maybe no realtime folders are enabled for syncing..");
    }
    return true;
}

} // namespace Sync
} // namespace Orvane
