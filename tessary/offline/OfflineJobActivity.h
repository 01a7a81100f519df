// One run of one offline job (a two-way network folder, a backup or a
// remote-to-local copy). The job manager creates one object per accepted job
// and starts its activity on Poco's default thread pool; each start runs
// run() once: connect on a connection of its own, check that the server
// allows the job, make sure both base folders are there, list the remote
// side, run the transfer halves the job kind calls for, store when the run
// ended and how long it took, and report to the front end.
//
// Definitions by topic:
//   OfflineJobActivity.cpp             construction, stop, path helpers, texts
//   OfflineJobActivityRun.cpp          the run and its steps before the transfers
//   OfflineJobActivityBackupRecord.cpp the backup record sent after a backup
//   OfflineJobActivityDownload.cpp     the remote-to-local half
//   OfflineJobActivityJobs.cpp         the transfer jobs and their outcomes
//   OfflineJobActivityUpload.cpp       the local-to-remote half
//   OfflineTransferRules.cpp           which entries, changes and paths count
//
// Threads: run() and the steps run on the activity's thread, which the job
// owns (joined by wait() and by the destructor); the transfer jobs on the
// default pool. The manager reads jobDone and the activity's running flag
// and calls killJob() from its own thread.
#pragma once

#include "ActiveThreadContext.h"
#include "CVConnector.h"
#include "FOOfflineDB.h"
#include "FOOfflineFolderGuard.h"
#include "FSActivity.h"
#include "FOOfflineEntry.h"
#include "FOOfflineJobData.h"
#include "OfflineTransferRules.h"
#include "OwnedThread.h"
#include "RecordList.h"
#include "SimulCallbackBase.h"

#include <Poco/Event.h>
#include <Poco/Types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

class FSSimulWorker;

class OfflineJobActivity : public SimulCallbackBase {
public:
    // Copies the settings list (the records stay shared) and the job;
    // nothing starts.
    OfflineJobActivity(const RecordList& settings, const FOOfflineJobData& job, FOOfflineDBPtr offlineDB,
                       bool notifyOnFinish);
    // Removes the progress callbacks from the connection, asks a running run
    // to stop and joins its thread.
    ~OfflineJobActivity() override;
    OfflineJobActivity(const OfflineJobActivity&) = delete;
    OfflineJobActivity& operator=(const OfflineJobActivity&) = delete;

    // The run's thread: the manager starts it, asks whether it runs and
    // waits for it (wait() joins the thread). Its stop flag is the run's
    // stop request.
    Util::OwnedActivity<OfflineJobActivity>& activity() { return jobActivity; }
    // Asks the run to stop at its next step; aborts running transfers.
    void killJob();
    // Set once the run has ended in any way but one: when no connection
    // could be made it stays false, and the manager starts the run again.
    bool isJobDone() const { return jobDone; }
    const FOOfflineJobData& getJob() const { return job; }

    // Starts one transfer job of this run's transfer pool.
    Poco::ActiveResult<ActiveThreadContext> startJob(const ActiveThreadContext& context) override;

    // The body of the activity.
    void run();

    // Logs in again when the connection is not signed in; false (with the
    // second-factor or time-out event posted) when that fails.
    bool reconnect();

    // "secs" up to 120 s, then whole "mins" up to 60 minutes, then whole
    // "hours": 120 s "120 secs", 121 s "2 mins", 3660 s "1 hours".
    static std::string getTimeTakenStr(Poco::UInt64 elapsedMicroseconds);

    // The end of the notice of a download that does not fit on its local
    // disk (a notice that begins with the full-disk error code): the job
    // tries the file again at its next run.
    static const std::string NO_ROOM_NEXT_RUN_TEXT;

