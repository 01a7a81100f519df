// Sending local changes against the test server, with a real database, real
// folders and real scans: new folders and files go up in order and come back
// as the worker's own, deletes and renames reach the server, an item put
// back by the server pass is not deleted, quota refusals stop the pass, large
// files go in slices, locked files stay, and changes that could not be sent
// are found again by the next scan.
#include "LocalPassTestSupport.h"

#include "ErrorCodes.h"
#include "FSEvents.h"
#include "FileTestSupport.h"
#include "LogCapture.h"
#include "common/EventLimit.h"

#include <Poco/File.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;
using sendtest::SendWorker;

namespace {

class SendStep : public sendtest::LocalPassFixture {
protected:
    // Index of the first journal entry on path whose raw target contains
    // part; journal().size() when none.
    std::size_t firstRequest(const std::string& path, const std::string& part = "") {
        const std::vector<testsrv::JournalEntry> all = server().journal();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].path == path && (all[i].target + all[i].body).find(part) != std::string::npos)
                return i;
        }
        return all.size();
    }
    std::vector<std::size_t> requestsOn(const std::string& path) {
        std::vector<std::size_t> out;
        const std::vector<testsrv::JournalEntry> all = server().journal();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].path == path)
                out.push_back(i);
        }
        return out;
    }
    static std::string conflictCopyIn(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            if (name.find("(Conflict_") != std::string::npos)
                return name;
        }
        return "";
    }
};

// What the server kept as a created folder's date, and what the folder's
// own time was: its birth time where the file system keeps one, else its
// modification time.
std::string expectedFolderDate(const std::string& path) {
    struct statx st {};
    EXPECT_EQ(0, ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st));
    const struct statx_timestamp& t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
    char text[32];
    const std::time_t seconds = static_cast<std::time_t>(t.tv_sec);
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

TEST_F(SendStep, ANewFolderIsCreatedBeforeItsFilesAndComesBackAsTheWorkersOwn) {
    auto worker = makeSender({{"maxthreads", "5"}});
    writeText(local("docs/a.txt"), "alpha");
    writeText(local("docs/b.txt"), "beta bytes");
    setTime(local("docs"), 1600000000);
    const std::string date = expectedFolderDate(local("docs"));
    scanNow(*worker);
    server().clearJournal();

    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_TRUE(worker->doSyncToServer());
    EXPECT_EQ((std::set<std::string>{"/alice/docs", "/alice/docs/a.txt", "/alice/docs/b.txt"}), worker->uploaded());
    const std::size_t created = firstRequest("/app/explorer/createfolder");
    const std::vector<std::size_t> sent = requestsOn("/upload");
    ASSERT_EQ(2u, sent.size());
    EXPECT_LT(created, sent.front());
    EXPECT_EQ(date, itemsModel(server())->with([](testsrv::ItemsData& d) { return d.folderDates["/alice/docs"]; }));
    EXPECT_EQ("beta bytes", server().readFile("/alice/docs/b.txt"));

    // The server pass that follows takes all three as the worker's own.
    ASSERT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ("", conflictCopyIn(namesIn("docs")));
    EXPECT_TRUE(entriesOfType(FSActivity::TYPE_CONFLICT).empty());
    ASSERT_TRUE(m_db->getFSSyncRecord("/alice/docs/a.txt"));
    EXPECT_EQ(2u, entriesOfType(FSActivity::TYPE_UPLOAD).size());

    // Later cycles find nothing to send and nothing to fetch.
    worker->sendList().clear();
    server().clearJournal();
    for (int i = 0; i < 2; ++i) {
        cycle(*worker);
        EXPECT_TRUE(worker->sendList().empty());
    }
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ(0u, server().requestCount("/app/explorer/createfolder"));
}

