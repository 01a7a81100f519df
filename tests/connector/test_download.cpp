// downloadFile against the test server: whole files, byte ranges, refused
// replies and redirects.
#include "DownloadHelpers.h"

#include <Poco/Event.h>

#include <vector>

using dltest::DownloadTest;
using dltest::readLocal;

namespace {

// The path has slashes and a space, so the tests that compare request targets also check the
// percent-encoding.
const std::string BIG_FILE_PATH = "/alice/docs/big file.bin";
const std::string BIG_FILE_NAME = "big file.bin";
// The exact request target when no application name is given: a slash becomes %2F, a space %20,
// and redirect=1 comes last.
const std::string BIG_FILE_TARGET =
    "/core/downloadfile?filepath=%2Falice%2Fdocs%2Fbig%20file.bin&filename=big%20file.bin&redirect=1";

} // namespace

TEST_F(DownloadTest, WholeFileArrivesByteIdenticalWithOneClosingReport) {
    const std::string content = put(BIG_FILE_PATH, 6 * 1024 * 1024 + 12345);
    const std::string target = local("big.bin");
    {
        std::ofstream stale(target, std::ios::binary);
        stale << std::string(8 * 1024 * 1024, 'z'); // longer than the download: must be truncated
    }
    auto connector = signedIn();
    std::vector<std::pair<std::string, std::string>> reports;
    connector->registerDownloadProgressCallbackFunction(
        [&](const std::string& name, const std::string& text) { reports.emplace_back(name, text); });

    std::string error;
    Poco::Int32 status = 0;
    ASSERT_TRUE(connector->downloadFile(BIG_FILE_PATH, BIG_FILE_NAME, target, error, "sync", nullptr, -1, -1, &status))
        << error;
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(200, status);
    EXPECT_TRUE(readLocal(target) == content) << "downloaded bytes differ";
    EXPECT_EQ(static_cast<Poco::Int64>(content.size()), connector->getTotalDownloadedBytes());

    std::size_t closing = 0;
    for (const auto& r : reports) {
        EXPECT_EQ(BIG_FILE_PATH, r.first);
        // rfind with position 0 can match only at the start, so this is a prefix test. The count
        // and the check of the last report together require a single closing report with nothing
        // after it.
        closing += r.second.rfind("100#SPEED:", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(1u, closing);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(0u, reports.back().second.rfind("100#SPEED:", 0));

    const auto sent = server().journalFor("/core/downloadfile");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("GET", sent[0].method);
    EXPECT_EQ("/core/downloadfile?filepath=%2Falice%2Fdocs%2Fbig%20file.bin&filename=big%20file.bin&app=sync"
              "&redirect=1",
              sent[0].target);
    EXPECT_FALSE(sent[0].hasHeader("Range"));
    EXPECT_EQ("Tessary", sent[0].header("User-Agent"));
    EXPECT_EQ(conntest::expectedDeviceInfo("Tessary"), sent[0].header("Device-Info"));
    EXPECT_NE(std::string::npos, sent[0].header("Cookie").find("orvane-session=" + m_sessionId));
}

// Leaving out the application argument must drop the app parameter altogether instead of sending
// it empty.
TEST_F(DownloadTest, NoApplicationSendsNoAppParameter) {
    put(BIG_FILE_PATH, 10);
    std::string error;
    ASSERT_TRUE(signedIn()->downloadFile(BIG_FILE_PATH, BIG_FILE_NAME, local("f"), error)) << error;
    const auto sent = server().journalFor("/core/downloadfile");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(BIG_FILE_TARGET, sent[0].target);
}

// Checks how from and to, with -1 for an open end, become a Range header and a place in the local
// file. Bytes are written at from, or at the start when from is -1; each target begins missing, so
// a gap before from reads as zeros.
TEST_F(DownloadTest, RangeForms) {
    const std::string content = put("/alice/r.bin", 1000);
    struct Case {
        Poco::Int64 from, to;
        const char* header; // "" = no Range header
        int status;
        std::string expected; // the local file afterwards (written at from)
    };
    const std::string zeros(100, '\0');
    // Both ends are inclusive: 100 to 199 is 100 bytes after 100 zeros, and 0 to 9 is ten bytes. A
    // lone end of 499 asks for the last 499 bytes, which begin at 1000 - 499 = 501. From 0 still
    // sends a header and gets 206, unlike -1.
    const std::vector<Case> cases = {
        {-1, -1, "", 200, content},
        {100, -1, "bytes=100-", 206, zeros + content.substr(100)},
        {-1, 499, "bytes=-499", 206, content.substr(1000 - 499)},
        {100, 199, "bytes=100-199", 206, zeros + content.substr(100, 100)},
        {0, -1, "bytes=0-", 206, content},
        {0, 9, "bytes=0-9", 206, content.substr(0, 10)},
    };
    auto connector = signedIn();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("range ") + std::to_string(c.from) + " " + std::to_string(c.to));
        server().clearJournal();
        const std::string target = local("range" + std::to_string(n++)); // missing: created
        std::string error;
        Poco::Int32 status = 0;
        ASSERT_TRUE(connector->downloadFile("/alice/r.bin", "r.bin", target, error, "", nullptr, c.from, c.to, &status))
            << error;
        EXPECT_EQ(c.status, status);
        EXPECT_TRUE(readLocal(target) == c.expected);
        const auto sent = server().journalFor("/core/downloadfile");
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(c.header, sent[0].header("Range"));
        // An absent header reads as an empty text in the check above, so the count is what shows
        // that none was sent, or that exactly one was.
        EXPECT_EQ(std::string(c.header).empty() ? 0u : 1u, sent[0].headerCount("Range"));
    }
}

