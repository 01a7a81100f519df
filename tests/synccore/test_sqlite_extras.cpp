/*
 * Exercises the less common side of the SQLite wrapper: in-memory result tables, user-written SQL
 * functions, collations, hooks, authorization, limits, column metadata and extension loading. The
 * fixture opens a database file and creates table T, and the tests then work through that
 * connection. Callback objects are locals of the test that uses them; SQLite calls them while SQL
 * is prepared or stepped, they store what they saw in public fields, and the test checks those
 * fields afterwards. A callback object must be registered before the SQL that needs it and must
 * outlive that SQL.
 */
#include "sqlite_test_support.h"
#include "wxsqlite3.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

using sqlite_test::TempDir;
using sqlite_test::expectSqliteError;

namespace {

// GoogleTest builds a new fixture object for each test, so T starts empty and limits or hooks set
// by one test do not reach the next. The member order matters: db is declared after dir, so it is
// destroyed first, while the directory object still exists.
class WxSqliteExtras : public ::testing::Test {
protected:
    void SetUp() override {
        db.Open(dir.file("extras.db"));
        // ColumnMetaData reads back the nocase and not null parts of NAME, so they belong to the
        // expectations and are not decoration. Inserts without a column list rely on the order
        // GRP, VAL, NAME.
        db.ExecuteUpdate("create table T (GRP text, VAL integer, NAME text collate nocase not null)");
    }
    TempDir dir;
    wxSQLite3Database db;
};

// One row with a value and a NULL lets the same getters be checked on both. No SetRow call comes
// first, because row 0 is already current after GetTable.
TEST_F(WxSqliteExtras, ResultTableBasics) {
    wxSQLite3Table table = db.GetTable("select 1 as a, NULL as b");
    EXPECT_EQ(2, table.GetColumnCount());
    EXPECT_EQ(1, table.GetRowCount());
    EXPECT_EQ("a", table.GetColumnName(0));
    EXPECT_EQ("b", table.GetColumnName(1));
    EXPECT_FALSE(table.IsNull(0));
    EXPECT_TRUE(table.IsNull(1));
    EXPECT_TRUE(table.IsNull("b"));
    // A default is used for a NULL cell alone: column b gives 7, while column a gives its own 1
    // although 7 is offered as well.
    EXPECT_EQ(7, table.GetInt(1, 7));
    EXPECT_EQ(1, table.GetInt("a", 7));
    EXPECT_EQ("dflt", table.GetString(1, "dflt"));
    // GetAsString takes no default, so a NULL cell comes back as empty text and can be told from
    // real empty text only through IsNull.
    EXPECT_EQ("", table.GetAsString(1));
    EXPECT_EQ("1", table.GetAsString("a"));
    EXPECT_TRUE(table.GetBool(0));
    EXPECT_FALSE(table.GetBool(1));

    // Column names are compared with their case: "A" does not find the column a, though SQL itself
    // would treat the two as the same name.
    expectSqliteError([&] { table.GetInt("A"); }, WXSQLITE_ERROR,
                      "WXSQLITE_ERROR[1000]: Invalid field name");
    expectSqliteError([&] { table.FindColumnIndex(""); }, WXSQLITE_ERROR,
                      "WXSQLITE_ERROR[1000]: Invalid field name");
    // Two columns make 0 and 1 the valid indexes, so 2 is the first one outside.
    expectSqliteError([&] { table.GetColumnName(2); }, WXSQLITE_ERROR,
                      "WXSQLITE_ERROR[1000]: Invalid field index");
    // Rows count from 0 too, so with a single row index 1 is already one past the end.
    expectSqliteError([&] { table.SetRow(1); }, WXSQLITE_ERROR,
                      "WXSQLITE_ERROR[1000]: Invalid row index");
    // A refused SetRow must leave the table usable; an exception here would fail the test.
    table.SetRow(0);

    // Starting at 0 makes the check after the block fail if GetTable does not throw, so no
    // separate failure line is needed in the try block.
    int code = 0;
    try {
        db.GetTable("select * from NOPE");
    } catch (const wxSQLite3Exception& e) {
        code = e.GetErrorCode();
        EXPECT_EQ("SQLITE_ERROR[1]: no such table: NOPE", e.GetMessage());
    }
    EXPECT_EQ(SQLITE_ERROR, code);
}

// Copying or assigning a table hands its results over instead of duplicating them, and the source
// is then empty. Code that copies a table must go on with the copy.
TEST_F(WxSqliteExtras, ResultTableRowsAndHandOver) {
    db.ExecuteUpdate("insert into T values ('g', 1, 'one'); insert into T values ('g', 2, 'two');"
                     "insert into T values ('h', 3, 'three');");
    wxSQLite3Table table = db.GetTable("select VAL, NAME from T order by VAL");
    ASSERT_EQ(3, table.GetRowCount());
    // Rows may be visited in any order, here 2 and then 1, because the whole result is held in
    // memory.
    table.SetRow(2);
    EXPECT_EQ("three", table.GetString("NAME"));
    table.SetRow(1);
    EXPECT_EQ(2, table.GetInt("VAL"));

    // The current row moves along with the results: the source stood on row 1, and the copy reads
    // "two" without a SetRow of its own.
    wxSQLite3Table copy(table);
    EXPECT_EQ("two", copy.GetString("NAME"));
    // The lambdas hold table by reference, so they run against the object that was just emptied by
    // the copy. Their arguments were valid before the copy, which leaves the missing results as
    // the reason for the error.
    const std::vector<std::function<void()>> accessors = {
        [&] { table.GetColumnCount(); },    [&] { table.GetRowCount(); },
        [&] { table.GetInt(0); },           [&] { table.GetString("NAME"); },
        [&] { table.IsNull(0); },           [&] { table.SetRow(0); },
        [&] { table.GetColumnName(0); },    [&] { table.FindColumnIndex("VAL"); },
        [&] { table.GetDouble(0); },        [&] { table.GetInt64(0); },
    };
    for (size_t i = 0; i < accessors.size(); ++i) {
        // The message is the same for all entries, so the index in the trace is what tells which
        // accessor failed.
        SCOPED_TRACE(i);
        expectSqliteError(accessors[i], WXSQLITE_ERROR, "WXSQLITE_ERROR[1000]: Null Results pointer");
    }

    wxSQLite3Table assigned;
    // The target starts without results and takes those of copy. The next assignment replaces
    // results already held, this time from a temporary.
    assigned = copy;
    EXPECT_EQ(3, assigned.GetRowCount());
    assigned = db.GetTable("select 5 as X");
    EXPECT_EQ(5, assigned.GetInt("X"));
    assigned.Finalize();
    EXPECT_THROW(assigned.GetInt(0), wxSQLite3Exception);
}

// GetInt64 parses a cell strictly, while GetInt and GetDouble accept a numeric beginning. The two
// tables of cases pin down that difference, so the getters cannot be swapped for one another on
// untidy text.
TEST_F(WxSqliteExtras, ResultTableNumberConversions) {
    // The default stands for "text refused". No valid case in the table parses to 99, so a refusal
    // cannot be mistaken for a parsed number.
    const int64_t nv = 99;
    // GetInt64 accepts an optional minus followed by digits and nothing else. No digits at all
    // count as 0, which covers both "" and "-", whereas a space, a plus sign, a decimal point, a
    // letter or a second minus leads to the default.
    struct Case {
        const char* text;
        int64_t int64;
    } int64Cases[] = {
        {"-42", -42},
        {"", 0},
        {"-", 0},
        {"4.5", nv},
        {" 4", nv},
        {"12a", nv},
        {"+4", nv},
        {"1-2", nv},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        // Beyond 64 bits the value wraps instead of overflowing.
        {"18446744073709551615", -1},
        {"18446744073709551616", 0},
    };
    wxSQLite3StatementBuffer sql;
    for (const auto& c : int64Cases) {
        // The quotes around %q make the cell a text value, so the getters have to parse it; a bare
        // number in the SQL would not test the same input.
        sql.Format("select '%q' as V", c.text);
        wxSQLite3Table table = db.GetTable(sql);
        // Wrapping is modulo 2^64: 18446744073709551615 is 2^64 - 1, which has all bits set and
        // reads as -1, and one more gives 0.
        EXPECT_EQ(c.int64, table.GetInt64("V", nv)) << '"' << c.text << '"';
    }

    // Leading spaces and a sign are skipped, then the longest usable beginning counts. "+3e2" is 3
    // as an integer, since reading stops at the e, but 300 as a double. 4294967298 is 2^32 + 2, so
    // cutting it to 32 bits leaves 2.
    struct IntCase {
        const char* text;
        int value;
        double dbl;
    } intCases[] = {
        {"12a", 12, 12.0},      {"abc", 0, 0.0},     {"  -7", -7, -7.0},
        {"4.5xyz", 4, 4.5},     {"+3e2", 3, 300.0},  {"", 0, 0.0},
        {"4294967298", 2, 4294967298.0},
    };
    for (const auto& c : intCases) {
        sql.Format("select '%q' as V", c.text);
        wxSQLite3Table table = db.GetTable(sql);
        // Text without a usable number, such as "abc", gives 0 and not the default -1, so a caller
        // cannot detect bad text through the default here.
        EXPECT_EQ(c.value, table.GetInt("V", -1)) << '"' << c.text << '"';
        EXPECT_DOUBLE_EQ(c.dbl, table.GetDouble("V", -1.0)) << '"' << c.text << '"';
    }
}

// Asks for the argument at index argCount, one past the last valid one, and keeps the answers for
// the test. The fields start with values that differ from the expected ones, so a function that
// was never called is noticed too.
class ArgProbe : public wxSQLite3ScalarFunction {
public:
    void Execute(wxSQLite3FunctionContext& ctx) override {
        // A scalar call has no group, so the aggregate count is expected to be 0 and the aggregate
        // memory null.
        aggregateCount = ctx.GetAggregateCount();
        aggregateBlock = ctx.GetAggregateStruct(16);
        argCount = ctx.GetArgCount();
        outsideType = ctx.GetArgType(argCount);
        outsideNull = ctx.IsNull(argCount);
        outsideInt = ctx.GetInt(argCount, 9);
        outsideString = ctx.GetString(argCount, "none");
        // Returning an argument that does not exist is expected to give SQL NULL, which the test
        // reads from column R.
        ctx.SetResultArg(argCount);
    }
    int aggregateCount = -1;
    void* aggregateBlock = reinterpret_cast<void*>(1);
    int argCount = -1;
    int outsideType = 0;
    bool outsideNull = false;
    int outsideInt = 0;
    std::string outsideString;
};

// Puts a bar after each argument, the last one included, so 'a', NULL and 2.5 become
// "a|<null>|2.5|". The number arrives as text because GetString converts it.
class Concat : public wxSQLite3ScalarFunction {
public:
    void Execute(wxSQLite3FunctionContext& ctx) override {
        std::string out;
        for (int i = 0; i < ctx.GetArgCount(); ++i)
            out += ctx.GetString(i, "<null>") + "|";
        ctx.SetResult(out);
    }
};

class Throwing : public wxSQLite3ScalarFunction {
public:
    // The exception must be caught on the way out and turned into an SQL error, because SQLite's C
    // code cannot pass it on.
    void Execute(wxSQLite3FunctionContext&) override { throw std::runtime_error("boom"); }
};

TEST_F(WxSqliteExtras, ScalarFunctions) {
    ArgProbe probe;
    // A count of -1 registers the function for a variable number of arguments, so the call with
    // two arguments matches.
    ASSERT_TRUE(db.CreateFunction("probe", -1, probe));
    // ExecuteQuery already fetches the first row, so the result can be read without calling
    // NextRow, and the function has run by the time the call returns.
    wxSQLite3ResultSet rs = db.ExecuteQuery("select probe(1, 'x') as R");
    EXPECT_TRUE(rs.IsNull("R"));
    rs.Finalize();
    EXPECT_EQ(0, probe.aggregateCount);
    EXPECT_EQ(nullptr, probe.aggregateBlock);
    EXPECT_EQ(2, probe.argCount);
    EXPECT_EQ(SQLITE_NULL, probe.outsideType);
    EXPECT_TRUE(probe.outsideNull);
    EXPECT_EQ(9, probe.outsideInt);
    EXPECT_EQ("none", probe.outsideString);

    Concat concat;
    ASSERT_TRUE(db.CreateFunction("concat3", 3, concat));
    rs = db.ExecuteQuery("select concat3('a', NULL, 2.5) as R");
    EXPECT_EQ("a|<null>|2.5|", rs.GetStdString("R"));
    rs.Finalize();
    // The declared argument count is enforced by SQLite.
    EXPECT_THROW(db.ExecuteQuery("select concat3('a')"), wxSQLite3Exception);

    // An exception from user code becomes the statement's error.
    Throwing throwing;
    ASSERT_TRUE(db.CreateFunction("throwing", 0, throwing));
    // The error shows up in ExecuteQuery itself, because the first row, and with it the function
    // call, is computed there.
    expectSqliteError([&] { db.ExecuteQuery("select throwing()"); }, SQLITE_ERROR,
                      "SQLITE_ERROR[1]: boom");
}

// The first argument selects which form of SetResult is used, so one registered function covers
// the different result types. Values outside 0 to 4 return the type code of the second argument
// instead.
struct TypedResults : public wxSQLite3ScalarFunction {
    void Execute(wxSQLite3FunctionContext& ctx) override {
        switch (ctx.GetInt(0)) {
        // The cast has to come before the shift: 1 << 40 does not fit a 32-bit int. The result,
        // 1099511627776, would also reveal a result path that cuts values to 32 bits.
        case 0: ctx.SetResult(static_cast<int64_t>(1) << 40); break;
        case 1: ctx.SetResult(0.25); break;
        case 2: {
            const unsigned char bytes[] = {9, 8, 7};
            ctx.SetResult(bytes, 3);
            break;
        }
        case 3: ctx.SetResultZeroBlob(5); break;
        case 4: ctx.SetResultNull(); break;
        default: ctx.SetResult(ctx.GetArgType(1)); break;
        }
    }
};

TEST_F(WxSqliteExtras, FunctionResultKinds) {
    TypedResults fn;
    ASSERT_TRUE(db.CreateFunction("typed", 2, fn));
    // The function is registered for exactly two arguments, so calls that ignore the second one
    // still pass a 0. It matters for F and G, where a blob and a real number should report their
    // own type codes.
    wxSQLite3ResultSet rs = db.ExecuteQuery(
        "select typed(0, 0) as A, typed(1, 0) as B, typed(2, 0) as C, typed(3, 0) as D, "
        "typed(4, 0) as E, typed(5, x'00') as F, typed(5, 1.5) as G");
    EXPECT_EQ(int64_t(1) << 40, rs.GetInt64("A"));
    EXPECT_DOUBLE_EQ(0.25, rs.GetDouble("B"));
    int len = 0;
    const unsigned char* c = rs.GetBlob("C", len);
    ASSERT_EQ(3, len);
    EXPECT_EQ(7, c[2]);
    // For the zero-filled blob just the length is checked, so the returned pointer is not kept.
    rs.GetBlob("D", len);
    EXPECT_EQ(5, len);
    EXPECT_TRUE(rs.IsNull("E"));
    EXPECT_EQ(SQLITE_BLOB, rs.GetInt("F"));
    EXPECT_EQ(SQLITE_FLOAT, rs.GetInt("G"));
}

// Sums VAL per group in SQLite's per-group memory and reports the step count
// seen at finalization.
class SumWithCount : public wxSQLite3AggregateFunction {
public:
    void Aggregate(wxSQLite3FunctionContext& ctx) override {
        // SQLite hands out zeroed memory on the first request in a group and the same block
        // afterwards, so the sum starts at 0 without a set-up step.
        auto* sum = static_cast<int64_t*>(ctx.GetAggregateStruct(sizeof(int64_t)));
        *sum += ctx.GetInt64(0);
        stepCounts.push_back(ctx.GetAggregateCount());
    }
    // Requests the block that Aggregate filled for this group. The text joins the group's sum with
    // the running step count: 1 + 2 + 3 after three steps gives "6/3".
    void Finalize(wxSQLite3FunctionContext& ctx) override {
        auto* sum = static_cast<int64_t*>(ctx.GetAggregateStruct(sizeof(int64_t)));
        finalCounts.push_back(ctx.GetAggregateCount());
        ctx.SetResult(std::to_string(*sum) + "/" + std::to_string(ctx.GetAggregateCount()));
    }
    // These lists belong to the object and span groups and queries, unlike the sum, which lives in
    // SQLite's memory for one group.
    std::vector<int> stepCounts;
    std::vector<int> finalCounts;
};

TEST_F(WxSqliteExtras, AggregateFunctionCountsStepsOverItsLife) {
    db.ExecuteUpdate("insert into T values ('a', 1, 'x'); insert into T values ('a', 2, 'y');"
                     "insert into T values ('a', 3, 'z'); insert into T values ('b', 10, 'u');"
                     "insert into T values ('b', 20, 'v');");
    SumWithCount agg;
    ASSERT_TRUE(db.CreateFunction("sumc", 1, agg));
    // Sorting by GRP puts the three steps of group a before the two of group b, which the expected
    // numbers depend on.
    wxSQLite3ResultSet rs = db.ExecuteQuery("select GRP, sumc(VAL) as S from T group by GRP order by GRP");
    // The first NextRow delivers the row that ExecuteQuery has already fetched and does not skip
    // it.
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ("6/3", rs.GetStdString("S"));
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ("30/5", rs.GetStdString("S"));
    EXPECT_FALSE(rs.NextRow());
    rs.Finalize();
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), agg.stepCounts);
    ASSERT_EQ(2u, agg.finalCounts.size());
    // Group b has two rows, so its final count is two higher than that of group a: 3, then 5.
    EXPECT_EQ(agg.finalCounts[0] + 2, agg.finalCounts[1]);

    // The counter is never reset: a later query continues from it.
    rs = db.ExecuteQuery("select sumc(VAL) as S from T where GRP = 'b'");
    EXPECT_EQ("30/7", rs.GetStdString("S"));
}