TEST_F(SendStep, TheWatcherFeedsTheLoopWhichComesToRestAfterSending) {
    auto worker = makeSender();
    worker->startWatcher();
    writeText(local("rest/one.txt"), "one");
    writeText(local("two.txt"), "two");
    ASSERT_TRUE(filetest::eventually([&] { return worker->queued() > 0; }));

    // Wakes of the loop until it rests: no scan running or wanted, nothing
    // queued, nothing pending. Events of the worker's own writes may cost a
    // scan that finds nothing, but never a cycle that always finds work.
    auto resting = [&] {
        return !worker->scan() && worker->queued() == 0 && !worker->syncPending() && !worker->scanRequested();
    };
    int wakes = 0;
    do {
        ASSERT_TRUE(worker->wake());
        if (worker->scan())
            worker->scan()->wait();
        ++wakes;
    } while ((wakes < 4 || !resting()) && wakes < 40);
    EXPECT_TRUE(resting());
    EXPECT_EQ("one", server().readFile("/alice/rest/one.txt"));
    EXPECT_EQ("two", server().readFile("/alice/two.txt"));
    EXPECT_EQ(2u, uploads());
    EXPECT_EQ(1u, server().requestCount("/app/explorer/createfolder"));
    EXPECT_EQ(0u, downloads());

    // Resting, it stays so: more wakes (a server poll among them) send and
    // fetch nothing.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(worker->wake());
        if (worker->scan())
            worker->scan()->wait();
    }
    EXPECT_EQ(2u, uploads());
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ("Idle", worker->getSyncStatus());
    EXPECT_TRUE(worker->shutdown());
}

TEST_F(SendStep, DeletedItemsReachTheServerOnceEach) {
    auto worker = makeSender();
    model().write("/alice/gone.txt", "x");
    model().write("/alice/a/b/f.txt", "f");
    model().write("/alice/a/b/g.txt", "g");
    model().write("/alice/a/bc/h.txt", "h");
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    ASSERT_TRUE(exists(local("a/bc/h.txt")));

    Poco::File(local("gone.txt")).remove();
    Poco::File(local("a/b")).remove(true);
    Poco::File(local("a/bc/h.txt")).remove();
    server().clearJournal();
    cycle(*worker);

    EXPECT_FALSE(server().exists("/alice/gone.txt"));
    EXPECT_FALSE(server().exists("/alice/a/b"));
    EXPECT_FALSE(server().exists("/alice/a/bc/h.txt"));
    EXPECT_TRUE(server().exists("/alice/a/bc"));
    // The folder b took its files with it: one request for it.
    EXPECT_EQ(3u, deletes());
    EXPECT_EQ(3u, entriesOfType(FSActivity::TYPE_DELETE).size());
    EXPECT_EQ(0u, uploads());
}

// The line of a remote delete names the server's item: the local one may
// still be on disk (the scan found it missing, not gone), so the log never
// says a local path was deleted.
TEST_F(SendStep, TheRemoteDeleteLogLineNamesTheServerItem) {
    auto worker = makeSender();
    model().write("/alice/docs/gone.txt", "x");
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    Poco::File(local("docs/gone.txt")).remove();
    testsrv::LogCapture log("Sync");
    cycle(*worker);

    ASSERT_FALSE(server().exists("/alice/docs/gone.txt"));
    EXPECT_EQ(1u, log.count("FS Remote Delete OK: /alice/docs/gone.txt", Poco::Message::PRIO_DEBUG)) << log.text();
    EXPECT_EQ(0u, log.count("FS Delete OK")) << log.text();
    const auto entries = entriesOfType(FSActivity::TYPE_DELETE);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("gone.txt", entries[0]->getMessage());
}

TEST_F(SendStep, AFolderAnotherUserAddedToIsNotDeleted) {
    auto worker = makeSender();
    model().write("/alice/team/old.txt", "old");
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();

    Poco::File(local("team")).remove(true);
    scanNow(*worker);
    // Another user adds a file to the folder before the cycle runs.
    model().write("/alice/team/new.txt", "added by bob");
    worker->runSyncCycle();

    EXPECT_TRUE(server().exists("/alice/team/new.txt"));
    EXPECT_EQ("added by bob", contentOf(local("team/new.txt")));
    EXPECT_FALSE(server().exists("/alice/team/old.txt"));
    EXPECT_TRUE(worker->scanRequested());

    // The rescan the skipped delete asked for changes nothing more.
    cycle(*worker);
    EXPECT_TRUE(server().exists("/alice/team/new.txt"));
    EXPECT_TRUE(exists(local("team/new.txt")));
}

