// A thin C++ layer over SQLite's C interface. Texts go in and come out as
// plain byte strings (UTF-8, exactly as SQLite stores them), the classes own
// SQLite's handles, and every failure is reported by throwing
// wxSQLite3Exception. Despite the "wx" prefix nothing here depends on a GUI
// toolkit: the console program links it too.
//
// SQL built from values: bind them to a prepared statement (Bind) or format
// them with "%q" inside single quotes or "%Q" (which adds the quotes);
// never paste a value into SQL with "%s".
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

// The wrapper's own result code (its checks, as opposed to SQLite's answers).
#define WXSQLITE_ERROR 1000

// Fixed texts of the wrapper's own checks and of the binding and library-wide failures.
extern const char* const wxERRMSG_NODB;
extern const char* const wxERRMSG_NOSTMT;
extern const char* const wxERRMSG_NOMEM;
extern const char* const wxERRMSG_DECODE;
extern const char* const wxERRMSG_INVALID_INDEX;
extern const char* const wxERRMSG_INVALID_NAME;
extern const char* const wxERRMSG_INVALID_ROW;
extern const char* const wxERRMSG_INVALID_QUERY;
extern const char* const wxERRMSG_INVALID_BLOB;
extern const char* const wxERRMSG_NORESULT;
extern const char* const wxERRMSG_BIND_STR;
extern const char* const wxERRMSG_BIND_INT;
extern const char* const wxERRMSG_BIND_INT64;
extern const char* const wxERRMSG_BIND_DBL;
extern const char* const wxERRMSG_BIND_BLOB;
extern const char* const wxERRMSG_BIND_DATETIME;
extern const char* const wxERRMSG_BIND_NULL;
extern const char* const wxERRMSG_BIND_ZEROBLOB;
extern const char* const wxERRMSG_BIND_CLEAR;
extern const char* const wxERRMSG_NOMETADATA;
extern const char* const wxERRMSG_NOCODEC;
extern const char* const wxERRMSG_NOLOADEXT;
extern const char* const wxERRMSG_NOINCBLOB;
extern const char* const wxERRMSG_SHARED_CACHE;
extern const char* const wxERRMSG_INITIALIZE;
extern const char* const wxERRMSG_SHUTDOWN;

// A failure of the SQLite layer: SQLite's (primary or extended) result code, or
// WXSQLITE_ERROR for the wrapper's own checks, and a message made of the
// code's name, the code in brackets and the text.
class wxSQLite3Exception {
public:
    wxSQLite3Exception(int errorCode, const std::string& errorMsg);
    wxSQLite3Exception(const wxSQLite3Exception& other) = default;
    wxSQLite3Exception& operator=(const wxSQLite3Exception& other) = default;
    virtual ~wxSQLite3Exception();

    int GetErrorCode() const { return m_errorCode; }
    const std::string& GetMessage() const { return m_errorMessage; }

    // SQLite's name of a result code, "WXSQLITE_ERROR" for 1000, else "UNKNOWN_ERROR".
    static std::string ErrorCodeAsString(int errorCode);

private:
    int m_errorCode;
    std::string m_errorMessage;
};

// One SQL text made by SQLite's formatter (which adds "%q", "%Q" and "%z" to
// the usual printf conversions).
class wxSQLite3StatementBuffer {
public:
    wxSQLite3StatementBuffer();
    ~wxSQLite3StatementBuffer();
    wxSQLite3StatementBuffer(const wxSQLite3StatementBuffer&) = delete;
    wxSQLite3StatementBuffer& operator=(const wxSQLite3StatementBuffer&) = delete;

    // Replaces the held text with the formatted one and returns it.
    const char* Format(const char* format, ...);
    void Clear();
    operator const char*() const { return m_buffer; }

private:
    char* m_buffer;
};