TEST_F(DownloadTest, ResumeCompletesAPartialFile) {
    const std::string content = put("/alice/resume.bin", 700000);
    const std::string target = local("resume.bin");
    {
        std::ofstream part(target, std::ios::binary);
        part << content.substr(0, 300000);
    }
    std::string error;
    // The first 300000 bytes are on disk already, so the request asks for the other 400000 and
    // must not cut or damage the start; comparing the whole file covers the seam.
    ASSERT_TRUE(signedIn()->downloadFile("/alice/resume.bin", "resume.bin", target, error, "", nullptr, 300000, -1))
        << error;
    EXPECT_TRUE(readLocal(target) == content);
}

TEST_F(DownloadTest, WholeFileSentForARangeIsRefused) {
    // A server that ignores Range: the whole file must not be written at the offset.
    const std::string content = put("/alice/r.bin", 1000);
    server().route("/core/downloadfile", [](testsrv::TestServer& s, const testsrv::Request&, testsrv::Response& r) {
        r.contentType = "application/octet-stream";
        r.file = s.storePath("/alice/r.bin");
    });
    const std::string target = local("r.bin");
    std::string error;
    // Written at offset 100, the 1000 bytes sent would give a 1100-byte file with shifted content,
    // so the call must fail and leave no file.
    EXPECT_FALSE(signedIn()->downloadFile("/alice/r.bin", "r.bin", target, error, "", nullptr, 100, -1));
    EXPECT_EQ("Failed: Server ignored the requested byte range", error);
    EXPECT_FALSE(dltest::localExists(target));
}

TEST_F(DownloadTest, RefusedRepliesGiveTheirTexts) {
    put(BIG_FILE_PATH, 100);
    server().writeFile("/bob/secret.txt", "hidden");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string path;
        std::string sessionId;
        int status;
        std::string error;
    };
    // The reply body becomes the error text only for a 403 that has one; an empty 403 gets a fixed
    // text, and the 500 page is not shown. The missing file and the 500 share one text, so the
    // status is what tells them apart.
    const std::vector<Case> cases = {
        {"no session", [] {}, BIG_FILE_PATH, "unknown-session", 401,
         "Failed: Got Server Unauthorized Error. No Authentication to Download File"},
        {"forbidden with a body", [] {}, "/bob/secret.txt", "", 403, "Access denied"},
        {"forbidden without a body",
         [this] { server().setFault("/core/downloadfile", testsrv::Fault::withStatus(403, "")); }, BIG_FILE_PATH, "",
         403, "Failed: File Access Forbidden."},
        {"server error",
         [this] { server().setFault("/core/downloadfile", testsrv::Fault::withStatus(500, "<html>oops</html>")); },
         BIG_FILE_PATH, "", 500, "Failed: Bad HTTP Status for Download File"},
        {"missing file", [] {}, "/alice/none.bin", "", 404, "Failed: Bad HTTP Status for Download File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server().clearFaults();
        c.arrange();
        const std::string target = local("refused.bin");
        std::string error;
        Poco::Int32 status = 0;
        // An empty session id gives a connector the server accepts, as the 403 for another user's
        // file shows; the unknown id gets 401.
        auto connector = signedIn(c.sessionId);
        EXPECT_FALSE(connector->downloadFile(c.path, "x", target, error, "", nullptr, -1, -1, &status));
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.error, error);
        EXPECT_FALSE(dltest::localExists(target)) << "an error page is never saved as the file";
        EXPECT_EQ("", connector->getLastError()) << "downloads leave the last error alone";
    }
}

