// Disks that go and come back while a client runs: the data folder's disk
// (its daemon killed, or unmounted) and the sync folder's disk remounted
// read-only. Each disk is a real file system the test mounts as root in its
// own mount namespace (common/LoopDisk.h); the cases skip elsewhere.
#include "TwoClientSupport.h"
#include "common/LockHeld.h"
#include "common/LoopDisk.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace twoclient {
namespace {

// How the data folder's disk goes.
enum class DiskbackGoes { DaemonKilled, Unmounted };

std::string diskbackGoesName(const ::testing::TestParamInfo<DiskbackGoes>& info) {
    return info.param == DiskbackGoes::DaemonKilled ? "DaemonKilled" : "Unmounted";
}

bool diskbackNotice(const std::string& line, const std::string& begins) {
    return line.compare(0, 8, "event 4 ") == 0 && line.find(begins) != std::string::npos;
}

std::size_t diskbackCount(const std::vector<std::string>& lines, const std::string& begins) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return diskbackNotice(l, begins); }));
}

// Waits until done answers true (checked every 20 ms); false when the
// guard against a hang ran out first.
bool diskbackPollUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + EVENT_LIMIT;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class DataDiskComesBack : public TwoClientFixture, public ::testing::WithParamInterface<DiskbackGoes> {};

// The data folder (database, lock, log, staging) is on an exFAT disk that
// goes while the client runs and comes back: the client says once that the
// data folder went (naming it, not the sync folder), deletes nothing, and
// once the disk is back takes it up by itself: its lock is held again, the
// local edit made meanwhile goes up and the server's new file comes down.
TEST_P(DataDiskComesBack, SyncResumesByItselfAndTheLineNamesTheDataFolder) {
    const std::string dataDisk = m_dir->file("a/datadisk");
    Poco::File(dataDisk).createDirectories();
    loopdisk::LoopDisk disk(m_dir->file("a/data.img"), dataDisk, loopdisk::Kind::Exfat);
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    a = std::make_unique<Client>("a", m_dir->file("a/sync"), dataDisk);

    model().write("/alice/keep.txt", "kept");
    model().write("/alice/edit.txt", "before");
    a->start(url(), {"--lock", "1"});
    a->waitIdle();
    ASSERT_EQ("before", readAll(a->path("edit.txt")));
    ASSERT_TRUE(lockheld::lockHeldElsewhere(dataDisk + "/sync.lock"));

    if (GetParam() == DiskbackGoes::DaemonKilled) {
        ASSERT_TRUE(disk.killDaemon());
    } else {
        ASSERT_TRUE(disk.unmount());
    }
    const std::string went = "Not synced: ";
    const int wentAt = a->waitForLine([&](const std::string& l) { return diskbackNotice(l, went); });
    ASSERT_GE(wentAt, 0) << a->output();

    // Made while the data folder is away: both wait for it.
    writeFile(a->path("edit.txt"), "edited here");
    model().write("/alice/new.txt", "from the server");

    if (GetParam() == DiskbackGoes::DaemonKilled) {
        ASSERT_TRUE(disk.unmount());
    }
    // Nothing was written into the empty folder below the mount meanwhile.
    EXPECT_EQ(Tree(), treeOf(dataDisk));
    ASSERT_TRUE(disk.mount()) << "the disk did not mount again";
    const std::string back = "Synced again: ";
    const int backAt = a->waitForLine([&](const std::string& l) { return diskbackNotice(l, back); },
                                      static_cast<std::size_t>(wentAt) + 1);
    ASSERT_GE(backAt, 0) << a->output();

    auto idle = [](const std::string& l) { return l.compare(0, 5, "idle ") == 0; };
    auto inStep = [&] {
        return readAll(server().storePath("/alice/edit.txt")) == "edited here" &&
               readAll(a->path("new.txt")) == "from the server";
    };
    int at = a->waitForLine(idle, static_cast<std::size_t>(backAt) + 1);
    for (int i = 0; at >= 0 && !inStep() && i < 200; ++i)
        at = a->waitForLine(idle, static_cast<std::size_t>(at) + 1);
    EXPECT_TRUE(inStep()) << a->output();
    // The lock of the data folder back is this client's again.
    EXPECT_TRUE(lockheld::lockHeldElsewhere(dataDisk + "/sync.lock"));
    a->stop();

    const std::vector<std::string> lines = a->lines();
    const std::string& wentLine = lines[static_cast<std::size_t>(wentAt)];
    EXPECT_NE(std::string::npos, wentLine.find("data folder " + dataDisk)) << wentLine;
    EXPECT_EQ(std::string::npos, wentLine.find(m_dir->file("a/sync"))) << wentLine;
    EXPECT_NE(std::string::npos, lines[static_cast<std::size_t>(backAt)].find(dataDisk)) << lines[backAt];
    EXPECT_EQ(1u, diskbackCount(lines, went)) << a->output();
    EXPECT_EQ(1u, diskbackCount(lines, back)) << a->output();
    EXPECT_EQ(0u, removals()) << requestsTo("/app/explorer/deletefile");
    EXPECT_EQ("kept", readAll(server().storePath("/alice/keep.txt")));
    EXPECT_EQ(serverTree(), treeOf(a->myFiles()));
}

