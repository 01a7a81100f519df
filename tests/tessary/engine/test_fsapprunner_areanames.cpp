// The display names of the team folders and of the network folders, from
// the server's status and from a settings record: a name that is another
// area's folder (in any letter case or Unicode form), the marker's, or the
// other display name is refused with one line and one notice, and the
// previous name stays.
#include "EngineTestSupport.h"
#include "RecordingFrontEnd.h"

#include "CVDefs.h"
#include "FSAreaNames.h"
#include "FSEvents.h"
#include "LogCapture.h"
#include "RoutesSignIn.h"
#include "TestServer.h"

#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

using namespace Orvane::Sync;
using enginetest::EngineFixture;

namespace {

struct Refused {
    const char* what;
    std::string key;
    std::string name;
};

// Each refused with the stored names "Network Folders" and "Team Folders".
const std::vector<Refused> REFUSED = {
    {"team: My Files", "teamfoldername", "My Files"},
    {"team: my files, another case", "teamfoldername", "my files"},
    {"team: Shared with Me", "teamfoldername", "Shared with Me"},
    {"team: SHARED WITH ME", "teamfoldername", "SHARED WITH ME"},
    {"team: the network folders' name", "teamfoldername", "Network Folders"},
    {"team: the marker", "teamfoldername", ".sync-folder-id"},
    {"team: the marker's temporary name", "teamfoldername", ".sync-folder-id.new"},
    {"team: a folder in My Files", "teamfoldername", "My Files/tf"},
    {"network: My Files", "networkfoldername", "My Files"},
    {"network: Shared with Me", "networkfoldername", "Shared with Me"},
    {"network: the team folders' name", "networkfoldername", "team folders"},
    {"network: the marker", "networkfoldername", ".Sync-Folder-Id"},
};

std::string previousOf(const std::string& key) { return key == "teamfoldername" ? "Team Folders" : "Network Folders"; }

std::size_t refusalNotices() {
    std::size_t count = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        if (e.type == SHOW_NOTIFICATION &&
            e.text.compare(0, std::string(AREA_NAME_REFUSED_NOTICE).size(), AREA_NAME_REFUSED_NOTICE) == 0)
            ++count;
    return count;
}

} // namespace

class AreaNames : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_server = std::make_unique<testsrv::TestServer>();
        m_server->addAccount("alice", "secret");
        m_engine = construct(true);
        testfe::clearPostedEvents();
    }
    void TearDown() override {
        m_engine.reset();
        m_server.reset();
        EngineFixture::TearDown();
    }

    void setConfig(const std::string& name, const std::string& value) {
        m_engine->m_syncDB->setConfigValue("config", name, value);
    }
    void storeAccount() {
        const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        setConfig("url", m_server->baseUrl());
        setConfig("profile", "alice");
        setConfig("loginmode", "0");
        setConfig("SALT", salt);
        setConfig("ENC", encryptAES("secret", salt));
    }
    std::string nameOf(const std::string& key) {
        return key == "teamfoldername" ? m_engine->getTeamFolderName() : m_engine->getNetworkFolderName();
    }
    void forgetNames() {
        for (const char* key : {"teamfoldername", "networkfoldername"}) {
            m_engine->m_syncDB->deleteConfigValue("config", key);
            m_engine->m_syncDB->deleteConfigValue(AREA_NAME_REFUSED_SECTION, key);
        }
    }

    std::unique_ptr<testsrv::TestServer> m_server;
    std::unique_ptr<FSAppRunner> m_engine;
};

// From the server's status: refused, the previous name kept, one warning
// line and one notice however often the server sends it.
TEST_F(AreaNames, TheServersNameOfAnotherAreaIsRefused) {
    storeAccount();
    for (const Refused& r : REFUSED) {
        SCOPED_TRACE(r.what);
        forgetNames();
        testfe::clearPostedEvents();
        testsrv::LogCapture log("Sync");
        for (int i = 0; i < 3; ++i) {
            testsrv::signInState(*m_server).setStatusFields({{"OS", "ORVANE_CLOUD"}, {r.key, r.name}});
            EXPECT_TRUE(m_engine->updateServerStatus(true));
            EXPECT_EQ(previousOf(r.key), nameOf(r.key));
        }
        EXPECT_EQ(1u, refusalNotices());
        EXPECT_EQ(1u, log.count("is not taken", Poco::Message::PRIO_WARNING));
    }
    // A name of its own is taken, and a name refused before may be told
    // again once another was taken.
    forgetNames();
    testsrv::signInState(*m_server).setStatusFields({{"OS", "ORVANE_CLOUD"}, {"teamfoldername", "Teams"}});
    EXPECT_TRUE(m_engine->updateServerStatus(true));
    EXPECT_EQ("Teams", m_engine->getTeamFolderName());
}

