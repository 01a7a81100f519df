/*
 * Checks, cleans and formats text, and builds the small XML replies, version comparisons and ids
 * that go with it. The cleaning functions share one path: case-insensitive patterns decode encoded
 * angle brackets, then remove or escape markup, and a failing pattern yields an empty string.
 * allowBROnly wraps sanitizeString, so a change there reaches both. getXMLResult and
 * parseXMLResult are the two ends of one reply layout and must change together. Local times go
 * through formatLocal and the media tests through searchCaseless. Apart from the last UUID,
 * guarded by its mutex, the functions keep no state of their own between calls.
 */
#include "UtilText.h"

#include "UtilPath.h"
#include "UtilXML.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/DigestEngine.h>
#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/MD5Engine.h>
#include <Poco/Mutex.h>
#include <Poco/RegularExpression.h>
#include <Poco/SHA1Engine.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Timezone.h>
#include <Poco/UUIDGenerator.h>

#include <tinyxml.h>

#include <cstdlib>
#include <iomanip>
#include <locale>
#include <sstream>
#include <vector>

namespace Orvane {

namespace {
// Serialises generateUUID and remembers the last UUID it returned.
Poco::Mutex gUUIDGenMutex;
Poco::UUID gLastUUID;
} // namespace

namespace Util {

namespace {

// Fixed ranges keep the result independent of the locale; a byte of 128 or more, as in a UTF-8
// accented letter, is in none of the three classes.
bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isAsciiSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Stops at the first byte that fails. The cast keeps bytes above 127 from reaching pred as
// negative values where char is signed.
template <class Pred>
bool allOf(const std::string& text, Pred pred) {
    for (char ch : text)
        if (!pred(static_cast<unsigned char>(ch)))
            return false;
    return true;
}

// Replaces every match of pattern (case-insensitive) in text.
void substAll(std::string& text, const std::string& pattern, const std::string& replacement) {
    // RE_NO_VARS takes a "$" in the replacement literally instead of as a group reference. The
    // pattern is compiled at each call, and an invalid one throws, which the cleaning functions
    // catch.
    Poco::RegularExpression re(pattern, Poco::RegularExpression::RE_CASELESS);
    re.subst(text, replacement,
             Poco::RegularExpression::RE_GLOBAL | Poco::RegularExpression::RE_NO_VARS);
}

// Every encoded form of "<" and ">" becomes the character itself.
void decodeAngleBrackets(std::string& text) {
    // The order of the alternatives matters, as the first that matches wins: a form with ";"
    // stands before the same form without it. With "&lt" first, "&lt;b" would become "<;b".
    static const char* const kLessThan =
        "%3c|&lt;|&lt|&#60;|&#060;|&#0060;|&#00060;|&#000060;|&#0000060;|&#60|&#060|&#0060|"
        "&#00060|&#000060|&#0000060|&#x3c;|&#x03c;|&#x003c;|&#x0003c;|&#x00003c;|&#x000003c;|"
        "&#x3c|&#x03c|&#x003c|&#x0003c|&#x00003c|&#x000003c";
    static const char* const kGreaterThan =
        "%3e|&gt;|&gt|&#62;|&#062;|&#0062;|&#00062;|&#000062;|&#0000062;|&#62|&#062|&#0062|"
        "&#00062|&#000062|&#0000062|&#x3e;|&#x03e;|&#x003e;|&#x0003e;|&#x00003e;|&#x000003e;|"
        "&#x3e|&#x03e|&#x003e|&#x0003e|&#x00003e|&#x000003e";
    substAll(text, kLessThan, "<");
    substAll(text, kGreaterThan, ">");
}

bool searchCaseless(const std::string& text, const std::string& pattern) {
    // Only the text is lowered, so the pattern must be written in lower case. It is not anchored:
    // a hit anywhere counts, so "mp3" and "Song.MP3" both match "mp3".
    Poco::RegularExpression re(pattern);
    Poco::RegularExpression::Match m;
    return re.match(Poco::toLower(text), m) > 0;
}

std::string formatLocal(Poco::DateTime dt, const std::string& format) {
    // dt is a copy, so the caller's time stays in UTC. makeLocal adds the offset in seconds: with
    // 7200, 23:30 becomes 01:30 of the next day.
    dt.makeLocal(Poco::Timezone::tzd());
    return Poco::DateTimeFormatter::format(dt, format);
}

std::string encodeXML(const std::string& text) {
    std::string out;
    // Markup characters become entities, so a message "a<b" travels as "a&lt;b" and cannot break
    // the reply; the parser turns it back.
    TiXmlBase::EncodeString(text, &out);
    return out;
}

} // namespace

std::string trim(const std::string& text) {
    const std::locale loc;
    std::string::size_type begin = 0;
    std::string::size_type end = text.size();
    // The bounds are tested before the character is read. For empty or all-blank text begin meets
    // end, the second loop does not run and the result is empty.
    while (begin < end && std::isspace(text[begin], loc))
        ++begin;
    while (end > begin && std::isspace(text[end - 1], loc))
        --end;
    return text.substr(begin, end - begin);
}

bool isAlpha(const std::string& text) { return allOf(text, isAsciiLetter); }

bool isNumeric(const std::string& text) { return allOf(text, isAsciiDigit); }

bool isAlphaNumeric(const std::string& text) {
    return allOf(text, [](unsigned char c) { return isAsciiLetter(c) || isAsciiDigit(c); });
}

bool isAlphaSpace(const std::string& text) {
    return allOf(text, [](unsigned char c) { return isAsciiLetter(c) || isAsciiSpace(c); });
}

bool isAlphaNumericSpace(const std::string& text) {
    return allOf(text, [](unsigned char c) {
        return isAsciiLetter(c) || isAsciiDigit(c) || isAsciiSpace(c);
    });
}

bool isEmailID(const std::string& text) {
    Poco::RegularExpression re("^[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,4}$");
    Poco::RegularExpression::Match m;
    return re.match(Poco::toUpper(text), m) > 0;
}

bool isValidPassword(const std::string& text) {
    if (text.size() < 8)
        return false;
    for (char ch : text)
        if (isAsciiDigit(static_cast<unsigned char>(ch)))
            return true;
    return false;
}

// Fits a value the caller puts between single quotes in a statement: "it's" becomes "it''s", which
// SQL reads as one apostrophe. The surrounding quotes are not added and no other character
// changes.
std::string sanitizeSQL(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        out += ch;
        if (ch == '\'')
            out += '\'';
    }
    return out;
}

std::string sanitizeString(const std::string& text, bool escape) {
    try {
        std::string out = text;
        // Decoding has to come before the tag removal, or "%3cb%3e" would pass as plain text.
        decodeAngleBrackets(out);
        substAll(out, "<[^>]*>", "");
        // What is left here includes a "<" that no ">" follows. No replacement contains a
        // character that a later step looks for, so nothing is escaped twice: "Hi (1)" ends as "Hi
        // &#40;1&#41;". An "&" already in the text is left alone.
        if (escape) {
            substAll(out, "<", "&lt;");
            substAll(out, ">", "&gt;");
            substAll(out, "\\(", "&#40;");
            substAll(out, "\\)", "&#41;");
            substAll(out, "\"", "&#34;");
            substAll(out, "'", "&#39;");
        }
        return out;
    } catch (const Poco::Exception& e) {
        rootLogger().error("sanitizeString" +
                           std::string(" PocoException in SanitizeString, Clearing String : ") +
                           e.displayText());
    } catch (...) {
    }
    // Reached only after an exception: the caller gets nothing rather than half-cleaned text, and
    // cannot tell this from input that cleaned to nothing.
    return std::string();
}

std::string cleanHTML(const std::string& text, bool strict) {
    static const char* const kShortList =
        "applet|area|base|basefont|bdo|body|button|caption|embed|fieldset|form|frame|frameset|"
        "head|html|iframe|input|isindex|link|meta|noframes|noscript|object|optgroup|option|"
        "param|script|select|small|style|textarea|title|tt|var|xmp";
    static const char* const kLongList =
        "applet|area|base|basefont|bdo|body|button|caption|embed|fieldset|form|frame|frameset|"
        "head|html|iframe|input|isindex|link|meta|noframes|noscript|object|optgroup|option|"
        "param|script|select|small|style|span|textarea|title|tt|var|xmp";
    try {
        std::string out = text;
        // Decoded first so that the list matches encoded tags too. The result is still HTML: a tag
        // outside the list stays, and "&lt;p&gt;" comes back as "<p>".
        decodeAngleBrackets(out);
        if (strict) {
            substAll(out, "<!-", "");
            substAll(out, std::string("</?(") + kLongList + ")\\.*>", "");
        } else {
            substAll(out, std::string("</?(") + kShortList + ")\\.*>", "");
        }
        return out;
    } catch (const Poco::Exception& e) {
        rootLogger().error("cleanHTML" +
                           std::string(" PocoException in cleanHTML, Clearing String : ") +
                           e.displayText());
    } catch (...) {
    }
    return std::string();
}

std::string allowBROnly(const std::string& text) {
    try {
        std::string out = text;
        // The line break travels as "[br]", which holds no angle bracket, to survive the tag
        // removal in sanitizeString. Matching ignores case, so "<BR>" comes back as "<br>". A
        // pattern failure inside sanitizeString arrives here as an empty string, not as an
        // exception.
        substAll(out, "<br>", "[br]");
        out = sanitizeString(out, false);
        substAll(out, "\\[br\\]", "<br>");
        return out;
    } catch (const Poco::Exception& e) {
        rootLogger().error("allowBROnly" +
                           std::string(" PocoException in allowBROnly, Clearing String : ") +
                           e.displayText());
    } catch (...) {
    }
    return std::string();
}

std::string getXMLResult(const std::string& type, std::int32_t result, const std::string& message) {
    return "<commands><command><type>" + encodeXML(type) + "</type><result>" +
           std::to_string(result) + "</result><message>" + encodeXML(message) +
           "</message></command></commands>";
}

std::string getXMLResult(const std::string& type, bool result, const std::string& message) {
    // The cast selects the integer overload; 1 is the value parseXMLResult reads as true.
    return getXMLResult(type, static_cast<std::int32_t>(result ? 1 : 0), message);
}

bool parseXMLResult(const std::string& reply, std::string& type, bool& result, std::string& message) {
    // The message comes back exactly as it was sent, blanks included.
    TiXmlDocument doc;
    if (!parseXML(doc, reply, XMLWhiteSpace::Keep, rootLogger(), "parseXMLResult"))
        return false;
    const TiXmlElement* commands = doc.FirstChildElement("commands");
    if (!commands)
        return false;
    const TiXmlElement* command = commands->FirstChildElement("command");
    if (!command)
        return false;
    // A missing or empty element leaves its argument as the caller set it while the answer is
    // still true, so callers should initialise all three. An empty message from getXMLResult is
    // such a case.
    if (const TiXmlElement* e = command->FirstChildElement("type"))
        if (const char* t = e->GetText())
            type = t;
    if (const TiXmlElement* e = command->FirstChildElement("message"))
        if (const char* t = e->GetText())
            message = t;
    // Any number other than 1 reads as false, including other codes sent through the integer
    // overload.
    if (const TiXmlElement* e = command->FirstChildElement("result"))
        if (const char* t = e->GetText())
            result = std::strtol(t, nullptr, 10) == 1;
    return true;
}

std::string readableFileSize(std::int64_t bytes, std::int32_t decimals) {
    static const double kGB = 1073741824.0;
    static const double kMB = 1048576.0;
    std::ostringstream out;
    out.imbue(std::locale::classic());
    const double value = static_cast<double>(bytes);
    // The unit is chosen before rounding, so 1048575 bytes, one short of a megabyte, give "1024
    // KB". decimals applies to MB and GB alone; zero and negative sizes end as "0 B".
    if (value >= kGB) {
        out << std::fixed << std::setprecision(decimals) << value / kGB << " GB";
    } else if (value >= kMB) {
        out << std::fixed << std::setprecision(decimals) << value / kMB << " MB";
    } else if (bytes > 1023) {
        out << std::fixed << std::setprecision(0) << value / 1024.0 << " KB";
    } else if (bytes > 0) {
        out << bytes << " B";
    } else {
        out << "0 B";
    }
    return out.str();
}

std::string readableTimeSpan(Poco::Timespan& span) {
    const Poco::Timespan::TimeDiff total = span.totalMicroseconds();
    // Each value is the whole span in that unit, not a remainder, and the largest non-zero unit is
    // the one shown: 26 hours give days 1 and hours 26, hence "1 day ago". A negative span falls
    // through to "few seconds ago".
    const auto days = static_cast<std::int32_t>(total / Poco::Timespan::DAYS);
    const auto hours = static_cast<std::int32_t>(total / Poco::Timespan::HOURS);
    const auto minutes = static_cast<std::int32_t>(total / Poco::Timespan::MINUTES);
    std::string out;
    if (days > 0)
        out = std::to_string(days) + (days == 1 ? " day ago" : " days ago");
    else if (hours > 0)
        out = std::to_string(hours) + (hours == 1 ? " hour ago" : " hours ago");
    else if (minutes < 1)
        out = "few seconds ago";
    else
        out = std::to_string(minutes) + (minutes == 1 ? " minute ago" : " minutes ago");
    return out + "\n";
}

std::string localTimeStrFromUTCStr(const std::string& utc) {
    int tzd = 0;
    // The format carries no zone, so tzd is only there to satisfy the call. An exception from
    // parse on unreadable text passes to the caller.
    const Poco::DateTime dt =
        Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, utc, tzd);
    return formatLocal(dt, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

std::string localTimeStrFromUTCTime(const Poco::DateTime& utc) {
    return formatLocal(utc, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

std::string localNiceTimeStrFromUTCTime(const Poco::DateTime& utc) {
    return formatLocal(utc, "%b %e, %Y %h:%M %A");
}

namespace {

// Four dot-separated parts read with strtol; false when there are not four.
bool splitVersion(const std::string& version, std::vector<std::int32_t>& parts) {
    // Empty parts count, as only TOK_TRIM is set: "1..2.3" has four parts, the empty one read as
    // 0.
    Poco::StringTokenizer tok(version, ".", Poco::StringTokenizer::TOK_TRIM);
    if (tok.count() != 4)
        return false;
    parts.clear();
    for (const std::string& t : tok)
        parts.push_back(static_cast<std::int32_t>(std::strtol(t.c_str(), nullptr, 10)));
    return true;
}

} // namespace

bool compareVersions(const std::string& a, const std::string& b, bool older) {
    // False also covers equal and unreadable versions, so a false answer does not mean the
    // opposite order holds.
    if (a.empty() || a == b)
        return false;
    std::vector<std::int32_t> pa;
    std::vector<std::int32_t> pb;
    if (!splitVersion(a, pa))
        return false;
    if (b.empty() || !splitVersion(b, pb))
        return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (pa[i] != pb[i])
            return older ? pa[i] < pb[i] : pa[i] > pb[i];
    }
    return false;
}

Poco::UUID generateUUID() {
    // Held across creation, comparison and store, so two threads cannot both compare against the
    // same last value. Earlier UUIDs are not remembered; against those, uniqueness rests on the
    // generator.
    Poco::Mutex::ScopedLock lock(gUUIDGenMutex);
    Poco::UUID id;
    do {
        Poco::UUIDGenerator generator;
        id = generator.createOne();
    } while (id == gLastUUID);
    gLastUUID = id;
    return id;
}

Poco::UUID createUUIDFromString(const std::string& text) {
    Poco::MD5Engine md5;
    md5.update(text);
    // The reference points into md5, which must outlive the copy below. A digest is 16 bytes,
    // exactly what copyFrom reads, and no version bits are set in it.
    const Poco::DigestEngine::Digest& digest = md5.digest();
    Poco::UUID id;
    id.copyFrom(reinterpret_cast<const char*>(digest.data()));
    return id;
}

std::string getSHA1Hash(const std::string& text) {
    Poco::SHA1Engine sha1;
    sha1.update(text);
    return Poco::DigestEngine::digestToHex(sha1.digest());
}

bool isAudio(const std::string& text) {
    return searchCaseless(text, "mp3|wav|wma|m4a|ogg|flac|aac|m4b");
}

bool isPicture(const std::string& text) {
    return searchCaseless(text, "jpg|jpeg|png|cr2|nef|crw|arw|raf|pef");
}

bool isVideo(const std::string& text) {
    // "ogg" is in the audio list too, so such a name passes both tests and the order in which a
    // caller asks decides.
    return searchCaseless(text, "avi|mpg|mpeg|mp4|mov|wmv|webm|ogg|mkv|m4v|vob|wmv|xvid|flv|3gp|"
                                "swf|divx|m2ts|mts");
}

bool isDoc(const std::string& text) {
    return searchCaseless(text, "doc|docx|txt|rtf|xls|xlsx|ppt|pptx|odt|pdf");
}

std::string getMacID() { return Poco::Environment::nodeId(); }

} // namespace Util
} // namespace Orvane
