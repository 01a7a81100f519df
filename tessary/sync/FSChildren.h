// The entries of one folder of the walk's snapshot, by name, with the
// folder's own names and paths.
#pragma once

#include "FSEntry.h"
#include "FSFolderStamp.h"
#include "FolderData.h"

#include <map>
#include <set>
#include <string>

namespace Orvane {
namespace Sync {

class FSChildren {
public:
    // How the walk's listing of the folder ended.
    enum class Listing {
        // Every name was read.
        Complete,
        // The folder was gone when its turn came (it no longer existed or
        // was no longer a folder): it holds nothing.
        Gone,
        // The listing failed or broke off for another reason (permission
        // denied, I/O error, too many open files): what the folder holds is
        // unknown for this walk, so nothing below it may count as deleted
        // or changed.
        Failed
    };

    explicit FSChildren(const FolderData& folder);

    // Inserts a copy of the entry under its name. When the name is already
    // present (two names that are equal after normalisation) the entry is
    // dropped and the present one kept: false, and the name counts as one
    // with a twin (hasFormTwin).
    bool addChild(const FSEntry& entry);
    bool addChild(FSEntry&& entry);

    // The absolute path of one of the folder's entries, spelled as on disk.
    std::string absolutePathOf(const FSEntry& entry) const;

    // Whether two names of the folder are this (normalised) name: the entry
    // kept stands for one of two different files, so only a record of its
    // own spelling may be taken for it.
    bool hasFormTwin(const std::string& name) const { return m_formTwins.count(name) != 0; }
    bool hasFormTwins() const { return !m_formTwins.empty(); }

    // Entries in byte order of their names.
    std::map<std::string, FSEntry> m_entries;
    // Names with a twin (see hasFormTwin).
    std::set<std::string> m_formTwins;
    // The folder's name, parent's relative path, own relative path and
    // absolute path (see FolderData).
    std::string m_name;
    std::string m_parentPath;
    std::string m_path;
    std::string m_fullPath;
    Listing m_listing = Listing::Complete;
    // Why the listing did not complete (the system's error text); "" when
    // it did.
    std::string m_listError;
    // The folder's stamp as the walk opened it for listing (not known when
    // it could not be opened).
    FolderStamp m_stamp;
};

} // namespace Sync
} // namespace Orvane
