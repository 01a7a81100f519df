// The run of an offline job up to and after its transfer halves: settings,
// connection, the server's permission, the base folders, the remote listing,
// and the bookkeeping at its end.
#include "OfflineJobActivity.h"
#include "OfflineJobShared.h"

#include "FOOfflineFolderGuard.h"

#include "AttributeManager.h"
#include "CVDefs.h"
#include "ErrorCodes.h"
#include "FSActivity.h"
#include "FSEvents.h"
#include "FSListing.h"
#include "FSSkipRules.h"
#include "OfflineTransferRules.h"
#include "OrvaneException.h"
#include "UtilEscape.h"
#include "UtilText.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>
#include <Poco/String.h>

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

// Takes one run through its steps in order, each relying on what the steps before it set up.
// jobDone carries the outcome: it stays unset when there is no connection or the login fails for a
// reason the user is not asked about, and it is set on the other ways out. A return inside the try
// block skips the vacuum at the bottom, while a caught exception still reaches it.
void OfflineJobActivity::run() {
    offlineJobLog().trace("run");
    Poco::Stopwatch watch;
    watch.start();
    try {
        // 1. The skipped items of the previous run go; this run reports its own.
        const FSActivity::Type skippedType = job.remotePath.find("EXTERNAL") != std::string::npos
                                                 ? FSActivity::TYPE_SKIPPED_NETWORK
                                                 : FSActivity::TYPE_SKIPPED_BACKUP;
        offlineDB->activityDeleteAllErrors_ForPath(skippedType, job.localPath);
        // What a run learnt about the local side holds for that run only.
        localFolderErrors.clear();
        {
            // The transfer jobs read this map under the same mutex. An entry left from an earlier
            // run would make keepLocalOverDownload compare the file with a state that this run
            // never saw.
            std::lock_guard<std::mutex> lock(seenMutex);
            seenBeforeDownload.clear();
        }

        // 2. Settings.
        readSettings();

        // 3.-6. Connection of this run.
        bool ok = false;
        // Two results come back: a null connector means there is nothing to ask about the failure,
        // while a connector with ok false can still say why the login failed, which the branches
        // below use.
        connector = initializeConnectionToServer(settings, ok, true);
        if (!connector) {
            // Not done: the manager starts the run again.
            Poco::Logger::get("root").error("Failed Connection");
            return;
        }
        connector->registerUploadProgressCallbackFunction(&OfflineJobActivity::localUploadProgressCallback);
        connector->registerDownloadProgressCallbackFunction(&OfflineJobActivity::localDownloadProgressCallback);
        if (!ok) {
            // These failures need the user to log in again, so the run ends as done and the dialog
            // takes over. The last branch leaves jobDone alone, just as a missing connector does.
            if (connector->is2FARequired() || connector->isBadLogin() || connector->isDevAuthCodeRequired() ||
                connector->isDevAuthInvalidCode()) {
                Poco::Logger::get("root").error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
                const std::string message = "Login Failed, relogin - " + connector->getLastError();
                offlineJobLog().information("errorMsg = " + message);
                uiPostEvent(SHOW_2FA_DIALOG, std::string(), 0, false);
                jobDone = true;
            } else if (connector->isDevAuthSessionTimeout()) {
                Poco::Logger::get("root").error("Device Auth Code Session Timeout");
                uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, std::string(), 0, false);
                jobDone = true;
            } else {
                Poco::Logger::get("root").error("Failed Connection");
            }
            return;
        }

        // 7. The administrator's permission.
        if (!checkServerStatus()) {
            jobDone = true;
            return;
        }

        // 8. A network folder must be syncable.
        if ((job.syncType == FOOfflineJobData::SYNC_TWO_WAY || job.syncType == FOOfflineJobData::SYNC_REMOTE_TO_LOCAL) &&
            startsWith(job.remotePath, "/EXTERNAL") && !isSyncable()) {
            const std::string message =
                job.remotePath + " - This Network folder is disabled. Please contact your administrator";
            uiPostEvent(SHOW_NOTIFICATION, message, 0, false);
            offlineJobLog().information(message);
            jobDone = true;
            return;
        }

        // Before anything is created: the job runs only on the folder it
        // synced.
        if (!jobFolderReady()) {
            // The run ends in an orderly way, with statistics refreshed and jobDone set, but
            // without completeRun: the job's stored time of its last run stays as it was.
            finishRun();
            return;
        }

        // 9. Base folders.
        if (!createRemoteBaseFolder()) {
            // The folder step can fail while a stop is wanted; the run then ends without the
            // statistics and notices of finishRun.
            if (stopRequested()) {
                jobDone = true;
                return;
            }
            finishRun();
            return;
        }

        // The folder a new job's run just made is the one it works on.
        pinJobFolder();

        // 10. Listing.
        uiPostEvent(CREATE_PROGRESS_DIALOG, jobLabel + "Checking..", 100, false);
        // Fills remoteFileList for the whole job before either transfer half starts. A stop during
        // the listing leaves it incomplete, and the stop checks that follow keep both halves from
        // working on such a list.
        getRemoteFileList(job.remotePath);
        uiPostEvent(CLOSE_PROGRESS_DIALOG, "Checking..", 100, false);

        // 11. Remote to local.
        if (job.syncType != FOOfflineJobData::SYNC_LOCAL_TO_REMOTE) {
            if (stopRequested()) {
                jobDone = true;
                return;
            }
            downloadFiles();
            uiPostEvent(REFRESH_STATS, std::string(), 0, false);
        }

        // 12. Local to remote.
        if (stopRequested()) {
            // Also catches a stop that came during the downloads, so that no upload starts after
            // it.
            jobDone = true;
            return;
        }
        // A two-way job runs both halves, downloads first. The separate deletion step on the
        // server belongs to a backup alone and comes after its uploads.
        if (job.syncType != FOOfflineJobData::SYNC_REMOTE_TO_LOCAL) {
            uploadFiles();
            uiPostEvent(REFRESH_STATS, std::string(), 0, false);
            if (job.syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE)
                doDeleteRemoteFiles();
        }

        // 13. Completion.
        if (stopRequested()) {
            // A stopped run does not count as completed: the stored last run time stays, and a
            // backup gets no backup record, neither a good nor a failed one.
            jobDone = true;
            return;
        }
        // The time covers the whole run, with connecting and listing included. Poco's elapsed()
        // gives microseconds, the unit completeRun takes.
        watch.stop();
        completeRun(static_cast<Poco::UInt64>(watch.elapsed()));

        // 14.
        finishRun();
    } catch (const Poco::Exception& e) {
        offlineJobLog().error("run Exception caught : " + e.displayText());
        jobDone = true;
    } catch (const Orvane::Exception& e) {
        offlineJobLog().error("run Exception caught : " + e.displayText());
        jobDone = true;
    } catch (...) {
        offlineJobLog().error("run Unknown Exception caught : ");
        jobDone = true;
    }

    // Once per run, however many item rows it deleted.
    if (itemRowsDeleted.exchange(false))
        offlineDB->vacuumAll();
}

