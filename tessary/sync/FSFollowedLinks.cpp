/*
 * Decides which names and folder links the walk passes over, and finds the first such link on the
 * way down to a path. The two public searches share one loop, which goes down from the root entry
 * by entry and asks unfollowedLinkReason about each link it meets; that in turn uses the name test
 * and the comparison of the resolved target with the root. The rules for each root lie in one map
 * behind a mutex, while the searches take their rules as an argument and do not read that map.
 */
#include "FSFollowedLinks.h"

#include <cstdlib>
#include <locale>
#include <map>
#include <mutex>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

bool blankAtEitherEnd(const std::string& name) {
    // front() and back() are undefined on an empty string, so it is answered first.
    if (name.empty())
        return false;
    const std::locale loc;
    return std::isspace(name.front(), loc) || std::isspace(name.back(), loc);
}

// Stops at one character, so that "/" stays "/" and does not become empty.
std::string withoutEndSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Whether inner is outer or lies below it (both resolved, no trailing "/").
bool sameOrBelow(const std::string& inner, const std::string& outer) {
    // The root needs its own case: for inner "/home" the test below would look for a slash at
    // index 1 and find "h".
    if (outer == "/")
        return true;
    // The slash after the prefix keeps siblings apart: "/a/sync2" begins with "/a/sync" but has
    // "2" at that place, so it is not below it.
    return inner == outer ||
           (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/');
}

std::mutex g_rootRulesMutex;
// The map is made at its first use; callers hold g_rootRulesMutex while they use the reference.
std::map<std::string, WalkNameRules>& rootRules() {
    static std::map<std::string, WalkNameRules> rules;
    return rules;
}

} // namespace

void setRootWalkRules(const std::string& root, const WalkNameRules& rules) {
    std::lock_guard<std::mutex> lock(g_rootRulesMutex);
    // Set and lookup both strip end slashes, so "/a/sync/" and "/a/sync" share one entry.
    rootRules()[withoutEndSlashes(root)] = rules;
}

WalkNameRules rootWalkRules(const std::string& root) {
    std::lock_guard<std::mutex> lock(g_rootRulesMutex);
    const auto found = rootRules().find(withoutEndSlashes(root));
    return found == rootRules().end() ? WalkNameRules() : found->second;
}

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
    // An empty outer path would pass as a prefix of every absolute path in sameOrBelow, so empty
    // paths are answered here.
    if (target.empty() || root.empty())
        return false;
    return sameOrBelow(target, root) || sameOrBelow(root, target);
}

std::string unfollowedLinkReason(const std::string& path, const std::string& resolvedRoot,
                                 const WalkNameRules& rules) {
    struct stat st;
    // lstat looks at the link itself; the stat below follows it and refills st with the target's
    // data, so the order matters.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return std::string();
    if (::stat(path.c_str(), &st) != 0)
        return "it leads to nothing that can be reached (its target is gone, or it leads round in a loop)";
    if (!S_ISDIR(st.st_mode))
        return std::string();
    const std::string name = path.substr(path.rfind('/') + 1);
    if (walkRejectsName(name, rules.disableDotDot))
        return "its name is never synced";
    if (!name.empty() && name[0] == '.' && !rules.enterHidden)
        return "its name is hidden";
    // The target is resolved only once the cheaper name tests have passed.
    const std::string target = resolvedPath(path);
    if (linkTargetMeetsRoot(target, resolvedRoot))
        return "it leads to " + target + ", which is the sync folder, lies in it or holds it";
    return std::string();
}

namespace {

// The first link the walk does not enter from the first folder below root
// down to path (path's own entry counted when withPath is set).
std::string firstUnfollowedLink(const std::string& path, const std::string& givenRoot, const WalkNameRules& rules,
                                std::string* reason, bool withPath, bool* linkAbove = nullptr) {
    // Cleared before the first return, so the caller gets a defined value even for a path not
    // below the root.
    if (linkAbove)
        *linkAbove = false;
    const std::string root = withoutEndSlashes(givenRoot);
    if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
        path[root.size()] != '/')
        return std::string();
    std::string resolvedRoot;
    // Each folder from the first below the root to path's parent, then
    // path itself.
    std::string::size_type slash = path.find('/', root.size() + 1);
    // With root "/s" and path "/s/a/b/c", the rounds look at "/s/a", then "/s/a/b", and last, only
    // when withPath is set, "/s/a/b/c".
    for (;;) {
        if (slash == std::string::npos && !withPath)
            return std::string();
        const std::string entry = slash == std::string::npos ? path : path.substr(0, slash);
        struct stat st;
        if (::lstat(entry.c_str(), &st) != 0)
            return std::string(); // nothing further down exists to go through
        if (S_ISLNK(st.st_mode)) {
            // Without a further slash the entry is path itself, which does not count as above.
            if (linkAbove && slash != std::string::npos)
                *linkAbove = true;
            // The root is resolved at the first link met and kept for later ones, so a path
            // without links costs no resolving.
            if (resolvedRoot.empty())
                resolvedRoot = resolvedPath(root);
            const std::string why = unfollowedLinkReason(entry, resolvedRoot, rules);
            if (!why.empty()) {
                if (reason)
                    *reason = why;
                return entry;
            }
        }
        if (slash == std::string::npos)
            return std::string();
        slash = path.find('/', slash + 1);
    }
}

} // namespace

std::string unfollowedLinkAbove(const std::string& path, const std::string& root, const WalkNameRules& rules,
                                std::string* reason) {
    return firstUnfollowedLink(path, root, rules, reason, false);
}

std::string unfollowedLinkAtOrAbove(const std::string& path, const std::string& root, const WalkNameRules& rules,
                                    std::string* reason, bool* linkAbove) {
    return firstUnfollowedLink(path, root, rules, reason, true, linkAbove);
}

} // namespace Sync
} // namespace Orvane