// A cursor over the rows of one statement. Copying or assigning moves the
// statement: the source is left without one.
class wxSQLite3ResultSet {
public:
    wxSQLite3ResultSet();
    wxSQLite3ResultSet(const wxSQLite3ResultSet& resultSet);
    wxSQLite3ResultSet(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool first = true,
                       bool ownStmt = true);
    wxSQLite3ResultSet& operator=(const wxSQLite3ResultSet& resultSet);
    virtual ~wxSQLite3ResultSet();

    int GetColumnCount();
    int FindColumnIndex(const std::string& columnName);
    std::string GetColumnName(int columnIndex);
    std::string GetDeclaredColumnType(int columnIndex);
    int GetColumnType(int columnIndex);
    std::string GetDatabaseName(int columnIndex);
    std::string GetTableName(int columnIndex);
    std::string GetOriginName(int columnIndex);

    std::string GetAsString(int columnIndex);
    std::string GetAsString(const std::string& columnName);
    std::string GetStdString(int columnIndex);
    std::string GetStdString(const std::string& columnName);
    std::string GetString(int columnIndex, const std::string& nullValue = std::string());
    std::string GetString(const std::string& columnName,
                          const std::string& nullValue = std::string());
    int GetInt(int columnIndex, int nullValue = 0);
    int GetInt(const std::string& columnName, int nullValue = 0);
    int64_t GetInt64(int columnIndex, int64_t nullValue = 0);
    int64_t GetInt64(const std::string& columnName, int64_t nullValue = 0);
    double GetDouble(int columnIndex, double nullValue = 0.0);
    double GetDouble(const std::string& columnName, double nullValue = 0.0);
    bool GetBool(int columnIndex);
    bool GetBool(const std::string& columnName);
    // The value's bytes, valid until the cursor moves; len receives their count.
    const unsigned char* GetBlob(int columnIndex, int& len);
    const unsigned char* GetBlob(const std::string& columnName, int& len);
    bool IsNull(int columnIndex);
    bool IsNull(const std::string& columnName);

    bool Eof();
    bool NextRow();
    void Finalize();
    std::string GetSQL();

private:
    void CheckStmt() const;
    void CheckIndex(int columnIndex) const;
    void FinalizeQuietly() noexcept;

    // Mutable because copying hands the statement over to the copy.
    mutable sqlite3* m_db;
    mutable sqlite3_stmt* m_stmt;
    mutable bool m_eof;
    mutable bool m_first;
    mutable int m_cols;
    mutable bool m_ownStmt;
};

// An in-memory result table from sqlite3_get_table. Copying or assigning moves
// the results: the source keeps its counts but no results.
class wxSQLite3Table {
public:
    wxSQLite3Table();
    wxSQLite3Table(const wxSQLite3Table& table);
    wxSQLite3Table(char** results, int rows, int cols);
    wxSQLite3Table& operator=(const wxSQLite3Table& table);
    virtual ~wxSQLite3Table();

    int GetColumnCount();
    int GetRowCount();
    int FindColumnIndex(const std::string& columnName);
    std::string GetColumnName(int columnIndex);
    void SetRow(int row);

    std::string GetAsString(int columnIndex);
    std::string GetAsString(const std::string& columnName);
    std::string GetString(int columnIndex, const std::string& nullValue = std::string());
    std::string GetString(const std::string& columnName,
                          const std::string& nullValue = std::string());
    int GetInt(int columnIndex, int nullValue = 0);
    int GetInt(const std::string& columnName, int nullValue = 0);
    int64_t GetInt64(int columnIndex, int64_t nullValue = 0);
    int64_t GetInt64(const std::string& columnName, int64_t nullValue = 0);
    double GetDouble(int columnIndex, double nullValue = 0.0);
    double GetDouble(const std::string& columnName, double nullValue = 0.0);
    bool GetBool(int columnIndex);
    bool GetBool(const std::string& columnName);
    bool IsNull(int columnIndex);
    bool IsNull(const std::string& columnName);

    void Finalize();

private:
    void CheckResults() const;
    // The current row's value of a column (null for NULL), after the checks.
    const char* Value(int columnIndex);

