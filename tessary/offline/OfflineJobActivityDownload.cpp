// The remote-to-local half of an offline job run: every listed server item
// is compared with its OBJECT row and the local folder, and becomes nothing,
// a download, a conflict copy, a local folder or (two-way jobs with remote
// delete) a server deletion; local items gone from the server are removed.
//
// Safety rules written once and used by every path that writes or deletes:
//   - only listing entries that name a place inside the job's folder are
//     used (listingEntryProblem), and every local path is checked on its
//     real path (insideJobFolder), so neither a hostile listing nor a
//     linked folder leads a write or a delete out of the job's folder;
//   - a local item is removed only when it is unchanged since its row
//     (localDeleteRefusal); a server item is deleted only when it is
//     unchanged since its row (serverFileUnchanged, serverFolderUnchanged);
//   - nothing below a local folder that cannot be read is judged at all
//     (unreadableFolderOf): an item there that cannot be seen is not gone;
//   - a download replaces the local file only while it is as it was when
//     the download was decided (seenBeforeDownload, checked by the job);
//   - a local file counts as unchanged since its row only by its exact
//     state or, where only its change time or inode moved, by its content
//     (localFileChange): an edit whose time was put back or that was made
//     within the same second is kept, and the server's version becomes its
//     conflict copy.
#include "OfflineJobActivity.h"
#include "OfflineJobShared.h"

#include "FOOfflineFolderGuard.h"
#include "FSFolderMarker.h"

#include "ErrorCodes.h"
#include "FSEvents.h"
#include "FSListing.h"
#include "FSSimulWorker.h"
#include "FSUtil.h"
#include "OfflineTransferRules.h"
#include "UtilText.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <exception>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string OfflineJobActivity::localPathOf(const std::string& serverPath) const {
    return offlineLocalPathOf(serverPath, job.remotePath, job.localPath);
}

bool OfflineJobActivity::insideJobFolder(const std::string& path) const {
    return pathInsideFolder(path, job.localPath);
}

void OfflineJobActivity::addActivity(FSActivity::Type type, const std::string& message, const std::string& path) {
    FSActivityPtr entry =
        std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, type, message, path, OFFLINE_JOB_ACTOR);
    offlineDB->activityAdd_WithLocalLinkPath(entry, job.localPath);
}

bool OfflineJobActivity::skippedForLink(const std::string& what, const std::string& serverPath,
                                        const std::string& local) {
    const std::string link = linkOnTheWay(local, job.localPath);
    if (link.empty())
        return false;
    reportSkipped("Skipping " + what + " " + serverPath + ": " +
                      (link == local ? "here " + local + " is a link"
                                     : "its local path " + local + " goes through the link " + link) +
                      ", which the job does not follow; the link and what it leads to stay as they are",
                  local);
    return true;
}

void OfflineJobActivity::reportSkipped(const std::string& what, const std::string& path) {
    offlineJobLog().error(what);
    addActivity(FSActivity::TYPE_ERROR, what, path);
}

std::string OfflineJobActivity::unreadableFolderOf(const std::string& folder) {
    const std::string root = FORemoveEndingSlash(job.localPath);
    const std::string target = FORemoveEndingSlash(folder);
    std::vector<std::string> chain;
    if (target == root) {
        chain.push_back(root);
    } else if (!root.empty() && startsWith(target, root + "/")) {
        chain.push_back(root);
        for (std::size_t slash = target.find('/', root.size() + 1); slash != std::string::npos;
             slash = target.find('/', slash + 1))
            chain.push_back(target.substr(0, slash));
        chain.push_back(target);
    } else {
        return std::string();
    }
    for (const std::string& step : chain) {
        int error = 0;
        const auto known = localFolderErrors.find(step);
        if (known != localFolderErrors.end()) {
            error = known->second;
        } else {
            error = folderReadError(step);
            noteFolderRead(step, error);
        }
        if (error == 0)
            continue;
        return isMissingError(error) ? std::string() : step;
    }
    return std::string();
}

