// The connector's request cycle against the local test server: headers,
// cookies, form bodies, value encoding, base URLs, refusals, the last error
// and the handling of broken replies.
#include "common/EventLimit.h"
#include "ConnectorHelpers.h"

#include "LogCapture.h"
#include "ServerFixture.h"

#include <Poco/DateTime.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using Cirvault::CVConnector;
using Cirvault::CVReply;
using Cirvault::CVRequest;
using conntest::commandRoute;
using conntest::cookies;
using conntest::settingsFor;
using testsrv::Fault;
using testsrv::JournalEntry;

namespace {

// Exercises the connector's perform() cycle: a CVRequest goes in, a local server records what
// arrived, and the CVReply, the log and the last error are checked afterwards. Tests on
// ConnectorFrame talk to the fixture's server; one that needs a different answer adds a route or
// sets a fault first. The plain TEST cases look at masking, object state and small helpers without
// a server. Reading the last error clears it, so the order of those checks matters. headerNames
// returns a set, so an extra header fails a comparison while the sending order does not matter.
std::set<std::string> headerNames(const JournalEntry& entry) {
    std::set<std::string> names;
    for (const auto& h : entry.headers)
        names.insert(h.first);
    return names;
}

// Gives its tests a server whose /core/echo answers with one command record, result 1 and message
// "ok", so that a plain request succeeds without further preparation.
class ConnectorFrame : public testsrv::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        commandRoute(server(), "/core/echo");
    }

    // The cookies alone make the connector count as signed in. No sign-in request is sent, so the
    // journal holds just what the test itself performs.
    CVConnector signedIn(const std::string& userAgent = "Tessary") {
        return CVConnector(settingsFor(server().baseUrl()), false, userAgent,
                           cookies({{"orvane-session", "s-123"}, {"orvane-login-user", "alice"}}));
    }
};

TEST_F(ConnectorFrame, GetCarriesExactlyTheConnectorHeadersAndNoBody) {
    CVConnector connector = signedIn();
    CVReply reply;
    ASSERT_TRUE(connector.perform(CVRequest::get("echo", "/core/echo?path=%2Fa&x=1"), reply));
    EXPECT_EQ(200, reply.status());
    ASSERT_EQ(1u, reply.records.size());
    EXPECT_EQ("1", reply.records[0]->get("result"));

    const auto entries = server().journalFor("/core/echo");
    ASSERT_EQ(1u, entries.size());
    const JournalEntry& e = entries[0];
    EXPECT_EQ("GET", e.method);
    EXPECT_EQ("/core/echo?path=%2Fa&x=1", e.target);
    EXPECT_EQ("HTTP/1.1", e.version);
    EXPECT_EQ("Tessary", e.header("User-Agent"));
    EXPECT_EQ(conntest::expectedDeviceInfo("Tessary"), e.header("Device-Info"));
    EXPECT_EQ("orvane-session=s-123; orvane-login-user=alice", e.header("Cookie"));
    // Both cookies travel in one header, joined by a semicolon and a blank.
    EXPECT_EQ(1u, e.headerCount("Cookie"));
    EXPECT_EQ("close", Poco::toLower(e.header("Connection"))); // never keep-alive
    // Compares the complete set, so an additional header fails the test. A GET carries neither
    // Content-Type nor Content-Length.
    EXPECT_EQ((std::set<std::string>{"Host", "User-Agent", "Device-Info", "Cookie", "Connection"}), headerNames(e));
    EXPECT_EQ("", e.body);
}

TEST_F(ConnectorFrame, DeviceInfoEncodesUserAgentAndHostName) {
    CVConnector connector = signedIn("Sync Client/2.0");
    CVReply reply;
    ASSERT_TRUE(connector.perform(CVRequest::get("echo", "/core/echo"), reply));
    const std::string deviceInfo = server().journalFor("/core/echo").at(0).header("Device-Info");
    // The header reads agent(host) in encoded form: "Sync Client/2.0" becomes Sync%20Client%2F2.0,
    // and the brackets around the host name become %28 and %29.
    EXPECT_EQ("Sync%20Client%2F2.0%28" + Cirvault::encodeFormValue(Poco::Environment::nodeName()) + "%29", deviceInfo);
    // The User-Agent header carries the same text unencoded.
    EXPECT_EQ("Sync Client/2.0", server().journalFor("/core/echo").at(0).header("User-Agent"));
}

