// The sync worker's run loop in fake time: when a server pass starts, when a
// timed rescan is asked for, when conflicts are recalled and when the root
// of the sync folder is checked; the root check itself; the status lock;
// local changes that a cycle could not send.
#include "FSWorkerTestSupport.h"

#include "CVDefs.h"
#include "ErrorCodes.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace Orvane::Sync;
using workertest::FakeClock;
using workertest::LoopWorker;
using workertest::SECOND;

namespace {

const char* CONFLICT_TEXT = " conflict file(s) found. Please resolve them so that they are synced to server";

class WorkerLoop : public workertest::SyncFolderFixture {
protected:
    void SetUp() override {
        SyncFolderFixture::SetUp();
        m_clock = std::make_shared<FakeClock>();
        m_start = m_clock->now();
    }

    // A worker made at the clock's start, with these settings, ready to run.
    std::unique_ptr<LoopWorker> makeWorker(const RecordMap::Map& settings) {
        auto worker = std::make_unique<LoopWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(RecordList{Cirvault::makeRecord(settings)}, "Network", "Team", "team-account");
        worker->beginRun();
        return worker;
    }

    // One wake whose queue wait ends `seconds` after the worker was made:
    // an empty queue waits its whole five seconds, a notification ends it at
    // once, and the loop's first wake does not wait at all.
    void wakeAt(LoopWorker& worker, long seconds) {
        const Poco::Timestamp end = m_start + seconds * SECOND;
        m_clock->set(worker.queueEmpty() && !worker.firstWake() ? end - FSWorker::QUEUE_WAIT_MS * 1000 : end);
        ASSERT_TRUE(worker.wake());
        ASSERT_EQ(end, m_clock->now());
    }

    std::size_t conflictNotices() {
        std::size_t n = 0;
        for (const testfe::PostedEvent& e : workertest::eventsOfType(SHOW_NOTIFICATION))
            n += e.text.find(CONFLICT_TEXT) != std::string::npos ? 1 : 0;
        return n;
    }