void OfflineJobActivity::noteFolderRead(const std::string& folder, int error) {
    const auto known = localFolderErrors.find(folder);
    const bool reported = known != localFolderErrors.end() && known->second != 0 && !isMissingError(known->second);
    localFolderErrors[folder] = error;
    if (error == 0 || isMissingError(error) || reported)
        return;
    const std::string message = "Error listing children for Path : " + folder + " (" + errorText(error) +
                                "); nothing in it is synced in this run";
    offlineJobLog().error(message);
    addActivity(FSActivity::TYPE_ERROR, message, folder);
    uiPostEvent(REFRESH_STATS, std::string(), 0, false);
}

void OfflineJobActivity::downloadFiles() {
    uiPostEvent(CREATE_PROGRESS_DIALOG, jobLabel + "Processing", totalRemoteItems, false);
    const std::string folderName = lastName(FORemoveEndingSlash(job.remotePath));

    // A run that was killed leaves its unfinished downloads behind under
    // their temporary names; no run of this job is using them now.
    for (const auto& folder : remoteFileList)
        removeStaleDownloads(localPathOf(folder.first));

    FSSimulWorker pool(this, std::max(1, maxThreads), settings);
    pool.init(connector);

    int n = 0;
    bool stop = false;
    for (const auto& folder : remoteFileList) {
        for (const RecordPtr& entry : folder.second) {
            if (!entry)
                continue;
            uiPostEvent(UPDATE_PROGRESS_DIALOG,
                        "Check: (" + std::to_string(n) + "/" + std::to_string(totalRemoteItems) + ") " + " : " +
                            folderName + " - " + FOTrimName(entry->get("name"), 80),
                        n, false);
            ++n;

            const std::string path = entry->get("path");
            const std::string problem = listingEntryProblem(job.remotePath, *entry);
            if (!problem.empty()) {
                reportSkipped(UnexpectedBadFSServerResponseErrorCode().getCode() + " Skipping listing entry " + path +
                                  " (name " + entry->get("name") + ", dirpath " + entry->get("dirpath") +
                                  "): " + problem,
                              path);
                continue;
            }

            if (jobFolderGone()) {
                stop = true;
                break;
            }
            // A server item at the name of a folder's marker is never
            // brought down (nor deleted: it has no row).
            if (isFolderMarkerName(entry->get("name")))
                continue;

            bool belowDeleted = false;
            for (const std::string& deleted : deletedRemoteFolders) {
                offlineJobLog().trace("Checking Item: " + path + " against " + deleted);
                if (startsWith(path, deleted + "/")) {
                    offlineJobLog().trace("Skipping Deleted Item: " + path);
                    belowDeleted = true;
                    break;
                }
            }
            if (belowDeleted)
                continue;

            if (entry->get("type") == "dir")
                processRemoteFolder(entry, true);
            else
                processRemoteFile(entry, &pool);
            if (stopRequested()) {
                stop = true;
                break;
            }
        }
        if (stop)
            break;
    }

    if (!pool.waitForAllJobs())
        offlineJobLog().error("Found Errors with Download Remote Files List");
    uiPostEvent(CLOSE_PROGRESS_DIALOG, "Completed", 0, false);
}

