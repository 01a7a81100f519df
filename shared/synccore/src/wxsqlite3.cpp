/*
 * Wraps the SQLite C API in C++ objects that own its handles and turn its result codes into
 * wxSQLite3Exception. A database object holds the connection, compiles SQL and hands out cursors,
 * in-memory tables or prepared statements. Copying one of those moves the underlying handle, so
 * the source object is empty afterwards. A cursor made by the database owns its statement, while
 * one made by a prepared statement borrows it and must not outlive it. SQLite calls back through
 * static functions, which recover the C++ object from a user pointer and stop exceptions there. A
 * transaction guard rolls back on destruction unless it was finished before.
 */
#include "wxsqlite3.h"

#include <Poco/Logger.h>

#include <charconv>
#include <cstdarg>
#include <cstring>
#include <exception>

// Fixed texts for failures that the wrapper detects itself, mostly raised with WXSQLITE_ERROR. The
// bind errors pair a fixed text with SQLite's own result code instead, and many other failures
// take their text from sqlite3_errmsg.
const char* const wxERRMSG_NODB = "No Database opened";
const char* const wxERRMSG_NOSTMT = "Statement not accessible";
const char* const wxERRMSG_NOMEM = "Out of memory";
const char* const wxERRMSG_DECODE = "Cannot decode binary";
const char* const wxERRMSG_INVALID_INDEX = "Invalid field index";
const char* const wxERRMSG_INVALID_NAME = "Invalid field name";
const char* const wxERRMSG_INVALID_ROW = "Invalid row index";
const char* const wxERRMSG_INVALID_QUERY = "Invalid scalar query";
const char* const wxERRMSG_INVALID_BLOB = "Invalid BLOB handle";
const char* const wxERRMSG_NORESULT = "Null Results pointer";
const char* const wxERRMSG_BIND_STR = "Error binding string param";
const char* const wxERRMSG_BIND_INT = "Error binding int param";
const char* const wxERRMSG_BIND_INT64 = "Error binding int64 param";
const char* const wxERRMSG_BIND_DBL = "Error binding double param";
const char* const wxERRMSG_BIND_BLOB = "Error binding blob param";
const char* const wxERRMSG_BIND_DATETIME = "Error binding date/time param";
const char* const wxERRMSG_BIND_NULL = "Error binding NULL param";
const char* const wxERRMSG_BIND_ZEROBLOB = "Error binding zero blob param";
const char* const wxERRMSG_BIND_CLEAR = "Error clearing bindings";
const char* const wxERRMSG_NOMETADATA = "Meta data support not available";
const char* const wxERRMSG_NOCODEC = "Encryption support not available";
const char* const wxERRMSG_NOLOADEXT = "Loadable extension support not available";
const char* const wxERRMSG_NOINCBLOB = "Incremental BLOB support not available";
const char* const wxERRMSG_SHARED_CACHE = "Setting SQLite shared cache mode failed";
const char* const wxERRMSG_INITIALIZE = "Initialization of SQLite failed";
const char* const wxERRMSG_SHUTDOWN = "Shutdown of SQLite failed";

namespace {

const char* const kLoggerName = "root";

// SQLite returns a null pointer for names and messages it does not have, and building a
// std::string from null is undefined behaviour, so such results pass through here first.
std::string textOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

// Spelled out instead of calling isspace, whose answer depends on the C locale and which is
// undefined for negative char values such as UTF-8 bytes.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal text to a 32-bit number: leading white space skipped, optional
// sign, stops at the first non-digit, 0 without digits. The value is taken
// modulo 2^32 (accumulated unsigned, so a long text cannot overflow).
int parseDecimal32(const char* text) {
    if (!text)
        return 0;
    while (isSpace(*text))
        ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        ++text;
    }
    // Worked examples: " 12abc" gives 12, "3.7" gives 3, and "2147483648" wraps to -2147483648 in
    // the final cast.
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10u + static_cast<uint32_t>(*text - '0');
        ++text;
    }
    // Negation is done in unsigned arithmetic as well: "-5" becomes 0 - 5 = 4294967291, which the
    // cast turns into -5. The smallest value, "-2147483648", works the same way without signed
    // overflow.
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

// Strict 64-bit parse of a result-table text: only digits, optionally after
// one leading "-"; anything else gives nullValue. Accumulated unsigned, so a
// text beyond the 64-bit range wraps instead of overflowing.
int64_t parseInt64Strict(const char* text, int64_t nullValue) {
    // An empty text counts as the number 0 and not as nullValue, and so does a lone "-" below. The
    // caller must pass a non-null pointer; wxSQLite3Table::GetInt64 tests for that first.
    if (*text == '\0')
        return 0;
    bool negative = false;
    if (*text == '-') {
        negative = true;
        ++text;
        if (*text == '\0')
            return 0;
    }
    uint64_t value = 0;
    for (; *text != '\0'; ++text) {
        // One foreign character rejects the whole text, including a leading space, a "+" or a
        // decimal point: "42" gives 42, but "42 " and "4.2" give nullValue.
        if (*text < '0' || *text > '9')
            return nullValue;
        value = value * 10u + static_cast<uint64_t>(*text - '0');
    }
    if (negative)
        value = 0u - value;
    return static_cast<int64_t>(value);
}

// Floating-point text: leading white space skipped, longest valid prefix,
// 0 when there is none. Independent of the process locale.
double parseDouble(const char* text) {
    while (isSpace(*text))
        ++text;
    // std::from_chars does not accept a leading "+", so it is skipped by hand. The look at the
    // next character keeps "+-1" from being read as -1; left as it is, that text is invalid and
    // gives 0.
    if (*text == '+' && text[1] != '-' && text[1] != '+')
        ++text;
    // The start value matters: from_chars leaves it untouched when the number is out of range, so
    // "1e999" also ends as 0.0.
    double value = 0.0;
    // from_chars needs an explicit end pointer, as it does not stop at a terminating NUL by
    // itself. It reports the longest valid prefix, so "1.5kg" gives 1.5.
    const char* end = text + std::strlen(text);
    auto result = std::from_chars(text, end, value);
    if (result.ec == std::errc::invalid_argument)
        return 0.0;
    return value;
}

// Logging must not throw, because it is called from callbacks running under SQLite's C frames and
// from Close, which the database destructor runs. An exception from the logger is therefore
// dropped.
void logError(const std::string& text) noexcept {
    try {
        Poco::Logger::get(kLoggerName).error(text);
    } catch (...) {
    }
}

void logWarning(const std::string& text) noexcept {
    try {
        Poco::Logger::get(kLoggerName).warning(text);
    } catch (...) {
    }
}

