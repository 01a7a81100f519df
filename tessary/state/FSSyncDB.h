// The sync database "syncclient.db" of the real-time sync folder: what has
// been synced (one OBJECT row per sync record), each sync folder's status set,
// the activity log, the account and configuration values, the schema
// version, the folders chosen for selective sync (limit paths) and the server
// paths of network folders synced in real time (external paths).
//
// This file is the memory of what is in step with the server: if it says an
// item was synced when it was not, the next pass may delete the user's copy.
// So every write that belongs together is one transaction, and every failure
// is logged on the logger "Sync" and reported to the caller (false, an empty
// pointer, an empty text or a default) instead of being thrown.
//
// Threads: one object serves the sync worker, the local scan, the loopback
// request threads, the remote-management thread and the GUI thread. Every
// operation holds the base class's recursive mutex for its whole run (a data
// store save through its whole transaction); operations call one another on
// the same thread. The statistics are single atomic values read and written
// without the mutex.
//
// SQL: values are always bound to prepared statements, never written into the
// SQL text. Paths compared by prefix use an exact byte range test, never LIKE.
//
// Definitions by family: FSSyncDBSchema.cpp (tables, upgrades, statistics),
// FSSyncDBRecords.cpp (sync records, status sets, data stores),
// FSSyncDBConfig.cpp (configuration, folder lists, limit and external paths,
// resets, path conversions), FSSyncDBActivity.cpp (activity log).
#pragma once

#include "DataSyncRecordStore.h"
#include "FSActivity.h"
#include "FSSyncRecord.h"
#include "RecordList.h"
#include "SqliteDB.h"

#include <Poco/Event.h>
#include <Poco/UUID.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Sync {

class FSSyncDB : public Misc::SqliteDB {
public:
    // The schema version this class reads and writes.
    static const int CURRENT_VERSION = 9;
    // Trimmable activity entries kept before a trim, and how many a trim removes.
    static const int ACTIVITY_TRIM_LIMIT = 2000;
    static const int ACTIVITY_TRIM_BLOCK = 200;
    // Entries a batch holds in memory before it writes them.
    static const int ACTIVITY_BATCH_ROWS = 200;

    // (folder name, skip-detect flag) of each folder that needs a sync pass.
    typedef std::vector<std::pair<std::string, bool>> FolderReport;

    // Unopened, all statistics 0.
    FSSyncDB();
    ~FSSyncDB() override;

    // ---- Schema, upgrades and statistics (FSSyncDBSchema.cpp) ----

    // Run by openDB under the mutex: creates missing tables (a new file is
    // stamped version 2 and then upgraded) and upgrades older files step by
    // step. True when the file ends at CURRENT_VERSION. A file without a
    // version row or of a newer version is left untouched: false.
    bool initDB() override;
    // The stored version with its STATUS and NOTES; -1 (strings unchanged)
    // without a row or on a database error.
    int getVersionInfo(std::string& status, std::string& notes);
    // Replaces the version row, both statements in one transaction.
    bool setVersionInfo(int version, const std::string& status, const std::string& notes);
    // Runs every upgrade step that applies. A step adds each of its columns
    // only when the table lacks it, and writes its new version (in the same
    // transaction) only when every column of the step exists; a step that
    // fails is rolled back and ends the upgrade. Answers the version stored
    // at the end.
    int doVersionUpdates();
    // Recounts the live files (not deleted, type 1, not flagged "SKIP") and
    // their total size from OBJECT.
    void updateStats();
    std::int64_t getTotalFSFiles() const { return m_totalFiles.load(); }
    std::int64_t getTotalFSSize() const { return m_totalSize.load(); }
    // The ignored file count of the last local scan (rootItems false), or the
    // marker that items lie at the top of the sync folder outside every
    // syncable folder (rootItems true).
    void setIgnoredFileCount(unsigned long count, bool rootItems);
    std::uint64_t getIgnoredFileCount(bool rootItems) const;
    void setTotalIgnoredFilesSize(unsigned long bytes);
    std::uint64_t getTotalIgnoredFilesSize() const { return m_ignoredFilesSize.load(); }
    // SQLite's quick check; true only when it answers "ok".
    bool doQuickCheck();

    // ---- Sync records (FSSyncDBRecords.cpp) ----