// Swapping the arguments reverses the base class order and keeps equal strings equal, as a
// collation must.
class ReverseCollation : public wxSQLite3Collation {
public:
    int Compare(const std::string& a, const std::string& b) override {
        return wxSQLite3Collation::Compare(b, a);
    }
};

// SQLite asks for a collation it does not know while preparing a statement. This class answers for
// one name by registering it on its own connection, and records every name requested, known or
// not.
class NeedsCollation : public wxSQLite3Database {
public:
    void SetNeededCollation(const std::string& name) override {
        requested.push_back(name);
        if (name == "REVERSE")
            SetCollation(name, &reverse);
    }
    std::vector<std::string> requested;
    ReverseCollation reverse;
};

TEST_F(WxSqliteExtras, Collations) {
    wxSQLite3Collation plain;
    // Just the sign of the result is checked; its size is not part of the contract.
    EXPECT_LT(plain.Compare("a", "b"), 0);
    EXPECT_GT(plain.Compare("ab", "a"), 0);
    EXPECT_EQ(0, plain.Compare("same", "same"));
    // The first byte is 0xC3, or 195, and 'z' is 122. Compared as signed characters the first
    // would be negative and sort before 'z'.
    EXPECT_GT(plain.Compare("\xc3\xa9", "z"), 0);  // bytes compare unsigned

    db.ExecuteUpdate("insert into T values ('g', 1, 'apple'); insert into T values ('g', 2, 'cherry');"
                     "insert into T values ('g', 3, 'banana');");
    ReverseCollation reverse;
    db.SetCollation("REVERSE", &reverse);
    wxSQLite3Table table = db.GetTable("select NAME from T order by NAME collate REVERSE");
    table.SetRow(0);
    EXPECT_EQ("cherry", table.GetString(0));
    table.SetRow(2);
    EXPECT_EQ("apple", table.GetString(0));

    // A null pointer removes the collation, so preparing the same SQL again must fail.
    db.SetCollation("REVERSE", nullptr);
    EXPECT_THROW(db.GetTable("select NAME from T order by NAME collate REVERSE"), wxSQLite3Exception);

    // Collations belong to one connection. This second connection sees the committed rows of the
    // file but knows nothing of the collation registered on db.
    NeedsCollation other;
    other.Open(dir.file("extras.db"));
    // Needed before the query; SetNeededCollation is reached through this callback.
    other.SetCollationNeededCallback();
    wxSQLite3Table t2 = other.GetTable("select NAME from T order by NAME collate REVERSE");
    EXPECT_EQ("cherry", t2.GetString(0));
    // A single request is expected: once the name is registered, SQLite has no reason to ask
    // again.
    EXPECT_EQ(std::vector<std::string>{"REVERSE"}, other.requested);
}

