// TLS set-up of the connector and its TLS callbacks, against HTTPS test
// servers whose certificates are made for each test.
#include "common/EventLimit.h"
#include "ConnectorHelpers.h"

#include "CVConnectorNetwork.h"
#include "LogCapture.h"
#include "TestPki.h"
#include "TestServer.h"
#include "common/TrustedTls.h"

#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/VerificationErrorArgs.h>
#include <Poco/Net/X509Certificate.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

using Cirvault::CVConnector;
using Cirvault::TlsSetUp;
using Cirvault::lastTlsSetUp;
using Cirvault::missingTlsFiles;
using Cirvault::CVReply;
using Cirvault::CVRequest;
using testsrv::CertFiles;
using testsrv::TestServer;

namespace {

// Runs CVConnector against HTTPS servers on this machine and checks which certificates it accepts,
// what it logs and how its TLS callbacks answer. The fixture issues certificates, then moves into
// a folder with the client's trust files, because initSSL looks for them in the working directory.
// A test that sends requests calls initSSL first, then starts a server and sends through getEcho,
// comparing the reply with the server's journal and the captured log. The TLS settings sit in
// Poco's process-wide SSLManager, so a set-up stays in force until the next initSSL call.
const std::string WARNING_TEXT = "initSSL : Server certificates are not verified (VERIFY_NONE)";

// Certificates: "testca" signs the good server, "otherca" a rogue one. The
// working directory is a temporary folder holding the client's
// "clientca.pem" (the test CA) and "clientcert.pem", as beside a program.
class TlsTest : public ::testing::Test {
protected:
    // Only m_ca is written to the client's folder. m_good therefore chains to a trusted CA, while
    // m_rogue is just as well formed but chains to one the client has never seen.
    void SetUp() override {
        m_pkiDir = std::make_unique<testsrv::TempDir>("pki");
        testsrv::TestPki pki(m_pkiDir->path());
        m_ca = pki.createCA("testca");
        m_good = pki.issueServerCert(m_ca, "server");
        const CertFiles other = pki.createCA("otherca");
        m_rogue = pki.issueServerCert(other, "rogue");

        m_workDir = std::make_unique<testsrv::TempDir>("tlswd");
        testfiles::writeClientTrust(pki, m_ca, m_workDir->path());
        // Must be read before chdir. If the set-up stops earlier, the string stays empty and
        // TearDown knows there is no folder to go back to.
        m_oldCwd = Poco::Path::current();
        ASSERT_EQ(0, chdir(m_workDir->path().c_str()));
    }

    void TearDown() override {
        // Servers go first, while the folder with their certificate files still exists. The
        // folders are released only with the fixture, after the process has moved back out of the
        // working one.
        m_servers.clear();
        if (!m_oldCwd.empty()) {
            EXPECT_EQ(0, chdir(m_oldCwd.c_str()));
        }
    }

    TestServer& httpsServer(const CertFiles& cert) {
        // Held by pointer so that the returned reference stays valid when a later call makes the
        // vector grow.
        m_servers.push_back(std::make_unique<TestServer>(testfiles::httpsOptions(cert)));
        conntest::commandRoute(*m_servers.back(), "/core/echo");
        return *m_servers.back();
    }

    static bool getEcho(const std::string& url, CVReply& reply) {
        // A new connector for each call, so no call can reuse a connection that an earlier one
        // opened. The agent name and cookie given here are what the journal checks look for.
        CVConnector connector(conntest::settingsFor(url), false, "Tessary",
                              conntest::cookies({{"orvane-session", "s-1"}}));
        CVRequest request = CVRequest::get("echo", "/core/echo");
        // The limit is in milliseconds and the request's timeout in seconds.
        request.timeoutSeconds = EVENT_LIMIT_MS / 1000;
        return connector.perform(request, reply);
    }

