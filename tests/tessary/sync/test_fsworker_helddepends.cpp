// A server delete or rename that needs a record held back waits with it: the
// old place of an item the server renamed or moved stays here as it is while
// its new place cannot be had (the new version cannot be fetched, the folder
// it goes into refuses writes or cannot be made), the rest of the delta is
// applied and the local pass runs in the same cycle, and once the held
// record applies the old place goes, in the same pass, also after a restart.
// Nothing is deleted on the server, and a server delete of a folder never
// takes a held item's local edit. The real worker's cycles against the test
// server, with its download faults, a real "syncclient.db" and real folders.
#include "LocalPassTestSupport.h"

#include "FSHeldRecords.h"
#include "RoutesDownloadFaults.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

class HeldDepends : public sendtest::LocalPassFixture {
public:
    using LocalPassFixture::local;
    using LocalPassFixture::model;
    testsrv::DownloadFaults& faults() { return *testsrv::downloadFaults(server()); }
    std::size_t waitingDeletes() { return m_db->getConfigValues(FSHeldRecords::DEPENDS_SECTION).size(); }
    // Each move case in one worker's cycles, the worker started afresh
    // while the old places wait when restart is set.
    void runMoves(bool restart);
    // A cycle as the worker's loop runs it: the folder is scanned only when
    // something asked for a scan, not before every cycle.
    void loopCycle(sendtest::SendWorker& worker) {
        if (worker.scanRequested())
            scanNow(worker);
        worker.runSyncCycle();
    }
    std::string onServer(const std::string& path) {
        const std::string store = server().storePath(path);
        return exists(store) ? contentOf(store) : std::string();
    }
};

// One case: what is synced first, what the server does then (with the
// fault or obstacle that holds the new place), and how the obstacle goes.
struct MoveCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> synced; // server path below /alice -> content
    std::function<void(HeldDepends&)> before;                // before the move (an update that fails, an obstacle)
    std::pair<std::string, std::string> move;                // from -> to, below /alice
    std::function<void(HeldDepends&)> lift;                  // the obstacle goes
    std::vector<std::pair<std::string, std::string>> oldPlaces; // stay while held: local path -> content
    std::vector<std::pair<std::string, std::string>> newPlaces; // arrive at the end: local path -> content
};

const std::vector<MoveCase>& moveCases() {
    static const std::vector<MoveCase> cases = {
        {"a file renamed whose newer version cannot be fetched",
         {{"a1.txt", "first"}},
         [](HeldDepends& t) {
             t.model().write("/alice/a1.txt", "second, newer");
             t.faults().set("/alice/a1.txt", 500);
             t.faults().set("/alice/b1.txt", 500);
         },
         {"a1.txt", "b1.txt"},
         [](HeldDepends& t) { t.faults().clear(); },
         {{"a1.txt", "first"}},
         {{"b1.txt", "second, newer"}}},
        {"a file moved into a folder that refuses writes",
         {{"x2.txt", "x2"}, {"ro2/keep.txt", "keep"}},
         [](HeldDepends& t) { ASSERT_EQ(0, ::chmod(t.local("ro2").c_str(), 0555)); },
         {"x2.txt", "ro2/x2.txt"},
         [](HeldDepends& t) { ASSERT_EQ(0, ::chmod(t.local("ro2").c_str(), 0755)); },
         {{"x2.txt", "x2"}},
         {{"ro2/x2.txt", "x2"}, {"ro2/keep.txt", "keep"}}},
        {"a file moved into a folder that cannot be made (something else in its place)",
         {{"x3.txt", "x3"}},
         [](HeldDepends& t) { ASSERT_EQ(0, ::mkfifo(t.local("d3").c_str(), 0644)); },
         {"x3.txt", "d3/x3.txt"},
         [](HeldDepends& t) { ASSERT_EQ(0, ::unlink(t.local("d3").c_str())); },
         {{"x3.txt", "x3"}},
         {{"d3/x3.txt", "x3"}}},
        // A file moved unchanged is taken in place without a fetch: only a
        // file changed on the server needs one that can fail.
        {"a folder renamed, one file of it changed and cannot be fetched",
         {{"p4/f.txt", "f4"}, {"p4/g.txt", "g4"}},
         [](HeldDepends& t) {
             t.model().write("/alice/p4/f.txt", "f4, newer");
             t.faults().set("/alice/p4/f.txt", 500);
             t.faults().set("/alice/q4/f.txt", 500);
         },
         {"p4", "q4"},
         [](HeldDepends& t) { t.faults().clear(); },
         {{"p4/f.txt", "f4"}},
         {{"q4/f.txt", "f4, newer"}, {"q4/g.txt", "g4"}}},
    };
    return cases;
}

