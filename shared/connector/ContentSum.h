// The CRC-32 of a transfer's bytes, taken as they stream: the checksum zlib's
// crc32 gives (and Orvane::Util::getFileCRC, as decimal text), computed with
// the processor's carry-less multiply where it has one, so that it costs a
// download or upload only a few per cent of its time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Cirvault {

class ContentSum {
public:
    // Takes in the next length bytes.
    void update(const char* data, std::size_t length);
    // The checksum of every byte taken in so far.
    std::uint32_t value() const { return m_crc; }
    // value() as decimal text.
    std::string text() const { return std::to_string(m_crc); }

private:
    std::uint32_t m_crc = 0;
};

} // namespace Cirvault
