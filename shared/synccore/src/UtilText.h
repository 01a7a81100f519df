// Text, time and format utilities: text checks and cleaning, the local API's
// XML reply, readable sizes and time spans, local times, version comparison,
// unique ids, digests and media-type tests.
#pragma once

#include <Poco/DateTime.h>
#include <Poco/Timespan.h>
#include <Poco/UUID.h>

#include <cstdint>
#include <string>

namespace Orvane {
namespace Util {

// A copy without leading and trailing white space (global locale).
std::string trim(const std::string& text);

// True for the empty text, else when every byte is an ASCII character of the class.
bool isAlpha(const std::string& text);
bool isNumeric(const std::string& text);
bool isAlphaNumeric(const std::string& text);
bool isAlphaSpace(const std::string& text);
bool isAlphaNumericSpace(const std::string& text);

bool isEmailID(const std::string& text);
// At least 8 bytes with at least one ASCII digit.
bool isValidPassword(const std::string& text);

// Doubles every apostrophe.
std::string sanitizeSQL(const std::string& text);
// Decodes encoded angle brackets, removes every tag and, when escape is
// true, escapes what is left; empty on a regular-expression failure.
std::string sanitizeString(const std::string& text, bool escape);
// Removes a fixed set of bare HTML tags (with strict, "span" and "<!-" too).
std::string cleanHTML(const std::string& text, bool strict);
// Removes every tag except line breaks, which come out as "<br>".
std::string allowBROnly(const std::string& text);

// The local API's reply:
// <commands><command><type>T</type><result>R</result><message>M</message></command></commands>
std::string getXMLResult(const std::string& type, std::int32_t result, const std::string& message);
std::string getXMLResult(const std::string& type, bool result, const std::string& message);
// Reads such a reply; false when the text is not one (out arguments unchanged).
bool parseXMLResult(const std::string& reply, std::string& type, bool& result, std::string& message);

// "1.50 GB", "1.00 MB", "2 KB", "12 B", "0 B".
std::string readableFileSize(std::int64_t bytes, std::int32_t decimals);
// "2 days ago\n", "1 hour ago\n", "3 minutes ago\n", "few seconds ago\n".
std::string readableTimeSpan(Poco::Timespan& span);

// UTC to local time with the zone offset in force now.
std::string localTimeStrFromUTCStr(const std::string& utc);
std::string localTimeStrFromUTCTime(const Poco::DateTime& utc);
std::string localNiceTimeStrFromUTCTime(const Poco::DateTime& utc);

// Compares two four-part versions: with older, whether a is lower than b;
// without, whether a is higher. Anything not of four parts gives false.
bool compareVersions(const std::string& a, const std::string& b, bool older);

// A time-based UUID, never equal to the one the previous call returned.
Poco::UUID generateUUID();
// The MD5 digest of the text as a UUID (same text, same UUID).
Poco::UUID createUUIDFromString(const std::string& text);
// SHA-1 of the text as 40 lower-case hexadecimal digits.
std::string getSHA1Hash(const std::string& text);

bool isAudio(const std::string& text);
bool isPicture(const std::string& text);
bool isVideo(const std::string& text);
bool isDoc(const std::string& text);

// Hardware address of the first Ethernet adapter, "xx:xx:xx:xx:xx:xx".
std::string getMacID();

} // namespace Util
} // namespace Orvane
