// The checksum of a transfer's bytes, computed as they stream: downloads
// and both kinds of upload give the checksum that reading the file gives
// (Orvane::Util::getFileContentSum: CRC-32 and SHA-256), and only where the local file holds exactly
// the bytes that were streamed.
#include "DownloadHelpers.h"

#include "UtilPath.h"

#include <Poco/Event.h>

#include <fstream>
#include <string>

using dltest::DownloadTest;
using dltest::readLocal;

namespace {

std::string crcOf(const std::string& path) {
    std::string crc;
    EXPECT_TRUE(Orvane::Util::getFileContentSum(path, crc, 0, -1, nullptr)) << path;
    return crc;
}

void writeLocal(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace

// A whole file, over a longer stale copy that is cut, and a file asked for
// from its start, which ends where the body did.
TEST_F(DownloadTest, AWholeDownloadGivesTheChecksumOfTheFile) {
    struct Case {
        const char* name;
        std::size_t size;
        Poco::Int64 from;
    };
    const Case cases[] = {{"big.bin", 3 * 1024 * 1024 + 17, -1}, {"empty.bin", 0, -1}, {"start.bin", 500000, 0}};
    for (const Case& c : cases) {
        const std::string content = put(std::string("/alice/") + c.name, c.size);
        const std::string target = local(c.name);
        if (c.from == -1)
            writeLocal(target, std::string(c.size + 4096, 'z'));
        std::string error;
        std::string sum = "stale";
        ASSERT_TRUE(signedIn()->downloadFile(std::string("/alice/") + c.name, c.name, target, error, "", nullptr,
                                             c.from, -1, nullptr, -1, nullptr, &sum))
            << c.name << " " << error;
        ASSERT_TRUE(readLocal(target) == content) << c.name;
        EXPECT_EQ(crcOf(target), sum) << c.name;
    }
}

// A resumed download, a range, and a body written from the start over a
// longer file leave the checksum empty: the streamed bytes are not the
// file's; so does a download that fails.
TEST_F(DownloadTest, APartOfTheFileGivesNoChecksum) {
    const std::string content = put("/alice/part.bin", 700000);
    const std::string target = local("part.bin");
    struct Case {
        const char* what;
        Poco::Int64 from;
        Poco::Int64 to;
        std::string before;
    };
    const Case cases[] = {{"resumed", 300000, -1, content.substr(0, 300000)},
                          {"a range", 100, 199, std::string()},
                          {"over a longer file", 0, -1, std::string(900000, 'z')}};
    for (const Case& c : cases) {
        writeLocal(target, c.before);
        std::string error;
        std::string sum = "stale";
        ASSERT_TRUE(signedIn()->downloadFile("/alice/part.bin", "part.bin", target, error, "", nullptr, c.from, c.to,
                                             nullptr, -1, nullptr, &sum))
            << c.what << " " << error;
        EXPECT_EQ("", sum) << c.what;
    }
    std::string error;
    std::string sum = "stale";
    EXPECT_FALSE(signedIn()->downloadFile("/alice/missing.bin", "missing.bin", local("missing.bin"), error, "",
                                          nullptr, -1, -1, nullptr, -1, nullptr, &sum));
    EXPECT_EQ("", sum);
}

// A file sent in one request and one sent in slices (with a last slice
// shorter than the others) give the checksum of the file; so does an empty
// file; a refused upload gives none.
TEST_F(DownloadTest, BothUploadsGiveTheChecksumOfTheFileSent) {
    const std::string content = dltest::randomBytes(1000000, 3);
    const std::string path = local("sent.bin");
    writeLocal(path, content);
    const std::string empty = local("empty.txt");
    writeLocal(empty, "");
    auto connector = signedIn();
    Poco::Event never(Poco::Event::EVENT_MANUALRESET);
    for (const std::string& file : {path, empty}) {
        std::string error;
        std::string whole = "stale";
        ASSERT_TRUE(connector->uploadFile("/alice", file, error, "sync", -1, "", nullptr, {}, &whole)) << error;
        EXPECT_EQ(crcOf(file), whole) << file;
        std::string sliced = "stale";
        ASSERT_TRUE(connector->chunkedUploadFile("/alice", file, error, never, "sync", 300000, "", "", nullptr, {},
                                                 &sliced))
            << error;
        EXPECT_EQ(crcOf(file), sliced) << file;
    }
    EXPECT_TRUE(server().readFile("/alice/sent.bin") == content);

    std::string error;
    std::string refused = "stale";
    EXPECT_FALSE(connector->uploadFile("/alice", local("absent.bin"), error, "sync", -1, "", nullptr, {}, &refused));
    EXPECT_EQ("", refused);
}
