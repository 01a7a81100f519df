/*
 * Compares path strings, without touching the file system or keeping state, to decide whether a
 * folder may be added. The check looks at the backup path and then at each listed folder in both
 * directions, and its result is turned into text by a separate call.
 */
#include "SelectiveSyncAddCheck.h"

namespace Orvane {
namespace Sync {

namespace {
bool below(const std::string& path, const std::string& folder) {
    if (folder.empty())
        return false;
    // A folder that already ends in "/", such as the root, is used as it stands; a doubled slash
    // would match no ordinary path below it.
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    // The path must be longer than the prefix, so "/a/" does not count as below "/a".
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

bool SelectiveSyncAddCheck::within(const std::string& path, const std::string& folder) {
    return !folder.empty() && (path == folder || below(path, folder));
}

SelectiveAddRefusal SelectiveSyncAddCheck::check(const std::string& chosen, const std::vector<std::string>& listed,
                                                 const std::string& backupPath) {
    if (!backupPath.empty() && within(chosen, backupPath))
        return SelectiveAddRefusal::BackupArea;
    // The order of the list can decide the answer: for "/a/b" with "/a/b/c" listed before "/a",
    // the result is SubFolderListed, not ParentListed.
    for (const std::string& entry : listed) {
        if (entry == chosen)
            return SelectiveAddRefusal::AlreadyAdded;
        if (below(chosen, entry))
            return SelectiveAddRefusal::ParentListed;
        if (below(entry, chosen))
            return SelectiveAddRefusal::SubFolderListed;
    }
    return SelectiveAddRefusal::None;
}

std::string SelectiveSyncAddCheck::message(SelectiveAddRefusal refusal) {
    switch (refusal) {
    case SelectiveAddRefusal::BackupArea:
        return "The selected folder is a Server Backup folder path, and cannot be chosen for syncing.";
    case SelectiveAddRefusal::AlreadyAdded:
        return "This folder has already been added.";
    case SelectiveAddRefusal::ParentListed:
        return "A parent folder for this folder has already been added.";
    case SelectiveAddRefusal::SubFolderListed:
        return "A sub folder of this folder has already been added, remove that sub folder first before re-adding";
    case SelectiveAddRefusal::None:
        break;
    }
    return std::string();
}

} // namespace Sync
} // namespace Orvane
