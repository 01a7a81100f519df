// The steps of the local pass before anything is sent, against the test
// server with a real database and real folders: a large share of deletions
// waits for the user's approval, which counts the files and folders the
// pass deletes or changes, covers up to nine fewer but never more, and
// lapses as the clock says; a deferred local delete runs only once the
// server says the item is gone; and local changes to read-only or
// undeletable server items are undone instead of sent.
#include "LocalPassTestSupport.h"

#include "FSEvents.h"
#include "UtilPath.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

using namespace Orvane::Sync;
using sendtest::SendWorker;

namespace {

// The checksum a record keeps of a file's bytes: CRC-32 and SHA-256.
std::string crcOf(const std::string& path) {
    std::string crc;
    EXPECT_TRUE(Orvane::Util::getFileContentSum(path, crc, 0, -1, nullptr)) << path;
    return crc;
}

// The content checksum in the stored record of the server path.
std::string recordedSum(const std::shared_ptr<FSSyncDB>& db, const std::string& path) {
    FSSyncRecordPtr record = db->getFSSyncRecord(path);
    return record ? record->getLocalSum() : std::string("(no record)");
}

class LocalPass : public sendtest::LocalPassFixture {
protected:
    // n synced files "f<i>.txt" under "My Files".
    void syncManyFiles(SendWorker& worker, int n) {
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i)
            names.push_back("f" + std::to_string(i) + ".txt");
        syncServerFiles(worker, names);
    }

    static std::vector<int> approvalRequests() {
        std::vector<int> out;
        for (const testfe::PostedEvent& e : workertest::eventsOfType(DEL_CONFIRM))
            out.push_back(e.value);
        return out;
    }

    // A copy of the stored record of a server path, as a send list entry
    // the server asked to delete locally earlier.
    void addDeferredRecord(SendWorker& worker, const std::string& serverPath) {
        FSSyncRecordPtr stored = m_db->getFSSyncRecord(serverPath);
        ASSERT_TRUE(stored);
        auto record = std::make_shared<FSSyncRecord>(*stored);
        record->setDeferredDelete(1);
        worker.sendList().push_back(record);
    }
};

TEST_F(LocalPass, SixDeletionsAmongFiftyOneWaitForApproval) {
    auto worker = makeSender();
    syncManyFiles(*worker, 51);
    for (int i = 0; i < 6; ++i)
        Poco::File(local("f" + std::to_string(i) + ".txt")).remove();
    testfe::clearPostedEvents();
    server().clearJournal();

    cycle(*worker);
    EXPECT_EQ(std::vector<int>{6}, approvalRequests());
    EXPECT_EQ(0u, deletes());
    EXPECT_TRUE(server().exists("/alice/f0.txt"));

    worker->changesApproved(6);
    worker->drainQueue();
    cycle(*worker);
    EXPECT_EQ(6u, deletes());
    EXPECT_FALSE(server().exists("/alice/f5.txt"));
    EXPECT_TRUE(server().exists("/alice/f6.txt"));
    EXPECT_EQ(std::vector<int>{6}, approvalRequests());
}

TEST_F(LocalPass, FiveDeletionsAmongFiftyOneNeedNoApproval) {
    auto worker = makeSender();
    syncManyFiles(*worker, 51);
    for (int i = 0; i < 5; ++i)
        Poco::File(local("f" + std::to_string(i) + ".txt")).remove();
    testfe::clearPostedEvents();
    server().clearJournal();

    cycle(*worker);
    EXPECT_TRUE(approvalRequests().empty());
    EXPECT_EQ(5u, deletes());
}

TEST_F(LocalPass, AStoredApprovalCoversUpToNineFewerNeverMoreUntilItLapses) {
    auto worker = makeSender();
    syncManyFiles(*worker, 51);
    struct Case {
        int count;
        Poco::Timestamp::TimeDiff age; // seconds since the approval
        bool approved;
    };
    const Case cases[] = {
        {91, 180, true},   {100, 180, true}, {90, 180, false}, {101, 180, false},
        {109, 180, false}, {100, 599, true}, {100, 600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " after " + std::to_string(c.age) + " s");
        worker->changesApproved(100);
        worker->drainQueue();
        m_clock->advance(c.age * Poco::Timestamp::resolution());
        testfe::clearPostedEvents();
        EXPECT_EQ(c.approved, worker->requestForChangesApproved(static_cast<unsigned>(c.count), 0));
        if (c.approved) {
            // Used up: the same request asks the user again.
            EXPECT_TRUE(approvalRequests().empty());
            EXPECT_FALSE(worker->requestForChangesApproved(static_cast<unsigned>(c.count), 0));
            EXPECT_EQ(std::vector<int>{c.count}, approvalRequests());
        } else {
            EXPECT_EQ(std::vector<int>{c.count}, approvalRequests());
        }
    }
    // A refusal keeps the stored approval for a later request in its window.
    worker->changesApproved(100);
    EXPECT_FALSE(worker->requestForChangesApproved(120, 0));
    EXPECT_TRUE(worker->requestForChangesApproved(60, 40));
}

