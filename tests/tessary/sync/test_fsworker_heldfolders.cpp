// Held records over several passes, against the test server's download
// faults, a real "syncclient.db", real folders and the fake clock:
// - every failed try counts, so the pause before the next one doubles
//   (10 s, 20 s, 40 s) instead of staying at the first pause;
// - with two sync folders, each folder's pass tries only its own held
//   records: a record of the other folder keeps its folder while it waits
//   and arrives in its own folder.
#include "LocalPassTestSupport.h"

#include "FSHeldRecords.h"
#include "RoutesDownloadFaults.h"

#include <gtest/gtest.h>

#include <string>

using namespace Orvane::Sync;

namespace {

class HeldFolders : public sendtest::LocalPassFixture {
protected:
    testsrv::DownloadFaults& faults() { return *testsrv::downloadFaults(server()); }

    // The stored entry of the held record of the server path, read afresh
    // from the database (as a restart would); null when none is held.
    bool storedEntry(const std::string& serverPath, FSHeldRecords::Entry& out) {
        FSHeldRecords stored(m_db.get());
        for (const FSHeldRecords::Entry* entry : stored.entries()) {
            if (entry->record->getFullPath() == serverPath) {
                out = *entry;
                return true;
            }
        }
        return false;
    }
    void advance(std::int64_t seconds) { m_clock->advance(seconds * workertest::SECOND); }
};

// A download that keeps failing is tried again after 10 s, then 20 s, then
// 40 s: a moment before each pause is over it is not asked for.
TEST_F(HeldFolders, EachFailedTryDoublesThePause) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/late.txt", "served late");
    faults().set("/alice/late.txt", 500);
    cycle(*worker);
    ASSERT_EQ(1, faults().faulted("/alice/late.txt"));
    FSHeldRecords::Entry entry;
    ASSERT_TRUE(storedEntry("/alice/late.txt", entry));
    EXPECT_EQ(1, entry.tries);

    for (int tries = 1; tries <= 3; ++tries) {
        SCOPED_TRACE(tries);
        const std::int64_t pause = FSHeldRecords::pauseAfter(tries);
        EXPECT_EQ(FSHeldRecords::FIRST_PAUSE_SECS << (tries - 1), pause);
        advance(pause - 1);
        worker->runSyncCycle();
        EXPECT_EQ(tries, faults().faulted("/alice/late.txt"));
        advance(1);
        worker->runSyncCycle();
        EXPECT_EQ(tries + 1, faults().faulted("/alice/late.txt"));
        ASSERT_TRUE(storedEntry("/alice/late.txt", entry));
        EXPECT_EQ(tries + 1, entry.tries);
    }

    faults().clear();
    advance(FSHeldRecords::pauseAfter(4));
    worker->runSyncCycle();
    EXPECT_EQ("served late", contentOf(local("late.txt")));
    EXPECT_EQ(0u, heldCount());
}

// Two sync folders, a held record in each: after the pause each is tried
// once, in its own folder's pass, and stays stored with its folder; once
// served, each arrives in its own folder and nothing more is held.
TEST_F(HeldFolders, EachFolderTriesOnlyItsOwnHeldRecords) {
    model().addSyncFolder(USER, {"/SHARED/bob/Docs", false, "", false});
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/mine.txt", "mine");
    model().write("/SHARED/bob/Docs/theirs.txt", "theirs");
    faults().set("/alice/mine.txt", 500);
    faults().set("/SHARED/bob/Docs/theirs.txt", 500);
    cycle(*worker);
    ASSERT_EQ(2u, heldCount());
    FSHeldRecords::Entry mine;
    FSHeldRecords::Entry theirs;
    ASSERT_TRUE(storedEntry("/alice/mine.txt", mine));
    ASSERT_TRUE(storedEntry("/SHARED/bob/Docs/theirs.txt", theirs));
    EXPECT_EQ("/alice", mine.folder);
    EXPECT_EQ("/SHARED/bob/Docs", theirs.folder);

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        afterPause();
        cycle(*worker);
        EXPECT_EQ(pass + 2, faults().faulted("/alice/mine.txt"));
        EXPECT_EQ(pass + 2, faults().faulted("/SHARED/bob/Docs/theirs.txt"));
        ASSERT_TRUE(storedEntry("/alice/mine.txt", mine));
        ASSERT_TRUE(storedEntry("/SHARED/bob/Docs/theirs.txt", theirs));
        EXPECT_EQ("/alice", mine.folder);
        EXPECT_EQ("/SHARED/bob/Docs", theirs.folder);
        EXPECT_EQ(pass + 2, mine.tries);
        EXPECT_EQ(pass + 2, theirs.tries);
    }

    faults().clear();
    afterPause();
    cycle(*worker);
    EXPECT_EQ(0u, heldCount());
    EXPECT_EQ("mine", contentOf(local("mine.txt")));
    EXPECT_EQ("theirs", contentOf(m_syncDir->path() + "/Shared with Me/bob/Docs/theirs.txt"));
    // Each record is stored with its own folder: a pass of each finds
    // nothing to fetch and nothing to send.
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    EXPECT_EQ(model().statusSet(USER, "/SHARED/bob/Docs"), storedStatus("/SHARED/bob/Docs"));
}

} // namespace