    int m_cols;
    int m_rows;
    int m_currentRow;
    mutable char** m_results;
};

// A prepared statement. Copying or assigning moves the statement: the source
// is left without one.
class wxSQLite3Statement {
public:
    wxSQLite3Statement();
    wxSQLite3Statement(const wxSQLite3Statement& statement);
    wxSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt);
    wxSQLite3Statement& operator=(const wxSQLite3Statement& statement);
    virtual ~wxSQLite3Statement();

    int ExecuteUpdate();
    // The result set borrows the statement; reset it before running it again.
    wxSQLite3ResultSet ExecuteQuery();

    int GetParamCount();
    int GetParamIndex(const std::string& paramName);
    std::string GetParamName(int paramIndex);

    void Bind(int paramIndex, const std::string& stringValue);
    void Bind(int paramIndex, const char* stringValue);
    void Bind(int paramIndex, int intValue);
    void Bind(int paramIndex, int64_t int64Value);
    void Bind(int paramIndex, double doubleValue);
    void Bind(int paramIndex, const unsigned char* blobValue, int blobLen);
    void BindBool(int paramIndex, bool value);
    void BindNull(int paramIndex);
    void BindZeroBlob(int paramIndex, int blobSize);
    void ClearBindings();

    std::string GetSQL();
    void Reset();
    void Finalize();

private:
    void CheckDatabase() const;
    void CheckStmt() const;
    void FinalizeQuietly() noexcept;

    mutable sqlite3* m_db;
    mutable sqlite3_stmt* m_stmt;
};

// The arguments and result of one call of a user function.
class wxSQLite3FunctionContext {
public:
    int GetArgCount() const { return m_argc; }
    int GetArgType(int argIndex);
    bool IsNull(int argIndex);
    int GetInt(int argIndex, int nullValue = 0);
    int64_t GetInt64(int argIndex, int64_t nullValue = 0);
    double GetDouble(int argIndex, double nullValue = 0.0);
    std::string GetString(int argIndex, const std::string& nullValue = std::string());

    void SetResult(int value);
    void SetResult(int64_t value);
    void SetResult(double value);
    void SetResult(const std::string& value);
    void SetResult(const unsigned char* value, int len);
    void SetResultNull();
    void SetResultZeroBlob(int blobSize);
    void SetResultArg(int argIndex);
    void SetResultError(const std::string& errmsg);

    int GetAggregateCount() const { return m_count; }
    // SQLite's per-group memory (zeroed at first use); null for scalar functions.
    void* GetAggregateStruct(int len);

    // Dispatchers handed to SQLite.
    static void ExecScalarFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv);
    static void ExecAggregateStep(sqlite3_context* ctx, int argc, sqlite3_value** argv);
    static void ExecAggregateFinalize(sqlite3_context* ctx);
    static int ExecAuthorizer(void* func, int type, const char* arg1, const char* arg2,
                              const char* arg3, const char* arg4);
    static int ExecCommitHook(void* hook);
    static void ExecRollbackHook(void* hook);
    static void ExecUpdateHook(void* hook, int type, const char* database, const char* table,
                               sqlite3_int64 rowid);

private:
    wxSQLite3FunctionContext(sqlite3_context* ctx, bool isAggregate, int argc = 0,
                             sqlite3_value** argv = nullptr);
    bool ValidArg(int argIndex) const { return argIndex >= 0 && argIndex < m_argc; }

    sqlite3_context* m_ctx;
    bool m_isAggregate;
    int m_count;
    int m_argc;
    sqlite3_value** m_argv;
};

class wxSQLite3ScalarFunction {
public:
    wxSQLite3ScalarFunction() {}
    virtual ~wxSQLite3ScalarFunction() {}
    virtual void Execute(wxSQLite3FunctionContext& ctx) = 0;
};

