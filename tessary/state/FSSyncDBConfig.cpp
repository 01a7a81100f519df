// FSSyncDB: configuration values (CONFIG), the sync-folder list
// (SYNCFOLDERS), limit paths (LIMITPATHS), external paths (EXTERNALPATHS),
// the resets and the path conversions.
#include "FSSyncDB.h"

#include "FSUtil.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

namespace Orvane {
namespace Sync {

namespace {

// These two names are the only texts joined into SQL in this file: SQLite cannot bind a table name
// as a parameter, so pathTableName picks one of them and the statement is built around it.
const char* const kLimitPathsTable = "LIMITPATHS";
const char* const kExternalPathsTable = "EXTERNALPATHS";

const char* const kTeamFolderMismatch =
    "Team Folder available locally is not matching Server configured, Sync needs restart";

} // namespace

// ---- CONFIG ----

std::string FSSyncDB::getConfigValue(const std::string& section, const std::string& name,
                                     const std::string& defaultValue) {
    // Poco::Mutex is recursive, so a method that already holds m_mutex may call another one that
    // locks it again, as updateExternalPaths and updateSyncFolderList do. A non-recursive mutex
    // here would deadlock those calls.
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return defaultValue;
    try {
        wxSQLite3Statement st =
            m_db->PrepareStatement("select VALUE from CONFIG where KEY = ?1 and NAME = ?2;");
        st.Bind(1, section);
        st.Bind(2, name);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        // The default stands in for a missing row, a closed database and a failed query alike. A
        // caller that must tell a stored value from the default has to ask doesConfigExist.
        if (rs.NextRow())
            return rs.GetStdString(0);
        return defaultValue;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return defaultValue;
    }
}

bool FSSyncDB::doesConfigExist(const std::string& section, const std::string& name) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        wxSQLite3Statement st =
            m_db->PrepareStatement("select 1 from CONFIG where KEY = ?1 and NAME = ?2;");
        st.Bind(1, section);
        st.Bind(2, name);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        return rs.NextRow();
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// Stores one row through setConfigValues and drops its result, so a failed write shows only in the
// log. Callers that must know whether the value was stored use setConfigValues.
void FSSyncDB::setConfigValue(const std::string& section, const std::string& name,
                              const std::string& value) {
    setConfigValues(section, {{name, value}});
}

void FSSyncDB::deleteConfigValue(const std::string& section, const std::string& name) {
    deleteConfigValues(section, {name});
}

// Hands out a statement that is prepared on first use and then kept for the life of the
// connection. The caller must hold m_mutex and have checked isOpen(), since m_db is used
// unchecked. The returned reference points into m_configWrites, so it must not be used after
// releaseStatements has emptied the slots.
wxSQLite3Statement& FSSyncDB::configWrite(ConfigWrite which) {
    // Indexed by the value of ConfigWrite, so the order here must follow that enum. ?1 is KEY and
    // ?2 is NAME in all three texts, and ?3 is VALUE where there is one.
    static const char* const kSql[kConfigWriteCount] = {
        "update CONFIG set VALUE = ?3 where KEY = ?1 and NAME = ?2;",
        "insert into CONFIG (KEY, NAME, VALUE) values (?1, ?2, ?3);",
        "delete from CONFIG where KEY = ?1 and NAME = ?2;",
    };
    KeptStatement& kept = m_configWrites[static_cast<int>(which)];
    if (!kept.prepared) {
        kept.statement = m_db->PrepareStatement(kSql[static_cast<int>(which)]);
        // Set only after the preparation has returned. If PrepareStatement throws, the slot still
        // counts as unprepared and the next call tries again.
        kept.prepared = true;
    }
    return kept.statement;
}

// Updates each row and inserts those that were not there. An empty list succeeds without touching
// the file, but only on an open database. When a name occurs twice the last value wins: for
// {"a","1"}, {"a","2"} the first pass inserts or updates "1" and the second updates it to "2".
bool FSSyncDB::setConfigValues(const std::string& section,
                               const std::vector<std::pair<std::string, std::string>>& rows) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    if (rows.empty())
        return true;
    try {
        // One row needs no transaction around it: the update that finds no
        // row writes nothing, and the insert is its own.
        std::optional<Savepoint> sp;
        if (rows.size() > 1)
            sp.emplace(*m_db, "fssyncdb_configrows");
        // The update and the insert live in different slots of m_configWrites, so this reference
        // stays valid while the loop below prepares the insert on first need.
        wxSQLite3Statement& update = configWrite(ConfigWrite::Update);
        for (const auto& [name, value] : rows) {
            update.Bind(1, section);
            update.Bind(2, name);
            update.Bind(3, value);
            const int updated = update.ExecuteUpdate();
            // SQLite counts the rows an update matched, not those whose value differed. Writing
            // "5" over a stored "5" therefore gives 1 and no insert follows; 0 means that no row
            // has this KEY and NAME.
            if (updated == 0) {
                wxSQLite3Statement& insert = configWrite(ConfigWrite::Insert);
                insert.Bind(1, section);
                insert.Bind(2, name);
                insert.Bind(3, value);
                insert.ExecuteUpdate();
            }
        }
        // Reached only when every row has been written. An exception leaves the block before this
        // point, and the caller gets false.
        if (sp)
            sp->release();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// Deletes the named rows of one section, as one unit when there are several. A name that has no
// row is no error: its delete matches nothing and the result is still true, so true means "none of
// them is there now", not "all of them were there".
bool FSSyncDB::deleteConfigValues(const std::string& section, const std::vector<std::string>& names) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    if (names.empty())
        return true;
    try {
        std::optional<Savepoint> sp;
        if (names.size() > 1)
            sp.emplace(*m_db, "fssyncdb_configdrop");
        wxSQLite3Statement& st = configWrite(ConfigWrite::Delete);
        for (const std::string& name : names) {
            st.Bind(1, section);
            st.Bind(2, name);
            st.ExecuteUpdate();
        }
        if (sp)
            sp->release();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// ---- Resets ----

std::vector<std::pair<std::string, std::string>> FSSyncDB::getConfigValues(const std::string& section) {
    std::vector<std::pair<std::string, std::string>> values;
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return values;
    try {
        wxSQLite3Statement st = m_db->PrepareStatement("select NAME, VALUE from CONFIG where KEY = ?1 order by NAME;");
        st.Bind(1, section);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        // Rows come back as (NAME, VALUE) pairs in NAME order. If reading fails part way, the
        // pairs collected so far are dropped below, so the caller sees a full list or an empty
        // one. An empty list does not tell a failure from a section without rows.
        while (rs.NextRow())
            values.emplace_back(rs.GetStdString(0), rs.GetStdString(1));
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        values.clear();
    }
    return values;
}

// Empties the sync tables and, unless keepConfig is set, all of CONFIG. The counters go to zero
// even when no database is open. LIMITPATHS is not touched.
void FSSyncDB::resetSyncData(bool keepConfig) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    m_totalSize = 0;
    m_totalFiles = 0;
    m_ignoredFileCount = 0;
    m_ignoredFilesSize = 0;
    if (!isOpen())
        return;
    // Held activity entries are dealt with before the deletes below. If they reached the table
    // later, old entries would turn up again in the emptied ACTIVITY.
    writeHeldActivity();
    activityRowsRemoved();
    // Held-back server records and the uploads not yet recorded belong to
    // the records that go.
    const char* statements[] = {"delete from ACTIVITY;", "delete from OBJECT;",
                                "delete from SYNCFOLDERS;", "delete from EXTERNALPATHS;",
                                "delete from CONFIG where KEY = 'HELDRECORD';",
                                "delete from CONFIG where KEY = 'SENTFILE';", "delete from CONFIG;"};
    // The order of the list matters: its last entry clears the whole of CONFIG, and a count of 6
    // stops just before it. A new statement that must run in both cases has to go before that last
    // one, with both counts raised by one.
    const int n = keepConfig ? 6 : 7;
    for (int i = 0; i < n; ++i) {
        // Each statement has its own try block, so one that fails, for instance on a table that
        // does not exist, is logged and the rest still run. There is no transaction around them,
        // and a failure can leave some tables emptied and others not.
        try {
            m_db->ExecuteUpdate(statements[i]);
        } catch (const wxSQLite3Exception& e) {
            syncLogger().error(e.GetMessage());
        }
    }
}

// Clears every section of CONFIG, including the HELDRECORD and SENTFILE rows, while the sync
// records and folder rows that may go with them stay.
void FSSyncDB::resetConfigData() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return;
    try {
        m_db->ExecuteUpdate("delete from CONFIG;");
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
    }
}

// ---- LIMITPATHS ----

void FSSyncDB::addLimitPaths(const std::vector<std::string>& paths) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return;
    try {
        // Without the table there is nothing to add to, and the call ends without a log entry. The
        // inserts below are not grouped: if one fails, the paths before it stay stored and those
        // after it are not tried.
        if (!m_db->TableExists(kLimitPathsTable))
            return;
        // A path stored already is left as it is; the rest still go in.
        wxSQLite3Statement st =
            m_db->PrepareStatement("insert or ignore into LIMITPATHS (PATH) values (?1);");
        for (const std::string& path : paths) {
            st.Bind(1, path);
            st.ExecuteUpdate();
        }
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
    }
}

void FSSyncDB::clearAllLimitPaths() { clearPathTable(PathTable::Limit); }

void FSSyncDB::getLimitPaths(std::vector<std::string>& paths) {
    readPathTable(PathTable::Limit, paths);
}

// Reads the totals stored with a limit path; it does not work them out from OBJECT. A path without
// a row, or one whose totals are still NULL, gives 0 and 0, and so does an error, because both
// outputs are cleared first.
void FSSyncDB::getStatsForLimitFolder(const std::string& path, std::int64_t& files,
                                      std::int64_t& size) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    files = 0;
    size = 0;
    if (!isOpen())
        return;
    try {
        wxSQLite3Statement st = m_db->PrepareStatement(
            "select TOTALFILES, TOTALSIZE from LIMITPATHS WHERE PATH = ?1;");
        st.Bind(1, path);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        if (rs.NextRow()) {
            files = rs.GetInt64("TOTALFILES", 0);
            size = rs.GetInt64("TOTALSIZE", 0);
        }
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
    }
}

