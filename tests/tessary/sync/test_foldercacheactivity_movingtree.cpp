// The local scan of a tree that changes while it is walked: a folder renamed
// or moved during the walk is one rename or move in the change list, never
// its items deleted and made again; a tree that keeps changing through every
// walk gives no delete at all. The change is made at a chosen point of the
// walk: when the listing of a chosen folder has been read to its end
// (through the listings' entry reader).
#include "ScanTestSupport.h"

#include "FSListing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include <dirent.h>
#include <sys/stat.h>

using namespace Orvane::Sync;
using scantest::World;

namespace {

using Set = std::set<std::string>;

// Renames from to to (and back, every other time) when the listing of the
// folder of that inode has been read to its end; at most `times` times.
struct ListingMove {
    std::atomic<int> left{0};
    std::atomic<int> made{0};
    dev_t device = 0;
    ino_t inode = 0;
    std::string from;
    std::string to;
};
ListingMove gMove;

struct dirent* readThenMove(DIR* dir) {
    struct dirent* entry = ::readdir(dir);
    if (entry || gMove.left.load() <= 0)
        return entry;
    const int readError = errno;
    struct stat st;
    if (::fstat(::dirfd(dir), &st) == 0 && st.st_ino == gMove.inode && st.st_dev == gMove.device &&
        gMove.left.fetch_sub(1) > 0) {
        const bool back = gMove.made.load() % 2 == 1;
        if (::rename((back ? gMove.to : gMove.from).c_str(), (back ? gMove.from : gMove.to).c_str()) == 0)
            ++gMove.made;
    }
    errno = readError;
    return entry;
}

class MovingTree : public ::testing::Test {
protected:
    void TearDown() override {
        setFolderEntryReader(nullptr);
        gMove.left = 0;
    }

    // Moves from to to (both below the sync root) after the listing of
    // `after` has been read, up to `times` times (back and forth).
    void moveDuringWalk(World& w, const std::string& after, const std::string& from, const std::string& to,
                        int times) {
        struct stat st;
        ASSERT_EQ(0, ::stat(w.abs(after).c_str(), &st));
        gMove.device = st.st_dev;
        gMove.inode = st.st_ino;
        gMove.from = w.abs(from);
        gMove.to = w.abs(to);
        gMove.made = 0;
        gMove.left = times;
        setFolderEntryReader(&readThenMove);
    }

    static void tree(World& w) {
        w.mkdir("My Files/P/A/Sub1/Deep");
        w.mkdir("My Files/P/A/Sub2");
        w.write("My Files/P/A/f1.dat", "one");
        w.write("My Files/P/A/Sub1/f2.dat", "two");
        w.write("My Files/P/A/Sub1/Deep/f3.dat", "three");
        w.write("My Files/P/A/Sub2/f4.dat", "four");
        w.mkdir("My Files/C");
        w.write("My Files/C/g.dat", "g");
        w.write("My Files/gone.dat", "removed before the scan");
    }
};

struct WalkCase {
    const char* name;
    const char* after; // the folder whose listing's end is the moment
    const char* from;
    const char* to;
    Set expected;
};

TEST_F(MovingTree, AFolderRenamedOrMovedDuringTheWalkIsOneRenameOrMove) {
    const std::vector<WalkCase> cases = {
        {"renamed just after its parent was listed", "My Files/P", "My Files/P/A", "My Files/P/B",
         {"renamed My Files/P/A -> B"}},
        {"renamed while the walk was inside it", "My Files/P/A", "My Files/P/A", "My Files/P/B",
         {"renamed My Files/P/A -> B"}},
        {"renamed inside it while the walk was in a sub-folder", "My Files/P/A/Sub1", "My Files/P/A",
         "My Files/P/B", {"renamed My Files/P/A -> B"}},
        {"moved into a folder listed before the one it left", "My Files", "My Files/P/A", "My Files/B",
         {"renamed My Files/P/A -> /alice/B"}},
        {"moved out of a folder listed before the one it went into", "My Files/P", "My Files/P/A", "My Files/C/A",
         {"renamed My Files/P/A -> /alice/C/A"}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        tree(w);
        w.recordTree(scantest::MY_FILES_FOLDER);
        w.remove("My Files/gone.dat");
        moveDuringWalk(w, c.after, c.from, c.to, 1);
        auto scan = w.scan();
        setFolderEntryReader(nullptr);
        ASSERT_EQ(1, gMove.made.load()) << "the walk never met the move";
        EXPECT_EQ(c.expected, w.describe(*scan));
        EXPECT_TRUE(scan->reScanDueToRename());
        EXPECT_FALSE(scan->walkUnsettled());
    }
}

// A folder renamed back and forth through every walk: no walk shows the tree
// of one moment, so nothing is taken for deleted (not even what is really
// gone); what is new still goes up, and another scan is asked for.
TEST_F(MovingTree, ATreeThatKeepsChangingGivesNoDelete) {
    World w;
    tree(w);
    w.recordTree(scantest::MY_FILES_FOLDER);
    w.remove("My Files/gone.dat");
    w.write("My Files/C/new.dat", "new");
    moveDuringWalk(w, "My Files/P", "My Files/P/A", "My Files/P/B", FolderCacheActivity::MAX_WALKS);
    auto scan = w.scan();
    setFolderEntryReader(nullptr);
    ASSERT_EQ(FolderCacheActivity::MAX_WALKS, gMove.made.load());
    EXPECT_TRUE(scan->walkUnsettled());
    for (const std::string& change : w.describe(*scan))
        EXPECT_EQ(0u, change.find("new ")) << change;
    EXPECT_EQ(1u, w.describe(*scan).count("new My Files/C/new.dat"));

    // Once the tree holds still, the next scan finds the rename and then the
    // delete.
    auto next = w.scan();
    EXPECT_FALSE(next->walkUnsettled());
    EXPECT_EQ(Set{"renamed My Files/P/A -> B"}, w.describe(*next));
}

} // namespace
