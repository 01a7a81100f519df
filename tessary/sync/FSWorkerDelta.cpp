// The sync delta request of one sync folder: the folder's stored status set
// goes to the server, which answers with the records of everything that
// changed since then and the status texts the folder reaches once they are
// applied. The records become sync records in the worker's delta list; the
// reply is checked against its own count and protocol version.
#include "FSWorker.h"

#include "CVConnector.h"
#include "CVConnectorXmlParser.h"
#include "ErrorCodes.h"
#include "FSRecordPathCheck.h"
#include "FSUtil.h"
#include "ReplyLimit.h"

#include <Poco/Exception.h>
#include <Poco/InflatingStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NumberFormatter.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <vector>

namespace Orvane {
namespace Sync {

namespace {

const std::string DELTA_PATH = "/app/sync/getsyncdelta";
const std::string SERVER_OK = "SERVEROK";
const std::string PROTOCOL_VERSION = "2";

// A record count: decimal digits with "," allowed between them as
// thousands separator ("1,234" is 1234); surrounding blanks are ignored.
bool parseCount(const std::string& text, long long& out) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    long long value = 0;
    bool digits = false;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c == ',')
            continue;
        if (c < '0' || c > '9')
            return false;
        if (value > (std::numeric_limits<long long>::max() - (c - '0')) / 10)
            return false;
        value = value * 10 + (c - '0');
        digits = true;
    }
    if (!digits)
        return false;
    out = value;
    return true;
}

// One record of a delta reply as it arrived: the sync record read from it
// (null when the record was refused), and its field map where the record
// was refused or its paths are unsafe (why in unsafe).
struct DeltaEntry {
    FSSyncRecordPtr record;
    RecordPtr fields;
    std::string unsafe;
};

// The most records room is made for ahead from a reply's count; a larger
// delta grows as it arrives.
const long long MAX_RESERVED_RECORDS = 1 << 18;

// Makes room for the records a reply announces when its meta element (with
// "numrecords") came before the first record.
void reserveForCount(const Cirvault::CVXmlHandler& handler, std::vector<DeltaEntry>& entries) {
    const RecordList metas = handler.getMetaData();
    long long count = 0;
    if (!metas.empty() && metas[0] && parseCount(metas[0]->get("numrecords"), count) && count > 0)
        entries.reserve(static_cast<std::size_t>(std::min(count, MAX_RESERVED_RECORDS)));
}

bool isThumbnailCache(const std::string& name) {
    return name.find("Thumbs.db") != std::string::npos || name.find("thumbs.db") != std::string::npos;
}

// Whether fromSAXRecord refused the record for its name or paths alone: the
// same fields with a harmless name and path inside the folder are accepted.
bool refusedForPathOnly(const Cirvault::RecordMap& fields, const std::string& profile, const std::string& folder,
                        const std::string& networkFolder, const std::string& teamFolder,
                        const std::string& teamAccount) {
    Cirvault::RecordPtr probe = std::make_shared<Cirvault::RecordMap>(fields);
    probe->set("name", "x");
    probe->set("parent", folder);
    probe->set("fullpath", folder == "/" ? "/x" : folder + "/x");
    FSSyncRecord record;
    return record.fromSAXRecord(profile, folder, probe, networkFolder, teamFolder, teamAccount);
}

} // namespace

bool FSWorker::refusedForPathOnly(const Cirvault::RecordMap& fields, const std::string& profile,
                                  const std::string& folder) {
    return Sync::refusedForPathOnly(fields, profile, folder, m_networkFolderName, m_teamFolderName,
                                    m_teamFolderAccount);
}

void FSWorker::skipUnsafeRecord(const Cirvault::RecordMap& fields, const std::string& reason) {
    const std::string where = fields.get("fullpath");
    reportError(UnexpectedServerResponseErrorCode().getCode() + " Skipped server record " + fields.get("id") +
                    " named \"" + fields.get("name") + "\" at \"" + where + "\": " + reason,
                where, fields.get("friendly"), FSActivity::TYPE_ERROR, false);
}

