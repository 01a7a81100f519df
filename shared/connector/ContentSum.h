// The checksum of a transfer's bytes, taken as they stream: the CRC-32 zlib's
// crc32 gives (and Orvane::Util::getFileCRC, as decimal text), computed with
// the processor's carry-less multiply where it has one, and the SHA-256 of
// the same bytes; text() is the content checksum the sync keeps
// (Orvane::Util::getFileContentSum).
#pragma once

#include "UtilPath.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Cirvault {

class ContentSum {
public:
    ContentSum() { m_hash.emplace(); }
    // The CRC-32 alone, for bytes whose SHA-256 is known already (text()
    // then gives the CRC-32 alone).
    struct CrcOnly {};
    explicit ContentSum(CrcOnly) {}
    // Takes in the next length bytes.
    void update(const char* data, std::size_t length);
    // The checksum of every byte taken in so far.
    std::uint32_t value() const { return m_crc; }
    // The content checksum of every byte taken in so far: value() and the
    // SHA-256, as Orvane::Util::contentSumText gives them.
    std::string text() const {
        return Orvane::Util::contentSumText(m_crc, m_hash ? m_hash->hex() : std::string());
    }

private:
    std::uint32_t m_crc = 0;
    std::optional<Orvane::Util::ContentHash> m_hash;
};

} // namespace Cirvault
