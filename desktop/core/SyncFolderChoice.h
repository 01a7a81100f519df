// The rule for moving the sync folder: the folder the user picks gets the
// default sync-folder name appended, and the result must neither be the
// current sync folder, nor lie inside it, nor hold it. Paths are compared in
// canonical form (".", "..", repeated "/" and links of existing folders
// resolved), component by component, so that a sibling whose name merely
// begins with the current folder's name is accepted.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

enum class SyncFolderVerdict {
    Accepted,
    SameAsCurrent,   // the new folder is the current one
    InsideCurrent,   // the new folder lies inside the current one
    HoldsCurrent,    // the current folder lies inside the new one
    Unusable,        // no path chosen, or a path that cannot be made canonical
};

struct SyncFolderChoice {
    SyncFolderVerdict verdict = SyncFolderVerdict::Unusable;
    // The chosen folder (trailing "/" removed) + "/" + the folder name.
    std::string newFolder;
    bool accepted() const { return verdict == SyncFolderVerdict::Accepted; }
};

// Judges the folder chosen as the new sync folder's parent against the
// current sync folder.
SyncFolderChoice judgeSyncFolderChoice(const std::string& chosen, const std::string& currentFolder,
                                       const std::string& folderName);

} // namespace Sync
} // namespace Orvane