    // Inserts the record's row; FILEID takes fileID. False on any failure
    // (a row with that id already exists, a database error, no record).
    bool FSSyncRecordAdd(FSSyncRecord* record, std::string fileID);
    // Rewrites every column but OBJID of the record's row; FILEID takes
    // fileID. False when no row has the record's id.
    bool FSSyncRecordUpdate(FSSyncRecord* record, std::string fileID);
    // With flag false, rewrites every column but OBJID and FILEID of the
    // record's row (the record carries its deleted flag); with flag true,
    // does nothing and answers true.
    bool FSSyncRecordDelete(FSSyncRecord* record, bool flag);
    // Writes only DEFERREDDELETE of the record's row; false when no row has
    // the record's id.
    bool FSSyncRecordUpdateDeferredDeletion(FSSyncRecord* record);
    // Removes the row of that id; true also when there was none.
    bool FSSyncRecordFullDelete(const Poco::UUID& id);

    // The state of a file that the local scan found to hold its record's
    // content while its row did not know the change time and inode (a row
    // of an older database), or knew others (permissions, owner or links
    // changed, a touch, or a copy of the same bytes took the file's place): the row
    // of the fill's id gets the file's exact time, change time and inode,
    // only while it is live and still has the size, times, change time,
    // inode and content checksum the scan compared with (a row written
    // since by the worker is left alone). Its checksum stays. All in one
    // transaction; answers how many rows were filled (0 on a database
    // error, logged).
    struct LocalStateFill {
        Poco::UUID id;
        std::int64_t size = 0;
        std::int64_t modified = 0;
        std::int64_t localModified = 0;
        std::int64_t localChanged = 0;
        std::int64_t localInode = 0;
        std::string localSum;
        FSFileState state;
    };
    int fillLocalStates(const std::vector<LocalStateFill>& fills);

    // Whether a row (deleted or not) has that id; false on a database error.
    bool doesObjectExist(const Poco::UUID& id);
    // The record whose server path is fullPath. Where several rows match, a
    // live row wins over a deleted one; a deleted row is found when it is
    // the only one. Empty when there is none or on a database error.
    FSSyncRecordPtr getFSSyncRecord(const std::string& fullPath);
    // The same by local path.
    FSSyncRecordPtr getFSSyncRecordFromLocalFullPath(const std::string& localFullPath);
    // LOCALFULLPATH of the row of that id; empty when there is none.
    std::string getLocalFullPathFromUUID(const Poco::UUID& id);
    // LOCALFULLPATH of the row of each id (an id without a row is left
    // out), all read under one lock of the file instead of one per id.
    // False on a database error.
    bool getLocalFullPathsFromUUIDs(const std::vector<Poco::UUID>& ids, std::map<Poco::UUID, std::string>& places);
    // FILEID of the row with that local path (a live row first); empty when
    // there is none.
    std::string getFileIDFromDB(const std::string& localFullPath);
    // Appends the live record at localFullPath and the live records of
    // everything below it (local paths beginning with localFullPath + "/",
    // compared byte for byte). Entries already in the vector stay.
    void getFSAllChildren(const std::string& localFullPath, std::vector<FSSyncRecordPtr>& records);
    // Appends the live records directly inside the folder localFullPath.
    void getFSChildren(const std::string& localFullPath, std::vector<FSSyncRecordPtr>& records);

    // ---- Status sets and data stores (FSSyncDBRecords.cpp) ----

    // The folder's stored status set text; true with an empty text when the
    // folder has no row, false only on a database error.
    bool getStatusSet(const std::string& folder, std::string& statusSet);
    bool setStatusSet(const std::string& folder, const std::string& statusSet);
    bool dropStatusSet(const std::string& folder);

