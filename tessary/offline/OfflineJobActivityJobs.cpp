// The transfer jobs of an offline job run: the body that the run's transfer
// pool runs for each file, and the four outcome handlers that record what
// happened in "offline.db", in the job's activity log, in the run's
// counters and in events to the front end.
//
// A download is written to a temporary file of its own beside its target
// and only a complete one (its size as listed) replaces the local file or
// becomes its conflict copy; a failed one removes that temporary file and
// nothing else. Just before it replaces the local file, the file is checked
// against its state (size, exact times, inode) as the run saw it when it
// decided on the download: a file the user changed (or created) meanwhile
// is kept, and the download becomes its conflict copy.
//
// The row of a file placed or sent records the file's state then and the
// checksum of the bytes moved (contentSumAfterTransfer), by which the next
// run tells an edit from a change of its metadata alone.
#include "OfflineJobActivity.h"
#include "OfflineJobShared.h"

#include "AttributeManager.h"
#include "CVDefs.h"
#include "ErrorCodes.h"
#include "FSEvents.h"
#include "FSListing.h"
#include "FSUtil.h"
#include "OfflineTransferRules.h"
#include "UtilPath.h"
#include "UtilText.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/String.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

const std::string OfflineJobActivity::NO_ROOM_NEXT_RUN_TEXT = " The offline job tries it again at its next run.";

namespace {

const std::size_t LONG_REMOTE_PATH = 240;

// Whether the server reports the file as locked. Lock information without
// "locked" counts as not locked.
bool lockedOnServer(Cirvault::CVConnector* connection, const std::string& remotePath) {
    if (!connection)
        return false;
    RecordPtr info;
    return connection->getFileLockInfo(remotePath, info) && info && info->get("locked") == "1";
}

// The content checksum of the bytes a transfer just moved, for the row of the
// file placed or sent: streamed is the checksum the transfer computed of the
// bytes as they went (no second read); transferred is the file they were
// read from or written to, as it was looked at for the transfer. It counts
// only while the file is still in that state ("" otherwise: a file changed
// under its upload then has no checksum, so its next run takes it for
// changed and sends it again).
std::string contentSumAfterTransfer(const std::string& streamed, const LocalFileState& transferred) {
    if (streamed.empty() || !transferred.isFile ||
        !sameLocalFileState(transferred, localFileState(transferred.path, true)))
        return std::string();
    return streamed;
}

} // namespace