TEST_F(DownloadTest, NotSignedInSendsNothing) {
    put(BIG_FILE_PATH, 100);
    Cirvault::CVConnector connector(conntest::settingsFor(server().baseUrl()), false, "Tessary");
    std::string error;
    // The refusal comes from the connector itself: with no sign-in it fails before any request,
    // which the zero request count confirms.
    EXPECT_FALSE(connector.downloadFile(BIG_FILE_PATH, BIG_FILE_NAME, local("f"), error));
    EXPECT_EQ("Failed: No Authentication to Download File", error);
    EXPECT_EQ(0u, server().requestCount());
}

// ---- Redirects ----

class DownloadRedirectTest : public DownloadTest {
protected:
    // The base fixture goes first, because the node is given the data directory of its server.
    void SetUp() override {
        DownloadTest::SetUp();
        // A storage node: same store, serves without a session.
        testsrv::ServerOptions options;
        options.dataDir = server().dataDir();
        options.defaultRoutes = false;
        m_node = std::make_unique<testsrv::TestServer>(options);
        m_node->route("/core/downloadfile", testsrv::downloadFileHandler(false));
    }
    // The node works on the base server's data directory, so it is stopped before the base fixture
    // is torn down.
    void TearDown() override {
        m_node.reset();
        DownloadTest::TearDown();
    }
    // Made anew for each test; a test may reset it early to get an address where nothing answers,
    // and the second reset in TearDown then does nothing.
    std::unique_ptr<testsrv::TestServer> m_node;
};

TEST_F(DownloadRedirectTest, AnotherHostGetsNeitherCookiesNorDeviceInfo) {
    const std::string content = put(BIG_FILE_PATH, 3 * 1024 * 1024 + 5);
    testsrv::Fault redirect = testsrv::Fault::redirect(m_node->baseUrl());
    // The fault is spent after one request, so a later request to the first server would be served
    // normally.
    redirect.times = 1;
    server().setFault("/core/downloadfile", redirect);

    auto connector = signedIn();
    int reports = 0;
    connector->registerDownloadProgressCallbackFunction([&](const std::string&, const std::string&) { ++reports; });
    const std::string target = local("redirected.bin");
    std::string error;
    Poco::Int32 status = 0;
    ASSERT_TRUE(connector->downloadFile(BIG_FILE_PATH, BIG_FILE_NAME, target, error, "", nullptr, -1, -1, &status)) << error;
    EXPECT_EQ(302, status) << "the first reply's status";
    EXPECT_TRUE(readLocal(target) == content);
    // The redirect reply adds no report of its own: the two requests of this download end in one
    // report.
    EXPECT_EQ(1, reports);

    const auto atNode = m_node->journalFor("/core/downloadfile");
    ASSERT_EQ(1u, atNode.size());
    EXPECT_EQ(BIG_FILE_TARGET, atNode[0].target) << "path and query as the request target";
    // The session cookie and device details belong to the first server and must not go to another
    // host; User-Agent still goes along.
    EXPECT_FALSE(atNode[0].hasHeader("Cookie"));
    EXPECT_FALSE(atNode[0].hasHeader("Device-Info"));
    EXPECT_EQ("Tessary", atNode[0].header("User-Agent"));
    EXPECT_FALSE(atNode[0].hasHeader("Range"));
}

