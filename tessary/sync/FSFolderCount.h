// The count of a marked sync folder (FSFolderGuard.h): its marker holds it
// and the sync database keeps the same number with the folder's identity.
//
// The count rises before a pass changes the folder: before a server change
// is placed or applied in it, and before one of its uploads, deletes or
// renames is sent; once in each pass, not for each file, and never in a
// pass that changes nothing. A copy or backup of the folder taken before any
// change since the last rise therefore holds an older count, whenever it is
// put back (also into the very folder while a pass is still open, or after
// the program was stopped right after an upload): the next check takes it
// up as a copy and merges it, so that nothing it lacks is taken for a
// deletion.
//
// A pass that changed the folder raises its count once more when it ends,
// so that the folder leaves the pass with a count that no moment inside the
// pass had: a backup taken at any moment of the pass (after some files were
// placed, while a held download keeps the pass open) is older than the
// folder, and is merged when it is put back after the pass.
//
// The marker is written first and the database second. A stop in between
// leaves the marker one ahead, which the next check takes as the rise
// finished (the database takes the marker's count): nothing changed in the
// folder after a rise that was not stored.
#pragma once

#include "FSSyncDB.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace Orvane {
namespace Sync {

class FSFolderCount {
public:
    explicit FSFolderCount(FSSyncDBPtr db);

    // How the count of a folder's marker stands to the stored one.
    enum class Compared {
        Same,      // the folder as last stored
        RiseBegun, // one ahead: a rise whose database half a stop cut off
        Other      // older, or further ahead: not the folder
    };
    static Compared compare(std::uint64_t stored, std::uint64_t marker);

    // A new pass: each folder's count may rise once more.
    void newPass();

    // Raises the count of the marked folder at path, whose rows in the
    // database are named key, unless this pass raised it already: the
    // marker first, then the database. False when it cannot: the folder at
    // path is not the marked one of key any more (another id, another
    // inode, or a marker whose count is not the stored one, as a backup put
    // back into the very folder holds), or its marker cannot be written.
    // Nothing of the folder may then be changed.
    bool raiseOnce(const std::string& path, const std::string& key);

    // A pass that changed folders ends: the count of each folder raised
    // since the last end rises once more (marker first, then database), and
    // the next change raises it again before it is made. A folder that is
    // not the marked one any more is left as it is (logged), as in
    // raiseOnce.
    void finishPass();

    // Called with the folder's path after it was looked at and right before
    // its marker is written with the raised count (FolderGuardContext).
    void setBeforeWrite(std::function<void(const std::string&)> hook) { m_beforeWrite = std::move(hook); }

private:
    bool raise(const std::string& path, const std::string& key);

    FSSyncDBPtr m_db;
    // The folders (by key) whose count rose in this pass.
    std::set<std::string> m_raised;
    // The folders (key to path) whose count rose since the last finishPass,
    // checks between included.
    std::map<std::string, std::string> m_changed;
    std::function<void(const std::string&)> m_beforeWrite;
};

} // namespace Sync
} // namespace Orvane