// Reports an exception thrown by user code inside a callback that SQLite
// called: it must not unwind through SQLite's own frames.
std::string describeCurrentException() {
    try {
        // Rethrows the exception being handled in order to sort it by type. This works solely
        // inside a catch block: with no exception active, a bare throw ends the process through
        // std::terminate.
        throw;
    } catch (const wxSQLite3Exception& e) {
        return e.GetMessage();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

// ---------------------------------------------------------------------------
// wxSQLite3Exception

wxSQLite3Exception::wxSQLite3Exception(int errorCode, const std::string& errorMsg)
    : m_errorCode(errorCode),
      m_errorMessage(ErrorCodeAsString(errorCode) + "[" + std::to_string(errorCode) +
                     "]: " + errorMsg) {}

wxSQLite3Exception::~wxSQLite3Exception() {}

// The constructor puts this name and the number in front of its message, so code 5 with the text
// "database is locked" reads "SQLITE_BUSY[5]: database is locked".
std::string wxSQLite3Exception::ErrorCodeAsString(int errorCode) {
    switch (errorCode) {
    case 0: return "SQLITE_OK";
    case 1: return "SQLITE_ERROR";
    case 2: return "SQLITE_INTERNAL";
    case 3: return "SQLITE_PERM";
    case 4: return "SQLITE_ABORT";
    case 5: return "SQLITE_BUSY";
    case 6: return "SQLITE_LOCKED";
    case 7: return "SQLITE_NOMEM";
    case 8: return "SQLITE_READONLY";
    case 9: return "SQLITE_INTERRUPT";
    case 10: return "SQLITE_IOERR";
    case 11: return "SQLITE_CORRUPT";
    case 12: return "SQLITE_NOTFOUND";
    case 13: return "SQLITE_FULL";
    case 14: return "SQLITE_CANTOPEN";
    case 15: return "SQLITE_PROTOCOL";
    case 16: return "SQLITE_EMPTY";
    case 17: return "SQLITE_SCHEMA";
    case 18: return "SQLITE_TOOBIG";
    case 19: return "SQLITE_CONSTRAINT";
    case 20: return "SQLITE_MISMATCH";
    case 21: return "SQLITE_MISUSE";
    case 22: return "SQLITE_NOLFS";
    case 23: return "SQLITE_AUTH";
    case 24: return "SQLITE_FORMAT";
    case 25: return "SQLITE_RANGE";
    case 26: return "SQLITE_NOTADB";
    case 100: return "SQLITE_ROW";
    case 101: return "SQLITE_DONE";
    // From here on the codes are extended ones: the low byte is the primary code and the rest
    // tells the detail. For example 266 = 10 + 1 * 256 is SQLITE_IOERR with detail 1, and 3850 =
    // 10 + 15 * 256 is detail 15. They can arrive because Open switches extended result codes on.
    case 266: return "SQLITE_IOERR_READ";
    case 522: return "SQLITE_IOERR_SHORT_READ";
    case 778: return "SQLITE_IOERR_WRITE";
    case 1034: return "SQLITE_IOERR_FSYNC";
    case 1290: return "SQLITE_IOERR_DIR_FSYNC";
    case 1546: return "SQLITE_IOERR_TRUNCATE";
    case 1802: return "SQLITE_IOERR_FSTAT";
    case 2058: return "SQLITE_IOERR_UNLOCK";
    case 2314: return "SQLITE_IOERR_RDLOCK";
    case 2570: return "SQLITE_IOERR_DELETE";
    case 2826: return "SQLITE_IOERR_BLOCKED";
    case 3082: return "SQLITE_IOERR_NOMEM";
    case 3338: return "SQLITE_IOERR_ACCESS";
    case 3594: return "SQLITE_IOERR_CHECKRESERVEDLOCK";
    case 3850: return "SQLITE_IOERR_LOCK";
    case WXSQLITE_ERROR: return "WXSQLITE_ERROR";
    // Extended codes without a case land here, for example 2067 = 19 + 8 * 256, a unique
    // constraint failure. The number stays visible in the exception text, since the constructor
    // adds it in brackets.
    default: return "UNKNOWN_ERROR";
    }
}

// ---------------------------------------------------------------------------
// wxSQLite3StatementBuffer

wxSQLite3StatementBuffer::wxSQLite3StatementBuffer() : m_buffer(nullptr) {}

wxSQLite3StatementBuffer::~wxSQLite3StatementBuffer() { Clear(); }

// The text comes from sqlite3_vmprintf and so must go back through sqlite3_free, not through free
// or delete. Resetting the pointer makes a second call harmless.
void wxSQLite3StatementBuffer::Clear() {
    if (m_buffer) {
        sqlite3_free(m_buffer);
        m_buffer = nullptr;
    }
}

// Builds SQL text with SQLite's own printf, which adds conversions such as %q and %Q for quoting
// SQL strings. The buffer owns the returned text, which stays valid until the next Format or Clear
// call or the destruction of the buffer.
const char* wxSQLite3StatementBuffer::Format(const char* format, ...) {
    // Format before freeing, so an argument may still point at the old text.
    va_list va;
    va_start(va, format);
    char* text = sqlite3_vmprintf(format, va);
    va_end(va);
    Clear();
    // A null result for a non-null format is reported as lack of memory. The previous text has
    // been freed by then, so the buffer is empty after this exception.
    if (!text && format)
        throw wxSQLite3Exception(SQLITE_NOMEM, wxERRMSG_NOMEM);
    m_buffer = text;
    return m_buffer;
}

// ---------------------------------------------------------------------------
// wxSQLite3ResultSet

wxSQLite3ResultSet::wxSQLite3ResultSet()
    : m_db(nullptr), m_stmt(nullptr), m_eof(true), m_first(true), m_cols(0), m_ownStmt(false) {}

// Copying moves the statement: the source loses its handle although it is passed as const, so two
// cursors cannot finalize the same statement. This is what lets ExecuteQuery return a cursor by
// value. The source then fails in CheckStmt when used.
wxSQLite3ResultSet::wxSQLite3ResultSet(const wxSQLite3ResultSet& resultSet)
    : m_db(resultSet.m_db),
      m_stmt(resultSet.m_stmt),
      m_eof(resultSet.m_eof),
      m_first(resultSet.m_first),
      m_cols(resultSet.m_cols),
      m_ownStmt(resultSet.m_ownStmt) {
    resultSet.m_stmt = nullptr;
    resultSet.m_ownStmt = false;
}

// Expects a statement that has already been stepped once: eof tells whether that step found no
// row, and first tells NextRow that the row is still to be delivered. With ownStmt true the cursor
// finalizes the statement, otherwise it just refers to it.
wxSQLite3ResultSet::wxSQLite3ResultSet(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool first,
                                       bool ownStmt)
    : m_db(db),
      m_stmt(stmt),
      m_eof(eof),
      m_first(first),
      m_cols(stmt ? sqlite3_column_count(stmt) : 0),
      m_ownStmt(ownStmt) {}

wxSQLite3ResultSet& wxSQLite3ResultSet::operator=(const wxSQLite3ResultSet& resultSet) {
    if (this != &resultSet) {
        // Releases the statement held so far before the pointer is overwritten. The
        // self-assignment test above is needed for this, since finalizing first would otherwise
        // destroy the very handle to be taken over.
        FinalizeQuietly();
        m_db = resultSet.m_db;
        m_stmt = resultSet.m_stmt;
        m_eof = resultSet.m_eof;
        m_first = resultSet.m_first;
        m_cols = resultSet.m_cols;
        m_ownStmt = resultSet.m_ownStmt;
        resultSet.m_stmt = nullptr;
        resultSet.m_ownStmt = false;
    }
    return *this;
}

wxSQLite3ResultSet::~wxSQLite3ResultSet() { FinalizeQuietly(); }

// Used by the destructor and the assignment, where an error code from sqlite3_finalize has nobody
// to go to. A borrowed statement is merely forgotten. Finalize is the variant that reports the
// error.
void wxSQLite3ResultSet::FinalizeQuietly() noexcept {
    if (m_stmt && m_ownStmt)
        sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
}

void wxSQLite3ResultSet::CheckStmt() const {
    if (!m_stmt)
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxERRMSG_NOSTMT);
}

// Guards the column accessors. Column indexes start at 0, so with three columns 0 to 2 pass. The
// check is needed because SQLite's column functions are undefined for an index out of range.
void wxSQLite3ResultSet::CheckIndex(int columnIndex) const {
    CheckStmt();
    if (columnIndex < 0 || columnIndex >= m_cols)
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxERRMSG_INVALID_INDEX);
}

int wxSQLite3ResultSet::GetColumnCount() {
    CheckStmt();
    return m_cols;
}

// Searches from the left with an exact, case-sensitive comparison, so "ID" does not find a column
// named "id", and of two columns with equal names the left one wins. An empty or unknown name
// throws. The accessors taking a name repeat this search on each call, so a loop over many rows is
// cheaper with the index.
int wxSQLite3ResultSet::FindColumnIndex(const std::string& columnName) {
    CheckStmt();
    if (!columnName.empty()) {
        for (int i = 0; i < m_cols; ++i) {
            const char* name = sqlite3_column_name(m_stmt, i);
            if (name && columnName == name)
                return i;
        }
    }
    throw wxSQLite3Exception(WXSQLITE_ERROR, wxERRMSG_INVALID_INDEX);
}

std::string wxSQLite3ResultSet::GetColumnName(int columnIndex) {
    CheckIndex(columnIndex);
    return textOrEmpty(sqlite3_column_name(m_stmt, columnIndex));
}

std::string wxSQLite3ResultSet::GetDeclaredColumnType(int columnIndex) {
    CheckIndex(columnIndex);
    return textOrEmpty(sqlite3_column_decltype(m_stmt, columnIndex));
}

// Tells the storage class of the value in the current row, which can differ from row to row,
// unlike the declared type. It should be asked before a getter converts the value, as SQLite
// leaves the type undefined after a conversion.
int wxSQLite3ResultSet::GetColumnType(int columnIndex) {
    CheckIndex(columnIndex);
    return sqlite3_column_type(m_stmt, columnIndex);
}

std::string wxSQLite3ResultSet::GetDatabaseName(int columnIndex) {
    CheckIndex(columnIndex);
    return textOrEmpty(sqlite3_column_database_name(m_stmt, columnIndex));
}

std::string wxSQLite3ResultSet::GetTableName(int columnIndex) {
    CheckIndex(columnIndex);
    return textOrEmpty(sqlite3_column_table_name(m_stmt, columnIndex));
}

std::string wxSQLite3ResultSet::GetOriginName(int columnIndex) {
    CheckIndex(columnIndex);
    return textOrEmpty(sqlite3_column_origin_name(m_stmt, columnIndex));
}

std::string wxSQLite3ResultSet::GetAsString(int columnIndex) {
    CheckIndex(columnIndex);
    // The text must be fetched before its length: sqlite3_column_text may convert the value to
    // UTF-8, and sqlite3_column_bytes then gives the size of the converted form. Using the length
    // keeps NUL bytes inside the value.
    const unsigned char* text = sqlite3_column_text(m_stmt, columnIndex);
    if (!text)
        return std::string();
    int len = sqlite3_column_bytes(m_stmt, columnIndex);
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(len));
}

std::string wxSQLite3ResultSet::GetAsString(const std::string& columnName) {
    return GetAsString(FindColumnIndex(columnName));
}

std::string wxSQLite3ResultSet::GetStdString(int columnIndex) {
    CheckIndex(columnIndex);
    if (sqlite3_column_type(m_stmt, columnIndex) == SQLITE_NULL)
        return std::string();
    return GetAsString(columnIndex);
}

std::string wxSQLite3ResultSet::GetStdString(const std::string& columnName) {
    return GetStdString(FindColumnIndex(columnName));
}

