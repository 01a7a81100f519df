// FSSyncDB: sync records in OBJECT, status sets in SYNCFOLDERS, and the
// loading and saving of a sync folder's whole record store.
#include "FSSyncDB.h"

#include "DataSyncStatusSet.h"
#include "FSUtil.h"
#include "UtilPath.h"

#include <Poco/Logger.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <exception>

namespace Orvane {
namespace Sync {

namespace {

// OBJECT's columns; the statements below number their parameters in this
// order (?1 is OBJID ... ?27 is LOCALHASH). A record's content checksum
// (FSSyncRecord::getLocalSum) is kept in two: its CRC-32 in LOCALCRC, which
// an older version of the program reads as it always did, and its SHA-256 in
// LOCALHASH.
const char* const kObjectColumns[] = {
    "OBJID",          "TYPE",        "NAME",           "PARENT",      "FULLPATH",
    "SIZE",           "MODIFIED",    "ATTRIBS",        "FLAGS",       "FRIENDLY",
    "UPDATEDVERSION", "UPDATEDPEER", "CREATEDVERSION", "CREATEDPEER", "ISDELETED",
    "SYNCFOLDER",     "LOCALPARENT", "LOCALFULLPATH",  "FILECRC",     "FILEMOD",
    "FILEID",         "DEFERREDDELETE", "LOCALMODIFIED", "LOCALCHANGED", "LOCALINODE", "LOCALCRC", "LOCALHASH"};
// Must equal the number of names above, of enumerators below and of parameters in the insert. A
// new column has to be added to the list, the enum, the three write statements, readRecord and
// bindRecord together.
const int kObjectColumnCount = 27;
// Positions in the vector that recordColumns builds, counted from 0, while the SQL parameters
// count from 1: C_FILEID is 20 and its parameter is ?21.
enum ObjectColumn {
    C_OBJID, C_TYPE, C_NAME, C_PARENT, C_FULLPATH, C_SIZE, C_MODIFIED, C_ATTRIBS, C_FLAGS,
    C_FRIENDLY, C_UPDATEDVERSION, C_UPDATEDPEER, C_CREATEDVERSION, C_CREATEDPEER, C_ISDELETED,
    C_SYNCFOLDER, C_LOCALPARENT, C_LOCALFULLPATH, C_FILECRC, C_FILEMOD, C_FILEID, C_DEFERREDDELETE,
    C_LOCALMODIFIED, C_LOCALCHANGED, C_LOCALINODE, C_LOCALCRC, C_LOCALHASH
};

// Uses the same parameter numbers as the two updates below, so bindRecord can fill any of the
// three without knowing which one it has.
const char* const kInsertSql =
    "insert into OBJECT (OBJID, TYPE, NAME, PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, FLAGS, "
    "FRIENDLY, UPDATEDVERSION, UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED, SYNCFOLDER, "
    "LOCALPARENT, LOCALFULLPATH, FILECRC, FILEMOD, FILEID, DEFERREDDELETE, LOCALMODIFIED, LOCALCHANGED, "
    "LOCALINODE, LOCALCRC, LOCALHASH) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
    "?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27);";

// OBJID appears only in the where clause, so an update never changes a record's id. A result of 0
// rows means that the id is not stored.
const char* const kUpdateSql =
    "update OBJECT set TYPE = ?2, NAME = ?3, PARENT = ?4, FULLPATH = ?5, SIZE = ?6, "
    "MODIFIED = ?7, ATTRIBS = ?8, FLAGS = ?9, FRIENDLY = ?10, UPDATEDVERSION = ?11, "
    "UPDATEDPEER = ?12, CREATEDVERSION = ?13, CREATEDPEER = ?14, ISDELETED = ?15, "
    "SYNCFOLDER = ?16, LOCALPARENT = ?17, LOCALFULLPATH = ?18, FILECRC = ?19, FILEMOD = ?20, "
    "FILEID = ?21, DEFERREDDELETE = ?22, LOCALMODIFIED = ?23, LOCALCHANGED = ?24, LOCALINODE = ?25, "
    "LOCALCRC = ?26, LOCALHASH = ?27 where OBJID = ?1;";

// The update of a record marked deleted: the row keeps its FILEID (?21 is
// bound but not used).
// Whether the live row of an id stands in another sync folder at another
// place: the item moved there from the folder whose delta deletes it.
const char* const kLivesElsewhereSql =
    "select 1 from OBJECT where OBJID = ?1 and ISDELETED = 0 and FULLPATH <> ?2 and SYNCFOLDER <> ?3 and "
    "SYNCFOLDER <> '';";

// Leaves FILEID out of the set list. SQLite sizes the parameter list by the highest number, here
// ?27, so binding the absent ?21 is accepted and has no effect. That lets bindRecord serve this
// text as well.
const char* const kMarkDeletedSql =
    "update OBJECT set TYPE = ?2, NAME = ?3, PARENT = ?4, FULLPATH = ?5, SIZE = ?6, "
    "MODIFIED = ?7, ATTRIBS = ?8, FLAGS = ?9, FRIENDLY = ?10, UPDATEDVERSION = ?11, "
    "UPDATEDPEER = ?12, CREATEDVERSION = ?13, CREATEDPEER = ?14, ISDELETED = ?15, "
    "SYNCFOLDER = ?16, LOCALPARENT = ?17, LOCALFULLPATH = ?18, FILECRC = ?19, FILEMOD = ?20, "
    "DEFERREDDELETE = ?22, LOCALMODIFIED = ?23, LOCALCHANGED = ?24, LOCALINODE = ?25, LOCALCRC = ?26, "
    "LOCALHASH = ?27 where OBJID = ?1;";

const char* const kExistsSql = "select 1 FROM OBJECT where OBJID = ?1;";

// The kept lookups' SQL, in the order of FSSyncDB::Lookup. Where several
// rows match a path, a live row comes before a deleted one.
const char* const kLookupSql[] = {
    kExistsSql,
    "select LOCALFULLPATH from OBJECT WHERE OBJID = ?1;",
    "select * FROM OBJECT WHERE FULLPATH = ?1 ORDER BY ISDELETED LIMIT 1;",
    "select * FROM OBJECT WHERE LOCALFULLPATH = ?1 ORDER BY ISDELETED LIMIT 1;",
    "select FILEID FROM OBJECT where LOCALFULLPATH = ?1 ORDER BY ISDELETED LIMIT 1;",
};

// Only 1 counts as set; any other value, such as 2 or -1, is stored as 0.
int flagValue(std::int32_t flag) { return flag == 1 ? 1 : 0; }

// Whether a bound query answers a row; the statement is reset for its next use.
bool hasRow(wxSQLite3Statement& st) {
    bool found;
    {
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        found = rs.NextRow();
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset. Without
    // this, the second record of a batch would fail at its first Bind. The result set above is
    // gone by then, as its block has ended.
    st.Reset();
    return found;
}

} // namespace

// The statements a batch of record writes needs, prepared once and bound again for each record.
// The users keep it in an inner block inside their transaction, so that all five are destroyed
// before the commit. If one cannot be prepared, the constructor throws and the batch is rolled
// back.
struct FSSyncDB::RecordStatements {
    explicit RecordStatements(wxSQLite3Database& db)
        : exists(db.PrepareStatement(kExistsSql)),
          insert(db.PrepareStatement(kInsertSql)),
          update(db.PrepareStatement(kUpdateSql)),
          markDeleted(db.PrepareStatement(kMarkDeletedSql)),
          livesElsewhere(db.PrepareStatement(kLivesElsewhereSql)) {}
    wxSQLite3Statement exists;
    wxSQLite3Statement insert;
    wxSQLite3Statement update;
    wxSQLite3Statement markDeleted;
    wxSQLite3Statement livesElsewhere;
};

// ---- Kept lookup statements ----

class FSSyncDB::LookupStatement {
    // Checks only the number of texts, not their order. Swapping two entries would still compile
    // and run the wrong query.
    static_assert(sizeof(kLookupSql) / sizeof(kLookupSql[0]) == kLookupCount,
                  "one SQL text per lookup");

public:
    // Under the database's mutex, on an open connection.
    LookupStatement(FSSyncDB& db, Lookup lookup) : m_kept(db.m_lookups[static_cast<int>(lookup)]) {
        const char* sql = kLookupSql[static_cast<int>(lookup)];
        // The mutex is recursive, so the same thread can ask for a lookup while an outer call is
        // still reading from it. Sharing the kept statement would reset the outer read; the inner
        // call gets a statement of its own, which ends with this object.
        if (m_kept.inUse) {
            m_statement = &m_own;
            m_own = db.m_db->PrepareStatement(sql);
            return;
        }
        if (!m_kept.prepared) {
            m_kept.statement = db.m_db->PrepareStatement(sql);
            m_kept.prepared = true;
        }
        // Marked after the preparation on purpose. If PrepareStatement throws in the constructor,
        // the destructor does not run, and a mark set earlier would stay for good and send every
        // later call to a statement of its own.
        m_kept.inUse = true;
        m_statement = &m_kept.statement;
    }
    // Resets the kept statement: its read of the file ends here, not at the
    // next call. Any failure the reset repeats was already reported by the
    // step that met it.
    ~LookupStatement() {
        // Only the object that took the kept statement may reset it and clear the mark. An object
        // with its own statement leaves both to the outer user.
        if (m_statement != &m_kept.statement)
            return;
        // A destructor may not let an exception out, least of all while another one is already
        // unwinding through a lookup, as that would end the program.
        try {
            m_kept.statement.Reset();
        } catch (const wxSQLite3Exception&) {
        }
        m_kept.inUse = false;
    }
    // A copy would clear the mark twice, and its m_statement could point into the m_own of the
    // object it was copied from.
    LookupStatement(const LookupStatement&) = delete;
    LookupStatement& operator=(const LookupStatement&) = delete;

