// The transfers' checksum against zlib's CRC-32 (which Poco's checksum and
// Orvane::Util::getFileCRC give) and Poco's own SHA-256: the same value for
// every length around the folded blocks' sizes, however the bytes are split
// between updates.
#include "ContentSum.h"

#include <Poco/Checksum.h>
#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

TEST(ContentSum, EqualsZlibsCrc32ForEveryLengthAndSplit) {
    std::mt19937 gen(5);
    std::string bytes(70000, '\0');
    for (char& c : bytes)
        c = static_cast<char>(gen() & 0xFF);
    const std::size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 1000, 4096, 65537, 70000};
    const std::size_t splits[] = {0, 1, 13, 64, 100, 4095};
    for (const std::size_t length : lengths) {
        Poco::Checksum zlib(Poco::Checksum::TYPE_CRC32);
        zlib.update(bytes.data(), static_cast<unsigned int>(length));
        for (const std::size_t split : splits) {
            if (split > length)
                continue;
            Cirvault::ContentSum sum;
            sum.update(bytes.data(), split);
            sum.update(bytes.data() + split, length - split);
            EXPECT_EQ(zlib.checksum(), sum.value()) << length << " split at " << split;
            Poco::SHA2Engine sha(Poco::SHA2Engine::SHA_256);
            sha.update(bytes.data(), length);
            const std::string expected =
                std::to_string(zlib.checksum()) + ":" + Poco::DigestEngine::digestToHex(sha.digest());
            EXPECT_EQ(expected, sum.text()) << length << " split at " << split;
            // Asking does not end it: the same text again.
            EXPECT_EQ(expected, sum.text());
        }
    }
}