TEST_F(ConnectorFrame, PostSendsTheFormBodyInOrderWithLengthAndType) {
    CVConnector connector = signedIn();
    CVRequest request = CVRequest::post("lockFile", "/core/echo");
    // addEncoded escapes its value, so "/user1/a b.txt" goes out as %2Fuser1%2Fa%20b.txt. The
    // pairs keep the order in which they were added.
    request.addEncoded("path", "/user1/a b.txt").add("readlock", "1");
    CVReply reply;
    ASSERT_TRUE(connector.perform(request, reply));

    const JournalEntry e = server().journalFor("/core/echo").at(0);
    EXPECT_EQ("POST", e.method);
    EXPECT_EQ("/core/echo", e.target);
    EXPECT_EQ("path=%2Fuser1%2Fa%20b.txt&readlock=1", e.body);
    EXPECT_EQ("application/x-www-form-urlencoded", e.header("Content-Type"));
    // The length is that of the encoded body, where the blank in the path already takes three
    // bytes.
    EXPECT_EQ(std::to_string(e.body.size()), e.header("Content-Length"));
    EXPECT_EQ("Tessary", e.header("User-Agent"));
    EXPECT_EQ(conntest::expectedDeviceInfo("Tessary"), e.header("Device-Info"));
    EXPECT_EQ("orvane-session=s-123; orvane-login-user=alice", e.header("Cookie"));
    // The same five headers as for a GET, plus the two that describe the body.
    EXPECT_EQ((std::set<std::string>{"Host", "User-Agent", "Device-Info", "Cookie", "Connection", "Content-Type",
                                     "Content-Length"}),
              headerNames(e));
}

TEST_F(ConnectorFrame, WithoutCookiesNoCookieHeaderIsSent) {
    CVConnector connector(settingsFor(server().baseUrl()), false, "Tessary");
    EXPECT_FALSE(connector.isAuthenticated());
    CVReply reply;
    // The request has no notAuthenticatedText, so it is sent although the connector is not signed
    // in. RefusesWithoutSignInAndContactsNothing shows the opposite case.
    ASSERT_TRUE(connector.perform(CVRequest::post("x", "/core/echo"), reply));
    const JournalEntry e = server().journalFor("/core/echo").at(0);
    EXPECT_FALSE(e.hasHeader("Cookie"));
    // A POST without fields still states its length, as 0.
    EXPECT_EQ("0", e.header("Content-Length"));
}

// Every byte outside letters, digits and "-_.~" is sent as %XX, and the
// server decodes each value back to what the caller gave.
TEST_F(ConnectorFrame, FormValuesAreEncodedWithTheReservedSetAndRoundTrip) {
    // Each pair holds the raw value and its encoded form. Characters beyond ASCII are encoded byte
    // by byte: é is C3 A9 in UTF-8 and becomes %C3%A9.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain-Value_1.2~", "plain-Value_1.2~"},
        {"#:?/\\$@!^&*()-;'><=+", "%23%3A%3F%2F%5C%24%40%21%5E%26%2A%28%29-%3B%27%3E%3C%3D%2B"},
        {"a b\tc\n", "a%20b%09c%0A"},
        {"%,[]{}|\"`", "%25%2C%5B%5D%7B%7D%7C%22%60"},
        {"\xC3\xA9\xE6\x97\xA5", "%C3%A9%E6%97%A5"},
        {std::string("\x7F\x01", 2), "%7F%01"},
    };
    CVConnector connector = signedIn();
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, Cirvault::encodeFormValue(c.first)) << c.first;
        // Lets at(0) below mean the request of this round.
        server().clearJournal();
        std::string received;
        // Registered anew in each round, because the handler refers to received, which lives for
        // one round only.
        server().route("/core/value", [&](testsrv::TestServer&, const testsrv::Request& r, testsrv::Response& resp) {
            received = r.param("v");
            resp.body = testsrv::commandXml("v", "1", "");
        });
        CVRequest request = CVRequest::post("value", "/core/value");
        request.addEncoded("v", c.first);
        CVReply reply;
        ASSERT_TRUE(connector.perform(request, reply));
        EXPECT_EQ("v=" + c.second, server().journalFor("/core/value").at(0).body);
        // Compares with the raw value: the server's decoding has to undo the connector's encoding
        // exactly.
        EXPECT_EQ(c.first, received);
    }
}

