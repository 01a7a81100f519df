// The update check against the test server's manifest over TLS: which
// versions count as newer, which record counts, what is requested, and which
// addresses and download links are refused.
#include "UpdateCheck.h"

#include "FSAppRunner.h"
#include "RoutesUpdate.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TestServer.h"
#include "common/TrustedTls.h"

#include <gtest/gtest.h>

#include <Poco/String.h>

#include <memory>

namespace {

// Has to equal the build's own SYNC_BUILD_VERSION, which the first test asserts. When the build
// version moves, this string and the version cases around it have to move with it.
const std::string RUNNING = "21.3.0.7484";
const std::string LINK = "https://downloads.example/sync-21.4.deb";

// A manifest server over https whose certificate the client's CA signed
// ("clientca.pem" in the working directory when TLS is set up), and the
// client's TLS set-up with the verification mode of the test.
class UpdateCheckTest : public testing::Test {
protected:
    // The order matters: the certificate folder comes first because everything else is written
    // into it, and the client's trust files must be there before setUpTls() reads that folder.
    // Only "testca" is handed to writeClientTrust(), so m_cert has an issuer the client knows,
    // while m_rogue comes from a second CA that is not passed on.
    void SetUp() override {
        m_pki = std::make_unique<testsrv::TempDir>("pki");
        testsrv::TestPki pki(m_pki->path());
        const testsrv::CertFiles ca = pki.createCA("testca");
        m_cert = pki.issueServerCert(ca, "server");
        testfiles::writeClientTrust(pki, ca, m_pki->path());
        const testsrv::CertFiles other = pki.createCA("otherca");
        m_rogue = pki.issueServerCert(other, "rogue");
        setUpTls("VERIFY_STRICT");
        m_server = std::make_unique<testsrv::TestServer>(testfiles::httpsOptions(m_cert));
    }

    // May be called again after SetUp(): the certificate test uses this to switch from strict
    // verification to none against the same trust folder.
    void setUpTls(const std::string& verify) { testfiles::initClientTls(m_pki->path(), verify); }

    std::string manifestUrl(const testsrv::TestServer& server) const {
        return server.baseUrl() + testsrv::UPDATE_MANIFEST_PATH;
    }

    // Runs one check as version RUNNING, with a record list that holds a single empty record. The
    // tests read the outcome from the result's newer and link.
    UpdateCheckResult check(const std::string& address) {
        return checkUpdateManifest(address, RecordList{std::make_shared<RecordMap>()}, RUNNING);
    }

