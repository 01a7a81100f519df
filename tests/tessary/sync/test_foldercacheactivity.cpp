// The local scan as a class, against a real tree and a real "syncclient.db":
// which changes it finds and how it hands them over, folders renamed in
// place, missing top-level folders, an empty or missing sync root.
#include "ScanTestSupport.h"

#include "CloudPath.h"
#include "LogCapture.h"

#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Orvane::Sync;
using scantest::World;

namespace {

using Set = std::set<std::string>;

// One row of the table test below. Its steps run in field order: `before` builds the tree,
// `recorded` stores what the client is taken to know, `change` alters the disk, then one scan runs
// and its changes are compared with `expected`.
struct ChangeCase {
    const char* name;
    std::function<void(World&)> before;   // the tree the records are made from
    // A row that sets this replaces the default recordTree call, so it has to write the records
    // itself. Left null, the live tree is recorded as it stands.
    std::function<void(World&)> recorded; // after the records are written (may be empty)
    std::function<void(World&)> change;   // what happens before the scan
    // Entries in the form World::describe gives, a verb and then the local path. Being a set, it
    // says nothing about order. An empty set also means that changesDetected() must be false.
    Set expected;
};

// The rows below depend on these sizes: a.txt has 3 bytes, so "abcdef" is a size change, while
// "xyz" keeps the size and can be noticed by its time alone.
void baseTree(World& w) {
    w.write("My Files/a.txt", "abc");
    w.write("My Files/b.dat", "12345");
}

TEST(FolderCacheActivityChanges, EachChangeGivesItsChangeList) {
    const std::vector<ChangeCase> cases = {
        {"a new file in a new folder: two records",
         baseTree,
         nullptr,
         [](World& w) {
             w.mkdir("My Files/N");
             w.write("My Files/N/f.dat", "new");
         },
         {"new My Files/N", "new My Files/N/f.dat"}},
        {"a size change", baseTree, nullptr, [](World& w) { w.write("My Files/a.txt", "abcdef"); },
         {"updated My Files/a.txt"}},
        {"a same-size change with a new time",
         baseTree,
         nullptr,
         [](World& w) { w.write("My Files/a.txt", "xyz", scantest::BASE_TIME + 100); },
         {"updated My Files/a.txt"}},
        {"an untouched file", baseTree, nullptr, nullptr, {}},
        {"a local delete", baseTree, nullptr, [](World& w) { w.remove("My Files/b.dat"); },
         {"deleted My Files/b.dat"}},
        {"a folder delete: it and everything below",
         [](World& w) {
             // D and E are recorded as items of their own, so removing D has to give four deletes:
             // two folders and two files. The files of baseTree stay, to show that the delete does
             // not spread to D's neighbours.
             baseTree(w);
             w.mkdir("My Files/D/E");
             w.write("My Files/D/x.txt", "x");
             w.write("My Files/D/E/y.txt", "y");
         },
         nullptr,
         [](World& w) { w.remove("My Files/D"); },
         {"deleted My Files/D", "deleted My Files/D/x.txt", "deleted My Files/D/E", "deleted My Files/D/E/y.txt"}},
        {"a file deleted and restored before the scan",
         baseTree,
         nullptr,
         [](World& w) {
             // The file comes back with the same text and, as in baseTree, no time of its own, so
             // it matches its record again. The scan compares states and does not see that a
             // delete took place in between.
             w.remove("My Files/a.txt");
             w.write("My Files/a.txt", "abc");
         },
         {}},
        {"a record marked deleted whose file is back",
         baseTree,
         [](World& w) {
             // The second argument names the paths whose records are marked deleted. a.txt is
             // still on disk, so it must come out as revived, not as new, and b.dat, recorded
             // live, gives nothing.
             w.recordTree(scantest::MY_FILES_FOLDER, {"My Files/a.txt"});
         },
         nullptr,
         {"revived My Files/a.txt"}},
        // The server deleted the file and another client made it again: the
        // old id stays stored as deleted beside the new live one. The live
        // record is the file's, whichever id sorts first.
        {"an untouched file that also has a deleted record (that id sorting first)",
         baseTree,
         [](World& w) {
             // recordTree stores the live record, and recordAlso then adds a deleted one for the
             // same path. If the scan took the deleted record for the file's, the untouched file
             // would be reported as revived.
             w.recordTree(scantest::MY_FILES_FOLDER);
             w.recordAlso(scantest::MY_FILES_FOLDER, "My Files/a.txt", "00000000-0000-4000-8000-000000000001", true,
                          50);
         },
         nullptr,
         {}},
        {"an untouched file that also has a deleted record (that id sorting last)",
         baseTree,
         [](World& w) {
             // The same pair of records with an id at the other end of the order. Together the two
             // rows fail a lookup that just takes the first or the last record of a path.
             w.recordTree(scantest::MY_FILES_FOLDER);
             w.recordAlso(scantest::MY_FILES_FOLDER, "My Files/a.txt", "ffffffff-ffff-4fff-bfff-fffffffffff1", true,
                          50);
         },
         nullptr,
         {}},
        {"a changed file beside its conflict copy",
         baseTree,
         nullptr,
         [](World& w) {
             // The conflict copy holds the changed file back: neither an update of a.txt nor a new
             // record for the copy is expected. AConflictEntryReplacesTheOlderOnesOfItsPath checks
             // the conflict entry that is written instead.
             w.write("My Files/a.txt", "changed");
             w.write("My Files/a(Conflict_2024-01-01 host).txt", "theirs");
         },
         {}},
        // The base of a name ending in "." holds dots of its own; a long
        // name's copies are named with a shortened base.
        {"a changed file named with a final dot beside its conflict copy",
         [](World& w) { w.write("My Files/dot.ends.", "abc"); },
         nullptr,
         [](World& w) {
             // Split at the last dot, the name has the base "dot.ends" and an empty extension, so
             // its copy carries no final dot. Splitting at the first dot would look for a copy of
             // "dot" and miss this one.
             w.write("My Files/dot.ends.", "changed");
             w.write("My Files/dot.ends(Conflict_2024-01-01 host)", "theirs");
         },
         {}},
        {"a changed file named with a final dot, no copy beside it",
         [](World& w) { w.write("My Files/dot.ends.", "abc"); },
         nullptr,
         [](World& w) { w.write("My Files/dot.ends.", "changed"); },
         {"updated My Files/dot.ends."}},
        {"a changed file with a long name beside its conflict copy",
         [](World& w) { w.write("My Files/" + std::string(230, 'x') + ".txt", "abc"); },
         nullptr,
         [](World& w) {
             // With the full base the copy's name would take 230 + 30 + 4 = 264 bytes, over the
             // usual limit of 255 for a file name. Cut to 207 it takes 241, so the copy has to be
             // recognised by a base that is only the beginning of the original's.
             w.write("My Files/" + std::string(230, 'x') + ".txt", "changed");
             w.write("My Files/" + std::string(207, 'x') + "(Conflict_2024-01-01 10-00-00).txt", "theirs");
         },
         {}},
        {"a name stored under another normalisation",
         [](World& w) { w.write("My Files/cafe\xcc\x81.txt", "decomposed"); },
         nullptr,
         [](World& w) { w.rename("My Files/cafe\xcc\x81.txt", "My Files/caf\xc3\xa9.txt"); },
         {}},
        {"an edit of a file recorded under its decomposed name",
         [](World& w) { w.write("My Files/cafe\xcc\x81.txt", "decomposed"); },
         nullptr,
         [](World& w) { w.write("My Files/cafe\xcc\x81.txt", "decomposed and edited"); },
         {"updated My Files/cafe\xcc\x81.txt"}},
        {"a new file and folder named decomposed: recorded as spelled on disk",
         baseTree,
         nullptr,
         [](World& w) {
             // Here "e" is followed by the combining accent, bytes cc 81. The expected entries
             // hold the same bytes, and strings compare byte by byte, so a record with the
             // composed form would fail the row even though it prints alike.
             w.mkdir("My Files/Re\xcc\x81sume\xcc\x81");
             w.write("My Files/Re\xcc\x81sume\xcc\x81/cafe\xcc\x81.txt", "new");
         },
         {"new My Files/Re\xcc\x81sume\xcc\x81", "new My Files/Re\xcc\x81sume\xcc\x81/cafe\xcc\x81.txt"}},
        {"a delete in a folder recorded under its decomposed name",
         [](World& w) {
             // b.txt stays in place, so the row also shows that the folder and its remaining file
             // are still matched with their records. A mismatch of forms would report them as
             // deleted or new.
             w.mkdir("My Files/Re\xcc\x81sume\xcc\x81");
             w.write("My Files/Re\xcc\x81sume\xcc\x81/a.txt", "a");
             w.write("My Files/Re\xcc\x81sume\xcc\x81/b.txt", "b");
         },
         nullptr,
         [](World& w) { w.remove("My Files/Re\xcc\x81sume\xcc\x81/a.txt"); },
         {"deleted My Files/Re\xcc\x81sume\xcc\x81/a.txt"}},
        {"a folder outside every sync folder",
         baseTree,
         nullptr,
         [](World& w) {
             // No recordTree call covers this path, so it belongs to no sync folder and its items
             // must not be taken for new ones. Compare the shared folder in the top-level test,
             // which is recorded.
             w.mkdir("Shared with Me/carol/stuff");
             w.write("Shared with Me/carol/stuff/c.dat", "c");
         },
         {}},
    };
    // Each row has a World of its own, so no records or files carry over. The order inside
    // matters: the records are made from the disk, so `before` must come first and `change` must
    // come after them.
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        c.before(w);
        // The fields given as nullptr are empty std::function objects, and calling one throws
        // std::bad_function_call, hence this test and the one for `change`.
        if (c.recorded)
            c.recorded(w);
        else
            w.recordTree(scantest::MY_FILES_FOLDER);
        if (c.change)
            c.change(w);
        auto scan = w.scan();
        EXPECT_FALSE(scan->isRunning());
        EXPECT_EQ(c.expected, w.describe(*scan));
        EXPECT_EQ(!c.expected.empty(), scan->changesDetected());
        // No row here renames or moves a folder. The one rename only changes the Unicode form of a
        // file's name, which must not ask for another scan.
        EXPECT_FALSE(scan->reScanDueToRename());
    }
}

