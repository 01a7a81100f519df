// Uploads the server refuses, against the test server with a real database,
// real folders and the fake clock: a refused upload (no write permission in
// a folder whose flags do not say read-only, a server folder that is not
// there) waits alone with the growing pause of a held download and is told
// once, while the rest of the sync goes on; a new file in a read-only folder
// is never sent and is told once. The passes are driven by the test, the
// pauses by the fake clock.
#include "LocalPassTestSupport.h"

#include "ErrorCodes.h"
#include "FSEvents.h"
#include "LogCapture.h"
#include "RoutesRefusals.h"
#include "TransferHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace Orvane::Sync;

namespace {

class RefusingWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    using FSWorker::askScanForDueUploads;
    using FSWorker::heldUploads;
};

class RefusedUpload : public sendtest::LocalPassFixture {
protected:
    std::unique_ptr<RefusingWorker> makeRefusing() {
        return makeSender<RefusingWorker>();
    }

    // Upload requests so far whose target names part.
    std::size_t uploadsNaming(const std::string& part) {
        std::size_t n = 0;
        for (const testsrv::JournalEntry& e : server().journalFor("/upload"))
            n += e.target.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    static std::size_t noticesBeginning(const std::string& prefix) {
        std::size_t n = 0;
        for (const std::string& notice : notices())
            n += notice.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }
    void advanceSeconds(std::int64_t seconds) { m_clock->advance(seconds * workertest::SECOND); }
    std::int64_t nowSeconds() { return static_cast<std::int64_t>(m_clock->now().epochTime()); }
    // Moves the clock on to that second (never back).
    void setSeconds(std::int64_t seconds) {
        ASSERT_LE(nowSeconds(), seconds);
        m_clock->set(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds)));
    }
    // The scan waits this long (on the fake clock) before its walk.
    static constexpr std::int64_t SCAN_PAUSE_SECS = FolderCacheActivity::PAUSE_MS / 1000;
};

// A refused upload is tried once per pause, and the pause doubles after
// each try (10 s, 20 s, 40 s ...): a pass just before it is over sends
// nothing of it, while another file written meanwhile goes up in that pass;
// the first pass after it tries it once more. One notice and one error line
// tell of the wait; once the server takes the file it goes up at its next
// try and the wait ends.
TEST_F(RefusedUpload, WaitsAloneWithTheGrowingPauseAndIsToldOnce) {
    struct Case {
        const char* folder;
        int status;
        const char* text;
    } cases[] = {
        {"NoWrite", 403, "Failed: no write permission"},
        {"NotThere", 404, "Failed: folder not found"},
    };
    auto worker = makeRefusing();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = c.folder;
        const std::string serverPath = "/alice/" + folder + "/mine.txt";
        model().write("/alice/" + folder + "/given.txt", "given");
        ASSERT_TRUE(worker->doSyncFromServer());
        ASSERT_TRUE(exists(local(folder + "/given.txt")));
        auto refusing = std::make_shared<std::atomic<bool>>(true);
        testsrv::refuseUploadsInto(server(), "/alice/" + folder, c.status, c.text, refusing);
        testfe::clearPostedEvents();
        server().clearJournal();
        testsrv::LogCapture log("Sync");

        writeText(local(folder + "/mine.txt"), "mine");
        cycle(*worker);
        EXPECT_EQ(1u, uploadsNaming(folder));
        EXPECT_FALSE(server().exists(serverPath));
        EXPECT_EQ(1u, worker->heldUploads().size());

        for (int tries = 1; tries <= 3; ++tries) {
            SCOPED_TRACE(tries);
            int held = 0;
            std::int64_t due = 0;
            worker->heldUploads().triesOf(serverPath, held, due);
            EXPECT_EQ(tries, held);
            EXPECT_EQ(FSHeldRecords::pauseAfter(tries), due - nowSeconds());
            EXPECT_EQ(FSHeldRecords::FIRST_PAUSE_SECS << (tries - 1), FSHeldRecords::pauseAfter(tries));
            // A pass whose scan ends one second before the try is due:
            // nothing of it goes, while a file written meanwhile goes up.
            const std::string other = "other" + std::to_string(++n) + ".txt";
            writeText(local(other), "other");
            setSeconds(due - 1 - SCAN_PAUSE_SECS);
            cycle(*worker);
            EXPECT_EQ(static_cast<std::size_t>(tries), uploadsNaming(folder));
            EXPECT_EQ("other", server().readFile("/alice/" + other));
            // Recent errors keep one entry for it while it waits, with the
            // server's reason.
            std::size_t entries = 0;
            for (const FSActivityPtr& e : entriesOfType(FSActivity::TYPE_UPLOAD_ERROR)) {
                if (e->getFullPath() == "My Files/" + folder + "/mine.txt") {
                    ++entries;
                    EXPECT_NE(std::string::npos, e->getMessage().find(c.text)) << e->getMessage();
                }
            }
            EXPECT_EQ(1u, entries);
            // The next pass: one more try.
            cycle(*worker);
            EXPECT_EQ(static_cast<std::size_t>(tries + 1), uploadsNaming(folder));
        }
        EXPECT_EQ(1u, noticesBeginning(FSWorker::UPLOAD_WAITS_TEXT));
        EXPECT_EQ(1u, log.count(UploadFailedErrorCode().getCode(), Poco::Message::PRIO_ERROR));
        EXPECT_TRUE(worker->loggedIn());

        // The server takes it now: it goes up at its next try, and waits no more.
        refusing->store(false);
        advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
        cycle(*worker);
        EXPECT_EQ("mine", server().readFile(serverPath));
        EXPECT_EQ(0u, worker->heldUploads().size());
        server().clearJournal();
        cycle(*worker);
        EXPECT_EQ(0u, uploads());
        EXPECT_EQ(1u, noticesBeginning(FSWorker::UPLOAD_WAITS_TEXT));
    }
}