// Turns the first settings record into the members the run works with. Without a record each text
// setting is empty, so the switches compared with "1" are off, maxThreads is 0 and skipInUseCheck
// is "0".
void OfflineJobActivity::readSettings() {
    const RecordPtr record = settings.empty() ? RecordPtr() : settings[0];
    auto setting = [&record](const std::string& key) { return record ? record->get(key) : std::string(); };

    // The pieces below are added to these containers, so without clearing them a second call would
    // keep entries that the settings no longer hold.
    uploadRestrictions.clear();
    uploadRestrictionFileNames.clear();
    excludePaths.clear();

    uploadRestrictionsText = Poco::toLower(setting(Cirvault::UPLOAD_RESTRICTIONS));
    for (const std::string& piece : barPieces(uploadRestrictionsText))
        uploadRestrictions.push_back(piece);
    uploadRestrictionsFileNameText = Poco::toLower(setting(Cirvault::UPLOAD_RESTRICTIONS_FILENAMES));
    for (const std::string& piece : barPieces(uploadRestrictionsFileNameText))
        uploadRestrictionFileNames.insert(piece);

    const bool backup = job.syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE;
    // A backup's own restrictions add to the general ones and do not replace them: "exe|tmp" with
    // a backup setting of "iso" becomes "exe|tmp|iso". Only the added text is split here, as the
    // pieces of the general one are already in the list.
    if (backup) {
        const std::string backupRestrictions = setting(Cirvault::BACKUP_RESTRICTIONS);
        if (!backupRestrictions.empty()) {
            uploadRestrictionsText += "|" + backupRestrictions;
            for (const std::string& piece : barPieces(backupRestrictions))
                uploadRestrictions.push_back(piece);
        }
    }

    skipRegex = setting("skipregex");
    disableDotDot = setting(Cirvault::DISABLEDOTDOT);
    // atoi gives 0 for an empty text or one that does not start with a number, so 0 is a possible
    // value of maxThreads from here on.
    maxThreads = std::atoi(setting("maxthreads").c_str());
    // Unlike the other settings, a field that is absent is told apart from an empty one: absent
    // gives "0", present but empty gives an empty text.
    skipInUseCheck = record && record->has("skipinusecheck") ? record->get("skipinusecheck") : "0";
    checkModTime = setting("checkmodtime") == "1";
    checkCRC = setting("checkcrc") == "1";

    // The setting has a say only for a backup; the two kinds of job that bring files down have
    // scanRemote on whatever it holds.
    scanRemote = !backup || setting("scanremotebeforebackup") == "1";
    if (backup) {
        for (const std::string& piece : barPieces(setting("excludepaths")))
            excludePaths.insert(piece);
    }
}

