// The offline database "offline.db": the offline jobs (one OFFLINEFOLDERS
// row per job: a local folder paired with a server path), the items the job
// runs have transferred (OBJECT), the offline activity log (ACTIVITY) and
// the schema version (VERSION).
//
// This file is the memory of what the offline jobs have transferred: a row
// for an item that was not in fact synced makes a later run delete the
// user's copy or the server's. So writes that belong together are one
// transaction, and every failure is logged on the logger "Sync" and reported
// to the caller (false, an empty pointer, an empty text or zero) instead of
// being thrown or swallowed.
//
// Threads: one object serves the job manager, the job runs, their transfer
// jobs, the engine object and the GUI thread. Every operation holds the base
// class's recursive mutex for its whole run; operations call one another on
// the same thread. Nothing spans two calls: a caller's look-up followed by an
// add or an update is not atomic.
//
// SQL: values are always bound to prepared statements, never written into the
// SQL text. Paths compared by prefix use an exact byte range test, never LIKE.
//
// Definitions by family: FOOfflineDB.cpp (kept statements, transactions),
// FOOfflineDBSchema.cpp (tables, upgrades, vacuum, quick check),
// FOOfflineDBJobs.cpp (job rows, job order), FOOfflineDBItems.cpp (item
// rows), FOOfflineDBActivity.cpp (activity log, counts, job statistics).
#pragma once

#include "FOOfflineEntry.h"
#include "FOOfflineJobData.h"
#include "FSActivity.h"
#include "SqliteDB.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

class FOOfflineDB : public Misc::SqliteDB {
public:
    // The schema version this class reads and writes.
    static const int CURRENT_VERSION = 9;
    // The activity log is trimmed when an insert leaves more than
    // ACTIVITY_TRIM_LIMIT rows; the trim removes the ACTIVITY_TRIM_BLOCK
    // oldest (lowest ITEMID).
    static const int ACTIVITY_TRIM_LIMIT = 2000;
    static const int ACTIVITY_TRIM_BLOCK = 200;
    // The most entries one read of the activity log returns.
    static const int ACTIVITY_LIST_LIMIT = 2000;

    FOOfflineDB();
    ~FOOfflineDB() override;

    // Makes the calls its thread makes while it lives one transaction, begun
    // by the constructor and committed by the destructor: their writes reach
    // the file together or, when the process dies first, not at all, and
    // they pay for one commit. Holds the mutex all the while, so other
    // threads' calls wait: keep it around a few calls, never around a
    // transfer. A call that fails inside it reports and undoes its own part
    // as it would alone. Without an open database, inside a transaction
    // already open, or when the transaction cannot begin (logged), the calls
    // run on their own as they would without it. A vacuum cannot run inside
    // a transaction: keep the calls that vacuum out of a group.
    class WriteGroup {
    public:
        explicit WriteGroup(FOOfflineDB& db);
        ~WriteGroup();
        WriteGroup(const WriteGroup&) = delete;
        WriteGroup& operator=(const WriteGroup&) = delete;

    private:
        FOOfflineDB& m_db;
        bool m_open = false;
    };

    // ---- Schema and maintenance (FOOfflineDBSchema.cpp) ----

    // Run by openDB under the mutex: creates the missing tables (a new file
    // is stamped version 1 and then upgraded) and upgrades an older file.
    // True only when the file ends at CURRENT_VERSION. A file without a
    // version row or of a newer version is left untouched: false.
    bool initDB() override;
    // Runs the upgrade steps from the stored version. A step adds each of its
    // columns only when the table lacks it (old rows get the step's fill
    // value) and writes its new version, in the same transaction, only when
    // every column of the step exists afterwards; a step that fails is rolled
    // back, logged, and ends the upgrade. Answers the version stored at the
    // end.
    int doVersionUpdates();
    // The stored version with its STATUS and NOTES; -1 (strings unchanged)
    // without a row or on a database error.
    int getVersionInfo(std::string& status, std::string& notes);
    // Replaces the version row, both statements in one transaction.
    bool setVersionInfo(int version, const std::string& status, const std::string& notes);
    // Rewrites the file to give back the pages of deleted rows.
    bool vacuumAll();
    // SQLite's quick check; true only when it answers "ok".
    bool doQuickCheck();

