// Records of a delta that cannot be placed in the sync folder, and the
// same-size race, against the test server with a real "syncclient.db":
// - a record whose place is taken (a local file where the server has a
//   folder) is held back alone: the rest of the pass arrives, the folder's
//   status set moves on, the held record is kept in the database, reported
//   once while it waits, and arrives at a later pass once its place is free;
// - a local edit with the size and whole-second time of a server edit made
//   at the same moment is never taken for the server's version: the server's
//   bytes are fetched and end in a conflict copy, or in place, by the
//   configured resolution.
#include "FSFolderMarker.h"
#include "ServerPassTestSupport.h"
#include "common/TextFiles.h"

#include "ErrorCodes.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Orvane::Sync;
using testfiles::readText;
using testfiles::writeText;

namespace {

class HeldWorker : public passtest::PassWorker {
public:
    using PassWorker::PassWorker;
    std::vector<Orvane::DataSync::DataSyncRecordPtr>& sendList() { return m_fileSendList; }
    bool scanRequested() const { return m_scanRequested; }
};

class HeldBack : public passtest::ServerPassFixture {
protected:
    std::unique_ptr<HeldWorker> makeHeldWorker() {
        auto worker = std::make_unique<HeldWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, "Network", "", "");
        EXPECT_TRUE(worker->signIn());
        return worker;
    }

    std::string syncFile(const std::string& relative) { return m_syncDir->path() + "/My Files/" + relative; }

    std::vector<std::string> namesIn(const std::string& relative) {
        std::vector<std::string> names;
        for (Poco::DirectoryIterator it(syncFile(relative)), end; it != end; ++it)
            if (!Orvane::Sync::isFolderMarkerName(it.name()))
                names.push_back(it.name());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Writes a server file as another user would, with the given time.
    void serverWrite(const std::string& path, const std::string& content, const Poco::Timestamp& time) {
        server().writeFile(path, content);
        Poco::File(server().storePath(path)).setLastModified(time);
        model().reconcile(USER);
    }

    // The send-list entry the scan makes for an edited file of "My Files".
    static Orvane::DataSync::DataSyncRecordPtr sendEntry(const std::string& name, std::int64_t size) {
        return std::make_shared<FSSyncRecord>(Poco::UUID(), 1, name, "/alice", "/alice/" + name, size, 0, "", "",
                                              name, "", "", "My Files/" + name);
    }
};

// A local file named like a new server folder: the folder and the file in
// it are held back, everything else of the pass arrives in that pass and the
// status set moves on; the held records wait in the database and land at a
// pass after their pause once the local file is gone. Not retried within
// the pass, nor before the pause is over.
TEST_F(HeldBack, AFileInAFoldersWayHoldsBackOnlyItsRecordsUntilItGoes) {
    std::unique_ptr<HeldWorker> worker = makeHeldWorker();
    model().write("/alice/old.txt", "old");
    ASSERT_TRUE(worker->doSyncFromServer());
    const std::string before = storedStatus("/alice");
    model().write("/alice/blocker/x.txt", "x from the server");
    model().write("/alice/fresh/y.txt", "unrelated y");
    model().write("/alice/z.txt", "unrelated z");
    model().write("/alice/old.txt", "old, changed");
    writeText(syncFile("blocker"), "a local file in the way");
    const std::size_t deltasBefore = deltaRequests();

    // The pass counts as done: the worker waits its poll interval before the
    // next one instead of retrying at once.
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(deltasBefore + 1, deltaRequests());
    EXPECT_EQ("unrelated y", readText(syncFile("fresh/y.txt")));
    EXPECT_EQ("unrelated z", readText(syncFile("z.txt")));
    EXPECT_EQ("old, changed", readText(syncFile("old.txt")));
    EXPECT_EQ("a local file in the way", readText(syncFile("blocker")));
    EXPECT_TRUE(m_db->getFSSyncRecord("/alice/fresh/y.txt"));
    EXPECT_TRUE(m_db->getFSSyncRecord("/alice/z.txt"));
    EXPECT_FALSE(m_db->getFSSyncRecord("/alice/blocker/x.txt"));
    EXPECT_FALSE(m_db->getFSSyncRecord("/alice/blocker"));
    EXPECT_NE(before, storedStatus("/alice"));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    EXPECT_EQ(2u, worker->heldRecords().size());
    // Reported with its reason, in Recent Errors.
    const FSActivityList reported = errors();
    ASSERT_FALSE(reported.empty());
    bool named = false;
    for (const FSActivityPtr& e : reported)
        named = named || e->getMessage().find("in the way") != std::string::npos;
    EXPECT_TRUE(named);

    // Other passes with the file still there, before and after the pause:
    // the same records held, one entry each rather than one per pass,
    // nothing applied twice.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        if (pass == 1)
            m_clock->advance(FSHeldRecords::LONGEST_PAUSE_SECS * workertest::SECOND);
        model().write("/alice/more" + std::to_string(pass) + ".txt", "more");
        EXPECT_TRUE(worker->doSyncFromServer());
        EXPECT_EQ(reported.size(), errors().size());
        EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
        EXPECT_EQ(2u, worker->heldRecords().size());
        EXPECT_EQ("more", readText(syncFile("more" + std::to_string(pass) + ".txt")));
        EXPECT_EQ(std::vector<std::string>{"y.txt"}, namesIn("fresh"));
    }
    EXPECT_EQ((std::vector<std::string>{"blocker", "fresh", "more0.txt", "more1.txt", "old.txt", "z.txt"}),
              namesIn(""));
    // Held records survive the worker: a new one (a restart) reads them.
    worker.reset();
    worker = makeHeldWorker();
    EXPECT_EQ(2u, worker->heldRecords().size());