    wxSQLite3Statement& operator*() { return *m_statement; }
    wxSQLite3Statement* operator->() { return m_statement; }

private:
    KeptStatement& m_kept;
    wxSQLite3Statement m_own;
    wxSQLite3Statement* m_statement = nullptr;
};

// Empties every kept statement, because a prepared statement belongs to the connection that made
// it. Call it while that connection is still there, with m_mutex held, as it takes no lock itself,
// and with no LookupStatement alive, whose pointer would then lead to an empty statement.
void FSSyncDB::releaseStatements() {
    // Held activity entries belong to the connection that is going.
    writeHeldActivity();
    activityRowsRemoved();
    for (KeptStatement& kept : m_lookups) {
        // Assigning an empty statement lets go of the old one, and clearing the mark makes the
        // next use prepare it again on the connection then open.
        kept.statement = wxSQLite3Statement();
        kept.prepared = false;
        kept.inUse = false;
    }
    for (KeptStatement& kept : m_configWrites) {
        kept.statement = wxSQLite3Statement();
        kept.prepared = false;
    }
}

// ---- Rows and records ----

std::vector<int> FSSyncDB::recordColumns(wxSQLite3ResultSet& rs) {
    // A table made or upgraded here lists its columns in kObjectColumns'
    // order, so each name is looked for at its own position first; a table
    // of another order is searched (a table never holds one name twice).
    std::vector<int> columns(kObjectColumnCount);
    const int count = rs.GetColumnCount();
    for (int i = 0; i < kObjectColumnCount; ++i) {
        // The test against count comes first, so a table with fewer columns is not asked for a
        // name beyond its end. If LOCALINODE stood at position 26 instead of 24, columns[24] would
        // become 26, and readRecord would still read the right value.
        columns[i] = i < count && rs.GetColumnName(i) == kObjectColumns[i]
                         ? i
                         : rs.FindColumnIndex(kObjectColumns[i]);
    }
    return columns;
}

// Builds a record from the current row, with c from recordColumns for the same result set. Numbers
// that are NULL become 0. It throws instead of returning null, so callers must be inside a try
// block.
FSSyncRecordPtr FSSyncDB::readRecord(wxSQLite3ResultSet& rs, const std::vector<int>& c) {
    const std::string idText = rs.GetStdString(c[C_OBJID]);
    Poco::UUID id;
    // A row without a usable id could be neither matched nor written back. The exception ends the
    // whole read: one such row makes getDataStore return false rather than hand out a store with a
    // record missing.
    if (!id.tryParse(idText))
        throw wxSQLite3Exception(WXSQLITE_ERROR,
                                 "OBJECT row whose OBJID is not a record id: '" + idText + "'");
    DataSync::DataSyncRecord base(
        id, rs.GetInt64(c[C_UPDATEDVERSION], 0), rs.GetStdString(c[C_UPDATEDPEER]),
        rs.GetInt64(c[C_CREATEDVERSION], 0), rs.GetStdString(c[C_CREATEDPEER]),
        rs.GetBool(c[C_ISDELETED]) ? 1 : 0, 0, std::string(),
        rs.GetBool(c[C_DEFERREDDELETE]) ? 1 : 0);
    auto record = std::make_shared<FSSyncRecord>(
        base, rs.GetInt(c[C_TYPE], 0), rs.GetStdString(c[C_NAME]),
        convertToNativePath(rs.GetStdString(c[C_PARENT])),
        convertToNativePath(rs.GetStdString(c[C_FULLPATH])), rs.GetInt64(c[C_SIZE], 0),
        rs.GetInt64(c[C_MODIFIED], 0), rs.GetStdString(c[C_ATTRIBS]), rs.GetStdString(c[C_FLAGS]),
        rs.GetStdString(c[C_FRIENDLY]), rs.GetStdString(c[C_SYNCFOLDER]),
        convertToNativePath(rs.GetStdString(c[C_LOCALPARENT])),
        convertToNativePath(rs.GetStdString(c[C_LOCALFULLPATH])), rs.GetStdString(c[C_FILECRC]),
        rs.GetStdString(c[C_FILEMOD]), rs.GetStdString(c[C_FILEID]), rs.GetInt64(c[C_LOCALMODIFIED], 0));
    // These values are not constructor arguments and have to be set afterwards. Left out here, the
    // next full update of the record would write 0 over the stored ones.
    record->setLocalChanged(rs.GetInt64(c[C_LOCALCHANGED], 0));
    record->setLocalInode(rs.GetInt64(c[C_LOCALINODE], 0));
    const std::string crc = rs.GetStdString(c[C_LOCALCRC]);
    // A SHA-256 without its CRC-32 is no checksum the program wrote.
    record->setLocalSum(crc.empty() ? crc : Util::contentSumText(crc, rs.GetStdString(c[C_LOCALHASH])));
    return record;
}

// Fills all 27 parameters in kObjectColumns' order, leaving none with the value of the record
// before it. fileID comes as an argument because the right value depends on the write: the
// record's own for an update, an inode or nothing for an insert.
void FSSyncDB::bindRecord(wxSQLite3Statement& st, const FSSyncRecord& r, const std::string& fileID) {
    st.Bind(1, r.getId().toString());
    st.Bind(2, static_cast<int>(r.getType()));
    st.Bind(3, r.getName());
    st.Bind(4, convertToStdPath(r.getParent()));
    st.Bind(5, convertToStdPath(r.getFullPath()));
    st.Bind(6, static_cast<int64_t>(r.getSize()));
    st.Bind(7, static_cast<int64_t>(r.getModified()));
    st.Bind(8, r.getAttribs());
    st.Bind(9, r.getFlags());
    st.Bind(10, r.getFriendlyName());
    st.Bind(11, static_cast<int64_t>(r.getUpdateVersion()));
    st.Bind(12, r.getUpdatePeer());
    st.Bind(13, static_cast<int64_t>(r.getCreateVersion()));
    st.Bind(14, r.getCreatePeer());
    st.Bind(15, flagValue(r.getDeleted()));
    st.Bind(16, r.getSyncFolderPath());
    st.Bind(17, convertToStdPath(r.getLocalParent()));
    st.Bind(18, convertToStdPath(r.getLocalFullPath()));
    st.Bind(19, r.getFileCRC());
    st.Bind(20, r.getFileModTime());
    st.Bind(21, fileID);
    st.Bind(22, flagValue(r.getDeferredDelete()));
    st.Bind(23, static_cast<int64_t>(r.getLocalModified()));
    st.Bind(24, static_cast<int64_t>(r.getLocalChanged()));
    st.Bind(25, static_cast<int64_t>(r.getLocalInode()));
    // The one checksum text is split over two columns here, and readRecord joins them again with
    // contentSumText. Both must change together.
    st.Bind(26, Util::contentSumCRC(r.getLocalSum()));
    st.Bind(27, Util::contentSumStrong(r.getLocalSum()));
}

// Returns the first match or null, and leaves exceptions to the caller, which must hold m_mutex.
// Declaring rs after st matters: it is destroyed first, and only then does st reset the kept
// statement.
FSSyncRecordPtr FSSyncDB::queryOneRecord(Lookup lookup, const std::string& value) {
    LookupStatement st(*this, lookup);
    st->Bind(1, value);
    wxSQLite3ResultSet rs = st->ExecuteQuery();
    if (!rs.NextRow())
        return FSSyncRecordPtr();
    return readRecord(rs, recordColumns(rs));
}

// Runs a statement that is already bound and adds its rows to the end of records. The column
// positions are worked out at the first row and reused, since they are the same for the whole
// result. If a row throws, the ones before it remain in the list.
void FSSyncDB::appendRecords(wxSQLite3Statement& st, std::vector<FSSyncRecordPtr>& records) {
    wxSQLite3ResultSet rs = st.ExecuteQuery();
    std::vector<int> columns;
    while (rs.NextRow()) {
        if (columns.empty())
            columns = recordColumns(rs);
        records.push_back(readRecord(rs, columns));
    }
}

// Looks for the id alone, so a row marked deleted counts as existing too. The writers depend on
// that: such a row must be updated, not inserted a second time.
bool FSSyncDB::objectExists(wxSQLite3Statement& st, const Poco::UUID& id) {
    st.Bind(1, id.toString());
    return hasRow(st);
}

// Takes the incoming deleted record and asks about the stored row. Say folder A's delta deletes an
// id at "/A/f": if the row is live at "/B/f" in folder B the answer is true. If it still stands at
// "/A/f", or has moved within folder A, the answer is false and it may be marked deleted.
bool FSSyncDB::livesElsewhere(wxSQLite3Statement& st, const FSSyncRecord& deleted) {
    st.Bind(1, deleted.getId().toString());
    st.Bind(2, convertToStdPath(deleted.getFullPath()));
    st.Bind(3, deleted.getSyncFolderPath());
    return hasRow(st);
}

// ---- Record writes ----

bool FSSyncDB::FSSyncRecordAdd(FSSyncRecord* record, std::string fileID) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen() || !record)
        return false;
    try {
        wxSQLite3Statement st = m_db->PrepareStatement(kInsertSql);
        bindRecord(st, *record, fileID);
        // Exactly one row must have been inserted. An insert the table refuses arrives as an
        // exception and also ends in false.
        return st.ExecuteUpdate() == 1;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("FSSyncDB FSSyncRecordAdd " + e.GetMessage());
        return false;
    }
}

// Rewrites every column of an existing row, FILEID included, from the record and the argument. It
// never inserts: an unknown id is logged and gives false. A caller that changes one field must
// therefore pass a complete record.
bool FSSyncDB::FSSyncRecordUpdate(FSSyncRecord* record, std::string fileID) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen() || !record)
        return false;
    try {
        wxSQLite3Statement st = m_db->PrepareStatement(kUpdateSql);
        bindRecord(st, *record, fileID);
        if (st.ExecuteUpdate() == 1)
            return true;
        syncLogger().error("FSSyncDB FSSyncRecordUpdate: no row for " + record->getId().toString());
        return false;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("FSSyncDB FSSyncRecordUpdate " + e.GetMessage());
        return false;
    }
}

