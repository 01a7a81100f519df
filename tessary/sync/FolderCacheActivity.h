// One full scan of the local sync folder. It walks the folder into a
// snapshot (FSMemoryFSCache), loads the sync records of every sync folder
// from "syncclient.db" into a record store of its own, compares the two
// folder by folder and records every difference as a local change in that
// store: new files and folders become new records, changed files updated
// records, vanished items deleted records, and deleted records whose item is
// back become live again. It then recognises folders renamed or moved. The
// store's changed records form the change list, which the sync worker takes
// over once the scan has ended and sends to the server in its local pass.
//
// The scan never writes a sync record to the database and never changes a
// local file. What it does write: the change time and inode of files found
// unchanged whose records did not know them (FSSyncDB::fillLocalStates), the
// activity log (skipped items and conflicts) and the statistics of ignored
// items. A sync folder whose top-level folder is missing locally (moved,
// deleted or unmounted) is left out whole with its records kept: nothing of
// it is sent to the server as a deletion, and it syncs again from its records
// when it is back.
//
// Only an item proved gone counts as deleted: its folder was listed to its
// end without it. A folder that cannot be listed for any reason other than
// its being gone (permission denied, I/O error, too many open files) is
// unknown for the scan: nothing in it or below it counts as new, changed or
// deleted, its records stay, one error entry naming the folder and the
// reason goes to the activity log (replacing the one of an earlier scan),
// and the next scan tries again. The same holds for a top-level folder that
// cannot be examined (it is not taken for missing) and for an entry whose
// details cannot be read.
//
// A file counts as unchanged only when its size, its exact modification
// time, its change time and its inode equal those its record keeps (a
// record of an older database knows the time to the second only, or no
// change time: then those decide, once), and, when the settings ask for
// them, the stored checksum and time text agree. A same-size edit whose
// time was put back still moves the change time on and is seen. A file of
// its record's size whose times or inode alone moved is read: where it
// still holds the recorded bytes (by their SHA-256 where the modification
// time moved), it is unchanged and its new state is recorded.
//
// Threads: the scan runs on a thread of its own that ends with the scan and
// runs at the lowest priority (nice 19). An unprivileged process cannot
// raise a thread's priority again, so the scan never runs on a pooled
// thread that a transfer would use later. The sync worker's thread creates,
// starts, stops and collects the scan and reads its result only once it has
// ended; the result therefore needs no lock.
//
// Definitions by topic: FolderCacheActivity.cpp (thread, run, top-level
// check), FolderCacheCompare.cpp (indexes and the comparison),
// FolderCacheRename.cpp (folders renamed or moved, files moved).
//
// A tree that changes while it is walked: a folder renamed or moved during
// the walk could be seen at its old place only, at its new place only, at
// both or at neither. The walk is taken again while a folder it listed
// changed its names meanwhile (FSMemoryFSCache::changedSinceWalk), so that
// the comparison sees the tree of one moment and a folder moved is the
// move it is. A tree that keeps changing through MAX_WALKS walks gives a
// change list without deletes, and another scan follows.
#pragma once

#include "DataSyncRecord.h"
#include "DataSyncRecordStore.h"
#include "FSClock.h"
#include "FSMemoryFSCache.h"
#include "FSSkipRules.h"
#include "FSSyncDB.h"
#include "FSSyncRecord.h"
#include "RecordList.h"

#include <Poco/Event.h>
#include <Poco/Logger.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/UUID.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

namespace Orvane {
namespace Sync {

// What the rename logic needs of one changed record.
struct filedetails {
    int type = 0;
    std::int64_t size = 0;
    std::string fileModTime;
    std::string fileCRC;
    std::string fileID;
    // Server path of the holding folder.
    std::string parent;
    // The record's modification time (UTC time value).
    std::int64_t modified = 0;
    // The record itself (held by the change list for the whole rename
    // logic): what it knows of its local file's state.
    const FSSyncRecord* record = nullptr;
};

// Byte order of two paths (a shorter path sorts before the longer one it
// begins).
bool sortPathsByShallowFirst(const std::string& a, const std::string& b);
// Byte order of two records' local full paths.
bool sortDirsShallowFirst(const DataSync::DataSyncRecordPtr& a, const DataSync::DataSyncRecordPtr& b);
// False only when the path exists and lists at least one name.
bool checkIfPathIsEmpty(const std::string& path);
// Whether path is folder itself or lies below it: a folder path matches
// only whole ("a/bc" is not inside "a/b").
bool pathIsWithin(const std::string& path, const std::string& folder);

class FolderCacheActivity : private Poco::Runnable {
public:
    // The pause before every walk.
    static constexpr long PAUSE_MS = 5000;
    // Walks of one scan while folders keep changing during the walk.
    static constexpr int MAX_WALKS = 3;
    // The nice value of the scan's thread.
    static constexpr int SCAN_NICE = 19;

