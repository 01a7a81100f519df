// The look at a file right after its rename into place, on real files: the
// staged file untouched is the server's version; written over in place
// with the same size and its time put back, replaced by another file, or
// grown, it is not; without a checksum only its state is compared.
#include "FSFileState.h"
#include "PlacedFileCheck.h"
#include "TempDir.h"
#include "UtilPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include <fcntl.h>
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

} // namespace