class wxSQLite3AggregateFunction {
public:
    wxSQLite3AggregateFunction() : m_count(0) {}
    virtual ~wxSQLite3AggregateFunction() {}
    // Called once per row of a group.
    virtual void Aggregate(wxSQLite3FunctionContext& ctx) = 0;
    // Called at the end of a group.
    virtual void Finalize(wxSQLite3FunctionContext& ctx) = 0;

private:
    // Steps over the object's whole life; never reset.
    int m_count;
    friend class wxSQLite3FunctionContext;
};

class wxSQLite3Hook {
public:
    enum wxUpdateType : int {
        WXSQLITE_HOOK_DELETE = 9,
        WXSQLITE_HOOK_INSERT = 18,
        WXSQLITE_HOOK_UPDATE = 23
    };

    wxSQLite3Hook() {}
    virtual ~wxSQLite3Hook() {}
    // Returning true turns the commit into a rollback.
    virtual bool CommitCallback() { return false; }
    virtual void RollbackCallback() {}
    virtual void UpdateCallback(wxUpdateType type, const std::string& databaseName,
                                const std::string& tableName, int64_t rowid) {
        (void)type;
        (void)databaseName;
        (void)tableName;
        (void)rowid;
    }
};

class wxSQLite3Authorizer {
public:
    // SQLite's authorizer action codes 0 to 31.
    enum wxAuthorizationCode : int {
        WXSQLITE_AUTH_COPY = 0,
        WXSQLITE_AUTH_CREATE_INDEX = 1,
        WXSQLITE_AUTH_CREATE_TABLE = 2,
        WXSQLITE_AUTH_CREATE_TEMP_INDEX = 3,
        WXSQLITE_AUTH_CREATE_TEMP_TABLE = 4,
        WXSQLITE_AUTH_CREATE_TEMP_TRIGGER = 5,
        WXSQLITE_AUTH_CREATE_TEMP_VIEW = 6,
        WXSQLITE_AUTH_CREATE_TRIGGER = 7,
        WXSQLITE_AUTH_CREATE_VIEW = 8,
        WXSQLITE_AUTH_DELETE = 9,
        WXSQLITE_AUTH_DROP_INDEX = 10,
        WXSQLITE_AUTH_DROP_TABLE = 11,
        WXSQLITE_AUTH_DROP_TEMP_INDEX = 12,
        WXSQLITE_AUTH_DROP_TEMP_TABLE = 13,
        WXSQLITE_AUTH_DROP_TEMP_TRIGGER = 14,
        WXSQLITE_AUTH_DROP_TEMP_VIEW = 15,
        WXSQLITE_AUTH_DROP_TRIGGER = 16,
        WXSQLITE_AUTH_DROP_VIEW = 17,
        WXSQLITE_AUTH_INSERT = 18,
        WXSQLITE_AUTH_PRAGMA = 19,
        WXSQLITE_AUTH_READ = 20,
        WXSQLITE_AUTH_SELECT = 21,
        WXSQLITE_AUTH_TRANSACTION = 22,
        WXSQLITE_AUTH_UPDATE = 23,
        WXSQLITE_AUTH_ATTACH = 24,
        WXSQLITE_AUTH_DETACH = 25,
        WXSQLITE_AUTH_ALTER_TABLE = 26,
        WXSQLITE_AUTH_REINDEX = 27,
        WXSQLITE_AUTH_ANALYZE = 28,
        WXSQLITE_AUTH_CREATE_VTABLE = 29,
        WXSQLITE_AUTH_DROP_VTABLE = 30,
        WXSQLITE_AUTH_FUNCTION = 31
    };
    // SQLite's authorizer answers.
    enum wxAuthorizationResult : int {
        WXSQLITE_AUTH_OK = 0,
        WXSQLITE_AUTH_DENY = 1,
        WXSQLITE_AUTH_IGNORE = 2
    };

    virtual ~wxSQLite3Authorizer() {}
    // Texts SQLite does not give for an action arrive as empty strings.
    virtual wxAuthorizationResult Authorize(wxAuthorizationCode type, const std::string& arg1,
                                            const std::string& arg2, const std::string& arg3,
                                            const std::string& arg4) = 0;

