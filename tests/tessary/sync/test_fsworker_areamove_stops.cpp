// The team folders' folder follows a new name across a stop midway, looked
// at where the user would lose something: a stop after the move was written
// down and before the rename, with a folder of the user's put at the new
// name meanwhile, never takes that folder for the team folders (they wait
// and follow once it is gone); and a stop right after the rename leaves
// records that follow whole, down to the folders they are in, so that a file
// deleted here deep in a team folder is deleted on the server too. The real worker against
// the test server, with a real "syncclient.db" and real folders.
#include "LocalPassTestSupport.h"

#include "FSAreaMove.h"
#include "FSAreaNames.h"
#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdio.h>
#include <sys/stat.h>

using namespace Orvane::Sync;

namespace {

const std::string STOPS_TEAM = "/SHARED/teamacct/tf";
const std::map<std::string, std::string> STOPS_TEAM_FILES = {{"t1.txt", "team one"}, {"sub/t2.txt", "team two"}};

// Stops a worker right after the team folders' folder was renamed, as a
// kill would.
struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("stopped after a rename") {}
};

class StoppedWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    void stopAfterTheRename() {
        FolderGuardContext context;
        context.syncRoot = m_watchPath;
        context.dataFolder = m_dataPath;
        context.serverURL = m_settings[0]->get("url");
        context.account = m_settings[0]->get("profile");
        context.networkFolderName = m_networkFolderName;
        context.teamFolderName = m_teamFolderName;
        context.teamFolderAccount = m_teamFolderAccount;
        context.afterAreaRename = [](const std::string&, const std::string&) { throw Stopped(); };
        m_folderGuard = std::make_unique<FSFolderGuard>(std::move(context), m_syncDB);
    }
};

class AreaMoveStops : public sendtest::LocalPassFixture {
protected:
    void SetUp() override {
        LocalPassFixture::SetUp();
        // A delete the worker wrongly sends reaches the server at once.
        set("skipdeleteapproval", "1");
        set("teamfolderaccount", "teamacct");
        model().addSyncFolder(USER, {STOPS_TEAM, true, "teamacct", false});
        for (const auto& file : STOPS_TEAM_FILES)
            model().write(STOPS_TEAM + "/" + file.first, file.second);
    }

    // The server's status gives this team folders' name (stored as the
    // engine stores it at each start), then a worker starts with it.
    template <class W = sendtest::SendWorker>
    std::unique_ptr<W> startWith(const std::string& team, const std::function<void(W&)>& beforePass = nullptr) {
        storeAreaNames(*m_db, "Network Folders", team, "the server");
        const std::string storedTeam = m_db->getConfigValue("config", "teamfoldername", "Team Folders");
        set("networkfoldername", "Network Folders");
        set("teamfoldername", storedTeam);
        auto worker = std::make_unique<W>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, "Network Folders", storedTeam, "teamacct");
        EXPECT_TRUE(worker->signIn());
        worker->beginRun();
        if (beforePass)
            beforePass(*worker);
        EXPECT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        return worker;
    }

    // The team folder synced at "Team Folders"; the worker stopped.
    void syncedAtTheFirstName() {
        std::unique_ptr<sendtest::SendWorker> worker = startWith("Team Folders");
        for (int i = 0; i < 2; ++i)
            cycle(*worker);
        for (const auto& file : STOPS_TEAM_FILES)
            ASSERT_EQ(file.second, contentOf(at("Team Folders/tf/" + file.first))) << file.first;
        m_downloads = downloads();
        testfe::clearPostedEvents();
    }

    std::string at(const std::string& relative) const { return m_syncDir->path() + "/" + relative; }

    // The sync root's names besides "My Files" and "Shared with Me".
    std::vector<std::string> rootNames() {
        std::vector<std::string> names;
        for (const std::string& name : passtest::entriesOf(m_syncDir->path()))
            if (name != "My Files" && name != "Shared with Me")
                names.push_back(name);
        return names;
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

    std::size_t m_downloads = 0;
};