TEST_F(ConnectorFrame, BaseUrlPathPrefixIsNotSentAndPortIsHonoured) {
    for (const std::string& suffix : {std::string("/some/prefix"), std::string("/some/prefix/"), std::string()}) {
        // The request count of 1 below holds for a single base URL only if the journal is emptied
        // first.
        server().clearJournal();
        const std::string url = "http://127.0.0.1:" + std::to_string(server().port()) + suffix;
        CVConnector connector(settingsFor(url), false, "Tessary");
        CVReply reply;
        ASSERT_TRUE(connector.perform(CVRequest::get("echo", "/core/echo?x=1"), reply)) << url;
        ASSERT_EQ(1u, server().requestCount()) << url;
        // The target is the same for all three base URLs, with or without a prefix or a closing
        // slash.
        EXPECT_EQ("/core/echo?x=1", server().journal().at(0).target);
        // The configured address is handed back unchanged, prefix included, although the prefix is
        // not sent.
        EXPECT_EQ(url, connector.getServerURI());
    }
}

TEST_F(ConnectorFrame, SchemeIsReadCaseInsensitively) {
    const std::string url = "HTTP://127.0.0.1:" + std::to_string(server().port());
    CVConnector connector(settingsFor(url), false, "Tessary");
    CVReply reply;
    EXPECT_TRUE(connector.perform(CVRequest::get("echo", "/core/echo"), reply));
    EXPECT_EQ(1u, server().requestCount("/core/echo"));
}

TEST_F(ConnectorFrame, RefusesWithoutSignInAndContactsNothing) {
    testsrv::LogCapture log;
    CVConnector connector(settingsFor(server().baseUrl()), false, "Tessary");
    connector.setLastError("earlier");
    CVRequest request = CVRequest::post("getFileInfo", "/core/echo");
    // Setting this text makes the request depend on a sign-in, and it is also the line logged when
    // the request is refused.
    request.notAuthenticatedText = "Not authenticated. Cannot get File info";
    // Asks for the last error to be emptied, yet "earlier" survives below: the refusal comes
    // before the clearing.
    request.clearLastError = true;
    CVReply reply;
    EXPECT_FALSE(connector.perform(request, reply));
    // refused without sent tells the caller that the request was turned down locally and did not
    // fail on the way.
    EXPECT_TRUE(reply.refused);
    EXPECT_FALSE(reply.sent);
    EXPECT_EQ(0u, server().requestCount());
    EXPECT_EQ(1u, log.count("Not authenticated. Cannot get File info", Poco::Message::PRIO_ERROR));
    EXPECT_EQ("earlier", connector.getLastError());
}

TEST_F(ConnectorFrame, EmptySettingsListFailsWithoutSending) {
    // The cookies are there, but without a settings record there is no server address, so
    // perform() refuses the request.
    CVConnector connector(RecordList{}, false, "Tessary", cookies({{"a", "b"}}));
    CVReply reply;
    EXPECT_FALSE(connector.perform(CVRequest::get("echo", "/core/echo"), reply));
    EXPECT_TRUE(reply.refused);
    EXPECT_EQ("", connector.getServerURI());
    EXPECT_EQ(0u, server().requestCount());
}

