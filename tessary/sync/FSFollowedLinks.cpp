#include "FSFollowedLinks.h"

#include <cstdlib>
#include <locale>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

bool blankAtEitherEnd(const std::string& name) {
    if (name.empty())
        return false;
    const std::locale loc;
    return std::isspace(name.front(), loc) || std::isspace(name.back(), loc);
}

std::string withoutEndSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Whether inner is outer or lies below it (both resolved, no trailing "/").
bool sameOrBelow(const std::string& inner, const std::string& outer) {
    if (outer == "/")
        return true;
    return inner == outer ||
           (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/');
}

} // namespace

bool walkRejectsName(const std::string& name, bool disableDotDot) {
    if (!name.empty() && name[0] == '~')
        return true;
    if (name.find_first_of("<>:\"/\\|?*\r\n") != std::string::npos)
        return true;
    if (disableDotDot && name.find("..") != std::string::npos)
        return true;
    return name == ".cache" || name.find(".tmp.part") != std::string::npos || blankAtEitherEnd(name);
}

bool linkTargetMeetsRoot(const std::string& target, const std::string& root) {
    if (target.empty() || root.empty())
        return false;
    return sameOrBelow(target, root) || sameOrBelow(root, target);
}

std::string unfollowedLinkAbove(const std::string& path, const std::string& givenRoot, const WalkNameRules& rules,
                                std::string* reason) {
    const std::string root = withoutEndSlashes(givenRoot);
    if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
        path[root.size()] != '/')
        return std::string();
    std::string resolvedRoot;
    // Each folder from the first below the root to path's parent.
    for (std::string::size_type slash = path.find('/', root.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0)
            return std::string(); // nothing further down exists to go through
        if (!S_ISLNK(st.st_mode))
            continue;
        const std::string name = folder.substr(folder.rfind('/') + 1);
        std::string why;
        if (walkRejectsName(name, rules.disableDotDot)) {
            why = "its name is never synced";
        } else if (!name.empty() && name[0] == '.' && !rules.enterHidden) {
            why = "its name is hidden";
        } else {
            if (resolvedRoot.empty())
                resolvedRoot = resolvedPath(root);
            const std::string target = resolvedPath(folder);
            if (linkTargetMeetsRoot(target, resolvedRoot))
                why = "it leads to " + target + ", which is the sync folder, lies in it or holds it";
        }
        if (!why.empty()) {
            if (reason)
                *reason = why;
            return folder;
        }
    }
    return std::string();
}

} // namespace Sync
} // namespace Orvane
