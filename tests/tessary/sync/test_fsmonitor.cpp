// The inotify change watcher, on real temporary folders: what it reports and
// what it leaves alone, how it follows new and vanished folders, links that
// lead back up the tree, failing watches, lost events, and a clean stop.
//
// Waiting: the watcher's "Watching: N" line is written after the set-up and
// after each change of the watch set, and every event it reads is logged before the read
// decides whether to queue. A test that needs to know a change was NOT
// reported makes a later change as a marker: inotify delivers events in
// order, so once the marker was read, the earlier change would have been too.
#include "common/EventLimit.h"
#include "FSMonitor.h"
#include "FdTestSupport.h"
#include "FSWorker.h"

#include "FileTestSupport.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace Orvane::Sync;
using fdtest::kernelWatchCount;
using fdtest::openDescriptors;
using filetest::eventually;
using testsrv::LogCapture;
using testsrv::TempDir;
using filetest::makeLink;

namespace {

// Appends content to the file (making it when it is missing).
void appendToFile(const std::string& path, const std::string& content = "data") {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << content;
}

void makeDirs(const std::string& path) {
    Poco::File(path).createDirectories();
}

// Fails addWatch for one folder as a full watch table would.
class FailingWatchMonitor : public FSMonitor {
public:
    FailingWatchMonitor(const std::string& path, Poco::NotificationQueue* queue, std::string failFor)
        : FSMonitor(path, queue), m_failFor(std::move(failFor)) {}

protected:
    int addWatch(int inotifyFd, const std::string& path, uint32_t mask) override {
        if (path == m_failFor) {
            errno = ENOSPC;
            return -1;
        }
        return FSMonitor::addWatch(inotifyFd, path, mask);
    }

private:
    std::string m_failFor;
};

// Records every folder it is asked to watch and every entry it is asked to
// examine (the watcher thread writes, the test reads), and can run a step of
// the test once, just before the watch of one chosen folder is first added:
// what that step makes in the folder exists before its watch does.
class RecordingMonitor : public FSMonitor {
public:
    RecordingMonitor(const std::string& path, Poco::NotificationQueue* queue, std::string hookFor = "",
                     std::function<void()> hook = nullptr)
        : FSMonitor(path, queue), m_hookFor(std::move(hookFor)), m_hook(std::move(hook)) {}

    std::vector<std::string> watched() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_watched;
    }
    std::vector<std::string> examined() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_examined;
    }
    void clearRecords() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_watched.clear();
        m_examined.clear();
    }

protected:
    int addWatch(int inotifyFd, const std::string& path, uint32_t mask) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_watched.push_back(path);
        }
        if (m_hook && path == m_hookFor && !m_hookDone) {
            m_hookDone = true;
            m_hook();
        }
        return FSMonitor::addWatch(inotifyFd, path, mask);
    }
    bool isFolder(const std::string& path, bool& failed) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_examined.push_back(path);
        }
        return FSMonitor::isFolder(path, failed);
    }

private:
    const std::string m_hookFor;
    const std::function<void()> m_hook;
    bool m_hookDone = false; // watcher thread only
    mutable std::mutex m_mutex;
    std::vector<std::string> m_watched;
    std::vector<std::string> m_examined;
};

class FSMonitorTest : public ::testing::Test {
protected:
    void TearDown() override { stop(); }

    void start(const std::string& path) { start(std::make_unique<FSMonitor>(path, &queue)); }
    void start(std::unique_ptr<FSMonitor> watcher) {
        monitor = std::move(watcher);
        ASSERT_TRUE(monitor->startup());
    }
    void stop() {
        if (monitor) {
            EXPECT_TRUE(monitor->shutdown());
            monitor.reset();
        }
    }

    // Waits until the watch set has been built or changed `builds` times.
    bool waitBuilds(std::size_t builds) {
        return eventually([&] { return monitorLog.count("Watching: ") >= builds; });
    }
    // Folders in the watch set as of its last build; -1 before the first.
    int watchedFolders() const {
        int count = -1;
        for (const auto& line : monitorLog.lines()) {
            const auto at = line.text.find("Watching: ");
            if (at != std::string::npos)
                count = std::atoi(line.text.c_str() + at + std::strlen("Watching: "));
        }
        return count;
    }
    // Events read whose name is exactly `name`.
    std::size_t eventsNamed(const std::string& name) const {
        return syncLog.count("iNotify: changed: " + name + " WD: ");
    }
    bool waitEventNamed(const std::string& name) {
        return eventually([&] { return eventsNamed(name) > 0; });
    }
    Poco::AutoPtr<Poco::Notification> waitNotification() {
        return Poco::AutoPtr<Poco::Notification>(queue.waitDequeueNotification(EVENT_LIMIT_MS));
    }
    std::size_t errorLines() const {
        return syncLog.count("", Poco::Message::PRIO_ERROR) + monitorLog.count("", Poco::Message::PRIO_ERROR);
    }