void OfflineJobActivity::removeStaleDownloads(const std::string& localFolder) {
    if (localFolder.empty() || !unreadableFolderOf(localFolder).empty() || !isFolder(localFolder) ||
        !insideJobFolder(localFolder) || !linkOnTheWay(localFolder, job.localPath).empty())
        return;
    try {
        for (Poco::DirectoryIterator it(localFolder), end; it != end; ++it) {
            const std::string path = localFolder + "/" + it.name();
            struct stat st;
            if (!isDownloadTempName(it.name()) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            if (::unlink(path.c_str()) == 0)
                offlineJobLog().information("Removed unfinished download of an earlier run: " + path);
        }
    } catch (const std::exception& e) {
        offlineJobLog().error("Failed looking for unfinished downloads in " + localFolder + " : " + e.what());
    }
}

void OfflineJobActivity::processRemoteFolder(const RecordPtr& entry, bool create) {
    const std::string path = entry->get("path");
    const std::string name = entry->get("name");
    const std::string local = localPathOf(path);
    try {
        const std::string unreadable = local.empty() ? std::string() : unreadableFolderOf(folderOf(local));
        if (!unreadable.empty()) {
            offlineJobLog().trace("Skipping folder " + local + ": " + unreadable + " cannot be read");
            return;
        }
        if (local.empty() || !insideJobFolder(local)) {
            reportSkipped("Skipping folder " + path + ": its local path " + local + " leads out of the job's folder",
                          local.empty() ? path : local);
            return;
        }
        if (skippedForLink("folder", path, local))
            return;
        FOOfflineEntryPtr row = offlineDB->getFORecord(local);
        const bool exists = caseSensitiveFileExists(local, false) && Poco::File(local).isDirectory();
        FOOfflineEntry added(local, 0, name, folderOf(local), 0, listedTime(*entry), job.localPath, "", "");

        if (exists) {
            if (!row && create)
                offlineDB->FOAddRecord(&added);
            return;
        }
        if (row && !missingItemDeleted(local, path))
            row.reset(); // lacking from a backup put back: made again below, nothing deleted
        if (row) {
            // Synced before and deleted locally since.
            if (!job.remoteDelete) {
                offlineJobLog().error("Remote delete option not enabled : Failed deleting Remote folder " + path +
                                      " at " + name);
                return;
            }
            if (serverFolderUnchanged(path)) {
                deleteRemoteFolder(entry);
                return;
            }
            // The server folder holds what this job has not seen: it comes
            // back, and the recorded items in it are judged one by one.
            offlineJobLog().warning("Not deleting Remote folder " + path +
                                    ": it holds items changed or added on the server since the last run");
            if (!create)
                return;
        }
        if (!create)
            return;
        if (!makeJobSubfolder(local) || !Poco::File(local).isDirectory()) {
            offlineJobLog().error(FailedLocalCreateErrorCode().getCode() + " FO Failed creating directory " + local);
            return;
        }
        if (!row)
            offlineDB->FOAddRecord(&added);
    } catch (const std::exception& e) {
        offlineJobLog().error("processRemoteFolder " + local + " : " + e.what());
    } catch (...) {
    }
}

void OfflineJobActivity::processRemoteFile(const RecordPtr& entry, FSSimulWorker* pool) {
    const std::string path = entry->get("path");
    const std::string name = entry->get("name");
    const std::string local = localPathOf(path);
    try {
        offlineJobLog().trace("Checking File: " + local);
        const std::string unreadable = local.empty() ? std::string() : unreadableFolderOf(folderOf(local));
        if (!unreadable.empty()) {
            offlineJobLog().trace("Skipping file " + local + ": " + unreadable + " cannot be read");
            return;
        }
        if (local.empty() || !insideJobFolder(local)) {
            reportSkipped("Skipping file " + path + ": its local path " + local + " leads out of the job's folder",
                          local.empty() ? path : local);
            return;
        }
        if (skippedForLink("file", path, local))
            return;
        const std::int64_t remoteSize = listedSize(*entry);
        const std::int64_t serverTime = listedTime(*entry);
        FOOfflineEntryPtr row = offlineDB->getFORecord(local);
        const std::int64_t dbSize = row ? row->size : -1;
        const LocalFileState file = localFileState(local);
        if (file.unknown()) {
            // Whether the file is there cannot be told: it is neither gone
            // nor to be written over.
            reportSkipped("Skipping file " + path + ": " + local + " cannot be looked at (" + errorText(file.error) +
                              "); it is left as it is in this run",
                          local);
            return;
        }
        const bool exists = file.exists && caseSensitiveFileExists(local, false);
        if (exists && !file.isFile) {
            reportSkipped("Skipping file " + path + ": " + local + " is not a plain file", local);
            return;
        }

        bool download = false;
        bool conflict = false;
        bool compare = false;
        if (exists && row) {
            const LocalChange change = localFileChange(*row, file);
            if (change == LocalChange::StateOnly)
                refreshLocalState(*row, file);
            const bool localSame = change != LocalChange::Content;
            const bool serverSame = serverFileUnchanged(*row, remoteSize, serverTime);
            if (localSame && serverSame)
                return;
            if (!localSame && olderBytes(*row, file, local)) {
                // Put back from a backup: the server's version is kept beside
                // it, and it waits for the user as every conflict does.
                if (Poco::File(conflictCopyPath(local)).exists())
                    return;
                conflict = true;
                offlineJobLog().error("OfflineJobActivity:: Older Local Bytes: Creating Conflict File: " +
                                      freeConflictCopyPath(local));
            } else if (!localSame && !serverSame && file.size == remoteSize &&
                       wholeSeconds(file.modified) == serverTime) {
                // The local file has the server's size and time: most likely
                // a download of an earlier run that took its place before
                // its row was stored, but an edit made in the same second
                // as the server's looks just the same. The server's bytes
                // decide: the same bytes are only recorded, other bytes
                // become the conflict copy.
                download = true;
                compare = true;
            } else if (localSame) {
                download = true;
            } else if (serverSame) {
                // Changed locally only: the local-to-remote half sends it.
                if (Poco::File(conflictCopyPath(local)).exists())
                    offlineJobLog().trace(
                        "OfflineJobActivity:: Skipping local file upload because conflict file exists: " +
                        conflictCopyPath(local));
                return;
            } else {
                conflict = true;
                offlineJobLog().error("OfflineJobActivity:: Local and Remote Changed: Creating Conflict File: " +
                                      freeConflictCopyPath(local) + " Local File Size: " + std::to_string(file.size) +
                                      " Remote File Size: " + std::to_string(remoteSize) +
                                      " DB File Size: " + std::to_string(dbSize));
            }
        } else if (exists) {
            if (file.size == remoteSize) {
                // Taken as the same file. With the server's time too it is
                // a download of an earlier run that ended before its row
                // was stored: the row is stored now.
                if (wholeSeconds(file.modified) == serverTime) {
                    FOOfflineEntry arrived(local, 1, name, folderOf(local), remoteSize, serverTime, job.localPath,
                                           "", "");
                    updateObjectProps(local, arrived, true);
                    offlineDB->FOAddRecord(&arrived);
                }
                return;
            }
            conflict = true;
            offlineJobLog().error(
                "OfflineJobActivity:: No entry for Local (new?) and Remote Changed: Creating Conflict File: " +
                freeConflictCopyPath(local) + "Local File Size: " + std::to_string(file.size) +
                "Remote File Size: " + std::to_string(remoteSize));
        } else {
            if (row && !missingItemDeleted(local, path))
                row.reset(); // lacking from a backup put back: fetched again, nothing deleted
            if (row) {
                // Synced before and deleted locally since.
                if (job.remoteDelete) {
                    if (serverFileUnchanged(*row, remoteSize, serverTime)) {
                        deleteRemoteFile(entry);
                        return;
                    }
                    offlineJobLog().warning("Not deleting Remote File " + path +
                                            ": it changed on the server since the last run; downloading it again");
                } else {
                    offlineJobLog().error("Remote delete option not enabled : Failed deleting Remote File " + path +
                                          " at " + name);
                }
            }
            download = true;
        }

        if (conflict) {
            offlineDB->deleteConflictEntryForPath(local);
            addActivity(FSActivity::TYPE_CONFLICT,
                        "OfflineJobActivity:: Local and Remote Changed: Creating Conflict File: " +
                            freeConflictCopyPath(local),
                        local);
            ++conflictCount;
            download = true;
        }
        if (!download || job.syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE)
            return;

        const std::string target = downloadTempPath(local);
        offlineJobLog().debug("Downloading Remote File to " + target);
        const std::string folder = folderOf(local);
        bool folderReady = false;
        try {
            folderReady = makeJobSubfolder(folder) && Poco::File(folder).isDirectory();
        } catch (const Poco::Exception&) {
            folderReady = false;
        }
        if (!folderReady) {
            const std::string code = FailedLocalCreateErrorCode().getCode();
            offlineJobLog().error(code + " FO Failed creating directory " + folder);
            addActivity(FSActivity::TYPE_ERROR, code + " : Failed to Create Folder " + folder, folder);
            uiPostEvent(REFRESH_STATS, std::string(), 0, false);
            return;
        }

        FOOfflineEntry item = row ? *row : FOOfflineEntry(local, 1, name, folder, 0, 0, job.localPath, "", "");
        item.type = 1;
        item.size = remoteSize;
        item.modified = serverTime;

        ActiveThreadContext context;
        context.event = ACTIVE_DOWNLOAD;
        context.remotePath = path;
        context.localPath = local;
        context.chunked = true;
        context.offlineEntry = item;
        context.fileName = name;
        context.downloadPath = target;
        context.conflict = conflict;
        context.syncType = job.syncType;
        {
            std::lock_guard<std::mutex> lock(seenMutex);
            seenBeforeDownload[local] = file;
            if (compare)
                compareWithLocal.insert(local);
        }
        if (!pool->addJob(context))
            offlineJobLog().error("Start Failed. Failed to Start Job: " + local);
    } catch (const std::exception& e) {
        offlineJobLog().error("Unhandled Exception Processing " + local + " : " + e.what());
    } catch (...) {
        offlineJobLog().error("Unhandled Exception Processing " + local);
    }
}

bool OfflineJobActivity::serverFolderUnchanged(const std::string& remoteFolder) {
    if (remoteFileList.count(remoteFolder) == 0)
        return false; // its content was not listed in this run
    for (const std::string& partly : partlyListedFolders) {
        if (partly == remoteFolder || startsWith(partly, remoteFolder + "/"))
            return false; // it holds entries the listing could not read
    }
    for (const auto& folder : remoteFileList) {
        if (folder.first != remoteFolder && !startsWith(folder.first, remoteFolder + "/"))
            continue;
        for (const RecordPtr& entry : folder.second) {
            if (!entry || !listingEntryProblem(job.remotePath, *entry).empty())
                return false;
            FOOfflineEntryPtr row = offlineDB->getFORecord(localPathOf(entry->get("path")));
            if (!row)
                return false;
            if (entry->get("type") == "dir") {
                if (row->type == 1 || remoteFileList.count(entry->get("path")) == 0)
                    return false;
            } else if (row->type != 1 || !serverFileUnchanged(*row, listedSize(*entry), listedTime(*entry))) {
                return false;
            }
        }
    }
    return true;
}

void OfflineJobActivity::deleteRemoteFolder(const RecordPtr& entry) {
    const std::string path = entry->get("path");
    const std::string local = localPathOf(path);
    FOOfflineEntryPtr row = offlineDB->getFORecord(local);
    if (!row)
        return;
    if (!connector->deleteRemoteFile(entry->get("dirpath"), entry->get("name"))) {
        offlineJobLog().error(" Failed deleting Remote Folder " + path);
        return;
    }
    addActivity(FSActivity::TYPE_DELETE, entry->get("name"), local);
    offlineJobLog().information(" Deleted Remote Folder " + path);
    offlineDB->FODeleteRecord(row.get());
    offlineDB->FODeleteChildren(row->fullPath);
    noteItemRowsDeleted();
    deletedRemoteFolders.push_back(path);
    ++deletedCount;
}

void OfflineJobActivity::deleteRemoteFile(const RecordPtr& entry) {
    const std::string path = entry->get("path");
    const std::string name = entry->get("name");
    const std::string local = localPathOf(path);
    FOOfflineEntryPtr row = offlineDB->getFORecord(local);
    if (!row)
        return;
    if (!connector->deleteRemoteFile(entry->get("dirpath"), name)) {
        const std::string code = FailedRemoteCreateErrorCode().getCode();
        offlineJobLog().error(code + " Failed deleting Remote File " + path + " at " + name);
        addActivity(FSActivity::TYPE_ERROR, code + " Failed to Delete " + path + " " + name, local);
        uiPostEvent(REFRESH_STATS, std::string(), 0, false);
        return;
    }
    addActivity(FSActivity::TYPE_DELETE, name + " (" + Util::readableFileSize(listedSize(*entry), 2) + ")", local);
    offlineJobLog().information(" Deleted Remote File " + path);
    offlineDB->FODeleteRecord(row.get());
    noteItemRowsDeleted();
    ++deletedCount;
}

void OfflineJobActivity::removeMissingRemoteFiles(const std::string& remoteFolder, const RecordList& entries) {
    const bool topLevel = FORemoveEndingSlash(remoteFolder) == FORemoveEndingSlash(job.remotePath);
    if (topLevel && entries.empty()) {
        // An empty listing of the job's folder is taken for a server fault,
        // never for the deletion of everything.
        const std::string code = EmptyFileListingErrorCode().getCode();
        offlineJobLog().error(
            code + " : Top level remote path file listing is empty, skipping local deletion of files: " + remoteFolder);
        addActivity(FSActivity::TYPE_ERROR,
                    code + " : Failed: Top level remote path file listing is empty, skipping local deletion of files: " +
                        remoteFolder,
                    remoteFolder);
        uiPostEvent(REFRESH_STATS, std::string(), 0, false);
        return;
    }
    if (!topLevel) {
        // A folder reached through a listing: it must itself be a usable place.
        RecordMap asEntry{{"path", remoteFolder},
                          {"name", lastName(remoteFolder)},
                          {"dirpath", folderOf(remoteFolder)}};
        if (!listingEntryProblem(job.remotePath, asEntry).empty())
            return;
    }
    if (partlyListedFolders.count(remoteFolder)) {
        offlineJobLog().trace("Not removing items of " + remoteFolder + ": its listing left out entries");
        return;
    }
    const std::string localFolder = localPathOf(remoteFolder);
    if (!localFolder.empty() && !unreadableFolderOf(localFolder).empty()) {
        offlineJobLog().trace("Not removing items of " + localFolder + ": it cannot be read");
        return;
    }
    if (localFolder.empty() || !insideJobFolder(localFolder)) {
        offlineJobLog().error("Not removing items of " + remoteFolder + ": its local folder " + localFolder +
                              " leads out of the job's folder");
        return;
    }
    const std::string link = linkOnTheWay(localFolder, job.localPath);
    if (!link.empty()) {
        offlineJobLog().warning("Not removing items of " + remoteFolder + ": its local folder " + localFolder +
                                " is reached through the link " + link + ", which the job does not follow");
        return;
    }

    // A row stays when the listing names it in any way.
    std::set<std::string> names;
    for (const RecordPtr& entry : entries) {
        if (!entry)
            continue;
        names.insert(entry->get("name"));
        names.insert(lastName(entry->get("path")));
    }
    std::vector<FOOfflineEntryPtr> rows;
    offlineDB->getFOChildren(localFolder, rows);
    for (FOOfflineEntryPtr& row : rows) {
        if (names.count(row->name) == 0)
            deleteEntry(row);
    }
}

std::string OfflineJobActivity::localDeleteRefusal(const std::string& path, const FOOfflineEntry& row) {
    if (!insideJobFolder(path))
        return "it leads out of the job's folder";
    if (isLink(path))
        return "it is a link";
    const std::string link = linkOnTheWay(path, job.localPath);
    if (!link.empty())
        return "it lies behind the link " + link + ", which the job does not follow";
    if (row.type == 1) {
        return localFileUnchanged(row, localFileState(path)) ? std::string()
                                                             : "it changed since it was last synced";
    }
    if (!isFolder(path))
        return "it is no longer a folder";
    for (Poco::DirectoryIterator it(path), end; it != end; ++it) {
        const std::string child = path + "/" + it.name();
        FOOfflineEntryPtr childRow = offlineDB->getFORecord(child);
        if (!childRow)
            return "it holds " + child + ", which was never synced";
        const std::string refusal = localDeleteRefusal(child, *childRow);
        if (!refusal.empty())
            return "it holds " + child + " and " + refusal;
    }
    return std::string();
}

void OfflineJobActivity::deleteEntry(FOOfflineEntryPtr& row) {
    const std::string path = row->fullPath;
    try {
        if (!localFileState(path).exists || !caseSensitiveFileExists(path, false)) {
            offlineJobLog().error("Failed finding item for delete.. maybe case changed.. " + path);
            return;
        }
        const std::string refusal = localDeleteRefusal(path, *row);
        if (!refusal.empty()) {
            const std::string message = "Kept " + path + ", which is gone from the server: " + refusal;
            offlineJobLog().warning(message);
            addActivity(FSActivity::TYPE_ERROR, message, path);
            return;
        }
        if (row->type == 1)
            Poco::File(path).remove();
        else
            greedyRecursiveWipe(path);
        offlineJobLog().trace("Removed File missing in Server List: " + path);
        if (localFileState(path).exists)
            return;
        offlineDB->FODeleteRecord(row.get());
        if (row->type != 1)
            offlineDB->FODeleteChildren(path);
        noteItemRowsDeleted();
        ++deletedCount;
    } catch (const std::exception& e) {
        offlineJobLog().error("Failed Removing File missing in Server List, ignoring: " + path + " : " + e.what());
    } catch (...) {
        offlineJobLog().error("Failed Removing File missing in Server List, ignoring: " + path);
    }
}

} // namespace Sync
} // namespace Orvane