std::string wxSQLite3ResultSet::GetString(int columnIndex, const std::string& nullValue) {
    CheckIndex(columnIndex);
    // The type is tested before the value is read, since SQLite hands out NULL as an empty text or
    // as 0, which could not be told from a real value. The numeric getters below do the same for
    // the same reason.
    if (sqlite3_column_type(m_stmt, columnIndex) == SQLITE_NULL)
        return nullValue;
    return GetAsString(columnIndex);
}

std::string wxSQLite3ResultSet::GetString(const std::string& columnName,
                                          const std::string& nullValue) {
    return GetString(FindColumnIndex(columnName), nullValue);
}

int wxSQLite3ResultSet::GetInt(int columnIndex, int nullValue) {
    CheckIndex(columnIndex);
    if (sqlite3_column_type(m_stmt, columnIndex) == SQLITE_NULL)
        return nullValue;
    return sqlite3_column_int(m_stmt, columnIndex);
}

int wxSQLite3ResultSet::GetInt(const std::string& columnName, int nullValue) {
    return GetInt(FindColumnIndex(columnName), nullValue);
}

int64_t wxSQLite3ResultSet::GetInt64(int columnIndex, int64_t nullValue) {
    CheckIndex(columnIndex);
    if (sqlite3_column_type(m_stmt, columnIndex) == SQLITE_NULL)
        return nullValue;
    return sqlite3_column_int64(m_stmt, columnIndex);
}

int64_t wxSQLite3ResultSet::GetInt64(const std::string& columnName, int64_t nullValue) {
    return GetInt64(FindColumnIndex(columnName), nullValue);
}

double wxSQLite3ResultSet::GetDouble(int columnIndex, double nullValue) {
    CheckIndex(columnIndex);
    if (sqlite3_column_type(m_stmt, columnIndex) == SQLITE_NULL)
        return nullValue;
    return sqlite3_column_double(m_stmt, columnIndex);
}

double wxSQLite3ResultSet::GetDouble(const std::string& columnName, double nullValue) {
    return GetDouble(FindColumnIndex(columnName), nullValue);
}

// NULL counts as false, because 0 is passed as the null value.
bool wxSQLite3ResultSet::GetBool(int columnIndex) { return GetInt(columnIndex, 0) != 0; }

bool wxSQLite3ResultSet::GetBool(const std::string& columnName) {
    return GetBool(FindColumnIndex(columnName));
}

// The returned pointer belongs to SQLite and holds until the cursor is stepped, reset or finalized
// or the same column is converted, so keep a copy for longer use. A NULL value and a zero-length
// blob both give a null pointer with len 0; IsNull tells them apart.
const unsigned char* wxSQLite3ResultSet::GetBlob(int columnIndex, int& len) {
    CheckIndex(columnIndex);
    const unsigned char* data =
        static_cast<const unsigned char*>(sqlite3_column_blob(m_stmt, columnIndex));
    len = sqlite3_column_bytes(m_stmt, columnIndex);
    return data;
}

const unsigned char* wxSQLite3ResultSet::GetBlob(const std::string& columnName, int& len) {
    return GetBlob(FindColumnIndex(columnName), len);
}

bool wxSQLite3ResultSet::IsNull(int columnIndex) {
    CheckIndex(columnIndex);
    return sqlite3_column_type(m_stmt, columnIndex) == SQLITE_NULL;
}

bool wxSQLite3ResultSet::IsNull(const std::string& columnName) {
    return IsNull(FindColumnIndex(columnName));
}

// Reports whether the last step ran past the end. Right after ExecuteQuery it already tells an
// empty result, but on the last row it is still false, until NextRow tries to go further.
bool wxSQLite3ResultSet::Eof() {
    CheckStmt();
    return m_eof;
}

bool wxSQLite3ResultSet::NextRow() {
    CheckStmt();
    // ExecuteQuery has already stepped to the first row, so the first call delivers that row
    // without stepping. With two rows, call one returns true with no step, call two steps to the
    // second row, call three meets SQLITE_DONE and returns false, and later calls return false at
    // once.
    if (m_first) {
        m_first = false;
        return !m_eof;
    }
    // Stepping a finished statement would start the query over.
    if (m_eof)
        return false;
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        m_eof = true;
        return false;
    }
    // The cursor ends: an owned statement is finalized, a borrowed one only
    // reset (its wxSQLite3Statement still owns it).
    rc = m_ownStmt ? sqlite3_finalize(m_stmt) : sqlite3_reset(m_stmt);
    // Dropping the pointer keeps the destructor from finalizing the statement a second time. A
    // further NextRow call then throws from CheckStmt.
    m_stmt = nullptr;
    m_eof = true;
    // sqlite3_finalize and sqlite3_reset return the error of the failed step, so the exception
    // carries the original cause and not the outcome of the cleanup.
    throw wxSQLite3Exception(rc, textOrEmpty(sqlite3_errmsg(m_db)));
}

// Ends the cursor early and can be called repeatedly. Unlike the destructor it reports an error of
// the last step, provided the cursor owns its statement.
void wxSQLite3ResultSet::Finalize() {
    if (!m_stmt)
        return;
    // The borrowed statement is not reset here. It stays on its current row until
    // wxSQLite3Statement::Reset or its finalization, and a pending read can hold its lock that
    // long.
    if (!m_ownStmt) {
        // Borrowed: the owning statement object finalizes it.
        m_stmt = nullptr;
        return;
    }
    int rc = sqlite3_finalize(m_stmt);
    // Cleared before the throw, because sqlite3_finalize destroys the statement even when it
    // returns an error.
    m_stmt = nullptr;
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, textOrEmpty(sqlite3_errmsg(m_db)));
}

std::string wxSQLite3ResultSet::GetSQL() {
    CheckStmt();
    return textOrEmpty(sqlite3_sql(m_stmt));
}

// ---------------------------------------------------------------------------
// wxSQLite3Table

wxSQLite3Table::wxSQLite3Table() : m_cols(0), m_rows(0), m_currentRow(0), m_results(nullptr) {}

// Moves the result array out of the const source, in the same way as the cursor class, so that
// sqlite3_free_table runs once per array.
wxSQLite3Table::wxSQLite3Table(const wxSQLite3Table& table)
    : m_cols(table.m_cols),
      m_rows(table.m_rows),
      m_currentRow(table.m_currentRow),
      m_results(table.m_results) {
    table.m_results = nullptr;
}

// Takes over an array made by sqlite3_get_table. It is one flat list of C strings: first the cols
// column names, then the values row by row, with a null pointer standing for SQL NULL.
wxSQLite3Table::wxSQLite3Table(char** results, int rows, int cols)
    : m_cols(cols), m_rows(rows), m_currentRow(0), m_results(results) {}

wxSQLite3Table& wxSQLite3Table::operator=(const wxSQLite3Table& table) {
    if (this != &table) {
        Finalize();
        m_cols = table.m_cols;
        m_rows = table.m_rows;
        m_currentRow = table.m_currentRow;
        m_results = table.m_results;
        table.m_results = nullptr;
    }
    return *this;
}

wxSQLite3Table::~wxSQLite3Table() { Finalize(); }

void wxSQLite3Table::Finalize() {
    if (m_results) {
        // The array and its strings come from one SQLite call and must be released together by its
        // counterpart; freeing the array alone would leak the strings.
        sqlite3_free_table(m_results);
        m_results = nullptr;
    }
}

void wxSQLite3Table::CheckResults() const {
    if (!m_results)
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxERRMSG_NORESULT);
}

int wxSQLite3Table::GetColumnCount() {
    CheckResults();
    return m_cols;
}

int wxSQLite3Table::GetRowCount() {
    CheckResults();
    return m_rows;
}

int wxSQLite3Table::FindColumnIndex(const std::string& columnName) {
    CheckResults();
    if (!columnName.empty()) {
        for (int i = 0; i < m_cols; ++i) {
            // The first m_cols entries of the array are the column names. The comparison is exact,
            // and the leftmost of equal names is returned.
            if (m_results[i] && columnName == m_results[i])
                return i;
        }
    }
    throw wxSQLite3Exception(WXSQLITE_ERROR, wxERRMSG_INVALID_NAME);
}

std::string wxSQLite3Table::GetColumnName(int columnIndex) {
    CheckResults();
    if (columnIndex < 0 || columnIndex >= m_cols)
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxERRMSG_INVALID_INDEX);
    return textOrEmpty(m_results[columnIndex]);
}

// Selects the row that the getters read. Rows count from 0 without the header, so a table of 5
// rows takes 0 to 4; a refused row leaves the current one as it was.
void wxSQLite3Table::SetRow(int row) {
    CheckResults();
    if (row < 0 || row >= m_rows)
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxERRMSG_INVALID_ROW);
    m_currentRow = row;
}

const char* wxSQLite3Table::Value(int columnIndex) {
    CheckResults();
    if (columnIndex < 0 || columnIndex >= m_cols)
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxERRMSG_INVALID_INDEX);
    // Adding 1 to the row skips the header with the column names. With 3 columns, row 0 and column
    // 2 give (0 + 1) * 3 + 2 = 5, and row 1 and column 0 give entry 6. The arithmetic uses size_t,
    // because the product could exceed an int for large tables.
    size_t entry = (static_cast<size_t>(m_currentRow) + 1) * static_cast<size_t>(m_cols) +
                   static_cast<size_t>(columnIndex);
    return m_results[entry];
}

std::string wxSQLite3Table::GetAsString(int columnIndex) { return textOrEmpty(Value(columnIndex)); }

