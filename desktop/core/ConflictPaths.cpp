/*
 * Relates conflict paths to the sync folder, using nothing but the disk and the arguments.
 * getRealPath probes for an existing name, while conflictPathInSyncFolder compares canonical forms
 * and so also accepts a target that does not exist yet. No state is kept between calls, so an
 * answer holds for the disk as it was at that moment.
 */
#include "ConflictPaths.h"

#include <filesystem>
#include <system_error>

namespace Orvane {
namespace Sync {

namespace {

bool existsOnDisk(const std::string& path) {
    // Any other failure, such as a folder that may not be searched, counts as absent.
    std::error_code error;
    // A link counts even when what it points to is gone: it is a name
    // on disk.
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

std::string joinBelow(const std::string& folder, const std::string& path) {
    if (!folder.empty() && folder.back() == '/')
        return folder + path;
    return folder + "/" + path;
}

// The canonical form without a final "/"; empty when it cannot be made.
std::string canonical(const std::string& path) {
    std::error_code error;
    std::string result = std::filesystem::weakly_canonical(std::filesystem::path(path), error).lexically_normal();
    if (error)
        return std::string();
    // Normalising keeps a final "/", which would make the folder differ from itself in the
    // comparison; the root stays "/".
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

} // namespace

std::string getRealPath(const std::string& path, const std::string& syncFolder) {
    if (existsOnDisk(path))
        return path;
    const std::string candidate = joinBelow(syncFolder, path);
    if (existsOnDisk(candidate))
        return candidate;
    return path;
}

bool conflictPathInSyncFolder(const std::string& requested, const std::string& syncFolder, std::string& path) {
    if (requested.empty() || syncFolder.empty())
        return false;
    const std::string candidate = requested.front() == '/' ? requested : joinBelow(syncFolder, requested);
    const std::string folder = canonical(syncFolder);
    const std::string target = canonical(candidate);
    if (folder.empty() || target.empty() || folder.front() != '/')
        return false;
    // The added "/" ends the match at a name boundary: for "/home/a/Sync", "/home/a/Sync/x" passes
    // and "/home/a/Sync2" does not.
    const bool inside = target == folder || (folder == "/" ? target.front() == '/'
                                                           : target.compare(0, folder.size() + 1, folder + "/") == 0);
    if (!inside)
        return false;
    path = candidate;
    return true;
}

} // namespace Sync
} // namespace Orvane
