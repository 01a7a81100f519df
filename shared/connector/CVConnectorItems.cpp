// Operations that change or test one item on the server: delete, rename or
// move, copy, new folder, path test, rename in place and the rename the
// server runs as a background job. Each is one form POST answered by a single
// "command" record; the last error is emptied first and holds the server's
// message after a refusal.
#include "CVConnector.h"
#include "CVConnectorXmlParser.h"

#include "CVDefs.h"

#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace Cirvault {

namespace {

const int ITEM_TIMEOUT_SECONDS = 120;
const int MOVE_TIMEOUT_SECONDS = 600;
const int RENAME_TIMEOUT_SECONDS = 7200;

const std::string COUNT_ERROR_TEXT = "Unexpected XML response. More than the expected records received!";
const std::string NO_AUTH_RENAME_TEXT = "Not authenticated. Cannot rename or move file";
// Marks a refusal of createRemoteFolder that only says the folder is there already.
const std::string FOLDER_EXISTS_CODE = "ZELK-01449";

CVRequest itemRequest(const std::string& op, const std::string& path, const std::string& notAuthenticated,
                      int timeoutSeconds) {
    CVRequest rq = CVRequest::post(op, path);
    rq.notAuthenticatedText = notAuthenticated;
    rq.timeoutSeconds = timeoutSeconds;
    return rq;
}

// What the single "command" record of an item reply says.
struct Verdict {
    bool oneRecord = false;
    bool success = false;
    std::string result;
    std::string message;
};

Verdict readVerdict(const CVReply& reply) {
    Verdict v;
    if (reply.records.size() != 1 || !reply.records[0])
        return v;
    v.oneRecord = true;
    v.result = reply.records[0]->get(RESULT_KEY);
    v.message = reply.records[0]->get(MESSAGE_KEY);
    v.success = v.result == SUCCESS_VALUE;
    return v;
}

void logAt(Poco::Message::Priority priority, const std::string& text) {
    Poco::Logger& log = rootLog();
    if (log.getLevel() >= priority)
        log.log(Poco::Message("root", text, priority));
}

// Sends an item request and judges its reply: true for result "1"; a refusal
// is logged at refusalLevel (or the level refusalLevelFor picks from the
// message) and its message stored as the last error; any other failure leaves
// the last error empty. dumpOnCount adds the parsed records to the log line
// of a reply without exactly one record. networkFault, when given, receives
// CVReply::networkFault.
bool runItem(CVConnector& connector, const CVRequest& rq, Poco::Message::Priority refusalLevel, bool dumpOnCount,
             const std::string& successText, Poco::Message::Priority (*refusalLevelFor)(const std::string&) = nullptr,
             bool* networkFault = nullptr) {
    // The last error is emptied before anything else, the sign-in test
    // included, so that a caller never reads an older operation's text.
    connector.getLastError();
    CVReply reply;
    const bool exchanged = connector.perform(rq, reply);
    if (networkFault)
        *networkFault = reply.networkFault;
    if (!exchanged)
        return false;
    const Verdict v = readVerdict(reply);
    if (!v.oneRecord) {
        rootLog().error(rq.op + " : " + COUNT_ERROR_TEXT);
        if (dumpOnCount)
            printRecords(reply.meta, reply.records);
        return false;
    }
    if (v.success) {
        rootLog().trace(rq.op + " : " + successText);
        return true;
    }
    const Poco::Message::Priority level = refusalLevelFor ? refusalLevelFor(v.message) : refusalLevel;
    logAt(level, rq.op + " : Failed. result=" + v.result + " message: " + v.message);
    connector.setLastError(v.message);
    return false;
}

Poco::Message::Priority createFolderRefusalLevel(const std::string& message) {
    return message.find(FOLDER_EXISTS_CODE) != std::string::npos ? Poco::Message::PRIO_INFORMATION
                                                                   : Poco::Message::PRIO_ERROR;
}

// A date text sent encoded exactly once: callers hand it over plain or
// already encoded, so an encoded text is decoded first. A text whose escapes
// do not decode is encoded as it is.
std::string encodedDate(const std::string& date) {
    std::string plain;
    try {
        Poco::URI::decode(date, plain);
    } catch (const Poco::Exception&) {
        plain = date;
    }
    return encodeFormValue(plain);
}

// The result text read as a signed decimal: leading blanks and a sign, then
// digits up to the first other character; no digits give 0. Clamped to the
// 32-bit range.
int resultNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : static_cast<long long>(INT_MAX);
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value >= limit) {
            value = limit;
            break;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

CVRequest renameRequest(const std::string& op, const std::string& folder, const std::string& oldName,
                        const std::string& newName, int timeoutSeconds) {
    CVRequest rq = itemRequest(op, ORVANE_RENAME_FILE_COMMAND, NO_AUTH_RENAME_TEXT, timeoutSeconds);
    rq.httpVersion = Poco::Net::HTTPMessage::HTTP_1_0;
    rq.addEncoded("path", folder);
    rq.addEncoded("name", oldName);
    rq.addEncoded("newname", newName);
    return rq;
}

// One request of the background rename, with the given time-out.
int sendAsyncRename(CVConnector& connector, const std::string& folder, const std::string& oldName,
                    const std::string& newName, bool async, int timeoutSeconds) {
    connector.getLastError();
    CVRequest rq = renameRequest("sendRenameFileRequestAsync", folder, oldName, newName, timeoutSeconds);
    rq.add("async", async ? "1" : "0");
    CVReply reply;
    if (!connector.perform(rq, reply))
        return 0;
    const Verdict v = readVerdict(reply);
    if (!v.oneRecord) {
        rootLog().error(rq.op + " : " + COUNT_ERROR_TEXT);
        return 0;
    }
    if (v.result == SUCCESS_VALUE) {
        rootLog().trace(rq.op + " : renamed " + oldName + " to " + newName + " in " + folder);
        return 1;
    }
    const int number = resultNumber(v.result);
    if (number != 0)
        return number;
    rootLog().trace(rq.op + " : Failed. result=" + v.result + " message: " + v.message);
    connector.setLastError(v.message);
    return 0;
}

// Waits up to ms on the stop event; true when it was set. The signal is put
// back so that an auto-reset event still tells its other waiters.
bool stopSignalled(Poco::Event* stop, long ms) {
    if (!stop) {
        if (ms > 0)
            Poco::Thread::sleep(ms);
        return false;
    }
    if (!stop->tryWait(std::max(0L, ms)))
        return false;
    stop->set();
    return true;
}

} // namespace

