// The sync worker: keeps the sync folder in step with the server in both
// directions, on its own thread, woken through its notification queue.
//
// The engine object constructs it, calls startup, forwards three actions
// (fileChanged, checkForFSChanges, changesApproved), asks getSyncStatus and
// finally calls shutdown. Everything else runs on the thread "Sync", whose
// loop wakes at least every five seconds and decides, in a fixed order,
// whether to start or collect a local scan, run a server pass (followed by a
// local pass when local changes wait), remind the user of conflicts or check
// the sync folder's root for stray items.
//
// The members are defined by topic:
//   FSWorker.cpp         construction, start-up, shut-down, entry points, status
//   FSWorkerRun.cpp      the run loop, its timers and the root check
//   FSWorkerHelpers.cpp  error report, HTTP session set-up, in-use test, lookups
//   FSWorkerJobs.cpp     transfer jobs and their progress callbacks
//   FSWorkerServerPass.cpp  the server pass, the sync folder requests, the
//                        sign-in after a failed request
//   FSWorkerUnshared.cpp the clean-up of folders no longer shared
//                        ("removeunshared"): what is in step goes, the rest
//                        stays, is left out of the sync and told once
//   FSWorkerDelta.cpp    the sync delta request of one folder
//   FSWorkerDownload.cpp the download step of a pass into the staging folder
//   FSWorkerPlace.cpp    downloads placed in the sync folder as soon as they
//                        complete, with the apply step's own placing
//   FSWorkerLinks.cpp    server items behind links the scan does not enter,
//                        and brought in step once the link is gone
//   FSWorkerTransfers.cpp the transfer job body, upload and download
//                        outcomes, recheck
//   FSWorkerConflict.cpp conflict test, copy into place, conflict copies
//   FSWorkerApply.cpp    the apply step of a pass: the delta into the records
//                        and the sync folder, then the records and status set stored
//   FSWorkerHeld.cpp     server records held back alone: failed downloads, the
//                        held-back records tried again at later passes
//   FSWorkerHeldUploads.cpp uploads the server refused or that met a network
//                        fault, waiting alone with a growing pause, and new
//                        items of read-only folders
//   FSWorkerMoveWaits.cpp moves whose new place the server has not taken:
//                        the old place kept until it has, a refused move
//                        waiting alone, a move over a synced file
//   FSWorkerHeldDepends.cpp server deletes that wait with a held record: the
//                        old place of an item renamed or moved whose new
//                        place is held, removed once that one is placed
//   FSWorkerScan.cpp     start, collection and stop of the local scan
//   FSWorkerWatcher.cpp  start and stop of the change watcher
//   FSWorkerLocalPass.cpp the local pass: re-login, read-only records, delete
//                        approval, deferred local deletes
//   FSWorkerSend.cpp     sending local changes: remote deletes and renames,
//                        remote folders, upload jobs
//   FSWorkerNameForms.cpp a record's place as spelled on disk
//   FSWorkerLock.cpp     the server lock, its background refresher, the
//                        remote checksum and the skipped upload
// Which sync folders may be synced at all (the sync folder markers) is the
// folder guard's (FSFolderGuard.h), asked before every pass and scan; a
// folder's count rises before a pass changes it (FSFolderCount.h); the team
// and network folders follow the names the server gives them there
// (FSAreaMove.h).
// The other members of the server pass, the local pass and the server locks
// are declared here and defined with their topics.
#pragma once

#include "ActiveThreadContext.h"
#include "CVConnector.h"
#include "DataSyncRecord.h"
#include "FSActivity.h"
#include "FSClock.h"
#include "FSDataFolderWatch.h"
#include "FSFolderGuard.h"
#include "FSHeldRecords.h"
#include "FSHeldUploads.h"
#include "FSSyncDB.h"
#include "FSSyncRecord.h"
#include "FSUtil.h"
#include "OwnedThread.h"
#include "RecordList.h"
#include "SimulCallbackBase.h"

#include <Poco/ActiveResult.h>
#include <Poco/DateTime.h>
#include <Poco/Event.h>
#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>
#include <Poco/UUID.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <sys/types.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Cirvault {
class ErrorInfo;
} // namespace Cirvault

class FSBrowserDataStore;

namespace Orvane {
namespace Sync {

class DownloadRoom;
class FSSimulWorker;
struct CopyFault;
struct MarkerNamedItem;

// Records by local full path, descending: every path before the paths that
// are its prefixes (an item before the folders holding it).
bool sortDirsByDeepestFirst(const DataSync::DataSyncRecordPtr& a, const DataSync::DataSyncRecordPtr& b);
// Ascending by local full path: every folder before what it holds.
bool sortDirsByShallowFirst(const DataSync::DataSyncRecordPtr& a, const DataSync::DataSyncRecordPtr& b);
// Files (type 1) before folders (type 0).
bool sortByFilesFirstDirLater(const DataSync::DataSyncRecordPtr& a, const DataSync::DataSyncRecordPtr& b);

// Deepest first as above; a record without a local place of its own (empty
// or "SKIP") sorts by the place the sync database stores for its id.
class sortDirsByDeepestFirstAndHandleSkip {
public:
    explicit sortDirsByDeepestFirstAndHandleSkip(std::shared_ptr<FSSyncDB> db) : m_db(std::move(db)) {}
    bool operator()(const DataSync::DataSyncRecordPtr& a, const DataSync::DataSyncRecordPtr& b) const;

private:
    std::string keyOf(const DataSync::DataSyncRecordPtr& record) const;
    std::shared_ptr<FSSyncDB> m_db;
};

// Something below the sync folder changed, or a local scan is wanted.
class DirChangeNotification : public Poco::Notification {
public:
    using Ptr = Poco::AutoPtr<DirChangeNotification>;
};

// A local scan is forced even while change notifications are ignored.
class ForceDirChangeNotification : public Poco::Notification {
public:
    using Ptr = Poco::AutoPtr<ForceDirChangeNotification>;
};

// Wakes the loop: the local scan has ended and can be collected.
class ScanEndedNotification : public Poco::Notification {
public:
    using Ptr = Poco::AutoPtr<ScanEndedNotification>;
};

// Wakes the loop: the change watcher reported paths below the sync folder
// (kept in the worker until the loop looks at them).
class WatchedChangeNotification : public Poco::Notification {
public:
    using Ptr = Poco::AutoPtr<WatchedChangeNotification>;
};

class FolderCacheActivity;
class FSMonitor;
class RefreshLockActivity;

// After a failed sign-in the passes multiply the poll interval by this.
const int LOGIN_FAILED_FACTOR = 4;
// A "Failed to Login! " report is repeated at most once in this many minutes.
const int LOGIN_FAILURE_REPORT_MINUTES = 59;

// The record's server path with "/" for every "\\".
std::string remotePathOf(const FSSyncRecord& record);

// Whether the class name of a caught connection failure names a network
// failure (no route, unknown host, no address, no interface).
bool containsNetworkException(const std::string& errorClass);
// Kept for the class's callers; always false.
bool shouldUseRename(const std::string& from, const std::string& to);
// Rounds half away from zero, except that 0 <= x <= 1 gives 1.
int myround(double x);
// The text with every character removed that is not an ASCII letter or digit.
std::string getValidFriendlyName(const std::string& name);

class FSWorker : public Poco::Runnable, public SimulCallbackBase {
public:
    // The queue wait of the loop: the longest the worker sleeps between wakes.
    static constexpr long QUEUE_WAIT_MS = 5000;
    // Poll interval in seconds without a "syncfrequency" setting.
    static constexpr int DEFAULT_SYNC_FREQUENCY = 120;
    // Seconds without a local scan before a timed rescan, without a setting.
    static constexpr int DEFAULT_SECS_WITHOUT_SCAN = 36000;
    // The same where the sync root or a sync folder lies on a file system
    // whose changes made elsewhere the kernel does not report (a network or
    // FUSE disk, FSChangeReports.h): only a scan finds those.
    static constexpr int DEFAULT_SECS_WITHOUT_SCAN_UNREPORTED = 180;
    // Paths the change watcher may report before the loop looks at them;
    // past this many a full scan is cheaper than a look at each.
    static constexpr std::size_t WATCHED_PATHS_LIMIT = 20000;
    // Seconds between two root checks and between two conflict reminders.
    static constexpr int UNSYNCED_CHECK_SECS = 10800;
    static constexpr int CONFLICT_NOTIFY_SECS = 6000;
    // Time-out of the sessions the worker opens for its own requests.
    static constexpr int HTTP_TIMEOUT_SECS = 300;

    // Builds the worker; starts nothing. clock: the time source of every
    // timer and wait (the real clock when null).
    FSWorker(const std::string& syncPath, const std::string& dataPath, std::shared_ptr<FSSyncDB> syncDB,
             bool myFilesDisabled, std::shared_ptr<FSClock> clock = nullptr);
    // shutdown should have run before; a thread still running is stopped
    // and joined first (without shutdown's events).
    ~FSWorker() override;
    FSWorker(const FSWorker&) = delete;
    FSWorker& operator=(const FSWorker&) = delete;

    // ---- Called by the engine (any thread) ----

    // Reads the settings, signs in, starts the thread and the change watcher.
    // False when nothing was started: no connection, or a sign-in that needs
    // the user (second factor, bad login, device code), who is told through
    // events 4 and then 7 or 8. Any other failed sign-in still starts the
    // thread, whose server passes keep trying. The bool has no effect.
    bool startup(const RecordList& settings, bool unused, const std::string& networkFolderName,
                 const std::string& teamFolderName, const std::string& teamFolderAccount);
    // Stops the watcher and the thread, drops the connection and posts
    // STOP_RT; true. Allowed on a worker that never started.
    bool shutdown();
    // A forced local rescan at the next wake.
    void fileChanged();
    // Sync now: a server pass at the next wake at least two seconds after the
    // last one began, and a rescan; a multiplied poll interval is reset.
    void checkForFSChanges();
    // The user approved count pending deletions.
    void changesApproved(int count);
    bool isRunning() const;
    // How long a sync folder found missing below a standing root is held
    // before it is told (FolderGuardContext::missingSettle); set before
    // startup.
    void setMissingNoticeSettle(std::chrono::milliseconds settle) { m_missingSettle = settle; }
    // The status text; "Idle" when another thread holds the status lock.
    std::string getSyncStatus();

