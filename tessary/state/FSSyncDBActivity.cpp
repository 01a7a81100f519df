// FSSyncDB: the activity log in ACTIVITY.
#include "FSSyncDB.h"

#include "FSUtil.h"
#include "UtilText.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Logger.h>
#include <Poco/Timespan.h>

#include <tinyxml.h>

namespace Orvane {
namespace Sync {

namespace {

// Entries the trim may remove: all but conflicts (3), errors (5, 6) and
// skipped items of the sync folder (7).
const char* const kTrimmable = "TYPE NOT IN (3, 5, 6, 7)";
// ITEMID is left out, so the database assigns it and insertActivity reads it back after the
// insert. The numbered parameters must keep the order of the Bind calls there.
const char* const kInsertActivity =
    "insert into ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY) values (?1, ?2, ?3, ?4, ?5, ?6);";
// Must agree with kTrimmable. This test adjusts m_trimmableActivity for single rows, while the SQL
// condition is used for counting and deleting. If the two differed, the counter would drift away
// from the table.
bool isTrimmable(int type) { return type != 3 && type != 5 && type != 6 && type != 7; }
const int kListLimit = 2000;
const int kDashboardLimit = 500;
// Returned for failures and for a source that selects nothing. It has no meta element, whereas a
// successful query without matches still reports a total of 0, so a caller can tell the two apart.
const char* const kEmptyPage = "<activities></activities>";

// Escapes characters such as & and < so that messages, paths and names taken from the log cannot
// break the markup built by activityXML.
std::string xmlText(const std::string& text) {
    std::string out;
    TiXmlBase::EncodeString(text, &out);
    return out;
}

// Any type without a case of its own is labelled "Download", so a new type needs a case here if it
// should read differently in the report.
std::string typeLabel(int type) {
    switch (type) {
    case FSActivity::TYPE_UPLOAD: return "Upload";
    case FSActivity::TYPE_CONFLICT: return "Conflict";
    case FSActivity::TYPE_DELETE: return "Delete";
    case FSActivity::TYPE_ERROR:
    case FSActivity::TYPE_UPLOAD_ERROR: return "Error";
    default: return "Download";
    }
}

// Text in this form sorts in time order, which lets the day count compare dates as plain strings
// in SQL.
std::string sortable(const Poco::DateTime& time) {
    return Poco::DateTimeFormatter::format(time, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

} // namespace

// Columns are looked up by name, so the query must select all seven, as "select *" does. FULLPATH
// is stored in the standard form and turned into the native one here, the reverse of what
// insertActivity does. Numeric columns that are NULL read as 0.
FSActivityPtr FSSyncDB::readActivity(wxSQLite3ResultSet& rs) {
    return std::make_shared<FSActivity>(
        rs.GetInt("ITEMID", 0), rs.GetInt("LEVEL", 0), rs.GetInt("TYPE", 0),
        rs.GetStdString("MESSAGE"), convertToNativePath(rs.GetStdString("FULLPATH")),
        rs.GetStdString("DATE"), rs.GetStdString("FRIENDLY"));
}

// ---- Adding and trimming ----

bool FSSyncDB::activityAdd(FSActivityPtr& entry) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen() || !entry)
        return false;
    // While a batch is open the entry is only queued, and true means accepted, not written. Its
    // item id is set later, when writeHeldActivity inserts it through the same shared pointer.
    if (m_activityBatches > 0) {
        m_heldActivity.push_back(entry);
        if (m_heldActivity.size() < static_cast<std::size_t>(ACTIVITY_BATCH_ROWS))
            return true;
        // The queue is written as soon as it reaches the batch size, and the batch stays open.
        // False here means the whole queue failed, not just this entry.
        return writeHeldActivity();
    }
    try {
        if (!m_db->TableExists("ACTIVITY"))
            return false;
        insertActivity(*entry);
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        activityRowsRemoved();
        return false;
    }
}

// Batches nest. With two begins, the first end lowers the count from 2 to 1 and writes nothing,
// and the second reaches 0 and writes the queue.
void FSSyncDB::activityBatchBegin() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    ++m_activityBatches;
}

void FSSyncDB::activityBatchEnd() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    // Testing for a positive count first makes an end without a begin harmless: the count cannot
    // go below zero.
    if (m_activityBatches > 0 && --m_activityBatches == 0)
        writeHeldActivity();
}