// What the question counts is what the pass does to the server's items: a
// deleted folder counts itself and the files and folders in it (at every
// depth), each once, a changed file counts once, and a deletion the server
// asked for earlier not at all (the question once counted files only, a
// deleted folder not itself). Files that go missing after the Yes bring
// the question back with the new count instead of riding on the old one.
TEST_F(LocalPass, TheQuestionCountsTheFilesThePassDeletesOrChangesAndNoMoreAreSent) {
    auto worker = makeSender();
    std::vector<std::string> names;
    for (int i = 0; i < 51; ++i)
        names.push_back("f" + std::to_string(i) + ".txt");
    for (const char* inAlbum : {"Album/a0.txt", "Album/a1.txt", "Album/a2.txt", "Album/a3.txt", "Album/Sub/s0.txt",
                                "Album/Sub/s1.txt"})
        names.push_back(inAlbum);
    syncServerFiles(*worker, names);

    // 6 files in two folders, the two folders, 3 loose files, 1 changed
    // file: 12 items.
    Poco::File(local("Album")).remove(true);
    for (int i = 0; i < 3; ++i)
        Poco::File(local("f" + std::to_string(i) + ".txt")).remove();
    writeText(local("f3.txt"), "changed here");
    testfe::clearPostedEvents();
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(std::vector<int>{12}, approvalRequests());
    EXPECT_EQ(0u, deletes());
    EXPECT_TRUE(server().exists("/alice/Album/Sub/s0.txt"));

    // Yes to 12; meanwhile two more files go: the pass asks again (14)
    // and sends nothing.
    worker->changesApproved(12);
    worker->drainQueue();
    for (int i = 4; i < 6; ++i)
        Poco::File(local("f" + std::to_string(i) + ".txt")).remove();
    cycle(*worker);
    EXPECT_EQ((std::vector<int>{12, 14}), approvalRequests());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ("server", server().readFile("/alice/f3.txt"));

    // Yes to 14: exactly the 12 files and 2 folders the question named are
    // deleted or changed on the server; the others are as they were.
    worker->changesApproved(14);
    worker->drainQueue();
    cycle(*worker);
    EXPECT_EQ((std::vector<int>{12, 14}), approvalRequests());
    std::size_t changed = 0;
    for (const std::string& name : names) {
        const std::string remote = "/alice/" + name;
        changed += !server().exists(remote) || server().readFile(remote) != "server" ? 1 : 0;
    }
    EXPECT_EQ(12u, changed);
    EXPECT_FALSE(server().exists("/alice/Album"));
    EXPECT_EQ("changed here", server().readFile("/alice/f3.txt"));
    EXPECT_TRUE(server().exists("/alice/f6.txt"));
}

TEST_F(LocalPass, AWorkerThatLostItsLoginSendsNothingAndSignsInAgain) {
    auto worker = makeSender();
    writeText(local("later.txt"), "later");
    scanNow(*worker);
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->setLoggedIn(false);

    EXPECT_FALSE(worker->doSyncToServer());
    EXPECT_EQ(0u, uploads());
    EXPECT_TRUE(worker->loggedIn());
    EXPECT_TRUE(worker->rescanAfterLogin());
    EXPECT_EQ(30, worker->pollInterval());
    EXPECT_EQ("Idle", worker->getSyncStatus());
}

TEST_F(LocalPass, AnEmptyChangeListSendsNothingAndSucceeds) {
    auto worker = makeSender();
    testfe::clearPostedEvents();
    server().clearJournal();

    EXPECT_TRUE(worker->doSyncToServer());
    std::vector<std::string> steps;
    for (const testfe::PostedEvent& e : workertest::eventsOfType(START_RT))
        steps.push_back(e.text + "|" + std::to_string(e.value));
    EXPECT_EQ((std::vector<std::string>{"Removing Local: |100", "Removing/Renaming Remote Files..|100",
                                        "Uploading Changes|0"}),
              steps);
    EXPECT_TRUE(approvalRequests().empty());
    EXPECT_EQ(0u, uploads() + deletes());
}