ActiveThreadContext OfflineJobActivity::simulImpl(const ActiveThreadContext& context) {
    ActiveThreadContext done(context);
    done.error.clear();
    done.success = false;
    try {
        if (done.event == ACTIVE_DOWNLOAD) {
            if (!done.connector)
                throw Poco::IllegalStateException("no server connection for the transfer");
            // Nothing is fetched into where the job's folder was.
            if (jobFolderGone()) {
                offlineJobLog().error("Download not started, the job's folder went away: " + done.localPath);
                done.success = true;
                return done;
            }
            // Whatever lies at the temporary name goes first: a link there
            // must not lead the download elsewhere.
            Poco::File temporary(done.downloadPath);
            if (localFileState(done.downloadPath).exists)
                temporary.remove(true);
            std::string error;
            std::string streamed;
            const bool received =
                done.connector->downloadFile(done.remotePath, done.fileName, done.downloadPath, error,
                                             TRANSFER_APP_NAME, &stopEvent, -1, -1, nullptr, done.offlineEntry.size,
                                             nullptr, &streamed);
            done.success = true;
            if (!received) {
                done.error = error;
                downloadFailed(done);
                return done;
            }
            const LocalFileState arrived = localFileState(done.downloadPath);
            if (!arrived.isFile || arrived.size != done.offlineEntry.size) {
                offlineJobLog().error("Download FAILED: " + done.downloadPath +
                                      " Bad File Size: Actual: " + std::to_string(arrived.size) +
                                      " Expected: " + std::to_string(done.offlineEntry.size));
                done.error = "Size Mismatch";
                downloadFailed(done);
                return done;
            }
            done.offlineEntry.fileCRC = contentSumAfterTransfer(streamed, arrived);
            if (jobFolderGone()) {
                // Nothing is placed where the job's folder was.
                ::unlink(done.downloadPath.c_str());
                offlineJobLog().error("Download not placed, the job's folder went away: " + done.localPath);
                return done;
            }
            bool placed = false;
            if (!done.conflict && takeCompareMark(done.localPath)) {
                // Fetched to see whether the local file already holds these
                // bytes: then only its row is behind, else it is kept.
                LocalFileState seen;
                {
                    std::lock_guard<std::mutex> lock(seenMutex);
                    seen = seenBeforeDownload[done.localPath];
                }
                if (sameLocalFileState(seen, localFileState(done.localPath)) &&
                    sameFileBytes(done.downloadPath, done.localPath)) {
                    temporary.remove();
                    recordLocalAsArrived(done);
                    return done;
                }
                turnIntoConflictCopy(done, "Local File has the Server's Size and Time but other Bytes");
            } else if (!done.conflict && keepLocalOverDownload(done, placed)) {
                // The user changed the file while it was downloaded: it is
                // kept, and the server's version becomes its conflict copy.
                turnIntoConflictCopy(done, "Local File Changed during its Download");
            }
            std::string final = done.conflict ? conflictCopyPath(done.localPath) : done.localPath;
            try {
                if (done.conflict) {
                    // A name of its own: an earlier conflict's copy stays.
                    const std::string copy = placeConflictCopy(done.downloadPath, done.localPath);
                    if (copy.empty()) {
                        const int failure = errno;
                        throw Poco::FileException("no conflict copy name beside " + done.localPath + " could be taken",
                                                  errorText(failure));
                    }
                    final = copy;
                    done.conflictCopy = copy;
                    offlineJobLog().information("Conflict copy of " + done.localPath + " placed at " + final);
                } else if (!placed) {
                    temporary.renameTo(final);
                }
                if (!done.conflict) {
                    offlineJobLog().debug("Download Remote File to " + done.localPath + " OK");
                    AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(done.offlineEntry.modified),
                                                      final);
                }
            } catch (const Poco::Exception&) {
                offlineJobLog().error(FailedMoveFileErrorCode().getCode() + " Moving Download Part File to " + final +
                                      " FAILED");
                done.error = "Failed Moving Part file";
                downloadFailed(done);
                return done;
            }
            downloadOK(done);
            return done;
        }
        if (done.event == ACTIVE_UPLOAD) {
            if (!done.connector)
                throw Poco::IllegalStateException("no server connection for the transfer");
            // The file is read under its name on disk and sent under its
            // NFC name (the item's), which may be spelt in other bytes.
            const std::string onDisk = lastName(done.localPath);
            const std::string name = done.offlineEntry.name.empty() ? onDisk : done.offlineEntry.name;
            const std::string remoteFile = done.remotePath + "/" + name;
            const std::string sourcePath = name == onDisk ? std::string() : remoteFile;
            const RecordPtr record = settings.empty() ? RecordPtr() : settings[0];
            if (record && record->get(Cirvault::CHECK_LOCKED_BEFORE_FILE_UPLOAD) == "1" &&
                lockedOnServer(done.connector.get(), remoteFile)) {
                done.error = "The file : " + remoteFile + " shall not be uploaded, since it is locked";
                done.success = true;
                uploadFailed(done);
                return done;
            }
            // The row records the file as it was when its bytes were read:
            // an edit made while it was sent is then seen by the next run.
            const LocalFileState before = localFileState(done.localPath, true);
            std::string error;
            std::string streamed;
            bool sent = false;
            if (done.chunked) {
                std::string date;
                if (!sourcePath.empty()) {
                    const LocalFileState file = localFileState(done.localPath);
                    date = Cirvault::UtilGetUTCTimeStrFromUTCTimestamp(file.modified);
                }
                sent = done.connector->chunkedUploadFile(done.remotePath, done.localPath, error, stopEvent,
                                                         TRANSFER_APP_NAME, CHUNKED_UPLOAD_SIZE, date, sourcePath,
                                                         nullptr, {}, &streamed);
            } else {
                sent = done.connector->uploadFile(done.remotePath, done.localPath, error, TRANSFER_APP_NAME, -1,
                                                  sourcePath, nullptr, {}, &streamed);
            }
            done.success = true;
            if (sent) {
                if (before.isFile) {
                    noteLocalState(done.offlineEntry, before);
                    done.offlineEntry.fileCRC = contentSumAfterTransfer(streamed, before);
                }
                uploadOK(done);
            } else {
                done.error = error;
                uploadFailed(done);
            }
            return done;
        }
        done.error = "Unknown Mode";
        return done;
    } catch (const std::exception& e) {
        offlineJobLog().error("Caught Unhandled Exception " + done.localPath + " FAILED: " + e.what());
    } catch (...) {
        offlineJobLog().error("Caught Unhandled Exception " + done.localPath + " FAILED");
    }
    done.success = false;
    done.error = "Unknown Mode";
    return done;
}

