// The check of a new sync folder's place on real folders: the chosen folder
// with the folder name appended is refused when it is the current sync
// folder, lies in it or holds it, with ".", "..", trailing "/" and links
// resolved; a sibling whose name only begins like the current folder's is
// accepted.
#include "SyncFolderChoice.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <unistd.h>

namespace {

using Orvane::Sync::judgeSyncFolderChoice;
using Orvane::Sync::SyncFolderVerdict;

TEST(SyncFolderChoice, ComparesCanonicalPathsComponentByComponent) {
    testsrv::TempDir dir("syncchoice");
    const std::string home = dir.file("home");
    const std::string current = home + "/Cirvault";
    for (const std::string& folder : {current + "/sub", home + "/Cirvault2", home + "/Cirv", dir.file("other")})
        Poco::File(folder).createDirectories();
    ASSERT_EQ(0, ::symlink(home.c_str(), dir.file("link").c_str()));

    struct Case {
        std::string chosen;
        std::string current;
        SyncFolderVerdict verdict;
    };
    const Case cases[] = {
        {home, current, SyncFolderVerdict::SameAsCurrent}, // the parent: its new folder is the current one
        {home + "/", current, SyncFolderVerdict::SameAsCurrent},
        {home + "//", current + "/", SyncFolderVerdict::SameAsCurrent},
        {home + "/sub/..", current, SyncFolderVerdict::SameAsCurrent},
        {dir.file("link"), current, SyncFolderVerdict::SameAsCurrent},
        {current, current, SyncFolderVerdict::InsideCurrent},
        {current + "/sub", current, SyncFolderVerdict::InsideCurrent},
        {dir.file("link") + "/Cirvault/sub", current, SyncFolderVerdict::InsideCurrent},
        {current + "/not/yet/made", current, SyncFolderVerdict::InsideCurrent},
        {home, current + "/inner", SyncFolderVerdict::HoldsCurrent},
        {dir.path(), home + "/Cirvault/x", SyncFolderVerdict::Accepted},
        {home + "/Cirvault2", current, SyncFolderVerdict::Accepted}, // shares the prefix only
        {home + "/Cirv", current, SyncFolderVerdict::Accepted},
        {dir.file("other"), current, SyncFolderVerdict::Accepted},
        {dir.file("not/yet/made"), current, SyncFolderVerdict::Accepted},
        {"", current, SyncFolderVerdict::Unusable},
        {"relative/folder", current, SyncFolderVerdict::Unusable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen + " for " + c.current);
        EXPECT_EQ(c.verdict, judgeSyncFolderChoice(c.chosen, c.current, "Cirvault").verdict);
    }
}

TEST(SyncFolderChoice, TheNewFolderIsTheChosenOneWithTheFolderName) {
    struct Case {
        std::string chosen;
        std::string newFolder;
    };
    const Case cases[] = {
        {"/data/place", "/data/place/Cirvault"},
        {"/data/place/", "/data/place/Cirvault"},
        {"/data/place///", "/data/place/Cirvault"},
        {"/", "/Cirvault"},
    };
    for (const auto& c : cases) {
        const auto choice = judgeSyncFolderChoice(c.chosen, "/elsewhere/Cirvault", "Cirvault");
        EXPECT_EQ(c.newFolder, choice.newFolder) << c.chosen;
        EXPECT_TRUE(choice.accepted()) << c.chosen;
    }
}

} // namespace
