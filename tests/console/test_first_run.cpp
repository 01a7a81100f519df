// The console's first-run sign-in in process, against the test server: how
// the account is stored, the policy values taken from the server status,
// and the server kind query over the URL's own scheme.
#include "EngineTestSupport.h"
#include "RecordingFrontEnd.h"
#include "SyncconSignIn.h"
#include "SyncconStartup.h"

#include "CVConnector.h"
#include "LogCapture.h"
#include "RoutesSignIn.h"
#include "ShareModel.h"
#include "TestPki.h"
#include "TestServer.h"
#include "XmlReply.h"
#include "common/TextFiles.h"
#include "common/TrustedTls.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sstream>


using Orvane::Data::VariantRow;
using enginetest::EngineFixture;

class FirstRun : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        synccon::setConsoleGlobals();
        m_server = std::make_unique<testsrv::TestServer>();
        m_server->addAccount("alice", "secret");
        m_engine = construct(true);
    }
    void TearDown() override {
        m_engine.reset();
        m_server.reset();
        EngineFixture::TearDown();
    }

    // Runs the first-run sign-in with the account; answers what it printed.
    std::string signIn(const std::string& account, bool expected = true, int retrySeconds = 0) {
        VariantRow config;
        config["url"] = m_server->baseUrl();
        config["account"] = account;
        config["password"] = "secret";
        RecordList settings = m_engine->getSettings();
        std::ostringstream out;
        EXPECT_EQ(expected, synccon::firstRunSignIn(*m_engine, settings, config, out, retrySeconds)) << out.str();
        return out.str();
    }

    // The status record answers these fields (and the session's profile).
    void statusFields(testsrv::Fields fields) {
        m_server->route("/core/getsystemstatus", [fields](testsrv::TestServer&, const testsrv::Request& request,
                                                          testsrv::Response& r) {
            testsrv::Fields all = fields;
            all.emplace_back("currentprofile", request.user);
            r.body = testsrv::recordsXml("systemstatus", "status", {all});
        });
    }

    std::string config(const std::string& name) { return m_engine->m_syncDB->getConfigValue("config", name, "-"); }

    std::unique_ptr<testsrv::TestServer> m_server;
    std::unique_ptr<Orvane::Sync::FSAppRunner> m_engine;
};

TEST_F(FirstRun, CapitalLettersAreStoredInLowerCase) {
    EXPECT_EQ("Sync Setup Complete...\n", signIn("Alice"));
    EXPECT_EQ("alice", m_engine->getProfileName());
    EXPECT_EQ(m_server->baseUrl(), m_engine->getServerURL());
    EXPECT_EQ("ORVANE_CLOUD", config("os"));
    EXPECT_EQ("0", config("disablesync"));
    EXPECT_EQ("secret", m_engine->getSettings()[0]->get("password"));
}

TEST_F(FirstRun, AnEmailAccountIsStoredAsTheServersProfile) {
    m_server->addAccount("alice@example.test", "secret");
    m_server->route("/core/getsystemstatus",
                    [](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& r) {
                        r.body = testsrv::recordsXml("systemstatus", "status",
                                                     {{{"OS", "ORVANE_CLOUD"}, {"currentprofile", "alice"}}});
                    });
    signIn("Alice@Example.test");
    EXPECT_EQ("alice", m_engine->getProfileName());
    // It signed in as written, lower-cased.
    const auto signIns = m_server->journalFor("/core/loginguest");
    ASSERT_FALSE(signIns.empty());
    EXPECT_NE(std::string::npos, signIns[0].body.find("alice%40example.test")) << signIns[0].body;
}

// With "rmclevel" the two policy values are taken; a network folder name
// that is not one folder name is not.
TEST_F(FirstRun, PolicyValuesComeWithRmcLevelOnly) {
    struct Case {
        testsrv::Fields status;
        std::string disableMyFiles;
        std::string networkFolderName;
    };
    const std::vector<Case> cases = {
        {{{"OS", "ORVANE_CLOUD"}, {"disablemyfiles", "1"}, {"networkfoldername", "NAS"}}, "0", "Network Folders"},
        {{{"OS", "ORVANE_CLOUD"}, {"rmclevel", "1"}, {"disablemyfiles", "1"}, {"networkfoldername", "NAS"}},
         "1", "NAS"},
        {{{"OS", "ORVANE_CLOUD"}, {"rmclevel", ""}}, "0", "Network Folders"},
        {{{"OS", "ORVANE_CLOUD"}, {"rmclevel", "1"}, {"networkfoldername", "../x"}}, "0", "Network Folders"},
        {{{"OS", "ORVANE_CLOUD"}, {"rmclevel", "1"}, {"networkfoldername", "a/b"}}, "0", "Network Folders"},
        {{{"OS", "ORVANE_CLOUD"}, {"rmclevel", "1"}, {"networkfoldername", ".."}}, "0", "Network Folders"},
    };
    for (const Case& c : cases) {
        m_engine.reset();
        Poco::File(dataFolder()).remove(true);
        m_engine = construct(true);
        statusFields(c.status);
        signIn("alice");
        EXPECT_EQ(c.disableMyFiles, m_engine->getSettings()[0]->get("disablemyfiles"));
        EXPECT_EQ(c.networkFolderName, m_engine->getNetworkFolderName());
    }
}

