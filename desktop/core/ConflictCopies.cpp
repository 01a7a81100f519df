/*
 * Finds the conflict copies lying beside a file, picks the newest, deletes them all or moves one
 * over the original. getLatestConflict and deleteAllConflicts both build on findConflictCopies, so
 * they work on the same set of names. The folder is read afresh on each call and nothing is kept
 * between calls. forgetResolvedConflict then clears the recorded activities and has the statistics
 * refreshed.
 */
#include "ConflictCopies.h"

#include "FSConflictName.h"
#include "FSEvents.h"
#include "FSUtil.h"
#include "UtilPath.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

Poco::Logger& rootLog() { return Poco::Logger::root(); }

// The folder part of path without its final "/" ("/" for a file at the
// root); empty when the path has no folder part.
std::string folderOf(const std::string& path, std::string& name) {
    std::string parent;
    Orvane::Util::splitFolder(path, name, parent);
    if (parent.empty())
        return std::string();
    return FSUtilRemoveEndingSlash(parent);
}

std::string joinName(const std::string& folder, const std::string& name) {
    // The folder must not be empty, as back() has no meaning on an empty string;
    // findConflictCopies checks that first. "/" and "a" give "/a", "/home" and "a" give "/home/a".
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool listFolder(const std::string& folder, std::vector<std::string>& names) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return false;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call because the work in the loop may set it. On false, names may be
    // partly filled.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    return errno == 0;
}

bool modificationTime(const std::string& path, struct timespec& time) {
    struct stat st;
    // lstat looks at a symbolic link itself, so a link whose target is gone still has a time.
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    time = st.st_mtim;
    return true;
}

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

std::string localTimeText(std::time_t seconds) {
    std::tm parts{};
    if (::localtime_r(&seconds, &parts) == nullptr)
        return std::string();
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0)
        return std::string();
    return text;
}

} // namespace

bool findConflictCopies(const std::string& path, std::vector<ConflictCopy>& copies) {
    copies.clear();
    std::string name;
    const std::string folder = folderOf(path, name);
    std::vector<std::string> entries;
    // False means that the folder could not be searched. A search that finds nothing returns true
    // with an empty list, and callers have to tell the two apart.
    if (folder.empty() || name.empty() || !listFolder(folder, entries))
        return false;
    const std::string normalName = convertToUTF8(name);
    std::string base;
    std::string extension;
    conflictNameParts(normalName, base, extension);
    const std::vector<std::string> prefixes = {base + CONFLICT_MARKER};
    for (const std::string& entry : entries)
        if (isConflictCopyOf(entry, prefixes, extension))
            copies.push_back(ConflictCopy{joinName(folder, entry), entry});
    if (!copies.empty())
        return true;
    // Tried only when no marked copy was found: for report.txt it looks for Conflict_report.txt.
    // Names are compared in converted form, but the path is built from the entry as read, so it
    // names the file on disk.
    const std::string fallback = convertToUTF8("Conflict_" + name);
    for (const std::string& entry : entries) {
        if (convertToUTF8(entry) == fallback) {
            copies.push_back(ConflictCopy{joinName(folder, entry), entry});
            break;
        }
    }
    return true;
}

std::string getLatestConflict(const std::string& path, std::string& modified) {
    std::vector<ConflictCopy> copies;
    if (!findConflictCopies(path, copies))
        return std::string();
    // Nothing the worker makes is older than this.
    struct timespec newest = {-2208945600, 0}; // 1900-01-01 12:00:00 UTC
    const ConflictCopy* latest = nullptr;
    for (const ConflictCopy& copy : copies) {
        struct timespec time;
        // One copy without a readable time ends the search, since the newest could not be told for
        // certain. modified is left untouched whenever the result is empty.
        if (!modificationTime(copy.path, time))
            return std::string();
        // The comparison is strict, so of two copies with equal times the one found first stays.
        if (later(time, newest)) {
            newest = time;
            latest = &copy;
        }
    }
    if (latest == nullptr)
        return std::string();
    modified = localTimeText(newest.tv_sec);
    return latest->path;
}

bool deleteAllConflicts(const std::string& path) {
    Poco::Logger& log = rootLog();
    log.debug("CONFLICT RESOLUTION: DELETING ALL CONFLICT FILES for : " + path);
    std::vector<ConflictCopy> copies;
    if (!findConflictCopies(path, copies))
        return false;
    bool ok = true;
    // A copy that cannot be removed makes the result false, but the others are still tried. With
    // no copies at all the result is true.
    for (const ConflictCopy& copy : copies) {
        log.debug("CONFLICT RESOLUTION: Removing Conflict File : " + copy.path);
        try {
            // Not recursively: a folder of that name goes only when empty.
            Poco::File(copy.path).remove(false);
        } catch (const Poco::Exception& e) {
            log.error("deleteAllConflicts Poco Exception caught : " + e.displayText() + " " + e.message());
            ok = false;
        } catch (...) {
            ok = false;
        }
    }
    return ok;
}

bool replaceWithConflictCopy(const std::string& copy, const std::string& path) {
    // rename replaces an existing target in one step, so path never goes missing in between. It
    // works only within one file system, which holds for a copy in the same folder.
    if (copy.empty() || path.empty() || std::rename(copy.c_str(), path.c_str()) != 0)
        return false;
    rootLog().debug("CONFLICT RESOLUTION: Moving Local File : " + copy + " to " + path);
    return true;
}

void forgetResolvedConflict(const FSSyncDBPtr& syncDB, const FOOfflineDBPtr& offlineDB, const FSActivity& activity,
                            const std::string& realPath) {
    // Only activities of this type are removed. The two databases are given different paths, the
    // activity's full path and realPath, and either pointer may be null.
    const auto type = static_cast<FSActivity::Type>(activity.getType());
    if (syncDB)
        syncDB->activityDeleteForPaths(activity.getFullPath(), type);
    if (offlineDB)
        offlineDB->activityDeleteForPaths(realPath, type);
    uiPostEvent(REFRESH_STATS, "", 0, false);
}

} // namespace Sync
} // namespace Orvane
