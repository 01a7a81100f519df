// A fetched file is placed only whole. The staging folder on another disk
// than the sync folder (a btrfs or exFAT disk mounted on it, as a data
// folder on a network disk), so that each download is copied into the sync
// folder rather than renamed:
// - the copy itself (copyWhole) on real files: a source that ends before
//   its length, goes on after it or holds other bytes, and a target that
//   cannot be written, each a fault naming the file and its disk;
// - staged files cut, grown or overwritten after their download and before
//   they are placed: nothing is placed, the older version at the place
//   stays, no conflict copy is made, the disk fault is told once for the
//   pass naming the disk, and the next pass fetches the files whole;
// - the exFAT daemon of the staging disk killed while files are placed:
//   no file under its own name differs from the server's, nothing is told
//   as a conflict, and all arrive once the disk is back.
#include "LocalPassTestSupport.h"
#include "common/LoopDisk.h"

#include "FSConflictName.h"
#include "TempDir.h"
#include "UtilPath.h"
#include "WholeCopy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

std::string bytesOf(std::size_t size, char seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + (i * 7 + i / 251) % 61);
    return text;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the file holds exactly bytes; when not, says what it holds
// instead of printing both.
::testing::AssertionResult holds(const std::string& path, const std::string& bytes) {
    const std::string now = readBytes(path);
    if (now == bytes)
        return ::testing::AssertionSuccess();
    std::size_t same = 0;
    while (same < now.size() && same < bytes.size() && now[same] == bytes[same])
        ++same;
    return ::testing::AssertionFailure() << path << " holds " << now.size() << " bytes, not the " << bytes.size()
                                         << " expected; the first " << same << " agree";
}

// The disk-fault notices posted so far.
std::vector<std::string> diskFaultNotices() {
    std::vector<std::string> told;
    for (const testfe::PostedEvent& e : testfe::postedEvents()) {
        if (e.type == SHOW_NOTIFICATION && e.text.rfind(FSWorker::DISK_FAULT_TEXT, 0) == 0)
            told.push_back(e.text);
    }
    return told;
}

class HookedWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    using FSWorker::m_placedRenameHook;
    using FSWorker::m_stagedPlaceHook;
};

} // namespace

