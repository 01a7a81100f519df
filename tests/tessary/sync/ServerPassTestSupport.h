// Helpers of the server pass tests: a worker whose pass a test runs on its
// own thread (no worker thread), signed in to the test server as alice, with
// a real "syncclient.db" and the fake clock.
#pragma once

#include "FSFolderMarker.h"
#include "FSWorkerTestSupport.h"

#include "CVDefs.h"
#include "LogCapture.h"
#include "SyncModel.h"
#include "connector/SignInHelpers.h"

#include <Poco/DateTime.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace passtest {

// A record's time and another one, for files the placing and conflict tests
// write.
const Poco::Timestamp RECORD_TIME = Poco::DateTime(2021, 3, 4, 16, 5, 9).timestamp();
const Poco::Timestamp OTHER_TIME = Poco::DateTime(2020, 6, 2, 8, 0, 0).timestamp();

// A server item's time and the time one day later.
const Poco::Timestamp SERVER_TIME = Poco::Timestamp::fromEpochTime(1704164645);
const Poco::Timestamp DAY_AFTER_SERVER_TIME = Poco::Timestamp::fromEpochTime(1704164645 + 86400);

// Writes content as the whole file (making the folders above it) and gives
// it the modification time.
inline void writeFileWithTime(const std::string& path, const std::string& content,
                              const Poco::Timestamp& time = OTHER_TIME) {
    Poco::File(Poco::Path(path).parent()).createDirectories();
    {
        Poco::FileOutputStream out(path);
        out << content;
    }
    Poco::File(path).setLastModified(time);
}

// The names in a folder, sorted.
inline std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        if (!Orvane::Sync::isFolderMarkerName(it.name()))
            names.push_back(it.name());
    std::sort(names.begin(), names.end());
    return names;
}

// A worker whose server pass and steps the test calls directly.
class PassWorker : public Orvane::Sync::FSWorker {
public:
    using FSWorker::FSWorker;
    using FSWorker::readSettings;
    using FSWorker::writeSkippedRecordEntries;

    // The sign-in of startup, without the thread.
    bool signIn() {
        bool ok = false;
        m_connector = initializeConnectionToServer(m_settings, ok, true);
        m_loggedIn = ok;
        return ok;
    }
    std::shared_ptr<Cirvault::CVConnector>& connector() { return m_connector; }
    bool loggedIn() const { return m_loggedIn; }
    void setLoggedIn(bool value) { m_loggedIn = value; }
    bool serverChecked() const { return m_serverChecked; }
    bool rescanAfterLogin() const { return m_rescanAfterLogin; }
    void setRescanAfterLogin(bool value) { m_rescanAfterLogin = value; }
    int pollInterval() const { return m_pollInterval; }
    int queued() { return m_queue.size(); }
    const std::string& remoteStatus() const { return m_remoteStatus; }
    const std::string& remoteFullStatus() const { return m_remoteFullStatusSet; }
    std::vector<Orvane::DataSync::DataSyncRecordPtr>& deltaRecords() { return m_deltaRecords; }
    std::vector<std::pair<std::string, bool>>& syncFolders() { return m_syncFolders; }
    std::set<std::string>& renamedList() { return m_renamedList; }
    bool scanRequested() const { return m_scanRequested; }
    void setScanRequested(bool value) { m_scanRequested = value; }
    void setStop(bool value) { m_stop = value; }
    // The download step alone, as before downloads were placed as they
    // arrive: every download stays in the staging folder.
    void keepDownloadsStaged() { m_placeAsTheyArrive = false; }
    using FSWorker::afterPassHeld;
    using FSWorker::failedDownload;
    using FSWorker::heldRecords;
    // The login-failure report time is process-wide; each test starts afresh.
    static void forgetLoginFailureReports() { m_lastLoginFailureDisplayTime = Poco::DateTime(1970, 1, 1); }
};

// A pass worker that lets the test reach its send list.
class SendListWorker : public PassWorker {
public:
    using PassWorker::PassWorker;
    std::vector<Orvane::DataSync::DataSyncRecordPtr>& sendList() { return m_fileSendList; }
};

// Scripted delta replies: each request takes the next body (status 200,
// plain XML); once they are used up the route answers 500.
class ScriptedDelta {
public:
    void add(std::string body) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bodies.push_back(std::move(body));
    }
    // Takes the next body; false when none is left.
    bool next(std::string& body) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bodies.empty())
            return false;
        body = m_bodies.front();
        m_bodies.pop_front();
        return true;
    }

private:
    std::mutex m_mutex;
    std::deque<std::string> m_bodies;
};

