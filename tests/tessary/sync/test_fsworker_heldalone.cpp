// One server record that cannot be applied waits alone, against the test
// server with its download faults, a real "syncclient.db", real folders and
// the fake clock, in whole cycles (scan, server pass, local pass):
// - downloads answered 404 and 500 hold back only their records: every other
//   file of the delta is placed and a local file goes up in the same cycle;
//   the two are not fetched again before their pause is over, and arrive
//   once served;
// - an update into a local folder without write permission is held without
//   being fetched at every pass;
// - a conflict copy that cannot be written whole on a full disk leaves no
//   partial copy behind, and its record waits.
#include "LocalPassTestSupport.h"
#include "common/SmallDisk.h"

#include "FSHeldRecords.h"
#include "RoutesDownloadFaults.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

using namespace Orvane::Sync;

namespace {

class HeldAlone : public sendtest::LocalPassFixture {
protected:
    testsrv::DownloadFaults& faults() { return *testsrv::downloadFaults(server()); }
    std::size_t heldCount() { return m_db->getConfigValues(FSHeldRecords::HELD_SECTION).size(); }
    void afterPause() { m_clock->advance(FSHeldRecords::LONGEST_PAUSE_SECS * workertest::SECOND); }
    std::string onServer(const std::string& path) {
        const std::string store = server().storePath(path);
        return exists(store) ? contentOf(store) : std::string();
    }
    static std::vector<std::string> namesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
            names.push_back(it.name());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(HeldAlone, DownloadsAnswering404And500HoldOnlyThemselvesAndArriveOnceServed) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    for (int i = 0; i < 20; ++i)
        model().write("/alice/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    model().write("/alice/missing.txt", "served late");
    model().write("/alice/broken.txt", "served later");
    faults().set("/alice/missing.txt", 404);
    faults().set("/alice/broken.txt", 500);
    writeText(local("local.txt"), "made here");

    cycle(*worker);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ("file " + std::to_string(i), contentOf(local("f" + std::to_string(i) + ".txt"))) << i;
    EXPECT_EQ("made here", onServer("/alice/local.txt"));
    EXPECT_FALSE(exists(local("missing.txt")));
    EXPECT_FALSE(exists(local("broken.txt")));
    EXPECT_EQ(2u, heldCount());
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    EXPECT_EQ(1, faults().faulted("/alice/missing.txt"));
    EXPECT_EQ(1, faults().faulted("/alice/broken.txt"));
    // The staging folder keeps nothing of the pass.
    EXPECT_FALSE(exists(m_dataDir->path() + "/.cache/My Files"));
    // Nothing just uploaded came down again.
    EXPECT_EQ(0, faults().served("/alice/local.txt"));

    // Still failing, before the pause is over: not asked again; another
    // server change and another local file go through meanwhile.
    model().write("/alice/g.txt", "more");
    writeText(local("local2.txt"), "also here");
    cycle(*worker);
    EXPECT_EQ("more", contentOf(local("g.txt")));
    EXPECT_EQ("also here", onServer("/alice/local2.txt"));
    EXPECT_EQ(1, faults().faulted("/alice/missing.txt"));
    EXPECT_EQ(2u, heldCount());

    // After the pause, one is served and the other still fails.
    faults().set("/alice/missing.txt", 0);
    afterPause();
    cycle(*worker);
    EXPECT_EQ("served late", contentOf(local("missing.txt")));
    EXPECT_FALSE(exists(local("broken.txt")));
    EXPECT_EQ(2, faults().faulted("/alice/broken.txt"));
    EXPECT_EQ(1u, heldCount());

    // A worker started afresh (a restart) still knows the waiting one, and
    // places it once it is served.
    worker.reset();
    faults().clear();
    worker = makeSender();
    afterPause();
    cycle(*worker);
    EXPECT_EQ("served later", contentOf(local("broken.txt")));
    EXPECT_EQ(0u, heldCount());
    EXPECT_EQ(1, faults().served("/alice/missing.txt"));
    EXPECT_EQ(1, faults().served("/alice/broken.txt"));
    // Nothing of what arrived went back up.
    EXPECT_EQ((std::vector<std::string>{"broken.txt", "f0.txt", "f1.txt", "f10.txt", "f11.txt", "f12.txt", "f13.txt",
                                        "f14.txt", "f15.txt", "f16.txt", "f17.txt", "f18.txt", "f19.txt", "f2.txt",
                                        "f3.txt", "f4.txt", "f5.txt", "f6.txt", "f7.txt", "f8.txt", "f9.txt", "g.txt",
                                        "local.txt", "local2.txt", "missing.txt"}),
              namesIn(local("")));
}

// A later server record of a held item replaces it: deleted on the server
// while it waits, it ends and nothing of it arrives.
TEST_F(HeldAlone, AServerDeleteEndsAWaitingRecord) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/gone.txt", "never here");
    faults().set("/alice/gone.txt", 500);
    cycle(*worker);
    EXPECT_EQ(1u, heldCount());
    model().remove("/alice/gone.txt");
    faults().clear();
    afterPause();
    cycle(*worker);
    EXPECT_EQ(0u, heldCount());
    EXPECT_FALSE(exists(local("gone.txt")));
    EXPECT_EQ(0, faults().served("/alice/gone.txt"));
}

// An update into a local folder that refuses writes (0555) waits alone and
// is not fetched at every pass: over five passes, each after the pause, it
// is fetched at most once; the rest of each delta arrives. Once the folder
// takes writes again, it arrives.
TEST_F(HeldAlone, AnUpdateIntoAReadOnlyFolderIsNotFetchedAtEveryPass) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/ro/a.txt", "first");
    cycle(*worker);
    ASSERT_EQ("first", contentOf(local("ro/a.txt")));
    model().write("/alice/ro/a.txt", "second, longer");
    ASSERT_EQ(0, ::chmod(local("ro").c_str(), 0555));
    const int before = faults().served("/alice/ro/a.txt");
    for (int pass = 0; pass < 5; ++pass) {
        SCOPED_TRACE(pass);
        model().write("/alice/other" + std::to_string(pass) + ".txt", "other");
        afterPause();
        cycle(*worker);
        EXPECT_EQ("other", contentOf(local("other" + std::to_string(pass) + ".txt")));
        EXPECT_EQ("first", contentOf(local("ro/a.txt")));
        EXPECT_EQ(1u, heldCount());
    }
    EXPECT_LE(faults().served("/alice/ro/a.txt") - before, 1);
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, namesIn(local("ro")));

    ASSERT_EQ(0, ::chmod(local("ro").c_str(), 0755));
    afterPause();
    cycle(*worker);
    EXPECT_EQ("second, longer", contentOf(local("ro/a.txt")));
    EXPECT_EQ(0u, heldCount());
    EXPECT_EQ("second, longer", onServer("/alice/ro/a.txt"));
}

