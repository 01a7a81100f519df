// Offline database: item rows and the deletion of a folder's subtree.
#include "OfflineDBTestSupport.h"

#include "LogCapture.h"

#include <Poco/Message.h>

#include <set>

using namespace offlinedbtest;
using Orvane::Sync::FOOfflineEntry;
using Orvane::Sync::FOOfflineEntryPtr;
using testsrv::LogCapture;

namespace {

// Joins all nine fields into one string, so a single comparison covers the whole entry and a
// failure prints both sides in full.
std::string showEntry(const FOOfflineEntry& e) {
    return e.fullPath + " | " + std::to_string(e.type) + " | " + e.name + " | " + e.parent +
           " | " + std::to_string(e.size) + " | " + std::to_string(e.modified) + " | " +
           e.localLinkPath + " | " + e.fileCRC + " | " + e.fileMod;
}

// A missing record becomes "none", so a failed lookup shows up as a text difference instead of a
// null dereference.
std::string showEntry(const FOOfflineEntryPtr& e) { return e ? showEntry(*e) : "none"; }

// The values probe the storage: a size and a time beyond 32 bits, a negative time, quotes,
// non-ASCII names, and the characters "_" and "%". Only the second entry has a different parent,
// which the child counts below depend on.
const std::vector<FOOfflineEntry> kItems = {
    {"/home/u/Net/it's \"q\".txt", 1, "it's \"q\".txt", "/home/u/Net", 6000000000LL,
     138341271670000000LL, "/home/u/Net", "1234abcd", "2021-03-01 10:00:00"},
    {"/home/u/Net/Ünïcødé/日本.txt", 1, "日本.txt", "/home/u/Net/Ünïcødé", 0, -5, "/home/u/Net",
     "", ""},
    {"/home/u/Net/50%_off", 0, "50%_off", "/home/u/Net", 0, 0, "/home/u/Net", "", ""},
    {"/home/u/Net/a_b", 0, "a_b", "/home/u/Net", 0, 1, "/home/u/Net", "", ""},
    {"/home/u/Net/a%b", 1, "a%b", "/home/u/Net", 9, 1, "/home/u/Net", "", ""},
};

class OfflineDBItems : public OpenOfflineDB {
protected:
    void addAll() {
        for (const FOOfflineEntry& e : kItems)
            ASSERT_TRUE(m_db.FOAddRecord(&e)) << e.fullPath;
    }
};

TEST_F(OfflineDBItems, ItemsRoundTripFieldByField) {
    addAll();
    for (const FOOfflineEntry& e : kItems)
        EXPECT_EQ(showEntry(e), showEntry(m_db.getFORecord(e.fullPath)));
    EXPECT_FALSE(m_db.getFORecord("/home/u/Net/a_"));
    // As a LIKE pattern, "a%" would find both "a_b" and "a%b", and LIKE would also ignore the case
    // of "/HOME" in the next check. Lookups have to be exact.
    EXPECT_FALSE(m_db.getFORecord("/home/u/Net/a%"));
    EXPECT_FALSE(m_db.getFORecord("/HOME/u/Net/a_b"));

    // Children: exact parent only, in the order they were added; the vector
    // keeps what it held.
    std::vector<FOOfflineEntryPtr> children{nullptr};
    EXPECT_TRUE(m_db.getFOChildren("/home/u/Net", children));
    // The null entry already in the vector plus the four direct children. The file inside the
    // subfolder is not included.
    ASSERT_EQ(5u, children.size());
    EXPECT_EQ(showEntry(kItems[0]), showEntry(children[1]));
    EXPECT_EQ(showEntry(kItems[2]), showEntry(children[2]));
    EXPECT_EQ(showEntry(kItems[4]), showEntry(children[4]));
    std::vector<FOOfflineEntryPtr> none;
    EXPECT_TRUE(m_db.getFOChildren("/home/u/Ne%", none));
    EXPECT_TRUE(none.empty());

    // The whole table; an existing key keeps its entry.
    std::map<std::string, FOOfflineEntryPtr> byPath;
    auto mine = std::make_shared<FOOfflineEntry>();
    byPath[kItems[3].fullPath] = mine;
    std::multimap<std::string, std::string> names;
    EXPECT_TRUE(m_db.getFOCachedFullPathList(byPath, names));
    EXPECT_EQ(5u, byPath.size());
    EXPECT_EQ(mine, byPath[kItems[3].fullPath]);
    EXPECT_EQ(showEntry(kItems[1]), showEntry(byPath[kItems[1].fullPath]));
    // The name of "a_b" is among these four even though its entry in byPath was already there: a
    // known path skips only the map, not the list of names.
    EXPECT_EQ(4u, names.count("/home/u/Net"));
    EXPECT_EQ("日本.txt", names.find("/home/u/Net/Ünïcødé")->second);
}

TEST_F(OfflineDBItems, SecondAddOfOneKeyFailsAndKeepsTheFirstRow) {
    addAll();
    // Same full path with a different size and checksum, so the final check can tell whether the
    // refused insert overwrote anything.
    FOOfflineEntry other = kItems[0];
    other.size = 1;
    other.fileCRC = "other";
    LogCapture log("Sync");
    EXPECT_FALSE(m_db.FOAddRecord(&other));
    EXPECT_TRUE(log.contains("Exception in FOAddRecord ", Poco::Message::PRIO_ERROR)) << log.text();
    EXPECT_EQ(showEntry(kItems[0]), showEntry(m_db.getFORecord(other.fullPath)));
}

TEST_F(OfflineDBItems, UpdateRewritesTheItemAndAnUpdateOfADeletedItemAnswersFalse) {
    addAll();
    // The full path is the key and stays the same while all other fields change, so a column
    // missing from the update would show.
    const FOOfflineEntry changed{kItems[1].fullPath, 0, "x", "/elsewhere", 7, 8, "/job2", "c", "m"};
    EXPECT_TRUE(m_db.FOUpdateRecord(&changed));
    EXPECT_EQ(showEntry(changed), showEntry(m_db.getFORecord(changed.fullPath)));
    EXPECT_EQ(showEntry(kItems[0]), showEntry(m_db.getFORecord(kItems[0].fullPath)));

    EXPECT_TRUE(m_db.FODeleteRecord(&changed));
    EXPECT_TRUE(m_db.FODeleteRecord(&changed)); // nothing left to match
    LogCapture log("Sync");
    // Starts as true, so false at the end can only have come from the call itself.
    bool answer = true;
    EXPECT_NO_THROW(answer = m_db.FOUpdateRecord(&changed));
    EXPECT_FALSE(answer);
    EXPECT_TRUE(log.contains("FOUpdateRecord", Poco::Message::PRIO_ERROR)) << log.text();
    EXPECT_FALSE(m_db.getFORecord(changed.fullPath));
    // One of the five items was deleted, and the failed update must not have put it back as a new
    // row.
    EXPECT_EQ(4, countOf(m_db.raw(), "select count(*) from OBJECT;"));
}

// One table of paths: the deleted folder, its subtree, and rows that only
// look related: a sibling with a common start, a case variant, a path that
// holds the folder's text further in, names with "_" and "%", and another
// job's rows.
TEST_F(OfflineDBItems, DeletingChildrenRemovesExactlyTheSubtree) {
    struct Row {
        const char* fullPath;
        const char* parent;
        const char* job;
    };
    const std::vector<Row> table = {
        {"/j/a/b", "/j/a", "/j"},
        {"/j/a/b/f.txt", "/j/a/b", "/j"},
        {"/j/a/b/c", "/j/a/b", "/j"},
        {"/j/a/b/c/g.txt", "/j/a/b/c", "/j"},
        {"/j/a/bc", "/j/a", "/j"},
        {"/j/a/bc/h.txt", "/j/a/bc", "/j"},
        {"/j/A/B/i.txt", "/j/A/B", "/j"},
        {"/j/x/j/a/b/y/k.txt", "/j/x/j/a/b/y", "/j"},
        {"/j/a/b_/l.txt", "/j/a/b_", "/j"},
        {"/j/a/bx/m.txt", "/j/a/bx", "/j"},
        {"/j/50%/n.txt", "/j/50%", "/j"},
        {"/j/500/o.txt", "/j/500", "/j"},
        {"/j/5_0/p.txt", "/j/5_0", "/j"},
        {"/j/5x0/q.txt", "/j/5x0", "/j"},
        {"/k/j/a/b/r.txt", "/k/j/a/b", "/k"},
        {"/k/j/a/b", "/k/j/a", "/k"},
    };
    struct Case {
        const char* folder;
        std::set<std::string> deleted;
    };
    // A trailing slash makes no difference. "/j/a/b_" has no row of its own, yet its child goes;
    // as a pattern it would also have taken the rows under "/j/a/bc" and "/j/a/bx". A file path
    // removes just that file, and an unknown folder removes nothing but still answers true.
    const std::vector<Case> cases = {
        {"/j/a/b", {"/j/a/b", "/j/a/b/f.txt", "/j/a/b/c", "/j/a/b/c/g.txt"}},
        {"/j/a/b/", {"/j/a/b", "/j/a/b/f.txt", "/j/a/b/c", "/j/a/b/c/g.txt"}},
        {"/j/a/b_", {"/j/a/b_/l.txt"}},
        {"/j/50%", {"/j/50%/n.txt"}},
        {"/j/5_0", {"/j/5_0/p.txt"}},
        {"/j/a/b/c/g.txt", {"/j/a/b/c/g.txt"}},
        {"/j/none", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        m_db.raw().ExecuteUpdate("DELETE FROM OBJECT;");
        for (const Row& r : table) {
            FOOfflineEntry e(r.fullPath, 1, "n", r.parent, 1, 1, r.job, "", "");
            ASSERT_TRUE(m_db.FOAddRecord(&e));
        }
        EXPECT_TRUE(m_db.FODeleteChildren(c.folder));
        std::vector<std::string> expected;
        for (const Row& r : table) {
            if (!c.deleted.count(r.fullPath))
                expected.push_back(r.fullPath);
        }
        // Rows were added in table order, so sorting by rowid gives the same order as the expected
        // list.
        EXPECT_EQ(expected, column(m_db.raw(), "select FULLPATH from OBJECT order by rowid;"));
    }

    // An empty folder names no subtree: nothing goes.
    LogCapture log("Sync");
    EXPECT_FALSE(m_db.FODeleteChildren(""));
    EXPECT_TRUE(log.contains("FODeleteChildren", Poco::Message::PRIO_ERROR)) << log.text();
    // The last case deleted nothing, so all 16 rows are still there to be counted.
    EXPECT_EQ(static_cast<int>(table.size()), countOf(m_db.raw(), "select count(*) from OBJECT;"));
}

// A job run deletes folder after folder and vacuums once at its end;
// deleting a folder must not rewrite the whole file each time. Deleting a
// job still vacuums.
TEST_F(OfflineDBItems, DeletingChildrenLeavesTheVacuumToTheRun) {
    m_db.raw().ExecuteUpdate("PRAGMA synchronous = OFF;");
    // 200 rows of 2000 characters are about 400,000 bytes, nearly 100 pages of 4096 bytes, well
    // above the 50 free pages asked for below.
    const std::string filler(2000, 'x');
    FOOfflineEntry folder("/j/big", 0, "big", "/j", 0, 0, "/j", "", "");
    ASSERT_TRUE(m_db.FOAddRecord(&folder));
    for (int i = 0; i < 200; ++i) {
        FOOfflineEntry e("/j/big/" + std::to_string(i), 1, "n", "/j/big", 1, 1, "/j", filler, "");
        ASSERT_TRUE(m_db.FOAddRecord(&e));
    }
    Orvane::Sync::FOOfflineJobData job("/r", "/j", 0, true, "", "", "", false, false);
    ASSERT_TRUE(m_db.FOAddJobRecord(&job));

    EXPECT_TRUE(m_db.FODeleteChildren("/j/big"));
    EXPECT_EQ(0, countOf(m_db.raw(), "select count(*) from OBJECT;"));
    // Pages emptied by a delete stay in the file on the free list until a vacuum rebuilds it. A
    // high number here shows that no vacuum ran, and the 0 after the job is deleted shows that one
    // did.
    EXPECT_GT(countOf(m_db.raw(), "PRAGMA freelist_count;"), 50);

    EXPECT_TRUE(m_db.FODeleteJobRecord(&job));
    EXPECT_EQ(0, countOf(m_db.raw(), "PRAGMA freelist_count;"));
}

TEST_F(OfflineDBItems, ChildrenInOtherCaseDifferOnlyInAsciiLetterCase) {
    const std::vector<FOOfflineEntry> rows = {
        {"/b/Photos", 0, "Photos", "/b", 0, 0, "/b", "", ""},
        {"/b/photos", 0, "photos", "/b", 0, 0, "/b", "", ""},
        {"/b/PHOTOS", 0, "PHOTOS", "/b", 0, 0, "/b", "", ""},
        {"/c/photos", 0, "photos", "/c", 0, 0, "/c", "", ""},
        {"/b/photo_", 1, "photo_", "/b", 0, 0, "/b", "", ""},
        {"/b/Été", 1, "Été", "/b", 0, 0, "/b", "", ""},
        {"/b/éTé", 1, "éTé", "/b", 0, 0, "/b", "", ""},
        {"/b/ÉTÉ", 1, "ÉTÉ", "/b", 0, 0, "/b", "", ""},
    };
    for (const FOOfflineEntry& e : rows)
        ASSERT_TRUE(m_db.FOAddRecord(&e)) << e.fullPath;
    struct Case {
        const char* parent;
        const char* name;
        std::vector<std::string> found; // full paths, in table order
    };
    // The parent must match exactly, and the name that was asked for is itself left out, so
    // "photos" in "/c" finds nothing. "été" finds "éTé" because only the t differs; "Été" is not
    // found, since É and é count as different letters.
    const std::vector<Case> cases = {
        {"/b", "Photos", {"/b/photos", "/b/PHOTOS"}},
        {"/b", "pHoToS", {"/b/Photos", "/b/photos", "/b/PHOTOS"}},
        {"/c", "Photos", {"/c/photos"}},
        {"/c", "photos", {}},
        {"/B", "photos", {}},
        // "_" is no wildcard; only ASCII letters fold.
        {"/b", "photoS", {"/b/Photos", "/b/photos", "/b/PHOTOS"}},
        {"/b", "photo1", {}},
        {"/b", "été", {"/b/éTé"}},
        {"/b", "ÉTÉ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parent) + " " + c.name);
        std::vector<FOOfflineEntryPtr> items;
        EXPECT_TRUE(m_db.getFOChildrenInOtherCase(c.parent, c.name, items));
        std::vector<std::string> paths;
        for (const FOOfflineEntryPtr& item : items)
            paths.push_back(item->fullPath);
        EXPECT_EQ(c.found, paths);
    }
}

} // namespace
