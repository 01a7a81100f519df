// Whether a folder's file system keeps its file numbers (inode numbers)
// across mounts.
//
// Some file systems give files new numbers each time they are mounted:
// those reached through FUSE without lasting file handles (exFAT through
// its daemon, folders over ssh) number files as they first see them, the
// kernel's exFAT makes numbers from where an entry lies, and the kernel's
// FAT does the same although it gives handles. On such a file system a
// number seen before a remount says nothing of the file seen after it: a
// folder or file is not told from another by its number there.
//
// The answer is asked of the folder's own file system (statfs(2) and
// name_to_handle_at(2)), as letter case is probed (FSFolderClash.h): one
// that gives no file handles promises no lasting numbers; the kernel's FAT
// and exFAT and every FUSE file system count as renumbering, since handles
// there (where given) do not outlast a mount.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

enum class FileNumbers {
    Lasting,    // the numbers stay across mounts
    Renumbered, // each mount may give files new numbers
    Unknown     // the folder cannot be asked (missing, unreadable)
};

// Asks the file system of folder (an existing folder; links followed).
FileNumbers probeFileNumbers(const std::string& folder);

// probeFileNumbers answers Renumbered; an unknown answer counts as lasting,
// so that numbers keep the weight they had.
bool folderRenumbersFiles(const std::string& folder);

} // namespace Sync
} // namespace Orvane
