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

#include "ErrorCodes.h"
#include "FSFolderMarker.h"
#include "FSHeldRecords.h"
#include "Routes.h"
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
    std::string onServer(const std::string& path) {
        const std::string store = server().storePath(path);
        return exists(store) ? contentOf(store) : std::string();
    }
    static std::vector<std::string> namesIn(const std::string& folder) {
        std::vector<std::string> names;
        // The folder's marker is the engine's own, never a synced item.
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
            if (it.name() != Orvane::Sync::FOLDER_MARKER_NAME)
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

// Files a local pass sent are the worker's own until a pass applied their
// records: when the server pass after the upload fails (its delta request
// answers 500), the next pass does not fetch them back.
TEST_F(HeldAlone, FilesJustSentAreNotFetchedBackAfterAFailedPass) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    writeText(local("sent.txt"), "sent from here");
    testsrv::TestServer* srv = &server();
    testfe::setPostHook([srv](const testfe::PostedEvent& e) {
        if (e.type == STOP_TRANSIT && e.text == "sent.txt" && e.value == 0)
            srv->route("/app/sync/getsyncdelta", [](testsrv::TestServer&, const testsrv::Request&,
                                                    testsrv::Response& resp) {
                resp.status = 500;
                resp.body = "down for a moment";
            });
    });
    cycle(*worker);
    testfe::setPostHook({});
    ASSERT_EQ("sent from here", onServer("/alice/sent.txt"));
    testsrv::installSyncRoutes(server());
    worker->runSyncCycle();
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    EXPECT_EQ(0, faults().served("/alice/sent.txt"));
    EXPECT_EQ("sent from here", contentOf(local("sent.txt")));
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
    testfe::clearPostedEvents();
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
    // Told once, naming the folder.
    std::vector<std::string> told;
    for (const std::string& notice : notices()) {
        if (notice.compare(0, FSWorker::REFUSED_WRITES_TEXT.size(), FSWorker::REFUSED_WRITES_TEXT) == 0)
            told.push_back(notice);
    }
    ASSERT_EQ(1u, told.size()) << ::testing::PrintToString(notices());
    EXPECT_NE(std::string::npos, told[0].find(local("ro"))) << told[0];

    ASSERT_EQ(0, ::chmod(local("ro").c_str(), 0755));
    afterPause();
    cycle(*worker);
    EXPECT_EQ("second, longer", contentOf(local("ro/a.txt")));
    EXPECT_EQ(0u, heldCount());
    EXPECT_EQ("second, longer", onServer("/alice/ro/a.txt"));
}

// A conflict copy of a server version that no longer fits on the sync
// folder's disk when it is written: the partial copy goes at once (the scan passes its name
// over and it would hold the space for ever), the user's file stays, the
// record waits, and arrives beside it once there is room.
TEST_F(HeldAlone, AConflictCopyThatDoesNotFitLeavesNoPartialCopy) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    Poco::File(local("small")).createDirectories();
    smalldisk::SmallDisk disk(local("small"), "1m");
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    model().write("/alice/small/c.txt", "synced");
    cycle(*worker);
    ASSERT_EQ("synced", contentOf(local("small/c.txt")));
    // Both sides change; the server's version fits when it is fetched, and
    // no longer once it is to be written (the disk filled as its download
    // ended, before it is placed).
    writeText(local("small/c.txt"), "the user's edit");
    model().write("/alice/small/c.txt", std::string(300 * 1024, 's'));
    const std::string filler = local("small/filler.bin");
    testfe::setPostHook([filler](const testfe::PostedEvent& e) {
        if (e.type == STOP_TRANSIT && e.text == "c.txt" && e.value == 0 && !Poco::File(filler).exists())
            writeText(filler, std::string(800 * 1024, 'f'));
    });
    worker->runSyncCycle();
    testfe::setPostHook({});
    ASSERT_TRUE(exists(filler));
    Poco::File(filler).remove();
    EXPECT_EQ("the user's edit", contentOf(local("small/c.txt")));
    EXPECT_EQ(std::vector<std::string>{"c.txt"}, namesIn(local("small")));
    EXPECT_EQ(1u, heldCount());

    ASSERT_TRUE(disk.resize("4m"));
    afterPause();
    worker->runSyncCycle();
    EXPECT_EQ("the user's edit", contentOf(local("small/c.txt")));
    const std::vector<std::string> names = namesIn(local("small"));
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(std::string(300 * 1024, 's'), contentOf(local("small/" + names[0])));
    EXPECT_EQ(0u, heldCount());
}

// A sync folder on a small disk and a delta three times its free space:
// what fits is placed in the first pass, a local file goes up in the same
// cycle, the rest waits without being fetched again, the staging folder
// keeps nothing, the user is told once; once there is room the rest is
// placed and the end of the wait is told once.
TEST_F(HeldAlone, ADeltaLargerThanTheDiskFillsWhatFitsAndTheRestWaitsForRoom) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    std::string why;
    std::unique_ptr<smalldisk::SmallDisk> disk = smallDiskOverMyFiles("2m", why);
    if (!disk)
        GTEST_SKIP() << why;
    const std::string content(256 * 1024, 'd');
    for (int i = 0; i < 24; ++i)
        model().write("/alice/d" + std::to_string(10 + i) + ".bin", content);
    writeText(local("local.txt"), "sent meanwhile");
    testfe::clearPostedEvents();

    cycle(*worker);
    const std::vector<std::string> first = namesIn(local(""));
    const std::size_t placed = first.size() - 1;
    EXPECT_GE(placed, 4u);
    EXPECT_LT(placed, 8u);
    for (const std::string& name : first)
        EXPECT_EQ(name == "local.txt" ? std::string("sent meanwhile") : content, contentOf(local(name))) << name;
    EXPECT_EQ("sent meanwhile", onServer("/alice/local.txt"));
    EXPECT_EQ(24u - placed, heldCount());
    EXPECT_FALSE(exists(m_dataDir->path() + "/.cache/My Files"));
    std::size_t fetched = 0;
    for (int i = 0; i < 24; ++i)
        fetched += static_cast<std::size_t>(faults().served("/alice/d" + std::to_string(10 + i) + ".bin"));
    EXPECT_EQ(placed, fetched);

    // Further passes while the disk stays full fetch nothing and tell nothing new.
    for (int pass = 0; pass < 2; ++pass) {
        afterPause();
        worker->runSyncCycle();
    }
    std::size_t fetchedLater = 0;
    for (int i = 0; i < 24; ++i)
        fetchedLater += static_cast<std::size_t>(faults().served("/alice/d" + std::to_string(10 + i) + ".bin"));
    EXPECT_EQ(fetched, fetchedLater);

    ASSERT_TRUE(disk->resize("16m"));
    afterPause();
    worker->runSyncCycle();
    EXPECT_EQ(25u, namesIn(local("")).size());
    EXPECT_EQ(0u, heldCount());
    const std::string told = DownloadDiskFullErrorCode().getCode() + ": ";
    int diskFull = 0;
    int roomAgain = 0;
    for (const std::string& notice : notices()) {
        diskFull += notice.compare(0, told.size(), told) == 0 ? 1 : 0;
        roomAgain += notice == FSWorker::DISK_ROOM_AGAIN_TEXT + "|0" ? 1 : 0;
    }
    EXPECT_EQ(1, diskFull);
    EXPECT_EQ(1, roomAgain);
}

} // namespace
