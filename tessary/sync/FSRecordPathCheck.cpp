#include "FSRecordPathCheck.h"

namespace Orvane {
namespace Sync {

namespace {

const std::string SKIP_TEXT = "SKIP";

bool isSingleName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// An absolute server path: "/" followed by safe components.
bool isSafeServerPath(const std::string& path) {
    return path.size() > 1 && path[0] == '/' && isSafeRelativePath(path.substr(1));
}

} // namespace

bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos)
        return false;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

std::string joinChecked(const std::string& root, const std::string& relative) {
    if (relative.empty())
        return root;
    if (!isSafeRelativePath(relative))
        return std::string();
    return root + "/" + relative;
}

bool checkRecordPaths(const FSSyncRecord& record, std::string& reason) {
    const std::string& name = record.getName();
    if (!isSingleName(name)) {
        reason = "name is not one path component";
        return false;
    }
    if (record.getFlags() == SKIP_TEXT && record.getLocalFullPath() == SKIP_TEXT)
        return true;

    const std::string& local = record.getLocalFullPath();
    if (!isSafeRelativePath(local)) {
        reason = "local path leaves the sync folder";
        return false;
    }
    const std::string::size_type slash = local.rfind('/');
    const std::string localName = slash == std::string::npos ? local : local.substr(slash + 1);
    const std::string localParent = slash == std::string::npos ? std::string() : local.substr(0, slash);
    // A folder at the root of a synced area is shown under a local name of
    // its own ("My Files" for the user's folder); every file keeps its name.
    if (record.getType() == 1 && localName != name) {
        reason = "local path does not end in the name";
        return false;
    }
    // A file is staged in its local parent's folder, which must be the
    // folder of its own path. A folder's parent may map elsewhere (the root
    // of a team folder lies at the top, its server parent below "/SHARED").
    const std::string& givenParent = record.getLocalParent();
    if ((!givenParent.empty() && !isSafeRelativePath(givenParent)) ||
        (record.getType() == 1 && givenParent != localParent)) {
        reason = "local parent is not the folder of the local path";
        return false;
    }

    const std::string& full = record.getFullPath();
    const std::string& parent = record.getParent();
    if (!isSafeServerPath(full) || (!parent.empty() && parent != "/" && !isSafeServerPath(parent))) {
        reason = "server path has an empty, \".\" or \"..\" component";
        return false;
    }
    const std::string expected = (parent.empty() || parent == "/") ? "/" + name : parent + "/" + name;
    if (full != expected) {
        reason = "server path is not the parent's path and the name";
        return false;
    }
    return true;
}

} // namespace Sync
} // namespace Orvane
