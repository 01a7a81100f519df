// FOOfflineDB: what a job knows of its own local folder, and the times of
// its folders as its last run left them.
#include "FOOfflineDB.h"

#include "FSUtil.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Sync {

bool FOOfflineDB::getJobFolderIdentity(const std::string& localPath, JobFolderIdentity& identity) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    // Cleared first, so that on any false the caller holds a default identity and not that of a
    // job read earlier.
    identity = JobFolderIdentity();
    if (!isOpen())
        return false;
    try {
        wxSQLite3Statement st = m_db->PrepareStatement(
            "select FOLDERID, FOLDERDEVICE, FOLDERINODE, FOLDERMOD FROM OFFLINEFOLDERS WHERE LOCALLINKPATH = ?1;");
        st.Bind(1, localPath);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        // A job without a row gives the same false as a closed database or a failed query, but
        // without a log line.
        if (!rs.NextRow())
            return false;
        identity.id = rs.GetStdString(0);
        // SQLite integers are signed 64-bit. setJobFolderIdentity casts the unsigned value to
        // signed and this cast reverses it: an inode of 2^64 - 1 is stored as -1 and read back
        // unchanged.
        identity.device = static_cast<std::uint64_t>(rs.GetInt64(1, 0));
        identity.inode = static_cast<std::uint64_t>(rs.GetInt64(2, 0));
        identity.modified = rs.GetInt64(3, 0);
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("getJobFolderIdentity " + e.GetMessage());
        return false;
    }
}

bool FOOfflineDB::setJobFolderIdentity(const std::string& localPath, const JobFolderIdentity& identity) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        wxSQLite3Statement st = m_db->PrepareStatement(
            "update OFFLINEFOLDERS set FOLDERID = ?2, FOLDERDEVICE = ?3, FOLDERINODE = ?4, FOLDERMOD = ?5 "
            "where LOCALLINKPATH = ?1;");
        st.Bind(1, localPath);
        st.Bind(2, identity.id);
        st.Bind(3, static_cast<std::int64_t>(identity.device));
        st.Bind(4, static_cast<std::int64_t>(identity.inode));
        st.Bind(5, static_cast<std::int64_t>(identity.modified));
        // An update does not create the job: for an unknown local path no row changes and the
        // result is false.
        return st.ExecuteUpdate() == 1;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("setJobFolderIdentity " + e.GetMessage());
        return false;
    }
}

bool FOOfflineDB::setFolderLocalTimes(const std::map<std::string, std::int64_t>& times) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        Savepoint sp(*m_db, "foofflinedb_foldertimes");
        wxSQLite3Statement st =
            m_db->PrepareStatement("update OBJECT set LOCALMOD = ?2 where FULLPATH = ?1 AND TYPE = 0;");
        // A path without a folder row in OBJECT changes nothing and is not treated as an error.
        // TYPE = 0 keeps a file stored under such a path from being touched.
        for (const auto& folder : times) {
            st.Bind(1, folder.first);
            st.Bind(2, static_cast<std::int64_t>(folder.second));
            st.ExecuteUpdate();
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the next round depends on this.
            st.Reset();
        }
        st.Finalize();
        // Reached only when every update went through; an exception leaves the block without
        // releasing the savepoint.
        sp.release();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("setFolderLocalTimes " + e.GetMessage());
        return false;
    }
}

} // namespace Sync
} // namespace Orvane
