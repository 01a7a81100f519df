// When the wait of an upload the server refused ends: at its due second
// exactly (not a second later), when a folder above it is made on the server
// (only a folder that holds it, not one whose name merely begins the same),
// and when its local file is gone. The held uploads on a real "syncclient.db",
// and the real worker against the test server with the fake clock.
#include "LocalPassTestSupport.h"

#include "FSHeldUploads.h"
#include "TransferHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace Orvane::Sync;

namespace {

class WaitEndsWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    using FSWorker::heldUploads;
};

class RefusedWaitEnds : public sendtest::LocalPassFixture {
protected:
    std::unique_ptr<WaitEndsWorker> makeWaitEnds() { return makeSender<WaitEndsWorker>(); }

    // A file record of "My Files" at its server path below "/alice".
    static FSSyncRecord fileRecord(const std::string& relative) {
        FSSyncRecord record;
        record.setType(1);
        record.setFullPath("/alice/" + relative);
        record.setLocalFullPath("My Files/" + relative);
        return record;
    }
    // Upload requests so far whose target names part (the server folder).
    std::size_t uploadsNaming(const std::string& part) {
        std::size_t n = 0;
        for (const testsrv::JournalEntry& e : server().journalFor("/upload"))
            n += e.target.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::size_t storedWaits() { return m_db->getConfigValues(FSHeldUploads::UPLOADS_SECTION).size(); }
    std::int64_t nowSeconds() { return static_cast<std::int64_t>(m_clock->now().epochTime()); }
    void setSeconds(std::int64_t seconds) {
        ASSERT_LE(nowSeconds(), seconds);
        m_clock->set(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds)));
    }
    std::int64_t dueOf(WaitEndsWorker& worker, const std::string& serverPath) {
        int tries = 0;
        std::int64_t due = 0;
        worker.heldUploads().triesOf(serverPath, tries, due);
        return due;
    }
    // A refused upload of the new file relative (its server folder refused
    // with status), tried once: it waits.
    void refusedOnce(WaitEndsWorker& worker, const std::string& folder, int status, const std::string& relative) {
        model().write("/alice/" + folder + "/given.txt", "given");
        ASSERT_TRUE(worker.doSyncFromServer());
        ASSERT_TRUE(exists(local(folder + "/given.txt")));
        testsrv::refuseUploadsInto(server(), "/alice/" + folder, status, "Failed: refused here",
                                   std::make_shared<std::atomic<bool>>(true));
        writeText(local(relative), "mine");
        cycle(worker);
        ASSERT_EQ(1u, uploadsNaming(folder));
        ASSERT_EQ(1u, worker.heldUploads().size());
    }

    // The scan waits this long (on the fake clock) before its walk.
    static constexpr std::int64_t SCAN_PAUSE_SECS = FolderCacheActivity::PAUSE_MS / 1000;
};

// Each try's pause (10 s doubling to 5 minutes) ends at its due second: one
// second before it the upload waits, at it the upload waits no longer, also
// as read back from the database.
TEST_F(RefusedWaitEnds, TheWaitEndsAtItsDueSecond) {
    const std::string serverPath = "/alice/Docs/a.txt";
    const std::vector<std::int64_t> pauses = {10, 20, 40, 80, 160, 300, 300};
    std::int64_t now = 1700000000;
    {
        FSHeldUploads held(m_db.get());
        for (std::size_t i = 0; i < pauses.size(); ++i) {
            SCOPED_TRACE(i + 1);
            held.hold(fileRecord("Docs/a.txt"), "Failed: refused here", now);
            const std::int64_t due = now + pauses[i];
            EXPECT_EQ(due, held.nextDue());
            EXPECT_TRUE(held.waiting(serverPath, due - 1));
            EXPECT_FALSE(held.waiting(serverPath, due)) << "still waiting at its due second";
            now = due;
        }
    }
    FSHeldUploads stored(m_db.get());
    EXPECT_TRUE(stored.waiting(serverPath, now - 1));
    EXPECT_FALSE(stored.waiting(serverPath, now));
}

