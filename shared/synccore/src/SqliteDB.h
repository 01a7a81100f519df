// Base class of the system's local databases: owns one SQLite connection and
// the mutex that makes it single-threaded; the subclass creates its schema in
// initDB() and carries every query and update.
//
// Rules for subclasses:
// - Every operation that touches the database locks m_mutex for its whole
//   duration (statement buffer, query, row loop and result-set release), and
//   catches wxSQLite3Exception to log its message and return an empty or
//   false result.
// - SQL built from values never pastes a value into the text. Bind values to
//   a prepared statement (wxSQLite3Statement::Bind), or format them with
//   wxSQLite3StatementBuffer::Format using "%q" inside single quotes ('%q')
//   or "%Q" (which adds the quotes and writes NULL for a null pointer).
//   Never use "%s" for a value: a quote inside it would change the statement.
//   Identifiers (table, column and database names) come from the program,
//   never from outside input.
#pragma once

#include "wxsqlite3.h"

#include <Poco/Mutex.h>

#include <memory>
#include <string>

namespace Orvane {
namespace Misc {

// Update hook that writes one trace line per changed row on the root logger.
class SQLLogCallback : public wxSQLite3Hook {
public:
    SQLLogCallback() {}
    ~SQLLogCallback() override {}
    void UpdateCallback(wxUpdateType type, const std::string& databaseName,
                        const std::string& tableName, int64_t rowid) override;
};

class SqliteDB {
public:
    SqliteDB();
    virtual ~SqliteDB();
    SqliteDB(const SqliteDB&) = delete;
    SqliteDB& operator=(const SqliteDB&) = delete;

    // Creates or upgrades the subclass's tables; runs inside openDB with the
    // mutex held. Answers whether the database is ready.
    virtual bool initDB() = 0;

    // Closes a connection held from before, opens (or creates) the file at
    // path and returns initDB()'s answer. The file and the journal and WAL
    // files beside it are private to the user (0600): a new file is created
    // so, an existing one loses group and other permissions. Failures pass out as exceptions
    // (wxSQLite3Exception, or whatever initDB throws); the mutex is released.
    // The key must be empty: the databases are plain SQLite files.
    bool openDB(const std::string& path, const std::string& key);
    // Closes the connection; does nothing when none is held.
    void closeDB();
    // Opens again the file openDB opened last, as openDB does: a connection
    // whose file went with its disk is of no use once the disk is back.
    bool reopenDB();
    // The file openDB opened last ("" before).
    std::string path() const;
    // Changes the page-encryption key; false when no database is held or the
    // key cannot be changed (logged).
    bool reKey(const std::string& newKey);
    // Runs SQLite's quick check; true only when it answers "ok".
    bool doQuickCheck();

protected:
    // A named savepoint: opened by the constructor, rolled back by the
    // destructor unless released. Nests inside an open transaction. A failed
    // rollback is logged to "Sync" under the owner's name.
    class Savepoint {
    public:
        Savepoint(wxSQLite3Database& db, const char* name, const char* owner);
        ~Savepoint();
        Savepoint(const Savepoint&) = delete;
        Savepoint& operator=(const Savepoint&) = delete;
        void release();

    private:
        wxSQLite3Database& m_db;
        std::string m_name;
        std::string m_owner;
        bool m_open;
    };

    // Called with the mutex held just before the connection is closed or
    // replaced (closeDB, openDB): a subclass that keeps prepared statements
    // finalizes them here, so none outlives the connection it was made on.
    virtual void releaseStatements() {}

    std::shared_ptr<wxSQLite3Database> m_db;
    SQLLogCallback m_logCallback;
    mutable Poco::Mutex m_mutex;
    std::string m_path;
};

} // namespace Misc
} // namespace Orvane
