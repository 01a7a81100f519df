// The run and its job's own folder (FOOfflineFolderGuard.h): whether it may
// run on what stands at the folder, and what a folder put back from a
// backup keeps from being sent or deleted.
#include "OfflineJobActivity.h"
#include "OfflineJobShared.h"

#include "ErrorCodes.h"
#include "FOOfflineFolderGuard.h"
#include "FSEvents.h"
#include "FSSimulWorker.h"
#include "FSUtil.h"
#include "OfflineTransferRules.h"

#include <Poco/File.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

// An empty answer from checkJobFolder means the run may go ahead; otherwise the answer is the
// reason it may not, and it goes into the message. Only the true path pins the folder and loads
// folderTimes, so makeJobSubfolder, jobFolderGone and missingItemDeleted depend on this having
// succeeded first.
bool OfflineJobActivity::jobFolderReady() {
    const std::string why = checkJobFolder(*offlineDB, job);
    if (why.empty()) {
        pinJobFolder();
        // The folders' times before the run changes any of them.
        folderTimes = jobFolderTimes(*offlineDB, job);
        if (OfflineJobHolds::runs(job.localPath)) {
            const std::string text =
                std::string(OFFLINE_JOB_BACK_NOTICE) + FORemoveEndingSlash(job.localPath) + " is back; the job runs.";
            offlineJobLog().information(text);
            uiPostEvent(SHOW_NOTIFICATION, text, 0, false);
        }
        return true;
    }
    // Told once for each reason; a job that is checked again every minute
    // writes nothing more until its state changes.
    if (OfflineJobHolds::held(job.localPath, why)) {
        const std::string message = std::string(OFFLINE_JOB_HELD_NOTICE) + why;
        offlineJobLog().error(message);
        reportRunError(message, job.localPath);
    } else {
        offlineJobLog().debug(std::string(OFFLINE_JOB_HELD_NOTICE) + why);
    }
    return false;
}

void OfflineJobActivity::pinJobFolder() {
    // An inode of 0 stands for "not pinned yet". Once set, the first folder found stays the
    // reference for the run, so a later call cannot adopt a replacement.
    if (folderInode != 0)
        return;
    const int fd = ::open(job.localPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0)
        return;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    // The descriptor is kept open on purpose: makeJobSubfolder starts from it, and while it is
    // open the file system cannot give the same inode number to another folder, which the
    // comparison in jobFolderGone relies on.
    folderFd = fd;
    folderDevice = static_cast<std::uint64_t>(st.st_dev);
    folderInode = static_cast<std::uint64_t>(st.st_ino);
}

// Creates the missing folders one name at a time, starting at the pinned descriptor and not at the
// path. If a disk is unmounted during the run, nothing is therefore created in the bare mount
// point left at job.localPath. True means every step exists and could be opened as a folder.
bool OfflineJobActivity::makeJobSubfolder(const std::string& folder) {
    const std::string root = FORemoveEndingSlash(job.localPath);
    if (folderFd < 0)
        return false;
    if (folder == root)
        return true;
    // The slash is part of the comparison, so with the root /a/job the folder /a/job2/x is refused
    // while /a/job/x is accepted.
    if (folder.compare(0, root.size() + 1, root + "/") != 0)
        return false;
    // The loop closes each folder once it has opened the next, so it works on a duplicate; closing
    // folderFd itself would make later calls fail.
    int dir = ::dup(folderFd);
    if (dir < 0)
        return false;
    const std::string rest = folder.substr(root.size() + 1);
    std::string::size_type at = 0;
    // For the rest "x/y" the first pass takes x and sets at to 2, the second takes y and sets it
    // to 4, past the length of 3, which ends the loop. Doubled or trailing slashes give empty
    // names, which are passed over.
    while (at <= rest.size()) {
        std::string::size_type end = rest.find('/', at);
        if (end == std::string::npos)
            end = rest.size();
        const std::string name = rest.substr(at, end - at);
        at = end + 1;
        if (name.empty())
            continue;
        // O_NOFOLLOW makes a link at this step fail with an error other than ENOENT, so nothing is
        // created in its place and the whole call returns false.
        int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // EEXIST is accepted because another thread or program may have created the name since
            // the first open; the second open then decides whether it is a real folder.
            if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
                ::close(dir);
                return false;
            }
            next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        ::close(dir);
        if (next < 0)
            return false;
        dir = next;
    }
    ::close(dir);
    return true;
}

