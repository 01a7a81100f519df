// Copying a folder tree with the files' modification times (moving the sync
// folder), and the two conflict-copy tests of the overlay queries.
#pragma once

#include <string>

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

// The same walk for the content of source only: what source holds lands
// directly in destination (created when missing).
bool copyContentWithTimeStamps(const std::string& source, const std::string& destination);

// Whether a conflict copy of the file lies beside it: an entry whose name
// (normal form C) holds the file's base name followed by "(Conflict_" and
// has the file's extension. False when the folder cannot be listed.
bool checkForConflict(const std::string& path);

// Whether the path's last component holds "(Conflict_" (read-only conflict
// copies included).
bool checkForConflictFast(const std::string& path);

} // namespace Sync
} // namespace Orvane
