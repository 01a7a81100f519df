// The one way the sync worker removes or renames something local: a file, a
// symbolic link (the link itself, never what it points at) or a folder with
// all it holds, and only below one of the given roots (the sync folder and
// the staging folder).
//
// A symbolic link below a root (a folder of the sync folder that is really
// a link to a folder elsewhere) is never gone through to remove or rename a
// folder, nor to wipe one: such a change acts on the link itself or not at
// all. Only single files may be removed or renamed through one
// (LinkedPath::FILES_THROUGH_LINKS), as a file of a linked folder is synced
// like any other file, and only through a link the local scan follows:
// never through one it passes over (a hidden or never-synced name, a link to
// the sync folder, into it or above it, one that leads nowhere; see
// FSFollowedLinks.h). Such a link is the user's and never a synced item: it
// is never removed, renamed or replaced itself either, and no file is
// written through it.
#pragma once

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

enum class LinkedPath {
    REFUSE,              // nothing is removed or renamed through a link
    FILES_THROUGH_LINKS, // a file (or a link itself) may be; never a folder
};

// Whether path lies strictly below one of the roots, judged on the text of
// both: absolute, no empty, "." or ".." component after the root.
bool isBelowRoots(const std::string& path, const std::vector<std::string>& roots);

// Whether one of the folders between the root that holds path and path
// itself (path's own entry not counted) is a symbolic link. False for a path
// below none of the roots.
bool linkAbove(const std::string& path, const std::vector<std::string>& roots);

// Removes the item at path when isBelowRoots and the link rule lets it;
// links met anywhere in a folder are removed without being followed. True
// when nothing is left at path (a missing path included); false when
// refused or the removal failed.
bool removeLocalItem(const std::string& path, const std::vector<std::string>& roots,
                     LinkedPath rule = LinkedPath::REFUSE);

// Removes the folder at path when it is empty (rmdir: whatever arrived in it
// meanwhile keeps it), under the same checks as removeLocalItem with
// LinkedPath::REFUSE. True when nothing is left at path.
bool removeEmptyLocalFolder(const std::string& path, const std::vector<std::string>& roots);

// Renames from to to (replacing a file, never a folder, at to) when both lie
// below the roots and the link rule lets it: from may be a link, which is
// renamed itself. True when done; false, with errno set (ELOOP when a link is
// in the way, EINVAL when a path is not below the roots, EISDIR for a folder
// through a link, or the rename's own error), otherwise.
bool renameLocalItem(const std::string& from, const std::string& to, const std::vector<std::string>& roots,
                     LinkedPath rule = LinkedPath::REFUSE);

// Whether path is, or lies behind, a link the scan does not follow (judged
// as its walk judges, by the rules in force for the root: rootWalkRules); link and reason, when given, tell
// which link and why.
bool localLinkNotSynced(const std::string& path, const std::vector<std::string>& roots, std::string* link = nullptr,
                        std::string* reason = nullptr);

// Checks, before a file is written at path (a partial copy or download
// beside its place), that path lies below the roots, is no link (the write
// would go where the link leads), and is reached through no link the scan
// does not follow (a link the scan follows may be on the way); throws a Poco
// file exception naming path when it is not.
void checkLocalFileWrite(const std::string& path, const std::vector<std::string>& roots);

// renameLocalItem that throws, as Poco::File::renameTo does, a Poco file
// exception naming from when it fails or is refused.
void renameLocalItemOrThrow(const std::string& from, const std::string& to, const std::vector<std::string>& roots,
                            LinkedPath rule = LinkedPath::REFUSE);

} // namespace Sync
} // namespace Orvane