    // Loads the records of one sync folder (of every folder when folder is
    // empty, with an empty status set) into the store, deleted ones
    // included, with the folder's status set and the given own peer. False
    // on a database error or an unreadable stored status set; the store may
    // then hold part of the records.
    bool getDataStore(const std::string& folder, const std::string& peer,
                      DataSync::DataSyncStore& store);
    // Writes the store's dirty records (in id order) and its status set in
    // one transaction. New folder records get the inode number of
    // syncRoot + "/" + their local path as FILEID. Any failed write rolls the
    // whole save back: the answer is false, count is not written, the file
    // keeps its previous status set (so the next pass fetches the delta
    // again) and the store keeps its dirty records. On success the dirty
    // records are cleared, count receives their number and the statistics
    // are recounted. The stop event is not consulted: a save, once begun,
    // always covers every dirty record.
    bool saveDataStore(const std::string& folder, DataSync::DataSyncStore& store, int& count,
                       Poco::Event& stop, const std::string& syncRoot);
    // Writes these file records as they are (a new row, or every column but
    // OBJID of the row of their id, FILEID from the record) in one
    // transaction, the status set untouched: the records of files already
    // placed in the sync folder before their delta is stored. Any failed
    // write rolls all of them back; false then (logged).
    bool storePlacedRecords(const std::vector<FSSyncRecordPtr>& records);
    // Deletes the folder's records and its status set in one transaction;
    // the store passed in is not changed.
    bool deleteDataStore(const std::string& folder, DataSync::DataSyncStore& store);
    // Deletes the folder's records, its status set and the CONFIG rows
    // (section, name) given, all in one transaction: a folder is either
    // still known with all of them or forgotten with all of them.
    bool forgetFolder(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& configRows);
    // A folder of the sync folder (relative path from, every item in it
    // included) moved to the relative path to: the local paths and local
    // parents of the records are changed, the CONFIG rows setRows
    // ((section, name), value) written and deleteRows (section, name)
    // removed, all in one transaction. False when that failed (logged).
    bool moveLocalFolder(const std::string& from, const std::string& to,
                         const std::vector<std::pair<std::pair<std::string, std::string>, std::string>>& setRows,
                         const std::vector<std::pair<std::string, std::string>>& deleteRows);

    // ---- Configuration values, folder lists, resets (FSSyncDBConfig.cpp) ----

    // The value of (section, name), else defaultValue.
    std::string getConfigValue(const std::string& section, const std::string& name,
                               const std::string& defaultValue);
    bool doesConfigExist(const std::string& section, const std::string& name);
    // Updates the row of (section, name) or inserts it.
    void setConfigValue(const std::string& section, const std::string& name,
                        const std::string& value);
    // Removes the row of (section, name); nothing when there is none.
    void deleteConfigValue(const std::string& section, const std::string& name);
    // setConfigValue and deleteConfigValue for many rows of one section, in
    // one transaction: all of them are stored (removed), or none; false
    // when they could not be. One row is one statement's own transaction.
    bool setConfigValues(const std::string& section, const std::vector<std::pair<std::string, std::string>>& rows);
    bool deleteConfigValues(const std::string& section, const std::vector<std::string>& names);
    // Every (name, value) of section, by name; nothing on a failed read.
    std::vector<std::pair<std::string, std::string>> getConfigValues(const std::string& section);
    // Zeroes the statistics (not the root item marker) and empties ACTIVITY,
    // OBJECT, SYNCFOLDERS, EXTERNALPATHS, the held-back server records, the
    // rows of uploads not yet recorded and, unless keepConfig, CONFIG; each
    // statement on its own. LIMITPATHS and VERSION stay.
    void resetSyncData(bool keepConfig);
    void resetConfigData();

    // Stores each path; a path already stored is skipped and the rest are
    // still stored.
    void addLimitPaths(const std::vector<std::string>& paths);
    void clearAllLimitPaths();
    // Appends every stored limit path.
    void getLimitPaths(std::vector<std::string>& paths);
    // The stored statistics of a limit path (0 when absent or NULL).
    void getStatsForLimitFolder(const std::string& path, std::int64_t& files, std::int64_t& size);
    // Counts the live, not skipped records whose parent's server path is
    // path or lies below it: files (and their size) and other items.
    void calculateStatsForSyncFolder(const std::string& path, int& files, int& folders,
                                     std::int64_t& size);

    bool doesExternalPathExist(const std::string& path);
    // Appends every stored external path.
    void getExternalPaths(std::vector<std::string>& paths);
    // Makes the table hold exactly the given paths.
    void updateExternalPaths(const std::vector<std::string>& paths);
    void clearAllExternalPaths();

    // Appends the name of every stored sync folder; false on a database error.
    bool getSyncFolders(std::vector<std::string>& folders);
    // Reconciles the stored sync folders with the server's list (records
    // with "name", "statusset", "skipdetect", "teamfolder",
    // "teamfolderaccount"): reports, in the server's order, every folder
    // whose stored status set differs from the server's or that has none;
    // a team folder of another account than teamAccount is not compared,
    // and message is set to a notice. Every stored folder the server no
    // longer lists is removed together with all its sync records, and the
    // statistics are recounted. An empty list therefore removes every folder
    // and its records: callers pass only a list from a successful server
    // reply, never one from a failed or partial request.
    bool updateSyncFolderList(const RecordList& records, FolderReport& report,
                              const std::string& teamAccount, std::string& message);

