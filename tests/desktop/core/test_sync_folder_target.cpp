// What the folder chosen for the sync folder holds already, on real
// folders: nothing there, an empty folder, items at every depth (a link is
// one item and is not followed), and a folder whose listing fails part way,
// which is never taken for an empty one.
#include "SyncFolderTarget.h"

#include "BreakingListing.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <unistd.h>

namespace {

using Orvane::Sync::syncFolderTargetOf;
using Orvane::Sync::TargetHolding;

void write(const std::string& path) { Poco::FileOutputStream(path) << "x"; }

TEST(SyncFolderTarget, CountsEveryItemAtEveryDepthAndNeverTakesAFailedReadForEmpty) {
    testsrv::TempDir dir("synctarget");
    Poco::File(dir.file("empty")).createDirectories();
    Poco::File(dir.file("full/My Files/sub")).createDirectories();
    write(dir.file("full/My Files/a.txt"));
    write(dir.file("full/My Files/sub/b.txt"));
    write(dir.file("full/top.txt"));
    // A link to a folder with many items counts once.
    Poco::File(dir.file("elsewhere/1")).createDirectories();
    Poco::File(dir.file("elsewhere/2")).createDirectories();
    ASSERT_EQ(0, ::symlink(dir.file("elsewhere").c_str(), dir.file("full/My Files/link").c_str()));
    write(dir.file("plain"));

    struct Case {
        std::string path;
        TargetHolding holding;
        std::uint64_t items;
    };
    const Case cases[] = {
        {dir.file("none"), TargetHolding::Missing, 0},
        {dir.file("plain/below"), TargetHolding::Missing, 0}, // a file on the way
        {dir.file("empty"), TargetHolding::Empty, 0},
        {dir.file("full"), TargetHolding::Holds, 6},
        {dir.file("full/My Files/sub"), TargetHolding::Holds, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto target = syncFolderTargetOf(c.path);
        EXPECT_EQ(c.holding, target.holding);
        EXPECT_EQ(c.items, target.items);
        EXPECT_TRUE(target.problem.empty());
    }

    // A sub-folder whose listing breaks off: the whole cannot be told.
    listingtest::BreakingListing breaking(dir.file("full/My Files/sub"), 0, 2);
    const auto target = syncFolderTargetOf(dir.file("full"));
    EXPECT_EQ(TargetHolding::Unreadable, target.holding);
    EXPECT_NE(std::string::npos, target.problem.find(dir.file("full/My Files/sub"))) << target.problem;
    EXPECT_EQ(1, breaking.failures());
}

} // namespace