    // ---- Job rows (FOOfflineDBJobs.cpp) ----

    // Stores a new job; TOTALFILES and TOTALSIZE are not written. False when
    // a job with that local path is already stored (the stored row stays as
    // it was) or on a database error.
    bool FOAddJobRecord(const FOOfflineJobData* job);
    // Rewrites every field of the job whose local path is job->localPath;
    // TOTALFILES and TOTALSIZE stay. False (logged) when no such job is
    // stored or on a database error.
    bool FOUpdateJobRecord(const FOOfflineJobData* job);
    // Deletes the job and its item rows in one transaction, then vacuums.
    // The job's activity entries stay. True when the deletes ran, also when
    // nothing matched; false on a database error (nothing is deleted then).
    bool FODeleteJobRecord(const FOOfflineJobData* job);
    bool FODeleteJobRecordForPath(const std::string& localPath);
    // Deletes the item rows of the job of that local path; the job row stays
    // and nothing is vacuumed.
    bool FODeleteRecordsForJobRecord(const std::string& localPath);
    // The job of that local path; empty when none is stored or on a database
    // error.
    FOOfflineJobDataPtr getFOJobRecord(const std::string& localPath);
    // The first job of that server path; empty when none.
    FOOfflineJobDataPtr getFOJobRecordByRemotePath(const std::string& remotePath);
    // The local path of the first job of that server path; empty when none.
    std::string getLocalLinkPath(const std::string& remotePath);
    // Appends every stored job in table order; jobs already in the vector
    // stay. False on a database error (the jobs appended so far stay).
    bool getAllFOJobRecord(std::vector<FOOfflineJobDataPtr>& jobs);
    // Appends every stored job, then orders the whole vector (the jobs that
    // were in it before included) by sortByOldestDate, keeping the order of
    // jobs that compare equal. On a database error nothing is sorted.
    bool getAllFOJobRecordSortedByOldestLastRun(std::vector<FOOfflineJobDataPtr>& jobs);
    // Empties OBJECT and OFFLINEFOLDERS together (one transaction, so item
    // rows never outlive their jobs) and then ACTIVITY, and vacuums. VERSION
    // stays. False when any of the deletes failed.
    bool deleteAllJobRecords();

    // ---- Item rows (FOOfflineDBItems.cpp) ----

    // Stores a new item. False when an item of that full path is already
    // stored (the stored row stays) or on a database error.
    bool FOAddRecord(const FOOfflineEntry* entry);
    // Rewrites every field but the full path of the stored item of that full
    // path. False (logged) when no such item is stored or on a database
    // error.
    bool FOUpdateRecord(const FOOfflineEntry* entry);
    // Deletes the item of that full path; true also when none was stored.
    bool FODeleteRecord(const FOOfflineEntry* entry);
    // Deletes exactly the folder's subtree: the row whose full path is the
    // folder and every row whose parent is the folder or lies below it
    // (begins with folder + "/", compared byte for byte). Rows of folders
    // that merely share the start of the name, differ in letter case or lie
    // elsewhere stay; "%" and "_" are plain characters. A trailing "/" of
    // the folder is not part of its name. An empty folder
    // deletes nothing and answers false. Does not vacuum: the job run
    // vacuums once at its end.
    bool FODeleteChildren(const std::string& folder);
    // The item of that full path; empty when none is stored or on a database
    // error.
    FOOfflineEntryPtr getFORecord(const std::string& fullPath);
    // Appends the items whose parent is exactly that text, in table order.
    bool getFOChildren(const std::string& parent, std::vector<FOOfflineEntryPtr>& items);
    // Appends, in table order, the items of that parent whose name equals
    // name when ASCII letters are compared without regard to case, but is
    // not name itself.
    bool getFOChildrenInOtherCase(const std::string& parent, const std::string& name,
                                  std::vector<FOOfflineEntryPtr>& items);
    // Adds every stored item to byPath (an existing key keeps its entry) and
    // its (parent, name) to namesByParent; neither is cleared first.
    bool getFOCachedFullPathList(std::map<std::string, FOOfflineEntryPtr>& byPath,
                                 std::multimap<std::string, std::string>& namesByParent);

