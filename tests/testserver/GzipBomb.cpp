/*
 * Builds a large gzip body by compressing a block of repeated units once and appending that output
 * many times. One raw deflate stream takes the prefix, the block and the suffix in that order, and
 * the gzip header and trailer are put around the result. The checksum and length cover the
 * repeated text, although the stream itself saw the block only once.
 */
#include "GzipBomb.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace testsrv {

namespace {

// Compresses text on stream and ends with flush: Z_FULL_FLUSH leaves the
// output byte-aligned and forgets the history, so what follows refers to
// nothing before it.
std::string deflateText(z_stream& stream, const std::string& text, int flush) {
    std::string out;
    std::vector<unsigned char> buffer(64 * 1024);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    int rc = Z_OK;
    // A full buffer may mean more output is waiting, so the loop calls deflate again. Z_FINISH
    // also has to reach Z_STREAM_END, or the stream would lack its end.
    do {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        rc = deflate(&stream, flush);
        if (rc == Z_STREAM_ERROR)
            throw std::runtime_error("deflate failed");
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return out;
}

void appendLittleEndian32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

} // namespace

std::string gzipBomb(const std::string& prefix, const std::string& unit, std::uint64_t inflatedBytes,
                     const std::string& suffix) {
    if (unit.empty())
        throw std::invalid_argument("gzipBomb needs a unit to repeat");
    z_stream stream{};
    // Raw deflate: the gzip header and trailer are written here.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");

    // About a mebibyte of whole units per repeated block.
    std::string block;
    // A unit longer than a mebibyte would divide to 0, so at least one is taken.
    const std::size_t unitsPerBlock = std::max<std::size_t>(1, (1u << 20) / unit.size());
    block.reserve(unitsPerBlock * unit.size());
    for (std::size_t i = 0; i < unitsPerBlock; ++i)
        block += unit;
    // Rounds up to whole blocks: a 10-byte unit gives blocks of 1048570 bytes, so 3000000 bytes
    // need 3 blocks. Zero bytes give no block, and prefix and suffix come on top.
    const std::uint64_t blocks = (inflatedBytes + block.size() - 1) / block.size();

    // The length is given because the literal holds zero bytes, which would otherwise end the
    // string early.
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
    out += deflateText(stream, prefix, Z_FULL_FLUSH);
    const std::string compressedBlock = deflateText(stream, block, Z_FULL_FLUSH);
    out.reserve(out.size() + compressedBlock.size() * blocks + 1024);
    for (std::uint64_t i = 0; i < blocks; ++i)
        out += compressedBlock;
    out += deflateText(stream, suffix, Z_FINISH);
    deflateEnd(&stream);

    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(prefix.data()), static_cast<uInt>(prefix.size()));
    const uLong blockCrc = crc32(0L, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
    // Combining checksums gives that of the joined text without running over the repeated bytes
    // again.
    for (std::uint64_t i = 0; i < blocks; ++i)
        crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(block.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(suffix.data()), static_cast<uInt>(suffix.size()));
    const std::uint64_t total = prefix.size() + blocks * block.size() + suffix.size();
    appendLittleEndian32(out, static_cast<std::uint32_t>(crc));
    // Gzip keeps the length modulo 2^32, so 5368709120 bytes are recorded as 1073741824.
    appendLittleEndian32(out, static_cast<std::uint32_t>(total & 0xffffffffu));
    return out;
}

} // namespace testsrv