    // How the worker's last sign-in of its own ended (at start-up and each
    // time a pass signs in again): nothing tried yet, signed in, the server
    // not reached (no answer: refused or dropped connection, unknown host,
    // time-out), refused as needing the user (bad password, second factor,
    // device code) or failed otherwise (the server answered with an error).
    // A front end that has no window for the events polls this to tell the
    // user what holds the sync and when it goes on.
    enum class SignInState { NotTried, SignedIn, Unreachable, Refused, Failed };
    // The error text of a refusal because the device session timed out.
    static constexpr const char* DEVICE_SESSION_TIMEOUT_TEXT = "the device authorisation session timed out";
    // The state, with error set to the connector's text of the failure ("" when signed in).
    SignInState signInState(std::string& error) const;

    // ---- The thread ----
    void run() override;

    // ---- Transfer jobs (FSWorkerJobs.cpp) ----
    Poco::ActiveResult<ActiveThreadContext> startJob(const ActiveThreadContext& job) override;
    ActiveThreadContext simulImpl(const ActiveThreadContext& job);
    void uploadOK(ActiveThreadContext& job);
    void uploadFailed(ActiveThreadContext& job);
    void downloadOK(ActiveThreadContext& job);
    void downloadFailed(ActiveThreadContext& job);
    // Removes the staging file a failed download left; answers the text of
    // the disk-full notice when the file's remaining bytes did not fit on
    // the staging folder's disk ("" when they did, or the disk is unknown).
    std::string removePartialDownload(const ActiveThreadContext& job);
    // The disk-full notice of a record that does not fit in the space bytes
    // free at where.
    std::string diskFullText(const FSSyncRecord& record, std::int64_t space, const std::string& where) const;
    // The record waits for room (any thread); the first of a wait tells
    // the user, with notice.
    void noteNoRoom(const FSSyncRecord& record, const std::string& notice);
    // Installed on the worker's connection: post UPLOAD_PROGRESS (31) with the
    // text, and DOWNLOAD_PROGRESS (32) with path + ":" + progress.
    static void localUploadProgressCallback(const std::string& text);
    static void localDownloadProgressCallback(const std::string& path, const std::string& progress);

    // ---- Shared helpers (FSWorkerHelpers.cpp) ----

    // Logs the error, adds an activity entry (level 2) and posts REFRESH_STATS;
    // with notify also a notice with the message. Any thread.
    void reportError(const std::string& message, const std::string& path, const std::string& friendly,
                     FSActivity::Type type, bool notify);
    // After a failed sign-in: when it needs the user (a second factor, a bad
    // password or device code, or an expired device session) clears
    // m_loggedIn, logs failedText to failLog (the expired session to the sync
    // log), posts the notice and the matching prompt and answers true; false
    // for any other failure, changing nothing.
    bool promptAfterFailedSignIn(Poco::Logger& failLog, const std::string& failedText);
    // Records how a sign-in ended (signInState); noteFailedSignIn takes a
    // failure that did not need the user as Unreachable or Failed by the
    // class of the error the connector caught.
    void noteSignIn(SignInState state, const std::string& error);
    void noteFailedSignIn(const std::string& error, const std::string& errorClass);
    // A session for the worker's own requests: the connector's (its TLS
    // policy and proxy rule) with the worker's time-out. False, with session
    // left empty, when there is no connection or its server URL is unusable.
    bool setupHTTPProps(std::unique_ptr<Poco::Net::HTTPClientSession>& session);
    // Logs "Req : " and the request's path and query (never its headers).
    void logRequestLine(const Poco::Net::HTTPRequest& request);
    // Whether a local file cannot be read now (see fileInUse); never changes it.
    bool inUse(const std::string& path);
    // Whether a record of the send list has this local parent (byParent) or
    // local full path.
    bool inSendList(const std::string& path, bool byParent);
    // Whether the server path of this local path was uploaded in this cycle.
    bool inUploadedList(const std::string& localPath);
    // Whether a delta record is this client's own upload of the cycle: its
    // path was sent and, for a file, it has the size and, to the second,
    // the time of what was sent (the server keeps the upload's time to the
    // second). Anything else at that path is a change made on the server
    // after the upload, fetched like any other (an upload an earlier run
    // began is known only by its bytes, earlierUploadArrived, unless the
    // server had confirmed it: CONFIRMED_SECTION). sent receives the state
    // the file had when its read began (all 0 for a folder); when the file
    // changed while it was read, its modified is FSSyncRecord::LOCAL_DIFFERS
    // (and the rest 0): the server may hold a mix of two versions, so the
    // local file is not in step and goes up again at the next pass.
    // sentSum, when given, receives the checksum of the content sent (empty
    // when not known or when the file changed while it was read).
    bool ownUpload(const FSSyncRecord& record, FSFileState& sent, std::string* sentSum = nullptr);
    // Whether the local file was sent this cycle, did not change while it
    // was read and is still in the state it had then.
    bool sentUnchanged(const FSSyncRecord& record, const std::string& localPath);
    // Forgets an upload of the cycle (both lists, and its row of
    // SENT_SECTION: its record has been brought back).
    void forgetUpload(const std::string& remotePath);
    // Uploads whose record has not come back from the server yet, kept in
    // the sync database (CONFIG rows of this section, named by the server
    // path, valued "size modified changed inode [checksum]": the file's
    // state when its read began and, once known, the checksum of the bytes
    // read) from before the upload starts until a server pass has taken in
    // its record. The checksum is stored once every byte has been read and
    // before the closing part goes, so a kill at any moment in which the
    // server may complete the upload leaves it.
    static const std::string SENT_SECTION;
    // The rows the runs before left (moved here from SENT_SECTION when a
    // run begins): whether those uploads reached the server, or will still
    // (a slow server or proxy completes one after the kill, however many
    // restarts later), is not known. A server version with such a row's
    // size and bytes is that upload. Every run's row of a path is kept: a
    // row stays until the server shows that very version, whatever newer
    // versions go up from here meanwhile, and goes unmatched only after
    // EARLIER_ROW_SECONDS. One CONFIG row per server path, valued with its
    // rows separated by ";", each "size modified changed inode sum since"
    // (sum "-" when not known, since the time in seconds the row was first
    // kept here); a row of the previous form (SENT_SECTION's) is read too.
    static const std::string EARLIER_SECTION;
    static constexpr std::int64_t EARLIER_ROW_SECONDS = 30 * 24 * 3600;
    // A kept row: the file's state when its read began, and the checksum
    // of the bytes read (empty until known); for a row of EARLIER_SECTION,
    // the time (seconds since the epoch) it was first kept there.
    struct SentRow {
        FSFileState state;
        std::string sum;
        std::int64_t since = 0;
    };
    // Stores the row of an upload about to begin or whose read has ended
    // (nothing when the row already holds that state and checksum); drops
    // it again.
    void rememberSending(const std::string& remotePath, const FSFileState& state,
                         const std::string& sum = std::string());
    // The checksum stored ahead in the path's row for the file in this
    // state (storeSendingRowsAhead); empty when the row holds another state
    // or no checksum. An upload of the file in that state hands it to the
    // connector, which then reads the bytes for their CRC-32 alone.
    std::string sumStoredAhead(const std::string& remotePath, const FSFileState& state);
    void forgetSending(const std::string& remotePath);
    // Whether the server's version of a file record, fetched to staging,
    // holds the bytes of an upload an earlier run began at that path (a row
    // of EARLIER_SECTION with its size and checksum; a row without a
    // checksum only while the local file is still the one that was read,
    // compared byte for byte), while a local file stands at the path. Of
    // several such rows, one whose read the local file still is comes
    // first. Then newer tells whether the local file changed since that
    // read (a newer version, which goes up), local receives the local
    // file's state and sum its checksum when it did not, and matched the
    // row, which the caller drops (forgetEarlierRow).
    bool earlierUploadArrived(const FSSyncRecord& record, const std::string& localPath, const std::string& staging,
                              bool& newer, FSFileState& local, std::string& sum, SentRow& matched);
    // Whether the local file is the version the sync database records as
    // in step with the server at the record's path (a newer version that
    // went up from here, in this run or an earlier one).
    bool newerVersionInStep(const FSSyncRecord& record, const std::string& localPath);
    // Drops every row of earlier runs' uploads of the path (a copy taken up
    // afresh: they were uploads of the folder it is not).
    void forgetEarlierUpload(const std::string& remotePath);
    // Drops the one row of an earlier run's upload of the path that the
    // server has shown; the path's other rows stay.
    void forgetEarlierRow(const std::string& remotePath, const SentRow& row);
    // Stores the kept rows of the path as they are now (the CONFIG row goes
    // with the last of them).
    void storeEarlierRows(const std::string& remotePath);
    // Stores, in one transaction, the rows of the files of the send list
    // from index first on that are not yet stored, up to SENDING_ROWS_AHEAD
    // of them, each with the file's state now and, for a file of at most
    // SUM_AHEAD_BYTES, its checksum: an upload that finds its file still in
    // that state, with those bytes, begins and ends without a write of its
    // own. Answers the index after the last record looked at.
    std::size_t storeSendingRowsAhead(std::size_t first);
    static constexpr std::size_t SENDING_ROWS_AHEAD = 256;
    static constexpr std::int64_t SUM_AHEAD_BYTES = 1024 * 1024;
    // Loads the rows left by the runs before into EARLIER_SECTION.
    void loadSentBefore();
    // Drops every row of this run's uploads, in one transaction: a server
    // pass has taken in whatever those uploads left on the server.
    void forgetAllSending();
    // Whether the path is an entry of the renamed list or lies below one.
    bool inRenamedList(const std::string& path);
    // Uploads the server has confirmed whose record has not come back from
    // it yet, kept in the sync database as CONFIG rows of this section,
    // named by the server path and valued as SENT_SECTION's ("size modified
    // changed inode checksum": the file's state when its read began and the
    // checksum of the bytes sent). Only an upload that created its server
    // item, of a file that stayed as it was through its read, gets one: a
    // file that changed may have gone up as a mix of versions, and the
    // upload of a new version of an item cannot be told from another
    // client's later version but by its bytes. A row is written before its
    // upload job ends as a line of the journal of confirmed uploads
    // (CONFIRMED_JOURNAL, one write of one line, no transaction), and the
    // rows of the journal go into this section in one transaction when the
    // send ends (storeConfirmedRows) or, after a kill, at the next start
    // (loadConfirmedBefore); a row goes with SENT_SECTION's once a server
    // pass has taken the records in. A worker started again on the database takes
    // the server's version of such an item for its upload, without
    // fetching it, while the item is as the upload created it (its create
    // and update versions are one) and has the size and, to the second,
    // the time that were sent (ownUpload); any other version is someone
    // else's change. The upload's row of SENT_SECTION goes to
    // EARLIER_SECTION at the restart as ever, so that the upload is still
    // known by its bytes should the server show it with another time; that
    // row goes with the confirmed one once a server pass has shown the
    // upload or a later version.
    static const std::string CONFIRMED_SECTION;
    // The journal of confirmed uploads, a file in the data folder: a line
    // per row, "size modified changed inode checksum path" (the path's
    // backslashes and line ends escaped as \\ and \n). A torn last line
    // (a kill in its write) counts for nothing.
    static const char* const CONFIRMED_JOURNAL;
    // Keeps the row of an upload the server has just confirmed; returns
    // once its journal line is written (or, where the journal cannot be
    // written, once the row is stored in the database). Any thread.
    void rememberConfirmed(const std::string& remotePath, const SentRow& row);
    // Stores the rows of the journal in CONFIRMED_SECTION, in one
    // transaction, and empties the journal (they stay in it should the
    // write fail).
    void storeConfirmedRows();
    // Closes the journal of confirmed uploads, removing it when it is empty.
    void closeConfirmedJournal();
    // The rows of a journal of confirmed uploads a killed run left go into
    // CONFIRMED_SECTION, and the journal goes.
    void storeJournalledConfirmed();
    // Loads the rows of CONFIRMED_SECTION the runs before left, those of a
    // journal of confirmed uploads a killed run left stored there first
    // (called by loadSentBefore).
    void loadConfirmedBefore();
    // Drops the rows of CONFIRMED_SECTION of these server paths.
    void forgetConfirmed(const std::vector<std::string>& remotePaths);