// Two files whose names differ only in form, one of them recorded: the
// walk keeps the one listed first, and that one is matched only with a
// record of its own spelling, never taken for the other file. Both
// spellings are recorded in turn, so that in one of the two the file listed
// first is the one without a record.
TEST(FolderCacheActivityChanges, OfTwoNamesInDifferentFormsEachFileHasOnlyTheRecordOfItsSpelling) {
    // The same visible name as different bytes: c3 a9 is the composed letter, "e" with cc 81 the
    // decomposed one. The test needs a file system that keeps them as two files; where forms are
    // folded, the second write would replace the first.
    const std::string nfc = "My Files/caf\xc3\xa9.txt";
    const std::string nfd = "My Files/cafe\xcc\x81.txt";
    for (const bool decomposedRecorded : {false, true}) {
        SCOPED_TRACE(decomposedRecorded ? "decomposed recorded" : "composed recorded");
        World w;
        // Called before either file exists, so neither gets a record here. The single file record
        // comes from recordAlso below.
        w.recordTree(scantest::MY_FILES_FOLDER);
        w.write(nfc, "composed");
        w.write(nfd, "decomposed, longer");
        const std::string recorded = decomposedRecorded ? nfd : nfc;
        const std::string added = decomposedRecorded ? nfc : nfd;
        w.recordAlso(scantest::MY_FILES_FOLDER, recorded, Orvane::Util::createUUIDFromString(recorded).toString(),
                     false, 100);
        // The snapshot keeps the name listed first.
        Poco::DirectoryIterator first(w.abs("My Files"));
        // The listing order depends on the file system, so it is read rather than assumed. This
        // works because the folder holds nothing but the two files.
        const std::string kept = "My Files/" + first.name();
        const std::string other = kept == nfc ? nfd : nfc;

        auto scan = w.scan();
        // If the kept file is the one without a record, it is new, and the recorded one, though
        // skipped, must not show as deleted. If the kept file is the recorded one, nothing is
        // reported and the other is just skipped.
        EXPECT_EQ(kept == added ? Set{"new " + added} : Set{}, w.describe(*scan));
        FSActivityList skipped;
        w.db()->activityCollectionGet(skipped, FSActivity::TYPE_SKIPPED);
        ASSERT_EQ(1u, skipped.size());
        EXPECT_EQ(w.abs(other), skipped[0]->getFullPath());
        EXPECT_NE(std::string::npos, skipped[0]->getMessage().find("another Unicode form"));
    }
}