TEST_F(ConnectorFrame, JudgeCommandReplyStoresServerMessageAsLastError) {
    commandRoute(server(), "/core/refuse", "0", "File is locked");
    CVConnector connector = signedIn();
    connector.setLastError("stale");
    CVRequest request = CVRequest::post("lockFile", "/core/refuse");
    // Removes "stale" before the request, so what is read at the end can only come from this
    // reply.
    request.clearLastError = true;
    testsrv::LogCapture log;
    CVReply reply;
    // True, because the reply arrived and could be parsed. That its result is 0 is not judged
    // until judgeCommandReply.
    ASSERT_TRUE(connector.perform(request, reply));
    EXPECT_FALSE(connector.judgeCommandReply(reply, "Lock failed. "));
    // The two blanks are intended: one ends the text passed in, the other begins the part that
    // judgeCommandReply adds.
    EXPECT_EQ(1u, log.count("Lock failed.  result=0 message: File is locked", Poco::Message::PRIO_ERROR));
    EXPECT_EQ("File is locked", connector.getLastError());
    EXPECT_EQ("", connector.getLastError()); // read-and-clear
}

TEST_F(ConnectorFrame, JudgeCommandReplyWantsExactlyOneRecord) {
    server().route("/core/two", [](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& r) {
        // Both records report result 1, so the reply is turned down for their number alone.
        r.body = testsrv::recordsXml("commands", "command", {{{"result", "1"}}, {{"result", "1"}}});
    });
    CVConnector connector = signedIn();
    testsrv::LogCapture log;
    CVReply reply;
    ASSERT_TRUE(connector.perform(CVRequest::post("op", "/core/two"), reply));
    EXPECT_FALSE(connector.judgeCommandReply(reply, "Failed."));
    EXPECT_EQ(1u, log.count("Unexpected XML response. More than the expected records received!"));
    EXPECT_TRUE(log.contains(" === RECORD DATA  ==="));
    // A reply with the wrong number of records leaves no last error, so a caller cannot rely on
    // one after every false.
    EXPECT_EQ("", connector.getLastError());

    // Uses the same reply object again. perform() has to replace the old records, otherwise the
    // count would still be wrong for judgeCommandReply.
    ASSERT_TRUE(connector.perform(CVRequest::post("op", "/core/echo"), reply));
    EXPECT_TRUE(connector.judgeCommandReply(reply, "Failed."));
}

// Broken replies never throw out of the cycle: each is a logged failure.
TEST_F(ConnectorFrame, BrokenRepliesAreLoggedFailures) {
    struct Case {
        const char* name;
        Fault fault;
        bool parseError;
    };
    // parseError separates a reply that came but is not readable XML from a connection that broke.
    // A cut-off or empty body counts as a parse error too, even with status 200.
    const std::vector<Case> cases = {
        {"truncated", Fault::truncated(40), true},
        {"dropped", Fault::dropped(), false},
        {"not xml", Fault::withStatus(500, "Internal error"), true},
        {"empty", Fault::withStatus(200, ""), true},
    };
    CVConnector connector = signedIn();
    for (const auto& c : cases) {
        server().setFault("/core/echo", c.fault);
        // Created within the loop, so the count of 1 covers one fault at a time.
        testsrv::LogCapture log;
        CVRequest request = CVRequest::post("op", "/core/echo");
        // Bounds the wait by the limit shared among the tests; the division turns milliseconds
        // into whole seconds.
        request.timeoutSeconds = EVENT_LIMIT_MS / 1000;
        CVReply reply;
        EXPECT_FALSE(connector.perform(request, reply)) << c.name;
        EXPECT_TRUE(reply.failed) << c.name;
        EXPECT_EQ(c.parseError, reply.parseError) << c.name << ": " << reply.error;
        EXPECT_EQ(1u, log.count("op : Caught Exception ", Poco::Message::PRIO_ERROR)) << c.name;
        EXPECT_EQ("", connector.getLastError()) << c.name; // not asked to keep it
    }
}