std::string wxSQLite3Table::GetAsString(const std::string& columnName) {
    return GetAsString(FindColumnIndex(columnName));
}

std::string wxSQLite3Table::GetString(int columnIndex, const std::string& nullValue) {
    const char* value = Value(columnIndex);
    return value ? std::string(value) : nullValue;
}

std::string wxSQLite3Table::GetString(const std::string& columnName,
                                      const std::string& nullValue) {
    return GetString(FindColumnIndex(columnName), nullValue);
}

// The table holds text alone, so numbers are parsed here and not by SQLite. Parsing is lenient:
// "12abc" gives 12 and a text without digits gives 0, while nullValue stands for SQL NULL.
int wxSQLite3Table::GetInt(int columnIndex, int nullValue) {
    const char* value = Value(columnIndex);
    return value ? parseDecimal32(value) : nullValue;
}

int wxSQLite3Table::GetInt(const std::string& columnName, int nullValue) {
    return GetInt(FindColumnIndex(columnName), nullValue);
}

// Stricter than GetInt on the same table: for the text "3.7" GetInt gives 3 but this gives
// nullValue, so the caller cannot tell such a text from SQL NULL.
int64_t wxSQLite3Table::GetInt64(int columnIndex, int64_t nullValue) {
    const char* value = Value(columnIndex);
    return value ? parseInt64Strict(value, nullValue) : nullValue;
}

int64_t wxSQLite3Table::GetInt64(const std::string& columnName, int64_t nullValue) {
    return GetInt64(FindColumnIndex(columnName), nullValue);
}

double wxSQLite3Table::GetDouble(int columnIndex, double nullValue) {
    const char* value = Value(columnIndex);
    return value ? parseDouble(value) : nullValue;
}

double wxSQLite3Table::GetDouble(const std::string& columnName, double nullValue) {
    return GetDouble(FindColumnIndex(columnName), nullValue);
}

// Goes through the decimal parser, so "1" and "-1" are true, whereas "0", SQL NULL and words such
// as "true" are false.
bool wxSQLite3Table::GetBool(int columnIndex) { return GetInt(columnIndex, 0) != 0; }

bool wxSQLite3Table::GetBool(const std::string& columnName) {
    return GetBool(FindColumnIndex(columnName));
}

bool wxSQLite3Table::IsNull(int columnIndex) { return Value(columnIndex) == nullptr; }

bool wxSQLite3Table::IsNull(const std::string& columnName) {
    return IsNull(FindColumnIndex(columnName));
}

// ---------------------------------------------------------------------------
// wxSQLite3Statement

wxSQLite3Statement::wxSQLite3Statement() : m_db(nullptr), m_stmt(nullptr) {}

// Moves the statement out of the const source. Exactly one object may finalize the handle, and
// PrepareStatement relies on this to return the statement by value.
wxSQLite3Statement::wxSQLite3Statement(const wxSQLite3Statement& statement)
    : m_db(statement.m_db), m_stmt(statement.m_stmt) {
    statement.m_stmt = nullptr;
}

wxSQLite3Statement::wxSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}

wxSQLite3Statement& wxSQLite3Statement::operator=(const wxSQLite3Statement& statement) {
    if (this != &statement) {
        // A statement held before would otherwise leak and keep the connection busy.
        FinalizeQuietly();
        m_db = statement.m_db;
        m_stmt = statement.m_stmt;
        statement.m_stmt = nullptr;
    }
    return *this;
}

wxSQLite3Statement::~wxSQLite3Statement() { FinalizeQuietly(); }

void wxSQLite3Statement::FinalizeQuietly() noexcept {
    if (m_stmt) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

void wxSQLite3Statement::CheckDatabase() const {
    if (!m_db)
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxERRMSG_NODB);
}

void wxSQLite3Statement::CheckStmt() const {
    if (!m_stmt)
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxERRMSG_NOSTMT);
}

// Runs a statement that yields no rows and returns the number of changed rows. It is reset
// afterwards, so new values can be bound and it can be run again at once; the bound values survive
// the reset.
int wxSQLite3Statement::ExecuteUpdate() {
    CheckDatabase();
    CheckStmt();
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE) {
        // The count belongs to the connection and describes the latest INSERT, UPDATE or DELETE on
        // it, so it is read before other SQL can run. A statement of another kind, such as CREATE
        // TABLE, leaves the earlier count in place.
        int changes = sqlite3_changes(m_db);
        rc = sqlite3_reset(m_stmt);
        if (rc != SQLITE_OK)
            throw wxSQLite3Exception(rc, textOrEmpty(sqlite3_errmsg(m_db)));
        return changes;
    }
    // A row (or a failure): the statement is not an update.
    rc = sqlite3_reset(m_stmt);
    throw wxSQLite3Exception(rc, textOrEmpty(sqlite3_errmsg(m_db)));
}

// Steps once, so errors show up here and not in the first NextRow, and returns a cursor that
// borrows the statement. This object must live as long as the cursor. Call Reset before binding
// new values or running the query again: SQLite refuses to bind on a stepped statement, and a
// second call would go on from the current row.
wxSQLite3ResultSet wxSQLite3Statement::ExecuteQuery() {
    CheckDatabase();
    CheckStmt();
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return wxSQLite3ResultSet(m_db, m_stmt, rc == SQLITE_DONE, true, false);
    // The reset returns the error code of the failed step and leaves the statement ready for
    // another try.
    rc = sqlite3_reset(m_stmt);
    throw wxSQLite3Exception(rc, textOrEmpty(sqlite3_errmsg(m_db)));
}

int wxSQLite3Statement::GetParamCount() {
    CheckStmt();
    return sqlite3_bind_parameter_count(m_stmt);
}

// The name must include its prefix, as in ":id" or "@id". An unknown name gives 0, which is not a
// valid index, since parameters count from 1; binding with it raises a range error.
int wxSQLite3Statement::GetParamIndex(const std::string& paramName) {
    CheckStmt();
    return sqlite3_bind_parameter_index(m_stmt, paramName.c_str());
}

std::string wxSQLite3Statement::GetParamName(int paramIndex) {
    CheckStmt();
    return textOrEmpty(sqlite3_bind_parameter_name(m_stmt, paramIndex));
}

// Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so
// the caller's string may be changed or destroyed before the statement runs. The explicit size
// keeps NUL bytes in the text, and an empty string is stored as an empty text and not as NULL.
void wxSQLite3Statement::Bind(int paramIndex, const std::string& stringValue) {
    CheckStmt();
    int rc = sqlite3_bind_text64(m_stmt, paramIndex, stringValue.data(), stringValue.size(),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_BIND_STR);
}

// The length -1 makes SQLite read up to the terminating NUL. A null pointer binds SQL NULL, which
// differs from binding an empty string.
void wxSQLite3Statement::Bind(int paramIndex, const char* stringValue) {
    CheckStmt();
    int rc = sqlite3_bind_text(m_stmt, paramIndex, stringValue, -1, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_BIND_STR);
}

void wxSQLite3Statement::Bind(int paramIndex, int intValue) {
    CheckStmt();
    int rc = sqlite3_bind_int(m_stmt, paramIndex, intValue);
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_BIND_INT);
}

void wxSQLite3Statement::Bind(int paramIndex, int64_t int64Value) {
    CheckStmt();
    int rc = sqlite3_bind_int64(m_stmt, paramIndex, int64Value);
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_BIND_INT64);
}

void wxSQLite3Statement::Bind(int paramIndex, double doubleValue) {
    CheckStmt();
    int rc = sqlite3_bind_double(m_stmt, paramIndex, doubleValue);
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_BIND_DBL);
}

// The bytes are copied during the call, so the caller keeps ownership of its buffer. A null
// pointer binds SQL NULL and not an empty blob.
void wxSQLite3Statement::Bind(int paramIndex, const unsigned char* blobValue, int blobLen) {
    CheckStmt();
    int rc = sqlite3_bind_blob(m_stmt, paramIndex, blobValue, blobLen, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_BIND_BLOB);
}

void wxSQLite3Statement::BindBool(int paramIndex, bool value) {
    CheckStmt();
    int rc = sqlite3_bind_int(m_stmt, paramIndex, value ? 1 : 0);
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_BIND_INT);
}

void wxSQLite3Statement::BindNull(int paramIndex) {
    CheckStmt();
    int rc = sqlite3_bind_null(m_stmt, paramIndex);
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_BIND_NULL);
}

void wxSQLite3Statement::BindZeroBlob(int paramIndex, int blobSize) {
    CheckStmt();
    int rc = sqlite3_bind_zeroblob(m_stmt, paramIndex, blobSize);
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_BIND_ZEROBLOB);
}

// Sets the parameters to NULL one by one. They are numbered from 1, and the count is the largest
// index in use, so a statement with just "?5" reports 5. A reset does not do this by itself, and
// SQLite refuses it on a statement that was stepped and not yet reset.
void wxSQLite3Statement::ClearBindings() {
    CheckStmt();
    int count = sqlite3_bind_parameter_count(m_stmt);
    for (int i = 1; i <= count; ++i) {
        int rc = sqlite3_bind_null(m_stmt, i);
        if (rc != SQLITE_OK)
            throw wxSQLite3Exception(rc, wxERRMSG_BIND_NULL);
    }
}

