#include "FSAreaNames.h"

#include "FSEvents.h"
#include "FSFolderMarker.h"
#include "FSUtil.h"
#include "UtilEscape.h"

#include <Poco/Logger.h>

#include <cstdlib>


namespace Orvane {
namespace Sync {

const char* const AREA_NAME_REFUSED_NOTICE = "Folder name refused: ";
const char* const AREA_NAME_REFUSED_SECTION = "AREANAMEREFUSED";

namespace {

const char* const AREA_CONFIG = "config";
const char* const AREA_NETWORK_KEY = "networkfoldername";
const char* const AREA_TEAM_KEY = "teamfoldername";
const char* const AREA_NETWORK_DEFAULT = "Network Folders";
const char* const AREA_TEAM_DEFAULT = "Team Folders";

} // namespace

std::string areaNameRefusal(const std::string& name, const std::string& otherName) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return "it is not the name of one folder";
    if (isFolderMarkerName(name) || isFolderMarkerName(caseFolded(name)))
        return "it is the name of the sync folder's marker";
    const std::string mine = caseFolded(name);
    for (const std::string& other : {std::string("My Files"), std::string("Shared with Me"), otherName}) {
        if (!other.empty() && caseFolded(other) == mine)
            return "it is the name of another area of the sync folder, " + other;
    }
    return std::string();
}

namespace {

// The name to store for key: wanted when it may be taken, else the stored
// one (told once).
std::string takeAreaName(FSSyncDB& db, const std::string& key, const std::string& fallback, const std::string& wanted,
                     const std::string& other, const std::string& source) {
    const std::string stored = db.getConfigValue(AREA_CONFIG, key, fallback);
    if (wanted.empty() || wanted == stored)
        return stored;
    const std::string reason = areaNameRefusal(wanted, other);
    if (reason.empty()) {
        db.deleteConfigValue(AREA_NAME_REFUSED_SECTION, key);
        db.setConfigValue(AREA_CONFIG, key, wanted);
        return wanted;
    }
    const std::string text = Util::escapeControls(std::string(AREA_NAME_REFUSED_NOTICE) + "the " + key + " \"" +
                                                  wanted + "\" from " + source + " is not taken: " + reason +
                                                  ". The folder name \"" + stored + "\" stays.");
    if (db.getConfigValue(AREA_NAME_REFUSED_SECTION, key, "") == wanted) {
        Poco::Logger::get("Sync").debug(text);
        return stored;
    }
    db.setConfigValue(AREA_NAME_REFUSED_SECTION, key, wanted);
    Poco::Logger::get("Sync").warning(text);
    uiPostEvent(SHOW_NOTIFICATION, text, 2, false);
    return stored;
}

} // namespace

void storeAreaNames(FSSyncDB& db, const std::string& networkName, const std::string& teamName,
                    const std::string& source) {
    const std::string storedTeam = db.getConfigValue(AREA_CONFIG, AREA_TEAM_KEY, AREA_TEAM_DEFAULT);
    const std::string network =
        takeAreaName(db, AREA_NETWORK_KEY, AREA_NETWORK_DEFAULT, networkName, storedTeam, source);
    takeAreaName(db, AREA_TEAM_KEY, AREA_TEAM_DEFAULT, teamName, network, source);
}

} // namespace Sync
} // namespace Orvane
