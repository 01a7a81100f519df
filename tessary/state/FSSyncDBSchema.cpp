// FSSyncDB: tables, schema upgrades, statistics and the integrity check.
#include "FSSyncDB.h"

#include "FSUtil.h"

#include <Poco/Logger.h>
#include <Poco/String.h>

namespace Orvane {
namespace Sync {

namespace {

// The seven tables in creation order, each with every column of the current
// version.
struct TableDef {
    const char* name;
    const char* create;
};

const TableDef kTables[] = {
    {"OBJECT",
     "CREATE TABLE OBJECT (OBJID TEXT primary key, TYPE INTEGER, NAME TEXT, PARENT TEXT, "
     "FULLPATH TEXT, SIZE INTEGER, MODIFIED INTEGER, ATTRIBS TEXT, FLAGS TEXT, FRIENDLY TEXT, "
     "UPDATEDVERSION integer, UPDATEDPEER TEXT, CREATEDVERSION integer, CREATEDPEER TEXT, "
     "ISDELETED integer, SYNCFOLDER TEXT, LOCALPARENT TEXT, LOCALFULLPATH TEXT, FILECRC TEXT, "
     "FILEMOD TEXT, FILEID TEXT, DEFERREDDELETE integer, LOCALMODIFIED integer, LOCALCHANGED integer, "
     "LOCALINODE integer, LOCALCRC TEXT, LOCALHASH TEXT);"},
    {"ACTIVITY",
     "CREATE TABLE ACTIVITY (ITEMID INTEGER PRIMARY KEY AUTOINCREMENT, DATE TEXT, LEVEL INTEGER, "
     "TYPE INTEGER, MESSAGE TEXT, FULLPATH TEXT, FRIENDLY TEXT);"},
    {"SYNCFOLDERS", "CREATE TABLE SYNCFOLDERS (NAME TEXT PRIMARY KEY, STATUSSET TEXT);"},
    {"CONFIG", "CREATE TABLE CONFIG (KEY TEXT, NAME TEXT, VALUE TEXT, PRIMARY KEY(KEY, NAME));"},
    {"VERSION", "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);"},
    {"LIMITPATHS", "CREATE TABLE LIMITPATHS (PATH TEXT PRIMARY KEY, TOTALFILES BIGINT, TOTALSIZE BIGINT);"},
    {"EXTERNALPATHS", "CREATE TABLE EXTERNALPATHS (PATH TEXT PRIMARY KEY);"},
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
    ColumnDef columns[2];
    int columnCount;
    const char* failText;
};

const UpgradeStep kSteps[] = {
    {1, "OBJECT", {{"FILECRC", "TEXT", "''"}, {"FILEMOD", "TEXT", "''"}}, 2,
     "FSSyncDB Exception updating to version 2..."},
    {2, "LIMITPATHS",
     {{"TOTALFILES", "BIGINT DEFAULT 0", "0"}, {"TOTALSIZE", "BIGINT DEFAULT 0", "0"}}, 2,
     "FSSyncDB Exception while adding columns TOTALFILES and TOTALSIZE and updating to version 3..."},
    {3, "OBJECT", {{"FILEID", "TEXT", "''"}, {nullptr, nullptr, nullptr}}, 1,
     "FSSyncDB Exception while adding column FILEID and updating to version 4..."},
    {4, "OBJECT", {{"DEFERREDDELETE", "INTEGER", "0"}, {nullptr, nullptr, nullptr}}, 1,
     "FSSyncDB Exception while adding column DEFERREDDELETE and updating to version 5..."},
    // Rows of older files do not know their file's exact time: 0, and the
    // whole second of MODIFIED decides for them as before.
    {5, "OBJECT", {{"LOCALMODIFIED", "INTEGER", "0"}, {nullptr, nullptr, nullptr}}, 1,
     "FSSyncDB Exception while adding column LOCALMODIFIED and updating to version 6..."},
    // Rows of older files do not know their file's change time and inode:
    // 0, and size and time decide for them until the next scan has read
    // both from the file it finds unchanged.
    {6, "OBJECT", {{"LOCALCHANGED", "INTEGER", "0"}, {"LOCALINODE", "INTEGER", "0"}}, 2,
     "FSSyncDB Exception while adding columns LOCALCHANGED and LOCALINODE and updating to version 7..."},
    // Rows of older files do not know the checksum of their file's content:
    // empty, and any change of the change time or inode counts as an edit
    // for them until the file is next placed or sent.
    {7, "OBJECT", {{"LOCALCRC", "TEXT", "''"}, {nullptr, nullptr, nullptr}}, 1,
     "FSSyncDB Exception while adding column LOCALCRC and updating to version 8..."},
    // Rows of older files know the CRC-32 of their file's content alone:
    // empty, and a file whose modification time moved counts as an edit
    // for them until it is next placed or sent (only the SHA-256 tells the
    // same bytes then); a change of the change time or inode alone is
    // still told by the CRC-32.
    {8, "OBJECT", {{"LOCALHASH", "TEXT", "''"}, {nullptr, nullptr, nullptr}}, 1,
     "FSSyncDB Exception while adding column LOCALHASH and updating to version 9..."},
};

} // namespace

// ---- Construction ----

FSSyncDB::FSSyncDB()
    : m_totalSize(0), m_totalFiles(0), m_ignoredFileCount(0), m_ignoredFilesSize(0),
      m_rootItemCount(0) {}

FSSyncDB::~FSSyncDB() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    writeHeldActivity();
}

bool FSSyncDB::isOpen() const { return m_db && m_db->IsOpen(); }

bool FSSyncDB::hasColumn(const std::string& table, const std::string& column) {
    // The table name is one of the program's own, never outside input.
    wxSQLite3ResultSet rs = m_db->ExecuteQuery("PRAGMA table_info(" + table + ");");
    while (rs.NextRow()) {
        if (Poco::icompare(rs.GetStdString("name"), column) == 0)
            return true;
    }
    return false;
}

// ---- Creation and upgrades ----

bool FSSyncDB::initDB() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        {
            // A new file gets all its tables and its version row at once, or
            // nothing: a half-made file would never open again.
            Savepoint created(*m_db, "fssyncdb_create");
            for (const TableDef& table : kTables) {
                if (m_db->TableExists(table.name))
                    continue;
                m_db->ExecuteUpdate(table.create);
                if (std::string(table.name) == "VERSION" && !setVersionInfo(2, "OK", ""))
                    return false;
            }
            created.release();
        }
        if (doVersionUpdates() != CURRENT_VERSION)
            return false;
        createIndexes();
        updateStats();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

int FSSyncDB::getVersionInfo(std::string& status, std::string& notes) {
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

bool FSSyncDB::setVersionInfo(int version, const std::string& status, const std::string& notes) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        Savepoint sp(*m_db, "fssyncdb_version");
        m_db->ExecuteUpdate("DELETE FROM VERSION;");
        wxSQLite3Statement st =
            m_db->PrepareStatement("INSERT INTO VERSION (VERSIONID, STATUS, NOTES) VALUES (?1, ?2, ?3);");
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

int FSSyncDB::doVersionUpdates() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    std::string status, notes;
    int version = getVersionInfo(status, notes);
    syncLogger().information("FSSyncDB::DB Version is at " + std::to_string(version));
    if (!isOpen())
        return version;

    for (const UpgradeStep& step : kSteps) {
        if (version != step.from)
            continue;
        try {
            // Columns, their old rows' values and the new version go in
            // together: a step is either complete or not there at all.
            Savepoint sp(*m_db, "fssyncdb_upgrade");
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
    return getVersionInfo(status, notes);
}

void FSSyncDB::createIndexes() {
    // Lookups by server path and by local path (and the descendant ranges of
    // local paths) would otherwise read the whole table for every call.
    // Indexes change nothing that a reader of the tables sees. A failure
    // only costs speed: it is logged and the file stays usable.
    try {
        m_db->ExecuteUpdate("CREATE INDEX IF NOT EXISTS OBJECT_FULLPATH ON OBJECT (FULLPATH);");
        m_db->ExecuteUpdate(
            "CREATE INDEX IF NOT EXISTS OBJECT_LOCALFULLPATH ON OBJECT (LOCALFULLPATH);");
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("FSSyncDB could not create the path indexes: " + e.GetMessage());
    }
}

// ---- Statistics ----

void FSSyncDB::updateStats() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return;
    try {
        wxSQLite3ResultSet rs = m_db->ExecuteQuery(
            "SELECT SUM(SIZE) AS SIZEDATA, COUNT(*) AS NUMFILES FROM OBJECT WHERE ISDELETED = 0 "
            "AND TYPE = 1 AND (FLAGS IS NULL OR FLAGS != 'SKIP');");
        if (rs.NextRow()) {
            m_totalSize = rs.GetInt64("SIZEDATA", 0);
            m_totalFiles = rs.GetInt64("NUMFILES", 0);
        }
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
    }
}

void FSSyncDB::setIgnoredFileCount(unsigned long count, bool rootItems) {
    if (rootItems)
        m_rootItemCount = count;
    else
        m_ignoredFileCount = count;
}

std::uint64_t FSSyncDB::getIgnoredFileCount(bool rootItems) const {
    return rootItems ? m_rootItemCount.load() : m_ignoredFileCount.load();
}

void FSSyncDB::setTotalIgnoredFilesSize(unsigned long bytes) { m_ignoredFilesSize = bytes; }

bool FSSyncDB::doQuickCheck() {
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
