// The local test server itself: routes, journal, sessions, store, faults and
// the standalone program, seen with a plain HTTP client.
#include "common/EventLimit.h"
#include "ServerFixture.h"
#include "TempDir.h"
#include "XmlReply.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <thread>

using testsrv::Fault;
using testsrv::TestServer;

namespace {

// Runs a TestServer and talks to it over real HTTP connections, then compares what the client
// received with what the server object recorded. The fixture tests install routes or faults on
// server(), send through request(), and read the Answer, the journal or the store. Faults,
// sessions and journal entries last from step to step inside a test, so the order of calls
// matters. The tests at the end, built when TESTSERVER_PROGRAM is defined, start the server as a
// child process and judge it by its output, its replies and its exit code.
struct Answer {
    int status = 0;
    std::string body;
    Poco::Net::HTTPResponse response;
};

// Each call opens its own session, so neither a connection nor a cookie carries over; a test that
// wants to be signed in passes the Cookie header itself. A body belongs with POST, the one method
// that gets a content type and length here. Network errors leave as Poco exceptions, which the
// dropped-connection check relies on.
Answer request(const std::string& baseUrl, const std::string& method, const std::string& target,
               const std::string& body = std::string(), const std::string& cookie = std::string()) {
    Poco::URI uri(baseUrl);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    // This Timespan constructor takes seconds and microseconds, so the limit is divided down to
    // whole seconds; a limit under 1000 ms would become zero.
    session.setTimeout(Poco::Timespan(EVENT_LIMIT_MS / 1000, 0));
    Poco::Net::HTTPRequest req(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!cookie.empty())
        req.set("Cookie", cookie);
    if (method == "POST") {
        req.setContentType("application/x-www-form-urlencoded");
        req.setContentLength(static_cast<std::streamsize>(body.size()));
    }
    session.sendRequest(req) << body;
    Answer answer;
    // The stream belongs to the session, so the body is copied out before the session ends with
    // this function.
    std::istream& in = session.receiveResponse(answer.response);
    answer.status = answer.response.getStatus();
    Poco::StreamCopier::copyToString(in, answer.body);
    return answer;
}

class TestServerTool : public testsrv::ServerFixture {};

TEST_F(TestServerTool, JournalKeepsRawRequestsAndHandlersSeeDecodedParams) {
    testsrv::Request seen;
    server().route("/core/x", [&](TestServer&, const testsrv::Request& r, testsrv::Response& resp) {
        seen = r;
        resp.body = testsrv::commandXml("x", "1", "");
    });
    // The query writes its space as %20 and the body also uses a plus sign. The journal must keep
    // plus=a+b as sent, while param("plus") gives "a b".
    Answer a = request(server().baseUrl(), "POST", "/core/x?q=%2Fa%20b", "path=%2Fdir%2Ff%20g.txt&n=1&plus=a+b");
    EXPECT_EQ(200, a.status);
    const auto entries = server().journalFor("/core/x");
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("/core/x?q=%2Fa%20b", entries[0].target);
    EXPECT_EQ("q=%2Fa%20b", entries[0].query);
    EXPECT_EQ("path=%2Fdir%2Ff%20g.txt&n=1&plus=a+b", entries[0].body);
    EXPECT_EQ("/a b", seen.param("q"));
    EXPECT_EQ("/dir/f g.txt", seen.param("path"));
    EXPECT_EQ("a b", seen.param("plus"));
    EXPECT_FALSE(seen.hasParam("missing"));
}

TEST_F(TestServerTool, UnknownPathIs404AndPrefixRoutesMatchLongestFirst) {
    EXPECT_EQ(404, request(server().baseUrl(), "GET", "/nothing/here").status);
    // The shorter prefix is registered first, so taking the first match in order of registration
    // would wrongly answer "app" for /app/sync/unrouted.
    server().routePrefix("/app/", [](TestServer&, const testsrv::Request&, testsrv::Response& r) { r.body = "app"; });
    server().routePrefix("/app/sync/", [](TestServer&, const testsrv::Request&, testsrv::Response& r) { r.body = "sync"; });
    EXPECT_EQ("sync", request(server().baseUrl(), "GET", "/app/sync/unrouted").body);
    EXPECT_EQ("app", request(server().baseUrl(), "GET", "/app/explorer/x").body);
}

TEST_F(TestServerTool, SignInGivesSessionCookiesThatIdentifyTheUser) {
    server().route("/core/whoami", [](TestServer&, const testsrv::Request& r, testsrv::Response& resp) {
        // Echoes the user the server found for the request; an empty message means that no session
        // was recognised.
        resp.body = testsrv::commandXml("whoami", "1", r.user);
    });
    Answer bad = request(server().baseUrl(), "POST", "/core/loginguest", "userid=alice&password=wrong");
    EXPECT_NE(std::string::npos, bad.body.find("<result>0</result>"));
    std::vector<Poco::Net::HTTPCookie> none;
    bad.response.getCookies(none);
    EXPECT_TRUE(none.empty());

    Answer good = request(server().baseUrl(), "POST", "/core/loginguest", "userid=alice&password=secret");
    EXPECT_NE(std::string::npos, good.body.find("<result>1</result>"));
    std::vector<Poco::Net::HTTPCookie> cookies;
    good.response.getCookies(cookies);
    std::string cookieHeader;
    for (const auto& c : cookies)
        cookieHeader += (cookieHeader.empty() ? "" : "; ") + c.getName() + "=" + c.getValue();
    EXPECT_NE(std::string::npos, cookieHeader.find(TestServer::SESSION_COOKIE + "="));
    EXPECT_NE(std::string::npos, cookieHeader.find(TestServer::USER_COOKIE + "=alice"));

    EXPECT_NE(std::string::npos,
              request(server().baseUrl(), "GET", "/core/whoami", "", cookieHeader).body.find("<message>alice</message>"));
    // The same cookie header is sent before and after this call. It still names alice afterwards,
    // so the empty answer shows that the session decides, not the user cookie.
    server().dropSessions();
    EXPECT_NE(std::string::npos,
              request(server().baseUrl(), "GET", "/core/whoami", "", cookieHeader).body.find("<message></message>"));
}

TEST_F(TestServerTool, StoreKeepsFilesOnDiskAndRefusesToLeaveIt) {
    EXPECT_TRUE(server().exists("/alice")); // made with the account
    server().writeFile("/alice/docs/a.txt", "content");
    EXPECT_EQ("content", server().readFile("/alice/docs/a.txt"));
    EXPECT_EQ(server().storeRoot() + "/alice/docs/a.txt", server().storePath("/alice/docs/a.txt"));
    // The path enters alice and then climbs two levels, which ends one level above the store root.
    EXPECT_THROW(server().storePath("/alice/../../etc/passwd"), std::invalid_argument);
}

TEST_F(TestServerTool, FaultsShapeTheAnswerAndLapseAfterTheirCount) {
    server().route("/core/x", [](TestServer&, const testsrv::Request&, testsrv::Response& r) {
        r.body = std::string(1000, 'a');
    });
    const std::string url = server().baseUrl();

    Fault once = Fault::withStatus(503, "busy");
    once.times = 1;
    server().setFault("/core/x", once);
    Answer a = request(url, "GET", "/core/x");
    EXPECT_EQ(503, a.status);
    EXPECT_EQ("busy", a.body);
    EXPECT_EQ(200, request(url, "GET", "/core/x").status);

    // This fault and the next ones have no count set; each setFault on the path takes the place of
    // the one before.
    server().setFault("/core/x", Fault::truncated(100));
    a = request(url, "GET", "/core/x");
    EXPECT_EQ(1000, a.response.getContentLength());
    EXPECT_EQ(100u, a.body.size());

    // With neither a length nor chunked coding, the client knows the end of the body only by the
    // connection closing.
    server().setFault("/core/x", Fault::withoutContentLength());
    a = request(url, "GET", "/core/x");
    EXPECT_FALSE(a.response.hasContentLength());
    EXPECT_FALSE(a.response.getChunkedTransferEncoding());
    EXPECT_EQ(1000u, a.body.size());

    server().setFault("/core/x", Fault::dropped());
    EXPECT_THROW(request(url, "GET", "/core/x"), Poco::Net::NetException);

    server().setFault("/core/x", Fault::delay(300));
    Poco::Timestamp started;
    EXPECT_EQ(200, request(url, "GET", "/core/x").status);
    // elapsed() counts microseconds, so 300 ms is 300 * 1000.
    EXPECT_GE(started.elapsed(), 300 * 1000);

    server().clearFaults();
    EXPECT_EQ(1000u, request(url, "GET", "/core/x").body.size());
    // The seven are the 503, the normal reply after it, the truncated, unsized, dropped and
    // delayed ones, and the last after clearFaults.
    EXPECT_EQ(7u, server().requestCount("/core/x")); // faulted requests are journalled too
}

TEST_F(TestServerTool, RedirectPointsAtASecondInstance) {
    TestServer second;
    second.route("/core/x", [](TestServer&, const testsrv::Request&, testsrv::Response& r) { r.body = "second"; });
    // HTTPClientSession does not follow redirects, so the test sees the 302 itself and has to call
    // the second server on its own.
    server().setFault("/core/x", Fault::redirect(second.baseUrl()));
    Answer a = request(server().baseUrl(), "GET", "/core/x?a=1");
    EXPECT_EQ(302, a.status);
    EXPECT_EQ(second.baseUrl() + "/core/x?a=1", a.response.get("Location"));
    EXPECT_EQ("second", request(second.baseUrl(), "GET", "/core/x?a=1").body);
    EXPECT_NE(server().port(), second.port());
}

TEST_F(TestServerTool, DelayedRequestDoesNotHoldUpStop) {
    server().setFault("/core/x", Fault::delay(60000));
    // The URL is copied into the thread. The catch is needed because an exception leaving a thread
    // function would end the whole test program.
    std::thread client([url = server().baseUrl()] {
        try {
            request(url, "GET", "/core/x");
        } catch (...) {
        }
    });
    // Waits until the server has counted the request, so that stop() does not run before it
    // arrived.
    while (server().requestCount("/core/x") == 0)
        Poco::Thread::sleep(10);
    Poco::Timestamp started;
    server().stop();
    client.join();
    // Well before the delay would have ended (60 s), with room for a busy
    // machine.
    EXPECT_LT(started.elapsed(), 30 * 1000 * 1000);
}

#ifdef TESTSERVER_PROGRAM
TEST(TestServerProgram, ServesAccountsFromTheCommandLineUntilTerminated) {
    testsrv::TempDir data("tsprog");
    Poco::Pipe out;
    // Port 0 lets the system pick a free port, so the address must be read from the program's
    // output. The account has to be split at its first colon: user bob, password pw:with:colons.
    Poco::ProcessHandle handle = Poco::Process::launch(
        TESTSERVER_PROGRAM, {"--port", "0", "--data", data.path(), "--account", "bob:pw:with:colons"}, nullptr, &out,
        nullptr);
    Poco::PipeInputStream lines(out);
    std::string line, url;
    // The prefix is 13 characters long, hence substr(13). If the program exits early, getline
    // fails and url stays empty.
    while (std::getline(lines, line)) {
        if (line.rfind("listening on ", 0) == 0) {
            url = line.substr(13);
            break;
        }
    }
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(0u, url.rfind("http://127.0.0.1:", 0));
    Answer a = request(url, "POST", "/core/loginguest", "userid=bob&password=pw%3Awith%3Acolons");
    EXPECT_NE(std::string::npos, a.body.find("<result>1</result>"));
    EXPECT_TRUE(Poco::File(data.path() + "/store/bob").isDirectory());
    Poco::Process::requestTermination(handle.id());
    EXPECT_EQ(0, handle.wait());
}

TEST(TestServerProgram, RejectsBadArguments) {
    Poco::Pipe err;
    Poco::ProcessHandle handle =
        Poco::Process::launch(TESTSERVER_PROGRAM, {"--account", "nopassword"}, nullptr, nullptr, &err);
    Poco::PipeInputStream in(err);
    std::string text;
    // Reading to the end before wait() keeps the child from blocking on a full pipe.
    Poco::StreamCopier::copyToString(in, text);
    EXPECT_EQ(2, handle.wait());
    EXPECT_NE(std::string::npos, text.find("USER:PASSWORD"));
}
#endif

} // namespace
