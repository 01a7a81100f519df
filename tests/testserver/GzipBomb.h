// Compressed replies that inflate to far more than they weigh, for tests of
// how a client bounds what it inflates.
#pragma once

#include <cstdint>
#include <string>

namespace testsrv {

// A gzip body whose inflated text is prefix, then unit repeated until the
// text is at least inflatedBytes long, then suffix. It is built without ever
// holding the inflated text: one compressed block of repeated units that
// refers to nothing before it is repeated as often as needed, so a few
// megabytes of gzip stand for gigabytes of text. The body is a complete,
// valid gzip stream (checksum and length included).
std::string gzipBomb(const std::string& prefix, const std::string& unit, std::uint64_t inflatedBytes,
                     const std::string& suffix);

} // namespace testsrv
