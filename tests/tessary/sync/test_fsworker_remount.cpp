// A sync folder on a file system that numbers its files afresh at each mount
// (exFAT through FUSE, tests/common/LoopDisk.h, mounted in the test
// program's own mount namespace), against the test server:
// - the probe of a folder's file numbers: lasting on btrfs and on the
//   machine's own disk, renumbered on exFAT;
// - the folder remounted with the program stopped (a new worker on the same
//   database) and while it runs is the folder it was: nothing is fetched or
//   sent, no conflict copy is made and nothing is taken up as a copy;
// - an edit made on one side only while the disk was away and back goes
//   to the other side, as an edit, not as a conflict;
// - a copy of the folder put at its place, older than the folder, is still
//   taken up as a copy and merged, nothing deleted;
// - a folder merged while conflict copies stand beside its files gets no
//   second copy of bytes one of them holds.
#include "LocalPassTestSupport.h"
#include "common/LoopDisk.h"
#include "common/SshfsDisk.h"

#include "FSConflictName.h"
#include "FSFileNumbers.h"
#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <sys/stat.h>

using namespace Orvane::Sync;
using sendtest::SendWorker;

// Named for this file: the unity build compiles it with its neighbours.
namespace remounttest {

namespace {

std::size_t noticesOf(const char* prefix) {
    std::size_t n = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        n += e.type == SHOW_NOTIFICATION && e.text.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

std::uint64_t inodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

void run(const std::string& command) { ASSERT_EQ(0, std::system(command.c_str())) << command; }

} // namespace

TEST(FileNumbersProbe, LastingOnBtrfsAndTheMachinesDiskRenumberedOnExfat) {
    testsrv::TempDir own("fnown");
    EXPECT_EQ(FileNumbers::Lasting, probeFileNumbers(own.path()));
    EXPECT_FALSE(folderRenumbersFiles(own.path()));
    EXPECT_EQ(FileNumbers::Unknown, probeFileNumbers(own.path() + "/missing"));
    EXPECT_FALSE(folderRenumbersFiles(own.path() + "/missing"));
    for (loopdisk::Kind kind : {loopdisk::Kind::Exfat, loopdisk::Kind::Btrfs}) {
        const bool exfat = kind == loopdisk::Kind::Exfat;
        SCOPED_TRACE(exfat ? "exFAT" : "btrfs");
        testsrv::TempDir images("fnimg");
        testsrv::TempDir mountPoint("fnmnt");
        loopdisk::LoopDisk disk(images.file("disk.img"), mountPoint.path(), kind);
        if (!disk.unavailable().empty())
            GTEST_SKIP() << disk.unavailable();
        const std::string folder = mountPoint.path() + "/Notes";
        ASSERT_TRUE(Poco::File(folder).createDirectory());
        EXPECT_EQ(exfat ? FileNumbers::Renumbered : FileNumbers::Lasting, probeFileNumbers(mountPoint.path()));
        EXPECT_EQ(exfat, folderRenumbersFiles(folder));
    }
}

// The sync root on an exFAT disk; the data folder on the machine's own.
class RemountFixture : public sendtest::LocalPassFixture {
protected:
    bool mountSyncRoot() {
        m_images = std::make_unique<testsrv::TempDir>("rmimg");
        m_disk = std::make_unique<loopdisk::LoopDisk>(m_images->file("disk.img"), m_syncDir->path(),
                                                      loopdisk::Kind::Exfat);
        m_why = m_disk->unavailable();
        m_down = [this] { return m_disk->unmount(); };
        m_up = [this] { return m_disk->mount(); };
        return m_why.empty();
    }
    // The sync root on a network disk instead: a share of the test's mounted
    // through sshfs.
    bool mountShare() {
        m_images = std::make_unique<testsrv::TempDir>("rmshare");
        m_share = std::make_unique<sshfsdisk::SshfsDisk>(m_images->path(), m_syncDir->path());
        m_why = m_share->unavailable();
        m_down = [this] { return m_share->unmount(); };
        m_up = [this] { return m_share->mount(); };
        return m_why.empty();
    }
    void TearDown() override {
        m_disk.reset();
        m_share.reset();
        sendtest::LocalPassFixture::TearDown();
    }

