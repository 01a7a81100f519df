// Downloads from an HTTPS server: a redirect may not continue over plain
// HTTP; a kept connection carries a run of downloads and is replaced once
// the server closed it.
#include "DownloadHelpers.h"

#include "CVKeptSession.h"
#include "TestPki.h"
#include "common/TrustedTls.h"



namespace {

// An HTTPS server with the download routes, whose CA the client trusts
// ("clientca.pem" in the working directory, as beside a program).
class HttpsDownloadTest : public ::testing::Test {
protected:
    // The order matters: the certificates and the client's trust file must exist before client TLS
    // is set up, and that must be done before a connector opens a connection. The plain server
    // comes last because it uses the data directory of the HTTPS one.
    void SetUp() override {
        m_pkiDir = std::make_unique<testsrv::TempDir>("dlpki");
        testsrv::TestPki pki(m_pkiDir->path());
        const testsrv::CertFiles ca = pki.createCA("testca");
        const testsrv::CertFiles serverCert = pki.issueServerCert(ca, "server");
        // Kept so that a test can start another HTTPS server with the same certificate, which the
        // client already trusts.
        m_serverCert = serverCert;
        testfiles::writeClientTrust(pki, ca, m_pkiDir->path());
        testfiles::initClientTls(m_pkiDir->path(), "VERIFY_STRICT", "TLSV1_2_CLIENT_USE");
        m_workDir = std::make_unique<testsrv::TempDir>("dlwd");

        m_https = std::make_unique<testsrv::TestServer>(testfiles::httpsOptions(serverCert));
        m_https->addAccount("alice", "secret");
        m_session = m_https->createSession("alice");

        testsrv::ServerOptions plain;
        // The plain server could really deliver the file. A refused redirect therefore shows that
        // the client stopped, not that there was nothing to fetch.
        plain.dataDir = m_https->dataDir();
        plain.defaultRoutes = false;
        m_plain = std::make_unique<testsrv::TestServer>(plain);
        m_plain->route("/core/downloadfile", testsrv::downloadFileHandler(false));
    }

    // The plain server goes first, since it works in the data directory of the HTTPS server.
    void TearDown() override {
        m_plain.reset();
        m_https.reset();
    }

    // Each call builds a new connector with the same session cookie, so no state passes from one
    // call to the next.
    std::unique_ptr<Cirvault::CVConnector> signedIn() {
        return std::make_unique<Cirvault::CVConnector>(
            conntest::settingsFor(m_https->baseUrl()), false, "Tessary",
            conntest::cookies({{testsrv::TestServer::SESSION_COOKIE, m_session}}));
    }