// The run loop asks for the scan that brings a refused upload back once its
// pause is over, once per due time; the wait outlives the worker, so that a
// restart goes on with the pause it had and does not tell it again.
TEST_F(RefusedUpload, TheLoopAsksForTheNextTryAndTheWaitOutlivesARestart) {
    auto worker = makeRefusing();
    model().write("/alice/NoWrite/given.txt", "given");
    ASSERT_TRUE(worker->doSyncFromServer());
    auto refusing = std::make_shared<std::atomic<bool>>(true);
    testsrv::refuseUploadsInto(server(), "/alice/NoWrite", 403, "Failed: no write permission", refusing);
    writeText(local("NoWrite/mine.txt"), "mine");
    cycle(*worker);
    ASSERT_EQ(1u, uploadsNaming("NoWrite"));

    worker->setScanRequested(false);
    worker->askScanForDueUploads();
    EXPECT_FALSE(worker->scanRequested());
    advanceSeconds(FSHeldRecords::FIRST_PAUSE_SECS);
    worker->askScanForDueUploads();
    EXPECT_TRUE(worker->scanRequested());
    worker->setScanRequested(false);
    worker->askScanForDueUploads();
    EXPECT_FALSE(worker->scanRequested());

    // A restart: the try that is due goes without a new notice, and the
    // pause after it is the second one.
    worker.reset();
    worker = makeRefusing();
    testfe::clearPostedEvents();
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(1u, uploadsNaming("NoWrite"));
    int held = 0;
    std::int64_t due = 0;
    worker->heldUploads().triesOf("/alice/NoWrite/mine.txt", held, due);
    EXPECT_EQ(2, held);
    EXPECT_EQ(FSHeldRecords::pauseAfter(2), due - nowSeconds());
    setSeconds(due - 1 - SCAN_PAUSE_SECS);
    cycle(*worker);
    EXPECT_EQ(1u, uploadsNaming("NoWrite"));
    cycle(*worker);
    EXPECT_EQ(2u, uploadsNaming("NoWrite"));
    EXPECT_EQ(0u, noticesBeginning(FSWorker::UPLOAD_WAITS_TEXT));
    EXPECT_FALSE(server().exists("/alice/NoWrite/mine.txt"));
}

