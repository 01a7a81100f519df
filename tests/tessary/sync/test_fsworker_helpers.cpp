// The sync worker's shared helpers: the sessions of its own requests (the
// connector's TLS and proxy, the worker's time-out, nothing secret logged),
// the in-use test, the three lookups of the server pass, the error report
// and the progress callbacks on its connection.
#include "FSWorkerTestSupport.h"

#include "CVConnectorNetwork.h"
#include "CVDefs.h"
#include "FileTestSupport.h"
#include "LogCapture.h"
#include "TestPki.h"
#include "TinyProxy.h"
#include "connector/SignInHelpers.h"
#include "common/TrustedTls.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;
using workertest::LoopWorker;

namespace {

// Tests the worker's helpers one at a time on LoopWorker objects instead of running whole sync
// cycles. The session tests build a worker with workerFor, send one GET through echo, and then
// judge both ends: the status echo returns and the requests in the test server's journal. The
// in-use and lookup tests need neither server nor database, so they pass a null database. The
// report and progress tests read the events the worker posts to a shared list, which must be
// cleared right before the step under test.
const std::string SESSION_VALUE = "s-secret-cookie-1";
const std::string PROXY_PASSWORD = "proxy-pass-4711";

// The whole Cookie header the journal should show. It is compared for equality, so a second cookie
// in the header would fail the test too.
std::string sessionCookie() { return testsrv::TestServer::SESSION_COOKIE + "=" + SESSION_VALUE; }

// A worker with a signed-in connection built on the given settings.
class WorkerSession : public testsrv::ServerFixture {
protected:
    // The base set-up comes first because commandRoute below already needs the server.
    void SetUp() override {
        ServerFixture::SetUp();
        testfe::clearPostedEvents();
        m_dir = std::make_unique<testsrv::TempDir>("wsess");
        conntest::commandRoute(server(), "/core/echo");
    }

    // No sign-in request is sent: the connector is built by hand with the session cookie already
    // in it. Worker and connector get the same settings list, so the proxy entries in extra reach
    // both. The database is null, so such a worker suits only calls that need none.
    std::unique_ptr<LoopWorker> workerFor(const std::string& url, const RecordMap::Map& extra) {
        auto worker = std::make_unique<LoopWorker>(m_dir->path(), m_dir->path(), nullptr, false);
        RecordList settings = conntest::settingsFor(url, extra);
        worker->readSettings(settings, "", "", "");
        // connector() gives access to the worker's own pointer, so this assignment installs the
        // connection that echo later uses.
        worker->connector() = std::make_shared<Cirvault::CVConnector>(
            settings, false, "Tessary", conntest::cookies({{testsrv::TestServer::SESSION_COOKIE, SESSION_VALUE}}));
        return worker;
    }

    // One GET of "/core/echo" the way the worker sends its own requests.
    // The HTTP status; 0 when the exchange failed.
    static int echo(LoopWorker& worker, std::string* error = nullptr) {
        // Filled by setupHTTPProps. When that returns false the pointer may not be used, so echo
        // gives up with 0 before touching it.
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (!worker.setupHTTPProps(session))
            return 0;
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and cannot
        // stand in a function that returns int.
        EXPECT_EQ(FSWorker::HTTP_TIMEOUT_SECS, session->getTimeout().totalSeconds());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/core/echo?v=1",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        // echo sets no cookie itself, so the Cookie header seen in the journal has to come from
        // the connector's preparation.
        EXPECT_TRUE(worker.connector()->prepareHTTPRequest(request));
        // Logged after the request is prepared: if the log line took in the headers, the cookie
        // would show up and the log test would catch it.
        worker.logRequestLine(request);
        try {
            session->sendRequest(request);
            Poco::Net::HTTPResponse response;
            std::istream& in = session->receiveResponse(response);
            Poco::NullOutputStream sink;
            Poco::StreamCopier::copyStream(in, sink);
            return response.getStatus();
        } catch (const Poco::Exception& e) {
            // The caller may pass no error string. The 0 returned below cannot be mistaken for an
            // answer, since no HTTP status has that value.
            if (error)
                *error = e.displayText();
            return 0;
        }
    }

