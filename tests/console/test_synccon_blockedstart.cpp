// A login block queued for the client while synccon was not running: the
// start collects it before anything syncs, tells it in one line and ends
// synccon with the block's status; it never says that the sync starts.
// synccon as a child process against the test server over https with a
// certificate synccon trusts.
#include "ConsoleTestSupport.h"

#include "RoutesRmc.h"
#include "TestPki.h"
#include "TestServer.h"
#include "Variant.h"
#include "common/TrustedTls.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <string>

using namespace consoletest;

class SyncconBlockedStart : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        Poco::File(m_dir.file("pki")).createDirectories();
        testsrv::TestPki pki(m_dir.file("pki"));
        const testsrv::CertFiles ca = pki.createCA("testca");
        m_cert = pki.issueServerCert(ca, "server");
        testfiles::writeClientTrust(pki, ca, programFolder());
        m_server = std::make_unique<testsrv::TestServer>(testfiles::httpsOptions(m_cert));
        m_server->addAccount("alice", "secret");
    }
    void TearDown() override {
        m_output.reset();
        m_synccon.reset();
        m_server.reset();
    }
    void startSynccon() {
        m_output.reset();
        m_synccon = launch();
        m_output = std::make_unique<OutputCollector>(*m_synccon);
    }

    testsrv::CertFiles m_cert;
    std::unique_ptr<testsrv::TestServer> m_server;
    std::unique_ptr<Child> m_synccon;
    std::unique_ptr<OutputCollector> m_output;
};

TEST_F(SyncconBlockedStart, ABlockCollectedByTheStartEndsItBeforeTheSyncStarts) {
    Orvane::Data::VariantRow settings;
    settings["syncclientlocation"] = "DEFAULT";
    settings["syncfolderlocation"] = "DEFAULT";
    settings["allowcentralmgmt"] = Orvane::Data::VariantField(true);
    ASSERT_TRUE(settings.write(homeFolder() + "/syncclientconfig.xml"));
    writeConfig(accountConfig(m_server->baseUrl()));
    // The first run makes the client's id known to the server.
    startSynccon();
    ASSERT_TRUE(m_output->waitForLines(STARTING_SYNC)) << m_output->text();
    ASSERT_TRUE(waitFor([&] {
        return testsrv::rmcModel(*m_server)->with([](testsrv::RmcData& d) { return !d.polls.empty(); });
    })) << "synccon never asked for commands";
    const std::string clientId =
        testsrv::rmcModel(*m_server)->with([](testsrv::RmcData& d) { return d.polls.back().clientId; });
    ASSERT_FALSE(clientId.empty());
    m_output.reset();
    m_synccon.reset();

    testsrv::rmcModel(*m_server)->with([&](testsrv::RmcData& d) { return d.queue(clientId, "10002", ""); });
    startSynccon();
    ASSERT_TRUE(m_output->waitForEnd()) << m_output->text();
    EXPECT_EQ(2, m_synccon->wait()) << m_output->text();
    EXPECT_EQ(1u, m_output->linesStartingWith("Login blocked: ").size()) << m_output->text();
    EXPECT_TRUE(m_output->linesStartingWith(STARTING_SYNC).empty()) << m_output->text();
}