    // Declared before the server so that it is destroyed after it: members go in reverse order,
    // and the folder with the certificate files outlives the server using them.
    std::unique_ptr<testsrv::TempDir> m_pki;
    testsrv::CertFiles m_cert, m_rogue;
    std::unique_ptr<testsrv::TestServer> m_server;
};

TEST_F(UpdateCheckTest, NewerOnlyForAHigherFourFieldVersion) {
    ASSERT_EQ(RUNNING, Orvane::Sync::SYNC_BUILD_VERSION);
    struct Case {
        std::string version;
        bool newer;
    };
    const Case cases[] = {
        {"21.3.0.7484", false}, {"21.3.0.7485", true}, {"21.4.0.0", true},     {"21.3.0.7483", false},
        {"21.3", false},        {"22.0.0.0.1", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        testsrv::setUpdateManifest(*m_server, {{{"version", c.version}, {"linuxurl", LINK}}});
        const UpdateCheckResult r = check(manifestUrl(*m_server));
        EXPECT_EQ(c.newer, r.newer);
        // The link comes back only together with newer; otherwise it must be empty, even though
        // the manifest carried one.
        EXPECT_EQ(c.newer ? LINK : "", r.link);
    }
}

TEST_F(UpdateCheckTest, TheFirstInfoCountsAndOnlyThePathIsRequested) {
    testsrv::setUpdateManifest(*m_server, {{{"version", "21.0.0.0"}, {"linuxurl", LINK + "?old"}},
                                           {{"version", "99.0.0.0"}, {"linuxurl", LINK}}});
    EXPECT_FALSE(check(manifestUrl(*m_server) + "?os=linux&v=1").newer);
    testsrv::setUpdateManifest(*m_server, {{{"version", "99.0.0.0"}, {"linuxurl", LINK}},
                                           {{"version", "21.0.0.0"}, {"linuxurl", LINK + "?old"}}});
    const UpdateCheckResult r = check(manifestUrl(*m_server) + "?os=linux&v=1");
    EXPECT_TRUE(r.newer);
    EXPECT_EQ(LINK, r.link);

    const auto sent = m_server->journalFor(testsrv::UPDATE_MANIFEST_PATH);
    ASSERT_EQ(2u, sent.size());
    for (const auto& request : sent) {
        // Both checks were given an address ending in "?os=linux&v=1"; equality with the bare path
        // proves that the query was dropped before sending.
        EXPECT_EQ(testsrv::UPDATE_MANIFEST_PATH, request.target);
        EXPECT_TRUE(request.secure);
        // Header names are case-insensitive in HTTP, hence the lower-casing before the comparison.
        for (const auto& header : request.headers)
            EXPECT_NE("cookie", Poco::toLower(header.first));
    }
}

TEST_F(UpdateCheckTest, AddressesAndLinksThatAreNotHttpsAreRefused) {
    // The address: https in any case; anything else is not even asked.
    struct AddressCase {
        std::string address;
        bool allowed;
    };
    // Host and port without the scheme, so that each case can put another scheme in front of the
    // same live server. A refusal then comes from the address and not from an unreachable host.
    const std::string authority = m_server->baseUrl().substr(std::string("https://").size());
    const AddressCase addresses[] = {
        {"https://" + authority + testsrv::UPDATE_MANIFEST_PATH, true},
        {"HTTPS://" + authority + testsrv::UPDATE_MANIFEST_PATH, true},
        {"http://" + authority + testsrv::UPDATE_MANIFEST_PATH, false},
        {"file:///etc/passwd", false},
        {"ftp://" + authority + testsrv::UPDATE_MANIFEST_PATH, false},
        {"https://", false},
        {"", false},
    };
    testsrv::setUpdateManifest(*m_server, {{{"version", "99.0.0.0"}, {"linuxurl", LINK}}});
    for (const auto& c : addresses) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(c.allowed, updateManifestAddressAllowed(c.address));
        // Emptied each round so that the count below covers this address only: one request when
        // allowed, none when refused.
        m_server->clearJournal();
        EXPECT_EQ(c.allowed, check(c.address).newer);
        EXPECT_EQ(c.allowed ? 1u : 0u, m_server->journalFor(testsrv::UPDATE_MANIFEST_PATH).size());
    }

    // The download link of a newer version: offered only when https.
    struct LinkCase {
        std::string link;
        bool offered;
    };
    const LinkCase links[] = {
        {LINK, true},
        {"HTTPS://downloads.example/x.deb", true},
        {"http://downloads.example/x.deb", false},
        {"file:///tmp/x.deb", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : links) {
        SCOPED_TRACE(c.link);
        testsrv::setUpdateManifest(*m_server, {{{"version", "99.0.0.0"}, {"linuxurl", c.link}}});
        const UpdateCheckResult r = check(manifestUrl(*m_server));
        EXPECT_EQ(c.offered, r.newer);
        EXPECT_EQ(c.offered ? c.link : "", r.link);
    }
}

TEST_F(UpdateCheckTest, CertificatesAreCheckedEvenWhenTheUserTurnedVerificationOff) {
    setUpTls("VERIFY_NONE");
    // Differs from the fixture's server only in its certificate's issuer. Its manifest offers a
    // newer version, so accepting the connection would turn the result true.
    testsrv::TestServer rogue(testfiles::httpsOptions(m_rogue));
    testsrv::setUpdateManifest(rogue, {{{"version", "99.0.0.0"}, {"linuxurl", LINK}}});
    EXPECT_FALSE(check(manifestUrl(rogue)).newer);
    // The genuine server still answers.
    testsrv::setUpdateManifest(*m_server, {{{"version", "99.0.0.0"}, {"linuxurl", LINK}}});
    EXPECT_TRUE(check(manifestUrl(*m_server)).newer);
}

TEST_F(UpdateCheckTest, NoManifestBadStatusOrNoServerGiveFalse) {
    // No manifest set: 404.
    EXPECT_FALSE(check(manifestUrl(*m_server)).newer);
    // A manifest without "info".
    testsrv::updateModel(*m_server)->with([](testsrv::UpdateData& d) {
        // Stays set for the next step as well, which replaces only the body.
        d.set = true;
        d.body = "<infos></infos>";
    });
    EXPECT_FALSE(check(manifestUrl(*m_server)).newer);
    // Not XML.
    testsrv::updateModel(*m_server)->with([](testsrv::UpdateData& d) { d.body = "<infos><info>"; });
    EXPECT_FALSE(check(manifestUrl(*m_server)).newer);
    // No server.
    const std::string address = manifestUrl(*m_server);
    // The address was copied beforehand because manifestUrl() needs a live server object.
    m_server.reset();
    EXPECT_FALSE(check(address).newer);
}

} // namespace
