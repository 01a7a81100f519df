// The local scan on a tree with folders it cannot read: only items proved
// gone land in the change list as deletions. A folder that cannot be listed
// (mode 000) keeps its records and shows one error in the activity log; a
// folder whose entries cannot be examined keeps them too; a folder removed,
// a folder that vanishes during the walk and a deleted file are deletions.
//
// The scans of unreadable folders run as an ordinary user (a child process
// dropped to nobody when the tests run as root), because root reads any
// folder.
#include "ScanTestSupport.h"

#include "BreakingListing.h"
#include "common/OrdinaryUser.h"

#include <Poco/File.h>
#include <Poco/StringTokenizer.h>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace Orvane::Sync;
using scantest::World;

namespace {

using Set = std::set<std::string>;

// What a scan run as an ordinary user found: "deleted <path>" for a record
// marked deleted, "changed <path>" for any other record of the change list.
struct UnreadableScanOutcome {
    bool ran = false;
    Set changes;
    std::string failure;
};

UnreadableScanOutcome scanAsOrdinaryUser(World& w) {
    UnreadableScanOutcome outcome;
    if (!ordinaryuser::handOver(w.root()) || !ordinaryuser::handOver(w.dataDir())) {
        outcome.failure = "cannot hand the folders to nobody";
        return outcome;
    }
    const ordinaryuser::ChildResult child = ordinaryuser::runAsOrdinaryUser([&w](std::string& out) {
        auto db = std::make_shared<FSSyncDB>();
        if (!db->openDB(w.dbFile(), ""))
            return 2;
        FolderCacheActivity scan(w.root(), db, scantest::PEER, "client", scantest::PROFILE, "Network", "Team",
                                 "teamacct", RecordList{Cirvault::makeRecord()}, w.clock());
        scan.start();
        scan.wait();
        std::vector<Orvane::DataSync::DataSyncRecordPtr> list;
        scan.getChangeList(list);
        for (const auto& base : list) {
            auto record = std::dynamic_pointer_cast<FSSyncRecord>(base);
            out += std::string(record->getDeleted() == 1 ? "deleted " : "changed ") + record->getLocalFullPath() +
                   "\n";
        }
        return 0;
    });
    if (child.exitCode != 0) {
        outcome.failure = "the scan's child process ended with " + std::to_string(child.exitCode);
        return outcome;
    }
    outcome.ran = true;
    Poco::StringTokenizer lines(child.output, "\n", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    outcome.changes.insert(lines.begin(), lines.end());
    return outcome;
}

// The error entries of the activity log as "<path>: <message>".
std::vector<std::string> errorEntries(World& w) {
    FSActivityList entries;
    w.db()->activityCollectionGet(entries, FSActivity::TYPE_ERROR);
    std::vector<std::string> out;
    for (const auto& entry : entries)
        out.push_back(entry->getFullPath() + ": " + entry->getMessage());
    return out;
}

// My Files holds two files and keep/ (two files and a sub-folder with one).
void keepTree(World& w) {
    w.write("My Files/a.txt", "abc");
    w.write("My Files/b.dat", "12345");
    w.mkdir("My Files/keep/sub");
    w.write("My Files/keep/k1.txt", "k1");
    w.write("My Files/keep/k2.txt", "k2");
    w.write("My Files/keep/sub/s.txt", "s");
}

const Set kKeepDeleted = {"deleted My Files/keep", "deleted My Files/keep/k1.txt", "deleted My Files/keep/k2.txt",
                          "deleted My Files/keep/sub", "deleted My Files/keep/sub/s.txt"};

struct UnreadableCase {
    const char* name;
    std::function<void(World&)> change;
    // The folder (below the sync root) whose mode is set, and that mode;
    // none when empty. Set back after the scan.
    std::string folder;
    mode_t mode;
    Set expected;
    // Folders (below the sync root) the activity log must show one error for.
    std::vector<std::string> errorFolders;
};

void removeFolders(const std::string& parent, const std::string& prefix) {
    std::vector<std::string> names;
    Poco::File(parent).list(names);
    for (const std::string& name : names) {
        if (name.compare(0, prefix.size(), prefix) == 0)
            Poco::File(parent + "/" + name).remove(true);
    }
}

TEST(FolderCacheActivityUnreadable, OnlyItemsProvedGoneAreDeletions) {
    const std::string unavailable = ordinaryuser::unavailableReason();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;

    const std::vector<UnreadableCase> cases = {
        {"a folder of mode 000", nullptr, "My Files/keep", 0, {}, {"My Files/keep"}},
        {"a folder of mode 000 and a file deleted elsewhere",
         [](World& w) { w.remove("My Files/b.dat"); },
         "My Files/keep",
         0,
         {"deleted My Files/b.dat"},
         {"My Files/keep"}},
        {"a folder that lists its names but whose entries cannot be examined (mode 0444)",
         nullptr,
         "My Files/keep",
         0444,
         {},
         {}},
        {"the sync root listable but not enterable: its top-level folder cannot be examined",
         nullptr,
         "",
         0444,
         {},
         {"My Files"}},
        {"a folder removed", [](World& w) { w.remove("My Files/keep"); }, "", 0, kKeepDeleted, {}},
        {"a file deleted", [](World& w) { w.remove("My Files/a.txt"); }, "", 0, {"deleted My Files/a.txt"}, {}},
    };
    for (const UnreadableCase& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        keepTree(w);
        w.recordTree(scantest::MY_FILES_FOLDER);
        if (c.change)
            c.change(w);
        const bool setMode = c.mode != 0 || !c.folder.empty();
        const std::string modeTarget = c.folder.empty() ? w.root() : w.abs(c.folder);
        struct stat before {};
        ASSERT_EQ(0, ::stat(modeTarget.c_str(), &before));
        if (setMode) {
            ASSERT_EQ(0, ::chmod(modeTarget.c_str(), c.mode));
        }

        // Twice: a scan that repeats does not add a second error entry.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE("scan " + std::to_string(round + 1));
            const UnreadableScanOutcome outcome = scanAsOrdinaryUser(w);
            ASSERT_TRUE(outcome.ran) << outcome.failure;
            EXPECT_EQ(c.expected, outcome.changes);
        }
        const std::vector<std::string> errors = errorEntries(w);
        EXPECT_EQ(c.errorFolders.size(), errors.size()) << ::testing::PrintToString(errors);
        for (std::size_t i = 0; i < errors.size() && i < c.errorFolders.size(); ++i) {
            EXPECT_NE(std::string::npos, errors[i].find(w.abs(c.errorFolders[i]) + ": ")) << errors[i];
            EXPECT_NE(std::string::npos, errors[i].find("Permission denied")) << errors[i];
        }

        // Readable again: the next scan finds every record intact and
        // nothing to do beyond the case's own change.
        if (setMode) {
            ASSERT_EQ(0, ::chmod(modeTarget.c_str(), before.st_mode & 07777));
            const UnreadableScanOutcome again = scanAsOrdinaryUser(w);
            ASSERT_TRUE(again.ran) << again.failure;
            EXPECT_EQ(c.expected, again.changes);
            for (const char* rel : {"My Files/keep/k1.txt", "My Files/keep/k2.txt", "My Files/keep/sub/s.txt"}) {
                auto record = w.db()->getFSSyncRecordFromLocalFullPath(rel);
                ASSERT_TRUE(record) << rel;
                EXPECT_EQ(0, record->getDeleted()) << rel;
            }
        }
    }
}

// A folder that goes between its parent's listing and its own: the walk
// finds it gone, and the folder and its file are deletions in this scan.
TEST(FolderCacheActivityUnreadable, AFolderThatVanishesDuringTheWalkIsADeletion) {
    World w;
    w.write("My Files/a.txt", "abc");
    Set expected;
    for (int i = 0; i < 60; ++i) {
        const std::string d = "My Files/many/d" + std::to_string(i);
        w.mkdir(d);
        w.write(d + "/f.txt", "f");
        expected.insert("deleted " + d);
        expected.insert("deleted " + d + "/f.txt");
    }
    w.recordTree(scantest::MY_FILES_FOLDER);

    // The walk posts a pulse at the 50th folder it has queued, while it lists
    // many/: at that moment every folder of many/ is removed. Those queued
    // so far are gone when their turn comes; the names not yet read from
    // the listing cannot be examined any more and wait for the next scan.
    const std::string many = w.abs("My Files/many");
    testfe::setPostHook([many](const testfe::PostedEvent& e) {
        if (e.type == PULSE_RT)
            removeFolders(many, "d");
    });
    const Set changes = w.describe(*w.scan());
    testfe::setPostHook(nullptr);
    // Each vanished folder is a deletion together with its file.
    std::size_t folders = 0;
    for (const std::string& change : changes) {
        EXPECT_EQ(1u, expected.count(change)) << change;
        const std::string::size_type file = change.rfind("/f.txt");
        if (file == std::string::npos) {
            ++folders;
            EXPECT_EQ(1u, changes.count(change + "/f.txt")) << change;
        } else {
            EXPECT_EQ(1u, changes.count(change.substr(0, file))) << change;
        }
    }
    EXPECT_GT(folders, 0u);
    EXPECT_TRUE(errorEntries(w).empty());

    EXPECT_EQ(expected, w.describe(*w.scan()));
}

// A listing of keep/ that breaks off part way with an I/O error proves
// nothing gone: in the walk, the folder's items are left as they are and one
// error names it; in the presence check after the walk (the file really was
// deleted, but the check cannot finish reading the folder), the deletion
// waits for a scan that can read the folder to its end.
TEST(FolderCacheActivityUnreadable, AListingThatBreaksOffPartWayProvesNothingGone) {
    struct Case {
        const char* what;
        int wholeListings; // listings of keep/ that are read to their end first
        Set expected;
        std::size_t errors;
    };
    const Case cases[] = {
        {"the walk's listing breaks off", 0, {}, 1},
        {"the presence check's listing breaks off", 1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        keepTree(w);
        w.write("My Files/keep/k3.txt", "k3");
        w.recordTree(scantest::MY_FILES_FOLDER);
        Poco::File(w.abs("My Files/keep/k1.txt")).remove();
        {
            listingtest::BreakingListing broken(w.abs("My Files/keep"), c.wholeListings, 3);
            EXPECT_EQ(c.expected, w.describe(*w.scan()));
            EXPECT_LT(0, broken.failures());
        }
        const std::vector<std::string> errors = errorEntries(w);
        ASSERT_EQ(c.errors, errors.size());
        for (const std::string& error : errors) {
            EXPECT_EQ(0u, error.find(w.abs("My Files/keep") + ": ")) << error;
            EXPECT_NE(std::string::npos, error.find("Input/output error")) << error;
        }
        // Read to its end, the folder shows the deletion.
        EXPECT_EQ(Set{"deleted My Files/keep/k1.txt"}, w.describe(*w.scan()));
    }
}

} // namespace
