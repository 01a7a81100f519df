// Small members of the sync worker that most steps of the cycle use: the
// error report, the HTTP sessions of the worker's own requests, the in-use
// test of a local file and the lookups with which a server pass recognises
// what the local pass of the same cycle sent.
#include "FSWorker.h"

#include "CloudPath.h"
#include "ContentSum.h"
#include "ErrorCodes.h"
#include "FSEvents.h"
#include "FSRecordPathCheck.h"
#include "FSUtil.h"
#include "UtilEscape.h"
#include "UtilPath.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // An upload a run before began is known by its bytes alone
    // (earlierUploadArrived), once they have been fetched, unless the
    // server confirmed it: then it is the server's version while the item
    // is as that upload created it (no change since its creation, so no
    // other client's version of the same size and second either) and has
    // the size and time that were sent.
    if (!m_uploadedList.count(remotePath)) {
        const auto confirmed = m_confirmedEarlier.find(remotePath);
        if (confirmed == m_confirmedEarlier.end() || record.getType() != 1 ||
            record.getCreateVersion() != record.getUpdateVersion() ||
            record.getCreatePeer() != record.getUpdatePeer() || confirmed->second.state.size != record.getSize() ||
            secondsOfUtcTime(confirmed->second.state.modified) != secondsOfUtcTime(record.getModified()))
            return false;
        sentState = confirmed->second.state;
        if (sentSum)
            *sentSum = confirmed->second.sum;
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
}

const std::string FSWorker::SENT_SECTION = "SENTFILE";
const std::string FSWorker::EARLIER_SECTION = "SENTEARLIER";
const std::string FSWorker::CONFIRMED_SECTION = "SENTCONFIRMED";
const char* const FSWorker::CONFIRMED_JOURNAL = "confirmed.journal";

namespace {

std::string sendingRowValue(const FSWorker::SentRow& row) {
    const FSFileState& state = row.state;
    return std::to_string(state.size) + " " + std::to_string(state.modified) + " " + std::to_string(state.changed) +
           " " + std::to_string(state.inode) + (row.sum.empty() ? std::string() : " " + row.sum);
}

// A row as stored; false when it cannot be read (a checksum is optional:
// rows of an older version have none).
bool readSendingRow(const std::string& value, FSWorker::SentRow& row) {
    std::istringstream in(value);
    FSFileState& state = row.state;
    if (!(in >> state.size >> state.modified >> state.changed >> state.inode))
        return false;
    std::string sum;
    if (in >> sum) {
        if (!Orvane::Util::isContentSumText(sum))
            return false;
        row.sum = sum;
    }
    std::string rest;
    return !(in >> rest);
}

// The rows of EARLIER_SECTION kept for one path, one text each.
std::vector<std::string> splitEarlierRows(const std::string& value) {
    std::vector<std::string> rows;
    std::size_t begin = 0;
    while (begin <= value.size()) {
        const std::size_t end = std::min(value.find(';', begin), value.size());
        if (end > begin)
            rows.push_back(value.substr(begin, end - begin));
        begin = end + 1;
    }
    return rows;
}

// One row of EARLIER_SECTION: "size modified changed inode sum since" (sum
// "-" when not known), or a row of SENT_SECTION's form, whose time is not
// known yet (0).
bool readEarlierRow(const std::string& text, FSWorker::SentRow& row) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    if (words.size() != 6)
        return readSendingRow(text, row);
    std::string sending = words[0] + " " + words[1] + " " + words[2] + " " + words[3];
    if (words[4] != "-")
        sending += " " + words[4];
    if (!readSendingRow(sending, row) || words[5].find_first_not_of("0123456789") != std::string::npos ||
        words[5].size() > 18)
        return false;
    row.since = std::stoll(words[5]);
    return true;
}

std::string earlierRowsValue(const std::vector<FSWorker::SentRow>& rows) {
    std::string value;
    for (const FSWorker::SentRow& row : rows) {
        const FSFileState& state = row.state;
        if (!value.empty())
            value += ";";
        value += std::to_string(state.size) + " " + std::to_string(state.modified) + " " +
                 std::to_string(state.changed) + " " + std::to_string(state.inode) + " " +
                 (row.sum.empty() ? std::string("-") : row.sum) + " " + std::to_string(row.since);
    }
    return value;
}

