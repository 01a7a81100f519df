// Copying a folder tree with the files' modification times (moving the sync
// folder), and the two conflict-copy tests of the overlay queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

// Copies source into destinationParent: a file as destinationParent + "/" +
// its name (replacing a file of that name), a folder as a whole under its
// own name. Files named "desktop.ini" or "sync.ico" are left out at every
// depth; copied files keep their modification times. A symbolic link is
// copied as a link (same target text) and never followed, so a link to a
// folder above cannot make the walk endless. A sync folder's marker file is
// copied as it is through the marker's own reader and writer (one the reader
// refuses, such as a pipe of its name, is left out and logged), and its
// writer's temporary file is left out. False when source is missing or
// anything could not be copied.
bool copyWithTimeStamps(const std::string& source, const std::string& destinationParent);

// An item of the sync folder that met an item of the same name with other
// content in the folder the sync folder was moved to: the item there stays
// as it is, the sync folder's is kept beside it under a conflict-copy name.
struct KeptBeside {
    std::string existing; // the item that was there, at its own name
    std::string copy;     // the sync folder's item, beside it
};

// The walk of copyWithTimeStamps for the content of source only, for a move
// of the sync folder: what source holds lands directly in destination
// (created when missing), and nothing there is ever replaced. A file or
// link of the same name with the same content stays (a file takes the
// source's modification time, as a copy would have it); one with other
// content stays too, and source's item is put beside it under a
// conflict-copy name (each pair listed in kept, in the order made);
// folders of the same name are merged. Where one side has a folder and the
// other anything else, or an item there cannot be looked at, nothing at all
// is copied: false, with problem naming the item. Only plain files, links
// and folders are copied; other special files are left out. False when
// anything could not be copied.
bool copyContentKeepingExisting(const std::string& source, const std::string& destination,
                                std::vector<KeptBeside>& kept, std::string& problem);

// A file of copyContentKeepingExisting is written under a hidden temporary
// name in its folder and moved into place once whole: this prefix and six
// letters or digits (as mkstemp makes them).
extern const char* const MOVE_TEMPORARY_PREFIX;
// Whether name is exactly such a temporary name.
bool isMoveTemporaryName(const std::string& name);

// Removes what a move of the sync folder into destination left when it was
// stopped midway (the process killed while a file was written under its
// temporary name): below destination, each regular file of this user with
// a temporary name (isMoveTemporaryName) whose status changed at or after
// since (seconds since the epoch, when the move began; a second of slack for
// coarse file times), so that a user's older file of such a name stays.
// Links are never followed, not even at destination itself (the resolved
// place the move wrote to); a link, a folder or any other item of such a
// name stays. Each removal is logged; the answer is how many went.
std::size_t removeMoveLeftovers(const std::string& destination, std::int64_t since);

// Test seam: called with a temporary file's path once the copy of a file has
// been written under it, before it is moved into place (a test ends the
// process there, as a kill would). Empty: nothing is called.
void setMoveTemporaryWrittenHook(std::function<void(const std::string& temporary)> hook);

// Whether a conflict copy of the file lies beside it: an entry whose name
// (normal form C) holds the file's base name followed by "(Conflict_" and
// has the file's extension. False when the folder cannot be listed.
bool checkForConflict(const std::string& path);

// Whether the path's last component holds "(Conflict_" (read-only conflict
// copies included).
bool checkForConflictFast(const std::string& path);

} // namespace Sync
} // namespace Orvane
