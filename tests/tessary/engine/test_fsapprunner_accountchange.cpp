// A change of account through setSettings, with the real engine and its
// workers against the test server: the new account's first passes upload
// none of the files the old account synced, and the old account's store is
// left as it was.
#include "EngineTestSupport.h"
#include "OfflineJobTestSupport.h"
#include "RecordingFrontEnd.h"

#include "TestServer.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace Orvane::Sync;
using enginetest::EngineFixture;

namespace {

// Waits at most about three minutes.
bool waitLong(const std::function<bool()>& done) {
    for (int i = 0; i < 3 && !done(); ++i)
        offlinejobtest::waitFor(done);
    return done();
}

} // namespace

class AccountChangeLive : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_server = std::make_unique<testsrv::TestServer>(testsrv::ServerOptions());
        m_server->addAccount("alice", "secret");
        m_server->addAccount("bob", "bobs-own");
        testfe::clearPostedEvents();
        // Passes every two seconds.
        Orvane::Data::VariantRow row;
        row["syncfrequency"] = Orvane::Data::VariantField(2);
        writeConfig(row);
        m_engine = construct(true);
        m_engine->m_runMode = 3;
    }

    void TearDown() override {
        m_engine.reset();
        m_server.reset();
        EngineFixture::TearDown();
    }

    // Signs in as the account the way a front end stores one.
    void signInAs(const std::string& profile, const std::string& password) {
        RecordList settings = m_engine->getSettings();
        settings[0]->set("url", m_server->baseUrl());
        settings[0]->set("profile", profile);
        settings[0]->set("password", password);
        settings[0]->set("loginmode", "0");
        m_engine->setSettings(settings);
    }

    std::string myFiles(const std::string& name) const { return syncFolder() + "/My Files/" + name; }
    static void write(const std::string& path, const std::string& text) {
        Poco::File(Poco::Path(path).parent()).createDirectories();
        std::ofstream(path) << text;
    }
    static bool exists(const std::string& path) { return Poco::File(path).exists(); }
    // Every item of an account's store: relative path -> "dir" or the bytes.
    std::map<std::string, std::string> storeOf(const std::string& user) {
        return offlinejobtest::treeOf(m_server->storePath("/" + user));
    }

    std::unique_ptr<testsrv::TestServer> m_server;
    std::unique_ptr<FSAppRunner> m_engine;
};

TEST_F(AccountChangeLive, TheNewAccountsFirstPassesUploadNoneOfTheOldAccountsFiles) {
    m_server->writeFile("/alice/from-alice-server.txt", "alice's server file");
    signInAs("alice", "secret");
    ASSERT_TRUE(m_engine->isRunning());
    ASSERT_TRUE(waitLong([&] { return exists(myFiles("from-alice-server.txt")); }));
    write(myFiles("alice-notes.txt"), "alice's notes");
    write(myFiles("private/alice-plan.txt"), "alice's plan");
    ASSERT_TRUE(waitLong([&] { return m_server->exists("/alice/private/alice-plan.txt"); }));
    ASSERT_TRUE(waitLong([&] { return m_server->exists("/alice/alice-notes.txt"); }));
    const std::map<std::string, std::string> aliceStore = storeOf("alice");

    m_server->writeFile("/bob/from-bob-server.txt", "bob's server file");
    signInAs("bob", "bobs-own");
    ASSERT_TRUE(m_engine->isRunning());
    EXPECT_EQ("bob", m_engine->getProfileName());
    // Bob's first server pass brings his file; a file made after it goes up
    // with the next local pass, after the scan of everything in the folder.
    ASSERT_TRUE(waitLong([&] { return exists(myFiles("from-bob-server.txt")); }));
    write(myFiles("bob-new.txt"), "bob's new file");
    ASSERT_TRUE(waitLong([&] { return m_server->exists("/bob/bob-new.txt"); }));

    EXPECT_EQ((std::map<std::string, std::string>{{"from-bob-server.txt", "bob's server file"},
                                                  {"bob-new.txt", "bob's new file"}}),
              storeOf("bob"));
    EXPECT_EQ(aliceStore, storeOf("alice"));
    EXPECT_FALSE(exists(myFiles("alice-notes.txt")));
}