    // ---- Activity log (FOOfflineDBActivity.cpp) ----

    // Stores the entry with the job's local path and sets the entry's item
    // id; then, when more than ACTIVITY_TRIM_LIMIT rows are stored, removes
    // the ACTIVITY_TRIM_BLOCK rows with the lowest item ids. True when the
    // entry was stored and the trim (if due) ran; false without a database,
    // without an ACTIVITY table or on a database error (a failed trim leaves
    // the new row in place).
    bool activityAdd_WithLocalLinkPath(FSActivityPtr& entry, const std::string& localPath);
    // The same without a job (LOCALLINKPATH stays NULL).
    bool activityAdd(FSActivityPtr& entry);
    // Appends at most ACTIVITY_LIST_LIMIT entries of the filter, newest
    // first: -1 all but errors (5, 6); -2 conflicts and errors of type 5;
    // -3 all but skipped items (7 to 10); -4 skipped items; any other number
    // exactly that type. Each entry's path is relativePath(basePath, stored
    // path). False without a database or on a database error.
    bool activityCollectionGet(FSActivityList& entries, const std::string& basePath, int filter);

    // Deleters: true when the delete ran, also when nothing matched; false
    // without a database or on a database error.
    bool activityDeleteAllErrors(FSActivity::Type type);
    bool activityDeleteAllErrors_ForPath(FSActivity::Type type, const std::string& localPath);
    // Entries of that type about exactly that path.
    bool activityDeleteForPaths(const std::string& fullPath, FSActivity::Type type);
    bool activityDeleteAll();
    // Every entry of the job of that local path.
    bool activityDeleteAllForPath(const std::string& localPath);
    bool activityDelete(int itemId);
    // The conflict entries about exactly that path; true when the file has no
    // ACTIVITY table.
    bool deleteConflictEntryForPath(const std::string& fullPath);

    // count = the entries of that type of the job of that local path. False
    // (count 0) without a database or on a database error.
    bool skippedFileCountForPath(const std::string& localPath, int type, int& count);
    // count = the distinct paths skipped in network folders (type 8) of the
    // job of that local path, of every job when it is empty.
    bool getFOJobIgnoredStats_NWFolders(const std::string& localPath, int& count);
    // The same for backup folders (type 9).
    bool getFOJobIgnoredStats_BackupFolders(const std::string& localPath, int& count);
    // Conflicts and errors (types 3 and 5) of the network folders, the
    // backups, or every offline job; 0 without a database or on a database
    // error.
    int getAllErrorCountForNWFolders();
    int getAllErrorCountForBackupFolders();
    int getAllErrorCountForAdvOfflineFolders();
    // Counts the entries of that type made in the last 24 hours; true when
    // the count ran. The count itself is not passed on.
    bool activityCollectionCountLastOneDay(int type);

    // ---- Job statistics (FOOfflineDBActivity.cpp) ----

    // Stores the job's file count and their total size (from its item rows)
    // as its TOTALFILES and TOTALSIZE. True also when no job of that path is
    // stored (nothing changes then).
    bool calculateFOJobRecordStatsForPath(const std::string& localPath);
    // The job's files, folders (every item row that is not a file) and the
    // files' total size, counted from its item rows; all 0 on failure.
    bool getFOJobRecordStats(const std::string& localPath, int& files, int& folders,
                             std::int64_t& size);
    // The stored totals of every network folder and remote-to-local job
    // (SYNCTYPE 0 and 2), and of every backup (SYNCTYPE 1); totals never
    // computed count 0.
    bool getAllOfflineFOJobRecordStats(int& files, std::int64_t& size);
    bool getAllBackupFOJobRecordStats(int& files, std::int64_t& size);