// Fetches the server's status and holds the job against the administrator's switches, where
// anything but "1" refuses. The two switches are independent: a backup into a network folder has
// to pass both. On false, run() ends the job as done without calling finishRun.
bool OfflineJobActivity::checkServerStatus() {
    if (!connector->getServerStatus(serverStatus, true)) {
        offlineJobLog().error("Failed to Get System Status, Skipping ");
        return false;
    }
    if (job.remotePath.find("EXTERNAL") != std::string::npos &&
        Cirvault::recordField(serverStatus, 0, "allownetworkfoldersync") != "1") {
        offlineJobLog().error("Network Sync Disabled, Skipping");
        uiPostEvent(SHOW_NOTIFICATION, "Network Folder Sync has been disabled by Admin", 0, false);
        return false;
    }
    if (job.syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE &&
        Cirvault::recordField(serverStatus, 0, "allowbackup") != "1") {
        offlineJobLog().error("Backup Disabled, Skipping");
        uiPostEvent(SHOW_NOTIFICATION, "Backup has been disabled by Admin", 0, false);
        return false;
    }
    return true;
}

// Asks the server for its network folders and looks for one that contains the job's folder and is
// marked as syncable. A failed listing, or no matching folder, counts as not syncable.
bool OfflineJobActivity::isSyncable() {
    RecordList entries;
    RecordList meta;
    std::string error;
    if (!connector->getFileList("/EXTERNAL", entries, meta, error, 0, false, false))
        return false;
    for (const RecordPtr& entry : entries) {
        if (!entry)
            continue;
        const std::string path = entry->get("path");
        offlineJobLog().information("(fileList[jdx]))[path]  = " + path);
        offlineJobLog().information("(fileList[jdx]))[issyncable]  = " + entry->get("issyncable"));
        if (entry->get("type") != "dir" || !startsWith(path, "/EXTERNAL") || path.empty())
            continue;
        // The job's folder is the listed folder or lies inside it; a folder
        // that merely begins with the same letters is another folder.
        const bool inside = job.remotePath == path || startsWith(job.remotePath, FORemoveEndingSlash(path) + "/");
        // With "/EXTERNAL/Team" listed, a job on "/EXTERNAL/Team" or "/EXTERNAL/Team/docs" is
        // inside, one on "/EXTERNAL/Teams" is not. A match that is not syncable does not end the
        // search, as a later entry may still fit.
        if (inside && entry->has("issyncable") && entry->get("issyncable") == "1")
            return true;
    }
    return false;
}