    // ---- Moves without a transfer (FSWorkerMoves.cpp) ----

    // Sends the moves of files the scan found moved here (renamed records
    // whose renamed text is the server path they go to), before any delete
    // of the pass, each after the new folders it goes into were made; a
    // move the server refuses is tried again at the next scan.
    // (FSWorkerSend.cpp)
    void sendFileMoves();

    // Whether a live file record of the delta is a stored item moved: its
    // id is a stored live record's at another local place, with that
    // record's size and server modification time (the server keeps an
    // item's id, size and time through a rename or move, and gives it a new
    // version). When its file is at the record's place unchanged
    // since that record (the user moved it there), or is at the old place
    // unchanged and is moved here now to the record's place (free, its
    // folder made, no link on either way, the folder's count raised), the
    // record needs no download: the apply step takes the file in place as
    // the server's version (movedInPlace). Never where a link stands on
    // either way, where the old place is taken by another live item of the
    // delta (livePlaces: the apply step orders such moves) or where the
    // folder holds held records (heldInFolder). Anything else is fetched as
    // before.
    bool movedWithoutTransfer(const FSSyncRecord& record, const std::string& folder, const std::string& syncCopy,
                              const std::set<std::string>& livePlaces, bool heldInFolder);
    // Whether the record's file was found or moved in place by
    // movedWithoutTransfer and is still in the state it had then; state
    // and sum receive that state and the stored checksum of its content.
    bool movedInPlace(const FSSyncRecord& record, const std::string& localPath, FSFileState& state, std::string& sum);
    struct MovedFile {
        FSFileState state;
        std::string sum;
    };
    // The files movedWithoutTransfer found or moved in place, by id; taken
    // by the apply step.
    std::map<Poco::UUID, MovedFile> m_movedFiles;
    // The stored records of files the server moved into another sync
    // folder, as they stood at their old place before the new folder's pass
    // stored them at the new one, by id: the delete of the old place, in the
    // pass of the folder they left, is judged against them. Emptied as a
    // server pass ends.
    std::map<Poco::UUID, FSSyncRecordPtr> m_movedAway;
    // The stored record a server delete of a file at localPath is judged
    // against when no record stands at its place: the file's record before
    // it moved into another sync folder in this pass, or (after a restart
    // in between) the moved record itself while the file at the old place
    // holds its very bytes. Null when there is none.
    FSSyncRecordPtr movedAwayRecord(const FSSyncRecord& deleted, const std::string& localPath);
    // Files a server pass deleted here while unchanged, kept as a second
    // link in the data folder until the pass ends, by id: a later folder of
    // the same pass that lists the item at a new place (moved on the server
    // into another sync folder, read after the one it left) takes the file
    // from there instead of downloading it. Only on the disk of the data
    // folder; gone as the pass ends, and at the next start after a kill.
    struct HeldAway {
        std::string path;
        std::int64_t size = 0;
        std::int64_t modified = 0;
        std::string sum;
    };
    std::map<Poco::UUID, HeldAway> m_heldAway;
    bool m_holdDeleted = false;
    std::string heldAwayRoot() const;
    // The content checksum a file renamed or moved here (and sent as such)
    // keeps at its new place: the stored one of its record while the file
    // still has the recorded size and exact time; "" otherwise.
    std::string renamedFileSum(const FSSyncRecord& record, const FSFileState& state);
    // Links the file at localPath, about to be deleted as the server deleted
    // stored's item, into the held folder; false when it cannot be (another
    // disk, no server pass).
    bool holdDeletedFile(const FSSyncRecord& stored, const std::string& localPath);
    void dropHeldFile(const Poco::UUID& id);
    // Empties the held folder (its own files only, no link followed).
    void dropHeldFiles();
    // Takes a held file to syncCopy for the server's record of it at its new
    // place; false when there is none or it cannot be taken.
    bool takeHeldFile(const FSSyncRecord& record, const std::string& folder, const std::string& syncCopy);

    // ---- Server pass (FSWorkerServerPass.cpp, FSWorkerDelta.cpp) ----

    // One server pass: the folders that need work, then for each the delta,
    // download and apply steps until the server's status is reached, then a
    // sign-in again when a request failed. True only when the folder list
    // was had and every folder's steps went well.
    bool doSyncFromServer();
    // The next round of one folder; false when it fetched nothing to apply
    // (result then false when its delta or download failed).
    bool continueServerSync(const std::string& folder, bool skipDetect, bool& result);
    // The folders whose status set changed (all sync folders, or the limited
    // paths with "APP"/"LIMITSYNC" "1"), in m_syncFolders. False on failure.
    bool doGetSyncFolderList(bool& result);
    bool doGetSyncFolderStatusSet(bool& result);
    // ---- Folders no longer shared (FSWorkerUnshared.cpp) ----

