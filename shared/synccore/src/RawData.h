// A bounded byte buffer with one cursor for writing and reading typed values:
// numbers little-endian, strings length-prefixed and zero-terminated, UUIDs in
// their 16-byte form, socket addresses as family, address and port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Poco {
class UUID;
namespace Net {
class SocketAddress;
}
} // namespace Poco

namespace Orvane {
namespace Data {

class RawData {
public:
    // Largest buffer a RawData holds; bigger requests throw std::length_error.
    static constexpr uint64_t MAX_BYTES = 0xFFFFFFFFull;

    // Copies the n bytes (copy true) or wraps the caller's memory (copy false).
    RawData(const unsigned char* bytes, uint64_t n, bool copy);
    // An owned, zero-filled buffer of n bytes.
    explicit RawData(uint64_t n);
    // Loads a whole file; throws StdBootException on failure.
    explicit RawData(const std::string& path);
    ~RawData();

    RawData(const RawData&) = delete;
    RawData& operator=(const RawData&) = delete;

    bool writeData(unsigned char* bytes, uint64_t n);
    bool writeData(const unsigned char* bytes, uint64_t n);
    bool writeData(int32_t value);
    bool writeData(uint32_t value);
    bool writeData(int64_t value);
    bool writeData(uint64_t value);
    bool writeData(double value);
    bool writeData(const std::string& value);
    bool writeData(const Poco::UUID& value);
    bool writeData(const Poco::Net::SocketAddress& value);

    bool readData(unsigned char* dest, uint64_t n);
    bool readData(int32_t& value);
    bool readData(uint32_t& value);
    bool readData(int64_t& value);
    bool readData(uint64_t& value);
    bool readData(double& value);
    bool readData(std::string& value);
    bool readData(Poco::UUID& value);
    bool readData(Poco::Net::SocketAddress& value);

    bool reset();
    uint64_t getRemainingBytes() const { return m_remaining; }
    uint64_t getTotalBytes() const { return m_total; }
    unsigned char* getRawData() const { return m_buffer; }

    bool writeFile(const std::string& path);

    // Base64 with MIME line breaks (CR LF after every 72 characters).
    static void encode64(std::string& out, const unsigned char* bytes, uint64_t n);
    // Appends the decoded bytes to out; stops quietly at malformed input.
    static void decode64(const std::string& in, std::string& out);

private:
    template <typename T> bool writeNumber(T value);
    template <typename T> bool readNumber(T& value);

    bool m_owns = false;
    uint64_t m_total = 0;
    uint64_t m_remaining = 0;
    unsigned char* m_cursor = nullptr;
    unsigned char* m_buffer = nullptr;
};

using RawDataPtr = std::shared_ptr<RawData>;

// dest[i] = source[n - 1 - i]; nothing for n <= 0.
void SwapBytes(const unsigned char* source, unsigned char* dest, int32_t n);

} // namespace Data
} // namespace Orvane
