// The real engine object under window tests: the engine on folders of the
// test's own temporary folder, the test server with the account
// alice/secret, the engine's process-wide sources fixed (node name "desk1",
// no administrator defaults) and the root logger's channel and level put
// back once the test is over (the engine installs its own). Where asked,
// HOME points at the folder "home" of the test's folder for the test's
// lifetime; otherwise the engine uses the desktop session's own home.
//
// A fixture derives from RealEngineFixture beside its gtest base, calls
// setUpRealEngine() first in SetUp and tearDownRealEngine() last in
// TearDown; what is particular to its windows stays in the fixture.
#pragma once

#include "FSAppRunner.h"
#include "RunnerDesktopEngine.h"
#include "TempDir.h"
#include "TestServer.h"
#include "Variant.h"

#include <Poco/Channel.h>

#include <map>
#include <memory>
#include <string>

class FakeHome;

class RealEngineFixture {
public:
    // Where the engine finds the settings file: the desktop session's home,
    // or a fresh folder of the test's own.
    enum class Home { Session, Fresh };
    // How the engine goes: released as it stands, or with all its workers
    // shut down first (for engines whose windows started work of their own).
    enum class Drop { Release, ShutDown };

protected:
    explicit RealEngineFixture(const std::string& folder, Home home = Home::Session, Drop drop = Drop::Release);
    ~RealEngineFixture();

    void setUpRealEngine();
    // Drops the engine (as releaseEngine does), then undoes what
    // setUpRealEngine did.
    void tearDownRealEngine();

    // The engine on the folders "program" and "data" of the test's folder
    // and on that sync folder ("sync" of the test's folder when empty).
    void makeEngine(const std::string& syncFolder = std::string());
    // Stores the account in the engine's sync database as a password
    // sign-in stores it.
    void storeAccount(const std::string& url, const std::string& user = "alice",
                      const std::string& password = "secret");
    // Installs an adapter of class A over the engine as the windows' engine.
    template <class A = Orvane::Sync::RunnerDesktopEngine>
    A& attachAdapter() {
        auto adapter = std::make_unique<A>(*m_engine);
        A& made = *adapter;
        m_adapter = std::move(adapter);
        Orvane::Sync::setDesktopEngine(m_adapter.get());
        return made;
    }
    // The engine with alice stored for url, its client id in m_clientId and
    // an adapter of class A installed.
    template <class A = Orvane::Sync::RunnerDesktopEngine>
    A& startSignedIn(const std::string& url) {
        makeEngine();
        storeAccount(url);
        m_clientId = m_engine->getSettings().at(0)->get("RMC_CLIENT_ID");
        return attachAdapter<A>();
    }
    // Uninstalls the windows' engine and drops the adapter and the engine.
    void releaseEngine();

    // The user allows central management, as the Advanced page saves it.
    void allowCentralManagement();
    // Whether the server holds no more apply-configuration commands for
    // this client.
    bool rmcQueueEmpty(testsrv::TestServer& server);

    // The settings file in the home folder the engine uses.
    static std::string settingsFile();
    // Sets those values in the settings file, keeping the others.
    void writeSettings(const std::map<std::string, Orvane::Data::VariantField>& values);
    Orvane::Data::VariantRow readSettings() const;
    // A free loopback port written as the only value of the settings file,
    // so that the engine's loopback server of this test has a port of its
    // own; answers the port. A file it cannot write is a fatal failure
    // (wrap the call in ASSERT_NO_FATAL_FAILURE to stop there).
    std::string writeOwnIpcPort();

    testsrv::TempDir m_dir;
    testsrv::TestServer m_server{testsrv::ServerOptions()};
    std::unique_ptr<Orvane::Sync::FSAppRunner> m_engine;
    std::unique_ptr<Orvane::Sync::RunnerDesktopEngine> m_adapter;
    std::string m_clientId;

private:
    Home m_homeKind;
    Drop m_drop;
    std::unique_ptr<FakeHome> m_home;
    Poco::Channel::Ptr m_savedChannel;
    int m_savedLevel = 0;
};
