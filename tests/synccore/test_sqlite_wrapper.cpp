/*
 * Checks the everyday path through the SQLite wrapper: opening and closing, running SQL, walking
 * cursors, prepared statements, transactions and error reports. Many tests share a fixture with
 * one FILES table, while those about closing, locking or failed opening create their own
 * connections. A query has fetched its first row by the time it returns its cursor, and copying a
 * cursor or statement moves the SQLite statement to the copy. Misuse that the wrapper detects
 * itself is reported with code 1000 and a fixed text, while SQLite's failures keep SQLite's own
 * codes.
 */
#include "BusyWaitWatch.h"
#include "sqlite_test_support.h"
#include "wxsqlite3.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using sqlite_test::TempDir;
using sqlite_test::expectSqliteError;

namespace {

// Expects a failure whose message begins with prefix; returns the exception's code.
int expectSqliteErrorPrefix(const std::function<void()>& fn, const std::string& prefix) {
    try {
        fn();
        // FAIL cannot be used in a function that returns a value, so the failure is recorded and
        // -1 is returned below, a code that no caller expects.
        ADD_FAILURE() << "no exception, expected: " << prefix;
    } catch (const wxSQLite3Exception& e) {
        // rfind with start position 0 can match at the very beginning only, which makes this a
        // test for "starts with".
        EXPECT_EQ(0u, e.GetMessage().rfind(prefix, 0)) << e.GetMessage();
        return e.GetErrorCode();
    }
    return -1;
}

// How many of this process's file descriptors refer to path.
int openDescriptorsOf(const std::string& path) {
    int count = 0;
    // The error code form keeps a missing /proc from throwing; the loop then has nothing to visit
    // and the count stays 0.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkEc;
        // Entries are links to the opened files. One may vanish between listing and reading, so a
        // failed read is skipped. The comparison is textual, so path must be spelled as the system
        // resolves it.
        auto target = std::filesystem::read_symlink(entry.path(), linkEc);
        if (!linkEc && target == path)
            ++count;
    }
    return count;
}

// kNoDb is expected from an object without a connection, kNoStmt when the statement was finalized
// or handed over or the SQL held none, and kBadIndex for a column number or name that does not
// exist.
const std::string kNoDb = "WXSQLITE_ERROR[1000]: No Database opened";
const std::string kNoStmt = "WXSQLITE_ERROR[1000]: Statement not accessible";
const std::string kBadIndex = "WXSQLITE_ERROR[1000]: Invalid field index";

// Each test gets its own object and database. db follows dir so that the connection is closed
// before the directory object is destroyed.
class WxSqliteWrapper : public ::testing::Test {
protected:
    void SetUp() override {
        db.Open(dir.file("test.db"));
        // NAME is the one column a row must supply; the rest can stay NULL for the tests of
        // defaults. ID is an integer primary key and therefore the rowid, which is why
        // GetLastRowId matches it.
        db.ExecuteUpdate("create table FILES (ID integer primary key, NAME text not null, "
                         "SIZE integer, RATIO real, FLAG integer, NOTE text)");
    }
    TempDir dir;
    wxSQLite3Database db;
};

TEST_F(WxSqliteWrapper, InsertAndReadByColumnNameWithNullDefaults) {
    wxSQLite3StatementBuffer sql;
    // A value with quotes stays one value when formatted with %q / %Q.
    sql.Format("insert into FILES (NAME, SIZE, RATIO, FLAG, NOTE) values ('%q', %lld, %f, 1, %Q)",
               "it's \"mine\"; drop table FILES; --", static_cast<long long>(5000000000LL), 0.5,
               "n'o");
    // The return value is the number of rows changed.
    EXPECT_EQ(1, db.ExecuteUpdate(sql));
    EXPECT_EQ(1, db.GetLastRowId());
    // %Q adds the quotes itself and writes a bare NULL for a null pointer, whereas %q needs quotes
    // in the format. The three columns not named here become NULL as well.
    sql.Format("insert into FILES (NAME, NOTE) values ('%q', %Q)", "empty", nullptr);
    db.ExecuteUpdate(sql);
    EXPECT_EQ(2, db.GetLastRowId());

    wxSQLite3ResultSet rs = db.ExecuteQuery("select * from FILES order by ID");
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ("it's \"mine\"; drop table FILES; --", rs.GetStdString("NAME"));
    // 5000000000 does not fit 32 bits, so this shows that the value is carried at full width in
    // both directions.
    EXPECT_EQ(5000000000LL, rs.GetInt64("SIZE"));
    EXPECT_DOUBLE_EQ(0.5, rs.GetDouble("RATIO"));
    EXPECT_TRUE(rs.GetBool("FLAG"));
    EXPECT_EQ("n'o", rs.GetString("NOTE", "x"));
    EXPECT_FALSE(rs.IsNull("NOTE"));

    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ("empty", rs.GetStdString("NAME"));
    EXPECT_TRUE(rs.IsNull("SIZE"));
    // Without a default a NULL reads as empty text; the form on the next line lets the caller tell
    // the two apart.
    EXPECT_EQ("", rs.GetStdString("NOTE"));
    EXPECT_EQ("dflt", rs.GetString("NOTE", "dflt"));
    EXPECT_EQ(-7, rs.GetInt("SIZE", -7));
    EXPECT_EQ(-8, rs.GetInt64("SIZE", -8));
    EXPECT_DOUBLE_EQ(2.5, rs.GetDouble("RATIO", 2.5));
    EXPECT_FALSE(rs.GetBool("FLAG"));
    // Column 2 is SIZE, because select * puts ID at 0 and NAME at 1.
    EXPECT_EQ(SQLITE_NULL, rs.GetColumnType(2));
    EXPECT_FALSE(rs.NextRow());
    EXPECT_TRUE(rs.Eof());
    // Asking again after the end does not start the query over.
    EXPECT_FALSE(rs.NextRow());
    rs.Finalize();
    // Finalize gives the statement up, so a read afterwards is reported as an error instead of
    // returning old data.
    expectSqliteError([&] { rs.GetInt(0); }, WXSQLITE_ERROR, kNoStmt);

    EXPECT_EQ(2, db.ExecuteScalar("select count(*) from FILES"));
    EXPECT_EQ(1, db.ExecuteScalar("select count(*) from FILES where NAME = 'empty'"));
    EXPECT_EQ(2, db.ExecuteUpdate("update FILES set FLAG = 3"));
}