// One object serves all three hooks. CommitCallback counts the attempt before it answers, so a
// refused commit is counted as well.
class RecordingHook : public wxSQLite3Hook {
public:
    bool CommitCallback() override {
        ++commits;
        return vetoCommit;
    }
    void RollbackCallback() override { ++rollbacks; }
    void UpdateCallback(wxUpdateType type, const std::string& databaseName,
                        const std::string& tableName, int64_t rowid) override {
        // The type goes in as its number: 18 for an insert, 23 for an update and 9 for a delete,
        // as in "18 main.T 42".
        updates.push_back(std::to_string(type) + " " + databaseName + "." + tableName + " " +
                          std::to_string(rowid));
    }
    bool vetoCommit = false;
    int commits = 0;
    int rollbacks = 0;
    std::vector<std::string> updates;
};

TEST_F(WxSqliteExtras, Hooks) {
    RecordingHook hook;
    db.SetCommitHook(&hook);
    db.SetRollbackHook(&hook);
    db.SetUpdateHook(&hook);

    // A chosen rowid makes the recorded strings known in advance.
    db.ExecuteUpdate("insert into T (rowid, GRP, VAL, NAME) values (42, 'g', 1, 'n')");
    db.ExecuteUpdate("update T set VAL = 2 where rowid = 42");
    db.ExecuteUpdate("delete from T where rowid = 42");
    EXPECT_EQ((std::vector<std::string>{"18 main.T 42", "23 main.T 42", "9 main.T 42"}),
              hook.updates);
    // Outside an explicit transaction each of the three statements commits on its own.
    EXPECT_EQ(3, hook.commits);

    // A commit hook answering true turns the commit into a rollback.
    hook.vetoCommit = true;
    // The explicit transaction separates the insert, which succeeds, from the commit, which the
    // hook refuses.
    db.Begin();
    db.ExecuteUpdate("insert into T values ('g', 1, 'vetoed')");
    EXPECT_THROW(db.Commit(), wxSQLite3Exception);
    EXPECT_GE(hook.rollbacks, 1);
    EXPECT_TRUE(db.GetAutoCommit());
    hook.vetoCommit = false;
    EXPECT_EQ(0, db.ExecuteScalar("select count(*) from T"));

    // The hook object is destroyed before the fixture's connection, so it is detached here; the
    // insert below shows that none of the three callbacks still runs.
    db.SetCommitHook(nullptr);
    db.SetRollbackHook(nullptr);
    db.SetUpdateHook(nullptr);
    int commits = hook.commits;
    size_t updates = hook.updates.size();
    db.ExecuteUpdate("insert into T values ('g', 1, 'quiet')");
    EXPECT_EQ(commits, hook.commits);
    EXPECT_EQ(updates, hook.updates.size());
}

