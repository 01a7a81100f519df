// The modification time of a marker file: each marker written into a folder
// holds a whole second after the one of the marker it replaces, however fast
// they follow one another, so that "rsync -a" (which passes over a file of
// the same size and whole-second time) puts an older marker back; the
// second asked for is kept exactly where it is later.
#include "FSFolderMarker.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <time.h>

using namespace Orvane::Sync;

namespace {

std::int64_t secondOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

std::int64_t clockSecond() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec);
}

FolderMarker markerWithCount(std::uint64_t count) {
    FolderMarker marker{"0b7a3a36-2f6c-4b36-9f51-6a1d2a2c9e01", "https://files.example.org", "alice", "/alice"};
    marker.count = count;
    return marker;
}

std::uint64_t countIn(const std::string& folder) {
    FolderMarker marker;
    std::string error;
    EXPECT_EQ(MarkerRead::Read, readFolderMarker(folder, marker, error)) << error;
    return marker.count;
}

} // namespace

// Markers of counts 1 to 9 (all of one size) written one right after the
// other: each holds a later whole second than the one before. A copy of
// each taken as "cp -a" takes it and put back over the newest with
// "rsync -a" replaces it.
TEST(FolderMarkerTime, EachMarkerHoldsALaterSecondThanTheOneItReplaces) {
    testsrv::TempDir dir("markertime");
    const std::string folder = dir.path() + "/folder";
    ASSERT_EQ(0, std::system(("mkdir '" + folder + "'").c_str()));
    const std::string marker = folder + "/" + FOLDER_MARKER_NAME;
    std::vector<std::int64_t> seconds;
    for (std::uint64_t count = 1; count <= 9; ++count) {
        std::string error;
        MarkerTime time;
        ASSERT_TRUE(writeFolderMarker(folder, markerWithCount(count), error, nullptr, &time)) << error;
        EXPECT_EQ(secondOf(marker), time.written);
        if (!seconds.empty()) {
            EXPECT_LT(seconds.back(), time.written) << "count " << count;
        }
        seconds.push_back(time.written);
        const std::string copy = dir.path() + "/copy" + std::to_string(count);
        ASSERT_EQ(0, std::system(("cp -a '" + folder + "' '" + copy + "'").c_str()));
    }
    for (std::uint64_t count = 1; count <= 8; ++count) {
        SCOPED_TRACE(count);
        const std::string copy = dir.path() + "/copy" + std::to_string(count);
        ASSERT_EQ(0, std::system(("rsync -a '" + copy + "/' '" + folder + "/'").c_str()));
        EXPECT_EQ(count, countIn(folder)) << "rsync passed over the older marker";
        ASSERT_EQ(0, std::system(("rsync -a '" + dir.path() + "/copy9/' '" + folder + "/'").c_str()));
        ASSERT_EQ(9u, countIn(folder));
    }
}

// The second asked for is the marker's when it is later than the one in
// place; an earlier one gives way to the second after the one in place.
// nextMarkerTime names the clock's second, or the one after the marker in
// place or after the second given, whichever is latest.
TEST(FolderMarkerTime, TheSecondAskedForIsKeptWhereItIsLaterThanTheMarkerInPlace) {
    testsrv::TempDir dir("markertime");
    const std::string folder = dir.path();
    const std::string marker = folder + "/" + FOLDER_MARKER_NAME;
    const std::int64_t now = clockSecond();
    EXPECT_LE(now, nextMarkerTime(folder, 0));
    EXPECT_EQ(now + 101, nextMarkerTime(folder, now + 100));

    std::string error;
    MarkerTime ahead;
    ahead.at = now + 30;
    ASSERT_TRUE(writeFolderMarker(folder, markerWithCount(1), error, nullptr, &ahead)) << error;
    EXPECT_EQ(now + 30, ahead.written);
    EXPECT_EQ(now + 30, secondOf(marker));
    EXPECT_EQ(now + 31, nextMarkerTime(folder, 0));
    EXPECT_EQ(now + 31, nextMarkerTime(folder, now + 10));

    MarkerTime earlier;
    earlier.at = now;
    ASSERT_TRUE(writeFolderMarker(folder, markerWithCount(2), error, nullptr, &earlier)) << error;
    EXPECT_EQ(now + 31, earlier.written);
    EXPECT_EQ(now + 31, secondOf(marker));

    // Without a second asked for: still after the marker in place.
    ASSERT_TRUE(writeFolderMarker(folder, markerWithCount(3), error)) << error;
    EXPECT_EQ(now + 32, secondOf(marker));
    EXPECT_EQ(3u, countIn(folder));
}
