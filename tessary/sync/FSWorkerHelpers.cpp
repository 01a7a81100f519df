// Small members of the sync worker that most steps of the cycle use: the
// error report, the HTTP sessions of the worker's own requests, the in-use
// test of a local file and the lookups with which a server pass recognises
// what the local pass of the same cycle sent.
#include "FSWorker.h"

#include "CloudPath.h"
#include "ErrorCodes.h"
#include "FSEvents.h"
#include "FSRecordPathCheck.h"
#include "FSUtil.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Timespan.h>

#include <sstream>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

// Whether the class of the exception a failed exchange caught says that no
// answer came: a failure of the network layer (refused, reset or dropped
// connection, unknown host, TLS) or a time-out. An empty class means the
// server answered.
bool isConnectionFailure(const std::string& errorClass) {
    return containsNetworkException(errorClass) || errorClass.find("Net") != std::string::npos ||
           errorClass.find("Timeout") != std::string::npos;
}

} // namespace

void FSWorker::reportError(const std::string& message, const std::string& path, const std::string& friendly,
                           FSActivity::Type type, bool notify) {
    syncLogger().error("ERROR: " + message + " Path: " + path);
    {
        // The reason a record held back at the apply gives: the first
        // message since it was cleared, the most specific one.
        std::lock_guard<std::mutex> lock(m_failedMutex);
        if (m_firstReported.empty())
            m_firstReported = message;
    }
    if (notify)
        uiPostEvent(SHOW_NOTIFICATION, message, 0, false);
    FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, type, message, path, friendly);
    if (m_syncDB)
        m_syncDB->activityAdd(entry);
    uiPostEvent(REFRESH_STATS, "", 0, false);
}

bool FSWorker::promptAfterFailedSignIn(Poco::Logger& failLog, const std::string& failedText) {
    if (m_connector->is2FARequired() || m_connector->isBadLogin() || m_connector->isDevAuthCodeRequired() ||
        m_connector->isDevAuthInvalidCode()) {
        m_loggedIn = false;
        failLog.error(failedText);
        const std::string error = m_connector->getLastError();
        noteSignIn(SignInState::Refused, error);
        uiPostEvent(SHOW_NOTIFICATION, "Login Failed, relogin " + error, 2, false);
        uiPostEvent(SHOW_2FA_DIALOG, "", 0, false);
        return true;
    }
    if (m_connector->isDevAuthSessionTimeout()) {
        m_loggedIn = false;
        syncLogger().error("Device Auth Code Session Timeout");
        noteSignIn(SignInState::Refused, DEVICE_SESSION_TIMEOUT_TEXT);
        uiPostEvent(SHOW_NOTIFICATION, "Device Session Timedout, relogin", 2, false);
        uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0, false);
        return true;
    }
    return false;
}

FSWorker::SignInState FSWorker::signInState(std::string& error) const {
    std::lock_guard<std::mutex> lock(m_signInMutex);
    error = m_signInError;
    return m_signInState;
}

void FSWorker::noteSignIn(SignInState state, const std::string& error) {
    std::lock_guard<std::mutex> lock(m_signInMutex);
    m_signInState = state;
    m_signInError = state == SignInState::SignedIn ? std::string() : error;
}

void FSWorker::noteFailedSignIn(const std::string& error, const std::string& errorClass) {
    noteSignIn(isConnectionFailure(errorClass) ? SignInState::Unreachable : SignInState::Failed, error);
}

bool FSWorker::setupHTTPProps(std::unique_ptr<Poco::Net::HTTPClientSession>& session) {
    session.reset();
    if (!m_connector) {
        syncLogger().error("setupHTTPProps No server connection");
        return false;
    }
    // The connector's own session: the same TLS context and proxy rule as
    // every other request of the account.
    try {
        session = m_connector->createSession();
    } catch (const Poco::Exception& e) {
        syncLogger().error("setupHTTPProps ERROR " + e.displayText());
        return false;
    }
    session->setTimeout(Poco::Timespan(HTTP_TIMEOUT_SECS, 0));
    return true;
}

void FSWorker::logRequestLine(const Poco::Net::HTTPRequest& request) {
    // The path and query only: the headers carry the session cookies.
    syncLogger().debug("Req : " + request.getURI());
}

