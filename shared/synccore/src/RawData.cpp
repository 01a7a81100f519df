/*
 * Typed values are packed into and unpacked from a flat buffer through a single cursor, with a
 * bounds check before bytes are copied. Numbers, UUIDs and addresses are reduced to the raw byte
 * overloads, which advance the cursor and shrink the remaining count together. Nothing in the
 * buffer records a value's type, so a reader must ask for the same types in the same order as the
 * writer. Writing and then reading one buffer needs reset() in between.
 */
#include "RawData.h"

#include "OrvaneException.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/UUID.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace Orvane {
namespace Data {

namespace {

const char* const LOAD_FAILED = "Cannot load RawData from file";

// The limit is tested before allocation, so an oversized request fails with length_error and not
// by exhausting memory. The caller releases the result with delete[].
unsigned char* allocate(uint64_t n) {
    if (n > RawData::MAX_BYTES)
        throw std::length_error("RawData: buffer of 4 GiB or more requested");
    // Zero-filled; a zero-size buffer still gets a valid pointer.
    return new unsigned char[n ? n : 1]();
}

} // namespace

// With copy false the memory stays the caller's: it must outlive this object and is not freed by
// the destructor.
RawData::RawData(const unsigned char* bytes, uint64_t n, bool copy) : m_total(n), m_remaining(n) {
    if (copy) {
        m_buffer = allocate(n);
        m_owns = true;
        if (n)
            std::memcpy(m_buffer, bytes, n);
    } else {
        // Writes go straight through to the wrapped memory, so a buffer that is really constant
        // may only be read.
        m_buffer = const_cast<unsigned char*>(bytes);
    }
    m_cursor = m_buffer;
}

RawData::RawData(uint64_t n) : m_owns(true), m_total(n), m_remaining(n) {
    m_buffer = allocate(n);
    m_cursor = m_buffer;
}

RawData::RawData(const std::string& path) {
    Poco::File file(path);
    if (!file.exists())
        throw StdBootException(LOAD_FAILED);
    // The size is taken before the file is opened; if the file shrinks in between, the read comes
    // up short and the load fails.
    const uint64_t size = file.getSize();
    Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
    if (!in.good())
        throw StdBootException(LOAD_FAILED);
    unsigned char* buffer = allocate(size);
    in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
    if (in.fail() || static_cast<uint64_t>(in.gcount()) != size) {
        // Freed by hand, because the destructor does not run for an object whose constructor
        // throws.
        delete[] buffer;
        throw StdBootException(LOAD_FAILED);
    }
    in.close();
    m_owns = true;
    m_total = m_remaining = size;
    m_buffer = m_cursor = buffer;
}

RawData::~RawData() {
    if (m_owns)
        delete[] m_buffer;
}

bool RawData::writeData(unsigned char* bytes, uint64_t n) {
    // The cast selects the const overload; without it this method would call itself forever.
    return writeData(static_cast<const unsigned char*>(bytes), n);
}

// All or nothing: when n exceeds the space left, neither the buffer nor the cursor changes.
// Writing zero bytes succeeds, whereas reading zero bytes returns false.
bool RawData::writeData(const unsigned char* bytes, uint64_t n) {
    if (n > m_remaining)
        return false;
    if (n == 0)
        return true;
    std::memcpy(m_cursor, bytes, n);
    m_cursor += n;
    m_remaining -= n;
    return true;
}

bool RawData::readData(unsigned char* dest, uint64_t n) {
    if (n == 0 || dest == nullptr || n > m_remaining)
        return false;
    std::memcpy(dest, m_cursor, n);
    m_cursor += n;
    m_remaining -= n;
    return true;
}

// Shifts the value's bits out lowest byte first: the uint32_t 0x01020304 is stored as 04 03 02 01.
// A double is stored by its bit pattern, with no rounding or conversion.
template <typename T> bool RawData::writeNumber(T value) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "4 or 8 byte numbers only");
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    unsigned char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    return writeData(bytes, sizeof(T));
}

template <typename T> bool RawData::readNumber(T& value) {
    unsigned char bytes[sizeof(T)];
    // A short buffer returns here with value untouched and the cursor where it was.
    if (!readData(bytes, sizeof(T)))
        return false;
    uint64_t bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    std::memcpy(&value, &bits, sizeof(T));
    return true;
}

// The static type of the argument picks the width, four bytes for the 32-bit types and eight for
// the rest, so changing a variable's type at a call changes the stored layout.
bool RawData::writeData(int32_t value) { return writeNumber(value); }
bool RawData::writeData(uint32_t value) { return writeNumber(value); }
bool RawData::writeData(int64_t value) { return writeNumber(value); }
bool RawData::writeData(uint64_t value) { return writeNumber(value); }
bool RawData::writeData(double value) { return writeNumber(value); }
bool RawData::readData(int32_t& value) { return readNumber(value); }
bool RawData::readData(uint32_t& value) { return readNumber(value); }
bool RawData::readData(int64_t& value) { return readNumber(value); }
bool RawData::readData(uint64_t& value) { return readNumber(value); }
bool RawData::readData(double& value) { return readNumber(value); }