    // With "removeunshared": removes what local folders no longer shared
    // hold in step with their last records; what exists only here stays,
    // is not synced and is told once.
    void cleanOldSyncFolders();
    // Cleans the items under the folder name (directly under the sync
    // folder) that no stored "/SHARED/" sync folder maps to; never the sync
    // folder itself or "My Files".
    void cleanShared(const std::string& name, bool secondLevel);
    // Before the stored sync folders are brought in line with the server's
    // list (records of the reply): with "removeunshared", the records of the
    // stored folders the list drops, and of team folders of another account
    // than the configured one, are kept for this pass's clean-up.
    void keepRecordsOfUnsharedFolders(const RecordList& replyRecords);
    // Whether a local path (relative to the sync folder) lies in a folder
    // the clean-up kept: it is not synced.
    bool inUnsharedKept(const std::string& relativePath) const;
    // The local folders (relative) the clean-up kept.
    std::vector<std::string> unsharedKeptFolders() const;
    // Tells once that the folder (relative) kept the items named (with
    // why), unless the folder guard holds it and told that.
    void tellUnsharedKept(const std::string& relative, const std::vector<std::string>& kept);
    // The folder's delta since its stored status set, into m_deltaRecords
    // and the status members. True when records or local changes wait;
    // result set true only for a reply in good order (an empty one too).
    bool doGetSyncDelta(const std::string& folder, bool& result);
    bool doDownloadFiles(const std::string& folder);
    // Leaves out of m_deltaRecords every record whose local path lies behind
    // a link the local scan does not enter (FSFollowedLinks.h), or is such a
    // link, with one skipped-items entry each (deletes below a link whose own
    // record goes share its entry): nothing is fetched, written, removed or
    // renamed through such a link, and the link itself is never taken for
    // the server's item of its name. The server folder under the link's
    // name is remembered (rememberSkippedBehind). A folder's links are
    // judged once per call.
    void skipRecordsBehindUnfollowedLinks();
    // The link the local scan does not enter (judged with the settings) that
    // localPath (absolute, below the sync folder) is or lies behind; "" when
    // none. reason, when given, says why the scan passes it over.
    std::string unfollowedLinkOf(const std::string& localPath, std::string* reason = nullptr) const;
    // Hands the walk's rules of the settings to the door for local changes
    // (setRootWalkRules), which then judges links as the scan does.
    void shareWalkRules();
    // Remembers (in memory and in the sync database) that the server folder
    // serverPath lies under the name of the link (relative to the sync
    // folder) that kept its records out.
    void rememberSkippedBehind(const std::string& link, const std::string& serverPath);
    void storeSkippedBehind();
    // For each remembered server folder in the sync folder folder whose link
    // is gone, or now leads where the scan goes: asks the server for what
    // the folder holds now and adds the items not in step here to the
    // delta, so that what changed while the link was in the way comes
    // down. A folder found in step is forgotten.
    void bringInStepBehindGoneLinks(const std::string& folder);
    // Adds to m_syncFolders (the folders this pass asks a delta of) each
    // sync folder holding a remembered server folder whose link is no
    // longer in the way, also when the server changed nothing in it.
    void addFoldersBehindGoneLinks();
    // The live items at and below the server folder serverPath in the sync
    // folder folder, with names the sync folder takes; false when the
    // server could not be asked.
    bool fetchFolderItems(const std::string& folder, const std::string& serverPath,
                          std::vector<FSSyncRecordPtr>& items);
    // The staging folder (the data folder's ".cache"), and the two folders
    // below which the worker writes and deletes (sync and staging folder).
    std::string stagingRoot() const;
    std::vector<std::string> localRoots() const;
    // Whether the file at path still holds what the record says it held
    // (FSSyncRecord::localContentUnchanged: size, times and inode, or the
    // content where only the change time or inode moved on); size and
    // modified receive the file's. Throws when the file cannot be read.
    static bool sameSizeAndTime(const std::string& path, const FSSyncRecord& record, std::int64_t& size,
                                std::int64_t& modified);
    // Whether a local file may stand for the server's version without its
    // bytes being fetched: the stored record already has the delta record's
    // version (the server changed nothing since the last sync: the delta
    // repeats what was applied), the file waits in no send list and is
    // unchanged since its stored record. A new version of the same size and
    // second is another content, fetched.
    bool localCopyIsServers(const FSSyncRecord& record, const std::string& syncCopy);
    // Whether a component of a relative local path is longer than a local
    // file system takes (NAME_MAX bytes): such an item cannot be placed.
    static bool localNameTooLong(const std::string& relative);
    // Makes a staging folder exist with the record's time; false (logged)
    // when it cannot be made.
    bool makeStagingFolder(const std::string& path, const FSSyncRecord& record);
    // Names the sync folder's file system cannot hold (FSWorkerNameWaits.cpp).
    // Whether the file system of an existing folder folds letter case,
    // probed once for each device and step.
    bool foldsCaseAt(const std::string& folder);
    // The same for a folder whose device is known.
    bool foldsCaseOn(dev_t device, const std::string& folder);
    // What stands on disk at a level of the relative local path in another
    // letter case (relative to the sync folder, spelled as listed), where
    // the file system folds case; "" when nothing does. ownLevel: at the
    // path's own last name.
    std::string caseTwinOf(const std::string& local, bool& ownLevel);
    // The server path of the item (stored, or live in the delta) whose local
    // place is twin; "" when none is.
    std::string serverTwinOf(const FSSyncRecord& record, const std::string& twin);
    // Whether the record waits because another server item stands at a level
    // of its place in another letter case; reason says so, and with tell the
    // item whose own name differs is told once.
    bool caseTwinWaits(const FSSyncRecord& record, std::string& reason, bool tell);
    // Whether applying the delta would hold every one of its records back
    // again and change nothing in the folder (FSWorkerApply.cpp): each is
    // live and its download failed, its name waits for its case twin, or
    // the disk still refuses its name. True for an empty delta.
    bool deltaOnlyWaits();
    // Whether the file system refused the name of a missing item whose
    // folder exists (a trial under the name written first).
    bool nameRefusedByDisk(const std::string& localPath);
    // The record waits for its refused name: the reason of its hold, told once.
    void nameRefusedWaits(const FSSyncRecord& record);
    void tellNameWaits(const FSSyncRecord& record, const std::string& text);
    // Case-exact existence (caseSensitiveFileExists), from the folder
    // listings of the running step where it keeps them (m_folderNames).
    bool caseExists(const std::string& path, bool wholePath);
    // What the worker itself made, renamed or removed, for those listings.
    void namePlaced(const std::string& path);
    void nameGone(const std::string& path);
    // Something kept for one step only: made when the scope begins unless
    // an enclosing scope already made it, dropped when the scope that made
    // it ends, however the step ends.
    template <class Kept>
    class StepScope {
    public:
        explicit StepScope(std::unique_ptr<Kept>& slot) : m_slot(slot), m_owner(!slot) {
            if (m_owner)
                m_slot = std::make_unique<Kept>();
        }
        ~StepScope() {
            if (m_owner)
                m_slot.reset();
        }
        StepScope(const StepScope&) = delete;
        StepScope& operator=(const StepScope&) = delete;

    private:
        std::unique_ptr<Kept>& m_slot;
        bool m_owner;
    };
    // Folder listings for the case checks of one step (the download, the
    // apply).
    struct FolderNamesScope : StepScope<FSFolderNames> {
        explicit FolderNamesScope(FSWorker& worker) : StepScope(worker.m_folderNames) {}
    };
    // Names of possible conflict copies by folder, in listing order.
    using ConflictNames = std::unordered_map<std::string, std::vector<std::string>>;
    // The conflict-copy tests of one send step read each folder once: the
    // names there that may be conflict copies are kept per folder
    // (m_conflictNames). The send step makes no local entry, so the kept
    // names stay true for it.
    struct ConflictNamesScope : StepScope<ConflictNames> {
        explicit ConflictNamesScope(FSWorker& worker) : StepScope(worker.m_conflictNames) {}
    };
    // The local paths with marks of conflict copies the engine wrote
    // (CONFLICT_COPIES_SECTION), read once per send step on first use
    // instead of asked of the database for every file sent. The send step
    // writes no marks, and those it drops it drops from the set as well.
    struct MarkedCopies {
        bool loaded = false;
        std::unordered_set<std::string> paths;
    };
    struct MarkedCopiesScope : StepScope<MarkedCopies> {
        explicit MarkedCopiesScope(FSWorker& worker) : StepScope(worker.m_markedCopies) {}
    };
    // Whether the file at this local path has marks of conflict copies.
    bool conflictCopiesMarked(const std::string& local);
    // A folder there in the other Unicode form of its name (placeOf) is
    // taken for the one asked for and not made again.
    bool createFilePathIfNeeded(const std::string& path);
    // The absolute path, below the sync folder, of a record's place as
    // spelled on disk (placeOnDisk): a folder or file renamed here between
    // the two Unicode forms of its name is the record's item, unless a live
    // record names that spelling (itemRecordedAt); then the path as given.
    // (FSWorkerNameForms.cpp)
    std::string placeOf(const std::string& path) const;
    // Whether a live record, stored, in the delta or in the send list, has
    // this local path.
    bool itemRecordedAt(const std::string& relative) const;
    // The live local paths of the delta and the send list that are not all
    // ASCII (only those can have a twin in the other Unicode form), gathered
    // at the first question of a step and kept for the step, so that each
    // question costs a look-up, not a walk of the lists.
    struct RecordedSpellings {
        bool gathered = false;
        std::unordered_set<std::string> paths;
    };
    struct RecordedSpellingsScope : StepScope<RecordedSpellings> {
        explicit RecordedSpellingsScope(FSWorker& worker) : StepScope(worker.m_recordedSpellings) {}
    };
    void updateObjectProps(const std::string& localPath, FSSyncRecordPtr& record);
    bool doEndSync(const std::string& folder);
    // Records of an apply that are held back: kept in the held-back
    // records with their reasons and left out of the store's save (the
    // folder's status set moves on past them); local changes of theirs are
    // not sent over a server version that is not in place.
    void holdBack(const std::string& folder, DataSync::DataSyncStore& store,
                  const std::vector<std::pair<FSSyncRecordPtr, std::string>>& held);

    // ---- Records held back alone (FSWorkerHeld.cpp) ----

    // The notice that ends a wait for room on the disk.
    static const std::string DISK_ROOM_AGAIN_TEXT;
    // How the notice of a local folder that refuses writes begins.
    static const std::string REFUSED_WRITES_TEXT;

    // The held-back records, read from the database at first use.
    FSHeldRecords& heldRecords();
    // Seconds since the epoch on the worker's clock.
    std::int64_t heldClockNow();
    // Appends to the pass's sync folders each folder with held records due.
    void addFoldersWithDueHeldRecords();
    // After the folder's first delta of a pass: held records the delta
    // replaces end, those due are added to the delta, but for those whose
    // name or place the delta refuses (refusedNameProblem), which end too.
    // True when some were added.
    bool addDueHeldRecords(const std::string& folder);
    // A download of the pass failed for this record (any thread): its
    // record is held back alone at the apply.
    void noteFailedDownload(const FSSyncRecord& record, const std::string& reason);
    // The record waits for folder to take writes; the first record of a
    // folder's wait tells the user, once for the folder until none waits.
    void noteRefusedWrites(const FSSyncRecord& record, const std::string& folder);
    // Whether the record's download failed in this pass, and why.
    bool failedDownload(const Poco::UUID& id, std::string& reason);
    // The first message reportError wrote since the last clearing.
    std::string firstReported(bool clear);
    // After the apply cleared the error entries: one entry for each held
    // record (those of the running delta only with all set).
    void reportWaitingHeld(bool all);
    // End of a server pass: the poll comes back when the first held record
    // is due, local changes of held items wait, and the end of a wait for
    // room on the disk is told.
    void afterPassHeld();
    // The copies left of held items whose sync folder was deselected,
    // read at first use (FSHeldRecords::STALE_SECTION).
    FSHeldRecords& staleCopies();
    // Before the stored sync folders are brought in line with the server's
    // list: the stored records of the held files (the versions in place).
    std::vector<std::pair<std::string, FSSyncRecordPtr>> placedOfHeld();
    // After it: those of folders no longer synced are kept as stale copies.
    void keepStaleCopies(const std::vector<std::pair<std::string, FSSyncRecordPtr>>& placed);
    // Whether the local file at localPath is the copy left of the held item
    // of record when its folder was deselected, unchanged since.
    bool isStaleCopy(const FSSyncRecord& record, const std::string& localPath);
    // After the folder's records were stored: its stale copies end, but for
    // those of items still held.
    void endStaleCopies(const std::string& folder, const std::set<Poco::UUID>& stillHeld);
    // ---- Refused uploads and new read-only items (FSWorkerHeldUploads.cpp) ----

