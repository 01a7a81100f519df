// The server renames the team folders or the network folders: the area's
// folder here follows the new name (moved, never copied: nothing is
// transferred or deleted), also when the two areas exchange their names and
// after a stop midway. Where the new name is taken by something of the
// user's, the area waits, told once, nothing fetched for it and nothing of
// that item touched, and follows once the item is gone. The real worker
// against the test server, with a real "syncclient.db" and real folders.
#include "LocalPassTestSupport.h"

#include "FSAreaMove.h"
#include "FSAreaNames.h"
#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdio.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

const std::string TEAM = "/SHARED/teamacct/tf";
const std::string NETWORK = "/EXTERNAL/net";
const std::map<std::string, std::string> TEAM_FILES = {{"t1.txt", "team one"}, {"sub/t2.txt", "team two"}};
const std::map<std::string, std::string> NETWORK_FILES = {{"n1.txt", "network one"}, {"sub/n2.txt", "network two"}};

// Stops a worker right after an area's folder was renamed, as a kill would.
struct Killed : std::runtime_error {
    Killed() : std::runtime_error("killed after a rename") {}
};

// A worker whose folder guard stops after the nth rename of an area folder.
class KilledWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    void killAfterRename(int nth) {
        FolderGuardContext context;
        context.syncRoot = m_watchPath;
        context.dataFolder = m_dataPath;
        context.serverURL = m_settings[0]->get("url");
        context.account = m_settings[0]->get("profile");
        context.networkFolderName = m_networkFolderName;
        context.teamFolderName = m_teamFolderName;
        context.teamFolderAccount = m_teamFolderAccount;
        auto renames = std::make_shared<int>(0);
        context.afterAreaRename = [renames, nth](const std::string&, const std::string&) {
            if (++*renames == nth)
                throw Killed();
        };
        m_folderGuard = std::make_unique<FSFolderGuard>(std::move(context), m_syncDB);
    }
};

class AreaRename : public sendtest::LocalPassFixture {
protected:
    void SetUp() override {
        LocalPassFixture::SetUp();
        // A delete the worker wrongly sends reaches the server at once.
        set("skipdeleteapproval", "1");
        set("teamfolderaccount", "teamacct");
        model().addSyncFolder(USER, {TEAM, true, "teamacct", false});
        model().addSyncFolder(USER, {NETWORK, false, "", false});
        for (const auto& file : TEAM_FILES)
            model().write(TEAM + "/" + file.first, file.second);
        for (const auto& file : NETWORK_FILES)
            model().write(NETWORK + "/" + file.first, file.second);
        // The network folder's items may be written by alice: the worker
        // asks before it downloads from or uploads to a network folder.
        allowNetwork({"", "/n1.txt", "/sub", "/sub/n2.txt", "/new.txt", "/from server.txt"});
    }

    void allowNetwork(const std::vector<std::string>& paths) {
        model().with([&paths](testsrv::SyncKnobs& k) {
            for (const std::string& path : paths)
                k.access[NETWORK + path] = testsrv::SyncKnobs::Access();
        });
    }

