// A local file that cannot be read here is told as such, not as a refusal
// of the server. The sync folder on a btrfs disk (tests/common/LoopDisk.h)
// one of whose files has a data block damaged under the file system: the
// file is listed and opened as any other, its read fails with "Input/output
// error" (the block's checksum no longer holds), as a failing disk's would,
// root or not. One line names the file and the error, once over several
// passes; no "Upload refused"; the file is not sent at every pass while it
// waits (as a refused upload does, with a growing pause), and the rest of
// the folder goes up; once readable it goes up whole.
#include "LocalPassTestSupport.h"
#include "common/LoopDisk.h"

#include "CVConnector.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

std::string patternOf(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 7 + 3) % 251);
    return text;
}

// The notices posted so far that hold text.
std::vector<std::string> noticesWith(const std::string& text) {
    std::vector<std::string> found;
    for (const testfe::PostedEvent& e : testfe::postedEvents()) {
        if (e.type == SHOW_NOTIFICATION && e.text.find(text) != std::string::npos)
            found.push_back(e.text);
    }
    return found;
}

class HeldWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    using FSWorker::heldUploads;
};

} // namespace

class UnreadableUpload : public sendtest::LocalPassFixture {
protected:
    void TearDown() override {
        m_disk.reset();
        sendtest::LocalPassFixture::TearDown();
    }

    // Writes bytes to path on the disk, then damages its first data block
    // in the disk's image below the file system and drops the file's cached
    // pages, so that its next read comes from the damaged block. "" when the
    // read now fails with EIO, else why not.
    std::string writeDamaged(const std::string& path, const std::string& bytes) {
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
                ::fsync(fd) != 0)
                return std::string("cannot write ") + path + ": " + std::strerror(errno);
            ::close(fd);
        }
        std::ifstream image(m_imageFile, std::ios::binary);
        const std::string disk((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
        const std::string::size_type at = disk.find(bytes.substr(0, 64 * 1024));
        if (at == std::string::npos)
            return "the file's bytes are not in the disk image as written";
        const int imageFd = ::open(m_imageFile.c_str(), O_WRONLY | O_CLOEXEC);
        const std::string damage = "damaged!";
        if (imageFd < 0 || ::pwrite(imageFd, damage.data(), damage.size(), static_cast<off_t>(at + 100)) !=
                               static_cast<ssize_t>(damage.size()) ||
            ::fsync(imageFd) != 0)
            return "cannot damage the disk image";
        ::close(imageFd);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return "cannot open the damaged file";
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        const int error = errno;
        ::close(fd);
        if (n >= 0 || error != EIO)
            return "the damaged file still reads";
        return std::string();
    }

    std::unique_ptr<testsrv::TempDir> m_images;
    std::string m_imageFile;
    std::unique_ptr<loopdisk::LoopDisk> m_disk;
};

TEST_F(UnreadableUpload, AFileThatCannotBeReadIsToldOnceAsSuchAndNotSentAtEveryPass) {
    m_images = std::make_unique<testsrv::TempDir>("urimg");
    m_imageFile = m_images->file("disk.img");
    m_disk = std::make_unique<loopdisk::LoopDisk>(m_imageFile, m_syncDir->path(), loopdisk::Kind::Btrfs);
    if (!m_disk->unavailable().empty())
        GTEST_SKIP() << m_disk->unavailable();
    std::unique_ptr<HeldWorker> worker = makeSender<HeldWorker>();

    writeText(local("good.txt"), "readable");
    const std::string why = writeDamaged(local("bad.bin"), patternOf(256 * 1024));
    if (!why.empty())
        GTEST_SKIP() << why;
    testfe::clearPostedEvents();
    server().clearJournal();
    cycle(*worker);

    EXPECT_EQ("readable", server().readFile("/alice/good.txt"));
    EXPECT_FALSE(server().exists("/alice/bad.bin"));
    // One line naming the file and the error; never told as refused.
    std::vector<std::string> told = noticesWith("bad.bin");
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(0u, told[0].find(Cirvault::CVConnector::CANNOT_READ_TEXT + local("bad.bin") + ": Input/output error"))
        << told[0];
    EXPECT_TRUE(noticesWith(FSWorker::UPLOAD_WAITS_TEXT).empty());
    EXPECT_TRUE(noticesWith(FSWorker::NETWORK_WAITS_TEXT).empty());
    for (const FSActivityPtr& entry : entriesOfType(FSActivity::TYPE_UPLOAD_ERROR))
        EXPECT_EQ(0u, entry->getMessage().find(Cirvault::CVConnector::CANNOT_READ_TEXT)) << entry->getMessage();
    ASSERT_FALSE(entriesOfType(FSActivity::TYPE_UPLOAD_ERROR).empty());

    // It waits with the growing pause of a refused upload (10 s, 20 s, 40 s
    // on the scans' clock): tried again only when due, never told again.
    int tries = 0;
    std::int64_t due = 0;
    worker->heldUploads().triesOf("/alice/bad.bin", tries, due);
    EXPECT_EQ(1, tries);
    EXPECT_TRUE(worker->heldUploads().unreadableOf("/alice/bad.bin"));
    server().clearJournal();
    const int passes = 8;
    for (int pass = 0; pass < passes; ++pass)
        cycle(*worker);
    worker->heldUploads().triesOf("/alice/bad.bin", tries, due);
    EXPECT_EQ(static_cast<std::size_t>(tries - 1), uploads());
    EXPECT_GE(uploads(), 1u) << "never tried again";
    EXPECT_LT(uploads(), static_cast<std::size_t>(passes) / 2) << "tried again at every pass";
    EXPECT_FALSE(server().exists("/alice/bad.bin"));
    EXPECT_EQ(1u, noticesWith("bad.bin").size());
    EXPECT_TRUE(noticesWith(FSWorker::UPLOAD_WAITS_TEXT).empty());

    // Readable again (written anew): it goes up, whole.
    writeText(local("bad.bin"), "fixed");
    afterPause();
    cycle(*worker);
    EXPECT_EQ("fixed", server().readFile("/alice/bad.bin"));
}
