// synccon as a child process against the test server running in this
// process over https with a certificate synccon trusts, with commands queued
// for the client on the server: a blocked login and a remote wipe are told in
// one line each and end synccon with a status of its own; a pushed
// configuration names what it changed (the hold of large deletes included);
// a refused command is told and synccon goes on; and a start that moves the
// previous account's sync folder aside says where it went.
#include "ConsoleTestSupport.h"
#include "ConfigAppliedNotice.h"

#include "FSSyncDB.h"
#include "RoutesRmc.h"
#include "TestPki.h"
#include "TestServer.h"
#include "Variant.h"
#include "common/TrustedTls.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace consoletest;
using Orvane::Data::VariantRow;

namespace {

const std::string BLOCK_COMMAND = "10002";
const std::string WIPE_COMMAND = "10001";
const std::string CONFIG_COMMAND = "10013";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

class SyncconRemote : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        Poco::File(m_dir.file("pki")).createDirectories();
        testsrv::TestPki pki(m_dir.file("pki"));
        const testsrv::CertFiles ca = pki.createCA("testca");
        m_cert = pki.issueServerCert(ca, "server");
        // synccon trusts the test CA from the files beside the program.
        testfiles::writeClientTrust(pki, ca, programFolder());
    }
    void TearDown() override {
        m_output.reset();
        m_synccon.reset();
        m_server.reset();
    }

    // A test server with the accounts alice and bob, over https or not.
    void startServer(bool https = true) {
        m_server = std::make_unique<testsrv::TestServer>(https ? testfiles::httpsOptions(m_cert)
                                                               : testsrv::ServerOptions());
        m_server->addAccount("alice", "secret");
        m_server->addAccount("bob", "secret");
    }

    // The settings file in the home folder, central management allowed or not.
    void writeSettings(bool centralManagement) const {
        VariantRow settings;
        settings["syncclientlocation"] = "DEFAULT";
        settings["syncfolderlocation"] = "DEFAULT";
        settings["allowcentralmgmt"] = Orvane::Data::VariantField(centralManagement);
        ASSERT_TRUE(settings.write(homeFolder() + "/syncclientconfig.xml"));
    }

    void startSynccon() {
        m_output.reset();
        m_synccon = launch();
        m_output = std::make_unique<OutputCollector>(*m_synccon);
    }
    void stopSynccon() {
        m_output.reset();
        m_synccon.reset();
    }

    // The first run of alice: synccon signs in, starts and polls the server
    // for commands once, which makes its client id known; then it is ended.
    void firstRun() {
        writeConfig(accountConfig(m_server->baseUrl()));
        startSynccon();
        ASSERT_TRUE(m_output->waitForLines(STARTING_SYNC)) << m_output->text();
        ASSERT_TRUE(waitFor([&] {
            return testsrv::rmcModel(*m_server)->with([](testsrv::RmcData& d) { return !d.polls.empty(); });
        })) << "synccon never asked for commands";
        m_clientId = testsrv::rmcModel(*m_server)->with([](testsrv::RmcData& d) { return d.polls.back().clientId; });
        ASSERT_FALSE(m_clientId.empty());
        ASSERT_TRUE(waitFor([&] { return Poco::File(myFiles("")).exists(); })) << m_output->text();
        stopSynccon();
    }

    std::string myFiles(const std::string& name) const { return syncFolder() + "/My Files/" + name; }

    void queue(const std::string& command, const std::string& payload = "") {
        testsrv::rmcModel(*m_server)->with([&](testsrv::RmcData& d) { return d.queue(m_clientId, command, payload); });
    }

    // Waits for synccon's end and answers its exit status (-1 when it did
    // not end within the bound).
    int exitStatus() {
        if (!m_output->waitForEnd())
            return -1;
        return m_synccon->wait();
    }

    testsrv::CertFiles m_cert;
    std::unique_ptr<testsrv::TestServer> m_server;
    std::unique_ptr<Child> m_synccon;
    std::unique_ptr<OutputCollector> m_output;
    std::string m_clientId;
};

