// FOOfflineDB: tables, schema upgrades, vacuum and the integrity check.
#include "FOOfflineDB.h"

#include "FSUtil.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Sync {

namespace {

// The four tables in creation order. A new file gets every column of the
// current version at once, except REMOTEDELETE and SENDEMAIL of
// OFFLINEFOLDERS, which the first two upgrade steps add to it as to any file
// of version 1; the columns of a new file therefore stand in this order.
struct TableDef {
    const char* name;
    const char* create;
};

const TableDef kTables[] = {
    {"OBJECT",
     "CREATE TABLE OBJECT (FULLPATH TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT TEXT, "
     "SIZE INTEGER, MODIFIED INTEGER, LOCALLINKPATH TEXT, FILECRC TEXT, FILEMOD TEXT, "
     "LOCALMOD INTEGER, LOCALCHANGED INTEGER, LOCALINODE INTEGER);"},
    {"OFFLINEFOLDERS",
     "CREATE TABLE OFFLINEFOLDERS (LOCALLINKPATH TEXT PRIMARY KEY, REMOTEPATH TEXT, "
     "SYNCTYPE INTEGER, SCHEDULE TEXT, RECURSE TEXT, LASTRUN TEXT, LASTRUNTIMETAKEN TEXT, "
     "TOTALFILES BIGINT, TOTALSIZE BIGINT);"},
    {"ACTIVITY",
     "CREATE TABLE ACTIVITY (ITEMID INTEGER PRIMARY KEY AUTOINCREMENT, DATE TEXT, LEVEL INTEGER, "
     "TYPE INTEGER, MESSAGE TEXT, FULLPATH TEXT, LOCALLINKPATH TEXT, FRIENDLY TEXT);"},
    {"VERSION", "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);"},
};

// One column an upgrade step adds, and the value its old rows receive.
struct ColumnDef {
    const char* name;
    const char* declaration;
    const char* oldRowValue;
};

struct UpgradeStep {
    int from;
    const char* table;
    ColumnDef columns[4];
    int columnCount;
    const char* failText;
};

const ColumnDef kNoColumn = {nullptr, nullptr, nullptr};

const UpgradeStep kSteps[] = {
    {1, "OFFLINEFOLDERS", {{"REMOTEDELETE", "TEXT", "'0'"}, kNoColumn}, 1,
     "OfflineDB Exception updating to version 2..."},
    {2, "OFFLINEFOLDERS", {{"SENDEMAIL", "TEXT", "'0'"}, kNoColumn}, 1,
     "OfflineDB Exception updating to version 3..."},
    {3, "OBJECT", {{"FILECRC", "TEXT", "''"}, {"FILEMOD", "TEXT", "''"}}, 2,
     "OfflineDB Exception updating to version 4..."},
    {4, "ACTIVITY", {{"LOCALLINKPATH", "TEXT", "''"}, kNoColumn}, 1,
     "OfflineDB Exception updating to version 5..."},
    {5, "OFFLINEFOLDERS",
     {{"TOTALFILES", "BIGINT DEFAULT 0", "0"}, {"TOTALSIZE", "BIGINT DEFAULT 0", "0"}}, 2,
     "OfflineDB Exception while adding columns TOTALFILES and TOTALSIZE and updating to "
     "version 6..."},
    {6, "OFFLINEFOLDERS", {{"LASTRUNTIMETAKEN", "TEXT", "'N/A'"}, kNoColumn}, 1,
     "OfflineDB Exception updating to version 7..."},
    // The local state of each file as placed or sent; old rows get 0 (not
    // recorded) and keep being judged by size and FILEMOD until their file
    // is next placed or sent.
    {7, "OBJECT",
     {{"LOCALMOD", "INTEGER", "0"}, {"LOCALCHANGED", "INTEGER", "0"}, {"LOCALINODE", "INTEGER", "0"}}, 3,
     "OfflineDB Exception updating to version 8..."},
    // What tells the job's own folder from whatever else stands at its path
    // (FOOfflineFolderGuard.h).
    {8, "OFFLINEFOLDERS",
     {{"FOLDERID", "TEXT DEFAULT ''", "''"},
      {"FOLDERDEVICE", "INTEGER DEFAULT 0", "0"},
      {"FOLDERINODE", "INTEGER DEFAULT 0", "0"},
      {"FOLDERMOD", "INTEGER DEFAULT 0", "0"}},
     4, "OfflineDB Exception updating to version 9..."},
};

} // namespace

// ---- Creation and upgrades ----