    // The server's status gives these names (the engine stores them as it
    // does at each start), then a worker starts with them.
    template <class W = sendtest::SendWorker>
    std::unique_ptr<W> startWith(const std::string& network, const std::string& team,
                                 const std::function<void(W&)>& beforePass = nullptr) {
        storeAreaNames(*m_db, network, team, "the server");
        const std::string storedNetwork = m_db->getConfigValue("config", "networkfoldername", "Network Folders");
        const std::string storedTeam = m_db->getConfigValue("config", "teamfoldername", "Team Folders");
        set("networkfoldername", storedNetwork);
        set("teamfoldername", storedTeam);
        auto worker = std::make_unique<W>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, storedNetwork, storedTeam, "teamacct");
        EXPECT_TRUE(worker->signIn());
        worker->beginRun();
        if (beforePass)
            beforePass(*worker);
        EXPECT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        return worker;
    }

    // Both areas synced at their first names; the transfers counted from here.
    std::unique_ptr<sendtest::SendWorker> syncedAtFirstNames() {
        std::unique_ptr<sendtest::SendWorker> worker = startWith("Network Folders", "Team Folders");
        for (int i = 0; i < 2; ++i)
            cycle(*worker);
        for (const auto& file : TEAM_FILES)
            EXPECT_EQ(file.second, contentOf(at("Team Folders/tf/" + file.first))) << file.first;
        for (const auto& file : NETWORK_FILES)
            EXPECT_EQ(file.second, contentOf(at("Network Folders/net/" + file.first))) << file.first;
        m_teamMarker = contentOf(at("Team Folders/tf/" + std::string(FOLDER_MARKER_NAME)));
        m_networkMarker = contentOf(at("Network Folders/net/" + std::string(FOLDER_MARKER_NAME)));
        m_uploads = uploads();
        m_downloads = downloads();
        testfe::clearPostedEvents();
        return worker;
    }

    std::string at(const std::string& relative) const { return m_syncDir->path() + "/" + relative; }

    // Every file and the marker of both areas at these names, nothing
    // transferred or deleted since they were synced, no folder held.
    void expectAreasAt(const std::string& network, const std::string& team) {
        for (const auto& file : TEAM_FILES)
            EXPECT_EQ(file.second, contentOf(at(team + "/tf/" + file.first))) << team << "/" << file.first;
        for (const auto& file : NETWORK_FILES)
            EXPECT_EQ(file.second, contentOf(at(network + "/net/" + file.first))) << network << "/" << file.first;
        EXPECT_EQ(m_teamMarker, contentOf(at(team + "/tf/" + std::string(FOLDER_MARKER_NAME))));
        EXPECT_EQ(m_networkMarker, contentOf(at(network + "/net/" + std::string(FOLDER_MARKER_NAME))));
        EXPECT_EQ(m_uploads, uploads());
        EXPECT_EQ(m_downloads, downloads());
        EXPECT_EQ(0u, deletes());
        EXPECT_EQ(0u, noticesOf(FOLDER_HELD_NOTICE)) << allNotices();
    }

    // The sync root's names besides "My Files" and "Shared with Me", the
    // hidden ones included.
    std::vector<std::string> rootNames() {
        std::vector<std::string> names;
        for (const std::string& name : passtest::entriesOf(m_syncDir->path()))
            if (name != "My Files" && name != "Shared with Me")
                names.push_back(name);
        return names;
    }

    // A new local file goes up and a new server file comes down, in each
    // area at its name.
    void expectBothWaysAt(sendtest::SendWorker& worker, const std::string& network, const std::string& team) {
        writeText(at(team + "/tf/new.txt"), "new team file");
        writeText(at(network + "/net/new.txt"), "new network file");
        model().write(TEAM + "/from server.txt", "from the team server");
        model().write(NETWORK + "/from server.txt", "from the network server");
        for (int i = 0; i < 2; ++i)
            cycle(worker);
        EXPECT_EQ("new team file", server().readFile(TEAM + "/new.txt"));
        EXPECT_EQ("new network file", server().readFile(NETWORK + "/new.txt"));
        EXPECT_EQ("from the team server", contentOf(at(team + "/tf/from server.txt")));
        EXPECT_EQ("from the network server", contentOf(at(network + "/net/from server.txt")));
        EXPECT_EQ(0u, deletes());
        EXPECT_EQ(0u, noticesOf(FOLDER_HELD_NOTICE)) << allNotices();
    }

    static std::size_t noticesSaying(const char* prefix, const std::string& part) {
        std::size_t n = 0;
        for (const testfe::PostedEvent& e : workertest::eventsOfType(SHOW_NOTIFICATION))
            n += e.text.rfind(prefix, 0) == 0 && e.text.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    static std::size_t noticesOf(const char* prefix) { return noticesSaying(prefix, ""); }
    static std::string allNotices() {
        std::string out;
        for (const testfe::PostedEvent& e : workertest::eventsOfType(SHOW_NOTIFICATION))
            out += e.text + "\n";
        return out;
    }

    std::string m_teamMarker;
    std::string m_networkMarker;
    std::size_t m_uploads = 0;
    std::size_t m_downloads = 0;
};

