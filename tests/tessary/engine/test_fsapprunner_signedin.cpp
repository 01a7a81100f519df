// The start of the sync after a sign-in, on the real engine and its workers
// against the test server: the account is stored with the workers left
// stopped, the server status is applied, and only then do the workers
// start, so that a first sign-in syncs the team folder the status names at
// once; a credential the server refuses starts nothing.
#include "EngineTestSupport.h"
#include "OfflineJobTestSupport.h"
#include "RecordingFrontEnd.h"

#include "CVDefs.h"
#include "RoutesSignIn.h"
#include "SyncModel.h"
#include "TestServer.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

using namespace Orvane::Sync;
using enginetest::EngineFixture;

class SignedInStart : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_server = std::make_unique<testsrv::TestServer>(testsrv::ServerOptions());
        m_server->addAccount("alice", "secret");
        // The team folder of the account "crew", shared with alice; the
        // status names it, as a server with team folders does.
        testsrv::syncModel(*m_server)->addSyncFolder("alice", {"/SHARED/crew", true, "crew", false});
        m_server->writeFile("/SHARED/crew/plan.txt", "the team's plan");
        m_server->writeFile("/alice/mine.txt", "my own");
        testsrv::signInState(*m_server)
            .setStatusFields({{"OS", "ORVANE_CLOUD"}, {"teamfolderaccount", "crew"}, {"teamfoldername", "Crew"}});
        m_engine = construct();
        m_engine->m_runMode = 3;
    }
    void TearDown() override {
        m_engine.reset();
        m_server.reset();
        EngineFixture::TearDown();
    }

    // The record a first sign-in hands over: the account and its password.
    RecordList signInRecord(const std::string& password) {
        RecordList settings = m_engine->getSettings();
        settings[0]->set(Cirvault::URL_KEY, m_server->baseUrl());
        settings[0]->set(Cirvault::PROFILE_KEY, "alice");
        settings[0]->set(Cirvault::PASSWORD_KEY, password);
        settings[0]->set(Cirvault::LOGINMODE_KEY, "0");
        return settings;
    }
    bool exists(const std::string& relative) const { return Poco::File(syncFolder() + "/" + relative).exists(); }

    std::unique_ptr<testsrv::TestServer> m_server;
    std::unique_ptr<FSAppRunner> m_engine;
};

TEST_F(SignedInStart, AFirstSignInSyncsTheTeamFolderOfTheServerStatusAtOnce) {
    RecordList settings = signInRecord("secret");
    m_engine->storeSettings(settings);
    EXPECT_FALSE(m_engine->isRunning()) << "no worker starts before the server status is applied";
    EXPECT_EQ("", m_engine->getTeamFolderAccount());

    ASSERT_TRUE(m_engine->startSignedIn());
    EXPECT_TRUE(m_engine->isRunning());
    EXPECT_EQ("crew", m_engine->getTeamFolderAccount());
    EXPECT_EQ("Crew", m_engine->getTeamFolderName());
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return exists("My Files/mine.txt") && exists("Crew/plan.txt"); }))
        << logText();
    EXPECT_EQ("the team's plan", TempFolder::slurp(syncFolder() + "/Crew/plan.txt"));
}

TEST_F(SignedInStart, ACredentialTheServerRefusesStartsNothing) {
    RecordList settings = signInRecord("wrong");
    m_engine->storeSettings(settings);
    EXPECT_FALSE(m_engine->startSignedIn());
    EXPECT_FALSE(m_engine->isRunning());
    EXPECT_EQ("", m_engine->getTeamFolderAccount());
}
