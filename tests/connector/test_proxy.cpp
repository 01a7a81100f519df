// Requests through a real HTTP proxy (tinyproxy) set in the settings record.
#include "common/EventLimit.h"
#include "ConnectorHelpers.h"

#include "ServerFixture.h"
#include "TinyProxy.h"

#include <gtest/gtest.h>

using Cirvault::CVConnector;
using Cirvault::CVReply;
using Cirvault::CVRequest;
using testsrv::TinyProxy;

namespace {

// Keeps the test server's journal as the witness: a test sends through the connector, then reads
// the journal to learn whether the request arrived, by which way and with which headers. Since the
// server sits behind the proxy, an empty journal after a refused request shows that the proxy
// stopped it.
class ProxyTest : public testsrv::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        conntest::commandRoute(server(), "/core/echo");
    }

    // Sends one POST through a connector built on these settings.
    bool send(const RecordMap::Map& proxySettings, CVReply& reply) {
        // The connector lives for this one call, so no connection or setting carries over from an
        // earlier send with other proxy settings.
        CVConnector connector(conntest::settingsFor(server().baseUrl(), proxySettings), false, "Tessary",
                              conntest::cookies({{"orvane-session", "s-1"}}));
        CVRequest request = CVRequest::post("op", "/core/echo");
        request.add("a", "1");
        // The constant counts milliseconds and the field seconds. Integer division drops the
        // remainder, so a constant below 1000 would give a timeout of 0.
        request.timeoutSeconds = EVENT_LIMIT_MS / 1000;
        return connector.perform(request, reply);
    }

    // tinyproxy refuses missing or wrong credentials with 401 or 407.
    static bool refusedByProxy(const CVReply& reply) { return reply.status() == 401 || reply.status() == 407; }

    // tinyproxy writes its name into the Via header of what it forwards, so a request that arrives
    // without that name came directly.
    static bool viaProxy(const testsrv::JournalEntry& e) {
        return e.header("Via").find("tinyproxy") != std::string::npos;
    }
};

TEST_F(ProxyTest, RequestsGoThroughTheProxy) {
    TinyProxy proxy;
    CVReply reply;
    ASSERT_TRUE(send({{Cirvault::HTTP_PROXY_HOST, proxy.host()},
                      {Cirvault::HTTP_PROXY_PORT, std::to_string(proxy.port())}},
                     reply))
        << proxy.log();
    ASSERT_EQ(1u, reply.records.size());
    // Exactly one entry also rules out a second, direct attempt next to the one through the proxy.
    const auto entries = server().journalFor("/core/echo");
    ASSERT_EQ(1u, entries.size());
    EXPECT_TRUE(viaProxy(entries[0])) << entries[0].header("Via");
    EXPECT_EQ("a=1", entries[0].body);
    EXPECT_EQ("orvane-session=s-1", entries[0].header("Cookie"));
    EXPECT_EQ("Tessary", entries[0].header("User-Agent"));
}

// With a port of 8888, for example, the setting becomes "8888x" and must still lead to 8888. The
// Via check matters here: a connector that dropped the proxy because of the odd text would also
// get its reply.
TEST_F(ProxyTest, PortTextIsReadByItsLeadingDigits) {
    TinyProxy proxy;
    CVReply reply;
    ASSERT_TRUE(send({{Cirvault::HTTP_PROXY_HOST, proxy.host()},
                      {Cirvault::HTTP_PROXY_PORT, std::to_string(proxy.port()) + "x"}},
                     reply));
    EXPECT_TRUE(viaProxy(server().journalFor("/core/echo").at(0)));
}

TEST_F(ProxyTest, EmptyHostOrMissingPortKeyMeansNoProxy) {
    TinyProxy proxy;
    // In turn: an empty host with a usable port, a host without a port key, and no proxy keys. The
    // first two carry real values of the running proxy, so a connector that used them after all
    // would get through and be caught by its Via header.
    const std::vector<RecordMap::Map> direct = {
        {{Cirvault::HTTP_PROXY_HOST, ""}, {Cirvault::HTTP_PROXY_PORT, std::to_string(proxy.port())}},
        {{Cirvault::HTTP_PROXY_HOST, proxy.host()}},
        {},
    };
    for (const auto& settings : direct) {
        // Without this, at(0) would return the entry of the first case in later rounds as well.
        server().clearJournal();
        CVReply reply;
        ASSERT_TRUE(send(settings, reply));
        EXPECT_FALSE(viaProxy(server().journalFor("/core/echo").at(0)));
    }
}

