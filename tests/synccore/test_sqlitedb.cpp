/*
 * Drives the SQLite base class through a small derived class with one CONFIG table, using real
 * files in temporary folders. openDB() opens the connection, runs the derived initDB() and returns
 * its result; the tests then judge the outcome by reading the file with the raw SQLite API,
 * capturing log lines or looking at file modes. The connection and its mutex live in the base
 * class, and the derived class hands them out so that tests can watch a connection after it was
 * replaced or closed. Two tests use a second thread, one for the mutex and one for a write lock.
 */
#include "common/EventLimit.h"
#include "SqliteDB.h"
#include "sqlite_test_support.h"
#include "BusyWaitWatch.h"
#include "common/ScopedUmask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

using sqlite_test::LogCapture;
using sqlite_test::TempDir;

namespace {

// A small database in the way the system's databases use the base class.
class ConfigDB : public Orvane::Misc::SqliteDB {
public:
    // Runs inside openDB(). Poco::Mutex is recursive, so taking it here also works when the
    // calling thread already holds it.
    bool initDB() override {
        Poco::Mutex::ScopedLock lock(m_mutex);
        ++initCalls;
        // "if not exists" lets the same call serve a new file and one that already has the table,
        // whose rows are then kept.
        m_db->ExecuteUpdate("create table if not exists CONFIG (NAME text primary key, VALUE text)");
        return initResult;
    }

    // Turns a database exception into false, so that a test can assert on it directly. NAME is the
    // primary key, so writing a name again replaces its row and leaves count() as it was. The
    // database must be open, as m_db is used without a null check.
    bool setValue(const std::string& name, const std::string& value) {
        Poco::Mutex::ScopedLock lock(m_mutex);
        try {
            wxSQLite3StatementBuffer sql;
            // %q doubles single quotes: "it's" goes into the statement as "it''s" and is stored as
            // "it's" again.
            sql.Format("insert or replace into CONFIG (NAME, VALUE) values ('%q', '%q')",
                       name.c_str(), value.c_str());
            m_db->ExecuteUpdate(sql);
            return true;
        } catch (const wxSQLite3Exception&) {
            return false;
        }
    }

    int count() {
        Poco::Mutex::ScopedLock lock(m_mutex);
        return m_db->ExecuteScalar("select count(*) from CONFIG");
    }

    // Gives a shared pointer, so a caller can keep the connection object alive after the base
    // class has dropped it. After closeDB() it is null.
    std::shared_ptr<wxSQLite3Database> database() { return m_db; }
    Orvane::Misc::SQLLogCallback& logCallback() { return m_logCallback; }
    Poco::Mutex& mutex() { return m_mutex; }

