// FSFolderClash: which server sync folders would share a local folder, and
// the probe whether a folder's file system folds letter case.
#include "FSFolderClash.h"

#include "FSUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include <dirent.h>
#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

std::vector<std::string> namesOf(const std::string& path) {
    std::vector<std::string> names;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The name with its ASCII letters' case swapped.
std::string swappedCase(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The names listed in a folder; false when it cannot be read.
bool listedNames(const std::string& folder, std::set<std::string>& names) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    while (const struct dirent* entry = ::readdir(dir))
        names.insert(entry->d_name);
    ::closedir(dir);
    return true;
}

// What a name of the folder (listed in names), looked up with its letters'
// case swapped, tells. Found though not listed under that spelling: the
// lookup ignores case. Not found, or listed as an item of its own: it does
// not. The answer never rests on inode numbers: a file system reached
// through FUSE may give one file another number under each spelling.
CaseFolding lookUpSwapped(const std::string& folder, const std::set<std::string>& names, const std::string& name) {
    const std::string swapped = swappedCase(name);
    if (swapped == name || name == "." || name == "..")
        return CaseFolding::Unknown;
    if (names.count(swapped))
        return CaseFolding::Keeps;
    struct stat st;
    if (::lstat(((folder == "/" ? std::string() : folder) + "/" + swapped).c_str(), &st) == 0)
        return CaseFolding::Folds;
    return errno == ENOENT ? CaseFolding::Keeps : CaseFolding::Unknown;
}

// The nearest existing folder at or above root + "/" + the first count
// names of the path (root itself at the latest).
std::string nearestFolder(const std::string& root, const std::vector<std::string>& names, std::size_t count) {
    for (std::size_t n = count; n > 0; --n) {
        std::string path = root;
        for (std::size_t i = 0; i < n; ++i)
            path += "/" + names[i];
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return path;
    }
    return root;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : "/") + name;
    return out;
}

} // namespace

CaseFolding probeCaseFolding(const std::string& folder) {
    // A name in the folder that has letters, looked up with their case
    // swapped.
    std::set<std::string> names;
    if (listedNames(folder, names)) {
        for (const std::string& name : names) {
            const CaseFolding answer = lookUpSwapped(folder, names, name);
            if (answer != CaseFolding::Unknown)
                return answer;
        }
    }
    // No such name in it: the folder's own name in the folder above, while
    // that is on the same file system.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    while (path.size() > 1) {
        const std::string::size_type slash = path.rfind('/');
        if (slash == std::string::npos)
            return CaseFolding::Unknown;
        const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
        const std::string name = path.substr(slash + 1);
        struct stat st;
        struct stat above;
        if (::lstat(path.c_str(), &st) != 0 || ::lstat(parent.c_str(), &above) != 0 || above.st_dev != st.st_dev)
            return CaseFolding::Unknown;
        if (swappedCase(name) != name) {
            std::set<std::string> aboveNames;
            if (!listedNames(parent, aboveNames))
                return CaseFolding::Unknown;
            return lookUpSwapped(parent, aboveNames, name);
        }
        path = parent;
    }
    return CaseFolding::Unknown;
}

bool folderFoldsCase(const std::string& folder) { return probeCaseFolding(folder) == CaseFolding::Folds; }

std::vector<FolderClash> findFolderClashes(const std::string& root, const std::vector<ClashCandidate>& candidates,
                                           const FoldsCase& foldsCase) {
    std::vector<const ClashCandidate*> order;
    for (const ClashCandidate& candidate : candidates)
        order.push_back(&candidate);
    std::stable_sort(order.begin(), order.end(),
                     [](const ClashCandidate* a, const ClashCandidate* b) { return a->standing < b->standing; });

    struct Kept {
        const ClashCandidate* candidate;
        std::vector<std::string> names;  // as spelled
        std::vector<std::string> composed;
        std::string foldedPath;
    };
    std::vector<Kept> kept;
    std::vector<FolderClash> clashes;
    for (const ClashCandidate* candidate : order) {
        if (candidate->local.empty())
            continue;
        Kept mine{candidate, namesOf(candidate->local), {}, {}};
        for (const std::string& name : mine.names)
            mine.composed.push_back(convertToUTF8(name));
        mine.foldedPath = caseFolded(joined(mine.composed));
        const Kept* keeper = nullptr;
        std::string how;
        for (const Kept& other : kept) {
            if (other.names.size() != mine.names.size())
                continue;
            if (other.composed == mine.composed) {
                keeper = &other;
                how = other.names == mine.names ? "the same" : "Unicode form";
                break;
            }
            if (other.foldedPath != mine.foldedPath)
                continue;
            // Equal but for letter case: one folder only where the file
            // system folds case at the first name they spell otherwise.
            std::size_t first = 0;
            while (first < mine.composed.size() && other.composed[first] == mine.composed[first])
                ++first;
            if (foldsCase && foldsCase(nearestFolder(root, other.names, first))) {
                keeper = &other;
                how = "letter case";
                break;
            }
        }
        if (!keeper) {
            kept.push_back(std::move(mine));
            continue;
        }
        FolderClash clash;
        clash.waiting = candidate->serverFolder;
        clash.waitingLocal = candidate->local;
        clash.keeper = keeper->candidate->serverFolder;
        clash.keeperLocal = keeper->candidate->local;
        clash.how = how;
        clashes.push_back(clash);
    }
    return clashes;
}

} // namespace Sync
} // namespace Orvane
