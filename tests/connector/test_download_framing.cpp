// A download reports success only for a body that arrived whole by its own
// framing: chunked bodies up to their last chunk, Content-Length and
// Content-Range that can be read and match what was asked, the caller's
// expected size for a body that ends by closing the connection; and a
// transfer that barely moves fails as stalled.
#include "DownloadHelpers.h"

#include <vector>

using dltest::DownloadTest;
using dltest::readLocal;

namespace {

const std::string FRAMED_PATH = "/alice/data.bin";
const std::string FRAMED_NAME = "data.bin";
// The same path serves setFault and route, so the faults and the hand-written replies below both
// act on the request that downloadFile and getRange make.
const std::string DOWNLOAD = "/core/downloadfile";

// These texts are compared in full, so a change of wording in the connector has to be made here
// too. Which text comes back also tells which check refused the reply.
const std::string INCOMPLETE = "Failed: incomplete download";
const std::string BAD_LENGTH = "Failed: Invalid Content-Length in server reply";
const std::string BAD_CONTENT_RANGE = "Failed: Invalid Content-Range in server reply";
const std::string WRONG_RANGE = "Failed: Server sent another byte range than the one requested";
const std::string SIZE_MISMATCH = "Failed: Download size differs from the expected size";
const std::string STALLED = "Failed: Transfer stalled";

// A local file that a refused download must leave as it was.
const std::string EARLIER = "earlier contents of the local file";

// Truncating lets a test lay down the same contents before each case, whatever the last download
// left. The stream closes on return, so the bytes are on file before the download starts.
void writeLocal(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace

// ---- Chunked bodies ----

TEST_F(DownloadTest, ChunkedBodyCountsOnlyWithItsLastChunk) {
    const std::string content = put(FRAMED_PATH, 700000); // three chunks of at most 256 KiB
    struct Case {
        const char* name;
        testsrv::Fault fault;
        std::string error; // "" = downloaded whole
    };
    // The 700000 bytes go out as chunks of 262144, 262144 and 175712. A cut at 300000 therefore
    // falls 37856 bytes into the second chunk, while the first failing case delivers all the data
    // and lacks only the end marker.
    const std::vector<Case> cases = {
        {"whole chunked body", testsrv::Fault::chunkedBody(), ""},
        {"closed where the last chunk belongs", testsrv::Fault::chunkedWithoutLastChunk(), INCOMPLETE},
        {"closed inside a chunk", testsrv::Fault::chunkedWithoutLastChunk(300000), INCOMPLETE},
        {"closed after the first chunk's header", testsrv::Fault::chunkedWithoutLastChunk(0), INCOMPLETE},
    };
    // One connector serves all the cases, so a connection broken in one of them must not spoil the
    // request of the next.
    auto connector = signedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setFault(DOWNLOAD, c.fault);
        const std::string target = local("chunked.bin");
        std::string error;
        const bool ok = connector->downloadFile(FRAMED_PATH, FRAMED_NAME, target, error, "sync");
        EXPECT_EQ(c.error.empty(), ok);
        EXPECT_EQ(c.error, error);
        // The file is compared only after a success. The whole body comes first and the later
        // cases reuse its target, so a look at the file alone could find good contents left from
        // before.
        if (ok) {
            EXPECT_TRUE(readLocal(target) == content);
        }
    }
}

TEST_F(DownloadTest, ChunkedImageWithoutLastChunkFails) {
    server().writeFile("/.custom/login.png", dltest::randomBytes(5000));
    // The image has 5000 bytes and the body ends after 4000. This goes through getCustomImage,
    // which must report a missing last chunk with the same text as downloadFile.
    server().setFault("/core/getcustomimage", testsrv::Fault::chunkedWithoutLastChunk(4000));
    std::string error;
    EXPECT_FALSE(signedIn()->getCustomImage(local("login.png"), error));
    EXPECT_EQ(INCOMPLETE, error);
}

// ---- Bodies that end by closing the connection, and the caller's size ----

TEST_F(DownloadTest, ExpectedSizeJudgesTheBody) {
    const std::string content = put(FRAMED_PATH, 200000);
    const Poco::Int64 size = static_cast<Poco::Int64>(content.size());
    // With neither a length nor chunks, a body cut at 150000 of 200000 bytes looks just like a
    // complete one. Only the size given by the caller can tell them apart.
    testsrv::Fault closedEarly = testsrv::Fault::withoutContentLength();
    closedEarly.truncateBodyAt = 150000;
    struct Case {
        const char* name;
        testsrv::Fault fault;
        Poco::Int64 expected;
        std::string error;        // "" = downloaded whole
        // False means the file is not checked, not that it must have changed.
        bool leavesEarlierFile;   // refused before anything was written
    };
    // With size 200000, a body that ends before the expected size is incomplete, and one that goes
    // past it is a mismatch. An announced length of 200000 against an expected 200001 is a
    // mismatch as well, although it is shorter, because the header settles it before the local
    // file is touched.
    const std::vector<Case> cases = {
        {"no length, whole", testsrv::Fault::withoutContentLength(), size, "", false},
        {"no length, connection closed early", closedEarly, size, INCOMPLETE, false},
        {"no length, more than expected", testsrv::Fault::withoutContentLength(), size - 1, SIZE_MISMATCH, false},
        {"announced length is not the expected one", testsrv::Fault(), size + 1, SIZE_MISMATCH, true},
        {"chunked, shorter than expected", testsrv::Fault::chunkedBody(), size + 1, INCOMPLETE, false},
        {"chunked, longer than expected", testsrv::Fault::chunkedBody(), size - 1, SIZE_MISMATCH, false},
    };
    auto connector = signedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setFault(DOWNLOAD, c.fault);
        const std::string target = local("expected.bin");
        writeLocal(target, EARLIER);
        std::string error;
        // The two -1 values ask for no range and the last argument is the expected size, so
        // nothing but that size differs from a plain download.
        const bool ok =
            connector->downloadFile(FRAMED_PATH, FRAMED_NAME, target, error, "sync", nullptr, -1, -1, nullptr, c.expected);
        EXPECT_EQ(c.error.empty(), ok);
        EXPECT_EQ(c.error, error);
        if (ok) {
            EXPECT_TRUE(readLocal(target) == content);
        }
        if (c.leavesEarlierFile) {
            EXPECT_EQ(EARLIER, readLocal(target));
        }
    }
}