// The server blocks the login, or blocks it and wipes the folders: one line
// names the server, the account and what happened; synccon ends with the
// status of that case instead of running on idle.
TEST_F(SyncconRemote, ABlockedLoginOrAWipeIsToldAndEndsSynccon) {
    struct Case {
        std::string command;
        std::string prefix;
        std::string says;
        int status;
    };
    const std::vector<Case> cases = {
        {BLOCK_COMMAND, "Login blocked: ", "blocked this client from signing in as alice", 2},
        {WIPE_COMMAND, "Remote wipe: ", "had the sync folders and offline folders of alice removed", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        TearDown();
        if (Poco::File(homeFolder()).exists())
            Poco::File(homeFolder()).remove(true);
        Poco::File(homeFolder()).createDirectories();
        startServer();
        ASSERT_NO_FATAL_FAILURE(firstRun());
        const std::string kept = myFiles("kept.txt");
        std::ofstream(kept) << "made here";
        queue(c.command);

        startSynccon();
        ASSERT_TRUE(m_output->waitForLines(c.prefix)) << m_output->text();
        EXPECT_EQ(c.status, exitStatus()) << m_output->text();
        const std::vector<std::string> lines = m_output->linesStartingWith(c.prefix);
        ASSERT_EQ(1u, lines.size()) << m_output->text();
        EXPECT_TRUE(contains(lines[0], c.says)) << lines[0];
        EXPECT_TRUE(contains(lines[0], m_server->baseUrl())) << lines[0];
        EXPECT_TRUE(contains(lines[0], "synccon ends.")) << lines[0];
        // The command was carried out: the file is no longer where it was.
        EXPECT_FALSE(Poco::File(kept).exists());
    }
}

// A configuration pushed while central management is allowed: one line
// names each setting it changed, those of the hold of large deletes
// explained; the settings file holds them and synccon goes on.
TEST_F(SyncconRemote, APushedConfigurationNamesWhatItChanged) {
    startServer();
    writeSettings(true);
    ASSERT_NO_FATAL_FAILURE(firstRun());
    queue(CONFIG_COMMAND, "<xml><tessary><syncfrequency>45</syncfrequency><deleteapprovalpct>50</deleteapprovalpct>"
                          "<skipdeleteapproval>1</skipdeleteapproval>"
                          "<syncfolderlocation>/elsewhere</syncfolderlocation></tessary></xml>");

    startSynccon();
    const std::string prefix = "Configuration applied: the server changed ";
    ASSERT_TRUE(m_output->waitForLines(prefix)) << m_output->text();
    ASSERT_TRUE(m_output->waitForLines(STARTING_SYNC)) << m_output->text();
    const std::vector<std::string> lines = m_output->linesStartingWith(prefix);
    ASSERT_EQ(1u, lines.size()) << m_output->text();
    EXPECT_EQ(prefix +
                  "syncfrequency \"45\", deleteapprovalpct \"50\" (deletes and changes of 50% or more of the synced "
                  "files wait for approval), skipdeleteapproval \"1\" (large deletes and changes are no longer held "
                  "for approval).",
              lines[0]);
    EXPECT_TRUE(m_synccon->running());
    // The setting this client does not apply is told, once.
    EXPECT_EQ(std::vector<std::string>{Orvane::Sync::configIgnoredNotice({{"syncfolderlocation", "/elsewhere"}})},
              m_output->linesStartingWith(Orvane::Sync::CONFIG_IGNORED_NOTICE))
        << m_output->text();
    VariantRow settings;
    ASSERT_TRUE(settings.read(homeFolder() + "/syncclientconfig.xml"));
    EXPECT_TRUE(settings["skipdeleteapproval"].getBool());
}

// A command this client does not carry out (a configuration while central
// management is off; a block over plain http, which anyone on the path could
// forge) is told in one line, and synccon goes on syncing.
TEST_F(SyncconRemote, ARefusedCommandIsToldAndSyncconGoesOn) {
    struct Case {
        std::string what;
        bool https;
        std::string command;
        std::string payload;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"a configuration while central management is off", true, CONFIG_COMMAND,
         "<xml><tessary><syncfrequency>45</syncfrequency></tessary></xml>",
         "Remote command refused: Failed setting remote policy because central management is disabled."},
        {"a block over plain http", false, BLOCK_COMMAND, "",
         "Remote command refused: A remote management command (10002) was not carried out because the server is "
         "not reached over https."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        if (Poco::File(homeFolder()).exists())
            Poco::File(homeFolder()).remove(true);
        Poco::File(homeFolder()).createDirectories();
        startServer(c.https);
        writeSettings(false);
        ASSERT_NO_FATAL_FAILURE(firstRun());
        queue(c.command, c.payload);

        startSynccon();
        ASSERT_TRUE(m_output->waitForLines("Remote command refused: ")) << m_output->text();
        EXPECT_EQ(std::vector<std::string>{c.line}, m_output->linesStartingWith("Remote command refused: "));
        // Nothing was applied; synccon still syncs what the account holds.
        EXPECT_EQ(0u, m_output->count("Configuration applied: ") + m_output->count("Login blocked: "));
        std::ofstream(myFiles("after.txt")) << "made after the refusal";
        EXPECT_TRUE(waitFor([&] { return m_server->exists("/alice/after.txt"); }));
        EXPECT_TRUE(m_synccon->running());
    }
}

// A start with another account than the one whose files the sync folder
// holds (the data folder removed, as the account-change warning advises):
// the old files are moved aside and one line says where.
TEST_F(SyncconRemote, AStartThatMovesTheOldAccountsFolderAsideSaysWhere) {
    startServer();
    ASSERT_NO_FATAL_FAILURE(firstRun());
    std::ofstream(myFiles("alice.txt")) << "alice's file";
    Poco::File(dataFolder()).remove(true);
    writeConfig(accountConfig(m_server->baseUrl(), "bob"));

    startSynccon();
    ASSERT_TRUE(m_output->waitForLines(STARTING_SYNC)) << m_output->text();
    const std::string prefix = "The files of the previous account were kept in ";
    const std::vector<std::string> lines = m_output->linesStartingWith(prefix);
    ASSERT_EQ(1u, lines.size()) << m_output->text();
    const std::string kept = lines[0].substr(prefix.size());
    EXPECT_EQ(0u, kept.rfind(syncFolder() + ".alice-", 0)) << kept;
    EXPECT_EQ("alice's file", TempFolder::slurp(kept + "/My Files/alice.txt"));
    EXPECT_TRUE(m_synccon->running());
}