    static std::string AuthorizationCodeToString(wxAuthorizationCode type);
};

class wxSQLite3Collation {
public:
    virtual ~wxSQLite3Collation() {}
    // Byte-wise comparison of unsigned bytes; a prefix comes first.
    virtual int Compare(const std::string& text1, const std::string& text2);
};

enum wxSQLite3TransactionType : int {
    WXSQLITE_TRANSACTION_DEFAULT = 0,
    WXSQLITE_TRANSACTION_DEFERRED = 1,
    WXSQLITE_TRANSACTION_IMMEDIATE = 2,
    WXSQLITE_TRANSACTION_EXCLUSIVE = 3
};

// SQLite's run-time limit categories 0 to 9.
enum wxSQLite3LimitType : int {
    WXSQLITE_LIMIT_LENGTH = 0,
    WXSQLITE_LIMIT_SQL_LENGTH = 1,
    WXSQLITE_LIMIT_COLUMN = 2,
    WXSQLITE_LIMIT_EXPR_DEPTH = 3,
    WXSQLITE_LIMIT_COMPOUND_SELECT = 4,
    WXSQLITE_LIMIT_VDBE_OP = 5,
    WXSQLITE_LIMIT_FUNCTION_ARG = 6,
    WXSQLITE_LIMIT_ATTACHED = 7,
    WXSQLITE_LIMIT_LIKE_PATTERN_LENGTH = 8,
    WXSQLITE_LIMIT_VARIABLE_NUMBER = 9
};

// One SQLite connection. Not copyable: it owns its handle.
class wxSQLite3Database {
public:
    wxSQLite3Database();
    wxSQLite3Database(const wxSQLite3Database&) = delete;
    wxSQLite3Database& operator=(const wxSQLite3Database&) = delete;
    virtual ~wxSQLite3Database();

    // Opens (or creates) the file. This SQLite build has no page encryption,
    // so a non-empty key fails before anything is opened.
    void Open(const std::string& fileName, const std::string& key = std::string());
    bool IsOpen() const { return m_db != nullptr; }
    // Closes the connection. Statements still alive keep SQLite's connection
    // until they are finalized; it is released with the last of them.
    void Close();

    void SetBusyTimeout(int milliSeconds);

    int ExecuteUpdate(const char* sql);
    int ExecuteUpdate(const std::string& sql);
    int ExecuteUpdate(const wxSQLite3StatementBuffer& sql);
    // Runs only the first statement of the text.
    wxSQLite3ResultSet ExecuteQuery(const char* sql);
    wxSQLite3ResultSet ExecuteQuery(const std::string& sql);
    wxSQLite3ResultSet ExecuteQuery(const wxSQLite3StatementBuffer& sql);
    int ExecuteScalar(const char* sql);
    int ExecuteScalar(const std::string& sql);
    int ExecuteScalar(const wxSQLite3StatementBuffer& sql);
    wxSQLite3Table GetTable(const char* sql);
    wxSQLite3Table GetTable(const std::string& sql);
    wxSQLite3Table GetTable(const wxSQLite3StatementBuffer& sql);
    wxSQLite3Statement PrepareStatement(const char* sql);
    wxSQLite3Statement PrepareStatement(const std::string& sql);
    wxSQLite3Statement PrepareStatement(const wxSQLite3StatementBuffer& sql);

    // Whether a table whose name is LIKE tableName exists (letters match in
    // any case; "%" and "_" are wildcards).
    bool TableExists(const std::string& tableName,
                     const std::string& databaseName = std::string());

    void Begin(wxSQLite3TransactionType transactionType = WXSQLITE_TRANSACTION_DEFAULT);
    void Commit();
    void Rollback();
    bool GetAutoCommit();
    int64_t GetLastRowId();
    void Interrupt();

