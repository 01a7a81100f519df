// The login form's rules without a window: the address, account and
// password checks, the mode a refilled form takes, and the login picture's
// fitted size.
#include "AccountPictures.h"
#include "LoginForm.h"

#include <gtest/gtest.h>

namespace {

using namespace Orvane::Sync;
using Problem = LoginFormCheck::Problem;

// The checks stop at the first problem: scheme, parsing, path or query, then account, then
// password. Address "h" with nothing else filled in thus reports the scheme. The mode decides what
// is required: Password needs both values, DeviceCode only the account, SingleSignOn neither. The
// suggestion keeps scheme, host and port, and drops the port only if it is the scheme's default:
// 443 goes with https but stays with http.
TEST(LoginFormChecks, AddressAccountAndPasswordInTheirOrder) {
    struct Case {
        const char* what;
        LoginMode mode;
        std::string address, account, password;
        Problem problem;
        // Filled only in the rows with AddressHasPath. It is compared in the others too, so they
        // must leave it empty.
        std::string suggestion;
    };
    const std::vector<Case> cases = {
        {"a lone slash is a path; the suggestion drops it", LoginMode::Password, "https://files.example.org/",
         "alice", "secret", Problem::AddressHasPath, "https://files.example.org"},
        {"https with port 8443 and a path keeps 8443", LoginMode::Password, "https://h.example:8443/cloud", "alice",
         "secret", Problem::AddressHasPath, "https://h.example:8443"},
        {"http with port 443 and a path keeps 443", LoginMode::Password, "http://h.example:443/x", "alice", "secret",
         Problem::AddressHasPath, "http://h.example:443"},
        {"https with its default port drops it", LoginMode::Password, "https://h.example:443/x", "alice", "secret",
         Problem::AddressHasPath, "https://h.example"},
        {"a query is refused", LoginMode::Password, "https://h.example?user=x", "alice", "secret",
         Problem::AddressHasPath, "https://h.example"},
        {"http naming port 80 without a path is accepted", LoginMode::Password, "http://h:80", "alice", "secret",
         Problem::None, ""},
        {"no scheme", LoginMode::Password, "h.example.com", "alice", "secret", Problem::AddressScheme, ""},
        {"another scheme", LoginMode::Password, "ftp://h.example.com", "alice", "secret", Problem::AddressScheme, ""},
        {"a port that is no number does not parse", LoginMode::Password, "https://h:8x43", "alice", "secret",
         Problem::AddressUnparsable, ""},
        {"a scheme without a host", LoginMode::Password, "https://", "alice", "secret", Problem::AddressUnparsable,
         ""},
        {"the address is checked before the account", LoginMode::Password, "h", "", "", Problem::AddressScheme, ""},
        {"empty password", LoginMode::Password, "https://h", "alice", "", Problem::Password, ""},
        {"a password of blanks is kept", LoginMode::Password, "https://h", "alice", "   ", Problem::None, ""},
        {"empty account and password report the account", LoginMode::Password, "https://h", "", "",
         Problem::Account, ""},
        {"an account of blanks is empty", LoginMode::Password, "https://h", "   ", "x", Problem::Account, ""},
        {"device code needs an account", LoginMode::DeviceCode, "https://h", "", "", Problem::Account, ""},
        {"device code needs no password", LoginMode::DeviceCode, "https://h", "alice", "", Problem::None, ""},
        {"single sign-on accepts an empty account", LoginMode::SingleSignOn, "https://h", "", "", Problem::None, ""},
    };
    for (const Case& c : cases) {
        // The two TLS arguments are left out here. Their defaults must stand for no missing files,
        // or the https rows that expect None would fail.
        const LoginFormCheck check = checkLoginForm(c.mode, c.address, c.account, c.password);
        EXPECT_EQ(c.problem, check.problem) << c.what;
        EXPECT_EQ(c.suggestion, check.suggestion) << c.what;
    }
}

// Without the TLS files an https server cannot be signed in to: the check
// names the missing files and their folder. An http server needs none.
TEST(LoginFormChecks, HttpsWithMissingTlsFilesNamesThemAndTheirFolder) {
    const std::vector<std::string> missing = {"clientcert.pem", "clientca.pem"};
    // The blanks around the address show that it is trimmed before its scheme is tested.
    const LoginFormCheck https = checkLoginForm(LoginMode::Password, " https://h.example ", "alice", "pw", missing,
                                                "/opt/acme");
    EXPECT_EQ(Problem::TlsFilesMissing, https.problem);
    EXPECT_EQ("A secure (https) server cannot be reached without the secure connection files ", https.messageKey());
    // The fixed sentence is the message key, which ends in a blank, and the changing part is
    // carried in the suggestion. Shown one after the other they read as one message, with the file
    // names quoted and joined by "and".
    EXPECT_EQ("\"clientcert.pem\" and \"clientca.pem\": put them in the folder /opt/acme and start the program "
              "again.",
              https.suggestion);
    // The same missing files do not hinder an http address, and the next line shows https passing
    // with an empty list. Only https together with a missing file is refused.
    EXPECT_TRUE(checkLoginForm(LoginMode::Password, "http://h.example", "alice", "pw", missing, "/opt/acme").ok());
    EXPECT_TRUE(checkLoginForm(LoginMode::Password, "https://h.example", "alice", "pw", {}, "/opt/acme").ok());
    // The address's own faults are told first.
    EXPECT_EQ(Problem::AddressHasPath,
              checkLoginForm(LoginMode::Password, "https://h/x", "alice", "pw", missing, "/opt/acme").problem);
}

// Blanks and tabs are cut from both ends, but the address is otherwise kept as typed: the capitals
// in "H.Example" and the default port 80 stay. This differs from the suggestion for a refused
// address, which leaves a default port out. The account is trimmed and also lowered, so " ALICE "
// becomes "alice".
TEST(LoginFormChecks, AcceptedValuesAreTrimmedNotRebuilt) {
    const LoginFormCheck check = checkLoginForm(LoginMode::Password, "  http://H.Example:80 \t", " ALICE ", " pw ");
    // Stops the test here if the form is refused, since the values below are meant for an accepted
    // one.
    ASSERT_TRUE(check.ok());
    EXPECT_EQ("http://H.Example:80", check.address);
    EXPECT_EQ("alice", check.account);
    // Only A to Z are lowered: other letters stay as typed.
    EXPECT_EQ("émile", checkLoginForm(LoginMode::Password, "https://h", "émile", "x").account);
}

TEST(LoginFormChecks, MessagesOfEachProblem) {
    EXPECT_EQ("Invalid Server URL specified, URL must be of the form https://cloud.example.com",
              checkLoginForm(LoginMode::Password, "h", "a", "p").messageKey());
    EXPECT_EQ("Invalid Server URL specified, URL must be of the form https://cloud.example.com",
              checkLoginForm(LoginMode::Password, "https://h:x", "a", "p").messageKey());
    EXPECT_EQ("Invalid Server URL specified, please specify URL like ",
              checkLoginForm(LoginMode::Password, "https://h/", "a", "p").messageKey());
    EXPECT_EQ("Invalid password specified", checkLoginForm(LoginMode::Password, "https://h", "a", "").messageKey());
    EXPECT_EQ("Invalid account specified", checkLoginForm(LoginMode::Password, "https://h", "", "").messageKey());
}

// A stored value that is not empty decides alone: "1" is device code, "2" is single sign-on, and
// others such as "0" or "7" keep the form's current mode. The authmode is looked at only when
// nothing is stored, so stored "7" with authmode "sso" stays at device code. With both empty the
// result is Password, whatever the form had.
TEST(LoginFormModes, StoredModeThenAdministratorDefault) {
    struct Case {
        const char* what;
        LoginMode current;
        std::string stored, authmode;
        LoginMode expected;
    };
    const std::vector<Case> cases = {
        {"a stored 0 keeps device code the user chose", LoginMode::DeviceCode, "0", "", LoginMode::DeviceCode},
        {"a stored 0 keeps single sign-on the user chose", LoginMode::SingleSignOn, "0", "sso",
         LoginMode::SingleSignOn},
        {"stored 1 wins", LoginMode::Password, "1", "sso", LoginMode::DeviceCode},
        {"stored 2 wins", LoginMode::DeviceCode, "2", "password", LoginMode::SingleSignOn},
        {"another stored value keeps the form's", LoginMode::DeviceCode, "7", "sso", LoginMode::DeviceCode},
        {"nothing stored, no default: password", LoginMode::SingleSignOn, "", "", LoginMode::Password},
        {"authmode password", LoginMode::DeviceCode, "", "password", LoginMode::Password},
        {"authmode devauth", LoginMode::Password, "", "devauth", LoginMode::DeviceCode},
        {"authmode sso", LoginMode::Password, "", "sso", LoginMode::SingleSignOn},
        {"another authmode keeps the form's", LoginMode::DeviceCode, "", "kerberos", LoginMode::DeviceCode},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, resolveLoginMode(c.current, c.stored, c.authmode)) << c.what;
}

TEST(LoginFormModes, AddressAndAccountOfARefilledForm) {
    // This start value has no host, so a form left as it is gets refused as AddressUnparsable by
    // checkLoginForm.
    EXPECT_EQ("https://", initialServerAddress("", ""));
    EXPECT_EQ("https://corp.example", initialServerAddress("", "https://corp.example"));
    EXPECT_EQ("https://mine.example", initialServerAddress("https://mine.example", "https://corp.example"));
    EXPECT_EQ("", initialAccount("", ""));
    EXPECT_EQ("bob", initialAccount("", "bob"));
    EXPECT_EQ("alice", initialAccount("alice", "bob"));
}

// The two links name the modes other than the current one, so each mode can reach both others. The
// link for the current mode changes its meaning: in device code mode the device link reads "Use
// Password", and in single sign-on mode the links offer password and device code.
TEST(LoginFormModes, EachModeShowsItsRowsAndLinks) {
    const LoginModeView password = loginModeView(LoginMode::Password);
    EXPECT_TRUE(password.accountShown && password.passwordShown);
    EXPECT_EQ("Login", password.buttonLabel);
    EXPECT_EQ("Use Device Authorization Code", password.deviceLinkLabel);
    EXPECT_EQ("Use SSO", password.ssoLinkLabel);
    const LoginModeView device = loginModeView(LoginMode::DeviceCode);
    EXPECT_TRUE(device.accountShown && !device.passwordShown);
    EXPECT_EQ("Request Access", device.buttonLabel);
    EXPECT_EQ("Use Password", device.deviceLinkLabel);
    EXPECT_EQ("Use SSO", device.ssoLinkLabel);
    const LoginModeView sso = loginModeView(LoginMode::SingleSignOn);
    EXPECT_TRUE(!sso.accountShown && !sso.passwordShown);
    EXPECT_EQ("Login with SSO", sso.buttonLabel);
    EXPECT_EQ("Use Password", sso.deviceLinkLabel);
    EXPECT_EQ("Use Device Authorization Code", sso.ssoLinkLabel);

    // A link's URL is its translated label.
    EXPECT_EQ(LoginMode::DeviceCode, modeForLink("Geräte-Code", "Geräte-Code", "SSO nutzen"));
    EXPECT_EQ(LoginMode::SingleSignOn, modeForLink("SSO nutzen", "Geräte-Code", "SSO nutzen"));
    // The text matches neither label passed in, and anything else means Password. No password
    // label has to be passed, but an unknown link also ends up there.
    EXPECT_EQ(LoginMode::Password, modeForLink("Use Password", "Geräte-Code", "SSO nutzen"));
}

TEST(AccountPictures, LoginPictureFitsTwoHundredByFifty) {
    struct Case {
        PictureSize in, out;
    };
    const std::vector<Case> cases = {
        {{300, 50}, {200, 33}}, {{100, 120}, {41, 50}}, {{200, 50}, {200, 50}},
        {{10, 10}, {10, 10}},   {{400, 100}, {200, 50}}, {{201, 1}, {200, 1}},
    };
    for (const Case& c : cases) {
        const PictureSize got = fitLoginPicture(c.in);
        EXPECT_EQ(c.out.width, got.width) << c.in.width << "x" << c.in.height;
        EXPECT_EQ(c.out.height, got.height) << c.in.width << "x" << c.in.height;
    }
}

} // namespace
