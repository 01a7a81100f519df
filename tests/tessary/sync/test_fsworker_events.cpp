// The sync worker's loop waits for events rather than timers: its first
// server pass waits for nothing but the start, the end of a local scan wakes
// it, and the changes the watcher reports are looked at path by path: what
// the sync wrote itself asks for no second scan, a change made during a pass
// is still found.
#include "ServerPassTestSupport.h"

#include "FileTestSupport.h"
#include "FolderCacheActivity.h"
#include "UtilText.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <sys/inotify.h>

using namespace Orvane::Sync;
using passtest::DAY_AFTER_SERVER_TIME;
using passtest::SERVER_TIME;
using workertest::SECOND;

namespace {

// 2024-01-02 03:04:05 UTC and a day later.

// Time stands still and a queue wait never runs out: only a notification
// ends it. The scan's pause passes at once.
class EventsOnlyClock : public FSClock {
public:
    Poco::Timestamp now() override { return m_now; }
    Poco::Notification* waitDequeue(Poco::NotificationQueue& queue, long milliseconds) override {
        return milliseconds == 0 ? queue.dequeueNotification() : queue.waitDequeueNotification();
    }
    bool waitEvent(Poco::Event& event, long) override { return event.tryWait(0); }

private:
    const Poco::Timestamp m_now;
};

class EventWorker : public passtest::PassWorker {
public:
    using PassWorker::PassWorker;
    using FSWorker::beginRun;
    using FSWorker::noteWatchedChange;
    using FSWorker::startWatcher;
    using FSWorker::wake;
    // What shutdown does to end a loop, without yet taking the connector
    // away: the loop here runs on the test's own thread, which shutdown
    // does not join, so that thread is joined between the two.
    void requestStop() {
        m_stop = true;
        m_queue.wakeUpAll();
        m_queue.enqueueNotification(new Poco::Notification);
        m_stopEvent.set();
    }

    void serverChecked() { m_serverChecked = true; }
    void setSyncPending(bool pending) { m_syncPending = pending; }
    // No server pass for an hour; or one due at the next wake.
    void holdServerPass() { m_lastServerSyncTime = m_clock->now() + 3600 * SECOND; }
    void passDue() { m_lastServerSyncTime = m_clock->now() - 3600 * SECOND; }
    bool scanRequested() const { return m_scanRequested; }
    FolderCacheActivity* scan() { return m_folderCacheActivity; }
    bool queueEmpty() { return m_queue.empty(); }
    std::vector<Orvane::DataSync::DataSyncRecordPtr>& sendList() { return m_fileSendList; }
    // The status text, read under its lock (getSyncStatus answers "Idle"
    // while another thread holds it).
    std::string status() {
        Poco::Mutex::ScopedLock lock(m_syncStatusMutex);
        return m_syncStatus;
    }
    bool reported(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_watchedMutex);
        return m_watchedPaths.count(path) != 0;
    }
};

// Runs the worker's loop on a thread of its own until the worker is shut down.
class LoopThread {
public:
    explicit LoopThread(EventWorker& worker)
        : m_worker(worker), m_thread([&worker] {
              while (worker.wake()) {
              }
          }) {}
    ~LoopThread() {
        m_worker.requestStop();
        m_thread.join();
        m_worker.shutdown();
    }

private:
    EventWorker& m_worker;
    std::thread m_thread;
};

class WorkerEvents : public passtest::ServerPassFixture {
protected:
    std::unique_ptr<EventWorker> makeEventWorker(std::shared_ptr<FSClock> clock) {
        auto worker = std::make_unique<EventWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, clock);
        worker->readSettings(settings, "Network", "", "");
        EXPECT_TRUE(worker->signIn());
        return worker;
    }

    std::string local(const std::string& relative) { return m_syncDir->path() + "/" + relative; }

    void writeLocal(const std::string& relative, const std::string& content, const Poco::Timestamp& time) {
        {
            std::ofstream out(local(relative));
            out << content;
        }
        Poco::File(local(relative)).setLastModified(time);
    }

    void record(const std::string& relative, int type, std::int64_t size) {
        const std::string name = Poco::Path(relative).getFileName();
        const std::string remote = "/alice/" + name;
        FSSyncRecord stored(Orvane::Util::createUUIDFromString(relative), type, name, "/alice", remote, size,
                            SERVER_TIME.utcTime(), "", "", name, "/alice", "My Files", relative);
        ASSERT_TRUE(m_db->FSSyncRecordAdd(&stored, ""));
    }

    void serverFile(const std::string& path, const std::string& content) {
        server().writeFile(path, content);
        Poco::File(server().storePath(path)).setLastModified(SERVER_TIME);
    }

    // A file made and removed again below the sync folder: once the worker
    // has it, the watcher has reported every change made before it.
    void waitForProbe(EventWorker& worker, const std::string& name) {
        writeLocal("My Files/" + name, "probe", DAY_AFTER_SERVER_TIME);
        Poco::File(local("My Files/" + name)).remove();
        ASSERT_TRUE(filetest::eventually([&] { return worker.reported(local("My Files/" + name)); }));
    }
};

TEST_F(WorkerEvents, TheFirstServerPassWaitsForNothingButTheStart) {
    // No queue wait ever runs out on this clock: a pass that waited for
    // one would never start.
    std::unique_ptr<EventWorker> worker = makeEventWorker(std::make_shared<EventsOnlyClock>());
    worker->beginRun();
    server().clearJournal();
    LoopThread loop(*worker);
    EXPECT_TRUE(filetest::eventually([&] { return server().requestCount("/app/sync/getsyncfolderlist") > 0; }));
}