TEST_F(ProxyTest, CredentialsAreSentOnlyWhenUserAndPasswordAreBothSet) {
    TinyProxy proxy(TinyProxy::Options{"proxyuser", "proxy-pass"});
    const RecordMap::Map base = {{Cirvault::HTTP_PROXY_HOST, proxy.host()},
                                 {Cirvault::HTTP_PROXY_PORT, std::to_string(proxy.port())}};

    {
        // Works on a copy, so that base stays free of credentials for the incomplete and wrong
        // cases below.
        RecordMap::Map withBoth = base;
        withBoth[Cirvault::HTTP_PROXY_USER] = "proxyuser";
        withBoth[Cirvault::HTTP_PROXY_PASSWORD] = "proxy-pass";
        CVReply reply;
        ASSERT_TRUE(send(withBoth, reply)) << proxy.log();
        ASSERT_EQ(1u, server().requestCount("/core/echo"));
        EXPECT_TRUE(viaProxy(server().journalFor("/core/echo").at(0)));
        // The proxy consumes its credentials; they never reach the server.
        EXPECT_FALSE(server().journalFor("/core/echo").at(0).hasHeader("Proxy-Authorization"));
    }

    const std::vector<std::pair<std::string, std::string>> incomplete = {
        {"proxyuser", ""}, {"", "proxy-pass"}};
    for (const auto& c : incomplete) {
        server().clearJournal();
        RecordMap::Map settings = base;
        settings[Cirvault::HTTP_PROXY_USER] = c.first;
        settings[Cirvault::HTTP_PROXY_PASSWORD] = c.second;
        CVReply reply;
        // The return value is left aside; the status and the empty journal decide the case.
        send(settings, reply);
        EXPECT_TRUE(refusedByProxy(reply)) << c.first << "/" << c.second << ": " << reply.status();
        EXPECT_EQ(0u, server().requestCount()) << "the proxy must refuse a request without credentials";
    }

    // A wrong password is refused by the proxy as well: credentials were sent.
    server().clearJournal();
    RecordMap::Map wrong = base;
    wrong[Cirvault::HTTP_PROXY_USER] = "proxyuser";
    wrong[Cirvault::HTTP_PROXY_PASSWORD] = "wrong";
    CVReply reply;
    send(wrong, reply);
    EXPECT_TRUE(refusedByProxy(reply)) << reply.status();
    EXPECT_EQ(0u, server().requestCount());
}

// The test server itself standing in as the proxy shows exactly what the
// connector sends to a proxy: the full URL as target, and a
// Proxy-Authorization header only when both user and password are set.
TEST_F(ProxyTest, ProxyAuthorizationHeaderOnlyWithUserAndPassword) {
    // A null pointer leaves the key out of the settings, while "" stores the key with an empty
    // value. Both have to count as not set.
    struct Case {
        const char* user;
        const char* password;
        bool sendsCredentials;
    };
    const std::vector<Case> cases = {
        {"proxyuser", "pw", true}, {"proxyuser", "", false}, {"", "pw", false}, {nullptr, "pw", false},
        {"proxyuser", nullptr, false}, {nullptr, nullptr, false}};
    for (const auto& c : cases) {
        server().clearJournal();
        RecordMap::Map settings = {{Cirvault::HTTP_PROXY_HOST, "127.0.0.1"},
                                   {Cirvault::HTTP_PROXY_PORT, std::to_string(server().port())}};
        if (c.user)
            settings[Cirvault::HTTP_PROXY_USER] = c.user;
        if (c.password)
            settings[Cirvault::HTTP_PROXY_PASSWORD] = c.password;
        // Names under .invalid never resolve, so the request can arrive only if the connector
        // hands the whole URL to the proxy instead of looking up the host itself.
        CVConnector connector(conntest::settingsFor("http://files.example.invalid:8080/prefix", settings), false,
                              "Tessary");
        CVReply reply;
        ASSERT_TRUE(connector.perform(CVRequest::get("op", "/core/echo?x=1"), reply));
        const auto entries = server().journalFor("/core/echo");
        ASSERT_EQ(1u, entries.size());
        // The path passed to the request replaces the one in the base URL: scheme, host and port
        // are kept, and "/prefix" does not appear.
        EXPECT_EQ("http://files.example.invalid:8080/core/echo?x=1", entries[0].target);
        EXPECT_EQ(c.sendsCredentials, entries[0].hasHeader("Proxy-Authorization"))
            << (c.user ? c.user : "(absent)") << " / " << (c.password ? c.password : "(absent)") << " : "
            << entries[0].header("Proxy-Authorization");
        if (c.sendsCredentials) {
            // The Basic scheme carries user, colon and password in Base64, so this text belongs to
            // the one case that sends credentials and has to change with its user or password.
            EXPECT_EQ("Basic cHJveHl1c2VyOnB3", entries[0].header("Proxy-Authorization"));
        }
    }
}

} // namespace