// Records an error that concerns the run itself. The entry names path as the item but is filed
// under the job's local folder, and it is stored before REFRESH_STATS goes out, so that a refresh
// can already find it.
void OfflineJobActivity::reportRunError(const std::string& message, const std::string& path) {
    FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_ERROR, message, path,
                                                       OFFLINE_JOB_ACTOR);
    offlineDB->activityAdd_WithLocalLinkPath(entry, job.localPath);
    uiPostEvent(SHOW_NOTIFICATION, message, 0, false);
    uiPostEvent(REFRESH_STATS, std::string(), 0, false);
}

// Makes sure both ends of the job exist, the remote one first. False means that the run cannot go
// on; the reason has been logged by then.
bool OfflineJobActivity::createRemoteBaseFolder() {
    offlineJobLog().trace("createRemoteBaseFolder");
    if (!connector->remoteFileExists(job.remotePath)) {
        // Only a backup may create its remote folder, since its content comes from the local side.
        // For the other kinds the server's folder is a source, so its absence is an error to
        // report.
        if (job.syncType != FOOfflineJobData::SYNC_LOCAL_TO_REMOTE) {
            const std::string code = RemotePathNotExistErrorCode().getCode();
            offlineJobLog().error(code + "Remote Path " + job.remotePath + " doesn't exist, bailing");
            reportRunError("ERROR: " + code + " Remote Path doesn't exist " + job.remotePath, job.remotePath);
            return false;
        }
        if (!createFolderRecursive(job.remotePath))
            return false;
    }

    // The local base of a new job (a job with items and no local folder
    // never gets here).
    try {
        // depth() counts the directories before the last name: "/data/docs" has depth 1 and is
        // created when absent, while "/data" has depth 0 and is passed over, with true as the
        // result.
        if (Poco::Path(job.localPath).depth() > 0) {
            Poco::File local(job.localPath);
            if (!local.exists()) {
                local.createDirectories();
                if (!local.exists()) {
                    offlineJobLog().error("FO Failed creating local base directory " + job.localPath);
                    return false;
                }
            }
        }
    } catch (const Poco::Exception& e) {
        offlineJobLog().error("createRemoteBaseFolder : Caught Exception " + e.displayText());
        offlineJobLog().error("FO Failed creating local base directory " + job.localPath);
        return false;
    } catch (...) {
        offlineJobLog().error("FO Failed creating local base directory " + job.localPath);
        return false;
    }
    return true;
}

// Walks the path from the top and creates what is absent, parents before children. For "/a/b/c"
// the levels are "/a", "/a/b" and "/a/b/c", with "", "/a" and "/a/b" as parents. The first level
// that cannot be settled is reported and ends the walk with false; levels made before it stay.
bool OfflineJobActivity::createFolderRecursive(const std::string& path) {
    Poco::Logger& sync = Poco::Logger::get("Sync");
    const std::vector<std::string> pieces = nonEmptyPieces(path, '/');

    std::string current;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string parent = current;
        current += "/" + pieces[i];
        sync.trace("Checking Remote Path Exists: " + current);
        if (connector->remoteFileExists(current)) {
            sync.trace("Remote Path " + current + " OK");
            continue;
        }
        // A missing top level is not reported here: a path of that one level still gives true, and
        // for a longer path the creation of the next level shows whether the server accepts it.
        if (i == 0)
            continue; // the top level (the account's or a share's folder) is never created

        // Each folder created gets the modification time of the job's local folder, whatever its
        // level. That folder may not exist yet, as createRemoteBaseFolder makes it after the
        // remote one; getLastModified then throws, and the current time is used.
        Poco::Timestamp modified;
        try {
            modified = Poco::File(job.localPath).getLastModified();
        } catch (const Poco::Exception&) {
            modified = Poco::Timestamp();
        }
        const std::string date = AttributeManager::getUTCTimeStrFromUTCTimestamp(modified.utcTime());
        if (connector->createRemoteFolder(pieces[i], parent, date)) {
            sync.trace("Creating Remote Path " + current);
            continue;
        }
        // Tried only once the creation has failed. A true result counts this level as settled, and
        // the walk goes on below it without a second attempt to create it.
        if (renameIfExists(parent, pieces[i])) {
            sync.trace(" Renamed existing remote item " + parent + pieces[i]);
            continue;
        }
        const std::string code = FailedRemoteCreateErrorCode().getCode();
        sync.error(code + "Creating Remote Path " + current + " failed, bailing");
        FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_ERROR,
                                                           code + " : Failed to Create Remote Path " + current, current,
                                                           OFFLINE_JOB_ACTOR);
        offlineDB->activityAdd_WithLocalLinkPath(entry, job.localPath);
        uiPostEvent(REFRESH_STATS, std::string(), 0, false);
        return false;
    }
    return true;
}