// ---- Content-Length ----

TEST_F(DownloadTest, UnreadableContentLengthFails) {
    const std::string content = put(FRAMED_PATH, 3000);
    struct Case {
        std::string header;
        std::string error; // "" = any text beginning with "Failed:"
    };
    // A sign is refused even where the number is right: "+3000" matches the 3000 bytes of the file
    // and still fails. For text that is no number the case asks only for a failure, leaving the
    // wording open.
    const std::vector<Case> cases = {
        {"-5", BAD_LENGTH},
        {"-3000", BAD_LENGTH},
        {"+3000", BAD_LENGTH},
        {"abc", ""},
        {"3000abc", ""},
    };
    auto connector = signedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE("Content-Length: " + c.header);
        server().setFault(DOWNLOAD, testsrv::Fault::badContentLength(c.header));
        std::string error;
        EXPECT_FALSE(connector->downloadFile(FRAMED_PATH, FRAMED_NAME, local("length.bin"), error));
        if (c.error.empty()) {
            EXPECT_EQ(0u, error.rfind("Failed:", 0)) << error;
        } else {
            EXPECT_EQ(c.error, error);
        }
    }
    // The simple downloads judge the header the same way.
    server().writeFile("/.custom/login.png", content);
    server().setFault("/core/getcustomimage", testsrv::Fault::badContentLength("-5"));
    std::string error;
    EXPECT_FALSE(connector->getCustomImage(local("login.png"), error));
    EXPECT_EQ(BAD_LENGTH, error);
}

// ---- Content-Range ----