// The checksum of a small file read while it stays in the state given;
// empty when it is larger, cannot be read or changed meanwhile. Read here
// in small pieces on the stack: the file is small, and a failed read only
// leaves the row without its checksum.
std::string sumAhead(const std::string& path, const FSFileState& state) {
    if (state.size > FSWorker::SUM_AHEAD_BYTES)
        return std::string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    Cirvault::ContentSum sum;
    char buffer[16384];
    std::int64_t left = state.size;
    while (left > 0) {
        const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof buffer)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sum.update(buffer, static_cast<std::size_t>(n));
        left -= n;
    }
    ::close(fd);
    FSFileState after;
    if (left != 0 || !fileStateOf(path, after) || !sameFileState(after, state))
        return std::string();
    return sum.text();
}

// A server path as a line of the journal of confirmed uploads writes it.
std::string confirmedJournalPath(const std::string& path) {
    std::string text;
    text.reserve(path.size());
    for (const char c : path) {
        if (c == '\\')
            text += "\\\\";
        else if (c == '\n')
            text += "\\n";
        else
            text += c;
    }
    return text;
}

// The rows of a journal of confirmed uploads' text, in its order; a line
// that cannot be read, and a last line without its end (torn by a kill),
// give none.
std::vector<std::pair<std::string, std::string>> confirmedJournalRows(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        // Five fields of the row, then the path.
        std::size_t at = 0;
        for (int field = 0; field < 5 && at != std::string::npos; ++field)
            at = line.find(' ', field == 0 ? 0 : at + 1);
        FSWorker::SentRow row;
        if (at == std::string::npos || !readSendingRow(line.substr(0, at), row) || row.sum.empty())
            continue;
        std::string path;
        bool whole = true;
        for (std::size_t i = at + 1; i < line.size(); ++i) {
            if (line[i] != '\\') {
                path += line[i];
            } else if (i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == 'n')) {
                path += line[i + 1] == 'n' ? '\n' : '\\';
                ++i;
            } else {
                whole = false;
                break;
            }
        }
        if (whole && !path.empty())
            rows.emplace_back(path, line.substr(0, at));
    }
    return rows;
}

} // namespace

void FSWorker::rememberSending(const std::string& remotePath, const FSFileState& state, const std::string& sum) {
    SentRow row{state, sum};
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        const auto stored = m_sendingRows.find(remotePath);
        // A row stored ahead holds the checksum of the file in that state
        // already; the read's own is the same.
        if (stored != m_sendingRows.end() && sameFileState(stored->second.state, state) &&
            (sum.empty() || stored->second.sum == sum))
            return;
        m_sendingRows[remotePath] = row;
    }
    if (m_syncDB)
        m_syncDB->setConfigValue(SENT_SECTION, remotePath, sendingRowValue(row));
}

std::string FSWorker::sumStoredAhead(const std::string& remotePath, const FSFileState& state) {
    std::lock_guard<std::mutex> lock(m_uploadedListMutex);
    const auto stored = m_sendingRows.find(remotePath);
    if (stored == m_sendingRows.end() || !sameFileState(stored->second.state, state))
        return std::string();
    return stored->second.sum;
}

std::size_t FSWorker::storeSendingRowsAhead(std::size_t first) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::pair<std::string, SentRow>> states;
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
        const std::string remotePath = FSSyncDB::convertToLinuxPath(record->getFullPath());
        {
            std::lock_guard<std::mutex> lock(m_uploadedListMutex);
            const auto stored = m_sendingRows.find(remotePath);
            if (stored != m_sendingRows.end() && sameFileState(stored->second.state, state))
                continue;
        }
        states.emplace_back(remotePath, SentRow{state, sumAhead(localPath, state)});
    }
    for (const auto& [remotePath, row] : states)
        rows.emplace_back(remotePath, sendingRowValue(row));
    // Known as stored only once they are: an upload that finds no stored
    // row for its state writes its own.
    if (!rows.empty() && m_syncDB && m_syncDB->setConfigValues(SENT_SECTION, rows)) {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        for (const auto& [remotePath, row] : states)
            m_sendingRows[remotePath] = row;
    }
    return i;
}

void FSWorker::forgetSending(const std::string& remotePath) {
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        if (!m_sendingRows.erase(remotePath))
            return;
    }
    if (m_syncDB)
        m_syncDB->deleteConfigValue(SENT_SECTION, remotePath);
}