    std::unique_ptr<testsrv::TempDir> m_dir;
};

TEST_F(WorkerSession, ProxyFollowsTheConnectorsRules) {
    testsrv::TinyProxy::Options options;
    options.user = "puser";
    options.password = PROXY_PASSWORD;
    testsrv::TinyProxy proxy(options);
    // The proxy address is common to the cases; each case copies this map and adds its own
    // credentials, so none carry over to the next.
    const RecordMap::Map base = {{Cirvault::HTTP_PROXY_HOST, proxy.host()},
                                 {Cirvault::HTTP_PROXY_PORT, std::to_string(proxy.port())}};
    struct Case {
        const char* name;
        RecordMap::Map credentials;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"user and password", {{Cirvault::HTTP_PROXY_USER, "puser"}, {Cirvault::HTTP_PROXY_PASSWORD, PROXY_PASSWORD}}, true},
        {"no credentials", {}, false},
        {"user without password", {{Cirvault::HTTP_PROXY_USER, "puser"}}, false},
        {"empty password sends none", {{Cirvault::HTTP_PROXY_USER, "puser"}, {Cirvault::HTTP_PROXY_PASSWORD, ""}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves one journal entry for "/core/echo". Without clearing, the refused
        // cases after it would count 1 instead of 0.
        server().clearJournal();
        RecordMap::Map settings = base;
        settings.insert(c.credentials.begin(), c.credentials.end());
        std::unique_ptr<LoopWorker> worker = workerFor(server().baseUrl(), settings);
        const int status = echo(*worker);
        if (c.accepted) {
            EXPECT_EQ(200, status) << proxy.log();
            const auto entries = server().journalFor("/core/echo");
            ASSERT_EQ(1u, entries.size());
            // A direct request would also end in 200, so the Via header is what proves that the
            // request went through the proxy.
            EXPECT_NE(std::string::npos, entries[0].header("Via").find("tinyproxy"));
            EXPECT_EQ(sessionCookie(), entries[0].header("Cookie"));
        } else {
            // The refusal must be an HTTP answer: a status of 0, a broken exchange, fails here.
            // The empty journal below shows that the request was stopped before it reached the
            // server.
            EXPECT_TRUE(status == 401 || status == 407) << status;
            EXPECT_EQ(0u, server().requestCount("/core/echo"));
        }
    }
}

TEST_F(WorkerSession, NoLogLineHoldsCookiesOrTheProxyPassword) {
    testsrv::TinyProxy::Options options;
    options.user = "puser";
    options.password = PROXY_PASSWORD;
    testsrv::TinyProxy proxy(options);
    std::unique_ptr<LoopWorker> worker =
        workerFor(server().baseUrl(), {{Cirvault::HTTP_PROXY_HOST, proxy.host()},
                                       {Cirvault::HTTP_PROXY_PORT, std::to_string(proxy.port())},
                                       {Cirvault::HTTP_PROXY_USER, "puser"},
                                       {Cirvault::HTTP_PROXY_PASSWORD, PROXY_PASSWORD}});
    // Two captures, because a secret could be written through the worker's logger or through the
    // root one.
    testsrv::LogCapture sync("Sync");
    testsrv::LogCapture root("root");
    ASSERT_EQ(200, echo(*worker));
    // This check keeps the ones below meaningful: it shows that debug lines are captured, so a
    // missing secret is not just the result of an empty log.
    EXPECT_EQ(1u, sync.count("Req : /core/echo?v=1", Poco::Message::PRIO_DEBUG)) << sync.text();
    for (const testsrv::LogCapture* log : {&sync, &root}) {
        EXPECT_FALSE(log->contains(SESSION_VALUE)) << log->text();
        // The header name is looked for as well, so a logged Cookie header fails even if its value
        // were cut or masked.
        EXPECT_FALSE(log->contains("Cookie")) << log->text();
        EXPECT_FALSE(log->contains(PROXY_PASSWORD)) << log->text();
    }
}

// A worker that was never given a connector must answer false and leave the pointer null; echo
// relies on the false to stop early.
TEST_F(WorkerSession, NoConnectionGivesNoSession) {
    LoopWorker worker(m_dir->path(), m_dir->path(), nullptr, false);
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    EXPECT_FALSE(worker.setupHTTPProps(session));
    EXPECT_FALSE(session);
}

// HTTPS with the connector's TLS set-up: the CA in "clientca.pem" beside the
// program (the working directory here) decides which servers are trusted.
TEST_F(WorkerSession, HttpsTrustsOnlyTheConfiguredCA) {
    testsrv::TempDir pkiDir("wpki");
    testsrv::TestPki pki(pkiDir.path());
    const testsrv::CertFiles ca = pki.createCA("testca");
    const testsrv::CertFiles good = pki.issueServerCert(ca, "server");
    // A certificate issued in the same way, but by a CA that is not passed to writeClientTrust
    // below.
    const testsrv::CertFiles rogue = pki.issueServerCert(pki.createCA("otherca"), "rogue");
    testfiles::writeClientTrust(pki, ca, pkiDir.path());
    // The trust is set up once, before either worker is built, so both cases run under the same
    // client settings and differ in the server's certificate.
    testfiles::initClientTls(pkiDir.path());

    for (const auto& c : {std::make_pair(good, true), std::make_pair(rogue, false)}) {
        SCOPED_TRACE(c.second ? "signed by the configured CA" : "signed by another CA");
        testsrv::TestServer https(testfiles::httpsOptions(c.first));
        conntest::commandRoute(https, "/core/echo");
        std::unique_ptr<LoopWorker> worker = workerFor(https.baseUrl(), {});
        std::string error;
        const int status = echo(*worker, &error);
        if (c.second) {
            EXPECT_EQ(200, status) << error;
            ASSERT_EQ(1u, https.requestCount("/core/echo"));
            // Shows that the request really arrived over TLS and not over a plain connection.
            EXPECT_TRUE(https.journalFor("/core/echo")[0].secure);
        } else {
            EXPECT_EQ(0, status);
            // echo fills the error only from a caught exception. A text here therefore means the
            // exchange itself failed, not that setupHTTPProps gave no session, which would also
            // return 0.
            EXPECT_FALSE(error.empty());
            // The connection has to fail before the request goes out, so the session cookie never
            // reaches a server with the wrong certificate.
            EXPECT_EQ(0u, https.requestCount("/core/echo"));
        }
    }
}

// ---- inUse ----

struct FileState {
    std::string content;
    mode_t mode;
    time_t mtime;
};

// Opens the file to read it, so the caller needs read permission: the test calls it before taking
// the permissions away and again after giving them back.
FileState stateOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, ::stat(path.c_str(), &st));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    // The mask drops the file type bits that stat puts in the same field: 0100644 becomes 0644.
    return {out.str(), static_cast<mode_t>(st.st_mode & 07777), st.st_mtime};
}

