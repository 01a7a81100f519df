#include "SqliteDB.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Misc {

namespace {
const char* const kDbLogger = "UserManager";
}

void SQLLogCallback::UpdateCallback(wxUpdateType type, const std::string& databaseName,
                                    const std::string& tableName, int64_t rowid) {
    std::string action;
    switch (type) {
    case WXSQLITE_HOOK_INSERT: action = "INSERT row "; break;
    case WXSQLITE_HOOK_UPDATE: action = "UPDATE row "; break;
    case WXSQLITE_HOOK_DELETE: action = "DELETE row "; break;
    default: break;
    }
    Poco::Logger::root().trace("SQL:" + action + std::to_string(rowid) + " in table " +
                               tableName + " of database " + databaseName);
}

SqliteDB::SqliteDB() {}

SqliteDB::~SqliteDB() {}

bool SqliteDB::openDB(const std::string& path, const std::string& key) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (m_db)
        m_db->Close();
    m_db = std::make_shared<wxSQLite3Database>();
    m_db->Open(path, key);
    return initDB();
}

void SqliteDB::closeDB() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (m_db) {
        m_db->Close();
        m_db.reset();
    }
}

bool SqliteDB::reKey(const std::string& newKey) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db)
        return false;
    try {
        m_db->ReKey(newKey);
        return true;
    } catch (const wxSQLite3Exception& e) {
        Poco::Logger::get(kDbLogger).error(e.GetMessage());
        return false;
    }
}

bool SqliteDB::doQuickCheck() {
    // Locked as every other use of the connection, so a check can never run
    // alongside another thread's statement or a re-open.
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_db)
        return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("PRAGMA quick_check;");
        wxSQLite3ResultSet resultSet = m_db->ExecuteQuery(sql);
        std::string result;
        // The one result column is named "integrity_check" by older SQLite
        // releases and "quick_check" by newer ones: read it by position.
        while (resultSet.NextRow())
            result = resultSet.GetStdString(0);
        resultSet.Finalize();
        Poco::Logger::get(kDbLogger).trace("DB Quick Check Result: " + result);
        return result == "ok";
    } catch (const wxSQLite3Exception& e) {
        Poco::Logger::get(kDbLogger).error(e.GetMessage());
        return false;
    } catch (...) {
        return false;
    }
}

} // namespace Misc
} // namespace Orvane