std::string wxSQLite3Statement::GetSQL() {
    CheckStmt();
    return textOrEmpty(sqlite3_sql(m_stmt));
}

// Makes the statement runnable from the start again but keeps its bindings. Cursors obtained from
// it share the same handle, so they must not be used past this point.
void wxSQLite3Statement::Reset() {
    if (m_stmt) {
        int rc = sqlite3_reset(m_stmt);
        if (rc != SQLITE_OK)
            throw wxSQLite3Exception(rc, textOrEmpty(sqlite3_errmsg(m_db)));
    }
}

void wxSQLite3Statement::Finalize() {
    if (m_stmt) {
        int rc = sqlite3_finalize(m_stmt);
        // The handle is gone even when an error is returned, so the pointer is cleared before a
        // throw could skip it and leave the destructor a stale handle.
        m_stmt = nullptr;
        if (rc != SQLITE_OK)
            throw wxSQLite3Exception(rc, textOrEmpty(sqlite3_errmsg(m_db)));
    }
}

// ---------------------------------------------------------------------------
// wxSQLite3FunctionContext and the dispatchers handed to SQLite

wxSQLite3FunctionContext::wxSQLite3FunctionContext(sqlite3_context* ctx, bool isAggregate,
                                                   int argc, sqlite3_value** argv)
    : m_ctx(ctx), m_isAggregate(isAggregate), m_count(0), m_argc(argc), m_argv(argv) {}

// An index refused by ValidArg reads as SQL NULL. The typed getters below test IsNull first, so
// for such an index they return nullValue without touching m_argv.
int wxSQLite3FunctionContext::GetArgType(int argIndex) {
    if (!ValidArg(argIndex))
        return SQLITE_NULL;
    return sqlite3_value_type(m_argv[argIndex]);
}

bool wxSQLite3FunctionContext::IsNull(int argIndex) { return GetArgType(argIndex) == SQLITE_NULL; }

int wxSQLite3FunctionContext::GetInt(int argIndex, int nullValue) {
    if (IsNull(argIndex))
        return nullValue;
    return sqlite3_value_int(m_argv[argIndex]);
}

int64_t wxSQLite3FunctionContext::GetInt64(int argIndex, int64_t nullValue) {
    if (IsNull(argIndex))
        return nullValue;
    return sqlite3_value_int64(m_argv[argIndex]);
}

double wxSQLite3FunctionContext::GetDouble(int argIndex, double nullValue) {
    if (IsNull(argIndex))
        return nullValue;
    return sqlite3_value_double(m_argv[argIndex]);
}

std::string wxSQLite3FunctionContext::GetString(int argIndex, const std::string& nullValue) {
    if (IsNull(argIndex))
        return nullValue;
    // The text is fetched before its size, since this call may convert the value to UTF-8 and so
    // change the number of bytes.
    const unsigned char* text = sqlite3_value_text(m_argv[argIndex]);
    if (!text)
        return std::string();
    int len = sqlite3_value_bytes(m_argv[argIndex]);
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(len));
}

void wxSQLite3FunctionContext::SetResult(int value) { sqlite3_result_int(m_ctx, value); }

void wxSQLite3FunctionContext::SetResult(int64_t value) { sqlite3_result_int64(m_ctx, value); }

void wxSQLite3FunctionContext::SetResult(double value) { sqlite3_result_double(m_ctx, value); }