void HeldDepends::runMoves(bool restart) {
    int n = 0;
    for (const MoveCase& c : moveCases()) {
        {
            SCOPED_TRACE(std::string(c.what) + (restart ? ", with a restart while it waits" : ""));
            const std::string tag = std::to_string(++n);
            std::unique_ptr<sendtest::SendWorker> worker = makeSender();
            for (const auto& [path, content] : c.synced)
                model().write("/alice/" + path, content);
            cycle(*worker);
            for (const auto& [path, content] : c.synced)
                ASSERT_EQ(content, contentOf(local(path))) << path;

            c.before(*this);
            cycle(*worker);
            model().rename("/alice/" + c.move.first, "/alice/" + c.move.second);
            model().write("/alice/other" + tag + ".txt", "other");
            writeText(local("local" + tag + ".txt"), "made here");
            afterPause();
            server().clearJournal();
            cycle(*worker);
            // The rest of the delta arrived and the local pass ran.
            EXPECT_EQ("other", contentOf(local("other" + tag + ".txt")));
            EXPECT_EQ("made here", onServer("/alice/local" + tag + ".txt"));
            // The old place stays as it was, nothing of it went to the server.
            for (const auto& [path, content] : c.oldPlaces)
                EXPECT_EQ(content, exists(local(path)) ? contentOf(local(path)) : "(gone)") << path;
            EXPECT_FALSE(server().exists("/alice/" + c.move.first));
            EXPECT_EQ(0u, deletes());
            EXPECT_LE(1u, heldCount());
            EXPECT_LE(1u, waitingDeletes());

            if (restart) {
                worker.reset();
                worker = makeSender();
            }
            afterPause();
            cycle(*worker);
            for (const auto& [path, content] : c.oldPlaces)
                EXPECT_EQ(content, exists(local(path)) ? contentOf(local(path)) : "(gone)") << path;
            EXPECT_FALSE(server().exists("/alice/" + c.move.first));

            c.lift(*this);
            afterPause();
            cycle(*worker);
            for (const auto& [path, content] : c.newPlaces)
                EXPECT_EQ(content, exists(local(path)) ? contentOf(local(path)) : "(missing)") << path;
            EXPECT_FALSE(exists(local(c.move.first)));
            EXPECT_EQ(0u, heldCount());
            EXPECT_EQ(0u, waitingDeletes());
            // The server keeps the item at its new place only.
            for (const auto& [path, content] : c.newPlaces)
                EXPECT_EQ(content, onServer("/alice/" + path)) << path;
            EXPECT_FALSE(server().exists("/alice/" + c.move.first));
            EXPECT_EQ(0u, deletes());

            // In step: nothing more moves.
            server().clearJournal();
            cycle(*worker);
            EXPECT_EQ(0u, uploads());
            EXPECT_EQ(0u, downloads());
        }
    }
}

TEST_F(HeldDepends, TheOldPlaceOfARenameWaitsWithItsHeldNewPlace) { runMoves(false); }

TEST_F(HeldDepends, TheOldPlaceOfARenameWaitsWithItsHeldNewPlaceOverARestart) { runMoves(true); }

