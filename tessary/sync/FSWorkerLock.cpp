// The sync worker's server lock and single-file requests: taking and
// releasing the server's sync lock of this client, the background refresher
// that keeps it alive, the server's checksum of a file and the notice of a
// skipped upload. Each request is one GET through the connection's request
// cycle on a session of the worker's own (the connection's TLS and proxy
// rule, the worker's time-out), with every query value encoded.
#include "FSWorker.h"

#include "CVDefs.h"
#include "ErrorCodes.h"
#include "FSEvents.h"
#include "FSUtil.h"
#include "RefreshLockActivity.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Sync {

namespace {

// Name of the record that doUnlock asks lockRequest to read from the reply; the other requests
// pass LOCK_RECORD or COMMAND_RECORD.
const std::string UNLOCK_RECORD = "unlock";
// The sync protocol this client speaks; a lock reply names the server's.
const std::string SYNC_PROTOCOL_VERSION = "2";
// Poll interval factor while the server cannot be synced with.
constexpr int INCOMPATIBLE_SERVER_FACTOR = 4;

// The match is exact: "TRUE", "yes" or an absent result that reads as empty text counts as a
// refusal. doLock and doUnlock do not use this; they compare success with "true" alone.
bool accepted(const std::string& result) { return result == "true" || result == "1"; }

} // namespace

// Runs one request and hands back the first record of the reply. True means a reply was obtained,
// not that the server agreed: first may still be null, so callers must test it before use. Apart
// from the early exit for a missing or signed-out connector, each false return also clears
// m_loggedIn, which sends the next doLock through lockSignIn.
bool FSWorker::lockRequest(const std::string& fn, const std::string& pathAndQuery, const std::string& recordName,
                           RecordPtr& first) {
    Poco::Logger& log = syncLogger();
    first.reset();
    if (!m_connector || !m_connector->isAuthenticated()) {
        log.error(fn + " ERROR Preparing HTTP");
        return false;
    }

    Cirvault::CVRequest request = Cirvault::CVRequest::get(fn, pathAndQuery);
    request.recordName = recordName;
    request.requireOK = true;
    request.maxReplyBytes = Cirvault::DEFAULT_MAX_REPLY_BYTES;
    request.exceptionLogPrefix = fn + " Poco Exception caught : ";
    // This HTTPRequest is built only to be logged; what is sent is described by request.
    logRequestLine(Poco::Net::HTTPRequest(Poco::Net::HTTPRequest::HTTP_GET, pathAndQuery,
                                          Poco::Net::HTTPMessage::HTTP_1_1));

    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (!setupHTTPProps(session)) {
        m_loggedIn = false;
        return false;
    }
    // The request borrows the session as a raw pointer, so the unique_ptr must stay alive until
    // perform has returned.
    request.session = session.get();
    Cirvault::CVReply reply;
    const bool exchanged = m_connector->perform(request, reply);

    if (!exchanged && reply.received && reply.status() != 200) {
        log.error(fn + " Bad HTTP Status, Timeout? ");
        m_loggedIn = false;
        return false;
    }
    if (reply.tooLarge) {
        log.error(fn + " Bad response Get Content Length ");
        m_loggedIn = false;
        return false;
    }
    // Tested before the exchange result, so a malformed body returns true with first null whatever
    // perform answered, and m_loggedIn stays as it was.
    if (reply.parseError) {
        // A malformed body counts as a reply without records.
        log.error(fn + " " + reply.error);
        return true;
    }
    if (!exchanged) {
        // The cycle has logged the exception.
        m_loggedIn = false;
        return false;
    }
    if (!reply.records.empty())
        first = reply.records.front();
    return true;
}

// True only when the server granted the lock and speaks the same sync version. A call that finds
// the worker signed out does not go on to ask for the lock: it signs in, returns false and leaves
// the lock to a later call.
bool FSWorker::doLock() {
    Poco::Logger& log = syncLogger();
    if (!m_connector)
        return false;
    if (!m_loggedIn || !m_connector->isAuthenticated()) {
        if (m_loggedIn)
            log.error("doLock ERROR Preparing HTTP");
        return lockSignIn();
    }

    RecordPtr record;
    if (!lockRequest("doLock",
                     "/app/sync/lock?friendly=" + Cirvault::encodeFormValue(m_friendlyName) +
                         "&name=" + Cirvault::encodeFormValue(m_hostName),
                     LOCK_RECORD, record))
        return false;
    // A reply without a lock record is handled like a lost sign-in, unlike a refusal, which leaves
    // m_loggedIn true.
    if (!record) {
        m_loggedIn = false;
        return false;
    }
    m_loggedIn = true;
    if (record->get("success") != "true") {
        log.debug("LOCK failed. Server says: " + record->get("reason"));
        return false;
    }
    // Set before the version check because the server has granted the lock by now. A false return
    // for an incompatible version therefore still leaves m_lockHeld true.
    m_lockHeld = true;
    m_lockValue = record->get("uploadpath");
    if (record->get("syncversion") != SYNC_PROTOCOL_VERSION) {
        reportError("Error: " + IncompatibleServerErrorCode().getCode(), "", "", FSActivity::TYPE_ERROR, true);
        // With a sync frequency of 30 the interval becomes 120; the next lock with a matching
        // version sets it back to 30.
        m_pollInterval = INCOMPATIBLE_SERVER_FACTOR * m_syncFrequency;
        return false;
    }
    m_pollInterval = m_syncFrequency;
    return true;
}

