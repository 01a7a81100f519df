// Transfers on a kept connection (CVKeptSession): a run of downloads and
// uploads goes over one connection; a connection the server closed while it
// was idle is replaced without failing the next transfer; a kept connection
// lost under a download's request gets that request once more on a new
// connection, while an upload is never sent twice.
#include "DownloadHelpers.h"

#include "CVKeptSession.h"

#include <Poco/Event.h>

#include <fstream>

using dltest::DownloadTest;

namespace {

constexpr std::chrono::milliseconds LIMIT{120000};

class KeptSessionTest : public DownloadTest {
protected:
    // Writes a local file to upload and answers its path.
    std::string localFile(const std::string& name, const std::string& content) {
        const std::string path = local(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Downloads the server's /alice/<name> to the local file <as> over the
    // given kept connection (nullptr: a connection of its own).
    bool download(Cirvault::CVConnector& connector, const std::string& name, Cirvault::CVKeptSession* kept,
                  std::string& error, const std::string& as = "") {
        return connector.downloadFile("/alice/" + name, name, local(as.empty() ? name : as), error, "sync", nullptr,
                                      -1, -1, nullptr, -1, kept);
    }

    // Waits until the server has no connection open any more.
    bool serverClosedAll() {
        return dltest::waitUntil([&] { return server().openConnectionCount() == 0; }, LIMIT);
    }
};

// A server that closes a kept connection after it has been idle 50 ms.
class ClosingServerTest : public KeptSessionTest {
protected:
    testsrv::ServerOptions serverOptions() override {
        testsrv::ServerOptions options;
        options.keepAliveTimeoutMs = 50;
        return options;
    }
};

TEST_F(KeptSessionTest, DownloadsAndUploadsShareOneConnection) {
    const int files = 8;
    std::vector<std::string> contents;
    for (int i = 0; i < files; ++i)
        contents.push_back(put("/alice/f" + std::to_string(i) + ".bin", 3000 + i, static_cast<unsigned>(i)));
    auto connector = signedIn();

    struct Case {
        const char* name;
        bool kept;
        int connections; // for the downloads of the case
    };
    for (const Case& c : {Case{"own connections", false, files}, Case{"kept connection", true, 1}}) {
        SCOPED_TRACE(c.name);
        Cirvault::CVKeptSession kept;
        Cirvault::CVKeptSession* use = c.kept ? &kept : nullptr;
        const int before = server().connectionCount();
        for (int i = 0; i < files; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            std::string error;
            ASSERT_TRUE(download(*connector, name, use, error)) << error;
            EXPECT_TRUE(dltest::readLocal(local(name)) == contents[i]);
        }
        EXPECT_EQ(c.connections, server().connectionCount() - before);
    }

    // Uploads, whole and in slices, go on over the same kept connection.
    Cirvault::CVKeptSession kept;
    std::string error;
    ASSERT_TRUE(download(*connector, "f0.bin", &kept, error, "again.bin"))
        << error;
    const int before = server().connectionCount();
    const std::string whole = dltest::randomBytes(5000, 11);
    const std::string sliced = dltest::randomBytes(2500, 12);
    Poco::Event never(Poco::Event::EVENT_MANUALRESET);
    ASSERT_TRUE(connector->uploadFile("/alice", localFile("up.bin", whole), error, "sync", -1, "", &kept)) << error;
    ASSERT_TRUE(connector->chunkedUploadFile("/alice", localFile("sliced.bin", sliced), error, never, "sync", 1000,
                                             "", "", &kept))
        << error;
    EXPECT_EQ(0, server().connectionCount() - before);
    EXPECT_TRUE(server().readFile("/alice/up.bin") == whole);
    EXPECT_TRUE(server().readFile("/alice/sliced.bin") == sliced);
    EXPECT_EQ(4u, server().requestCount("/upload"));
}

TEST_F(ClosingServerTest, AConnectionTheServerClosedBetweenTransfersIsReplaced) {
    const std::string first = put("/alice/a.bin", 4000, 1);
    const std::string second = put("/alice/b.bin", 4000, 2);
    auto connector = signedIn();
    Cirvault::CVKeptSession kept;
    std::string error;
    ASSERT_TRUE(download(*connector, "a.bin", &kept, error))
        << error;

    // Idle past the server's keep-alive time: it closes the connection.
    ASSERT_TRUE(serverClosedAll());
    ASSERT_TRUE(download(*connector, "b.bin", &kept, error))
        << error;
    EXPECT_TRUE(dltest::readLocal(local("b.bin")) == second);
    EXPECT_EQ(2u, server().requestCount("/core/downloadfile")) << "each download went out once";

    // An upload after the next close is sent once, on a new connection.
    ASSERT_TRUE(serverClosedAll());
    const std::string content = dltest::randomBytes(3000, 5);
    ASSERT_TRUE(connector->uploadFile("/alice", localFile("up.bin", content), error, "sync", -1, "", &kept)) << error;
    EXPECT_EQ(1u, server().requestCount("/upload"));
    EXPECT_TRUE(server().readFile("/alice/up.bin") == content);
    EXPECT_EQ(3, server().connectionCount());
}

TEST_F(KeptSessionTest, ADownloadLostOnAKeptConnectionIsSentOnceMoreOnANewOne) {
    put("/alice/a.bin", 2000, 1);
    const std::string second = put("/alice/b.bin", 2000, 2);
    auto connector = signedIn();
    Cirvault::CVKeptSession kept;
    std::string error;
    ASSERT_TRUE(download(*connector, "a.bin", &kept, error))
        << error;

    // The server takes the next request on the kept connection and closes it
    // without a reply.
    testsrv::Fault drop = testsrv::Fault::dropped();
    drop.times = 1;
    server().setFault("/core/downloadfile", drop);
    ASSERT_TRUE(download(*connector, "b.bin", &kept, error))
        << error;
    EXPECT_TRUE(dltest::readLocal(local("b.bin")) == second);
    EXPECT_EQ(3u, server().requestCount("/core/downloadfile"));
    EXPECT_EQ(2, server().connectionCount());

    // On a new connection the same loss is the download's failure: there is
    // nothing stale to blame.
    Cirvault::CVKeptSession fresh;
    server().setFault("/core/downloadfile", drop);
    EXPECT_FALSE(download(*connector, "b.bin", &fresh, error, "c.bin"));
    EXPECT_EQ(4u, server().requestCount("/core/downloadfile"));
}

// A download that stops with its reply's body still on the connection (the
// local file cannot be made, or the reply announces another size) must not
// leave that connection kept: the next download on it would read the rest
// of the old body as its reply. The body is small, so that it has all left
// the socket for the session's own buffer, where no look at the socket
// finds it.
TEST_F(KeptSessionTest, AConnectionLeftInTheMiddleOfAReplyIsNotUsedAgain) {
    struct Case {
        const char* what;
        std::string localPath;
        Poco::Int64 expectedSize;
    };
    const Case cases[] = {
        {"the local file cannot be made", local("no-such-folder/big.bin"), -1},
        {"the reply announces another size", local("big.bin"), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("/alice/big.bin", 200, 1);
        const std::string second = put("/alice/b.bin", 2000, 2);
        auto connector = signedIn();
        Cirvault::CVKeptSession kept;
        std::string error;
        const std::size_t before = server().requestCount("/core/downloadfile");
        ASSERT_FALSE(connector->downloadFile("/alice/big.bin", "big.bin", c.localPath, error, "sync", nullptr, -1, -1,
                                             nullptr, c.expectedSize, &kept));

        ASSERT_TRUE(download(*connector, "b.bin", &kept, error)) << error;
        EXPECT_TRUE(dltest::readLocal(local("b.bin")) == second);
        EXPECT_EQ(before + 2, server().requestCount("/core/downloadfile")) << "no request sent twice";
    }
}

TEST_F(KeptSessionTest, AnUploadLostOnAKeptConnectionIsNotSentAgain) {
    put("/alice/a.bin", 2000, 1);
    auto connector = signedIn();
    Cirvault::CVKeptSession kept;
    std::string error;
    ASSERT_TRUE(download(*connector, "a.bin", &kept, error))
        << error;

    testsrv::Fault drop = testsrv::Fault::dropped();
    drop.times = 1;
    server().setFault("/upload", drop);
    const std::string path = localFile("up.bin", dltest::randomBytes(3000, 3));
    EXPECT_FALSE(connector->uploadFile("/alice", path, error, "sync", -1, "", &kept));
    EXPECT_EQ(0u, error.find("Failed: ")) << error;
    EXPECT_EQ(1u, server().requestCount("/upload"));
    EXPECT_FALSE(server().exists("/alice/up.bin"));

    // The lost connection is not kept: the next upload opens a new one.
    const int before = server().connectionCount();
    ASSERT_TRUE(connector->uploadFile("/alice", path, error, "sync", -1, "", &kept)) << error;
    EXPECT_EQ(1, server().connectionCount() - before);
    EXPECT_EQ(2u, server().requestCount("/upload"));
}


// A kept connection serves only the server and proxy the settings name now:
// once they name another server, the next transfer goes there on a
// connection of its own, and back on the first server a new connection is
// made for the one kept for the other.
TEST_F(KeptSessionTest, AKeptConnectionServesOnlyWhereTheSettingsLeadNow) {
    const std::string content = put("/alice/a.bin", 2000);
    testsrv::TestServer other;
    other.writeFile("/alice/a.bin", content);
    RecordList settings = conntest::settingsFor(server().baseUrl());
    Cirvault::CVConnector connector(settings, false, "Tessary",
                                    conntest::cookies({{testsrv::TestServer::SESSION_COOKIE, m_sessionId},
                                                       {testsrv::TestServer::USER_COOKIE, USER}}));
    Cirvault::CVKeptSession kept;
    const int before = server().connectionCount();
    std::string error;
    ASSERT_TRUE(download(connector, "a.bin", &kept, error)) << error;
    ASSERT_TRUE(download(connector, "a.bin", &kept, error)) << error;
    EXPECT_EQ(1, server().connectionCount() - before) << "the second download reuses the connection";

    settings[0]->set(Cirvault::URL_KEY, other.baseUrl());
    download(connector, "a.bin", &kept, error); // the other server knows no session of the cookie's
    EXPECT_GE(other.requestCount("/core/downloadfile"), 1u);
    EXPECT_EQ(2u, server().requestCount("/core/downloadfile"));

    settings[0]->set(Cirvault::URL_KEY, server().baseUrl());
    ASSERT_TRUE(download(connector, "a.bin", &kept, error)) << error;
    EXPECT_EQ(3u, server().requestCount("/core/downloadfile"));
    EXPECT_EQ(2, server().connectionCount() - before);
}

} // namespace