// A new folder the server refuses to make waits with what it holds, and is
// told once; the rest of the send goes on. Once the server makes it, the
// folder and its file go up at its next try.
TEST_F(RefusedUpload, ARefusedFolderWaitsWithWhatItHolds) {
    auto worker = makeRefusing();
    const testsrv::Handler originalCreateFolder = server().handlerFor("/app/explorer/createfolder");
    testsrv::refuseRequestsWith(server(), "/app/explorer/createfolder", "name", "Kept", "createfolder",
                                "Failed: no permission to create folders here");
    testfe::clearPostedEvents();
    server().clearJournal();
    writeText(local("Kept/inside.txt"), "inside");
    writeText(local("beside.txt"), "beside");
    cycle(*worker);
    EXPECT_EQ("beside", server().readFile("/alice/beside.txt"));
    EXPECT_FALSE(server().exists("/alice/Kept"));
    EXPECT_EQ(1u, server().requestCount("/app/explorer/createfolder"));
    EXPECT_EQ(0u, uploadsNaming("Kept"));

    // A pass before the pause is over (its scan takes 5 s of the first
    // 10): nothing of it is tried, another new file goes.
    writeText(local("more.txt"), "more");
    cycle(*worker);
    EXPECT_EQ(1u, server().requestCount("/app/explorer/createfolder"));
    EXPECT_EQ(0u, uploadsNaming("Kept"));
    EXPECT_EQ("more", server().readFile("/alice/more.txt"));
    EXPECT_EQ(1u, noticesBeginning(FSWorker::UPLOAD_WAITS_TEXT));
    EXPECT_TRUE(worker->loggedIn());

    // The server makes it now: at its next try the folder and its file go.
    server().route("/app/explorer/createfolder", originalCreateFolder);
    advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
    cycle(*worker);
    EXPECT_EQ("inside", server().readFile("/alice/Kept/inside.txt"));
    EXPECT_EQ(0u, worker->heldUploads().size());
    EXPECT_EQ(1u, noticesBeginning(FSWorker::UPLOAD_WAITS_TEXT));
}

// An upload that met a network fault (the connection reset before any
// answer) is told as one, once per file while the faults go on, and waits
// with the same growing pause as a refused one; no refusal is told. A
// refusal that follows is told as a refusal, once, and a network fault
// after it once more as a network fault; once the server takes the files,
// no wait is left.
TEST_F(RefusedUpload, ANetworkFaultIsToldAsSuchOncePerStreakAndARefusalAsARefusal) {
    auto worker = makeRefusing();
    model().write("/alice/Docs/given.txt", "given");
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_TRUE(exists(local("Docs/given.txt")));
    auto refusing = std::make_shared<std::atomic<bool>>(false);
    testsrv::refuseUploadsInto(server(), "/alice/Docs", 403, "Failed: no write permission", refusing);
    testfe::clearPostedEvents();
    server().clearJournal();
    const std::vector<std::string> names = {"mine.txt", "also.txt"};
    // The notices that begin with prefix, one of them naming each file.
    const auto toldForEach = [&](const std::string& prefix) {
        std::size_t told = 0;
        for (const std::string& name : names) {
            for (const std::string& notice : notices())
                told += notice.compare(0, prefix.size(), prefix) == 0 &&
                                notice.find("Error for \"My Files/Docs/" + name + "\"") != std::string::npos
                            ? 1
                            : 0;
        }
        return told;
    };

    // A network that resets every upload's connection.
    server().setFault("/upload", testsrv::Fault::dropped());
    for (const std::string& name : names)
        writeText(local("Docs/" + name), name);
    cycle(*worker);
    EXPECT_EQ(2u, uploadsNaming("Docs"));
    ASSERT_EQ(2u, worker->heldUploads().size());
    for (int tries = 1; tries <= 3; ++tries) {
        SCOPED_TRACE(tries);
        int held = 0;
        std::int64_t due = 0;
        worker->heldUploads().triesOf("/alice/Docs/mine.txt", held, due);
        EXPECT_EQ(tries, held);
        EXPECT_EQ(FSHeldRecords::pauseAfter(tries), due - nowSeconds());
        EXPECT_TRUE(worker->heldUploads().networkFaultOf("/alice/Docs/mine.txt"));
        // Recent errors say that the server was not reached.
        for (const FSActivityPtr& e : entriesOfType(FSActivity::TYPE_UPLOAD_ERROR)) {
            EXPECT_EQ(std::string::npos, e->getMessage().find("refused")) << e->getMessage();
            EXPECT_NE(std::string::npos, e->getMessage().find("the server was not reached")) << e->getMessage();
        }
        setSeconds(due);
        cycle(*worker);
        EXPECT_EQ(static_cast<std::size_t>(2 * (tries + 1)), uploadsNaming("Docs"));
    }
    EXPECT_EQ(2u, toldForEach(FSWorker::NETWORK_WAITS_TEXT));
    EXPECT_EQ(2u, noticesBeginning(FSWorker::NETWORK_WAITS_TEXT));
    EXPECT_EQ(0u, noticesBeginning(FSWorker::UPLOAD_WAITS_TEXT));
    EXPECT_FALSE(server().exists("/alice/Docs/mine.txt"));

    // The server answers now, and refuses: told once as a refusal.
    server().clearFaults();
    refusing->store(true);
    for (int pass = 0; pass < 2; ++pass) {
        advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
        cycle(*worker);
    }
    EXPECT_EQ(12u, uploadsNaming("Docs"));
    EXPECT_FALSE(worker->heldUploads().networkFaultOf("/alice/Docs/mine.txt"));
    EXPECT_EQ(2u, toldForEach(FSWorker::UPLOAD_WAITS_TEXT));
    EXPECT_EQ(2u, noticesBeginning(FSWorker::UPLOAD_WAITS_TEXT));
    EXPECT_EQ(2u, noticesBeginning(FSWorker::NETWORK_WAITS_TEXT));

    // The network fails again: told once more as a network fault.
    server().setFault("/upload", testsrv::Fault::dropped());
    for (int pass = 0; pass < 2; ++pass) {
        advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
        cycle(*worker);
    }
    EXPECT_EQ(4u, noticesBeginning(FSWorker::NETWORK_WAITS_TEXT));
    EXPECT_EQ(2u, noticesBeginning(FSWorker::UPLOAD_WAITS_TEXT));

    // Through at last: both go up and nothing waits.
    server().clearFaults();
    refusing->store(false);
    advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
    cycle(*worker);
    for (const std::string& name : names)
        EXPECT_EQ(name, server().readFile("/alice/Docs/" + name));
    EXPECT_EQ(0u, worker->heldUploads().size());
    EXPECT_TRUE(worker->loggedIn());
}

