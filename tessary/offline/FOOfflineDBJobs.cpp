// FOOfflineDB: the job rows in OFFLINEFOLDERS and the order of jobs by their
// last run.
#include "FOOfflineDB.h"

#include "FSUtil.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Logger.h>

#include <algorithm>

namespace Orvane {
namespace Sync {

namespace {

const char* flagText(bool flag) { return flag ? "1" : "0"; }

// Binds the job's fields in the parameter order of kAddJobSql and
// kUpdateJobSql (?1 is the key).
void bindJob(wxSQLite3Statement& st, const FOOfflineJobData& job) {
    st.Bind(1, job.localPath);
    st.Bind(2, job.remotePath);
    st.Bind(3, static_cast<int>(job.syncType));
    st.Bind(4, job.schedule);
    st.Bind(5, flagText(job.recurse));
    st.Bind(6, job.lastRun);
    st.Bind(7, job.lastRunTimeTaken);
    st.Bind(8, flagText(job.remoteDelete));
    st.Bind(9, flagText(job.sendEmail));
}

const char* const kAddJobSql =
    "insert into OFFLINEFOLDERS (LOCALLINKPATH, REMOTEPATH, SYNCTYPE, SCHEDULE, RECURSE, LASTRUN, "
    "LASTRUNTIMETAKEN, REMOTEDELETE, SENDEMAIL) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9);";

const char* const kUpdateJobSql =
    "update OFFLINEFOLDERS set REMOTEPATH = ?2, SYNCTYPE = ?3, SCHEDULE = ?4, RECURSE = ?5, "
    "LASTRUN = ?6, LASTRUNTIMETAKEN = ?7, REMOTEDELETE = ?8, SENDEMAIL = ?9 "
    "where LOCALLINKPATH = ?1;";

// Whether the job has a last run that reads as "%Y-%m-%d %H:%M:%S". The
// parser accepts more than it should (junk before a number, missing parts),
// so a text counts only when it is exactly the form the runs write; for such
// texts the text order is the time order.
bool hasReadableLastRun(const FOOfflineJobDataPtr& job) {
    if (!job || job->lastRun.empty())
        return false;
    Poco::DateTime time;
    int tzd = 0;
    if (!Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, job->lastRun, time,
                                        tzd))
        return false;
    return Poco::DateTimeFormatter::format(time, Poco::DateTimeFormat::SORTABLE_FORMAT) ==
           job->lastRun;
}

} // namespace

bool sortByOldestDate(const FOOfflineJobDataPtr& a, const FOOfflineJobDataPtr& b) {
    const bool datedA = hasReadableLastRun(a);
    const bool datedB = hasReadableLastRun(b);
    if (datedA != datedB)
        return datedB; // the undated job comes first
    if (!datedA)
        return false; // two undated jobs are equivalent
    return a->lastRun < b->lastRun;
}

// ---- Adding and changing ----

bool FOOfflineDB::FOAddJobRecord(const FOOfflineJobData* job) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen() || !job)
        return false;
    try {
        wxSQLite3Statement st = m_db->PrepareStatement(kAddJobSql);
        bindJob(st, *job);
        return st.ExecuteUpdate() == 1;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("Exception in FOAddJobRecord " + e.GetMessage());
        return false;
    }
}

bool FOOfflineDB::FOUpdateJobRecord(const FOOfflineJobData* job) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen() || !job)
        return false;
    try {
        wxSQLite3Statement st = m_db->PrepareStatement(kUpdateJobSql);
        bindJob(st, *job);
        if (st.ExecuteUpdate() < 1) {
            // The job was deleted since the caller read it.
            syncLogger().error("FOUpdateJobRecord: no job is stored for " + job->localPath);
            return false;
        }
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("Exception in FOUpdateJobRecord " + e.GetMessage());
        return false;
    }
}

// ---- Deleting ----