    // Progress of the connection's transfers, posted as events 31 and 32.
    static void localUploadProgressCallback(const std::string& text);
    static void localDownloadProgressCallback(const std::string& path, const std::string& progress);

protected:
    // ---- Steps of the run (OfflineJobActivityRun.cpp) ----
    void readSettings();
    // False when the status cannot be read or the administrator disabled
    // network folders (remote path under "EXTERNAL") or backups.
    bool checkServerStatus();
    // Whether the network folder of the job's remote path is listed as
    // syncable under "/EXTERNAL": the job's path is that folder or lies
    // inside it.
    bool isSyncable();
    // Whether the job may run on what stands at its local folder
    // (FOOfflineFolderGuard.h): a missing folder, an empty mount point or
    // another folder at its place would have every recorded item taken for
    // a deletion. A job that may not run is told once for each reason, and
    // once when it runs again. (OfflineJobActivityFolder.cpp)
    bool jobFolderReady();
    // Whether the job's folder is no longer the one the run began on (its
    // disk unmounted, the folder moved or replaced during the run): then
    // the run stops where it is, told once, and nothing more is written,
    // deleted or sent. Any thread. (OfflineJobActivityFolder.cpp)
    bool jobFolderGone();
    // Notes the folder the run works on (its device and inode, and an open
    // descriptor of it) when it is there and not noted yet.
    void pinJobFolder();
    // Makes folder (the job's folder or one below it) and its missing
    // parents through the descriptor of the job's folder, never through a
    // link: a disk that went away meanwhile gets nothing made at its mount
    // point. False when it could not be made (or lies outside the job).
    bool makeJobSubfolder(const std::string& folder);
    // Whether a local item with a row that is missing here was deleted by
    // the user (not lacking from a backup put back): only then is it
    // deleted on the server. An item that is not is told, and its row
    // dropped so that no later run takes it for a deletion either.
    bool missingItemDeleted(const std::string& local, const std::string& serverPath);
    // Whether the local file, changed since its row, holds older bytes than
    // the row recorded (put back from a backup): they are not sent over the
    // server's version, which comes beside it as its conflict copy.
    bool olderBytes(const FOOfflineEntry& row, const LocalFileState& file, const std::string& local);
    // A backup's file with older bytes: the server's version, listed in
    // remoteFolder, is fetched beside it as its conflict copy (unless one
    // is there), so that it waits for the user as every conflict does.
    void fetchBesideOlderBytes(const FOOfflineEntry& row, const std::string& local, const std::string& remoteFolder,
                               FSSimulWorker& pool);
    // Makes sure the remote base exists (created for backups, an error for
    // the other kinds) and creates the local base folder of a new job.
    bool createRemoteBaseFolder();
    // Creates every missing folder of path on the server below its first
    // level, which is never created.
    bool createFolderRecursive(const std::string& path);
    // Lists path into remoteFileList (and its subfolders when the job
    // recurses).
    void getRemoteFileList(const std::string& path);
    // Stores the end of a completed run and reports it.
    void completeRun(Poco::UInt64 elapsedMicroseconds);
    // The end of every run that got past the server checks: the job's
    // totals, the skipped-files notice, a statistics refresh, jobDone.
    void finishRun();
    // An error of the run: activity entry of type 5, notice, refresh.
    void reportRunError(const std::string& message, const std::string& path);
    // True when a stop was requested.
    bool stopRequested() const { return jobActivity.isStopped(); }
    // Item rows of the job were deleted: the run vacuums the database once
    // at its end.
    void noteItemRowsDeleted() { itemRowsDeleted = true; }

    // ---- The backup record (OfflineJobActivityBackupRecord.cpp) ----
    void addBackupRecord(int fileStats);

