// FOOfflineDB: the item rows in OBJECT.
#include "FOOfflineDB.h"

#include "FOOfflineDBStatements.h"
#include "FSUtil.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Sync {

namespace {

// Binds the entry's twelve values in OBJECT's column order (?1 is the key).
void bindItem(wxSQLite3Statement& st, const FOOfflineEntry& e) {
    // AddItem and UpdateItem are both filled from here, so their SQL must number its parameters
    // alike. A new column needs a change here and in both statements.
    st.Bind(1, e.fullPath);
    st.Bind(2, static_cast<int>(e.type));
    st.Bind(3, e.name);
    st.Bind(4, e.parent);
    st.Bind(5, static_cast<int64_t>(e.size));
    st.Bind(6, static_cast<int64_t>(e.modified));
    st.Bind(7, e.localLinkPath);
    st.Bind(8, e.fileCRC);
    st.Bind(9, e.fileMod);
    st.Bind(10, static_cast<int64_t>(e.localModified));
    st.Bind(11, static_cast<int64_t>(e.localChanged));
    st.Bind(12, static_cast<int64_t>(e.localInode));
}

} // namespace

// ---- Adding and changing ----

bool FOOfflineDB::FOAddRecord(const FOOfflineEntry* entry) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen() || !entry)
        return false;
    try {
        KeptStatement st(*this, Kept::AddItem);
        bindItem(*st, *entry);
        // True only if exactly one row was written; a violated constraint arrives as an exception
        // and ends as false.
        return st->ExecuteUpdate() == 1;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("Exception in FOAddRecord " + e.GetMessage());
        return false;
    }
}

bool FOOfflineDB::FOUpdateRecord(const FOOfflineEntry* entry) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen() || !entry)
        return false;
    try {
        KeptStatement st(*this, Kept::UpdateItem);
        bindItem(*st, *entry);
        // Unlike FODeleteRecord, a missing row counts as failure here, so the caller learns that
        // nothing was saved.
        if (st->ExecuteUpdate() < 1) {
            // The item was deleted since the caller looked it up.
            syncLogger().error("FOUpdateRecord: no item is stored for " + entry->fullPath);
            return false;
        }
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("Exception in WS::WSObjectUpdate " + e.GetMessage());
        return false;
    }
}

// ---- Deleting ----

bool FOOfflineDB::FODeleteRecord(const FOOfflineEntry* entry) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen() || !entry)
        return false;
    try {
        // Removes this one row only. Rows below a folder stay; FODeleteChildren is the method that
        // takes the subtree.
        wxSQLite3Statement st = m_db->PrepareStatement("delete from OBJECT where FULLPATH = ?1;");
        st.Bind(1, entry->fullPath);
        st.ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("Exception in WS::FODeleteRecord " + e.GetMessage());
        return false;
    }
}

bool FOOfflineDB::FODeleteChildren(const std::string& folderText) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    // Parents are stored without a trailing "/": "/a/b/" names the folder
    // "/a/b".
    std::string folder = folderText;
    // Strips every trailing slash but keeps a lone "/": "/a/b//" becomes "/a/b". Without this the
    // comparisons with FULLPATH and PARENT below would miss the stored rows.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty()) {
        // Below "" lies every absolute path: never a subtree to delete.
        syncLogger().error("Exception in FODeleteChildren no folder given; nothing deleted");
        return false;
    }
    try {
        std::string low, high;
        // Despite the method's name the folder's own row goes too. For "/a/b", FULLPATH = ?1
        // matches the folder, PARENT = ?1 its direct children, and the range from low up to but
        // not including high is there for deeper parents such as "/a/b/c".
        prefixRange(folder, low, high);
        wxSQLite3Statement st = m_db->PrepareStatement(
            "delete from OBJECT where FULLPATH = ?1 OR PARENT = ?1 OR "
            "(PARENT >= ?2 AND PARENT < ?3);");
        st.Bind(1, folder);
        st.Bind(2, low);
        st.Bind(3, high);
        st.ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("Exception in FODeleteChildren " + e.GetMessage());
        return false;
    }
}

// ---- Reading ----

FOOfflineEntryPtr FOOfflineDB::getFORecord(const std::string& fullPath) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return FOOfflineEntryPtr();
    try {
        KeptStatement st(*this, Kept::ItemByPath);
        st->Bind(1, fullPath);
        wxSQLite3ResultSet rs = st->ExecuteQuery();
        // A null pointer can mean no such item, a closed database or a failed query; only the last
        // of these is logged here.
        if (!rs.NextRow())
            return FOOfflineEntryPtr();
        return readItem(rs);
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return FOOfflineEntryPtr();
    }
}

bool FOOfflineDB::getFOChildren(const std::string& parent, std::vector<FOOfflineEntryPtr>& items) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        // Returns direct children only. The parent is compared as given, without the slash
        // trimming of FODeleteChildren, so "/a/b/" does not find the children of "/a/b".
        wxSQLite3Statement st =
            m_db->PrepareStatement("select * FROM OBJECT WHERE PARENT = ?1 ORDER BY rowid;");
        st.Bind(1, parent);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        // Items are appended to the caller's vector, and those read before an exception remain in
        // it although the result is false.
        while (rs.NextRow())
            items.push_back(readItem(rs));
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

bool FOOfflineDB::getFOChildrenInOtherCase(const std::string& parent, const std::string& name,
                                           std::vector<FOOfflineEntryPtr>& items) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        // Follows the same contract as getFOChildren: the results are added to the vector without
        // clearing it, and finding none is still a success.
        KeptStatement st(*this, Kept::ChildrenInOtherCase);
        st->Bind(1, parent);
        st->Bind(2, name);
        wxSQLite3ResultSet rs = st->ExecuteQuery();
        while (rs.NextRow())
            items.push_back(readItem(rs));
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

bool FOOfflineDB::getFOCachedFullPathList(std::map<std::string, FOOfflineEntryPtr>& byPath,
                                          std::multimap<std::string, std::string>& namesByParent) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        // Loads the whole table in one pass, so memory use grows with the number of items of all
        // jobs together.
        wxSQLite3ResultSet rs = m_db->ExecuteQuery("select * FROM OBJECT ORDER BY rowid;");
        while (rs.NextRow()) {
            FOOfflineEntryPtr item = readItem(rs);
            // insert leaves an existing key alone, so a map that is not empty keeps its old item
            // for a path, while the multimap below gains the name a second time. Callers should
            // pass both containers empty.
            byPath.insert(std::make_pair(item->fullPath, item));
            // Equal keys in a multimap keep their order of insertion, so the names under one
            // parent come out in rowid order.
            namesByParent.insert(std::make_pair(item->parent, item->name));
        }
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

} // namespace Sync
} // namespace Orvane