bool FSWorker::inUse(const std::string& path) {
    if (!fileInUse(path))
        return false;
    Poco::Logger::get("FSWorker::inUse")
        .trace(SkipFileInUseErrorCode().getCode() + " FCA: Ignore file that cannot be opened for reading: " + path);
    return true;
}

bool FSWorker::inSendList(const std::string& path, bool byParent) {
    for (const DataSync::DataSyncRecordPtr& base : m_fileSendList) {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        if (!record)
            continue;
        if ((byParent ? record->getLocalParent() : record->getLocalFullPath()) == path) {
            syncLogger().debug("FS inSendList : " + path);
            return true;
        }
    }
    return false;
}

bool FSWorker::inUploadedList(const std::string& localPath) {
    const std::string stdPath = FSSyncDB::convertToStdPath(localPath);
    const std::string remotePath =
        CloudPath::translateToRemotePath(m_settings.empty() || !m_settings[0] ? std::string() : m_settings[0]->get("profile"),
                                         stdPath, m_networkFolderName, m_teamFolderName, m_teamFolderAccount, false);
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        found = !remotePath.empty() && m_uploadedList.count(remotePath) > 0;
    }
    if (found)
        syncLogger().debug("FS in Uploaded List : " + stdPath);
    return found;
}

bool FSWorker::ownUpload(const FSSyncRecord& record, FSFileState& sentState, std::string* sentSum) {
    sentState = FSFileState();
    if (sentSum)
        sentSum->clear();
    const std::string remotePath = FSSyncDB::convertToLinuxPath(record.getFullPath());
    std::lock_guard<std::mutex> lock(m_uploadedListMutex);
    if (!m_uploadedList.count(remotePath)) {
        // An upload of the run before: the server's version is it only
        // with the size and time sent. It completed only if the file was
        // unchanged at the end of its read, so what went up is the file
        // in the state its read began with; a change since makes the
        // local file differ from the record, and it goes up again.
        const auto before = m_sentBefore.find(remotePath);
        if (record.getType() != 1 || before == m_sentBefore.end() || before->second.size != record.getSize() ||
            secondsOfUtcTime(before->second.modified) != secondsOfUtcTime(record.getModified()))
            return false;
        // Only while the file that was read is still here (the same inode at
        // the record's place): in a folder that is not the one it was sent
        // from (a copy taken up afresh) or where it is gone, the server's
        // version is not in step with anything here and comes down as any
        // other server file.
        const std::string joined = joinChecked(m_syncPath, record.getLocalFullPath());
        const std::string local = joined.empty() ? std::string() : placeOf(joined);
        FSFileState here;
        if (local.empty() || !fileStateOf(local, here) || here.inode != before->second.inode)
            return false;
        syncLogger().debug("FS Own upload of the run before found on the server: " + record.getLocalFullPath());
        sentState = before->second;
        return true;
    }
    const auto sent = m_uploadedFiles.find(remotePath);
    if (record.getType() != 1 || sent == m_uploadedFiles.end())
        return true;
    if (sent->second.state.size != record.getSize() ||
        secondsOfUtcTime(sent->second.state.modified) != secondsOfUtcTime(record.getModified())) {
        syncLogger().debug("FS Changed on the server after its upload: " + record.getLocalFullPath());
        return false;
    }
    if (sent->second.steady) {
        sentState = sent->second.state;
        if (sentSum)
            *sentSum = sent->second.sum;
    } else {
        sentState.modified = FSSyncRecord::LOCAL_DIFFERS;
        syncLogger().debug("FS Changed while it was sent, not in step: " + record.getLocalFullPath());
    }
    return true;
}

bool FSWorker::sentUnchanged(const FSSyncRecord& record, const std::string& localPath) {
    SentFile sent;
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        const auto found = m_uploadedFiles.find(FSSyncDB::convertToLinuxPath(record.getFullPath()));
        if (found == m_uploadedFiles.end())
            return false;
        sent = found->second;
    }
    FSFileState now;
    return sent.steady && fileStateOf(localPath, now) && sameFileState(now, sent.state);
}

void FSWorker::forgetUpload(const std::string& remotePath) {
    // The row stays until the pass has stored the record it brought back
    // (forgetAllSending): a kill before that still finds it.
    std::lock_guard<std::mutex> lock(m_uploadedListMutex);
    m_uploadedList.erase(remotePath);
    m_uploadedFiles.erase(remotePath);
    m_sentBefore.erase(remotePath);
}

