// Moves here whose new place the server does not take, with the real worker
// against the test server, counting requests: a file moved from "My Files"
// into a share that refuses its upload, into a read-only share or into a
// folder left out by selective sync keeps its old server item, told once,
// and the old item goes once the new place holds the file; a file renamed
// onto another synced file's name replaces that file on the server in one
// move while it is as last synced, and becomes a conflict when it changed
// on the server; a move the server refuses waits alone with the growing
// pause of a refused upload and is told once. The passes are driven by the
// test, the pauses by the fake clock.
#include "LocalPassTestSupport.h"

#include "FSHeldUploads.h"
#include "LogCapture.h"
#include "RoutesRefusals.h"
#include "TransferHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace Orvane::Sync;

namespace {

class WaitingWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    using FSWorker::askScanForDueUploads;
    using FSWorker::heldUploads;
};

class MoveWaits : public sendtest::LocalPassFixture {
protected:
    std::unique_ptr<WaitingWorker> makeWaiting() { return makeSender<WaitingWorker>(); }

    std::string at(const std::string& relative) const { return m_syncDir->path() + "/" + relative; }

    static std::size_t noticesBeginning(const std::string& prefix) {
        std::size_t n = 0;
        for (const std::string& notice : notices())
            n += notice.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }
    // The notices that begin with prefix.
    static std::vector<std::string> noticesOf(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& notice : notices()) {
            if (notice.compare(0, prefix.size(), prefix) == 0)
                out.push_back(notice);
        }
        return out;
    }
    std::size_t moves() { return server().requestCount("/app/explorer/renameormove"); }
    void advanceSeconds(std::int64_t seconds) { m_clock->advance(seconds * workertest::SECOND); }
    std::int64_t nowSeconds() { return static_cast<std::int64_t>(m_clock->now().epochTime()); }
};