// Team Folders renamed to Teams: the folder moves with its marker, nothing is
// transferred or deleted, and both ways go on at the new place.
TEST_F(AreaRename, TheTeamFoldersFollowTheirNewName) {
    std::unique_ptr<sendtest::SendWorker> worker = syncedAtFirstNames();
    worker.reset();

    worker = startWith("Network Folders", "Teams");
    for (int i = 0; i < 2; ++i)
        cycle(*worker);

    expectAreasAt("Network Folders", "Teams");
    EXPECT_FALSE(exists(at("Team Folders")));
    EXPECT_EQ((std::vector<std::string>{"Network Folders", "Teams"}), rootNames());
    expectBothWaysAt(*worker, "Network Folders", "Teams");
}

// A database of a version that kept no place for the areas, whose team
// folders' name had changed already (their folder left where it was): the
// records tell where the folder is, and it follows.
TEST_F(AreaRename, ANameChangedBeforeThePlaceWasKeptIsFollowedFromTheRecords) {
    std::unique_ptr<sendtest::SendWorker> worker = syncedAtFirstNames();
    worker.reset();
    m_db->setConfigValue("config", "teamfoldername", "Teams");
    for (const char* key : {"teamfoldername", "networkfoldername"})
        m_db->deleteConfigValue(AREA_PLACE_SECTION, key);

    worker = startWith("", "");
    for (int i = 0; i < 2; ++i)
        cycle(*worker);

    expectAreasAt("Network Folders", "Teams");
    EXPECT_EQ((std::vector<std::string>{"Network Folders", "Teams"}), rootNames());
    expectBothWaysAt(*worker, "Network Folders", "Teams");
}

struct Exchange {
    const char* what;
    const char* network;
    const char* team;
};

const Exchange EXCHANGES[] = {
    {"team takes the network name", "Net2", "Network Folders"},
    {"network takes the team name", "Team Folders", "Teams2"},
    {"both exchange their names", "Team Folders", "Network Folders"},
};

std::string idLineOf(const std::string& marker) {
    const std::size_t at = marker.find("\nid=");
    return at == std::string::npos ? std::string() : marker.substr(at + 1, marker.find('\n', at + 1) - at - 1);
}

std::string testName(std::string name) {
    for (char& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class AreaExchange : public AreaRename, public ::testing::WithParamInterface<int> {};

// One area takes the other's name while that one moves on (in either
// order), or the two exchange their names: each folder ends at its own new
// name, nothing is transferred or deleted, and both ways go on. The names
// set back in one status are taken whole, and the folders move back.
TEST_P(AreaExchange, EachAreaEndsAtItsNewNameAndBack) {
    const Exchange& exchange = EXCHANGES[GetParam()];
    std::unique_ptr<sendtest::SendWorker> worker = syncedAtFirstNames();
    worker.reset();

    worker = startWith(exchange.network, exchange.team);
    EXPECT_EQ(exchange.network, m_db->getConfigValue("config", "networkfoldername", ""));
    EXPECT_EQ(exchange.team, m_db->getConfigValue("config", "teamfoldername", ""));
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    expectAreasAt(exchange.network, exchange.team);
    std::vector<std::string> names = {exchange.network, exchange.team};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, rootNames());

    // Both names set back in one status.
    worker.reset();
    worker = startWith("Network Folders", "Team Folders");
    EXPECT_EQ("Network Folders", m_db->getConfigValue("config", "networkfoldername", ""));
    EXPECT_EQ("Team Folders", m_db->getConfigValue("config", "teamfoldername", ""));
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    expectAreasAt("Network Folders", "Team Folders");
    EXPECT_EQ((std::vector<std::string>{"Network Folders", "Team Folders"}), rootNames());
    expectBothWaysAt(*worker, "Network Folders", "Team Folders");
}

INSTANTIATE_TEST_SUITE_P(ThreeWays, AreaExchange, ::testing::Range(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return testName(EXCHANGES[info.param].what);
                         });

// The two exchange their names while the network folders' folder is not
// here (moved away): the team folders still end at their new name with
// their own records, and the network folders are held at theirs, told
// once; nothing is transferred or deleted.
TEST_F(AreaRename, AnExchangeWithOneFolderAwayKeepsEachAreasRecordsApart) {
    std::unique_ptr<sendtest::SendWorker> worker = syncedAtFirstNames();
    worker.reset();
    testsrv::TempDir outside("arearename");
    ASSERT_EQ(0, ::rename(at("Network Folders").c_str(), outside.file("away").c_str())) << std::strerror(errno);

    worker = startWith("Team Folders", "Network Folders");
    for (int i = 0; i < 2; ++i)
        cycle(*worker);

    for (const auto& file : TEAM_FILES)
        EXPECT_EQ(file.second, contentOf(at("Network Folders/tf/" + file.first))) << file.first;
    EXPECT_EQ(m_teamMarker, contentOf(at("Network Folders/tf/" + std::string(FOLDER_MARKER_NAME))));
    EXPECT_EQ((std::vector<std::string>{"Network Folders"}), rootNames());
    EXPECT_EQ(m_uploads, uploads());
    EXPECT_EQ(m_downloads, downloads());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(1u, noticesOf(FOLDER_HELD_NOTICE)) << allNotices();
    EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, at("Team Folders/net") + ": it is missing")) << allNotices();
    for (const auto& file : NETWORK_FILES)
        EXPECT_EQ(file.second, server().readFile(NETWORK + "/" + file.first)) << file.first;
}

