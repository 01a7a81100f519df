// Whether a server folder chosen on the Selective Sync page may join the
// list of selective-sync folders. Paths are compared by whole components: a
// path lies below a folder when it begins with the folder and a "/", so
// "/Docs2/x" does not lie below "/Docs" and "/x/a/b" not below "/a/b".
#pragma once

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

enum class SelectiveAddRefusal {
    None,
    BackupArea,   // the folder is the backup path or lies below it
    AlreadyAdded, // the folder is listed
    ParentListed, // a listed folder holds it
    SubFolderListed // it holds a listed folder
};

class SelectiveSyncAddCheck {
public:
    // Checks chosen against the backup path first (an empty backup path
    // skips that test), then against the listed folders in their order;
    // the first refusal found wins.
    static SelectiveAddRefusal check(const std::string& chosen, const std::vector<std::string>& listed,
                                     const std::string& backupPath);
    // Whether path is folder itself or lies below it.
    static bool within(const std::string& path, const std::string& folder);
    // The untranslated message of a refusal; "" for None.
    static std::string message(SelectiveAddRefusal refusal);
};

} // namespace Sync
} // namespace Orvane