void FSWorker::loadSentBefore() {
    if (!m_syncDB)
        return;
    const std::int64_t now = m_clock->now().epochTime();
    std::map<std::string, std::vector<SentRow>> earlier;
    std::set<std::string> changed;
    for (const auto& [remotePath, value] : m_syncDB->getConfigValues(EARLIER_SECTION)) {
        std::vector<SentRow> rows;
        bool whole = true;
        for (const std::string& text : splitEarlierRows(value)) {
            SentRow row;
            // A row that cannot be read recognises nothing.
            if (readEarlierRow(text, row) && row.state.inode != 0) {
                rows.push_back(row);
            } else {
                whole = false;
                syncLogger().warning("FS Unreadable upload row ignored: " + Util::escapeControls(remotePath));
            }
        }
        if (!whole)
            changed.insert(remotePath);
        earlier[remotePath] = std::move(rows);
    }
    // The last run's rows join the earlier ones of their path (an earlier
    // run's upload of the path may still land after them), stored before
    // they leave SENT_SECTION: a kill in between leaves them in both, and
    // the next start finds them there and adds nothing twice.
    const std::vector<std::pair<std::string, std::string>> sent = m_syncDB->getConfigValues(SENT_SECTION);
    for (const auto& [remotePath, value] : sent) {
        SentRow row;
        if (!readSendingRow(value, row) || row.state.inode == 0) {
            syncLogger().warning("FS Unreadable upload row ignored: " + Util::escapeControls(remotePath));
            continue;
        }
        std::vector<SentRow>& rows = earlier[remotePath];
        const bool known = std::any_of(rows.begin(), rows.end(), [&row](const SentRow& kept) {
            return sameFileState(kept.state, row.state) && kept.sum == row.sum;
        });
        if (!known) {
            rows.push_back(row);
            changed.insert(remotePath);
        }
    }
    // Rows of the previous form get the time they are first seen; rows no
    // version matched for EARLIER_ROW_SECONDS go.
    for (auto& [remotePath, rows] : earlier) {
        for (auto it = rows.begin(); it != rows.end();) {
            if (it->since == 0) {
                it->since = now;
                changed.insert(remotePath);
            }
            if (now - it->since > EARLIER_ROW_SECONDS) {
                syncLogger().information("FS The row of an upload begun " +
                                         std::to_string((now - it->since) / (24 * 3600)) +
                                         " days ago was never matched by a server version and goes: " +
                                         Util::escapeControls(remotePath));
                it = rows.erase(it);
                changed.insert(remotePath);
            } else {
                ++it;
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> stored;
    std::vector<std::string> emptied;
    for (const std::string& remotePath : changed) {
        const std::vector<SentRow>& rows = earlier[remotePath];
        if (rows.empty())
            emptied.push_back(remotePath);
        else
            stored.emplace_back(remotePath, earlierRowsValue(rows));
    }
    for (auto it = earlier.begin(); it != earlier.end();)
        it = it->second.empty() ? earlier.erase(it) : std::next(it);
    if ((stored.empty() || m_syncDB->setConfigValues(EARLIER_SECTION, stored)) && !sent.empty()) {
        std::vector<std::string> names;
        for (const auto& row : sent)
            names.push_back(row.first);
        m_syncDB->deleteConfigValues(SENT_SECTION, names);
    }
    if (!emptied.empty())
        m_syncDB->deleteConfigValues(EARLIER_SECTION, emptied);
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        m_sendingRows.clear();
        m_sentBefore = std::move(earlier);
    }
    loadConfirmedBefore();
}

void FSWorker::forgetAllSending() {
    std::vector<std::string> names;
    std::vector<std::string> confirmed;
    std::vector<std::pair<std::string, std::string>> earlierKept;
    std::vector<std::string> earlierEmptied;
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        for (const auto& row : m_sendingRows)
            names.push_back(row.first);
        m_sendingRows.clear();
        confirmed.assign(m_confirmedRows.begin(), m_confirmedRows.end());
        // An upload a run before had confirmed was on the server before
        // the pass began: the pass has shown it, or a later version. The
        // row that would know it by its bytes alone, should it still
        // arrive, has no upload left to wait for.
        for (const auto& entry : m_confirmedEarlier) {
            const std::string& remotePath = entry.first;
            const auto& sent = entry.second;
            const auto rows = m_sentBefore.find(remotePath);
            if (rows == m_sentBefore.end())
                continue;
            const std::size_t before = rows->second.size();
            rows->second.erase(std::remove_if(rows->second.begin(), rows->second.end(),
                                              [&sent](const SentRow& row) {
                                                  return sameFileState(row.state, sent.state) && row.sum == sent.sum;
                                              }),
                               rows->second.end());
            if (rows->second.size() == before)
                continue;
            if (rows->second.empty()) {
                earlierEmptied.push_back(remotePath);
                m_sentBefore.erase(rows);
            } else {
                earlierKept.emplace_back(remotePath, earlierRowsValue(rows->second));
            }
        }
    }
    if (m_syncDB && !names.empty())
        m_syncDB->deleteConfigValues(SENT_SECTION, names);
    if (m_syncDB && !earlierKept.empty())
        m_syncDB->setConfigValues(EARLIER_SECTION, earlierKept);
    if (m_syncDB && !earlierEmptied.empty())
        m_syncDB->deleteConfigValues(EARLIER_SECTION, earlierEmptied);
    forgetConfirmed(confirmed);
}

void FSWorker::rememberConfirmed(const std::string& remotePath, const SentRow& row) {
    if (!m_syncDB)
        return;
    const std::string value = sendingRowValue(row);
    std::lock_guard<std::mutex> lock(m_confirmedMutex);
    // Never made where the data folder was: its rows are then stored one
    // by one, in the database the sync opened.
    const bool dataFolderWent = m_dataFolderWatch && !m_dataFolderWatch->same();
    if (m_confirmedJournal < 0 && !m_confirmedJournalFailed && !dataFolderWent) {
        m_confirmedJournal = ::open((m_dataPath + "/" + CONFIRMED_JOURNAL).c_str(),
                                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        m_confirmedJournalFailed = m_confirmedJournal < 0;
        if (m_confirmedJournalFailed)
            syncLogger().error("The journal of confirmed uploads cannot be written; their rows are stored one by one");
    }
    // One write of the whole line: a kill leaves it whole or torn, and a
    // torn line is the last one.
    const std::string line = value + " " + confirmedJournalPath(remotePath) + "\n";
    bool journalled = false;
    if (m_confirmedJournal >= 0 && !m_confirmedJournalFailed) {
        journalled = ::write(m_confirmedJournal, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        // A line cut short stays the journal's last: no line follows it.
        if (!journalled) {
            m_confirmedJournalFailed = true;
            syncLogger().error("The journal of confirmed uploads cannot be written; their rows are stored one by one");
        }
    }
    if (journalled) {
        m_confirmedPending.emplace_back(remotePath, value);
    } else if (!m_syncDB->setConfigValues(CONFIRMED_SECTION, {{remotePath, value}})) {
        syncLogger().warning("FS The confirmed upload was not recorded; after a restart it is known by its bytes: " +
                             Util::escapeControls(remotePath));
        return;
    }
    std::lock_guard<std::mutex> listLock(m_uploadedListMutex);
    m_confirmedRows.insert(remotePath);
}

void FSWorker::storeConfirmedRows() {
    std::lock_guard<std::mutex> lock(m_confirmedMutex);
    if (m_confirmedPending.empty() || !m_syncDB)
        return;
    if (!m_syncDB->setConfigValues(CONFIRMED_SECTION, m_confirmedPending)) {
        syncLogger().warning("FS The confirmed uploads of " + std::to_string(m_confirmedPending.size()) +
                             " file(s) stay in their journal; the next start stores them");
        return;
    }
    m_confirmedPending.clear();
    if (m_confirmedJournal >= 0 && ::ftruncate(m_confirmedJournal, 0) != 0)
        syncLogger().warning("FS The journal of confirmed uploads could not be emptied; the next start reads it");
}

void FSWorker::closeConfirmedJournal() {
    storeConfirmedRows();
    std::lock_guard<std::mutex> lock(m_confirmedMutex);
    if (m_confirmedJournal < 0)
        return;
    ::close(m_confirmedJournal);
    m_confirmedJournal = -1;
    if (m_confirmedPending.empty())
        ::unlink((m_dataPath + "/" + CONFIRMED_JOURNAL).c_str());
}

void FSWorker::storeJournalledConfirmed() {
    // This run's own rows first (should it have written any), so that the
    // journal read here is one no descriptor still writes.
    closeConfirmedJournal();
    const std::string path = m_dataPath + "/" + CONFIRMED_JOURNAL;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    // The last of several rows of a path counts (a later upload of it).
    const std::vector<std::pair<std::string, std::string>> rows = confirmedJournalRows(text.str());
    if (rows.empty() || m_syncDB->setConfigValues(CONFIRMED_SECTION, rows))
        ::unlink(path.c_str());
    else
        syncLogger().warning("FS The journal of confirmed uploads could not be stored; it is read again at the next "
                             "start");
}

void FSWorker::loadConfirmedBefore() {
    if (!m_syncDB)
        return;
    storeJournalledConfirmed();
    std::lock_guard<std::mutex> lock(m_uploadedListMutex);
    m_confirmedEarlier.clear();
    for (const auto& [remotePath, value] : m_syncDB->getConfigValues(CONFIRMED_SECTION)) {
        m_confirmedRows.insert(remotePath);
        SentRow row;
        // A row that cannot be read recognises nothing: the upload is
        // known by its bytes (its row of SENT_SECTION) as before.
        if (!readSendingRow(value, row) || row.state.inode == 0 || row.sum.empty()) {
            syncLogger().warning("FS Unreadable confirmed upload row ignored: " + Util::escapeControls(remotePath));
            continue;
        }
        m_confirmedEarlier[remotePath] = row;
    }
}

void FSWorker::forgetConfirmed(const std::vector<std::string>& remotePaths) {
    // A row still in the journal goes into the database first, so that the
    // journal, read again after a kill, cannot bring it back.
    storeConfirmedRows();
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        for (const std::string& remotePath : remotePaths) {
            if (m_confirmedRows.erase(remotePath))
                names.push_back(remotePath);
            m_confirmedEarlier.erase(remotePath);
        }
    }
    if (m_syncDB && !names.empty())
        m_syncDB->deleteConfigValues(CONFIRMED_SECTION, names);
}

bool FSWorker::earlierUploadArrived(const FSSyncRecord& record, const std::string& localPath,
                                    const std::string& staging, bool& newer, FSFileState& local, std::string& sum,
                                    SentRow& matched) {
    newer = false;
    local = FSFileState();
    sum.clear();
    if (record.getType() != 1 || staging.empty() || localPath.empty())
        return false;
    std::vector<SentRow> rows;
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        const auto found = m_sentBefore.find(FSSyncDB::convertToLinuxPath(record.getFullPath()));
        if (found == m_sentBefore.end())
            return false;
        rows = found->second;
    }
    // Only a file at the path can be newer than the upload: where none is,
    // the server's version comes down as any other.
    FSFileState here;
    FSFileState fetched;
    struct stat st;
    if (!fileStateOf(localPath, here) || ::lstat(staging.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !fileStateOf(staging, fetched) || fetched.size != record.getSize())
        return false;
    // The rows whose read the local file still is are looked at first: of
    // two uploads of the same bytes, that one is in step.
    std::stable_partition(rows.begin(), rows.end(),
                          [&here](const SentRow& row) { return sameFileState(here, row.state); });
    std::string fetchedSum;
    for (const SentRow& row : rows) {
        if (row.state.size != fetched.size)
            continue;
        const bool stillRead = sameFileState(here, row.state);
        if (!row.sum.empty()) {
            if (fetchedSum.empty()) {
                fetchedSum = stagedSum(staging);
                if (fetchedSum.empty() &&
                    !Orvane::Util::getFileContentSum(staging, fetchedSum, 0, fetched.size, nullptr))
                    return false;
            }
            if (!Orvane::Util::sameContentSum(fetchedSum, row.sum))
                continue;
        } else if (!stillRead || !sameFileBytes(localPath, staging)) {
            // Without the checksum only the file that was read tells the bytes.
            continue;
        }
        newer = !stillRead;
        if (stillRead) {
            local = here;
            sum = row.sum;
        }
        matched = row;
        return true;
    }
    return false;
}

bool FSWorker::newerVersionInStep(const FSSyncRecord& record, const std::string& localPath) {
    FSFileState here;
    if (!m_syncDB || !fileStateOf(localPath, here))
        return false;
    const FSSyncRecordPtr stored = m_syncDB->getFSSyncRecord(record.getFullPath());
    return stored && stored->getType() == 1 && stored->localFileUnchanged(here);
}

void FSWorker::forgetEarlierUpload(const std::string& remotePath) {
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        if (!m_sentBefore.erase(remotePath))
            return;
    }
    if (m_syncDB)
        m_syncDB->deleteConfigValue(EARLIER_SECTION, remotePath);
}

void FSWorker::forgetEarlierRow(const std::string& remotePath, const SentRow& row) {
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        const auto found = m_sentBefore.find(remotePath);
        if (found == m_sentBefore.end())
            return;
        std::vector<SentRow>& rows = found->second;
        const auto same = std::find_if(rows.begin(), rows.end(), [&row](const SentRow& kept) {
            return sameFileState(kept.state, row.state) && kept.sum == row.sum && kept.since == row.since;
        });
        if (same == rows.end())
            return;
        rows.erase(same);
    }
    storeEarlierRows(remotePath);
}

void FSWorker::storeEarlierRows(const std::string& remotePath) {
    std::string value;
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        const auto found = m_sentBefore.find(remotePath);
        if (found != m_sentBefore.end() && found->second.empty())
            m_sentBefore.erase(found);
        else if (found != m_sentBefore.end())
            value = earlierRowsValue(found->second);
    }
    if (!m_syncDB)
        return;
    if (value.empty())
        m_syncDB->deleteConfigValue(EARLIER_SECTION, remotePath);
    else
        m_syncDB->setConfigValue(EARLIER_SECTION, remotePath, value);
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