    // How the notice of an upload the server refused begins (told once,
    // when its wait begins).
    static const std::string UPLOAD_WAITS_TEXT;
    // How the notice of an upload that met a network fault begins (no
    // answer of the server came; told once per streak of such tries).
    static const std::string NETWORK_WAITS_TEXT;
    // How the notice of a new item of a read-only folder begins (told once).
    static const std::string READ_ONLY_NEW_TEXT;
    // The refused uploads and the told read-only items, read at first use
    // (any thread).
    FSHeldUploads& heldUploads();
    // Whether nothing is at the local full path (a lookup that fails for
    // another reason leaves it there).
    bool localItemGone(const std::string& localFullPath) const;
    // Ends the waits of refused uploads whose local item is gone (at every
    // send, and at the end of a cycle that sent nothing).
    void releaseGoneUploads();
    // Whether the record's upload (or folder creation) waits for its next
    // try: the send passes it over.
    bool uploadWaits(const FSSyncRecord& record);
    // The server refused the record's upload (or folder creation) with
    // error, or the try met a network fault (networkFault): it waits, one
    // try more. True when its wait begins or the try failed the other way
    // than the one before (tell it).
    bool holdRefusedUpload(const FSSyncRecord& record, const std::string& error, bool networkFault = false);
    // The record's local file could not be read for its upload (error: the
    // file and why): it waits as a refused upload does. True when its wait
    // begins or the try before failed another way (tell it).
    bool holdUnreadableUpload(const FSSyncRecord& record, const std::string& error);
    // The upload of serverPath went through: its wait ends.
    void releaseRefusedUpload(const std::string& serverPath);
    // The send made serverFolder: its own wait and the waits of the uploads
    // into it end (a refusal for its absence no longer holds).
    void folderMadeOnServer(const std::string& serverFolder);
    // Run loop: a refused upload that is due asks for the scan that puts it
    // back into the send list.
    void askScanForDueUploads();
    // A new item of a read-only folder, never sent: told once.
    void tellReadOnlyNew(const FSSyncRecord& record);
    // Forgets the told read-only items that are gone.
    void forgetGoneReadOnlyNew();

    // ---- Moves whose new place the server has not taken (FSWorkerMoveWaits.cpp) ----

    // How the notice of a move the server refused begins (told once, when
    // its wait begins), and of one that met a network fault.
    static const std::string MOVE_WAITS_TEXT;
    static const std::string MOVE_NOT_SENT_TEXT;
    // How the notice of an old place kept on the server begins: the file
    // was moved here into another sync folder, or a folder not synced,
    // whose upload was refused, waits or is never sent (told once).
    static const std::string MOVE_KEPT_TEXT;
    // A deleted file of the send list that lives on here at another place
    // (the same inode, with its content as last synced or made no later
    // than its record): its old server place goes only once the new place
    // holds it on the server.
    struct MovedOut {
        FSSyncRecordPtr old;
        std::string newLocal;  // below the sync folder
        std::string newServer; // "" when the new place is in no synced folder
        FSSyncRecordPtr now;   // the send list's record of the new place, if any
    };
    // Before the send: finds the deleted files of the send list that moved
    // into another sync folder (a new or changed file of the list, or a
    // file beside a conflict copy) or into a folder not synced (left out
    // by selective sync, or held). Their deletes, and those of the deleted
    // folders above them, wait for the uploads (m_movesOut, m_deletesAfter).
    void findMovesOut();
    // Whether the remote delete of the record waits for the uploads.
    bool deleteWaitsForUploads(const FSSyncRecord& record) const;
    // Whether the record's local path is the new place of a move out.
    bool newPlaceOfMoveOut(const std::string& localFullPath) const;
    // After the uploads: the old places whose new place the server took
    // in this send are deleted there (then the folders above them with
    // nothing waiting below); the others stay, each told once.
    void settleMovesOut();
    // A move of the send list onto its target: sent unless it waits (a
    // refusal's pause, a conflict copy beside a synced file at the target,
    // the target changed on the server since the last sync); over a synced
    // file at the target only while the server's file there is as last
    // synced. A refusal waits with the growing pause and is told once.
    // False when it was not sent or not taken.
    bool sendFileMove(FSSyncRecordPtr& record, const std::string& from, const std::string& to, bool foldersMade);
    std::vector<MovedOut> m_movesOut;
    std::set<const DataSync::DataSyncRecord*> m_deletesAfter;
    std::set<std::string> m_moveOutPlaces;
    // The sync folders as the last scan began (that scan looked at them).
    void noteFoldersAtScan();
    std::set<std::string> m_foldersAtScan;
    bool m_foldersAtScanKnown = false;

    // ---- Deletes that wait with a held record (FSWorkerHeldDepends.cpp) ----

    // The deletes kept waiting for their held records, read at first use.
    FSHeldRecords& heldDepends();
    // Before the local deletes of an apply: sets aside (m_setAsideDeletes)
    // each deletion of the delta that is the old half of a server rename or
    // move whose new half will be held (its download failed, its folder
    // cannot be made or refuses writes, a folder held above it), and each
    // deleted folder holding such a deletion or a waiting one.
    void setAsideDependentDeletes(const std::string& folder);
    bool setAsideDelete(const FSSyncRecord* record) const { return m_setAsideDeletes.count(record) != 0; }
    // After the records of an apply were placed: each set-aside or waiting
    // delete of the folder whose held record is still held waits on (kept in
    // heldDepends; a folder whose new place was placed holds that record
    // back too, added to held); the others are done now, after their new
    // places, under the guards of every local delete (removed counts them).
    void settleDependentDeletes(const std::string& folder, std::vector<std::pair<FSSyncRecordPtr, std::string>>& held,
                                int& removed);
    // Whether the live record's place cannot be had in this apply.
    bool placeWillBeHeld(const FSSyncRecord& record);
    // Local changes at a waiting delete's place wait as those of held items
    // do; the waiting deletes of a folder no longer synced end.
    void holdSendsOfDependentDeletes();
    // The local deletes of the delta, deepest first; a folder link the
    // server deleted or renamed is removed or renamed itself, never gone
    // through.
    void doEndSyncDeleteFiles(int& removed);
    // Removes one local item of a deleted record unless a guard forbids it;
    // true only when it is gone (a failed removal is left for the deferred
    // deletes). Through a link only a single file goes.
    bool processRecordDelete(FSSyncRecordPtr& record, const std::string& localPath);
    // Clears from a folder the server deleted what may go with it (links,
    // junk, files synced and unchanged since) and answers whether nothing
    // that must stay is left in it.
    bool canDeleteDirectory(FSSyncRecordPtr& record, const std::string& localPath);
    bool processDirectoryRecord(FSSyncRecordPtr& record, const std::string& localPath);
    // The local work of one applied record at position p of n; false when
    // the record could not be placed (reported): it is held back alone.
    bool applyRecord(FSSyncRecordPtr& record, int p, int n, int& changed, int& conflicts);
    // A file record not uploaded or renamed in this cycle: copy, conflict
    // copy or properties only, by the conflict test and the configured
    // resolution. bookkeeping is cleared when the send and uploaded lists
    // must keep the record (a conflict left to the user).
    // A file record whose local folder the user renamed since the last pass
    // (the folder's stored inode found beside under another name) while the
    // file in it is unchanged: nothing is written, so the old folder is not
    // made again; the record keeps the local copy's size and time. False
    // when that is not the case.
    bool keptInLocallyRenamedFolder(FSSyncRecordPtr& record);
    bool applyFileRecord(FSSyncRecordPtr& record, const std::string& localPath, const std::string& staging,
                         bool activity, int& changed, int& conflicts, bool& bookkeeping);
    bool doHandleDeleted(::FSBrowserDataStore* store, FSSyncRecordPtr& record);
    bool isConflictedFile(FSSyncRecordPtr& record, const std::string& localPath, bool& sameContent);
    bool copyToFile(FSSyncRecordPtr& record, const std::string& localPath, bool addActivity);
    bool copyToConflictFile(FSSyncRecordPtr& record, const std::string& localPath);
    // The file (localPath, or a conflict copy of fileName in folder) that
    // holds the bytes at staging already; "" when none does.
    std::string sameBytesBeside(const std::string& folder, const std::string& fileName, const std::string& base,
                                const std::string& extension, const std::string& localPath,
                                const std::string& staging);
    // How the notice of a fetched file that could not be copied whole into
    // the sync folder begins: a read or write failed on a disk.
    static const std::string DISK_FAULT_TEXT;
    // Whether the staged file of record holds as many bytes as the server
    // said; when not, it is removed (fetched again at a later pass) and the
    // fault told (tellDiskFault).
    bool stagedWhole(const FSSyncRecord& record, const std::string& staging);
    // A fetched file was not placed for fault: told once per pass and disk
    // (a notice), logged for each file; the record's reason in either case.
    void tellDiskFault(const FSSyncRecord& record, const CopyFault& fault);
    bool doesConflictFileExist(FSSyncRecordPtr& record, const std::string& localPath, bool quiet);
    // The names in folder that may be conflict copies (they hold the
    // conflict marker), in listing order: kept from the send step's first
    // reading of the folder when it keeps them, else read now into fresh.
    const std::vector<std::string>& conflictNamesIn(const std::string& folder, std::vector<std::string>& fresh);
    // Keeps the user's version of a conflicting read-only file beside it as
    // a "(Conflict_Read-Only_<stamp>)" copy (type-3 entry) before the
    // server's version takes its place; false (reported) when it could not.
    bool keepReadOnlyConflictCopy(FSSyncRecordPtr& record, const std::string& localPath);
    // Replaces the conflict entry (type 3) of the record's local path.
    void addConflictEntry(FSSyncRecordPtr& record, const std::string& message);

