// The count of a marked sync folder rises before a pass changes the folder,
// so that a backup taken before that change and put back into the very
// folder ("rsync -a --delete" does: the folder itself stays, its content and
// marker are replaced) holds an older count and is taken up as a copy:
// merged, nothing deleted on the server, no version lost. The real worker
// against the test server, with a real "syncclient.db" and real folders:
// - put back while a held download keeps the pass that placed another
//   device's new file open;
// - taken while a held download keeps a pass open after some files were
//   placed, and put back after that pass ended: the count rose again when
//   the pass ended, so the backup is older than the folder;
// - put back right after the local pass sent an edit and a new file, the
//   worker then going on (as when the program was paused) or started anew
//   (as when it was stopped);
// - put back after a process was ended during a rise (the rise named in
//   the database, the marker written, the count not stored): the next
//   start finishes the rise;
// - passes that change nothing do not write the marker.
#include "LocalPassTestSupport.h"
#include "common/EventLimit.h"

#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "RoutesDownloadHold.h"
#include "TempDir.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace Orvane::Sync;

namespace {

// Waits for done, bounded by the event limit; answers done().
bool waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + EVENT_LIMIT;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

FolderMarker markerOf(const std::string& folder) {
    FolderMarker marker;
    std::string error;
    EXPECT_EQ(MarkerRead::Read, readFolderMarker(folder, marker, error)) << folder << ": " << error;
    return marker;
}

std::uint64_t inodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

std::size_t noticesOf(const char* prefix) {
    std::size_t n = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        n += e.type == SHOW_NOTIFICATION && e.text.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

} // namespace

// A worker whose guard check and local pass the test calls one by one.
class CountWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    using FSWorker::guardFolders;
};

class FolderCount : public sendtest::LocalPassFixture {
protected:
    void SetUp() override {
        sendtest::LocalPassFixture::SetUp();
        m_backups = std::make_unique<testsrv::TempDir>("backup");
    }
    void TearDown() override {
        holds().releaseAll();
        sendtest::LocalPassFixture::TearDown();
    }
    testsrv::DownloadHolds& holds() { return *testsrv::downloadHolds(server()); }

    // A signed-in worker whose first server pass has run; its transfer
    // pool runs a held download beside others.
    std::unique_ptr<CountWorker> makeCounter() {
        set("maxthreads", "3");
        auto worker = std::make_unique<CountWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, "Network", "", "");
        EXPECT_TRUE(worker->signIn());
        worker->beginRun();
        EXPECT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        return worker;
    }

    std::string myFiles() const { return m_syncDir->path() + "/My Files"; }

    // A backup of "My Files" as "cp -a" takes it: times, modes and marker.
    std::string backUp() {
        const std::string backup = m_backups->path() + "/My Files";
        EXPECT_EQ(0, std::system(("cp -a '" + myFiles() + "' '" + backup + "'").c_str()));
        return backup;
    }
    // The backup put back into the very folder, as "rsync -a --delete
    // backup/ folder/" does: the folder stays (the same inode), everything
    // in it is replaced by the backup's.
    void putBack(const std::string& backup) {
        const std::uint64_t inode = inodeOf(myFiles());
        std::vector<std::string> names;
        for (Poco::DirectoryIterator it(myFiles()), end; it != end; ++it)
            names.push_back(it.path().toString());
        for (const std::string& name : names)
            Poco::File(name).remove(true);
        ASSERT_EQ(0, std::system(("cp -a '" + backup + "/.' '" + myFiles() + "'").c_str()));
        ASSERT_EQ(inode, inodeOf(myFiles()));
    }

    std::uint64_t storedCount(const std::string& key) {
        FolderIdentity identity;
        EXPECT_TRUE(decodeFolderIdentity(m_db->getConfigValue(FOLDER_IDENTITY_SECTION, key, ""), identity)) << key;
        return identity.count;
    }

    // The contents of the files in "My Files" (conflict copies included).
    std::vector<std::string> localContents() {
        std::vector<std::string> contents;
        for (const std::string& name : namesIn(""))
            contents.push_back(contentOf(local(name)));
        return contents;
    }
    bool heldLocally(const std::string& content) {
        for (const std::string& text : localContents()) {
            if (text == content)
                return true;
        }
        return false;
    }

    std::unique_ptr<testsrv::TempDir> m_backups;
};

