// FSAreaMove: the areas' folders follow their display names.
#include "FSAreaMove.h"

#include "FSAreaNames.h"
#include "FSUtil.h"
#include "UtilEscape.h"

#include <Poco/Logger.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace Orvane {
namespace Sync {

const char* const AREA_MOVE_SECTION = "AREAMOVE";

namespace {

// How many rounds of renames one follow tries: each round moves at least one
// of the two areas one step (at most three steps for an exchange).
const int MOVE_ROUNDS = 6;

Poco::Logger& moveLog() { return syncLogger(); }

bool isOneName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string shown(const std::string& text) { return Util::escapeControls(text); }

// What stands at a name that is taken.
std::string itemKind(const struct stat& st) {
    if (S_ISDIR(st.st_mode))
        return "a folder";
    if (S_ISLNK(st.st_mode))
        return "a link";
    if (S_ISREG(st.st_mode))
        return "a file";
    return "an item";
}

// Renames from to to where nothing is at to; sameItem: to names from itself
// (a file system that folds letter case), renamed in place.
bool renameNoReplace(const std::string& from, const std::string& to, bool sameItem) {
    if (sameItem)
        return ::rename(from.c_str(), to.c_str()) == 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that rename: looked at right before.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// How the place of an area's folder is found: a folder (or a link to one)
// to move, nothing to move, or not to be looked at.
enum class Source { Folder, Nothing, Unknown };

Source sourceAt(const std::string& path, struct stat& st) {
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Source::Nothing : Source::Unknown;
    struct stat target;
    if (S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)))
        return Source::Folder;
    return Source::Nothing;
}

// The journal row: "<inode>\t<from>\t<to>".
std::string journalRow(std::uint64_t inode, const std::string& from, const std::string& to) {
    return std::to_string(inode) + "\t" + from + "\t" + to;
}

bool readJournalRow(const std::string& row, std::uint64_t& inode, std::string& from, std::string& to) {
    const std::size_t first = row.find('\t');
    const std::size_t second = first == std::string::npos ? first : row.find('\t', first + 1);
    if (second == std::string::npos)
        return false;
    std::istringstream number(row.substr(0, first));
    if (!(number >> inode))
        return false;
    from = row.substr(first + 1, second - first - 1);
    to = row.substr(second + 1);
    return isOneName(from) && isOneName(to);
}

} // namespace

std::string areaTitle(const std::string& key) {
    return key == AREA_TEAM_KEY ? "the team folders" : "the network folders";
}

FSAreaMove::FSAreaMove(std::string syncRoot, FSSyncDBPtr db,
                       std::function<std::string(const std::string&)> placeFromRecords,
                       std::function<void(const std::string&, const std::string&)> afterRename)
    : m_root(std::move(syncRoot)), m_db(std::move(db)), m_placeFromRecords(std::move(placeFromRecords)),
      m_afterRename(std::move(afterRename)) {}

bool FSAreaMove::record(const std::string& key, const std::string& from, const std::string& to) {
    if (m_db->moveLocalFolder(from, to, {{{AREA_PLACE_SECTION, key}, to}}, {{AREA_MOVE_SECTION, key}}))
        return true;
    moveLog().error("The records of " + areaTitle(key) + " cannot be changed from " + shown(from) + " to " +
                    shown(to) + "; tried again at the next check");
    return false;
}

void FSAreaMove::finishJournaled() {
    for (const auto& row : m_db->getConfigValues(AREA_MOVE_SECTION)) {
        std::uint64_t inode = 0;
        std::string from;
        std::string to;
        struct stat st;
        if (readJournalRow(row.second, inode, from, to) && ::lstat((m_root + "/" + to).c_str(), &st) == 0 &&
            static_cast<std::uint64_t>(st.st_ino) == inode) {
            // Renamed before a stop, its records not yet changed.
            moveLog().information("The folder of " + areaTitle(row.first) + " was moved from " + shown(from) +
                                  " to " + shown(to) + " before a stop; its records follow now");
            record(row.first, from, to);
            continue;
        }
        // Not renamed (or not to be told): the plan starts from the place.
        m_db->deleteConfigValue(AREA_MOVE_SECTION, row.first);
    }
}

std::string FSAreaMove::placeOf(const std::string& key, const std::string& wanted) {
    if (m_db->doesConfigExist(AREA_PLACE_SECTION, key)) {
        const std::string place = m_db->getConfigValue(AREA_PLACE_SECTION, key, "");
        if (isOneName(place))
            return place;
        moveLog().error("The stored place of " + areaTitle(key) + " is no folder name: " + shown(place));
    }
    // Kept once: from a database that kept none, where the records were made.
    std::string place = m_placeFromRecords ? m_placeFromRecords(wanted) : std::string();
    if (!isOneName(place))
        place = wanted;
    m_db->setConfigValue(AREA_PLACE_SECTION, key, place);
    return place;
}