    // ---- Downloads placed as they arrive (FSWorkerPlace.cpp) ----

    // A completed download whose placing depends on nothing else of the
    // delta (a plain new or changed file, not moved, below no folder the
    // delta deletes or moves) is placed by applyRecord as soon as its job
    // ends, so the staging folder holds little more than the downloads
    // running. The apply step then only counts it.
    struct PlacedEarly {
        bool placed = false; // false: placing failed (why), the record is held
        std::string why;
        int changed = 0;
        int conflicts = 0;
    };
    struct EarlyPlacing {
        std::string folder;
        std::set<std::string> blocked;               // local paths of deleted or moved records
        std::set<std::string> newFolders;            // local paths of new folder records
        std::set<std::string> sendPaths;             // server paths of the send list
        std::map<std::string, bool> folderThere;     // sync-folder folders looked at
        // The database's place of each delta id that had a row when the
        // step began (storedPlacesRead: read).
        std::map<Poco::UUID, std::string> storedPlaces;
        bool storedPlacesRead = false;
        // started downloads to place, with the folder their room was taken in
        std::map<Poco::UUID, std::pair<FSSyncRecordPtr, std::string>> watched;
        std::vector<FSSyncRecordPtr> unstored;       // placed, records not yet in the database
        bool guardChecked = false;                   // the folder guard was asked
        Poco::Timestamp guardCheckedAt;
        bool stopped = false;                        // the sync folder changed: nothing more placed
        bool counted = false;                        // the folder's count rose before the first placing
        bool stepDone = false;                       // the step ended well: the apply step follows
        // How many completed downloads wait to be placed together while
        // a slot is awaited: 1 (each as it arrives) unless the whole delta
        // fits on the disks with room to spare.
        std::size_t batch = 1;
    };
    // Start and end of a download step's early placing.
    void beginPlacing(const std::string& folder);
    void endPlacing();
    // Whether the record may be placed as soon as it is fetched.
    bool placeableEarly(const FSSyncRecord& record);
    // The record's download was started; it is placed once it completes.
    void watchDownload(const FSSyncRecordPtr& record, const std::string& targetFolder);
    // Places what completed, each placed file's record into the journal of
    // placed files, and stores the records of what it placed together;
    // frees its room in room.
    void placeArrived(DownloadRoom& room);
    // Whether a batch of completed downloads waits to be placed.
    bool batchArrived();
    // Waits until the pool can start a job, placing what completes
    // meanwhile, a batch at a time (all when a wait goes on).
    void waitForSlotPlacing(FSSimulWorker& pool, DownloadRoom& room);
    // waitForAllJobs of the pool, placing what completes meanwhile.
    bool waitForAllPlacing(FSSimulWorker& pool, DownloadRoom& room);
    // The placed records not yet stored into the database, so that a
    // process ended before the apply step knows the placed files for the
    // server's. (The download step marks its good end with placingDone.)
    void placingDone() {
        if (m_placing)
            m_placing->stepDone = true;
    }
    void storePlaced();
    // Appends the placed file's record to the journal of placed files;
    // false when it could not.
    bool journalPlaced(const FSSyncRecordPtr& record);
    // Just before the staged file at staged is renamed into record's place:
    // its state and the checksum of its bytes (sum) go into the journal, for
    // a file whose record goes there once placed.
    void journalPlacing(const FSSyncRecord& record, const std::string& staged, const std::string& sum);
    // Appends one entry to the journal, opening it first; false when it
    // could not.
    bool writePlacedJournal(const std::string& entry);
    // The records in the journal are stored: it is emptied.
    void placedJournalStored();
    // Closes the journal, removing it when it is empty.
    void closePlacedJournal();
    // At the start: the records in a journal of placed files left by a
    // process that ended before storing them are stored for the files still
    // as they were placed; the journal goes.
    void recordPlacedBeforeTheEnd();
    // The apply step's own placing: the record of a file it placed goes into
    // the journal of placed files (or, failing that, into the database at
    // once), so that a process ended before the delta is stored does not
    // fetch the file again.
    void storePlacedFile(const FSSyncRecordPtr& record);
    // Whether the apply step stores the record of the file as soon as it is
    // placed: a file's, not deleted, not skipped, at the place its stored
    // record names (a moved item's record goes with the whole delta).
    bool recordStoredWhenPlaced(const FSSyncRecord& record);
    // For the apply step: whether the record was placed (or failed to be)
    // as it arrived; its counts are added, its download entry written when
    // the apply would write one (activity).
    bool appliedEarly(const FSSyncRecordPtr& record, bool activity, int& changed, int& conflicts,
                      bool& failed, std::string& why);
    // The download entry of a file put in place.
    void addDownloadEntry(const FSSyncRecord& record);

    // ---- Local pass (FSWorkerLocalPass.cpp, FSWorkerSend.cpp) ----

    // The local pass: sends the change list of the last scan, then signs in
    // again when a step lost the login. False when nothing was sent or a
    // step failed.
    bool doSyncToServer();
    // Whether this many pending removals and updates may be sent now, or the
    // user must approve them first (DEL_CONFIRM posted). removals are files
    // the server loses (deleted or cut to zero bytes), updates changed files:
    // their share of the synced files decides. removedFolders are the
    // deleted folders: the question's count, and the approval it is matched
    // against, are every file and folder deleted or changed, each once.
    bool requestForChangesApproved(unsigned removals, unsigned updates, unsigned removedFolders = 0);
    // Retries the local deletes the server asked for earlier, for the items
    // the server reports gone.
    void deleteDeferredFilesLocally();
    // Takes the records of read-only and undeletable server items out of the
    // change list (re-downloading or re-creating them); false when the send
    // must not go on.
    bool doHandleReadOnlyFiles();
    // Kept for the class's callers; each logs its name and answers false.
    bool doBeginTransaction();
    bool doEndTransaction();
    // Remote deletes and renames, then remote folders and upload jobs.
    bool doSendFiles();
    void doDeleteorRenameFiles();
    void doRecheckRecord(const std::string& path);
    // The creation time of a local folder as the server's UTC date text:
    // its birth time where the file system keeps one, else its modification
    // time, else now.
    std::string folderCreationDate(const std::string& path);

    // ---- Server lock and single-file requests (FSWorkerLock.cpp) ----
    // Each sends one GET on a session of its own and reads the first record
    // of the reply; a failed exchange clears m_loggedIn.

    // Takes the server's sync lock for this client; true when it was taken
    // by a server of the current sync protocol. Signs in again instead when
    // the worker is not signed in.
    bool doLock();
    // Releases the lock; true when the exchange completed, whatever the
    // server answered.
    bool doUnlock();
    // Asks the server for the checksum of the first length bytes of a file
    // (download: the server path of the record, else its full path as sent).
    bool getCheckSum(const FSSyncRecordPtr& record, long length, std::string& checksum, bool download);
    // Tells the server that the record's upload is skipped; true when accepted.
    bool doSkipUpload(const FSSyncRecordPtr& record);
    // Replaces any refresher by a new one and starts it when its request
    // could be prepared.
    void startRefreshLockActivity();
    // Stops, waits for and deletes the refresher, if any.
    void stopRefreshLockActivity();

    // Whether a thread waits on the queue.
    bool isIdle();

protected:
    // ---- Server lock requests (FSWorkerLock.cpp) ----

    // One GET of the lock and single-file requests: false (m_loggedIn
    // cleared unless no request was sent) when the reply did not come with
    // status 200 and a body within bounds; else first = its first record of
    // that name (null when none).
    bool lockRequest(const std::string& fn, const std::string& pathAndQuery, const std::string& recordName,
                     RecordPtr& first);
    // Signs in again instead of taking the lock; always false.
    bool lockSignIn();

    // ---- Steps of the loop (FSWorkerRun.cpp) ----

    // Start-up steps 2 to 4: the members read from the settings (kept in
    // m_settings) and the three folder names.
    void readSettings(const RecordList& settings, const std::string& networkFolderName,
                      const std::string& teamFolderName, const std::string& teamFolderAccount);
    // What the loop does before its first wake.
    void beginRun();
    // One wake: waits for the queue, then runs the loop's rules once.
    // False when the loop is to end (a stop was requested).
    bool wake();
    // The server pass of a wake, the local pass behind it when changes wait,
    // the conflict reminder and the end of the cycle.
    void runSyncCycle();
    // Stores the status text, waiting at most 500 ms for the status lock.
    void putSyncStatus(const std::string& status);
    // Starts a new local scan once the server has been checked.
    void restartFolderCheckActivity();
    // The folder guard's look at the sync root and the sync folders before
    // a pass or scan (FSFolderGuard.h); false when the sync root is held and
    // nothing may be synced. A folder back from a refusal asks for a scan.
    bool guardFolders();
    // ---- The data folder's disk (FSWorkerDataFolder.cpp) ----

