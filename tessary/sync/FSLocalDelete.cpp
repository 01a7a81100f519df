#include "FSLocalDelete.h"

#include "FSFollowedLinks.h"
#include "FSRecordPathCheck.h"
#include "FSUtil.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The root (without trailing slashes) that path lies strictly below; empty
// when there is none.
std::string rootOf(const std::string& path, const std::vector<std::string>& roots) {
    for (const std::string& given : roots) {
        const std::string root = withoutTrailingSlashes(given);
        if (root.empty() || root[0] != '/' || root == "/")
            continue;
        if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/' &&
            isSafeRelativePath(path.substr(root.size() + 1)))
            return root;
    }
    return std::string();
}

bool statIsFolder(const struct stat& st) { return S_ISDIR(st.st_mode); }

// The link at or above path that the scan's walk does not enter (a hidden
// or never-synced name, a link into or above the sync folder, one that
// leads nowhere), judged as the walk judges, by the rules in force for the
// root (rootWalkRules); "" when there is none. Such a link is never removed, renamed or written over, and
// nothing goes through it, not even a single file. linked, when given,
// gets linkAbove(path, roots) from the same walk down the path, so that a
// path checked for both is looked at once at each level.
std::string unfollowedLinkOnTheWay(const std::string& path, const std::vector<std::string>& roots,
                                   std::string* reason = nullptr, bool* linked = nullptr) {
    if (linked)
        *linked = false;
    const std::string root = rootOf(path, roots);
    return root.empty() ? std::string() : unfollowedLinkAtOrAbove(path, root, rootWalkRules(root), reason, linked);
}

// Whether the link rule lets path be removed or renamed: nothing through a
// link, or with FILES_THROUGH_LINKS a file or a link itself; never a link
// the walk does not enter, nor anything through one. errno is set when it
// does not.
bool linkRuleAllows(const std::string& path, const std::vector<std::string>& roots, LinkedPath rule,
                    const char* what) {
    Poco::Logger& log = Poco::Logger::get("Sync");
    std::string reason;
    bool linked = false;
    const std::string unfollowed = unfollowedLinkOnTheWay(path, roots, &reason, &linked);
    if (!unfollowed.empty()) {
        log.error(std::string(what) + (unfollowed == path ? " Refused acting on a link that is not synced: "
                                                           : " Refused going through a link that is not synced: ") +
                  path + " (" + unfollowed + ": " + reason + ")");
        errno = ELOOP;
        return false;
    }
    if (!linked)
        return true;
    struct stat st;
    if (rule == LinkedPath::FILES_THROUGH_LINKS && ::lstat(path.c_str(), &st) == 0 && !statIsFolder(st))
        return true;
    log.error(std::string(what) + " Refused going through a link to a folder: " + path);
    errno = rule == LinkedPath::FILES_THROUGH_LINKS ? EISDIR : ELOOP;
    return false;
}

} // namespace

bool isBelowRoots(const std::string& path, const std::vector<std::string>& roots) {
    return !rootOf(path, roots).empty();
}

