// Downloads placed as they arrive, against the test server with a held
// download, a real "syncclient.db", real folders and the fake clock:
// - the files of a delta already fetched are in the sync folder, with their
//   records stored, while one download is still held (on a disk with room
//   to spare they are placed a batch at a time while slots are awaited, and
//   all once the last downloads run); each file has one download entry, and
//   a restart moves nothing;
// - a local file changed since its record is kept and the server's version
//   goes beside it when it arrives, before the apply step;
// - a delta three times the free space of a small disk: what fits is placed
//   before the apply step with the staging folder never above the pool,
//   the rest once there is room;
// - a staging folder on a small disk of its own: each placed file gives its
//   room back, so a delta three times its size arrives in one pass.
#include "LocalPassTestSupport.h"
#include "common/EventLimit.h"
#include "common/SmallDisk.h"

#include "ErrorCodes.h"
#include "FSConflictName.h"
#include "FSFolderMarker.h"
#include "FSHeldRecords.h"
#include "RoutesDownloadHold.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Sync;

namespace {

const int POOL = 3;

// Regular files below folder, at any depth; 0 when it is not there. Files
// may come and go while it is read.
int filesBelow(const std::string& folder) {
    int count = 0;
    try {
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
            try {
                if (it->isLink())
                    continue;
                if (it->isDirectory())
                    count += filesBelow(it->path());
                else if (it->isFile())
                    ++count;
            } catch (const Poco::Exception&) {
            }
        }
    } catch (const Poco::Exception&) {
    }
    return count;
}

// Waits for done, bounded by the event limit; answers done().
bool waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + EVENT_LIMIT;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

class PlacedAsTheyArrive : public sendtest::LocalPassFixture {
protected:
    void TearDown() override {
        testfe::setPostHook({});
        holds().releaseAll();
        sendtest::LocalPassFixture::TearDown();
    }
    testsrv::DownloadHolds& holds() { return *testsrv::downloadHolds(server()); }
    std::string staging() const { return m_dataDir->path() + "/.cache"; }
    std::vector<std::string> namesHere(const std::string& relative) {
        std::vector<std::string> names;
        try {
            names = namesIn(relative);
        } catch (const Poco::Exception&) {
        }
        return names;
    }
    // Samples the staging folder each time a download ends; the most seen.
    void sampleStaging() {
        const std::string folder = staging();
        std::atomic<int>* most = &m_mostStaged;
        testfe::setPostHook([folder, most](const testfe::PostedEvent& e) {
            if (e.type != STOP_TRANSIT)
                return;
            const int now = filesBelow(folder);
            int seen = most->load();
            while (now > seen && !most->compare_exchange_weak(seen, now)) {
            }
        });
    }
    std::size_t entriesOf(FSActivity::Type type) {
        FSActivityList list;
        m_db->activityCollectionGet(list, type);
        return list.size();
    }

    std::atomic<int> m_mostStaged{0};
};

TEST_F(PlacedAsTheyArrive, FetchedFilesArePlacedWhileOneIsStillFetched) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender({{"maxthreads", std::to_string(POOL)}});
    const int files = 12;
    for (int i = 0; i < files; ++i)
        model().write("/alice/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    model().write("/alice/slow.txt", "fetched last");
    holds().hold("/alice/slow.txt");
    sampleStaging();
    scanNow(*worker);
    std::thread pass([&worker] { worker->runSyncCycle(); });

    const bool placed = waitFor([&] {
        if (holds().waiting("/alice/slow.txt") != 1)
            return false;
        for (int i = 0; i < files; ++i) {
            const std::string path = local("f" + std::to_string(i) + ".txt");
            if (!exists(path) || contentOf(path) != "file " + std::to_string(i))
                return false;
        }
        return true;
    });
    EXPECT_TRUE(placed);
    EXPECT_FALSE(exists(local("slow.txt")));
    // Their records are stored already: a process ended now knows them.
    EXPECT_TRUE(waitFor([&] {
        for (int i = 0; i < files; ++i) {
            if (!m_db->getFSSyncRecordFromLocalFullPath("My Files/f" + std::to_string(i) + ".txt"))
                return false;
        }
        return true;
    }));
    EXPECT_LE(filesBelow(staging()), 1);
    holds().release("/alice/slow.txt");
    pass.join();
    testfe::setPostHook({});

    EXPECT_EQ("fetched last", contentOf(local("slow.txt")));
    EXPECT_FALSE(exists(staging() + "/My Files"));
    EXPECT_GE(m_mostStaged.load(), 1);
    EXPECT_EQ(static_cast<std::size_t>(files + 1), entriesOf(FSActivity::TYPE_DOWNLOAD));
    EXPECT_EQ(0u, heldCount());
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    worker.reset();
    expectQuietAfterRestart("f3.txt", "file 3");
}