// Takes no lock of its own, so callers must hold m_mutex. An empty queue counts as success.
bool FSSyncDB::writeHeldActivity() {
    if (m_heldActivity.empty())
        return true;
    std::vector<FSActivityPtr> held;
    // The queue is emptied before anything can fail. Entries that cannot be written are therefore
    // dropped, not retried, and a lasting database error cannot make the queue grow without end.
    held.swap(m_heldActivity);
    if (!isOpen())
        return false;
    try {
        if (!m_db->TableExists("ACTIVITY"))
            return false;
        // One savepoint around all the inserts makes the batch a single unit and avoids a commit
        // for each row. One prepared statement is likewise reused for every entry.
        Savepoint transaction(*m_db, "activity_batch");
        wxSQLite3Statement insert = m_db->PrepareStatement(kInsertActivity);
        for (const FSActivityPtr& entry : held)
            insertActivity(*entry, &insert);
        insert.Finalize();
        transaction.release();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("FSSyncDB: " + std::to_string(held.size()) +
                           " activity entries could not be written: " + e.GetMessage());
        // Entries inserted before the failure have already been given an id. Setting it back to 0
        // keeps them from naming a row that is not in the log.
        for (const FSActivityPtr& entry : held)
            entry->setItemId(0);
        // insertActivity may already have counted rows of the failed batch in m_trimmableActivity,
        // so the counter can no longer be relied on.
        activityRowsRemoved();
        return false;
    }
}

// Inserts one entry, stores the new id in it and trims the log if needed. A batch passes its
// prepared statement; without one, a statement is prepared for this call alone. Database errors
// are left to the caller to catch.
void FSSyncDB::insertActivity(FSActivity& entry, wxSQLite3Statement* insert) {
    // A negative counter means unknown. The count must be taken before the insert, because the new
    // row is added to it below: with 10 trimmable rows in the table, it goes from 10 to 11.
    // Counting afterwards would give 12.
    if (m_trimmableActivity < 0)
        m_trimmableActivity =
            m_db->ExecuteScalar(std::string("select COUNT(*) FROM ACTIVITY WHERE ") + kTrimmable + ";");
    wxSQLite3Statement own;
    if (insert == nullptr) {
        own = m_db->PrepareStatement(kInsertActivity);
        insert = &own;
    }
    wxSQLite3Statement& st = *insert;
    st.Bind(1, entry.getDateText());
    st.Bind(2, entry.getLevel());
    st.Bind(3, entry.getType());
    st.Bind(4, entry.getMessage());
    st.Bind(5, convertToStdPath(entry.getFullPath()));
    st.Bind(6, entry.getFriendlyName());
    st.ExecuteUpdate();
    entry.setItemId(static_cast<int>(m_db->GetLastRowId()));
    if (isTrimmable(entry.getType()))
        ++m_trimmableActivity;
    trimActivity();
}

