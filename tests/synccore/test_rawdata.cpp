/*
 * Pins the byte layouts and failure rules of RawData, a fixed-size buffer whose reads and writes
 * move one shared cursor. Tests therefore write, call reset() to go back to the start, and read
 * the same bytes again. Layouts are compared byte by byte, since a round trip alone would pass
 * even if writer and reader changed together. Other tests cover memory ownership, files, Base64
 * and the size limit.
 */
#include "OrvaneException.h"
#include "RawData.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/TemporaryFile.h>
#include <Poco/UUID.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

using Orvane::Data::RawData;

namespace {

// Returns the bytes before the cursor, whose position is total minus remaining. It is meaningful
// only after writes and before reset(), which would make it empty.
std::vector<unsigned char> written(const RawData& buffer) {
    const unsigned char* start = buffer.getRawData();
    return std::vector<unsigned char>(start, start + (buffer.getTotalBytes() - buffer.getRemainingBytes()));
}

using Bytes = std::vector<unsigned char>;

} // namespace

TEST(RawData, NumberLayoutsAreLittleEndian) {
    RawData b(64);
    ASSERT_TRUE(b.writeData(int32_t(1)));
    ASSERT_TRUE(b.writeData(1.0));
    ASSERT_TRUE(b.writeData(uint32_t(0xA1B2C3D4)));
    ASSERT_TRUE(b.writeData(int64_t(-2)));
    ASSERT_TRUE(b.writeData(uint64_t(0x0102030405060708ull)));
    // Low byte first throughout: 0xA1B2C3D4 is stored as D4 C3 B2 A1, and -2 in two's complement
    // starts with FE.
    EXPECT_EQ((Bytes{0x01, 0, 0, 0,                                  // int32 1
                     0, 0, 0, 0, 0, 0, 0xF0, 0x3F,                   // double 1.0
                     0xD4, 0xC3, 0xB2, 0xA1,                         // uint32
                     0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // int64 -2
                     0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}),
              written(b));

    // Only the cursor goes back; the bytes stay, and values must be read in the order they were
    // written.
    b.reset();
    int32_t i = 0;
    double d = 0;
    uint32_t u = 0;
    int64_t l = 0;
    uint64_t ul = 0;
    ASSERT_TRUE(b.readData(i) && b.readData(d) && b.readData(u) && b.readData(l) && b.readData(ul));
    EXPECT_EQ(1, i);
    EXPECT_EQ(1.0, d);
    EXPECT_EQ(0xA1B2C3D4u, u);
    EXPECT_EQ(-2, l);
    EXPECT_EQ(0x0102030405060708ull, ul);
}

TEST(RawData, SizedBufferRefusesWritesPastTheEnd) {
    RawData b(8);
    EXPECT_EQ(8u, b.getTotalBytes());
    EXPECT_EQ(8u, b.getRemainingBytes());
    EXPECT_EQ((Bytes(8, 0)), Bytes(b.getRawData(), b.getRawData() + 8));
    EXPECT_TRUE(b.writeData(int32_t(7)));
    EXPECT_TRUE(b.writeData(uint32_t(9)));
    EXPECT_EQ(0u, b.getRemainingBytes());
    // Two 4-byte writes filled the 8 bytes, and the buffer refuses more instead of growing.
    EXPECT_FALSE(b.writeData(int32_t(1)));
    // A failed read leaves the destination alone.
    int64_t untouched = 42;
    EXPECT_FALSE(b.readData(untouched));
    EXPECT_EQ(42, untouched);
}

TEST(RawData, StringForm) {
    RawData b(8);
    ASSERT_TRUE(b.writeData(std::string("abc")));
    // The length counts the closing zero byte, so "abc" is stored with 4 and takes 4 + 4 = 8
    // bytes.
    EXPECT_EQ((Bytes{4, 0, 0, 0, 'a', 'b', 'c', 0}), written(b));
    b.reset();
    std::string s;
    ASSERT_TRUE(b.readData(s));
    EXPECT_EQ("abc", s);
    EXPECT_EQ(0u, b.getRemainingBytes());

    RawData empty(5);
    ASSERT_TRUE(empty.writeData(std::string()));
    EXPECT_EQ((Bytes{1, 0, 0, 0, 0}), written(empty));

    // Exactly 4 + n bytes free is one too few (the zero byte needs room).
    RawData tight(4 + 3);
    EXPECT_FALSE(tight.writeData(std::string("abc")));
    // The refusal comes before anything is stored: the cursor has not moved, so no lone length is
    // left behind.
    EXPECT_EQ(7u, tight.getRemainingBytes());
}

