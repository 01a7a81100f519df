// Small text helpers shared by the desktop logic.
#pragma once

#include "UtilPath.h"

#include <string>

namespace Orvane {
namespace Sync {

// The text with A-Z turned to a-z; other bytes (UTF-8 included) unchanged.
inline std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The last component of a local path (split at "/" and "\").
inline std::string lastComponent(const std::string& path) {
    std::string name;
    std::string parent;
    Orvane::Util::splitFolder(path, name, parent);
    return name;
}

} // namespace Sync
} // namespace Orvane