    std::unique_ptr<testsrv::TempDir> m_pkiDir;
    std::unique_ptr<testsrv::TempDir> m_workDir;
    std::string m_oldCwd;
    CertFiles m_ca, m_good, m_rogue;
    // Declared last, so destroyed before the folders above even if TearDown did not clear it.
    std::vector<std::unique_ptr<TestServer>> m_servers;
};

TEST_F(TlsTest, StrictVerificationAcceptsAServerSignedByTheConfiguredCA) {
    testsrv::LogCapture log;
    CVConnector::initSSL("CLIENT_USE", "VERIFY_STRICT");
    EXPECT_EQ(0u, log.count(WARNING_TEXT));
    TestServer& server = httpsServer(m_good);
    CVReply reply;
    ASSERT_TRUE(getEcho(server.baseUrl(), reply)) << reply.error;
    ASSERT_EQ(1u, reply.records.size());
    // The journal shows what arrived over the wire, so agent and cookie are checked from the
    // server's side.
    const auto entries = server.journalFor("/core/echo");
    ASSERT_EQ(1u, entries.size());
    EXPECT_TRUE(entries[0].secure);
    EXPECT_EQ("Tessary", entries[0].header("User-Agent"));
    EXPECT_EQ("orvane-session=s-1", entries[0].header("Cookie"));
}

TEST_F(TlsTest, StrictVerificationRefusesAServerSignedByAnotherCA) {
    CVConnector::initSSL("CLIENT_USE", "VERIFY_STRICT");
    TestServer& rogue = httpsServer(m_rogue);
    // Capture starts after initSSL, so the count below covers the request alone.
    testsrv::LogCapture log;
    CVReply reply;
    EXPECT_FALSE(getEcho(rogue.baseUrl(), reply));
    EXPECT_TRUE(reply.failed);
    EXPECT_FALSE(reply.sent);
    // A TLS failure: no answer of the server came.
    EXPECT_TRUE(reply.networkFault) << reply.errorClass;
    // The client breaks off during the handshake, before any HTTP request is written, so the
    // server has nothing to count.
    EXPECT_EQ(0u, rogue.requestCount());
    EXPECT_EQ(1u, log.count("echo : Caught Exception ", Poco::Message::PRIO_ERROR)) << log.text();
}

TEST_F(TlsTest, AnyVerifySettingOtherThanVerifyNoneIsStrict) {
    // The lower-case "verify_none" shows that the match is case-sensitive: a misspelt setting
    // leaves verification on instead of switching it off.
    for (const std::string& setting : {std::string(""), std::string("VERIFY_RELAXED"), std::string("verify_none")}) {
        CVConnector::initSSL("CLIENT_USE", setting);
        EXPECT_EQ(Poco::Net::Context::VERIFY_STRICT,
                  Poco::Net::SSLManager::instance().defaultClientContext()->verificationMode())
            << setting;
    }
    // The last setting of the loop, "verify_none", is still in force here, so the refusal is also
    // seen on a real connection.
    TestServer& rogue = httpsServer(m_rogue);
    CVReply reply;
    EXPECT_FALSE(getEcho(rogue.baseUrl(), reply));
}

TEST_F(TlsTest, VerifyNoneAcceptsAnyServerAndWarnsOnceAtSetUp) {
    testsrv::LogCapture log;
    CVConnector::initSSL("CLIENT_USE", "VERIFY_NONE");
    EXPECT_EQ(1u, log.count(WARNING_TEXT, Poco::Message::PRIO_WARNING)) << log.text();
    EXPECT_EQ(Poco::Net::Context::VERIFY_NONE,
              Poco::Net::SSLManager::instance().defaultClientContext()->verificationMode());
    TestServer& rogue = httpsServer(m_rogue);
    // Two requests, because a warning logged per request would raise the count below from 1 to 3.
    for (int i = 0; i < 2; ++i) {
        CVReply reply;
        ASSERT_TRUE(getEcho(rogue.baseUrl(), reply)) << reply.error;
    }
    EXPECT_EQ(2u, rogue.requestCount("/core/echo"));
    EXPECT_EQ(1u, log.count(WARNING_TEXT)); // set-up only, not per request
}

TEST_F(TlsTest, UppercaseHttpsSchemeWithPortAndPrefix) {
    CVConnector::initSSL("CLIENT_USE", "VERIFY_STRICT");
    TestServer& server = httpsServer(m_good);
    CVReply reply;
    ASSERT_TRUE(getEcho("HTTPS://127.0.0.1:" + std::to_string(server.port()) + "/some/prefix", reply)) << reply.error;
    const auto entries = server.journal();
    ASSERT_EQ(1u, entries.size());
    // The path of the base URL is dropped: "/some/prefix" plus "/core/echo" is requested as
    // "/core/echo", not "/some/prefix/core/echo".
    EXPECT_EQ("/core/echo", entries[0].target);
    EXPECT_TRUE(entries[0].secure);
}

TEST_F(TlsTest, LevelSelectsTheProtocolFamilyByExactName) {
    // The last two rows are the fallback: a name that matches none exactly, even just by case,
    // ends as TLSV1_CLIENT_USE.
    const std::vector<std::pair<std::string, Poco::Net::Context::Usage>> cases = {
        {"TLSV1_3_CLIENT_USE", Poco::Net::Context::TLSV1_3_CLIENT_USE},
        {"TLSV1_2_CLIENT_USE", Poco::Net::Context::TLSV1_2_CLIENT_USE},
        {"TLSV1_1_CLIENT_USE", Poco::Net::Context::TLSV1_1_CLIENT_USE},
        {"CLIENT_USE", Poco::Net::Context::CLIENT_USE},
        {"client_use", Poco::Net::Context::TLSV1_CLIENT_USE},
        {"", Poco::Net::Context::TLSV1_CLIENT_USE},
    };
    // The final row leaves that fallback level in force, which is why the request after the loop
    // needs a set-up of its own.
    for (const auto& c : cases) {
        CVConnector::initSSL(c.first, "VERIFY_STRICT");
        EXPECT_EQ(c.second, Poco::Net::SSLManager::instance().defaultClientContext()->usage()) << c.first;
    }
    // A modern level talks to the test server.
    CVConnector::initSSL("TLSV1_2_CLIENT_USE", "VERIFY_STRICT");
    TestServer& server = httpsServer(m_good);
    CVReply reply;
    EXPECT_TRUE(getEcho(server.baseUrl(), reply)) << reply.error;
}

// Missing TLS files do not stop the set-up (a plain http server needs
// none), are named with their folder in the log, and without the CA file no
// https server passes the strict check. A file that is there but broken
// still fails the set-up.
TEST_F(TlsTest, MissingTlsFilesAreNamedAndLeaveHttpsUnverifiable) {
    EXPECT_TRUE(missingTlsFiles().empty());
    // The working folder, without the "/" Poco ends it with.
    std::string folder = Poco::Path::current();
    folder.pop_back();
    Poco::File("clientca.pem").remove();
    Poco::File("clientcert.pem").remove();
    // The order is part of the check: client certificate first, then CA, the same in the log line
    // and in lastTlsSetUp.
    EXPECT_EQ((std::vector<std::string>{"clientcert.pem", "clientca.pem"}), missingTlsFiles());
    {
        testsrv::LogCapture log;
        EXPECT_NO_THROW(CVConnector::initSSL("CLIENT_USE", "VERIFY_STRICT"));
        EXPECT_TRUE(log.contains("initSSL : TLS files missing from " + folder + ": clientcert.pem, clientca.pem",
                                 Poco::Message::PRIO_WARNING));
    }
    const TlsSetUp setUp = lastTlsSetUp();
    EXPECT_EQ((std::vector<std::string>{"clientcert.pem", "clientca.pem"}), setUp.missing);
    EXPECT_EQ(folder, setUp.folder);
    // This certificate would pass with the CA file present, so the missing file is the only reason
    // for the refusal.
    TestServer& server = httpsServer(m_good);
    CVReply reply;
    EXPECT_FALSE(getEcho(server.baseUrl(), reply));
    EXPECT_TRUE(server.journalFor("/core/echo").empty());

    {
        // The block closes the stream, so the text is on disk before initSSL reads it.
        // clientcert.pem is still missing, which did not throw above, so the broken CA file must
        // be the cause.
        std::ofstream broken("clientca.pem");
        broken << "not a certificate";
    }
    EXPECT_THROW(CVConnector::initSSL("CLIENT_USE", "VERIFY_STRICT"), Poco::Exception);
}

// ---- The passphrase handler ----

TEST_F(TlsTest, PassphraseComesFromTheSettingsRecordWithTheOldValueAsDefault) {
    RecordPtr settings = Cirvault::makeRecord();
    Cirvault::CVConnectorClientPrivateKeyResponseHandler handler(true, settings);
    // Filled beforehand to show that the handler overwrites the text instead of keeping or
    // extending it.
    std::string passphrase = "previous text";
    handler.onPrivateKeyRequested(nullptr, passphrase);
    EXPECT_EQ("galvex", passphrase);

    // Set after the handler was built: it shares the record and looks the value up on each call.
    settings->set(Cirvault::SSL_KEY_PASSPHRASE_KEY, "hunter2");
    handler.onPrivateKeyRequested(nullptr, passphrase);
    EXPECT_EQ("hunter2", passphrase);

    // With no record the default is used again, replacing the "hunter2" left from the call before.
    Cirvault::CVConnectorClientPrivateKeyResponseHandler withoutSettings(true);
    withoutSettings.onPrivateKeyRequested(nullptr, passphrase);
    EXPECT_EQ("galvex", passphrase);
}

// A real encrypted key: loading it asks the installed handler, which answers
// from the settings record.
TEST_F(TlsTest, EncryptedKeyIsUnlockedWithThePassphraseSetting) {
    testsrv::TestPki pki(m_pkiDir->path());
    const CertFiles custom = pki.createEncryptedKeyCert("custom", "hunter2");
    const CertFiles standard = pki.createEncryptedKeyCert("standard", "galvex");
    // Building a context loads the key at once, and Poco then asks the handler installed by
    // initSSL for the passphrase. A wrong answer makes the constructor throw. The context itself
    // is discarded.
    auto loadKey = [](const CertFiles& files) {
        Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, files.key, files.cert,
                                                                 "", Poco::Net::Context::VERIFY_NONE);
    };