    // Stored and native forms of paths are the same text on this platform.
    static std::string convertToStdPath(const std::string& path);
    static std::string convertFromStdPath(const std::string& path);
    static std::string convertToNativePath(const std::string& path);
    static std::string convertToNativePath(std::string&& path);
    // Every backslash replaced by a forward slash.
    static std::string convertToLinuxPath(const std::string& path);
    // Every forward slash replaced by a backslash.
    static std::string convertToWin32Path(const std::string& path);

    // ---- Activity log (FSSyncDBActivity.cpp) ----

    // Stores the entry and sets its item id; then, when more than
    // ACTIVITY_TRIM_LIMIT trimmable entries (all but conflicts, errors and
    // skipped items of the sync folder) are stored, removes the
    // ACTIVITY_TRIM_BLOCK oldest of them. True when the entry was stored and
    // the trim (if any) ran.
    // While a batch is open (activityBatchBegin), the entry is held in
    // memory instead and the answer is true: held entries are written
    // together, in one transaction and in the order they came, with the same
    // trim after each, once ACTIVITY_BATCH_ROWS are held, before anything
    // reads or deletes activity entries, and when the last open batch ends
    // (batches nest). A held entry gets its item id when written. A crash
    // loses only entries still held.
    bool activityAdd(FSActivityPtr& entry);
    void activityBatchBegin();
    void activityBatchEnd();
    // Appends the entries of the filter, newest first, at most 2000:
    // -1 transfers, deletes and renames; -2 conflicts and errors; -3 all but
    // skipped items; -4 skipped items; any other number exactly that type.
    bool activityCollectionGet(FSActivityList& entries, int filter);
    bool activityDelete(int itemId);
    bool activityDeleteAll();
    // Deletes every entry of that type.
    bool activityDeleteAllErrors(FSActivity::Type type);
    // Deletes the entries of that type for exactly that path.
    bool activityDeleteForPaths(const std::string& fullPath, FSActivity::Type type);
    // Deletes the conflict entries of exactly that path.
    bool deleteConflictEntryForPath(const std::string& fullPath);
    // Counts the entries of that type for the path and everything below it.
    bool skippedFileCountForPath(const std::string& path, int type, int& count);
    // Entries of that type made in the last 24 hours.
    int activityCollectionCountLastOneDay(int type);
    // "DATE ; FULLPATH ; TYPE" of the 500 newest entries.
    bool activityCollectionForMiniDashboard(std::vector<std::string>& lines);
    // A page of entries as XML (offset, count < 1 meaning all). Source -1
    // lists every entry; the log records no source, so any other source
    // answers the empty page "<activities></activities>".
    std::string activityCollectionGetXML(int source, int offset, int count);
    // A page of the entries of a level (-1: every level), up to the first
    // entry 8 or more days old.
    std::string activityCollectionGetXMLByLevel(int level, int offset, int count);

private:
    // The base's savepoint, logging under this class's name.
    class Savepoint : public SqliteDB::Savepoint {
    public:
        Savepoint(wxSQLite3Database& db, const char* name) : SqliteDB::Savepoint(db, name, "FSSyncDB") {}
    };

    // LIMITPATHS and EXTERNALPATHS share one shape (a PATH key column). The
    // table is picked from this fixed set, so its name never comes from
    // outside input; each helper locks, and logs and swallows database errors.
    enum class PathTable { Limit, External };
    static const char* pathTableName(PathTable table);
    void clearPathTable(PathTable table);
    // Appends every stored path; nothing when the table is missing.
    void readPathTable(PathTable table, std::vector<std::string>& paths);
    // Whether path is stored; false when the table is missing.
    bool pathTableHas(PathTable table, const std::string& path);

    // Prepared statements of record writes, reused across one save.
    struct RecordStatements;