void FSSyncDB::calculateStatsForSyncFolder(const std::string& path, int& files, int& folders,
                                           std::int64_t& size) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    files = 0;
    folders = 0;
    size = 0;
    if (!isOpen())
        return;
    try {
        // Records in the folder itself or anywhere below it, matched exactly.
        std::string low, high;
        // PARENT equal to the path finds the direct children, and the range finds everything
        // deeper. For "/a" the range is "/a/" up to "/a0": PARENT "/a/b" lies inside it, while
        // "/ab" lies outside, since "b" sorts after "0".
        prefixRange(path, low, high);
        // FLAGS needs the NULL test of its own: in SQL, NULL != 'SKIP' is not true, and rows
        // without flags would be left out of the totals.
        wxSQLite3Statement st = m_db->PrepareStatement(
            "select TYPE, SIZE FROM OBJECT WHERE (PARENT = ?1 OR (PARENT >= ?2 AND PARENT < ?3)) "
            "AND ISDELETED = 0 AND (FLAGS IS NULL OR FLAGS != 'SKIP');");
        st.Bind(1, path);
        st.Bind(2, low);
        st.Bind(3, high);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        while (rs.NextRow()) {
            // TYPE 1 counts as a file and adds its size; every other value, NULL included, counts
            // as a folder. The folder asked about is not in its own count, as its row has the
            // folder above it as PARENT.
            if (rs.GetInt(0, 0) == 1) {
                ++files;
                size += rs.GetInt64(1, 0);
            } else {
                ++folders;
            }
        }
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
    }
}

