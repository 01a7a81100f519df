// Folder listings, locks and access details: the read and write operations
// on single server items that every other item operation is modelled on.
#include "CVConnector.h"
#include "CVConnectorXmlParser.h"
#include "ReplyLimit.h"

#include "CVDefs.h"

#include <Poco/InflatingStream.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Stopwatch.h>
#include <Poco/StreamCopier.h>

#include <functional>
#include <istream>

namespace Cirvault {

namespace {

const int LOCK_TIMEOUT_SECONDS = 90;
const int ACCESS_TIMEOUT_SECONDS = 120;
const int LISTING_TIMEOUT_SECONDS = 300;
// In seconds; a listing must take longer than this to be logged as slow.
const double SLOW_LISTING_SECONDS = 2.0;

const std::string NO_AUTH_LISTING_TEXT = "Failed: No Authentication to get filelist";
const std::string LISTING_EXCEPTION_TEXT = "Trouble retrieving file list.";

// A listing reply is read for its "entry" and "meta" records; besides them
// the handler notes the first "command" record, which is how the server
// answers a listing it refused.
class ListingHandler : public CVXmlHandler {
public:
    // An entry that cannot be read is reported and left out alone.
    ListingHandler() : CVXmlHandler(ENTRY_RECORD) { keepUnreadableApart(true); }

    // An empty commandResult can mean no command record or one without a result, so getFileList
    // asks this first.
    bool sawCommand() const { return m_sawCommand; }
    const std::string& commandResult() const { return m_result; }
    const std::string& commandMessage() const { return m_message; }

    // Clears what an earlier document left, so a reused handler cannot report an old refusal.
    // m_field and m_text need no reset, as each field start inside the command sets them anew.
    void startDocument() override {
        CVXmlHandler::startDocument();
        m_sawCommand = m_inCommand = false;
        m_result.clear();
        m_message.clear();
    }

    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override {
        CVXmlHandler::startElement(uri, localName, qname, attributes);
        if (localName == COMMAND_RECORD) {
            // Must run before m_sawCommand is set: the first command finds it false and opens
            // capture, a second finds it true and leaves capture closed, so the first result and
            // message stand.
            m_inCommand = !m_sawCommand;
            m_sawCommand = true;
        } else if (m_inCommand) {
            m_field = localName;
            m_text.clear();
        }
    }

    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override {
        CVXmlHandler::endElement(uri, localName, qname);
        if (localName == COMMAND_RECORD) {
            m_inCommand = false;
        } else if (m_inCommand) {
            // The text is taken at the closing tag, when all its pieces have arrived. Other fields
            // of the command are collected too but dropped here.
            if (m_field == RESULT_KEY)
                m_result = m_text;
            else if (m_field == MESSAGE_KEY)
                m_message = m_text;
        }
    }