    // ---- The remote-to-local half (OfflineJobActivityDownload.cpp) ----
    // Brings the server's changes of every listed folder to the local
    // folder: downloads, conflict copies, local folders, and (two-way jobs
    // with remote delete) server deletions of what was deleted locally.
    void downloadFiles();
    // One listed folder: creates it locally (when create is set) and records
    // it, or deletes it on the server when it was deleted locally.
    void processRemoteFolder(const RecordPtr& entry, bool create);
    // One listed file: nothing, a download, a conflict copy or a server delete.
    void processRemoteFile(const RecordPtr& entry, FSSimulWorker* pool);
    // Removes what a killed run left of its downloads in localFolder.
    void removeStaleDownloads(const std::string& localFolder);
    void deleteRemoteFolder(const RecordPtr& entry);
    void deleteRemoteFile(const RecordPtr& entry);
    // Called for every listed folder of a job that is not a backup: removes
    // local items that were synced before and are gone from the server.
    void removeMissingRemoteFiles(const std::string& remoteFolder, const RecordList& entries);
    // Removes one local item gone from the server, with its rows, when it is
    // unchanged since it was recorded; anything else is kept and logged.
    void deleteEntry(FOOfflineEntryPtr& row);
    // Why a local item must not be deleted ("" when it may): a file that
    // changed since its row, a folder holding anything without a row or
    // changed, a link, a path that leads out of the job's folder.
    std::string localDeleteRefusal(const std::string& path, const FOOfflineEntry& row);
    // Whether everything listed at or below a server folder in this run has a
    // row and is unchanged on the server (so deleting the folder on the
    // server loses nothing the job has not seen).
    bool serverFolderUnchanged(const std::string& remoteFolder);
    // The local path of a server path of this job ("" when it lies outside).
    std::string localPathOf(const std::string& serverPath) const;
    // Whether a local path really lies in the job's local folder.
    bool insideJobFolder(const std::string& path) const;
    // An activity entry of this job (actor "Tessary").
    void addActivity(FSActivity::Type type, const std::string& message, const std::string& path);
    // A skipped listing entry or local path: error log, activity of type 5.
    void reportSkipped(const std::string& what, const std::string& path);
    // Whether the local place of a listed item ("file" or "folder" as what)
    // is a link or lies behind one (linkOnTheWay): then it is reported as
    // skipped, and nothing is written, removed or fetched there.
    bool skippedForLink(const std::string& what, const std::string& serverPath, const std::string& local);

    // ---- Local folders that cannot be read ----
    // What lies in a local folder that cannot be read (no permission, an I/O
    // error, too many open files) is unknown for the run: nothing below it
    // counts as deleted or changed, so nothing below it is deleted on the
    // server, downloaded, removed or sent. The next run looks again.
    //
    // The first folder from the job's local folder down to folder (both
    // included) that cannot be read; "" when every one can, or when one of
    // them is not there (what is not there holds nothing unknown).
    std::string unreadableFolderOf(const std::string& folder);
    // Records what reading folder gave (0, or the errno of the failure); the
    // first failure of a folder other than "not there" in a run is reported
    // once: error log and an activity entry of type 5 naming the folder and
    // the reason.
    void noteFolderRead(const std::string& folder, int error);

    // ---- The local-to-remote half (OfflineJobActivityUpload.cpp) ----
    // Local to remote: sends the local changes to the server.
    void uploadFiles();
    // Backups: deletes on the server what was deleted locally.
    void doDeleteRemoteFiles();
    // Renames a server item of folder whose name differs from name only in
    // letter case to name; true when it did.
    bool renameIfExists(const std::string& folder, const std::string& name);
    // The local scan: walks localFolder and collects new and changed items
    // in changedList. Entries are read under their names as listed (bytes)
    // and keyed by their NFC path; a folder is entered at most once (by
    // device and inode), so a link leading back up ends.
    void loadChangedList(const std::string& localFolder);
    // Whether the file at path (as on disk) cannot be read now; reports the
    // skip under reportedPath.
    bool inUse(const std::string& path, const std::string& reportedPath);
    // Whether a name recorded under parent has name as its NFC form.
    bool checkIfUTF8PathExists(const std::multimap<std::string, std::string>& names, const std::string& parent,
                               const std::string& name);
    // Whether this run's listing of remoteFolder holds name: a folder, or a
    // file whose listed size equals size and, unless modified is -1, whose
    // listed time equals modified to the second.
    bool remoteExists(const std::string& remoteFolder, const std::string& name, std::int64_t size,
                      std::int64_t modified);
    // A skipped local item: activity of type 9 (backups) or 8.
    void addSkipActivity(const std::string& message, const std::string& path);