// Removes the oldest trimmable entries in one block once their number passes the limit. Up to the
// limit, an insert costs only the comparison below and no query.
void FSSyncDB::trimActivity() {
    if (m_trimmableActivity <= ACTIVITY_TRIM_LIMIT)
        return;
    // The first entry that stays, in (date, item id) order: entries of one
    // second are told apart by their id, so a trim always removes a whole
    // block, however many entries share the oldest second.
    std::string date;
    std::int64_t itemId;
    {
        // The offset skips the block to be removed. With a block of 100, the query returns the
        // 101st oldest trimmable entry, and the delete then removes the 100 before it. If there is
        // no such row, nothing is trimmed.
        wxSQLite3Statement first = m_db->PrepareStatement(
            std::string("select IFNULL(DATE, '') AS D, ITEMID FROM ACTIVITY WHERE ") + kTrimmable +
            " ORDER BY D ASC, ITEMID ASC LIMIT 1 OFFSET ?1;");
        first.Bind(1, ACTIVITY_TRIM_BLOCK);
        wxSQLite3ResultSet rs = first.ExecuteQuery();
        if (!rs.NextRow())
            return;
        date = rs.GetStdString(0);
        itemId = rs.GetInt64(1, 0);
    }
    // The condition must mirror the ORDER BY above, including IFNULL. A comparison with a NULL
    // date is never true in SQL, so without it rows with no date would sort first yet never be
    // deleted.
    wxSQLite3Statement trim = m_db->PrepareStatement(
        std::string("delete from ACTIVITY WHERE ") + kTrimmable +
        " AND (IFNULL(DATE, '') < ?1 OR (IFNULL(DATE, '') = ?1 AND ITEMID < ?2));");
    trim.Bind(1, date);
    trim.Bind(2, static_cast<int64_t>(itemId));
    // ExecuteUpdate returns the number of rows deleted, which keeps the counter in step without
    // another count.
    m_trimmableActivity -= trim.ExecuteUpdate();
}

// ---- Listing ----