// A conflict copy of a server version that does not fit on the sync
// folder's disk: the partial copy goes at once (the scan passes its name
// over and it would hold the space for ever), the user's file stays, the
// record waits, and arrives beside it once there is room.
TEST_F(HeldAlone, AConflictCopyThatDoesNotFitLeavesNoPartialCopy) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    Poco::File(local("small")).createDirectories();
    smalldisk::SmallDisk disk(local("small"), "256k");
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    model().write("/alice/small/c.txt", "synced");
    cycle(*worker);
    ASSERT_EQ("synced", contentOf(local("small/c.txt")));
    // Both sides change: the server's version is far larger than the disk.
    writeText(local("small/c.txt"), "the user's edit");
    model().write("/alice/small/c.txt", std::string(1024 * 1024, 's'));
    worker->runSyncCycle();
    EXPECT_EQ("the user's edit", contentOf(local("small/c.txt")));
    EXPECT_EQ(std::vector<std::string>{"c.txt"}, namesIn(local("small")));
    EXPECT_EQ(1u, heldCount());

    ASSERT_TRUE(disk.resize("4m"));
    afterPause();
    worker->runSyncCycle();
    EXPECT_EQ("the user's edit", contentOf(local("small/c.txt")));
    const std::vector<std::string> names = namesIn(local("small"));
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(std::string(1024 * 1024, 's'), contentOf(local("small/" + names[0])));
    EXPECT_EQ(0u, heldCount());
}

} // namespace
