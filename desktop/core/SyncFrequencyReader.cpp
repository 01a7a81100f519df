/*
 * Parses a number of seconds by hand: blanks, one sign, then digits, with a single range check at
 * the end that decides. Text without digits leaves the value at 0, which the minimum refuses.
 */
#include "SyncFrequencyReader.h"

#include <cctype>
#include <cstdint>
#include <limits>

namespace Orvane {
namespace Sync {

SyncFrequencyReader::Result SyncFrequencyReader::read(const std::string& text) {
    Result result;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    bool tooLarge = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > limit + 1) {
            // Beyond 32 bits whichever the sign; stop before 64 bits overflow.
            tooLarge = true;
            // Later digits go on from this cap, so the next step makes at most 21474836489,
            // however long the number is.
            value = limit + 1;
        }
    }
    if (negative || tooLarge || value > limit || value < MINIMUM_SECONDS)
        return result;
    result.accepted = true;
    result.seconds = static_cast<int>(value);
    return result;
}

} // namespace Sync
} // namespace Orvane