// Lists one folder, files the result in remoteFileList under its path and then calls itself for
// each subfolder, so a parent is stored before its children. It returns nothing: a folder that
// fails is reported and left out, and its siblings are still listed.
void OfflineJobActivity::getRemoteFileList(const std::string& path) {
    if (stopRequested())
        return;
    RecordList entries;
    RecordList meta;
    RecordList unreadable;
    std::string error;
    // A failed listing must not look like an empty folder. Returning here leaves the path out of
    // remoteFileList and keeps removeMissingRemoteFiles from being called with an empty list,
    // whereas a folder that really is empty gets an entry with no items.
    if (!connector->getFileList(path, entries, meta, error, 0, false, false, nullptr, &unreadable)) {
        const std::string code = EmptyFileListingErrorCode().getCode();
        offlineJobLog().error(code + " getRemoteFileList : FAILED " + path);
        FSActivityPtr entry =
            std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_ERROR,
                                         code + " Failed: " + connector->getLastError(), path, OFFLINE_JOB_ACTOR);
        offlineDB->activityAdd_WithLocalLinkPath(entry, job.localPath);
        uiPostEvent(REFRESH_STATS, std::string(), 0, false);
        return;
    }

    for (const RecordPtr& entry : unreadable) {
        reportSkipped(UnexpectedBadFSServerResponseErrorCode().getCode() + " Skipping listing entry " +
                          entry->get("path") + " (name " + entry->get("name") +
                          "): it holds characters XML cannot carry (shown escaped)",
                      entry->get("path"));
    }
    // Names the sync folder's scan refuses never come down here either, nor
    // anything whose path goes through a folder of such a name: each such
    // entry (a folder with all it holds) is skipped alone, and the listing
    // then names not everything there.
    bool partly = !unreadable.empty();
    std::size_t kept = 0;
    // Closes the gaps in place and keeps the order: from A, a refused entry, B and C, B moves to
    // index 1 and C to index 2, and kept ends at 3. A null entry is not refused and stays in the
    // list, so later loops have to check for it.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RecordPtr& entry = entries[i];
        const std::string folder = entry ? refusedPathComponent(job.remotePath, entry->get("path")) : std::string();
        const bool nameRefused = entry && FSSkipRules::refusedNameCharacters(entry->get("name"));
        if (nameRefused || !folder.empty()) {
            // Chooses the wording only: either the entry's own name is refused, or it is a folder
            // above it, which the message then names.
            const bool ownName = nameRefused || folder == entry->get("name");
            reportSkipped(UnexpectedBadFSServerResponseErrorCode().getCode() + " Skipping listing entry " +
                              Util::escapeControls(entry->get("path")) + " (name " +
                              Util::escapeControls(entry->get("name")) +
                              (ownName ? "): its name holds characters the sync folder does not take (shown escaped)"
                                       : "): the folder " + Util::escapeControls(folder) +
                                             " on its path holds characters the sync folder does not take "
                                             "(shown escaped)"),
                          Util::escapeControls(entry->get("path")));
            partly = true;
            continue;
        }
        if (kept != i)
            entries[kept] = entry;
        ++kept;
    }
    // Cuts off the tail, which still holds old copies of entries that were moved forward.
    entries.resize(kept);
    // The mark is set before removeMissingRemoteFiles gets the list: an entry skipped above is
    // absent from it although it still exists on the server.
    if (partly)
        partlyListedFolders.insert(path);
    totalRemoteItems += static_cast<int>(entries.size());
    remoteFileList.emplace(path, entries);
    if (job.syncType != FOOfflineJobData::SYNC_LOCAL_TO_REMOTE)
        removeMissingRemoteFiles(path, entries);
    uiPostEvent(PULSE_PROGRESS_DIALOG, FOTrimName(lastName(job.remotePath) + " : " + lastName(path), 40), 0,
                false);

    if (!job.recurse)
        return;
    // The loop runs over this call's own list, so the listings that deeper calls add to
    // remoteFileList cannot disturb it.
    for (const RecordPtr& entry : entries) {
        // A folder entry that names no place inside the job is not followed;
        // the remote-to-local half reports it.
        if (!entry || entry->get("type") != "dir" || !listingEntryProblem(job.remotePath, *entry).empty())
            continue;
        getRemoteFileList(entry->get("path"));
        // Without this check a stop would end only the innermost call, and each level above would
        // go on to its next subfolder.
        if (stopRequested())
            return;
    }
}

