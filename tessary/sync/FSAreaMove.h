// The team folders and the network folders are folders directly in the sync
// folder, named by display names the server gives (FSAreaNames.h). When a
// name changes, the area's folder here follows it: it is renamed in place
// (its sync folders, their markers and identities go with it, nothing is
// transferred) and its records' local paths change with it in one
// transaction.
//
// Each rename is journaled first (CONFIG AREA_MOVE_SECTION: the folder's
// device and inode, from and to), so that a stop between the rename and the
// records finishes at the next check: the folder found at its new name with
// that inode has moved, its records follow. Two areas exchanging their names
// go through a hidden temporary name in the sync folder, one step at a time.
//
// A rename never replaces anything: where the new name is taken by
// something that is not another area moving away (a user's folder, a file,
// a link), the area waits there, with nothing of it synced, until the item
// is gone; a rename the file system refuses waits alike.
#pragma once

#include "FSSyncDB.h"

#include <functional>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

// The CONFIG section of the renames begun and not yet recorded.
extern const char* const AREA_MOVE_SECTION;

// An area whose folder cannot take its new name now.
struct AreaWait {
    std::string key;    // AREA_NETWORK_KEY or AREA_TEAM_KEY
    std::string place;  // the name of its folder now (relative to the root)
    std::string wanted; // its new name
    std::string reason; // why it waits
};

// The area's name in a notice: "the team folders" or "the network folders".
std::string areaTitle(const std::string& key);

class FSAreaMove {
public:
    // placeFromRecords: where the records of the area named wanted were made,
    // for a database that keeps no place for it ("" when they say nothing
    // else than wanted). afterRename: called right after each rename, before
    // its records are changed (a test stops there as a kill would).
    FSAreaMove(std::string syncRoot, FSSyncDBPtr db,
               std::function<std::string(const std::string& wanted)> placeFromRecords,
               std::function<void(const std::string& from, const std::string& to)> afterRename);

    // Moves the folders of the areas whose names changed to networkName and
    // teamName, as far as that can be done safely. Answers the areas that
    // wait; moved tells whether a folder was moved.
    std::vector<AreaWait> follow(const std::string& networkName, const std::string& teamName, bool& moved);

private:
    struct Area {
        std::string key;
        std::string place;
        std::string wanted;
        std::string reason;
    };
    // A rename journaled and not recorded: recorded when it happened.
    void finishJournaled();
    std::string placeOf(const std::string& key, const std::string& wanted);
    // Renames area's folder to to (relative to the root) and records it;
    // false with area.reason set when that could not be done.
    bool moveStep(Area& area, const std::string& to);
    // Records that the folder of key moved from to to; false when the
    // database refused (the journal then stays for the next check).
    bool record(const std::string& key, const std::string& from, const std::string& to);
    std::string temporaryName(const std::string& key) const;

    std::string m_root;
    FSSyncDBPtr m_db;
    std::function<std::string(const std::string&)> m_placeFromRecords;
    std::function<void(const std::string&, const std::string&)> m_afterRename;
};

} // namespace Sync
} // namespace Orvane
