// The areas of the sync folder are folders directly in it: "My Files",
// "Shared with Me", the team folders and the network folders. The last two
// have display names that the server, a settings record or the console's
// set-up give. A display name is taken only when it names a folder of its
// own: one name (no "/", not "." or ".."), and not the name of another area
// or of a folder marker, in any letter case or Unicode form (a file system
// that folds either would make them one folder). Otherwise the files of one
// area would be synced as those of another (a team folder inside "My Files"
// going up into the user's own space).
#pragma once

#include "FSSyncDB.h"

#include <string>

namespace Orvane {
namespace Sync {

// How the notice of a display name refused begins.
extern const char* const AREA_NAME_REFUSED_NOTICE;
// The CONFIG section that keeps the last name refused for each key, so that
// a refusal is told once.
extern const char* const AREA_NAME_REFUSED_SECTION;
// The CONFIG section that keeps, for each key, the name of the folder in the
// sync folder where that area's folder and its records are: the name before
// the display name changed, until the sync moves the folder to the new one
// (FSAreaMove.h). Written once when a display name changes.
extern const char* const AREA_PLACE_SECTION;
// The two keys of the display names.
extern const char* const AREA_NETWORK_KEY;
extern const char* const AREA_TEAM_KEY;

// Why name cannot be an area's display name beside otherName (the other
// display name): "" when it can.
std::string areaNameRefusal(const std::string& name, const std::string& otherName);

// Stores the display names wanted for the network folders and the team
// folders (CONFIG "config" "networkfoldername" and "teamfoldername"; empty:
// not given, the stored one stays) in db. Both names are judged as they will
// be together, so that two areas that exchange their names (or take them
// back) are taken whole. A name refused (areaNameRefusal, beside the other
// name as it will be) leaves the stored one: one log line and one notice
// (SHOW_NOTIFICATION, level 2) naming where it came from (source), told once
// for each name refused; a name in use again forgets its refusal. A name
// that changes keeps where its area's folder is (AREA_PLACE_SECTION).
void storeAreaNames(FSSyncDB& db, const std::string& networkName, const std::string& teamName,
                    const std::string& source);

} // namespace Sync
} // namespace Orvane