    RecordPtr settings = Cirvault::makeRecord({{Cirvault::SSL_KEY_PASSPHRASE_KEY, "hunter2"}});
    CVConnector::initSSL("CLIENT_USE", "VERIFY_STRICT", settings);
    EXPECT_NO_THROW(loadKey(custom));
    EXPECT_THROW(loadKey(standard), Poco::Exception);

    settings->erase(Cirvault::SSL_KEY_PASSPHRASE_KEY); // read at every request
    // The results swap without another initSSL: with the entry gone the handler answers "galvex",
    // which opens the standard key and no longer the custom one.
    EXPECT_NO_THROW(loadKey(standard));
    EXPECT_THROW(loadKey(custom), Poco::Exception);
}

// ---- The certificate handler ----

TEST_F(TlsTest, CertificateHandlerLogsTheErrorAndNeverIgnoresIt) {
    Cirvault::CVConnectorCertificateHandler handler(true);
    Poco::Net::X509Certificate cert(m_rogue.cert);
    Poco::Net::VerificationErrorArgs args(Poco::Net::Context::Ptr(), cert, 0, 20,
                                          "unable to get local issuer certificate");
    // Preset to true so that the check below proves the handler itself sets it to false. Left
    // true, Poco would carry on with the bad certificate.
    args.setIgnoreError(true);
    testsrv::LogCapture log;
    handler.onInvalidCertificate(nullptr, args);
    EXPECT_FALSE(args.getIgnoreError());
    // One line must carry both the reason and the certificate's subject, so that the log tells
    // which server was refused and why.
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);
    EXPECT_NE(std::string::npos, log.lines()[0].text.find("unable to get local issuer certificate"));
    EXPECT_NE(std::string::npos, log.lines()[0].text.find("CN=127.0.0.1"));
}

} // namespace