    // Settles as the loop would: whole cycles and a server pass each.
    void settle(SendWorker& worker, int passes = 2) {
        for (int pass = 0; pass < passes; ++pass) {
            cycle(worker);
            ASSERT_TRUE(worker.doSyncFromServer());
        }
    }

    // The disk taken away and brought back; true when "My Files" got
    // another inode by it.
    // The daemon numbers names as it first meets them: the root's marker
    // is met first, then the files of "My Files" in an order that changes
    // at each remount, as any other program's look may come first.
    bool remount() {
        const std::uint64_t before = inodeOf(local(""));
        EXPECT_TRUE(m_down());
        EXPECT_TRUE(m_up());
        inodeOf(m_syncDir->path() + "/" + FOLDER_MARKER_NAME);
        std::vector<std::string> names = namesIn("");
        ++m_remounts;
        for (std::size_t i = 0; i < names.size(); ++i)
            inodeOf(local(names[(i + m_remounts) % names.size()]));
        return inodeOf(local("")) != before;
    }

    // The conflict copies in a local folder below "My Files".
    std::vector<std::string> conflictCopies(const std::string& relative = "") {
        std::vector<std::string> copies;
        for (const std::string& name : namesIn(relative))
            if (name.find(CONFLICT_MARKER) != std::string::npos)
                copies.push_back(name);
        return copies;
    }

    void serverFiles() {
        model().write("/alice/a.txt", "alpha");
        model().write("/alice/b.txt", "bravo, longer");
        model().write("/alice/Docs/c.txt", "charlie");
        model().write("/alice/Docs/Deep/d.txt", "delta delta");
    }

    std::unique_ptr<testsrv::TempDir> m_images;
    std::unique_ptr<loopdisk::LoopDisk> m_disk;
    std::unique_ptr<sshfsdisk::SshfsDisk> m_share;
    // The server's files synced, then rounds of: the worker stopped, the
    // disk mounted again, a new worker on the same databases. Each round
    // fetches, sends and deletes nothing and makes no copy line or conflict
    // copy; the disk shows the files under new numbers at least once.
    void remountsWithTheProgramStopped(int rounds) {
        serverFiles();
        std::unique_ptr<SendWorker> worker = makeSender();
        ASSERT_NO_FATAL_FAILURE(settle(*worker));
        ASSERT_EQ("charlie", contentOf(local("Docs/c.txt")));
        const std::size_t fetched = downloads();
        const std::size_t sent = uploads();
        const std::size_t removed = deletes();
        bool renumbered = false;
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(round);
            worker.reset();
            renumbered = remount() || renumbered;
            worker = makeSender();
            ASSERT_NO_FATAL_FAILURE(settle(*worker));
            EXPECT_EQ(fetched, downloads());
            EXPECT_EQ(sent, uploads());
            EXPECT_EQ(removed, deletes());
            EXPECT_EQ(0u, noticesOf(FOLDER_COPY_NOTICE));
            EXPECT_TRUE(conflictCopies().empty());
            EXPECT_TRUE(conflictCopies("Docs").empty());
        }
        EXPECT_TRUE(renumbered) << "the disk kept the folder's inode at each remount: nothing was shown";
    }

