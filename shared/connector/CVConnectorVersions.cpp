// Stored versions of a server file: listing them, deleting one and making
// one the file's current content. A file is named by its folder and name, a
// version by the server's id of it.
#include "CVConnector.h"
#include "CVConnectorXmlParser.h"

#include "CVDefs.h"

#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>

#include <sstream>

namespace Cirvault {

namespace {

const int VERSIONS_TIMEOUT_SECONDS = 300;

CVRequest versionRequest(const std::string& op, const std::string& command, const std::string& folder,
                         const std::string& name) {
    CVRequest rq = CVRequest::post(op, command);
    rq.notAuthenticatedText = op + " : Not authenticated. Cannot send request";
    rq.timeoutSeconds = VERSIONS_TIMEOUT_SECONDS;
    rq.addEncoded("filepath", folder);
    rq.addEncoded("filename", name);
    return rq;
}

void logVersionsDuration(const std::string& op, const std::string& file, const Poco::Stopwatch& watch) {
    std::ostringstream seconds;
    seconds << static_cast<double>(watch.elapsed()) / 1000000.0;
    Poco::Logger::get("root").information(op + " [" + file + "] took " + seconds.str() + " seconds");
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

} // namespace

bool CVConnector::getVersions(const std::string& folder, const std::string& name, RecordList& meta,
                              RecordList& versions, std::string& error) {
    Poco::Stopwatch watch;
    watch.start();
    CVRequest rq = versionRequest("getVersions", ORVANE_GETFILEVERSIONS_COMMAND, folder, name);
    rq.recordName = GET_VERSION_RECORD;

    CVReply reply;
    const bool done = perform(rq, reply);
    if (reply.refused) {
        error = "Failed: No Authentication to get file versions";
        return false;
    }
    logVersionsDuration(rq.op, joined(folder, name), watch);
    if (!done) {
        error = "Failed getVersions for: " + folder + " " + name + reply.error;
        return false;
    }
    meta = std::move(reply.meta);
    versions = std::move(reply.records);
    return true;
}

namespace {

// Delete and make-live: the reply is kept and logged, then judged by its
// single "command" record; a refusal's message is both the caller's error
// text and the last error.
struct VersionWrite {
    std::string op;
    std::string command;
    std::string notAuthenticatedText;
    std::string exceptionPrefix;
};

bool writeVersion(CVConnector& connector, const VersionWrite& w, const std::string& folder,
                         const std::string& name, const std::string& versionId, std::string& error) {
    Poco::Logger& log = Poco::Logger::get("root");
    Poco::Stopwatch watch;
    watch.start();
    CVRequest rq = versionRequest(w.op, w.command, folder, name);
    // Encoded like every other value, so that any id of the server reaches
    // it as it was listed.
    rq.addEncoded("fileid", versionId);
    rq.keepBody = true;

    CVReply reply;
    const bool done = connector.perform(rq, reply);
    if (reply.refused) {
        error = w.notAuthenticatedText;
        return false;
    }
    logVersionsDuration(w.op, joined(folder, name), watch);
    if (!done) {
        error = w.exceptionPrefix + joined(folder, name) + reply.error;
        return false;
    }
    // Anything but exactly one record is no confirmation of the change.
    if (reply.records.size() != 1) {
        log.error(w.op + " : Unexpected XML response. More than the expected records received!");
        printRecords(reply.meta, reply.records);
        error = UNEXPECTED_REPLY_TEXT;
        return false;
    }
    const RecordPtr& record = reply.records[0];
    if (record->get(RESULT_KEY) != SUCCESS_VALUE) {
        const std::string message = record->get(MESSAGE_KEY);
        log.error(w.op + " : refused for " + joined(folder, name) + " result=" + record->get(RESULT_KEY) +
                  " message: " + message);
        connector.setLastError(message);
        error = message;
        return false;
    }
    log.trace(w.op + " : done for " + joined(folder, name));
    return true;
}

} // namespace

bool CVConnector::deleteVersion(const std::string& folder, const std::string& name, const std::string& versionId,
                                std::string& error) {
    static const VersionWrite write{"deleteVersion", ORVANE_DELETEFILEVERSION_COMMAND,
                                    "Failed: No Authentication to delete file version", "Failed deleteVersion for: "};
    return writeVersion(*this, write, folder, name, versionId, error);
}

bool CVConnector::makeFileVersionLive(const std::string& folder, const std::string& name,
                                      const std::string& versionId, std::string& error) {
    static const VersionWrite write{"makeFileVersionLive", ORVANE_MAKEFILEVERSIONLIVE_COMMAND,
                                    "Failed: No Authentication to make file version live",
                                    "Failed make live verrsion for: "};
    return writeVersion(*this, write, folder, name, versionId, error);
}

} // namespace Cirvault