TEST_F(ConnectorFrame, ExceptionsBecomeLastErrorWhenAsked) {
    CVConnector connector = signedIn();
    CVRequest request = CVRequest::post("doGuestLogin", "/core/echo");
    request.exceptionToLastError = true;
    CVReply reply;

    // The tags are left open, so the body cannot be parsed as XML.
    server().setFault("/core/echo", Fault::withStatus(502, "<html><body>Bad gateway"));
    EXPECT_FALSE(connector.perform(request, reply));
    // An unreadable reply is stored as this fixed text, while the dropped connection below stores
    // the text of the exception, the same as reply.error.
    EXPECT_EQ("Invalid response, check Server.", connector.getLastError());
    EXPECT_NE("", connector.getLastErrorClass());
    // The error class is cleared by reading as well, so the second read is empty.
    EXPECT_EQ("", connector.getLastErrorClass());

    server().setFault("/core/echo", Fault::dropped());
    EXPECT_FALSE(connector.perform(request, reply));
    EXPECT_EQ(reply.error, connector.getLastError());
    EXPECT_FALSE(reply.error.empty());
}

TEST_F(ConnectorFrame, RequireOkFailsSilentlyOnOtherStatus) {
    // The body is well-formed XML, which leaves the status as the reason for the call to fail.
    server().setFault("/core/echo", Fault::withStatus(401, "<x/>"));
    CVConnector connector = signedIn();
    testsrv::LogCapture log;
    CVRequest request = CVRequest::get("getServerStatus", "/core/echo");
    // Makes a status other than 200 end the call with false. Without it a reply is judged by
    // whether it can be parsed.
    request.requireOK = true;
    CVReply reply;
    EXPECT_FALSE(connector.perform(request, reply));
    // failed marks an exception, not an unwelcome status, so a caller has to look at status() to
    // learn why the call returned false.
    EXPECT_FALSE(reply.failed);
    EXPECT_EQ(401, reply.status());
    EXPECT_EQ(0u, log.count("", Poco::Message::PRIO_ERROR));
}

TEST_F(ConnectorFrame, BodyWithoutContentLengthIsReadToTheEnd) {
    server().setFault("/core/echo", Fault::withoutContentLength());
    CVConnector connector = signedIn();
    CVReply reply;
    ASSERT_TRUE(connector.perform(CVRequest::get("echo", "/core/echo"), reply));
    // Confirms that the fault took effect. Without a length, the end of the connection marks the
    // end of the body.
    EXPECT_FALSE(reply.response.hasContentLength());
    ASSERT_EQ(1u, reply.records.size());
    EXPECT_EQ("ok", reply.records[0]->get("message"));
}

TEST_F(ConnectorFrame, TimeOutEndsASlowReply) {
    server().setFault("/core/echo", Fault::delay(30000));
    CVConnector connector = signedIn();
    CVRequest request = CVRequest::get("slow", "/core/echo");
    request.timeoutSeconds = 1;
    CVReply reply;
    Poco::Timestamp started;
    EXPECT_FALSE(connector.perform(request, reply));
    EXPECT_TRUE(reply.failed);
    // Ended by the time-out, long before the reply would have come.
    EXPECT_LT(started.elapsed(), 15 * 1000 * 1000);
}

TEST_F(ConnectorFrame, KeepBodyHandsBackTheTextAndStillParses) {
    CVConnector connector = signedIn();
    testsrv::LogCapture log;
    CVRequest request = CVRequest::post("unlockFile", "/core/echo");
    // Hands over the reply's text in addition to the parsed records, and the text is also written
    // to the trace log.
    request.keepBody = true;
    CVReply reply;
    ASSERT_TRUE(connector.perform(request, reply));
    EXPECT_NE(std::string::npos, reply.body.find("<result>1</result>"));
    EXPECT_EQ(1u, reply.records.size());
    EXPECT_EQ(1u, log.count("unlockFile : DATA = ", Poco::Message::PRIO_TRACE));
}

