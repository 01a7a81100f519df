// The connection factory, the single-sign-on cookie reader and the date and
// time format conversion.
#include "SignInHelpers.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

using conntest::flags;

namespace {

class Factory : public conntest::SignInFixture {};

TEST_F(Factory, SignsInWithThePasswordWhenNoLoginModeIsSet) {
    testsrv::LogCapture rootLog("");
    // Starts as the opposite of the expected outcome, here and in the tests below, so a factory
    // that never writes the flag fails the check.
    bool ok = false;
    auto connector = initializeConnectionToServer(settings, ok, true);
    ASSERT_TRUE(connector);
    EXPECT_TRUE(ok);
    EXPECT_EQ("1000000", flags(*connector));
    const auto sent = server().journalFor("/core/loginguest");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("Tessary", sent[0].header("User-Agent")); // the display name of the settings
    EXPECT_EQ("1", conntest::rawFormValue(sent[0].body, "no2facode"));
    EXPECT_EQ(0u, rootLog.count("", Poco::Message::PRIO_ERROR));

    // The connector shares the settings record with the caller.
    settings[0]->set("marker", "x");
    EXPECT_EQ("x", connector->getSetting("marker"));
}

// The returned pointer does not tell success from failure here. A caller has to test ok first and
// then read the connector's flags to learn whether the password was refused or a second factor is
// wanted.
TEST_F(Factory, FailedSignInStillReturnsTheConnectorForItsFlags) {
    struct Case {
        const char* name;
        bool secondFactor;
        const char* password;
        const char* flags;
    };
    const std::vector<Case> cases = {
        {"wrong password", false, "wrong", "0100000"},
        {"second factor", true, PASSWORD, "0010000"},
    };
    for (const auto& k : cases) {
        // The requirement is switched on and not off again, so the case without a second factor
        // has to stay first in the table.
        if (k.secondFactor)
            state().requireSecondFactor(USER, "1");
        set(Cirvault::PASSWORD_KEY, k.password);
        set(Cirvault::LOGINMODE_KEY, "0");
        // Opened inside the loop so that the count of one error applies to this case alone.
        testsrv::LogCapture rootLog("");
        bool ok = true;
        auto connector = initializeConnectionToServer(settings, ok, false);
        ASSERT_TRUE(connector) << k.name;
        EXPECT_FALSE(ok) << k.name;
        EXPECT_EQ(k.flags, flags(*connector)) << k.name;
        EXPECT_EQ(1u, rootLog.count("Failed to authenticate client", Poco::Message::PRIO_ERROR)) << k.name;
    }
}

TEST_F(Factory, SingleSignOnBuildsASignedInConnectorWithoutARequest) {
    // The session is made directly on the server, which leaves the request count at zero for the
    // check below.
    const std::string session = server().createSession(USER);
    set(Cirvault::LOGINMODE_KEY, "2");
    set(Cirvault::SSO_COOKIE_KEY, " orvane-session = " + session + " , orvane-login-user=alice,extra=dGVzdA==");
    bool ok = false;
    auto connector = initializeConnectionToServer(settings, ok, false);
    ASSERT_TRUE(connector);
    EXPECT_TRUE(ok);
    // The authenticated flag comes from the cookie text alone; the server first hears of the
    // session in the status request further down.
    EXPECT_EQ(0u, server().requestCount());
    EXPECT_EQ("1000000", flags(*connector));
    // Cookies keep the order of the text, so index 2 is the one named extra. Its value ends in
    // "==", which survives because a pair is split at its first equals sign only.
    ASSERT_EQ(3u, connector->getCookies().size());
    EXPECT_EQ("dGVzdA==", connector->getCookies()[2].getValue());

    // The cookies open the session on the next request.
    RecordList status;
    ASSERT_TRUE(connector->getServerStatus(status, true));
    EXPECT_EQ("alice", status.at(0)->get("currentprofile"));
    // The header shows the spaces around names and values gone, and the comma separators of the
    // setting replaced by "; ".
    EXPECT_EQ("orvane-session=" + session + "; orvane-login-user=alice; extra=dGVzdA==",
              server().journalFor("/core/getsystemstatus").at(0).header("Cookie"));
}

TEST_F(Factory, SingleSignOnWithoutCookieTextRefuses) {
    set(Cirvault::LOGINMODE_KEY, "2");
    // The missing key has to be tried before the empty one, because the settings keep the key once
    // it is set.
    for (bool present : {false, true}) {
        if (present)
            set(Cirvault::SSO_COOKIE_KEY, "");
        testsrv::LogCapture rootLog("");
        bool ok = true;
        auto connector = initializeConnectionToServer(settings, ok, false);
        EXPECT_FALSE(connector) << present;
        EXPECT_FALSE(ok) << present;
        EXPECT_EQ(1u, rootLog.count("Cookies not available in SSO mode!", Poco::Message::PRIO_ERROR)) << present;
        // With the check above, this means the error is the only line captured, at any level.
        EXPECT_EQ(1u, rootLog.lines().size()) << present;
        EXPECT_EQ(0u, server().requestCount()) << present;
    }
}

// The text is not empty, so it gets past the refusal tested above, yet it yields no cookie. The
// result is ok with a connector that is not authenticated, so in this mode ok alone does not mean
// signed in.
TEST_F(Factory, SingleSignOnWithoutUsablePairsGivesAnUnsignedConnector) {
    set(Cirvault::LOGINMODE_KEY, "2");
    set(Cirvault::SSO_COOKIE_KEY, "no pairs here");
    bool ok = false;
    auto connector = initializeConnectionToServer(settings, ok, false);
    ASSERT_TRUE(connector);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(connector->isAuthenticated());
    EXPECT_EQ(0u, server().requestCount());
}

// With no record to read settings from, the outcome is a null connector, ok set to false and one
// logged error, rather than an access to a first element that is not there.
TEST_F(Factory, EmptySettingsListGivesNoConnector) {
    testsrv::LogCapture rootLog("");
    bool ok = true;
    EXPECT_FALSE(initializeConnectionToServer(RecordList{}, ok, false));
    EXPECT_FALSE(ok);
    EXPECT_EQ(1u, rootLog.count("", Poco::Message::PRIO_ERROR));
}

TEST(TokenizeCookies, Table) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string text;
        Pairs cookies;
        std::string user; // "(kept)" when the user name is not written
    };
    // The rows fix the parsing rules. A piece without an equals sign, an empty piece and a pair
    // without a name are dropped, so "=v, k=" leaves only k with an empty value. Repeated names
    // are all kept, and the last orvane-login-user sets the user. That name is matched by exact
    // case, so "Orvane-Login-User=x" yields a cookie but leaves the user alone.
    const std::vector<Case> cases = {
        {"a=1, b=2", {{"a", "1"}, {"b", "2"}}, "(kept)"},
        {"  a  =  1  ,\tb= 2 ,orvane-login-user =  bob  ", {{"a", "1"}, {"b", "2"}, {"orvane-login-user", "bob"}},
         "bob"},
        {"sid=dG9rZW4=, orvane-login-user=eve", {{"sid", "dG9rZW4="}, {"orvane-login-user", "eve"}}, "eve"},
        {"a=b=c", {{"a", "b=c"}}, "(kept)"},
        {"", {}, "(kept)"},
        {"noequals, x=1,,", {{"x", "1"}}, "(kept)"},
        {"=v, k=", {{"k", ""}}, "(kept)"},
        {"orvane-login-user=a, orvane-login-user=b", {{"orvane-login-user", "a"}, {"orvane-login-user", "b"}}, "b"},
        {"Orvane-Login-User=x", {{"Orvane-Login-User", "x"}}, "(kept)"},
    };
    for (const auto& k : cases) {
        // Reset for each case, so a name found in one row cannot pass for the result of the next.
        std::string user = "(kept)";
        const auto cookies = tokenizeCookies(k.text, user);
        // Collected as a list rather than a map, so the comparison also covers order and
        // duplicates.
        Pairs got;
        for (const auto& c : cookies)
            got.emplace_back(c.getName(), c.getValue());
        EXPECT_EQ(k.cookies, got) << "\"" << k.text << "\"";
        EXPECT_EQ(k.user, user) << "\"" << k.text << "\"";
    }
}