TEST(WorkerInUse, OnlyAFileThatCannotBeReadIsInUse) {
    testsrv::TempDir dir("winuse");
    LoopWorker worker(dir.path(), dir.path(), nullptr, false);
    struct Case {
        const char* name;
        mode_t mode;
        bool inUse;
        bool needsPermissions; // a root user reads every file
    };
    const std::vector<Case> cases = {
        {"writable", 0644, false, false},
        {"read-only", 0444, false, false},
        {"write-only", 0200, true, true},
        {"unreadable", 0000, true, true},
    };
    const bool root = ::geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Root still runs the writable and read-only cases; the two skipped ones expect a refusal
        // that root does not get.
        if (c.needsPermissions && root)
            continue;
        const std::string path = dir.write(std::string(c.name) + ".txt", "user's words");
        // A time far in the past makes a write by inUse visible. With a fresh file, a rewrite
        // within the same second would leave the same whole-second time.
        Poco::File(path).setLastModified(Poco::Timestamp::fromEpochTime(1500000000));
        const FileState before = stateOf(path);
        ASSERT_EQ(0, ::chmod(path.c_str(), c.mode));

        testsrv::LogCapture log("FSWorker::inUse");
        EXPECT_EQ(c.inUse, worker.inUse(path));
        // The log line must appear exactly when the answer is true, so a readable file must not
        // leave one.
        EXPECT_EQ(c.inUse, log.contains("ZELK-50024-"));

        struct stat st {};
        ASSERT_EQ(0, ::stat(path.c_str(), &st));
        // Checked before the chmod below, which would hide a mode changed by inUse. That chmod
        // does not disturb the later time check, as it leaves the modification time alone.
        EXPECT_EQ(c.mode, st.st_mode & 07777) << "mode changed";
        ASSERT_EQ(0, ::chmod(path.c_str(), 0600)); // to read it back
        const FileState after = stateOf(path);
        EXPECT_EQ(before.content, after.content);
        EXPECT_EQ(before.mtime, after.mtime);
    }
    // A path with nothing behind it cannot be read either, so it counts as in use.
    EXPECT_TRUE(worker.inUse(dir.file("missing.txt")));
}