TEST_F(ConnectorFrame, ReplyReaderAndBodyWriterReplaceParserAndForm) {
    std::string seenBody;
    server().route("/upload", [&](testsrv::TestServer&, const testsrv::Request& r, testsrv::Response& resp) {
        seenBody = r.body;
        resp.contentType = "application/octet-stream";
        // The explicit length of 5 keeps the leading zero byte, at which a plain string literal
        // would end at once.
        resp.body = std::string("\x00\x01raw", 5);
    });
    CVConnector connector = signedIn();
    CVRequest request = CVRequest::post("upload", "/upload?appname=x");
    request.bodyContentType = "application/octet-stream";
    // The writer produces the body while it is being sent, so there is no length to announce and
    // the body goes out chunked.
    request.bodyWriter = [](std::ostream& out) { out << "chunked payload"; };
    std::string got;
    // Gets the raw reply stream. The bytes sent here are not XML, so the success of perform()
    // shows that the reader takes the place of the parser.
    request.replyReader = [&](Poco::Net::HTTPResponse&, std::istream& in) {
        got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    CVReply reply;
    ASSERT_TRUE(connector.perform(request, reply));
    EXPECT_EQ("chunked payload", seenBody);
    EXPECT_EQ(std::string("\x00\x01raw", 5), got);
    const JournalEntry e = server().journalFor("/upload").at(0);
    EXPECT_EQ("chunked", e.header("Transfer-Encoding"));
    EXPECT_EQ("application/octet-stream", e.header("Content-Type"));
}

TEST_F(ConnectorFrame, SecretsAreMaskedInTheRequestTraceLine) {
    CVConnector connector = signedIn();
    testsrv::LogCapture log;
    CVRequest request = CVRequest::post("doGuestLogin", "/core/echo");
    // Mixes secret and harmless fields. no2facode ends in "code" but stays readable, so a name is
    // not masked for merely containing a secret one.
    request.addEncoded("userid", "alice")
        .addEncoded("password", "p@ss w0rd")
        .add("dsc", "DEVCODE42")
        .add("token", "tok-9")
        .add("code", "123456")
        .add("no2facode", "1");
    CVReply reply;
    ASSERT_TRUE(connector.perform(request, reply));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos,
              text.find("doGuestLogin : " + server().baseUrl() +
                        "/core/echo userid=alice&password=***&dsc=***&token=***&code=***&no2facode=1"))
        << text;
    // The password is searched for in its encoded form, as it would stand in the body. s-123 is
    // the session cookie from signedIn(), which may not show up in the log either.
    for (const char* secret : {"p%40ss", "DEVCODE42", "tok-9", "123456", "s-123"})
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
    // The server still receives the real values.
    EXPECT_NE(std::string::npos,
              server().journalFor("/core/echo").at(0).body.find("password=p%40ss%20w0rd&dsc=DEVCODE42"));
}

TEST(ConnectorMasking, FormBodiesAndHeaders) {
    // Each pair holds a body and its masked form. Field names match regardless of case, so
    // Password is masked, and as a whole, so ENC does not catch enclosure. An empty value stays
    // empty, a bare word such as flag passes through, and a closing & is kept.
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"", ""},
        {"userid=bob", "userid=bob"},
        {"userid=bob&password=x%26y", "userid=bob&password=***"},
        {"sharepassword=abc&shareid=7", "sharepassword=***&shareid=7"},
        {"code=1&token=t&dsc=d&secretans=s&no2facode=0", "code=***&token=***&dsc=***&secretans=***&no2facode=0"},
        {"ssocookie=a%3Db&Password=P", "ssocookie=***&Password=***"},
        {"password=&userid=x", "password=&userid=x"},
        {"flag&password=p&", "flag&password=***&"},
        // The stored credential and the client's identity, as CONFIG names them.
        {"ENC=b64%3D&RMC_CLIENT_ID=5f0c&enclosure=1", "ENC=***&RMC_CLIENT_ID=***&enclosure=1"},
    };
    for (const auto& c : bodies)
        EXPECT_EQ(c.second, CVConnector::maskSecrets(c.first)) << c.first;

    EXPECT_EQ("***", CVConnector::maskHeaderValue("Cookie", "a=b"));
    // Header names are compared without regard to case too.
    EXPECT_EQ("***", CVConnector::maskHeaderValue("set-cookie", "a=b"));
    EXPECT_EQ("***", CVConnector::maskHeaderValue("Proxy-Authorization", "Basic eA=="));
    EXPECT_EQ("***", CVConnector::maskHeaderValue("Authorization", "Basic eA=="));
    EXPECT_EQ("Tessary", CVConnector::maskHeaderValue("User-Agent", "Tessary"));

    Poco::Net::HTTPRequest request;
    request.set("User-Agent", "Tessary");
    request.set("Cookie", "orvane-session=secret");
    // The dump of a message's headers applies the same masking, keeping the name Cookie and hiding
    // its value.
    const std::string described = CVConnector::describeHeaders(request);
    EXPECT_NE(std::string::npos, described.find("Cookie: ***"));
    EXPECT_EQ(std::string::npos, described.find("secret"));
}