// Keeps the row and rewrites it from the record; FSSyncRecordFullDelete is the one that removes
// it. ISDELETED is taken from the record, so the caller must have set the record's deleted state
// first. With flag set nothing is written and the answer is true, even for a null record or a
// closed database.
bool FSSyncDB::FSSyncRecordDelete(FSSyncRecord* record, bool flag) {
    if (flag)
        return true;
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen() || !record)
        return false;
    try {
        wxSQLite3Statement st = m_db->PrepareStatement(kMarkDeletedSql);
        // The empty text goes to ?21, which kMarkDeletedSql does not use, so the stored FILEID is
        // kept.
        bindRecord(st, *record, std::string());
        if (st.ExecuteUpdate() == 1)
            return true;
        syncLogger().error("FSSyncDB FSSyncRecordDelete: no row for " + record->getId().toString());
        return false;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("FSSyncDB FSSyncRecordDelete " + e.GetMessage());
        return false;
    }
}

// Writes the one column and nothing else. Other changes made to the record in memory are not
// stored by this call.
bool FSSyncDB::FSSyncRecordUpdateDeferredDeletion(FSSyncRecord* record) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen() || !record)
        return false;
    try {
        wxSQLite3Statement st =
            m_db->PrepareStatement("UPDATE OBJECT SET DEFERREDDELETE = ?1 WHERE OBJID = ?2;");
        st.Bind(1, flagValue(record->getDeferredDelete()));
        st.Bind(2, record->getId().toString());
        if (st.ExecuteUpdate() == 1)
            return true;
        syncLogger().error("FSSyncDB FSSyncRecordUpdateDeferredDeletion: no row for " + record->getId().toString());
        return false;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("FSSyncDB FSSyncRecordUpdateDeferredDeletion " + e.GetMessage());
        return false;
    }
}

