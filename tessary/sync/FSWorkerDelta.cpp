// The sync delta request of one sync folder: the folder's stored status set
// goes to the server, which answers with the records of everything that
// changed since then and the status texts the folder reaches once they are
// applied. The records become sync records in the worker's delta list; the
// reply is checked against its own count and protocol version.
#include "FSWorker.h"

#include "CVConnector.h"
#include "CVConnectorXmlParser.h"
#include "ErrorCodes.h"
#include "FSDeltaReader.h"
#include "FSEvents.h"
#include "FSRecordPathCheck.h"
#include "FSUtil.h"
#include "ReplyLimit.h"
#include "UtilEscape.h"

#include <Poco/Exception.h>
#include <Poco/InflatingStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NumberFormatter.h>

#include <set>
#include <vector>

namespace Orvane {
namespace Sync {

namespace {

const std::string DELTA_PATH = "/app/sync/getsyncdelta";

// The path and query of the delta request of a server folder.
std::string deltaPathAndQuery(const std::string& friendlyName, const std::string& hostName,
                              const std::string& folder) {
    return DELTA_PATH + "?friendly=" + Cirvault::encodeFormValue(friendlyName) +
           "&name=" + Cirvault::encodeFormValue(hostName) + "&path=" + Cirvault::encodeFormValue(folder);
}

// The delta request since statusSet, its reply parsed into handler as it
// streams in. A status set holding "&" or "=" is encoded like every other
// form value, so it arrives as one field; a compressed reply is bounded again
// after inflation, since a small body can inflate without end.
Cirvault::CVRequest deltaRequest(const std::string& fn, const std::string& pathAndQuery,
                                 const std::string& statusSet, Cirvault::CVXmlHandler& handler) {
    Cirvault::CVRequest request = Cirvault::CVRequest::post(fn, pathAndQuery);
    request.headers.emplace_back("Accept-Encoding", "gzip");
    request.addEncoded("status", statusSet);
    request.requireOK = true;
    request.maxReplyBytes = Cirvault::SYNC_DELTA_MAX_REPLY_BYTES;
    request.replyReader = [&handler](Poco::Net::HTTPResponse& response, std::istream& in) {
        if (response.get("Content-Encoding", "") == "gzip") {
            Poco::InflatingInputStream inflated(in, Poco::InflatingStreamBuf::STREAM_GZIP);
            Cirvault::LimitedInputStream bounded(inflated, Cirvault::SYNC_DELTA_MAX_REPLY_BYTES);
            Cirvault::parseReplyXml(handler, bounded);
        } else {
            Cirvault::parseReplyXml(handler, in);
        }
    };
    return request;
}
const std::string SERVER_OK = "SERVEROK";
const std::string PROTOCOL_VERSION = "2";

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

// The fields of a record as an entry and a log line show them: a name the
// sync folder does not take holds characters that would break or reorder
// the line around them.
Cirvault::RecordMap escapedDeltaFields(const Cirvault::RecordMap& fields) {
    Cirvault::RecordMap shown;
    for (const auto& field : fields.snapshot())
        shown.set(field.first, Util::escapeControls(field.second));
    return shown;
}

// A name or path an entry shows, past this many bytes, keeps its first and
// last half of them around "...": the folder it lies in and its own name.
const std::size_t SHOWN_FIELD_BYTES = 512;

std::string cutShown(const std::string& text) {
    if (text.size() <= SHOWN_FIELD_BYTES)
        return text;
    // Neither cut falls inside a character.
    std::size_t head = SHOWN_FIELD_BYTES / 2;
    while (head > 0 && (static_cast<unsigned char>(text[head]) & 0xC0) == 0x80)
        --head;
    std::size_t tail = text.size() - SHOWN_FIELD_BYTES / 2;
    while (tail < text.size() && (static_cast<unsigned char>(text[tail]) & 0xC0) == 0x80)
        ++tail;
    return text.substr(0, head) + "..." + text.substr(tail);
}

} // namespace

bool FSWorker::refusedForPathOnly(const Cirvault::RecordMap& fields, const std::string& profile,
                                  const std::string& folder) {
    return Sync::refusedForPathOnly(fields, profile, folder, m_networkFolderName, m_teamFolderName,
                                    m_teamFolderAccount);
}

void FSWorker::skipUnsafeRecord(const Cirvault::RecordMap& fields, const std::string& reason) {
    const std::string where = cutShown(fields.get("fullpath"));
    const std::string message = UnexpectedServerResponseErrorCode().getCode() + " Skipped server record " +
                                fields.get("id") + " named \"" + cutShown(fields.get("name")) + "\" at \"" + where +
                                "\": " + reason;
    syncLogger().error("ERROR: " + message + " Path: " + where);
    m_skippedRecordEntries.push_back(std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_ERROR,
                                                                  message, where, fields.get("friendly")));
}

void FSWorker::skipMarkerNamedItem(const MarkerNamedItem& item) {
    const std::string where = cutShown(Util::escapeControls(item.serverPath));
    const std::string message =
        UnexpectedServerResponseErrorCode().getCode() + " Skipped server item \"" + where +
        "\" with everything below it (" + std::to_string(item.records) +
        (item.records == 1 ? " record" : " records") +
        " of this change): its name is the one of the sync folder's marker file, which is never synced";
    syncLogger().error("ERROR: " + message + " Path: " + where);
    m_skippedRecordEntries.push_back(std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_ERROR,
                                                                  message, where,
                                                                  item.localPath.substr(item.localPath.rfind('/') + 1)));
}