bool FSSyncDB::activityCollectionGet(FSActivityList& entries, int filter) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    // Queued entries are written first so that the list includes them. The result is ignored: if
    // the write fails, the rows already in the table are still listed.
    writeHeldActivity();
    const char* condition;
    // The values -1 to -4 select groups, and any other value is taken as a type. For example, -3
    // covers what -1 and -2 select together, -4 is the remainder, and 3 lists type 3 alone.
    switch (filter) {
    case -1: condition = "TYPE NOT IN (3, 5, 6, 7, 8, 9, 10)"; break;
    case -2: condition = "TYPE IN (3, 5, 6)"; break;
    case -3: condition = "TYPE NOT IN (7, 8, 9, 10)"; break;
    case -4: condition = "TYPE IN (7, 8, 9, 10)"; break;
    default: condition = "TYPE = ?2"; break;
    }
    try {
        wxSQLite3Statement st = m_db->PrepareStatement(
            std::string("select * from ACTIVITY WHERE ") + condition +
            " ORDER BY DATE DESC, ITEMID DESC LIMIT ?1;");
        st.Bind(1, kListLimit);
        // True exactly for the values that reach the default case, the only condition containing
        // ?2. Binding a parameter that the statement lacks would be an error.
        if (filter >= 0 || filter < -4)
            st.Bind(2, filter);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        // Rows are appended, newest first, and entries already in the list stay there.
        while (rs.NextRow())
            entries.push_back(readActivity(rs));
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// ---- Deleting ----
// Each answers false when no database is open or the delete failed.

bool FSSyncDB::activityDelete(int itemId) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    writeHeldActivity();
    // Comes after the queue is written, because those inserts change m_trimmableActivity
    // themselves. An id that matches no row still yields true.
    activityRowsRemoved();
    try {
        wxSQLite3Statement st = m_db->PrepareStatement("delete from ACTIVITY where ITEMID = ?1;");
        st.Bind(1, itemId);
        st.ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

bool FSSyncDB::activityDeleteAll() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    // Without this, entries still queued would be written after the delete and reappear in a log
    // that was just cleared.
    writeHeldActivity();
    activityRowsRemoved();
    try {
        m_db->ExecuteUpdate("delete from ACTIVITY;");
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// Deletes all entries of the one given type, whichever it is, not only errors.
bool FSSyncDB::activityDeleteAllErrors(FSActivity::Type type) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    writeHeldActivity();
    // m_trimmableActivity covers trimmable types only, so deleting conflicts, for example, leaves
    // it correct.
    if (isTrimmable(type))
        activityRowsRemoved();
    try {
        wxSQLite3Statement st = m_db->PrepareStatement("delete from ACTIVITY where TYPE = ?1;");
        st.Bind(1, static_cast<int>(type));
        st.ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

bool FSSyncDB::activityDeleteForPaths(const std::string& fullPath, FSActivity::Type type) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    writeHeldActivity();
    if (isTrimmable(type))
        activityRowsRemoved();
    try {
        wxSQLite3Statement st =
            m_db->PrepareStatement("delete from ACTIVITY where TYPE = ?1 AND FULLPATH = ?2;");
        st.Bind(1, static_cast<int>(type));
        st.Bind(2, convertToStdPath(fullPath));
        st.ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

bool FSSyncDB::deleteConflictEntryForPath(const std::string& fullPath) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    writeHeldActivity();
    try {
        // With no table there is no entry to remove, so this counts as success, unlike in
        // activityAdd.
        if (!m_db->TableExists("ACTIVITY"))
            return true;
        wxSQLite3Statement st =
            m_db->PrepareStatement("delete from ACTIVITY where FULLPATH = ?1 and TYPE = ?2;");
        st.Bind(1, fullPath);
        st.Bind(2, static_cast<int>(FSActivity::TYPE_CONFLICT));
        st.ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// ---- Counts ----

bool FSSyncDB::skippedFileCountForPath(const std::string& path, int type, int& count) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    // Set before the first return, so the caller gets 0 on failure too and must use the return
    // value to tell that from a true zero.
    count = 0;
    if (!isOpen())
        return false;
    writeHeldActivity();
    try {
        // The path itself and everything below it, matched exactly.
        std::string low, high;
        // A range comparison is used rather than LIKE, which would treat % and _ in a path as
        // wildcards and ignore the case of ASCII letters.
        prefixRange(path, low, high);
        wxSQLite3Statement st = m_db->PrepareStatement(
            "select COUNT(*) from ACTIVITY WHERE TYPE = ?1 AND (FULLPATH = ?2 OR "
            "(FULLPATH >= ?3 AND FULLPATH < ?4));");
        st.Bind(1, type);
        st.Bind(2, path);
        st.Bind(3, low);
        st.Bind(4, high);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        if (rs.NextRow())
            count = rs.GetInt(0, 0);
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

// Returns 0 both when nothing matches and when the query fails.
int FSSyncDB::activityCollectionCountLastOneDay(int type) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return 0;
    writeHeldActivity();
    try {
        const Poco::DateTime now;
        // Poco::DateTime holds UTC, so the window is the last 24 hours rather than the local
        // calendar day. BETWEEN includes both ends.
        const Poco::DateTime dayBefore = now - Poco::Timespan(1, 0, 0, 0, 0);
        wxSQLite3Statement st = m_db->PrepareStatement(
            "select COUNT(*) from ACTIVITY WHERE TYPE = ?1 AND DATE BETWEEN ?2 AND ?3;");
        st.Bind(1, type);
        st.Bind(2, sortable(dayBefore));
        st.Bind(3, sortable(now));
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        return rs.NextRow() ? rs.GetInt(0, 0) : 0;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return 0;
    }
}

// ---- Reports ----

bool FSSyncDB::activityCollectionForMiniDashboard(std::vector<std::string>& lines) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    writeHeldActivity();
    try {
        wxSQLite3Statement st = m_db->PrepareStatement(
            "select DATE, FULLPATH, TYPE from ACTIVITY ORDER BY DATE DESC, ITEMID DESC LIMIT ?1;");
        st.Bind(1, kDashboardLimit);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        while (rs.NextRow()) {
            // Each line is date, native path and type, separated by " ; ". The type is the raw
            // number, not the label used in the XML report.
            lines.push_back(rs.GetStdString(0) + " ; " + convertToNativePath(rs.GetStdString(1)) +
                            " ; " + std::to_string(rs.GetInt(2, 0)));
        }
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

std::string FSSyncDB::activityCollectionGetXML(int source, int offset, int count) {
    if (source != -1) {
        syncLogger().error("FSSyncDB activityCollectionGetXML: the activity log records no source; "
                           "source " +
                           std::to_string(source) + " selects nothing");
        return kEmptyPage;
    }
    return activityXML(nullptr, 0, false, offset, count);
}

std::string FSSyncDB::activityCollectionGetXMLByLevel(int level, int offset, int count) {
    // Level -1 means no filter. The condition text is fixed and the level is bound as a value,
    // never pasted into the SQL.
    return activityXML(level == -1 ? nullptr : " WHERE LEVEL = :filter", level, true, offset, count);
}

// Builds both XML reports. filterSql is either null or a WHERE clause with a :filter parameter,
// and it is applied to the count and the page alike, so the total covers all matching rows
// whatever the offset and count.
std::string FSSyncDB::activityXML(const char* filterSql, int filterValue, bool byLevel, int offset,
                                  int count) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return kEmptyPage;
    writeHeldActivity();
    const std::string condition = filterSql ? filterSql : "";
    try {
        wxSQLite3Statement total =
            m_db->PrepareStatement("select COUNT(*) FROM ACTIVITY" + condition + ";");
        if (filterSql)
            total.Bind(total.GetParamIndex(":filter"), filterValue);
        std::int64_t totalCount = 0;
        {
            wxSQLite3ResultSet rs = total.ExecuteQuery();
            if (rs.NextRow())
                totalCount = rs.GetInt64(0, 0);
        }

        wxSQLite3Statement st = m_db->PrepareStatement(
            "select * FROM ACTIVITY" + condition +
            " ORDER BY DATE DESC, ITEMID DESC LIMIT :limit OFFSET :offset;");
        if (filterSql)
            st.Bind(st.GetParamIndex(":filter"), filterValue);
        // Parameters are looked up by name because their positions shift: :limit is the second
        // with a filter and the first without. In SQLite a negative LIMIT means no limit, so a
        // count below 1 returns every row from the offset on.
        st.Bind(st.GetParamIndex(":limit"), count < 1 ? -1 : count);
        st.Bind(st.GetParamIndex(":offset"), offset);

        std::string xml = "<activities><meta> <total>" + std::to_string(totalCount) +
                          "</total></meta>";
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        const Poco::DateTime now;
        while (rs.NextRow()) {
            FSActivityPtr entry = readActivity(rs);
            if (byLevel) {
                Poco::Timespan age = now - entry->getDate();
                // Rows come newest first, so the first one that is too old ends the loop. An age
                // of 7 days and 23 hours has days() equal to 7 and is kept; at 8 full days it is
                // cut. The total above is not reduced by this.
                if (age.days() >= 8)
                    break;
                xml += "<activity><elapsed>" + Util::readableTimeSpan(age) + "</elapsed><type>" +
                       std::to_string(entry->getType()) + "</type><level>" +
                       std::to_string(entry->getLevel()) + "</level><id>" +
                       std::to_string(entry->getItemId()) + "</id><message>" +
                       xmlText(entry->getMessage()) + "</message></activity>";
            } else {
                xml += "<activity><when>" + Util::localTimeStrFromUTCTime(entry->getDate()) +
                       "</when><type>" + typeLabel(entry->getType()) + "</type><level>" +
                       std::to_string(entry->getLevel()) + "</level><id>" +
                       std::to_string(entry->getItemId()) + "</id><message>" +
                       xmlText(entry->getMessage()) + "</message><path>" +
                       xmlText(entry->getFullPath()) + "</path><who>" +
                       xmlText(entry->getFriendlyName()) + "</who></activity>";
            }
        }
        return xml + "</activities>";
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return kEmptyPage;
    }
}

} // namespace Sync
} // namespace Orvane