// Stores newly read local file states, but only in rows that still look as they did when the fill
// was made. Returns how many rows were changed, which can be fewer than were passed. A failure
// returns 0, as the savepoint is then not released.
int FSSyncDB::fillLocalStates(const std::vector<LocalStateFill>& fills) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen() || fills.empty())
        return 0;
    try {
        Savepoint sp(*m_db, "fssyncdb_fillstates");
        // The where clause holds the old values, ?5 to ?11, and the set list the new ones. IFNULL
        // lets a row with NULL match an expected 0 or empty text. If the fill expects inode 0 and
        // the row meanwhile holds 77, nothing matches and the newer value stays. SIZE, MODIFIED
        // and LOCALMODIFIED have no IFNULL, so a NULL in one of them never matches.
        wxSQLite3Statement st = m_db->PrepareStatement(
            "UPDATE OBJECT SET LOCALMODIFIED = ?2, LOCALCHANGED = ?3, LOCALINODE = ?4 WHERE OBJID = ?1 AND "
            "ISDELETED = 0 AND TYPE = 1 AND IFNULL(LOCALCHANGED, 0) = ?8 AND IFNULL(LOCALINODE, 0) = ?9 AND "
            "IFNULL(LOCALCRC, '') = ?10 AND IFNULL(LOCALHASH, '') = ?11 AND SIZE = ?5 AND MODIFIED = ?6 AND "
            "LOCALMODIFIED = ?7;");
        int filled = 0;
        for (const LocalStateFill& fill : fills) {
            st.Reset();
            st.Bind(1, fill.id.toString());
            st.Bind(2, static_cast<int64_t>(fill.state.modified));
            st.Bind(3, static_cast<int64_t>(fill.state.changed));
            st.Bind(4, static_cast<int64_t>(fill.state.inode));
            st.Bind(5, static_cast<int64_t>(fill.size));
            st.Bind(6, static_cast<int64_t>(fill.modified));
            st.Bind(7, static_cast<int64_t>(fill.localModified));
            st.Bind(8, static_cast<int64_t>(fill.localChanged));
            st.Bind(9, static_cast<int64_t>(fill.localInode));
            st.Bind(10, Util::contentSumCRC(fill.localSum));
            st.Bind(11, Util::contentSumStrong(fill.localSum));
            // Adds 1 for a row that still matched and 0 for one that changed, was deleted or is
            // gone; none of these is an error.
            filled += st.ExecuteUpdate();
        }
        st.Finalize();
        sp.release();
        return filled;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("FSSyncDB fillLocalStates " + e.GetMessage());
        return 0;
    }
}

