// What a failed sign-in with the stored account tells the user (the file
// browser's box): a server that cannot be reached is never reported as
// refused credentials, and refused credentials are never reported as a
// server that cannot be reached. The results come from real sign-ins of the
// browser's listing store against the test server.
#include "SignInMessages.h"

#include "CVDefs.h"
#include "FSBrowserDataStore.h"
#include "FSCustom.h"
#include "RecordList.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TestServer.h"
#include "common/TrustedTls.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace Orvane::Sync;

const char* const STORED_SIGNIN_CREDENTIALS_TEXT = "Failed to Login with credentials, please relogin";
const char* const STORED_SIGNIN_UNREACHABLE_CAPTION = "Server cannot be reached";

class StoredSignInFailure : public testing::Test {
protected:
    void SetUp() override {
        m_savedProduct = Custom::gProductName;
        Custom::gProductName = "Cirvault";
        // Servers of a CA the client trusts, and one of a CA it does not.
        m_pkiFolder = std::make_unique<testsrv::TempDir>("signin-failure-pki");
        testsrv::TestPki pki(m_pkiFolder->path());
        const testsrv::CertFiles trusted = pki.createCA("testca");
        testfiles::writeClientTrust(pki, trusted, m_pkiFolder->path());
        m_rogueCert = pki.issueServerCert(pki.createCA("otherca"), "rogue");
        testfiles::initClientTls(m_pkiFolder->path(), "VERIFY_STRICT");
    }
    void TearDown() override { Custom::gProductName = m_savedProduct; }

    // Signs a fresh listing store in as alice with password at url; the
    // store's result and the box it leads to.
    std::pair<int, SignInFailureBox> signIn(const std::string& url, const std::string& password) {
        RecordList settings{Cirvault::makeRecord({{Cirvault::URL_KEY, url},
                                                  {Cirvault::PROFILE_KEY, "alice"},
                                                  {Cirvault::PASSWORD_KEY, password},
                                                  {Cirvault::LOGINMODE_KEY, "0"}})};
        FSBrowserDataStore store;
        const int result = store.init(settings);
        return {result, storedSignInFailureBox(result, store.getLastConnectorError())};
    }

    std::string m_savedProduct;
    std::unique_ptr<testsrv::TempDir> m_pkiFolder;
    testsrv::CertFiles m_rogueCert;
};

TEST_F(StoredSignInFailure, UnreachableServersAreToldApartFromRefusedCredentials) {
    struct Case {
        const char* name;
        // The server's address for the sign-in; the server (if any) lives
        // in server.
        std::function<std::string(std::unique_ptr<testsrv::TestServer>& server)> prepare;
        const char* password;
        int result;
        bool unreachable;
        // A piece of the box's text.
        const char* says;
    };
    const Case cases[] = {
        {"closed port",
         [](std::unique_ptr<testsrv::TestServer>& server) {
             server = std::make_unique<testsrv::TestServer>(testsrv::ServerOptions());
             server->addAccount("alice", "secret");
             const std::string url = server->baseUrl();
             // Gone, not only stopped: a stopped server still holds its
             // port, which then takes connections and never answers.
             server.reset();
             return url;
         },
         "secret", -1, true, "ZELK-50030-Unable to connect to Server"},
        {"certificate of an unknown authority",
         [this](std::unique_ptr<testsrv::TestServer>& server) {
             server = std::make_unique<testsrv::TestServer>(testfiles::httpsOptions(m_rogueCert));
             server->addAccount("alice", "secret");
             return server->baseUrl();
         },
         "secret", -1, true, "ZELK-50201-Invalid SSL Certificate on Server"},
        {"wrong password",
         [](std::unique_ptr<testsrv::TestServer>& server) {
             server = std::make_unique<testsrv::TestServer>(testsrv::ServerOptions());
             server->addAccount("alice", "secret");
             return server->baseUrl();
         },
         "not-the-password", -2, false, STORED_SIGNIN_CREDENTIALS_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<testsrv::TestServer> server;
        const std::string url = c.prepare(server);
        const std::pair<int, SignInFailureBox> outcome = signIn(url, c.password);
        EXPECT_EQ(c.result, outcome.first);
        const SignInFailureBox& box = outcome.second;
        EXPECT_NE(std::string::npos, box.text.find(c.says)) << box.text;
        if (c.unreachable) {
            EXPECT_EQ(STORED_SIGNIN_UNREACHABLE_CAPTION, box.caption);
            EXPECT_EQ(0u, box.text.find("Failed to connect to Cirvault Server. ")) << box.text;
            EXPECT_EQ(std::string::npos, box.text.find(STORED_SIGNIN_CREDENTIALS_TEXT)) << box.text;
        } else {
            EXPECT_EQ("Error", box.caption);
            EXPECT_EQ(STORED_SIGNIN_CREDENTIALS_TEXT, box.text);
        }
    }
}

// The right password signs in (the cases above fail for their own reason,
// not for a wrong set-up of the sign-in).
TEST_F(StoredSignInFailure, TheRightPasswordSignsIn) {
    testsrv::TestServer server{testsrv::ServerOptions()};
    server.addAccount("alice", "secret");
    EXPECT_EQ(1, signIn(server.baseUrl(), "secret").first);
}

TEST_F(StoredSignInFailure, ResultsWithoutAnErrorText) {
    // A timed-out device session is refused by the server: credentials.
    EXPECT_EQ(STORED_SIGNIN_CREDENTIALS_TEXT, storedSignInFailureBox(-3, "").text);
    EXPECT_EQ("Error", storedSignInFailureBox(-3, "").caption);
    // No connection and no error text: still the failed connection and its
    // code, without an empty error between them.
    const SignInFailureBox none = storedSignInFailureBox(-1, "");
    EXPECT_EQ(STORED_SIGNIN_UNREACHABLE_CAPTION, none.caption);
    EXPECT_EQ("Failed to connect to Cirvault Server. \r\n\r\nZELK-50030-Unable to connect to Server", none.text);
    // The connection's own words, as the login window gives them.
    EXPECT_EQ(connectFailureText("Connection refused"), storedSignInFailureBox(-1, "Connection refused").text);
}

} // namespace