TEST_F(WxSqliteWrapper, ColumnInformation) {
    db.ExecuteUpdate("insert into FILES (NAME) values ('a')");
    // S is computed, so it has a name but no source column; declared type and table name are
    // therefore expected to be empty for it, while NAME and ID can be traced back to FILES.
    wxSQLite3ResultSet rs = db.ExecuteQuery("select NAME, SIZE + 1 as S, ID from FILES");
    EXPECT_EQ(3, rs.GetColumnCount());
    EXPECT_EQ("NAME", rs.GetColumnName(0));
    EXPECT_EQ("S", rs.GetColumnName(1));
    EXPECT_EQ("TEXT", rs.GetDeclaredColumnType(0));
    EXPECT_EQ("", rs.GetDeclaredColumnType(1));
    EXPECT_EQ("main", rs.GetDatabaseName(0));
    EXPECT_EQ("FILES", rs.GetTableName(0));
    EXPECT_EQ("ID", rs.GetOriginName(2));
    EXPECT_EQ("", rs.GetTableName(1));
    EXPECT_EQ(2, rs.FindColumnIndex("ID"));
    EXPECT_EQ("select NAME, SIZE + 1 as S, ID from FILES", rs.GetSQL());
    // Three columns make 0 to 2 valid, so 3 and -1 are the nearest wrong indexes on either side.
    expectSqliteError([&] { rs.GetColumnName(3); }, WXSQLITE_ERROR, kBadIndex);
    expectSqliteError([&] { rs.GetInt(-1); }, WXSQLITE_ERROR, kBadIndex);
    // Names are matched exactly, case included.
    expectSqliteError([&] { rs.GetStdString("name"); }, WXSQLITE_ERROR, kBadIndex);
    expectSqliteError([&] { rs.FindColumnIndex(""); }, WXSQLITE_ERROR, kBadIndex);
}

TEST_F(WxSqliteWrapper, EmptyResultAndScalarQueries) {
    // No rows is not an error: the cursor is usable and stands at the end from the start.
    wxSQLite3ResultSet rs = db.ExecuteQuery("select * from FILES");
    EXPECT_TRUE(rs.Eof());
    EXPECT_FALSE(rs.NextRow());
    EXPECT_EQ(0, db.ExecuteScalar("select count(*) from FILES"));
    // The table is empty, so this select yields no row and there is no value to return. The
    // count(*) query above succeeds because it produces a row even for an empty table.
    expectSqliteError([&] { db.ExecuteScalar("select ID from FILES"); }, WXSQLITE_ERROR,
                      "WXSQLITE_ERROR[1000]: Invalid scalar query");
    // The result is read as text: leading spaces are skipped, the sign is kept and reading stops
    // at the first letter.
    EXPECT_EQ(-12, db.ExecuteScalar("select '  -12abc'"));
    // The value is cut to 32 bits.
    EXPECT_EQ(1, db.ExecuteScalar("select 4294967297"));
}

