// Read-only server queries: one GET each on a fresh session, the reply parsed
// into records (the server time stamp is taken as plain text). None of them
// touches the connector's last error; failures are a false result and a log
// line, and out-values are written only on success.
#include "CVConnector.h"

#include "CVDefs.h"

#include <Poco/Logger.h>
#include <Poco/StreamCopier.h>

#include <sstream>

namespace Cirvault {

namespace {

// Asks the server for passwords, file details, plugins, favorites, access lists, lock state, its
// time and share links. Each public method builds its request with queryRequest and sends it
// through perform. queryList and querySingle cover the plain cases, a whole list or exactly one
// record; getACLSForPath, getServerTs and getSharedLink call perform themselves because they need
// the meta list, the raw body or the result field.
const std::string ACLS_FOR_PATH_PATH = "/core/getallaclsforpath";
const std::string FILELOCKINFO_RECORD = "filelockinfo";
// The exception line: the member's name directly followed by the exception's
// text, or " : Caught Exception " between the two.
enum class ExceptionLine { Direct, CaughtException };
const ExceptionLine DIRECT = ExceptionLine::Direct;
const ExceptionLine CAUGHT = ExceptionLine::CaughtException;

// target is the command with its query string already attached. Arguments have to be encoded by
// the caller, as nothing is escaped here.
CVRequest queryRequest(const std::string& op, const std::string& target, const std::string& notAuthenticated,
                       int timeoutSeconds, const std::string& recordName, ExceptionLine exceptionLine) {
    CVRequest rq = CVRequest::get(op, target);
    rq.notAuthenticatedText = notAuthenticated;
    rq.timeoutSeconds = timeoutSeconds;
    rq.recordName = recordName;
    // CaughtException leaves exceptionLogPrefix as CVRequest::get set it; Direct replaces it with
    // the bare name.
    if (exceptionLine == ExceptionLine::Direct)
        rq.exceptionLogPrefix = op;
    return rq;
}

void logReceived(const std::string& op, const CVReply& reply) {
    Poco::Logger& log = Poco::Logger::get("root");
    // Returning early spares building the two strings when trace is off.
    if (!log.trace())
        return;
    log.trace(op + " : " + std::to_string(reply.status()) + " " + reply.response.getReason());
    log.trace(op + " : " + std::to_string(reply.records.size()) + " records received ");
}

// Sends the query; on success the reply's records become the caller's list.
bool queryList(CVConnector& connector, CVRequest& rq, RecordList& out) {
    CVReply reply;
    if (!connector.perform(rq, reply))
        return false;
    logReceived(rq.op, reply);
    // An empty list is a success too and replaces what the caller had in out.
    out = reply.records;
    return true;
}

// Sends the query; succeeds only when the reply holds exactly one record.
bool querySingle(CVConnector& connector, CVRequest& rq, RecordPtr& out) {
    CVReply reply;
    if (!connector.perform(rq, reply))
        return false;
    logReceived(rq.op, reply);
    // Zero records fail as well as two or more. The check also has to come before records[0] is
    // read.
    if (reply.records.size() != 1) {
        Poco::Logger::get("root").error(rq.op + " : Unexpected XML response. " +
                                        std::to_string(reply.records.size()) + " records received");
        return false;
    }
    out = reply.records[0];
    return true;
}

} // namespace

bool CVConnector::getRandomPassword(RecordList& records) {
    CVRequest rq = queryRequest("getRandomPassword", ORVANE_GETRANDOMPASSWORD_COMMAND,
                                "Not authenticated. Cannot retrieve shares.", 120, COMMAND_RECORD, DIRECT);
    return queryList(*this, rq, records);
}

// Without encoding, a path such as "/a&b.txt" would be cut at the "&": the server would see the
// file "/a" and a second parameter.
bool CVConnector::getFileInfo(const std::string& path, RecordPtr& info) {
    CVRequest rq = queryRequest("getFileInfo", ORVANE_FILEINFO_COMMAND + "?file=" + encodeFormValue(path),
                                "Not authenticated. Cannot get File info", 120, ENTRY_RECORD, DIRECT);
    return querySingle(*this, rq, info);
}

bool CVConnector::getInstalledPluginList(RecordList& plugins) {
    CVRequest rq = queryRequest("getInstalledPluginList", ORVANE_GETPLUGINLAUNCHLIST_COMMAND,
                                "Not authenticated. Cannot get plugin list", 120, PLUGIN_RECORD,
                                CAUGHT);
    return queryList(*this, rq, plugins);
}

bool CVConnector::getAllFavoriteLists(const std::string& type, RecordList& lists) {
    CVRequest rq = queryRequest("getAllFavoriteLists", ORVANE_GETALLFAVORITELISTS_COMMAND + "?type=" + encodeFormValue(type),
                                "Not authenticated. Cannot get favorite lists", 120, FAVORITELIST_RECORD,
                                CAUGHT);
    return queryList(*this, rq, lists);
}

// Also hands back the meta list, which queryList would drop. Both lists are assigned together
// after success, so they belong to the same reply.
bool CVConnector::getACLSForPath(const std::string& path, RecordList& acls, RecordList& meta) {
    CVRequest rq = queryRequest("getACLSForPath", ACLS_FOR_PATH_PATH + "?path=" + encodeFormValue(path),
                                "Not authenticated. Cannot get ACLS for Path", 120, ACL_RECORD, CAUGHT);
    CVReply reply;
    if (!perform(rq, reply))
        return false;
    logReceived(rq.op, reply);
    acls = reply.records;
    meta = reply.meta;
    return true;
}

bool CVConnector::getFavoritesInList(const std::string& listId, RecordList& entries) {
    CVRequest rq = queryRequest("getFavoritesInList",
                                ORVANE_GETFAVORITESINLIST_COMMAND + "?id=" + encodeFormValue(listId) + "&cv=1",
                                "Not authenticated. Cannot get favorites in list", 120, FAVORITEENTRY_RECORD,
                                CAUGHT);
    return queryList(*this, rq, entries);
}

bool CVConnector::getFileLockInfo(const std::string& path, RecordPtr& info) {
    CVRequest rq = queryRequest("getFileLockInfo", ORVANE_FILELOCKINFO_COMMAND + "?path=" + encodeFormValue(path),
                                "Not authenticated. Cannot get File info", 120, FILELOCKINFO_RECORD, DIRECT);
    return querySingle(*this, rq, info);
}

bool CVConnector::getServerTs(std::string& timestamp) {
    // Asked without a sign-in: the server answers it for anyone.
    CVRequest rq = queryRequest("getServerTs", ORVANE_SERVERTS, std::string(), 90, COMMAND_RECORD, DIRECT);
    // There is no record to judge here, so the HTTP status has to tell a time stamp from an error
    // page.
    rq.requireOK = true;
    std::string body;
    // The body is gathered whole in memory, so its size needs a limit.
    rq.maxReplyBytes = DEFAULT_MAX_REPLY_BYTES;
    // Takes the body as text instead of records. body is captured by reference, so it has to stay
    // alive until perform returns.
    rq.replyReader = [&body](Poco::Net::HTTPResponse&, std::istream& in) {
        std::ostringstream text;
        Poco::StreamCopier::copyStream(in, text, 8192);
        body = text.str();
    };
    CVReply reply;
    if (!perform(rq, reply)) {
        // received tells a reply with an unwanted status from no reply at all, where there is no
        // status to log.
        if (reply.received)
            Poco::Logger::get("root").error(rq.op + " : Unexpected HTTP status " + std::to_string(reply.status()));
        return false;
    }
    // Assigned only now: after a failed read body may hold just part of the text.
    timestamp = body;
    return true;
}

// On success the link itself arrives in the message field; on failure the same field holds the
// server's explanation, which goes to the log.
bool CVConnector::getSharedLink(const std::string& path, std::string& link) {
    CVRequest rq = queryRequest("getSharedLink", ORVANE_SHARE_GET_SHAREDLINK + "?sharelocation=" + encodeFormValue(path),
                                "Not authenticated. Cannot get share for path: " + path, 90, COMMAND_RECORD, DIRECT);
    CVReply reply;
    if (!perform(rq, reply))
        return false;
    Poco::Logger& log = Poco::Logger::get("root");
    if (reply.records.size() != 1) {
        log.error(rq.op + " : Unexpected XML response. More than the expected records received!");
        return false;
    }
    const RecordPtr& record = reply.records[0];
    // A null pointer in the list gives empty texts here instead of being dereferenced.
    const std::string result = record ? record->get(RESULT_KEY) : std::string();
    const std::string message = record ? record->get(MESSAGE_KEY) : std::string();
    if (result == SUCCESS_VALUE) {
        link = message;
        return true;
    }
    log.error(rq.op + ": Get Share Link Failed...  result=" + result + " message: " + message);
    return false;
}

} // namespace Cirvault