    std::function<bool()> m_down;
    std::function<bool()> m_up;
    std::string m_why;
    std::size_t m_remounts = 0;
};

TEST_F(RemountFixture, RemountWithTheProgramStoppedFetchesAndSendsNothing) {
    if (!mountSyncRoot())
        GTEST_SKIP() << m_why;
    ASSERT_NO_FATAL_FAILURE(remountsWithTheProgramStopped(3));
    EXPECT_EQ("delta delta", contentOf(local("Docs/Deep/d.txt")));
}

TEST_F(RemountFixture, NetworkDiskRemountWithTheProgramStoppedFetchesAndSendsNothing) {
    if (!mountShare())
        GTEST_SKIP() << m_why;
    EXPECT_TRUE(folderRenumbersFiles(m_syncDir->path()));
    ASSERT_NO_FATAL_FAILURE(remountsWithTheProgramStopped(2));
}

TEST_F(RemountFixture, RemountWhileTheProgramRunsFetchesAndSendsNothing) {
    if (!mountSyncRoot())
        GTEST_SKIP() << m_why;
    serverFiles();
    std::unique_ptr<SendWorker> worker = makeSender();
    ASSERT_NO_FATAL_FAILURE(settle(*worker));
    const std::size_t fetched = downloads();
    const std::size_t sent = uploads();
    const std::size_t removed = deletes();
    bool renumbered = false;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        renumbered = remount() || renumbered;
        ASSERT_NO_FATAL_FAILURE(settle(*worker));
        EXPECT_EQ(fetched, downloads());
        EXPECT_EQ(sent, uploads());
        EXPECT_EQ(removed, deletes());
        EXPECT_EQ(0u, noticesOf(FOLDER_COPY_NOTICE));
        EXPECT_TRUE(conflictCopies().empty());
    }
    EXPECT_TRUE(renumbered) << "exFAT kept the folder's inode at each remount: nothing was shown";
}

// Records kept without a content checksum (as a database of an earlier
// version keeps them): the files' new numbers after a remount do not make
// them changed while their size and times are the recorded ones.
TEST_F(RemountFixture, FilesWithNewNumbersAndRecordedSizeAndTimesAreUnchanged) {
    if (!mountSyncRoot())
        GTEST_SKIP() << m_why;
    serverFiles();
    std::unique_ptr<SendWorker> worker = makeSender();
    ASSERT_NO_FATAL_FAILURE(settle(*worker));
    const std::vector<std::string> files = {"a.txt", "b.txt", "Docs/c.txt", "Docs/Deep/d.txt"};
    std::vector<std::uint64_t> before;
    for (const std::string& file : files)
        before.push_back(inodeOf(local(file)));
    worker.reset();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(m_dataDir->file("syncclient.db").c_str(), &db));
        sqlite3_busy_timeout(db, 60000);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, "update OBJECT set LOCALCRC = '', LOCALHASH = '' where TYPE = 1;", nullptr,
                                    nullptr, &error);
        const std::string why = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        ASSERT_EQ(SQLITE_OK, rc) << why;
    }
    ASSERT_TRUE(remount());
    std::vector<std::uint64_t> after;
    for (const std::string& file : files)
        after.push_back(inodeOf(local(file)));
    ASSERT_NE(before, after);
    const std::size_t sent = uploads();
    worker = makeSender();
    ASSERT_NO_FATAL_FAILURE(settle(*worker));
    EXPECT_EQ(sent, uploads());
    EXPECT_EQ(0u, noticesOf(FOLDER_COPY_NOTICE));
    EXPECT_TRUE(conflictCopies().empty());
}

TEST_F(RemountFixture, EditsOnOneSideAcrossARemountGoOverAsEdits) {
    if (!mountSyncRoot())
        GTEST_SKIP() << m_why;
    serverFiles();
    std::unique_ptr<SendWorker> worker = makeSender();
    ASSERT_NO_FATAL_FAILURE(settle(*worker));
    worker.reset();
    ASSERT_TRUE(remount());
    // Edited here after the remount, on the server meanwhile, and deleted
    // here: each goes over as it was made.
    writeText(local("a.txt"), "alpha edited here");
    model().write("/alice/Docs/c.txt", "charlie edited on the server");
    ASSERT_TRUE(Poco::File(local("b.txt")).exists());
    Poco::File(local("b.txt")).remove();
    worker = makeSender();
    ASSERT_NO_FATAL_FAILURE(settle(*worker));
    EXPECT_EQ("alpha edited here", server().readFile("/alice/a.txt"));
    EXPECT_EQ("charlie edited on the server", contentOf(local("Docs/c.txt")));
    EXPECT_FALSE(Poco::File(server().storePath("/alice/b.txt")).exists());
    EXPECT_FALSE(exists(local("b.txt")));
    EXPECT_EQ(0u, noticesOf(FOLDER_COPY_NOTICE));
    EXPECT_TRUE(conflictCopies().empty());
    EXPECT_TRUE(conflictCopies("Docs").empty());
}

