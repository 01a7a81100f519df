// The local scan inside the sync worker and on its own thread: the loop
// starts it once the server has been checked and collects its change list,
// a stopped scan's result is dropped, the scan's thread runs at nice 19
// without lowering any other thread, and the events follow the scan's steps.
#include "ScanTestSupport.h"

#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Orvane::Sync;
using scantest::World;

namespace {

// A worker whose loop the test drives, with the scan state at hand.
class ScanWorker : public workertest::LoopWorker {
public:
    using LoopWorker::LoopWorker;
    void serverChecked() { m_serverChecked = true; }
    FolderCacheActivity* scan() { return m_folderCacheActivity; }
    // No server pass until the clock reaches this time.
    void holdServerPassUntil(const Poco::Timestamp& t) { m_lastServerSyncTime = t; }
    void requestStop() { m_stop = true; }
};

RecordList workerSettings() {
    return RecordList{Cirvault::makeRecord({{"profile", scantest::PROFILE},
                                            {"hostname", scantest::PEER},
                                            {"friendlyname", "client"},
                                            {"networkfoldername", "Network"},
                                            {"teamfoldername", "Team"},
                                            {"teamfolderaccount", "teamacct"}})};
}

class ScanInWorker : public ::testing::Test {
protected:
    void SetUp() override { testfe::clearPostedEvents(); }
    void TearDown() override { testfe::setPostHook(nullptr); }

    // A worker past its first server pass, idle, with no pass due for an hour.
    std::unique_ptr<ScanWorker> makeWorker() {
        auto worker = std::make_unique<ScanWorker>(m_world.root(), "/nonexistent-data", m_world.db(), false,
                                                   m_world.clock());
        worker->readSettings(workerSettings(), "Network", "Team", "teamacct");
        worker->beginRun();
        worker->setSyncPending(false);
        worker->serverChecked();
        worker->holdServerPassUntil(m_world.clock()->now() + 3600 * Poco::Timestamp::resolution());
        return worker;
    }

