// FOOfflineDB: the offline activity log in ACTIVITY, its counts, and the job
// statistics kept in OFFLINEFOLDERS.
#include "FOOfflineDB.h"

#include "FOOfflineDBStatements.h"
#include "FSUtil.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Logger.h>
#include <Poco/Timespan.h>

namespace Orvane {
namespace Sync {

namespace {

// The SYNCTYPE sets of the error counts and totals; program constants,
// written into the SQL text as they stand.
const char* const kNetworkFolders = "0";
const char* const kBackups = "1";
// SYNCTYPE 1 is in this set too, so the count taken with it already contains the network and
// backup counts, plus the errors of type 2 jobs; adding the three results would count entries
// twice.
const char* const kEveryOfflineJob = "0, 1, 2";
// Together with kBackups this splits the types 0, 1 and 2 into two sets without overlap, so the
// saved totals of a job of these types enter just one of the two sums built from them.
const char* const kNetworkAndRemoteToLocal = "0, 2";

} // namespace

// Base "/a/b" and path "/a/b/c.txt" give found 0 and start 0 + 4 + 1 = 5, hence "c.txt". For the
// path "/a/b" itself start 5 lies past the end, and the size check returns an empty string where
// substr would throw. A path that does not contain the base comes back whole.
std::string relativePath(const std::string& base, const std::string& path) {
    const std::string::size_type found = path.find(base);
    if (found == std::string::npos)
        return path;
    // One character after the occurrence is taken to be the separator.
    const std::string::size_type start = found + base.size() + 1;
    return start < path.size() ? path.substr(start) : std::string();
}

// ---- Adding and trimming ----

bool FOOfflineDB::insertActivity(FSActivityPtr& entry, const std::string* localPath) {
    // Held over the insert, the reading of the new row id and the trim: a thread that inserted in
    // between on this connection would change what GetLastRowId returns, and the entry would get
    // the id of another row.
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen() || !entry)
        return false;
    bool stored = false;
    try {
        if (!schemaHas("ACTIVITY"))
            return false;
        KeptStatement st(*this, Kept::AddActivity);
        st->Bind(1, entry->getDateText());
        st->Bind(2, entry->getLevel());
        st->Bind(3, entry->getType());
        st->Bind(4, entry->getMessage());
        st->Bind(5, entry->getFullPath());
        // activityAdd passes null here. SQL NULL equals no path, so such an entry is passed over
        // by the deletes for a local path and by the join in errorCountForJobs.
        if (localPath)
            st->Bind(6, *localPath);
        else
            st->BindNull(6);
        st->Bind(7, entry->getFriendlyName());
        stored = st->ExecuteUpdate() == 1;
        // The caller's entry learns its row id here, the key by which activityDelete can remove
        // this one row.
        entry->setItemId(static_cast<int>(m_db->GetLastRowId()));
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
    // The insert has already run when trimming starts, so a false from this block does not mean
    // that the entry is absent from ACTIVITY.
    try {
        trimActivity();
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
    return stored;
}

// Takes no lock and catches nothing: the caller must hold m_mutex with the database open and
// handle wxSQLite3Exception, as insertActivity does. The cheap check comes first, the exact count
// second. Ids 5 to 14 span ten, yet deletes may have left six rows, so a wide span alone is no
// reason to trim.
void FOOfflineDB::trimActivity() {
    {
        // The span of row ids bounds the number of rows from above: within
        // the limit, no count is needed.
        KeptStatement span(*this, Kept::ActivitySpan);
        wxSQLite3ResultSet rs = span->ExecuteQuery();
        if (!rs.NextRow() || rs.GetInt64(0, 0) <= ACTIVITY_TRIM_LIMIT)
            return;
    }
    int rows = 0;
    {
        KeptStatement count(*this, Kept::CountActivity);
        wxSQLite3ResultSet rs = count->ExecuteQuery();
        if (rs.NextRow())
            rows = rs.GetInt(0, 0);
    }
    if (rows <= ACTIVITY_TRIM_LIMIT)
        return;
    // The oldest rows by item id, which only grows: a cut by date would
    // remove nothing while more than a block of the oldest rows share one
    // second, and the log would then grow without bound.
    wxSQLite3Statement trim = m_db->PrepareStatement(
        "delete from ACTIVITY where ITEMID IN (select ITEMID from ACTIVITY ORDER BY ITEMID ASC "
        "LIMIT ?1);");
    // One call removes at most one block, so a log far above the limit shrinks over several
    // inserts instead of in one long delete. The entry just added has the highest id and is the
    // last in line.
    trim.Bind(1, ACTIVITY_TRIM_BLOCK);
    trim.ExecuteUpdate();
}

bool FOOfflineDB::activityAdd_WithLocalLinkPath(FSActivityPtr& entry,
                                                const std::string& localPath) {
    return insertActivity(entry, &localPath);
}

bool FOOfflineDB::activityAdd(FSActivityPtr& entry) { return insertActivity(entry, nullptr); }

// ---- Reading ----

bool FOOfflineDB::activityCollectionGet(FSActivityList& entries, const std::string& basePath,
                                        int filter) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    const char* condition;
    // The values -1 to -4 stand for fixed sets whose types are written into the text; other values
    // are taken as a single TYPE. Filter 3 lists type 3 alone, while -2 lists 3 and 5, the same
    // pair that errorCountForJobs counts.
    switch (filter) {
    case -1: condition = "TYPE NOT IN (5, 6)"; break;
    case -2: condition = "TYPE IN (3, 5)"; break;
    case -3: condition = "TYPE NOT IN (7, 8, 9, 10)"; break;
    case -4: condition = "TYPE IN (7, 8, 9, 10)"; break;
    default: condition = "TYPE = ?2"; break;
    }
    try {
        // Entries of one second come newest first by their item id.
        wxSQLite3Statement st = m_db->PrepareStatement(
            std::string("select * from ACTIVITY WHERE ") + condition +
            " ORDER BY DATE DESC, ITEMID DESC LIMIT ?1;");
        st.Bind(1, ACTIVITY_LIST_LIMIT);
        // True for just the values that reach the default case above, the one text containing ?2.
        // SQLite reports an error for binding a parameter the statement lacks, so a new fixed set
        // must be added to the switch and excluded here.
        if (filter >= 0 || filter < -4)
            st.Bind(2, filter);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        while (rs.NextRow()) {
            // Rows are appended to what the list already holds, and those read before an exception
            // stay in it although the result is false. The path is shortened for the reader:
            // activityDeleteForPaths compares the stored FULLPATH and needs the unshortened one.
            entries.push_back(std::make_shared<FSActivity>(
                rs.GetInt("ITEMID", 0), rs.GetInt("LEVEL", 0), rs.GetInt("TYPE", 0),
                rs.GetStdString("MESSAGE"), relativePath(basePath, rs.GetStdString("FULLPATH")),
                rs.GetStdString("DATE"), rs.GetStdString("FRIENDLY")));
        }
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// ---- Deleting ----

bool FOOfflineDB::runDelete(const char* sql,
                            const std::function<void(wxSQLite3Statement&)>& bind) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    // The binder runs inside the try, so a failed bind is logged and reported like a failed
    // delete. It is also finished before this method returns, which is why the callers' lambdas
    // may capture their path arguments by reference.
    try {
        wxSQLite3Statement st = m_db->PrepareStatement(sql);
        bind(st);
        st.ExecuteUpdate();
        // True says that the statement ran, not that a row matched: deleting an item id that is
        // not stored succeeds too.
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// The given type alone decides what goes, whether or not it is an error type, and the entries of
// every job are affected.
bool FOOfflineDB::activityDeleteAllErrors(FSActivity::Type type) {
    return runDelete("delete from ACTIVITY where TYPE = ?1;",
                     [type](wxSQLite3Statement& st) { st.Bind(1, static_cast<int>(type)); });
}

bool FOOfflineDB::activityDeleteAllErrors_ForPath(FSActivity::Type type,
                                                  const std::string& localPath) {
    return runDelete("delete from ACTIVITY where TYPE = ?1 AND LOCALLINKPATH = ?2;",
                     [type, &localPath](wxSQLite3Statement& st) {
                         st.Bind(1, static_cast<int>(type));
                         st.Bind(2, localPath);
                     });
}

// Compares FULLPATH, the path of the item, where activityDeleteAllErrors_ForPath compares the
// job's local path. The match is exact, so entries for items below a folder stay when the folder's
// path is given.
bool FOOfflineDB::activityDeleteForPaths(const std::string& fullPath, FSActivity::Type type) {
    return runDelete("delete from ACTIVITY where TYPE = ?1 AND FULLPATH = ?2;",
                     [type, &fullPath](wxSQLite3Statement& st) {
                         st.Bind(1, static_cast<int>(type));
                         st.Bind(2, fullPath);
                     });
}

bool FOOfflineDB::activityDeleteAll() {
    return runDelete("delete from ACTIVITY;", [](wxSQLite3Statement&) {});
}

// Removes entries of every type for one job. Entries stored through activityAdd have NULL as their
// local path and are not matched.
bool FOOfflineDB::activityDeleteAllForPath(const std::string& localPath) {
    return runDelete("delete from ACTIVITY where LOCALLINKPATH = ?1;",
                     [&localPath](wxSQLite3Statement& st) { st.Bind(1, localPath); });
}

bool FOOfflineDB::activityDelete(int itemId) {
    return runDelete("delete from ACTIVITY where ITEMID = ?1;",
                     [itemId](wxSQLite3Statement& st) { st.Bind(1, itemId); });
}

bool FOOfflineDB::deleteConflictEntryForPath(const std::string& fullPath) {
    // Poco::Mutex is recursive, so runDelete can lock it again on this thread. Holding it from
    // here on keeps the table check and the delete together.
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        // Without the table there is no conflict entry to remove, which counts as success;
        // runDelete would fail while preparing its statement.
        if (!schemaHas("ACTIVITY"))
            return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
    return runDelete("delete from ACTIVITY where FULLPATH = ?1 and TYPE = ?2;",
                     [&fullPath](wxSQLite3Statement& st) {
                         st.Bind(1, fullPath);
                         st.Bind(2, static_cast<int>(FSActivity::TYPE_CONFLICT));
                     });
}

// ---- Counts ----

bool FOOfflineDB::skippedFileCountForPath(const std::string& localPath, int type, int& count) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    // Set before the first exit, so that a caller who ignores the result sees 0 and not an old
    // value.
    count = 0;
    if (!isOpen())
        return false;
    try {
        // Counts rows, not files: a file logged three times with this type counts 3 here and 1 in
        // countDistinctSkipped.
        wxSQLite3Statement st = m_db->PrepareStatement(
            "select COUNT(*) from ACTIVITY WHERE TYPE = ?1 AND LOCALLINKPATH = ?2;");
        st.Bind(1, type);
        st.Bind(2, localPath);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        if (rs.NextRow())
            count = rs.GetInt(0, 0);
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

bool FOOfflineDB::countDistinctSkipped(int type, const std::string& localPath, int& count) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    count = 0;
    if (!isOpen())
        return false;
    try {
        // An empty local path counts the skipped paths of every job.
        wxSQLite3Statement st = m_db->PrepareStatement(
            "select COUNT(DISTINCT FULLPATH) FROM ACTIVITY WHERE TYPE = ?1 AND "
            "(?2 = '' OR LOCALLINKPATH = ?2);");
        st.Bind(1, type);
        st.Bind(2, localPath);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        if (rs.NextRow())
            count = rs.GetInt(0, 0);
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

bool FOOfflineDB::getFOJobIgnoredStats_NWFolders(const std::string& localPath, int& count) {
    return countDistinctSkipped(FSActivity::TYPE_SKIPPED_NETWORK, localPath, count);
}

bool FOOfflineDB::getFOJobIgnoredStats_BackupFolders(const std::string& localPath, int& count) {
    return countDistinctSkipped(FSActivity::TYPE_SKIPPED_BACKUP, localPath, count);
}

// A closed database and a failed query also give 0, so 0 does not prove that there are no errors.
// Entries without a matching job drop out of the join. The type list becomes part of the SQL text
// and must therefore be a program constant, not input.
int FOOfflineDB::errorCountForJobs(const char* syncTypes) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return 0;
    try {
        // LOCALLINKPATH is the key of OFFLINEFOLDERS: each entry joins at
        // most one job.
        wxSQLite3ResultSet rs = m_db->ExecuteQuery(
            std::string("select COUNT(*) from ACTIVITY A JOIN OFFLINEFOLDERS O ON "
                        "A.LOCALLINKPATH = O.LOCALLINKPATH WHERE A.TYPE IN (3, 5) AND "
                        "O.SYNCTYPE IN (") +
            syncTypes + ");");
        return rs.NextRow() ? rs.GetInt(0, 0) : 0;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return 0;
    }
}

int FOOfflineDB::getAllErrorCountForNWFolders() { return errorCountForJobs(kNetworkFolders); }

int FOOfflineDB::getAllErrorCountForBackupFolders() { return errorCountForJobs(kBackups); }

int FOOfflineDB::getAllErrorCountForAdvOfflineFolders() {
    return errorCountForJobs(kEveryOfflineJob);
}

bool FOOfflineDB::activityCollectionCountLastOneDay(int type) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        // DATE holds UTC, so the window is taken in UTC too.
        const Poco::DateTime now;
        const Poco::DateTime dayBefore = now - Poco::Timespan(1, 0, 0, 0, 0);
        wxSQLite3Statement st = m_db->PrepareStatement(
            "select COUNT(*) from ACTIVITY WHERE TYPE = ?1 AND DATE BETWEEN ?2 AND ?3;");
        st.Bind(1, type);
        st.Bind(2, Poco::DateTimeFormatter::format(dayBefore,
                                                   Poco::DateTimeFormat::SORTABLE_FORMAT));
        st.Bind(3, Poco::DateTimeFormatter::format(now, Poco::DateTimeFormat::SORTABLE_FORMAT));
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        rs.NextRow();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// ---- Job statistics ----

bool FOOfflineDB::calculateFOJobRecordStatsForPath(const std::string& localPath) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    // The totals are saved in the job's own row, where totalsOfJobs adds them up without looking
    // at OBJECT; its sums therefore show the items as they were when the totals were saved.
    try {
        // One statement: both totals come from the same state of OBJECT.
        wxSQLite3Statement st = m_db->PrepareStatement(
            "update OFFLINEFOLDERS SET "
            "TOTALFILES = (select COUNT(*) FROM OBJECT WHERE LOCALLINKPATH = ?1 AND TYPE = 1), "
            "TOTALSIZE = (select IFNULL(SUM(SIZE), 0) FROM OBJECT WHERE LOCALLINKPATH = ?1 AND "
            "TYPE = 1) WHERE LOCALLINKPATH = ?1;");
        st.Bind(1, localPath);
        st.ExecuteUpdate();
        // Also reached when no job has this local path; the update then changes nothing.
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

bool FOOfflineDB::getFOJobRecordStats(const std::string& localPath, int& files, int& folders,
                                      std::int64_t& size) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    files = 0;
    folders = 0;
    size = 0;
    if (!isOpen())
        return false;
    try {
        // Computed from OBJECT at the time of the call, leaving the saved totals alone. IS yields
        // 0 or 1 even for NULL, so each row counts as either a file or a folder. Two files of 10
        // and 20 bytes and one folder give 2, 1 and 30; the folder's size is left out.
        wxSQLite3Statement st = m_db->PrepareStatement(
            "select IFNULL(SUM(TYPE IS 1), 0), IFNULL(SUM(TYPE IS NOT 1), 0), "
            "IFNULL(SUM(CASE WHEN TYPE IS 1 THEN SIZE END), 0) FROM OBJECT "
            "WHERE LOCALLINKPATH = ?1;");
        st.Bind(1, localPath);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        if (rs.NextRow()) {
            files = rs.GetInt(0, 0);
            folders = rs.GetInt(1, 0);
            size = rs.GetInt64(2, 0);
        }
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

bool FOOfflineDB::totalsOfJobs(const char* syncTypes, int& files, std::int64_t& size) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    files = 0;
    size = 0;
    if (!isOpen())
        return false;
    try {
        // SUM over no rows is NULL, which IFNULL turns into 0, so having no job of these types is
        // a success with zero totals.
        wxSQLite3ResultSet rs = m_db->ExecuteQuery(
            std::string("select IFNULL(SUM(TOTALFILES), 0), IFNULL(SUM(TOTALSIZE), 0) FROM "
                        "OFFLINEFOLDERS WHERE SYNCTYPE IN (") +
            syncTypes + ");");
        if (rs.NextRow()) {
            files = static_cast<int>(rs.GetInt64(0, 0));
            size = rs.GetInt64(1, 0);
        }
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

bool FOOfflineDB::getAllOfflineFOJobRecordStats(int& files, std::int64_t& size) {
    return totalsOfJobs(kNetworkAndRemoteToLocal, files, size);
}

bool FOOfflineDB::getAllBackupFOJobRecordStats(int& files, std::int64_t& size) {
    return totalsOfJobs(kBackups, files, size);
}

} // namespace Sync
} // namespace Orvane