    // The lookups a local scan makes once per file. Each keeps one prepared
    // statement: made on first use on the open connection, reset after every
    // use (so no read transaction stays open between calls) and finalized by
    // releaseStatements before the connection is closed or replaced. A
    // schema change on the same connection (an upgrade, a dropped index)
    // needs nothing more: SQLite prepares a statement again when the schema
    // it was made for has changed.
    enum class Lookup { ExistsById, LocalPathById, ByServerPath, ByLocalPath, FileIdByLocalPath };
    static const int kLookupCount = 5;
    struct KeptStatement {
        wxSQLite3Statement statement;
        bool prepared = false;
        // Set while a call uses it; a nested use of the same lookup on this
        // thread gets a statement of its own.
        bool inUse = false;
    };
    // The lookup's statement, ready for binding, for the life of one call.
    class LookupStatement;
    void releaseStatements() override;
    // The writes of CONFIG rows, kept the same way (prepared on first use,
    // finalized by releaseStatements): rows written one by one as they come
    // (an upload's row as the server confirms it) cost their statements'
    // preparation no more than once. Used under the mutex, one at a time;
    // a write statement resets itself once run.
    enum class ConfigWrite { Update, Insert, Delete };
    static const int kConfigWriteCount = 3;
    wxSQLite3Statement& configWrite(ConfigWrite which);

    bool isOpen() const;
    // The byte range [low, high) of the texts that lie below path: those
    // beginning with path + "/" (path itself when it already ends in "/").
    static void prefixRange(const std::string& path, std::string& low, std::string& high);
    // Whether table has a column of that name (any case).
    bool hasColumn(const std::string& table, const std::string& column);
    void createIndexes();

    // Record rows: the throwing forms under the public operations.
    static FSSyncRecordPtr readRecord(wxSQLite3ResultSet& rs, const std::vector<int>& columns);
    static std::vector<int> recordColumns(wxSQLite3ResultSet& rs);
    static void bindRecord(wxSQLite3Statement& st, const FSSyncRecord& record,
                           const std::string& fileID);
    FSSyncRecordPtr queryOneRecord(Lookup lookup, const std::string& value);
    void appendRecords(wxSQLite3Statement& st, std::vector<FSSyncRecordPtr>& records);
    bool objectExists(wxSQLite3Statement& st, const Poco::UUID& id);
    // Whether the live row of a deleted record's id stands in another sync
    // folder at another place (the item moved there on the server).
    bool livesElsewhere(wxSQLite3Statement& st, const FSSyncRecord& deleted);
    void writeStatusSet(const std::string& folder, const std::string& statusSet);
    std::string folderFileID(const std::string& syncRoot, const FSSyncRecord& record);

    FSActivityPtr readActivity(wxSQLite3ResultSet& rs);
    // Writes one entry and sets its item id; then the trim. Throws.
    // insert, when given, is the prepared insert statement (a batch
    // prepares it once); otherwise one is prepared for the entry.
    void insertActivity(FSActivity& entry, wxSQLite3Statement* insert = nullptr);
    void trimActivity();
    // Writes the entries a batch holds (mutex held); false when some could
    // not be written (they are dropped, logged).
    bool writeHeldActivity();
    // After a delete of activity entries the trimmable count is read again.
    void activityRowsRemoved() { m_trimmableActivity = -1; }
    std::string activityXML(const char* filterSql, int filterValue, bool byLevel, int offset,
                            int count);

    KeptStatement m_lookups[kLookupCount];
    KeptStatement m_configWrites[kConfigWriteCount];
    // Activity entries held by open batches, the number of open batches and
    // the number of trimmable entries stored (-1: not known, counted at the
    // next write). All under the mutex.
    std::vector<FSActivityPtr> m_heldActivity;
    int m_activityBatches = 0;
    std::int64_t m_trimmableActivity = -1;
    std::atomic<std::int64_t> m_totalSize;
    std::atomic<std::int64_t> m_totalFiles;
    std::atomic<std::uint64_t> m_ignoredFileCount;
    std::atomic<std::uint64_t> m_ignoredFilesSize;
    std::atomic<std::uint64_t> m_rootItemCount;
};

typedef std::shared_ptr<FSSyncDB> FSSyncDBPtr;

// One batch of activity entries for the life of the object (see
// FSSyncDB::activityAdd); nothing without a database.
class FSActivityBatch {
public:
    explicit FSActivityBatch(FSSyncDB* db) : m_db(db) {
        if (m_db)
            m_db->activityBatchBegin();
    }
    ~FSActivityBatch() {
        if (m_db)
            m_db->activityBatchEnd();
    }
    FSActivityBatch(const FSActivityBatch&) = delete;
    FSActivityBatch& operator=(const FSActivityBatch&) = delete;

private:
    FSSyncDB* m_db;
};

} // namespace Sync
} // namespace Orvane