    // Whether the data folder is the one the sync opened (FSDataFolderWatch.h).
    // When it goes: told once (naming the data folder), a running scan and
    // the pass's changes are dropped, and nothing is synced while it is away.
    // With takeUp, a folder back is taken up again: its lock taken anew, the
    // database opened anew, told once, and a pass and a scan asked for; a
    // lock another program holds now (or a database that does not open)
    // keeps it away, told once with why.
    bool dataFolderHere(bool takeUp);
    // Whether the pass may still write at path (absolute, in the sync
    // folder or the staging folder): the data folder is the one the sync
    // opened (the staging folder, the journal and the database are in it),
    // and for a path in the sync folder the sync root and the sync folder
    // holding it are the very folders the pass began with
    // (FSFolderGuard::seenStillAt). When not (a disk that went during the
    // pass), the pass ends: logged once, nothing more is made, placed or
    // written until a new pass began, and its check holds what went.
    bool passCanWriteAt(const std::string& path);
    // Makes the folder path and its missing parents, each made inside the
    // folder above it through its descriptor, and only below a folder that
    // exists at or below root (root itself is never made) and once
    // passCanWriteAt answered for path. False, with why, when not made.
    bool makeFoldersBelow(const std::string& root, const std::string& path, std::string& reason);
    // Opens the database of a data folder back, after its lock; "" when
    // done, else why not.
    std::string takeUpDataFolder();

    // After the guard took sync folders up as copies (their records
    // dropped): their held records, their changes found against the old
    // records and a running scan are dropped, and a scan is asked for.
    void forgetCopiedFolders();
    // Takes out of the change list every record in a refused folder (or in
    // a folder the clean-up of folders no longer shared kept).
    void dropRefusedChanges();
    // Whether the sync folder is still the one the pass began with (the
    // guard's stillSame); logged when not: its changes then wait.
    bool folderStillSame(const std::string& folder);
    // Right before the pass places or applies a server change in the sync
    // folder: its count rises, once in the pass (FSFolderCount.h); false,
    // logged, when it cannot: nothing of the folder is then changed.
    bool countBeforeChange(const std::string& folder);
    // Right before the local pass sends: the count of each folder whose
    // changes wait in the change list rises, once in the pass; the changes
    // of a folder whose count cannot rise are taken out of the list.
    void countBeforeSending();
    // The same for the one item at a local path (relative to the root).
    bool countBeforeChangeAt(const std::string& relativePath);
    // When a server pass or a local pass ends, however it ends: the count
    // of each folder it changed rises once more (FSFolderCount::finishPass).
    void countAfterPass();
    struct CountedPass {
        FSWorker& worker;
        ~CountedPass() { worker.countAfterPass(); }
    };
    // The root check: reports the first stray item under the sync folder.
    void checkForUnsynced();

    // ---- Helpers of the server pass ----

    // The exchange of both folder requests and the judgement of its reply.
    bool requestSyncFolders(const std::string& fn, const std::string& pathAndQuery, const std::string& body,
                            bool limited, bool& result);
    // The end of a pass whose login was lost: signs in again when needed and
    // sets the poll interval by the outcome; false when the user must act.
    bool signInAgain(bool possibleConnectionFailure);
    // Reports a bad delta reply: log, notice, activity entry, statistics.
    void reportDeltaError(const Cirvault::ErrorInfo& code);
    // A delta record fromSAXRecord refused: whether only its name or paths
    // were at fault (then it is skipped, not the whole reply).
    bool refusedForPathOnly(const Cirvault::RecordMap& fields, const std::string& profile,
                            const std::string& folder);
    // The error entry (type 5) of a delta record skipped alone (an unsafe
    // path, a record that cannot be read): logged now, noted for
    // writeSkippedRecordEntries.
    void skipUnsafeRecord(const Cirvault::RecordMap& fields, const std::string& reason);
    // The same for an item named like the sync folder's marker and every
    // record of the delta below it: one entry naming the item.
    void skipMarkerNamedItem(const MarkerNamedItem& item);
    // Writes the entries skipUnsafeRecord noted (see m_skippedRecordEntries).
    void writeSkippedRecordEntries();
    // Takes the first record of the send list whose server path is
    // remotePath out of the list, if there is one: a record the apply step
    // took from the server is not sent. While doEndSync applies a delta the
    // record is found through m_sendListByPath.
    void takeFromSendList(const std::string& remotePath);

    // ---- Helpers of the local pass ----

    // Queues a local scan unless something waits in the queue already.
    void requestScanAfterFailure();
    // The server's answer whether an item is gone: true only when the
    // server said it does not exist (a failed or refused question is not
    // an answer).
    bool remoteItemGone(const std::string& remotePath);
    // Replaces a locally edited read-only file by the server's version, the
    // user's kept beside it as a conflict copy; false when the send must end.
    bool redownloadReadOnlyFile(::FSBrowserDataStore& store, FSSyncRecordPtr& record);
    // After a file fetched again from the server was put in place outside
    // the apply step: the stored live record of the item (of that size)
    // takes the placed file's state and sum, the checksum of the fetched
    // bytes, so that the next scan takes the file for the server's version.
    void recordPlacedState(const FSSyncRecord& record, const std::string& localPath, const std::string& sum,
                           const FSFileState* staged = nullptr);
    // One record of the send walk: a remote folder made, or an upload job
    // handed to the pool. False when the send must end (after the caller
    // waited for the running jobs). A folder the server refuses waits
    // (holdRefusedUpload) and the send goes on.
    bool sendFolder(FSSyncRecordPtr& record);
    bool sendFile(FSSimulWorker& pool, FSSyncRecordPtr& record, const std::string& localPath);
    // The upload half of the job body.
    void runUploadJob(ActiveThreadContext& job);

    // ---- The local scan (FSWorkerScan.cpp) and the change watcher ----

    // Called by the change watcher's thread for each change below the sync
    // folder (path absolute, mask the inotify event's): keeps the path for
    // the loop, which it wakes, and answers true; false when the watcher is
    // to ask for a scan itself (a folder moved in, whose contents came
    // without events of their own; too many paths; notifications ignored).
    bool noteWatchedChange(const std::string& path, uint32_t mask);
    // The loop's look at the paths the watcher reported: true when each is
    // in step with its sync record (what the sync wrote itself, or a change
    // undone), false when a scan must look.
    bool watchedChangesInStep();
    // Whether one local path agrees with its sync record by the scan's own
    // rule: gone and without a live record, or a folder with a live folder
    // record, or a file that holds the record's content
    // (FSSyncRecord::checkLocalFile); a file whose permissions, owner or
    // links alone changed has its new state recorded.
    bool watchedPathInStep(const std::string& path);

    bool scanExists() const;
    bool scanRunning() const;
    // Hands a finished scan's change list over and deletes the scan.
    void collectScan();
    // Stops a running scan, waits for it and deletes it.
    void stopScan();
    // Creates and starts the scan object (m_folderCacheActivity).
    void startFolderScan();
    void startWatcher();
    // Looks whether the sync root or a stored sync folder lies on a file
    // system whose changes made elsewhere the kernel does not report, into
    // m_changesUnreported (FSWorkerRun.cpp); only without a set
    // "totalsecswithoutscan", the one case where it matters.
    void noteUnreportedChanges();
    void stopWatcher();

    Util::OwnedThread m_thread;
    Poco::Event m_startedEvent;
    Poco::NotificationQueue m_queue;
    // Set by shutdown; handed to long operations so that they end early.
    Poco::Event m_stopEvent{false};
    std::atomic<bool> m_stop{false};
    std::shared_ptr<FSClock> m_clock;

