/*
 * Deletes local items after a check of the path's text against the allowed roots. removeLocalItem
 * asks isBelowRoots before it touches the disk, then wipes a folder or unlinks anything else.
 */
#include "FSLocalDelete.h"

#include "FSRecordPathCheck.h"
#include "FSUtil.h"

#include <Poco/Logger.h>

#include <cerrno>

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

} // namespace

bool isBelowRoots(const std::string& path, const std::vector<std::string>& roots) {
    for (const std::string& given : roots) {
        const std::string root = withoutTrailingSlashes(given);
        // An empty, relative or "/" root is skipped, as it would set no usable limit.
        if (root.empty() || root[0] != '/' || root == "/")
            continue;
        // With root "/s", "/s/a" passes, while "/sx/a" fails at the slash and "/s/" at the length.
        if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/' &&
            isSafeRelativePath(path.substr(root.size() + 1)))
            return true;
    }
    return false;
}

bool removeLocalItem(const std::string& path, const std::vector<std::string>& roots) {
    Poco::Logger& log = Poco::Logger::get("Sync");
    if (!isBelowRoots(path, roots)) {
        log.error("removeLocalItem Refused removing a path outside the sync folders: " + path);
        return false;
    }
    struct stat st;
    // lstat does not follow links, so a link to a folder is unlinked below and not wiped.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        if (!greedyRecursiveWipe(path)) {
            log.error("removeLocalItem Failed removing folder " + path);
            return false;
        }
        return true;
    }
    // Files, links and anything else that is not a folder: the entry itself.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        log.error("removeLocalItem Failed removing " + path);
        return false;
    }
    return true;
}

} // namespace Sync
} // namespace Orvane