TEST(PocoDateTimeFormat, Table) {
    // Columns are date format, time format and expected Poco pattern. In Poco's patterns %h is the
    // 12-hour and %H the 24-hour clock, %M is minutes against %m for months, and %A is AM or PM,
    // not a weekday as in strftime. The last three rows hold formats that are not recognised and
    // get the same pattern as the first row. "YYYY-MM-DD" is among them, so letter case matters.
    const std::vector<std::vector<std::string>> cases = {
        {"MMM dd, yyyy", "h:mm A", "%b %d, %Y %h:%M %A"},
        {"dd/MM/yyyy", "h:mm:ss A", "%d/%m/%Y %h:%M:%S %A"},
        {"dd.MM.yyyy", "HH:mm", "%d.%m.%Y %H:%M"},
        {"dd-MM-yyyy", "HH:mm:ss", "%d-%m-%Y %H:%M:%S"},
        {"MM/dd/yyyy", "HH:mm", "%m/%d/%Y %H:%M"},
        {"MM-dd-yyyy", "HH:mm", "%m-%d-%Y %H:%M"},
        {"yyyy.MM.dd", "HH:mm", "%Y.%m.%d %H:%M"},
        {"yyyy/MM/dd", "HH:mm", "%Y/%m/%d %H:%M"},
        {"yyyy-MM-dd", "h:mm:ss A", "%Y-%m-%d %h:%M:%S %A"},
        {"dd/MM/yy", "hh:mm", "%b %d, %Y %h:%M %A"},
        {"", "", "%b %d, %Y %h:%M %A"},
        {"YYYY-MM-DD", "hh:mm", "%b %d, %Y %h:%M %A"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(k[2], getPocoDateTimeFormat(k[0], k[1])) << k[0] << " / " << k[1];
}

} // namespace