// SQLite copies the text during the call, because the string may be a temporary of the user
// function and be gone when SQLite reads the result.
void wxSQLite3FunctionContext::SetResult(const std::string& value) {
    sqlite3_result_text64(m_ctx, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void wxSQLite3FunctionContext::SetResult(const unsigned char* value, int len) {
    sqlite3_result_blob(m_ctx, value, len, SQLITE_TRANSIENT);
}

void wxSQLite3FunctionContext::SetResultNull() { sqlite3_result_null(m_ctx); }

void wxSQLite3FunctionContext::SetResultZeroBlob(int blobSize) {
    sqlite3_result_zeroblob(m_ctx, blobSize);
}

// Hands an argument back unchanged with its type; an index that is not valid gives NULL.
void wxSQLite3FunctionContext::SetResultArg(int argIndex) {
    if (ValidArg(argIndex))
        sqlite3_result_value(m_ctx, m_argv[argIndex]);
    else
        sqlite3_result_null(m_ctx);
}

void wxSQLite3FunctionContext::SetResultError(const std::string& errmsg) {
    sqlite3_result_error(m_ctx, errmsg.c_str(), static_cast<int>(errmsg.size()));
}

// Gives the memory in which an aggregate keeps its state. SQLite supplies one block per group,
// filled with zeros on first use, returns the same block in later steps and in the final call, and
// frees it afterwards. No constructor or destructor runs on it, so it suits plain data or
// pointers. Scalar functions get a null pointer.
void* wxSQLite3FunctionContext::GetAggregateStruct(int len) {
    if (!m_isAggregate)
        return nullptr;
    return sqlite3_aggregate_context(m_ctx, len);
}

void wxSQLite3FunctionContext::ExecScalarFunction(sqlite3_context* ctx, int argc,
                                                  sqlite3_value** argv) {
    // This is the address that CreateFunction registered. SQLite stores just the pointer, so the
    // function object must live until the connection is closed or the function is replaced.
    auto* func = static_cast<wxSQLite3ScalarFunction*>(sqlite3_user_data(ctx));
    wxSQLite3FunctionContext context(ctx, false, argc, argv);
    try {
        func->Execute(context);
    } catch (...) {
        // Turns the exception into an SQL error: the running statement fails with this text, and
        // the caller receives it as a wxSQLite3Exception from the step.
        context.SetResultError(describeCurrentException());
    }
}

void wxSQLite3FunctionContext::ExecAggregateStep(sqlite3_context* ctx, int argc,
                                                 sqlite3_value** argv) {
    auto* func = static_cast<wxSQLite3AggregateFunction*>(sqlite3_user_data(ctx));
    wxSQLite3FunctionContext context(ctx, true, argc, argv);
    // The addition is done unsigned, because a signed counter going past its maximum would be
    // undefined behaviour.
    func->m_count = static_cast<int>(static_cast<unsigned>(func->m_count) + 1u);
    context.m_count = func->m_count;
    try {
        func->Aggregate(context);
    } catch (...) {
        context.SetResultError(describeCurrentException());
    }
}

void wxSQLite3FunctionContext::ExecAggregateFinalize(sqlite3_context* ctx) {
    auto* func = static_cast<wxSQLite3AggregateFunction*>(sqlite3_user_data(ctx));
    // The final call has no arguments, so the context is built without them. The aggregate has to
    // take its result from the state it gathered in the steps.
    wxSQLite3FunctionContext context(ctx, true);
    context.m_count = func->m_count;
    try {
        func->Finalize(context);
    } catch (...) {
        context.SetResultError(describeCurrentException());
    }
}

// SQLite calls this while it compiles a statement, once for each action in it, so a refusal
// surfaces as an error from Prepare. Which arguments are set depends on the action code; missing
// ones arrive as null and are passed on as empty strings.
int wxSQLite3FunctionContext::ExecAuthorizer(void* func, int type, const char* arg1,
                                             const char* arg2, const char* arg3,
                                             const char* arg4) {
    auto* authorizer = static_cast<wxSQLite3Authorizer*>(func);
    try {
        return authorizer->Authorize(static_cast<wxSQLite3Authorizer::wxAuthorizationCode>(type),
                                     textOrEmpty(arg1), textOrEmpty(arg2), textOrEmpty(arg3),
                                     textOrEmpty(arg4));
    } catch (...) {
        // A failing authorizer refuses rather than letting the statement through.
        logError("ExecAuthorizer: authorizer failed, statement denied: " +
                 describeCurrentException());
        return SQLITE_DENY;
    }
}

int wxSQLite3FunctionContext::ExecCommitHook(void* hook) {
    try {
        // For SQLite a non-zero result turns the commit into a rollback, so a CommitCallback that
        // returns true vetoes the commit and false lets it go on.
        return static_cast<wxSQLite3Hook*>(hook)->CommitCallback() ? 1 : 0;
    } catch (...) {
        // A failing hook turns the commit into a rollback.
        logError("ExecCommitHook: commit hook failed, rolling back: " +
                 describeCurrentException());
        return 1;
    }
}

void wxSQLite3FunctionContext::ExecRollbackHook(void* hook) {
    try {
        static_cast<wxSQLite3Hook*>(hook)->RollbackCallback();
    } catch (...) {
        // SQLite gives this hook no way to report an error, so a failure can just be logged; the
        // rollback itself goes on. The update hook below is in the same position.
        logError("ExecRollbackHook: rollback hook failed: " + describeCurrentException());
    }
}

void wxSQLite3FunctionContext::ExecUpdateHook(void* hook, int type, const char* database,
                                              const char* table, sqlite3_int64 rowid) {
    try {
        static_cast<wxSQLite3Hook*>(hook)->UpdateCallback(
            static_cast<wxSQLite3Hook::wxUpdateType>(type), textOrEmpty(database),
            textOrEmpty(table), rowid);
    } catch (...) {
        logError("ExecUpdateHook: update hook failed: " + describeCurrentException());
    }
}

std::string wxSQLite3Authorizer::AuthorizationCodeToString(wxAuthorizationCode type) {
    // The position in the table is the SQLite action code, from SQLITE_COPY at 0 to
    // SQLITE_FUNCTION at 31. Entries must not be reordered or left out, and a new code has to be
    // appended at its own number.
    static const char* const names[] = {
        "SQLITE_COPY",          "SQLITE_CREATE_INDEX",      "SQLITE_CREATE_TABLE",
        "SQLITE_CREATE_TEMP_INDEX", "SQLITE_CREATE_TEMP_TABLE", "SQLITE_CREATE_TEMP_TRIGGER",
        "SQLITE_CREATE_TEMP_VIEW", "SQLITE_CREATE_TRIGGER", "SQLITE_CREATE_VIEW",
        "SQLITE_DELETE",        "SQLITE_DROP_INDEX",        "SQLITE_DROP_TABLE",
        "SQLITE_DROP_TEMP_INDEX", "SQLITE_DROP_TEMP_TABLE", "SQLITE_DROP_TEMP_TRIGGER",
        "SQLITE_DROP_TEMP_VIEW", "SQLITE_DROP_TRIGGER",     "SQLITE_DROP_VIEW",
        "SQLITE_INSERT",        "SQLITE_PRAGMA",            "SQLITE_READ",
        "SQLITE_SELECT",        "SQLITE_TRANSACTION",       "SQLITE_UPDATE",
        "SQLITE_ATTACH",        "SQLITE_DETACH",            "SQLITE_ALTER_TABLE",
        "SQLITE_REINDEX",       "SQLITE_ANALYZE",           "SQLITE_CREATE_VTABLE",
        "SQLITE_DROP_VTABLE",   "SQLITE_FUNCTION"};
    int code = static_cast<int>(type);
    if (code < 0 || code >= static_cast<int>(sizeof(names) / sizeof(names[0])))
        return "Unknown";
    return names[code];
}

// Compares byte by byte as unsigned values, then puts the shorter text first when one is the start
// of the other: "ab" against "abc" gives -1, "abd" against "abc" a positive number. For UTF-8 this
// equals code point order and is case-sensitive. The order must stay consistent, since SQLite
// builds its indexes on it.
int wxSQLite3Collation::Compare(const std::string& text1, const std::string& text2) {
    size_t common = text1.size() < text2.size() ? text1.size() : text2.size();
    int cmp = common ? std::memcmp(text1.data(), text2.data(), common) : 0;
    if (cmp != 0)
        return cmp;
    if (text1.size() == text2.size())
        return 0;
    return text1.size() < text2.size() ? -1 : 1;
}

// ---------------------------------------------------------------------------
// wxSQLite3Database

bool wxSQLite3Database::ms_sharedCacheEnabled = false;
// The system's SQLite has no page-encryption layer.
bool wxSQLite3Database::ms_hasEncryptionSupport = false;
bool wxSQLite3Database::ms_hasMetaDataSupport = true;
bool wxSQLite3Database::ms_hasLoadExtSupport = true;
bool wxSQLite3Database::ms_hasIncrementalBlobSupport = true;

// The waiting time for locks starts at 60000 ms, one minute. It is stored in the object, since
// Open applies it to each new connection.
wxSQLite3Database::wxSQLite3Database() : m_db(nullptr), m_busyTimeoutMs(60000), m_isEncrypted(false) {}

wxSQLite3Database::~wxSQLite3Database() { Close(); }

void wxSQLite3Database::CheckDatabase() const {
    if (!m_db)
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxERRMSG_NODB);
}

// The text is that of the latest failed call on the connection, so this has to be called before
// another SQLite call replaces it.
void wxSQLite3Database::ThrowLastError(int rc) const {
    throw wxSQLite3Exception(rc, textOrEmpty(sqlite3_errmsg(m_db)));
}

void wxSQLite3Database::Open(const std::string& fileName, const std::string& key) {
    // Refuse a key before touching the file: without an encryption layer the
    // database would silently be written in the clear.
    if (!key.empty())
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxERRMSG_NOCODEC);

    // A connection held from before would leak and keep its file locked.
    Close();

    sqlite3* db = nullptr;
    // sqlite3_open usually returns a handle even when it fails, and that handle must be closed.
    // The message is copied first, because it lives in the connection. Without a handle the
    // generic text for the code is used, and closing a null handle does nothing.
    auto fail = [&db](int rc) {
        std::string msg = db ? textOrEmpty(sqlite3_errmsg(db)) : textOrEmpty(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw wxSQLite3Exception(rc, msg);
    };
    int rc = sqlite3_open(fileName.c_str(), &db);
    if (rc != SQLITE_OK)
        fail(rc);
    // Makes SQLite return detailed codes such as 522 in place of plain 10, so a comparison of an
    // error code with a primary code must mask it with 0xff first.
    rc = sqlite3_extended_result_codes(db, 1);
    if (rc != SQLITE_OK)
        fail(rc);
    rc = sqlite3_busy_timeout(db, m_busyTimeoutMs);
    if (rc != SQLITE_OK)
        fail(rc);
    // Set after the whole setup has succeeded: a failure on the way leaves the object closed, not
    // holding a half-configured connection. A refused key, by contrast, leaves the earlier
    // connection open, as that test comes before Close.
    m_db = db;
}

void wxSQLite3Database::Close() {
    if (!m_db)
        return;
    // With a null second argument this returns the first prepared statement of the connection, so
    // a non-null result means that some cursor or statement object is still alive.
    if (sqlite3_next_stmt(m_db, nullptr) != nullptr) {
        logWarning("Close: statements are still open on the database; the connection is "
                   "released when the last of them is finalized");
    }
    // close_v2 never leaves a connection behind: with live statements it is
    // released together with the last of them.
    int rc = sqlite3_close_v2(m_db);
    if (rc != SQLITE_OK) {
        // Failures are logged and not thrown, because the destructor runs this code. The text is
        // looked up by code, as the handle should not be used after the close call.
        logError("Close: closing the database failed: " +
                 wxSQLite3Exception(rc, textOrEmpty(sqlite3_errstr(rc))).GetMessage());
    }
    m_db = nullptr;
    m_isEncrypted = false;
}

// Needs an open database. The value is also remembered, so a later Open on this object uses it
// again.
void wxSQLite3Database::SetBusyTimeout(int milliSeconds) {
    CheckDatabase();
    m_busyTimeoutMs = milliSeconds;
    int rc = sqlite3_busy_timeout(m_db, milliSeconds);
    if (rc != SQLITE_OK)
        ThrowLastError(rc);
}

// Runs the statements in the text one after the other and discards rows they produce. It stops at
// the first error, and what earlier statements did stays unless a transaction surrounds them. The
// returned count describes the last INSERT, UPDATE or DELETE and not the sum.
int wxSQLite3Database::ExecuteUpdate(const char* sql) {
    CheckDatabase();
    char* errmsg = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &errmsg);
    if (rc != SQLITE_OK) {
        std::string text = errmsg ? std::string(errmsg) : textOrEmpty(sqlite3_errmsg(m_db));
        // The message was allocated by SQLite and must be freed with sqlite3_free, after the copy
        // and before the throw. Freeing a null pointer is allowed.
        sqlite3_free(errmsg);
        throw wxSQLite3Exception(rc, text);
    }
    return sqlite3_changes(m_db);
}

int wxSQLite3Database::ExecuteUpdate(const std::string& sql) { return ExecuteUpdate(sql.c_str()); }

int wxSQLite3Database::ExecuteUpdate(const wxSQLite3StatementBuffer& sql) {
    return ExecuteUpdate(static_cast<const char*>(sql));
}

sqlite3_stmt* wxSQLite3Database::Prepare(const char* sql) {
    CheckDatabase();
    sqlite3_stmt* stmt = nullptr;
    // Just the first statement of the text is compiled, as the place for the remaining text is
    // passed as null: of "select 1; select 2" the second part is ignored. ExecuteUpdate and
    // GetTable run the whole text.
    int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        ThrowLastError(rc);
    // A text without any statement (empty, white space or comments only).
    if (!stmt)
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxERRMSG_NOSTMT);
    return stmt;
}

// Compiles and steps once, so that errors are thrown here and the cursor knows at once whether
// there is a row. The cursor owns the statement and finalizes it, unlike one from
// wxSQLite3Statement::ExecuteQuery.
wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const char* sql) {
    sqlite3_stmt* stmt = Prepare(sql);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return wxSQLite3ResultSet(m_db, stmt, rc == SQLITE_DONE, true, true);
    // Without this the failed statement would leak and keep the connection from closing. The call
    // returns the error of the step, which is then thrown.
    rc = sqlite3_finalize(stmt);
    ThrowLastError(rc);
}

wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const std::string& sql) {
    return ExecuteQuery(sql.c_str());
}

wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const wxSQLite3StatementBuffer& sql) {
    return ExecuteQuery(static_cast<const char*>(sql));
}

int wxSQLite3Database::ExecuteScalar(const char* sql) {
    wxSQLite3ResultSet resultSet = ExecuteQuery(sql);
    if (resultSet.Eof() || resultSet.GetColumnCount() < 1)
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxERRMSG_INVALID_QUERY);
    int value = parseDecimal32(resultSet.GetAsString(0).c_str());
    resultSet.Finalize();
    return value;
}

int wxSQLite3Database::ExecuteScalar(const std::string& sql) { return ExecuteScalar(sql.c_str()); }