// The fields of a delta record the client accepts, for a file under /alice.
inline testsrv::Fields deltaRecord(const std::string& id, const std::string& name, const std::string& version) {
    return {{"id", id},
            {"updateversion", version},
            {"updatepeer", testsrv::SyncModel::PEER},
            {"createversion", version},
            {"createpeer", testsrv::SyncModel::PEER},
            {"isdeleted", "0"},
            {"type", "1"},
            {"flags", ""},
            {"name", name},
            {"parent", "/alice"},
            {"fullpath", "/alice/" + name},
            {"size", "3"},
            {"modified", "2024-01-02 03:04:05"},
            {"attribs", ""},
            {"friendly", name}};
}

// A delta reply's meta fields.
inline testsrv::Fields deltaMeta(const std::string& numRecords, const std::string& remoteStatus,
                                 const std::string& fullStatus, const std::string& status = "SERVEROK",
                                 const std::string& protocol = "2") {
    return {{"status", status},
            {"localstatus", ""},
            {"remotestatus", remoteStatus},
            {"remotefullstatusset", fullStatus},
            {"remotepeer", testsrv::SyncModel::PEER},
            {"numrecords", numRecords},
            {"syncprotocolversion", protocol}};
}

inline std::string deltaXml(const std::vector<testsrv::Fields>& records, const testsrv::Fields& meta) {
    return testsrv::recordsXml("syncdelta", "record", records, meta);
}

// A UUID text made from a number, for scripted records.
inline std::string uuidOf(unsigned n) {
    char text[40];
    std::snprintf(text, sizeof text, "6f1c2a3b-0000-4000-8000-%012u", n);
    return text;
}

// A form field of a raw body, decoded.
inline std::string formValue(const std::string& body, const std::string& name) {
    std::string decoded;
    Poco::URI::decode(conntest::rawFormValue(body, name), decoded);
    return decoded;
}

// The test server with alice, a sync folder and a data folder with a real
// "syncclient.db", and a worker made on the fake clock.
class ServerPassFixture : public conntest::SignInFixture {
protected:
    void SetUp() override {
        SignInFixture::SetUp();
        testfe::clearPostedEvents();
        PassWorker::forgetLoginFailureReports();
        m_syncDir = std::make_unique<testsrv::TempDir>("psync");
        m_dataDir = std::make_unique<testsrv::TempDir>("pdata");
        m_db = std::make_shared<Orvane::Sync::FSSyncDB>();
        ASSERT_TRUE(m_db->openDB(m_dataDir->file("syncclient.db"), ""));
        m_clock = std::make_shared<workertest::FakeClock>();
        set("friendlyname", "Desk top&1");
        set("hostname", "host=1");
        set("syncfrequency", "30");
    }

    // A worker with the fixture's settings (and these), signed in or not.
    std::unique_ptr<PassWorker> makeWorker(const RecordMap::Map& extra = {}, bool signIn = true) {
        for (const auto& kv : extra)
            set(kv.first, kv.second);
        auto worker = std::make_unique<PassWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, "Network", settings[0]->get("teamfoldername"),
                             settings[0]->get("teamfolderaccount"));
        if (signIn) {
            EXPECT_TRUE(worker->signIn());
        }
        return worker;
    }

    testsrv::SyncModel& model() { return *testsrv::syncModel(server()); }

    // A file made in the server's store as another program would, seen by
    // the model before anything written after it.
    void storeFile(const std::string& path, const std::string& content) {
        const std::string at = server().storePath(path);
        Poco::File(Poco::Path(at).parent()).createDirectories();
        {
            Poco::FileOutputStream out(at);
            out << content;
        }
        model().reconcile(USER);
    }

    // The delta route answers from m_script instead of the model.
    void scriptDeltas() {
        std::shared_ptr<ScriptedDelta> script = m_script;
        server().route("/app/sync/getsyncdelta",
                       [script](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& resp) {
                           if (!script->next(resp.body)) {
                               resp.status = 500;
                               resp.body = "script used up";
                           }
                       });
    }

    std::size_t deltaRequests() { return server().requestCount("/app/sync/getsyncdelta"); }
    std::size_t signIns() { return server().requestCount("/core/loginguest"); }

    std::string storedStatus(const std::string& folder) {
        std::string status;
        EXPECT_TRUE(m_db->getStatusSet(folder, status));
        return status;
    }

    Orvane::Sync::FSActivityList errors() {
        Orvane::Sync::FSActivityList list;
        m_db->activityCollectionGet(list, Orvane::Sync::FSActivity::TYPE_ERROR);
        return list;
    }

    // Notices (event 4) posted so far, as "text|value".
    static std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (const testfe::PostedEvent& e : workertest::eventsOfType(Orvane::Sync::SHOW_NOTIFICATION))
            out.push_back(e.text + "|" + std::to_string(e.value));
        return out;
    }

    std::unique_ptr<testsrv::TempDir> m_syncDir;
    std::unique_ptr<testsrv::TempDir> m_dataDir;
    std::shared_ptr<Orvane::Sync::FSSyncDB> m_db;
    std::shared_ptr<workertest::FakeClock> m_clock;
    std::shared_ptr<ScriptedDelta> m_script = std::make_shared<ScriptedDelta>();
};

} // namespace passtest