    // ---- Transfer jobs (OfflineJobActivityJobs.cpp) ----
    // The body of one transfer job: the transfer, then exactly one outcome
    // handler. A failed transfer is reported by its handler and answers
    // success true; only an unknown kind or an escaped exception answers
    // false (which stops the pool).
    ActiveThreadContext simulImpl(const ActiveThreadContext& context);
    // Whether the local file of a finished download changed since the
    // download was decided (or a file came where none was), so that it must
    // be kept and the download become its conflict copy. When nothing was
    // there and still is not, the download is moved into place here and
    // placed is set.
    bool keepLocalOverDownload(const ActiveThreadContext& context, bool& placed);
    // Whether a download was made only to be compared with the local file
    // (once per download: the mark is taken).
    bool takeCompareMark(const std::string& localPath);
    // A download whose local file must be kept: the download becomes its
    // conflict copy, with the conflict's activity entry; why goes to the log.
    void turnIntoConflictCopy(ActiveThreadContext& context, const std::string& why);
    // The row of a local file found to hold the server's version already.
    void recordLocalAsArrived(ActiveThreadContext& context);
    void downloadOK(ActiveThreadContext& context);
    void downloadFailed(ActiveThreadContext& context);
    void uploadOK(ActiveThreadContext& context);
    void uploadFailed(ActiveThreadContext& context);
    // The local file at path (links followed) as entry's local side: size,
    // modification text (UTC), exact state (noteLocalState) and, with
    // withCRC, its content checksum read now ("" when it cannot be read
    // whole). Nothing changes when no plain file is there.
    static void updateObjectProps(const std::string& path, FOOfflineEntry& entry, bool withCRC);
    // A file whose change time or inode moved while its content stayed the
    // row's (LocalChange::StateOnly): its row takes its state, so that later
    // runs need not read it again. Nothing is sent and no conflict made.
    void refreshLocalState(FOOfflineEntry& row, const LocalFileState& file);
    // Drops the rows of the local folder of remoteFolder whose name differs
    // from name only in letter case (a folder's with everything below it).
    void clearDifferentCaseItemsDB(const std::string& remoteFolder, const std::string& name);

