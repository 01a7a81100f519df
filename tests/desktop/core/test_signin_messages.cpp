// The failure texts of the login window's sign-in.
#include "SignInMessages.h"

#include "FSCustom.h"

#include <gtest/gtest.h>

namespace {

using namespace Orvane::Sync;

// The texts contain the product name, which is a global. The fixture sets a known one for each
// test and puts the old one back, so tests run later in the same process are not affected.
class SignInMessages : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = Custom::gProductName;
        Custom::gProductName = "Cirvault";
    }
    void TearDown() override { Custom::gProductName = m_saved; }
    std::string m_saved;
};

// The SSL library's own error text is replaced by a fixed explanation and does not reach the user.
TEST_F(SignInMessages, CertificateFailuresGetTheCertificateCode) {
    EXPECT_EQ("Failed to connect to Cirvault Server. \r\nSSL Verification failed. Check if Server's SSL certificate "
              "is valid and not expired.\r\nZELK-50201-Invalid SSL Certificate on Server",
              connectFailureText("SSL Exception: error:0A000086:SSL routines::certificate verify failed"));
}

// The prefix function adds its argument directly after the product name, so the caller supplies
// the leading blank.
TEST_F(SignInMessages, OtherFailuresCarryTheServersTextAndTheConnectCode) {
    EXPECT_EQ("Failed to connect to Cirvault Server. \r\n\r\nInvalid user or password\r\n\r\n"
              "ZELK-50030-Unable to connect to Server",
              connectFailureText("Invalid user or password"));
    EXPECT_EQ("Failed to connect to Cirvault Server. Not a valid Cloud Server.",
              connectFailurePrefix(" Server. Not a valid Cloud Server."));
    // An empty text falls back to the connect code, so the box is never blank.
    EXPECT_EQ("ZELK-50030-Unable to connect to Server", failureBoxText(""));
    EXPECT_EQ("Admin has blocked", failureBoxText("Admin has blocked"));
}

// Neither product name nor error code is added, and an empty answer gets a default sentence.
TEST_F(SignInMessages, ARefusedSignInIsTheServersWordsAlone) {
    EXPECT_EQ("Invalid username or password", refusedSignInText("Invalid username or password"));
    EXPECT_EQ("Account locked", refusedSignInText("Account locked"));
    EXPECT_EQ("Invalid username or password", refusedSignInText(""));
}

} // namespace