struct Kill {
    const char* what;
    const char* network;
    const char* team;
    int afterRename; // the rename after which the worker stops
};

const Kill KILLS[] = {
    {"the team folders renamed", "Network Folders", "Teams", 1},
    {"team takes the network name, after the first", "Net2", "Network Folders", 1},
    {"team takes the network name, after the second", "Net2", "Network Folders", 2},
    {"an exchange, after the first", "Team Folders", "Network Folders", 1},
    {"an exchange, after the second", "Team Folders", "Network Folders", 2},
    {"an exchange, after the third", "Team Folders", "Network Folders", 3},
};

class AreaRenameKilled : public AreaRename, public ::testing::WithParamInterface<int> {};

// The worker stops right after a rename, before the records follow: the
// next start finishes the move; nothing is transferred, deleted or held.
TEST_P(AreaRenameKilled, TheNextStartFinishesTheMove) {
    const Kill& kill = KILLS[GetParam()];
    std::unique_ptr<sendtest::SendWorker> worker = syncedAtFirstNames();
    worker.reset();

    bool killed = false;
    try {
        startWith<KilledWorker>(kill.network, kill.team,
                                [&kill](KilledWorker& w) { w.killAfterRename(kill.afterRename); });
    } catch (const Killed&) {
        killed = true;
    }
    ASSERT_TRUE(killed);
    EXPECT_FALSE(m_db->getConfigValues(AREA_MOVE_SECTION).empty()) << "the rename is journaled";

    worker = startWith(kill.network, kill.team);
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    expectAreasAt(kill.network, kill.team);
    EXPECT_TRUE(m_db->getConfigValues(AREA_MOVE_SECTION).empty());
    std::vector<std::string> names = {kill.network, kill.team};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, rootNames());
    expectBothWaysAt(*worker, kill.network, kill.team);
}

INSTANTIATE_TEST_SUITE_P(SixStops, AreaRenameKilled, ::testing::Range(0, 6),
                         [](const ::testing::TestParamInfo<int>& info) { return testName(KILLS[info.param].what); });

enum class Taker { Folder, File, Link };

const char* nameOf(Taker taker) {
    switch (taker) {
    case Taker::Folder:
        return "a user's folder";
    case Taker::File:
        return "a file";
    case Taker::Link:
        return "a link to a folder";
    }
    return "";
}

class AreaNameTaken : public AreaRename, public ::testing::WithParamInterface<Taker> {};