// A record of a decomposed name is found in the walk's listing, whose names
// are composed: the scan does not list its folder again for it.
TEST(FolderCacheActivityChanges, ARecordOfADecomposedNameIsFoundInTheListing) {
    World w;
    w.write("My Files/cafe\xcc\x81.txt", "decomposed");
    w.recordTree(scantest::MY_FILES_FOLDER);
    // The capture has to exist before the scan starts. The empty change list alone would not be
    // enough, since a second look at the folder could lead to the same result; the count of log
    // lines tells the two apart.
    testsrv::LogCapture log("FolderCacheActivity");
    auto scan = w.scan();
    EXPECT_EQ(Set{}, w.describe(*scan));
    EXPECT_EQ(0u, log.count("Direct File Check")) << log.text();
}

TEST(FolderCacheActivityChanges, NewRecordsCarryTheirPlaceAndTheChangeListIsInIdOrder) {
    World w;
    // Recorded before the items are made, so N, f.dat and z.dat are all new and the list has three
    // entries.
    w.recordTree(scantest::MY_FILES_FOLDER);
    w.mkdir("My Files/N");
    w.write("My Files/N/f.dat", "new", scantest::BASE_TIME + 7);
    w.write("My Files/z.dat", "z");
    auto scan = w.scan();
    std::vector<Orvane::DataSync::DataSyncRecordPtr> list;
    scan->getChangeList(list);
    ASSERT_EQ(3u, list.size());
    // Read from getChangeList, because the set that describe returns loses the order. The strict
    // comparison also rules out two records with the same id.
    for (std::size_t i = 1; i < list.size(); ++i)
        EXPECT_TRUE(list[i - 1]->getId() < list[i]->getId());
    for (const auto& base : list) {
        auto record = std::dynamic_pointer_cast<FSSyncRecord>(base);
        const std::string& path = record->getLocalFullPath();
        // The id of a new record follows from its local path alone, so finding the same new item
        // again gives the same id.
        EXPECT_EQ(Orvane::Util::createUUIDFromString(path), record->getId()) << path;
        EXPECT_EQ(World::serverPath(path), record->getFullPath()) << path;
        EXPECT_EQ("client", record->getFriendlyName()) << path;
        // Type 1 is a file and 0 a folder. The size of 3 is the length of "new", and the odd
        // offset of 7 seconds shows that the time was taken from the file. Server parents start at
        // "/alice" where local ones start at "My Files".
        if (path == "My Files/N/f.dat") {
            EXPECT_EQ(1, record->getType());
            EXPECT_EQ("/alice/N", record->getParent());
            EXPECT_EQ("My Files/N", record->getLocalParent());
            EXPECT_EQ(3, record->getSize());
            EXPECT_EQ(Poco::Timestamp::fromEpochTime(scantest::BASE_TIME + 7).utcTime(), record->getModified());
        } else if (path == "My Files/N") {
            EXPECT_EQ(0, record->getType());
            EXPECT_EQ("/alice", record->getParent());
        }
    }
}

