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
const char* const AREA_PLACE_SECTION = "AREAPLACE";
const char* const AREA_NETWORK_KEY = "networkfoldername";
const char* const AREA_TEAM_KEY = "teamfoldername";

namespace {

const char* const AREA_CONFIG = "config";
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

// One display name as given (wanted, empty when not given), as stored, and
// as it will be.
struct AreaName {
    const char* key;
    std::string wanted;
    std::string stored;
    std::string next;
    std::string refusal;
};

// Judges name beside other as other will be: refused, it keeps its stored
// name. Answers whether it was refused now.
bool judge(AreaName& name, const AreaName& other) {
    if (name.next == name.stored || !name.refusal.empty())
        return false;
    name.refusal = areaNameRefusal(name.next, other.next);
    if (name.refusal.empty())
        return false;
    name.next = name.stored;
    return true;
}

void tellRefused(FSSyncDB& db, const AreaName& name, const std::string& source) {
    const std::string text = Util::escapeControls(std::string(AREA_NAME_REFUSED_NOTICE) + "the " + name.key + " \"" +
                                                  name.wanted + "\" from " + source + " is not taken: " +
                                                  name.refusal + ". The folder name \"" + name.stored + "\" stays.");
    if (db.getConfigValue(AREA_NAME_REFUSED_SECTION, name.key, "") == name.wanted) {
        Poco::Logger::get("Sync").debug(text);
        return;
    }
    db.setConfigValue(AREA_NAME_REFUSED_SECTION, name.key, name.wanted);
    Poco::Logger::get("Sync").warning(text);
    uiPostEvent(SHOW_NOTIFICATION, text, 2, false);
}

void take(FSSyncDB& db, const AreaName& name) {
    if (name.next != name.stored) {
        // The area's folder stays where it is until the sync moves it: its
        // place is kept from the first change on (a second change before
        // the move keeps the first place).
        if (!db.doesConfigExist(AREA_PLACE_SECTION, name.key))
            db.setConfigValue(AREA_PLACE_SECTION, name.key, name.stored);
        db.setConfigValue(AREA_CONFIG, name.key, name.next);
    }
    // A name given and in use is refused no more: a later refusal of it is
    // told again.
    if (!name.wanted.empty())
        db.deleteConfigValue(AREA_NAME_REFUSED_SECTION, name.key);
}

} // namespace

void storeAreaNames(FSSyncDB& db, const std::string& networkName, const std::string& teamName,
                    const std::string& source) {
    AreaName network{AREA_NETWORK_KEY, networkName, db.getConfigValue(AREA_CONFIG, AREA_NETWORK_KEY, AREA_NETWORK_DEFAULT),
                     std::string(), std::string()};
    AreaName team{AREA_TEAM_KEY, teamName, db.getConfigValue(AREA_CONFIG, AREA_TEAM_KEY, AREA_TEAM_DEFAULT),
                  std::string(), std::string()};
    network.next = networkName.empty() ? network.stored : networkName;
    team.next = teamName.empty() ? team.stored : teamName;
    // Both as they will be together (two areas exchanging their names are
    // taken whole); one refused keeps its stored name, beside which the
    // other is judged again.
    for (bool changed = true; changed;)
        changed = judge(network, team) || judge(team, network);
    for (AreaName* name : {&network, &team}) {
        if (name->refusal.empty())
            take(db, *name);
        else
            tellRefused(db, *name, source);
    }
}

} // namespace Sync
} // namespace Orvane