// Teams is taken by something of the user's: the team folders wait where
// they are, told once (and what to do); nothing is fetched for them, nothing
// of that item is touched or sent. The network folders sync on. Once the
// user moves the item away, the team folders follow and sync.
TEST_P(AreaNameTaken, TheAreaWaitsToldOnceAndFollowsOnceFree) {
    const Taker taker = GetParam();
    std::unique_ptr<sendtest::SendWorker> worker = syncedAtFirstNames();
    worker.reset();
    testsrv::TempDir outside("arearename");
    const std::string linked = outside.file("linked");
    switch (taker) {
    case Taker::Folder:
        writeText(at("Teams/mine.txt"), "the user's own");
        writeText(at("Teams/tf/t1.txt"), "the user's t1");
        break;
    case Taker::File:
        writeText(at("Teams"), "the user's file");
        break;
    case Taker::Link:
        writeText(linked + "/mine.txt", "the user's own");
        ASSERT_EQ(0, ::symlink(linked.c_str(), at("Teams").c_str())) << std::strerror(errno);
        break;
    }
    const std::size_t uploadsBefore = uploads();

    worker = startWith("Network Folders", "Teams");
    model().write(TEAM + "/waiting.txt", "from the server while waiting");
    writeText(at("Team Folders/tf/local while waiting.txt"), "made while waiting");
    writeText(at("Network Folders/net/new.txt"), "new network file");
    for (int i = 0; i < 3; ++i)
        cycle(*worker);

    EXPECT_EQ(1u, noticesOf(FOLDER_HELD_NOTICE)) << allNotices();
    EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, at("Teams") + ": the server renamed the team folders"))
        << allNotices();
    EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, "Move what stands there out of")) << allNotices();
    EXPECT_EQ(m_downloads, downloads()) << "nothing fetched for the team folders";
    EXPECT_EQ(uploadsBefore + 1, uploads()) << "only the network folders' new file goes up";
    EXPECT_EQ("new network file", server().readFile(NETWORK + "/new.txt"));
    EXPECT_EQ(0u, deletes());
    EXPECT_FALSE(Poco::File(server().storePath(TEAM + "/mine.txt")).exists());
    EXPECT_FALSE(Poco::File(server().storePath(TEAM + "/local while waiting.txt")).exists());
    EXPECT_EQ("team one", server().readFile(TEAM + "/t1.txt"));
    for (const auto& file : TEAM_FILES)
        EXPECT_EQ(file.second, contentOf(at("Team Folders/tf/" + file.first))) << file.first;
    EXPECT_EQ(m_teamMarker, contentOf(at("Team Folders/tf/" + std::string(FOLDER_MARKER_NAME))));
    switch (taker) {
    case Taker::Folder:
        EXPECT_EQ((std::vector<std::string>{"mine.txt", "tf"}), passtest::entriesOf(at("Teams")));
        EXPECT_EQ((std::vector<std::string>{"t1.txt"}), passtest::entriesOf(at("Teams/tf")));
        EXPECT_EQ("the user's t1", contentOf(at("Teams/tf/t1.txt")));
        break;
    case Taker::File:
        EXPECT_EQ("the user's file", contentOf(at("Teams")));
        break;
    case Taker::Link:
        EXPECT_EQ((std::vector<std::string>{"mine.txt"}), passtest::entriesOf(linked));
        break;
    }

    // The root check, hours later, takes the waiting folder for the area's,
    // not for a stray item.
    m_clock->advance((FSWorker::UNSYNCED_CHECK_SECS + 1) * Poco::Timestamp::resolution());
    worker->wake();
    EXPECT_EQ(0u, noticesSaying("", "will not be synced")) << allNotices();

    // The user moves the item out of the sync folder.
    ASSERT_EQ(0, ::rename(at("Teams").c_str(), outside.file("moved").c_str())) << std::strerror(errno);
    testfe::clearPostedEvents();
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    EXPECT_FALSE(exists(at("Team Folders")));
    for (const auto& file : TEAM_FILES)
        EXPECT_EQ(file.second, contentOf(at("Teams/tf/" + file.first))) << file.first;
    // The same marker (its count rose with the changes since).
    EXPECT_NE("", idLineOf(m_teamMarker));
    EXPECT_EQ(idLineOf(m_teamMarker), idLineOf(contentOf(at("Teams/tf/" + std::string(FOLDER_MARKER_NAME)))));
    EXPECT_EQ("from the server while waiting", contentOf(at("Teams/tf/waiting.txt")));
    EXPECT_EQ("made while waiting", server().readFile(TEAM + "/local while waiting.txt"));
    EXPECT_EQ(m_downloads + 1, downloads());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(0u, noticesOf(FOLDER_HELD_NOTICE)) << allNotices();
    EXPECT_EQ(1u, noticesOf(FOLDER_BACK_NOTICE)) << allNotices();
    EXPECT_EQ((std::vector<std::string>{"Network Folders", "Teams"}), rootNames());
}

INSTANTIATE_TEST_SUITE_P(ThreeItems, AreaNameTaken, ::testing::Values(Taker::Folder, Taker::File, Taker::Link),
                         [](const ::testing::TestParamInfo<Taker>& info) { return testName(nameOf(info.param)); });

} // namespace