int wxSQLite3Database::ExecuteScalar(const wxSQLite3StatementBuffer& sql) {
    return ExecuteScalar(static_cast<const char*>(sql));
}

// Reads the complete result into memory as text, which allows jumping between rows but costs
// memory for large results. The returned table owns the array and stays usable after the database
// is closed.
wxSQLite3Table wxSQLite3Database::GetTable(const char* sql) {
    CheckDatabase();
    char** results = nullptr;
    int rows = 0;
    int cols = 0;
    char* errmsg = nullptr;
    int rc = sqlite3_get_table(m_db, sql, &results, &rows, &cols, &errmsg);
    if (rc != SQLITE_OK) {
        std::string text = errmsg ? std::string(errmsg) : textOrEmpty(sqlite3_errmsg(m_db));
        sqlite3_free(errmsg);
        if (results)
            sqlite3_free_table(results);
        throw wxSQLite3Exception(rc, text);
    }
    return wxSQLite3Table(results, rows, cols);
}

wxSQLite3Table wxSQLite3Database::GetTable(const std::string& sql) { return GetTable(sql.c_str()); }

wxSQLite3Table wxSQLite3Database::GetTable(const wxSQLite3StatementBuffer& sql) {
    return GetTable(static_cast<const char*>(sql));
}

// Compiles without running. The returned object owns the statement, and while it lives a closed
// connection is kept alive by SQLite.
wxSQLite3Statement wxSQLite3Database::PrepareStatement(const char* sql) {
    sqlite3_stmt* stmt = Prepare(sql);
    return wxSQLite3Statement(m_db, stmt);
}

wxSQLite3Statement wxSQLite3Database::PrepareStatement(const std::string& sql) {
    return PrepareStatement(sql.c_str());
}

wxSQLite3Statement wxSQLite3Database::PrepareStatement(const wxSQLite3StatementBuffer& sql) {
    return PrepareStatement(static_cast<const char*>(sql));
}

bool wxSQLite3Database::TableExists(const std::string& tableName,
                                    const std::string& databaseName) {
    CheckDatabase();
    std::string sql;
    if (databaseName.empty()) {
        sql = "select count(*) from sqlite_master where type='table' and name like ?";
    } else {
        // The schema name is an identifier and cannot be bound: quote it, so
        // that no text given as a name can change what the statement does.
        std::string quoted = "\"";
        // A double quote inside the name is doubled, which is how SQL writes it within a quoted
        // identifier: a"b becomes "a""b".
        for (char c : databaseName) {
            if (c == '"')
                quoted += '"';
            quoted += c;
        }
        quoted += '"';
        sql = "select count(*) from " + quoted +
              ".sqlite_master where type='table' and name like ?";
    }
    wxSQLite3Statement stmt = PrepareStatement(sql);
    // The table name is a value here and can be bound, so quotes in it need no escaping.
    stmt.Bind(1, tableName);
    wxSQLite3ResultSet resultSet = stmt.ExecuteQuery();
    // The query is a count(*), which yields exactly one row even when nothing matches, and
    // ExecuteQuery has already stepped to it. Column 0 can therefore be read without a NextRow
    // call.
    int count = parseDecimal32(resultSet.GetStdString(0).c_str());
    // The cursor borrows the statement, so this just drops its pointer. Doing it first keeps the
    // cursor from holding a handle that the next call destroys.
    resultSet.Finalize();
    stmt.Finalize();
    return count > 0;
}

// Deferred takes no lock until the first access, immediate reserves the right to write at once,
// and exclusive also keeps other connections from reading in the usual journal modes. SQLite
// transactions do not nest, so a second Begin throws.
void wxSQLite3Database::Begin(wxSQLite3TransactionType transactionType) {
    const char* sql;
    switch (transactionType) {
    case WXSQLITE_TRANSACTION_DEFERRED: sql = "begin deferred transaction"; break;
    case WXSQLITE_TRANSACTION_IMMEDIATE: sql = "begin immediate transaction"; break;
    case WXSQLITE_TRANSACTION_EXCLUSIVE: sql = "begin exclusive transaction"; break;
    default: sql = "begin transaction"; break;
    }
    ExecuteUpdate(sql);
}

void wxSQLite3Database::Commit() { ExecuteUpdate("commit transaction"); }

void wxSQLite3Database::Rollback() { ExecuteUpdate("rollback transaction"); }

// True while no explicit transaction is open. wxSQLite3Transaction::Commit uses it to find out
// whether a failed commit left something to roll back.
bool wxSQLite3Database::GetAutoCommit() {
    CheckDatabase();
    return sqlite3_get_autocommit(m_db) != 0;
}

int64_t wxSQLite3Database::GetLastRowId() {
    CheckDatabase();
    return sqlite3_last_insert_rowid(m_db);
}

// Meant to be called from another thread while a statement runs; that statement then fails with
// SQLITE_INTERRUPT. The connection must not be closed while this call is under way.
void wxSQLite3Database::Interrupt() {
    CheckDatabase();
    sqlite3_interrupt(m_db);
}

// Registers the function on the current connection, so it has to be repeated after a new Open.
// SQLite keeps the address of the function object, which must outlive its use. Failure is reported
// by false and not by an exception. An argCount of -1 accepts a variable number of arguments.
bool wxSQLite3Database::CreateFunction(const std::string& name, int argCount,
                                       wxSQLite3ScalarFunction& function) {
    CheckDatabase();
    int rc = sqlite3_create_function(m_db, name.c_str(), argCount, SQLITE_UTF8, &function,
                                     &wxSQLite3FunctionContext::ExecScalarFunction, nullptr,
                                     nullptr);
    return rc == SQLITE_OK;
}

// SQLite tells the kinds apart by the pointers given: a scalar function has the first one set, an
// aggregate the step and final ones. The lifetime rule for the object is the same.
bool wxSQLite3Database::CreateFunction(const std::string& name, int argCount,
                                       wxSQLite3AggregateFunction& function) {
    CheckDatabase();
    int rc = sqlite3_create_function(m_db, name.c_str(), argCount, SQLITE_UTF8, &function, nullptr,
                                     &wxSQLite3FunctionContext::ExecAggregateStep,
                                     &wxSQLite3FunctionContext::ExecAggregateFinalize);
    return rc == SQLITE_OK;
}

bool wxSQLite3Database::SetAuthorizer(wxSQLite3Authorizer& authorizer) {
    CheckDatabase();
    int rc = sqlite3_set_authorizer(m_db, &wxSQLite3FunctionContext::ExecAuthorizer, &authorizer);
    return rc == SQLITE_OK;
}

// A connection has one commit hook, so a new one replaces the old and null removes it. SQLite
// keeps the raw pointer, so remove the hook before destroying its object. This also holds for the
// two hooks below.
void wxSQLite3Database::SetCommitHook(wxSQLite3Hook* commitHook) {
    CheckDatabase();
    if (commitHook)
        sqlite3_commit_hook(m_db, &wxSQLite3FunctionContext::ExecCommitHook, commitHook);
    else
        sqlite3_commit_hook(m_db, nullptr, nullptr);
}

// Also runs when the commit hook turns a commit into a rollback.
void wxSQLite3Database::SetRollbackHook(wxSQLite3Hook* rollbackHook) {
    CheckDatabase();
    if (rollbackHook)
        sqlite3_rollback_hook(m_db, &wxSQLite3FunctionContext::ExecRollbackHook, rollbackHook);
    else
        sqlite3_rollback_hook(m_db, nullptr, nullptr);
}

// Called for each inserted, updated or deleted row of ordinary rowid tables. The callback must not
// modify the connection that invoked it, which includes preparing or stepping statements on it.
void wxSQLite3Database::SetUpdateHook(wxSQLite3Hook* updateHook) {
    CheckDatabase();
    if (updateHook)
        sqlite3_update_hook(m_db, &wxSQLite3FunctionContext::ExecUpdateHook, updateHook);
    else
        sqlite3_update_hook(m_db, nullptr, nullptr);
}

// A null collation removes the name from the connection. Otherwise SQLite keeps the pointer, and
// the object must live as long as the connection can use it.
void wxSQLite3Database::SetCollation(const std::string& name, wxSQLite3Collation* collation) {
    CheckDatabase();
    int rc = sqlite3_create_collation(m_db, name.c_str(), SQLITE_UTF8, collation,
                                      collation ? &wxSQLite3Database::ExecComparisonWithCollation
                                                : nullptr);
    if (rc != SQLITE_OK)
        ThrowLastError(rc);
}

// Has SQLite ask this object when a statement uses an unknown collation name. After the callback
// SQLite looks the name up again, so it has to be registered by then or the statement fails to
// compile. The address of this object is stored, and the setting ends with the connection.
void wxSQLite3Database::SetCollationNeededCallback() {
    CheckDatabase();
    int rc = sqlite3_collation_needed(m_db, this, &wxSQLite3Database::ExecCollationNeeded);
    if (rc != SQLITE_OK)
        ThrowLastError(rc);
}

int wxSQLite3Database::ExecComparisonWithCollation(void* collation, int len1, const void* text1,
                                                   int len2, const void* text2) {
    // SQLite passes the texts without a terminating NUL and with their lengths in bytes, so the
    // strings must be built from pointer and length.
    std::string first(static_cast<const char*>(text1), static_cast<size_t>(len1));
    std::string second(static_cast<const char*>(text2), static_cast<size_t>(len2));
    try {
        return static_cast<wxSQLite3Collation*>(collation)->Compare(first, second);
    } catch (...) {
        logError("ExecComparisonWithCollation: collation failed: " + describeCurrentException());
        // A comparison cannot report an error to SQLite, so a failing one makes the two texts
        // count as equal and the statement goes on.
        return 0;
    }
}