TEST_F(FirstRun, APluginNamedSyncInCapitalsDoesNotCount) {
    testsrv::shareModel(*m_server)->with([](testsrv::ShareData& d) { d.plugins = {{{"name", "Sync"}}}; });
    EXPECT_EQ("Failed to connect to Cirvault Server. Verify that the sync app is installed on the server\n",
              signIn("alice", false));
    EXPECT_EQ("", m_engine->getProfileName());
}

// A network fault on any request of the first sign-in is ridden out as at
// later starts: told once, naming the fault (not the server's sync app),
// then tried again until the server answers; an answer that refuses is not
// tried again.
TEST_F(FirstRun, ANetworkFaultIsToldOnceAndTriedAgain) {
    struct Case {
        const char* path;
        testsrv::Fault fault;
        int times;
        bool signedIn;
    };
    const std::vector<Case> cases = {
        {"/core/loginguest", testsrv::Fault::dropped(), 1, true},
        {"/core/getsystemstatus", testsrv::Fault::dropped(), 1, true},
        {"/core/getpluginlaunchlist", testsrv::Fault::dropped(), 1, true},
        {"/core/getpluginlaunchlist", testsrv::Fault::dropped(), 3, true},
        // An answer is no network fault: it ends the first run at once (a
        // second try would find the server well again).
        {"/core/getpluginlaunchlist", testsrv::Fault::withStatus(500), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " x" + std::to_string(c.times));
        m_engine.reset();
        Poco::File(dataFolder()).remove(true);
        m_engine = construct(true);
        testsrv::Fault fault = c.fault;
        fault.times = c.times;
        m_server->setFault(c.path, fault);
        const std::string out = signIn("alice", c.signedIn);
        m_server->clearFaults();
        const std::vector<std::string> lines = testfiles::lines(out);
        EXPECT_EQ(std::string::npos, out.find("Verify that the sync app")) << out;
        if (!c.signedIn) {
            EXPECT_EQ(1u, lines.size()) << out;
            EXPECT_EQ(std::string::npos, out.find("Server not reached")) << out;
            EXPECT_EQ("", m_engine->getProfileName());
            continue;
        }
        ASSERT_EQ(3u, lines.size()) << out;
        const std::string told = "Server not reached: " + m_server->baseUrl() + " (";
        EXPECT_EQ(told, lines[0].substr(0, told.size())) << out;
        EXPECT_GT(lines[0].size(), told.size() + std::string(") . The first sign-in is tried again every 0 s.").size())
            << "the fault is named: " << out;
        EXPECT_EQ("Server reached again: " + m_server->baseUrl() + ".", lines[1]);
        EXPECT_EQ("Sync Setup Complete...", lines[2]);
        EXPECT_EQ("alice", m_engine->getProfileName());
    }
}

// The server kind query goes over HTTPS for an https account, with the
// process's TLS context; without a session it sends nothing.
TEST(BackendOS, UsesTheUrlsSchemeAndTheSession) {
    testsrv::TempDir pkiDir("pki");
    testsrv::TestPki pki(pkiDir.path());
    const testsrv::CertFiles ca = pki.createCA("testca");
    const testsrv::CertFiles serverCert = pki.issueServerCert(ca, "server");
    testfiles::writeClientTrust(pki, ca, pkiDir.path());
    testfiles::initClientTls(pkiDir.path());
    testsrv::TestServer server(testfiles::httpsOptions(serverCert));
    server.addAccount("alice", "secret");

    RecordPtr record = Cirvault::makeRecord();
    record->set("url", server.baseUrl());
    record->set("profile", "alice");
    record->set("password", "secret");
    Cirvault::CVConnector connector(RecordList{record}, false, "Cloud Connector");
    EXPECT_EQ("", synccon::getBackendOS(connector));
    EXPECT_EQ(0u, server.journalFor("/core/getsystemstatus").size());

    ASSERT_TRUE(connector.Authenticate(true, false));
    EXPECT_EQ("ORVANE_CLOUD", synccon::getBackendOS(connector));
    const auto sent = server.journalFor("/core/getsystemstatus");
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(sent[0].secure);
    EXPECT_NE(std::string::npos, sent[0].header("Cookie").find("orvane-session")) << sent[0].header("Cookie");
}