// ---- State of the object ----

TEST(ConnectorState, ConstructionCopyAndReset) {
    // The connector and the test hold the same record. The address is not contacted, since the
    // test only looks at the object's state.
    RecordList settings = settingsFor("http://example.invalid", {{"profile", "alice"}});
    CVConnector signedIn(settings, false, "UA", cookies({{"c", "1"}}));
    EXPECT_TRUE(signedIn.isAuthenticated());
    // Cookies given at construction bring the connector straight to signed in, with none of the
    // sign-in obstacles flagged.
    EXPECT_FALSE(signedIn.isBadLogin() || signedIn.is2FARequired() || signedIn.isDevAuthCodeRequired() ||
                 signedIn.isAdminApprovalRequired() || signedIn.isDevAuthSessionTimeout() ||
                 signedIn.isDevAuthInvalidCode());
    EXPECT_EQ(1u, signedIn.getCookies().size());

    // The connector shares the settings record with the application.
    settings[0]->set(Cirvault::URL_KEY, "http://changed.invalid");
    EXPECT_EQ("http://changed.invalid", signedIn.getServerURI());

    signedIn.setLastError("boom");
    CVConnector copy(signedIn);
    EXPECT_TRUE(copy.isAuthenticated());
    EXPECT_EQ(1u, copy.getCookies().size());
    EXPECT_EQ("", copy.getLastError()); // a copy starts without a last error
    EXPECT_EQ("boom", signedIn.getLastError());

    CVConnector assigned(RecordList{}, false, "other");
    assigned.setLastError("kept");
    // The source's last error is empty by now, as the check above has read it. "kept" surviving
    // shows that assignment takes over sign-in and settings but leaves the target's own last
    // error.
    assigned = signedIn;
    EXPECT_TRUE(assigned.isAuthenticated());
    EXPECT_EQ("http://changed.invalid", assigned.getServerURI());
    EXPECT_EQ("kept", assigned.getLastError());

    signedIn.setLastError("survives reset");
    // Drops the cookies and the connector's list of settings, but not the last error, so a message
    // can still be read after the session has ended.
    signedIn.resetSession();
    EXPECT_FALSE(signedIn.isAuthenticated());
    EXPECT_TRUE(signedIn.getCookies().empty());
    EXPECT_TRUE(signedIn.getSettings().empty());
    EXPECT_EQ("survives reset", signedIn.getLastError());
    EXPECT_EQ("alice", settings[0]->get("profile")); // the records themselves are untouched
}

TEST(ConnectorState, PrepareHttpRequestOnlyWhenSignedIn) {
    CVConnector signedOut(settingsFor("http://x.invalid"), false, "UA");
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/app/sync/x", Poco::Net::HTTPMessage::HTTP_1_1);
    // A refusal has to leave the message as it was, which the next three checks confirm header by
    // header.
    EXPECT_FALSE(signedOut.prepareHTTPRequest(request));
    EXPECT_FALSE(request.has("User-Agent"));
    EXPECT_FALSE(request.has("Device-Info"));
    EXPECT_FALSE(request.has("Cookie"));

    CVConnector signedIn(settingsFor("http://x.invalid"), false, "UA", cookies({{"a", "1"}, {"b", "2"}}));
    // Fills in the same message that was refused before. The method and address set by the caller
    // stay as they are.
    EXPECT_TRUE(signedIn.prepareHTTPRequest(request));
    EXPECT_EQ("UA", request.get("User-Agent"));
    EXPECT_EQ(conntest::expectedDeviceInfo("UA"), request.get("Device-Info"));
    EXPECT_EQ("a=1; b=2", request.get("Cookie"));
    EXPECT_EQ("/app/sync/x", request.getURI());
    EXPECT_EQ("GET", request.getMethod());
}

