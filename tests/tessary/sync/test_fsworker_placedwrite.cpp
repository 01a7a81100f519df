// A write in the moment right after a download is renamed into its place,
// before the worker looks at the placed file: the same number of bytes,
// the placed file's time put back. Driven through the worker's hook that
// runs right after the rename, against the test server with the real
// worker's cycles: other bytes are the user's version and go up; the same
// bytes written again are no edit and nothing is sent.
#include "LocalPassTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

class HookedWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    using FSWorker::m_placedRenameHook;
};

class WriteAfterPlacing : public sendtest::LocalPassFixture {
protected:
    std::unique_ptr<HookedWorker> makeHooked() {
        return makeSender<HookedWorker>();
    }

    // Writes text over the file in place (same inode) and puts its
    // modification time back to what it was.
    static void writeKeepingTime(const std::string& path, const std::string& text) {
        struct stat before;
        ASSERT_EQ(0, ::stat(path.c_str(), &before)) << path;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(static_cast<ssize_t>(text.size()), ::pwrite(fd, text.data(), text.size(), 0));
        ::close(fd);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
    }
};

TEST_F(WriteAfterPlacing, AWriteRightAfterTheRenameIsSentAndTheSameBytesAreNot) {
    struct Case {
        const char* name;
        std::string written;     // what the user writes right after the rename
        std::size_t uploads;     // what the next cycle sends
    };
    const Case cases[] = {
        {"other.txt", "local-1!", 1},
        {"same.txt", "server-1", 0},
    };
    std::unique_ptr<HookedWorker> worker = makeHooked();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = local(c.name);
        server().writeFile(std::string("/alice/") + c.name, "server-1");
        int writes = 0;
        worker->m_placedRenameHook = [&](const std::string& placed) {
            if (placed != path)
                return;
            ++writes;
            writeKeepingTime(placed, c.written);
        };
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->m_placedRenameHook = nullptr;
        ASSERT_EQ(1, writes) << "the download was not placed";
        ASSERT_EQ(c.written, contentOf(path));

        server().clearJournal();
        cycle(*worker);
        EXPECT_EQ(c.uploads, uploads());
        EXPECT_EQ(0u, downloads());
        EXPECT_EQ(c.written, server().readFile(std::string("/alice/") + c.name));
        EXPECT_EQ(c.written, contentOf(path)) << "the user's version stays";
        expectQuietAfterRestart(c.name, c.written);
    }
}

} // namespace
