// A folder waiting to be listed by the folder walk: the four texts that its
// FSChildren will carry.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

struct FolderData {
    // The folder's name in normalisation form C ("" for the sync root).
    std::string name;
    // Relative path of the folder's parent ("" for the root and the folders
    // directly in it).
    std::string parentPath;
    // The folder's own relative path ("" for the root).
    std::string path;
    // The folder's absolute local path, spelled as on disk.
    std::string fullPath;
};

} // namespace Sync
} // namespace Orvane