// Returns false on every path, success included, since no lock has been taken here. If the
// connector is already authenticated and only m_loggedIn was cleared, no new sign-in is made and
// the flag is simply set again.
bool FSWorker::lockSignIn() {
    Poco::Logger& log = syncLogger();
    if (!m_connector->isAuthenticated())
        m_connector->Authenticate(true, true);
    if (m_connector->isAuthenticated()) {
        m_loggedIn = true;
        m_pollInterval = m_syncFrequency;
        return false;
    }
    // When this returns true, m_loggedIn and the poll interval are left alone; otherwise polling
    // slows down and the connector's last error is logged.
    if (promptAfterFailedSignIn(Poco::Logger::get("root"), "Authentication Failed or Bad 2FA code or Bad Device Auth Code"))
        return false;
    m_loggedIn = false;
    m_pollInterval = INCOMPATIBLE_SERVER_FACTOR * m_syncFrequency;
    const std::string error = m_connector->getLastError();
    const std::string errorClass = m_connector->getLastErrorClass();
    log.error(" Authenticate Failed.. " + error + " Exception: " + errorClass);
    return false;
}

// False only when the request itself fails, and then m_lockHeld stays set. A missing record or a
// refusal by the server still clears it.
bool FSWorker::doUnlock() {
    RecordPtr record;
    if (!lockRequest("doUnlock",
                     "/app/sync/unlock?friendly=" + Cirvault::encodeFormValue(m_friendlyName) +
                         "&name=" + Cirvault::encodeFormValue(m_hostName),
                     UNLOCK_RECORD, record))
        return false;
    if (record && record->get("success") != "true")
        syncLogger().error("UNLOCKED Server FAILED, ignoring");
    m_lockHeld = false;
    return true;
}

// On a false return checksum is left untouched, so the caller must not read it then.
bool FSWorker::getCheckSum(const FSSyncRecordPtr& record, long length, std::string& checksum, bool download) {
    if (!record)
        return false;
    // For a download a "/" goes before the path prior to conversion: "a/b" is passed on as "/a/b",
    // otherwise as "a/b".
    const std::string path = FSSyncDB::convertToLinuxPath((download ? "/" : "") + record->getFullPath());
    RecordPtr reply;
    // The range starts at 0, so a length of 4096 ends the query with "&start=0&length=4096". A
    // reply without a record counts as failure here.
    if (!lockRequest("getCheckSum",
                     "/app/sync/getchecksum?friendly=" + Cirvault::encodeFormValue(m_friendlyName) +
                         (download ? "&download=1" : "&download=0") + "&fullpath=" +
                         Cirvault::encodeFormValue(path) + "&name=" + Cirvault::encodeFormValue(m_hostName) +
                         "&start=0&length=" + std::to_string(length),
                     Cirvault::COMMAND_RECORD, reply) ||
        !reply)
        return false;
    if (accepted(reply->get("result"))) {
        checksum = reply->get("message");
        syncLogger().debug("GetRemote Checksum: " + checksum);
        return true;
    }
    syncLogger().debug("FS Skip Fail: " + record->getFullPath());
    return false;
}

// Sends the record's own path and size, and returns true only if the server accepts the notice.
bool FSWorker::doSkipUpload(const FSSyncRecordPtr& record) {
    if (!record)
        return false;
    const std::string path = FSSyncDB::convertToLinuxPath(record->getFullPath());
    RecordPtr reply;
    if (!lockRequest("doSkipUpload",
                     "/app/sync/skipupload?friendly=" + Cirvault::encodeFormValue(m_friendlyName) +
                         "&name=" + Cirvault::encodeFormValue(m_hostName) + "&fullpath=" +
                         Cirvault::encodeFormValue(path) + "&size=" + std::to_string(record->getSize()),
                     Cirvault::COMMAND_RECORD, reply) ||
        !reply)
        return false;
    if (accepted(reply->get("result"))) {
        syncLogger().debug("FS Skip OK: " + record->getFullPath());
        return true;
    }
    syncLogger().debug("FS Skip Fail: " + record->getFullPath());
    return false;
}

// Any earlier refresher is stopped first, so the worker has at most one. The new one is started
// only if its request could be prepared; either way the worker owns it until
// stopRefreshLockActivity.
void FSWorker::startRefreshLockActivity() {
    stopRefreshLockActivity();
    m_refreshLockActivity = new RefreshLockActivity(m_hostName, m_clock);
    if (m_refreshLockActivity->prepareRequest(m_connector))
        m_refreshLockActivity->start();
}

void FSWorker::stopRefreshLockActivity() {
    if (!m_refreshLockActivity)
        return;
    // The object is deleted only after stop and wait have returned. Setting the pointer to null
    // makes a repeated call harmless.
    m_refreshLockActivity->stop();
    m_refreshLockActivity->wait();
    delete m_refreshLockActivity;
    m_refreshLockActivity = nullptr;
}

} // namespace Sync
} // namespace Orvane
