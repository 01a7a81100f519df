// The loopback server in process on an engine in a temporary home: routing,
// the refusal of requests a web page could make, the status, sync, window
// and overlay endpoints, the port set-up and a shutdown that waits for
// running requests. Requests are plain HTTP over loopback.
#include "common/EventLimit.h"
#include "EngineTestSupport.h"
#include "RecordingFrontEnd.h"
#include "WebServerTestSupport.h"

#include "FSStatusCache.h"
#include "FSSyncRecord.h"
#include "FSWebEditPrompt.h"
#include "FSWebRequestGuard.h"
#include "FSWebServerWorker.h"
#include "LogCapture.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace Orvane::Sync;

namespace {

using webtest::command;
using webtest::enc;
using webtest::FORBIDDEN;
using webtest::get;
using webtest::Headers;
using webtest::NOT_FOUND;
using webtest::Reply;
using webtest::writeText;
using webtest::freePort;

// Each test gets a real engine in a temporary home and a server answering over loopback. Nothing
// is built until start() is called, so request(), local() and record() may be used only after it.
class WebServer : public enginetest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        testfe::clearPostedEvents();
        // The status cache is global, so the clock put into it reads this fixture's m_now. Handler
        // threads read the time while the test thread moves it on, hence the atomic.
        gStatusCache.setClock([this] { return m_now.load(); });
    }

    void TearDown() override {
        // There is no worker when a test ended before start() or has already reset it itself.
        if (m_worker)
            m_worker->shutdown();
        // The worker was given a raw pointer to the engine, so it has to go first.
        m_worker.reset();
        m_engine.reset();
        // The cache, the hooks and the asker outlive a test, while their callbacks capture this
        // fixture or a test's own locals. They are taken out once the server has been shut down,
        // and before the next fixture puts in its own.
        gStatusCache.setClock(nullptr);
        testfe::setPostHook(nullptr);
        setWebEditAsker(nullptr);
        FSWebServerWorker::setDrainHook(nullptr);
        EngineFixture::TearDown();
    }

    // Builds the engine with ipcport and the given sync folder, then starts
    // the server on it.
    void start(const std::string& ipcPort = "", const std::string& sync = "", bool keepEvents = false) {
        Orvane::Data::VariantRow row;
        // The port is stored as text exactly as given, so a test can write an unusable one such as
        // "abc". An empty argument picks a free port.
        row["ipcport"] = Orvane::Data::VariantField(ipcPort.empty() ? std::to_string(freePort()) : ipcPort);
        writeConfig(row);
        m_sync = sync.empty() ? syncFolder() : sync;
        m_engine.reset(new FSAppRunner(m_dir.file("program"), dataFolder(), m_sync, "trace", false));
        // The account is written straight into the database without a sign-in. The profile is what
        // makes "My Files" stand for "/alice" in the expected server paths, and the url is the
        // server that web edit compares a page's address with.
        m_engine->m_syncDB->setConfigValue("config", "profile", "alice");
        m_engine->m_syncDB->setConfigValue("config", "url", "https://files.example.com");
        // The capture begins before the worker exists, so that messages logged during its
        // start-up, such as the one about an unusable port, are caught too.
        m_log.reset(new testsrv::LogCapture("Sync"));
        m_worker.reset(new FSWebServerWorker(m_dir.file("program"), dataFile("webedit"), m_engine.get()));
        // A port that could not be taken still gives 1 here; the tests of a held port pass this
        // line and then find port() at 0. A failed ASSERT leaves only start(), not the test that
        // called it.
        ASSERT_EQ(1, m_worker->startup());
        // Events from the start-up would otherwise count among those of the first request. The
        // port tests pass keepEvents to show that the start-up itself posted nothing.
        if (!keepEvents)
            testfe::clearPostedEvents();
    }

    Reply request(const std::string& target, const Headers& headers = {}) {
        return get(m_worker->port(), target, headers);
    }

    std::string local(const std::string& relative) const { return m_sync + "/" + relative; }

    // A sync record of the file at relative (below "My Files/docs") with
    // the file's own size and time.
    void record(const std::string& relative) {
        // The file must exist, as its size and time are read from disk: the record then agrees
        // with the file, and a later change makes the two differ. For "My Files/docs/a.txt" the
        // last slash is at 13, giving the name "a.txt" and the local folder "My Files/docs". The
        // server folder is fixed at "/alice/docs" whatever relative says.
        const std::string path = local(relative);
        const std::string::size_type slash = relative.rfind('/');
        const std::string name = relative.substr(slash + 1);
        auto r = std::make_shared<FSSyncRecord>(
            Poco::UUIDGenerator::defaultGenerator().createRandom(), 1, name, "/alice/docs", "/alice/docs/" + name,
            static_cast<std::int64_t>(Poco::File(path).getSize()), Poco::File(path).getLastModified().utcTime(), "",
            "", name, "/alice", relative.substr(0, slash), relative);
        ASSERT_TRUE(m_engine->m_syncDB->FSSyncRecordAdd(r.get(), ""));
    }

    std::atomic<std::int64_t> m_now{1000000};
    std::string m_sync;
    // Members are destroyed in reverse order, so the worker goes before the log capture and the
    // engine even where nothing reset them.
    std::unique_ptr<FSAppRunner> m_engine;
    std::unique_ptr<testsrv::LogCapture> m_log;
    std::unique_ptr<FSWebServerWorker> m_worker;
};