// Another device's new file is placed while a second download of the same
// pass is held; the backup taken before the pass is put back meanwhile. The
// count rose before the first file was placed, so the folder put back holds
// an older count: it is taken up as a copy and the new file comes down
// again instead of being deleted on the server.
TEST_F(FolderCount, ABackupPutBackWhileAHeldDownloadKeepsThePassOpenIsACopy) {
    std::unique_ptr<CountWorker> worker = makeCounter();
    syncServerFiles(*worker, {"f1.txt"}, "one");
    const std::string backup = backUp();
    const std::uint64_t before = storedCount("/alice");

    model().write("/alice/new.txt", "from another device");
    model().write("/alice/slow.txt", "slow to arrive");
    holds().hold("/alice/slow.txt");
    scanNow(*worker);
    std::thread pass([&worker] { worker->runSyncCycle(); });
    const bool placed = waitFor([&] { return holds().waiting("/alice/slow.txt") == 1 && exists(local("new.txt")); });
    if (placed) {
        // Raised once for the pass, before the file was placed.
        EXPECT_EQ(before + 1, storedCount("/alice"));
        EXPECT_EQ(before + 1, markerOf(myFiles()).count);
        putBack(backup);
    }
    holds().release("/alice/slow.txt");
    pass.join();
    ASSERT_TRUE(placed);
    // Not for each file; and not again when the pass ended, as the folder
    // then held the backup's older count: it is not the marked one.
    EXPECT_EQ(before + 1, storedCount("/alice"));
    EXPECT_EQ(before, markerOf(myFiles()).count);

    testfe::clearPostedEvents();
    cycle(*worker);
    cycle(*worker);
    EXPECT_EQ(1u, noticesOf(FOLDER_COPY_NOTICE));
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ("from another device", server().readFile("/alice/new.txt"));
    EXPECT_EQ("slow to arrive", server().readFile("/alice/slow.txt"));
    EXPECT_EQ("one", server().readFile("/alice/f1.txt"));
    EXPECT_EQ("from another device", contentOf(local("new.txt")));
    EXPECT_EQ("slow to arrive", contentOf(local("slow.txt")));
    EXPECT_EQ("one", contentOf(local("f1.txt")));
}

// An edit and a new file are sent; the backup taken before is put back
// right after the local pass. The count rose before anything was sent, so
// the folder put back is a copy, whether the worker goes on with its next
// server pass (as after a pause) or starts anew (as after a stop): the new
// file is not deleted on the server, the older version is not sent over
// the newer, and both versions are kept here.
TEST_F(FolderCount, ABackupPutBackRightAfterAnUploadIsACopy) {
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "the worker stopped after the upload" : "the worker going on after the upload");
        const std::string name = restarted ? "f-2.txt" : "f-1.txt";
        const std::string added = restarted ? "new-2.txt" : "new-1.txt";
        std::unique_ptr<CountWorker> worker = makeCounter();
        syncServerFiles(*worker, {name}, "older version");
        const std::string backup = backUp();
        const std::uint64_t before = storedCount("/alice");
        const std::size_t deletesBefore = deletes();

        writeText(local(name), "newer version, edited here");
        writeText(local(added), "made here");
        scanNow(*worker);
        ASSERT_TRUE(worker->doSyncFromServer());
        ASSERT_TRUE(worker->guardFolders());
        worker->doSyncToServer();
        ASSERT_EQ("newer version, edited here", server().readFile("/alice/" + name));
        ASSERT_EQ("made here", server().readFile("/alice/" + added));
        // Before the first send, and when the local pass ended.
        EXPECT_EQ(before + 2, storedCount("/alice"));

        testfe::clearPostedEvents();
        if (restarted) {
            worker.reset();
            putBack(backup);
            worker = makeCounter();
        } else {
            putBack(backup);
            worker->doSyncFromServer();
        }
        cycle(*worker);
        cycle(*worker);
        EXPECT_EQ(1u, noticesOf(FOLDER_COPY_NOTICE));
        EXPECT_EQ(deletesBefore, deletes());
        EXPECT_EQ("newer version, edited here", server().readFile("/alice/" + name));
        EXPECT_EQ("made here", server().readFile("/alice/" + added));
        EXPECT_EQ("made here", contentOf(local(added)));
        EXPECT_TRUE(heldLocally("newer version, edited here"));
        EXPECT_TRUE(heldLocally("older version"));
        // The backup of this round goes, so that the next one is taken anew.
        Poco::File(backup).remove(true);
    }
}

// A process ended during a rise: the database names the rise, the marker
// holds the new count, the database's count is the old one. The next start
// finishes the rise (the folder is no copy) and syncs on; a backup taken
// before the rise and put back later is a copy, and the file placed since
// is not deleted on the server.
TEST_F(FolderCount, AStartAfterAKillDuringARiseFinishesIt) {
    std::unique_ptr<CountWorker> worker = makeCounter();
    syncServerFiles(*worker, {"f1.txt"}, "one");
    const std::string backup = backUp();
    const std::uint64_t before = storedCount("/alice");
    worker.reset();
    FolderIdentity identity;
    ASSERT_TRUE(decodeFolderIdentity(m_db->getConfigValue(FOLDER_IDENTITY_SECTION, "/alice", ""), identity));
    identity.rising = before + 1;
    m_db->setConfigValue(FOLDER_IDENTITY_SECTION, "/alice", encodeFolderIdentity(identity));
    FolderMarker marker = markerOf(myFiles());
    marker.count += 1;
    std::string error;
    ASSERT_TRUE(writeFolderMarker(myFiles(), marker, error)) << error;

    testfe::clearPostedEvents();
    model().write("/alice/new.txt", "from another device");
    worker = makeCounter();
    EXPECT_EQ(0u, noticesOf(FOLDER_COPY_NOTICE));
    EXPECT_EQ("from another device", contentOf(local("new.txt")));
    // The rise finished at the check, and the pass that placed the file
    // raised the count before placing it and when it ended.
    EXPECT_EQ(before + 3, storedCount("/alice"));
    EXPECT_EQ(before + 3, markerOf(myFiles()).count);

    putBack(backup);
    cycle(*worker);
    cycle(*worker);
    EXPECT_EQ(1u, noticesOf(FOLDER_COPY_NOTICE));
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ("from another device", server().readFile("/alice/new.txt"));
    EXPECT_EQ("from another device", contentOf(local("new.txt")));
    EXPECT_EQ("one", contentOf(local("f1.txt")));
}