    void characters(const Poco::XML::XMLChar ch[], int start, int length) override {
        CVXmlHandler::characters(ch, start, length);
        // A SAX parser may deliver one text in several pieces, so they are appended; assigning
        // would keep just the last piece of a long message.
        if (m_inCommand && length > 0)
            m_text.append(ch + start, static_cast<std::size_t>(length));
    }

private:
    bool m_sawCommand = false;
    bool m_inCommand = false;
    std::string m_field;
    std::string m_text;
    std::string m_result;
    std::string m_message;
};

bool isGzipReply(const Poco::Net::HTTPResponse& response) {
    return response.get("Content-Encoding", "") == "gzip";
}

// Gives for example "HTTP 503 Service Unavailable".
std::string statusText(const Poco::Net::HTTPResponse& response) {
    return "HTTP " + Poco::NumberFormatter::format(static_cast<int>(response.getStatus())) + " " +
           response.getReason();
}

// Both listing calls build their request here, and both read maxReplyBytes back without testing
// it, so it must stay set.
CVRequest listingRequest(const std::string& op, const std::string& path, int showHidden, bool cvFlag) {
    CVRequest rq = CVRequest::post(op, ORVANE_GETFILELIST_COMMAND);
    rq.notAuthenticatedText = op + " : Not authenticated. Cannot get file list";
    rq.timeoutSeconds = LISTING_TIMEOUT_SECONDS;
    // Asking for gzip by hand makes the reply reader responsible for inflating, which
    // readListingBody does.
    rq.headers.emplace_back("Accept-Encoding", "gzip");
    // Bounds the body as it arrives; readListingBody bounds it again inflated.
    rq.maxReplyBytes = DEFAULT_MAX_REPLY_BYTES;
    rq.addEncoded("path", path);
    rq.add("showhidden", Poco::NumberFormatter::format(showHidden));
    if (cvFlag)
        rq.add("cv", "1");
    return rq;
}

// Hands the listing body to read as the server meant it: inflated when it
// came compressed, and no longer than limit either way (a small compressed
// body can inflate to gigabytes).
void readListingBody(const Poco::Net::HTTPResponse& response, std::istream& in, Poco::UInt64 limit,
                     const std::function<void(std::istream&)>& read) {
    if (isGzipReply(response)) {
        Poco::InflatingInputStream inflated(in, Poco::InflatingStreamBuf::STREAM_GZIP);
        // The limit sits on the inflated side, so it counts the bytes the reader gets. These
        // streams are locals, which is why the body is passed to a callback and not returned.
        LimitedInputStream bounded(inflated, limit);
        read(bounded);
    } else {
        read(in);
    }
}

} // namespace

// True needs both steps: the exchange must succeed and the command record in the reply must then
// report success. An empty expiration leaves that field out of the form.
bool CVConnector::lockFile(const std::string& path, int readLock, const std::string& expiration) {
    CVRequest rq = CVRequest::post("lockFile", ORVANE_LOCK_FILE_COMMAND);
    rq.notAuthenticatedText = "lockFile : Not authenticated. Cannot lock file";
    rq.timeoutSeconds = LOCK_TIMEOUT_SECONDS;
    rq.addEncoded("path", path);
    rq.add("readlock", Poco::NumberFormatter::format(readLock));
    if (!expiration.empty())
        rq.add("expiration", expiration);
    rq.keepBody = true;
    // A reply that cannot be read leaves its reason, as a refusal does.
    rq.exceptionToLastError = true;

    CVReply reply;
    if (!perform(rq, reply))
        return false;
    if (!judgeCommandReply(reply, "lockFile : Lock failed. ", ""))
        return false;
    Poco::Logger::get("root").trace("lockFile : locked " + path);
    return true;
}

// Follows the same two steps as lockFile, with the path as its one form field.
bool CVConnector::unlockFile(const std::string& path) {
    CVRequest rq = CVRequest::post("unlockFile", ORVANE_UNLOCK_FILE_COMMAND);
    rq.notAuthenticatedText = "unlockFile : Not authenticated. Cannot unlock file";
    rq.timeoutSeconds = LOCK_TIMEOUT_SECONDS;
    rq.addEncoded("path", path);
    rq.keepBody = true;
    rq.exceptionToLastError = true;

    CVReply reply;
    if (!perform(rq, reply))
        return false;
    if (!judgeCommandReply(reply, "unlockFile : Unlock failed. ", ""))
        return false;
    Poco::Logger::get("root").trace("unlockFile : unlocked " + path);
    return true;
}

// Replaces the caller's list on success and leaves it untouched on failure. Here the records
// wanted are permissions, so recordName is set for the parser.
bool CVConnector::getAccessDetailsForPath(const std::string& path, RecordList& permissions) {
    CVRequest rq = CVRequest::post("getAccessDetailsForPath", ORVANE_GETACCESSDETAILSFORPATH_COMMAND);
    rq.notAuthenticatedText = "getAccessDetailsForPath : Not authenticated. Cannot get access details";
    rq.timeoutSeconds = ACCESS_TIMEOUT_SECONDS;
    rq.recordName = PERMISSION_RECORD;
    rq.addEncoded("fullpath", path);

    CVReply reply;
    if (!perform(rq, reply))
        return false;
    // Has to come before the move below, which empties the reply's list.
    printRecords(reply.meta, reply.records);
    permissions = std::move(reply.records);
    return true;
}

// entries, meta and unreadable are written on success alone, while every failure sets error.
// status is written just for HTTP 401, so the caller must give it a starting value.
bool CVConnector::getFileList(const std::string& path, RecordList& entries, RecordList& meta, std::string& error,
                              int showHidden, bool cvFlag, bool fileState, int* status, RecordList* unreadable) {
    Poco::Logger& log = Poco::Logger::get("root");
    Poco::Stopwatch stopwatch;
    stopwatch.start();

    CVRequest rq = listingRequest("getFileList", path, showHidden, cvFlag);
    if (fileState)
        rq.add("filestate", "1");

    // Declared outside the reader because the lambda fills it by reference during perform and the
    // verdict below is drawn from it afterwards.
    ListingHandler handler;
    bool statusOK = false;
    bool parsed = false;
    const Poco::UInt64 limit = *rq.maxReplyBytes;
    rq.replyReader = [&](Poco::Net::HTTPResponse& response, std::istream& in) {
        // Noted before the body is read, since the catch below depends on it.
        statusOK = response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
        if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED) {
            log.error("getFileList : Session timed out on the server (HTTP 401) listing " + path);
            if (status)
                *status = 401;
        }
        // An error reply is still read for the server's message, but a body
        // that is no XML does not hide the status.
        try {
            readListingBody(response, in, limit, [&](std::istream& body) { parseReplyXml(handler, body); });
            parsed = true;
        } catch (const Poco::Exception&) {
            // With status 200 an unreadable body is a real failure and the exception goes on to
            // the caller of the reader. With any other status it is swallowed, parsed stays false,
            // and the status text becomes the error.
            if (statusOK)
                throw;
        }
    };