// The server renamed the team folders to "Teams"; the worker wrote the move
// down and was stopped before the rename. Meanwhile the user made a folder
// "Teams" (with a "tf" of the user's in it). At the next start the team
// folders wait for it to go: nothing of the user's goes up, nothing of the
// team's comes into it. Once the user moves it away, the team folders move
// to "Teams" and sync there.
TEST_F(AreaMoveStops, AFolderPutAtTheNewNameBeforeTheRenameIsNeverTakenForTheTeamFolders) {
    syncedAtTheFirstName();
    // As the stop leaves it: the move written down, the folder not renamed.
    struct stat area;
    ASSERT_EQ(0, ::lstat(at("Team Folders").c_str(), &area)) << std::strerror(errno);
    ASSERT_TRUE(m_db->setConfigValues(
        AREA_MOVE_SECTION, {{AREA_TEAM_KEY, std::to_string(area.st_ino) + "\tTeam Folders\tTeams"}}));
    writeText(at("Teams/mine.txt"), "the user's own");
    writeText(at("Teams/tf/t1.txt"), "the user's t1");

    std::unique_ptr<sendtest::SendWorker> worker = startWith("Teams");
    model().write(STOPS_TEAM + "/waiting.txt", "from the server while waiting");
    for (int i = 0; i < 3; ++i)
        cycle(*worker);

    EXPECT_EQ(m_downloads, downloads()) << "something was fetched for the team folders";
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
    EXPECT_FALSE(server().exists(STOPS_TEAM + "/mine.txt"));
    EXPECT_EQ("team one", server().readFile(STOPS_TEAM + "/t1.txt"));
    EXPECT_EQ((std::vector<std::string>{"mine.txt", "tf"}), passtest::entriesOf(at("Teams")));
    EXPECT_EQ((std::vector<std::string>{"t1.txt"}), passtest::entriesOf(at("Teams/tf")));
    EXPECT_EQ("the user's t1", contentOf(at("Teams/tf/t1.txt")));
    for (const auto& file : STOPS_TEAM_FILES)
        EXPECT_EQ(file.second, contentOf(at("Team Folders/tf/" + file.first))) << file.first;
    EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, at("Teams") + ": the server renamed the team folders"))
        << allNotices();

    testsrv::TempDir outside("areamovestops");
    ASSERT_EQ(0, ::rename(at("Teams").c_str(), outside.file("moved").c_str())) << std::strerror(errno);
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    EXPECT_EQ((std::vector<std::string>{"Teams"}), rootNames());
    for (const auto& file : STOPS_TEAM_FILES)
        EXPECT_EQ(file.second, exists(at("Teams/tf/" + file.first)) ? contentOf(at("Teams/tf/" + file.first))
                                                                      : "(missing)")
            << file.first;
    EXPECT_EQ("from the server while waiting",
              exists(at("Teams/tf/waiting.txt")) ? contentOf(at("Teams/tf/waiting.txt")) : "(missing)");
    EXPECT_EQ(0u, deletes());
}

// The worker was stopped right after it renamed the team folders' folder to
// "Teams", before the records followed. After the next start the server
// edits a file of the team folder, and the user deletes one in a folder of
// it: the server's version replaces the very file at "Teams", and the delete
// reaches the server (the records of that folder are found at its new
// place); nothing comes back at "Team Folders".
TEST_F(AreaMoveStops, RecordsFollowAMoveStoppedAfterTheRenameDownToTheirFolders) {
    syncedAtTheFirstName();
    bool stopped = false;
    try {
        startWith<StoppedWorker>("Teams", [](StoppedWorker& w) { w.stopAfterTheRename(); });
    } catch (const Stopped&) {
        stopped = true;
    }
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(exists(at("Teams/tf/sub/t2.txt")));

    std::unique_ptr<sendtest::SendWorker> worker = startWith("Teams");
    cycle(*worker);
    model().write(STOPS_TEAM + "/t1.txt", "team one, edited on the server");
    ASSERT_EQ(0, ::unlink(at("Teams/tf/sub/t2.txt").c_str())) << std::strerror(errno);
    for (int i = 0; i < 3; ++i)
        cycle(*worker);

    EXPECT_EQ("team one, edited on the server", contentOf(at("Teams/tf/t1.txt")));
    EXPECT_EQ("team one, edited on the server", server().readFile(STOPS_TEAM + "/t1.txt"));
    EXPECT_FALSE(server().exists(STOPS_TEAM + "/sub/t2.txt")) << "the delete made here did not reach the server";
    EXPECT_FALSE(exists(at("Teams/tf/sub/t2.txt")));
    EXPECT_EQ(1u, deletes());
    EXPECT_EQ((std::vector<std::string>{"Teams"}), rootNames());
    EXPECT_EQ(0u, noticesSaying(FOLDER_HELD_NOTICE, "")) << allNotices();
}

} // namespace