TEST(WholeCopy, OnlyACopyOfExactlyTheBytesExpectedIsWhole) {
    testsrv::TempDir dir("wcopy");
    const std::string bytes = bytesOf(300 * 1024 + 17, 'a');
    const std::string from = dir.file("from.bin");
    writeBytes(from, bytes);
    std::string realSum;
    ASSERT_TRUE(Orvane::Util::getFileContentSum(from, realSum, 0, static_cast<std::int64_t>(bytes.size()), nullptr));
    std::string otherSum;
    writeBytes(dir.file("other.bin"), bytesOf(bytes.size(), 'b'));
    ASSERT_TRUE(Orvane::Util::getFileContentSum(dir.file("other.bin"), otherSum, 0,
                                                static_cast<std::int64_t>(bytes.size()), nullptr));

    struct Case {
        const char* what;
        std::int64_t size;
        std::string expected;
        std::string to;
        bool whole;
        std::string faultPath; // the file the fault names
        const char* faultText;
    };
    const std::int64_t n = static_cast<std::int64_t>(bytes.size());
    const Case cases[] = {
        {"exactly the bytes, no sum noted", n, "", dir.file("a.part"), true, "", ""},
        {"exactly the bytes, their sum noted", n, realSum, dir.file("b.part"), true, "", ""},
        {"the source ends before its length", n + 4096, "", dir.file("c.part"), false, from, "ended after"},
        {"the source goes on after its length", n - 1, "", dir.file("d.part"), false, from, "holds more"},
        {"the source holds other bytes than noted", n, otherSum, dir.file("e.part"), false, from, "not those"},
        {"the target's folder is not there", n, "", dir.file("none/f.part"), false, dir.file("none/f.part"),
         "cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string sum;
        CopyFault fault;
        EXPECT_EQ(c.whole, copyWhole(from, c.to, c.size, c.expected, sum, fault)) << fault.what;
        if (c.whole) {
            EXPECT_FALSE(fault.failed());
            EXPECT_TRUE(holds(c.to, bytes));
            EXPECT_TRUE(Orvane::Util::sameContentSum(realSum, sum)) << sum;
        } else {
            EXPECT_EQ(c.faultPath, fault.path);
            EXPECT_NE(std::string::npos, fault.what.find(c.faultText)) << fault.what;
            EXPECT_FALSE(fault.disk.empty());
        }
    }
}

TEST(WholeCopy, AFaultNamesTheDiskItMetAndTheRestNameTheRoot) {
    testsrv::TempDir dir("wdisk");
    ASSERT_EQ(0, ::mkdir(dir.file("mnt").c_str(), 0755));
    loopdisk::LoopDisk disk(dir.file("disk.img"), dir.file("mnt"), loopdisk::Kind::Btrfs);
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    EXPECT_EQ(dir.file("mnt"), mountPointOf(dir.file("mnt")));
    EXPECT_EQ(dir.file("mnt"), mountPointOf(dir.file("mnt") + "/a/b.txt"));
    // A sibling whose name begins with the mount point's is not on it.
    EXPECT_NE(dir.file("mnt"), mountPointOf(dir.file("mnt2/x")));

    const std::string from = dir.file("mnt/from.bin");
    writeBytes(from, bytesOf(10000, 'c'));
    std::string sum;
    CopyFault fault;
    EXPECT_FALSE(copyWhole(from, dir.file("to.part"), 20000, "", sum, fault));
    EXPECT_EQ(dir.file("mnt"), fault.disk);
}

// The staging folder <data>/.cache on a disk of its own.
class CutStagedFile : public sendtest::LocalPassFixture {
protected:
    void mountStaging(loopdisk::Kind kind) {
        m_images = std::make_unique<testsrv::TempDir>("wcimg");
        m_staging = m_dataDir->path() + "/.cache";
        ASSERT_EQ(0, ::mkdir(m_staging.c_str(), 0755));
        m_disk = std::make_unique<loopdisk::LoopDisk>(m_images->file("disk.img"), m_staging, kind);
        m_why = m_disk->unavailable();
    }
    void TearDown() override {
        m_disk.reset();
        sendtest::LocalPassFixture::TearDown();
    }

    // The names in "My Files" that are conflict copies.
    std::vector<std::string> conflictCopies() {
        std::vector<std::string> copies;
        for (const std::string& name : namesIn(""))
            if (name.find(CONFLICT_MARKER) != std::string::npos)
                copies.push_back(name);
        return copies;
    }

    std::unique_ptr<testsrv::TempDir> m_images;
    std::unique_ptr<loopdisk::LoopDisk> m_disk;
    std::string m_staging;
    std::string m_why;
};

TEST_F(CutStagedFile, ACutOrChangedStagedFileIsNeverPlacedAndArrivesWholeLater) {
    mountStaging(loopdisk::Kind::Btrfs);
    if (!m_why.empty())
        GTEST_SKIP() << m_why;
    struct Case {
        const char* name;
        std::size_t size;
        // What befalls the staged file after its download, before it is placed.
        void (*spoil)(const std::string& staged, std::size_t size);
    };
    const Case cases[] = {
        {"cut.bin", 800000,
         [](const std::string& staged, std::size_t) { ASSERT_EQ(0, ::truncate(staged.c_str(), 507904)); }},
        {"small.bin", 36000,
         [](const std::string& staged, std::size_t) { ASSERT_EQ(0, ::truncate(staged.c_str(), 16384)); }},
        {"grown.bin", 50000,
         [](const std::string& staged, std::size_t) {
             std::ofstream out(staged, std::ios::binary | std::ios::app);
             out << "more";
         }},
        // Writes lost on the staging disk: the same size, other bytes.
        {"zeroed.bin", 300000,
         [](const std::string& staged, std::size_t size) {
             std::fstream out(staged, std::ios::binary | std::ios::in | std::ios::out);
             out.write(std::string(size / 2, '\0').data(), static_cast<std::streamsize>(size / 2));
         }},
    };
    std::unique_ptr<HookedWorker> worker = makeSender<HookedWorker>();
    for (const Case& c : cases)
        model().write(std::string("/alice/") + c.name, bytesOf(c.size, 'A'));
    ASSERT_TRUE(worker->doSyncFromServer());
    for (const Case& c : cases)
        ASSERT_TRUE(holds(local(c.name), bytesOf(c.size, 'A')));

    // A new version of each, spoiled in the staging folder.
    for (const Case& c : cases)
        model().write(std::string("/alice/") + c.name, bytesOf(c.size, 'N'));
    int spoiled = 0;
    worker->m_stagedPlaceHook = [&](const std::string& staged) {
        for (const Case& c : cases) {
            if (staged == m_staging + "/My Files/" + c.name) {
                c.spoil(staged, c.size);
                ++spoiled;
            }
        }
    };
    testfe::clearPostedEvents();
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->m_stagedPlaceHook = nullptr;
    EXPECT_EQ(4, spoiled);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(holds(local(c.name), bytesOf(c.size, 'A'))) << "the file at the place stays as it was";
    }
    EXPECT_EQ(std::vector<std::string>(), conflictCopies());
    EXPECT_TRUE(entriesOfType(FSActivity::TYPE_CONFLICT).empty());
    EXPECT_EQ(4u, heldCount());
    // Told once for the pass, naming the disk, as a disk fault.
    const std::vector<std::string> told = diskFaultNotices();
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(0u, told[0].find(FSWorker::DISK_FAULT_TEXT + m_staging + ":")) << told[0];

    // The next passes fetch each whole; nothing goes up, nothing is told.
    testfe::clearPostedEvents();
    afterPause();
    server().clearJournal();
    ASSERT_TRUE(worker->doSyncFromServer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(holds(local(c.name), bytesOf(c.size, 'N')));
    }
    EXPECT_EQ(0u, heldCount());
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(std::vector<std::string>(), conflictCopies());
    EXPECT_TRUE(entriesOfType(FSActivity::TYPE_CONFLICT).empty());
    EXPECT_TRUE(diskFaultNotices().empty());
}