    bool CreateFunction(const std::string& name, int argCount, wxSQLite3ScalarFunction& function);
    bool CreateFunction(const std::string& name, int argCount,
                        wxSQLite3AggregateFunction& function);
    bool SetAuthorizer(wxSQLite3Authorizer& authorizer);
    void SetCommitHook(wxSQLite3Hook* commitHook);
    void SetRollbackHook(wxSQLite3Hook* rollbackHook);
    void SetUpdateHook(wxSQLite3Hook* updateHook);
    void SetCollation(const std::string& name, wxSQLite3Collation* collation);
    void SetCollationNeededCallback();
    // Called when SQLite meets an unknown collation name (once the callback is
    // set); a subclass registers the collation here with SetCollation.
    virtual void SetNeededCollation(const std::string& collationName) { (void)collationName; }

    int GetLimit(wxSQLite3LimitType id);
    int SetLimit(wxSQLite3LimitType id, int newValue);
    static std::string LimitTypeToString(wxSQLite3LimitType type);

    void GetMetaData(const std::string& databaseName, const std::string& tableName,
                     const std::string& columnName, std::string* dataType = nullptr,
                     std::string* collation = nullptr, bool* notNull = nullptr,
                     bool* primaryKey = nullptr, bool* autoIncrement = nullptr);

    // Extension loading is off on every connection and nothing in the system
    // switches it on. Switching it on here covers LoadExtension only, never
    // SQL's load_extension(), so SQL text can never load a library.
    void EnableLoadExtension(bool enable);
    void LoadExtension(const std::string& fileName,
                       const std::string& entryPoint = "sqlite3_extension_init");
    void ReKey(const std::string& newKey);
    bool IsEncrypted() const { return m_isEncrypted; }

    static void InitializeSQLite();
    static void ShutdownSQLite();
    static void SetSharedCache(bool enable);
    static bool IsSharedCacheEnabled() { return ms_sharedCacheEnabled; }
    static bool CheckSyntax(const char* sql);
    static bool CheckSyntax(const std::string& sql);
    static bool CheckSyntax(const wxSQLite3StatementBuffer& sql);
    static std::string GetVersion();
    static bool HasEncryptionSupport() { return ms_hasEncryptionSupport; }
    static bool HasMetaDataSupport() { return ms_hasMetaDataSupport; }
    static bool HasLoadExtSupport() { return ms_hasLoadExtSupport; }
    static bool HasIncrementalBlobSupport() { return ms_hasIncrementalBlobSupport; }

    static int ExecComparisonWithCollation(void* collation, int len1, const void* text1,
                                           int len2, const void* text2);
    static void ExecCollationNeeded(void* db, sqlite3* handle, int textRep,
                                    const char* collationName);

private:
    void CheckDatabase() const;
    sqlite3_stmt* Prepare(const char* sql);
    [[noreturn]] void ThrowLastError(int rc) const;

    sqlite3* m_db;
    int m_busyTimeoutMs;
    bool m_isEncrypted;

    static bool ms_sharedCacheEnabled;
    static bool ms_hasEncryptionSupport;
    static bool ms_hasMetaDataSupport;
    static bool ms_hasLoadExtSupport;
    static bool ms_hasIncrementalBlobSupport;
};

// Wraps one transaction: begun at construction, rolled back at destruction
// unless committed or rolled back before.
class wxSQLite3Transaction {
public:
    explicit wxSQLite3Transaction(wxSQLite3Database* db,
                                  wxSQLite3TransactionType transactionType =
                                      WXSQLITE_TRANSACTION_DEFAULT);
    wxSQLite3Transaction(const wxSQLite3Transaction&) = delete;
    wxSQLite3Transaction& operator=(const wxSQLite3Transaction&) = delete;
    ~wxSQLite3Transaction();

    // A failed commit is rolled back and then reported to the caller.
    void Commit();
    void Rollback();
    bool IsActive() const { return m_database != nullptr; }

private:
    wxSQLite3Database* m_database;
};