// ---- EXTERNALPATHS ----

bool FSSyncDB::doesExternalPathExist(const std::string& path) {
    return pathTableHas(PathTable::External, path);
}

void FSSyncDB::getExternalPaths(std::vector<std::string>& paths) {
    readPathTable(PathTable::External, paths);
}

// Makes the table hold exactly the given paths: missing ones are inserted first, then stored ones
// that are not in the list are deleted. An empty list therefore empties the table. The steps are
// not one transaction.
void FSSyncDB::updateExternalPaths(const std::vector<std::string>& paths) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return;
    try {
        if (!m_db->TableExists(kExternalPathsTable))
            return;
        for (const std::string& path : paths) {
            // Asked afresh for each path, so a path given twice is inserted once: the second round
            // already finds the row of the first. The nested call locks m_mutex again.
            if (doesExternalPathExist(path))
                continue;
            wxSQLite3Statement st =
                m_db->PrepareStatement("insert into EXTERNALPATHS (PATH) values (?1);");
            st.Bind(1, path);
            st.ExecuteUpdate();
        }
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        // A failed insert ends the call before any delete, so the old paths stay in place when the
        // new ones could not be stored.
        return;
    }
    std::vector<std::string> stored;
    getExternalPaths(stored);
    for (const std::string& path : stored) {
        // Compared byte by byte, so "/x" and "/x/" are two different paths. The list is searched
        // once per stored path, which costs the product of the two lengths.
        if (std::find(paths.begin(), paths.end(), path) != paths.end())
            continue;
        try {
            wxSQLite3Statement st = m_db->PrepareStatement("DELETE FROM EXTERNALPATHS WHERE PATH = ?1;");
            st.Bind(1, path);
            st.ExecuteUpdate();
        } catch (const wxSQLite3Exception& e) {
            syncLogger().error(e.GetMessage());
        }
    }
}