// Removes the row itself, leaving no deleted mark behind. The result is true even if no row had
// the id, unlike the update and mark-deleted calls, which fail on an unknown id.
bool FSSyncDB::FSSyncRecordFullDelete(const Poco::UUID& id) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        wxSQLite3Statement st = m_db->PrepareStatement("delete from OBJECT WHERE OBJID = ?1;");
        st.Bind(1, id.toString());
        st.ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// ---- Lookups ----

bool FSSyncDB::doesObjectExist(const Poco::UUID& id) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        // Answers true for a row marked deleted as well. A caller interested in live items has to
        // look at the record.
        LookupStatement st(*this, Lookup::ExistsById);
        return objectExists(*st, id);
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// Looks a record up by its server path, FULLPATH. The result can be a deleted record when no live
// row has the path, so callers must check getDeleted(). Null means no match, a closed database or
// an error.
FSSyncRecordPtr FSSyncDB::getFSSyncRecord(const std::string& fullPath) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return FSSyncRecordPtr();
    try {
        return queryOneRecord(Lookup::ByServerPath, convertToStdPath(fullPath));
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return FSSyncRecordPtr();
    }
}

// The same lookup by LOCALFULLPATH, the item's place below the local sync root, which can differ
// from its server path. Here too a deleted row is returned when no live one matches.
FSSyncRecordPtr FSSyncDB::getFSSyncRecordFromLocalFullPath(const std::string& localFullPath) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return FSSyncRecordPtr();
    try {
        return queryOneRecord(Lookup::ByLocalPath, convertToStdPath(localFullPath));
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return FSSyncRecordPtr();
    }
}

// An empty result can mean an unknown id, a row without a local path, or an error.
// getLocalFullPathsFromUUIDs is the form that reports failure separately.
std::string FSSyncDB::getLocalFullPathFromUUID(const Poco::UUID& id) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return std::string();
    try {
        LookupStatement st(*this, Lookup::LocalPathById);
        st->Bind(1, id.toString());
        wxSQLite3ResultSet rs = st->ExecuteQuery();
        if (rs.NextRow())
            return rs.GetStdString(0);
        return std::string();
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("FSSyncDB getLocalFullPathFromUUID " + e.GetMessage());
        return std::string();
    }
}

// Fills places for many ids in one read. An id without a row gets no entry, and entries already in
// the map stay unless their id is found. On false the map may hold the part read before the error.
bool FSSyncDB::getLocalFullPathsFromUUIDs(const std::vector<Poco::UUID>& ids,
                                          std::map<Poco::UUID, std::string>& places) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    // Each query on its own takes and drops the file's lock and reads its
    // change counter; one read transaction does that once for all of them.
    // A transaction already open on this connection is used as it is.
    bool begun = false;
    try {
        // Autocommit is on exactly when no transaction is open. SQLite does not nest BEGIN, so
        // inside a caller's transaction this must neither begin nor, further down, commit: begun
        // keeps the two in step.
        if (m_db->GetAutoCommit()) {
            m_db->Begin();
            begun = true;
        }
        {
            // The inner block ends the lookup, and with it the reset of the kept statement, before
            // the commit below.
            LookupStatement st(*this, Lookup::LocalPathById);
            for (const Poco::UUID& id : ids) {
                st->Bind(1, id.toString());
                {
                    wxSQLite3ResultSet rs = st->ExecuteQuery();
                    if (rs.NextRow())
                        places[id] = rs.GetStdString(0);
                }
                // The next Bind needs a statement that is not running. The result set has its own
                // block so that it is gone before this reset.
                st->Reset();
            }
        }
        if (begun)
            m_db->Commit();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("FSSyncDB getLocalFullPathsFromUUIDs " + e.GetMessage());
        try {
            // Rolls back only what this call began. An open transaction of the caller is left to
            // the caller, and after some errors SQLite has already ended ours.
            if (begun && !m_db->GetAutoCommit())
                m_db->Rollback();
        } catch (const wxSQLite3Exception& e2) {
            syncLogger().error("FSSyncDB getLocalFullPathsFromUUIDs rollback " + e2.GetMessage());
        }
        return false;
    }
}

std::string FSSyncDB::getFileIDFromDB(const std::string& localFullPath) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return std::string();
    try {
        LookupStatement st(*this, Lookup::FileIdByLocalPath);
        st->Bind(1, localFullPath);
        wxSQLite3ResultSet rs = st->ExecuteQuery();
        // As with the other path lookups, a live row is preferred, but the FILEID of a deleted row
        // is returned if it is the only one.
        if (rs.NextRow())
            return rs.GetStdString(0);
        return std::string();
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return std::string();
    }
}

// For "/docs" this gives low "/docs/" and high "/docs0". "/docs/a" falls between them; "/docs-old"
// sorts below low and "/docs2" above high. "/docs" itself is outside too, which is why callers
// test for the path separately. low always ends in "/", so high is never empty when its last byte
// is replaced.
void FSSyncDB::prefixRange(const std::string& path, std::string& low, std::string& high) {
    // Texts beginning with low are exactly those in [low, high) when high is
    // low with its last byte ("/") raised by one ("0"): byte order, BINARY
    // collation, no character of the path has a special meaning.
    low = (!path.empty() && path.back() == '/') ? path : path + "/";
    high = low;
    high.back() = '0';
}