TEST(FolderCacheActivityChanges, AConflictEntryReplacesTheOlderOnesOfItsPath) {
    World w;
    baseTree(w);
    w.recordTree(scantest::MY_FILES_FOLDER);
    // An entry left from an earlier conflict on the same path. The scan must end with one entry
    // for it, and the differing item id at the end proves that this is the new one and not the old
    // one kept.
    FSActivityPtr old = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_CONFLICT, "a.txt",
                                                     "My Files/a.txt", "");
    ASSERT_TRUE(w.db()->activityAdd(old));
    w.write("My Files/a.txt", "changed");
    w.write("My Files/a(Conflict_2024-01-01 host).txt", "theirs");
    auto scan = w.scan();
    EXPECT_EQ(1, scan->numConflictsDetected());
    FSActivityList conflicts;
    w.db()->activityCollectionGet(conflicts, FSActivity::TYPE_CONFLICT);
    ASSERT_EQ(1u, conflicts.size());
    EXPECT_EQ("My Files/a.txt", conflicts[0]->getFullPath());
    EXPECT_EQ("a.txt", conflicts[0]->getMessage());
    EXPECT_NE(old->getItemId(), conflicts[0]->getItemId());
}

// ---- Folders renamed in place or moved ----

struct RenameCase {
    const char* name;
    std::function<void(World&)> change;
    Set expected;
    // What reScanDueToRename() must return. In the rows below it is true exactly where a rename or
    // move is expected as one change, and false where the folder is sent by parts.
    bool rescan;
};

