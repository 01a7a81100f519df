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
    if (units < 0 && units % UNITS_PER_SECOND != 0)
        --seconds;
    const std::time_t shifted = static_cast<std::time_t>(seconds + offset);
    std::tm parts{};
    ::gmtime_r(&shifted, &parts);
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &parts) == 0)
        return std::string();
    return text;
}

std::string conflictCopyName(const std::string& fileName, const std::string& marker, const std::string& stamp) {
    std::string base;
    std::string extension;
    splitConflictName(fileName, base, extension);
    std::string name = base + marker + stamp + ")";
    if (!extension.empty())
        name += "." + extension;
    return name;
}

bool isConflictCopyOf(const std::string& entry, const std::vector<std::string>& prefixes,
                      const std::string& extension) {
    const std::string normal = convertToUTF8(entry);
    std::string base;
    std::string entryExtension;
    splitConflictName(normal, base, entryExtension);
    if (entryExtension != extension)
        return false;
    for (const std::string& prefix : prefixes) {
        const std::string wanted = convertToUTF8(prefix);
        if (normal.compare(0, wanted.size(), wanted) == 0)
            return true;
    }
    return false;
}

namespace {

bool readWholeNumber(const std::string& text, std::int64_t& value) {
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

} // namespace

std::string formatConflictCopyMarks(const std::vector<ConflictCopyMark>& marks) {
    std::string text;
    for (const ConflictCopyMark& mark : marks) {
        if (mark.name.empty() || mark.name.find_first_of("\n\r") != std::string::npos)
            continue;
        text += std::to_string(mark.size) + " " + std::to_string(mark.modifiedNs) + " " + mark.name + "\n";
    }
    return text;
}

std::vector<ConflictCopyMark> parseConflictCopyMarks(const std::string& text) {
    std::vector<ConflictCopyMark> marks;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::string::size_type first = line.find(' ');
        const std::string::size_type second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos || second + 1 >= line.size())
            continue;
        ConflictCopyMark mark;
        if (!readWholeNumber(line.substr(0, first), mark.size) ||
            !readWholeNumber(line.substr(first + 1, second - first - 1), mark.modifiedNs))
            continue;
        mark.name = line.substr(second + 1);
        marks.push_back(mark);
    }
    return marks;
}

} // namespace Sync
} // namespace Orvane