TEST_F(DownloadTest, PartialReplyMustBeTheRangeAsked) {
    put(FRAMED_PATH, 1000);
    struct Case {
        const char* name;
        // A to of -1 means up to the end of the file, and a from of -1 asks for the file's last
        // bytes. Otherwise both ends are inclusive, so 100 and 199 ask for 100 bytes.
        Poco::Int64 from, to;
        testsrv::Fault fault;
        std::string error;
    };
    // Most cases break one property of the range: its start (100 becomes 0 or 110), its end (199
    // becomes 249, 9 becomes 14) or its reach to the file's end. The last one passes those checks,
    // since 100-998 does end a file of 999 bytes, but it stands for 899 bytes while the body has
    // 900, so the length is what gets refused.
    const std::vector<Case> cases = {
        {"resume answered from the start", 100, -1, testsrv::Fault::shiftedRange(-100), WRONG_RANGE},
        {"range starting later", 100, 199, testsrv::Fault::shiftedRange(10), WRONG_RANGE},
        {"range ending past the end asked", 100, 199, testsrv::Fault::overrunRange(50), WRONG_RANGE},
        {"first bytes and more", 0, 9, testsrv::Fault::overrunRange(5), WRONG_RANGE},
        {"last bytes not ending at the file's end", -1, 499, testsrv::Fault::shiftedRange(-1), WRONG_RANGE},
        {"resume ending short of the file's end", 100, -1, testsrv::Fault::withContentRange("bytes 100-499/1000"),
         WRONG_RANGE},
        {"no Content-Range", 100, -1, testsrv::Fault::withContentRange(""), BAD_CONTENT_RANGE},
        {"unreadable Content-Range", 100, -1, testsrv::Fault::withContentRange("bytes 100-x/1000"),
         BAD_CONTENT_RANGE},
        {"Content-Range of another unit", 100, -1, testsrv::Fault::withContentRange("items 100-999/1000"),
         BAD_CONTENT_RANGE},
        {"range and length disagree", 100, -1, testsrv::Fault::withContentRange("bytes 100-998/999"), BAD_LENGTH},
    };
    auto connector = signedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setFault(DOWNLOAD, c.fault);
        const std::string target = local("range.bin");
        writeLocal(target, EARLIER);
        std::string error;
        // Starting from 0 shows that the 206 was stored by the call: the status is handed over
        // even though the download then fails.
        Poco::Int32 status = 0;
        EXPECT_FALSE(connector->downloadFile(FRAMED_PATH, FRAMED_NAME, target, error, "", nullptr, c.from, c.to, &status));
        EXPECT_EQ(206, status);
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(EARLIER, readLocal(target)) << "nothing written at a wrong place";
    }
}

// Both replies below are consistent in themselves, so only the missing Range in the request makes
// the first one wrong.
TEST_F(DownloadTest, UnaskedPartialReplyMustHoldTheWholeFile) {
    const std::string content = put(FRAMED_PATH, 1000);
    // A 206 to a request without Range: only a range over the whole file will do.
    server().route(DOWNLOAD, [](testsrv::TestServer& s, const testsrv::Request&, testsrv::Response& r) {
        r.status = 206;
        r.contentType = "application/octet-stream";
        r.file = s.storePath(FRAMED_PATH);
        // 600 bytes agree with the header 0-599, so a check of length against range would pass.
        // What fails is that 400 of the 1000 bytes are left out.
        r.fileLength = 600;
        r.headers.emplace_back("Content-Range", "bytes 0-599/1000");
    });
    std::string error;
    EXPECT_FALSE(signedIn()->downloadFile(FRAMED_PATH, FRAMED_NAME, local("part.bin"), error));
    EXPECT_EQ(WRONG_RANGE, error);

    // This replaces the first handler. Without fileLength the whole file is sent, which fits
    // 0-999/1000.
    server().route(DOWNLOAD, [](testsrv::TestServer& s, const testsrv::Request&, testsrv::Response& r) {
        r.status = 206;
        r.contentType = "application/octet-stream";
        r.file = s.storePath(FRAMED_PATH);
        r.headers.emplace_back("Content-Range", "bytes 0-999/1000");
    });
    // The string still holds the first refusal when it is passed in, so success is judged by the
    // return value and the contents.
    ASSERT_TRUE(signedIn()->downloadFile(FRAMED_PATH, FRAMED_NAME, local("whole.bin"), error)) << error;
    EXPECT_TRUE(readLocal(local("whole.bin")) == content);
}