    // Copies everything; starts nothing. clock: the time source of the
    // pause before the walk (the real clock when null).
    FolderCacheActivity(const std::string& syncPath, FSSyncDBPtr syncDB, const std::string& hostName,
                        const std::string& friendlyName, const std::string& profile,
                        const std::string& networkFolderName, const std::string& teamFolderName,
                        const std::string& teamFolderAccount, const RecordList& settings,
                        std::shared_ptr<FSClock> clock = nullptr);
    // Stops the scan and waits for its thread.
    ~FolderCacheActivity() override;
    FolderCacheActivity(const FolderCacheActivity&) = delete;
    FolderCacheActivity& operator=(const FolderCacheActivity&) = delete;

    // Calls ended on the scan's thread once the scan has ended (isRunning
    // answers false by then), so that the caller need not poll for the end.
    // Set before start.
    void notifyOnEnd(std::function<void()> ended) { m_ended = std::move(ended); }
    // Local folders (relative to the sync root) the scan leaves out whole:
    // nothing in them counts as new, changed or deleted. Set before start.
    void leaveOut(std::vector<std::string> folders) { m_leftOut = std::move(folders); }
    // Starts the scan's thread; nothing when it was started before (a scan
    // runs once).
    void start();
    // Asks the scan to end at its next test (the pause and the walk end at
    // once); does not wait.
    void stop();
    // Whether the scan was started and has not ended yet.
    bool isRunning() const { return m_running.load(); }
    // Waits until the scan's thread has ended (at once when never started).
    // Called by one thread only.
    void wait();
    // Whether stop was called.
    bool stopRequested() const { return m_stopRequested.load(); }

    // ---- The result; read only after the scan has ended ----
    bool changesDetected() const { return !m_fileSendList.empty(); }
    // Appends the change list, in order, to out (the records are shared).
    void getChangeList(std::vector<DataSync::DataSyncRecordPtr>& out) const;
    // No limit is ever put on the change list.
    bool changesLimited() const { return false; }
    // Folder renames were found: the change list holds only them, and
    // another scan is to follow at once.
    bool reScanDueToRename() const { return m_reScanDueToRename; }
    // The tree kept changing through every walk: the change list holds no
    // delete, and another scan is to follow at once.
    bool walkUnsettled() const { return m_walkUnsettled; }
    int numConflictsDetected() const { return m_conflictCount; }

private:
    // The body of the scan's thread.
    void run() override;
    void runScan();

    // Notes the local path of every sync folder whose top-level folder is
    // missing, and of those left out, so that the comparison leaves them
    // out; their records stay. False when the sync root itself cannot be
    // listed or holds nothing: then nothing is deleted and the scan ends.
    bool checkTopLevelFolders();
    bool inMissingFolder(const std::string& localPath) const;
    // Walks the tree into m_cache, again while a folder changed its names
    // during the walk (at most MAX_WALKS times; then m_walkUnsettled).
    // False when a stop ended it.
    bool walkSettled();
    // Drops the deletes from the change list (a walk that never settled).
    void keepDeletesForLater();
    // Lowers the current thread to SCAN_NICE.
    void lowerPriority();