// "A" and "a" are separate folders, so this tree needs a file system that tells case apart. a/b
// and a/bc share a beginning without one being inside the other, which catches comparisons by
// plain string prefix.
void renameTree(World& w) {
    w.mkdir("My Files/A/Sub");
    w.write("My Files/A/f1.dat", "one");
    w.write("My Files/A/Sub/f2.dat", "two");
    w.mkdir("My Files/C");
    w.write("My Files/C/g.dat", "g");
    w.mkdir("My Files/a/b");
    w.write("My Files/a/b/h.dat", "h");
    w.mkdir("My Files/a/bc");
    w.write("My Files/a/bc/k.dat", "k");
}

// What is expected when a rename cannot be sent as one change: the four recorded items deleted
// under A and the same four new under B.
const Set kRenameAToBByParts = {"deleted My Files/A",        "deleted My Files/A/f1.dat", "deleted My Files/A/Sub",
                                "deleted My Files/A/Sub/f2.dat", "new My Files/B",           "new My Files/B/f1.dat",
                                "new My Files/B/Sub",            "new My Files/B/Sub/f2.dat"};

TEST(FolderCacheActivityRenames, FoldersRenamedInPlaceOrMoved) {
    const std::vector<RenameCase> cases = {
        {"an in-place rename", [](World& w) { w.rename("My Files/A", "My Files/B"); }, {"renamed My Files/A -> B"},
         true},
        {"a changed file below the renamed folder",
         [](World& w) {
             w.rename("My Files/A", "My Files/B");
             w.write("My Files/B/f1.dat", "one and more");
         },
         kRenameAToBByParts, false},
        {"a same-size edit below the renamed folder",
         [](World& w) {
             w.rename("My Files/A", "My Files/B");
             // "TWO" is as long as "two", so only the time gives the edit away. Comparing sizes
             // alone would let this pass as a plain rename, and the edit would not be in the
             // change list.
             w.write("My Files/B/Sub/f2.dat", "TWO", scantest::BASE_TIME + 60);
         },
         kRenameAToBByParts, false},
        {"an item missing under the new name",
         [](World& w) {
             w.rename("My Files/A", "My Files/B");
             // The new folder no longer matches the recorded one, so no rename is made of it: four
             // deletes, but only three new items, as f2.dat does not exist under B.
             w.remove("My Files/B/Sub/f2.dat");
         },
         {"deleted My Files/A", "deleted My Files/A/f1.dat", "deleted My Files/A/Sub", "deleted My Files/A/Sub/f2.dat",
          "new My Files/B", "new My Files/B/f1.dat", "new My Files/B/Sub"},
         false},
        {"two renames",
         [](World& w) {
             w.rename("My Files/A", "My Files/B");
             w.rename("My Files/C", "My Files/D");
         },
         {"renamed My Files/A -> B", "renamed My Files/C -> D"}, true},
        {"a move into another folder is one move to the new server path",
         [](World& w) { w.rename("My Files/A", "My Files/C/A"); }, {"renamed My Files/A -> /alice/C/A"}, true},
        {"a move with a changed file below is sent by parts",
         [](World& w) {
             w.rename("My Files/A", "My Files/C/A");
             w.write("My Files/C/A/f1.dat", "one and more");
         },
         {"deleted My Files/A", "deleted My Files/A/f1.dat", "deleted My Files/A/Sub", "deleted My Files/A/Sub/f2.dat",
          "new My Files/C/A", "new My Files/C/A/f1.dat", "new My Files/C/A/Sub", "new My Files/C/A/Sub/f2.dat"},
         false},
        {"a move into a new folder takes that folder with it",
         [](World& w) {
             // N has to exist before A can be moved into it. It is reported as new beside the
             // move. A move shows the full new server path, where a rename in place shows just the
             // new name.
             w.mkdir("My Files/N");
             w.rename("My Files/A", "My Files/N/A");
         },
         {"new My Files/N", "renamed My Files/A -> /alice/N/A"}, true},
        {"renaming a/b leaves its deleted sibling a/bc out of it",
         [](World& w) {
             // The removal of a/bc is absent from this scan's list, although the folder is really
             // gone. The rename asks for another scan, and a/bc must neither be reported here nor
             // spoil the match of a/b.
             w.rename("My Files/a/b", "My Files/a/x");
             w.remove("My Files/a/bc");
         },
         {"renamed My Files/a/b -> x"}, true},
        {"renaming a/b and its sibling a/bc",
         [](World& w) {
             w.rename("My Files/a/b", "My Files/a/x");
             w.rename("My Files/a/bc", "My Files/a/y");
         },
         {"renamed My Files/a/b -> x", "renamed My Files/a/bc -> y"}, true},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        renameTree(w);
        w.recordTree(scantest::MY_FILES_FOLDER);
        c.change(w);
        auto scan = w.scan();
        EXPECT_EQ(c.expected, w.describe(*scan));
        EXPECT_EQ(c.rescan, scan->reScanDueToRename());
    }
}

