// Helpers of the offline database tests: a database object that lets a test
// reach its connection, and a temporary folder holding "offline.db".
#pragma once

#include "FOOfflineDB.h"
#include "SyncDBTestSupport.h"
#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace offlinedbtest {

using syncdbtest::column;
using syncdbtest::columnsOf;
using syncdbtest::execOnFile;
using syncdbtest::scalarText;

class TestOfflineDB : public Orvane::Sync::FOOfflineDB {
public:
    wxSQLite3Database& raw() { return *m_db; }
};

inline int countOf(wxSQLite3Database& db, const std::string& sql) {
    return std::stoi(scalarText(db, sql));
}

class OfflineDBFixture : public ::testing::Test {
protected:
    std::string dbPath() const { return m_dir.file("offline.db"); }
    // Opens (creating when missing) the file.
    bool open() { return m_db.openDB(dbPath(), ""); }

    TempFolder m_dir;
    TestOfflineDB m_db;
};

// A fixture whose file is open before the test begins.
class OpenOfflineDB : public OfflineDBFixture {
protected:
    void SetUp() override { ASSERT_TRUE(open()); }
};

} // namespace offlinedbtest