// A new folder whose request meets a network fault waits as a refused one
// does, with what it holds, and is told once as a network fault, not as a
// refusal; once the network carries it, the folder and its file go up.
TEST_F(RefusedUpload, ANewFolderWhoseRequestMeetsANetworkFaultIsToldAsSuch) {
    auto worker = makeRefusing();
    testfe::clearPostedEvents();
    server().clearJournal();
    server().setFault("/app/explorer/createfolder", testsrv::Fault::dropped());
    writeText(local("Kept/inside.txt"), "inside");
    cycle(*worker);
    EXPECT_EQ(1u, server().requestCount("/app/explorer/createfolder"));
    advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
    cycle(*worker);
    EXPECT_EQ(2u, server().requestCount("/app/explorer/createfolder"));
    EXPECT_FALSE(server().exists("/alice/Kept"));
    EXPECT_EQ(0u, uploadsNaming("Kept"));
    EXPECT_EQ(1u, noticesBeginning(FSWorker::NETWORK_WAITS_TEXT));
    EXPECT_EQ(0u, noticesBeginning(FSWorker::UPLOAD_WAITS_TEXT));

    server().clearFaults();
    advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
    cycle(*worker);
    EXPECT_EQ("inside", server().readFile("/alice/Kept/inside.txt"));
    EXPECT_EQ(0u, worker->heldUploads().size());
    EXPECT_EQ(1u, noticesBeginning(FSWorker::NETWORK_WAITS_TEXT));
}

// A new file in a read-only folder is never sent, and is told once: not at
// every pass, nor after a restart.
TEST_F(RefusedUpload, ANewFileInAReadOnlyFolderIsNeverSentAndToldOnce) {
    model().with([](testsrv::SyncKnobs& k) {
        k.flags["/alice/ro"] = "READONLY";
        k.flags["/alice/ro/given.txt"] = "READONLY";
    });
    auto worker = makeRefusing();
    model().write("/alice/ro/given.txt", "given");
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_TRUE(exists(local("ro/given.txt")));
    testfe::clearPostedEvents();
    server().clearJournal();
    testsrv::LogCapture log("Sync");

    writeText(local("ro/mine.txt"), "new here");
    for (int pass = 0; pass < 3; ++pass) {
        cycle(*worker);
        advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
    }
    worker.reset();
    worker = makeRefusing();
    cycle(*worker);

    EXPECT_EQ(0u, uploads());
    EXPECT_FALSE(server().exists("/alice/ro/mine.txt"));
    EXPECT_EQ("new here", contentOf(local("ro/mine.txt")));
    ASSERT_EQ(1u, noticesBeginning(FSWorker::READ_ONLY_NEW_TEXT));
    for (const std::string& notice : notices()) {
        if (notice.compare(0, FSWorker::READ_ONLY_NEW_TEXT.size(), FSWorker::READ_ONLY_NEW_TEXT) == 0) {
            EXPECT_NE(std::string::npos, notice.find("My Files/ro/mine.txt")) << notice;
        }
    }
    EXPECT_EQ(1u, log.count(FSWorker::READ_ONLY_NEW_TEXT));
}

} // namespace