TEST_F(DownloadRedirectTest, RangeTravelsWithTheRedirect) {
    const std::string content = put(BIG_FILE_PATH, 5000);
    testsrv::Fault redirect = testsrv::Fault::redirect(m_node->baseUrl());
    redirect.times = 1;
    server().setFault("/core/downloadfile", redirect);
    const std::string target = local("part.bin");
    std::string error;
    ASSERT_TRUE(signedIn()->downloadFile(BIG_FILE_PATH, BIG_FILE_NAME, target, error, "", nullptr, 4000, -1)) << error;
    // The node sends the last 1000 of 5000 bytes, written at offset 4000 of a new file, so the
    // first 4000 read as zeros.
    EXPECT_TRUE(readLocal(target) == std::string(4000, '\0') + content.substr(4000));
    const auto atNode = m_node->journalFor("/core/downloadfile");
    ASSERT_EQ(1u, atNode.size());
    EXPECT_EQ("bytes=4000-", atNode[0].header("Range"));
}

TEST_F(DownloadRedirectTest, SameServerKeepsTheSession) {
    const std::string content = put(BIG_FILE_PATH, 4096);
    testsrv::Fault redirect = testsrv::Fault::redirect(server().baseUrl());
    // One use is essential here: the redirect leads back to the same server, whose second answer
    // must be the file and not another redirect.
    redirect.times = 1;
    server().setFault("/core/downloadfile", redirect);
    const std::string target = local("same.bin");
    std::string error;
    ASSERT_TRUE(signedIn()->downloadFile(BIG_FILE_PATH, BIG_FILE_NAME, target, error)) << error;
    EXPECT_TRUE(readLocal(target) == content);
    const auto sent = server().journalFor("/core/downloadfile");
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(BIG_FILE_TARGET, sent[1].target);
    EXPECT_NE(std::string::npos, sent[1].header("Cookie").find("orvane-session=" + m_sessionId));
    EXPECT_EQ(conntest::expectedDeviceInfo("Tessary"), sent[1].header("Device-Info"));
}

TEST_F(DownloadRedirectTest, OnlyOneRedirectIsFollowed) {
    put(BIG_FILE_PATH, 100);
    testsrv::Fault redirect = testsrv::Fault::redirect(m_node->baseUrl());
    redirect.times = 1;
    server().setFault("/core/downloadfile", redirect);
    // The node sends the download back to the first server, whose own fault is spent by then.
    // Following a second redirect would therefore succeed, so the failure and the single request
    // on each side prove that the chain stops at the node.
    m_node->setFault("/core/downloadfile", testsrv::Fault::redirect(server().baseUrl()));
    const std::string target = local("loop.bin");
    std::string error;
    EXPECT_FALSE(signedIn()->downloadFile(BIG_FILE_PATH, BIG_FILE_NAME, target, error));
    EXPECT_EQ("Failed: Bad HTTP Status for Download File", error);
    EXPECT_FALSE(dltest::localExists(target));
    EXPECT_EQ(1u, server().requestCount("/core/downloadfile"));
    EXPECT_EQ(1u, m_node->requestCount("/core/downloadfile"));
}