    TempDir dir{"fsmonitor"};
    LogCapture monitorLog{"FSMonitor"};
    LogCapture syncLog{"Sync"};
    Poco::NotificationQueue queue;
    std::unique_ptr<FSMonitor> monitor;
};

// root/l1/l2/l3/l4/l5/victim.txt: the file is five folders deep.
struct DeepTree {
    explicit DeepTree(const std::string& base) : root(base + "/root"), deep(root + "/l1/l2/l3/l4/l5") {
        makeDirs(deep);
        appendToFile(deep + "/victim.txt", "original");
    }
    static constexpr int FOLDERS = 6;
    std::string root;
    std::string deep;
};

struct FileAction {
    const char* what;
    std::function<void(const std::string& deep)> act;
};

const std::vector<FileAction>& fileChanges() {
    static const std::vector<FileAction> actions = {
        {"create", [](const std::string& d) { appendToFile(d + "/new.txt"); }},
        {"change", [](const std::string& d) { appendToFile(d + "/victim.txt", " more"); }},
        {"delete", [](const std::string& d) { ASSERT_EQ(0, ::unlink((d + "/victim.txt").c_str())); }},
        {"rename", [](const std::string& d) {
             ASSERT_EQ(0, ::rename((d + "/victim.txt").c_str(), (d + "/renamed.txt").c_str()));
         }},
    };
    return actions;
}

// Each kind of file change deep in the tree queues exactly one notification
// on an empty queue, and none while one is waiting. A folder made at the root
// afterwards is the barrier: once its watch is logged, every event of the
// change has been read and judged.
TEST_F(FSMonitorTest, FileChangeDeepInTreeQueuesOneNotificationOnlyOnEmptyQueue) {
    int row = 0;
    for (const FileAction& action : fileChanges()) {
        for (const bool alreadyWaiting : {false, true}) {
            SCOPED_TRACE(std::string(action.what) + (alreadyWaiting ? ", one already waiting" : ", empty queue"));
            DeepTree tree(dir.file("t" + std::to_string(row++)));
            monitorLog.clear();
            syncLog.clear();
            queue.clear();
            start(tree.root);
            ASSERT_TRUE(waitBuilds(1));
            ASSERT_EQ(DeepTree::FOLDERS, watchedFolders());
            if (alreadyWaiting)
                queue.enqueueNotification(new DirChangeNotification);

            action.act(tree.deep);
            EXPECT_TRUE(eventually([&] { return queue.size() == 1; }));
            makeDirs(tree.root + "/barrier");
            ASSERT_TRUE(waitBuilds(2));

            EXPECT_EQ(1, queue.size());
            Poco::AutoPtr<Poco::Notification> note(queue.dequeueNotification());
            EXPECT_TRUE(note.cast<DirChangeNotification>());
            stop();
        }
    }
}

// Plain reads are not watched: a marker written afterwards is the first and
// only change reported. Permission and time changes are (they move the
// file's change time, which its record keeps; the worker tells whether its
// content changed): reported before the marker.
TEST_F(FSMonitorTest, AttributeChangesAreReportedAndReadsQueueNothing) {
    const std::vector<FileAction> reported = {
        {"chmod", [](const std::string& d) { ASSERT_EQ(0, ::chmod((d + "/victim.txt").c_str(), 0600)); }},
        {"times", [](const std::string& d) {
             const timeval times[2] = {{1000000, 0}, {1000000, 0}};
             ASSERT_EQ(0, ::utimes((d + "/victim.txt").c_str(), times));
         }},
    };
    int row = 0;
    for (const FileAction& action : reported) {
        SCOPED_TRACE(action.what);
        DeepTree tree(dir.file("a" + std::to_string(row++)));
        monitorLog.clear();
        syncLog.clear();
        queue.clear();
        start(tree.root);
        ASSERT_TRUE(waitBuilds(1));

        action.act(tree.deep);
        appendToFile(tree.deep + "/marker.txt");
        ASSERT_TRUE(waitNotification());
        ASSERT_TRUE(waitEventNamed("marker.txt"));
        EXPECT_GT(eventsNamed("victim.txt"), 0u);
        stop();
    }

    const std::vector<FileAction> quiet = {
        {"read", [](const std::string& d) {
             std::ifstream in(d + "/victim.txt");
             std::string content;
             in >> content;
             ASSERT_EQ("original", content);
         }},
    };
    for (const FileAction& action : quiet) {
        SCOPED_TRACE(action.what);
        DeepTree tree(dir.file("t" + std::to_string(row++)));
        monitorLog.clear();
        syncLog.clear();
        queue.clear();
        start(tree.root);
        ASSERT_TRUE(waitBuilds(1));

        action.act(tree.deep);
        appendToFile(tree.deep + "/marker.txt");
        ASSERT_TRUE(waitNotification());

        EXPECT_GT(eventsNamed("marker.txt"), 0u);
        EXPECT_EQ(0u, syncLog.count("victim.txt"));
        stop();
    }
}