TEST_F(WorkerEvents, TheEndOfAScanWakesTheLoopToCollectIt) {
    Poco::File(local("My Files")).createDirectories();
    writeLocal("My Files/a.txt", "abc", SERVER_TIME);
    std::unique_ptr<EventWorker> worker = makeEventWorker(std::make_shared<EventsOnlyClock>());
    worker->beginRun();
    worker->setSyncPending(false);
    worker->serverChecked();
    worker->holdServerPass();
    worker->fileChanged();
    LoopThread loop(*worker);
    // The first wake starts the scan; nothing but the scan's end can wake
    // the loop again, and only collecting the scan makes the status "Idle".
    EXPECT_TRUE(filetest::eventually([&] { return worker->status() == "Idle"; }));
}

TEST_F(WorkerEvents, AReportedChangeAsksForAScanOnlyWhereThePathDiffersFromItsRecord) {
    Poco::File(local("My Files/dir")).createDirectories();
    writeLocal("My Files/own.txt", "abc", SERVER_TIME);
    writeLocal("My Files/grown.txt", "abcd", SERVER_TIME);
    writeLocal("My Files/touched.txt", "xyz", DAY_AFTER_SERVER_TIME);
    writeLocal("My Files/new.txt", "new", SERVER_TIME);
    for (const char* name : {"own.txt", "grown.txt", "touched.txt", "gone.txt"})
        record(std::string("My Files/") + name, 1, 3);
    record("My Files/dir", 0, 0);

    struct Case {
        const char* name;
        std::string path;
        uint32_t mask;
        bool handled; // the worker takes the report over (else the watcher asks for a scan itself)
        bool scan;
    };
    const std::vector<Case> cases = {
        {"a file as the sync wrote it", local("My Files/own.txt"), IN_MODIFY, true, false},
        {"a folder the sync made", local("My Files/dir"), IN_CREATE | IN_ISDIR, true, false},
        {"a temporary file already gone", local("My Files/.part-1"), IN_CREATE, true, false},
        {"a file of another size", local("My Files/grown.txt"), IN_MODIFY, true, true},
        {"a file of the same size and another time", local("My Files/touched.txt"), IN_MODIFY, true, true},
        {"a file without a record", local("My Files/new.txt"), IN_CREATE, true, true},
        {"a recorded file removed", local("My Files/gone.txt"), IN_DELETE, true, true},
        // A conflict copy has no record, but its removal releases the file it held.
        {"a conflict copy removed", local("My Files/own(Conflict_2024-05-01 10-20-30).txt"), IN_DELETE, true, true},
        {"the sync folder itself", m_syncDir->path(), IN_DELETE_SELF, true, true},
        {"a folder moved in", local("My Files/dir"), IN_MOVED_TO | IN_ISDIR, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<EventWorker> worker = makeEventWorker(m_clock);
        worker->beginRun();
        worker->setSyncPending(false);
        worker->holdServerPass();
        ASSERT_EQ(c.handled, worker->noteWatchedChange(c.path, c.mask));
        EXPECT_EQ(c.handled, !worker->queueEmpty());
        ASSERT_TRUE(worker->wake());
        EXPECT_EQ(c.scan, worker->scanRequested());
        worker->shutdown();
    }
}

// A first pass downloads a file; its own writes ask for no scan beyond the
// first. A later pass downloads another while the user writes a file of
// their own: that change is found by the scan that follows.
TEST_F(WorkerEvents, TheSyncsOwnWritesAskForNoScanAChangeDuringAPassDoes) {
    Poco::File(local("My Files")).createDirectories();
    serverFile("/alice/a.txt", "abc");
    model().reconcile(USER);
    std::unique_ptr<EventWorker> worker = makeEventWorker(m_clock);
    worker->beginRun();
    worker->startWatcher();

    ASSERT_TRUE(worker->wake());
    ASSERT_TRUE(Poco::File(local("My Files/a.txt")).exists());
    worker->holdServerPass();
    waitForProbe(*worker, "probe-1");
    EXPECT_TRUE(worker->reported(local("My Files/a.txt")));
    // The first scan (asked for by the first pass) runs and finds nothing;
    // every report is then looked at, and none asks for another.
    for (int i = 0; i < 10 && !(worker->queueEmpty() && worker->scan() == nullptr); ++i) {
        ASSERT_TRUE(worker->wake());
        if (worker->scan())
            worker->scan()->wait();
    }
    ASSERT_TRUE(worker->queueEmpty());
    ASSERT_EQ(nullptr, worker->scan());
    EXPECT_FALSE(worker->scanRequested());
    EXPECT_TRUE(worker->sendList().empty());

    serverFile("/alice/c.txt", "ccc");
    model().reconcile(USER);
    const testsrv::Handler download = server().handlerFor("/core/downloadfile");
    const std::string userFile = local("My Files/user.txt");
    server().route("/core/downloadfile", [download, userFile](testsrv::TestServer& s, const testsrv::Request& request,
                                                              testsrv::Response& response) {
        std::ofstream(userFile) << "the user's";
        download(s, request, response);
    });
    worker->setSyncPending(true);
    worker->passDue();
    ASSERT_TRUE(worker->wake());
    ASSERT_TRUE(Poco::File(local("My Files/c.txt")).exists());
    worker->holdServerPass();
    waitForProbe(*worker, "probe-2");
    for (int i = 0; i < 10 && worker->sendList().empty(); ++i) {
        ASSERT_TRUE(worker->wake());
        if (worker->scan())
            worker->scan()->wait();
    }
    ASSERT_EQ(1u, worker->sendList().size());
    EXPECT_EQ("My Files/user.txt",
              std::dynamic_pointer_cast<FSSyncRecord>(worker->sendList()[0])->getLocalFullPath());
    worker->shutdown();
}

} // namespace