bool CVConnector::deleteRemoteFile(const std::string& folder, const std::string& name) {
    CVRequest rq = itemRequest("deleteRemoteFile", ORVANE_DELETE_COMMAND,
                               "Not authenticated. Cannot get delete remote file", ITEM_TIMEOUT_SECONDS);
    rq.addEncoded("path", folder);
    rq.addEncoded("name", name);
    return runItem(*this, rq, Poco::Message::PRIO_ERROR, true, "deleted " + name + " in " + folder);
}

bool CVConnector::renameOrMoveRemoteFile(const std::string& source, const std::string& target, bool overwrite) {
    CVRequest rq = itemRequest("renameOrMoveRemoteFile", ORVANE_RENAME_COMMAND, NO_AUTH_RENAME_TEXT,
                               MOVE_TIMEOUT_SECONDS);
    rq.addEncoded("fromname", source);
    rq.addEncoded("toname", target);
    if (overwrite)
        rq.add("overwrite", "1");
    return runItem(*this, rq, Poco::Message::PRIO_ERROR, true, "moved " + source + " to " + target);
}

bool CVConnector::copyRemoteFile(const std::string& folder, const std::string& name, const std::string& targetFolder) {
    CVRequest rq = itemRequest("copyRemoteFile", ORVANE_COPYFILE_COMMAND, "Not authenticated. Cannot copy file",
                               ITEM_TIMEOUT_SECONDS);
    rq.addEncoded("path", folder);
    rq.addEncoded("name", name);
    rq.addEncoded("copyto", targetFolder);
    return runItem(*this, rq, Poco::Message::PRIO_TRACE, false,
                   "copied " + name + " in " + folder + " to " + targetFolder);
}