TEST(RawData, StringReadEdgeCases) {
    {
        // Length 0: success, destination kept, cursor past the length.
        const unsigned char bytes[] = {0, 0, 0, 0, 'x'};
        RawData b(bytes, sizeof bytes, false);
        std::string s = "kept";
        EXPECT_TRUE(b.readData(s));
        EXPECT_EQ("kept", s);
        EXPECT_EQ(1u, b.getRemainingBytes());
    }
    {
        // Last counted byte not zero: fails, cursor after the length.
        const unsigned char bytes[] = {3, 0, 0, 0, 'a', 'b', 'c'};
        RawData b(bytes, sizeof bytes, false);
        std::string s;
        EXPECT_FALSE(b.readData(s));
        // Unlike a refused write, this failure has used up the 4 length bytes, 7 - 4 = 3, so a
        // second try would not start at the length again.
        EXPECT_EQ(3u, b.getRemainingBytes());
    }
    {
        // Length beyond the buffer: fails without reading past the end.
        const unsigned char bytes[] = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0};
        // The length reads as 0x7FFFFFFF with only 2 bytes behind it.
        RawData b(bytes, sizeof bytes, false);
        std::string s;
        EXPECT_FALSE(b.readData(s));
        EXPECT_TRUE(s.empty());
    }
    {
        // An embedded zero byte is kept.
        const unsigned char bytes[] = {4, 0, 0, 0, 'a', 0, 'b', 0};
        RawData b(bytes, sizeof bytes, false);
        std::string s;
        EXPECT_TRUE(b.readData(s));
        // The explicit 3 is needed, as a string built from the bare literal would end at the
        // embedded zero.
        EXPECT_EQ(std::string("a\0b", 3), s);
    }
}

TEST(RawData, RawBytes) {
    RawData b(4);
    unsigned char out[4] = {};
    EXPECT_TRUE(b.writeData(static_cast<const unsigned char*>(out), 0));
    EXPECT_EQ(4u, b.getRemainingBytes());
    // Zero bytes count as success when writing but as failure when reading.
    EXPECT_FALSE(b.readData(out, 0));
    EXPECT_FALSE(b.readData(nullptr, 1));
    const unsigned char five[5] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(b.writeData(five, 5));
    // Nothing is written in part: four of the five bytes would have fitted, yet the cursor stays
    // put.
    EXPECT_EQ(4u, b.getRemainingBytes());
}

TEST(RawData, WrappingBufferWritesIntoCallerMemory) {
    unsigned char memory[4] = {9, 9, 9, 9};
    {
        // The last argument decides ownership: false works directly in the caller's memory, which
        // must outlive the buffer, and true makes a private copy.
        RawData b(memory, sizeof memory, false);
        EXPECT_EQ(memory, b.getRawData());
        ASSERT_TRUE(b.writeData(int32_t(0x01020304)));
    }
    // Still valid after the buffer is gone (it did not free our memory).
    EXPECT_EQ((Bytes{4, 3, 2, 1}), Bytes(memory, memory + 4));

    RawData copy(memory, sizeof memory, true);
    EXPECT_NE(memory, copy.getRawData());
    copy.writeData(int32_t(0));
    EXPECT_EQ(4, memory[0]);
}