// Records a run that went through to its end: the job's row first, then a backup's result, then
// the events and notices built from the run's counters. Stopped and refused runs do not get here.
void OfflineJobActivity::completeRun(Poco::UInt64 elapsedMicroseconds) {
    const std::string timeTaken = getTimeTakenStr(elapsedMicroseconds);

    FOOfflineJobDataPtr stored = offlineDB->getFOJobRecord(job.localPath);
    // The row is read afresh and just its two run fields are changed, so the other fields keep
    // what the database holds now and not what this object's job was loaded with.
    if (stored) {
        // The time is written in UTC, which is why it is converted to local time further down,
        // before it goes to the front end.
        stored->lastRun = Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::SORTABLE_FORMAT);
        stored->lastRunTimeTaken = timeTaken;
        offlineDB->FOUpdateJobRecord(stored.get());
        // What a later run tells a backup put back by: the times the folders
        // have now.
        recordJobFolder(*offlineDB, job);
    } else {
        // The job's row is gone from the database, so the item rows under its folder belong to no
        // job any more and are deleted.
        offlineJobLog().warning("Can't Find Offline Job Entry, cleaning up existing records ");
        if (offlineDB->FODeleteRecordsForJobRecord(job.localPath))
            noteItemRowsDeleted();
    }
    offlineJobLog().trace("Ending OfflineJobActivity ");

    if (job.syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE) {
        int files = 0;
        // Folders in changedList do not count, since uploadedCount grows only for files sent. With
        // 3 files and 2 folders, 3 uploads record a backup of 3, while 2 uploads record -1 as
        // failed. A run with nothing to send compares 0 with 0 and is a success.
        for (const FOOfflineEntryPtr& entry : changedList) {
            if (entry && entry->type == 1)
                ++files;
        }
        if (uploadedCount == files) {
            offlineJobLog().debug("run Backup successful for : " + job.localPath);
            addBackupRecord(uploadedCount);
        } else {
            offlineJobLog().debug("run Backup failed for : " + job.localPath);
            addBackupRecord(-1);
        }
    }

    const std::string summary =
        buildJobSummary(lastName(FORemoveEndingSlash(job.localPath)), timeTaken, downloadedCount, uploadedCount,
                        conflictCount, deletedCount);
    // Read again so that the event shows the values as stored. If the job's row is gone there is
    // no event.
    FOOfflineJobDataPtr reread = offlineDB->getFOJobRecord(job.localPath);
    if (reread) {
        const std::string path = job.syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE ? job.localPath
                                                                                         : job.remotePath;
        uiPostEvent(OFFLINE_JOB_STATS,
                    buildJobStatsText(path, Util::localTimeStrFromUTCStr(reread->lastRun), reread->lastRunTimeTaken,
                                      job.syncType),
                    0, false);
    }
    const std::string done = jobDoneNotice(job.localPath, uploadedCount, downloadedCount, deletedCount, conflictCount);
    // An empty text means there is nothing to tell, so neither the log nor the user gets a line.
    if (!done.empty()) {
        offlineJobLog().information(done);
        uiPostEvent(SHOW_NOTIFICATION, done, 0, false);
    }
    // Either count alone is enough for the notice, which then also shows the other one as 0.
    if (putBackMissing + putBackOlder > 0) {
        const std::string kept = std::string(OFFLINE_JOB_PUT_BACK_NOTICE) + FORemoveEndingSlash(job.localPath) +
                                 " holds older times than at the job's last run (put back from a backup): " +
                                 std::to_string(putBackMissing) +
                                 " items it lacks were not deleted on the server, and " +
                                 std::to_string(putBackOlder) +
                                 " files with older bytes were not sent; the server's versions are kept (beside "
                                 "them as Conflict_ copies where they differ).";
        offlineJobLog().warning(kept);
        uiPostEvent(SHOW_NOTIFICATION, kept, 0, false);
    }
    if (notifyOnFinish)
        uiPostEvent(SHOW_NOTIFICATION, summary, 0, false);
}