// A folder that appears is watched once its event was read (even when that
// event is not the first of its read); one that leaves the tree stops being
// watched, although the kernel's watch would follow it.
TEST_F(FSMonitorTest, FoldersThatComeAndGoAreFollowed) {
    struct Case {
        const char* what;
        std::function<void(const std::string& root, const std::string& outside)> act;
        int folderChange;
        std::string writeAfter;  // relative to root; reported once it is watched
        std::string silentAfter; // relative to outside; not reported once it left
    };
    const std::vector<Case> cases = {
        {"created", [](const std::string& r, const std::string&) { makeDirs(r + "/l1/l2/made"); }, 1,
         "l1/l2/made/after.txt", ""},
        {"moved in with a subfolder",
         [](const std::string& r, const std::string& o) {
             makeDirs(o + "/moving/inner");
             ASSERT_EQ(0, ::rename((o + "/moving").c_str(), (r + "/l1/moving").c_str()));
         },
         2, "l1/moving/inner/after.txt", ""},
        {"created in a burst after a file",
         [](const std::string& r, const std::string&) {
             appendToFile(r + "/l1/first.txt");
             makeDirs(r + "/l1/burst");
             appendToFile(r + "/l1/burst/inside.txt");
         },
         1, "l1/burst/after.txt", ""},
        {"moved out",
         [](const std::string& r, const std::string& o) {
             ASSERT_EQ(0, ::rename((r + "/l1/l2/l3").c_str(), (o + "/l3").c_str()));
         },
         -3, "", "l3/l4/gone.txt"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = dir.file("t" + std::to_string(row++));
        DeepTree tree(base);
        const std::string outside = base + "/outside";
        makeDirs(outside);
        monitorLog.clear();
        syncLog.clear();
        queue.clear();
        start(tree.root);
        ASSERT_TRUE(waitBuilds(1));
        ASSERT_EQ(DeepTree::FOLDERS, watchedFolders());

        c.act(tree.root, outside);
        const int expected = DeepTree::FOLDERS + c.folderChange;
        ASSERT_TRUE(eventually([&] { return watchedFolders() == expected; })) << watchedFolders();
        EXPECT_EQ(expected, kernelWatchCount());
        EXPECT_TRUE(eventually([&] { return queue.size() == 1; }));
        queue.clear();

        if (!c.writeAfter.empty()) {
            appendToFile(tree.root + "/" + c.writeAfter);
            EXPECT_TRUE(waitEventNamed("after.txt"));
            EXPECT_TRUE(waitNotification());
        }
        if (!c.silentAfter.empty()) {
            appendToFile(outside + "/" + c.silentAfter);
            appendToFile(tree.root + "/marker.txt");
            EXPECT_TRUE(waitEventNamed("marker.txt"));
            EXPECT_EQ(0u, eventsNamed("gone.txt"));
        }
        stop();
    }
}

// A new folder adds watches for itself and the folders below it, and for
// nothing else: no folder that was watched already is watched again, however
// big the tree. A file written into the deepest new folder is reported.
TEST_F(FSMonitorTest, NewFolderWatchesOnlyItsOwnSubtree) {
    struct Case {
        const char* what;
        std::function<void(const std::string& root, const std::string& outside)> act;
        std::vector<std::string> added; // relative to root, in the order watched
    };
    const std::vector<Case> cases = {
        {"created", [](const std::string& r, const std::string&) { makeDirs(r + "/l1/l2/made"); }, {"l1/l2/made"}},
        {"moved in with subfolders",
         [](const std::string& r, const std::string& o) {
             makeDirs(o + "/pack/inner/deeper");
             ASSERT_EQ(0, ::rename((o + "/pack").c_str(), (r + "/l1/pack").c_str()));
         },
         {"l1/pack", "l1/pack/inner", "l1/pack/inner/deeper"}},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = dir.file("t" + std::to_string(row++));
        DeepTree tree(base);
        const std::string outside = base + "/outside";
        makeDirs(outside);
        monitorLog.clear();
        syncLog.clear();
        queue.clear();
        auto recording = std::make_unique<RecordingMonitor>(tree.root, &queue);
        RecordingMonitor* recorder = recording.get();
        start(std::move(recording));
        ASSERT_TRUE(waitBuilds(1));
        ASSERT_EQ(DeepTree::FOLDERS, static_cast<int>(recorder->watched().size()));
        recorder->clearRecords();

        c.act(tree.root, outside);
        ASSERT_TRUE(waitBuilds(2));
        std::vector<std::string> expected;
        for (const std::string& folder : c.added)
            expected.push_back(tree.root + "/" + folder);
        EXPECT_EQ(expected, recorder->watched());
        const int folders = DeepTree::FOLDERS + static_cast<int>(c.added.size());
        EXPECT_EQ(folders, watchedFolders());
        EXPECT_EQ(folders, kernelWatchCount());
        EXPECT_EQ(0u, syncLog.count("recreate Watches"));

        appendToFile(expected.back() + "/after.txt");
        EXPECT_TRUE(waitEventNamed("after.txt"));
        stop();
    }
}

// What a new folder holds before its watch exists reports no event of its
// own, and the scan that the folder's event woke may already have looked:
// the watcher asks for another scan once the watch is in place. The test's
// step runs just before that watch is added: it takes the notification the
// folder's event queued (as the worker would, and scans) and then fills the
// folder. Once the "Watching: " line of the new folder is logged, a
// notification must be waiting again. A new folder found empty asks for
// nothing more.
TEST_F(FSMonitorTest, WhatANewFolderHoldsBeforeItsWatchIsReported) {
    struct Case {
        const char* what;
        std::string folder; // relative to root: the folder whose watch the step precedes
        std::function<void(const std::string& root, const std::string& outside)> act;
        std::function<void(const std::string& root)> fill;
        std::size_t queued;
    };
    const std::vector<Case> cases = {
        {"a file written into a created folder", "l1/made",
         [](const std::string& r, const std::string&) { makeDirs(r + "/l1/made"); },
         [](const std::string& r) { appendToFile(r + "/l1/made/early.txt"); }, 1},
        {"a subfolder with a file made in a created folder", "l1/made",
         [](const std::string& r, const std::string&) { makeDirs(r + "/l1/made"); },
         [](const std::string& r) {
             makeDirs(r + "/l1/made/sub");
             appendToFile(r + "/l1/made/sub/early.txt");
         },
         1},
        {"a prepared folder moved in from outside", "l1/pack",
         [](const std::string& r, const std::string& o) {
             makeDirs(o + "/pack/sub");
             appendToFile(o + "/pack/sub/early.txt");
             ASSERT_EQ(0, ::rename((o + "/pack").c_str(), (r + "/l1/pack").c_str()));
         },
         [](const std::string&) {}, 1},
        {"an empty created folder", "l1/made",
         [](const std::string& r, const std::string&) { makeDirs(r + "/l1/made"); }, [](const std::string&) {}, 0},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = dir.file("t" + std::to_string(row++));
        DeepTree tree(base);
        const std::string outside = base + "/outside";
        makeDirs(outside);
        monitorLog.clear();
        syncLog.clear();
        queue.clear();
        const std::string root = tree.root;
        start(std::make_unique<RecordingMonitor>(root, &queue, root + "/" + c.folder, [this, &c, root] {
            queue.clear();
            c.fill(root);
        }));
        ASSERT_TRUE(waitBuilds(1));

        c.act(root, outside);
        ASSERT_TRUE(waitBuilds(2));
        EXPECT_EQ(c.queued, static_cast<std::size_t>(queue.size()));
        stop();
    }
}

// A folder removed with everything below it loses its watches (in the
// kernel too); a folder made again under the same name is watched anew.
TEST_F(FSMonitorTest, RemovedFolderLosesItsWatchesAndCanBeMadeAgain) {
    DeepTree tree(dir.path());
    start(tree.root);
    ASSERT_TRUE(waitBuilds(1));

    Poco::File(tree.root + "/l1/l2").remove(true);
    ASSERT_TRUE(eventually([&] { return watchedFolders() == 2; })) << watchedFolders();
    EXPECT_EQ(2, kernelWatchCount());

    makeDirs(tree.root + "/l1/l2/again");
    ASSERT_TRUE(eventually([&] { return watchedFolders() == 4; })) << watchedFolders();
    EXPECT_EQ(4, kernelWatchCount());
    queue.clear();
    appendToFile(tree.root + "/l1/l2/again/after.txt");
    EXPECT_TRUE(waitEventNamed("after.txt"));
    EXPECT_TRUE(waitNotification());
}

// A folder renamed or moved within the tree keeps its watches: none is added
// or removed, nothing below it is walked again, and the folders below it are known under their new names, so
// a folder made inside it later is watched at its new path and a file
// written there is reported.
TEST_F(FSMonitorTest, FolderMovedWithinTheTreeKeepsBeingWatched) {
    struct Case {
        const char* what;
        std::string from; // relative to root
        std::string to;   // relative to root
    };
    const std::vector<Case> cases = {
        {"renamed in its folder", "l1/l2", "l1/renamed"},
        {"moved up to the root", "l1/l2/l3", "moved"},
        {"moved down into a sibling", "l1/l2/l3/l4", "l1/side/l4"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeepTree tree(dir.file("t" + std::to_string(row++)));
        makeDirs(tree.root + "/l1/side");
        const int folders = DeepTree::FOLDERS + 1;
        monitorLog.clear();
        syncLog.clear();
        queue.clear();
        auto recording = std::make_unique<RecordingMonitor>(tree.root, &queue);
        RecordingMonitor* recorder = recording.get();
        start(std::move(recording));
        ASSERT_TRUE(waitBuilds(1));
        recorder->clearRecords();

        ASSERT_EQ(0, ::rename((tree.root + "/" + c.from).c_str(), (tree.root + "/" + c.to).c_str()));
        ASSERT_TRUE(waitBuilds(2));
        EXPECT_EQ(folders, watchedFolders());
        EXPECT_EQ(folders, kernelWatchCount());
        // asked once, at its new name, inotify answers the watch it has
        EXPECT_EQ(std::vector<std::string>{tree.root + "/" + c.to}, recorder->watched());
        recorder->clearRecords();

        const std::string deepest = tree.root + "/" + c.to + tree.deep.substr((tree.root + "/" + c.from).size());
        makeDirs(deepest + "/later");
        ASSERT_TRUE(waitBuilds(3));
        EXPECT_EQ(std::vector<std::string>{deepest + "/later"}, recorder->watched());
        EXPECT_EQ(folders + 1, watchedFolders());
        appendToFile(deepest + "/later/after.txt");
        EXPECT_TRUE(waitEventNamed("after.txt"));
        stop();
    }
}

// A folder moved out of the tree and a new folder made under its name, both
// seen in one read: the old folder's watches go, the new folder's stays.
// The step runs in the watcher thread, just before the watch of "trigger"
// is added, so that both changes wait in the kernel's queue for one read.
TEST_F(FSMonitorTest, ANewFolderUnderTheNameOfOneMovedAwayInTheSameReadIsWatched) {
    const std::string root = dir.file("root");
    const std::string away = dir.file("away");
    makeDirs(root + "/a/sub");
    auto recording = std::make_unique<RecordingMonitor>(root, &queue, root + "/trigger", [&] {
        ASSERT_EQ(0, ::rename((root + "/a").c_str(), away.c_str()));
        makeDirs(root + "/a");
    });
    start(std::move(recording));
    ASSERT_TRUE(waitBuilds(1));
    ASSERT_EQ(3, watchedFolders());

    makeDirs(root + "/trigger");
    ASSERT_TRUE(waitEventNamed("a"));
    ASSERT_TRUE(waitBuilds(3));
    // root, trigger and the new a; the old a and its sub are no longer watched
    ASSERT_EQ(3, watchedFolders());
    EXPECT_EQ(3, kernelWatchCount());
    queue.clear();
    appendToFile(root + "/a/after.txt");
    EXPECT_TRUE(waitEventNamed("after.txt"));
    EXPECT_TRUE(waitNotification());
}

// Lost events (a queue overflow in the kernel) are the one case in which the
// whole tree is walked again: a folder whose creation event was lost is
// watched afterwards, and a notification asks the worker for a full scan.
// The test's step runs in the watcher thread (before the watch of a folder
// that starts it), so the kernel's queue fills while nobody reads it.
TEST_F(FSMonitorTest, LostEventsRebuildEveryWatch) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limitFile >> limit) || limit <= 0 || limit > 70000)
        GTEST_SKIP() << "event queue limit unknown or too large to fill: " << limit;
    DeepTree tree(dir.path());
    const std::string root = tree.root;
    start(std::make_unique<RecordingMonitor>(root, &queue, root + "/trigger", [this, root, limit] {
        for (long i = 0; i <= limit + 10; ++i)
            ::close(::open((root + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        makeDirs(root + "/l1/lost");
        queue.clear();
    }));
    ASSERT_TRUE(waitBuilds(1));

    makeDirs(root + "/trigger");
    ASSERT_TRUE(eventually([&] { return syncLog.contains("recreate Watches"); }));
    ASSERT_TRUE(eventually([&] { return watchedFolders() == DeepTree::FOLDERS + 2; })) << watchedFolders();
    EXPECT_EQ(DeepTree::FOLDERS + 2, kernelWatchCount());
    EXPECT_TRUE(waitNotification());
    appendToFile(root + "/l1/lost/after.txt");
    EXPECT_TRUE(waitEventNamed("after.txt"));
}

// Setting up lists folders and watches them; it examines no file. Only an
// entry whose type the listing leaves open (here: links, to a folder and to
// a file) is examined. Each folder is watched once.
TEST_F(FSMonitorTest, SetUpWatchesFoldersWithoutExaminingFiles) {
    const std::string root = dir.file("root");
    const int folders = 20;
    const int filesPerFolder = 50;
    for (int f = 0; f < folders; ++f) {
        const std::string folder = root + "/d" + std::to_string(f % 5) + (f < 5 ? "" : "/s" + std::to_string(f));
        makeDirs(folder);
        for (int i = 0; i < filesPerFolder; ++i)
            appendToFile(folder + "/f" + std::to_string(i) + ".txt");
    }
    makeLink(root + "/d1", root + "/d0/toFolder");
    makeLink(root + "/d1/f1.txt", root + "/d0/toFile");
    auto recording = std::make_unique<RecordingMonitor>(root, &queue);
    RecordingMonitor* recorder = recording.get();
    start(std::move(recording));
    ASSERT_TRUE(waitBuilds(1));

    EXPECT_EQ(folders + 1, watchedFolders());
    EXPECT_EQ(folders + 1, kernelWatchCount());
    // the link to d1 leads into the watched tree and is not followed
    EXPECT_EQ(static_cast<std::size_t>(folders + 1), recorder->watched().size());
    std::vector<std::string> examined = recorder->examined();
    std::sort(examined.begin(), examined.end());
    EXPECT_EQ((std::vector<std::string>{root + "/d0/toFile", root + "/d0/toFolder"}), examined);
}

// Links to ancestors end the walk instead of looping; a folder outside the
// tree reached through links is watched once, and its changes are reported.
TEST_F(FSMonitorTest, SymbolicLinksWatchEachFolderOnce) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links; // target (relative to base), link (relative to root)
        int folders;
    };
    const std::vector<Case> cases = {
        {"link to the root", {{"root", "a/b/c/up"}}, 4},
        {"link to a middle folder", {{"root/a", "a/b/c/up"}}, 4},
        {"two links to ancestors", {{"root", "a/b/c/up"}, {"root/a", "a/b/up2"}}, 4},
        {"link to itself", {{"root/a/b", "a/b/self"}}, 4},
        {"link to the folder above the root", {{".", "a/up"}}, 4},
        {"two links to one outside folder", {{"outside", "a/out"}, {"outside", "a/b/c/out2"}}, 6},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = dir.file("t" + std::to_string(row++));
        const std::string root = base + "/root";
        makeDirs(root + "/a/b/c");
        makeDirs(base + "/outside/inner");
        for (const auto& link : c.links)
            makeLink(base + "/" + link.first, root + "/" + link.second);
        monitorLog.clear();
        syncLog.clear();
        queue.clear();
        const std::set<int> before = openDescriptors();

        start(root);
        ASSERT_TRUE(waitBuilds(1));
        EXPECT_EQ(c.folders, watchedFolders());
        EXPECT_EQ(c.folders, kernelWatchCount());
        EXPECT_EQ(0u, errorLines()) << syncLog.text();

        appendToFile(base + "/outside/inner/seen.txt");
        appendToFile(root + "/a/b/c/marker.txt");
        EXPECT_TRUE(waitEventNamed("marker.txt"));
        EXPECT_EQ(c.folders == 6, eventsNamed("seen.txt") > 0);

        stop();
        EXPECT_EQ(before, openDescriptors());
    }
}

