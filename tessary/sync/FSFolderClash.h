// Two server sync folders never share one local folder. Their local folders
// are one when their paths are the same, or differ only in the Unicode form
// of their names (composed or decomposed: the sync takes a name spelled on
// disk in the other form for the name itself, so both would be written into
// one folder), or only in letter case where the file system there folds
// case. Of two such folders the first keeps its place and the other waits:
// nothing is synced for it until the first is gone from the server.
//
// Which one is first is a stable rule: a folder synced here before (stored,
// a marked one before one that is not) comes before a folder that is new,
// and folders of one kind keep the order they are given in (the order they
// were stored in, then the server's order).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

struct ClashCandidate {
    std::string serverFolder;
    // Its local folder, relative to the sync root; "" names no folder of
    // its own and never clashes.
    std::string local;
    // 0: marked here; 1: synced here (stored) but not marked; 2: new.
    int standing = 2;
};

struct FolderClash {
    std::string waiting;      // the server folder that waits
    std::string waitingLocal; // relative to the sync root
    std::string keeper;       // the server folder that keeps the place
    std::string keeperLocal;
    // What makes the two local folders one: "the same", "Unicode form" or
    // "letter case".
    std::string how;
};

// Whether names in the folder (absolute, an existing folder) are looked up
// without regard to letter case.
using FoldsCase = std::function<bool(const std::string& folder)>;

// The folders that wait, each with the one that keeps its place. root is the
// sync root; foldsCase answers for the folder where the two local folders'
// names first differ (its nearest existing folder on the way to the root).
std::vector<FolderClash> findFolderClashes(const std::string& root, const std::vector<ClashCandidate>& candidates,
                                           const FoldsCase& foldsCase);

// Whether the file system folds letter case in the folder (an existing
// folder): a name of it, or the folder's own name in the folder above, is
// looked up with its letters' case swapped; found though the folder does not
// list that spelling, the file system folds case. Nothing is written.
// Unknown where no name can be tried, or the folder cannot be read.
enum class CaseFolding { Folds, Keeps, Unknown };
CaseFolding probeCaseFolding(const std::string& folder);

// probeCaseFolding answers Folds; an unknown answer counts as not folding.
bool folderFoldsCase(const std::string& folder);

} // namespace Sync
} // namespace Orvane