    std::shared_ptr<FakeClock> m_clock;
    Poco::Timestamp m_start;
};

// A plain notification: wakes the loop without asking for a scan.
class Nudge : public Poco::Notification {};

using Action = std::function<void(LoopWorker&)>;

struct Step {
    long at;       // seconds after the worker was made at which the wake's wait ends
    Action before; // run before the wake (may be empty)
    int pass;      // 1: a server pass starts at this wake; 0: none; -1: not checked
    int scan;      // the scan request after the wake (1/0); -1: not checked
    int conflicts; // conflict reminders posted so far; -1: not checked
    int strays;    // stray-item entries in the activity log so far; -1: not checked
};

struct LoopCase {
    const char* name;
    RecordMap::Map settings;
    bool conflictStored; // the activity log holds a conflict entry
    bool strayItem;      // a stray file lies at the sync folder's root
    std::vector<Step> steps;
};

const Action idle = [](LoopWorker& w) { w.setSyncPending(false); };

Step pass(long at, int expected, Action before = nullptr) { return {at, std::move(before), expected, -1, -1, -1}; }
Step scan(long at, int expected, Action before = nullptr) { return {at, std::move(before), -1, expected, -1, -1}; }
Step conflicts(long at, int expected) { return {at, nullptr, -1, -1, expected, -1}; }
Step strays(long at, int expected) { return {at, nullptr, -1, -1, -1, expected}; }

TEST_F(WorkerLoop, RulesOfTheLoop) {
    const std::vector<LoopCase> cases = {
        // The start is all the first pass waits for; the next one while a
        // sync is pending follows the two seconds between pass starts.
        {"first pass at the first wake, with no wait", {}, false, false, {pass(0, 1), pass(1, 0), pass(2, 1)}},
        {"first pass at the first wake, however late", {}, false, false, {pass(7, 1), pass(8, 0), pass(9, 1)}},
        {"interval 120 without a setting once nothing is pending",
         {},
         false,
         false,
         {pass(2, 1), pass(3, 0, idle), pass(122, 0), pass(123, 1)}},
        {"interval from syncfrequency",
         {{"syncfrequency", "30"}},
         false,
         false,
         {pass(2, 1), pass(3, 0, idle), pass(32, 0), pass(33, 1)}},
        {"one second while a sync is pending", {}, false, false, {pass(2, 1), pass(3, 0), pass(4, 1), pass(6, 1)}},
        {"a multiplied interval is waited out in full, also while pending",
         {{"syncfrequency", "30"}},
         false,
         false,
         {pass(2, 1), pass(3, 0, [](LoopWorker& w) { w.setPollInterval(120); }), pass(122, 0), pass(123, 1),
          // the pass itself went back to the normal interval
          pass(125, 1)}},
        {"checkForFSChanges resets a multiplied interval",
         {{"syncfrequency", "30"}},
         false,
         false,
         {pass(2, 1), pass(3, 0,
                           [](LoopWorker& w) {
                               w.setSyncPending(false);
                               w.setPollInterval(120);
                           }),
          pass(5, 1, [](LoopWorker& w) { w.checkForFSChanges(); })}},
        {"changesApproved resets a multiplied interval",
         {{"syncfrequency", "30"}},
         false,
         false,
         {pass(2, 1), pass(3, 0,
                           [](LoopWorker& w) {
                               w.setSyncPending(false);
                               w.setPollInterval(600);
                           }),
          pass(5, 1, [](LoopWorker& w) { w.changesApproved(3); })}},
        {"timed rescan after more than 36000 s without a setting", {}, false, false, {scan(36000, 0), scan(36001, 1)}},
        {"timed rescan with an empty setting", {{"totalsecswithoutscan", ""}}, false, false, {scan(36001, 1)}},
        {"timed rescan after the set time", {{"totalsecswithoutscan", "100"}}, false, false, {scan(100, 0), scan(101, 1)}},
        {"no timed rescan for 0", {{"totalsecswithoutscan", "0"}}, false, false, {scan(100000, 0)}},
        {"no timed rescan for a negative value", {{"totalsecswithoutscan", "-5"}}, false, false, {scan(100000, 0)}},
        {"no timed rescan while change notifications are ignored",
         {{"ignorefilechangenotifications", "1"}},
         false,
         false,
         {scan(100000, 0)}},
        {"timed rescan only with an empty queue",
         {},
         false,
         false,
         {scan(36001, 0,
               [](LoopWorker& w) {
                   w.enqueue(new Nudge);
                   w.enqueue(new Nudge);
               }),
          scan(36001, 1)}},
        {"a change notification asks for a scan",
         {},
         false,
         false,
         {scan(10, 1, [](LoopWorker& w) { w.enqueue(new DirChangeNotification); })}},
        {"ignored change notifications ask for nothing, a forced one does",
         {{"ignorefilechangenotifications", "1"}},
         false,
         false,
         {scan(10, 0, [](LoopWorker& w) { w.enqueue(new DirChangeNotification); }),
          scan(11, 1, [](LoopWorker& w) { w.fileChanged(); })}},
        {"conflict reminder every 6000 s while a conflict is stored",
         {},
         true,
         false,
         // (the reminder comes with a server pass, and passes lie two seconds apart)
         {conflicts(2, 0), conflicts(6000, 0), conflicts(6002, 1), conflicts(12002, 1), conflicts(12004, 2)}},
        {"no conflict reminder without a stored conflict", {}, false, false, {conflicts(6001, 0), conflicts(20000, 0)}},
        {"root check every 10800 s",
         {},
         false,
         true,
         {strays(10800, 0), strays(10801, 1), strays(21601, 1), strays(21602, 2)}},
    };

    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.conflictStored) {
            FSActivityPtr conflict = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_CONFLICT,
                                                                  "conflict", "My Files/a.txt", "Tessary");
            ASSERT_TRUE(m_db->activityAdd(conflict));
        }
        if (c.strayItem)
            m_syncDir->write("stray.txt", "x");
        std::unique_ptr<LoopWorker> worker = makeWorker(c.settings);
        for (const Step& step : c.steps) {
            SCOPED_TRACE("wake at " + std::to_string(step.at));
            if (step.before)
                step.before(*worker);
            const Poco::Timestamp lastPass = worker->lastServerSyncTime();
            wakeAt(*worker, step.at);
            if (step.pass >= 0) {
                EXPECT_EQ(step.pass == 1, worker->lastServerSyncTime() != lastPass);
                if (step.pass == 1) {
                    EXPECT_EQ(m_clock->now(), worker->lastServerSyncTime());
                }
            }
            if (step.scan >= 0) {
                EXPECT_EQ(step.scan == 1, worker->scanRequested());
            }
            if (step.conflicts >= 0) {
                EXPECT_EQ(static_cast<std::size_t>(step.conflicts), conflictNotices());
            }
            if (step.strays >= 0) {
                EXPECT_EQ(static_cast<std::size_t>(step.strays), activities(FSActivity::TYPE_SKIPPED_ROOT).size());
            }
        }
        worker->shutdown();
    }
}

TEST_F(WorkerLoop, PollIntervalFollowsTheSetting) {
    const std::vector<std::pair<RecordMap::Map, int>> cases = {
        {{}, 120}, {{{"syncfrequency", "30"}}, 30}, {{{"syncfrequency", "45s"}}, 45}, {{{"syncfrequency", "x"}}, 0}};
    for (const auto& c : cases) {
        std::unique_ptr<LoopWorker> worker = makeWorker(c.first);
        EXPECT_EQ(c.second, worker->pollInterval());
        worker->shutdown();
    }
}