// The state check of the apply step holds for a file placed as it arrives:
// a local file changed since its record stays, the server's version is
// kept beside it, and that before the apply step begins.
TEST_F(PlacedAsTheyArrive, ALocalFileChangedSinceItsRecordIsKeptBesideTheArrivingVersion) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender({{"maxthreads", std::to_string(POOL)}});
    model().write("/alice/c.txt", "synced");
    cycle(*worker);
    ASSERT_EQ("synced", contentOf(local("c.txt")));
    writeText(local("c.txt"), "the user's edit");
    model().write("/alice/c.txt", "the server's edit");
    std::vector<std::string> atApply;
    testfe::setPostHook([this, &atApply](const testfe::PostedEvent& e) {
        if (e.type == START_RT && e.text == "Processing Changes" && atApply.empty())
            atApply = namesHere("");
    });
    worker->runSyncCycle();
    testfe::setPostHook({});

    ASSERT_EQ(2u, atApply.size()) << ::testing::PrintToString(atApply);
    const std::vector<std::string> names = namesIn("");
    ASSERT_EQ(2u, names.size()) << ::testing::PrintToString(names);
    EXPECT_EQ("the user's edit", contentOf(local("c.txt")));
    const std::string copy = names[0] == "c.txt" ? names[1] : names[0];
    EXPECT_NE(std::string::npos, copy.find(CONFLICT_MARKER)) << copy;
    EXPECT_EQ("the server's edit", contentOf(local(copy)));
    EXPECT_EQ(1u, entriesOf(FSActivity::TYPE_CONFLICT));
}

// A delta three times the free space of the sync folder's disk: what fits
// is in place before the apply step, the staging folder never holds more
// than the pool fetches, the rest waits without being fetched and comes
// once there is room; the user is told once.
TEST_F(PlacedAsTheyArrive, ADeltaThreeTimesTheFreeSpacePlacesWhatFitsAsItArrives) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender({{"maxthreads", std::to_string(POOL)}});
    std::string why;
    std::unique_ptr<smalldisk::SmallDisk> disk = smallDiskOverMyFiles("2m", why);
    if (!disk)
        GTEST_SKIP() << why;
    const std::string content(256 * 1024, 'd');
    for (int i = 0; i < 24; ++i)
        model().write("/alice/d" + std::to_string(10 + i) + ".bin", content);
    testfe::clearPostedEvents();
    sampleStaging();
    const std::string folder = local("");
    std::atomic<int> placedAtApply{-1};
    testfe::setPostHook([this, folder, &placedAtApply](const testfe::PostedEvent& e) {
        if (e.type == STOP_TRANSIT) {
            const int now = filesBelow(staging());
            int seen = m_mostStaged.load();
            while (now > seen && !m_mostStaged.compare_exchange_weak(seen, now)) {
            }
        }
        if (e.type == START_RT && e.text == "Processing Changes" && placedAtApply.load() < 0)
            placedAtApply = static_cast<int>(namesHere("").size());
    });

    cycle(*worker);
    testfe::setPostHook({});
    const std::size_t placed = namesIn("").size();
    EXPECT_GE(placed, 4u);
    EXPECT_LT(placed, 8u);
    EXPECT_EQ(static_cast<int>(placed), placedAtApply.load());
    for (const std::string& name : namesIn(""))
        EXPECT_EQ(content, contentOf(local(name))) << name;
    EXPECT_LE(m_mostStaged.load(), POOL);
    EXPECT_EQ(24u - placed, heldCount());
    EXPECT_FALSE(exists(staging() + "/My Files"));

    ASSERT_TRUE(disk->resize("16m"));
    afterPause();
    worker->runSyncCycle();
    EXPECT_EQ(24u, namesIn("").size());
    EXPECT_EQ(0u, heldCount());
    const std::string told = DownloadDiskFullErrorCode().getCode() + ": ";
    int diskFull = 0;
    for (const std::string& notice : notices())
        diskFull += notice.compare(0, told.size(), told) == 0 ? 1 : 0;
    EXPECT_EQ(1, diskFull);
}

// The staging folder on a small disk of its own, the sync folder on
// another with room: each download placed gives its staging room back, so
// a delta three times the staging disk's free space arrives whole in one
// pass, and nothing waits for room.
TEST_F(PlacedAsTheyArrive, RoomInTheStagingFolderIsFreedAsSoonAsAFileIsPlaced) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender({{"maxthreads", std::to_string(POOL)}});
    Poco::File(staging()).createDirectories();
    smalldisk::SmallDisk disk(staging(), "2m");
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    const std::string content(256 * 1024, 's');
    for (int i = 0; i < 24; ++i)
        model().write("/alice/s" + std::to_string(10 + i) + ".bin", content);
    testfe::clearPostedEvents();
    sampleStaging();
    cycle(*worker);
    testfe::setPostHook({});
    const std::vector<std::string> names = namesIn("");
    EXPECT_EQ(24u, names.size());
    for (const std::string& name : names)
        EXPECT_EQ(content, contentOf(local(name))) << name;
    EXPECT_EQ(0u, heldCount());
    EXPECT_LE(m_mostStaged.load(), POOL);
    const std::string told = DownloadDiskFullErrorCode().getCode() + ": ";
    for (const std::string& notice : notices())
        EXPECT_NE(0, notice.compare(0, told.size(), told)) << notice;
}

} // namespace
