// Helpers of the sync database tests: a database object that lets a test
// reach its connection (to add a failing trigger, bulk rows or read the file
// directly), a temporary folder holding "syncclient.db", and small queries.
#pragma once

#include "FSSyncDB.h"
#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace syncdbtest {

class TestSyncDB : public Orvane::Sync::FSSyncDB {
public:
    wxSQLite3Database& raw() { return *m_db; }
};

// Runs SQL on its own connection to the file (for fixtures made before the
// database object opens it).
inline void execOnFile(const std::string& path, const std::vector<std::string>& statements) {
    wxSQLite3Database db;
    db.Open(path);
    for (const std::string& sql : statements)
        db.ExecuteUpdate(sql);
    db.Close();
}

// The first column of every row of a query, as text.
inline std::vector<std::string> column(wxSQLite3Database& db, const std::string& sql) {
    std::vector<std::string> out;
    wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
    while (rs.NextRow())
        out.push_back(rs.GetStdString(0));
    return out;
}

inline std::string scalarText(wxSQLite3Database& db, const std::string& sql) {
    wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
    return rs.NextRow() ? rs.GetStdString(0) : std::string("<no row>");
}

// "NAME TYPE" of every column of a table, in order.
inline std::vector<std::string> columnsOf(wxSQLite3Database& db, const std::string& table) {
    std::vector<std::string> out;
    wxSQLite3ResultSet rs = db.ExecuteQuery("PRAGMA table_info(" + table + ");");
    while (rs.NextRow())
        out.push_back(rs.GetStdString("name") + " " + rs.GetStdString("type"));
    return out;
}

// A database file in a fresh temporary folder.
class SyncDBFixture : public ::testing::Test {
protected:
    std::string dbPath() const { return m_dir.file("syncclient.db"); }
    // Opens (creating when missing) the file with a new database object.
    bool open() { return m_db.openDB(dbPath(), ""); }

    TempFolder m_dir;
    TestSyncDB m_db;
};

} // namespace syncdbtest