    Util::OwnedActivity<OfflineJobActivity> jobActivity;
    std::atomic<bool> jobDone{false};
    RecordList settings;
    FOOfflineJobData job;
    // Server folder path -> its listing, one entry per listed folder.
    std::map<std::string, RecordList> remoteFileList;
    // Server folders whose listing left out entries it could not read: the
    // listing names not everything there, so nothing is removed for what
    // it lacks and the folder never counts as unchanged.
    std::set<std::string> partlyListedFolders;
    std::shared_ptr<Cirvault::CVConnector> connector;
    int totalRemoteItems = 0;
    FOOfflineDBPtr offlineDB;
    // Local items to send (filled by the local-to-remote half).
    std::vector<FOOfflineEntryPtr> changedList;
    // NFC path -> path on disk, for collected items whose name is stored in
    // another form on disk.
    std::map<std::string, std::string> diskPathOf;
    std::vector<std::string> deletedRemoteFolders;
    std::atomic<int> downloadedCount{0};
    std::atomic<int> uploadedCount{0};
    std::atomic<int> conflictCount{0};
    std::atomic<int> deletedCount{0};
    // Items missing from a folder put back from a backup (kept on the
    // server), and files with older bytes than recorded (not sent).
    int putBackMissing = 0;
    int putBackOlder = 0;
    // The job's folder as the run began on it (set on the run's thread
    // before any transfer starts), and whether it went meanwhile.
    std::uint64_t folderDevice = 0;
    std::uint64_t folderInode = 0;
    int folderFd = -1;
    std::atomic<bool> folderWent{false};
    // The times of the job's folders as the run began, and as recorded.
    JobFolderTimes folderTimes;
    bool notifyOnFinish;
    RecordList serverStatus;
    std::vector<std::string> uploadRestrictions;
    std::set<std::string> uploadRestrictionFileNames;
    // "Backup: ", "Network Folder: " or empty: the prefix of progress texts.
    std::string jobLabel;
    std::string skipRegex;
    std::string skipInUseCheck;
    std::string disableDotDot;
    std::string uploadRestrictionsText;
    std::string uploadRestrictionsFileNameText;
    int maxThreads = 0;
    bool scanRemote = true;
    bool checkModTime = false;
    bool checkCRC = false;
    // Set by killJob(); aborts the transfers that are running.
    Poco::Event stopEvent{false};
    std::set<std::string> excludePaths;
    std::atomic<bool> itemRowsDeleted{false};
    // Local folders read in this run (run thread only): folder -> 0 when it
    // could be read, else the errno of the failure.
    std::map<std::string, int> localFolderErrors;
    // The local file as each download of this run saw it when the download
    // was decided, by local path: the download replaces the file only while
    // it is still so (the transfer jobs read it on their own threads).
    std::mutex seenMutex;
    std::map<std::string, LocalFileState> seenBeforeDownload;
    // Local paths whose download only settles whether the local file already
    // holds the server's bytes (under seenMutex).
    std::set<std::string> compareWithLocal;
};

// ---- Path helpers of the run and its transfer halves ----

// True when a's full path sorts before b's (byte-wise): a folder comes
// before everything inside it.
bool sortNFDirsByShallowFirst(const FOOfflineEntryPtr& a, const FOOfflineEntryPtr& b);
std::string FOconvertToStdPath(const std::string& path);
std::string FOconvertToNativePath(const std::string& path);
// path without one trailing "/" (or, failing that, "\"); a path shorter than
// 2 characters as it is.
std::string FORemoveEndingSlash(const std::string& path);
// The server path of a local path below localBase. Throws std::out_of_range
// for a path shorter than the base.
std::string FOTranslateToRemotePath(const std::string& localPath, const std::string& remoteBase,
                                    const std::string& localBase);
// The local path of a server path below remoteBase. Throws std::out_of_range
// for a path shorter than the base.
std::string FOTranslateToNativePath(const std::string& remotePath, const std::string& remoteBase,
                                    const std::string& localBase);
bool fileExists(const std::vector<std::string>& names, const std::string& name);
// text when shorter than limit; else its first limit/2 characters, "..." and
// its last limit/2 characters.
std::string FOTrimName(const std::string& text, std::size_t limit);

// ---- Texts of a finished run ----

// "Completed Folder: " name "; Time taken : " duration "; " and the counts
// that are above 0.
std::string buildJobSummary(const std::string& folderName, const std::string& timeTaken, int downloaded,
                            int uploaded, int conflicts, int deleted);
// The statistics document of event 30; the values are XML-escaped.
std::string buildJobStatsText(const std::string& path, const std::string& lastRunLocal,
                              const std::string& timeTaken, int syncType);

// ---- The backup record ----

// The backup set name of a local folder: its last name, or for a drive root
// (no folder above it) the path without its trailing separator and with
// every ":" written "_Drive" ("C:\" gives "C_Drive").
std::string backupSetName(const std::string& localPath);
// Tells the server about a finished backup of job ("/app/backup/addbackuprecord")
// on connection: fileStats files uploaded, -1 for a failed run. The outcome
// is only logged.
void sendBackupRecord(Cirvault::CVConnector& connection, const RecordList& settings, const FOOfflineJobData& job,
                      int fileStats);

} // namespace Sync
} // namespace Orvane