    // ---- The job's own folder (FOOfflineDBFolder.cpp) ----

    // What the job knows of its local folder as it left it at its last run:
    // the id its marker holds, the folder's device and inode, and its exact
    // modification time (UTC time value). An empty id: never marked.
    struct JobFolderIdentity {
        std::string id;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t modified = 0;
    };
    // False when no job of that path is stored or it cannot be read.
    bool getJobFolderIdentity(const std::string& localPath, JobFolderIdentity& identity);
    // False when no job of that path is stored or it cannot be written.
    bool setJobFolderIdentity(const std::string& localPath, const JobFolderIdentity& identity);
    // Stores the modification time of each folder (its local path) that has
    // a folder row (LOCALMOD of the row), in one transaction.
    bool setFolderLocalTimes(const std::map<std::string, std::int64_t>& times);

private:
    // The base's savepoint, logging under this class's name.
    class Savepoint : public SqliteDB::Savepoint {
    public:
        Savepoint(wxSQLite3Database& db, const char* name) : SqliteDB::Savepoint(db, name, "FOOfflineDB") {}
    };

    // The statements the job runs and their transfer jobs make once per item
    // or entry. Each keeps one prepared statement: made on first use on the
    // open connection, reset after every use (so no read stays open between
    // calls and a VACUUM can run) and finalized by releaseStatements before
    // the connection is closed or replaced.
    enum class Kept {
        ItemByPath,
        AddItem,
        UpdateItem,
        AddActivity,
        CountActivity,
        ActivitySpan,
        HasTable,
        ChildrenInOtherCase
    };
    static const int kKeptCount = 8;
    struct KeptSlot {
        wxSQLite3Statement statement;
        bool prepared = false;
        // Set while a call uses it; a nested use on this thread gets a
        // statement of its own.
        bool inUse = false;
    };
    // The kept statement, with its bindings cleared, for the life of one call.
    class KeptStatement;
    void releaseStatements() override;

    bool isOpen() const;
    // Whether a table or view of that name (any case) is in the schema.
    bool schemaHas(const std::string& name);
    // Whether table has a column of that name (any case).
    bool hasColumn(const std::string& table, const std::string& column);
    // The byte range [low, high) of the texts that lie below path: those
    // beginning with path + "/" (path itself when it already ends in "/").
    static void prefixRange(const std::string& path, std::string& low, std::string& high);

    static FOOfflineJobDataPtr readJob(wxSQLite3ResultSet& rs);
    static FOOfflineEntryPtr readItem(wxSQLite3ResultSet& rs);
    bool deleteJob(const std::string& localPath);
    void trimActivity();
    bool insertActivity(FSActivityPtr& entry, const std::string* localPath);
    // Runs one delete of the activity log with the values bind sets.
    bool runDelete(const char* sql, const std::function<void(wxSQLite3Statement&)>& bind);
    bool countDistinctSkipped(int type, const std::string& localPath, int& count);
    int errorCountForJobs(const char* syncTypes);
    bool totalsOfJobs(const char* syncTypes, int& files, std::int64_t& size);

    KeptSlot m_kept[kKeptCount];
};

typedef std::shared_ptr<FOOfflineDB> FOOfflineDBPtr;

// The order in which getAllFOJobRecordSortedByOldestLastRun lists jobs: true
// when a comes before b. Jobs without a readable lastRun (an empty pointer,
// an empty text, a text that is not "%Y-%m-%d %H:%M:%S") come first, in no
// order among themselves; dated jobs follow, the oldest first. A strict weak
// ordering, so it may be given to std::sort.
bool sortByOldestDate(const FOOfflineJobDataPtr& a, const FOOfflineJobDataPtr& b);

// The part of path after the first occurrence of base and the one character
// (the separator) that follows it; path unchanged when base does not occur
// in it; empty when nothing follows. With an empty base, path without its
// first character.
std::string relativePath(const std::string& base, const std::string& path);

} // namespace Sync
} // namespace Orvane
