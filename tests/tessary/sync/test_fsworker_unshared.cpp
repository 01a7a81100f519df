// Folders no longer shared, against the test server, a real "syncclient.db"
// and real folders, counting the server's uploads and deletes:
// - "removeunshared" with a share taken away or a team folder whose account
//   changed: only what is in step with the last records goes; a file never
//   uploaded, an edit not sent and a folder the user made stay, are not
//   synced and are told once;
// - folders the user makes beside the shares are never removed;
// - a team folder whose place now stands for another server folder (the
//   team folder account changed to a user who shares, the folder moved into
//   "My Files") is held: nothing of it goes up into the other folder and
//   nothing of that folder comes down into it.
#include "LocalPassTestSupport.h"

#include "FSFolderMarker.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane::Sync;

namespace {

const std::string TEAM_ACCOUNT = "teamacct";

class Unshared : public sendtest::LocalPassFixture {
protected:
    // A signed-in worker of the team folder account given whose first
    // server pass has run, as a start of the program with these settings.
    std::unique_ptr<sendtest::SendWorker> makeTeamSender(const std::string& teamAccount,
                                                         const RecordMap::Map& extra = {}) {
        set("teamfoldername", "Team Folders");
        set("teamfolderaccount", teamAccount);
        set("networkfoldername", "Network");
        for (const auto& kv : extra)
            set(kv.first, kv.second);
        auto worker =
            std::make_unique<sendtest::SendWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, "Network", "Team Folders", teamAccount);
        EXPECT_TRUE(worker->signIn());
        worker->beginRun();
        worker->doSyncFromServer();
        worker->drainQueue();
        return worker;
    }

    std::string at(const std::string& relative) const { return m_syncDir->path() + "/" + relative; }
    bool exists(const std::string& relative) const { return Poco::File(at(relative)).exists(); }

    // The "Not synced:" notices posted so far that name the folder.
    std::size_t heldNotices(const std::string& relative) {
        std::size_t count = 0;
        for (const std::string& notice : notices()) {
            if (notice.compare(0, std::string(FOLDER_HELD_NOTICE).size(), FOLDER_HELD_NOTICE) == 0 &&
                notice.find(at(relative) + ":") != std::string::npos)
                ++count;
        }
        return count;
    }
};

// A share taken away: the files and the folder synced go; a file never
// uploaded, an edit not sent, a folder made here (empty or not) stay, are
// not sent, and the folder is told once.
TEST_F(Unshared, AShareTakenAwayKeepsWhatExistsOnlyHere) {
    model().addSyncFolder(USER, {"/SHARED/bob/proj", false, "", false});
    model().write("/SHARED/bob/proj/a.txt", "aaa");
    model().write("/SHARED/bob/proj/edit.txt", "old");
    model().write("/SHARED/bob/proj/sub/c.txt", "ccc");
    std::unique_ptr<sendtest::SendWorker> worker = makeTeamSender(TEAM_ACCOUNT, {{"removeunshared", "1"}});
    cycle(*worker);
    const std::string proj = "Shared with Me/bob/proj";
    ASSERT_EQ("ccc", contentOf(at(proj + "/sub/c.txt")));
    ASSERT_EQ("old", contentOf(at(proj + "/edit.txt")));

    writeText(at(proj + "/new.txt"), "never uploaded");
    writeText(at(proj + "/edit.txt"), "edited, not sent");
    Poco::File(at(proj + "/mine")).createDirectories();
    writeText(at(proj + "/mine2/x.txt"), "mine");
    model().removeSyncFolder(USER, "/SHARED/bob/proj");
    server().clearJournal();
    testfe::clearPostedEvents();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        cycle(*worker);
        EXPECT_FALSE(exists(proj + "/a.txt"));
        EXPECT_FALSE(exists(proj + "/sub"));
        EXPECT_EQ("never uploaded", contentOf(at(proj + "/new.txt")));
        EXPECT_EQ("edited, not sent", contentOf(at(proj + "/edit.txt")));
        EXPECT_TRUE(exists(proj + "/mine"));
        EXPECT_EQ("mine", contentOf(at(proj + "/mine2/x.txt")));
        EXPECT_EQ(0u, uploads());
        EXPECT_EQ(0u, deletes());
        EXPECT_EQ(1u, heldNotices("Shared with Me/bob"));
    }
}

