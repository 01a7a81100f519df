// The look at a file right after its rename into place, on real files: the
// staged file untouched is the server's version; written over in place
// with the same size and its time put back, replaced by another file, or
// grown, it is not; without a checksum only its state is compared. A link
// put at the place, even one to the very file that was placed, is no
// download; nor is a file written over while its bytes are read.
#include "common/EventLimit.h"
#include "FSFileState.h"
#include "PlacedFileCheck.h"
#include "TempDir.h"
#include "UtilPath.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

void writeCheckedText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Writes text over the file in place and puts its modification time back.
void overwriteCheckedKeepingTime(const std::string& path, const std::string& text) {
    struct stat before;
    ASSERT_EQ(0, ::stat(path.c_str(), &before));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(text.size()), ::pwrite(fd, text.data(), text.size(), 0));
    ::close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

TEST(PlacedFileCheck, OnlyTheStagedFileUntouchedIsAsStaged) {
    const std::string fetched = "the server's bytes";
    struct Case {
        const char* what;
        std::function<void(const std::string& placed, const std::string& dir)> after; // right after the rename
        bool withSum;
        PlacedCheck expected;
    };
    const Case cases[] = {
        {"untouched", [](const std::string&, const std::string&) {}, true, PlacedCheck::AS_STAGED},
        {"written over, same size, time put back",
         [](const std::string& placed, const std::string&) {
             overwriteCheckedKeepingTime(placed, "the user's  bytes!"); // the same size
         },
         true, PlacedCheck::CHANGED},
        {"the same bytes written again",
         [&](const std::string& placed, const std::string&) { overwriteCheckedKeepingTime(placed, fetched); }, true,
         PlacedCheck::AS_STAGED},
        {"another file put in its place",
         [&](const std::string& placed, const std::string& dir) {
             writeCheckedText(dir + "/other", fetched);
             struct stat st;
             ASSERT_EQ(0, ::stat(placed.c_str(), &st));
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(0, ::utimensat(AT_FDCWD, (dir + "/other").c_str(), times, 0));
             ASSERT_EQ(0, std::rename((dir + "/other").c_str(), placed.c_str()));
         },
         true, PlacedCheck::CHANGED},
        {"grown", [](const std::string& placed, const std::string&) { std::ofstream(placed, std::ios::app) << "+"; },
         false, PlacedCheck::CHANGED},
        {"no checksum, untouched", [](const std::string&, const std::string&) {}, false, PlacedCheck::AS_STAGED},
        {"gone", [](const std::string& placed, const std::string&) { ::unlink(placed.c_str()); }, true,
         PlacedCheck::UNREADABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsrv::TempDir dir("placedcheck");
        const std::string staging = dir.file("staged");
        const std::string placed = dir.file("placed");
        writeCheckedText(staging, fetched);
        std::string sum;
        ASSERT_TRUE(Orvane::Util::getFileCRC(staging, sum, 0, -1, nullptr));
        FSFileState staged;
        ASSERT_TRUE(fileStateOf(staging, staged));
        ASSERT_EQ(0, std::rename(staging.c_str(), placed.c_str()));
        c.after(placed, dir.path());
        FSFileState state;
        EXPECT_EQ(c.expected, checkPlacedFile(placed, &staged, c.withSum ? sum : std::string(), state));
        if (c.expected == PlacedCheck::AS_STAGED) {
            FSFileState now;
            ASSERT_TRUE(fileStateOf(placed, now));
            EXPECT_TRUE(sameFileState(now, state)) << "the state recorded is the file's";
        }
    }
}

// A link put at the place right after the rename, to the placed file itself
// moved aside (the same inode, size, time and bytes behind the link): the
// place holds a link, not the download, whatever of the staged file is
// known.
TEST(PlacedFileCheck, ALinkPutAtThePlaceIsAChange) {
    const std::string fetched = "the server's bytes";
    struct Case {
        const char* what;
        bool withState;
        bool withSum;
    };
    const Case cases[] = {
        {"state and checksum known", true, true},
        {"checksum only", false, true},
        {"neither known", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsrv::TempDir dir("placedlink");
        const std::string staging = dir.file("staged");
        const std::string placed = dir.file("placed");
        const std::string aside = dir.file("aside");
        writeCheckedText(staging, fetched);
        std::string sum;
        ASSERT_TRUE(Orvane::Util::getFileContentSum(staging, sum, 0, -1, nullptr));
        FSFileState staged;
        ASSERT_TRUE(fileStateOf(staging, staged));
        ASSERT_EQ(0, std::rename(staging.c_str(), placed.c_str()));
        ASSERT_EQ(0, std::rename(placed.c_str(), aside.c_str()));
        ASSERT_EQ(0, ::symlink("aside", placed.c_str()));
        FSFileState state;
        EXPECT_EQ(PlacedCheck::CHANGED,
                  checkPlacedFile(placed, c.withState ? &staged : nullptr, c.withSum ? sum : std::string(), state));
    }
}

// The inotify events of one file, read as they come.
class PlacedFileEvents {
public:
    PlacedFileEvents(const std::string& path, std::uint32_t mask) : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (m_fd >= 0 && ::inotify_add_watch(m_fd, path.c_str(), mask) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~PlacedFileEvents() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    // Waits up to ms for events and answers the mask of those read (0 none).
    std::uint32_t read(int ms) {
        struct pollfd p {
            m_fd, POLLIN, 0
        };
        if (::poll(&p, 1, ms) <= 0)
            return 0;
        alignas(struct inotify_event) char buffer[4096];
        std::uint32_t seen = 0;
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return seen;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                seen |= event->mask;
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
};

// A write while the check reads the placed file: the first bytes, which the
// read has passed already, written over with the same number of bytes and
// the file's time put back. The bytes read match the checksum, yet the file
// no longer holds them: the state read after the read shows the write.
// The write goes as soon as the read has begun (its first read seen); an
// attempt counts only where the reading descriptor was still open after the
// write (its close not yet seen) and the write left another state, and is
// made again otherwise.
TEST(PlacedFileCheck, AWriteWhileTheBytesAreReadIsAChange) {
    const std::string fetched(32 * 1024 * 1024, 's');
    const std::string written = "written while the check reads";
    bool counted = false;
    for (int attempt = 0; attempt < 20 && !counted; ++attempt) {
        SCOPED_TRACE(attempt);
        testsrv::TempDir dir("placedread");
        const std::string staging = dir.file("staged");
        const std::string placed = dir.file("placed");
        writeCheckedText(staging, fetched);
        std::string sum;
        ASSERT_TRUE(Orvane::Util::getFileContentSum(staging, sum, 0, -1, nullptr));
        FSFileState staged;
        ASSERT_TRUE(fileStateOf(staging, staged));
        ASSERT_EQ(0, std::rename(staging.c_str(), placed.c_str()));
        PlacedFileEvents events(placed, IN_ACCESS | IN_CLOSE_NOWRITE);
        ASSERT_TRUE(events.ok());

        PlacedCheck result = PlacedCheck::UNREADABLE;
        FSFileState state;
        std::atomic<bool> done{false};
        std::thread check([&] {
            result = checkPlacedFile(placed, &staged, sum, state);
            done = true;
        });
        std::uint32_t seen = 0;
        while (!(seen & IN_ACCESS) && !done)
            seen |= events.read(EVENT_LIMIT_MS);
        bool wrote = false;
        struct stat before;
        if (::stat(placed.c_str(), &before) == 0) {
            const int fd = ::open(placed.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                wrote = ::pwrite(fd, written.data(), written.size(), 0) == static_cast<ssize_t>(written.size());
                ::close(fd);
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                wrote = ::utimensat(AT_FDCWD, placed.c_str(), times, 0) == 0 && wrote;
            }
        }
        seen |= events.read(0);
        check.join();
        ASSERT_TRUE(wrote);
        FSFileState now;
        ASSERT_TRUE(fileStateOf(placed, now));
        if ((seen & IN_CLOSE_NOWRITE) || sameFileState(now, state))
            continue;
        counted = true;
        EXPECT_EQ(PlacedCheck::CHANGED, result) << "the bytes read are no longer the file's";
    }
    EXPECT_TRUE(counted) << "no write landed while the bytes were read";
}

} // namespace