// The worker's pass at the due second tries the refused upload again.
TEST_F(RefusedWaitEnds, APassAtTheDueSecondTriesTheUploadAgain) {
    auto worker = makeWaitEnds();
    ASSERT_NO_FATAL_FAILURE(refusedOnce(*worker, "NoWrite", 403, "NoWrite/mine.txt"));
    const std::int64_t due = dueOf(*worker, "/alice/NoWrite/mine.txt");
    ASSERT_EQ(nowSeconds() + FSHeldRecords::FIRST_PAUSE_SECS, due);

    // The scan's own pause brings the clock to the due second.
    setSeconds(due - SCAN_PAUSE_SECS);
    cycle(*worker);
    EXPECT_EQ(2u, uploadsNaming("NoWrite")) << "not tried at its due second";
    int tries = 0;
    std::int64_t next = 0;
    worker->heldUploads().triesOf("/alice/NoWrite/mine.txt", tries, next);
    EXPECT_EQ(2, tries);
}

// Ending the waits below a server folder ends those of the items inside it
// only: not of a folder whose name begins with the folder's name.
TEST_F(RefusedWaitEnds, EndingTheWaitsInsideAFolderKeepsThoseOfALikeNamedFolder) {
    FSHeldUploads held(m_db.get());
    const std::int64_t now = 1700000000;
    const std::vector<std::string> inside = {"Docs/a.txt", "Docs/sub/b.txt"};
    const std::vector<std::string> beside = {"Docs2/c.txt", "Docs.old/d.txt", "Doc/e.txt", "Docs"};
    for (const std::string& relative : inside)
        held.hold(fileRecord(relative), "Failed: folder not found", now);
    for (const std::string& relative : beside)
        held.hold(fileRecord(relative), "Failed: folder not found", now);

    EXPECT_TRUE(held.releaseBelow("/alice/Docs"));
    for (const std::string& relative : inside)
        EXPECT_FALSE(held.waiting("/alice/" + relative, now)) << relative;
    for (const std::string& relative : beside)
        EXPECT_TRUE(held.waiting("/alice/" + relative, now)) << relative;
    EXPECT_EQ(beside.size(), storedWaits());
    EXPECT_FALSE(held.releaseBelow("/alice/Docs"));
}

// Against the server: the folder "Docs" made in the same pass in which an
// upload into "Docs2" still waits leaves that wait as it is.
TEST_F(RefusedWaitEnds, AFolderMadeOnTheServerKeepsTheWaitsOfALikeNamedFolder) {
    auto worker = makeWaitEnds();
    ASSERT_NO_FATAL_FAILURE(refusedOnce(*worker, "Docs2", 404, "Docs2/b.txt"));
    const std::int64_t due = dueOf(*worker, "/alice/Docs2/b.txt");

    writeText(local("Docs/x.txt"), "x");
    setSeconds(due - 1 - SCAN_PAUSE_SECS);
    cycle(*worker);
    ASSERT_EQ("x", server().readFile("/alice/Docs/x.txt")) << "the folder was made";
    EXPECT_EQ(1u, uploadsNaming("Docs2")) << "the wait of Docs2/b.txt ended with Docs";
    EXPECT_TRUE(worker->heldUploads().waiting("/alice/Docs2/b.txt", nowSeconds()));
}

// A refused upload whose local file was deleted waits no longer, in the
// database too: a new file of that name later is tried at once.
TEST_F(RefusedWaitEnds, AWaitEndsWhenItsFileIsGone) {
    auto worker = makeWaitEnds();
    ASSERT_NO_FATAL_FAILURE(refusedOnce(*worker, "NoWrite", 403, "NoWrite/mine.txt"));
    ASSERT_EQ(1u, storedWaits());

    ASSERT_EQ(0, ::unlink(local("NoWrite/mine.txt").c_str()));
    cycle(*worker);
    EXPECT_EQ(0u, worker->heldUploads().size());
    EXPECT_EQ(0u, storedWaits());
    worker.reset();
    worker = makeWaitEnds();
    EXPECT_EQ(0u, worker->heldUploads().size()) << "after a restart";

    // Still within the first wait's pause.
    writeText(local("NoWrite/mine.txt"), "new");
    cycle(*worker);
    EXPECT_EQ(2u, uploadsNaming("NoWrite"));
}

} // namespace