TEST_F(WxSqliteWrapper, QueryRunsFirstStatementOnlyUpdateRunsAll) {
    // The insert has already run when ExecuteQuery returns, because the first step is taken there.
    // The text after the first semicolon is dropped without an error.
    wxSQLite3ResultSet rs = db.ExecuteQuery(
        "insert into FILES (NAME) values ('one'); insert into FILES (NAME) values ('two');");
    rs.Finalize();
    EXPECT_EQ(1, db.ExecuteScalar("select count(*) from FILES"));

    db.ExecuteUpdate("insert into FILES (NAME) values ('three'); "
                     "insert into FILES (NAME) values ('four');");
    // 'one' from the query plus 'three' and 'four' from the update make 3.
    EXPECT_EQ(3, db.ExecuteScalar("select count(*) from FILES"));
    EXPECT_EQ(0, db.ExecuteScalar("select count(*) from FILES where NAME = 'two'"));
}

TEST_F(WxSqliteWrapper, SqliteErrorsCarryCodeNameAndText) {
    // Just the beginning is compared, since the rest of a syntax error is SQLite's own wording.
    int code = expectSqliteErrorPrefix([&] { db.ExecuteUpdate("selec nonsense"); },
                                       "SQLITE_ERROR[1]: ");
    EXPECT_EQ(1, code);
    code = expectSqliteErrorPrefix([&] { db.ExecuteQuery("select * from NOPE"); },
                                   "SQLITE_ERROR[1]: no such table: NOPE");
    EXPECT_EQ(1, code);
    // Extended codes are on: a constraint failure keeps its extended code.
    db.ExecuteUpdate("insert into FILES (ID, NAME) values (1, 'a')");
    // The extended code packs the detail above the basic code: 19 for a constraint plus 6 * 256
    // gives 1555. The name table has no entry for it, so the number and not the name identifies
    // the failure.
    code = expectSqliteErrorPrefix([&] { db.ExecuteUpdate("insert into FILES (ID, NAME) values (1, 'b')"); },
                                   "UNKNOWN_ERROR[1555]: ");
    EXPECT_EQ(SQLITE_CONSTRAINT_PRIMARYKEY, code);
    // A statement run as an update that yields a row fails with code 0 and is reset.
    wxSQLite3Statement stmt = db.PrepareStatement("select NAME from FILES");
    code = expectSqliteErrorPrefix([&] { stmt.ExecuteUpdate(); }, "SQLITE_OK[0]: ");
    EXPECT_EQ(0, code);
    // Getting the first row again, without a Reset call here, proves that the failed update left
    // the statement ready to run.
    wxSQLite3ResultSet rs = stmt.ExecuteQuery();
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ("a", rs.GetStdString(0));
    // A comment compiles to no statement at all, so the wrapper's own error is raised and not an
    // SQLite one.
    expectSqliteError([&] { db.ExecuteQuery("  -- only a comment"); }, WXSQLITE_ERROR, kNoStmt);
}