TEST(FolderCacheActivityRenames, ARenamedRecordIsTheOldRecordLiveAgain) {
    World w;
    renameTree(w);
    w.recordTree(scantest::MY_FILES_FOLDER);
    // Read before the rename, so that the record the scan hands over can be compared with what was
    // stored.
    auto stored = w.db()->getFSSyncRecordFromLocalFullPath("My Files/A");
    ASSERT_TRUE(stored);
    ASSERT_FALSE(stored->getFileID().empty());
    w.rename("My Files/A", "My Files/B");
    auto scan = w.scan();
    std::vector<Orvane::DataSync::DataSyncRecordPtr> list;
    scan->getChangeList(list);
    ASSERT_EQ(1u, list.size());
    auto record = std::dynamic_pointer_cast<FSSyncRecord>(list[0]);
    // The record keeps its id and its old server path, and the new name travels only in the
    // renamed string. Deleted must be 0, since a record still marked deleted would stand for a
    // removal of the folder.
    EXPECT_EQ(stored->getId(), record->getId());
    EXPECT_EQ(0, record->getDeleted());
    EXPECT_EQ(1, record->getRenamed());
    EXPECT_EQ("B", record->getRenamedStr());
    EXPECT_EQ("/alice/A", record->getFullPath());
}

// The second argument is the folder, and a path counts as within itself. "a/bc" begins with "a/b"
// but must fail, because the match has to end at a separator. The sort puts a parent before what
// lies below it.
TEST(FolderCacheActivityPaths, WithinMatchesWholeFolderPathsOnly) {
    EXPECT_TRUE(pathIsWithin("a/b", "a/b"));
    EXPECT_TRUE(pathIsWithin("a/b/c", "a/b"));
    EXPECT_FALSE(pathIsWithin("a/bc", "a/b"));
    EXPECT_FALSE(pathIsWithin("a", "a/b"));
    EXPECT_TRUE(sortPathsByShallowFirst("/a/b", "/a/b/c"));
    EXPECT_FALSE(sortPathsByShallowFirst("/a/b/c", "/a/b"));
}

// ---- Missing folders and roots ----

// A missing top-level folder (moved away, its disk not mounted) keeps its
// records, so that it syncs again from them when it is back; nothing of it
// is reported, and the other folders are still scanned.
TEST(FolderCacheActivityTopLevel, AMissingTopLevelFolderKeepsItsRecordsAndTheOthersAreStillScanned) {
    World w;
    baseTree(w);
    w.mkdir("Shared with Me/bob/proj");
    w.write("Shared with Me/bob/proj/p.dat", "p");
    w.recordTree(scantest::MY_FILES_FOLDER);
    // A second sync folder with records and a status of its own, so that one can go missing while
    // the other is scanned.
    w.recordTree("/SHARED/bob/proj");
    std::string status;
    ASSERT_TRUE(w.db()->getStatusSet("/SHARED/bob/proj", status));
    ASSERT_FALSE(status.empty());

    w.remove("Shared with Me/bob/proj");
    // A real change in the folder that is still there. Without it, a scan that gave up at the
    // missing folder would return the same empty list as one that went on.
    w.write("My Files/a.txt", "changed");
    auto scan = w.scan();

    EXPECT_EQ(Set{"updated My Files/a.txt"}, w.describe(*scan));
    EXPECT_TRUE(w.db()->getFSSyncRecordFromLocalFullPath("Shared with Me/bob/proj/p.dat"));
    EXPECT_TRUE(w.db()->getFSSyncRecordFromLocalFullPath("Shared with Me/bob/proj"));
    std::string after;
    ASSERT_TRUE(w.db()->getStatusSet("/SHARED/bob/proj", after));
    EXPECT_EQ(status, after);
    std::vector<std::string> folders;
    ASSERT_TRUE(w.db()->getSyncFolders(folders));
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ((std::vector<std::string>{"/SHARED/bob/proj", "/alice"}), folders);
    EXPECT_TRUE(w.db()->getFSSyncRecordFromLocalFullPath("My Files/b.dat"));
}

