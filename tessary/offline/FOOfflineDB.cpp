// FOOfflineDB: construction, transactions, the kept statements and the
// reading of rows.
#include "FOOfflineDB.h"

#include "FOOfflineDBStatements.h"

#include <Poco/Logger.h>
#include <Poco/String.h>

namespace Orvane {
namespace Sync {

// ---- Kept statements ----

FOOfflineDB::KeptStatement::KeptStatement(FOOfflineDB& db, Kept which)
    : m_slot(db.m_kept[static_cast<int>(which)]) {
    static_assert(sizeof(offlinedb::kKeptSql) / sizeof(offlinedb::kKeptSql[0]) == kKeptCount,
                  "one SQL text per kept statement");
    const char* sql = offlinedb::kKeptSql[static_cast<int>(which)];
    if (m_slot.inUse) {
        m_own = db.m_db->PrepareStatement(sql);
        m_statement = &m_own;
        return;
    }
    if (!m_slot.prepared) {
        m_slot.statement = db.m_db->PrepareStatement(sql);
        m_slot.prepared = true;
    }
    m_slot.inUse = true;
    m_statement = &m_slot.statement;
}

FOOfflineDB::KeptStatement::~KeptStatement() {
    if (m_statement != &m_slot.statement)
        return;
    // The statement's read of the file ends here, not at the next call. Any
    // failure the reset repeats was already reported by the step that met it.
    try {
        m_slot.statement.Reset();
    } catch (const wxSQLite3Exception&) {
    }
    m_slot.inUse = false;
}

void FOOfflineDB::releaseStatements() {
    for (KeptSlot& slot : m_kept) {
        slot.statement = wxSQLite3Statement();
        slot.prepared = false;
        slot.inUse = false;
    }
}

// ---- Write groups ----

FOOfflineDB::WriteGroup::WriteGroup(FOOfflineDB& db) : m_db(db) {
    m_db.m_mutex.lock();
    if (!m_db.isOpen() || !m_db.m_db->GetAutoCommit())
        return;
    try {
        // The write lock is taken now, waiting for another process as long
        // as the busy time-out allows, not when the first write finds a
        // reader's lock to upgrade.
        m_db.m_db->ExecuteUpdate("BEGIN IMMEDIATE;");
        m_open = true;
    } catch (const wxSQLite3Exception& e) {
        Poco::Logger::get("Sync").error("FOOfflineDB: cannot begin a write group, writing call by call: " +
                                        e.GetMessage());
    }
}

FOOfflineDB::WriteGroup::~WriteGroup() {
    if (m_open) {
        try {
            m_db.m_db->ExecuteUpdate("COMMIT;");
        } catch (const wxSQLite3Exception& e) {
            Poco::Logger::get("Sync").error("FOOfflineDB: the writes of a group were not stored: " + e.GetMessage());
            // A transaction left open would swallow every later write.
            try {
                if (!m_db.m_db->GetAutoCommit())
                    m_db.m_db->ExecuteUpdate("ROLLBACK;");
            } catch (const wxSQLite3Exception& again) {
                Poco::Logger::get("Sync").error("FOOfflineDB: rollback of a write group failed: " +
                                                again.GetMessage());
            }
        }
    }
    m_db.m_mutex.unlock();
}

// ---- Construction and helpers ----

FOOfflineDB::FOOfflineDB() {}

FOOfflineDB::~FOOfflineDB() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    releaseStatements();
}

bool FOOfflineDB::isOpen() const { return m_db && m_db->IsOpen(); }

bool FOOfflineDB::schemaHas(const std::string& name) {
    KeptStatement st(*this, Kept::HasTable);
    st->Bind(1, name);
    wxSQLite3ResultSet rs = st->ExecuteQuery();
    return rs.NextRow() && rs.GetInt(0, 0) > 0;
}

bool FOOfflineDB::hasColumn(const std::string& table, const std::string& column) {
    // The table name is one of the program's own, never outside input.
    wxSQLite3ResultSet rs = m_db->ExecuteQuery("PRAGMA table_info(" + table + ");");
    while (rs.NextRow()) {
        if (Poco::icompare(rs.GetStdString("name"), column) == 0)
            return true;
    }
    return false;
}

void FOOfflineDB::prefixRange(const std::string& path, std::string& low, std::string& high) {
    // Texts beginning with low are exactly those in [low, high) when high is
    // low with its last byte ("/") raised by one ("0"): byte order, BINARY
    // collation, no character of the path has a special meaning.
    low = (!path.empty() && path.back() == '/') ? path : path + "/";
    high = low;
    high.back() = '0';
}

FOOfflineJobDataPtr FOOfflineDB::readJob(wxSQLite3ResultSet& rs) {
    // Flags are stored as the texts "0" and "1"; any text that does not read
    // as a non-zero number is false.
    return std::make_shared<FOOfflineJobData>(
        rs.GetStdString("REMOTEPATH"), rs.GetStdString("LOCALLINKPATH"),
        rs.GetInt("SYNCTYPE", 0), rs.GetBool("RECURSE"), rs.GetStdString("SCHEDULE"),
        rs.GetStdString("LASTRUN"), rs.GetStdString("LASTRUNTIMETAKEN"),
        rs.GetBool("REMOTEDELETE"), rs.GetBool("SENDEMAIL"));
}

FOOfflineEntryPtr FOOfflineDB::readItem(wxSQLite3ResultSet& rs) {
    FOOfflineEntryPtr item = std::make_shared<FOOfflineEntry>(
        rs.GetStdString("FULLPATH"), rs.GetInt("TYPE", 0), rs.GetStdString("NAME"),
        rs.GetStdString("PARENT"), rs.GetInt64("SIZE", 0), rs.GetInt64("MODIFIED", 0),
        rs.GetStdString("LOCALLINKPATH"), rs.GetStdString("FILECRC"),
        rs.GetStdString("FILEMOD"));
    item->localModified = rs.GetInt64("LOCALMOD", 0);
    item->localChanged = rs.GetInt64("LOCALCHANGED", 0);
    item->localInode = rs.GetInt64("LOCALINODE", 0);
    return item;
}

} // namespace Sync
} // namespace Orvane
