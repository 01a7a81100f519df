// Uploads of a file that changes while it is read, against the local test
// server: the caller's check, asked before the upload completes, sees the
// change, the upload is abandoned unfinished, and the server keeps the
// version it had, never a mix of the two.
#include "ConnectorHelpers.h"

#include "ServerFixture.h"
#include "TempDir.h"
#include "TransferHooks.h"
#include "UtilPath.h"

#include <Poco/Event.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Cirvault::CVConnector;
using conntest::cookies;
using conntest::settingsFor;
using testsrv::TestServer;

namespace {

std::string changedBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen() & 0xff);
    return out;
}

bool sameFileStat(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

class UploadChanged : public testsrv::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        m_local = std::make_unique<testsrv::TempDir>("uploadchanged");
    }

    CVConnector signedIn() {
        return CVConnector(settingsFor(server().baseUrl()), false, "Tessary",
                           cookies({{TestServer::SESSION_COOKIE, server().createSession(USER)},
                                    {TestServer::USER_COOKIE, USER}}));
    }

    // The server journals a request once it has read all of it, which can be
    // after a client that dropped the connection has returned.
    void waitForRequests(std::size_t count) {
        for (int i = 0; i < 30000 && server().requestCount("/upload") < count; ++i)
            Poco::Thread::sleep(10);
    }

    std::unique_ptr<testsrv::TempDir> m_local;
};

// The file is overwritten in place (same size) once the server has taken
// the first bytes of the body, while the client still reads the rest. The
// file is larger than what the connection holds in its buffers, so the
// bytes sent are part the first version and part the second.
TEST_F(UploadChanged, AFileOverwrittenWhileReadIsAbandonedAndTheServerKeepsItsVersion) {
    struct Case {
        const char* name;
        bool sliced;
    };
    const Case cases[] = {{"whole.bin", false}, {"sliced.bin", true}};
    const std::size_t size = 32u * 1024u * 1024u;
    const std::string old = changedBytes(size, 1);
    const std::string first = changedBytes(size, 2);
    const std::string second = changedBytes(size, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().clearJournal();
        const std::string serverPath = std::string("/alice/") + c.name;
        server().writeFile(serverPath, old);
        const std::string path = m_local->write(c.name, first);
        struct stat begun {};
        ASSERT_EQ(0, ::stat(path.c_str(), &begun));
        testsrv::duringUpload(server(), 64 * 1024, [&path, &second]() {
            const int fd = ::open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(static_cast<ssize_t>(second.size()), ::pwrite(fd, second.data(), second.size(), 0));
            ::close(fd);
        });
        int asked = 0;
        const CVConnector::UploadReadCheck unchanged = [&](const std::string&) {
            ++asked;
            struct stat now {};
            return ::stat(path.c_str(), &now) == 0 && sameFileStat(now, begun);
        };

        CVConnector connector = signedIn();
        std::string error;
        Poco::Event cancel;
        const bool sent =
            c.sliced ? connector.chunkedUploadFile("/alice", path, error, cancel, "sync", 8 * 1024 * 1024, "", "",
                                                   nullptr, unchanged)
                     : connector.uploadFile("/alice", path, error, "sync", -1, "", nullptr, unchanged);
        EXPECT_FALSE(sent);
        EXPECT_EQ(CVConnector::CHANGED_WHILE_READ_TEXT, error);
        EXPECT_GE(asked, 1);
        waitForRequests(1);
        // The server holds the version it had, byte for byte (compared
        // without printing megabytes).
        EXPECT_TRUE(server().readFile(serverPath) == old) << "the server does not hold its earlier version";
        const auto requests = server().journalFor("/upload");
        ASSERT_FALSE(requests.empty());
        if (c.sliced) {
            // The last slice never went out.
            for (const auto& request : requests)
                EXPECT_EQ(std::string::npos, request.query.find("complete=1")) << "the last slice went out";
        } else {
            // The body ended without its closing part.
            ASSERT_EQ(1u, requests.size());
            EXPECT_LT(requests[0].bodySize, std::stoll(requests[0].header("Content-Length")));
        }
    }
}