bool OfflineJobActivity::takeCompareMark(const std::string& localPath) {
    std::lock_guard<std::mutex> lock(seenMutex);
    return compareWithLocal.erase(localPath) != 0;
}

void OfflineJobActivity::turnIntoConflictCopy(ActiveThreadContext& context, const std::string& why) {
    context.conflict = true;
    const std::string copy = freeConflictCopyPath(context.localPath);
    offlineJobLog().error("OfflineJobActivity:: " + why + ": Creating Conflict File: " + copy);
    offlineDB->deleteConflictEntryForPath(context.localPath);
    addActivity(FSActivity::TYPE_CONFLICT, "OfflineJobActivity:: Local and Remote Changed: Creating Conflict File: " + copy,
                context.localPath);
    ++conflictCount;
}

void OfflineJobActivity::recordLocalAsArrived(ActiveThreadContext& context) {
    FOOfflineEntry arrived = context.offlineEntry;
    updateObjectProps(context.localPath, arrived, true);
    arrived.fullPath = context.localPath;
    if (offlineDB->getFORecord(context.localPath))
        offlineDB->FOUpdateRecord(&arrived);
    else
        offlineDB->FOAddRecord(&arrived);
    offlineJobLog().information("Local file already holds the server's version, recorded: " + context.localPath);
}

bool OfflineJobActivity::keepLocalOverDownload(const ActiveThreadContext& context, bool& placed) {
    placed = false;
    LocalFileState seen;
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        const auto found = seenBeforeDownload.find(context.localPath);
        if (found == seenBeforeDownload.end())
            return false; // a download this run did not decide
        seen = found->second;
    }
    if (!seen.exists) {
        // Nothing was there: the download takes the place only while that
        // is still so, in one step. A file system without that kind of
        // rename gets the check below.
        if (::renameat2(AT_FDCWD, context.downloadPath.c_str(), AT_FDCWD, context.localPath.c_str(),
                        RENAME_NOREPLACE) == 0) {
            placed = true;
            return false;
        }
        if (errno == EEXIST)
            return true;
    }
    const LocalFileState now = localFileState(context.localPath);
    if (!now.exists && !now.unknown())
        return false; // nothing there now that could be lost
    return !sameLocalFileState(seen, now);
}

void OfflineJobActivity::downloadOK(ActiveThreadContext& context) {
    ++downloadedCount;
    addActivity(FSActivity::TYPE_DOWNLOAD, context.localPath, context.localPath);
    // The row describes the file as it now lies on disk, so that the next
    // run sees it unchanged; its checksum is the transfer's. For a conflict
    // that is the copy: the local file kept beside it counts as changed
    // (another inode) unless it holds the same bytes.
    const std::string final = context.conflict ? context.conflictCopy : context.localPath;
    updateObjectProps(final, context.offlineEntry, false);
    if (context.conflict) {
        // The row is the server's version, which the conflict copy holds;
        // its time is the server's, not the moment the copy was written
        // (a local edit made in that same second would pass for unchanged
        // and never be sent).
        context.offlineEntry.fileMod = AttributeManager::getUTCTimeStrFromUTCTimestamp(context.offlineEntry.modified);
        // The local file kept in place is the user's from now on: later runs
        // judge its age against its own time, so that bytes older than the
        // copy's are not taken for a backup put back at every run.
        const LocalFileState kept = localFileState(context.localPath);
        if (kept.isFile)
            context.offlineEntry.localModified = kept.modified;
    }
    context.offlineEntry.fullPath = context.localPath;
    if (offlineDB->getFORecord(context.localPath))
        offlineDB->FOUpdateRecord(&context.offlineEntry);
    else
        offlineDB->FOAddRecord(&context.offlineEntry);
}