// Consulted while SQL is being prepared. The three answers differ in effect: DENY makes the whole
// statement fail, IGNORE on a read replaces the column with NULL, and OK lets it pass.
class DenyDeletes : public wxSQLite3Authorizer {
public:
    wxAuthorizationResult Authorize(wxAuthorizationCode type, const std::string& arg1,
                                    const std::string& arg2, const std::string& arg3,
                                    const std::string& arg4) override {
        // Recording comes before the decisions, so the ignored read of VAL is listed too. For a
        // read, arg1 is the table, arg2 the column and arg3 the database; arg4 is empty in this
        // test.
        if (type == WXSQLITE_AUTH_READ)
            reads.push_back(arg1 + "." + arg2 + "@" + arg3 + "/" + arg4);
        if (type == WXSQLITE_AUTH_DELETE)
            return WXSQLITE_AUTH_DENY;
        if (type == WXSQLITE_AUTH_READ && arg2 == "VAL")
            return WXSQLITE_AUTH_IGNORE;
        return WXSQLITE_AUTH_OK;
    }
    std::vector<std::string> reads;
};

TEST_F(WxSqliteExtras, Authorizer) {
    // Inserted before the authorizer is set, so the list of reads starts with the select.
    db.ExecuteUpdate("insert into T values ('g', 5, 'n')");
    DenyDeletes auth;
    ASSERT_TRUE(db.SetAuthorizer(auth));
    wxSQLite3Table table = db.GetTable("select NAME, VAL from T");
    EXPECT_EQ("n", table.GetString("NAME"));
    EXPECT_TRUE(table.IsNull("VAL"));  // ignored column reads as NULL
    EXPECT_EQ((std::vector<std::string>{"T.NAME@main/", "T.VAL@main/"}), auth.reads);
    int code = 0;
    try {
        db.ExecuteUpdate("delete from T");
    } catch (const wxSQLite3Exception& e) {
        code = e.GetErrorCode();
    }
    EXPECT_EQ(SQLITE_AUTH, code);

    EXPECT_EQ("SQLITE_COPY", wxSQLite3Authorizer::AuthorizationCodeToString(wxSQLite3Authorizer::WXSQLITE_AUTH_COPY));
    EXPECT_EQ("SQLITE_DROP_TEMP_TRIGGER",
              wxSQLite3Authorizer::AuthorizationCodeToString(wxSQLite3Authorizer::WXSQLITE_AUTH_DROP_TEMP_TRIGGER));
    EXPECT_EQ("SQLITE_FUNCTION",
              wxSQLite3Authorizer::AuthorizationCodeToString(wxSQLite3Authorizer::WXSQLITE_AUTH_FUNCTION));
    // 32 and -1 lie outside the named codes on either side and must give a text instead of reading
    // past a table.
    EXPECT_EQ("Unknown", wxSQLite3Authorizer::AuthorizationCodeToString(
                             static_cast<wxSQLite3Authorizer::wxAuthorizationCode>(32)));
    EXPECT_EQ("Unknown", wxSQLite3Authorizer::AuthorizationCodeToString(
                             static_cast<wxSQLite3Authorizer::wxAuthorizationCode>(-1)));
}