// The cases sit on the edges of the name table. 26 is known and 27 is not; among the extended I/O
// codes, 3850 is 10 + 15 * 256 and still has a name, while 4106 is 10 + 16 * 256 and has none.
TEST(WxSqliteException, CodeNames) {
    struct Case {
        int code;
        const char* name;
    } cases[] = {{0, "SQLITE_OK"},           {1, "SQLITE_ERROR"},      {5, "SQLITE_BUSY"},
                 {14, "SQLITE_CANTOPEN"},    {26, "SQLITE_NOTADB"},    {27, "UNKNOWN_ERROR"},
                 {100, "SQLITE_ROW"},        {101, "SQLITE_DONE"},     {266, "SQLITE_IOERR_READ"},
                 {2826, "SQLITE_IOERR_BLOCKED"}, {3850, "SQLITE_IOERR_LOCK"},
                 {4106, "UNKNOWN_ERROR"},    {1000, "WXSQLITE_ERROR"}, {-1, "UNKNOWN_ERROR"},
                 {2067, "UNKNOWN_ERROR"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.name, wxSQLite3Exception::ErrorCodeAsString(c.code)) << c.code;

    wxSQLite3Exception e(14, "unable to open database file");
    // A copy must keep the code and the composed text, since exceptions may be copied when thrown
    // or stored.
    wxSQLite3Exception copy(e);
    EXPECT_EQ(14, copy.GetErrorCode());
    EXPECT_EQ("SQLITE_CANTOPEN[14]: unable to open database file", copy.GetMessage());
}

TEST(WxSqliteDatabase, ClosedDatabaseRefusesEveryOperation) {
    wxSQLite3Database db;
    EXPECT_FALSE(db.IsOpen());
    // Closing a database that was never opened must be harmless.
    db.Close();
    wxSQLite3ScalarFunction* noFunction = nullptr;
    (void)noFunction;
    // Each operation has to look for a connection before anything else. ReKey shows the order:
    // here it reports the missing database, while on an open one it reports the missing encryption
    // support.
    const std::vector<std::function<void()>> ops = {
        [&] { db.ExecuteUpdate("select 1"); },
        [&] { db.ExecuteUpdate(std::string("select 1")); },
        [&] { db.ExecuteQuery("select 1"); },
        [&] { db.ExecuteScalar("select 1"); },
        [&] { db.PrepareStatement("select 1"); },
        [&] { db.GetTable("select 1"); },
        [&] { db.TableExists("CONFIG"); },
        [&] { db.Begin(); },
        [&] { db.Commit(); },
        [&] { db.Rollback(); },
        [&] { db.GetLastRowId(); },
        [&] { db.GetAutoCommit(); },
        [&] { db.Interrupt(); },
        [&] { db.SetBusyTimeout(10); },
        [&] { db.GetLimit(WXSQLITE_LIMIT_LENGTH); },
        [&] { db.SetCommitHook(nullptr); },
        [&] { db.SetCollation("X", nullptr); },
        [&] { db.GetMetaData("", "T", "C"); },
        [&] { db.EnableLoadExtension(false); },
        [&] { db.ReKey(""); },
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        // The expected error is the same throughout, so the index is needed to find the operation
        // that failed.
        SCOPED_TRACE(i);
        expectSqliteError(ops[i], WXSQLITE_ERROR, kNoDb);
    }
    // Class-wide operations need no connection.
    EXPECT_TRUE(wxSQLite3Database::CheckSyntax("select 1;"));
    // CheckSyntax looks for a complete statement, and without the closing semicolon the same text
    // is not complete.
    EXPECT_FALSE(wxSQLite3Database::CheckSyntax("select 1"));
    EXPECT_EQ(sqlite3_libversion(), wxSQLite3Database::GetVersion());
}

// The name is a LIKE pattern: case is ignored, _ stands for one character and % for a run of them.
// The pattern must cover the whole name, so CONF does not match CONFIG. A caller with an
// underscore in a table name may therefore get a match for a different table.
TEST_F(WxSqliteWrapper, TableExistsUsesLikeMatching) {
    db.ExecuteUpdate("create table CONFIG (K text, V text)");
    struct Case {
        const char* name;
        const char* database;
        bool exists;
    } cases[] = {{"CONFIG", "", true},  {"config", "", true}, {"CON_IG", "", true},
                 {"CON%", "", true},    {"CONF", "", false},  {"CONFIG", "main", true},
                 {"NOPE", "main", false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.exists, db.TableExists(c.name, c.database)) << c.name << " in " << c.database;

    TempDir other;
    wxSQLite3StatementBuffer sql;
    // The space in the database name forces quoting wherever it is used in SQL, which is what the
    // TableExists call with "other db" tests.
    sql.Format("attach database '%q' as \"other db\"", other.file("o.db").c_str());
    db.ExecuteUpdate(sql);
    db.ExecuteUpdate("create table \"other db\".JOBS (X)");
    EXPECT_TRUE(db.TableExists("JOBS", "other db"));
    EXPECT_FALSE(db.TableExists("CONFIG", "other db"));
    // Without a database name the attached database is not searched, although it holds JOBS.
    EXPECT_FALSE(db.TableExists("JOBS"));

    // A database name is a name, never SQL: these fail instead of answering.
    const char* hostile[] = {"main.sqlite_master union select 1 --", "main\".sqlite_master --",
                             "nosuchdb"};
    for (const char* name : hostile) {
        EXPECT_THROW(db.TableExists("NOPE", name), wxSQLite3Exception) << name;
    }
}

TEST_F(WxSqliteWrapper, TransactionsByType) {
    const wxSQLite3TransactionType types[] = {
        WXSQLITE_TRANSACTION_DEFAULT, WXSQLITE_TRANSACTION_DEFERRED,
        WXSQLITE_TRANSACTION_IMMEDIATE, WXSQLITE_TRANSACTION_EXCLUSIVE,
        static_cast<wxSQLite3TransactionType>(7)};
    // The last type, 7, is none of the four named ones and must still start a transaction.
    for (auto type : types) {
        EXPECT_TRUE(db.GetAutoCommit());
        db.Begin(type);
        // Autocommit is off exactly while a transaction is open, so it serves as the sign that
        // Begin took effect.
        EXPECT_FALSE(db.GetAutoCommit()) << type;
        db.ExecuteUpdate("insert into FILES (NAME) values ('x')");
        // Rolling back in each round lets the next Begin succeed and keeps the final count at 0.
        db.Rollback();
    }
    EXPECT_EQ(0, db.ExecuteScalar("select count(*) from FILES"));
    db.Begin();
    db.ExecuteUpdate("insert into FILES (NAME) values ('kept')");
    db.Commit();
    EXPECT_EQ(1, db.ExecuteScalar("select count(*) from FILES"));
}

TEST(WxSqliteDatabase, OpenFailureLeavesObjectClosedAndReusable) {
    TempDir dir;
    wxSQLite3Database db;
    // SQLite creates a missing file but not missing directories, so this path cannot be opened.
    expectSqliteErrorPrefix([&] { db.Open(dir.file("missing/sub/x.db")); }, "SQLITE_CANTOPEN[14]: ");
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(db.IsEncrypted());
    // The same object is used again on purpose: the failed attempt must not leave a half-open
    // handle behind.
    db.Open(dir.file("x.db"));
    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(1, db.ExecuteScalar("select 1"));
}

TEST(WxSqliteDatabase, KeyIsRefusedWithoutTouchingTheFile) {
    TempDir dir;
    wxSQLite3Database db;
    EXPECT_FALSE(wxSQLite3Database::HasEncryptionSupport());
    // The key is refused before the file is opened, so no empty database is left behind; the
    // exists check below confirms it.
    expectSqliteError([&] { db.Open(dir.file("secret.db"), "key"); }, WXSQLITE_ERROR,
                      "WXSQLITE_ERROR[1000]: Encryption support not available");
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(dir.file("secret.db")));
    db.Open(dir.file("plain.db"));
    expectSqliteError([&] { db.ReKey("new"); }, WXSQLITE_ERROR,
                      "WXSQLITE_ERROR[1000]: Encryption support not available");
}

TEST(WxSqliteDatabase, OpenOnAnOpenDatabaseReleasesTheFirstFile) {
    TempDir dir;
    wxSQLite3Database db;
    db.Open(dir.file("a.db"));
    // The exclusive lock together with the uncommitted table T leaves something to undo if the
    // second Open drops the first connection properly.
    db.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
    db.ExecuteUpdate("create table T (X)");
    db.Open(dir.file("b.db"));

    // The first file's lock is gone: another connection writes at once.
    wxSQLite3Database other;
    other.Open(dir.file("a.db"));
    // With no waiting time a lock that was still held would fail the write at once instead of
    // being waited out unnoticed.
    other.SetBusyTimeout(0);
    other.ExecuteUpdate("create table U (X)");
    // T was never committed, so releasing the first file must have rolled it back.
    EXPECT_FALSE(other.TableExists("T"));
}

TEST(WxSqliteDatabase, CloseWithLiveStatementReleasesFileWhenStatementEnds) {
    TempDir dir;
    const std::string path = dir.file("live.db");
    {
        // Declared outside the inner block so that the cursor lives on after the database object
        // is destroyed.
        wxSQLite3ResultSet rs;
        {
            wxSQLite3Database db;
            db.Open(path);
            // Two rows are needed: after the first NextRow there is still one ahead, so the cursor
            // has not finished.
            db.ExecuteUpdate("create table T (X); insert into T values (1); "
                             "insert into T values (2);");
            // A cursor in the middle of its rows holds a read lock.
            rs = db.ExecuteQuery("select X from T");
            ASSERT_TRUE(rs.NextRow());
            db.Close();
            EXPECT_FALSE(db.IsOpen());
        }
        // The cursor outlives the database object; ending it releases the file.
        EXPECT_EQ(1, openDescriptorsOf(path));
    }
    // The cursor was destroyed at the end of the block above, and with it went the last use of the
    // file.
    EXPECT_EQ(0, openDescriptorsOf(path));
    wxSQLite3Database writer;
    writer.Open(path);
    writer.SetBusyTimeout(0);
    EXPECT_EQ(1, writer.ExecuteUpdate("insert into T values (3)"));
}

TEST(WxSqliteDatabase, WriteLockHeldBrieflyIsWaitedOut) {
    sqlite_test::BusyWaitWatch watch;
    TempDir dir;
    const std::string path = dir.file("busy.db");
    wxSQLite3Database holder;
    holder.Open(path);
    holder.ExecuteUpdate("create table T (X)");
    wxSQLite3Database waiter;
    // No busy time-out is set for this connection, so the write below relies on the waiting time
    // it has after Open, which must exceed the one second used here.
    waiter.Open(path);

    // IMMEDIATE takes the write lock at Begin, so the other connection is blocked from here until
    // the commit.
    holder.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
    holder.ExecuteUpdate("insert into T values ('holder')");
    // The lock goes once the waiter has waited for it for a second.
    std::atomic<bool> writeOver{false}, released{false};
    std::thread release([&] {
        // The predicate lets the thread stop waiting when the write has already ended; otherwise a
        // write that failed early would leave join below waiting for sleep that never comes.
        watch.awaitSlept(std::chrono::seconds(1), [&] { return writeOver.load(); });
        // Set before the commit, not after it. The waiter can finish as soon as the lock is gone,
        // and with the order reversed it might do so while the flag is still false.
        released = true;
        holder.Commit();
    });
    int written = 0;
    std::string failure;
    // The exception must not leave the test here: destroying a std::thread that has not been
    // joined ends the program. The message is kept and checked after the join.
    try {
        written = waiter.ExecuteUpdate("insert into T values ('waiter')");
    } catch (const wxSQLite3Exception& e) {
        failure = e.GetMessage();
    }
    // Read before writeOver is set, because that flag can release the thread, which would then set
    // released itself and hide a write that did not wait.
    const bool releasedBefore = released;
    writeOver = true;
    release.join();
    EXPECT_EQ("", failure);
    EXPECT_EQ(1, written);
    EXPECT_TRUE(releasedBefore) << "the write did not wait for the lock";
    EXPECT_GE(watch.slept(), std::chrono::seconds(1));
    // One row from the holder and one from the waiter.
    EXPECT_EQ(2, waiter.ExecuteScalar("select count(*) from T"));

    // With a short time-out the same situation fails with a busy code.
    waiter.SetBusyTimeout(100);
    // Both connections are driven by this thread, so nobody releases the lock during the wait and
    // the time-out has to run out.
    holder.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
    int code = expectSqliteErrorPrefix([&] { waiter.ExecuteUpdate("insert into T values (1)"); },
                                       "SQLITE_BUSY[5]: ");
    EXPECT_EQ(SQLITE_BUSY, code);
    holder.Rollback();
}

TEST_F(WxSqliteWrapper, PreparedStatementBindingAndReuse) {
    // Parameters count from 1. :name takes the first free number, 1, and the others name theirs,
    // so the count is 5.
    wxSQLite3Statement stmt = db.PrepareStatement(
        "insert into FILES (NAME, SIZE, RATIO, FLAG, NOTE) values (:name, ?2, ?3, ?4, ?5)");
    EXPECT_EQ(5, stmt.GetParamCount());
    EXPECT_EQ(1, stmt.GetParamIndex(":name"));
    // 0 means that there is no such parameter; it can be told from a real index because those
    // start at 1.
    EXPECT_EQ(0, stmt.GetParamIndex(":nope"));
    EXPECT_EQ(":name", stmt.GetParamName(1));
    EXPECT_EQ("?2", stmt.GetParamName(2));

    std::string name = "with\0nul";
    name.push_back('x');
    stmt.Bind(1, name);
    // Negative and beyond 32 bits, so both a lost sign and a cut value would show.
    stmt.Bind(2, static_cast<int64_t>(-9000000000LL));
    stmt.Bind(3, 1.25);
    stmt.BindBool(4, true);
    const unsigned char blob[] = {0, 1, 2, 255};
    // NOTE is declared as text, but SQLite stores a blob in such a column unchanged, so the bytes
    // can be compared later.
    stmt.Bind(5, blob, 4);
    EXPECT_EQ(1, stmt.ExecuteUpdate());

    // Parameters left unbound after this are NULL, which is how RATIO and FLAG of the second row
    // stay empty. No Reset is needed before binding again, because ExecuteUpdate leaves the
    // statement ready.
    stmt.ClearBindings();
    stmt.Bind(1, "second");
    stmt.Bind(2, 7);
    stmt.BindZeroBlob(5, 3);
    EXPECT_EQ(1, stmt.ExecuteUpdate());
    stmt.Finalize();
    expectSqliteError([&] { stmt.Bind(1, 1); }, WXSQLITE_ERROR, kNoStmt);
    expectSqliteError([&] { stmt.ExecuteUpdate(); }, WXSQLITE_ERROR, kNoStmt);

    // The prepared query is run twice with different values, with a cursor that borrows the
    // statement in each round.
    wxSQLite3Statement query = db.PrepareStatement("select * from FILES where ID = ?");
    query.Bind(1, 1);
    {
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        ASSERT_TRUE(rs.NextRow());
        EXPECT_EQ(name, rs.GetStdString("NAME"));
        EXPECT_EQ(-9000000000LL, rs.GetInt64("SIZE"));
        EXPECT_TRUE(rs.GetBool("FLAG"));
        int len = 0;
        const unsigned char* data = rs.GetBlob("NOTE", len);
        ASSERT_EQ(4, len);
        // Compared by length and bytes, because the blob starts with a zero byte. This must happen
        // before Finalize, since SQLite's pointer is not valid beyond it.
        EXPECT_EQ(0, memcmp(blob, data, 4));
        rs.Finalize();
    }
    // Finalizing the borrowed cursor did not destroy the statement, so it can be reset, bound to 2
    // and run again.
    query.Reset();
    query.Bind(1, 2);
    wxSQLite3ResultSet rs = query.ExecuteQuery();
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ("second", rs.GetStdString("NAME"));
    EXPECT_TRUE(rs.IsNull("RATIO"));
    EXPECT_FALSE(rs.GetBool("FLAG"));
    // Starting at -1 makes sure the 3 comes from GetBlob.
    int len = -1;
    rs.GetBlob("NOTE", len);
    EXPECT_EQ(3, len);

    // Binding outside the parameters fails with SQLite's code and the fixed text.
    struct BindCase {
        std::function<void()> bind;
        const char* text;
    } binds[] = {
        {[&] { query.Bind(9, std::string("x")); }, "SQLITE_RANGE[25]: Error binding string param"},
        {[&] { query.Bind(9, 1); }, "SQLITE_RANGE[25]: Error binding int param"},
        {[&] { query.Bind(9, static_cast<int64_t>(1)); }, "SQLITE_RANGE[25]: Error binding int64 param"},
        {[&] { query.Bind(9, 1.0); }, "SQLITE_RANGE[25]: Error binding double param"},
        {[&] { query.Bind(9, blob, 1); }, "SQLITE_RANGE[25]: Error binding blob param"},
        {[&] { query.BindNull(9); }, "SQLITE_RANGE[25]: Error binding NULL param"},
        {[&] { query.BindZeroBlob(9, 1); }, "SQLITE_RANGE[25]: Error binding zero blob param"},
    };
    // The cursor has to be ended and the statement reset first: SQLite refuses to bind to a
    // running statement with a different code, which would hide the range error.
    rs.Finalize();
    query.Reset();
    for (const auto& b : binds)
        expectSqliteError(b.bind, SQLITE_RANGE, b.text);
}

TEST_F(WxSqliteWrapper, CopiesHandOverTheStatement) {
    db.ExecuteUpdate("insert into FILES (NAME) values ('a')");
    wxSQLite3ResultSet first = db.ExecuteQuery("select NAME from FILES");
    // The copy takes the statement and the position in the result, so its first NextRow still
    // delivers the row fetched by ExecuteQuery. The source behaves as if finalized.
    wxSQLite3ResultSet second(first);
    expectSqliteError([&] { first.NextRow(); }, WXSQLITE_ERROR, kNoStmt);
    ASSERT_TRUE(second.NextRow());
    EXPECT_EQ("a", second.GetStdString(0));

    wxSQLite3Statement s1 = db.PrepareStatement("select 1");
    wxSQLite3Statement s2;
    // Assignment hands over in the same way as the copy constructor, which matters when statements
    // are stored or returned.
    s2 = s1;
    expectSqliteError([&] { s1.GetSQL(); }, WXSQLITE_ERROR, kNoStmt);
    EXPECT_EQ("select 1", s2.GetSQL());
    // Assigning over a held statement releases it rather than leaking it.
    s2 = db.PrepareStatement("select 2");
    EXPECT_EQ("select 2", s2.GetSQL());
    // This statement was never tied to a connection, so the error is the missing database and not
    // the missing statement.
    wxSQLite3Statement empty;
    expectSqliteError([&] { empty.ExecuteQuery(); }, WXSQLITE_ERROR, kNoDb);
}

// Passes its argument through except for 2, so a test can choose by the data which row of a query
// fails.
class FailOnValue : public wxSQLite3ScalarFunction {
public:
    void Execute(wxSQLite3FunctionContext& ctx) override {
        if (ctx.GetInt(0) == 2)
            ctx.SetResultError("value 2 refused");
        else
            ctx.SetResultArg(0);
    }
};

TEST_F(WxSqliteWrapper, FailedStepEndsTheCursor) {
    db.ExecuteUpdate("insert into FILES (ID, NAME) values (1, 'a'); "
                     "insert into FILES (ID, NAME) values (2, 'b');");
    FailOnValue fail;
    ASSERT_TRUE(db.CreateFunction("failon2", 1, fail));

    // Owned statement: finalized; the cursor is gone afterwards.
    wxSQLite3ResultSet rs = db.ExecuteQuery("select failon2(ID) as V from FILES order by ID");
    // This NextRow delivers the row for ID 1, fetched by ExecuteQuery. The next one has to compute
    // ID 2 and runs into the error.
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ(1, rs.GetInt("V"));
    expectSqliteError([&] { rs.NextRow(); }, SQLITE_ERROR, "SQLITE_ERROR[1]: value 2 refused");
    expectSqliteError([&] { rs.GetInt(0); }, WXSQLITE_ERROR, kNoStmt);

    // Borrowed statement: only reset; it can run again.
    wxSQLite3Statement stmt = db.PrepareStatement("select failon2(ID) from FILES where ID >= ? order by ID");
    stmt.Bind(1, 1);
    wxSQLite3ResultSet borrowed = stmt.ExecuteQuery();
    ASSERT_TRUE(borrowed.NextRow());
    EXPECT_THROW(borrowed.NextRow(), wxSQLite3Exception);
    expectSqliteError([&] { borrowed.Eof(); }, WXSQLITE_ERROR, kNoStmt);
    // A first-row failure of a statement query also leaves it reusable.
    stmt.Bind(1, 2);
    expectSqliteError([&] { stmt.ExecuteQuery(); }, SQLITE_ERROR, "SQLITE_ERROR[1]: value 2 refused");
    // No row has an ID of 3 or more, so the statement runs cleanly and yields an empty result,
    // which shows that the failure left nothing behind.
    stmt.Bind(1, 3);
    wxSQLite3ResultSet none = stmt.ExecuteQuery();
    EXPECT_TRUE(none.Eof());
    // And a first-row failure of a database query finalizes its statement.
    expectSqliteError([&] { db.ExecuteQuery("select failon2(2)"); }, SQLITE_ERROR,
                      "SQLITE_ERROR[1]: value 2 refused");
}

TEST_F(WxSqliteWrapper, TransactionGuard) {
    // Destruction without commit rolls back.
    {
        // The constructor begins the transaction, and leaving the block without a commit makes the
        // destructor undo the insert.
        wxSQLite3Transaction tx(&db);
        EXPECT_TRUE(tx.IsActive());
        db.ExecuteUpdate("insert into FILES (NAME) values ('dropped')");
    }
    EXPECT_TRUE(db.GetAutoCommit());
    EXPECT_EQ(0, db.ExecuteScalar("select count(*) from FILES"));
    {
        wxSQLite3Transaction tx(&db, WXSQLITE_TRANSACTION_IMMEDIATE);
        db.ExecuteUpdate("insert into FILES (NAME) values ('kept')");
        tx.Commit();
        EXPECT_FALSE(tx.IsActive());
        // Once the guard is inactive, further calls do nothing. Passed on to SQLite, a commit
        // without an open transaction would be an error.
        tx.Commit();
        tx.Rollback();
    }
    EXPECT_EQ(1, db.ExecuteScalar("select count(*) from FILES"));

    // A guard whose Begin failed touches nothing.
    db.Begin();
    db.ExecuteUpdate("insert into FILES (NAME) values ('outer')");
    {
        // SQLite does not nest BEGIN, so this one fails. The guard swallows the failure, and
        // callers have to ask IsActive to learn of it.
        wxSQLite3Transaction inner(&db);
        EXPECT_FALSE(inner.IsActive());
        inner.Commit();
        inner.Rollback();
    }
    // Neither the calls on the inner guard nor its destructor may end the outer transaction, so it
    // must still be open here.
    EXPECT_FALSE(db.GetAutoCommit());
    db.Commit();
    // 'kept' from the committed guard and 'outer' from the manual transaction.
    EXPECT_EQ(2, db.ExecuteScalar("select count(*) from FILES"));
}

TEST_F(WxSqliteWrapper, FailedCommitIsRolledBackAndReported) {
    // Foreign keys are off by default in SQLite and the setting has no effect inside a
    // transaction, so it is made before the guard starts one.
    db.ExecuteUpdate("PRAGMA foreign_keys = ON; "
                     "create table PARENT (ID integer primary key); "
                     "create table CHILD (PID integer references PARENT(ID) "
                     "deferrable initially deferred);");
    wxSQLite3Transaction tx(&db);
    db.ExecuteUpdate("insert into FILES (NAME) values ('part of it')");
    // PARENT is empty, so 5 refers to nothing. The check is deferred, so the insert passes and the
    // violation comes up at commit.
    db.ExecuteUpdate("insert into CHILD values (5)");
    try {
        tx.Commit();
        FAIL() << "a commit that broke a constraint reported success";
    } catch (const wxSQLite3Exception& e) {
        EXPECT_EQ(SQLITE_CONSTRAINT_FOREIGNKEY, e.GetErrorCode()) << e.GetMessage();
    }
    // SQLite keeps a transaction open when a deferred check fails at commit. The guard must
    // therefore roll back by itself; otherwise the connection would stay inside the transaction
    // and the rows would still be counted below.
    EXPECT_FALSE(tx.IsActive());
    EXPECT_TRUE(db.GetAutoCommit());
    EXPECT_EQ(0, db.ExecuteScalar("select count(*) from FILES"));
    EXPECT_EQ(0, db.ExecuteScalar("select count(*) from CHILD"));
}

TEST(WxSqliteStatementBuffer, FormatsAndQuotes) {
    wxSQLite3StatementBuffer buf;
    // The buffer converts to a C string, and it gives null, not empty text, before the first
    // Format and again after Clear.
    EXPECT_EQ(nullptr, static_cast<const char*>(buf));
    // %q doubles quotes inside the value and adds none around it; %Q also adds the outer quotes,
    // or writes NULL without quotes for a null pointer.
    EXPECT_STREQ("select 'a''b', NULL, 'c''d', 42",
                 buf.Format("select '%q', %Q, %Q, %d", "a'b", nullptr, "c'd", 42));
    // The previous text may be an argument of the next format.
    EXPECT_STREQ("x: select 'a''b', NULL, 'c''d', 42", buf.Format("x: %s", static_cast<const char*>(buf)));
    buf.Clear();
    EXPECT_EQ(nullptr, static_cast<const char*>(buf));
}

} // namespace