// A file of "My Files" moved here into a place the server does not take:
// its server item stays at the old place (no delete), told once with why,
// over passes, due tries and a restart. Where the place then takes it (the
// share takes writes again, the folder is selected), it goes up there and
// only then is the old place deleted.
TEST_F(MoveWaits, AFileMovedWhereTheServerDoesNotTakeItKeepsItsOldServerPlace) {
    enum class Place { RefusingShare, ReadOnlyShare, UnselectedFolder };
    const struct {
        const char* name;
        Place place;
        const char* why; // in the notice
    } cases[] = {
        // First: its selective sync ends before the shares are added.
        {"a folder left out by selective sync", Place::UnselectedFolder, "into a folder that is not synced"},
        {"a share that refuses the upload", Place::RefusingShare, "whose upload the server refused"},
        {"a read-only share", Place::ReadOnlyShare, "into a read-only folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(&c - cases);
        const std::string name = "moved" + tag + ".txt";
        const std::string content = std::string("moved into ") + c.name;
        const std::string share = "/SHARED/bob/s" + tag;
        std::string from = "/alice/" + name;
        std::string oldHere = "My Files/" + name;
        std::string to = share + "/" + name;
        std::string newHere = "Shared with Me/bob/s" + tag + "/" + name;
        auto refusing = std::make_shared<std::atomic<bool>>(true);
        switch (c.place) {
        case Place::RefusingShare:
            model().addSyncFolder(USER, {share, false, "", false});
            testsrv::refuseUploadsInto(server(), share, 403, "Failed: no write permission", refusing);
            break;
        case Place::ReadOnlyShare:
            model().addSyncFolder(USER, {share, false, "", false});
            model().with([&](testsrv::SyncKnobs& k) { k.flags[share] = "READONLY"; });
            break;
        case Place::UnselectedFolder:
            // Only "Keep" is selected; "Other" was synced before and left
            // out since, its local folder kept.
            from = "/alice/Keep" + tag + "/" + name;
            oldHere = "My Files/Keep" + tag + "/" + name;
            to = "/alice/Other" + tag + "/" + name;
            newHere = "My Files/Other" + tag + "/" + name;
            m_db->setConfigValue("APP", "LIMITSYNC", "1");
            m_db->clearAllLimitPaths();
            m_db->addLimitPaths({"/alice/Keep" + tag});
            model().write("/alice/Other" + tag + "/there.txt", "there");
            Poco::File(at("My Files/Other" + tag)).createDirectories();
            break;
        }
        model().write(from, content);
        std::unique_ptr<WaitingWorker> worker = makeWaiting();
        cycle(*worker);
        ASSERT_EQ(content, contentOf(at(oldHere)));
        ASSERT_TRUE(exists(at(newHere.substr(0, newHere.rfind('/')))));
        testfe::clearPostedEvents();
        server().clearJournal();

        ASSERT_EQ(0, std::rename(at(oldHere).c_str(), at(newHere).c_str()));
        for (int pass = 0; pass < 3; ++pass) {
            cycle(*worker);
            advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
        }
        worker.reset();
        worker = makeWaiting();
        cycle(*worker);
        EXPECT_EQ(0u, deletes());
        EXPECT_EQ(content, server().readFile(from)) << "the old server place is kept";
        EXPECT_FALSE(server().exists(to));
        EXPECT_EQ(content, contentOf(at(newHere)));
        EXPECT_FALSE(exists(at(oldHere)));
        const std::vector<std::string> told = noticesOf(FSWorker::MOVE_KEPT_TEXT);
        ASSERT_EQ(1u, told.size());
        EXPECT_NE(std::string::npos, told[0].find(c.why)) << told[0];
        EXPECT_NE(std::string::npos, told[0].find("\"" + oldHere + "\" moved to \"" + newHere + "\"")) << told[0];
        EXPECT_EQ(0u, noticesBeginning(FSWorker::READ_ONLY_NEW_TEXT)) << "the move is told, once";
        testfe::clearPostedEvents();
        if (c.place == Place::ReadOnlyShare)
            continue;

        // The new place takes it now: it goes up there, then the old goes.
        if (c.place == Place::RefusingShare) {
            refusing->store(false);
        } else {
            m_db->clearAllLimitPaths();
            m_db->addLimitPaths({"/alice/Keep" + tag, "/alice/Other" + tag});
        }
        advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
        server().clearJournal();
        for (int pass = 0; pass < 2; ++pass)
            cycle(*worker);
        EXPECT_EQ(content, server().readFile(to));
        EXPECT_FALSE(server().exists(from));
        EXPECT_EQ(1u, deletes());
        EXPECT_EQ(content, contentOf(at(newHere)));
        EXPECT_FALSE(exists(at(oldHere)));
        worker.reset();
        worker = makeWaiting();
        server().clearJournal();
        cycle(*worker);
        EXPECT_EQ(0u, uploads());
        EXPECT_EQ(0u, downloads());
        EXPECT_EQ(0u, deletes());
        EXPECT_EQ(0u, noticesOf(FSWorker::MOVE_KEPT_TEXT).size());
        m_db->setConfigValue("APP", "LIMITSYNC", "0");
        m_db->clearAllLimitPaths();
    }
}

// A synced folder deleted here after one of its files was moved into a
// share that refuses it: the folder's other file goes on the server, the
// folder itself and the moved file stay there until the share takes it.
TEST_F(MoveWaits, TheDeletedFolderOfAFileMovedOutWaitsWithIt) {
    const std::string share = "/SHARED/bob/p1";
    model().addSyncFolder(USER, {share, false, "", false});
    auto refusing = std::make_shared<std::atomic<bool>>(true);
    testsrv::refuseUploadsInto(server(), share, 403, "Failed: no write permission", refusing);
    model().write("/alice/box/moved.txt", "moved out");
    model().write("/alice/box/other.txt", "deleted with the folder");
    std::unique_ptr<WaitingWorker> worker = makeWaiting();
    cycle(*worker);
    ASSERT_EQ("moved out", contentOf(local("box/moved.txt")));
    server().clearJournal();

    ASSERT_EQ(0, std::rename(local("box/moved.txt").c_str(), at("Shared with Me/bob/p1/moved.txt").c_str()));
    ASSERT_EQ(0, std::remove(local("box/other.txt").c_str()));
    ASSERT_EQ(0, std::remove(local("box").c_str()));
    for (int pass = 0; pass < 2; ++pass)
        cycle(*worker);
    EXPECT_EQ("moved out", server().readFile("/alice/box/moved.txt"));
    EXPECT_FALSE(server().exists("/alice/box/other.txt"));

    refusing->store(false);
    advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
    for (int pass = 0; pass < 2; ++pass)
        cycle(*worker);
    EXPECT_EQ("moved out", server().readFile(share + "/moved.txt"));
    EXPECT_FALSE(server().exists("/alice/box"));
    EXPECT_FALSE(exists(local("box")));
}

// A file moved into a share that refuses it and edited there: the server
// keeps the version it has at the old place until the share takes the new
// one.
TEST_F(MoveWaits, AFileMovedAndEditedWhereTheServerRefusesItKeepsItsOldServerPlace) {
    const std::string share = "/SHARED/bob/p1";
    model().addSyncFolder(USER, {share, false, "", false});
    auto refusing = std::make_shared<std::atomic<bool>>(true);
    testsrv::refuseUploadsInto(server(), share, 403, "Failed: no write permission", refusing);
    model().write("/alice/edited.txt", "as synced");
    std::unique_ptr<WaitingWorker> worker = makeWaiting();
    cycle(*worker);
    ASSERT_EQ("as synced", contentOf(local("edited.txt")));
    server().clearJournal();

    const std::string moved = at("Shared with Me/bob/p1/edited.txt");
    ASSERT_EQ(0, std::rename(local("edited.txt").c_str(), moved.c_str()));
    {
        std::ofstream out(moved, std::ios::binary | std::ios::app);
        out << ", then edited";
    }
    for (int pass = 0; pass < 2; ++pass)
        cycle(*worker);
    EXPECT_EQ("as synced", server().readFile("/alice/edited.txt"));
    EXPECT_EQ(0u, deletes());

    refusing->store(false);
    advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
    for (int pass = 0; pass < 2; ++pass)
        cycle(*worker);
    EXPECT_EQ("as synced, then edited", server().readFile(share + "/edited.txt"));
    EXPECT_FALSE(server().exists("/alice/edited.txt"));
}

// Files moved into another sync folder are no deletions for the delete
// hold: six of 56 synced files (above the 10 % that asks) moved into a
// share wait without a question while the share refuses them, and go
// (their old places deleted) without one once it takes them.
TEST_F(MoveWaits, FilesMovedOutAreNoDeletionsForTheDeleteHold) {
    const std::string share = "/SHARED/bob/p1";
    model().addSyncFolder(USER, {share, false, "", false});
    auto refusing = std::make_shared<std::atomic<bool>>(true);
    testsrv::refuseUploadsInto(server(), share, 403, "Failed: no write permission", refusing);
    for (int i = 0; i < 56; ++i)
        model().write("/alice/many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    std::unique_ptr<WaitingWorker> worker = makeWaiting();
    cycle(*worker);
    ASSERT_EQ("file 0", contentOf(local("many/f0.txt")));
    testfe::clearPostedEvents();
    server().clearJournal();

    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(0, std::rename(local("many/f" + std::to_string(i) + ".txt").c_str(),
                                 at("Shared with Me/bob/p1/f" + std::to_string(i) + ".txt").c_str()));
    for (int pass = 0; pass < 2; ++pass)
        cycle(*worker);
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(6u, noticesOf(FSWorker::MOVE_KEPT_TEXT).size());
    refusing->store(false);
    advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
    for (int pass = 0; pass < 2; ++pass)
        cycle(*worker);
    EXPECT_EQ(6u, deletes());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ("file " + std::to_string(i), server().readFile(share + "/f" + std::to_string(i) + ".txt")) << i;
        EXPECT_FALSE(server().exists("/alice/many/f" + std::to_string(i) + ".txt")) << i;
    }
    EXPECT_TRUE(workertest::eventsOfType(DEL_CONFIRM).empty());
}

// A synced file of "My Files" moved here into a folder whose files this
// send does not take: a folder beside a synced share whose name begins
// with the share's ("Docs2" beside "Docs"), a share added by the server
// pass after the scan, a share held by the guard (its marker no longer
// readable). The scan found the old place gone and the file nowhere synced:
// the old server item stays while the file exists only here (and goes only
// after the file went up, once its new place is synced).
TEST_F(MoveWaits, AFileMovedIntoAFolderTheSendDoesNotTakeKeepsItsOldServerPlace) {
    enum class Into { NameBeginsWithAShares, ShareAddedAfterTheScan, HeldShare };
    const struct {
        const char* name;
        Into into;
        const char* share; // the synced or added share, below "/SHARED/bob/"
        const char* here;  // the folder moved into, below "Shared with Me/bob/"
    } cases[] = {
        {"a folder whose name begins with a synced share's", Into::NameBeginsWithAShares, "Docs", "Docs2"},
        {"a share added after the scan", Into::ShareAddedAfterTheScan, "late", "late"},
        {"a held share", Into::HeldShare, "held", "held"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "x" + std::to_string(&c - cases) + ".txt";
        const std::string content = std::string("moved into ") + c.name;
        const std::string share = std::string("/SHARED/bob/") + c.share;
        const std::string folderHere = std::string("Shared with Me/bob/") + c.here;
        const std::string newHere = folderHere + "/" + name;
        if (c.into != Into::ShareAddedAfterTheScan) {
            model().addSyncFolder(USER, {share, false, "", false});
            model().write(share + "/there.txt", "there");
        }
        model().write("/alice/" + name, content);
        std::unique_ptr<WaitingWorker> worker = makeWaiting();
        for (int pass = 0; pass < 2; ++pass)
            cycle(*worker);
        ASSERT_EQ(content, contentOf(local(name)));
        Poco::File(at(folderHere)).createDirectories();
        if (c.into == Into::HeldShare) {
            const std::string marker = at(folderHere + "/" + FOLDER_MARKER_NAME);
            ASSERT_TRUE(exists(marker));
            Poco::File(marker).remove();
            Poco::File(marker).createDirectories();
        }
        server().clearJournal();

        ASSERT_EQ(0, std::rename(local(name).c_str(), at(newHere).c_str()));
        if (c.into == Into::ShareAddedAfterTheScan) {
            scanNow(*worker);
            model().addSyncFolder(USER, {share, false, "", false});
            worker->runSyncCycle();
        } else {
            cycle(*worker);
        }
        EXPECT_EQ(0u, deletes());
        EXPECT_EQ(content, server().exists("/alice/" + name) ? server().readFile("/alice/" + name) : "(deleted)")
            << "the old server place is kept while the file is only here";
        EXPECT_EQ(content, contentOf(at(newHere)));
        EXPECT_FALSE(exists(local(name)));

        for (int pass = 0; pass < 2; ++pass) {
            advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
            cycle(*worker);
        }
        EXPECT_EQ(content, contentOf(at(newHere)));
        if (c.into != Into::ShareAddedAfterTheScan) {
            EXPECT_EQ(0u, deletes());
            EXPECT_EQ(content, server().exists("/alice/" + name) ? server().readFile("/alice/" + name) : "(deleted)");
            EXPECT_FALSE(server().exists(share + "/" + name));
            continue;
        }
        // Synced now: it went up at its new place, and only then went the old.
        EXPECT_EQ(content, server().readFile(share + "/" + name));
        EXPECT_FALSE(server().exists("/alice/" + name));
        std::size_t upload = 0;
        std::size_t removal = 0;
        const std::vector<testsrv::JournalEntry> journal = server().journal();
        for (std::size_t i = 0; i < journal.size(); ++i) {
            if (journal[i].path == "/upload" && upload == 0)
                upload = i + 1;
            if (journal[i].path == "/app/explorer/deletefile" && removal == 0)
                removal = i + 1;
        }
        EXPECT_LT(0u, upload);
        EXPECT_LT(upload, removal) << "the old place was deleted before the new one held the file";
    }
}

// mv -f d1/a.txt d2/z.txt over a synced z.txt: one move that replaces the
// server's z.txt, nothing uploaded, downloaded or deleted by itself, both
// sides agree and a restart is quiet.
TEST_F(MoveWaits, ARenameOntoASyncedNameReplacesItOnTheServerInOneMove) {
    model().write("/alice/d1/a.txt", "the file moved");
    model().write("/alice/d2/z.txt", "the file replaced");
    std::unique_ptr<WaitingWorker> worker = makeWaiting();
    cycle(*worker);
    ASSERT_EQ("the file replaced", contentOf(local("d2/z.txt")));
    server().clearJournal();

    ASSERT_EQ(0, std::rename(local("d1/a.txt").c_str(), local("d2/z.txt").c_str()));
    for (int pass = 0; pass < 2; ++pass)
        cycle(*worker);
    ASSERT_EQ(1u, moves());
    EXPECT_NE(std::string::npos, server().journalFor("/app/explorer/renameormove")[0].body.find("overwrite=1"));
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ("the file moved", server().readFile("/alice/d2/z.txt"));
    EXPECT_FALSE(server().exists("/alice/d1/a.txt"));
    EXPECT_EQ("the file moved", contentOf(local("d2/z.txt")));
    EXPECT_FALSE(exists(local("d1/a.txt")));
    EXPECT_EQ((std::vector<std::string>{"z.txt"}), namesIn("d2"));

    worker.reset();
    worker = makeWaiting();
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, moves());
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ("the file moved", server().readFile("/alice/d2/z.txt"));
}

// The same rename while z.txt changed on the server since the last sync,
// seen by the server pass before the move or only after it (also to other
// bytes of the same size, told only by the server item's time): nothing
// replaces the server's new version unseen; it comes down as a conflict
// copy beside the moved file, the old place stays meanwhile, and no version
// is lost. Once the user drops the copy, the move goes over the version
// seen.
TEST_F(MoveWaits, ARenameOntoANameChangedOnTheServerIsAConflict) {
    const struct {
        const char* name;
        bool afterTheServerPass;
        const char* change;
        bool sameSize;
    } cases[] = {
        {"changed before the server pass", false, "changed on the server", false},
        {"changed between the server pass and the move", true, "changed on the server", false},
        // Only the server item's time tells this edit from the synced file.
        {"changed to the same size between the server pass and the move", true, "edited elsewhere!", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string d1 = "a" + std::to_string(&c - cases);
        const std::string d2 = "z" + std::to_string(&c - cases);
        model().write("/alice/" + d1 + "/a.txt", "the file moved");
        model().write("/alice/" + d2 + "/z.txt", "the file replaced");
        if (c.sameSize) {
            ASSERT_EQ(std::string("the file replaced").size(), std::string(c.change).size());
        }
        const std::string changed = "/alice/" + d2 + "/z.txt";
        // Synced with a time long past: the edit's time differs from it by
        // far more than the server's second.
        setTime(server().storePath(changed), 1500000000);
        model().reconcile(USER);
        std::unique_ptr<WaitingWorker> worker = makeWaiting();
        cycle(*worker);
        ASSERT_EQ("the file replaced", contentOf(local(d2 + "/z.txt")));
        server().clearJournal();

        ASSERT_EQ(0, std::rename(local(d1 + "/a.txt").c_str(), local(d2 + "/z.txt").c_str()));
        if (c.afterTheServerPass) {
            // Written as the local pass begins, once.
            auto written = std::make_shared<bool>(false);
            testsrv::SyncModel* syncModel = &model();
            const std::string change = c.change;
            testfe::setPostHook([written, syncModel, changed, change](const testfe::PostedEvent& e) {
                if (!*written && e.type == START_RT && e.text == "Removing Local: ") {
                    *written = true;
                    syncModel->write(changed, change);
                }
            });
        } else {
            model().write(changed, c.change);
        }
        for (int pass = 0; pass < 3; ++pass)
            cycle(*worker);
        testfe::setPostHook({});
        // Both versions here, and the server keeps its own until the user chose.
        std::vector<std::string> contents;
        for (const std::string& name : namesIn(d2))
            contents.push_back(contentOf(local(d2 + "/" + name)));
        EXPECT_EQ(2u, contents.size());
        EXPECT_NE(contents.end(), std::find(contents.begin(), contents.end(), "the file moved"));
        EXPECT_NE(contents.end(), std::find(contents.begin(), contents.end(), c.change));
        EXPECT_EQ("the file moved", contentOf(local(d2 + "/z.txt")));
        EXPECT_EQ(c.change, server().readFile(changed));
        EXPECT_EQ("the file moved", server().readFile("/alice/" + d1 + "/a.txt")) << "its old place stays meanwhile";
        EXPECT_EQ(0u, deletes());

        // The user drops the conflict copy: the move goes over the version seen.
        for (const std::string& name : namesIn(d2)) {
            if (name != "z.txt") {
                ASSERT_EQ(0, std::remove(local(d2 + "/" + name).c_str()));
            }
        }
        server().clearJournal();
        for (int pass = 0; pass < 2; ++pass)
            cycle(*worker);
        EXPECT_EQ("the file moved", server().readFile(changed));
        EXPECT_FALSE(server().exists("/alice/" + d1 + "/a.txt"));
        EXPECT_EQ(0u, downloads());
    }
}

// A move within a share whose moves the server refuses: tried once per
// pause, the pause growing as a refused upload's does, while a scan runs
// every 5 s; told once. Once the server takes it, it goes at its next try.
TEST_F(MoveWaits, ARefusedMoveWaitsWithTheGrowingPauseAndIsToldOnce) {
    const std::string share = "/SHARED/bob/ro";
    model().addSyncFolder(USER, {share, false, "", false});
    model().write(share + "/d1/a.txt", "in a share");
    model().write(share + "/d2/b.txt", "beside");
    std::unique_ptr<WaitingWorker> worker = makeWaiting();
    cycle(*worker);
    const std::string here = "Shared with Me/bob/ro/";
    ASSERT_EQ("in a share", contentOf(at(here + "d1/a.txt")));
    const testsrv::Handler original = server().handlerFor("/app/explorer/renameormove");
    testsrv::refuseRequestsWith(server(), "/app/explorer/renameormove", "fromname", share + "/d1/a.txt",
                                "renameormove", "Failed: no write permission");
    testfe::clearPostedEvents();
    server().clearJournal();
    testsrv::LogCapture log("Sync");

    ASSERT_EQ(0, std::rename(at(here + "d1/a.txt").c_str(), at(here + "d2/a.txt").c_str()));
    // A cycle with its scan every 5 s for 400 s: the seconds at which the
    // move was tried.
    const std::int64_t start = nowSeconds();
    std::vector<std::int64_t> tries;
    while (nowSeconds() - start < 400) {
        const std::size_t before = moves();
        cycle(*worker);
        if (moves() > before)
            tries.push_back(nowSeconds());
        EXPECT_LE(moves(), before + 1);
        advanceSeconds(5);
    }
    // 10, 20, 40, 80 and 160 s apart (each gap at least its pause, and
    // less than a cycle more); the next is due 300 s later.
    ASSERT_EQ(6u, tries.size());
    for (std::size_t i = 1; i < tries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(tries[i] - tries[i - 1], FSHeldRecords::pauseAfter(static_cast<int>(i)));
        EXPECT_LT(tries[i] - tries[i - 1], FSHeldRecords::pauseAfter(static_cast<int>(i)) + 15);
    }
    EXPECT_EQ(1u, noticesBeginning(FSWorker::MOVE_WAITS_TEXT));
    EXPECT_EQ(1u, log.count(FSWorker::MOVE_WAITS_TEXT, Poco::Message::PRIO_ERROR));
    for (const std::string& notice : noticesOf(FSWorker::MOVE_WAITS_TEXT)) {
        EXPECT_NE(std::string::npos, notice.find("Failed: no write permission")) << notice;
        EXPECT_NE(std::string::npos, notice.find("\"" + here + "d1/a.txt\" -> \"" + here + "d2/a.txt\"")) << notice;
    }
    EXPECT_EQ("in a share", server().readFile(share + "/d1/a.txt"));
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(0u, uploads());
    EXPECT_TRUE(worker->loggedIn());

    // The server takes it now: at its next try it goes, and waits no more.
    server().route("/app/explorer/renameormove", original);
    advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
    for (int pass = 0; pass < 2; ++pass)
        cycle(*worker);
    EXPECT_EQ("in a share", server().readFile(share + "/d2/a.txt"));
    EXPECT_FALSE(server().exists(share + "/d1/a.txt"));
    EXPECT_EQ(0u, worker->heldUploads().size());
    EXPECT_EQ(1u, noticesBeginning(FSWorker::MOVE_WAITS_TEXT));
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, downloads());
}

// A move whose request meets a network fault (the connection dropped before
// any answer): it waits with the same pause, told once as a fault, not as a
// refusal; once the network carries it, it goes at its next try.
TEST_F(MoveWaits, AMoveThatMeetsANetworkFaultWaitsAndIsToldAsSuch) {
    model().write("/alice/n1/a.txt", "moved");
    std::unique_ptr<WaitingWorker> worker = makeWaiting();
    cycle(*worker);
    ASSERT_EQ("moved", contentOf(local("n1/a.txt")));
    ASSERT_EQ(0, ::mkdir(local("n2").c_str(), 0755));
    model().write("/alice/n2/b.txt", "beside");
    cycle(*worker);
    testfe::clearPostedEvents();
    server().clearJournal();
    server().setFault("/app/explorer/renameormove", testsrv::Fault::dropped());

    ASSERT_EQ(0, std::rename(local("n1/a.txt").c_str(), local("n2/a.txt").c_str()));
    cycle(*worker);
    cycle(*worker);
    EXPECT_EQ(1u, moves()) << "the second cycle comes before the pause is over";
    advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
    cycle(*worker);
    EXPECT_EQ(2u, moves());
    EXPECT_EQ(1u, noticesBeginning(FSWorker::MOVE_NOT_SENT_TEXT));
    EXPECT_EQ(0u, noticesBeginning(FSWorker::MOVE_WAITS_TEXT));
    EXPECT_EQ("moved", server().readFile("/alice/n1/a.txt"));
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(0u, uploads());

    server().clearFaults();
    advanceSeconds(FSHeldRecords::LONGEST_PAUSE_SECS);
    cycle(*worker);
    EXPECT_EQ("moved", server().readFile("/alice/n2/a.txt"));
    EXPECT_FALSE(server().exists("/alice/n1/a.txt"));
    EXPECT_EQ(0u, worker->heldUploads().size());
    EXPECT_EQ(1u, noticesBeginning(FSWorker::MOVE_NOT_SENT_TEXT));
}

} // namespace
