// The body of the worker's transfer jobs and its download outcomes, run on
// the pool's threads: a download lands at its staging path with the
// record's size, executable bit and modification time, or the job fails, the
// server is asked to recheck the record and the user hears of it once per
// pass. Also the recheck request itself.
#include "FSWorker.h"

#include "AttributeManager.h"
#include "CVConnector.h"
#include "ErrorCodes.h"
#include "FSEvents.h"
#include "OrvaneException.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>

namespace Orvane {
namespace Sync {

namespace {

Poco::Logger& syncLog() { return Poco::Logger::get("Sync"); }

const std::string RECHECK_PATH = "/app/sync/recheckrecord";

} // namespace

// Runs on a copy of the job and returns it as the outcome, so the caller's job stays as it was.
// Both outcome fields are reset first, which keeps a job that carries an older result from passing
// it on. An event other than a download returns with an error text before anything is posted to
// the UI or asked of the server.
ActiveThreadContext FSWorker::simulImpl(const ActiveThreadContext& job) {
    ActiveThreadContext done(job);
    done.error.clear();
    done.success = false;
    if (job.event == ACTIVE_UPLOAD) {
        // Sending local changes is not part of this engine yet.
        done.error = "Uploads are not available";
        return done;
    }
    if (job.event != ACTIVE_DOWNLOAD) {
        done.error = "Unknown Mode";
        return done;
    }
    const FSSyncRecord& record = job.record;
    const std::string& name = record.getName();
    try {
        // From here on, each path out of the download posts STOP_TRANSIT for the same name, with 0
        // for success and 2 for failure, so the transit shown to the user also ends when something
        // throws.
        uiPostEvent(START_TRANSIT, name, 0, false);
        std::string error;
        // A null connector short-circuits to false and leaves error empty. That is how the
        // fallback text about a missing server connection gets chosen below.
        const bool fetched = job.connector && job.connector->downloadFile(job.remotePath, name, job.localPath, error,
                                                                          TRANSFER_APP_NAME, &m_stopEvent, -1, -1);
        if (!fetched) {
            done.error = error.empty() ? std::string("Failed: no server connection") : error;
            uiPostEvent(STOP_TRANSIT, name, 2, false);
            downloadFailed(done);
            return done;
        }
        Poco::File file(job.localPath);
        const std::int64_t actual = static_cast<std::int64_t>(file.getSize());
        // The size is compared before the attributes and the time are set. If the record says 1000
        // bytes and 600 arrived, the job fails here and the short file never gets the record's
        // time, which would mark it as complete. A missing file makes getSize throw and ends in
        // the handlers below.
        if (actual != record.getSize()) {
            syncLog().error("Download FAILED: " + name + " Bad File Size: Actual: " + Poco::NumberFormatter::format(actual) +
                            " Expected: " + Poco::NumberFormatter::format(record.getSize()));
            done.error = "Size Mismatch";
            uiPostEvent(STOP_TRANSIT, name, 2, false);
            downloadFailed(done);
            return done;
        }
        AttributeManager::setAttributes(record.getAttribs(), file);
        // The time is set last: a staging file with the record's time is a
        // complete download, which a later pass may reuse.
        AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(record.getModified()), job.localPath);
        syncLog().debug("Download OK: " + name + "| UTC Mod: " +
                        AttributeManager::getUTCTimeStrFromUTCTimestamp(record.getModified()) + "| Local Mod: " +
                        AttributeManager::getLocalTimeStrFromUTCTimestamp(record.getModified()));
        uiPostEvent(STOP_TRANSIT, name, 0, false);
        done.success = true;
        downloadOK(done);
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so this handler has to come before the
        // general one to be reached. Success is cleared again because it may already have been set
        // when the exception was thrown.
        done.success = false;
        done.error = "Failed: " + e.displayText();
        uiPostEvent(STOP_TRANSIT, name, 2, false);
        downloadFailed(done);
    } catch (const std::exception& e) {
        done.success = false;
        done.error = std::string("Failed: ") + e.what();
        uiPostEvent(STOP_TRANSIT, name, 2, false);
        downloadFailed(done);
    }
    return done;
}

void FSWorker::downloadOK(ActiveThreadContext&) {}

// Expects job.error to be filled in, since both message variants are built from it. The recheck
// request comes first and logs its own failures, so the user's report still follows when the
// server cannot be reached.
void FSWorker::downloadFailed(ActiveThreadContext& job) {
    syncLog().error("Issued Recheck Record: " + job.remotePath);
    doRecheckRecord(job.remotePath);

    std::string message = "Failed Download: " + job.error + DownloadFailedErrorCode().getCode();
    try {
        // The lock question goes through the worker's own connector, not the one the job
        // downloaded with. Only a reply with "locked" equal to "1" swaps the error code; the job's
        // error text is kept either way.
        Cirvault::RecordPtr info;
        if (m_connector && m_connector->getFileLockInfo(job.remotePath, info) && info && info->get("locked") == "1")
            message = "Failed Download: " + job.error + DownloadLockedErrorCode().getCode();
    } catch (...) {
        // No lock answer: the plain failure message stands.
    }
    reportError(message, job.record.getFullPath(), job.record.getFriendlyName(), FSActivity::TYPE_ERROR, false);
    // exchange returns the previous value in one atomic step. When several pool threads fail
    // together, just the one that saw false posts the notification, while reportError above has
    // run for each file.
    if (!m_downloadFailed.exchange(true))
        uiPostEvent(SHOW_NOTIFICATION, "Failed to download file(s); check the Activity Log for details.", 2, false);
}

// A best-effort request: it returns nothing and turns its failures into log lines. simulImpl
// reaches it from inside its catch handlers, where an escaping exception would leave the job
// without a returned outcome.
void FSWorker::doRecheckRecord(const std::string& path) {
    Poco::Logger& log = syncLog();
    try {
        if (!m_connector || !m_connector->isAuthenticated()) {
            log.error("doRecheckRecord ERROR Preparing HTTP");
            return;
        }
        Cirvault::CVRequest request = Cirvault::CVRequest::post("doRecheckRecord", RECHECK_PATH);
        request.addEncoded("path", path);
        request.notAuthenticatedText = "doRecheckRecord ERROR Preparing HTTP";
        request.keepBody = true;
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (!setupHTTPProps(session)) {
            log.error("doRecheckRecord Unknown Exception caught Ignoring for Recheck  : no session");
            return;
        }
        // The request only borrows the session. The unique_ptr above keeps ownership and must stay
        // in scope until perform has returned.
        request.session = session.get();
        Cirvault::CVReply reply;
        // Both conditions are needed to stop here. A false result without reply.failed goes on to
        // the debug line, which logs whatever body the reply holds.
        if (!m_connector->perform(request, reply) && reply.failed) {
            log.error("doRecheckRecordPoco Exception caught Ignoring for Recheck : " + reply.error + " " +
                      reply.errorClass);
            return;
        }
        log.debug("Recheck Response: " + reply.body);
    } catch (const Poco::Exception& e) {
        log.error("doRecheckRecordPoco Exception caught Ignoring for Recheck : " + e.displayText() + " " + e.message());
    } catch (const Orvane::Exception& e) {
        log.error(std::string("doRecheckRecord Exception caught Ignoring for Recheck : ") + e.what());
    } catch (...) {
        log.error("doRecheckRecord Unknown Exception caught Ignoring for Recheck  : ");
    }
}

} // namespace Sync
} // namespace Orvane