// Appends the live record at the path first and then the live ones below it at any depth. Ordering
// by path puts each folder ahead of its contents, since a text sorts before any longer text that
// begins with it.
void FSSyncDB::getFSAllChildren(const std::string& localFullPath,
                                std::vector<FSSyncRecordPtr>& records) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return;
    try {
        const std::string path = convertToStdPath(localFullPath);
        wxSQLite3Statement self = m_db->PrepareStatement(
            "select * FROM OBJECT WHERE ISDELETED = 0 AND LOCALFULLPATH = ?1;");
        self.Bind(1, path);
        appendRecords(self, records);

        std::string low, high;
        prefixRange(path, low, high);
        wxSQLite3Statement below = m_db->PrepareStatement(
            "select * FROM OBJECT WHERE ISDELETED = 0 AND LOCALFULLPATH >= ?1 AND "
            "LOCALFULLPATH < ?2 ORDER BY LOCALFULLPATH;");
        below.Bind(1, low);
        below.Bind(2, high);
        appendRecords(below, records);
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
    }
}

// Direct children only, found by LOCALPARENT and appended in no set order. Deleted rows are left
// out.
void FSSyncDB::getFSChildren(const std::string& localFullPath,
                             std::vector<FSSyncRecordPtr>& records) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return;
    try {
        wxSQLite3Statement st = m_db->PrepareStatement(
            "select * FROM OBJECT WHERE ISDELETED = 0 AND LOCALPARENT = ?1;");
        st.Bind(1, convertToStdPath(localFullPath));
        appendRecords(st, records);
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
    }
}

// ---- Status sets ----