TEST_F(SendStep, AFolderRenamedInPlaceIsOneServerRenameAndNoUpload) {
    auto worker = makeSender();
    worker->setRenamePollMs(1);
    model().write("/alice/proj/one.txt", "1");
    model().write("/alice/proj/two.txt", "22");
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    itemsModel(server())->with([](testsrv::ItemsData& d) { d.renamePendingPolls = 2; });

    Poco::File(local("proj")).renameTo(local("proj2"));
    server().clearJournal();
    cycle(*worker);

    EXPECT_EQ(3u, server().requestCount("/app/explorer/renamefile"));
    EXPECT_TRUE(server().exists("/alice/proj2/one.txt"));
    EXPECT_FALSE(server().exists("/alice/proj"));
    EXPECT_EQ(1u, entriesOfType(FSActivity::TYPE_RENAME).size());
    // The scan asked to look again after the rename: nothing is left to send.
    EXPECT_TRUE(worker->scanRequested());
    cycle(*worker);
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ("22", contentOf(local("proj2/two.txt")));
}

TEST_F(SendStep, QuotaRefusalsGiveOneNoticeAndStopThePass) {
    auto worker = makeSender({{"maxthreads", "2"}});
    // The first two uploads are answered only once both have arrived, both
    // refused for lack of quota.
    struct Gate {
        std::mutex mutex;
        std::condition_variable arrived;
        int count = 0;
    };
    auto gate = std::make_shared<Gate>();
    server().route("/upload", [gate](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& resp) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        ++gate->count;
        gate->arrived.notify_all();
        gate->arrived.wait_for(lock, EVENT_LIMIT, [&] { return gate->count >= 2; });
        resp.status = 500;
        resp.contentType = "text/plain";
        resp.body = "Failed: Disk Usage exceeded";
    });
    for (const char* name : {"q1.txt", "q2.txt", "q3.txt", "q4.txt"})
        writeText(local(name), name);
    scanNow(*worker);
    ASSERT_TRUE(worker->doSyncFromServer());
    testfe::clearPostedEvents();
    worker->drainQueue();

    EXPECT_FALSE(worker->doSendFiles());
    EXPECT_EQ(2u, uploads());
    const std::string quota = UploadFailedQuotaErrorCode().getCode();
    std::size_t quotaNotices = 0;
    for (const std::string& notice : notices())
        quotaNotices += notice.find(quota) == 0 ? 1 : 0;
    EXPECT_EQ(1u, quotaNotices);
    EXPECT_TRUE(worker->uploadFailedFlag());
    EXPECT_FALSE(worker->loggedIn());
    EXPECT_EQ(1, worker->queued());
    EXPECT_EQ(2u, entriesOfType(FSActivity::TYPE_UPLOAD_ERROR).size());

    // The local pass signs in again and backs its poll off.
    EXPECT_FALSE(worker->doSyncToServer());
    EXPECT_TRUE(worker->loggedIn());
    EXPECT_EQ(30 * 4, worker->pollInterval());
}

TEST_F(SendStep, AFileAboveTheSliceSizeGoesInSlices) {
    auto worker = makeSender();
    const long slice = 20971520;
    {
        std::ofstream(local("whole.bin"), std::ios::binary) << std::string(slice, 'w');
        std::ofstream(local("sliced.bin"), std::ios::binary) << std::string(slice + 1, 's');
    }
    server().clearJournal();
    cycle(*worker);

    std::size_t whole = 0;
    std::size_t sliced = 0;
    for (const testsrv::JournalEntry& e : server().journalFor("/upload")) {
        const bool isSlice = e.query.find("offset=") != std::string::npos;
        const bool forWhole = (e.target + e.body).find("whole.bin") != std::string::npos;
        EXPECT_EQ(!forWhole, isSlice) << e.target;
        (forWhole ? whole : sliced) += 1;
    }
    EXPECT_EQ(1u, whole);
    EXPECT_EQ(2u, sliced);
    EXPECT_EQ(static_cast<std::size_t>(slice + 1), server().readFile("/alice/sliced.bin").size());
    EXPECT_EQ(0u, downloads());
}