// With every share in place, folders made beside the shares and the team
// folders stay whole, are not sent, and each is told once.
TEST_F(Unshared, FoldersBesideTheSharesStay) {
    model().addSyncFolder(USER, {"/SHARED/bob/proj", false, "", false});
    model().addSyncFolder(USER, {"/SHARED/" + TEAM_ACCOUNT + "/tf", true, TEAM_ACCOUNT, false});
    model().write("/SHARED/bob/proj/p.txt", "ppp");
    model().write("/SHARED/" + TEAM_ACCOUNT + "/tf/t.txt", "ttt");
    std::unique_ptr<sendtest::SendWorker> worker = makeTeamSender(TEAM_ACCOUNT, {{"removeunshared", "1"}});
    cycle(*worker);
    ASSERT_EQ("ppp", contentOf(at("Shared with Me/bob/proj/p.txt")));
    ASSERT_EQ("ttt", contentOf(at("Team Folders/tf/t.txt")));

    writeText(at("Shared with Me/mine/x.txt"), "x");
    Poco::File(at("Shared with Me/mine/empty")).createDirectories();
    Poco::File(at("Shared with Me/alsomine")).createDirectories();
    writeText(at("Team Folders/mynotes/n.txt"), "n");
    server().clearJournal();
    testfe::clearPostedEvents();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        cycle(*worker);
        EXPECT_EQ("x", contentOf(at("Shared with Me/mine/x.txt")));
        EXPECT_TRUE(exists("Shared with Me/mine/empty"));
        EXPECT_TRUE(exists("Shared with Me/alsomine"));
        EXPECT_EQ("n", contentOf(at("Team Folders/mynotes/n.txt")));
        EXPECT_EQ("ppp", contentOf(at("Shared with Me/bob/proj/p.txt")));
        EXPECT_EQ("ttt", contentOf(at("Team Folders/tf/t.txt")));
        EXPECT_EQ(0u, uploads());
        EXPECT_EQ(0u, deletes());
        EXPECT_EQ(1u, heldNotices("Shared with Me/mine"));
        EXPECT_EQ(1u, heldNotices("Team Folders/mynotes"));
    }
}