TEST(RawData, UuidAndSocketAddresses) {
    // Exact sizes: 16 for the UUID, 7 for IPv4 (family, 4 address bytes, 2 port bytes) and 19 for
    // IPv6 (family, 16, 2).
    RawData b(16 + 7 + 19);
    Poco::UUID id("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    ASSERT_TRUE(b.writeData(id));
    ASSERT_TRUE(b.writeData(Poco::Net::SocketAddress("192.168.1.2", 80)));
    ASSERT_TRUE(b.writeData(Poco::Net::SocketAddress("[::1]:443")));
    Bytes all = written(b);
    EXPECT_EQ((Bytes{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad}), Bytes(all.begin(), all.begin() + 6));
    // Family 0, then address and port in network order: port 80 is 00 50, high byte first, unlike
    // the integers above.
    EXPECT_EQ((Bytes{0x00, 0xC0, 0xA8, 0x01, 0x02, 0x00, 0x50}), Bytes(all.begin() + 16, all.begin() + 23));
    EXPECT_EQ(1, all[23]);
    // The IPv6 address fills bytes 24 to 39, so this is the final 1 of ::1; byte 23 is its family.
    EXPECT_EQ(1, all[23 + 16]);
    EXPECT_EQ((Bytes{0x01, 0xBB}), Bytes(all.end() - 2, all.end()));

    b.reset();
    Poco::UUID readId;
    Poco::Net::SocketAddress v4, v6;
    ASSERT_TRUE(b.readData(readId));
    ASSERT_TRUE(b.readData(v4));
    ASSERT_TRUE(b.readData(v6));
    EXPECT_EQ(id, readId);
    EXPECT_EQ("192.168.1.2:80", v4.toString());
    EXPECT_EQ("[::1]:443", v6.toString());

    const unsigned char badFamily[] = {7, 1, 2, 3, 4, 0, 80};
    RawData bad(badFamily, sizeof badFamily, false);
    Poco::Net::SocketAddress kept("10.0.0.1", 1);
    EXPECT_FALSE(bad.readData(kept));
    // Only the unknown family byte was consumed, 7 - 1 = 6, and the destination keeps its old
    // address.
    EXPECT_EQ(6u, bad.getRemainingBytes());
    EXPECT_EQ("10.0.0.1:1", kept.toString());

    // Family 0 needs six more bytes and just five follow, so the port is cut short.
    const unsigned char shortV4[] = {0, 1, 2, 3, 4, 0};
    RawData truncated(shortV4, sizeof shortV4, false);
    EXPECT_FALSE(truncated.readData(kept));
    EXPECT_EQ("10.0.0.1:1", kept.toString());
}

TEST(RawData, FilesRoundTripAndMissingFileThrows) {
    Poco::TemporaryFile tmp;
    RawData b(8);
    b.writeData(int32_t(0x11223344));
    // The whole buffer is written, unwritten zero bytes included.
    ASSERT_TRUE(b.writeFile(tmp.path()));
    RawData loaded(tmp.path());
    EXPECT_EQ(8u, loaded.getTotalBytes());
    EXPECT_EQ((Bytes{0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}),
              Bytes(loaded.getRawData(), loaded.getRawData() + 8));

    try {
        RawData missing(tmp.path() + ".missing");
        FAIL() << "no exception";
    } catch (const Orvane::StdBootException& e) {
        EXPECT_EQ("Standard Boot Exception: Cannot load RawData from file", e.displayText());
    }
}

TEST(RawData, Base64LineBreaksAndAppendingDecode) {
    std::vector<unsigned char> bytes(57);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    std::string out = "replaced";
    RawData::encode64(out, bytes.data(), 54);
    // 54 bytes make 72 characters, a full line, and a full line gets its break even when it is the
    // last: 72 + 2 = 74. The old text "replaced" is gone, so encoding overwrites its output.
    EXPECT_EQ(74u, out.size());
    EXPECT_EQ("\r\n", out.substr(72));
    RawData::encode64(out, bytes.data(), 57);
    // Three more bytes add 4 characters after the break, 72 + 2 + 4 = 78, and this short line ends
    // without one.
    EXPECT_EQ(78u, out.size());
    EXPECT_EQ("\r\n", out.substr(72, 2));
    EXPECT_EQ(std::string::npos, out.find('\r', 74));

    std::string decoded = "prefix";
    RawData::decode64(out, decoded);
    // Decoding appends, unlike encoding, and skips the line break inside the text.
    EXPECT_EQ("prefix" + std::string(bytes.begin(), bytes.end()), decoded);

    std::string small;
    RawData::encode64(small, reinterpret_cast<const unsigned char*>("ab"), 2);
    EXPECT_EQ("YWI=", small);

    // Malformed input stops decoding without an error; earlier groups stay.
    std::string partial;
    RawData::decode64("YWJj!!!!", partial);
    EXPECT_EQ("abc", partial);
}

TEST(RawData, SwapBytes) {
    const unsigned char in[] = {1, 2, 3};
    unsigned char out[3] = {};
    Orvane::Data::SwapBytes(in, out, 3);
    EXPECT_EQ((Bytes{3, 2, 1}), Bytes(out, out + 3));
    // A count of zero or below must write nothing.
    unsigned char untouched[1] = {5};
    Orvane::Data::SwapBytes(in, untouched, 0);
    Orvane::Data::SwapBytes(in, untouched, -1);
    EXPECT_EQ(5, untouched[0]);
}

TEST(RawData, RefusesBuffersOf4GiBOrMore) {
    // Only length_error passes, so the size has to be refused up front; a failed allocation would
    // throw bad_alloc instead.
    EXPECT_THROW(RawData(RawData::MAX_BYTES + 1), std::length_error);
}