TEST(FolderCacheActivityTopLevel, AnEmptyOrMissingSyncRootGivesNoChangeAndDeletesNothing) {
    const std::vector<std::pair<const char*, std::function<void(World&)>>> cases = {
        {"empty", [](World& w) { w.remove("My Files"); }},
        {"missing", [](World& w) { Poco::File(w.root()).remove(true); }},
        {"a file in place of the folder",
         [](World& w) {
             // The folder must go first, as a stream cannot be opened for writing on a directory.
             // The temporary stream is closed at the end of its statement, so the file is complete
             // before the scan.
             Poco::File(w.root()).remove(true);
             std::ofstream(w.root()) << "not a folder";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        World w;
        baseTree(w);
        w.recordTree(scantest::MY_FILES_FOLDER);
        c.second(w);
        auto scan = w.scan();
        EXPECT_FALSE(scan->changesDetected());
        EXPECT_TRUE(w.db()->getFSSyncRecordFromLocalFullPath("My Files/a.txt"));
        std::vector<std::string> folders;
        ASSERT_TRUE(w.db()->getSyncFolders(folders));
        EXPECT_EQ(std::vector<std::string>{"/alice"}, folders);
        // Comparing with a std::string compares the text, not the two pointers. The file that
        // stands in for the root is removed while the World still exists.
        if (c.first == std::string("a file in place of the folder"))
            Poco::File(w.root()).remove();
    }
}

// ---- Stopping ----

TEST(FolderCacheActivityStop, AStopDuringTheWalkEndsTheScanWithoutChanges) {
    World w;
    w.recordTree(scantest::MY_FILES_FOLDER);
    // More than 101 new folders, so that the walk tests its cancel event.
    for (int i = 0; i < 120; ++i)
        w.mkdir("My Files/n" + std::to_string(i));
    // The last loop looks through the posted events, so any left from an earlier test must be gone
    // first.
    testfe::clearPostedEvents();
    // Built by hand instead of through w.scan(), because the hook needs the object before the scan
    // starts.
    auto scan = std::make_unique<FolderCacheActivity>(w.root(), w.db(), scantest::PEER, "client", scantest::PROFILE,
                                                      "Network", "Team", "teamacct",
                                                      RecordList{Cirvault::makeRecord()}, w.clock());
    FolderCacheActivity* target = scan.get();
    // The stop is asked for at the moment the walk announces itself, which makes the test
    // independent of timing. The hook holds a bare pointer, so it is taken out after wait() and
    // before the scan object is destroyed.
    testfe::setPostHook([target](const testfe::PostedEvent& e) {
        if (e.type == START_RT && e.text == "Scanning..")
            target->stop();
    });
    scan->start();
    scan->wait();
    testfe::setPostHook(nullptr);
    EXPECT_TRUE(scan->stopRequested());
    EXPECT_FALSE(scan->changesDetected());
    // The walk was cut short: no STOP_RT "Scanning..", and no comparison.
    for (const testfe::PostedEvent& e : testfe::postedEvents()) {
        // An end event for the walk, or the start of the comparison, would mean that the scan went
        // on after the stop. Comparing a half-walked tree with the records could take unvisited
        // items for deleted ones.
        EXPECT_FALSE(e.type == STOP_RT && e.text == "Scanning..");
        EXPECT_NE("Checking for Changes", e.text);
    }
}

} // namespace