void FSSyncDB::clearAllExternalPaths() { clearPathTable(PathTable::External); }

// ---- Path tables (LIMITPATHS, EXTERNALPATHS) ----

const char* FSSyncDB::pathTableName(PathTable table) {
    return table == PathTable::Limit ? kLimitPathsTable : kExternalPathsTable;
}

void FSSyncDB::clearPathTable(PathTable table) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return;
    try {
        m_db->ExecuteUpdate(std::string("DELETE FROM ") + pathTableName(table) + ";");
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
    }
}

// Appends to paths without clearing it, so the caller passes an empty list if it wants just the
// stored ones. Rows read before an error stay in the list, and the caller is not told of the
// error.
void FSSyncDB::readPathTable(PathTable table, std::vector<std::string>& paths) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return;
    try {
        const std::string name = pathTableName(table);
        if (!m_db->TableExists(name))
            return;
        wxSQLite3ResultSet rs = m_db->ExecuteQuery("select PATH FROM " + name + ";");
        while (rs.NextRow())
            paths.push_back(rs.GetStdString(0));
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
    }
}

// False has several meanings here: no such path, no such table, a closed database or a failed
// query.
bool FSSyncDB::pathTableHas(PathTable table, const std::string& path) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        const std::string name = pathTableName(table);
        if (!m_db->TableExists(name))
            return false;
        wxSQLite3Statement st =
            m_db->PrepareStatement("select 1 FROM " + name + " WHERE PATH = ?1;");
        st.Bind(1, path);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        return rs.NextRow();
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// ---- SYNCFOLDERS ----

