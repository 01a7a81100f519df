#include "SqliteDB.h"

#include <Poco/Logger.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Misc {

namespace {
const char* const kDbLogger = "UserManager";

// Takes group and other permissions off an open file.
void tighten(int fd, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0)
        return;
    if (::fchmod(fd, st.st_mode & 0700) != 0)
        Poco::Logger::get(kDbLogger).warning("Cannot make " + path + " private: " +
                                             std::strerror(errno));
}

// The databases hold the user's file list and settings: only the user may
// read them. SQLite creates a database file with the umask's mode and gives
// its journal, WAL and shared-memory files the mode of the database file, so
// the database file is created 0600 here before SQLite opens it, and one
// that exists already (with its companion files) loses group and other
// permissions. In-memory, temporary and URI databases have no file of their
// own to prepare. A file that cannot be created is left to SQLite to report.
void makeDatabaseFilesPrivate(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.compare(0, 5, "file:") == 0)
        return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0)
        return;
    tighten(fd, path);
    ::close(fd);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string companion = path + suffix;
        const int cfd = ::open(companion.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (cfd < 0)
            continue;
        tighten(cfd, companion);
        ::close(cfd);
    }
}
} // namespace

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
    releaseStatements();
    if (m_db)
        m_db->Close();
    m_path = path;
    m_db = std::make_shared<wxSQLite3Database>();
    // A key is refused by Open before any file is touched; leave it so.
    if (key.empty())
        makeDatabaseFilesPrivate(path);
    m_db->Open(path, key);
    return initDB();
}

void SqliteDB::closeDB() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    releaseStatements();
    if (m_db) {
        m_db->Close();
        m_db.reset();
    }
}

bool SqliteDB::reopenDB() {
    std::string last;
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        last = m_path;
    }
    if (last.empty())
        return false;
    return openDB(last, "");
}

std::string SqliteDB::path() const {
    Poco::Mutex::ScopedLock lock(m_mutex);
    return m_path;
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

namespace Orvane {
namespace Misc {

SqliteDB::Savepoint::Savepoint(wxSQLite3Database& db, const char* name, const char* owner)
    : m_db(db), m_name(name), m_owner(owner), m_open(false) {
    m_db.ExecuteUpdate("SAVEPOINT " + m_name);
    m_open = true;
}

SqliteDB::Savepoint::~Savepoint() {
    if (!m_open)
        return;
    try {
        m_db.ExecuteUpdate("ROLLBACK TO " + m_name);
        m_db.ExecuteUpdate("RELEASE " + m_name);
    } catch (const wxSQLite3Exception& e) {
        // SQLite may already have rolled the transaction back on its own
        // (for example after a full disk); nothing of it is left to undo.
        Poco::Logger::get("Sync").error(m_owner + " rollback of " + m_name + " failed: " + e.GetMessage());
    }
}

void SqliteDB::Savepoint::release() {
    m_db.ExecuteUpdate("RELEASE " + m_name);
    m_open = false;
}

} // namespace Misc
} // namespace Orvane