// A folder whose watch cannot be added stays unwatched with everything below
// it; the error is logged with its errno and the rest of the tree is watched.
TEST_F(FSMonitorTest, FailedWatchLeavesThatSubtreeUnwatched) {
    const std::string root = dir.file("root");
    makeDirs(root + "/a/a1/a2");
    makeDirs(root + "/b/b1");
    start(std::make_unique<FailingWatchMonitor>(root, &queue, root + "/a"));
    ASSERT_TRUE(waitBuilds(1));

    EXPECT_EQ(3, watchedFolders()); // root, b, b1
    EXPECT_EQ(3, kernelWatchCount());
    EXPECT_EQ(1u, syncLog.count("addWatches: Possible watch limit reached. failed with errno 28",
                                Poco::Message::PRIO_ERROR));

    appendToFile(root + "/a/y.txt");
    appendToFile(root + "/a/a1/a2/x.txt");
    appendToFile(root + "/b/b1/marker.txt");
    ASSERT_TRUE(waitNotification());
    EXPECT_GT(eventsNamed("marker.txt"), 0u);
    EXPECT_EQ(0u, eventsNamed("y.txt"));
    EXPECT_EQ(0u, eventsNamed("x.txt"));
}

// A watched path that does not exist: the failed watch is logged, nothing is
// watched and nothing is ever queued, not even once the path appears.
TEST_F(FSMonitorTest, MissingPathWatchesNothing) {
    const std::string missing = dir.file("missing");
    start(missing);
    ASSERT_TRUE(waitBuilds(1));
    EXPECT_EQ(0, watchedFolders());
    EXPECT_EQ(1u, syncLog.count("addWatches: Possible watch limit reached. failed with errno 2",
                                Poco::Message::PRIO_ERROR));

    makeDirs(missing);
    appendToFile(missing + "/file.txt");
    // Bounded wait: with no watch at all there is no later change that could
    // serve as a marker, so half a second of silence stands for "never".
    EXPECT_FALSE(Poco::AutoPtr<Poco::Notification>(queue.waitDequeueNotification(500)));
}