void wxSQLite3Database::ExecCollationNeeded(void* db, sqlite3* handle, int textRep,
                                            const char* collationName) {
    (void)handle;
    (void)textRep;
    try {
        static_cast<wxSQLite3Database*>(db)->SetNeededCollation(textOrEmpty(collationName));
    } catch (...) {
        logError("ExecCollationNeeded: registering collation failed: " +
                 describeCurrentException());
    }
}

int wxSQLite3Database::GetLimit(wxSQLite3LimitType id) {
    CheckDatabase();
    if (id < WXSQLITE_LIMIT_LENGTH || id > WXSQLITE_LIMIT_VARIABLE_NUMBER)
        return -1;
    // A new value of -1 makes sqlite3_limit return the current limit without changing it.
    return sqlite3_limit(m_db, id, -1);
}

int wxSQLite3Database::SetLimit(wxSQLite3LimitType id, int newValue) {
    CheckDatabase();
    if (id < WXSQLITE_LIMIT_LENGTH || id > WXSQLITE_LIMIT_VARIABLE_NUMBER)
        return -1;
    // Returns the previous limit, not the new one. SQLite silently cuts a value above its
    // compiled-in maximum, so call GetLimit to see what is in force; a negative value changes
    // nothing.
    return sqlite3_limit(m_db, id, newValue);
}

std::string wxSQLite3Database::LimitTypeToString(wxSQLite3LimitType type) {
    switch (type) {
    case WXSQLITE_LIMIT_LENGTH: return "SQLITE_LIMIT_LENGTH";
    case WXSQLITE_LIMIT_SQL_LENGTH: return "SQLITE_LIMIT_SQL_LENGTH";
    case WXSQLITE_LIMIT_COLUMN: return "SQLITE_LIMIT_COLUMN";
    case WXSQLITE_LIMIT_EXPR_DEPTH: return "SQLITE_LIMIT_EXPR_DEPTH";
    case WXSQLITE_LIMIT_COMPOUND_SELECT: return "SQLITE_LIMIT_COMPOUND_SELECT";
    case WXSQLITE_LIMIT_VDBE_OP: return "SQLITE_LIMIT_VDBE_OP";
    case WXSQLITE_LIMIT_FUNCTION_ARG: return "SQLITE_LIMIT_FUNCTION_ARG";
    case WXSQLITE_LIMIT_ATTACHED: return "SQLITE_LIMIT_ATTACHED";
    case WXSQLITE_LIMIT_LIKE_PATTERN_LENGTH: return "SQLITE_LIMIT_LIKE_PATTERN_LENGTH";
    case WXSQLITE_LIMIT_VARIABLE_NUMBER: return "SQLITE_LIMIT_VARIABLE_NUMBER";
    default: return "Unknown";
    }
}

// Looks up one column and fills just the outputs whose pointers are not null. An empty database
// name is passed as null, which makes SQLite search the attached databases in turn. On an error it
// throws before an output is written.
void wxSQLite3Database::GetMetaData(const std::string& databaseName, const std::string& tableName,
                                    const std::string& columnName, std::string* dataType,
                                    std::string* collation, bool* notNull, bool* primaryKey,
                                    bool* autoIncrement) {
    CheckDatabase();
    const char* declType = nullptr;
    const char* collSeq = nullptr;
    int isNotNull = 0;
    int isPrimaryKey = 0;
    int isAutoIncrement = 0;
    int rc = sqlite3_table_column_metadata(
        m_db, databaseName.empty() ? nullptr : databaseName.c_str(), tableName.c_str(),
        columnName.c_str(), &declType, &collSeq, &isNotNull, &isPrimaryKey, &isAutoIncrement);
    if (rc != SQLITE_OK)
        ThrowLastError(rc);
    // The strings belong to SQLite and hold just until the next call, so they are copied. A column
    // declared without a type gives an empty string.
    if (dataType)
        *dataType = textOrEmpty(declType);
    if (collation)
        *collation = textOrEmpty(collSeq);
    if (notNull)
        *notNull = isNotNull != 0;
    if (primaryKey)
        *primaryKey = isPrimaryKey != 0;
    if (autoIncrement)
        *autoIncrement = isAutoIncrement != 0;
}

void wxSQLite3Database::EnableLoadExtension(bool enable) {
    CheckDatabase();
    // This switch opens the C function used by LoadExtension but not the SQL function
    // load_extension(), so SQL text cannot load libraries through it. The setting belongs to the
    // connection.
    int rc = sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, enable ? 1 : 0,
                               static_cast<int*>(nullptr));
    if (rc != SQLITE_OK)
        ThrowLastError(rc);
}

// Needs EnableLoadExtension(true) on the same connection before, as SQLite normally starts with
// loading disabled. An empty entryPoint is passed as null, so that SQLite tries its default entry
// names.
void wxSQLite3Database::LoadExtension(const std::string& fileName, const std::string& entryPoint) {
    CheckDatabase();
    char* errmsg = nullptr;
    int rc = sqlite3_load_extension(m_db, fileName.c_str(),
                                    entryPoint.empty() ? nullptr : entryPoint.c_str(), &errmsg);
    if (rc != SQLITE_OK) {
        std::string text = errmsg ? std::string(errmsg) : textOrEmpty(sqlite3_errmsg(m_db));
        sqlite3_free(errmsg);
        throw wxSQLite3Exception(rc, text);
    }
}

void wxSQLite3Database::ReKey(const std::string& newKey) {
    (void)newKey;
    // A closed database is reported first; an open one then gets the message that encryption is
    // not available.
    CheckDatabase();
    throw wxSQLite3Exception(WXSQLITE_ERROR, wxERRMSG_NOCODEC);
}

void wxSQLite3Database::InitializeSQLite() {
    int rc = sqlite3_initialize();
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_INITIALIZE);
}

// Acts on the whole process. SQLite requires that connections are closed first and that no other
// thread uses the library during the call.
void wxSQLite3Database::ShutdownSQLite() {
    int rc = sqlite3_shutdown();
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_SHUTDOWN);
}

// Applies process-wide to connections opened afterwards; open ones keep their mode. The flag is
// updated after success, so it follows what SQLite accepted.
void wxSQLite3Database::SetSharedCache(bool enable) {
    int rc = sqlite3_enable_shared_cache(enable ? 1 : 0);
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_SHARED_CACHE);
    ms_sharedCacheEnabled = enable;
}

// sqlite3_complete checks just whether the text ends in a complete statement with a semicolon and
// does not parse the SQL: "selekt 1;" passes, while "select 1" without the semicolon does not. A
// null pointer gives false.
bool wxSQLite3Database::CheckSyntax(const char* sql) { return sql && sqlite3_complete(sql) != 0; }

bool wxSQLite3Database::CheckSyntax(const std::string& sql) { return CheckSyntax(sql.c_str()); }

bool wxSQLite3Database::CheckSyntax(const wxSQLite3StatementBuffer& sql) {
    return CheckSyntax(static_cast<const char*>(sql));
}

std::string wxSQLite3Database::GetVersion() { return textOrEmpty(sqlite3_libversion()); }

// ---------------------------------------------------------------------------
// wxSQLite3Transaction

wxSQLite3Transaction::wxSQLite3Transaction(wxSQLite3Database* db,
                                           wxSQLite3TransactionType transactionType)
    : m_database(db) {
    if (!m_database)
        return;
    try {
        m_database->Begin(transactionType);
    } catch (const wxSQLite3Exception&) {
        // A failed Begin is not reported to the caller. The null pointer marks the guard as
        // inactive, so Commit, Rollback and the destructor do nothing, and statements run
        // meanwhile are not grouped by it.
        m_database = nullptr;
    }
}

// Rolls back when neither Commit nor Rollback has completed, for example when an exception leaves
// the scope. Errors are swallowed, because an exception escaping a destructor would end the
// process.
wxSQLite3Transaction::~wxSQLite3Transaction() {
    if (m_database) {
        try {
            m_database->Rollback();
        } catch (...) {
        }
        m_database = nullptr;
    }
}

void wxSQLite3Transaction::Commit() {
    if (!m_database)
        return;
    try {
        m_database->Commit();
    } catch (const wxSQLite3Exception&) {
        // Undo what is left of the transaction, then report the failed commit:
        // the caller must learn that nothing was written. SQLite may already
        // have rolled back on its own; then there is nothing left to undo.
        if (m_database->IsOpen() && !m_database->GetAutoCommit())
            m_database->Rollback();
        m_database = nullptr;
        throw;
    }
    // Marks the transaction as finished, so the destructor does not try to roll back and a second
    // Commit does nothing.
    m_database = nullptr;
}

void wxSQLite3Transaction::Rollback() {
    if (!m_database)
        return;
    try {
        m_database->Rollback();
    } catch (const wxSQLite3Exception&) {
        m_database->Rollback();
    }
    // Clearing the pointer ends the guard's part: the database can start a new transaction, and
    // the destructor will not touch it.
    m_database = nullptr;
}