bool FSSyncDB::getSyncFolders(std::vector<std::string>& folders) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        wxSQLite3ResultSet rs = m_db->ExecuteQuery("select NAME FROM SYNCFOLDERS;");
        // Names are appended, not assigned. The result separates "no folders" from "could not
        // read", which updateSyncFolderList relies on before it removes anything.
        while (rs.NextRow())
            folders.push_back(rs.GetStdString(0));
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// Compares the server's folders with SYNCFOLDERS. Folders that are new or whose status set differs
// go into report for a pass; stored folders missing from records lose their row and their sync
// records. So records must be the complete server list: an empty one drops every stored folder. On
// false, report may already hold entries. The method sets message only on a team folder mismatch
// and does not clear it otherwise.
bool FSSyncDB::updateSyncFolderList(const RecordList& records, FolderReport& report,
                                    const std::string& teamAccount, std::string& message) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    Poco::Logger& log = syncLogger();

    // Server side: which offered folders need a pass.
    std::set<std::string> serverNames;
    for (const RecordPtr& record : records) {
        if (!record)
            continue;
        const std::string name = record->get("name");
        // Noted before the account check below. A team folder of another account is not reported
        // for a pass, but it still counts as offered, so its local rows survive the removal
        // further down.
        serverNames.insert(name);
        const std::string statusSet = record->get("statusset");
        const bool skipDetect = record->get("skipdetect") == "1";
        const std::string folderAccount = record->get("teamfolderaccount");
        const std::string teamFolder = record->get("teamfolder", "0");

        if (teamFolder == "1" && folderAccount != teamAccount) {
            message = kTeamFolderMismatch;
            log.trace("FSSyncDB team folder " + name + " belongs to account '" + folderAccount +
                      "', configured account is '" + teamAccount + "'");
            continue;
        }
        try {
            wxSQLite3Statement st =
                m_db->PrepareStatement("select STATUSSET FROM SYNCFOLDERS WHERE NAME = ?1;");
            st.Bind(1, name);
            wxSQLite3ResultSet rs = st.ExecuteQuery();
            const std::string flag = skipDetect ? "1" : "0";
            if (rs.NextRow()) {
                const std::string stored = rs.GetStdString(0);
                // The status sets are compared as plain text. Equal text means that nothing has to
                // be fetched; any difference, even one of spelling, costs a pass. skipDetect does
                // not affect the choice, it is only handed on in report.
                if (stored == statusSet) {
                    log.trace("FSSyncDB sync folder " + name + " is up to date at '" + stored +
                              "' (skipdetect " + flag + ", teamfolder " + teamFolder +
                              ", account '" + folderAccount + "')");
                } else {
                    log.trace("FSSyncDB sync folder " + name + " changed from '" + stored +
                              "' (skipdetect " + flag + ")");
                    report.emplace_back(name, skipDetect);
                }
            } else {
                log.trace("FSSyncDB sync folder " + name + " has no stored status set (skipdetect " +
                          flag + ")");
                report.emplace_back(name, skipDetect);
            }
        } catch (const wxSQLite3Exception& e) {
            log.error(e.GetMessage());
            return false;
        }
    }

    // Local side: stored folders the server no longer offers lose their row
    // and every sync record, together.
    std::vector<std::string> stored;
    // An unread list must not be taken for a short one, so a failure ends here before any removal.
    if (!getSyncFolders(stored))
        return false;
    for (const std::string& name : stored) {
        if (serverNames.count(name))
            continue;
        try {
            // One savepoint per folder: if the third of five removals fails, the first two stay
            // done and the call returns false.
            Savepoint sp(*m_db, "fssyncdb_dropfolder");
            wxSQLite3Statement folder =
                m_db->PrepareStatement("delete FROM SYNCFOLDERS WHERE NAME = ?1;");
            folder.Bind(1, name);
            folder.ExecuteUpdate();
            folder.Finalize();
            wxSQLite3Statement objects =
                m_db->PrepareStatement("delete FROM OBJECT WHERE SYNCFOLDER = ?1;");
            objects.Bind(1, name);
            objects.ExecuteUpdate();
            objects.Finalize();
            sp.release();
            log.trace("FSSyncDB sync folder " + name + " is no longer offered; removed");
        } catch (const wxSQLite3Exception& e) {
            log.error(e.GetMessage());
            return false;
        }
        // Called after the folder's savepoint has been released, once for each folder that was
        // dropped.
        updateStats();
    }
    return true;
}

// ---- Path conversions ----

std::string FSSyncDB::convertToStdPath(const std::string& path) { return path; }

// Stored paths and native paths have the same form here, so this conversion and those beside it
// hand the text back unchanged. The record code still calls them wherever a path enters or leaves
// the database, which keeps the places of conversion in one set of functions.
std::string FSSyncDB::convertFromStdPath(const std::string& path) { return path; }

std::string FSSyncDB::convertToNativePath(const std::string& path) { return path; }

// Takes temporaries, such as the column texts in readRecord, and moves them on instead of copying
// them.
std::string FSSyncDB::convertToNativePath(std::string&& path) { return std::move(path); }

// Turns every backslash into a slash, wherever it stands: "a\b\c" becomes "a/b/c".
std::string FSSyncDB::convertToLinuxPath(const std::string& path) {
    std::string out = path;
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The opposite replacement of convertToLinuxPath. A path that mixes both separators does not
// survive the round trip: "a\b/c" becomes "a\b\c", and that goes back as "a/b/c".
std::string FSSyncDB::convertToWin32Path(const std::string& path) {
    std::string out = path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

} // namespace Sync
} // namespace Orvane