    std::string m_syncPath;
    std::string m_dataPath;
    std::string m_watchPath;
    FolderCacheActivity* m_folderCacheActivity = nullptr;
    // Made by readSettings; null before (nothing is then held).
    std::unique_ptr<FSFolderGuard> m_folderGuard;
    // Made at the first look (null: the database has no file to watch).
    std::unique_ptr<FSDataFolderWatch> m_dataFolderWatch;
    bool m_dataFolderLooked = false;
    // The data folder went and is not taken up again yet; what was told of
    // it last.
    bool m_dataFolderAway = false;
    std::string m_dataFolderTold;
    // A folder of the pass (the sync root, a sync folder or the data
    // folder) went during it: the pass writes nothing more.
    bool m_passFolderWent = false;
    RefreshLockActivity* m_refreshLockActivity = nullptr;
    // The server lock is held, and the "uploadpath" of the last lock reply.
    bool m_lockHeld = false;
    std::string m_lockValue;
    std::shared_ptr<FSSyncDB> m_syncDB;
    Poco::Timestamp m_lastScanTime;
    Poco::Timestamp m_lastServerSyncTime;
    Poco::Timestamp m_lastConflictNotifyTime;
    Poco::Timestamp m_lastUnsyncedCheckTime;
    std::shared_ptr<Cirvault::CVConnector> m_connector;
    std::vector<DataSync::DataSyncRecordPtr> m_fileSendList;
    // The send list's records by server path, in list order, while
    // doEndSync applies a delta (m_sendListIndexed); empty otherwise.
    std::unordered_map<std::string, std::deque<const DataSync::DataSyncRecord*>> m_sendListByPath;
    bool m_sendListIndexed = false;
    // The running step's folder listings (FolderNamesScope); null otherwise.
    std::unique_ptr<FSFolderNames> m_folderNames;
    // The send step's names of possible conflict copies by folder, in
    // listing order (ConflictNamesScope); null otherwise.
    std::unique_ptr<ConflictNames> m_conflictNames;
    // The send step's marked conflict copies (MarkedCopiesScope); null
    // otherwise.
    std::unique_ptr<MarkedCopies> m_markedCopies;
    // See RecordedSpellings; filled by the const itemRecordedAt.
    mutable std::unique_ptr<RecordedSpellings> m_recordedSpellings;
    // How many folders the conflict-copy tests have read (for tests).
    std::size_t m_conflictFolderReads = 0;
    // Server records held back alone (heldRecords), and the downloads of
    // the running pass that failed, by record id (under m_failedMutex: the
    // pool's threads write them).
    std::unique_ptr<FSHeldRecords> m_held;
    std::map<Poco::UUID, std::string> m_failedDownloads;
    // The server deletes waiting with a held record (heldDepends), and the
    // deletions of the running apply set aside for them.
    std::unique_ptr<FSHeldRecords> m_heldDepends;
    // The copies left of held items whose folder was deselected (staleCopies).
    std::unique_ptr<FSHeldRecords> m_staleCopies;
    // Refused uploads and told read-only items (heldUploads; created under
    // the mutex, as upload jobs may be first), and the due time of the
    // refused upload for which the loop last asked for a scan.
    std::mutex m_heldUploadsMutex;
    std::unique_ptr<FSHeldUploads> m_heldUploads;
    std::int64_t m_uploadRetryAsked = 0;
    // The journal of placed files whose records are not stored yet
    // (FSWorkerPlace.cpp): its descriptor once opened, whether opening it
    // failed (records are then stored at once), whether it holds entries.
    int m_placedJournal = -1;
    bool m_placedJournalFailed = false;
    bool m_placedJournalEmpty = true;
    std::set<const FSSyncRecord*> m_setAsideDeletes;
    // Whether each device's file system folds letter case, as probed in the
    // running step; the items told this step that their names wait.
    std::map<dev_t, bool> m_caseFoldingByDevice;
    std::set<Poco::UUID> m_namesToldThisPass;
    // The first message reportError wrote since it was cleared (under m_failedMutex).
    std::string m_firstReported;
    std::mutex m_failedMutex;
    std::string m_remoteStatus;
    std::string m_remoteFullStatusSet;
    std::string m_remotePeer;
    std::string m_localStatus;
    // Written by transfer jobs as well as the worker thread.
    std::atomic<bool> m_loggedIn{false};
    // Written by the worker, read by the front end: under m_signInMutex.
    SignInState m_signInState = SignInState::NotTried;
    std::string m_signInError;
    mutable std::mutex m_signInMutex;
    std::vector<DataSync::DataSyncRecordPtr> m_deltaRecords;
    std::vector<std::pair<std::string, bool>> m_syncFolders;
    std::set<std::string> m_noAccessPaths;
    // The ids of the delta's deletions whose items stay here: renamed or
    // moved on the server into names the sync folder does not take.
    std::set<Poco::UUID> m_keptHere;
    // Server folders whose records were left out for a link here that the
    // scan does not enter: the link's path (relative to the sync folder)
    // with the server path under its name. Kept in the sync database
    // (loaded on first use) until the folder is in step.
    std::map<std::string, std::string> m_skippedBehind;
    bool m_skippedBehindLoaded = false;
    // Activity entries of server records skipped alone by the last delta;
    // written when the delta has been applied, after the apply has cleared
    // the errors of the pass before, so that they outlast the pass.
    std::vector<FSActivityPtr> m_skippedRecordEntries;
    // Filled by upload jobs on the pool's threads: under m_uploadedListMutex.
    std::set<std::string> m_uploadedList;
    // Of each file in m_uploadedList: its state when its read began, and
    // whether it was still so once the read had ended (ownUpload).
    struct SentFile {
        FSFileState state;
        bool steady = false;
        // The checksum of the bytes sent (FSSyncRecord::getLocalSum).
        std::string sum;
    };
    std::map<std::string, SentFile> m_uploadedFiles;
    // Under m_uploadedListMutex as well: the server paths with a row of
    // SENT_SECTION and what each row holds, and the rows of EARLIER_SECTION.
    std::map<std::string, SentRow> m_sendingRows;
    std::map<std::string, std::vector<SentRow>> m_sentBefore;
    std::mutex m_uploadedListMutex;
    std::set<std::string> m_renamedList;
    std::string m_hostName;
    std::string m_friendlyName;
    std::shared_ptr<FSMonitor> m_fsMonitor;
    // Held while the watcher is started or stopped (shutdown, and the loop
    // when a held folder is back).
    std::mutex m_watcherMutex;
    bool m_scanRequested = false;
    // Set by beginRun: the next wake is the loop's first and does not wait.
    bool m_firstWake = false;
    // Paths the change watcher reported and the loop has not looked at yet.
    std::set<std::string> m_watchedPaths;
    std::mutex m_watchedMutex;
    // The download step's early placing (worker thread only). Tests of the
    // download step alone turn it off, keeping every download staged.
    bool m_placeAsTheyArrive = true;
    std::unique_ptr<EarlyPlacing> m_placing;
    std::map<Poco::UUID, PlacedEarly> m_placedEarly;
    // While applyRecord runs for a download placed as it arrived: no
    // progress of the apply step is posted, and the download entry is owed
    // to the apply step (m_owedEntries).
    bool m_placingNow = false;
    std::set<Poco::UUID> m_owedEntries;
    // Downloads completed on the pool's threads, waiting to be placed.
    std::atomic<bool> m_placingOn{false};
    std::mutex m_arrivedMutex;
    std::vector<Poco::UUID> m_arrived;
    // The checksum of each download of the step as its bytes arrived, by
    // staging path, with the staged file's inode and size: a staged file
    // replaced since has none. Filled by download jobs on the pool's
    // threads, read where the download is placed.
    struct StagedSum {
        std::int64_t inode = 0;
        std::int64_t size = 0;
        std::string sum;
    };
    std::map<std::string, StagedSum> m_stagedSums;
    std::mutex m_stagedSumsMutex;
    void noteStagedSum(const std::string& staging, const std::string& sum);
    // The checksum of the staged file at staging, while it is the file the
    // download wrote; empty otherwise.
    std::string stagedSum(const std::string& staging);
    // Tests: called right after a fetched file is renamed into its place
    // (the path it was renamed to), before the placed file is looked at.
    std::function<void(const std::string&)> m_placedRenameHook;
    // How long a sync folder found missing is held before it is told
    // (FolderGuardContext::missingSettle).
    std::chrono::milliseconds m_missingSettle{0};
    // Tests: called with the staged file's path before a fetched file is
    // checked and copied or moved into the sync folder.
    std::function<void(const std::string&)> m_stagedPlaceHook;
    // The disks whose fault was told in this pass (tellDiskFault).
    std::set<std::string> m_diskFaultsTold;
    // Written by the engine's threads, read by the worker thread.
    std::atomic<bool> m_syncPending{false};
    RecordList m_settings;
    bool m_serverChecked = false;
    bool m_initialScanPending = false;
    std::atomic<int> m_pollInterval{DEFAULT_SYNC_FREQUENCY};
    bool m_removeUnshared = false;
    int m_syncFrequency = DEFAULT_SYNC_FREQUENCY;
    std::atomic<int> m_approvedDeleteCount{0};
    bool m_ignoreFileChangeNotifications = false;
    // Written by changesApproved: under m_approvalMutex.
    Poco::Timestamp m_approvalTime;
    std::mutex m_approvalMutex;
    std::string m_syncStatus = "Tessary";
    Poco::Mutex m_syncStatusMutex;
    std::string m_networkFolderName;
    std::string m_teamFolderName;
    std::string m_teamFolderAccount;
    // The clean-up of folders no longer shared (FSWorkerUnshared.cpp): the
    // records of folders gone from the server's list this pass, by local
    // path, with the local folders they were synced in; the stored team
    // folders of another account; the folders the server lists (of the
    // configured accounts); the folders kept (relative) and those told.
    std::map<std::string, FSSyncRecordPtr> m_unsharedRecords;
    std::set<std::string> m_unsharedRoots;
    std::vector<std::string> m_otherAccountTeamFolders;
    std::vector<std::string> m_unsharedListed;
    std::set<std::string> m_unsharedKept;
    std::set<std::string> m_unsharedTold;
    std::string m_skipDownloadsForAdvancedChecks = "0";
    bool m_myFilesDisabled = false;
    bool m_skipDeleteApproval = false;
    int m_maxThreads = 0;
    int m_totalSecsWithoutScan = -1;
    // Whether the sync root or a sync folder lies on a file system whose
    // changes made elsewhere go unreported (looked at with each folder
    // check while "totalsecswithoutscan" is not set).
    bool m_changesUnreported = false;
    int m_deleteApprovalPct = 10;
    int m_deleteApprovalTimeDiff = 10;
    // Written by transfer jobs as well as the worker thread.
    std::atomic<bool> m_downloadFailed{false};
    std::atomic<bool> m_uploadFailed{false};
    // A download did not fit on the disk and a record still waits for room:
    // the user was told once (noteNoRoom), and hears of the end once nothing
    // waits for room any more (afterPassHeld).
    std::atomic<bool> m_diskFull{false};
    // The local folders that refuse writes, each told once, with the
    // records that wait for it, and the folders that held a record back
    // since the last afterPassHeld, which forgets a folder once none of its
    // records waits any more.
    std::map<std::string, std::set<Poco::UUID>> m_refusedWritesTold;
    std::set<std::string> m_refusedWritesNoted;
    bool m_rescanAfterLogin = false;
    // Pause between the polls of a remote rename the server still runs.
    long m_renamePollMs = 20000;

    // Time of the last "Failed to Login! " report, process-wide.
    static Poco::DateTime m_lastLoginFailureDisplayTime;
    // The rows of CONFIRMED_SECTION: the server paths with a stored row,
    // and the rows a run before left, until a server pass has taken their
    // records in; under m_uploadedListMutex.
    std::set<std::string> m_confirmedRows;
    std::map<std::string, SentRow> m_confirmedEarlier;
    // The rows written to the journal of confirmed uploads and not yet
    // stored in the database, the journal's descriptor once opened and
    // whether opening it failed (rows are then stored one by one); under
    // m_confirmedMutex.
    std::mutex m_confirmedMutex;
    std::vector<std::pair<std::string, std::string>> m_confirmedPending;
    int m_confirmedJournal = -1;
    bool m_confirmedJournalFailed = false;
};

} // namespace Sync
} // namespace Orvane