    // The user moves the file away: the held records arrive once due.
    Poco::File(syncFile("blocker")).remove();
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_FALSE(Poco::File(syncFile("blocker")).exists());
    m_clock->advance(FSHeldRecords::LONGEST_PAUSE_SECS * workertest::SECOND);
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("x from the server", readText(syncFile("blocker/x.txt")));
    EXPECT_TRUE(m_db->getFSSyncRecord("/alice/blocker/x.txt"));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    EXPECT_EQ((std::vector<std::string>{"blocker", "fresh", "more0.txt", "more1.txt", "old.txt", "z.txt"}),
              namesIn(""));
    EXPECT_EQ("unrelated y", readText(syncFile("fresh/y.txt")));
    EXPECT_TRUE(errors().empty());
    EXPECT_TRUE(worker->heldRecords().empty());
    EXPECT_TRUE(m_db->getConfigValues(FSHeldRecords::HELD_SECTION).empty());
    EXPECT_FALSE(Poco::File(m_dataDir->path() + "/.cache/My Files").exists());
}

// A paged delta whose round held a record back goes on with its next
// rounds in the same pass: the status set moved on past the held record.
TEST_F(HeldBack, APagedDeltaGoesOnPastAHeldRecord) {
    std::unique_ptr<HeldWorker> worker = makeHeldWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    model().with([](testsrv::SyncKnobs& k) { k.pageSize = 2; });
    writeText(syncFile("blocker"), "a local file in the way");
    model().write("/alice/blocker/x.txt", "x");
    model().write("/alice/later.txt", "later");
    // A guard against endless rounds: the third apply stops the worker.
    auto applies = std::make_shared<int>(0);
    HeldWorker* raw = worker.get();
    testfe::setPostHook([raw, applies](const testfe::PostedEvent& e) {
        if (e.type == START_RT && e.text == "Processing Changes" && ++*applies >= 3)
            raw->setStop(true);
    });
    const std::size_t before = deltaRequests();

    EXPECT_TRUE(worker->doSyncFromServer());
    testfe::setPostHook({});
    EXPECT_EQ(before + 2, deltaRequests());
    EXPECT_EQ(2, *applies);
    EXPECT_EQ("later", readText(syncFile("later.txt")));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    EXPECT_FALSE(Poco::File(syncFile("blocker/x.txt")).exists());

    // Once the place is free the held records arrive.
    worker->setStop(false);
    Poco::File(syncFile("blocker")).remove();
    m_clock->advance(FSHeldRecords::LONGEST_PAUSE_SECS * workertest::SECOND);
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("x", readText(syncFile("blocker/x.txt")));
    EXPECT_EQ("later", readText(syncFile("later.txt")));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
}

