/*
 * Checks and converts the values behind the share options, without keeping any state. Typed limits
 * pass through checkUploadSize or checkDownloadLimit, which work on the digits as text, so a
 * number of any length is judged without overflow. Stored numbers take the other path, readNumber,
 * which is lenient and clamps instead of refusing. Access flags are packed into a bit set so that
 * a preset can be found by one comparison.
 */
#include "ShareOptions.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <regex>

namespace ShareOptions {

const char* const MAX_UPLOAD_MEGABYTES = "1000000";
const char* const MAX_DOWNLOADS = "1000000";

namespace {

bool allDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text) {
        // The cast matters: isdigit is undefined for a negative char, which a byte above 127 can
        // be.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

std::string withoutLeadingZeros(const std::string& digits) {
    // "0500" gives "500"; a text of zeros only, such as "000", gives "0" and not an empty string.
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

EntryCheck refused(const std::string& error) {
    EntryCheck c;
    c.outcome = EntryCheck::Refused;
    c.error = error;
    return c;
}

EntryCheck accepted(const std::string& value) {
    EntryCheck c;
    c.outcome = EntryCheck::Accepted;
    c.value = value;
    return c;
}

// Reads a leading decimal number the way the server's fields are read:
// blanks skipped, an optional sign, digits up to the first other character,
// clamped to the 32-bit range; 0 when no digit comes first.
long readNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    bool any = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        any = true;
        // Digits stop being added once the value has passed INT_MAX. It can then be at most ten
        // times that limit plus nine, which long long holds, and the clamp below gives the same
        // result whatever digits follow.
        if (value <= INT_MAX)
            value = value * 10 + (text[i] - '0');
    }
    if (!any)
        return 0;
    // The sign is applied before the clamp, so "-2147483648" is kept while "2147483648" becomes
    // 2147483647.
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<long>(value);
}

} // namespace

int compareDigits(const std::string& a, const std::string& b) {
    const std::string x = withoutLeadingZeros(a);
    const std::string y = withoutLeadingZeros(b);
    // Without leading zeros the longer number is the larger one, and equal lengths compare by
    // value as text: "0900" becomes "900", three digits against the seven of "1000000", so it is
    // smaller.
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

EntryCheck checkUploadSize(bool limited, const std::string& text) {
    if (!limited)
        return accepted("0");
    if (text.empty())
        return refused("Upload size text box is empty. Please provide a value.");
    if (!allDigits(text))
        return refused("Upload Limit is not a valid number. ");
    if (compareDigits(text, MAX_UPLOAD_MEGABYTES) > 0)
        return refused("Maximum Upload Size Limit is 1 TB.");
    const std::string value = withoutLeadingZeros(text);
    // Tested after the zeros are dropped, so "0" and "000" both lead to the question.
    if (value == "0") {
        EntryCheck c;
        c.outcome = EntryCheck::AskZero;
        c.value = value;
        return c;
    }
    return accepted(value);
}

EntryCheck checkDownloadLimit(bool restricted, const std::string& text) {
    if (!restricted)
        return accepted("0");
    if (text.empty())
        return refused("Restrict Downloads Limit text box is empty. Please provide a value.");
    if (!allDigits(text))
        return refused("Restrict Downloads Limit is not a valid number. ");
    if (compareDigits(text, MAX_DOWNLOADS) > 0)
        return refused("Maximum Restrict Downloads Limit is 1 million.");
    // Zero is refused here, unlike in the upload check; "0" comes back as accepted only when
    // downloads are not restricted.
    const std::string value = withoutLeadingZeros(text);
    if (value == "0")
        return refused("Restrict Downloads Limit cannot be 0. ");
    return accepted(value);
}

const std::vector<AccessPreset>& accessPresets() {
    static const std::vector<AccessPreset> presets = {
        {"View + Download", 1}, {"View + Upload", 11}, {"View + Download + Upload", 3}, {"View Only", 9},
        {"Upload Only", 5}};
    return presets;
}

AccessFlags flagsOfSet(int flagSet) {
    AccessFlags f;
    // Each bit becomes one flag: 11 is 1 + 2 + 8 and sets access, upload and viewOnly. flagSetOf
    // packs the same bits again, so the two must change together.
    f.access = flagSet & 1 ? 1 : 0;
    f.upload = flagSet & 2 ? 1 : 0;
    f.uploadOnly = flagSet & 4 ? 1 : 0;
    f.viewOnly = flagSet & 8 ? 1 : 0;
    return f;
}

int flagSetOf(const AccessFlags& flags) {
    return (flags.access ? 1 : 0) | (flags.upload ? 2 : 0) | (flags.uploadOnly ? 4 : 0) | (flags.viewOnly ? 8 : 0);
}

int presetIndexOf(const AccessFlags& flags) {
    const int set = flagSetOf(flags);
    const auto& presets = accessPresets();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        // The whole set must match: upload alone gives 2, which is in no preset, and neither is 0,
        // so both end in -1.
        if (presets[i].flagSet == set)
            return static_cast<int>(i);
    }
    return -1;
}

long uploadLimitMegabytes(const std::string& stored) {
    // The division drops the rest: "2500" gives 2 and "999" gives 0. A negative limit also ends as
    // 0.
    const long megabytes = readNumber(stored) / 1000;
    return megabytes > 0 ? megabytes : 0;
}

long storedCount(const std::string& stored) { return readNumber(stored); }

std::string linkBase(const std::string& link) {
    const std::size_t slash = link.rfind('/');
    return slash == std::string::npos ? link : link.substr(0, slash);
}

bool readExpiryDate(const std::string& text, int& year, int& month, int& day) {
    // The length is settled first, so the fixed positions read below exist.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        // Only digits may reach atoi, which would also take a sign or a blank.
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    const int y = std::atoi(text.substr(0, 4).c_str());
    const int m = std::atoi(text.substr(5, 2).c_str());
    const int d = std::atoi(text.substr(8, 2).c_str());
    // The month must be in range before it indexes the table of days.
    if (y < 1 || m < 1 || m > 12 || d < 1)
        return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is divisible by 400 and has a February 29; 1900 is not and has none.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > days[m - 1] + (m == 2 && leap ? 1 : 0))
        return false;
    // The outputs are written only here, so a refused text leaves the caller's values alone.
    year = y;
    month = m;
    day = d;
    return true;
}

bool isRecipientList(const std::string& text) {
    // The dot before each final run of letters stands for any character, as
    // the server's own check has it.
    static const std::regex pattern(
        "^[A-Z0-9._%+-]+@[A-Z0-9.-]+.[A-Z]{2,}(,[A-Z0-9._%+-]+@[A-Z0-9.-]+.[A-Z]{2,})*$",
        std::regex::ECMAScript | std::regex::icase);
    // regex_match needs the whole text to fit, so an empty text, a blank after a comma or a
    // trailing comma fails.
    return std::regex_match(text, pattern);
}

} // namespace ShareOptions