TEST_F(WxSqliteExtras, Limits) {
    // A limit type outside the known range is answered with -1 rather than an exception, for
    // reading and for setting.
    EXPECT_EQ(-1, db.GetLimit(static_cast<wxSQLite3LimitType>(10)));
    EXPECT_EQ(-1, db.SetLimit(static_cast<wxSQLite3LimitType>(-1), 5));
    int before = db.GetLimit(WXSQLITE_LIMIT_COLUMN);
    EXPECT_GT(before, 0);
    // SetLimit returns the value that was in force before the call, so a caller can restore it
    // later.
    EXPECT_EQ(before, db.SetLimit(WXSQLITE_LIMIT_COLUMN, 2));
    EXPECT_EQ(2, db.GetLimit(WXSQLITE_LIMIT_COLUMN));
    EXPECT_THROW(db.ExecuteQuery("select 1, 2, 3"), wxSQLite3Exception);

    EXPECT_EQ("SQLITE_LIMIT_LENGTH", wxSQLite3Database::LimitTypeToString(WXSQLITE_LIMIT_LENGTH));
    EXPECT_EQ("SQLITE_LIMIT_VARIABLE_NUMBER",
              wxSQLite3Database::LimitTypeToString(WXSQLITE_LIMIT_VARIABLE_NUMBER));
    EXPECT_EQ("Unknown", wxSQLite3Database::LimitTypeToString(static_cast<wxSQLite3LimitType>(10)));
}