// An unchanged file passes the check, which is asked only after its last
// byte has been read, and arrives whole.
TEST_F(UploadChanged, AnUnchangedFileIsCheckedAfterItsReadAndArrivesWhole) {
    struct Case {
        const char* name;
        bool sliced;
    };
    const Case cases[] = {{"whole.bin", false}, {"sliced.bin", true}};
    const std::string content = changedBytes(300000, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_local->write(c.name, content);
        CVConnector connector = signedIn();
        std::vector<Poco::Int64> readWhenAsked;
        std::string sumWhenAsked;
        const CVConnector::UploadReadCheck unchanged = [&](const std::string& sum) {
            readWhenAsked.push_back(connector.getTotalUploadedBytes());
            sumWhenAsked = sum;
            return true;
        };
        std::string error;
        Poco::Event cancel;
        const bool sent = c.sliced ? connector.chunkedUploadFile("/alice", path, error, cancel, "sync", 100000, "",
                                                                 "", nullptr, unchanged)
                                   : connector.uploadFile("/alice", path, error, "sync", -1, "", nullptr, unchanged);
        ASSERT_TRUE(sent) << error;
        EXPECT_TRUE(server().readFile(std::string("/alice/") + c.name) == content);
        ASSERT_FALSE(readWhenAsked.empty());
        EXPECT_EQ(static_cast<Poco::Int64>(content.size()), readWhenAsked.back());
        // The last ask hands the checksum of every byte sent, as the file's
        // checksum reads it (CRC-32 and SHA-256).
        std::string fileSum;
        ASSERT_TRUE(
            Orvane::Util::getFileContentSum(path, fileSum, 0, static_cast<Poco::Int64>(content.size()), nullptr));
        EXPECT_EQ(fileSum, sumWhenAsked);
    }
}

// A checksum taken of the file before (knownSum) is handed on for bytes of
// its CRC-32 without a SHA-256 of their own; bytes of another CRC-32 (the
// file is no longer what was summed) never complete the upload, and the
// server keeps the version it had.
TEST_F(UploadChanged, AKnownChecksumIsHandedOnOnlyForItsOwnBytes) {
    const std::string old = changedBytes(5000, 7);
    const std::string content = changedBytes(20000, 5);
    std::string contentSum;
    {
        const std::string summed = m_local->write("summed.bin", content);
        ASSERT_TRUE(Orvane::Util::getFileContentSum(summed, contentSum, 0, static_cast<Poco::Int64>(content.size()),
                                                    nullptr));
    }
    std::string otherSum;
    {
        const std::string other = m_local->write("other.bin", changedBytes(20000, 6));
        ASSERT_TRUE(Orvane::Util::getFileContentSum(other, otherSum, 0, 20000, nullptr));
    }
    struct Case {
        const char* name;
        std::string known;
        bool sent;
    };
    const Case cases[] = {{"same.bin", contentSum, true}, {"another.bin", otherSum, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string serverPath = std::string("/alice/") + c.name;
        server().writeFile(serverPath, old);
        const std::string path = m_local->write(c.name, content);
        std::vector<std::string> askedWith;
        const CVConnector::UploadReadCheck unchanged = [&](const std::string& sum) {
            askedWith.push_back(sum);
            return true;
        };
        CVConnector connector = signedIn();
        std::string error;
        std::string handed = "not handed";
        const bool sent = connector.uploadFile("/alice", path, error, "sync", -1, "", nullptr, unchanged, &handed,
                                               nullptr, c.known);
        EXPECT_EQ(c.sent, sent) << error;
        if (c.sent) {
            EXPECT_EQ(c.known, handed);
            EXPECT_EQ(std::vector<std::string>{c.known}, askedWith);
            EXPECT_TRUE(server().readFile(serverPath) == content) << "the server does not hold the file";
        } else {
            EXPECT_EQ(CVConnector::CHANGED_WHILE_READ_TEXT, error);
            EXPECT_TRUE(handed.empty());
            EXPECT_TRUE(askedWith.empty()) << "the check was handed a checksum not of the bytes sent";
            EXPECT_TRUE(server().readFile(serverPath) == old) << "the server does not hold its earlier version";
        }
    }
}

} // namespace