bool linkAbove(const std::string& path, const std::vector<std::string>& roots) {
    const std::string root = rootOf(path, roots);
    if (root.empty())
        return false;
    // Each folder from the first below the root to path's parent.
    for (std::string::size_type slash = path.find('/', root.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        struct stat st;
        if (::lstat(path.substr(0, slash).c_str(), &st) != 0)
            return false; // nothing further down exists to go through
        if (S_ISLNK(st.st_mode))
            return true;
    }
    return false;
}

bool removeLocalItem(const std::string& path, const std::vector<std::string>& roots, LinkedPath rule) {
    Poco::Logger& log = Poco::Logger::get("Sync");
    if (!isBelowRoots(path, roots)) {
        log.error("removeLocalItem Refused removing a path outside the sync folders: " + path);
        return false;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!linkRuleAllows(path, roots, rule, "removeLocalItem"))
        return false;
    if (S_ISDIR(st.st_mode)) {
        if (!greedyRecursiveWipe(path)) {
            log.error("removeLocalItem Failed removing folder " + path);
            return false;
        }
        return true;
    }
    // Files, links and anything else that is not a folder: the entry itself.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        log.error("removeLocalItem Failed removing " + path + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

bool removeEmptyLocalFolder(const std::string& path, const std::vector<std::string>& roots) {
    Poco::Logger& log = Poco::Logger::get("Sync");
    if (!isBelowRoots(path, roots)) {
        log.error("removeEmptyLocalFolder Refused removing a path outside the sync folders: " + path);
        return false;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode) || !linkRuleAllows(path, roots, LinkedPath::REFUSE, "removeEmptyLocalFolder"))
        return false;
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
        log.debug("removeEmptyLocalFolder Kept " + path + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

bool renameLocalItem(const std::string& from, const std::string& to, const std::vector<std::string>& roots,
                     LinkedPath rule) {
    Poco::Logger& log = Poco::Logger::get("Sync");
    if (!isBelowRoots(from, roots) || !isBelowRoots(to, roots)) {
        log.error("renameLocalItem Refused renaming outside the sync folders: " + from + " to " + to);
        errno = EINVAL;
        return false;
    }
    struct stat st;
    const bool fromFolder = ::lstat(from.c_str(), &st) == 0 && statIsFolder(st);
    std::string reason;
    bool fromLinked = false;
    bool toLinked = false;
    std::string unfollowed = unfollowedLinkOnTheWay(from, roots, &reason, &fromLinked);
    if (unfollowed.empty())
        unfollowed = unfollowedLinkOnTheWay(to, roots, &reason, &toLinked);
    if (!unfollowed.empty()) {
        log.error("renameLocalItem Refused renaming at or through a link that is not synced: " + from + " to " + to +
                  " (" + unfollowed + ": " + reason + ")");
        errno = ELOOP;
        return false;
    }
    if (fromLinked || toLinked) {
        if (rule != LinkedPath::FILES_THROUGH_LINKS || fromFolder) {
            log.error("renameLocalItem Refused going through a link to a folder: " + from + " to " + to);
            errno = rule == LinkedPath::FILES_THROUGH_LINKS && fromFolder ? EISDIR : ELOOP;
            return false;
        }
    }
    if (::lstat(to.c_str(), &st) == 0 && statIsFolder(st)) {
        log.error("renameLocalItem Refused renaming over a folder: " + to);
        errno = EISDIR;
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        log.debug("renameLocalItem Failed renaming " + from + " to " + to + ": " + std::strerror(error));
        errno = error;
        return false;
    }
    return true;
}

bool localLinkNotSynced(const std::string& path, const std::vector<std::string>& roots, std::string* link,
                        std::string* reason) {
    const std::string found = unfollowedLinkOnTheWay(path, roots, reason);
    if (link)
        *link = found;
    return !found.empty();
}

void checkLocalFileWrite(const std::string& path, const std::vector<std::string>& roots) {
    if (!isBelowRoots(path, roots)) {
        Poco::Logger::get("Sync").error("checkLocalFileWrite Refused writing outside the sync folders: " + path);
        throw Poco::PathSyntaxException("not below the sync folder", path);
    }
    std::string reason;
    const std::string unfollowed = unfollowedLinkOnTheWay(path, roots, &reason);
    if (!unfollowed.empty()) {
        Poco::Logger::get("Sync").error("checkLocalFileWrite Refused writing at or through a link that is not "
                                        "synced: " +
                                        path + " (" + unfollowed + ": " + reason + ")");
        throw Poco::FileAccessDeniedException("the link " + unfollowed + " is in the way, which is not synced", path);
    }
    // The partial copy's name is the engine's own: a link found there, even
    // one the scan follows, would lead the write to the file it names.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        Poco::Logger::get("Sync").error("checkLocalFileWrite Refused writing through the link at " + path);
        throw Poco::FileAccessDeniedException("a link is at the place of the copy", path);
    }
}

void renameLocalItemOrThrow(const std::string& from, const std::string& to, const std::vector<std::string>& roots,
                            LinkedPath rule) {
    if (renameLocalItem(from, to, roots, rule))
        return;
    const int error = errno;
    const std::string reason = std::strerror(error);
    switch (error) {
    case ENOENT:
        throw Poco::FileNotFoundException(from, error);
    case EACCES:
    case EPERM:
        throw Poco::FileAccessDeniedException(from, error);
    case EROFS:
        throw Poco::FileReadOnlyException(from, error);
    case EEXIST:
    case ENOTEMPTY:
        throw Poco::FileExistsException(to, error);
    default:
        throw Poco::FileException(reason + ": " + from + " to " + to, error);
    }
}

} // namespace Sync
} // namespace Orvane
