/*
 * Decides whether the sync folder may move under a chosen parent by turning the new and the
 * current folder into lists of path components and comparing those. The verdict starts as Unusable
 * and changes only once both lists could be made, so the early returns refuse the choice. A
 * refused choice can still carry newFolder.
 */
#include "SyncFolderChoice.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace Orvane {
namespace Sync {

namespace {

// The components of the canonical form of an absolute path; empty when it
// cannot be made.
std::vector<std::string> canonicalParts(const std::string& path) {
    std::vector<std::string> parts;
    if (path.empty() || path.front() != '/')
        return parts;
    std::error_code error;
    // weakly_canonical resolves the part of the path that exists and merely tidies the rest, so a
    // new folder that is not there yet can be compared too.
    const std::filesystem::path made = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    if (error)
        return parts;
    // The root is a component of its own, so even "/" gives a list with content and an empty list
    // can stand for failure.
    parts.push_back("/");
    for (const std::filesystem::path& part : made.lexically_normal().relative_path())
        if (!part.empty())
            parts.push_back(part.string());
    return parts;
}

// Whether a's components begin with all of b's.
bool startsWith(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (b.size() > a.size())
        return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

} // namespace

SyncFolderChoice judgeSyncFolderChoice(const std::string& chosen, const std::string& currentFolder,
                                       const std::string& folderName) {
    SyncFolderChoice choice;
    std::string parent = chosen;
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    if (parent.empty() || folderName.empty())
        return choice;
    // The loop above leaves a lone "/" standing; it is dropped here so that "/" and "Sync" give
    // "/Sync", not "//Sync".
    choice.newFolder = (parent == "/" ? std::string() : parent) + "/" + folderName;

    const std::vector<std::string> target = canonicalParts(choice.newFolder);
    const std::vector<std::string> current = canonicalParts(currentFolder);
    if (target.empty() || current.empty())
        return choice;
    // Equality is tested first because startsWith also holds for equal lists. With /home/a/Sync as
    // the current folder, /home/a/Sync/Sync is InsideCurrent, /home/a/Sync2 is Accepted.
    if (target == current)
        choice.verdict = SyncFolderVerdict::SameAsCurrent;
    else if (startsWith(target, current))
        choice.verdict = SyncFolderVerdict::InsideCurrent;
    else if (startsWith(current, target))
        choice.verdict = SyncFolderVerdict::HoldsCurrent;
    else
        choice.verdict = SyncFolderVerdict::Accepted;
    return choice;
}

} // namespace Sync
} // namespace Orvane