void FSWorker::reportDeltaError(const Cirvault::ErrorInfo& code) {
    reportError("Error: " + code.getCode(), "", "", FSActivity::TYPE_ERROR, true);
}

bool FSWorker::doGetSyncDelta(const std::string& folder, bool& result) {
    Poco::Logger& log = syncLogger();
    log.trace(">>>> STEP 2. Getting Sync Delta Changes for " + folder);

    if (!m_connector || !m_connector->isAuthenticated()) {
        log.error("doGetSyncDelta ERROR Preparing HTTP");
        return false;
    }
    const std::string pathAndQuery = DELTA_PATH + "?friendly=" + Cirvault::encodeFormValue(m_friendlyName) +
                                     "&name=" + Cirvault::encodeFormValue(m_hostName) +
                                     "&path=" + Cirvault::encodeFormValue(folder);
    std::string statusSet;
    if (!m_syncDB || !m_syncDB->getStatusSet(folder, statusSet))
        return false;
    log.trace("doGetSyncDeltaGetSyncDelta: " + pathAndQuery + " Status: " + statusSet);

    Cirvault::CVRequest request = Cirvault::CVRequest::post("doGetSyncDelta", pathAndQuery);
    request.headers.emplace_back("Accept-Encoding", "gzip");
    // Encoded like every other form value: a status set holding "&" or "="
    // must arrive as one field.
    request.addEncoded("status", statusSet);
    request.requireOK = true;
    request.maxReplyBytes = Cirvault::SYNC_DELTA_MAX_REPLY_BYTES;
    Cirvault::CVXmlHandler handler(Cirvault::SYNC_RECORD);

    // Each record becomes a sync record as its element ends, so that the
    // reply's field maps are not all held at once: only the maps of records
    // refused or unsafe are kept, for the reports below. Nothing is logged
    // or reported here; the reply is judged, and its records taken, once it
    // is whole.
    const RecordPtr settings = m_settings.empty() ? RecordPtr() : m_settings[0];
    const std::string profile = settings ? settings->get("profile") : std::string();
    std::vector<DeltaEntry> entries;
    handler.setRecordSink([&](RecordPtr fields) {
        if (entries.empty())
            reserveForCount(handler, entries);
        DeltaEntry entry;
        FSSyncRecordPtr record = std::make_shared<FSSyncRecord>();
        if (fields && record->fromSAXRecord(profile, folder, fields, m_networkFolderName, m_teamFolderName,
                                            m_teamFolderAccount, false)) {
            checkRecordPaths(*record, entry.unsafe);
            entry.record = std::move(record);
            if (!entry.unsafe.empty())
                entry.fields = std::move(fields);
        } else {
            entry.fields = std::move(fields);
        }
        entries.push_back(std::move(entry));
    });
    // Parsed as it streams in; a compressed reply is bounded again after
    // inflation, since a small body can inflate without end.
    request.replyReader = [&handler](Poco::Net::HTTPResponse& response, std::istream& in) {
        if (response.get("Content-Encoding", "") == "gzip") {
            Poco::InflatingInputStream inflated(in, Poco::InflatingStreamBuf::STREAM_GZIP);
            Cirvault::LimitedInputStream bounded(inflated, Cirvault::SYNC_DELTA_MAX_REPLY_BYTES);
            Cirvault::parseReplyXml(handler, bounded);
        } else {
            Cirvault::parseReplyXml(handler, in);
        }
    };

    Cirvault::CVReply reply;
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (!setupHTTPProps(session)) {
        log.error("doGetSyncDelta Exception caught : no session for the server URL");
        m_loggedIn = false;
        return false;
    }
    request.session = session.get();
    const bool exchanged = m_connector->perform(request, reply);
    session.reset();

    if (!exchanged) {
        if (reply.received && reply.status() != 200) {
            reportDeltaError(UnexpectedServerResponseErrorCode());
        } else if (reply.tooLarge) {
            log.trace("doGetSyncDelta Got Sync Delta ");
            reportDeltaError(UnexpectedLargeServerResponseErrorCode());
        } else {
            log.error("doGetSyncDelta Poco Exception caught : " + reply.error + " " + reply.errorClass);
        }
        m_loggedIn = false;
        return false;
    }
    log.trace("doGetSyncDelta Got Sync Delta ");

    const RecordList metas = handler.getMetaData();
    m_deltaRecords.clear();
    m_noAccessPaths.clear();

    // A reply without a meta element is a bad status, found before any
    // field of it is read.
    if (metas.empty() || !metas[0] || metas[0]->get("status") != SERVER_OK) {
        log.error("doGetSyncDelta Bad Server Status for getsyncdelta XML ");
        return false;
    }
    const RecordPtr& meta = metas[0];

    const std::string localStatus = meta->get("localstatus");
    std::string remoteStatus = meta->get("remotestatus");
    std::string remoteFullStatus = meta->get("remotefullstatusset");
    if (remoteStatus.empty() && !remoteFullStatus.empty())
        remoteStatus = remoteFullStatus;
    if (remoteFullStatus.empty())
        remoteFullStatus = remoteStatus;
    const std::string remotePeer = meta->get("remotepeer");
    long long expected = 0;
    if (!parseCount(meta->get("numrecords"), expected)) {
        reportDeltaError(UnexpectedXMLNumberServerResponseErrorCode());
        return false;
    }

    const std::string protocolVersion = meta->get("syncprotocolversion");
    m_deltaRecords.reserve(entries.size());
    for (DeltaEntry& entry : entries) {
        if (m_stop)
            return false;
        const RecordPtr& fields = entry.fields;
        FSSyncRecordPtr record = std::move(entry.record);
        std::string unsafe = std::move(entry.unsafe);
        if (!record) {
            // Refused as it arrived: read again, now logged.
            record = std::make_shared<FSSyncRecord>();
            if (!fields || !record->fromSAXRecord(profile, folder, fields, m_networkFolderName, m_teamFolderName,
                                                  m_teamFolderAccount)) {
                if (!fields || !refusedForPathOnly(*fields, profile, folder)) {
                    reportDeltaError(UnexpectedBadFSServerResponseErrorCode());
                    return false;
                }
                unsafe = "name or path cannot be placed in the sync folder";
            } else {
                checkRecordPaths(*record, unsafe);
            }
        }
        if (!unsafe.empty()) {
            // Left out of the delta altogether: nothing is fetched, written
            // or removed for it, not even where the database keeps its id.
            skipUnsafeRecord(*fields, unsafe);
            --expected;
            continue;
        }
        if (isThumbnailCache(record->getName())) {
            log.information("FCA: Skipped downloading thumbs.db file : " + record->getName());
            --expected;
        } else {
            m_deltaRecords.push_back(std::move(record));
        }
    }

    if (expected != static_cast<long long>(m_deltaRecords.size())) {
        reportDeltaError(UnexpectedBadNumRecsServerResponseErrorCode());
        return false;
    }

    log.debug("FS Need to Process : " + Poco::NumberFormatter::format(m_deltaRecords.size()) +
              " changes from server");
    m_localStatus = localStatus;
    m_remoteStatus = remoteStatus;
    m_remoteFullStatusSet = remoteFullStatus;
    m_remotePeer = remotePeer;

    if (protocolVersion != PROTOCOL_VERSION) {
        reportDeltaError(ProtocolMismatchErrorCode());
        m_pollInterval = m_syncFrequency * 4;
        return false;
    }
    m_serverChecked = true;
    m_pollInterval = m_syncFrequency;
    result = true;
    return !m_deltaRecords.empty() || !m_fileSendList.empty();
}

} // namespace Sync
} // namespace Orvane
