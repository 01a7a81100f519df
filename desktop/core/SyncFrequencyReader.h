// Reads the "Sync Frequency (secs)" field of the Advanced page: a leading
// decimal integer (leading blanks and a sign allowed, reading stops at the
// first other character). Accepted from 30 seconds up to the largest 32-bit
// value; no digits, fewer than 30 seconds and numbers beyond 32 bits are
// refused, so an overlong number never wraps round into an accepted one.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

class SyncFrequencyReader {
public:
    static const int MINIMUM_SECONDS = 30;

    struct Result {
        bool accepted = false;
        int seconds = 0; // the value read when accepted
    };
    static Result read(const std::string& text);
};

} // namespace Sync
} // namespace Orvane