// The user edits the old place while it waits: the edit is not sent to a
// server item that is no longer there; once the item is placed at its new
// place, the edited old place stays (it is not the server's version) and
// goes up as a new file. Both versions end on both sides.
TEST_F(HeldDepends, AnEditOfAWaitingOldPlaceIsKeptAndGoesUpOnceTheItemIsPlaced) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/a.txt", "first");
    cycle(*worker);
    ASSERT_EQ("first", contentOf(local("a.txt")));
    model().write("/alice/a.txt", "the server's newer");
    faults().set("/alice/a.txt", 500);
    faults().set("/alice/b.txt", 500);
    cycle(*worker);
    model().rename("/alice/a.txt", "/alice/b.txt");
    cycle(*worker);
    ASSERT_EQ("first", contentOf(local("a.txt")));
    writeText(local("a.txt"), "the user's edit, longer");
    server().clearJournal();
    cycle(*worker);
    EXPECT_FALSE(server().exists("/alice/a.txt"));
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());

    faults().clear();
    afterPause();
    cycle(*worker);
    cycle(*worker);
    EXPECT_EQ("the server's newer", contentOf(local("b.txt")));
    EXPECT_EQ("the user's edit, longer", contentOf(local("a.txt")));
    EXPECT_EQ("the server's newer", onServer("/alice/b.txt"));
    EXPECT_EQ("the user's edit, longer", onServer("/alice/a.txt"));
    EXPECT_EQ(0u, heldCount());
    EXPECT_EQ(0u, waitingDeletes());
}

// The same edit, seen once by a scan while the old place waits: the cycles
// after the item is placed scan only when asked to, as the worker's loop
// does, and the edited old place still goes up, without a restart.
TEST_F(HeldDepends, AnEditOfAWaitingOldPlaceSeenOnceGoesUpWithoutARestart) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/a.txt", "first");
    cycle(*worker);
    ASSERT_EQ("first", contentOf(local("a.txt")));
    model().write("/alice/a.txt", "the server's newer");
    faults().set("/alice/a.txt", 500);
    faults().set("/alice/b.txt", 500);
    cycle(*worker);
    model().rename("/alice/a.txt", "/alice/b.txt");
    cycle(*worker);
    ASSERT_EQ(1u, waitingDeletes());
    writeText(local("a.txt"), "the user's edit, longer");
    cycle(*worker);
    ASSERT_FALSE(server().exists("/alice/a.txt"));

    faults().clear();
    afterPause();
    server().clearJournal();
    for (int i = 0; i < 3; ++i)
        loopCycle(*worker);
    EXPECT_EQ("the server's newer", contentOf(local("b.txt")));
    EXPECT_EQ("the user's edit, longer", contentOf(local("a.txt")));
    EXPECT_EQ("the server's newer", onServer("/alice/b.txt"));
    EXPECT_EQ("the user's edit, longer", onServer("/alice/a.txt"));
    EXPECT_EQ(1u, uploads());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(0u, heldCount());
    EXPECT_EQ(0u, waitingDeletes());
}

// A server delete of a folder holding a held item whose local copy the user
// changed while it waited: the user's version stays and goes up again;
// what else the folder held goes.
TEST_F(HeldDepends, AFolderDeleteNeverTakesTheLocalEditOfAHeldItem) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/d/f.txt", "first");
    model().write("/alice/d/g.txt", "plain");
    cycle(*worker);
    ASSERT_EQ("first", contentOf(local("d/f.txt")));

    model().write("/alice/d/f.txt", "the server's newer");
    faults().set("/alice/d/f.txt", 500);
    cycle(*worker);
    ASSERT_EQ(1u, heldCount());
    writeText(local("d/f.txt"), "the user's edit, longer");
    cycle(*worker);
    EXPECT_EQ("the server's newer", onServer("/alice/d/f.txt"));

    model().remove("/alice/d");
    afterPause();
    cycle(*worker);
    EXPECT_EQ("the user's edit, longer", contentOf(local("d/f.txt")));
    EXPECT_FALSE(exists(local("d/g.txt")));
    EXPECT_EQ(0u, heldCount());
    cycle(*worker);
    EXPECT_EQ("the user's edit, longer", onServer("/alice/d/f.txt"));
    EXPECT_FALSE(server().exists("/alice/d/g.txt"));
}

} // namespace
