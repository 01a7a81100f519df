/*
 * Computes a running CRC-32, and a SHA-256 where one is wanted, over data that arrives in pieces.
 * ContentSum::update gives each piece to the hash first and then to the CRC. On x86-64 processors
 * with the needed instructions, folded takes the leading part in 16-byte units and bytewise
 * finishes the rest; elsewhere bytewise does it all. Both work on the inverted register, so one
 * can continue where the other stopped. The pieces must arrive in stream order, as each result
 * depends on the one before.
 */
#include "ContentSum.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Cirvault {

namespace {

// The reflected polynomial of zlib's CRC-32.
constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// Entry i is the register after shifting the byte i through eight steps. For i = 128, seven shifts
// leave 1 and the eighth gives kPolynomial, so entry 128 is 0xEDB88320.
std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) != 0 ? kPolynomial ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

// Filled once and only read afterwards, so threads can share it without a lock.
const std::array<std::uint32_t, 256> kTable = makeTable();

// One byte at a time, on the inverted register.
std::uint32_t bytewise(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    // Example: register 0xFFFFFFFF and byte 0x7F select entry 0x80, and 0xEDB88320 ^ 0x00FFFFFF
    // gives 0xED477CDF. If that is the whole input, update stores the inverse, 0x12B88320.
    for (std::size_t i = 0; i < length; ++i)
        crc = kTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)

bool hasCarrylessMultiply() {
    // folded is compiled for both features and must not run without them. The static keeps the
    // answer, so the processor is asked once.
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

// Folds 64-byte blocks four lanes at a time with carry-less multiplies and
// reduces the result to 32 bits (Barrett reduction), on the inverted
// register. length is at least 64 and a multiple of 16. The constants are
// the powers of x modulo the polynomial that the folding distances need,
// bit-reflected.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t folded(std::uint32_t crc, const unsigned char* buf,
                                                             std::size_t length) {
    alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4ULL, 0x01c6e41596ULL};
    alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0ULL, 0x00ccaa009eULL};
    alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124ULL, 0x0000000000ULL};
    alignas(16) static const std::uint64_t poly[] = {0x01db710641ULL, 0x01f7011641ULL};

    // Unaligned loads, because the caller's data may start at any address. The constant tables are
    // alignas(16) for the aligned loads.
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
    // The register goes into the first four bytes, which lets the folding continue an earlier
    // piece.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    length -= 64;

    // Each lane multiplies its low half by the first constant and its high half by the second,
    // then XORs both products into the block 64 bytes further on.
    while (length >= 64) {
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        const __m128i y5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
        const __m128i y6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
        const __m128i y7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
        const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), y5);
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), y6);
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), y7);
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), y8);
        buf += 64;
        length -= 64;
    }

    // The four lanes into one.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    // Lanes are merged in data order, x1 into x2, then x3, then x4, each step moving 16 bytes
    // ahead.
    __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x3), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x4), x5);

    // At most 48 bytes are left here, so this runs up to three times and ends at exactly zero.
    while (length >= 16) {
        x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf));
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
        buf += 16;
        length -= 16;
    }

    // 128 bits to 64.
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    // Mask that keeps the low 32 bits of each 64-bit half.
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_srli_si128(x1, 8);
    x1 = _mm_xor_si128(x1, x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, x3);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);

    // Barrett reduction to 32 bits.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    // The low 32 bits times the second constant give the quotient. That times the first constant
    // cancels the low 32 bits in the XOR, and the remainder is left in the next 32.
    x2 = _mm_and_si128(x1, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

#endif

} // namespace

void ContentSum::update(const char* data, std::size_t length) {
    // Absent when the object was built with CrcOnly.
    if (m_hash)
        m_hash->update(data, length);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    // m_crc holds the finished, inverted form. Undoing the inversion restores the register, so two
    // calls give the same sum as one call with the joined bytes.
    std::uint32_t crc = ~m_crc;
#if defined(__x86_64__)
    // folded loads 64 bytes before its first loop, so shorter pieces go to bytewise.
    if (length >= 64 && hasCarrylessMultiply()) {
        // For 100 bytes, whole is 96: folded takes 64 and then two blocks of 16, and bytewise
        // takes the last 4.
        const std::size_t whole = length - (length % 16);
        crc = folded(crc, bytes, whole);
        bytes += whole;
        length -= whole;
    }
#endif
    m_crc = ~bytewise(crc, bytes, length);
}

} // namespace Cirvault