// Routing compares the start of the target and minds upper and lower case: "/statusx" is answered
// as status, "/STATUS" is not. A target written as a full address is not matched by its path and
// ends as 404.
TEST_F(WebServer, RoutesByTheTargetsFirstCharacters) {
    start();
    const std::string host = "127.0.0.1:" + std::to_string(m_worker->port());
    struct Case {
        std::string target;
        int status;
        std::string logged; // the log line expected, empty for none
    };
    // The first three rows get 404 without the "not found" log line. The last two do reach a
    // handler, which answers 403 because the request carries no path.
    const std::vector<Case> cases = {
        {"/", 404, ""},
        {"/share", 404, ""},
        {"/shared", 404, ""},
        {"/statusx", 200, ""},
        {"/status?x=1", 200, ""},
        {"/STATUS", 404, "URL Handler not found for /STATUS"},
        {"/index.html", 404, "URL Handler not found for /index.html"},
        {"/index.html?session=secret", 404, "URL Handler not found for /index.html"},
        {"http://" + host + "/status?session=secret", 404, "URL Handler not found for http://" + host + "/status"},
        {"/properties", 403, ""},
        {"/resolveconflict?other=1", 403, ""},
    };
    for (const Case& c : cases) {
        // Emptied for each row, since the checks below look through the whole captured text and
        // would otherwise find lines of earlier rows.
        m_log->clear();
        const Reply r = request(c.target);
        EXPECT_EQ(c.status, r.status) << c.target;
        // Browsers show the status line; its phrase must match the code.
        EXPECT_EQ(Poco::Net::HTTPResponse::getReasonForStatus(Poco::Net::HTTPResponse::HTTPStatus(c.status)), r.reason)
            << c.target;
        if (c.status == 404) {
            EXPECT_EQ(NOT_FOUND, r.body) << c.target;
        } else if (c.status == 403) {
            EXPECT_EQ(FORBIDDEN, r.body) << c.target;
        } else {
            // The rows expecting 200 are all status requests, so this element shows that the
            // status handler gave the answer.
            EXPECT_NE(std::string::npos, r.body.find("<syncfolder>")) << c.target;
        }
        const std::string text = m_log->text();
        if (c.logged.empty()) {
            EXPECT_EQ(0u, m_log->count("URL Handler not found")) << c.target << "\n" << text;
        } else {
            EXPECT_TRUE(m_log->contains(c.logged, Poco::Message::PRIO_ERROR)) << c.target << "\n" << text;
            // Finding the expected line is not enough, because the same line with the query behind
            // it would match as well. This check over the whole log shows that the query was left
            // out.
            EXPECT_EQ(std::string::npos, text.find("secret")) << c.target;
        }
    }
}

