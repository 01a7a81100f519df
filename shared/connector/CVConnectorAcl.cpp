// Access control lists, DRM access and the server-side search. The reads
// hand the server's records over as they are; the caller judges them.
#include "CVConnector.h"
#include "CVConnectorTrace.h"
#include "CVConnectorXmlParser.h"

#include "CVDefs.h"

#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>

namespace Cirvault {

namespace {

const int ACL_TIMEOUT_SECONDS = 120;
const int SEARCH_TIMEOUT_SECONDS = 120;
// An XML reply is read for one record name per request, so getACLS must pick this or the next one
// before it sends.
const std::string INHERITED_ACE_RECORD = "inherited_ace";
const std::string ACE_RECORD = "ace";
const std::string METADATA_SEARCH_SCOPE = "3";

// Only an absent value gets the fallback; a present but empty one is kept. With the fallback "0",
// no value gives "0" while "" stays "".
std::string valueOr(const std::optional<std::string>& value, const std::string& fallback) {
    return value ? *value : fallback;
}

} // namespace

// The outputs are replaced, not appended to, and only after perform succeeds, so a failed call
// leaves the caller's lists as they were.
bool CVConnector::getACLS(const std::string& path, const std::string& listInherited, const std::string& filter,
                          RecordList& records, RecordList& meta) {
    CVRequest rq = CVRequest::post("getACLS", ORVANE_GETACL_COMMAND);
    rq.notAuthenticatedText = "getACLS : Not authenticated. Cannot get ACLs";
    rq.timeoutSeconds = ACL_TIMEOUT_SECONDS;
    // Just the exact text "1" selects the inherited records; "true" or an empty string selects the
    // plain ones. The server still gets the text as the caller gave it.
    rq.recordName = listInherited == "1" ? INHERITED_ACE_RECORD : ACE_RECORD;
    rq.addEncoded("path", path);
    rq.addEncoded("listInherited", listInherited);
    rq.addEncoded("filter", filter);

    CVReply reply;
    if (!perform(rq, reply))
        return false;
    records = std::move(reply.records);
    meta = std::move(reply.meta);
    return true;
}

// A completed exchange is not enough for true: the reply must also hold exactly one command record
// whose result equals SUCCESS_VALUE. The outcomes after the exchange differ for the caller only in
// the trace log.
bool CVConnector::applyACL(const std::string& path, const std::string& body) {
    // The body is taken up by the list, so the path travels in the query. It is encoded because a
    // raw "&" or "#" in a folder name would end the parameter early.
    CVRequest rq = CVRequest::post("applyACL", ORVANE_APPLYACL_COMMAND + "?path=" + encodeFormValue(path));
    rq.notAuthenticatedText = "applyACL : Not authenticated. Cannot apply ACL";
    rq.httpVersion = Poco::Net::HTTPMessage::HTTP_1_0;
    rq.clearLastError = true;
    // The list goes out byte for byte, with its length and no content type.
    rq.bodyWriter = [&body](std::ostream& out) { out << body; };
    // This must equal the number of bytes the writer above puts out; size() counts bytes, not
    // characters, so UTF-8 text is measured correctly.
    rq.bodyLength = static_cast<std::streamsize>(body.size());
    rq.logRequest = false;
    // With the request's own logging switched off, this masked copy stands in for it, and only
    // when there is a login to send the request with.
    if (isAuthenticated())
        traceMaskedRequest(*this, rq.op, rq.path, maskSecrets(body));

    CVReply reply;
    if (!perform(rq, reply))
        return false;
    // Printed before the checks below, so that a reply they reject is passed to the log as well.
    printRecords(reply.meta, reply.records);
    Poco::Logger& log = Poco::Logger::get("root");
    // This guards the records[0] accesses below: an empty list has no first element, and with two
    // or more records no single result would speak for the request.
    if (reply.records.size() != 1) {
        log.trace("applyACL : Unexpected XML response for " + path + ": " +
                  Poco::NumberFormatter::format(reply.records.size()) + " command records");
        return false;
    }
    const std::string result = reply.records[0]->get(RESULT_KEY);
    if (result != SUCCESS_VALUE) {
        log.trace("applyACL : refused for " + path + " result=" + result +
                  " message: " + reply.records[0]->get(MESSAGE_KEY));
        return false;
    }
    log.trace("applyACL : applied to " + path);
    return true;
}

// Absent options are sent with default values instead of being left out, so the server gets these
// fields in every search. The result lists are assigned only on success.
bool CVConnector::doSearch(const std::string& searchString, const std::string& searchLocation,
                           const std::optional<std::string>& minSize, const std::optional<std::string>& maxSize,
                           const std::optional<std::string>& modifiedStart,
                           const std::optional<std::string>& modifiedEnd, const std::optional<std::string>& searchScope,
                           const std::optional<std::string>& start, const std::optional<std::string>& resultType,
                           std::map<std::string, std::string> attributes, int attributeCount,
                           const std::optional<std::string>& pageSize, const std::optional<std::string>& maxEntries,
                           const bool& refresh, RecordList& entries, RecordList& meta) {
    // Resolved once, because the scope decides both whether the search string is sent and what the
    // searchscope field says.
    const std::string scope = valueOr(searchScope, "1");

    CVRequest rq = CVRequest::post("doSearch", ORVANE_DOSEARCH_COMMAND);
    rq.notAuthenticatedText = "doSearch : Not authenticated. Cannot search";
    rq.timeoutSeconds = SEARCH_TIMEOUT_SECONDS;
    rq.recordName = ENTRY_RECORD;
    // A metadata search looks only at the attributes.
    rq.addEncoded("searchstring", scope == METADATA_SEARCH_SCOPE ? std::string() : searchString);
    rq.addEncoded("searchloc", searchLocation);
    rq.addEncoded("minsize", valueOr(minSize, "0"));
    rq.addEncoded("maxsize", valueOr(maxSize, "0"));
    rq.addEncoded("modifiedstart", valueOr(modifiedStart, ""));
    rq.addEncoded("modifiedend", valueOr(modifiedEnd, ""));
    rq.addEncoded("searchscope", scope);
    rq.addEncoded("searchresulttype", valueOr(resultType, ""));
    // Names as well as values come from the caller, so both are encoded here before the plain add.
    // The map yields them in ascending order of name.
    for (const auto& attribute : attributes)
        rq.add(encodeFormValue(attribute.first), encodeFormValue(attribute.second));
    // This is the caller's number, sent unchecked; it is not derived from the size of the map.
    rq.add("searchattr_total", Poco::NumberFormatter::format(attributeCount));
    rq.addEncoded("start", valueOr(start, "0"));
    rq.addEncoded("size", valueOr(pageSize, "50"));
    rq.addEncoded("maxsearchentries", valueOr(maxEntries, "50"));
    // The field is present or absent; a false value is not sent as "0".
    if (refresh)
        rq.add("refresh", "1");

    CVReply reply;
    if (!perform(rq, reply))
        return false;
    // Counting and printing have to come before the moves below, which leave the reply's lists
    // without dependable contents.
    Poco::Logger::get("root").information("doSearch : " + Poco::NumberFormatter::format(reply.records.size()) +
                                          " entries found in " + searchLocation);
    printRecords(reply.meta, reply.records);
    entries = std::move(reply.records);
    meta = std::move(reply.meta);
    return true;
}

// The body goes out as the caller built it, so its names and values must already be form-encoded.
// Only the records are handed back; the reply's meta part is dropped.
bool CVConnector::getDrmAccess(const std::string& body, RecordList& records) {
    CVRequest rq = CVRequest::post("getDrmAccess", ORVANE_DRMACCESS);
    rq.httpVersion = Poco::Net::HTTPMessage::HTTP_1_0;
    rq.recordName = DRM_RECORD;
    rq.form = body;
    // What the body holds is the caller's; DRM tokens stay out of the log.
    rq.logRequest = false;
    // Masks every form value, where applyACL masks only the secrets it finds in its body.
    traceMaskedRequest(*this, rq.op, rq.path, maskAllFormValues(body));

    CVReply reply;
    if (!perform(rq, reply))
        return false;
    records = std::move(reply.records);
    return true;
}

} // namespace Cirvault
