#include "CloudPath.h"

#include <cstddef>
#include <vector>

namespace Orvane {
namespace Sync {

namespace {

const char* const MY_FILES = "My Files";
const char* const SHARED_WITH_ME = "Shared with Me";
const char* const SERVER_SHARED = "SHARED";
const char* const SERVER_EXTERNAL = "EXTERNAL";

// Splits at "/" and drops empty pieces, so leading, trailing and repeated
// separators do not matter. False for a path that must never be mapped:
// one holding a NUL byte or a "." or ".." component, which would let a
// server or a caller reach outside the sync folder.
bool splitPath(const std::string& path, std::vector<std::string>& pieces) {
    if (path.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start) {
            std::string piece = path.substr(start, end - start);
            if (piece == "." || piece == "..")
                return false;
            pieces.push_back(piece);
        }
        start = end + 1;
    }
    return true;
}

// A configured root name (team folder, network folder, profile) that names
// one top-level folder. An empty name, "." or ".." would put the items under
// that root at the top of the sync folder or above it, where they could share
// a local path with items of another root (an empty network folder name maps
// "/EXTERNAL/My Files" onto "My Files"); a name holding "/" is never matched
// on the way back. Such a root maps nothing in either direction.
bool isUsableRootName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// root followed by "/" and every piece from index `from` on.
std::string joinFrom(std::string root, const std::vector<std::string>& pieces, std::size_t from) {
    for (std::size_t i = from; i < pieces.size(); ++i) {
        root += '/';
        root += pieces[i];
    }
    return root;
}

} // namespace

std::string CloudPath::translateToLocalPath(const std::string& profile,
                                            const std::string& remotePath,
                                            const std::string& networkFolderName,
                                            const std::string& teamFolderName,
                                            const std::string& teamFolderAccount,
                                            bool excludeNetworkFolder) {
    if (remotePath.empty() || remotePath == "/")
        return std::string();
    std::vector<std::string> pieces;
    if (!splitPath(remotePath, pieces) || pieces.empty())
        return std::string();

    const std::string& first = pieces[0];
    if (first == profile)
        return joinFrom(MY_FILES, pieces, 1);
    if (first == SERVER_SHARED) {
        if (pieces.size() == 1)
            return SHARED_WITH_ME;
        if (pieces[1] == teamFolderAccount) {
            if (!isUsableRootName(teamFolderName))
                return std::string();
            return joinFrom(teamFolderName, pieces, 2);
        }
        return joinFrom(SHARED_WITH_ME, pieces, 1);
    }
    if (first == SERVER_EXTERNAL && !excludeNetworkFolder) {
        if (!isUsableRootName(networkFolderName))
            return std::string();
        return joinFrom(networkFolderName, pieces, 1);
    }
    return std::string();
}

std::string CloudPath::translateToRemotePath(const std::string& profile,
                                             const std::string& localPath,
                                             const std::string& networkFolderName,
                                             const std::string& teamFolderName,
                                             const std::string& teamFolderAccount,
                                             bool excludeNetworkFolder) {
    std::vector<std::string> pieces;
    if (!splitPath(localPath, pieces) || pieces.empty())
        return std::string();

    const std::string& first = pieces[0];
    if (first == MY_FILES) {
        // Without a usable profile name "My Files/x" would become "//x".
        if (!isUsableRootName(profile))
            return std::string();
        return joinFrom("/" + profile, pieces, 1);
    }
    if (first == SHARED_WITH_ME) {
        // Only items inside an owner's folder exist on the server; the team
        // folder account's shares live under the team folder root instead.
        if (pieces.size() >= 3 && pieces[1] != teamFolderAccount)
            return joinFrom("/SHARED", pieces, 1);
        return std::string();
    }
    if (first == teamFolderName) {
        // Without a team folder account there are no team folders: mapping
        // would give "/SHARED//..." and land among other users' shares.
        if (pieces.size() >= 2 && !teamFolderAccount.empty())
            return joinFrom("/SHARED/" + teamFolderAccount, pieces, 1);
        return std::string();
    }
    if (!excludeNetworkFolder && first == networkFolderName) {
        if (pieces.size() >= 2)
            return joinFrom("/EXTERNAL", pieces, 1);
        return std::string();
    }
    return std::string();
}

std::string CloudPath::convertToStdPath(const std::string& path) {
    return path;
}

std::string CloudPath::convertToNativePath(const std::string& path) {
    return path;
}

} // namespace Sync
} // namespace Orvane