bool FOOfflineDB::deleteJob(const std::string& localPath) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        // The job and its items go together: items left behind without their
        // job would be taken as transferred by a later job of the same folder.
        Savepoint sp(*m_db, "foofflinedb_deletejob");
        wxSQLite3Statement job =
            m_db->PrepareStatement("delete from OFFLINEFOLDERS where LOCALLINKPATH = ?1;");
        job.Bind(1, localPath);
        job.ExecuteUpdate();
        job.Finalize();
        wxSQLite3Statement items =
            m_db->PrepareStatement("delete from OBJECT where LOCALLINKPATH = ?1;");
        items.Bind(1, localPath);
        items.ExecuteUpdate();
        items.Finalize();
        sp.release();
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("Exception in FODeleteJobRecord " + e.GetMessage());
        return false;
    }
    // The rows are gone; a failed vacuum only leaves the file larger (logged).
    vacuumAll();
    return true;
}

bool FOOfflineDB::FODeleteJobRecord(const FOOfflineJobData* job) {
    if (!job)
        return false;
    return deleteJob(job->localPath);
}

bool FOOfflineDB::FODeleteJobRecordForPath(const std::string& localPath) {
    return deleteJob(localPath);
}

bool FOOfflineDB::FODeleteRecordsForJobRecord(const std::string& localPath) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        wxSQLite3Statement st =
            m_db->PrepareStatement("delete from OBJECT where LOCALLINKPATH = ?1;");
        st.Bind(1, localPath);
        st.ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("Exception in FODeleteRecordsForJobRecord " + e.GetMessage());
        return false;
    }
}

bool FOOfflineDB::deleteAllJobRecords() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    bool ok = true;
    try {
        Savepoint sp(*m_db, "foofflinedb_deleteall");
        m_db->ExecuteUpdate("DELETE FROM OBJECT;");
        m_db->ExecuteUpdate("DELETE FROM OFFLINEFOLDERS;");
        sp.release();
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("Exception in deleteAllJobRecords " + e.GetMessage());
        ok = false;
    }
    // The log is emptied also when the jobs could not be: it holds nothing
    // a job run relies on.
    try {
        m_db->ExecuteUpdate("DELETE FROM ACTIVITY;");
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error("Exception in deleteAllJobRecords " + e.GetMessage());
        ok = false;
    }
    vacuumAll();
    return ok;
}

// ---- Reading ----

FOOfflineJobDataPtr FOOfflineDB::getFOJobRecord(const std::string& localPath) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return FOOfflineJobDataPtr();
    try {
        wxSQLite3Statement st =
            m_db->PrepareStatement("select * FROM OFFLINEFOLDERS WHERE LOCALLINKPATH = ?1;");
        st.Bind(1, localPath);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        if (!rs.NextRow())
            return FOOfflineJobDataPtr();
        return readJob(rs);
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return FOOfflineJobDataPtr();
    }
}

FOOfflineJobDataPtr FOOfflineDB::getFOJobRecordByRemotePath(const std::string& remotePath) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return FOOfflineJobDataPtr();
    try {
        wxSQLite3Statement st = m_db->PrepareStatement(
            "select * FROM OFFLINEFOLDERS WHERE REMOTEPATH = ?1 ORDER BY rowid LIMIT 1;");
        st.Bind(1, remotePath);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        if (!rs.NextRow())
            return FOOfflineJobDataPtr();
        return readJob(rs);
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return FOOfflineJobDataPtr();
    }
}

std::string FOOfflineDB::getLocalLinkPath(const std::string& remotePath) {
    const FOOfflineJobDataPtr job = getFOJobRecordByRemotePath(remotePath);
    return job ? job->localPath : std::string();
}

bool FOOfflineDB::getAllFOJobRecord(std::vector<FOOfflineJobDataPtr>& jobs) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!isOpen())
        return false;
    try {
        wxSQLite3ResultSet rs = m_db->ExecuteQuery("select * FROM OFFLINEFOLDERS ORDER BY rowid;");
        while (rs.NextRow())
            jobs.push_back(readJob(rs));
        return true;
    } catch (const wxSQLite3Exception& e) {
        syncLogger().error(e.GetMessage());
        return false;
    }
}

bool FOOfflineDB::getAllFOJobRecordSortedByOldestLastRun(std::vector<FOOfflineJobDataPtr>& jobs) {
    if (!getAllFOJobRecord(jobs))
        return false;
    std::stable_sort(jobs.begin(), jobs.end(), sortByOldestDate);
    return true;
}

} // namespace Sync
} // namespace Orvane
