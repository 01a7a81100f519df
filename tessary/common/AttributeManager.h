// File attributes and the time conversions of the engine.
//
// Attribute text: a comma-separated list of tokens; "x" means executable.
// The engine writes "x," for an executable file and "" otherwise.
//
// UTC time value: a signed 64-bit count of 100-nanosecond intervals since
// 1582-10-15 00:00:00 UTC (Poco::Timestamp's UTC time). Sync records,
// offline entries, "editinfo.xml" and the databases store modification times
// in this unit. Time texts are "%Y-%m-%d %H:%M:%S".
//
// Everything here is stateless and safe to call from any thread; nothing
// throws for a missing or inaccessible file.
#pragma once

#include "RecordList.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <cstdint>
#include <string>

namespace Orvane {
namespace Sync {

class AttributeManager {
public:
    // "x," when the file is executable for the current user, else "".
    static std::string getAttributes(Poco::File& file);
    // Makes the file executable when the list holds the token "x"; never
    // makes a file non-executable. Failures are ignored.
    static void setAttributes(const std::string& attributes, Poco::File& file);

    // The timestamp of a UTC time value.
    static Poco::Timestamp getUTCTimestamp(std::int64_t utcTime);
    // The UTC time value as a time text in UTC.
    static std::string getUTCTimeStrFromUTCTimestamp(std::int64_t utcTime);
    // The same instant as a time text in local time.
    static std::string getLocalTimeStrFromUTCTimestamp(std::int64_t utcTime);
    // Decimal seconds since 1970-01-01 ("," allowed as thousands separator;
    // a text that does not parse counts as 0) read as if they counted local
    // time: the local zone offset is subtracted.
    static Poco::Timestamp getUTCTimeStampFromEpochStr(const std::string& epochSeconds);
    // Sets the file's modification time; errors are swallowed.
    static void setLastModified(const Poco::Timestamp& time, const std::string& path);
    // True when check is false or the two UTC time values lie less than 60
    // whole seconds apart.
    static bool sameModifiedTimestamp(std::int64_t a, std::int64_t b, bool check);

    // True when the settings (element 0) ask for modification-time or
    // checksum checks ("checkmodtime" or "checkcrc" is "1").
    static bool advancedSizeChecks(const Cirvault::RecordList& settings);
    // Whether the local file at path, whose current size and modification
    // time the caller passes, still holds what a record stored as its CRC-32
    // (decimal text) and its modification time (time text in UTC). Which
    // tests run is set by "checkmodtime" and "checkcrc"; a checksum that
    // cannot be computed counts as unchanged.
    static bool sameFileCRC(const Cirvault::RecordList& settings, const std::string& storedChecksum,
                            const std::string& storedModText, const std::string& path, std::int64_t size,
                            std::int64_t modified);
};

} // namespace Sync
} // namespace Orvane