const std::string FSWorker::SENT_SECTION = "SENTFILE";

namespace {

std::string sendingRowValue(const FSFileState& state) {
    return std::to_string(state.size) + " " + std::to_string(state.modified) + " " + std::to_string(state.changed) +
           " " + std::to_string(state.inode);
}

} // namespace

void FSWorker::rememberSending(const std::string& remotePath, const FSFileState& state) {
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        const auto stored = m_sendingRows.find(remotePath);
        if (stored != m_sendingRows.end() && sameFileState(stored->second, state))
            return;
        m_sendingRows[remotePath] = state;
    }
    if (m_syncDB)
        m_syncDB->setConfigValue(SENT_SECTION, remotePath, sendingRowValue(state));
}

std::size_t FSWorker::storeSendingRowsAhead(std::size_t first) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::pair<std::string, FSFileState>> states;
    std::size_t i = first;
    for (; i < m_fileSendList.size() && states.size() < SENDING_ROWS_AHEAD; ++i) {
        FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(m_fileSendList[i]);
        if (!record || record->getType() != 1 || record->getDeleted() == 1 || record->getDeferredDelete() == 1 ||
            record->getRenamed() == 1 || record->getLocalFullPath().empty())
            continue;
        const std::string localPath = joinChecked(m_syncPath, record->getLocalFullPath());
        FSFileState state;
        if (localPath.empty() || !fileStateOf(localPath, state) || state.inode == 0)
            continue;
        states.emplace_back(FSSyncDB::convertToLinuxPath(record->getFullPath()), state);
    }
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        for (const auto& [remotePath, state] : states) {
            const auto stored = m_sendingRows.find(remotePath);
            if (stored == m_sendingRows.end() || !sameFileState(stored->second, state))
                rows.emplace_back(remotePath, sendingRowValue(state));
        }
    }
    // Known as stored only once they are: an upload that finds no stored
    // row for its state writes its own.
    if (!rows.empty() && m_syncDB && m_syncDB->setConfigValues(SENT_SECTION, rows)) {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        for (const auto& [remotePath, state] : states)
            m_sendingRows[remotePath] = state;
    }
    return i;
}

void FSWorker::forgetSending(const std::string& remotePath) {
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        m_sentBefore.erase(remotePath);
        if (!m_sendingRows.erase(remotePath))
            return;
    }
    if (m_syncDB)
        m_syncDB->deleteConfigValue(SENT_SECTION, remotePath);
}

void FSWorker::loadSentBefore() {
    if (!m_syncDB)
        return;
    std::map<std::string, FSFileState> rows;
    std::set<std::string> names;
    for (const auto& [remotePath, value] : m_syncDB->getConfigValues(SENT_SECTION)) {
        names.insert(remotePath);
        FSFileState state;
        std::istringstream in(value);
        // A row that cannot be read recognises nothing; it goes with the
        // others after the next server pass.
        if (in >> state.size >> state.modified >> state.changed >> state.inode)
            rows[remotePath] = state;
        else
            syncLogger().warning("FS Unreadable upload row ignored: " + remotePath);
    }
    std::lock_guard<std::mutex> lock(m_uploadedListMutex);
    // A row that could not be read holds no state any upload would match.
    for (const std::string& name : names)
        m_sendingRows[name] = FSFileState();
    for (const auto& [remotePath, state] : rows)
        m_sendingRows[remotePath] = state;
    m_sentBefore = std::move(rows);
}

void FSWorker::forgetAllSending() {
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        for (const auto& row : m_sendingRows)
            names.push_back(row.first);
        m_sendingRows.clear();
        m_sentBefore.clear();
    }
    if (m_syncDB)
        m_syncDB->deleteConfigValues(SENT_SECTION, names);
}

bool FSWorker::inRenamedList(const std::string& path) {
    for (const std::string& entry : m_renamedList) {
        if (entry.empty())
            continue;
        // The entry itself or something below it; "/a/bc" is not below "/a/b".
        const std::string folder = entry.back() == '/' ? entry : entry + "/";
        if (path == entry || path.compare(0, folder.size(), folder) == 0) {
            syncLogger().debug("FS in Renamed List : " + path);
            return true;
        }
    }
    return false;
}

} // namespace Sync
} // namespace Orvane