bool FOOfflineDB::initDB() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        {
            // A new file gets all its tables and its version row at once, or
            // nothing. A name already taken (by a table or a view) is not
            // created again.
            Savepoint created(*m_db, "foofflinedb_create");
            for (const TableDef& table : kTables) {
                if (schemaHas(table.name))
                    continue;
                m_db->ExecuteUpdate(table.create);
                if (std::string(table.name) == "VERSION" && !setVersionInfo(1, "OK", ""))
                    return false;
            }
            created.release();
        }
        if (doVersionUpdates() != CURRENT_VERSION)
            return false;
        // Items are read folder by folder (a job's uploads look up their
        // folder's rows each time); without this index every such read scans
        // all item rows. Made only once the file is at the current version,
        // so a newer or broken file is left as it is.
        m_db->ExecuteUpdate("CREATE INDEX IF NOT EXISTS OBJECT_PARENT ON OBJECT (PARENT);");
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

int FOOfflineDB::getVersionInfo(std::string& status, std::string& notes) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return -1;
    try {
        wxSQLite3ResultSet rs = m_db->ExecuteQuery("select * from VERSION;");
        if (!rs.NextRow())
            return -1;
        const int version = rs.GetInt("VERSIONID", 0);
        const std::string s = rs.GetStdString("STATUS");
        const std::string n = rs.GetStdString("NOTES");
        status = s;
        notes = n;
        return version;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return -1;
    }
}

bool FOOfflineDB::setVersionInfo(int version, const std::string& status, const std::string& notes) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        Savepoint sp(*m_db, "foofflinedb_version");
        m_db->ExecuteUpdate("DELETE FROM VERSION;");
        wxSQLite3Statement st = m_db->PrepareStatement(
            "INSERT INTO VERSION (VERSIONID, STATUS, NOTES) VALUES (?1, ?2, ?3);");
        st.Bind(1, version);
        st.Bind(2, status);
        st.Bind(3, notes);
        st.ExecuteUpdate();
        st.Finalize();
        sp.release();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

int FOOfflineDB::doVersionUpdates() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    std::string status, notes;
    int version = getVersionInfo(status, notes);
    syncLogger().information("FOOfflineDB::DB Version is at " + std::to_string(version));
    if (!isOpen())
        return version;

    for (const UpgradeStep& step : kSteps) {
        if (version != step.from)
            continue;
        try {
            // The step's columns, their old rows' values and the new version
            // go in together: a step is either complete or not there at all,
            // so a step that fails (a locked or read-only file) is tried
            // again on the next opening instead of leaving a column missing
            // for good.
            Savepoint sp(*m_db, "foofflinedb_upgrade");
            for (int i = 0; i < step.columnCount; ++i) {
                const ColumnDef& col = step.columns[i];
                if (hasColumn(step.table, col.name))
                    continue;
                // Identifiers and values here are the program's constants.
                m_db->ExecuteUpdate(std::string("Alter table ") + step.table + " ADD " + col.name +
                                    " " + col.declaration + ";");
                m_db->ExecuteUpdate(std::string("update ") + step.table + " SET " + col.name +
                                    " = " + col.oldRowValue + ";");
            }
            std::string missing;
            for (int i = 0; i < step.columnCount; ++i) {
                if (!hasColumn(step.table, step.columns[i].name))
                    missing += std::string(missing.empty() ? "" : ", ") + step.columns[i].name;
            }
            if (!missing.empty()) {
                syncLogger().error(std::string(step.failText) + " column missing from " + step.table + ": " + missing);
                break;
            }
            if (!setVersionInfo(step.from + 1, "OK", "Updated")) {
                syncLogger().error(std::string(step.failText) + " the version could not be written");
                break;
            }
            sp.release();
        } catch (const wxSQLite3Exception& e) {
            syncLogger().error(std::string(step.failText) + e.GetMessage());
            break;
        }
        version = getVersionInfo(status, notes);
    }

    version = getVersionInfo(status, notes);
    if (version != CURRENT_VERSION) {
        syncLogger().error("FOOfflineDB::DB Version is at " + std::to_string(version) +
                           "; Expected version is :" + std::to_string(CURRENT_VERSION));
    }
    return version;
}

// ---- Maintenance ----

bool FOOfflineDB::vacuumAll() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        m_db->ExecuteUpdate("VACUUM;");
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("vacuumAll : " + e.GetMessage());
        return false;
    }
}

bool FOOfflineDB::doQuickCheck() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        wxSQLite3ResultSet rs = m_db->ExecuteQuery("PRAGMA quick_check;");
        std::string result;
        // SQLite names the one result column differently across releases:
        // read it by position.
        while (rs.NextRow())
            result = rs.GetStdString(0);
        syncLogger().trace("DB Quick Check Result: " + result);
        return result == "ok";
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

} // namespace Sync
} // namespace Orvane
