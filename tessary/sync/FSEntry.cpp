/*
 * Derives an entry's relative path and extension from its name strings alone, without reading the
 * disk.
 */
#include "FSEntry.h"

namespace Orvane {
namespace Sync {

FSEntry::FSEntry(const std::string& entryName, const std::string& entryParentPath, FSType entryType)
    : name(entryName), parentPath(entryParentPath), type(entryType), unreadable(true) {}

std::string FSEntry::relativePath() const {
    return parentPath.empty() ? name : parentPath + "/" + name;
}

std::string FSEntry::extensionOf(const std::string& name) {
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    // For "a." dot + 1 equals the length, where substr gives "" and does not throw.
    std::string ext = name.substr(dot + 1);
    // Bytes of non-ASCII UTF-8 letters fall outside A-Z and stay unchanged.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

} // namespace Sync
} // namespace Orvane
