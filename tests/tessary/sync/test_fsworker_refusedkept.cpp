// An item the server renamed into a name the sync folder does not take stays
// here under its own name; it is no longer the server's item, so it goes up
// again under that name with what it holds, and what the user adds or edits
// in it reaches the server, also after a restart, with no pass failing over
// it. The real worker's cycles (scan, server pass, local pass) against the
// test server.
#include "LocalPassTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Orvane::Sync;

namespace {

class RefusedRenameKept : public sendtest::LocalPassFixture {
protected:
    std::string onServer(const std::string& path) {
        return server().exists(path) ? server().readFile(path) : std::string("<not on the server>");
    }

    std::size_t uploadErrors() { return entriesOfType(FSActivity::TYPE_UPLOAD_ERROR).size(); }

    // "k" (a file and a sub-folder's file) and "f.txt" synced, then renamed
    // on the server into names holding a tab; the local ones stay, are
    // edited and added to (with the worker started afresh first when
    // restart is set), and all of it reaches the server under the local
    // names while the renamed server items stay as they are.
    void keptItemsGoUp(bool restart) {
        std::unique_ptr<sendtest::SendWorker> worker = makeSender();
        syncServerFiles(*worker, {"k/a.txt", "k/sub/c.txt", "f.txt"}, "first");

        model().rename("/alice/k", "/alice/k\t");
        model().rename("/alice/f.txt", "/alice/f\t.txt");
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        ASSERT_EQ("first", contentOf(local("k/a.txt")));
        ASSERT_EQ("first", contentOf(local("k/sub/c.txt")));
        ASSERT_EQ("first", contentOf(local("f.txt")));

        if (restart) {
            worker.reset();
            worker = makeSender();
            ASSERT_EQ("first", contentOf(local("k/a.txt")));
            ASSERT_EQ("first", contentOf(local("f.txt")));
        }

        writeText(local("k/a.txt"), "edited here");
        writeText(local("k/b.txt"), "added here");
        writeText(local("k/newsub/d.txt"), "in a new sub-folder");
        writeText(local("f.txt"), "file edited here");
        cycle(*worker);

        EXPECT_EQ("edited here", onServer("/alice/k/a.txt"));
        EXPECT_EQ("added here", onServer("/alice/k/b.txt"));
        EXPECT_EQ("in a new sub-folder", onServer("/alice/k/newsub/d.txt"));
        EXPECT_EQ("first", onServer("/alice/k/sub/c.txt"));
        EXPECT_EQ("file edited here", onServer("/alice/f.txt"));
        // The renamed server items are not touched.
        EXPECT_EQ("first", onServer("/alice/k\t/a.txt"));
        EXPECT_EQ("first", onServer("/alice/k\t/sub/c.txt"));
        EXPECT_EQ("first", onServer("/alice/f\t.txt"));
        EXPECT_EQ(0u, uploadErrors());

        // In step: a later edit goes up like any other, and the cycle after
        // it sends nothing and fails over nothing.
        writeText(local("k/b.txt"), "added, then edited");
        cycle(*worker);
        EXPECT_EQ("added, then edited", onServer("/alice/k/b.txt"));
        server().clearJournal();
        cycle(*worker);
        EXPECT_EQ(0u, uploads());
        EXPECT_EQ(0u, downloads());
        EXPECT_EQ(0u, uploadErrors());
        EXPECT_EQ("edited here", contentOf(local("k/a.txt")));
        EXPECT_EQ("first", contentOf(local("k/sub/c.txt")));
        EXPECT_EQ("file edited here", contentOf(local("f.txt")));
    }
};

TEST_F(RefusedRenameKept, AFolderAndAFileKeptHereGoUpWithTheirEditsAndAdditions) { keptItemsGoUp(false); }

TEST_F(RefusedRenameKept, AFolderAndAFileKeptHereGoUpAfterARestart) { keptItemsGoUp(true); }

// The edit and the new file are seen by a scan before the server pass that
// brings the rename: they wait for the next scan instead of failing against
// the server's old folder, and then go up with the rest.
TEST_F(RefusedRenameKept, ChangesScannedBeforeTheRenameWasSeenGoUpWithoutFailing) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    syncServerFiles(*worker, {"k/a.txt", "k/sub/c.txt"}, "first");
    writeText(local("k/a.txt"), "edited here");
    writeText(local("k/b.txt"), "added here");
    scanNow(*worker);
    ASSERT_FALSE(worker->sendList().empty());

    model().rename("/alice/k", "/alice/k\t");
    worker->runSyncCycle();
    EXPECT_EQ(0u, uploadErrors());
    EXPECT_FALSE(server().exists("/alice/k/b.txt"));

    cycle(*worker);
    EXPECT_EQ("edited here", onServer("/alice/k/a.txt"));
    EXPECT_EQ("added here", onServer("/alice/k/b.txt"));
    EXPECT_EQ("first", onServer("/alice/k/sub/c.txt"));
    EXPECT_EQ("first", onServer("/alice/k\t/a.txt"));
    EXPECT_EQ(0u, uploadErrors());
}

// Once a kept item went up again it is an item like any other: a later
// deletion on the server removes it here, also when the item under the
// refused name changes in the same delta (same size and second as the kept
// one), and nothing is kept or sent up again.
TEST_F(RefusedRenameKept, AKeptItemThatWentUpAgainIsDeletedByALaterServerDeletion) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    syncServerFiles(*worker, {"f.txt", "k/a.txt"}, "first");
    model().rename("/alice/f.txt", "/alice/f\t.txt");
    model().rename("/alice/k", "/alice/k\t");
    cycle(*worker);
    cycle(*worker);
    ASSERT_EQ("first", onServer("/alice/f.txt"));
    ASSERT_EQ("first", onServer("/alice/k/a.txt"));

    model().remove("/alice/f.txt");
    model().remove("/alice/k");
    model().write("/alice/f\t.txt", "again");
    model().write("/alice/k\t/a.txt", "again");
    server().clearJournal();
    cycle(*worker);
    cycle(*worker);
    EXPECT_FALSE(exists(local("f.txt")));
    EXPECT_FALSE(exists(local("k")));
    EXPECT_FALSE(server().exists("/alice/f.txt"));
    EXPECT_FALSE(server().exists("/alice/k"));
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, uploadErrors());
}

} // namespace