std::string FSAreaMove::temporaryName(const std::string& key) const {
    const std::string base = ".sync-area-" + key + ".moving";
    std::string name = base;
    struct stat st;
    for (int n = 2; ::lstat((m_root + "/" + name).c_str(), &st) == 0; ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

bool FSAreaMove::moveStep(Area& area, const std::string& to) {
    const std::string from = m_root + "/" + area.place;
    const std::string target = m_root + "/" + to;
    struct stat source;
    struct stat there;
    switch (sourceAt(from, source)) {
    case Source::Unknown:
        area.reason = "its folder " + shown(from) + " cannot be examined (" + std::strerror(errno) + ")";
        return false;
    case Source::Nothing: {
        // No folder of it here (or something else at its place): its
        // records follow the name alone, and the folder checks hold what is
        // not at the new place.
        const std::string before = area.place;
        area.place = to;
        if (!record(area.key, before, to)) {
            area.place = before;
            area.reason = "its records cannot be changed to its new place";
            return false;
        }
        moveLog().information("The records of " + areaTitle(area.key) + " follow its name from " + shown(from) +
                              " to " + shown(target) + "; no folder of it was there");
        return true;
    }
    case Source::Folder:
        break;
    }
    const bool sameItem = ::lstat(target.c_str(), &there) == 0 && there.st_dev == source.st_dev &&
                          there.st_ino == source.st_ino;
    // Journaled first: a stop right after the rename is finished at the next
    // check.
    if (!m_db->setConfigValues(AREA_MOVE_SECTION,
                               {{area.key, journalRow(static_cast<std::uint64_t>(source.st_ino), area.place, to)}})) {
        area.reason = "its move cannot be recorded in the sync database";
        return false;
    }
    if (!renameNoReplace(from, target, sameItem)) {
        const int code = errno;
        m_db->deleteConfigValue(AREA_MOVE_SECTION, area.key);
        area.reason = code == EEXIST || code == ENOTEMPTY
                          ? shown(target) + " was taken while the folder was moved"
                          : "its folder " + shown(from) + " cannot be renamed to " + shown(target) + " (" +
                                std::strerror(code) + ")";
        return false;
    }
    if (m_afterRename)
        m_afterRename(area.place, to);
    const std::string before = area.place;
    area.place = to;
    if (!record(area.key, before, to)) {
        area.reason = "its records cannot be changed to its new place";
        return false;
    }
    moveLog().information("The folder of " + areaTitle(area.key) + " moved from " + shown(from) + " to " +
                          shown(target));
    return true;
}

std::vector<AreaWait> FSAreaMove::follow(const std::string& networkName, const std::string& teamName, bool& moved) {
    moved = false;
    std::vector<AreaWait> waits;
    if (!m_db)
        return waits;
    finishJournaled();
    std::vector<Area> areas;
    for (const auto& named : {std::make_pair(std::string(AREA_NETWORK_KEY), networkName),
                              std::make_pair(std::string(AREA_TEAM_KEY), teamName)}) {
        if (!isOneName(named.second))
            continue;
        Area area;
        area.key = named.first;
        area.wanted = named.second;
        area.place = placeOf(area.key, area.wanted);
        areas.push_back(area);
    }
    const auto open = [](const Area& area) { return area.place != area.wanted && area.reason.empty(); };
    for (int round = 0; round < MOVE_ROUNDS; ++round) {
        bool progress = false;
        bool anyOpen = false;
        for (Area& area : areas) {
            if (!open(area))
                continue;
            anyOpen = true;
            const std::string target = m_root + "/" + area.wanted;
            // The records of both are changed by their paths: the other's
            // leave the new name first, folder or not.
            const Area* holder = nullptr;
            for (const Area& other : areas)
                holder = &other != &area && other.place == area.wanted ? &other : holder;
            if (holder && open(*holder))
                continue; // moved once the other area has left
            if (holder) {
                area.reason = "its new place " + shown(target) + " is still the folder of " + areaTitle(holder->key) +
                              ", which cannot move";
                continue;
            }
            struct stat source;
            const Source kind = sourceAt(m_root + "/" + area.place, source);
            struct stat there;
            if (kind == Source::Folder && ::lstat(target.c_str(), &there) == 0) {
                const bool sameItem = there.st_dev == source.st_dev && there.st_ino == source.st_ino;
                if (!sameItem) {
                    area.reason = "its new place " + shown(target) + " is taken by " + itemKind(there) +
                                  " that is not its folder";
                    continue;
                }
            } else if (kind == Source::Folder && errno != ENOENT) {
                area.reason = "its new place " + shown(target) + " cannot be examined (" + std::strerror(errno) + ")";
                continue;
            }
            if (moveStep(area, area.wanted)) {
                moved = true;
                progress = true;
            }
        }
        if (!anyOpen)
            break;
        if (progress)
            continue;
        // Each open area waits for another's folder to leave its new name:
        // they exchange names, and one goes aside first.
        for (Area& area : areas) {
            if (open(area)) {
                if (moveStep(area, temporaryName(area.key)))
                    moved = true;
                progress = true;
                break;
            }
        }
        if (!progress)
            break;
    }
    for (Area& area : areas) {
        if (area.place == area.wanted)
            continue;
        if (area.reason.empty()) {
            for (const Area& other : areas) {
                if (&other != &area && other.place == area.wanted)
                    area.reason = "its new place " + shown(m_root + "/" + area.wanted) + " is still the folder of " +
                                  areaTitle(other.key) + ", which cannot move";
            }
            if (area.reason.empty())
                area.reason = "its folder could not be moved to its new place";
        }
        waits.push_back(AreaWait{area.key, area.place, area.wanted, area.reason});
        // The folder checks tell of it once; each check logs it.
        moveLog().debug("The folder " + shown(m_root + "/" + area.place) + " of " + areaTitle(area.key) +
                        " waits for its new name " + shown(area.wanted) + ": " + area.reason);
    }
    return waits;
}

} // namespace Sync
} // namespace Orvane
