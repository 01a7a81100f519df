// The web-edit folder monitor on real temporary folders with real inotify:
// new edit folders, saves in place and by renaming, several events in one
// read, the one-notice rule, a missing folder, and a clean stop.
//
// Waiting: the monitor logs "Watching: N" after each (re)build of its
// watches. To get several events into one read, the test holds the monitor
// thread inside that log line (the gate) while it makes the changes; the
// thread then reads them all at once when let go.
#include "common/EventLimit.h"
#include "FSMonitorWebEdit.h"
#include "FSWorker.h"

#include "FdTestSupport.h"
#include "FileTestSupport.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/NotificationQueue.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace Orvane::Sync;
using fdtest::kernelWatchCount;
using fdtest::openDescriptors;
using filetest::eventually;
using testsrv::LogCapture;
using testsrv::TempDir;

namespace {

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void makeDir(const std::string& path) {
    Poco::File(path).createDirectories();
}

// The monitor logger's channel: keeps the "Watching: N" counts and, while
// armed, holds the logging thread in the next "Watching: " line until
// released.
class WatchingGate : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override {
        const std::string& text = msg.getText();
        const auto at = text.find("Watching: ");
        if (at == std::string::npos)
            return;
        bool hold = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_counts.push_back(std::atoi(text.c_str() + at + std::strlen("Watching: ")));
            hold = m_armed;
            m_armed = false;
        }
        if (hold) {
            m_held.set();
            m_release.wait();
        }
    }
    void arm() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = true;
    }
    bool waitHeld() { return m_held.tryWait(EVENT_LIMIT_MS); }
    void letGo() { m_release.set(); }

    std::size_t builds() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts.size();
    }
    int lastCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts.empty() ? -1 : m_counts.back();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_counts;
    bool m_armed = false;
    Poco::Event m_held;
    Poco::Event m_release;
};

class WebEditMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Poco::Logger& logger = Poco::Logger::get("FSMonitorWebEdit");
        m_savedChannel = logger.getChannel();
        m_savedLevel = logger.getLevel();
        logger.setChannel(gate);
        logger.setLevel(Poco::Message::PRIO_TRACE);
        makeDir(webEdit);
    }
    void TearDown() override {
        gate->letGo();
        stop();
        Poco::Logger& logger = Poco::Logger::get("FSMonitorWebEdit");
        logger.setChannel(m_savedChannel);
        logger.setLevel(m_savedLevel);
    }

    void start(const std::string& folder) {
        monitor = std::make_unique<FSMonitorWebEdit>(folder, &queue);
        ASSERT_TRUE(monitor->startup());
    }
    void stop() {
        if (monitor) {
            EXPECT_EQ(1, monitor->shutdown());
            monitor.reset();
        }
    }
    bool waitBuilds(std::size_t builds) {
        return eventually([&] { return gate->builds() >= builds; });
    }
    bool waitEventNamed(const std::string& name) {
        return eventually([&] { return syncLog.count("iNotify: changed: " + name + " WD: ") > 0; });
    }

    TempDir dir{"webeditmonitor"};
    const std::string webEdit = dir.file("webedit");
    LogCapture syncLog{"Sync"};
    Poco::AutoPtr<WatchingGate> gate{new WatchingGate};
    Poco::NotificationQueue queue;
    std::unique_ptr<FSMonitorWebEdit> monitor;

private:
    Poco::Channel::Ptr m_savedChannel;
    int m_savedLevel = 0;
};

// A new edit folder rebuilds the watches (so the folder is watched: a file
// made in it is seen) and queues one notice.
TEST_F(WebEditMonitorTest, NewEditFolderRebuildsWatchesAndQueuesOneNotice) {
    start(webEdit);
    ASSERT_TRUE(waitBuilds(1));
    EXPECT_EQ(1, gate->lastCount());

    makeDir(webEdit + "/5b0c3f0e-uuid");
    ASSERT_TRUE(waitBuilds(2));
    EXPECT_EQ(2, gate->lastCount());
    EXPECT_EQ(1, queue.size());
    Poco::AutoPtr<Poco::Notification> note(queue.dequeueNotification());
    EXPECT_TRUE(note.cast<DirChangeNotification>());

    writeFile(webEdit + "/5b0c3f0e-uuid/Plan.odt", "downloaded");
    ASSERT_TRUE(waitEventNamed("Plan.odt"));
    EXPECT_TRUE(eventually([&] { return queue.size() == 1; }));
}