// A watched path that is a file: the file itself is watched.
TEST_F(FSMonitorTest, WatchedFileIsWatchedItself) {
    const std::string file = dir.write("single.txt", "one");
    start(file);
    ASSERT_TRUE(waitBuilds(1));
    EXPECT_EQ(1, watchedFolders());
    EXPECT_EQ(1u, syncLog.count("addWatches: error listing children for : " + file));

    appendToFile(file, "two");
    EXPECT_TRUE(waitNotification());
}

// shutdown wakes a watcher blocked in its wait; afterwards the process holds
// exactly the descriptors it held before startup (no inotify descriptor, no
// pipe end), so no watch is left either.
TEST_F(FSMonitorTest, ShutdownWhileWaitingReleasesEverything) {
    DeepTree tree(dir.path());
    const std::set<int> before = openDescriptors();
    start(tree.root);
    ASSERT_TRUE(waitBuilds(1));
    EXPECT_EQ(DeepTree::FOLDERS, kernelWatchCount());
    EXPECT_EQ(before.size() + 3, openDescriptors().size()); // inotify and both pipe ends

    stop();
    EXPECT_EQ(before, openDescriptors());
}

// When inotify cannot be had (here: no descriptor left for it), the thread
// ends at once; shutdown still returns and closes the pipe the thread never
// waited on.
TEST_F(FSMonitorTest, ShutdownAfterInotifyFailureClosesThePipe) {
    DeepTree tree(dir.path());
    const std::set<int> before = openDescriptors();
    // Leave exactly two free descriptor numbers: the pipe takes them.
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

    monitor = std::make_unique<FSMonitor>(tree.root, &queue);
    const bool ok = monitor->startup();
    const bool failed = eventually([&] { return monitorLog.contains("inotify init failed with errno 24"); });
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));
    ASSERT_TRUE(ok);
    ASSERT_TRUE(failed) << monitorLog.text();

    stop();
    EXPECT_EQ(before, openDescriptors());
}

