// The body of the worker's transfer jobs and their outcomes, run on the
// pool's threads: a download lands at its staging path with the record's
// size, executable bit and modification time, or the job fails, the server
// is asked to recheck the record and the user hears of it once per pass. An
// upload sends the local file into its server folder (in slices above 20
// MiB); a refused one is logged and reported but never fails the job, and a
// refusal for lack of quota stops the pass's further uploads. Also the
// recheck request itself.
#include "FSWorker.h"

#include "AttributeManager.h"
#include "CVConnector.h"
#include "ErrorCodes.h"
#include "FSEvents.h"
#include "FSUtil.h"
#include "OrvaneException.h"
#include "UtilEscape.h"
#include "UtilPath.h"
#include "UtilText.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace Orvane {
namespace Sync {

namespace {

const std::string RECHECK_PATH = "/app/sync/recheckrecord";

} // namespace

ActiveThreadContext FSWorker::simulImpl(const ActiveThreadContext& job) {
    ActiveThreadContext done(job);
    done.error.clear();
    done.success = false;
    if (job.event == ACTIVE_UPLOAD) {
        runUploadJob(done);
        return done;
    }
    if (job.event != ACTIVE_DOWNLOAD) {
        done.error = "Unknown Mode";
        return done;
    }
    const FSSyncRecord& record = job.record;
    const std::string& name = record.getName();
    try {
        uiPostEvent(START_TRANSIT, name, 0, false);
        std::string error;
        const bool fetched = job.connector && job.connector->downloadFile(job.remotePath, name, job.localPath, error,
                                                                          TRANSFER_APP_NAME, &m_stopEvent, -1, -1,
                                                                          nullptr, -1, job.keptSession.get(),
                                                                          &done.contentSum);
        if (!fetched) {
            done.error = error.empty() ? std::string("Failed: no server connection") : error;
            uiPostEvent(STOP_TRANSIT, name, 2, false);
            downloadFailed(done);
            return done;
        }
        Poco::File file(job.localPath);
        const std::int64_t actual = static_cast<std::int64_t>(file.getSize());
        if (actual != record.getSize()) {
            syncLogger().error("Download FAILED: " + name +
                               " Bad File Size: Actual: " + Poco::NumberFormatter::format(actual) +
                               " Expected: " + Poco::NumberFormatter::format(record.getSize()));
            done.error = "Size Mismatch";
            uiPostEvent(STOP_TRANSIT, name, 2, false);
            downloadFailed(done);
            return done;
        }
        noteStagedSum(job.localPath, done.contentSum);
        AttributeManager::setAttributes(record.getAttribs(), file);
        // The time is set last: a staging file with the record's time is a
        // complete download, which a later pass may reuse.
        AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(record.getModified()), job.localPath);
        syncLogger().debug("Download OK: " + name +
                           "| UTC Mod: " + AttributeManager::getUTCTimeStrFromUTCTimestamp(record.getModified()) +
                           "| Local Mod: " + AttributeManager::getLocalTimeStrFromUTCTimestamp(record.getModified()));
        uiPostEvent(STOP_TRANSIT, name, 0, false);
        done.success = true;
        downloadOK(done);
    } catch (const Poco::Exception& e) {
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

void FSWorker::runUploadJob(ActiveThreadContext& done) {
    const FSSyncRecord& record = done.record;
    const std::string& name = record.getName();
    done.networkFault = false;
    try {
        // The server path the file will have, for the lock test; a name
        // with leading or trailing blanks is not looked up.
        std::string fileName;
        std::string folder;
        Orvane::Util::splitFolder(done.localPath, fileName, folder);
        // A file spelled on disk in another Unicode form than its server
        // item goes up under the item's name: it is the same file.
        std::string uploadAs;
        if (fileName != name && !name.empty() && convertToUTF8(fileName) == convertToUTF8(name)) {
            uploadAs = done.localPath.substr(0, done.localPath.size() - fileName.size()) + name;
            fileName = name;
        }
        const std::string lockPath =
            fileName == Orvane::Util::trim(fileName) ? done.remotePath + "/" + fileName : std::string();
        const Cirvault::RecordPtr settings = m_settings.empty() ? Cirvault::RecordPtr() : m_settings[0];
        // Asked on the job's connection: the send's pool shares the
        // worker's own connection among its slots.
        if (settings && settings->get("checklockedbeforeupload") == "1" && done.connector) {
            Cirvault::RecordPtr info;
            // A reply without "locked" counts as not locked.
            if (done.connector->getFileLockInfo(lockPath, info) && info && info->get("locked") == "1") {
                done.error = "The file : " + lockPath + " shall not be uploaded, since it is locked";
                uploadFailed(done);
                done.success = true;
                return;
            }
        }

        // What is sent, as the file is now: the server's record of the
        // upload is told from a later change on the server by it, and the
        // state after the read tells whether the file changed meanwhile.
        FSFileState before;
        done.readState = FSFileState();
        if (fileStateOf(done.localPath, before)) {
            done.record.setSize(before.size);
            done.record.setLocalState(before);
            done.readState = before;
        }
        // Kept until the record comes back, so that a restart after a kill
        // takes this upload on the server for its own.
        const std::string remotePath = FSSyncDB::convertToLinuxPath(record.getFullPath());
        if (before.inode != 0)
            rememberSending(remotePath, before);
        // The checksum read ahead of the file in this very state: the
        // upload's read takes only the CRC-32, which tells that its bytes
        // are those, instead of a second SHA-256 of them.
        const std::string knownSum =
            before.inode != 0 && !done.chunked ? sumStoredAhead(remotePath, before) : std::string();
        // Asked once the whole file has been read, before the upload
        // completes: a file that changed meanwhile is not completed on the
        // server, which keeps the version it had. A file that did not has
        // the checksum of its bytes kept in its row before the server can
        // complete it, so that a restart after a kill knows the upload by
        // its bytes whatever became of the local file.
        bool changedWhileRead = false;
        Cirvault::CVConnector::UploadReadCheck unchanged;
        if (before.inode != 0) {
            unchanged = [this, &done, &before, &changedWhileRead, &remotePath](const std::string& sum) {
                FSFileState now;
                changedWhileRead = !fileStateOf(done.localPath, now) || !sameFileState(now, before);
                if (!changedWhileRead && !sum.empty())
                    rememberSending(remotePath, before, sum);
                return !changedWhileRead;
            };
        }
        uiPostEvent(START_TRANSIT, name, 1, false);
        std::string error;
        bool sent = false;
        if (!done.connector)
            error = "Failed: no server connection";
        else if (done.chunked)
            // The date is the local file's: the name it goes under is no
            // file on disk.
            sent = done.connector->chunkedUploadFile(
                done.remotePath, done.localPath, error, m_stopEvent, TRANSFER_APP_NAME, CHUNKED_UPLOAD_SIZE,
                uploadAs.empty() ? std::string()
                                 : Cirvault::UtilGetUTCTimeStrFromUTCTimestamp(
                                       Poco::File(done.localPath).getLastModified().utcTime()),
                uploadAs, done.keptSession.get(), unchanged, &done.contentSum, &done.networkFault);
        else
            sent = done.connector->uploadFile(done.remotePath, done.localPath, error, TRANSFER_APP_NAME, -1, uploadAs,
                                              done.keptSession.get(), unchanged, &done.contentSum,
                                              &done.networkFault, knownSum);
        if (!sent && changedWhileRead) {
            // Nothing of it reached the server: no failure to report, the
            // file goes up again in its new state after the next scan.
            syncLogger().warning("FS Changed while it was uploaded, upload abandoned and sent again after the next "
                                 "scan: " +
                                 done.localPath);
            forgetSending(remotePath);
            done.error.clear();
            uiPostEvent(STOP_TRANSIT, name, 0, false);
            m_queue.enqueueNotification(new DirChangeNotification);
        } else if (sent) {
            // Only a file that stayed as it was through the whole read was
            // sent whole; any other may have gone up as a mix of versions.
            FSFileState after;
            done.readSteady = done.readState.inode != 0 && fileStateOf(done.localPath, after) &&
                              sameFileState(after, done.readState);
            if (!done.readSteady)
                syncLogger().warning("FS Changed while it was uploaded, sent again at the next pass: " +
                                     done.localPath);
            done.error.clear();
            uiPostEvent(STOP_TRANSIT, name, 0, false);
            uploadOK(done);
        } else {
            done.error = error.empty() ? std::string("Failed: the server refused the upload") : error;
            uiPostEvent(STOP_TRANSIT, name, 1, false);
            uploadFailed(done);
        }
    } catch (const Poco::Exception& e) {
        done.error = "Failed: " + e.displayText();
        uiPostEvent(STOP_TRANSIT, name, 1, false);
        uploadFailed(done);
    } catch (const std::exception& e) {
        done.error = std::string("Failed: ") + e.what();
        uiPostEvent(STOP_TRANSIT, name, 1, false);
        uploadFailed(done);
    }
    // A refused upload is handled by uploadFailed; it never fails the pool.
    done.success = true;
}

void FSWorker::uploadOK(ActiveThreadContext& job) {
    const FSSyncRecord& record = job.record;
    syncLogger().debug("FS Upload OK: " + job.localPath);
    FSActivityPtr entry = std::make_shared<FSActivity>(
        FSActivity::LEVEL_NORMAL, FSActivity::TYPE_UPLOAD,
        record.getName() + " (" + Orvane::Util::readableFileSize(record.getSize(), 2) + ")",
        record.getLocalFullPath(), record.getFriendlyName());
    if (m_syncDB)
        m_syncDB->activityAdd(entry);
    const std::string remotePath = FSSyncDB::convertToLinuxPath(record.getFullPath());
    releaseRefusedUpload(remotePath);
    // The server has the file: what is known of it for sure (the state of
    // the file that was read, unchanged through the read, and the checksum
    // of the bytes sent) is written to the journal of confirmed uploads
    // before the job ends, so that a kill from now on leaves the upload
    // known as this client's own. Only for an upload that created the item:
    // the server's record of it tells, by its versions, whether anything
    // changed it since; a version that follows an earlier one of the item
    // cannot be told from another client's later one but by its bytes.
    const bool created = record.getCreateVersion() == record.getUpdateVersion();
    bool confirmed = false;
    bool olderRow = false;
    SentRow row;
    {
        std::lock_guard<std::mutex> lock(m_uploadedListMutex);
        olderRow = m_confirmedRows.count(remotePath) > 0;
        m_uploadedList.insert(remotePath);
        if (record.getLocalModified() > 0) {
            SentFile& sent = m_uploadedFiles[remotePath];
            sent.state = job.readState;
            sent.steady = job.readSteady;
            sent.sum = job.readSteady ? job.contentSum : std::string();
            confirmed = created && sent.steady && sent.state.inode != 0 && !sent.sum.empty();
            row.state = sent.state;
            row.sum = sent.sum;
        } else {
            m_uploadedFiles.erase(remotePath);
        }
    }
    if (confirmed) {
        rememberConfirmed(remotePath, row);
    } else if (olderRow) {
        // The server's version is no longer the one an earlier upload of
        // the path left: its row would take this one for it.
        forgetConfirmed({remotePath});
    }
}

void FSWorker::uploadFailed(ActiveThreadContext& job) {
    const FSSyncRecord& record = job.record;
    const std::string code = UploadFailedErrorCode().getCode();
    // A file that could not be read here is neither refused nor a network
    // fault: nothing of it reached the server.
    const bool unreadable = !job.networkFault && job.error.rfind(Cirvault::CVConnector::CANNOT_READ_TEXT, 0) == 0;
    // A network fault is no refusal: no answer of the server came.
    const std::string message = unreadable ? Util::escapeControls(job.error) + ": not sent, tried again later"
                                : code + " - " + job.error +
                                      (job.networkFault ? ": the server was not reached, check the network connection"
                                                        : ": verify upload/storage permissions");
    FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_UPLOAD_ERROR,
                                                       message, record.getLocalFullPath(), record.getFriendlyName());
    if (m_syncDB)
        m_syncDB->activityAdd(entry);
    uiPostEvent(REFRESH_STATS, "", 0, false);
    Poco::Logger& log = syncLogger();

    // A refused upload, or one that met a network fault, waits alone with a
    // growing pause (the send passes it over until it is due) and is told
    // when its wait begins, not at every try: each fault as what it is.
    const bool stopping = m_stop;
    const bool waitBegins = !stopping && (unreadable ? holdUnreadableUpload(record, job.error)
                                                     : holdRefusedUpload(record, job.error, job.networkFault));
    if (waitBegins || stopping)
        log.error(code + " : " + Util::escapeControls(job.localPath) + " " + Util::escapeControls(job.error));

    const bool quota = !job.networkFault && !unreadable &&
                       (job.error.find("Disk Usage") != std::string::npos ||
                        job.error.find("ZELK-01415-00103") != std::string::npos);
    if (unreadable) {
        // Told once while the file stays unreadable.
        if (waitBegins)
            uiPostEvent(SHOW_NOTIFICATION, message, 2, false);
    } else if (!quota) {
        if (waitBegins)
            uiPostEvent(SHOW_NOTIFICATION,
                        (job.networkFault ? NETWORK_WAITS_TEXT : UPLOAD_WAITS_TEXT) + Util::escapeControls(job.error) +
                            " : Error for \"" + Util::escapeControls(record.getLocalFullPath()) + "\"",
                        2, false);
    } else if (!m_uploadFailed.exchange(true)) {
        // One notice per pass; the send starts no further uploads.
        uiPostEvent(SHOW_NOTIFICATION,
                    UploadFailedQuotaErrorCode().getCode() +
                        " Failed to upload file, Disk Quota Exceeded; Please contact your administrator.",
                    2, false);
    }
    // A refusal of this file alone leaves the session and the rest of the
    // send as they are: no new sign-in and no new scan, which would only
    // bring it back before its pause is over. A quota refusal stops the
    // send; a stop leaves the pass unfinished: the pass after them signs in
    // again and scans.
    if (quota || stopping) {
        m_loggedIn = false;
        requestScanAfterFailure();
    }
}

void FSWorker::requestScanAfterFailure() {
    if (!m_queue.empty())
        return;
    syncLogger().trace("===> Starting Manual FS Scan because Upload Failed and there might be more files left===>");
    m_queue.enqueueNotification(new DirChangeNotification);
}

// The end of a wait for room is told by the pass, once nothing waits for
// room any more (afterPassHeld): a small file that fitted ends nothing. The
// completed download is handed to the download step, which places it.
void FSWorker::downloadOK(ActiveThreadContext& job) {
    if (!m_placingOn)
        return;
    std::lock_guard<std::mutex> lock(m_arrivedMutex);
    m_arrived.push_back(job.record.getId());
}

void FSWorker::noteStagedSum(const std::string& staging, const std::string& sum) {
    FSFileState state;
    std::lock_guard<std::mutex> lock(m_stagedSumsMutex);
    if (sum.empty() || !fileStateOf(staging, state)) {
        m_stagedSums.erase(staging);
        return;
    }
    m_stagedSums[staging] = StagedSum{state.inode, state.size, sum};
}

std::string FSWorker::stagedSum(const std::string& staging) {
    StagedSum noted;
    {
        std::lock_guard<std::mutex> lock(m_stagedSumsMutex);
        const auto found = m_stagedSums.find(staging);
        if (found == m_stagedSums.end())
            return std::string();
        noted = found->second;
    }
    // Setting its mode and time leaves a file's inode and size as they were.
    FSFileState state;
    if (!fileStateOf(staging, state) || state.inode != noted.inode || state.size != noted.size)
        return std::string();
    return noted.sum;
}

std::string FSWorker::removePartialDownload(const ActiveThreadContext& job) {
    Poco::Logger& log = syncLogger();
    // Only the staging file this job wrote goes; the file in the sync
    // folder is not touched. A partial copy is of no use to a later pass,
    // and holds space the disk may lack.
    struct stat st;
    if (::lstat(job.localPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::unlink(job.localPath.c_str()) == 0)
            log.error("Removed Failed Partial Download :  " + job.localPath);
        else
            log.error("Failed removing the partial download " + job.localPath + " (" + std::strerror(errno) + ")");
    }
    // What the disk lacks is judged with the partial copy gone: the file
    // against the space left, as the user will find it.
    struct statvfs disk;
    if (job.record.getSize() <= 0 || ::statvfs(stagingRoot().c_str(), &disk) != 0)
        return std::string();
    const std::int64_t space = static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
    return space < job.record.getSize() ? diskFullText(job.record, space, stagingRoot()) : std::string();
}

std::string FSWorker::diskFullText(const FSSyncRecord& record, std::int64_t space, const std::string& where) const {
    return DownloadDiskFullErrorCode().getCode() + ": " + record.getName() + " (" +
           Orvane::Util::readableFileSize(record.getSize(), 2) + ") does not fit in " + where + " (" +
           Orvane::Util::readableFileSize(space, 2) +
           " free). Downloads that do not fit wait and are tried again at later passes; they go on once there is "
           "space.";
}

void FSWorker::noteNoRoom(const FSSyncRecord& record, const std::string& notice) {
    noteFailedDownload(record, FSHeldRecords::NO_ROOM_REASON);
    // One notice for the whole wait: until nothing waits for room any more.
    if (!m_diskFull.exchange(true)) {
        syncLogger().error(notice);
        uiPostEvent(SHOW_NOTIFICATION, notice, 2, false);
    }
}

void FSWorker::downloadFailed(ActiveThreadContext& job) {
    const std::string diskFull = removePartialDownload(job);
    // The record waits alone; the pool goes on with the other downloads.
    job.success = true;
    syncLogger().error("Issued Recheck Record: " + job.remotePath);
    doRecheckRecord(job.remotePath);

    std::string message = "Failed Download: " + job.error + DownloadFailedErrorCode().getCode();
    try {
        Cirvault::RecordPtr info;
        if (m_connector && m_connector->getFileLockInfo(job.remotePath, info) && info && info->get("locked") == "1")
            message = "Failed Download: " + job.error + DownloadLockedErrorCode().getCode();
    } catch (...) {
        // No lock answer: the plain failure message stands.
    }
    reportError(message, job.record.getFullPath(), job.record.getFriendlyName(), FSActivity::TYPE_ERROR, false);
    if (diskFull.empty())
        noteFailedDownload(job.record, message);
    if (!diskFull.empty()) {
        // One notice while the disk stays full, in place of the pass's
        // notice of failed downloads.
        m_downloadFailed = true;
        noteNoRoom(job.record, diskFull);
        return;
    }
    // An item already waiting was told of when it began to wait. The held
    // records are only read while the pool runs.
    if (m_held && m_held->isHeld(job.record.getId()))
        return;
    if (!m_downloadFailed.exchange(true))
        uiPostEvent(SHOW_NOTIFICATION, "Failed to download file(s); check the Activity Log for details.", 2, false);
}

void FSWorker::doRecheckRecord(const std::string& path) {
    Poco::Logger& log = syncLogger();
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
        request.session = session.get();
        Cirvault::CVReply reply;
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