    // Declared before the servers, so the directories are destroyed after them.
    std::unique_ptr<testsrv::TempDir> m_pkiDir;
    std::unique_ptr<testsrv::TempDir> m_workDir;
    std::unique_ptr<testsrv::TestServer> m_https;
    std::unique_ptr<testsrv::TestServer> m_plain;
    std::string m_session;
    testsrv::CertFiles m_serverCert;
};

TEST_F(HttpsDownloadTest, DownloadsOverTls) {
    // 2 MiB and 3 bytes, 2097155 in all: the content takes many reads, and the last one is not a
    // full block.
    const std::string content = dltest::randomBytes(2 * 1024 * 1024 + 3);
    m_https->writeFile("/alice/f.bin", content);
    std::string error;
    const std::string target = m_workDir->file("f.bin");
    ASSERT_TRUE(signedIn()->downloadFile("/alice/f.bin", "f.bin", target, error)) << error;
    EXPECT_TRUE(dltest::readLocal(target) == content);
}

TEST_F(HttpsDownloadTest, RedirectToPlainHttpIsRefused) {
    m_https->writeFile("/alice/f.bin", "secret bytes");
    m_https->setFault("/core/downloadfile", testsrv::Fault::redirect(m_plain->baseUrl()));
    std::string error;
    Poco::Int32 status = 0;
    const std::string target = m_workDir->file("f.bin");
    // The caller still gets the 302 through status, although the error text speaks of the refused
    // target.
    EXPECT_FALSE(signedIn()->downloadFile("/alice/f.bin", "f.bin", target, error, "", nullptr, -1, -1, &status));
    EXPECT_EQ(302, status);
    EXPECT_EQ("Failed: Redirect from https to an insecure location refused", error);
    // The refusal has to come before any request is sent, because even the request line would
    // reveal the path. A count of 0 proves that, which the error text alone would not.
    EXPECT_EQ(0u, m_plain->requestCount()) << "nothing goes out in the clear";
    EXPECT_FALSE(dltest::localExists(target));

    // getRange refuses it as well.
    std::vector<char> memory(5);
    char* buffer = memory.data();
    error.clear();
    EXPECT_FALSE(signedIn()->getRange("/alice/f.bin", "f.bin", &buffer, error, "", nullptr, 0, 5));
    EXPECT_EQ("Failed: Redirect from https to an insecure location refused", error);
    EXPECT_EQ(0u, m_plain->requestCount());
}

TEST_F(HttpsDownloadTest, AKeptConnectionCarriesARunOfDownloadsAndIsReplacedOnceClosed) {
    std::vector<std::string> contents;
    // Sizes 5000 to 5003, each with its own seed, so a file left by another download cannot pass
    // for the right one.
    for (int i = 0; i < 4; ++i)
        contents.push_back(dltest::randomBytes(5000 + i, static_cast<unsigned>(i)));
    // Stores file i on the given server, downloads it over the kept session and returns true only
    // if the local bytes match. The file is written here because the closing server below has a
    // store of its own.
    auto fetch = [&](testsrv::TestServer& server, Cirvault::CVConnector& connector, Cirvault::CVKeptSession& kept,
                     int i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        server.writeFile("/alice/" + name, contents[static_cast<std::size_t>(i)]);
        std::string error;
        const bool ok = connector.downloadFile("/alice/" + name, name, m_workDir->file(name), error, "sync", nullptr,
                                               -1, -1, nullptr, -1, &kept);
        EXPECT_TRUE(ok) << error;
        return ok && dltest::readLocal(m_workDir->file(name)) == contents[static_cast<std::size_t>(i)];
    };

    // One connection, one handshake, for a run of downloads.
    {
        auto connector = signedIn();
        Cirvault::CVKeptSession kept;
        // Connections are counted from here, so the check covers only those opened by the three
        // downloads.
        const int before = m_https->connectionCount();
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(fetch(*m_https, *connector, kept, i)) << i;
        // More than 1 would mean that a download opened its own connection instead of using the
        // kept one.
        EXPECT_EQ(1, m_https->connectionCount() - before);
    }

    // A server that closes a connection idle for 50 ms: the next download
    // goes out on a new connection and succeeds.
    testsrv::ServerOptions options = testfiles::httpsOptions(m_serverCert);
    options.keepAliveTimeoutMs = 50;
    testsrv::TestServer closing(options);
    closing.addAccount("alice", "secret");
    Cirvault::CVConnector connector(conntest::settingsFor(closing.baseUrl()), false, "Tessary",
                                    conntest::cookies({{testsrv::TestServer::SESSION_COOKIE,
                                                        closing.createSession("alice")}}));
    Cirvault::CVKeptSession kept;
    EXPECT_TRUE(fetch(closing, connector, kept, 0));
    // Waits until the server has really closed the connection. A fixed sleep could end too early,
    // and the next download would then just reuse the open connection. Two minutes is only the
    // upper limit.
    ASSERT_TRUE(dltest::waitUntil([&] { return closing.openConnectionCount() == 0; }, std::chrono::minutes(2)));
    EXPECT_TRUE(fetch(closing, connector, kept, 3));
    // One connection for each download: the first was closed while idle, the second replaced it.
    EXPECT_EQ(2, closing.connectionCount());
    EXPECT_EQ(2u, closing.requestCount("/core/downloadfile")) << "no request was lost on the closed connection";
}

} // namespace