    // ---- The comparison (FolderCacheCompare.cpp) ----
    void loadCache(DataSync::DataSyncStore& store);
    // Records are kept under the local path as spelled on disk when they
    // were made (a name that came from the server decomposed stays so);
    // the scan's paths are in normalisation form C.
    //
    // The record of exactly this local path, or null.
    FSSyncRecord* exactRecord(const std::string& path) const;
    // The record of a path given in form C, spelled in any form (a live
    // one first), or null.
    FSSyncRecord* getRecordforFullPath(const std::string& path) const;
    // The record of an entry spelled diskPath on disk whose form C path is
    // path: the one of its own spelling, else (unless ownSpellingOnly) a
    // live one of another form.
    FSSyncRecord* recordOfEntry(const std::string& diskPath, const std::string& path, bool ownSpellingOnly) const;
    // Whether the entry name of folder (name "": the folder itself) stands
    // for one of two names that differ only in their Unicode form, by
    // itself or through a folder above it.
    bool formTwinned(const FSChildren& folder, const std::string& name) const;
    // A folder's path below the sync root as spelled on disk.
    std::string diskPathOf(const FSChildren& folder) const;
    // Records of the folder given in form C, spelled in any form.
    void getChildrenRecordsforParent(const std::string& parent, std::vector<FSSyncRecord*>& out) const;
    void addToIndexes(FSSyncRecord* record);
    void addToParentIndex(FSSyncRecord* record);
    // Compares every folder of the snapshot; false when a stop ended it.
    bool compareFolders(DataSync::DataSyncStore& store);
    void processChildren(DataSync::DataSyncStore& store, const FSChildren& folder);
    // Marks deleted what the folder's records hold but the folder lacks;
    // false when a stop ended it.
    bool markGone(DataSync::DataSyncStore& store, const FSChildren& folder);
    void reviveFolder(DataSync::DataSyncStore& store, const std::string& relativePath, const FSEntry& entry);
    // Brings back (or, when new, records) the folders at and above
    // relativePath that wait in m_pendingRevive: something below them goes up.
    void revivePendingAbove(DataSync::DataSyncStore& store, const std::string& relativePath);
    // Whether a folder above relativePath waits in m_pendingRevive.
    bool belowPending(const std::string& relativePath) const;
    // Whether a folder's live record names it otherwise than folderDiskPath,
    // its spelling on disk (renamed here between the Unicode forms).
    static bool spelledOtherwise(const FSSyncRecord* folderRecord, const std::string& folderDiskPath);
    // The server paths of a new item named diskName in a folder spelled
    // folderDiskPath on disk: below the server folder of the folder's live
    // record, else mapped from the local paths.
    void serverPathsBelow(const FSSyncRecord* folderRecord, const std::string& folderDiskPath,
                          const std::string& diskName, std::string& folderServerPath, std::string& serverPath) const;
    // The record of a new local folder of the snapshot.
    void addFolderRecord(DataSync::DataSyncStore& store, const FSChildren& folder);
    void markDeleted(DataSync::DataSyncStore& store, const Poco::UUID& id, const std::string& localPath);
    // Whether an item the walk did not find is proved gone: its folder was
    // listed to its end without it (or is gone itself). An item whose folder
    // cannot be listed is not.
    bool confirmedGone(const FSSyncRecord& record) const;
    // Marks a gone item deleted; a folder with everything stored below it.
    void markRecordGone(DataSync::DataSyncStore& store, const FSSyncRecord& record);
    // A folder of the snapshot that was gone when the walk came to list it:
    // marked deleted when proved gone. False when a stop ended it.
    bool markFolderGone(DataSync::DataSyncStore& store, const FSSyncRecord& record);
    // Logs a folder that cannot be listed and puts one error entry for it
    // (folder and reason) into the activity log, replacing an earlier one.
    void reportUnlistedFolder(const std::string& absolutePath, const std::string& reason);
    bool checkForConflict(const std::string& absolutePath, const FSChildren& folder, const FSEntry& entry);
    bool checkIfUTF8PathExists(const std::string& parent, const std::string& name) const;
    std::string serverPathOf(const std::string& localPath) const;
    // Size, times and inode (FSSyncRecord::localFileUnchanged) and the
    // settings' content tests. A file found unchanged whose record lacks
    // its change time is noted in m_stateFills.
    // On a file system that numbers files afresh at each mount, a file whose
    // inode alone moved on is unchanged (its new inode recorded).
    bool unchanged(const FSSyncRecord& record, const std::string& absolutePath, const FSEntry& entry);
    // Whether the file system of folder numbers its files afresh at each
    // mount (FSFileNumbers.h), asked once for each folder in a scan.
    bool renumbersFiles(const std::string& folder);