TEST_F(CutStagedFile, TheStagingDisksDaemonKilledWhileFilesArePlacedLeavesNoWrongFile) {
    mountStaging(loopdisk::Kind::Exfat);
    if (!m_why.empty())
        GTEST_SKIP() << m_why;
    const int files = 12;
    std::unique_ptr<HookedWorker> worker = makeSender<HookedWorker>();
    for (int i = 0; i < files; ++i)
        model().write("/alice/f" + std::to_string(i) + ".bin", bytesOf(40000 + 1000 * i, 'A'));
    ASSERT_TRUE(worker->doSyncFromServer());
    for (int i = 0; i < files; ++i)
        model().write("/alice/f" + std::to_string(i) + ".bin", bytesOf(40000 + 1000 * i, 'N'));

    // The disk goes as the second of the new versions is about to be placed.
    int placing = 0;
    worker->m_stagedPlaceHook = [&](const std::string&) {
        if (++placing == 2)
            m_disk->killDaemon();
    };
    testfe::clearPostedEvents();
    worker->doSyncFromServer();
    worker->m_stagedPlaceHook = nullptr;
    ASSERT_GE(placing, 2);
    const auto inStep = [&](const std::string& stage) {
        for (int i = 0; i < files; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            const std::string now = readBytes(local(name));
            EXPECT_TRUE(now == bytesOf(40000 + 1000 * i, 'A') || now == bytesOf(40000 + 1000 * i, 'N'))
                << stage << ": " << name << " holds " << now.size() << " bytes of neither version";
        }
        EXPECT_EQ(std::vector<std::string>(), conflictCopies()) << stage;
        EXPECT_TRUE(entriesOfType(FSActivity::TYPE_CONFLICT).empty()) << stage;
    };
    inStep("the disk gone");
    // Told once, as a fault of the staging disk.
    const std::vector<std::string> told = diskFaultNotices();
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(0u, told[0].find(FSWorker::DISK_FAULT_TEXT + m_staging + ":")) << told[0];

    // The disk back: every file arrives whole, nothing goes up.
    ASSERT_TRUE(m_disk->unmount());
    ASSERT_TRUE(m_disk->mount());
    afterPause();
    for (int pass = 0; pass < 2; ++pass)
        ASSERT_TRUE(worker->doSyncFromServer());
    for (int i = 0; i < files; ++i)
        EXPECT_TRUE(holds(local("f" + std::to_string(i) + ".bin"), bytesOf(40000 + 1000 * i, 'N')));
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    inStep("the disk back");
}