// Saves of the kinds editors make: written in place, and written under a
// temporary name then renamed over the original. Each queues a notice into
// an empty queue and nothing while one is queued, and none rebuilds the
// watches. A new folder afterwards is the marker: once its rebuild is
// logged, every event of the save has been read and judged.
TEST_F(WebEditMonitorTest, SavesQueueOneNoticeWithoutRebuild) {
    struct Save {
        const char* what;
        std::function<void(const std::string& folder)> act;
    };
    const std::vector<Save> saves = {
        {"in place", [](const std::string& f) { writeFile(f + "/Plan.odt", "edited in place"); }},
        {"renamed over", [](const std::string& f) {
             writeFile(f + "/.~Plan.odt.tmp", "edited by rename");
             ASSERT_EQ(0, ::rename((f + "/.~Plan.odt.tmp").c_str(), (f + "/Plan.odt").c_str()));
         }},
    };
    int row = 0;
    for (const Save& save : saves) {
        for (const bool alreadyQueued : {false, true}) {
            SCOPED_TRACE(std::string(save.what) + (alreadyQueued ? ", a notice already queued" : ", empty queue"));
            const std::string base = dir.file("case" + std::to_string(row++));
            const std::string folder = base + "/edit-folder";
            makeDir(folder);
            writeFile(folder + "/Plan.odt", "downloaded");
            queue.clear();
            // startup returns once the first build is logged.
            start(base);
            const std::size_t buildsBefore = gate->builds();
            EXPECT_EQ(2, gate->lastCount());
            if (alreadyQueued)
                queue.enqueueNotification(new DirChangeNotification);

            save.act(folder);
            makeDir(base + "/marker");
            ASSERT_TRUE(waitBuilds(buildsBefore + 1));
            EXPECT_EQ(buildsBefore + 1, gate->builds()) << "the save rebuilt the watches";
            EXPECT_EQ(1, queue.size());
            queue.clear();
            stop();
        }
    }
}

// One read that holds a file event and then a new folder: the new folder is
// watched afterwards, so a save in it is reported.
TEST_F(WebEditMonitorTest, NewFolderAfterFileEventInOneReadIsWatched) {
    makeDir(webEdit + "/first");
    writeFile(webEdit + "/first/Plan.odt", "downloaded");
    start(webEdit);
    ASSERT_TRUE(waitBuilds(1));
    ASSERT_EQ(2, gate->lastCount());

    // Hold the thread in the log line of the next build, after its watches
    // are in place and before it waits again.
    gate->arm();
    makeDir(webEdit + "/trigger");
    ASSERT_TRUE(gate->waitHeld());
    queue.clear();
    writeFile(webEdit + "/first/Plan.odt", "saved");
    makeDir(webEdit + "/second");
    gate->letGo();

    // One read: the file event first, then the folder.
    ASSERT_TRUE(waitBuilds(3));
    EXPECT_EQ(4, gate->lastCount());
    EXPECT_EQ(1, queue.size());
    queue.clear();

    writeFile(webEdit + "/second/Report.odt", "downloaded");
    EXPECT_TRUE(waitEventNamed("Report.odt"));
    EXPECT_TRUE(eventually([&] { return queue.size() == 1; }));
}

// A missing web-edit folder: nothing is watched, the failure is logged with
// the error number, and the monitor still stops cleanly.
TEST_F(WebEditMonitorTest, MissingFolderWatchesNothingAndStopsCleanly) {
    const std::set<int> before = openDescriptors();
    start(dir.file("no-such-folder"));
    ASSERT_TRUE(waitBuilds(1));
    EXPECT_EQ(0, gate->lastCount());
    EXPECT_TRUE(syncLog.contains("addWatches: Possible watch limit reached. failed with errno 2",
                                 Poco::Message::PRIO_ERROR));
    stop();
    EXPECT_TRUE(syncLog.contains("FSMonitorWebEdit Thread exited"));
    EXPECT_EQ(before, openDescriptors());
}

// shutdown while the thread waits wakes it through the pipe; afterwards the
// process holds exactly the descriptors and watches it held before.
TEST_F(WebEditMonitorTest, ShutdownWhileWaitingReleasesEverything) {
    makeDir(webEdit + "/a");
    const std::set<int> before = openDescriptors();
    const int watchesBefore = kernelWatchCount();
    start(webEdit);
    ASSERT_TRUE(waitBuilds(1));
    EXPECT_EQ(watchesBefore + 2, kernelWatchCount());
    EXPECT_EQ(before.size() + 3, openDescriptors().size()); // inotify and both pipe ends

    stop();
    EXPECT_EQ(before, openDescriptors());
    EXPECT_EQ(watchesBefore, kernelWatchCount());
}

// When inotify cannot be had (no descriptor left for it) the thread ends at
// once and closes the pipe's read end; startup has returned all the same,
// and shutdown does not write into the pipe that has no reader any more
// (the write fails with EPIPE and raises SIGPIPE, which ends a process that
// does not ignore it).
TEST_F(WebEditMonitorTest, InotifyFailureEndsThreadAndShutdownStillStopsCleanly) {
    const std::set<int> before = openDescriptors();
    std::vector<int> freeNumbers;
    for (int fd = 0; freeNumbers.size() < 2; ++fd) {
        if (before.count(fd) == 0)
            freeNumbers.push_back(fd);
    }
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(freeNumbers[1] + 1);
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &tight));

    monitor = std::make_unique<FSMonitorWebEdit>(webEdit, &queue);
    const bool ok = monitor->startup();
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));
    ASSERT_TRUE(ok);
    // The read end is closed once the thread has ended.
    EXPECT_TRUE(eventually([&] { return openDescriptors().size() == before.size() + 1; }));

    stop();
    EXPECT_FALSE(syncLog.contains("wake-up write failed")) << syncLog.text();
    EXPECT_EQ(before, openDescriptors());
}

} // namespace