// From a settings record (the desktop's and the console's sign-in): the
// same names are refused, the stored ones stay.
TEST_F(AreaNames, ASettingsRecordsNameOfAnotherAreaIsRefused) {
    for (const Refused& r : REFUSED) {
        SCOPED_TRACE(r.what);
        forgetNames();
        setConfig("teamfoldername", "Team Folders");
        setConfig("networkfoldername", "Network Folders");
        testfe::clearPostedEvents();
        RecordList s{Cirvault::makeRecord({{"url", "https://files.example"},
                                           {"profile", "alice"},
                                           {"password", "pw"},
                                           {"loginmode", "0"},
                                           {"teamfolderaccount", "team"},
                                           {r.key, r.name}})};
        m_engine->setSettings(s);
        EXPECT_EQ(previousOf(r.key), nameOf(r.key));
        EXPECT_EQ("team", m_engine->getTeamFolderAccount());
        EXPECT_EQ(1u, refusalNotices());
    }
}

TEST(AreaNameRefusal, NamesOfTheirOwnAreTaken) {
    for (const char* name : {"Teams", "Team Folders", "Network Folders", "My Files 2", "Files", "Shared"})
        EXPECT_EQ("", areaNameRefusal(name, "NAS")) << name;
    // Composed and decomposed forms of one name are one folder.
    EXPECT_NE("", areaNameRefusal("Caf\xC3\xA9", "Cafe\xCC\x81"));
    EXPECT_NE("", areaNameRefusal("", "NAS"));
    EXPECT_NE("", areaNameRefusal("..", "NAS"));
}

class AreaNamesFromStatus : public AreaNames {
protected:
    void SetUp() override {
        AreaNames::SetUp();
        storeAccount();
    }
    void status(const std::string& network, const std::string& team) {
        testsrv::Fields fields = {{"OS", "ORVANE_CLOUD"}};
        if (!network.empty())
            fields.push_back({"networkfoldername", network});
        if (!team.empty())
            fields.push_back({"teamfoldername", team});
        testsrv::signInState(*m_server).setStatusFields(fields);
        ASSERT_TRUE(m_engine->updateServerStatus(true));
    }
    std::string placeOf(const std::string& key) {
        return m_engine->m_syncDB->getConfigValue(AREA_PLACE_SECTION, key, "");
    }
};

struct TwoNames {
    const char* what;
    const char* network;
    const char* team;
};

// Each from the names "Network Folders" and "Team Folders".
const std::vector<TwoNames> TAKEN_TOGETHER = {
    {"the two exchange their names", "Team Folders", "Network Folders"},
    {"team takes the network name", "Net2", "Network Folders"},
    {"network takes the team name", "Team Folders", "Teams2"},
};

// Names that only together are names of their own (each the other's
// before) are taken in one status, both, and so is setting both back; the
// areas' folders are kept where they are until the sync moves them.
TEST_F(AreaNamesFromStatus, NamesExchangedInOneStatusAreTakenWhole) {
    for (const TwoNames& names : TAKEN_TOGETHER) {
        SCOPED_TRACE(names.what);
        forgetNames();
        for (const char* key : {"teamfoldername", "networkfoldername"})
            m_engine->m_syncDB->deleteConfigValue(AREA_PLACE_SECTION, key);
        testfe::clearPostedEvents();
        status(names.network, names.team);
        EXPECT_EQ(names.network, m_engine->getNetworkFolderName());
        EXPECT_EQ(names.team, m_engine->getTeamFolderName());
        EXPECT_EQ("Network Folders", placeOf("networkfoldername"));
        EXPECT_EQ("Team Folders", placeOf("teamfoldername"));
        status("Network Folders", "Team Folders");
        EXPECT_EQ("Network Folders", m_engine->getNetworkFolderName());
        EXPECT_EQ("Team Folders", m_engine->getTeamFolderName());
        EXPECT_EQ(0u, refusalNotices());
    }
}

// A refused name is told once; once it was taken, a later refusal of it is
// told again: its row goes when it is taken.
TEST_F(AreaNamesFromStatus, ARefusedNameTakenLaterIsToldAgainWhenRefusedAgain) {
    status("", "Network Folders");
    EXPECT_EQ("Team Folders", m_engine->getTeamFolderName());
    EXPECT_EQ(1u, refusalNotices());
    EXPECT_EQ("Network Folders", m_engine->m_syncDB->getConfigValue(AREA_NAME_REFUSED_SECTION, "teamfoldername", ""));

    // Taken once the network folders move on, then both set back.
    status("Net2", "Network Folders");
    EXPECT_EQ("Network Folders", m_engine->getTeamFolderName());
    EXPECT_EQ("", m_engine->m_syncDB->getConfigValue(AREA_NAME_REFUSED_SECTION, "teamfoldername", ""));
    status("Network Folders", "Team Folders");
    EXPECT_EQ("Team Folders", m_engine->getTeamFolderName());
    EXPECT_EQ(1u, refusalNotices());

    status("", "Network Folders");
    EXPECT_EQ("Team Folders", m_engine->getTeamFolderName());
    EXPECT_EQ(2u, refusalNotices());
}
