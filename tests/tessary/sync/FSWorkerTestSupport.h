// Helpers of the sync worker tests: clocks under the test's control, a
// worker whose loop a test can drive one wake at a time, and a sync folder
// with a real "syncclient.db".
#pragma once

#include "FSClock.h"
#include "FakeClock.h"
#include "FSSyncDB.h"
#include "FSWorker.h"
#include "RecordingFrontEnd.h"
#include "TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

namespace workertest {

// One second as a time difference.
const Poco::Timestamp::TimeDiff SECOND = Poco::Timestamp::resolution();

// Stopped time: waits never run out; only what they wait for ends them (a
// notification, the queue being woken, the event).
class FrozenClock : public Orvane::Sync::FSClock {
public:
    Poco::Timestamp now() override { return m_now; }
    Poco::Notification* waitDequeue(Poco::NotificationQueue& queue, long) override {
        return queue.waitDequeueNotification();
    }
    bool waitEvent(Poco::Event& event, long) override {
        event.wait();
        return true;
    }

private:
    const Poco::Timestamp m_now;
};

// A worker whose loop the test drives on its own thread, with access to the
// state the loop's rules read and write.
class LoopWorker : public Orvane::Sync::FSWorker {
public:
    using FSWorker::FSWorker;

    using FSWorker::beginRun;
    using FSWorker::checkForUnsynced;
    using FSWorker::putSyncStatus;
    using FSWorker::readSettings;
    using FSWorker::wake;

    Poco::Mutex& statusMutex() { return m_syncStatusMutex; }
    const Orvane::Util::OwnedThread& thread() const { return m_thread; }
    Poco::Timestamp lastServerSyncTime() const { return m_lastServerSyncTime; }
    bool scanRequested() const { return m_scanRequested; }
    // The next wake is the loop's first, which does not wait.
    bool firstWake() const { return m_firstWake; }
    bool syncPending() const { return m_syncPending; }
    void setSyncPending(bool pending) { m_syncPending = pending; }
    int pollInterval() const { return m_pollInterval; }
    void setPollInterval(int seconds) { m_pollInterval = seconds; }
    void enqueue(Poco::Notification* note) { m_queue.enqueueNotification(note); }
    bool queueEmpty() { return m_queue.empty(); }
    std::vector<Orvane::DataSync::DataSyncRecordPtr>& sendList() { return m_fileSendList; }
    std::set<std::string>& renamedList() { return m_renamedList; }
    std::set<std::string>& uploadedList() { return m_uploadedList; }
    std::shared_ptr<Cirvault::CVConnector>& connector() { return m_connector; }
};

// A sync folder and a data folder with an open "syncclient.db".
class SyncFolderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        testfe::clearPostedEvents();
        m_syncDir = std::make_unique<testsrv::TempDir>("wsync");
        m_dataDir = std::make_unique<testsrv::TempDir>("wdata");
        m_db = std::make_shared<Orvane::Sync::FSSyncDB>();
        ASSERT_TRUE(m_db->openDB(m_dataDir->file("syncclient.db"), ""));
    }

    // Activity entries of one type, newest first.
    Orvane::Sync::FSActivityList activities(int type) {
        Orvane::Sync::FSActivityList list;
        m_db->activityCollectionGet(list, type);
        return list;
    }

    std::unique_ptr<testsrv::TempDir> m_syncDir;
    std::unique_ptr<testsrv::TempDir> m_dataDir;
    std::shared_ptr<Orvane::Sync::FSSyncDB> m_db;
};

// Events posted of one type.
inline std::vector<testfe::PostedEvent> eventsOfType(int type) {
    std::vector<testfe::PostedEvent> out;
    for (const testfe::PostedEvent& e : testfe::postedEvents()) {
        if (e.type == type)
            out.push_back(e);
    }
    return out;
}

} // namespace workertest
