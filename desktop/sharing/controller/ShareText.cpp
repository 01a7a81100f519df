/*
 * Reads and writes the small texts found in share and profile records, each function depending
 * only on its arguments. Failure shows in the result: NOT_FOUND from dateOfExpiry, false from
 * parseAccessFlag, whose output is then left as it was.
 */
#include "ShareText.h"

#include <Poco/String.h>

#include <cctype>
#include <regex>

namespace ShareText {

const std::string NOT_FOUND = "not found";

std::string dateOfExpiry(const std::string& validity) {
    const std::size_t blank = validity.find(' ');
    return blank == std::string::npos ? NOT_FOUND : validity.substr(0, blank);
}

bool parseAccessFlag(const std::string& text, short& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Catches the empty text as well as a lone sign.
    if (i == text.size())
        return false;
    long number = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
        number = number * 10 + (text[i] - '0');
        // Checked after each digit, so a long text cannot overflow number. 32768 itself must pass,
        // since "-32768" is valid; the test after the sign then refuses it when positive.
        if (number > 32768)
            return false;
    }
    if (negative)
        number = -number;
    if (number > 32767)
        return false;
    value = static_cast<short>(number);
    return true;
}

std::string profileCompletion(const RecordMap::Map& profile) {
    std::string text;
    const auto email = profile.find("emailid");
    if (email != profile.end())
        text += email->second + " ";
    const auto id = profile.find("userid");
    if (id != profile.end())
        text += "( " + id->second + " )";
    return text;
}

bool isTypedAddress(const std::string& text) {
    // The dot before the last part stands for any character, as the server's
    // own check has it.
    static const std::regex pattern("^[A-Z0-9._%+-]+@[A-Z0-9.-]+.[A-Z]{2,6}$",
                                    std::regex::ECMAScript | std::regex::icase);
    return std::regex_match(text, pattern);
}

std::string oldShareLink(const std::string& shareUrl) {
    const std::size_t slash = shareUrl.rfind('/');
    // "a/b/xyz" gives "urlxyz", without a slash between the two parts.
    return "url" + (slash == std::string::npos ? shareUrl : shareUrl.substr(slash + 1));
}

bool isWebLink(const std::string& url) {
    // Eight characters are enough for the longer prefix, and a shorter url simply fails both
    // comparisons.
    const std::string lower = Poco::toLower(url.substr(0, 8));
    return lower.compare(0, 7, "http://") == 0 || lower.compare(0, 8, "https://") == 0;
}

} // namespace ShareText