TEST_F(DownloadTest, RangeIntoMemoryMustBeTheRangeAsked) {
    put(FRAMED_PATH, 1000);
    struct Case {
        const char* name;
        // Unlike downloadFile, getRange takes an offset and a length: 10 and 10 mean bytes 10 to
        // 19. An offset of -1 asks for the last length bytes, here 990 to 999.
        Poco::Int64 offset, length;
        testsrv::Fault fault;
        std::string error;
    };
    // A shifted range can still hold ten bytes, so the count would not give it away; the start in
    // Content-Range has to be compared with the offset.
    const std::vector<Case> cases = {
        {"range starting later", 10, 10, testsrv::Fault::shiftedRange(10), WRONG_RANGE},
        {"range starting earlier", 10, 10, testsrv::Fault::shiftedRange(-5), WRONG_RANGE},
        {"last bytes not ending at the file's end", -1, 10, testsrv::Fault::shiftedRange(-1), WRONG_RANGE},
        {"no Content-Range", 10, 10, testsrv::Fault::withContentRange(""), BAD_CONTENT_RANGE},
        {"chunked range cut short", 10, 10, testsrv::Fault::chunkedWithoutLastChunk(5), INCOMPLETE},
    };
    auto connector = signedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setFault(DOWNLOAD, c.fault);
        // The buffer has exactly the length asked for, so there is no room for a reply that brings
        // more.
        std::vector<char> memory(static_cast<std::size_t>(c.length));
        char* buffer = memory.data();
        std::string error;
        EXPECT_FALSE(connector->getRange(FRAMED_PATH, FRAMED_NAME, &buffer, error, "", nullptr, c.offset, c.length));
        EXPECT_EQ(c.error, error);
    }
}

TEST_F(DownloadTest, ChunkedRangeIntoMemoryArrivesWhole) {
    const std::string content = put(FRAMED_PATH, 1000);
    server().setFault(DOWNLOAD, testsrv::Fault::chunkedBody());
    std::vector<char> memory(100);
    char* buffer = memory.data();
    std::string error;
    ASSERT_TRUE(signedIn()->getRange(FRAMED_PATH, FRAMED_NAME, &buffer, error, "", nullptr, 300, 100)) << error;
    // The vector is read, not the pointer, so getRange has to fill the caller's memory; pointing
    // buffer at other storage would fail here.
    EXPECT_EQ(content.substr(300, 100), std::string(memory.begin(), memory.end()));
}

// ---- Stalled transfers ----

class DownloadStallTest : public DownloadTest, public ::testing::WithParamInterface<bool> {};

// A server that drips a few bytes at a time (well under the minimum in any
// window) ends the download as stalled, in the plain and the paced path.
TEST_P(DownloadStallTest, DripFeedingServerStalls) {
    const bool paced = GetParam();
    put(FRAMED_PATH, 8 * 1024); // about ten seconds at the drip's rate
    // A window of 1000 ms must bring at least 1024 bytes. The drip of 16 bytes every 20 ms gives
    // about 800, so it falls short although data never stops coming. The object is a named local
    // so that it lives until the test ends.
    conntest::StallLimits limits(1000, 1024);
    // The 8 KiB file fits into a single budget of 100 KiB, so the limit selects the paced path
    // without itself slowing the transfer.
    if (paced)
        dltest::setDownloadLimit(100);
    server().setFault(DOWNLOAD, testsrv::Fault::drip(16, 20));
    const std::string target = local("drip.bin");
    std::string error;
    EXPECT_FALSE(signedIn()->downloadFile(FRAMED_PATH, FRAMED_NAME, target, error));
    EXPECT_EQ(STALLED, error);
}

INSTANTIATE_TEST_SUITE_P(PlainAndPaced, DownloadStallTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Paced" : "Plain"; });

// Waiting for the limiter's next grant is not a stall: at 1 KiB/s the
// download waits about a second between slices of 1 KiB, twice the stall
// window, and no window of its own time holds the minimum of 4 KiB.
TEST_F(DownloadTest, WaitingForBandwidthIsNotAStall) {
    const std::string content = put(FRAMED_PATH, 3 * 1024);
    // The whole file is 3072 bytes, less than the 4096 asked of one window, so the download can
    // only succeed if the time spent waiting for grants is left out of the stall check.
    conntest::StallLimits limits(500, 4096);
    dltest::setDownloadLimit(1);
    std::string error;
    ASSERT_TRUE(signedIn()->downloadFile(FRAMED_PATH, FRAMED_NAME, local("slow.bin"), error)) << error;
    EXPECT_TRUE(readLocal(local("slow.bin")) == content);
}