TEST_F(DownloadRedirectTest, FailingRedirectTargetFails) {
    put(BIG_FILE_PATH, 100);
    struct Case {
        testsrv::Fault atNode;
        std::string error;
    };
    // The node's reply goes through the same choice of texts as a direct one: a 403 body is passed
    // on, the others get fixed texts.
    const std::vector<Case> cases = {
        {testsrv::Fault::withStatus(500, "broken"), "Failed: Bad HTTP Status for Download File"},
        {testsrv::Fault::withStatus(404, "gone"), "Failed: Bad HTTP Status for Download File"},
        {testsrv::Fault::withStatus(401, ""),
         "Failed: Got Server Unauthorized Error. No Authentication to Download File"},
        {testsrv::Fault::withStatus(403, "Expired link"), "Expired link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Armed again for each case, since its single use was taken by the case before; the node's
        // fault is replaced with the next one.
        testsrv::Fault redirect = testsrv::Fault::redirect(m_node->baseUrl());
        redirect.times = 1;
        server().setFault("/core/downloadfile", redirect);
        m_node->setFault("/core/downloadfile", c.atNode);
        const std::string target = local("node-fail.bin");
        std::string error;
        EXPECT_FALSE(signedIn()->downloadFile(BIG_FILE_PATH, BIG_FILE_NAME, target, error));
        EXPECT_EQ(c.error, error);
        EXPECT_FALSE(dltest::localExists(target));
    }
    // A node that cannot be reached.
    const std::string nodeUrl = m_node->baseUrl();
    m_node.reset();
    testsrv::Fault redirect = testsrv::Fault::redirect(nodeUrl);
    redirect.times = 1;
    server().setFault("/core/downloadfile", redirect);
    std::string error;
    EXPECT_FALSE(signedIn()->downloadFile(BIG_FILE_PATH, BIG_FILE_NAME, local("unreachable.bin"), error));
    // Only the prefix is checked; the rest of the text may depend on how the connection failed.
    EXPECT_EQ(0u, error.rfind("Failed:", 0)) << error;
}

// The reply a redirect leads to is held to the same rules as a first reply:
// the range asked, a readable Content-Range, a chunked body's last chunk.
TEST_F(DownloadRedirectTest, RedirectedBodyIsJudgedLikeAFirstReply) {
    put(BIG_FILE_PATH, 5000);
    struct Case {
        const char* name;
        Poco::Int64 from, to;
        testsrv::Fault atNode;
        std::string error;
    };
    // The first two cases have a range wrong at its start and at its end, and share one error; a
    // missing Content-Range is reported separately. The last asks for the whole file, so no range
    // is involved and the missing final chunk alone marks it as incomplete.
    const std::vector<Case> cases = {
        {"range starting elsewhere", 4000, -1, testsrv::Fault::shiftedRange(-1000),
         "Failed: Server sent another byte range than the one requested"},
        {"range ending past the end asked", 0, 99, testsrv::Fault::overrunRange(1),
         "Failed: Server sent another byte range than the one requested"},
        {"no Content-Range", 4000, -1, testsrv::Fault::withContentRange(""),
         "Failed: Invalid Content-Range in server reply"},
        {"chunked body without its last chunk", -1, -1, testsrv::Fault::chunkedWithoutLastChunk(2000),
         "Failed: incomplete download"},
    };
    auto connector = signedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsrv::Fault redirect = testsrv::Fault::redirect(m_node->baseUrl());
        redirect.times = 1;
        server().setFault("/core/downloadfile", redirect);
        m_node->setFault("/core/downloadfile", c.atNode);
        std::string error;
        EXPECT_FALSE(connector->downloadFile(BIG_FILE_PATH, BIG_FILE_NAME, local("node.bin"), error, "", nullptr, c.from, c.to));
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(1u, m_node->requestCount("/core/downloadfile"));
        // The node's journal is cleared so that the count of one holds for each case by itself.
        m_node->clearJournal();
    }

    // getRange as well.
    testsrv::Fault redirect = testsrv::Fault::redirect(m_node->baseUrl());
    redirect.times = 1;
    server().setFault("/core/downloadfile", redirect);
    m_node->setFault("/core/downloadfile", testsrv::Fault::shiftedRange(10));
    std::vector<char> memory(10);
    char* buffer = memory.data();
    std::string error;
    EXPECT_FALSE(connector->getRange(BIG_FILE_PATH, BIG_FILE_NAME, &buffer, error, "", nullptr, 10, 10));
    EXPECT_EQ("Failed: Server sent another byte range than the one requested", error);
}

TEST_F(DownloadTest, RedirectWithoutLocationSavesItsBody) {
    // There is no address to follow, so the 302 counts as a success and its body is saved as the
    // file, with 302 as the reported status. Nothing is put in the store, because the route makes
    // the body itself.
    server().route("/core/downloadfile", [](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& r) {
        r.status = 302;
        r.contentType = "application/octet-stream";
        r.body = "the body of a 302";
    });
    const std::string target = local("302.bin");
    std::string error;
    Poco::Int32 status = 0;
    ASSERT_TRUE(signedIn()->downloadFile(BIG_FILE_PATH, BIG_FILE_NAME, target, error, "", nullptr, -1, -1, &status)) << error;
    EXPECT_EQ(302, status);
    EXPECT_EQ("the body of a 302", readLocal(target));
}