    int initCalls = 0;
    // Set before openDB() to choose what initDB() reports; the table is created either way.
    bool initResult = true;
};

TEST(SqliteDBBase, OpenWithEmptyKeyCreatesPlainDatabase) {
    TempDir dir;
    const std::string path = dir.file("syncclient.db");
    {
        // The inner scope ends the object's life before the file is read as plain bytes.
        ConfigDB db;
        EXPECT_TRUE(db.openDB(path, ""));
        EXPECT_EQ(1, db.initCalls);
        EXPECT_TRUE(db.setValue("url", "https://example.invalid/it's"));
        db.closeDB();
    }
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    in.read(header, sizeof(header));
    // The header is 15 characters and a zero byte. The explicit length 16 keeps that zero in the
    // string being compared.
    EXPECT_EQ(std::string("SQLite format 3\0", 16), std::string(header, 16));

    // Any SQLite client reads it.
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(raw, "select VALUE from CONFIG where NAME = 'url'", -1,
                                            &stmt, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
    EXPECT_STREQ("https://example.invalid/it's",
                 reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    // The column text belongs to the statement, so it is compared before this call. The statement
    // goes before the connection, since sqlite3_close() refuses while one is open.
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
}

TEST(SqliteDBBase, SecondOpenClosesFirstAndReturnsSecondInit) {
    TempDir dir;
    ConfigDB db;
    EXPECT_TRUE(db.openDB(dir.file("a.db"), ""));
    // Holding the first connection allows the IsOpen() check later, and keeps its address from
    // being reused, which would spoil the comparison of the two pointers.
    std::shared_ptr<wxSQLite3Database> first = db.database();
    db.initResult = false;
    // A false result from initDB() is passed on, but the new connection stays open.
    EXPECT_FALSE(db.openDB(dir.file("b.db"), ""));
    EXPECT_EQ(2, db.initCalls);
    EXPECT_FALSE(first->IsOpen());
    EXPECT_NE(first, db.database());
    EXPECT_TRUE(db.database()->IsOpen());
}

TEST(SqliteDBBase, OpenInMissingFolderThrowsAndReleasesTheMutex) {
    TempDir dir;
    ConfigDB db;
    try {
        db.openDB(dir.file("no/such/folder/syncclient.db"), "");
        FAIL() << "opened a database in a missing folder";
    } catch (const wxSQLite3Exception& e) {
        EXPECT_EQ(SQLITE_CANTOPEN, e.GetErrorCode());
    }
    EXPECT_EQ(0, db.initCalls);

    // Another thread can use the object at once.
    auto other = std::async(std::launch::async, [&] {
        // Because the mutex is recursive, the thread that ran the failed open could lock it again
        // even if it were still held. A second thread shows that it was released.
        return db.openDB(dir.file("syncclient.db"), "") && db.setValue("k", "v");
    });
    ASSERT_EQ(std::future_status::ready, other.wait_for(EVENT_LIMIT));
    EXPECT_TRUE(other.get());
    EXPECT_EQ(1, db.count());
}

TEST(SqliteDBBase, KeyIsRefused) {
    TempDir dir;
    ConfigDB db;
    EXPECT_THROW(db.openDB(dir.file("k.db"), "secret"), wxSQLite3Exception);
    EXPECT_FALSE(std::filesystem::exists(dir.file("k.db")));
    // The mutex is free again.
    EXPECT_TRUE(db.mutex().tryLock());
    db.mutex().unlock();
}

TEST(SqliteDBBase, CloseAndReKeyWithoutDatabase) {
    TempDir dir;
    ConfigDB db;
    db.closeDB();
    db.closeDB();
    EXPECT_FALSE(db.reKey("new"));
    EXPECT_FALSE(db.doQuickCheck());

    ASSERT_TRUE(db.openDB(dir.file("r.db"), ""));
    {
        LogCapture capture(Poco::Logger::get("UserManager"));
        // Without encryption support reKey() reports through the log and its result, not by an
        // exception.
        EXPECT_FALSE(db.reKey("new"));
        EXPECT_TRUE(capture.channel().contains(
            "WXSQLITE_ERROR[1000]: Encryption support not available"));
    }
    db.closeDB();
    EXPECT_EQ(nullptr, db.database());
    db.closeDB();
}

TEST(SqliteDBBase, QuickCheckOnSoundAndDamagedFiles) {
    TempDir dir;
    const std::string path = dir.file("check.db");
    ConfigDB db;
    ASSERT_TRUE(db.openDB(path, ""));
    // 2000 values of 200 bytes are 400,000 bytes, about 98 pages of 4096, so the file is well over
    // the 12 pages needed below.
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(db.setValue("key" + std::to_string(i), std::string(200, 'v')));
    {
        LogCapture capture(Poco::Logger::get("UserManager"));
        EXPECT_TRUE(db.doQuickCheck());
        EXPECT_TRUE(capture.channel().contains("DB Quick Check Result: ok"));
    }
    db.closeDB();

    // Overwrite a run of pages past the first (the schema stays readable).
    const std::streamoff pageSize = 4096;
    ASSERT_GT(std::filesystem::file_size(path), static_cast<uintmax_t>(12 * pageSize));
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // The junk covers bytes 16,384 to 40,959, which are pages 5 to 10. Opening with both in
        // and out keeps the rest of the file.
        f.seekp(4 * pageSize);
        std::string junk(static_cast<size_t>(6 * pageSize), '\xA5');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    ConfigDB damaged;
    ASSERT_TRUE(damaged.openDB(path, ""));
    LogCapture capture(Poco::Logger::get("UserManager"));
    EXPECT_FALSE(damaged.doQuickCheck());
    // Damage may show up as a result line of the check or as an SQLITE_CORRUPT error, so either
    // one counts.
    bool logged = false;
    for (const auto& line : capture.channel().lines())
        logged = logged || line.rfind("DB Quick Check Result: ", 0) == 0 ||
                 line.find("SQLITE_CORRUPT") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(SqliteDBBase, WriteLockOfAnotherConnectionIsWaitedOut) {
    sqlite_test::BusyWaitWatch watch;
    TempDir dir;
    const std::string path = dir.file("busy.db");
    ConfigDB db;
    ASSERT_TRUE(db.openDB(path, ""));

    wxSQLite3Database other;
    other.Open(path);
    other.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
    other.ExecuteUpdate("insert into CONFIG values ('other', '1')");
    // The lock goes once the write has waited for it for a second.
    std::atomic<bool> writeOver{false}, released{false};
    std::thread release([&] {
        // The second argument reports that the write is over, so this thread need not wait for a
        // full second of sleep if the write gives up early.
        watch.awaitSlept(std::chrono::seconds(1), [&] { return writeOver.load(); });
        // Set before the commit: the write can succeed only after the commit, so a write that
        // waited is sure to find the flag set.
        released = true;
        other.Commit();
    });
    bool written = db.setValue("mine", "2");
    // Copied before writeOver is set, because writeOver can itself let the other thread go on and
    // set released.
    const bool releasedBefore = released;
    writeOver = true;
    release.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(releasedBefore) << "the write did not wait for the lock";
    EXPECT_GE(watch.slept(), std::chrono::seconds(1));
    EXPECT_EQ(2, db.count());
}

TEST(SqliteDBBase, LogCallbackWritesOneLinePerRow) {
    TempDir dir;
    ConfigDB db;
    ASSERT_TRUE(db.openDB(dir.file("log.db"), ""));
    auto conn = db.database();
    conn->ExecuteUpdate("create table ACTIVITY (MSG text)");
    LogCapture capture(Poco::Logger::root());
    conn->SetUpdateHook(&db.logCallback());
    // The explicit rowid fixes the number expected in the log lines.
    conn->ExecuteUpdate("insert into ACTIVITY (rowid, MSG) values (42, 'a')");
    conn->ExecuteUpdate("update ACTIVITY set MSG = 'b' where rowid = 42");
    conn->ExecuteUpdate("delete from ACTIVITY where rowid = 42");
    // Removing the hook keeps row 43 out of the log; the whole list is compared, so an extra line
    // would fail.
    conn->SetUpdateHook(nullptr);
    conn->ExecuteUpdate("insert into ACTIVITY (rowid, MSG) values (43, 'quiet')");
    EXPECT_EQ((std::vector<std::string>{"SQL:INSERT row 42 in table ACTIVITY of database main",
                                        "SQL:UPDATE row 42 in table ACTIVITY of database main",
                                        "SQL:DELETE row 42 in table ACTIVITY of database main"}),
              capture.channel().lines());

    LogCapture again(Poco::Logger::root());
    // A type that is none of the three above gives a line without an operation or the word "row",
    // just the id 7.
    db.logCallback().UpdateCallback(static_cast<wxSQLite3Hook::wxUpdateType>(1), "main", "X", 7);
    EXPECT_EQ(std::vector<std::string>{"SQL:7 in table X of database main"}, again.channel().lines());
}

} // namespace

// The database and the rollback journal SQLite makes beside it during a
// write are private to the user, although the umask would let others read.
TEST(SqliteDBBase, NewDatabaseAndItsJournalArePrivate) {
    ScopedUmask umask022(022);
    TempDir dir;
    const std::string path = dir.file("syncclient.db");
    ConfigDB db;
    ASSERT_TRUE(db.openDB(path, ""));
    EXPECT_EQ(0600, permissionsOf(path));

    auto conn = db.database();
    conn->ExecuteQuery("PRAGMA journal_mode=DELETE").Finalize();
    // In DELETE mode the journal exists while a write transaction is open, so its mode is read
    // before Commit() removes it.
    conn->Begin();
    conn->ExecuteUpdate("insert into CONFIG values ('k', 'v')");
    const std::string journal = path + "-journal";
    ASSERT_TRUE(std::filesystem::exists(journal)) << "the write transaction has its journal";
    EXPECT_EQ(0600, permissionsOf(journal));
    conn->Commit();

    conn->ExecuteQuery("PRAGMA journal_mode=WAL").Finalize();
    ASSERT_TRUE(db.setValue("k2", "v2"));
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    EXPECT_EQ(0600, permissionsOf(path + "-wal"));
    EXPECT_EQ(0600, permissionsOf(path + "-shm"));
    // Closing the last connection removes the WAL files, so their modes are read before this.
    db.closeDB();
}

// A database made before (by any SQLite client, with the umask's mode) is
// tightened when it is opened, and so are the WAL files beside it.
TEST(SqliteDBBase, ExistingDatabaseIsTightenedWhenOpened) {
    ScopedUmask umask022(022);
    TempDir dir;
    const std::string path = dir.file("offline.db");
    sqlite3* raw = nullptr;
    // This connection stays open to the end of the checks, which keeps the WAL files in place
    // while openDB() tightens them.
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &raw));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(raw,
                                      "PRAGMA journal_mode=WAL; create table CONFIG (NAME text primary "
                                      "key, VALUE text); insert into CONFIG values ('old', '1');",
                                      nullptr, nullptr, nullptr));
    ASSERT_EQ(0644, permissionsOf(path));
    ASSERT_EQ(0644, permissionsOf(path + "-wal"));

    ConfigDB db;
    ASSERT_TRUE(db.openDB(path, ""));
    EXPECT_EQ(0600, permissionsOf(path));
    EXPECT_EQ(0600, permissionsOf(path + "-wal"));
    EXPECT_EQ(0600, permissionsOf(path + "-shm"));
    EXPECT_EQ(1, db.count()) << "the content is kept";
    db.closeDB();
    sqlite3_close(raw);

    // A file the user made read-only stays so; only others lose access.
    const std::string readOnly = dir.file("readonly.db");
    {
        ConfigDB maker;
        ASSERT_TRUE(maker.openDB(readOnly, ""));
    }
    ASSERT_EQ(0, ::chmod(readOnly.c_str(), 0444));
    ConfigDB again;
    try {
        again.openDB(readOnly, "");
    } catch (const wxSQLite3Exception&) {
        // Creating the table in a read-only file may fail; the mode is what counts here.
    }
    // 0444 loses the bits of group and others and becomes 0400; the owner is not given write
    // access.
    EXPECT_EQ(0400, permissionsOf(readOnly));
}