bool FSSyncDB::getStatusSet(const std::string& folder, std::string& statusSet) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    // Cleared before anything can fail. A folder without a row gives true with an empty text, so
    // only the result tells a folder not yet synced from one that could not be read.
    statusSet.clear();
    if (!isOpen())
        return false;
    try {
        wxSQLite3Statement st =
            m_db->PrepareStatement("select STATUSSET FROM SYNCFOLDERS WHERE NAME = ?1;");
        st.Bind(1, folder);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        if (rs.NextRow())
            statusSet = rs.GetStdString(0);
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// Updates the folder's row or inserts it. It takes no lock, checks nothing and lets exceptions
// out, so that saveDataStore can run it inside its transaction and roll back with everything else.
// Other callers go through setStatusSet.
void FSSyncDB::writeStatusSet(const std::string& folder, const std::string& statusSet) {
    bool found;
    {
        wxSQLite3Statement query =
            m_db->PrepareStatement("select 1 FROM SYNCFOLDERS WHERE NAME = ?1;");
        query.Bind(1, folder);
        wxSQLite3ResultSet rs = query.ExecuteQuery();
        // The query ends with this block, so no read of SYNCFOLDERS is still running when the row
        // is written.
        found = rs.NextRow();
    }
    wxSQLite3Statement write = m_db->PrepareStatement(
        found ? "UPDATE SYNCFOLDERS SET STATUSSET = ?2 WHERE NAME = ?1;"
              : "INSERT INTO SYNCFOLDERS (NAME, STATUSSET) VALUES (?1, ?2);");
    write.Bind(1, folder);
    write.Bind(2, statusSet);
    write.ExecuteUpdate();
}

bool FSSyncDB::setStatusSet(const std::string& folder, const std::string& statusSet) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        writeStatusSet(folder, statusSet);
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// Removes only the folder's row; its records in OBJECT stay. At the next updateSyncFolderList the
// folder has no stored status set and is reported for a pass.
bool FSSyncDB::dropStatusSet(const std::string& folder) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        wxSQLite3Statement st = m_db->PrepareStatement("DELETE FROM SYNCFOLDERS WHERE NAME = ?1;");
        st.Bind(1, folder);
        st.ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// ---- Data stores ----

bool FSSyncDB::getDataStore(const std::string& folder, const std::string& peer,
                            DataSync::DataSyncStore& store) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    std::string text;
    // An empty folder name stands for all folders. There is no single status set for that, so the
    // store gets the one made from the empty text.
    if (!folder.empty() && !getStatusSet(folder, text))
        return false;
    DataSync::DataSyncStatusSet statusSet;
    // Parsed before the store is touched: if the text cannot be read, the caller's store is
    // unchanged.
    try {
        statusSet = DataSync::DataSyncStatusSet(text);
    } catch (const std::exception& e) {
        syncLogger().error("FSSyncDB getDataStore: the stored status set of folder '" + folder + "' cannot be read (" +
                           e.what() + "): '" + text + "'");
        return false;
    }
    store.getStoreName() = "FSDATASTORE";
    store.getSyncStatusSet() = statusSet;
    store.getPeerName() = peer;
    try {
        // The parameter exists only in the second text, so the Bind below must follow the same
        // condition. Deleted rows are loaded as well, as neither query filters on ISDELETED.
        wxSQLite3Statement st = m_db->PrepareStatement(
            folder.empty() ? "select * FROM OBJECT;" : "select * FROM OBJECT where SYNCFOLDER = ?1;");
        if (!folder.empty())
            st.Bind(1, folder);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        std::vector<int> columns;
        while (rs.NextRow()) {
            if (columns.empty())
                columns = recordColumns(rs);
            // Records go into the store one at a time, without clearing it first. If a later row
            // fails, the store keeps the earlier ones and the call returns false, so a store from
            // a failed load should not be used.
            store.insert(readRecord(rs, columns));
        }
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// Gives a folder's inode number as text, for instance "1234", or an empty text with a warning when
// the path cannot be examined. stat follows symbolic links, so a link yields the inode of its
// target.
std::string FSSyncDB::folderFileID(const std::string& syncRoot, const FSSyncRecord& record) {
    const std::string path = syncRoot + "/" + convertToNativePath(record.getLocalFullPath());
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        syncLogger().warning("FSSyncDB: no file-system identity for folder " + path);
        return std::string();
    }
    return std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// Writes all dirty records and the folder's status set in one transaction. On success count is set
// and the dirty records are cleared; on failure both are left alone, so the same store can be
// saved again. It must not be called inside an open transaction, as the begin would fail.
bool FSSyncDB::saveDataStore(const std::string& folder, DataSync::DataSyncStore& store, int& count,
                             Poco::Event& stop, const std::string& syncRoot) {
    // A save, once begun, covers every dirty record: the stop event is not
    // consulted.
    (void)stop;
    Poco::Mutex::ScopedLock lock(m_mutex);
    Poco::Logger& log = syncLogger();
    log.trace("SyncServerDB saveDataStore start");
    if (!isOpen()) {
        log.error("Exception in DataStoreSave: no database is open");
        return false;
    }

    // The dirty records in ascending id order.
    std::vector<FSSyncRecordPtr> dirty;
    dirty.reserve(store.getDirtyRecords().size());
    for (const auto& entry : store.getDirtyRecords()) {
        // All records are checked before the transaction begins. One of a foreign type, or a null
        // one, stops the save while nothing has been written.
        FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(entry.second);
        if (!record) {
            log.error("Exception in DataStoreSave: the store holds a record that is not a sync "
                      "record; nothing was saved");
            return false;
        }
        dirty.push_back(record);
    }
    std::sort(dirty.begin(), dirty.end(), [](const FSSyncRecordPtr& a, const FSSyncRecordPtr& b) {
        return a->getId() < b->getId();
    });

    int n = 0;
    bool begun = false;
    try {
        m_db->Begin();
        begun = true;
        {
            RecordStatements st(*m_db);
            for (const FSSyncRecordPtr& record : dirty) {
                wxSQLite3Statement* write;
                std::string fileID;
                // Chooses the write: no row means insert, a row and a live record mean update, a
                // row and a deleted record mean marking it. A deleted record whose id is not
                // stored is inserted with its deleted state.
                if (objectExists(st.exists, record->getId())) {
                    if (record->getDeleted() == 1 && livesElsewhere(st.livesElsewhere, *record)) {
                        // Moved on the server into another sync folder, whose
                        // pass stored it first: the delete of its old place
                        // leaves the row of its new one as it is.
                        log.debug("FSSyncDB Kept the row of " + record->getId().toString() +
                                  " moved out of " + record->getFullPath());
                        // Counted as handled though nothing is written, so count covers every
                        // dirty record.
                        ++n;
                        continue;
                    }
                    if (record->getDeleted() == 1) {
                        log.trace("FSSyncDB Delete: " + record->getFullPath());
                        write = &st.markDeleted;
                    } else {
                        log.trace("FSSyncDB Update: " + record->getFullPath());
                        write = &st.update;
                        // Only a live update stores the record's FILEID. When marking a row
                        // deleted fileID stays empty, which is harmless because that statement
                        // does not set the column.
                        fileID = record->getFileID();
                    }
                } else {
                    log.trace("FSSyncDB Add: " + record->getFullPath());
                    write = &st.insert;
                    // A new folder takes its identity from the disk. Other new records go in with
                    // an empty FILEID.
                    if (record->getType() == 0)
                        fileID = folderFileID(syncRoot, *record);
                }
                bindRecord(*write, *record, fileID);
                // A write that changes no row raises the same exception as a database error. The
                // handler below then undoes the whole batch, so the status set cannot be stored
                // ahead of a lost record.
                if (write->ExecuteUpdate() != 1)
                    throw wxSQLite3Exception(WXSQLITE_ERROR,
                                             "record " + record->getId().toString() +
                                                 " was not written");
                if (n % 1000 == 0)
                    log.trace("FSSyncDB Completed Processing: " + std::to_string(n));
                ++n;
            }
        }
        // In the same transaction as the records. Were the status set stored without them,
        // updateSyncFolderList would find the folder up to date and the lost records would not be
        // fetched.
        writeStatusSet(folder, store.getSyncStatusSet().toString());
        log.trace("FSSyncDB Begin DB Commit ");
        m_db->Commit();
    } catch (const wxSQLite3Exception& e) {
        log.error("Exception in DataStoreSave " + e.GetMessage());
        // Only this save's own transaction, and only while it is still open:
        // when the begin failed there is none of ours, and after some errors
        // SQLite has already undone it.
        try {
            if (begun && !m_db->GetAutoCommit())
                m_db->Rollback();
        } catch (const wxSQLite3Exception& e2) {
            log.error("Exception in DataStoreSave rollback " + e2.GetMessage());
        }
        return false;
    }

    // Only now is everything in the file: the records stop being dirty.
    store.clearDirtyRecords();
    count = n;
    updateStats();
    log.trace("FSSyncDB saveDataStore DONE OK with " + std::to_string(n) + " records");
    return true;
}

// Inserts or updates the given records in one transaction, without touching a status set or a
// store's dirty records. Null entries are skipped. An empty list is a success even with no
// database open, as that test comes first.
bool FSSyncDB::storePlacedRecords(const std::vector<FSSyncRecordPtr>& records) {
    if (records.empty())
        return true;
    Poco::Mutex::ScopedLock lock(m_mutex);
    Poco::Logger& log = syncLogger();
    if (!isOpen()) {
        log.error("storePlacedRecords: no database is open");
        return false;
    }
    bool begun = false;
    try {
        m_db->Begin();
        begun = true;
        {
            RecordStatements st(*m_db);
            for (const FSSyncRecordPtr& record : records) {
                if (!record)
                    continue;
                const bool known = objectExists(st.exists, record->getId());
                wxSQLite3Statement& write = known ? st.update : st.insert;
                // A new row starts with an empty FILEID, for folders too; a known one gets the
                // record's. A deleted record also goes through the plain update here, so its
                // stored FILEID is replaced.
                bindRecord(write, *record, known ? record->getFileID() : std::string());
                if (write.ExecuteUpdate() != 1)
                    throw wxSQLite3Exception(WXSQLITE_ERROR, "record " + record->getId().toString() + " was not written");
            }
        }
        m_db->Commit();
    } catch (const wxSQLite3Exception& e) {
        log.error("storePlacedRecords " + e.GetMessage());
        try {
            if (begun && !m_db->GetAutoCommit())
                m_db->Rollback();
        } catch (const wxSQLite3Exception& e2) {
            log.error("storePlacedRecords rollback " + e2.GetMessage());
        }
        return false;
    }
    return true;
}

// Removes the folder's rows from the database only. The store passed in keeps its records and its
// status set.
bool FSSyncDB::deleteDataStore(const std::string& folder, DataSync::DataSyncStore& store) {
    (void)store;
    return forgetFolder(folder, {});
}

// Drops a folder's records, its status set and the given CONFIG rows, each a (KEY, NAME) pair, as
// one unit. A folder or row that does not exist is no error. A savepoint, unlike BEGIN, can also
// be opened inside a transaction that is already running.
bool FSSyncDB::forgetFolder(const std::string& folder,
                            const std::vector<std::pair<std::string, std::string>>& configRows) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        // Records and status set go together: a status set without its
        // records would make the next pass skip what they held.
        Savepoint sp(*m_db, "fssyncdb_dropstore");
        wxSQLite3Statement records =
            m_db->PrepareStatement("DELETE FROM OBJECT WHERE SYNCFOLDER = ?1;");
        records.Bind(1, folder);
        records.ExecuteUpdate();
        records.Finalize();
        wxSQLite3Statement status = m_db->PrepareStatement("DELETE FROM SYNCFOLDERS WHERE NAME = ?1;");
        status.Bind(1, folder);
        status.ExecuteUpdate();
        status.Finalize();
        for (const auto& row : configRows) {
            wxSQLite3Statement config = m_db->PrepareStatement("DELETE FROM CONFIG WHERE KEY = ?1 AND NAME = ?2;");
            config.Bind(1, row.first);
            config.Bind(2, row.second);
            config.ExecuteUpdate();
            config.Finalize();
        }
        sp.release();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// Rewrites the local paths of a folder and everything below it, and changes the CONFIG rows that
// go with the move, all or nothing. setRows holds ((KEY, NAME), VALUE), deleteRows (KEY, NAME).
// Only the database changes; nothing on disk is moved, and server paths stay as they are. An empty
// from or to is refused.
bool FSSyncDB::moveLocalFolder(const std::string& from, const std::string& to,
                               const std::vector<std::pair<std::pair<std::string, std::string>, std::string>>& setRows,
                               const std::vector<std::pair<std::string, std::string>>& deleteRows) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen() || from.empty() || to.empty())
        return false;
    const std::string oldPath = convertToStdPath(from);
    const std::string newPath = convertToStdPath(to);
    // The path itself or one below it, with its new beginning; unchanged
    // otherwise.
    const auto moved = [&](const std::string& path) {
        if (path == oldPath)
            return newPath;
        // The slash test keeps names that merely begin alike apart. Moving "/a/b" to "/c" turns
        // "/a/b/x" into "/c/x", while "/a/bc" stays, because the character after the first four is
        // "c".
        if (path.size() > oldPath.size() && path.compare(0, oldPath.size(), oldPath) == 0 &&
            path[oldPath.size()] == '/')
            return newPath + path.substr(oldPath.size());
        return path;
    };
    try {
        Savepoint sp(*m_db, "fssyncdb_movelocal");
        std::string low, high;
        prefixRange(oldPath, low, high);
        // The rows are collected first and updated afterwards. Changing LOCALFULLPATH while a
        // query that selects by it is still running could make rows appear twice or not at all.
        std::vector<std::array<std::string, 3>> rows;
        {
            // Matching on LOCALPARENT as well catches rows whose own local path does not match but
            // whose parent does. Deleted rows are included, so their paths follow the move too.
            wxSQLite3Statement select = m_db->PrepareStatement(
                "select OBJID, LOCALFULLPATH, LOCALPARENT FROM OBJECT WHERE LOCALFULLPATH = ?1 OR "
                "(LOCALFULLPATH >= ?2 AND LOCALFULLPATH < ?3) OR LOCALPARENT = ?1 OR "
                "(LOCALPARENT >= ?2 AND LOCALPARENT < ?3);");
            select.Bind(1, oldPath);
            select.Bind(2, low);
            select.Bind(3, high);
            wxSQLite3ResultSet rs = select.ExecuteQuery();
            while (rs.NextRow())
                rows.push_back({rs.GetStdString(0), rs.GetStdString(1), rs.GetStdString(2)});
            rs.Finalize();
            select.Finalize();
        }
        wxSQLite3Statement update =
            m_db->PrepareStatement("UPDATE OBJECT SET LOCALFULLPATH = ?2, LOCALPARENT = ?3 WHERE OBJID = ?1;");
        for (const auto& row : rows) {
            update.Bind(1, row[0]);
            // Both columns go through moved, and each changes only if it lies at or below the old
            // path. For the moved folder's own row the full path changes, while the parent, which
            // is above the old path, keeps its text.
            update.Bind(2, moved(row[1]));
            update.Bind(3, moved(row[2]));
            update.ExecuteUpdate();
        }
        update.Finalize();
        for (const auto& row : setRows) {
            // Delete and insert replace the value whether or not a row was there, and leave
            // exactly one row for the KEY and NAME.
            wxSQLite3Statement remove = m_db->PrepareStatement("DELETE FROM CONFIG WHERE KEY = ?1 AND NAME = ?2;");
            remove.Bind(1, row.first.first);
            remove.Bind(2, row.first.second);
            remove.ExecuteUpdate();
            remove.Finalize();
            wxSQLite3Statement insert = m_db->PrepareStatement("INSERT INTO CONFIG (KEY, NAME, VALUE) VALUES (?1, ?2, ?3);");
            insert.Bind(1, row.first.first);
            insert.Bind(2, row.first.second);
            insert.Bind(3, row.second);
            insert.ExecuteUpdate();
            insert.Finalize();
        }
        // Runs after setRows, so a KEY and NAME given in both lists ends up deleted.
        for (const auto& row : deleteRows) {
            wxSQLite3Statement remove = m_db->PrepareStatement("DELETE FROM CONFIG WHERE KEY = ?1 AND NAME = ?2;");
            remove.Bind(1, row.first);
            remove.Bind(2, row.second);
            remove.ExecuteUpdate();
            remove.Finalize();
        }
        sp.release();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

} // namespace Sync
} // namespace Orvane
