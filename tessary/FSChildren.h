// The entries of one folder of the walk's snapshot, by name, with the
// folder's own names and paths.
#pragma once

#include "FSEntry.h"
#include "FolderData.h"

#include <map>
#include <string>

namespace Orvane {
namespace Sync {

class FSChildren {
public:
    explicit FSChildren(const FolderData& folder);

    // Inserts a copy of the entry under its name. When the name is already
    // present (two names that are equal after normalisation) the entry is
    // dropped and the present one kept: false.
    bool addChild(const FSEntry& entry);
    bool addChild(FSEntry&& entry);

    // The absolute path of one of the folder's entries, spelled as on disk.
    std::string absolutePathOf(const FSEntry& entry) const;

    // Entries in byte order of their names.
    std::map<std::string, FSEntry> m_entries;
    // The folder's name, parent's relative path, own relative path and
    // absolute path (see FolderData).
    std::string m_name;
    std::string m_parentPath;
    std::string m_path;
    std::string m_fullPath;
};

} // namespace Sync
} // namespace Orvane