void FSWorker::writeSkippedRecordEntries() {
    if (m_skippedRecordEntries.empty())
        return;
    if (m_syncDB) {
        for (FSActivityPtr& entry : m_skippedRecordEntries)
            m_syncDB->activityAdd(entry);
    }
    m_skippedRecordEntries.clear();
    uiPostEvent(REFRESH_STATS, "", 0, false);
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
    const std::string pathAndQuery = deltaPathAndQuery(m_friendlyName, m_hostName, folder);
    std::string statusSet;
    if (!m_syncDB || !m_syncDB->getStatusSet(folder, statusSet))
        return false;
    log.trace("doGetSyncDeltaGetSyncDelta: " + pathAndQuery + " Status: " + statusSet);

    Cirvault::CVXmlHandler handler(Cirvault::SYNC_RECORD);
    Cirvault::CVRequest request = deltaRequest("doGetSyncDelta", pathAndQuery, statusSet, handler);

    // Each record becomes a sync record as its element ends; nothing is
    // logged or reported until the reply is whole and judged.
    const RecordPtr settings = m_settings.empty() ? RecordPtr() : m_settings[0];
    const std::string profile = settings ? settings->get("profile") : std::string();
    DeltaReader reader(handler, profile, folder, m_networkFolderName, m_teamFolderName, m_teamFolderAccount);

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
    m_keptHere.clear();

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
    if (!parseDeltaCount(meta->get("numrecords"), expected)) {
        reportDeltaError(UnexpectedXMLNumberServerResponseErrorCode());
        return false;
    }

    const std::string protocolVersion = meta->get("syncprotocolversion");
    // Records holding characters XML cannot carry were set aside by the
    // reader; each is one skipped record, counted by the server. Like the
    // names the sync folder does not take, they are never brought down. The
    // reader keeps the names of the first ones only; the rest are counted.
    std::set<Poco::UUID> refusedIds = reader.refusedIds();
    const RecordList unreadable = handler.getUnreadableRecords();
    for (const RecordPtr& fields : unreadable) {
        if (fields) {
            skipUnsafeRecord(*fields, "it holds characters XML cannot carry (shown escaped)");
            FSSyncRecordPtr shown = std::make_shared<FSSyncRecord>();
            if (shown->fromSAXRecord(profile, folder, fields, m_networkFolderName, m_teamFolderName,
                                     m_teamFolderAccount, false) &&
                !shown->isDeleted() && !shown->getId().isNull())
                refusedIds.insert(shown->getId());
        }
    }
    if (handler.unreadableCount() > unreadable.size())
        log.error("ERROR: " + UnexpectedServerResponseErrorCode().getCode() + " Skipped " +
                  std::to_string(handler.unreadableCount() - unreadable.size()) +
                  " more server records: they hold characters XML cannot carry");
    expected -= static_cast<long long>(handler.unreadableCount());
    m_deltaRecords.reserve(reader.entries().size());
    for (DeltaEntry& entry : reader.entries()) {
        if (m_stop)
            return false;
        const RecordPtr& fields = entry.fields;
        FSSyncRecordPtr record = std::move(entry.record);
        std::string unsafe = std::move(entry.unsafe);
        bool refusedName = entry.refusedName;
        if (!record && !refusedName) {
            // Refused as it arrived: read again, now logged.
            record = std::make_shared<FSSyncRecord>();
            if (!fields || !record->fromSAXRecord(profile, folder, fields, m_networkFolderName, m_teamFolderName,
                                                  m_teamFolderAccount)) {
                // One record that cannot be read fails alone: the rest of
                // the delta applies and the status set moves on past it.
                unsafe = fields && refusedForPathOnly(*fields, profile, folder)
                             ? "name or path cannot be placed in the sync folder"
                             : "the record cannot be read (a field is missing or malformed)";
                record.reset();
            } else if (checkRecordPaths(*record, unsafe)) {
                unsafe = refusedNameProblem(*record);
                refusedName = !unsafe.empty();
            }
        }
        if (!unsafe.empty()) {
            // Left out of the delta altogether: nothing is fetched, written
            // or removed for it, not even where the database keeps its id.
            if (fields)
                skipUnsafeRecord(escapedDeltaFields(*fields), unsafe);
            if (refusedName && record && !record->isDeleted() && !record->getId().isNull())
                refusedIds.insert(record->getId());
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
    // Of the records refused for their names, the reader kept the first
    // ones; the rest are counted here, in one line.
    const Cirvault::SetAsideRecords& refusedPast = reader.refusedNames();
    if (refusedPast.count() > refusedPast.kept().size()) {
        const std::size_t more = refusedPast.count() - refusedPast.kept().size();
        log.error("ERROR: " + UnexpectedServerResponseErrorCode().getCode() + " Skipped " + std::to_string(more) +
                  " more server records: their names, or the names of folders above them, hold characters the sync "
                  "folder does not take");
        expected -= static_cast<long long>(more);
    }
    // What lies at or below an item named like the sync folder's marker is
    // refused whole and told once for that item, however much of it came.
    for (const MarkerNamedItem& item : reader.markerNamed()) {
        skipMarkerNamedItem(item);
        expected -= static_cast<long long>(item.records);
    }
    if (reader.markerNamedPast() > 0) {
        log.error("ERROR: " + UnexpectedServerResponseErrorCode().getCode() + " Skipped " +
                  std::to_string(reader.markerNamedPast()) +
                  " more server records: they lie in folders named like the sync folder's marker file");
        expected -= static_cast<long long>(reader.markerNamedPast());
    }
    // An item renamed or moved on the server into a name the sync folder
    // does not take stays here as it is, and is no longer the server's
    // item: the deletion of its old name marks its record deleted but
    // removes nothing here (doEndSyncDeleteFiles), so that the next scan
    // sends it up again under its own name, with what it holds.
    for (const std::size_t i : renamedIntoRefusedNames(m_deltaRecords, refusedIds)) {
        const FSSyncRecord* kept = dynamic_cast<const FSSyncRecord*>(m_deltaRecords[i].get());
        if (!kept)
            continue;
        m_keptHere.insert(kept->getId());
        log.information("FS Keeping " + Util::escapeControls(kept->getLocalFullPath()) +
                        " here: on the server it went to a name or path the sync folder does not take; it goes up "
                        "again under its own name");
    }

    if (expected != static_cast<long long>(m_deltaRecords.size())) {
        reportDeltaError(UnexpectedBadNumRecsServerResponseErrorCode());
        return false;
    }
    bringInStepBehindGoneLinks(folder);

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

bool FSWorker::fetchFolderItems(const std::string& folder, const std::string& serverPath,
                                std::vector<FSSyncRecordPtr>& items) {
    Poco::Logger& log = syncLogger();
    if (!m_connector || !m_connector->isAuthenticated())
        return false;
    // The delta of the folder from an empty status set: every live item at
    // and below it.
    Cirvault::CVXmlHandler handler(Cirvault::SYNC_RECORD);
    Cirvault::CVRequest request = deltaRequest(
        "fetchFolderItems", deltaPathAndQuery(m_friendlyName, m_hostName, serverPath), "", handler);
    const RecordPtr settings = m_settings.empty() ? RecordPtr() : m_settings[0];
    const std::string profile = settings ? settings->get("profile") : std::string();
    DeltaReader reader(handler, profile, folder, m_networkFolderName, m_teamFolderName, m_teamFolderAccount);
    Cirvault::CVReply reply;
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (!setupHTTPProps(session))
        return false;
    request.session = session.get();
    const bool exchanged = m_connector->perform(request, reply);
    session.reset();
    const RecordList metas = handler.getMetaData();
    if (!exchanged || metas.empty() || !metas[0] || metas[0]->get("status") != SERVER_OK) {
        log.error("fetchFolderItems The server did not list " + Util::escapeControls(serverPath) + ": " +
                  reply.error);
        return false;
    }
    // Only what the delta itself would take: the records refused or unsafe
    // were reported when they came in the folder's delta.
    for (DeltaEntry& entry : reader.entries()) {
        if (entry.record && entry.unsafe.empty() && !entry.record->isDeleted() &&
            !isThumbnailCache(entry.record->getName()))
            items.push_back(std::move(entry.record));
    }
    return true;
}

} // namespace Sync
} // namespace Orvane