// The server names another team folder account (one that shares nothing
// here): of the old team folder only what is in step goes; a file never
// uploaded and an edit not sent stay, nothing goes up or is deleted on the
// server, and the folder is told once.
TEST_F(Unshared, ATeamFolderOfAnotherAccountKeepsWhatExistsOnlyHere) {
    const std::string team = "/SHARED/" + TEAM_ACCOUNT + "/tf";
    model().addSyncFolder(USER, {team, true, TEAM_ACCOUNT, false});
    model().write(team + "/t1.txt", "one");
    model().write(team + "/t2.txt", "two");
    std::unique_ptr<sendtest::SendWorker> worker = makeTeamSender(TEAM_ACCOUNT, {{"removeunshared", "1"}});
    cycle(*worker);
    ASSERT_EQ("one", contentOf(at("Team Folders/tf/t1.txt")));
    writeText(at("Team Folders/tf/t2.txt"), "two, edited");
    writeText(at("Team Folders/tf/new.txt"), "never uploaded");
    worker.reset();

    server().clearJournal();
    testfe::clearPostedEvents();
    worker = makeTeamSender("otheracct", {{"removeunshared", "1"}});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        cycle(*worker);
        EXPECT_FALSE(exists("Team Folders/tf/t1.txt"));
        EXPECT_EQ("two, edited", contentOf(at("Team Folders/tf/t2.txt")));
        EXPECT_EQ("never uploaded", contentOf(at("Team Folders/tf/new.txt")));
        EXPECT_EQ(0u, uploads());
        EXPECT_EQ(0u, deletes());
        EXPECT_EQ(1u, heldNotices("Team Folders/tf"));
    }
    // The user moves what was kept out of the sync folder: nothing of the
    // team folder is taken for a local delete.
    testsrv::TempDir outside("outside");
    ASSERT_EQ(0, ::rename(at("Team Folders/tf").c_str(), outside.file("tf").c_str()));
    cycle(*worker);
    cycle(*worker);
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(0u, uploads());
    // The team's files stay on the server.
    EXPECT_FALSE(model().idOf(USER, team + "/t1.txt").empty());
    EXPECT_FALSE(model().idOf(USER, team + "/t2.txt").empty());

    // The account is configured again: the team folder is synced afresh
    // (what was removed here comes back, nothing is deleted on the server).
    worker.reset();
    worker = makeTeamSender(TEAM_ACCOUNT, {{"removeunshared", "1"}});
    cycle(*worker);
    EXPECT_EQ("one", contentOf(at("Team Folders/tf/t1.txt")));
    EXPECT_EQ("two", contentOf(at("Team Folders/tf/t2.txt")));
    EXPECT_EQ(0u, deletes());
}

// The team folder's place stands for another server folder: the team
// folder account became bob, who shares a folder "tf" (or shares nothing),
// or the user moved the team folder into "My Files". Nothing of the team
// folder goes up into that other folder, nothing of it comes down, the
// place is told once, and no notice leads the team folder into "My Files".
class TeamPlace : public Unshared {
protected:
    void run(const std::string& teamAccount, bool bobShares, const std::string& place) {
        const std::string team = "/SHARED/" + TEAM_ACCOUNT + "/tf";
        model().addSyncFolder(USER, {team, true, TEAM_ACCOUNT, false});
        model().write(team + "/t1.txt", "one");
        std::unique_ptr<sendtest::SendWorker> worker = makeTeamSender(TEAM_ACCOUNT);
        cycle(*worker);
        ASSERT_EQ("one", contentOf(at("Team Folders/tf/t1.txt")));
        worker.reset();

        if (bobShares) {
            model().addSyncFolder(USER, {"/SHARED/bob/tf", false, "", false});
            model().write("/SHARED/bob/tf/b.txt", "bob's");
        }
        if (place != "Team Folders/tf") {
            ASSERT_EQ(0, ::rename(at("Team Folders/tf").c_str(), at(place).c_str()));
        }
        writeText(at(place + "/new.txt"), "team work");
        server().clearJournal();
        testfe::clearPostedEvents();

        worker = makeTeamSender(teamAccount);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            cycle(*worker);
            EXPECT_EQ(0u, uploads());
            EXPECT_EQ(0u, deletes());
            EXPECT_FALSE(exists(place + "/b.txt"));
            EXPECT_EQ("one", contentOf(at(place + "/t1.txt")));
            EXPECT_EQ("team work", contentOf(at(place + "/new.txt")));
            EXPECT_EQ(1u, heldNotices(place));
        }
        for (const std::string& notice : notices()) {
            EXPECT_EQ(std::string::npos, notice.find("put it back at " + at("My Files"))) << notice;
        }
    }
};

TEST_F(TeamPlace, AccountOfAUserWhoSharesAFolderOfTheSameName) { run("bob", true, "Team Folders/tf"); }

TEST_F(TeamPlace, AccountOfAUserWhoSharesNothing) { run("bob", false, "Team Folders/tf"); }

TEST_F(TeamPlace, MovedIntoMyFiles) { run(TEAM_ACCOUNT, false, "My Files/tf"); }

} // namespace