    World m_world;
};

TEST_F(ScanInWorker, TheLoopStartsAScanAndCollectsItsChangeList) {
    m_world.write("My Files/a.txt", "abc");
    m_world.recordTree(scantest::MY_FILES_FOLDER);
    m_world.write("My Files/a.txt", "changed");
    m_world.write("My Files/n.dat", "new");
    auto worker = makeWorker();

    worker->enqueue(new DirChangeNotification);
    ASSERT_TRUE(worker->wake());
    ASSERT_NE(nullptr, worker->scan());
    EXPECT_FALSE(worker->scanRequested());
    EXPECT_EQ("Checking changes in Sync Folder...", worker->getSyncStatus());
    worker->scan()->wait();

    ASSERT_TRUE(worker->wake());
    EXPECT_EQ(nullptr, worker->scan());
    EXPECT_TRUE(worker->syncPending());
    EXPECT_EQ("Idle", worker->getSyncStatus());
    std::set<std::string> paths;
    for (const auto& base : worker->sendList())
        paths.insert(std::dynamic_pointer_cast<FSSyncRecord>(base)->getLocalFullPath());
    EXPECT_EQ((std::set<std::string>{"My Files/a.txt", "My Files/n.dat"}), paths);
    EXPECT_FALSE(worker->scanRequested());
    worker->shutdown();
}

TEST_F(ScanInWorker, NoScanStartsBeforeTheServerWasChecked) {
    m_world.write("My Files/n.dat", "new");
    m_world.recordTree(scantest::MY_FILES_FOLDER);
    auto worker = std::make_unique<ScanWorker>(m_world.root(), "/nonexistent-data", m_world.db(), false,
                                               m_world.clock());
    worker->readSettings(workerSettings(), "Network", "Team", "teamacct");
    worker->beginRun();
    worker->setSyncPending(false);
    worker->holdServerPassUntil(m_world.clock()->now() + 3600 * Poco::Timestamp::resolution());
    worker->enqueue(new DirChangeNotification);
    ASSERT_TRUE(worker->wake());
    EXPECT_EQ(nullptr, worker->scan());
    EXPECT_TRUE(worker->scanRequested());
    worker->shutdown();
}

TEST_F(ScanInWorker, ARenameAsksForAnotherScanAtOnce) {
    m_world.mkdir("My Files/A");
    m_world.write("My Files/A/f.dat", "f");
    m_world.recordTree(scantest::MY_FILES_FOLDER);
    m_world.rename("My Files/A", "My Files/B");
    auto worker = makeWorker();
    worker->enqueue(new DirChangeNotification);
    ASSERT_TRUE(worker->wake());
    ASSERT_NE(nullptr, worker->scan());
    worker->scan()->wait();
    ASSERT_TRUE(worker->wake());
    ASSERT_EQ(1u, worker->sendList().size());
    EXPECT_EQ(1, worker->sendList()[0]->getRenamed());
    EXPECT_TRUE(worker->scanRequested());
    worker->shutdown();
}

TEST_F(ScanInWorker, AStoppedScansResultIsDiscarded) {
    // Where the scan is stopped: when its walk begins, or during the
    // comparison (at the tenth folder, after new folders were recorded).
    const std::vector<std::pair<int, const char*>> points = {{START_RT, "Scanning.."}, {UPDATE_RT, ""}};
    for (const auto& point : points) {
        SCOPED_TRACE(point.first);
        World world;
        world.recordTree(scantest::MY_FILES_FOLDER);
        for (int i = 0; i < 120; ++i)
            world.mkdir("My Files/n" + std::to_string(i));
        auto worker = std::make_unique<ScanWorker>(world.root(), "/nonexistent-data", world.db(), false,
                                                   world.clock());
        worker->readSettings(workerSettings(), "Network", "Team", "teamacct");
        worker->beginRun();
        worker->setSyncPending(false);
        worker->serverChecked();
        worker->holdServerPassUntil(world.clock()->now() + 3600 * Poco::Timestamp::resolution());
        ScanWorker* w = worker.get();
        testfe::setPostHook([w, point](const testfe::PostedEvent& e) {
            if (e.type == point.first && e.text == point.second && w->scan())
                w->scan()->stop();
        });
        worker->enqueue(new DirChangeNotification);
        ASSERT_TRUE(worker->wake());
        ASSERT_NE(nullptr, worker->scan());
        worker->scan()->wait();
        testfe::setPostHook(nullptr);
        EXPECT_TRUE(worker->scan()->stopRequested());
        if (point.first == UPDATE_RT) {
            EXPECT_TRUE(worker->scan()->changesDetected()); // a partial list
        }
        ASSERT_TRUE(worker->wake());
        EXPECT_EQ(nullptr, worker->scan());
        EXPECT_TRUE(worker->sendList().empty());
        EXPECT_FALSE(worker->syncPending());
        worker->shutdown();
    }
}

// Fake time that runs a test's action when the loop waits for its queue.
class HookClock : public workertest::FakeClock {
public:
    Poco::Notification* waitDequeue(Poco::NotificationQueue& queue, long milliseconds) override {
        if (onWait)
            onWait();
        return FakeClock::waitDequeue(queue, milliseconds);
    }
    std::function<void()> onWait;
};

TEST_F(ScanInWorker, TheLoopsStopDropsARunningScan) {
    auto clock = std::make_shared<HookClock>();
    m_world.setClock(clock);
    m_world.recordTree(scantest::MY_FILES_FOLDER);
    m_world.write("My Files/n.dat", "new");
    auto worker = makeWorker();
    worker->enqueue(new DirChangeNotification);
    ASSERT_TRUE(worker->wake());
    ASSERT_NE(nullptr, worker->scan());
    // A stop arrives while the loop waits: the scan is stopped, waited for
    // and deleted, and nothing of it is kept.
    ScanWorker* w = worker.get();
    clock->onWait = [w] { w->requestStop(); };
    EXPECT_FALSE(worker->wake());
    EXPECT_EQ(nullptr, worker->scan());
    EXPECT_TRUE(worker->sendList().empty());
    worker->shutdown();
}

// ---- The scan's thread ----

// The nice value of every thread of this process, by thread id.
std::map<long, int> threadNices() {
    std::map<long, int> out;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return out;
    while (const struct dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string::size_type close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        // After the name: state is field 3, nice field 19.
        for (int i = 3; i <= 19 && fields >> field; ++i) {
        }
        out[std::stol(entry->d_name)] = std::stoi(field);
    }
    ::closedir(dir);
    return out;
}

// Fake time that notes, during the scan's pause, which thread pauses and at
// what nice value.
class ProbeClock : public workertest::FakeClock {
public:
    bool waitEvent(Poco::Event& event, long milliseconds) override {
        tid = static_cast<long>(::syscall(SYS_gettid));
        errno = 0;
        nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        return FakeClock::waitEvent(event, milliseconds);
    }
    long tid = 0;
    int nice = -100;
};

TEST(ScanThread, RunsAtNice19AndLowersNoOtherThread) {
    World w;
    w.write("My Files/a.txt", "abc");
    w.recordTree(scantest::MY_FILES_FOLDER);
    auto probe = std::make_shared<ProbeClock>();
    w.setClock(probe);
    const int processNice = ::getpriority(PRIO_PROCESS, 0);
    const std::map<long, int> before = threadNices();
    const long self = static_cast<long>(::syscall(SYS_gettid));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto scan = w.scan();
        EXPECT_NE(self, probe->tid);
        EXPECT_EQ(before.end(), before.find(probe->tid));
        EXPECT_EQ(FolderCacheActivity::SCAN_NICE, probe->nice);
        const std::map<long, int> after = threadNices();
        // The scan's thread has ended with the scan.
        EXPECT_EQ(after.end(), after.find(probe->tid));
        for (const auto& thread : after)
            EXPECT_EQ(processNice, thread.second) << "thread " << thread.first;
    }
}

// ---- Events ----

TEST(ScanEvents, FollowTheStepsOfTheScanInOrder) {
    World w;
    for (int i = 0; i < 11; ++i)
        w.write("My Files/f" + std::to_string(i) + ".dat", "x"), w.mkdir("My Files/d" + std::to_string(i));
    w.recordTree(scantest::MY_FILES_FOLDER);
    testfe::clearPostedEvents();
    auto scan = w.scan();
    ASSERT_FALSE(scan->changesDetected());
    // The root, "My Files" and its 11 folders.
    const int folders = 13;
    std::vector<std::string> seen;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        seen.push_back(std::to_string(e.type) + " '" + e.text + "' " + std::to_string(e.value));
    const std::vector<std::string> expected = {
        "10 'Scanning Directories' 100",
        "10 'Scanning..' 100",
        "13 'Scanning..' 100",
        "13 'Scanning Directories' 100",
        "10 'Checking for Changes' " + std::to_string(folders),
        "11 '' 10",
        "13 'Checking for Changes' " + std::to_string(folders),
        "16 '' 0",
    };
    EXPECT_EQ(expected, seen);
}

} // namespace