bool OfflineJobActivity::jobFolderGone() {
    if (folderWent)
        return true;
    if (folderInode == 0)
        return false; // nothing was there to go (a run that made nothing yet)
    struct stat st;
    // Existence alone would not be enough: after an unmount the mount point is still a folder, but
    // its device and inode differ from the pinned ones.
    if (::stat(job.localPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_dev) == folderDevice && static_cast<std::uint64_t>(st.st_ino) == folderInode)
        return false;
    // Several threads may notice the loss together. The exchange lets just the first one report it
    // and stop the run; the others only get true.
    if (folderWent.exchange(true))
        return true;
    const std::string folder = FORemoveEndingSlash(job.localPath);
    const std::string why = "its folder " + folder +
                            " went away during the run (its disk unmounted, or the folder moved or replaced). "
                            "The run stopped; nothing more was written, deleted or sent. If its disk is not "
                            "mounted, mount it at " +
                            folder + "; the job then runs by itself.";
    if (OfflineJobHolds::held(job.localPath, why)) {
        const std::string message = std::string(OFFLINE_JOB_HELD_NOTICE) + why;
        offlineJobLog().error(message);
        reportRunError(message, job.localPath);
    }
    // Outside the test above, so the run stops even when this reason has been told before.
    killJob();
    return true;
}

// True lets the caller treat the missing item as deleted by the user. Removing an item moves its
// folder's modification time forward, and that is the evidence looked for. On false the record is
// already gone from the database, so callers holding their own row must drop it too, as
// processRemoteFile does with row.reset().
bool OfflineJobActivity::missingItemDeleted(const std::string& local, const std::string& serverPath) {
    if (missingItemDeletedHere(folderTimes, local))
        return true;
    // The folder above it has not moved its time forward since the last
    // run: it was put back (or nothing was removed from it since). The item
    // is no longer taken for synced here, so that no later run deletes it.
    offlineJobLog().warning("Not deleting " + serverPath + " on the server: " + local +
                            " is missing, but the folder above it is not later than at the job's last run "
                            "(put back from a backup); its record is dropped");
    if (FOOfflineEntryPtr row = offlineDB->getFORecord(local)) {
        // The rows below a folder go with it; left behind, they would still mark its contents as
        // synced here.
        if (row->type == 0)
            offlineDB->FODeleteChildren(row->fullPath);
        offlineDB->FODeleteRecord(row.get());
        noteItemRowsDeleted();
    }
    ++putBackMissing;
    return false;
}

// Compares times only; that the bytes differ must be established by the caller first, as
// processRemoteFile does with localFileChange. Each true answer also raises putBackOlder, so ask
// once per file.
bool OfflineJobActivity::olderBytes(const FOOfflineEntry& row, const LocalFileState& file, const std::string& local) {
    if (!file.isFile || !olderThanRecorded(row, file.modified))
        return false;
    offlineJobLog().warning("Not sending " + local +
                            ": it holds other bytes with an earlier time than the job recorded at its last run "
                            "(put back from a backup); the server's version is kept beside it");
    ++putBackOlder;
    return true;
}

// Queues the server's version as a conflict copy, like the older-bytes branch of
// processRemoteFile, but starts from a row and looks up the server item in the run's listing.
// Unlike there, a local-to-remote job does not end it before the download.
void OfflineJobActivity::fetchBesideOlderBytes(const FOOfflineEntry& row, const std::string& local,
                                               const std::string& remoteFolder, FSSimulWorker& pool) {
    if (Poco::File(conflictCopyPath(local)).exists())
        return; // its conflict copy is there: it waits for the user
    const auto listed = remoteFileList.find(remoteFolder);
    if (listed == remoteFileList.end())
        return;
    RecordPtr entry;
    for (const RecordPtr& candidate : listed->second) {
        if (candidate && candidate->get("type") != "dir" && candidate->get("name") == row.name &&
            listingEntryProblem(job.remotePath, *candidate).empty()) {
            entry = candidate;
            break;
        }
    }
    if (!entry)
        return; // nothing on the server to keep
    const LocalFileState file = localFileState(local);
    if (!file.isFile)
        return;
    const std::string copy = freeConflictCopyPath(local);
    offlineJobLog().error("OfflineJobActivity:: Older Local Bytes: Creating Conflict File: " + copy);
    offlineDB->deleteConflictEntryForPath(local);
    addActivity(FSActivity::TYPE_CONFLICT, "OfflineJobActivity:: Local and Remote Changed: Creating Conflict File: " + copy,
                local);
    ++conflictCount;

    // The copy keeps the row's other fields and takes size and time from the listing, so the job
    // carries the server's state while the caller's row stays untouched.
    FOOfflineEntry item = row;
    item.type = 1;
    item.size = listedSize(*entry);
    item.modified = listedTime(*entry);
    ActiveThreadContext context;
    context.event = ACTIVE_DOWNLOAD;
    context.remotePath = entry->get("path");
    context.localPath = local;
    context.chunked = true;
    context.offlineEntry = item;
    context.fileName = entry->get("name");
    context.downloadPath = downloadTempPath(local);
    context.conflict = true;
    context.syncType = job.syncType;
    {
        // Stored before addJob because a worker may start at once and needs the state the decision
        // was based on; the lock guards the map against workers already running.
        std::lock_guard<std::mutex> lock(seenMutex);
        seenBeforeDownload[local] = file;
    }
    if (!pool.addJob(context))
        offlineJobLog().error("Start Failed. Failed to Start Job: " + local);
}

} // namespace Sync
} // namespace Orvane