TEST_F(RemountFixture, AnOlderCopyPutAtItsPlaceIsStillACopy) {
    if (!mountSyncRoot())
        GTEST_SKIP() << m_why;
    serverFiles();
    std::unique_ptr<SendWorker> worker = makeSender();
    ASSERT_NO_FATAL_FAILURE(settle(*worker));
    // A copy of the folder on the same disk (exFAT keeps no owners or
    // modes: the times alone are kept).
    const std::string copy = m_syncDir->path() + "/My Files copy";
    run("cp -r --preserve=timestamps " + quoted(local("")) + " " + quoted(copy));
    // The folder moves on: a file of its own goes up.
    writeText(local("new.txt"), "made after the copy");
    ASSERT_NO_FATAL_FAILURE(settle(*worker));
    ASSERT_EQ("made after the copy", server().readFile("/alice/new.txt"));
    worker.reset();
    Poco::File(local("")).remove(true);
    run("mv " + quoted(copy) + " " + quoted(local("")));
    ASSERT_TRUE(remount());
    const std::size_t removed = deletes();
    worker = makeSender();
    ASSERT_NO_FATAL_FAILURE(settle(*worker));
    EXPECT_EQ(1u, noticesOf(FOLDER_COPY_NOTICE));
    // Merged: what the copy lacks comes down, nothing is deleted.
    EXPECT_EQ(removed, deletes());
    EXPECT_EQ("made after the copy", server().readFile("/alice/new.txt"));
    EXPECT_EQ("made after the copy", contentOf(local("new.txt")));
}

// Conflict copies beside a file when its folder is merged: the server's
// version one of them holds is not copied again, on any disk.
class MergeBesideCopiesFixture : public RemountFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(MergeBesideCopiesFixture, AMergeAddsNoCopyOfBytesACopyHolds) {
    const bool exfat = GetParam();
    if (exfat && !mountSyncRoot())
        GTEST_SKIP() << m_why;
    serverFiles();
    std::unique_ptr<SendWorker> worker = makeSender();
    ASSERT_NO_FATAL_FAILURE(settle(*worker));
    // Edited on both sides: the server's version is kept beside.
    writeText(local("a.txt"), "alpha edited here");
    model().write("/alice/a.txt", "alpha edited on the server");
    ASSERT_NO_FATAL_FAILURE(settle(*worker));
    const std::vector<std::string> copies = conflictCopies();
    ASSERT_EQ(1u, copies.size());
    ASSERT_EQ("alpha edited on the server", contentOf(local(copies.front())));
    // The folder taken up as a copy, twice: a copy of it put at its place.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::string copy = m_syncDir->path() + "/My Files copy";
        worker.reset();
        run("cp -r --preserve=timestamps " + quoted(local("")) + " " + quoted(copy));
        Poco::File(local("")).remove(true);
        run("mv " + quoted(copy) + " " + quoted(local("")));
        // The marker's count not the folder's, as a backup's is not, so
        // that the folder is a copy on any disk.
        FolderMarker marker;
        std::string error;
        ASSERT_EQ(MarkerRead::Read, readFolderMarker(local(""), marker, error)) << error;
        marker.count += 2;
        ASSERT_TRUE(writeFolderMarker(local(""), marker, error)) << error;
        worker = makeSender();
        ASSERT_NO_FATAL_FAILURE(settle(*worker));
        EXPECT_EQ(static_cast<std::size_t>(round + 1), noticesOf(FOLDER_COPY_NOTICE));
        EXPECT_EQ(copies, conflictCopies());
        EXPECT_EQ("alpha edited here", contentOf(local("a.txt")));
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, MergeBesideCopiesFixture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Exfat" : "OwnDisk";
                         });

} // namespace remounttest