void OfflineJobActivity::downloadFailed(ActiveThreadContext& context) {
    const std::string failed = DownloadFailedErrorCode().getCode();
    offlineJobLog().error(failed + " " + context.offlineEntry.name);
    std::string message = "Failed Download: " + context.error + failed;
    if (lockedOnServer(connector.get(), context.remotePath))
        message = "Failed Download: " + context.error + DownloadLockedErrorCode().getCode();
    if (context.remotePath.size() > LONG_REMOTE_PATH)
        message = "Failed Download: " + context.error + failed + "; Check if the pathname has more than 250 characters";
    // Only the temporary file this job wrote goes; the local file and an
    // earlier conflict copy stay as they are.
    try {
        if (!context.downloadPath.empty() && localFileState(context.downloadPath).exists) {
            Poco::File(context.downloadPath).remove();
            offlineJobLog().error("Removed Failed Partial Download :  " + context.downloadPath);
        }
    } catch (...) {
    }
    // A file that does not fit in the space its folder's disk has with the
    // partial copy gone is told as a full disk.
    const std::string folder = context.downloadPath.substr(0, context.downloadPath.rfind('/'));
    struct statvfs disk;
    if (context.offlineEntry.size > 0 && !folder.empty() && ::statvfs(folder.c_str(), &disk) == 0) {
        const std::int64_t space = static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
        if (space < context.offlineEntry.size)
            message = DownloadDiskFullErrorCode().getCode() + ": " + context.offlineEntry.name + " (" +
                      Orvane::Util::readableFileSize(context.offlineEntry.size, 2) + ") does not fit in " + folder +
                      " (" + Orvane::Util::readableFileSize(space, 2) +
                      " free)." + NO_ROOM_NEXT_RUN_TEXT;
    }
    uiPostEvent(SHOW_NOTIFICATION, message, 2, false);
    addActivity(FSActivity::TYPE_ERROR, message, context.localPath);
    uiPostEvent(REFRESH_STATS, std::string(), 0, false);
}

void OfflineJobActivity::uploadOK(ActiveThreadContext& context) {
    ++uploadedCount;
    FOOfflineEntry& entry = context.offlineEntry;
    // The server keeps the modification time the upload sent, to the
    // second: that is what the next listing shows.
    const LocalFileState sent = localFileState(context.localPath.empty() ? entry.fullPath : context.localPath);
    if (sent.isFile)
        entry.modified = wholeSeconds(sent.modified);
    {
        // The file's row, the rows of other spellings it replaces and its
        // activity entry are stored together, in one commit.
        FOOfflineDB::WriteGroup group(*offlineDB);
        if (job.syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE)
            clearDifferentCaseItemsDB(context.remotePath, entry.name);
        if (offlineDB->getFORecord(entry.fullPath))
            offlineDB->FOUpdateRecord(&entry);
        else
            offlineDB->FOAddRecord(&entry);
        addActivity(FSActivity::TYPE_UPLOAD, entry.name, entry.fullPath);
    }
    offlineJobLog().trace("FS Upload OK: " + entry.fullPath + " Size: " + std::to_string(entry.size));
}

void OfflineJobActivity::uploadFailed(ActiveThreadContext& context) {
    const std::string code = UploadFailedErrorCode().getCode();
    offlineJobLog().error(code + " : " + context.error + " " + context.remotePath);
    const std::string message = code + " " + context.remotePath + "/" + context.offlineEntry.name + " " +
                                context.error + " verify storage and upload permissions";
    uiPostEvent(SHOW_NOTIFICATION, message, 2, false);
    addActivity(FSActivity::TYPE_ERROR, message, context.remotePath + "/" + context.offlineEntry.name);
    uiPostEvent(REFRESH_STATS, std::string(), 0, false);
}

void OfflineJobActivity::updateObjectProps(const std::string& path, FOOfflineEntry& entry, bool withCRC) {
    const LocalFileState file = localFileState(path, true);
    if (!file.isFile)
        return;
    noteLocalState(entry, file);
    if (withCRC)
        entry.fileCRC = contentSumOf(file);
}

void OfflineJobActivity::refreshLocalState(FOOfflineEntry& row, const LocalFileState& file) {
    noteLocalState(row, file);
    offlineDB->FOUpdateRecord(&row);
    offlineJobLog().trace("Only the state of " + row.fullPath + " changed, its content did not: row refreshed");
}

void OfflineJobActivity::clearDifferentCaseItemsDB(const std::string& remoteFolder, const std::string& name) {
    const std::string localFolder = localPathOf(remoteFolder);
    if (localFolder.empty())
        return;
    std::vector<FOOfflineEntryPtr> rows;
    offlineDB->getFOChildrenInOtherCase(localFolder, name, rows);
    for (const FOOfflineEntryPtr& row : rows) {
        offlineDB->FODeleteRecord(row.get());
        if (row->type != 1)
            offlineDB->FODeleteChildren(row->fullPath);
        noteItemRowsDeleted();
    }
}

} // namespace Sync
} // namespace Orvane