// The common end of a completed run and of one that could not prepare its folders: statistics, the
// notice about skipped files, a refresh and then jobDone.
void OfflineJobActivity::finishRun() {
    if (job.syncType != FOOfflineJobData::SYNC_TWO_WAY || job.schedule != "realtime")
        offlineDB->calculateFOJobRecordStatsForPath(job.localPath);

    const RecordPtr record = settings.empty() ? RecordPtr() : settings[0];
    // A job that only brings files down gets no notice about skipped files, even with the setting
    // on.
    if (record && record->get("skippedfilesnotification") == "1" &&
        job.syncType != FOOfflineJobData::SYNC_REMOTE_TO_LOCAL) {
        const bool backup = job.syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE;
        int count = 0;
        // The result comes back through count, which starts at 0, so a call that leaves it
        // untouched leads to no notice.
        offlineDB->skippedFileCountForPath(
            job.localPath, backup ? FSActivity::TYPE_SKIPPED_BACKUP : FSActivity::TYPE_SKIPPED_NETWORK, count);
        if (count > 0) {
            const std::string what = backup ? "Backup folders." : "Network folders.";
            uiPostEvent(SHOW_NOTIFICATION,
                        "Some files were ignored during synchronization of " + what +
                            " Please check Activity log for details",
                        0, false);
        }
    }
    uiPostEvent(REFRESH_STATS, std::string(), 0, false);
    // Set last, once the statistics are stored and the events are posted. run() may still vacuum
    // the database after this.
    jobDone = true;
}

// Gets the existing connector logged in again when its session has ended; it does not make a new
// one, so without a connector the answer is false. True means that requests can be sent. Unlike
// run(), it leaves jobDone alone, and the caller decides what a false means for its work.
bool OfflineJobActivity::reconnect() {
    if (connector && connector->isAuthenticated())
        return true;
    if (!connector)
        return false;
    if (!connector->Authenticate(true, true))
        return false;
    // A true from Authenticate does not settle it: the login state is asked separately, and a
    // login that still waits on the user opens the same dialogs as in run(). When Authenticate
    // itself fails, no dialog is shown.
    if (connector->isAuthenticated())
        return true;
    if (connector->is2FARequired() || connector->isBadLogin() || connector->isDevAuthCodeRequired() ||
        connector->isDevAuthInvalidCode()) {
        Poco::Logger::get("root").error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
        uiPostEvent(SHOW_2FA_DIALOG, std::string(), 0, false);
    } else if (connector->isDevAuthSessionTimeout()) {
        Poco::Logger::get("root").error("Device Auth Code Session Timeout");
        uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, std::string(), 0, false);
    }
    return false;
}

} // namespace Sync
} // namespace Orvane