// ---- The lookups ----

TEST(WorkerLookups, MatchWholePathComponents) {
    testsrv::TempDir dir("wlook");
    LoopWorker worker(dir.path(), dir.path(), nullptr, false);
    // The profile name is needed by the uploaded lookup: the list holds "/alice/a/b", while the
    // question asked is "My Files/a/b".
    worker.readSettings(RecordList{Cirvault::makeRecord({{Cirvault::PROFILE_KEY, "alice"}})}, "", "", "");
    worker.renamedList().insert("/a/b");
    worker.uploadedList().insert("/alice/a/b");
    // The send lookups below ask for "/a/b" and "/a", which are this record's last two arguments,
    // not its server paths under "/alice".
    worker.sendList().push_back(std::make_shared<FSSyncRecord>(Poco::UUID(), 1, "b", "/alice/a", "/alice/a/b", 0, 0,
                                                               "", "", "", "", "/a", "/a/b"));

    // The trace prints the number of the lookup: 0 is RENAMED, 3 is UPLOADED.
    enum Lookup { RENAMED, SENT_PATH, SENT_PARENT, UPLOADED };
    struct Case {
        Lookup lookup;
        const char* path;
        bool expected;
    };
    // "/a/bc" would match a plain prefix comparison and "/x/a/b/c" a search anywhere in the path;
    // both must fail. Only the renamed lookup also covers what lies below its entry, so "/a/b/c"
    // is true there and false for the sent and uploaded ones.
    const std::vector<Case> cases = {
        {RENAMED, "/a/b", true},          {RENAMED, "/a/b/c", true},          {RENAMED, "/a/bc", false},
        {RENAMED, "/x/a/b/c", false},     {RENAMED, "/a", false},             {SENT_PATH, "/a/b", true},
        {SENT_PATH, "/a/bc", false},      {SENT_PATH, "/x/a/b/c", false},     {SENT_PATH, "/a/b/c", false},
        {SENT_PARENT, "/a", true},        {SENT_PARENT, "/a/b", false},       {UPLOADED, "My Files/a/b", true},
        {UPLOADED, "My Files/a/bc", false}, {UPLOADED, "My Files/x/a/b/c", false}, {UPLOADED, "My Files/a/b/c", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lookup) + " " + c.path);
        switch (c.lookup) {
        case RENAMED:
            EXPECT_EQ(c.expected, worker.inRenamedList(c.path));
            break;
        case SENT_PATH:
            EXPECT_EQ(c.expected, worker.inSendList(c.path, false));
            break;
        case SENT_PARENT:
            // The flag picks the side of the record that is compared: true asks for its parent
            // "/a", so its own path "/a/b" gives false.
            EXPECT_EQ(c.expected, worker.inSendList(c.path, true));
            break;
        case UPLOADED:
            EXPECT_EQ(c.expected, worker.inUploadedList(c.path));
            break;
        }
    }
}

