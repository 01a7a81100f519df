/*
 * Translates stored 64-bit time values into timestamps and texts, carries the executable bit to
 * and from its text form, and judges whether a file still matches what was recorded about it. The
 * conversions to text go through getUTCTimestamp, so its range limit protects them too. The
 * content check builds on the same conversion, comparing times as UTC texts before it falls back
 * on a checksum. Errors from the file system are swallowed and become a default answer, so callers
 * get no sign that a file could not be read or changed.
 */
#include "AttributeManager.h"

#include "UtilPath.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>
#include <Poco/Timezone.h>

#include <limits>

namespace Orvane {
namespace Sync {

namespace {

const std::string CHECK_MODTIME_KEY = "checkmodtime";
const std::string CHECK_CRC_KEY = "checkcrc";

// 100-nanosecond units per second.
const std::int64_t UNITS_PER_SECOND = 10000000;
// 1970-01-01 as a UTC time value.
const std::int64_t UTC_EPOCH_OFFSET = 122192928000000000LL;

// The format ends at whole seconds, so two times within the same second give the same text. The
// comparison in sameFileCRC relies on this tolerance.
std::string sortable(const Poco::DateTime& time) {
    return Poco::DateTimeFormatter::format(time, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

} // namespace

std::string AttributeManager::getAttributes(Poco::File& file) {
    try {
        if (file.canExecute())
            return "x,";
    } catch (...) {
    }
    return std::string();
}

// Splits at commas and compares each piece exactly, without trimming spaces. "x," yields "x" and
// then an empty piece, which is ignored; an empty list yields one empty piece and changes nothing.
void AttributeManager::setAttributes(const std::string& attributes, Poco::File& file) {
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type comma = attributes.find(',', start);
        const std::string token =
            attributes.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (token == "x") {
            try {
                file.setExecutable(true);
            } catch (...) {
            }
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

// A value of 122192928010000000 is 10000000 units past the 1970 offset and so gives one second
// after the epoch. Values too low for the subtraction are raised to the lowest one that fits,
// because signed overflow is undefined.
Poco::Timestamp AttributeManager::getUTCTimestamp(std::int64_t utcTime) {
    // The conversion subtracts the 1582-to-1970 offset; keep it in range.
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min() + UTC_EPOCH_OFFSET;
    if (utcTime < lowest)
        utcTime = lowest;
    return Poco::Timestamp::fromUtcTime(utcTime);
}

std::string AttributeManager::getUTCTimeStrFromUTCTimestamp(std::int64_t utcTime) {
    return sortable(Poco::DateTime(getUTCTimestamp(utcTime)));
}

std::string AttributeManager::getLocalTimeStrFromUTCTimestamp(std::int64_t utcTime) {
    // LocalDateTime takes the zone offset in force at that instant, so a
    // summer time is shown in summer time even when read in winter.
    const Poco::LocalDateTime local(Poco::DateTime(getUTCTimestamp(utcTime)));
    return Poco::DateTimeFormatter::format(local, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

Poco::Timestamp AttributeManager::getUTCTimeStampFromEpochStr(const std::string& epochSeconds) {
    Poco::Int64 seconds = 0;
    // A failed parse must not leave a partial number behind, hence the reset. The zone offset is
    // still subtracted from that 0 afterwards.
    if (!Poco::NumberParser::tryParse64(epochSeconds, seconds, ','))
        seconds = 0;
    // Seconds far outside any file time would overflow in microseconds.
    const Poco::Int64 limit = 9000000000000LL;
    // The limit of 9000000000000 seconds is 9.0e18 microseconds, against a 64-bit maximum of about
    // 9.22e18. The gap leaves room for the zone offset, which is applied after the clamp.
    if (seconds > limit)
        seconds = limit;
    if (seconds < -limit)
        seconds = -limit;
    // In a zone one hour ahead of UTC, the text "3600" becomes 0, which is midnight UTC at the
    // epoch.
    seconds -= Poco::Timezone::tzd();
    return Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds));
}

void AttributeManager::setLastModified(const Poco::Timestamp& time, const std::string& path) {
    try {
        Poco::File file(path);
        file.setLastModified(time);
        // The time is read back from the file, so the trace shows whether the file system kept the
        // requested precision. If that read throws, the handler below drops it as well.
        Poco::Logger::get("AttributeManager")
            .trace("After Set: " + Poco::NumberFormatter::format(file.getLastModified().utcTime()) +
                   " | Requested: " + Poco::NumberFormatter::format(time.utcTime()));
    } catch (...) {
    }
}

// The division cuts off fractions: 599999999 units count as 59 seconds and pass as the same, while
// 600000000 count as 60 and do not. It truncates toward zero, so the order of a and b makes no
// difference.
bool AttributeManager::sameModifiedTimestamp(std::int64_t a, std::int64_t b, bool check) {
    if (!check)
        return true;
    // The difference of two 64-bit values needs more than 64 bits.
    __int128 seconds = (static_cast<__int128>(a) - static_cast<__int128>(b)) / UNITS_PER_SECOND;
    if (seconds < 0)
        seconds = -seconds;
    if (seconds > 59) {
        // Even the widest difference is about 1.8e12 seconds after the division, so the cast from
        // 128 bits loses nothing.
        Poco::Logger::get("AttributeManager")
            .trace("Timestamp : DIFF exceeds 60 secs " +
                   Poco::NumberFormatter::format(static_cast<Poco::UInt64>(seconds)));
        return false;
    }
    return true;
}

// With neither key set to "1", sameFileCRC runs no test and returns true.
bool AttributeManager::advancedSizeChecks(const Cirvault::RecordList& settings) {
    return Cirvault::recordField(settings, 0, CHECK_MODTIME_KEY) == "1" ||
           Cirvault::recordField(settings, 0, CHECK_CRC_KEY) == "1";
}

// The cheap time test goes first, and a match or an empty stored time settles the answer without
// reading the file. A differing time is final only when "checkcrc" is exactly "0"; otherwise
// control moves on to the checksum step.
bool AttributeManager::sameFileCRC(const Cirvault::RecordList& settings, const std::string& storedChecksum,
                                   const std::string& storedModText, const std::string& path, std::int64_t size,
                                   std::int64_t modified) {
    // Logs under the folder scan's logger name, unlike the other methods here, so its lines have
    // to be looked for there.
    Poco::Logger& log = Poco::Logger::get("FolderCacheActivity");
    const std::string checkModTime = Cirvault::recordField(settings, 0, CHECK_MODTIME_KEY);
    const std::string checkCRC = Cirvault::recordField(settings, 0, CHECK_CRC_KEY);

    if (checkModTime == "1") {
        if (storedModText.empty())
            return true;
        const std::string current = getUTCTimeStrFromUTCTimestamp(modified);
        if (current == storedModText)
            return true;
        log.trace("MOD Check FAIL: " + current + " expected: " + storedModText + " for " + path);
        if (checkCRC == "0")
            return false;
    }

    // Without a stored checksum there is nothing to compare, and the file counts as unchanged.
    // Only a checksum that was computed and differs returns false from this step.
    if (checkCRC == "1" && !storedChecksum.empty()) {
        try {
            std::string crc;
            if (!Util::getFileCRC(path, crc, 0, size, nullptr))
                return true;
            if (crc != storedChecksum) {
                log.trace("File CRC Check Changed... for " + path);
                return false;
            }
        } catch (...) {
            return true;
        }
    }
    return true;
}

} // namespace Sync
} // namespace Orvane