// Passes and scans that change nothing leave the marker alone: the same
// count, the same file (a written marker is a new file).
TEST_F(FolderCount, PassesThatChangeNothingDoNotWriteTheMarker) {
    std::unique_ptr<CountWorker> worker = makeCounter();
    syncServerFiles(*worker, {"f1.txt"}, "one");
    const std::uint64_t count = markerOf(myFiles()).count;
    const std::uint64_t rootCount = markerOf(m_syncDir->path()).count;
    const std::uint64_t file = inodeOf(myFiles() + "/" + FOLDER_MARKER_NAME);
    const std::uint64_t rootFile = inodeOf(m_syncDir->path() + "/" + FOLDER_MARKER_NAME);
    for (int pass = 0; pass < 3; ++pass) {
        cycle(*worker);
        ASSERT_TRUE(worker->doSyncFromServer());
    }
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(count, markerOf(myFiles()).count);
    EXPECT_EQ(rootCount, markerOf(m_syncDir->path()).count);
    EXPECT_EQ(file, inodeOf(myFiles() + "/" + FOLDER_MARKER_NAME));
    EXPECT_EQ(rootFile, inodeOf(m_syncDir->path() + "/" + FOLDER_MARKER_NAME));
    // A pass that changes the folder raises both counts before its first
    // change and when it ends.
    model().write("/alice/f2.txt", "two");
    ASSERT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(count + 2, markerOf(myFiles()).count);
    EXPECT_EQ(rootCount + 2, markerOf(m_syncDir->path()).count);
    EXPECT_EQ(count + 2, storedCount("/alice"));
    EXPECT_EQ(rootCount + 2, storedCount(FOLDER_ID_ROOT));
}

// A backup taken in the middle of a pass: another device's new files are
// placed while a download of the same pass is held, the backup is taken
// then (it holds the files placed so far and the count the pass raised
// before its first change), and it is put back after the pass ended. With
// the default settings (the delete hold at 10 %) and with the hold off:
// the folder put back is a copy, nothing is deleted on the server, and the
// file placed after the backup comes down again.
TEST_F(FolderCount, ABackupTakenInTheMiddleOfAPassAndPutBackAfterItIsACopy) {
    for (const bool holdOff : {false, true}) {
        SCOPED_TRACE(holdOff ? "the delete hold off" : "the default delete hold");
        const std::string tag = holdOff ? "-b" : "-a";
        if (holdOff)
            set("skipdeleteapproval", "1");
        std::unique_ptr<CountWorker> worker = makeCounter();
        std::vector<std::string> names;
        for (int i = 0; i < 20; ++i)
            names.push_back("f" + std::to_string(i) + tag + ".txt");
        syncServerFiles(*worker, names, "synced");
        const std::size_t deletesBefore = deletes();
        const std::string early = "early" + tag + ".txt";
        const std::string slow = "slow" + tag + ".txt";

        model().write("/alice/" + early, "placed before the backup");
        model().write("/alice/" + slow, "placed after the backup");
        holds().hold("/alice/" + slow);
        scanNow(*worker);
        std::thread pass([&worker] { worker->runSyncCycle(); });
        const bool placed =
            waitFor([&] { return holds().waiting("/alice/" + slow) == 1 && exists(local(early)); });
        std::string backup;
        if (placed)
            backup = backUp();
        holds().release("/alice/" + slow);
        pass.join();
        ASSERT_TRUE(placed);
        ASSERT_EQ("placed after the backup", contentOf(local(slow)));

        testfe::clearPostedEvents();
        putBack(backup);
        ASSERT_FALSE(exists(local(slow)));
        for (int i = 0; i < 3; ++i)
            cycle(*worker);
        EXPECT_EQ(1u, noticesOf(FOLDER_COPY_NOTICE));
        EXPECT_EQ(deletesBefore, deletes());
        EXPECT_EQ("placed after the backup", server().readFile("/alice/" + slow));
        EXPECT_EQ("placed before the backup", server().readFile("/alice/" + early));
        EXPECT_EQ("placed after the backup", contentOf(local(slow)));
        EXPECT_EQ("placed before the backup", contentOf(local(early)));
        for (const std::string& name : names)
            EXPECT_EQ("synced", server().readFile("/alice/" + name)) << name;
        Poco::File(backup).remove(true);
    }
}
