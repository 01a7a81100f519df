/*
 * Builds the names of conflict copies, recognises them among folder entries, and turns the marks
 * of written copies into text and back. For naming, conflictNameParts splits the file name and
 * cuts it to fit, then conflictCopyName joins the parts with a marker and a stamp such as
 * conflictStamp gives. Recognition needs prefixes made from the same cut parts, or the copies of a
 * long name are not found.
 */
#include "FSConflictName.h"

#include "FSUtil.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace Orvane {
namespace Sync {

namespace {

// 100-ns units between 1582-10-15 and 1970-01-01.
const std::int64_t UTC_EPOCH_OFFSET = 122192928000000000LL;
const std::int64_t UNITS_PER_SECOND = 10000000;

// What a copy's name adds to the base at most: the longer marker, a stamp
// ("%Y-%m-%d %H-%M-%S"), a number up to "-100" and ")".
const std::size_t STAMP_BYTES = 19;
const std::size_t NUMBER_BYTES = 4;
// 20 + 19 + 4 + 1 = 44 bytes. The sum is made from a std::string, which works because the marker
// is defined earlier in this translation unit and so is initialised first.
const std::size_t ADDED_BYTES = CONFLICT_MARKER_READONLY.size() + STAMP_BYTES + NUMBER_BYTES + 1;

// The longest beginning of text of at most limit bytes that ends on a whole
// UTF-8 character.
std::string wholeCharacters(const std::string& text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    // text[end] is the first byte left out. While it is a continuation byte, the cut would split a
    // character, so it moves back: "aé" (3 bytes) with limit 2 gives "a".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

void splitConflictName(const std::string& fileName, std::string& base, std::string& extension) {
    const std::string::size_type dot = fileName.rfind('.');
    if (dot == std::string::npos) {
        base = fileName;
        extension.clear();
        return;
    }
    base = fileName.substr(0, dot);
    extension = fileName.substr(dot + 1);
}

std::string conflictStamp(std::int64_t modified, const Poco::Timestamp& now) {
    const std::time_t nowSeconds = now.epochTime();
    std::tm local{};
    long offset = 0;
    if (::localtime_r(&nowSeconds, &local))
        offset = local.tm_gmtoff;
    std::int64_t units = modified - UTC_EPOCH_OFFSET;
    std::int64_t seconds = units / UNITS_PER_SECOND;
    // Division rounds towards zero, so a time before 1970 with a fraction needs one second less:
    // -1 unit gives 0, corrected to -1.
    if (units < 0 && units % UNITS_PER_SECOND != 0)
        --seconds;
    // The offset is added by hand and the sum read with gmtime_r, so the time zone is not applied
    // twice. If localtime_r failed, the offset is 0 and the text is UTC.
    const std::time_t shifted = static_cast<std::time_t>(seconds + offset);
    std::tm parts{};
    ::gmtime_r(&shifted, &parts);
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &parts) == 0)
        return std::string();
    return text;
}

void conflictNameParts(const std::string& fileName, std::string& base, std::string& extension) {
    splitConflictName(fileName, base, extension);
    const std::size_t extensionBytes = extension.empty() ? 0 : extension.size() + 1;
    if (base.size() + ADDED_BYTES + extensionBytes <= MAX_NAME_BYTES)
        return;
    // For "txt" the extension takes 4 bytes with its dot, so the base may keep 255 - 44 - 4 = 207.
    // An extension of 210 bytes or more fails this test, and the whole name is cut to 211 bytes
    // instead.
    if (ADDED_BYTES + extensionBytes < MAX_NAME_BYTES) {
        base = wholeCharacters(base, MAX_NAME_BYTES - ADDED_BYTES - extensionBytes);
        return;
    }
    base = wholeCharacters(fileName, MAX_NAME_BYTES - ADDED_BYTES);
    extension.clear();
}

std::string conflictCopyName(const std::string& fileName, const std::string& marker, const std::string& stamp) {
    std::string base;
    std::string extension;
    conflictNameParts(fileName, base, extension);
    std::string name = base + marker + stamp + ")";
    if (!extension.empty())
        name += "." + extension;
    return name;
}

bool isConflictCopyOf(const std::string& entry, const std::vector<std::string>& prefixes,
                      const std::string& extension) {
    const std::string normal = convertToUTF8(entry);
    for (const std::string& prefix : prefixes) {
        const std::string wanted = convertToUTF8(prefix);
        if (normal.compare(0, wanted.size(), wanted) != 0)
            continue;
        const std::string::size_type dot = normal.rfind('.');
        // With the prefix "dot.ends(Conflict_" (18 bytes) and no later ".", the last dot is at 3,
        // inside the prefix, so the extension is empty.
        const std::string entryExtension =
            dot == std::string::npos || dot < wanted.size() ? std::string() : normal.substr(dot + 1);
        if (entryExtension == extension)
            return true;
    }
    return false;
}

namespace {

bool readWholeNumber(const std::string& text, std::int64_t& value) {
    // strtoll would also take leading blanks and a "+", so the first character is checked here. A
    // lone "-" passes but fails the end test below.
    if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9')))
        return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size())
        return false;
    value = parsed;
    return true;
}

bool readUnsigned(const std::string& text, std::uint64_t& value) {
    // A "-" must be refused here, because strtoull would wrap "-1" to the largest value without an
    // error.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size())
        return false;
    value = parsed;
    return true;
}

// The words of line before its name: count of them, each followed by one
// blank; the name is the rest, which must not be empty. False when the
// line has fewer.
bool splitMarkLine(const std::string& line, std::size_t count, std::vector<std::string>& words, std::string& name) {
    words.clear();
    std::string::size_type at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Only the first count blanks split the line, so a name may hold blanks itself. Two blanks
        // in a row give an empty word, which the number readers refuse.
        const std::string::size_type blank = line.find(' ', at);
        if (blank == std::string::npos)
            return false;
        words.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    if (at >= line.size())
        return false;
    name = line.substr(at);
    return true;
}

} // namespace

std::string formatConflictCopyMarks(const std::vector<ConflictCopyMark>& marks) {
    std::string text;
    for (const ConflictCopyMark& mark : marks) {
        // An empty name would not read back, and a line break would split the mark over two lines.
        if (!mark.complete || mark.name.empty() || mark.name.find_first_of("\n\r") != std::string::npos)
            continue;
        text += "c " + std::to_string(mark.size) + " " + std::to_string(mark.modifiedNs) + " " +
                std::to_string(mark.changedNs) + " " + std::to_string(mark.inode) + " " + mark.name + "\n";
    }
    return text;
}

std::vector<ConflictCopyMark> parseConflictCopyMarks(const std::string& text) {
    std::vector<ConflictCopyMark> marks;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> words;
    while (std::getline(in, line)) {
        ConflictCopyMark mark;
        // The two forms cannot be confused, since the older one must begin with a digit or "-".
        if (line.compare(0, 2, "c ") == 0) {
            // The form with the change time and inode.
            if (!splitMarkLine(line.substr(2), 4, words, mark.name) || !readWholeNumber(words[0], mark.size) ||
                !readWholeNumber(words[1], mark.modifiedNs) || !readWholeNumber(words[2], mark.changedNs) ||
                !readUnsigned(words[3], mark.inode))
                continue;
            mark.complete = true;
        } else if (!splitMarkLine(line, 2, words, mark.name) || !readWholeNumber(words[0], mark.size) ||
                   !readWholeNumber(words[1], mark.modifiedNs)) {
            continue;
        }
        marks.push_back(mark);
    }
    return marks;
}

} // namespace Sync
} // namespace Orvane