TEST_F(SendStep, AFileLockedByAnotherUserIsNotSent) {
    auto worker = makeSender({{"checklockedbeforeupload", "1"}});
    model().write("/alice/locked.txt", "theirs");
    model().write("/alice/free.txt", "free");
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    shareModel(server())->with([](testsrv::ShareData& d) { d.locks["/alice/locked.txt"] = "bob"; });

    writeText(local("locked.txt"), "my edit of it");
    writeText(local("free.txt"), "my edit, free");
    cycle(*worker);

    EXPECT_EQ("theirs", server().readFile("/alice/locked.txt"));
    EXPECT_EQ("my edit, free", server().readFile("/alice/free.txt"));
    EXPECT_EQ(1u, uploads());
    bool found = false;
    for (const FSActivityPtr& entry : entriesOfType(FSActivity::TYPE_UPLOAD_ERROR))
        found = found || entry->getMessage().find(
                             "The file : /alice/locked.txt shall not be uploaded, since it is locked") !=
                             std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(SendStep, ALockReplyWithoutTheLockFieldCountsAsNotLocked) {
    auto worker = makeSender({{"checklockedbeforeupload", "1"}});
    server().route("/core/getfilelockinfo", [](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& resp) {
        resp.body = testsrv::recordsXml("filelockinfos", "filelockinfo", {{{"readlock", "0"}}});
    });
    writeText(local("plain.txt"), "plain");
    cycle(*worker);
    EXPECT_EQ("plain", server().readFile("/alice/plain.txt"));
}

TEST_F(SendStep, AnUploadTheServerRefusesIsReportedButDoesNotFailThePool) {
    auto worker = makeSender();
    server().setFault("/upload", testsrv::Fault::withStatus(403, "Failed: no write permission"));
    writeText(local("refused.txt"), "no");
    scanNow(*worker);
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    testfe::clearPostedEvents();

    // The job itself reports success: the pass reaches its end.
    EXPECT_TRUE(worker->doSendFiles());
    std::vector<std::string> transit;
    for (const testfe::PostedEvent& e : testfe::postedEvents()) {
        if (e.type == START_TRANSIT || e.type == STOP_TRANSIT)
            transit.push_back(std::to_string(e.type) + " " + e.text + " " + std::to_string(e.value));
    }
    EXPECT_EQ((std::vector<std::string>{"14 refused.txt 1", "15 refused.txt 1"}), transit);
    const FSActivityList errors = entriesOfType(FSActivity::TYPE_UPLOAD_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors.front()->getMessage().find(UploadFailedErrorCode().getCode() + " - "));
    bool noticed = false;
    for (const std::string& notice : notices())
        noticed = noticed || notice.find(" : Error for \"My Files/refused.txt\"|2") != std::string::npos;
    EXPECT_TRUE(noticed);
    EXPECT_FALSE(worker->uploadFailedFlag());
    // The refused file waits alone for its next try: no new sign-in, and no
    // scan that would bring it back at once.
    EXPECT_TRUE(worker->loggedIn());
    EXPECT_EQ(0, worker->queued());
    EXPECT_TRUE(worker->uploaded().empty());
}

TEST_F(SendStep, AnUploadIsAnnouncedRecordedAndListed) {
    auto worker = makeSender();
    writeText(local("fine.txt"), "12345");
    scanNow(*worker);
    ASSERT_TRUE(worker->doSyncFromServer());
    testfe::clearPostedEvents();

    EXPECT_TRUE(worker->doSendFiles());
    std::vector<std::string> transit;
    for (const testfe::PostedEvent& e : testfe::postedEvents()) {
        if (e.type == START_TRANSIT || e.type == STOP_TRANSIT)
            transit.push_back(std::to_string(e.type) + " " + e.text + " " + std::to_string(e.value));
    }
    EXPECT_EQ((std::vector<std::string>{"14 fine.txt 1", "15 fine.txt 0"}), transit);
    const FSActivityList sent = entriesOfType(FSActivity::TYPE_UPLOAD);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0u, sent.front()->getMessage().find("fine.txt ("));
    EXPECT_EQ(std::set<std::string>{"/alice/fine.txt"}, worker->uploaded());
    EXPECT_TRUE(worker->loggedIn());
    EXPECT_FALSE(workertest::eventsOfType(REFRESH_STATS).empty());
}