// A name longer than the local file system takes (the server's may allow
// it) is held back alone and said so once; the rest of the delta is placed
// and the status set moves on; the server's record of it again replaces the
// held one, still one entry.
TEST_F(HeldBack, ANameTooLongForTheLocalFileSystemHoldsBackOnlyItself) {
    std::unique_ptr<HeldWorker> worker = makeHeldWorker();
    server().writeFile("/alice/ok.txt", "abc");
    const std::string longName = std::string(300, 'n') + ".txt";
    const std::string status = testsrv::SyncModel::PEER + ",7;";
    const std::string later = testsrv::SyncModel::PEER + ",8;";
    m_script->add(passtest::deltaXml({passtest::deltaRecord(passtest::uuidOf(1), longName, "6"),
                                      passtest::deltaRecord(passtest::uuidOf(2), "ok.txt", "7")},
                                     passtest::deltaMeta("2", status, status)));
    // The next delta brings a later version of the held record: it
    // replaces the held one, which is held again in its turn.
    testsrv::Fields meta = passtest::deltaMeta("1", later, later);
    for (auto& field : meta) {
        if (field.first == "localstatus")
            field.second = status;
    }
    m_script->add(passtest::deltaXml({passtest::deltaRecord(passtest::uuidOf(1), longName, "8")}, meta));
    scriptDeltas();

    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const std::string status = pass == 1 ? testsrv::SyncModel::PEER + ",7;" : testsrv::SyncModel::PEER + ",8;";
        EXPECT_TRUE(worker->doSyncFromServer());
        EXPECT_EQ("abc", readText(syncFile("ok.txt")));
        EXPECT_TRUE(m_db->getFSSyncRecord("/alice/ok.txt"));
        EXPECT_FALSE(m_db->getFSSyncRecord("/alice/" + longName));
        EXPECT_EQ(status, storedStatus("/alice"));
        ASSERT_EQ(1u, worker->heldRecords().size());
        const FSHeldRecords::Entry* held = worker->heldRecords().find(Poco::UUID(passtest::uuidOf(1)));
        ASSERT_TRUE(held);
        EXPECT_EQ(pass == 1 ? 6 : 8, held->record->getUpdateVersion());
        EXPECT_EQ(std::vector<std::string>{"ok.txt"}, namesIn(""));
        ASSERT_EQ(1u, errors().size());
        EXPECT_NE(std::string::npos, errors()[0]->getMessage().find("name too long")) << errors()[0]->getMessage();
    }
}

// A local change of a held record is not sent over the server's version
// that could not be placed: it leaves the send list and a scan is asked for.
TEST_F(HeldBack, AHeldRecordsLocalChangeIsNotSentThisCycle) {
    std::unique_ptr<HeldWorker> worker = makeHeldWorker();
    model().write("/alice/d/f.txt", "first");
    ASSERT_TRUE(worker->doSyncFromServer());
    model().write("/alice/d/f.txt", "server, changed");
    // The local file changed too and waits to be sent.
    writeText(syncFile("d/f.txt"), "local edit");
    worker->sendList().push_back(std::make_shared<FSSyncRecord>(Poco::UUID(), 1, "f.txt", "/alice/d",
                                                                 "/alice/d/f.txt", 10, 0, "", "", "f.txt", "", "",
                                                                 "My Files/d/f.txt"));
    worker->sendList().push_back(sendEntry("other.txt", 5));
    // The server's fetched copy goes missing before the apply (as when the
    // user edits while the pass runs): the conflict cannot be kept beside.
    testfe::setPostHook([this](const testfe::PostedEvent& e) {
        if (e.type == START_RT && e.text == "Processing Changes") {
            for (Poco::DirectoryIterator it(m_dataDir->path() + "/.cache/My Files/d"), end; it != end; ++it)
                Poco::File(it->path()).remove();
        }
    });
    const std::string before = storedStatus("/alice");

    EXPECT_TRUE(worker->doSyncFromServer());
    testfe::setPostHook({});
    EXPECT_EQ("local edit", readText(syncFile("d/f.txt")));
    EXPECT_EQ(std::vector<std::string>{"f.txt"}, namesIn("d"));
    EXPECT_NE(before, storedStatus("/alice"));
    ASSERT_EQ(1u, worker->sendList().size());
    EXPECT_EQ("other.txt", std::dynamic_pointer_cast<FSSyncRecord>(worker->sendList()[0])->getName());
    EXPECT_TRUE(worker->scanRequested());

    // While it waits, a scan's send-list entry of it stays unsent.
    worker->sendList().clear();
    worker->sendList().push_back(std::make_shared<FSSyncRecord>(Poco::UUID(), 1, "f.txt", "/alice/d",
                                                                 "/alice/d/f.txt", 10, 0, "", "", "f.txt", "", "",
                                                                 "My Files/d/f.txt"));
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_TRUE(worker->sendList().empty());

    // A pass after the pause fetches the server's bytes again and keeps them beside.
    m_clock->advance(FSHeldRecords::LONGEST_PAUSE_SECS * workertest::SECOND);
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("local edit", readText(syncFile("d/f.txt")));
    const std::vector<std::string> names = namesIn("d");
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ("f(Conflict_", names[0].substr(0, 11));
    EXPECT_EQ("server, changed", readText(syncFile("d/" + names[0])));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
}