// ---- Error report and progress ----

class WorkerReports : public workertest::SyncFolderFixture {};

TEST_F(WorkerReports, ErrorReportLogsStoresAndRefreshes) {
    LoopWorker worker(m_syncDir->path(), m_dataDir->path(), m_db, false);
    for (bool notify : {false, true}) {
        SCOPED_TRACE(notify ? "with a notice" : "without a notice");
        // Events and stored errors are both cleared in each round; otherwise the second round
        // would find the first one's refresh event and two entries instead of one.
        testfe::clearPostedEvents();
        m_db->activityDeleteAllErrors(FSActivity::TYPE_ERROR);
        testsrv::LogCapture log("Sync");
        worker.reportError("Failed to Login! refused", "My Files/a", "Tessary", FSActivity::TYPE_ERROR, notify);
        // The log joins message and path in one line, while the stored activity keeps them in
        // separate fields, as checked below.
        EXPECT_TRUE(log.contains("ERROR: Failed to Login! refused Path: My Files/a", Poco::Message::PRIO_ERROR));
        const FSActivityList entries = activities(FSActivity::TYPE_ERROR);
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ("Failed to Login! refused", entries[0]->getMessage());
        EXPECT_EQ("My Files/a", entries[0]->getFullPath());
        EXPECT_EQ("Tessary", entries[0]->getFriendlyName());
        EXPECT_EQ(FSActivity::LEVEL_NORMAL, entries[0]->getLevel());
        std::vector<std::pair<int, std::string>> events;
        for (const testfe::PostedEvent& e : testfe::postedEvents())
            events.emplace_back(e.type, e.text);
        // Comparing whole lists fixes the order as well: the notice, if asked for, comes before
        // the refresh, and nothing else may be posted.
        std::vector<std::pair<int, std::string>> expected;
        if (notify)
            expected.emplace_back(SHOW_NOTIFICATION, "Failed to Login! refused");
        expected.emplace_back(REFRESH_STATS, "");
        EXPECT_EQ(expected, events);
    }
}

class WorkerProgress : public conntest::SignInFixture {};

TEST_F(WorkerProgress, TheConnectionReportsTransfersAsEvents) {
    testsrv::TempDir dir("wprog");
    server().writeFile("/alice/a.txt", "hello");
    LoopWorker worker(dir.path(), dir.path(), nullptr, false);
    // Here the connection comes from the worker's own startup and is not assigned by hand, because
    // the callbacks under test are the ones the worker puts on it.
    ASSERT_TRUE(worker.startup(settings, false, "", "", ""));
    testfe::clearPostedEvents();

    std::string error;
    ASSERT_TRUE(worker.connector()->downloadFile("/alice/a.txt", "a.txt", dir.file("a.txt"), error)) << error;
    // Called directly, without an upload, so exactly one event with this very text is expected
    // below.
    worker.connector()->updateUploadProgress("a.txt 40%");
    const std::vector<testfe::PostedEvent> downloads = workertest::eventsOfType(DOWNLOAD_PROGRESS);
    ASSERT_FALSE(downloads.empty());
    // A download may post several events, so the last one is checked for 100 percent. Only the
    // start of the text is compared, because the speed after it varies from run to run.
    EXPECT_EQ(0u, downloads.back().text.find("/alice/a.txt:100#SPEED:")) << downloads.back().text;
    const std::vector<testfe::PostedEvent> uploads = workertest::eventsOfType(UPLOAD_PROGRESS);
    ASSERT_EQ(1u, uploads.size());
    EXPECT_EQ("a.txt 40%", uploads[0].text);
    EXPECT_EQ(0, uploads[0].value);

    EXPECT_TRUE(worker.shutdown());
}

} // namespace