// Every row goes to two endpoints, one that acts ("/showui") and one that tells something (the
// overlay status), so the refusal is shown to cover both kinds.
TEST_F(WebServer, RefusesRequestsAWebPageCouldMake) {
    start();
    const std::string port = std::to_string(m_worker->port());
    struct Case {
        const char* what;
        Headers headers;
        bool allowed;
    };
    // To pass, Host must be a loopback name with this server's own port, Origin must be absent,
    // Sec-Fetch-Site may only be "none", and a Referer must be a page of this server. The
    // account's server gets no exception here, unlike with "/webedit".
    const std::vector<Case> cases = {
        {"plain local program", {}, true},
        {"localhost", {{"Host", "localhost:" + port}}, true},
        {"IPv6 loopback", {{"Host", "[::1]:" + port}}, true},
        {"typed into the address bar", {{"Sec-Fetch-Site", "none"}}, true},
        {"rebound name", {{"Host", "evil.test:" + port}}, false},
        {"other port", {{"Host", "127.0.0.1:1"}}, false},
        {"no port", {{"Host", "127.0.0.1"}}, false},
        {"page origin", {{"Origin", "http://evil.test"}}, false},
        {"null origin", {{"Origin", "null"}}, false},
        {"cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}}, false},
        {"same-site fetch", {{"Sec-Fetch-Site", "same-site"}}, false},
        {"older browser on a page", {{"Referer", "https://evil.test/page.html"}}, false},
        {"older browser on the server's page", {{"Referer", "https://files.example.com/ui/"}}, false},
        {"one of our own pages", {{"Referer", "http://127.0.0.1:" + port + "/webedit?path=x"}}, true},
    };
    for (const Case& c : cases) {
        testfe::clearPostedEvents();
        const Reply shown = request("/showui", c.headers);
        const Reply overlay = request("/getoverlaystatus?path=" + enc(local("My Files")), c.headers);
        for (const Reply* r : {&shown, &overlay}) {
            // The prefix compared is 15 characters long, in any case. Without such a header a
            // browser keeps the reply from a script of another origin, so its absence is checked
            // on the allowed replies too.
            for (const std::string& name : r->headerNames)
                EXPECT_NE(0, Poco::icompare(name.substr(0, 15), "access-control-")) << c.what;
        }
        if (c.allowed) {
            EXPECT_EQ(200, shown.status) << c.what;
            EXPECT_EQ(1u, testfe::postedEvents().size()) << c.what;
            EXPECT_EQ(200, overlay.status) << c.what;
        } else {
            EXPECT_EQ(403, shown.status) << c.what;
            EXPECT_EQ(FORBIDDEN, shown.body) << c.what;
            // An empty list shows that the refusal comes before the handler acts, not merely that
            // the answer is 403.
            EXPECT_TRUE(testfe::postedEvents().empty()) << c.what;
            EXPECT_EQ(403, overlay.status) << c.what;
        }
    }
    // Refused overlay queries never reached the engine: only the allowed
    // ones (all of one path) filled the cache.
    EXPECT_EQ(1u, gStatusCache.size());
}

// What becomes of a "/webedit" request by its headers: refused at once,
// put to the user, or opened at once (only for the account's server).
TEST(WebEditAccessRules, ByTheRequestHeaders) {
    // No server runs in this test: the rule is called directly, and the port is only the number
    // that Host has to carry.
    const unsigned short port = 34320;
    const std::string server = "https://files.example.com";
    using A = WebEditAccess;
    struct Case {
        const char* what;
        Headers headers;
        A access;
    };
    // These are the headers a current browser sends when a user follows a link from another site
    // to a whole page.
    const Headers click = {{"Sec-Fetch-Dest", "document"},
                           {"Sec-Fetch-Mode", "navigate"},
                           {"Sec-Fetch-Site", "cross-site"},
                           {"Sec-Fetch-User", "?1"}};
    // The base is taken by value, so a row adds headers to its own copy and the shared click stays
    // as it is.
    auto with = [](Headers base, Headers extra) {
        base.insert(base.end(), extra.begin(), extra.end());
        return base;
    };
    // A foreign Origin is refused even with a click. A foreign Referer is put to the user when
    // click headers come with it and refused when they do not. Fetch headers that show no click,
    // or a destination other than a document, lead to refusal even if Origin or Referer names the
    // server.
    const std::vector<Case> cases = {
        {"click on the server's page, Origin", with(click, {{"Origin", "https://files.example.com"}}), A::Allowed},
        {"click on the server's page, Referer", with(click, {{"Referer", "https://files.example.com:443/ui/index.html"}}),
         A::Allowed},
        {"older browser on the server's page", {{"Referer", "https://FILES.example.com/ui/"}}, A::Allowed},
        {"click without Referer (no-referrer page)", click, A::AskUser},
        {"no headers at all", {}, A::AskUser},
        {"click on another site's page", with(click, {{"Referer", "https://evil.test/files.example.com"}}), A::AskUser},
        {"server host on another port", with(click, {{"Referer", "https://files.example.com:8443/"}}), A::AskUser},
        {"server host over http", with(click, {{"Referer", "http://files.example.com/"}}), A::AskUser},
        {"server host and port over http", with(click, {{"Referer", "http://files.example.com:443/"}}), A::AskUser},
        {"older browser, server host and port over http", {{"Referer", "http://files.example.com:443/"}}, A::Refused},
        {"server host and port over http, Origin", with(click, {{"Origin", "http://files.example.com:443"}}),
         A::Refused},
        {"older browser, another site's Referer", {{"Referer", "https://evil.test/"}}, A::Refused},
        {"older browser, unparsable Referer", {{"Referer", "::::"}}, A::Refused},
        {"foreign Origin", with(click, {{"Origin", "https://evil.test"}}), A::Refused},
        {"null Origin", with(click, {{"Origin", "null"}}), A::Refused},
        {"server's Origin, another site's Referer",
         with(click, {{"Origin", "https://files.example.com"}, {"Referer", "https://evil.test/"}}), A::AskUser},
        {"navigation without a user's click",
         {{"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Site", "cross-site"},
          {"Referer", "https://files.example.com/"}},
         A::Refused},
        {"Sec-Fetch-User ?0", with({{"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-User", "?0"}}, {}), A::Refused},
        {"image request",
         {{"Sec-Fetch-Dest", "image"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-User", "?1"},
          {"Origin", "https://files.example.com"}},
         A::Refused},
        {"fetch from a script", {{"Sec-Fetch-Dest", "empty"}, {"Sec-Fetch-Site", "cross-site"}}, A::Refused},
    };
    for (const Case& c : cases) {
        // Each header has a flag beside its value, so an absent header differs from an empty one.
        // A name that is not in the chain below is skipped silently; a new row must spell its
        // headers exactly as here.
        FSWebRequestHeaders h;
        h.hasHost = true;
        h.host = "127.0.0.1:" + std::to_string(port);
        for (const auto& header : c.headers) {
            const std::string name = header.first;
            if (name == "Origin") {
                h.hasOrigin = true;
                h.origin = header.second;
            } else if (name == "Referer") {
                h.hasReferer = true;
                h.referer = header.second;
            } else if (name == "Sec-Fetch-Site") {
                h.hasFetchSite = true;
                h.fetchSite = header.second;
            } else if (name == "Sec-Fetch-Dest") {
                h.hasFetchDest = true;
                h.fetchDest = header.second;
            } else if (name == "Sec-Fetch-Mode") {
                h.hasFetchMode = true;
                h.fetchMode = header.second;
            } else if (name == "Sec-Fetch-User") {
                h.hasFetchUser = true;
                h.fetchUser = header.second;
            }
        }
        EXPECT_EQ(static_cast<int>(c.access), static_cast<int>(webEditAccess(h, port, server))) << c.what;
        // The same headers with a foreign Host must be refused in every row, including those
        // allowed above: the Host check outranks the others.
        h.host = "evil.test:" + std::to_string(port);
        EXPECT_EQ(static_cast<int>(A::Refused), static_cast<int>(webEditAccess(h, port, server))) << c.what;
    }
}

// Origin and Referer are read as a browser writes them: an address that
// only a lenient parser takes for the server's (user information, a
// backslash, characters no browser sends, a malformed port) is another
// site's. The server here is the loopback test server, as in the attack.
TEST(WebEditAccessRules, OnlyAStrictlyParsedOriginIsTheServers) {
    const unsigned short port = 34320;
    const std::string server = "http://127.0.0.1:8080";
    using A = WebEditAccess;
    struct Case {
        const char* what;
        std::string address;
        bool servers;
    };
    // Several rows come out as the server's address if read loosely: 73616 is 65536 + 8080 and
    // would wrap to 8080 in 16 bits, "008080" and "+8080" have the value 8080, and "%31" decodes
    // to "1", which completes 127.0.0.1.
    const std::vector<Case> cases = {
        {"the server", "http://127.0.0.1:8080/ui/", true},
        {"the server, no path", "http://127.0.0.1:8080", true},
        {"the server, query and fragment", "http://127.0.0.1:8080/ui/?a=1#top", true},
        {"scheme in capitals", "HTTP://127.0.0.1:8080/", true},
        {"backslash before user information", "http://evil.example\\@127.0.0.1:8080/", false},
        {"user information", "http://evil.example@127.0.0.1:8080/", false},
        {"empty user information", "http://@127.0.0.1:8080/", false},
        {"backslash as a slash", "http://127.0.0.1:8080\\evil.example/", false},
        {"space", "http://127.0.0.1:8080/ x", false},
        {"tab in the host", "http://127.0.0.1\t:8080/", false},
        {"line break", "http://127.0.0.1:8080/\nServer: x", false},
        {"byte past ASCII", "http://127.0.0.1:8080/\xC3\xA9", false},
        {"port empty", "http://127.0.0.1:/", false},
        {"port twice", "http://127.0.0.1:8080:8080/", false},
        {"port with a sign", "http://127.0.0.1:+8080/", false},
        {"port too large", "http://127.0.0.1:73616/", false},
        {"port with leading zeros past five digits", "http://127.0.0.1:008080/", false},
        {"no slashes", "http:127.0.0.1:8080/", false},
        {"another scheme", "ftp://127.0.0.1:8080/", false},
        {"percent in the host", "http://127.0.0.%31:8080/", false},
        {"another port", "http://127.0.0.1:8081/", false},
        {"another scheme on the same port", "https://127.0.0.1:8080/", false},
    };
    // The lambda is called on the spot so that base can be const. Each case below copies it twice,
    // which keeps the Referer of one request out of the other.
    const FSWebRequestHeaders base = [&] {
        FSWebRequestHeaders h;
        h.hasHost = true;
        h.host = "127.0.0.1:" + std::to_string(port);
        return h;
    }();
    for (const Case& c : cases) {
        // Older browser: a Referer that is not the server's is refused.
        FSWebRequestHeaders older = base;
        // With no fetch headers there is no sign of a click, so the outcome is either allowed or
        // refused and the user is not asked.
        older.hasReferer = true;
        older.referer = c.address;
        EXPECT_EQ(static_cast<int>(c.servers ? A::Allowed : A::Refused),
                  static_cast<int>(webEditAccess(older, port, server)))
            << "Referer: " << c.what;
        // A click whose Origin is not the server's is refused.
        FSWebRequestHeaders click = base;
        // The destination and user headers describe a proper click, which leaves Origin as the
        // only thing that can turn the answer.
        click.hasFetchDest = click.hasFetchUser = click.hasOrigin = true;
        click.fetchDest = "document";
        click.fetchUser = "?1";
        click.origin = c.address;
        EXPECT_EQ(static_cast<int>(c.servers ? A::Allowed : A::Refused),
                  static_cast<int>(webEditAccess(click, port, server)))
            << "Origin: " << c.what;
    }
}

// Over the wire: a refused "/webedit" is answered 403 without a question;
// one the user must be asked is put to the front end, whose Cancel answers
// 403. The exemption from the page checks is "/webedit"'s alone.
TEST_F(WebServer, WebEditRefusesOrAsksBeforeAnything) {
    start();
    std::vector<WebEditQuestion> asked;
    std::mutex askedMutex;
    // The asker is called while the test thread is still waiting for its reply, so the list of
    // questions is shared between threads and guarded by the mutex.
    setWebEditAsker([&](const WebEditQuestion& q, std::function<void(bool)> answer) {
        {
            std::lock_guard<std::mutex> lock(askedMutex);
            asked.push_back(q);
        }
        // Answering within the call gives the request its Cancel at once instead of letting it
        // wait for the time limit. The lock is released first, so the engine's callback does not
        // run under it.
        answer(false);
    });
    struct Case {
        const char* what;
        Headers headers;
        bool asks;
    };
    // Every row ends in the same 403, so only the number of questions tells a Cancel by the user
    // from a refusal without asking.
    const std::vector<Case> cases = {
        {"no headers", {}, true},
        {"foreign Origin", {{"Origin", "https://evil.test"}}, false},
        {"older browser, foreign Referer", {{"Referer", "https://evil.test/"}}, false},
        {"no click", {{"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Site", "cross-site"}}, false},
        {"rebound name", {{"Host", "evil.test:" + std::to_string(m_worker->port())}}, false},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(askedMutex);
            asked.clear();
        }
        const Reply r = request("/webedit?path=%2Falice%2Fa.txt", c.headers);
        EXPECT_EQ(403, r.status) << c.what;
        EXPECT_EQ(FORBIDDEN, r.body) << c.what;
        for (const std::string& name : r.headerNames)
            EXPECT_NE(0, Poco::icompare(name.substr(0, 15), "access-control-")) << c.what;
        std::lock_guard<std::mutex> lock(askedMutex);
        ASSERT_EQ(c.asks ? 1u : 0u, asked.size()) << c.what;
        if (c.asks) {
            // The question carries the decoded path: "%2Falice%2Fa.txt" was sent.
            EXPECT_EQ("/alice/a.txt", asked[0].path);
            EXPECT_EQ("https://files.example.com", asked[0].server);
        }
    }
    setWebEditAsker(nullptr);
    EXPECT_TRUE(testfe::postedEvents().empty());
    // This is the folder handed to the worker for its web edits. That it does not exist shows that
    // neither a refusal nor a Cancel prepared anything on disk.
    EXPECT_FALSE(Poco::File(dataFile("webedit")).exists());
    // The account's own server may open a web edit but may not use the other endpoints, whether it
    // is named by Origin or by Referer.
    EXPECT_EQ(403, request("/showui", {{"Origin", "https://files.example.com"}}).status);
    EXPECT_EQ(403, request("/showui", {{"Referer", "https://files.example.com/"}}).status);
}

TEST_F(WebServer, StatusEscapesTheSyncFolder) {
    // The folder name holds the characters that XML reserves. Put into the reply as they are, they
    // would make the parse below fail or change the text.
    start("", m_dir.file("sync/A&B <C>"));
    const Reply r = request("/status");
    ASSERT_EQ(200, r.status);
    Poco::XML::DOMParser parser;
    Poco::AutoPtr<Poco::XML::Document> doc;
    ASSERT_NO_THROW(doc = parser.parseString(r.body)) << r.body;
    // getElementsByTagName hands its list over to the caller, so the AutoPtr releases it;
    // innerText then gives the name with its escapes resolved, to compare with the plain path.
    Poco::AutoPtr<Poco::XML::NodeList> folders = doc->getElementsByTagName("syncfolder");
    ASSERT_EQ(1ul, folders->length());
    EXPECT_EQ(m_sync, folders->item(0)->innerText());
}

// All four commands give the same kind of reply, so the posted events are what shows a difference.
// The two that open a window post one event with no text and the value 0.
TEST_F(WebServer, CommandEndpointsPostTheirEventsAndAnswerResultOne) {
    start();
    struct Case {
        std::string target;
        std::string type;
        int event; // -1: none
    };
    const std::vector<Case> cases = {
        {"/showui", "showui", SHOW_MAIN_DIALOG},
        {"/filebrowser", "filebrowser", SHOW_FILEBROWSER},
        {"/filechanged", "filechanged", -1},
        // No workers run (no account): nothing to do, still taken.
        {"/syncnow", "syncnow", -1},
    };
    for (const Case& c : cases) {
        testfe::clearPostedEvents();
        const Reply r = request(c.target);
        EXPECT_EQ(200, r.status) << c.target;
        EXPECT_EQ(command(c.type), r.body) << c.target;
        const auto events = testfe::postedEvents();
        if (c.event < 0) {
            EXPECT_TRUE(events.empty()) << c.target;
        } else {
            ASSERT_EQ(1u, events.size()) << c.target;
            EXPECT_EQ(c.event, events[0].type);
            EXPECT_EQ("", events[0].text);
            EXPECT_EQ(0, events[0].value);
        }
    }
}

TEST_F(WebServer, ItemEndpointsMapTheLocalPath) {
    start();
    struct Case {
        std::string path;
        int status;
        // Expected events of "/resolveconflict" and "/properties": type and
        // text; type -1 for none.
        int conflictEvent;
        std::string conflictText;
        int propertiesEvent;
        std::string propertiesText;
    };
    const std::string s = m_sync;
    // A path belongs to the sync folder only if it starts with that folder and a slash. The
    // sibling ending in "2" and the path that merely contains the folder are therefore outside:
    // 200, but no event. Inside, a path that names no item or has "." or ".." on it gives the
    // notice from one endpoint and an empty path from the other. The bare folder is refused.
    const std::vector<Case> cases = {
        {s + "/My Files/report.docx", 200, RESOLVE_CONFLICT_DIALOG, s + "/My Files/report.docx",
         SHOW_CVPROPERTIES_DIALOG, "/alice/report.docx"},
        {s + "/", 200, SHOW_NOTIFICATION, "Resolve Conflict Failed: Invalid Path", SHOW_CVPROPERTIES_DIALOG, ""},
        {s + "/My Files/../../../etc/passwd", 200, SHOW_NOTIFICATION, "Resolve Conflict Failed: Invalid Path",
         SHOW_CVPROPERTIES_DIALOG, ""},
        {s + "/My Files/./report.docx", 200, SHOW_NOTIFICATION, "Resolve Conflict Failed: Invalid Path",
         SHOW_CVPROPERTIES_DIALOG, ""},
        {s, 403, -1, "", -1, ""},
        {s + "2/My Files/report.docx", 200, -1, "", -1, ""},
        {"/elsewhere" + s + "/My Files/report.docx", 200, -1, "", -1, ""},
    };
    for (const Case& c : cases) {
        // Each path is sent to both endpoints, since they treat the same unusable path
        // differently.
        for (int endpoint = 0; endpoint < 2; ++endpoint) {
            testfe::clearPostedEvents();
            const std::string name = endpoint == 0 ? "resolveconflict" : "properties";
            const Reply r = request("/" + name + "?path=" + enc(c.path));
            EXPECT_EQ(c.status, r.status) << name << " " << c.path;
            EXPECT_EQ(c.status == 200 ? command(name) : FORBIDDEN, r.body) << name << " " << c.path;
            const int type = endpoint == 0 ? c.conflictEvent : c.propertiesEvent;
            const std::string text = endpoint == 0 ? c.conflictText : c.propertiesText;
            const auto events = testfe::postedEvents();
            if (type < 0) {
                EXPECT_TRUE(events.empty()) << name << " " << c.path;
                // The checks below read the first event, which does not exist for these rows.
                continue;
            }
            ASSERT_EQ(1u, events.size()) << name << " " << c.path;
            EXPECT_EQ(type, events[0].type) << name << " " << c.path;
            EXPECT_EQ(text, events[0].text) << name << " " << c.path;
            EXPECT_EQ(type == SHOW_NOTIFICATION ? 0 : 1, events[0].value) << name << " " << c.path;
        }
    }
}

TEST_F(WebServer, OverlayAnswersFromTheCacheWithinItsLifetime) {
    start();
    // Both strings show the same name. The first has the accented letter as one character (C3 A9),
    // the second as a plain "e" followed by a combining accent (CC 81). The file and its record
    // use the first form.
    const std::string composed = "My Files/docs/caf\xC3\xA9.txt";
    const std::string decomposed = "My Files/docs/cafe\xCC\x81.txt";
    writeText(local(composed), "same");
    // Recorded straight after writing, so size and time agree and the first answer is "ok". The
    // later text has 13 bytes instead of 4, so the change shows in the size even if the file time
    // is too coarse.
    record(composed);
    auto overlay = [&](const std::string& relative) {
        return request("/getoverlaystatus?path=" + enc(local(relative)));
    };
    const Reply first = overlay(composed);
    ASSERT_EQ(200, first.status);
    EXPECT_EQ("<overlays><overlay><status>ok</status></overlay></overlays>", first.body);

    // The file changes; within the lifetime the cached word stands, for
    // either form of the name.
    writeText(local(composed), "changed since");
    // The entry was added at 1000000, so it is 9999 old at 1009999 and still answers. Two more
    // make it 10001 old, and the reads in between have not extended it.
    m_now += 9999;
    EXPECT_EQ(first.body, overlay(decomposed).body);
    EXPECT_EQ(first.body, overlay(composed).body);
    EXPECT_EQ(1u, gStatusCache.size());

    // After it, the engine is asked again.
    m_now += 2;
    EXPECT_EQ("<overlays><overlay><status>modified</status></overlay></overlays>", overlay(decomposed).body);

    // "/resolveconflict" with the decomposed form drops the one entry.
    Poco::File(local(composed)).remove();
    EXPECT_EQ(200, request("/resolveconflict?path=" + enc(local(decomposed))).status);
    EXPECT_EQ("<overlays><overlay><status>unknown</status></overlay></overlays>", overlay(composed).body);
}

TEST_F(WebServer, OverlayRefusesBadPaths) {
    start();
    EXPECT_EQ(403, request("/getoverlaystatus").status);
    // The two escaped bytes are not valid UTF-8. They are added after enc() so that their percent
    // signs reach the server as escapes.
    const Reply bad = request("/getoverlaystatus?path=" + enc(local("My Files/")) + "%FF%FE.txt");
    EXPECT_EQ(403, bad.status);
    EXPECT_EQ(FORBIDDEN, bad.body);
    // Neither refused request may leave an entry behind. The count of one further down then
    // belongs to the path outside the sync folder alone.
    EXPECT_EQ(0u, gStatusCache.size());
    // Outside the sync folder: "none", cached like any answer.
    EXPECT_EQ("<overlays><overlay><status>none</status></overlay></overlays>",
              request("/getoverlaystatus?path=%2Ftmp%2Fx").body);
    EXPECT_EQ(1u, gStatusCache.size());
}

// The worker keeps the port and the reason for the program, which tells the
// user once its windows exist; it posts nothing itself, since a notice sent
// before the windows exist would be dropped.
TEST_F(WebServer, PortHeldByAnotherSocketIsKeptAsTheStartFailure) {
    Poco::Net::ServerSocket holder;
    // Port 0 lets the system choose a port, and both reuse options are off, so the server cannot
    // bind the same one beside it.
    holder.bind(Poco::Net::SocketAddress("127.0.0.1", 0), false, false);
    holder.listen(4);
    start(std::to_string(holder.address().port()), "", true);
    // Port 0 stands for a server that is not listening, so request() is of no use in this state.
    // The failure keeps the port that was tried.
    EXPECT_EQ(0, m_worker->port());
    const FSWebServerWorker::StartFailure failure = m_worker->startFailure();
    EXPECT_EQ(std::to_string(holder.address().port()), failure.port);
    EXPECT_FALSE(failure.reason.empty());
    EXPECT_TRUE(testfe::postedEvents().empty());
    EXPECT_TRUE(m_log->contains("run ", Poco::Message::PRIO_ERROR));
}

// Only plain digits from 1 to 65535 are taken, with no blank, sign or trailing letter. Anything
// else gives 34320 and sets the flag. An empty text gives 34320 as well but is not reported as
// invalid, because it is merely a missing setting. The long row of nines does not fit a signed
// 64-bit number and must not wrap into range.
TEST(WebServerPort, IpcPortSetting) {
    struct Case {
        const char* text;
        unsigned short port;
        bool invalid;
    };
    const std::vector<Case> cases = {
        {"", 34320, false},    {"40000", 40000, false}, {"1", 1, false},      {"65535", 65535, false},
        {"abc", 34320, true},  {"70000", 34320, true},  {"0", 34320, true},   {"-5", 34320, true},
        {" 80", 34320, true},  {"80x", 34320, true},    {"99999999999999999999", 34320, true},
    };
    for (const Case& c : cases) {
        bool invalid = false;
        EXPECT_EQ(c.port, ipcPortFrom(c.text, invalid)) << c.text;
        EXPECT_EQ(c.invalid, invalid) << c.text;
    }
}

// An unusable setting is logged and the port for a missing setting is
// tried instead: here a free port stands in for the default, so that
// nothing on the machine holding the default decides the outcome. When
// that port is held as well, the worker keeps it as the start failure and
// posts nothing.
TEST_F(WebServer, UnusableIpcPortIsLoggedAndTheDefaultTried) {
    // The fallback port is a static setting that later tests would inherit. A destructor puts it
    // back to 0 even when a failed ASSERT leaves the test early.
    struct PutBackFallback {
        ~PutBackFallback() { FSWebServerWorker::setFallbackPort(0); }
    } putBack;
    for (const std::string text : {"abc", "70000"}) {
        SCOPED_TRACE(text);
        const unsigned short fallback = freePort();
        // This has to come before start(), because the port is chosen while the worker starts up.
        FSWebServerWorker::setFallbackPort(fallback);
        start(text, "", true);
        EXPECT_TRUE(m_log->contains("ipcport \"" + text + "\" is not a port number; using " +
                                    std::to_string(fallback)))
            << m_log->text();
        EXPECT_EQ(fallback, m_worker->port());
        EXPECT_EQ(200, request("/status").status);
        EXPECT_TRUE(testfe::postedEvents().empty());
        // start() constructs the new engine before it lets go of the old one. Without this
        // clearing, the next round would have two engines on one data folder, and the old worker
        // would point to a deleted one. The order is that of TearDown.
        m_worker->shutdown();
        m_worker.reset();
        m_engine.reset();
        m_log.reset();
    }

    Poco::Net::ServerSocket holder;
    holder.bind(Poco::Net::SocketAddress("127.0.0.1", 0), false, false);
    holder.listen(4);
    FSWebServerWorker::setFallbackPort(holder.address().port());
    testfe::clearPostedEvents();
    start("abc", "", true);
    EXPECT_EQ(0, m_worker->port());
    // The failure names the fallback port that was tried last, not the "abc" from the settings.
    EXPECT_EQ(std::to_string(holder.address().port()), m_worker->startFailure().port);
    EXPECT_TRUE(testfe::postedEvents().empty());
}

TEST_F(WebServer, ShutdownWaitsForARunningRequest) {
    start();
    Poco::Event entered;
    Poco::Event release;
    Poco::Event draining;
    // The hook holds the handler inside its own post, which gives a request that is certain to be
    // running for as long as the test needs it. Other kinds of event pass through.
    testfe::setPostHook([&](const testfe::PostedEvent& e) {
        if (e.type == SHOW_MAIN_DIALOG) {
            entered.set();
            release.wait();
        }
    });
    // Called when shutdown finds requests still running, with their number. It is the sign that
    // shutdown is waiting, so no sleep is needed to guess at it.
    FSWebServerWorker::setDrainHook([&](int running) {
        EXPECT_EQ(1, running);
        draining.set();
    });
    Reply reply;
    std::thread client([&] { reply = request("/showui"); });
    // Shutdown may start only once the handler is known to be inside its post; earlier it could
    // find nothing to wait for.
    entered.wait();
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        m_worker->shutdown();
        returned = true;
    });
    // The wait is bounded so that a shutdown which does not drain shows as a failure and not as a
    // hang. It is an EXPECT because leaving the test here would destroy two threads that are not
    // yet joined, which ends the whole program.
    const bool waited = draining.tryWait(EVENT_LIMIT_MS);
    EXPECT_TRUE(waited) << "shutdown did not wait for the running request";
    EXPECT_FALSE(returned.load());
    // Released only after the check that shutdown has not returned. From here the handler
    // finishes, then shutdown, and both joins can end.
    release.set();
    stopper.join();
    client.join();
    // The client thread writes the reply, so it may be read only after the join. The 200 shows
    // that the running request was completed, not cut off.
    EXPECT_EQ(200, reply.status);
    // The handler has ended: deleting the engine now is safe.
    m_worker.reset();
    m_engine.reset();
}

} // namespace