TEST(ConnectorState, CreateMessagesKeepTheRequestVersion) {
    CVConnector connector(settingsFor("http://x.invalid"), false, "UA");
    // Sets nothing but the version. createPostMessage adds the method and address and may not
    // raise 1.0 to 1.1, because applyACL is sent as HTTP/1.0.
    Poco::Net::HTTPRequest old(Poco::Net::HTTPMessage::HTTP_1_0);
    connector.createPostMessage(old, "/core/applyacl?path=%2Fa");
    EXPECT_EQ("POST", old.getMethod());
    EXPECT_EQ("/core/applyacl?path=%2Fa", old.getURI());
    EXPECT_EQ("HTTP/1.0", old.getVersion());
    // createPostMessage is given no body, so it states no length.
    EXPECT_FALSE(old.hasContentLength());
    Poco::Net::HTTPRequest get;
    connector.createGetMessage(get, "/core/getsystemstatus?nousage=0");
    EXPECT_EQ("GET", get.getMethod());
    EXPECT_EQ("UA", get.get("User-Agent"));
}

// ---- Helpers of the connector unit ----

TEST(ConnectorHelpers, SplitFolder) {
    struct Case {
        std::string path, name, folderBefore, expectName, expectFolder;
    };
    // The part up to the last separator is added to the folder, and the rest replaces the name:
    // "p/q" with folder "pre/" gives "pre/p/" and "q". A backslash separates too and comes out as
    // a slash. "dir/" leaves an empty name, whereas an empty path changes neither value.
    const std::vector<Case> cases = {
        {"a/b/c.txt", "n", "", "c.txt", "a/b/"},
        {"/x/y", "n", "", "y", "/x/"},
        {"a\\b", "n", "", "b", "a/"},
        {"dir/", "n", "", "", "dir/"},
        {"file", "n", "keep/", "file", "keep/"},
        {"", "n", "f/", "n", "f/"},
        {"p/q", "n", "pre/", "q", "pre/p/"},
    };
    for (const auto& c : cases) {
        // Both are filled beforehand, because splitFolder changes them in place and may leave
        // either one as it was.
        std::string name = c.name, folder = c.folderBefore;
        Cirvault::splitFolder(c.path, name, folder);
        EXPECT_EQ(c.expectName, name) << c.path;
        EXPECT_EQ(c.expectFolder, folder) << c.path;
    }
}

TEST(ConnectorHelpers, TrimMessageRemovesOnlyCrLfPairs) {
    // Only the pair after the a goes; the single line feed and the carriage return at the end
    // stay.
    EXPECT_EQ("ab\ncd\r", Cirvault::trimMessage("a\r\nb\ncd\r"));
    EXPECT_EQ("", Cirvault::trimMessage("\r\n\r\n"));
    // The last two characters form the pair, so the first carriage return is left over.
    EXPECT_EQ("\r", Cirvault::trimMessage("\r\r\n"));
}

TEST(ConnectorHelpers, UploadDateTextIsSortableUtcEncoded) {
    Poco::DateTime when(2020, 1, 2, 3, 4, 5);
    // Poco's utcTime() counts steps of 100 ns from October 1582, so that is the scale the function
    // takes, not Unix seconds. Each part is padded with zeros, so sorting the texts sorts the
    // times; the blank and the colons are encoded as %20 and %3A.
    EXPECT_EQ("2020-01-02%2003%3A04%3A05",
              Cirvault::UtilGetUTCTimeStrFromUTCTimestamp(when.timestamp().utcTime()));
}

} // namespace