// The same-size race: the user edits a file while another user's edit of the
// same size and the same whole second reaches the server. The download is
// not spared, and the end is never a silent record update: with no
// resolution configured (or "local") the server's bytes lie beside the
// user's in a conflict copy; with "server" they take the file's place.
// Whether the scan had queued the edit for sending yet makes no difference.
TEST_F(HeldBack, SameSizeSameSecondEditsNeverPassForEachOther) {
    struct Case {
        const char* cfg;
        bool queued;
        const char* local; // the local file afterwards
        bool copy;         // a conflict copy with the server's bytes
    };
    const Case cases[] = {
        {"", true, "edit of user A.", true},   {"", false, "edit of user A.", true},
        {"local", true, "edit of user A.", true}, {"local", false, "edit of user A.", true},
        {"server", true, "edit of user B.", false}, {"server", false, "edit of user B.", false},
    };
    const Poco::Timestamp first = Poco::DateTime(2024, 5, 6, 7, 8, 9).timestamp();
    const Poco::Timestamp race = Poco::DateTime(2024, 5, 6, 9, 0, 0).timestamp();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("cfg '") + c.cfg + (c.queued ? "', queued" : "', not queued yet"));
        SetUp();
        {
            std::unique_ptr<HeldWorker> worker = makeHeldWorker();
            serverWrite("/alice/r.txt", "the first version.", first);
            ASSERT_TRUE(worker->doSyncFromServer());
            ASSERT_EQ("the first version.", readText(syncFile("r.txt")));
            m_db->setConfigValue("config", "alwaysresolveconflictwith", c.cfg);

            // Both edits 15 bytes, within the same second.
            writeText(syncFile("r.txt"), "edit of user A.");
            Poco::File(syncFile("r.txt")).setLastModified(race + 300000);
            serverWrite("/alice/r.txt", "edit of user B.", race + 700000);
            if (c.queued)
                worker->sendList().push_back(sendEntry("r.txt", 15));

            EXPECT_TRUE(worker->doSyncFromServer());
            EXPECT_EQ(c.local, readText(syncFile("r.txt")));
            const std::vector<std::string> names = namesIn("");
            if (c.copy) {
                ASSERT_EQ(2u, names.size());
                EXPECT_EQ("r(Conflict_", names[0].substr(0, 11));
                EXPECT_EQ("edit of user B.", readText(syncFile(names[0])));
            } else {
                EXPECT_EQ(std::vector<std::string>{"r.txt"}, names);
            }
            EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));

            // A later pass leaves it so (the user's version never silently
            // becomes the server's, nor the other way round).
            worker->sendList().clear();
            model().write("/alice/later.txt", "later");
            EXPECT_TRUE(worker->doSyncFromServer());
            EXPECT_EQ(c.local, readText(syncFile("r.txt")));
            EXPECT_EQ(c.copy ? 3u : 2u, namesIn("").size());
        }
        TearDown();
    }
}

} // namespace