TEST_F(LocalPass, ADeferredDeleteRunsOnlyOnceTheServerSaysTheItemIsGone) {
    auto worker = makeSender();
    syncServerFiles(*worker, {"stays.txt", "deferred.txt"});
    model().remove("/alice/deferred.txt");
    addDeferredRecord(*worker, "/alice/stays.txt");
    addDeferredRecord(*worker, "/alice/deferred.txt");

    // The server cannot be asked: nothing goes.
    server().setFault("/app/explorer/fileexists", testsrv::Fault::withStatus(500, "unavailable"));
    worker->deleteDeferredFilesLocally();
    EXPECT_TRUE(exists(local("deferred.txt")));
    server().setFault("/app/explorer/fileexists", testsrv::Fault::dropped());
    worker->deleteDeferredFilesLocally();
    EXPECT_TRUE(exists(local("deferred.txt")));

    // The server answers: the item still there stays, the gone one goes.
    server().clearFaults();
    worker->deleteDeferredFilesLocally();
    EXPECT_FALSE(exists(local("deferred.txt")));
    EXPECT_TRUE(exists(local("stays.txt")));
    EXPECT_EQ(2u, worker->sendList().size());
}

TEST_F(LocalPass, AnEditedReadOnlyFileGetsTheServersVersionAndKeepsTheEditAside) {
    model().with([](testsrv::SyncKnobs& k) { k.flags["/alice/ro.txt"] = "READONLY"; });
    auto worker = makeSender();
    syncServerFiles(*worker, {"ro.txt"}, "server version");
    writeText(local("ro.txt"), "my local edit");
    server().clearJournal();

    cycle(*worker);
    EXPECT_EQ("server version", contentOf(local("ro.txt")));
    std::string copy;
    for (const std::string& name : namesIn(""))
        if (name.find("(Conflict_Read-Only_") != std::string::npos)
            copy = name;
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ("my local edit", contentOf(local(copy)));
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ("server version", server().readFile("/alice/ro.txt"));
    // Its record holds the checksum of the bytes fetched again.
    EXPECT_EQ(crcOf(local("ro.txt")), recordedSum(m_db, "/alice/ro.txt"));

    // The file fetched again is the server's version: once the user has
    // removed the copy, the next cycle takes it for unchanged and fetches
    // nothing more.
    ASSERT_EQ(0, ::unlink(local(copy).c_str()));
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ(std::vector<std::string>{"ro.txt"}, namesIn(""));
}

TEST_F(LocalPass, AFailedReDownloadLeavesTheReadOnlyFileAsItWas) {
    model().with([](testsrv::SyncKnobs& k) { k.flags["/alice/ro.txt"] = "READONLY"; });
    auto worker = makeSender();
    syncServerFiles(*worker, {"ro.txt"}, "server version");
    writeText(local("ro.txt"), "my local edit");
    scanNow(*worker);
    ASSERT_TRUE(worker->doSyncFromServer());
    server().setFault("/core/downloadfile", testsrv::Fault::withStatus(500, "broken"));

    EXPECT_FALSE(worker->doSendFiles());
    EXPECT_EQ("my local edit", contentOf(local("ro.txt")));
    EXPECT_EQ((std::vector<std::string>{"ro.txt"}), namesIn(""));
    EXPECT_FALSE(worker->loggedIn());
    EXPECT_EQ(0u, uploads());
}

TEST_F(LocalPass, ANewFileInAReadOnlyFolderIsNeverUploaded) {
    model().with([](testsrv::SyncKnobs& k) {
        k.flags["/alice/ro"] = "READONLY";
        k.flags["/alice/ro/given.txt"] = "READONLY";
    });
    auto worker = makeSender();
    syncServerFiles(*worker, {"ro/given.txt"});
    writeText(local("ro/mine.txt"), "new here");

    cycle(*worker);
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    EXPECT_FALSE(server().exists("/alice/ro/mine.txt"));
    EXPECT_TRUE(exists(local("ro/mine.txt")));
}

TEST_F(LocalPass, ADeletedUndeletableFileComesBack) {
    model().with([](testsrv::SyncKnobs& k) { k.flags["/alice/keep.txt"] = "NODELETE"; });
    auto worker = makeSender();
    syncServerFiles(*worker, {"keep.txt"}, "keep me");
    Poco::File(local("keep.txt")).remove();

    cycle(*worker);
    EXPECT_EQ("keep me", contentOf(local("keep.txt")));
    EXPECT_EQ(0u, deletes());
    EXPECT_TRUE(server().exists("/alice/keep.txt"));
    EXPECT_EQ(crcOf(local("keep.txt")), recordedSum(m_db, "/alice/keep.txt"));
}

} // namespace
