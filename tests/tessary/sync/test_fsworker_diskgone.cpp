// A disk that goes in the middle of a download pass, taken away right after
// the pass placed its first file (a lazy unmount, as a pulled disk leaves
// it): the real worker against the test server, on a real btrfs disk
// mounted in the test program's own mount namespace (common/LoopDisk.h).
// - the sync root's disk: the pass writes nothing more, so the empty mount
//   point holds nothing afterwards (no folder made, no file placed); once
//   the disk is back every file arrives;
// - the data folder's disk: neither the data folder nor its staging folder,
//   a staged file, the journal or a database file is made at the empty
//   mount point.
#include "PlacedWriteTestSupport.h"
#include "common/LoopDisk.h"

#include "TempDir.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Orvane::Sync;
using placedwrite::PlacedHookWorker;

namespace {

// Every path below folder (relative, hidden ones too), folders included.
std::vector<std::string> everythingBelow(const std::string& folder, const std::string& prefix = "") {
    std::vector<std::string> names;
    if (!Poco::File(folder).exists())
        return names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
        names.push_back(prefix + it.name());
        if (it->isDirectory() && !it->isLink())
            for (const std::string& below : everythingBelow(it.path().toString(), prefix + it.name() + "/"))
                names.push_back(below);
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += name + "\n";
    return text;
}

const int FILES = 30;

class DiskGoneInPass : public placedwrite::WriteAfterPlacingFixture {
protected:
    void TearDown() override {
        m_disk.reset();
        placedwrite::WriteAfterPlacingFixture::TearDown();
    }

    // A btrfs disk mounted on folder; false (the test skips) when none can be.
    bool mountDisk(const std::string& folder) {
        m_images = std::make_unique<testsrv::TempDir>("dgimg");
        m_disk = std::make_unique<loopdisk::LoopDisk>(m_images->file("disk.img"), folder, loopdisk::Kind::Btrfs);
        return m_disk->unavailable().empty();
    }

    // Many server files in a folder the sync folder does not have yet.
    void serverFiles() {
        for (int i = 0; i < FILES; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/alice/big/f%02d.txt", i);
            model().write(name, std::string("content of ") + name);
        }
    }

    // The disk goes right after the first file of the pass is placed.
    void unmountAtFirstPlaced(PlacedHookWorker& worker, int& placed) {
        worker.m_placedRenameHook = [this, &placed](const std::string&) {
            if (placed++ == 0) {
                ASSERT_TRUE(m_disk->unmount());
            }
        };
    }

    // A download pass whose disk is unmounted right after its first file is
    // placed, and the pass after it: nothing is written at the mount point.
    void diskGoesAtTheFirstPlacedFile(PlacedHookWorker& worker, const std::string& mountPoint) {
        int placed = 0;
        unmountAtFirstPlaced(worker, placed);
        worker.doSyncFromServer();
        worker.m_placedRenameHook = nullptr;
        ASSERT_GE(placed, 1) << "no file was placed";
        ASSERT_FALSE(m_disk->mounted());
        EXPECT_EQ("", joined(everythingBelow(mountPoint))) << "written at the mount point";
        worker.doSyncFromServer();
        EXPECT_EQ("", joined(everythingBelow(mountPoint))) << "written at the mount point";
    }

    std::unique_ptr<testsrv::TempDir> m_images;
    std::unique_ptr<loopdisk::LoopDisk> m_disk;
};

TEST_F(DiskGoneInPass, TheSyncRootsDiskGetsNothingAtItsMountPointAndEverythingOnceBack) {
    if (!mountDisk(m_syncDir->path()))
        GTEST_SKIP() << m_disk->unavailable();
    std::unique_ptr<PlacedHookWorker> worker = makeHooked();
    ASSERT_TRUE(Poco::File(local("")).isDirectory());
    serverFiles();

    // The next pass holds the root while it is away, and makes nothing.
    ASSERT_NO_FATAL_FAILURE(diskGoesAtTheFirstPlacedFile(*worker, m_syncDir->path()));

    // Back: every file arrives.
    ASSERT_TRUE(m_disk->mount());
    ASSERT_NO_FATAL_FAILURE(cycle(*worker));
    worker->doSyncFromServer();
    for (int i = 0; i < FILES; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "big/f%02d.txt", i);
        EXPECT_EQ(std::string("content of /alice/") + name, contentOf(local(name))) << name;
    }
}

TEST_F(DiskGoneInPass, TheDataFoldersDiskGetsNothingAtItsMountPoint) {
    const std::string dataDisk = m_dataDir->file("disk");
    Poco::File(dataDisk).createDirectories();
    if (!mountDisk(dataDisk))
        GTEST_SKIP() << m_disk->unavailable();
    m_db = std::make_shared<FSSyncDB>();
    ASSERT_TRUE(m_db->openDB(dataDisk + "/syncclient.db", ""));
    auto worker = std::make_unique<PlacedHookWorker>(m_syncDir->path(), dataDisk, m_db, false, m_clock);
    worker->readSettings(settings, "Network", "", "");
    ASSERT_TRUE(worker->signIn());
    worker->beginRun();
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    serverFiles();

    ASSERT_NO_FATAL_FAILURE(diskGoesAtTheFirstPlacedFile(*worker, dataDisk));
}

} // namespace