bool CVConnector::createRemoteFolder(const std::string& name, const std::string& parent, std::string date,
                                     bool* networkFault) {
    CVRequest rq = itemRequest("createRemoteFolder", ORVANE_CREATEFOLDER_COMMAND,
                               "Not authenticated. Cannot create remote folder", ITEM_TIMEOUT_SECONDS);
    rq.addEncoded("path", parent);
    rq.addEncoded("name", name);
    rq.add("date", encodedDate(date));
    return runItem(*this, rq, Poco::Message::PRIO_ERROR, false, "created " + name + " in " + parent,
                   &createFolderRefusalLevel, networkFault);
}

bool CVConnector::remoteFileExists(const std::string& path) {
    CVRequest rq = itemRequest("remoteFileExists", ORVANE_PATHEXISTS_COMMAND,
                               "remoteFileExists : Not authenticated. Cannot test whether a path exists",
                               ITEM_TIMEOUT_SECONDS);
    rq.addEncoded("file", path);
    return runItem(*this, rq, Poco::Message::PRIO_ERROR, true, path + " exists");
}

bool CVConnector::renameRemoteFile(const std::string& folder, const std::string& oldName, const std::string& newName) {
    CVRequest rq = renameRequest("renameRemoteFile", folder, oldName, newName, RENAME_TIMEOUT_SECONDS);
    return runItem(*this, rq, Poco::Message::PRIO_TRACE, false,
                   "renamed " + oldName + " to " + newName + " in " + folder);
}

int CVConnector::sendRenameFileRequestAsync(const std::string& folder, const std::string& oldName,
                                            const std::string& newName, bool async) {
    return sendAsyncRename(*this, folder, oldName, newName, async, RENAME_TIMEOUT_SECONDS);
}

int CVConnector::renameRemoteFileAsync(const std::string& folder, const std::string& oldName,
                                       const std::string& newName, bool, const CVRenamePolling& polling) {
    Poco::Logger& log = rootLog();
    const std::string what = "renaming " + oldName + " to " + newName + " in " + folder;
    const Poco::Timestamp started;
    const Poco::Timestamp::TimeDiff deadlineUs = static_cast<Poco::Timestamp::TimeDiff>(polling.deadlineMs) * 1000;
    auto remainingMs = [&]() -> long {
        return static_cast<long>((deadlineUs - started.elapsed()) / 1000);
    };
    auto stopped = [&]() {
        const std::string text = "Failed: " + what + " was stopped before the server finished it";
        log.warning("renameRemoteFileAsync : " + text);
        getLastError();
        setLastError(text);
        return 0;
    };
    auto timedOut = [&]() {
        const std::string text = "Failed: the server did not finish " + what + " within " +
                                  Poco::NumberFormatter::format(polling.deadlineMs / 1000) + " seconds";
        log.error("renameRemoteFileAsync : " + text);
        getLastError();
        setLastError(text);
        return 0;
    };

    for (;;) {
        if (stopSignalled(polling.stop, 0))
            return stopped();
        const long left = remainingMs();
        if (left <= 0)
            return timedOut();
        // No single request outlasts the deadline.
        const int timeout = static_cast<int>(std::min<long>(RENAME_TIMEOUT_SECONDS, std::max(1L, (left + 999) / 1000)));
        const int result = sendAsyncRename(*this, folder, oldName, newName, true, timeout);
        if (result != -1)
            return result;
        log.trace("renameRemoteFileAsync : the server is still " + what);
        const long wait = std::min(polling.pollIntervalMs, remainingMs());
        if (wait <= 0)
            return timedOut();
        if (stopSignalled(polling.stop, wait))
            return stopped();
    }
}

} // namespace Cirvault
