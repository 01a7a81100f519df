// The conflict copies of a synced file on disk: the server's versions that
// the sync worker placed beside a file that had also changed locally. The
// conflict dialog finds them, shows the newest, moves it over the file or
// removes them all.
//
// A copy of a file lies in the file's folder; in Unicode normal form C its
// name begins with the file's base name (up to its last ".") followed by
// "(Conflict_", and its extension (after its last ".") is the file's own,
// letter case included. Both names are compared in normal form C, and a
// copy is addressed by its name on disk. Only when the folder holds no such
// copy does a file named "Conflict_" followed by the file's whole name
// count as its copy.
#pragma once

#include "FOOfflineDB.h"
#include "FSActivity.h"
#include "FSSyncDB.h"

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

struct ConflictCopy {
    std::string path; // folder + "/" + the name on disk
    std::string name; // the name on disk
};

// The conflict copies of the file at path, in the folder's listing order.
// False when the folder cannot be listed (copies left empty).
bool findConflictCopies(const std::string& path, std::vector<ConflictCopy>& copies);

// The full path of the newest conflict copy (latest modification time; of
// equal times the one listed first), or empty when there is none or the
// disk cannot tell. On success modified receives the copy's modification
// time as local time "%Y-%m-%d %H:%M:%S"; otherwise it is left alone.
std::string getLatestConflict(const std::string& path, std::string& modified);

// Removes every conflict copy of the file at path (a folder only when it
// is empty). True unless the folder could not be listed or a removal
// failed; copies removed before a failure stay removed.
bool deleteAllConflicts(const std::string& path);

// Moves the conflict copy over the file at path, replacing it. False when
// the move fails; then nothing has changed.
bool replaceWithConflictCopy(const std::string& copy, const std::string& path);

// After a resolution: deletes the conflict rows of the activity's path
// from both activity logs (the sync database by the path as stored, the
// offline database by the path on disk) and asks the desktop to refresh
// its statistics.
void forgetResolvedConflict(const FSSyncDBPtr& syncDB, const FOOfflineDBPtr& offlineDB, const FSActivity& activity,
                            const std::string& realPath);

} // namespace Sync
} // namespace Orvane