// The watcher works with descriptors above 1023, which a busy process
// reaches and which select cannot wait on.
TEST_F(FSMonitorTest, WorksWithDescriptorsAbove1023) {
    rlimit limit{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
    if (limit.rlim_cur < 1100) {
        if (limit.rlim_max < 1100)
            GTEST_SKIP() << "descriptor limit too low";
        rlimit raised = limit;
        raised.rlim_cur = 1100;
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &raised));
    }
    // Descriptors that push the watcher's own above 1023; closed, and the
    // limit restored, however the test ends.
    struct Filler {
        std::vector<int> fds;
        rlimit limit;
        ~Filler() {
            for (int fd : fds)
                ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    } filler{{}, limit};
    while (true) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (fd >= 1024) {
            ::close(fd);
            break;
        }
        filler.fds.push_back(fd);
    }
    DeepTree tree(dir.path());
    start(tree.root);
    ASSERT_TRUE(waitBuilds(1));
    appendToFile(tree.deep + "/high.txt");
    EXPECT_TRUE(waitNotification());
    stop();
}

// One raw inotify event as the kernel lays it out (name NUL-padded).
std::string rawEvent(int wd, uint32_t mask, const std::string& name = "") {
    const std::size_t len = name.empty() ? 0 : (name.size() + 1 + 15) / 16 * 16;
    inotify_event event{};
    event.wd = wd;
    event.mask = mask;
    event.len = static_cast<uint32_t>(len);
    std::string out(sizeof(event) + len, '\0');
    std::memcpy(&out[0], &event, sizeof(event));
    std::memcpy(&out[sizeof(event)], name.data(), name.size());
    return out;
}