// The length prefix counts the terminating zero: "abc" is stored as the number 4, then a, b, c and
// 0, eight bytes in all.
bool RawData::writeData(const std::string& value) {
    const uint64_t n = value.size();
    if (n + 1 > 0xFFFFFFFFull)
        return false;
    // Checks for prefix, text and terminator together, so a string that does not fit leaves no
    // lone prefix behind and the two writes below cannot fail.
    if (m_remaining < 4 + n + 1)
        return false;
    writeData(static_cast<uint32_t>(n + 1));
    writeData(reinterpret_cast<const unsigned char*>(value.c_str()), n + 1);
    return true;
}

bool RawData::readData(std::string& value) {
    uint32_t length = 0;
    if (!readData(length))
        return false;
    if (length == 0)
        return true;
    // The length comes from the data, so it is held against the bytes left before it is used as an
    // index. A false return from here on leaves the cursor after the four prefix bytes.
    if (length > m_remaining)
        return false;
    if (m_cursor[length - 1] != 0)
        return false;
    // The terminator is dropped but consumed; zeros inside the text survive because the length,
    // not a scan, sets the end.
    value.assign(reinterpret_cast<const char*>(m_cursor), length - 1);
    m_cursor += length;
    m_remaining -= length;
    return true;
}

bool RawData::writeData(const Poco::UUID& value) {
    char bytes[16];
    value.copyTo(bytes);
    return writeData(reinterpret_cast<const unsigned char*>(bytes), 16);
}

bool RawData::readData(Poco::UUID& value) {
    unsigned char bytes[16];
    if (!readData(bytes, 16))
        return false;
    value.copyFrom(reinterpret_cast<const char*>(bytes));
    return true;
}

// Takes 7 bytes for IPv4 (1 + 4 + 2) and 19 for IPv6 (1 + 16 + 2). The family byte is this
// format's own 0 or 1, not a system AF_ constant.
bool RawData::writeData(const Poco::Net::SocketAddress& value) {
    const Poco::Net::IPAddress host = value.host();
    unsigned char family;
    if (host.family() == Poco::Net::IPAddress::IPv4)
        family = 0;
    else if (host.family() == Poco::Net::IPAddress::IPv6)
        family = 1;
    else
        return false;
    const uint16_t port = value.port();
    // The port goes high byte first, unlike the numbers above: 8080 is 0x1F90 and is stored as 1F
    // 90.
    const unsigned char portBytes[2] = {static_cast<unsigned char>(port >> 8),
                                        static_cast<unsigned char>(port & 0xFF)};
    return writeData(&family, 1) &&
           writeData(static_cast<const unsigned char*>(host.addr()), host.length()) &&
           writeData(portBytes, 2);
}

bool RawData::readData(Poco::Net::SocketAddress& value) {
    unsigned char family = 0;
    if (!readData(&family, 1))
        return false;
    // The family decides how many address bytes follow, so an unknown one must stop the read here.
    if (family != 0 && family != 1)
        return false;
    const size_t addrLength = family == 0 ? 4 : 16;
    unsigned char addr[16];
    unsigned char portBytes[2];
    if (!readData(addr, addrLength) || !readData(portBytes, 2))
        return false;
    const uint16_t port = static_cast<uint16_t>((portBytes[0] << 8) | portBytes[1]);
    // The scope of an IPv6 address is not part of the stored form, so it comes back as 0.
    Poco::Net::IPAddress host(addr, static_cast<poco_socklen_t>(addrLength), 0);
    value = Poco::Net::SocketAddress(host, port);
    return true;
}

// Rewinds without clearing, so bytes already written can be read back or overwritten.
bool RawData::reset() {
    m_cursor = m_buffer;
    m_remaining = m_total;
    return true;
}

bool RawData::writeFile(const std::string& path) {
    Poco::FileOutputStream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.good())
        return false;
    // Writes the whole buffer wherever the cursor stands, including any tail not yet written to.
    out.write(reinterpret_cast<const char*>(m_buffer), static_cast<std::streamsize>(m_total));
    // Closing flushes what is still buffered, so the check after it also covers errors in that
    // last write.
    out.close();
    return !out.fail();
}

void RawData::encode64(std::string& out, const unsigned char* bytes, uint64_t n) {
    std::ostringstream stream;
    Poco::Base64Encoder encoder(stream, 0);
    encoder.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
    // Needed before the text is taken: close() emits the last incomplete group of three bytes with
    // its padding.
    encoder.close();
    out = stream.str();
}

void RawData::decode64(const std::string& in, std::string& out) {
    std::istringstream stream(in);
    Poco::Base64Decoder decoder(stream, 0);
    try {
        char c;
        while (decoder.get(c))
            out.push_back(c);
    } catch (const Poco::Exception&) {
        // Malformed input ends decoding; the bytes decoded so far are kept.
    }
}

// The ranges must not overlap, since reversing in place would overwrite bytes still to be read.
// With n = 4, bytes 1 2 3 4 become 4 3 2 1.
void SwapBytes(const unsigned char* source, unsigned char* dest, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        dest[i] = source[n - 1 - i];
}

} // namespace Data
} // namespace Orvane
