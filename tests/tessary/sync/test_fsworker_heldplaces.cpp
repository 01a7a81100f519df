// Places the guard holds for a server folder the server lists newly, looked
// at where files would reach the wrong folder: a new folder whose place on
// disk (its name in the other Unicode form) holds another account's or
// another server's folder for the same server path; and a team folder listed
// while the team folders wait for their new name, which the user's own
// folder holds. Nothing of the other folder goes up into the listed one,
// and nothing of the listed one comes down into the other. The real worker
// against the test server, with a real "syncclient.db" and real folders.
#include "LocalPassTestSupport.h"

#include "FSAreaNames.h"
#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <stdio.h>

using namespace Orvane::Sync;

namespace {

const std::string NFC_JOSE = "Jos\xC3\xA9";  // "e" with acute, one code point
const std::string NFD_JOSE = "Jose\xCC\x81"; // "e" then the combining acute

class HeldPlaces : public sendtest::LocalPassFixture {
protected:
    std::string at(const std::string& relative) const { return m_syncDir->path() + "/" + relative; }

    // The server's status gives these area names (stored as the engine
    // stores them at each start), then a worker starts with them and runs
    // its first pass.
    std::unique_ptr<sendtest::SendWorker> startWith(const std::string& network, const std::string& team) {
        storeAreaNames(*m_db, network, team, "the server");
        const std::string storedNetwork = m_db->getConfigValue("config", "networkfoldername", "Network Folders");
        const std::string storedTeam = m_db->getConfigValue("config", "teamfoldername", "Team Folders");
        set("networkfoldername", storedNetwork);
        set("teamfoldername", storedTeam);
        set("teamfolderaccount", "teamacct");
        auto worker =
            std::make_unique<sendtest::SendWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, storedNetwork, storedTeam, "teamacct");
        EXPECT_TRUE(worker->signIn());
        worker->beginRun();
        EXPECT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        return worker;
    }

    static std::size_t noticesSaying(const char* prefix, const std::string& part) {
        std::size_t n = 0;
        for (const testfe::PostedEvent& e : workertest::eventsOfType(SHOW_NOTIFICATION))
            n += e.text.rfind(prefix, 0) == 0 && e.text.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    static std::string allNotices() {
        std::string out;
        for (const testfe::PostedEvent& e : workertest::eventsOfType(SHOW_NOTIFICATION))
            out += e.text + "\n";
        return out;
    }
};

// A share of José's is new in the server's list, its owner's name spelled
// decomposed; the sync folder holds, composed, the folder of the same
// server path synced for another account or from another server (its
// marker says so). That folder is held for the new share: none of its files
// goes up, none of the share's comes down into it, told once; nothing is
// made beside it.
TEST_F(HeldPlaces, ANewFolderWhosePlaceHoldsAnotherAccountsFolderOfItsPathIsHeld) {
    struct Case {
        const char* what;
        std::string account;
        std::string server; // "" for the test server
    };
    const std::vector<Case> cases = {
        {"another account on this server", "carol", ""},
        {"the same account on another server", "alice", "https://elsewhere.example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        {
            std::unique_ptr<sendtest::SendWorker> worker = makeSender();
            const std::string folder = "/SHARED/" + NFD_JOSE + "/p";
            const std::string place = "Shared with Me/" + NFC_JOSE + "/p";
            writeText(at(place + "/theirs.txt"), "the other account's file");
            std::string error;
            const FolderMarker theirs{newFolderMarkerId(), c.server.empty() ? server().baseUrl() : c.server,
                                      c.account, folder};
            ASSERT_TRUE(writeFolderMarker(at(place), theirs, error)) << error;
            const std::string marker = contentOf(at(place + "/" + FOLDER_MARKER_NAME));
            testfe::clearPostedEvents();

            model().addSyncFolder(USER, {folder, false, "", false});
            Poco::File(server().storePath(folder)).createDirectories();
            model().write(folder + "/server.txt", "the share's file");
            server().clearJournal();
            for (int i = 0; i < 3; ++i)
                cycle(*worker);

            EXPECT_FALSE(server().exists(folder + "/theirs.txt")) << "the other account's file went up";
            EXPECT_EQ(0u, uploads());
            EXPECT_EQ(0u, downloads());
            EXPECT_EQ(0u, deletes());
            EXPECT_EQ("the share's file", server().readFile(folder + "/server.txt"));
            EXPECT_EQ((std::vector<std::string>{"theirs.txt"}), passtest::entriesOf(at(place)));
            EXPECT_EQ("the other account's file", contentOf(at(place + "/theirs.txt")));
            EXPECT_EQ(marker, contentOf(at(place + "/" + FOLDER_MARKER_NAME)));
            EXPECT_EQ((std::vector<std::string>{NFC_JOSE}), passtest::entriesOf(at("Shared with Me")));
            EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, at(place) + ": ")) << allNotices();
        }
        TearDown();
    }
}

// The team folders wait: the server renamed them to "Teams", where the
// user's own folder is (with a folder "tf2" of the user's in it). A team
// folder "tf2" that the server lists now (after the pass's check) is held
// with them: nothing of it comes into the user's folder, and nothing of the
// user's folder goes up into it. Once the user moves the folder away, the
// team folders take their new name and "tf2" syncs there.
TEST_F(HeldPlaces, ATeamFolderListedWhileTheTeamFoldersWaitNeverSyncsIntoTheUsersFolder) {
    const std::string team = "/SHARED/teamacct/tf2";
    std::unique_ptr<sendtest::SendWorker> worker = startWith("Network Folders", "Team Folders");
    cycle(*worker);
    // The team folders' folder, left without a team folder in it.
    Poco::File(at("Team Folders")).createDirectories();
    worker.reset();

    writeText(at("Teams/own.txt"), "the user's own");
    writeText(at("Teams/tf2/mine.txt"), "the user's file in tf2");
    worker = startWith("Network Folders", "Teams");
    testfe::clearPostedEvents();
    model().addSyncFolder(USER, {team, true, "teamacct", false});
    Poco::File(server().storePath(team)).createDirectories();
    model().write(team + "/t.txt", "the team's file");
    server().clearJournal();
    for (int i = 0; i < 3; ++i)
        cycle(*worker);

    EXPECT_FALSE(server().exists(team + "/mine.txt")) << "the user's file went up into the team folder";
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ((std::vector<std::string>{"own.txt", "tf2"}), passtest::entriesOf(at("Teams")));
    EXPECT_EQ((std::vector<std::string>{"mine.txt"}), passtest::entriesOf(at("Teams/tf2")));
    EXPECT_EQ("the user's file in tf2", contentOf(at("Teams/tf2/mine.txt")));
    EXPECT_TRUE(exists(at("Team Folders")));
    EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, at("Teams") + ": the server renamed the team folders"))
        << allNotices();

    // The user moves the folder out of the sync folder.
    testsrv::TempDir outside("heldplaces");
    ASSERT_EQ(0, ::rename(at("Teams").c_str(), outside.file("moved").c_str())) << std::strerror(errno);
    for (int i = 0; i < 3; ++i)
        cycle(*worker);
    EXPECT_FALSE(exists(at("Team Folders")));
    EXPECT_EQ("the team's file", exists(at("Teams/tf2/t.txt")) ? contentOf(at("Teams/tf2/t.txt")) : "(missing)");
    EXPECT_FALSE(server().exists(team + "/mine.txt"));
    EXPECT_EQ(0u, deletes());
}

} // namespace
