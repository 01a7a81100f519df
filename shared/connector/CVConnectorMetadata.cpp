// Metadata sets of server items: the sets that may be attached to an item,
// the sets attached with their attribute values, the sets offered for
// search, and attaching, detaching and filling a set. Failures go to the
// caller's error text; the connector's last error is never touched.
#include "CVConnector.h"
#include "CVConnectorXmlParser.h"

#include "CVDefs.h"

#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Stopwatch.h>

#include <sstream>

namespace Cirvault {

namespace {

// Reads and changes the metadata sets of a server item through form POSTs that carry the item's
// path. The command and texts of an operation sit in a constant MetadataOp, so the public methods
// only pick an entry, add their own fields and pass on to readMetadata or writeMetadata. Reads
// hand the parsed lists to the caller; writes count as done only when a single record confirms
// them. Both helpers keep the same order: refusal, timing line, failure, result.
const int METADATA_TIMEOUT_SECONDS = 300;

// How the failure text of a caught exception is made from the prefix, the
// path and the exception's display text.
enum class ExceptionText { PathBlankText, PathText, TextOnly };

// What one operation needs besides its arguments. command is a reference, so the string it is
// bound to must outlive the entry.
struct MetadataOp {
    const char* name;
    const std::string& command;
    const char* notAuthenticatedText;
    const char* exceptionPrefix;
    ExceptionText exceptionText;
};

// For path "/a.txt" and display text "Timeout", AVAILABLE gives "Failed getAvailableMetadataSets
// for: /a.txt Timeout", ADD gives "Failed addMetaDatasetToFileObject for: /a.txtTimeout" and SAVE
// gives "Failed saveMetaDataAttributeValues: Timeout".
std::string exceptionText(const MetadataOp& op, const std::string& path, const std::string& display) {
    switch (op.exceptionText) {
    case ExceptionText::PathBlankText:
        return op.exceptionPrefix + path + " " + display;
    case ExceptionText::PathText:
        return op.exceptionPrefix + path + display;
    case ExceptionText::TextOnly:
        break;
    }
    return op.exceptionPrefix + display;
}

// Start of reads and writes alike: the path goes in as fullpath before the caller adds anything.
// The text set here is separate from op.notAuthenticatedText, which is what the caller receives as
// error.
CVRequest metadataRequest(const MetadataOp& op, const std::string& path) {
    CVRequest rq = CVRequest::post(op.name, op.command);
    rq.notAuthenticatedText = std::string(op.name) + " : Not authenticated. Cannot send request";
    rq.timeoutSeconds = METADATA_TIMEOUT_SECONDS;
    rq.addEncoded("fullpath", path);
    return rq;
}

void logDuration(const MetadataOp& op, const std::string& path, const Poco::Stopwatch& watch) {
    std::ostringstream seconds;
    // elapsed() counts microseconds, so 2500000 gives 2.5; dividing as double keeps the fraction.
    seconds << static_cast<double>(watch.elapsed()) / 1000000.0;
    Poco::Logger::get("root").information(std::string(op.name) + " [" + path + "] took " + seconds.str() +
                                          " seconds");
}

namespace metadata_ops {

const MetadataOp AVAILABLE{"getAvailableMetadataSets", ORVANE_GETAVAILABLEMETADATASETS_COMMAND,
                           "Failed: No Authentication to get metadata sets", "Failed getAvailableMetadataSets for: ",
                           ExceptionText::PathBlankText};
const MetadataOp ASSOCIATED{"getAssociatedMetadataSets", ORVANE_GETASSOCIATEDMETADATASETS_COMMAND,
                            "Failed: No Authentication to get associated metadata sets",
                            "Failed getAssociatedMetadataSets: ", ExceptionText::PathBlankText};
const MetadataOp FOR_SEARCH{"getMetadatasetsForSearch", ORVANE_SEARCHMETADATASETS_COMMAND,
                            "Failed: No Authentication to get associated metadata sets for search",
                            "Failed getMetadatasetsForSearch for: ", ExceptionText::PathBlankText};
const MetadataOp ADD{"addMetaDatasetToFileObject", ORVANE_ADDMETADATASETTOFILEOBJECT_COMMAND,
                     "Failed: No Authentication to add metadata set", "Failed addMetaDatasetToFileObject for: ",
                     ExceptionText::PathText};
const MetadataOp REMOVE{"removeMetaDatasetFromFileObject", ORVANE_REMOVEMETADATASETFROMFILEOBJECT_COMMAND,
                        "Failed: No Authentication to remove metadata set",
                        "Failed removeMetaDatasetFromFileObject for : ", ExceptionText::PathBlankText};
// The only entry whose failure text leaves out the path; the timing line from logDuration still
// names it.
const MetadataOp SAVE{"saveMetaDataAttributeValues", ORVANE_SAVEMETADATASETTOFILEOBJECT_COMMAND,
                      "Failed: No Authentication to save metadata set", "Failed saveMetaDataAttributeValues: ",
                      ExceptionText::TextOnly};

} // namespace metadata_ops

// One of the three reads: the record list of recordName and the meta list.
bool readMetadata(CVConnector& connector, const MetadataOp& op, const std::string& recordName,
                  const std::string& path, RecordList& meta, RecordList& records, std::string& error) {
    Poco::Stopwatch watch;
    watch.start();
    CVRequest rq = metadataRequest(op, path);
    rq.recordName = recordName;

    CVReply reply;
    const bool done = connector.perform(rq, reply);
    // refused is tested before done, so a call refused for lack of a sign-in gets the operation's
    // own text and no timing line.
    if (reply.refused) {
        error = op.notAuthenticatedText;
        return false;
    }
    // Written for failed requests too, so a timeout shows up with the time it took.
    logDuration(op, path, watch);
    if (!done) {
        error = exceptionText(op, path, reply.error);
        return false;
    }
    // The lists can be moved because reply ends with this call. Until here meta and records are
    // untouched, so a failed read leaves the caller's old lists in place. An empty record list is
    // a success.
    meta = std::move(reply.meta);
    records = std::move(reply.records);
    return true;
}

// One of the three writes, judged by its single "command" record.
bool writeMetadata(CVConnector& connector, const MetadataOp& op, CVRequest& rq, const std::string& path,
                   std::string& error) {
    // rq arrives complete from the caller, so the time covers perform and not the building of the
    // form.
    Poco::Stopwatch watch;
    watch.start();
    Poco::Logger& log = Poco::Logger::get("root");

    CVReply reply;
    const bool done = connector.perform(rq, reply);
    if (reply.refused) {
        error = op.notAuthenticatedText;
        return false;
    }
    logDuration(op, path, watch);
    if (!done) {
        error = exceptionText(op, path, reply.error);
        return false;
    }
    // Anything but exactly one record is no confirmation: a change the
    // server did not confirm must not look done.
    if (reply.records.size() != 1) {
        log.error(std::string(op.name) + " : Unexpected XML response. More than the expected records received!");
        printRecords(reply.meta, reply.records);
        error = UNEXPECTED_REPLY_TEXT;
        return false;
    }
    const RecordPtr& record = reply.records[0];
    // A request that went through can still be turned down by the server. Its message then becomes
    // the error text, while the result value goes to the log only.
    if (record->get(RESULT_KEY) != SUCCESS_VALUE) {
        error = record->get(MESSAGE_KEY);
        log.error(std::string(op.name) + " : refused for " + path + " result=" + record->get(RESULT_KEY) +
                  " message: " + error);
        return false;
    }
    log.trace(std::string(op.name) + " : done for " + path);
    return true;
}

} // namespace

bool CVConnector::getAvailableMetadataSets(const std::string& path, RecordList& meta, RecordList& sets,
                                           std::string& error) {
    return readMetadata(*this, metadata_ops::AVAILABLE, AVLBL_METADATA_RECORD, path, meta, sets, error);
}

bool CVConnector::getAssociatedMetadataSets(const std::string& path, RecordList& meta, RecordList& setValues,
                                            std::string& error) {
    return readMetadata(*this, metadata_ops::ASSOCIATED, ASSO_METADATA_RECORD, path, meta, setValues, error);
}

// Parses the same record type as getAvailableMetadataSets and differs in the command sent and in
// the texts.
bool CVConnector::getMetadatasetsForSearch(const std::string& path, RecordList& meta, RecordList& sets,
                                           std::string& error) {
    return readMetadata(*this, metadata_ops::FOR_SEARCH, AVLBL_METADATA_RECORD, path, meta, sets, error);
}

// The same entry must go to metadataRequest and writeMetadata, or the command sent and the error
// texts would belong to different operations.
bool CVConnector::addMetaDatasetToFileObject(const std::string& path, const std::string& setId, std::string& error) {
    CVRequest rq = metadataRequest(metadata_ops::ADD, path);
    rq.addEncoded("setid", setId);
    return writeMetadata(*this, metadata_ops::ADD, rq, path, error);
}

bool CVConnector::removeMetaDatasetFromFileObject(const std::string& path, const std::string& setId,
                                                  std::string& error) {
    CVRequest rq = metadataRequest(metadata_ops::REMOVE, path);
    rq.addEncoded("setid", setId);
    return writeMetadata(*this, metadata_ops::REMOVE, rq, path, error);
}

// values is only read. A map holds unique keys in sorted order, so each attribute is sent once, in
// key order; an empty map sends just the path, the set id and the total.
bool CVConnector::saveMetaDataAttributeValues(const std::string& path, const std::string& setId, int attributeTotal,
                                              std::map<std::string, std::string>& values, std::string& error) {
    CVRequest rq = metadataRequest(metadata_ops::SAVE, path);
    rq.addEncoded("setid", setId);
    // Keys and values are encoded so that a value holding "&", "=", "+" or
    // "%" reaches the server as typed.
    for (const auto& value : values)
        rq.add(encodeFormValue(value.first), encodeFormValue(value.second));
    // A plain decimal number holds nothing that needs encoding. It is the caller's count, not
    // values.size().
    rq.add("attributes_total", Poco::NumberFormatter::format(attributeTotal));
    return writeMetadata(*this, metadata_ops::SAVE, rq, path, error);
}

} // namespace Cirvault