TEST_F(WxSqliteExtras, ColumnMetaData) {
    db.ExecuteUpdate("create table M (ID integer primary key autoincrement, V text)");
    std::string type, collation;
    // The flags start as false, so a true afterwards can only come from the call.
    bool notNull = false, primaryKey = false, autoIncrement = false;
    db.GetMetaData("", "T", "NAME", &type, &collation, &notNull, &primaryKey, &autoIncrement);
    // T declares the type in lower case, yet the upper-case form is expected back, while the
    // collation name keeps the case it was written in.
    EXPECT_EQ("TEXT", type);
    EXPECT_EQ("nocase", collation);
    EXPECT_TRUE(notNull);
    EXPECT_FALSE(primaryKey);
    // Outputs the caller does not want may be null.
    db.GetMetaData("main", "M", "ID", &type, nullptr, nullptr, &primaryKey, &autoIncrement);
    EXPECT_EQ("INTEGER", type);
    EXPECT_TRUE(primaryKey);
    EXPECT_TRUE(autoIncrement);
    // With no outputs the call still checks that the column exists; the next line shows the
    // exception for a missing one.
    db.GetMetaData("", "M", "V");
    EXPECT_THROW(db.GetMetaData("", "M", "NOPE"), wxSQLite3Exception);
}

TEST_F(WxSqliteExtras, ExtensionLoadingStaysOffForSql) {
    EXPECT_TRUE(wxSQLite3Database::HasLoadExtSupport());
    // Off by default.
    EXPECT_THROW(db.LoadExtension(dir.file("nope.so")), wxSQLite3Exception);
    // Even once switched on for the C interface, SQL text cannot load a library.
    db.EnableLoadExtension(true);
    try {
        db.ExecuteQuery("select load_extension('/nonexistent/evil.so')");
        // ADD_FAILURE notes the failure and goes on, so the later steps and the final switch-off
        // still run.
        ADD_FAILURE() << "SQL loaded an extension";
    } catch (const wxSQLite3Exception& e) {
        // This wording tells a refused load from one that was tried and found no file, which the
        // next block relies on in reverse.
        EXPECT_NE(std::string::npos, e.GetMessage().find("not authorized")) << e.GetMessage();
    }
    // The C interface is switched on: a missing file is now the failure.
    try {
        db.LoadExtension(dir.file("nope.so"));
        ADD_FAILURE() << "missing extension loaded";
    } catch (const wxSQLite3Exception& e) {
        EXPECT_EQ(std::string::npos, e.GetMessage().find("not authorized")) << e.GetMessage();
    }
    db.EnableLoadExtension(false);
}

// These settings belong to the class or the process, so no fixture or open database is needed.
TEST(WxSqliteLibrary, ClassWideSwitches) {
    wxSQLite3Database::InitializeSQLite();
    EXPECT_FALSE(wxSQLite3Database::HasEncryptionSupport());
    EXPECT_TRUE(wxSQLite3Database::HasMetaDataSupport());
    EXPECT_TRUE(wxSQLite3Database::HasIncrementalBlobSupport());
    EXPECT_FALSE(wxSQLite3Database::IsSharedCacheEnabled());
    // The shared cache setting applies to the whole process, so switching it on here could change
    // connections opened by later tests.
    wxSQLite3Database::SetSharedCache(false);
    EXPECT_FALSE(wxSQLite3Database::IsSharedCacheEnabled());
}

} // namespace