// One read, judged as a whole: every event is looked at, a folder event or a
// removed watch anywhere asks for an update of the watch set (11), an
// overflow anywhere for a rebuild of all watches (10), and changes after an
// overflow or a removed watch still count. The events are written into a pipe that stands
// in for the inotify descriptor, so each case is exactly one read.
TEST_F(FSMonitorTest, EveryEventOfAReadIsJudged) {
    std::string manyChanges;
    for (int i = 0; i < 200; ++i)
        manyChanges += rawEvent(1, IN_MODIFY, "f" + std::to_string(i));
    std::string removals;
    for (int wd = 1; wd <= 5; ++wd)
        removals += rawEvent(wd, IN_IGNORED);
    struct Case {
        const char* what;
        std::string events;
        std::size_t eventCount;
        bool alreadyWaiting;
        int result;
        std::size_t queued;
    };
    const std::vector<Case> cases = {
        {"a change", rawEvent(1, IN_MODIFY, "f"), 1, false, 0, 1},
        {"a change while one waits", rawEvent(1, IN_MODIFY, "f"), 1, true, 0, 1},
        {"many changes", manyChanges, 200, false, 0, 1},
        {"a removed watch alone", rawEvent(1, IN_IGNORED), 1, false, 11, 0},
        {"removal events of a rebuild", removals, 5, false, 11, 0},
        {"a change after a removed watch", rawEvent(1, IN_IGNORED) + rawEvent(2, IN_CREATE, "f"), 2, false, 11, 1},
        {"an overflow", rawEvent(-1, IN_Q_OVERFLOW), 1, false, 10, 1},
        {"an overflow while one waits", rawEvent(-1, IN_Q_OVERFLOW), 1, true, 10, 1},
        {"a change after an overflow", rawEvent(-1, IN_Q_OVERFLOW) + rawEvent(1, IN_DELETE, "f"), 2, false, 10, 1},
        {"a folder after a file", rawEvent(1, IN_CREATE, "f") + rawEvent(1, IN_CREATE | IN_ISDIR, "d"), 2, false, 11, 1},
        {"a folder after a removed watch", rawEvent(3, IN_IGNORED) + rawEvent(1, IN_DELETE | IN_ISDIR, "d"), 2, false,
         11, 1},
        {"a folder while one waits", rawEvent(1, IN_MOVED_TO | IN_ISDIR, "d"), 1, true, 11, 1},
        {"a deleted watched folder", rawEvent(2, IN_DELETE_SELF) + rawEvent(2, IN_IGNORED), 2, false, 11, 1},
        {"an overflow after a folder", rawEvent(1, IN_CREATE | IN_ISDIR, "d") + rawEvent(-1, IN_Q_OVERFLOW), 2, false,
         10, 1},
    };
    FSMonitor owner(dir.path(), &queue); // makes `queue` the receiver; never started
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue.clear();
        syncLog.clear();
        if (c.alreadyWaiting)
            queue.enqueueNotification(new DirChangeNotification);
        int fds[2];
        ASSERT_EQ(0, ::pipe(fds));
        ASSERT_EQ(static_cast<ssize_t>(c.events.size()), ::write(fds[1], c.events.data(), c.events.size()));

        EXPECT_EQ(c.result, doSelect(fds[0]));
        EXPECT_EQ(c.queued, static_cast<std::size_t>(queue.size()));
        EXPECT_EQ(c.eventCount, syncLog.count("iNotify: changed: "));
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

// The same with real inotify: a file, a folder, then a file in the new folder,
// all in one read; the folder event is not the first, and still asks for an
// update of the watch set.
TEST_F(FSMonitorTest, FolderEventLaterInARealReadAsksForUpdate) {
    const std::string root = dir.file("root");
    makeDirs(root);
    const int fd = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(::inotify_add_watch(fd, root.c_str(), FSMonitor::WATCH_MASK), 0);
    appendToFile(root + "/first.txt");
    makeDirs(root + "/burst");
    appendToFile(root + "/burst/inside.txt");

    FSMonitor owner(root, &queue);
    EXPECT_EQ(11, doSelect(fd));
    EXPECT_EQ(1, queue.size());
    EXPECT_EQ(1u, eventsNamed("burst"));
    ::close(fd);
}

// A real overflow of the kernel's event queue: the overflow event, read
// after all the events that fit, queues a notification (when none waits)
// and asks for a rebuild.
TEST_F(FSMonitorTest, RealQueueOverflowQueuesAndAsksForRebuild) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limitFile >> limit) || limit <= 0 || limit > 70000)
        GTEST_SKIP() << "event queue limit unknown or too large to fill: " << limit;

    const std::string root = dir.file("flood");
    makeDirs(root);
    const int fd = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(::inotify_add_watch(fd, root.c_str(), FSMonitor::WATCH_MASK), 0);
    for (long i = 0; i <= limit + 10; ++i) {
        const int f = ::open((root + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(f, 0);
        ::close(f);
    }

    FSMonitor owner(root, &queue);
    int result = 0;
    int reads = 0;
    pollfd readable{fd, POLLIN, 0};
    while (result != 10 && ::poll(&readable, 1, 0) == 1 && reads < 100000) {
        result = doSelect(fd);
        ++reads;
    }
    EXPECT_EQ(10, result);
    EXPECT_GT(reads, 1); // the overflow came after the first read's events
    EXPECT_EQ(1, queue.size());
    EXPECT_EQ(1u, syncLog.count("iNotify: event queue overflow"));
    ::close(fd);
}

} // namespace
