// What the folder that the sync folder is to be moved to holds already,
// for the question asked before the move: the move keeps every item there
// (an item with the name of one of the sync folder's but other content
// stays, the sync folder's goes beside it), and the user is told that the
// folder is not empty and how much it holds.
#pragma once

#include <cstdint>
#include <string>

namespace Orvane {
namespace Sync {

enum class TargetHolding {
    Missing,    // nothing there yet: the move makes it
    Empty,      // a folder without entries
    Holds,      // a folder with entries: items says how many
    Unreadable, // there, but what it holds cannot be read in full
};

struct SyncFolderTarget {
    TargetHolding holding = TargetHolding::Missing;
    // Files, folders and links at every depth (links are not followed);
    // for Unreadable, those counted before the failure.
    std::uint64_t items = 0;
    // Unreadable: the folder that could not be read and why.
    std::string problem;
};

// Reads the folder at path and every folder in it. A path that names no
// folder (nothing there, or something on the way that is no folder) is
// Missing; a folder or sub-folder that cannot be listed makes the whole
// Unreadable, never Empty.
SyncFolderTarget syncFolderTargetOf(const std::string& path);

} // namespace Sync
} // namespace Orvane