TEST_F(WorkerLoop, RootCheckReportsTheFirstStrayItemOnly) {
    std::unique_ptr<LoopWorker> worker = makeWorker({});
    for (const char* folder : {"My Files", "Shared with Me", "Network", "Team", ".cache", "MyIcon"})
        Poco::File(m_syncDir->file(folder)).createDirectory();
    for (const char* file : {"desktop.ini", "Desktop.ini", "sync.ico", ".DS_Store", "Thumbs.db", "thumbs.db", "Icon\r"})
        m_syncDir->write(file, "x");

    worker->checkForUnsynced();
    EXPECT_TRUE(activities(FSActivity::TYPE_SKIPPED_ROOT).empty());
    EXPECT_TRUE(testfe::postedEvents().empty());
    EXPECT_EQ(0u, m_db->getIgnoredFileCount(true));

    m_syncDir->write("b-notes.txt", "x");
    Poco::File(m_syncDir->file("a-folder")).createDirectory();
    wakeAt(*worker, FSWorker::UNSYNCED_CHECK_SECS + 1);

    const FSActivityList entries = activities(FSActivity::TYPE_SKIPPED_ROOT);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(m_syncDir->file("a-folder"), entries[0]->getFullPath());
    EXPECT_EQ(SkipIgnoredLocalTopFilesErrorCode().getCode(), entries[0]->getMessage());
    EXPECT_EQ("Local File", entries[0]->getFriendlyName());
    EXPECT_EQ(FSActivity::LEVEL_NORMAL, entries[0]->getLevel());

    std::vector<testfe::PostedEvent> events = testfe::postedEvents();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(REFRESH_STATS, events[0].type);
    EXPECT_EQ(SHOW_NOTIFICATION, events[1].type);
    EXPECT_EQ("a-folder found at " + m_syncDir->path() +
                  " will not be synced, remove them or move them inside My Files or other subfolders",
              events[1].text);
    EXPECT_EQ(0, events[1].value);

    // The stray count holds until the next wake.
    EXPECT_EQ(1u, m_db->getIgnoredFileCount(true));
    wakeAt(*worker, FSWorker::UNSYNCED_CHECK_SECS + 2);
    EXPECT_EQ(0u, m_db->getIgnoredFileCount(true));
    EXPECT_EQ(1u, activities(FSActivity::TYPE_SKIPPED_ROOT).size());
    worker->shutdown();
}

TEST_F(WorkerLoop, RootCheckOfAMissingFolderReportsNothing) {
    auto worker = std::make_unique<LoopWorker>(m_syncDir->file("gone"), m_dataDir->path(), m_db, false, m_clock);
    worker->checkForUnsynced();
    EXPECT_TRUE(activities(FSActivity::TYPE_SKIPPED_ROOT).empty());
    EXPECT_TRUE(testfe::postedEvents().empty());
}

TEST_F(WorkerLoop, LocalChangesLeftUnsentAreScannedForAgain) {
    std::unique_ptr<LoopWorker> worker = makeWorker({});
    worker->sendList().push_back(std::make_shared<FSSyncRecord>());
    wakeAt(*worker, 2); // the server pass fails
    EXPECT_TRUE(worker->sendList().empty());
    EXPECT_TRUE(worker->scanRequested());
    EXPECT_TRUE(worker->syncPending());
    worker->shutdown();
}

TEST_F(WorkerLoop, AFailedPassWithNothingToSendAsksForNoScan) {
    std::unique_ptr<LoopWorker> worker = makeWorker({});
    wakeAt(*worker, 2);
    EXPECT_FALSE(worker->scanRequested());
    worker->shutdown();
}

TEST_F(WorkerLoop, StatusIsIdleWhileAnotherThreadHoldsTheLock) {
    std::unique_ptr<LoopWorker> worker = makeWorker({});
    worker->putSyncStatus("Sending Files...");
    ASSERT_EQ("Sending Files...", worker->getSyncStatus());

    Poco::Event locked;
    Poco::Event release;
    std::thread holder([&] {
        worker->statusMutex().lock();
        locked.set();
        release.wait();
        worker->statusMutex().unlock();
    });
    locked.wait();
    EXPECT_EQ("Idle", worker->getSyncStatus());
    release.set();
    holder.join();
    EXPECT_EQ("Sending Files...", worker->getSyncStatus());
    worker->shutdown();
}

TEST_F(WorkerLoop, AStopEndsTheLoopAtTheNextWake) {
    std::unique_ptr<LoopWorker> worker = makeWorker({});
    worker->shutdown();
    EXPECT_FALSE(worker->wake());
}

} // namespace