TEST_F(SendStep, TheConflictCopyTestReadsEachFolderOnceAndStillHoldsFilesBack) {
    auto worker = makeSender({{"maxthreads", "2"}});
    const int files = 30;
    for (int i = 0; i < files; ++i) {
        writeText(local("one/f" + std::to_string(i) + ".txt"), "one " + std::to_string(i));
        writeText(local("two/g" + std::to_string(i) + ".txt"), "two " + std::to_string(i));
    }
    scanNow(*worker);
    // Conflict copies that appear after the scan, before the send: each
    // holds its own file back, and no other.
    writeText(local("one/f7(Conflict_2024-03-05 14-07-09).txt"), "older");
    writeText(local("two/g0(Conflict_2024-03-05 14-07-09).txt"), "older");
    ASSERT_TRUE(worker->doSyncFromServer());
    server().clearJournal();

    ASSERT_TRUE(worker->doSyncToServer());
    EXPECT_EQ(static_cast<std::size_t>(2 * files - 2), uploads());
    EXPECT_EQ(0u, worker->uploaded().count("/alice/one/f7.txt"));
    EXPECT_EQ(0u, worker->uploaded().count("/alice/two/g0.txt"));
    EXPECT_EQ(1u, worker->uploaded().count("/alice/one/f8.txt"));
    EXPECT_EQ(1u, worker->uploaded().count("/alice/two/g1.txt"));
    // "My Files" holds the two new folders; each of the three folders is
    // read once however many files it holds.
    EXPECT_EQ(3u, worker->conflictFolderReads());
    // Each held file has its conflict entry.
    const FSActivityList conflicts = entriesOfType(FSActivity::TYPE_CONFLICT);
    std::set<std::string> messages;
    for (const FSActivityPtr& entry : conflicts)
        messages.insert(entry->getMessage());
    EXPECT_EQ((std::set<std::string>{"f7.txt", "g0.txt"}), messages);
}

TEST_F(SendStep, AFileDeletedBeforeTheSendStopsThePassAndAsksForAScan) {
    auto worker = makeSender();
    writeText(local("brief.txt"), "short-lived");
    scanNow(*worker);
    Poco::File(local("brief.txt")).remove();
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();

    EXPECT_FALSE(worker->doSyncToServer());
    EXPECT_EQ(0u, uploads());
    const FSActivityList errors = entriesOfType(FSActivity::TYPE_UPLOAD_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(MissingFileForUploadErrorCode().getCode(), errors.front()->getMessage());
    EXPECT_EQ(1, worker->queued());
}

// What is at a scanned file's place when it is sent decides, links
// followed as the upload reads: a link to a file sends the bytes it leads
// to; a folder or a link that leads nowhere is a missing file, nothing goes
// up and a scan is asked for.
TEST_F(SendStep, WhatIsAtTheFilesPlaceWhenItIsSentDecides) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> replace;
        bool sent;
    };
    const std::string elsewhere = m_dataDir->path() + "/elsewhere.txt";
    writeText(elsewhere, "from elsewhere");
    const Case cases[] = {
        {"a link to a file", [&](const std::string& path) { ASSERT_EQ(0, ::symlink(elsewhere.c_str(), path.c_str())); },
         true},
        {"a folder", [](const std::string& path) { Poco::File(path).createDirectories(); }, false},
        {"a link that leads nowhere",
         [&](const std::string& path) { ASSERT_EQ(0, ::symlink((elsewhere + ".gone").c_str(), path.c_str())); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto worker = makeSender();
        const std::string name = std::string("placed-") + std::to_string(&c - cases) + ".txt";
        writeText(local(name), "scanned");
        scanNow(*worker);
        Poco::File(local(name)).remove();
        c.replace(local(name));
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        m_db->activityDeleteAll();
        EXPECT_EQ(c.sent, worker->doSyncToServer());
        if (c.sent) {
            EXPECT_EQ("from elsewhere", server().readFile("/alice/" + name));
            EXPECT_TRUE(entriesOfType(FSActivity::TYPE_UPLOAD_ERROR).empty());
        } else {
            EXPECT_FALSE(server().exists("/alice/" + name));
            const FSActivityList errors = entriesOfType(FSActivity::TYPE_UPLOAD_ERROR);
            ASSERT_EQ(1u, errors.size());
            EXPECT_EQ(MissingFileForUploadErrorCode().getCode(), errors.front()->getMessage());
        }
    }
}

TEST_F(SendStep, ChangesAFailedServerPassHeldBackAreSentAfterTheRescan) {
    auto worker = makeSender();
    writeText(local("waiting.txt"), "waits");
    scanNow(*worker);
    testsrv::Fault fault = testsrv::Fault::withStatus(500, "down");
    fault.times = 1;
    server().setFault("/app/sync/getsyncfolderlist", fault);

    worker->runSyncCycle();
    EXPECT_EQ(0u, uploads());
    EXPECT_TRUE(worker->scanRequested());

    worker->setScanRequested(false);
    cycle(*worker);
    EXPECT_EQ("waits", server().readFile("/alice/waiting.txt"));
}

} // namespace
