// Internal to the FOOfflineDB sources: the SQL of the kept statements and the
// guard that lends one of them to a call.
#pragma once

#include "FOOfflineDB.h"

namespace Orvane {
namespace Sync {
namespace offlinedb {

// In the order of FOOfflineDB::Kept. Item parameters are numbered in
// OBJECT's column order (?1 FULLPATH ... ?9 FILEMOD, ?10 LOCALMOD ... ?12
// LOCALINODE); activity parameters in ACTIVITY's (?1 DATE ... ?7 FRIENDLY).
inline const char* const kKeptSql[] = {
    "select * FROM OBJECT WHERE FULLPATH = ?1;",
    "insert into OBJECT (FULLPATH, TYPE, NAME, PARENT, SIZE, MODIFIED, LOCALLINKPATH, FILECRC, "
    "FILEMOD, LOCALMOD, LOCALCHANGED, LOCALINODE) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
    "?11, ?12);",
    "update OBJECT set TYPE = ?2, NAME = ?3, PARENT = ?4, SIZE = ?5, MODIFIED = ?6, "
    "LOCALLINKPATH = ?7, FILECRC = ?8, FILEMOD = ?9, LOCALMOD = ?10, LOCALCHANGED = ?11, "
    "LOCALINODE = ?12 where FULLPATH = ?1;",
    "insert into ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, LOCALLINKPATH, FRIENDLY) values "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7);",
    "select COUNT(*) FROM ACTIVITY;",
    // Row ids are distinct integers: no more rows than this span are stored.
    // Each bound on its own is one look-up in the table's tree; together in
    // one select they would scan the table.
    "select (select max(rowid) FROM ACTIVITY) - (select min(rowid) FROM ACTIVITY) + 1;",
    "select count(*) from sqlite_master where type in ('table', 'view') and name = ?1 "
    "COLLATE NOCASE;",
    // NOCASE folds ASCII letters only, as Poco::toLower does.
    "select * FROM OBJECT WHERE PARENT = ?1 AND NAME = ?2 COLLATE NOCASE AND NAME <> ?2 "
    "ORDER BY rowid;",
};

} // namespace offlinedb

// Under the database's mutex, on an open connection: the kept statement of
// one kind for the life of one call, reset when the call is done.
class FOOfflineDB::KeptStatement {
public:
    KeptStatement(FOOfflineDB& db, Kept which);
    ~KeptStatement();
    KeptStatement(const KeptStatement&) = delete;
    KeptStatement& operator=(const KeptStatement&) = delete;

    wxSQLite3Statement& operator*() { return *m_statement; }
    wxSQLite3Statement* operator->() { return m_statement; }

private:
    KeptSlot& m_slot;
    wxSQLite3Statement m_own;
    wxSQLite3Statement* m_statement = nullptr;
};

} // namespace Sync
} // namespace Orvane
