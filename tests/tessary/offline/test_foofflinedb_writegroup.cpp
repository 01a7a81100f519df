// Offline database: write groups, which store the writes of a few calls in
// one transaction.
#include "OfflineDBTestSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace offlinedbtest;
using Orvane::Sync::FOOfflineDB;
using Orvane::Sync::FOOfflineEntry;
using Orvane::Sync::FSActivity;
using Orvane::Sync::FSActivityPtr;

namespace {

FOOfflineEntry fileItem(const std::string& name) {
    return FOOfflineEntry("/home/u/B/" + name, 1, name, "/home/u/B", 4, 1600000000, "/home/u/B", "", "");
}

FSActivityPtr uploadEntry(const std::string& name) {
    return std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_UPLOAD, name,
                                        "/home/u/B/" + name, "Tessary");
}

class OfflineDBWriteGroup : public OpenOfflineDB {
protected:
    // What another connection to the file sees: the item rows and the
    // activity entries, as "items/entries".
    std::string seenFromOutside() {
        wxSQLite3Database other;
        other.Open(dbPath(), "");
        return scalarText(other, "select (select count(*) from OBJECT) || '/' || "
                                 "(select count(*) from ACTIVITY);");
    }

    // One upload's writes: the item row and its activity entry.
    void storeUpload(const std::string& name) {
        const FOOfflineEntry item = fileItem(name);
        ASSERT_TRUE(m_db.FOAddRecord(&item));
        FSActivityPtr entry = uploadEntry(name);
        ASSERT_TRUE(m_db.activityAdd_WithLocalLinkPath(entry, "/home/u/B"));
    }
};

TEST_F(OfflineDBWriteGroup, TheWritesOfAGroupReachTheFileTogetherWhenItEnds) {
    {
        FOOfflineDB::WriteGroup group(m_db);
        storeUpload("a.txt");
        // Read back on the same connection, not yet in the file.
        EXPECT_TRUE(m_db.getFORecord("/home/u/B/a.txt"));
        EXPECT_EQ("0/0", seenFromOutside());
    }
    EXPECT_EQ("1/1", seenFromOutside());

    // A group inside a group is part of the outer one.
    {
        FOOfflineDB::WriteGroup outer(m_db);
        {
            FOOfflineDB::WriteGroup inner(m_db);
            storeUpload("b.txt");
        }
        storeUpload("c.txt");
        EXPECT_EQ("1/1", seenFromOutside());
    }
    EXPECT_EQ("3/3", seenFromOutside());

    // Without a group every call is stored at once.
    const FOOfflineEntry item = fileItem("d.txt");
    ASSERT_TRUE(m_db.FOAddRecord(&item));
    EXPECT_EQ("4/3", seenFromOutside());
}

TEST_F(OfflineDBWriteGroup, ACallThatFailsInsideAGroupLosesOnlyItsOwnWrite) {
    {
        FOOfflineDB::WriteGroup group(m_db);
        storeUpload("a.txt");
        const FOOfflineEntry again = fileItem("a.txt");
        EXPECT_FALSE(m_db.FOAddRecord(&again)); // the key is taken
        FSActivityPtr entry = uploadEntry("b.txt");
        EXPECT_TRUE(m_db.activityAdd_WithLocalLinkPath(entry, "/home/u/B"));
    }
    EXPECT_EQ("1/2", seenFromOutside());
    EXPECT_TRUE(m_db.doQuickCheck());
}

TEST_F(OfflineDBWriteGroup, AProcessKilledInsideAGroupLeavesNoneOfItsWrites) {
    storeUpload("before.txt");
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // The child's own connection; it dies with the group open, after
        // writes that reached the journal and the file's pages.
        TestOfflineDB db;
        if (!db.openDB(dbPath(), ""))
            ::_exit(2);
        // A small page cache spills the open transaction's pages into the
        // file, so the next connection finds a journal to roll back.
        db.raw().ExecuteUpdate("PRAGMA cache_size = 5;");
        FOOfflineDB::WriteGroup group(db);
        for (int i = 0; i < 500; ++i) {
            const FOOfflineEntry item = fileItem("killed" + std::to_string(i) + ".txt");
            FSActivityPtr entry = uploadEntry(item.name);
            if (!db.FOAddRecord(&item) || !db.activityAdd_WithLocalLinkPath(entry, "/home/u/B"))
                ::_exit(3);
        }
        ::raise(SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    // A new connection rolls the dead transaction back.
    TestOfflineDB reopened;
    ASSERT_TRUE(reopened.openDB(dbPath(), ""));
    EXPECT_TRUE(reopened.doQuickCheck());
    EXPECT_EQ("1/1", scalarText(reopened.raw(), "select (select count(*) from OBJECT) || '/' || "
                                                "(select count(*) from ACTIVITY);"));
    EXPECT_TRUE(reopened.getFORecord("/home/u/B/before.txt"));
}

} // namespace