INSTANTIATE_TEST_SUITE_P(DataDisk, DataDiskComesBack,
                         ::testing::Values(DiskbackGoes::DaemonKilled, DiskbackGoes::Unmounted), diskbackGoesName);

// The sync folder's disk is remounted read-only while the client runs: the
// server's new files wait, each folder they wait for is told once over
// many passes (and none of them is fetched), and once the disk takes writes
// again they arrive.
TEST_F(TwoClientFixture, ReadOnlyRemountOfTheSyncDiskIsToldOncePerFolderUntilWritable) {
    const std::string syncDisk = m_dir->file("a/syncdisk");
    Poco::File(syncDisk).createDirectories();
    loopdisk::LoopDisk disk(m_dir->file("a/sync.img"), syncDisk, loopdisk::Kind::Btrfs);
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    a = std::make_unique<Client>("a", syncDisk, m_dir->file("a/data"));

    model().write("/alice/d/old.txt", "old");
    a->start(url());
    a->waitIdle();
    ASSERT_EQ("old", readAll(a->path("d/old.txt")));

    ASSERT_TRUE(disk.remount(true));
    server().clearJournal();
    model().write("/alice/d/new1.txt", "first");
    model().write("/alice/new2.txt", "second");

    const std::string waits = "Downloads wait: ";
    const int first = a->waitForLine([&](const std::string& l) { return diskbackNotice(l, waits); });
    ASSERT_GE(first, 0) << a->output() << a->logTail();
    // Many passes go by, each asking the server for its changes and
    // meeting the waiting files again.
    const std::size_t passes = server().requestCount("/app/sync/getsyncdelta");
    ASSERT_TRUE(diskbackPollUntil([&] { return server().requestCount("/app/sync/getsyncdelta") >= passes + 8; }))
        << a->output() << a->logTail();

    const std::vector<std::string> lines = a->lines();
    std::vector<std::string> told;
    for (const std::string& l : lines) {
        if (diskbackNotice(l, waits))
            told.push_back(l);
    }
    // One line for each folder that waits: "My Files" and "My Files/d".
    ASSERT_EQ(2u, told.size()) << a->output();
    EXPECT_EQ(1, std::count_if(told.begin(), told.end(), [&](const std::string& l) {
                  return l.find("the folder " + a->myFiles() + " refuses") != std::string::npos;
              })) << a->output();
    EXPECT_EQ(1, std::count_if(told.begin(), told.end(), [&](const std::string& l) {
                  return l.find("the folder " + a->path("d") + " refuses") != std::string::npos;
              })) << a->output();
    EXPECT_EQ(0u, downloads()) << requestsTo("/core/downloadfile");

    ASSERT_TRUE(disk.remount(false));
    auto arrived = [&] {
        return readAll(a->path("d/new1.txt")) == "first" && readAll(a->path("new2.txt")) == "second";
    };
    EXPECT_TRUE(diskbackPollUntil(arrived)) << a->output() << a->logTail();
    // A pass after them has nothing left to do.
    auto idle = [](const std::string& l) { return l.compare(0, 5, "idle ") == 0; };
    ASSERT_GE(a->waitForLine(idle, a->lines().size()), 0) << a->output();
    a->stop();
    EXPECT_EQ(2u, downloads()) << requestsTo("/core/downloadfile");
    EXPECT_EQ(0u, removals()) << requestsTo("/app/explorer/deletefile");
    EXPECT_EQ(2u, diskbackCount(a->lines(), waits)) << a->output();
    EXPECT_EQ(serverTree(), treeOf(a->myFiles()));
}

} // namespace
} // namespace twoclient