    CVReply reply;
    const bool done = perform(rq, reply);
    // Tested before done, so that a missing sign-in gets its own text and not the general one.
    if (reply.refused) {
        error = NO_AUTH_LISTING_TEXT;
        return false;
    }

    // The stopwatch counts microseconds: 2500000 becomes 2.5 seconds.
    const double seconds = static_cast<double>(stopwatch.elapsed()) / 1000000.0;
    if (seconds > SLOW_LISTING_SECONDS)
        log.information("getFileList : listing " + path + " took " + Poco::NumberFormatter::format(seconds) +
                        " seconds");

    if (!done) {
        error = LISTING_EXCEPTION_TEXT;
        return false;
    }

    // Callers delete local files on the strength of a listing, so a refused
    // listing must never look like an empty folder.
    RecordList found = handler.getParsedData();
    std::string failure;
    if (!statusOK) {
        // The server's own message is used only if the whole body parsed; otherwise the error
        // names the status.
        failure = parsed && !handler.commandMessage().empty()
                      ? handler.commandMessage()
                      : LISTING_EXCEPTION_TEXT + " The server answered " + statusText(reply.response);
    } else if (found.empty() && handler.sawCommand() && handler.commandResult() != SUCCESS_VALUE) {
        // Reached with status 200, no entries and a command record whose result is not success. No
        // entries and no command, or a successful command, is a truly empty folder; a reply that
        // holds entries is accepted whatever its command says.
        failure = !handler.commandMessage().empty() ? handler.commandMessage()
                                                    : LISTING_EXCEPTION_TEXT + " The server refused it.";
    }
    // An empty failure text stands for success, so each branch above must produce a text that is
    // not empty.
    if (!failure.empty()) {
        log.error("getFileList : listing " + path + " failed: " + failure);
        error = failure;
        setLastError(failure);
        return false;
    }

    const RecordList skipped = handler.getUnreadableRecords();
    for (const RecordPtr& entry : skipped) {
        log.error("getFileList : listing " + path + ": skipped the entry named \"" + (entry ? entry->get("name") : "") +
                  "\" at \"" + (entry ? entry->get("path") : "") + "\": it holds characters XML cannot carry");
    }
    // The handler can count more unreadable entries than it keeps records for: with 120 counted
    // and 100 kept, this line reports 20 more.
    if (handler.unreadableCount() > skipped.size())
        log.error("getFileList : listing " + path + ": skipped " +
                  std::to_string(handler.unreadableCount() - skipped.size()) +
                  " more entries: they hold characters XML cannot carry");
    // The outputs are first touched here, after every failure return, so a failed call leaves the
    // caller's earlier listing intact.
    entries = std::move(found);
    meta = handler.getMetaData();
    if (unreadable)
        *unreadable = skipped;
    return true;
}

// Returns the inflated reply text unparsed. Command records are not examined, so a refusal sent
// with status 200 gives true and its text in replyText; the caller has to look for it.
bool CVConnector::getFileListStr(const std::string& path, std::string& replyText, std::string& error, int showHidden,
                                 bool cvFlag) {
    CVRequest rq = listingRequest("getFileListStr", path, showHidden, cvFlag);
    std::string text;
    bool statusOK = false;
    const Poco::UInt64 limit = *rq.maxReplyBytes;
    rq.replyReader = [&](Poco::Net::HTTPResponse& response, std::istream& in) {
        statusOK = response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
        readListingBody(response, in, limit,
                        [&](std::istream& body) { Poco::StreamCopier::copyToString(body, text); });
    };

    CVReply reply;
    if (!perform(rq, reply)) {
        // Unlike getFileList, this passes on the error text of the exchange itself.
        error = reply.refused ? NO_AUTH_LISTING_TEXT : "Failed getFileList: " + reply.error;
        return false;
    }
    // The body of an error reply has been read into text by now and is dropped; the caller gets
    // the status alone.
    if (!statusOK) {
        error = "Failed getFileList: " + statusText(reply.response);
        return false;
    }
    replyText = std::move(text);
    return true;
}

} // namespace Cirvault
