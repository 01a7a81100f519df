/*
 * Counts what a folder holds at every depth, keeping the folders still to be read on a stack
 * instead of recursing. A folder that cannot be listed ends the walk with the count so far, while
 * a missing one is passed over unless it is the starting folder.
 */
#include "SyncFolderTarget.h"

#include "FSListing.h"

#include <vector>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

SyncFolderTarget syncFolderTargetOf(const std::string& path) {
    SyncFolderTarget target;
    std::vector<std::string> folders{path};
    bool top = true;
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        const FolderListing listing = listFolder(folder);
        if (listing.missing()) {
            if (top)
                return target;
            continue; // gone since its folder was read
        }
        if (!listing.ok) {
            target.holding = TargetHolding::Unreadable;
            target.problem = folder + ": " + errorText(listing.error);
            return target;
        }
        top = false;
        for (const std::string& name : listing.names) {
            ++target.items;
            const std::string entry = folder + "/" + name;
            struct stat st;
            // lstat() does not follow links, so a link to a folder counts as one item and cannot
            // lead the walk into a loop.
            if (::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                folders.push_back(entry);
        }
    }
    target.holding = target.items == 0 ? TargetHolding::Empty : TargetHolding::Holds;
    return target;
}

} // namespace Sync
} // namespace Orvane