    // ---- Folders renamed or moved (FolderCacheRename.cpp) ----
    void renameLogic();
    // Whether a file recorded below the gone folder oldPath (a server path)
    // is at the same place below the new folder newLocal (absolute) with
    // its recorded size and time.
    bool filesShowMove(const std::map<std::string, filedetails>& deleted, const std::string& oldPath,
                       const std::string& newLocal) const;
    void checkForModFiles(const std::map<std::string, filedetails>& deleted,
                          const std::map<std::string, filedetails>& added);
    void markFoldersAsRenamed(std::vector<DataSync::DataSyncRecordPtr>& folders);
    // Files moved here (into another folder, or renamed) within one sync
    // folder: a gone file's record whose inode a new file of the same scan
    // has, with the record's content, becomes the move of that record to
    // the new file's server path (renamed, its renamed text that path) and
    // the new file leaves the change list. A move is no delete: it counts
    // toward no delete hold, and nothing is uploaded.
    void fileMoveLogic();
    std::string localPathOfServerPath(const std::string& serverPath) const;

    Poco::Thread m_thread;
    std::atomic<bool> m_started{false};
    // Touched only by the thread that waits (the sync worker's).
    bool m_joined = false;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    std::function<void()> m_ended;
    // Set by stop: ends the pause and the walk.
    Poco::Event m_cancelEvent{false};
    std::shared_ptr<FSClock> m_clock;
    Poco::Logger& m_log;

    std::string m_syncPath;
    FSSyncDBPtr m_syncDB;
    std::string m_hostName;
    std::string m_friendlyName;
    std::string m_profile;
    std::string m_networkFolderName;
    std::string m_teamFolderName;
    std::string m_teamFolderAccount;
    RecordList m_settings;

    // Unchanged files whose records get their change time and inode once
    // the comparison has ended (FSSyncDB::fillLocalStates).
    std::vector<FSSyncDB::LocalStateFill> m_stateFills;
    bool m_reScanDueToRename = false;
    bool m_walkUnsettled = false;
    int m_conflictCount = 0;
    std::vector<DataSync::DataSyncRecordPtr> m_fileSendList;
    // Server path of a folder that disappeared to the server path of the
    // folder it became.
    std::map<std::string, std::string> m_renamedList;

    // Records by local path (live or deleted; the first of a path wins) and
    // the live records under each local folder. The keys view the records'
    // own path texts and the values point to records the store holds for
    // the whole scan.
    std::unordered_map<std::string_view, FSSyncRecord*> m_pathIndex;
    std::unordered_map<std::string_view, std::vector<FSSyncRecord*>> m_parentIndex;
    // The records whose local path (or folder) is spelled otherwise than in
    // form C, under the form C of it.
    std::unordered_multimap<std::string, FSSyncRecord*> m_formPathIndex;
    std::unordered_map<std::string, std::vector<FSSyncRecord*>> m_formParentIndex;
    // Some folder of the snapshot holds a name in two forms.
    bool m_anyFormTwins = false;

    std::vector<std::string> m_syncFolders;
    // Local paths of sync folders found missing by the top-level check,
    // and of those left out (leaveOut).
    std::vector<std::string> m_missingFolders;
    std::vector<std::string> m_leftOut;
    // "checkmodtime" or "checkcrc" turns on a content test of unchanged-looking files.
    bool m_contentChecks = false;
    // renumbersFiles' answers of this scan, by folder.
    std::map<std::string, bool> m_renumbers;
    // The last folder mapped to its server path (see serverPathOf).
    mutable std::pair<std::string, std::string> m_serverPathCache{std::string(1, '\0'), std::string()};
    std::unique_ptr<FSSkipRules> m_rules;
    FSSkipLookups m_lookups;
    FSMemoryFSCache m_cache;
    // Folders of this scan whose records the server deleted (with their
    // entries), and new folders below them (with their listings), by
    // relative path: brought back or recorded only for what goes up below.
    // fullPath: the folder's absolute path, the key of its listing in
    // m_cache.
    struct PendingFolder {
        FSEntry entry;
        const FSChildren* created = nullptr;
        std::string fullPath;
    };
    std::map<std::string, PendingFolder> m_pendingRevive;
};

} // namespace Sync
} // namespace Orvane
