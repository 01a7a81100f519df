/*
 * Fills one folder's name-to-entry map, where the first entry under a name stays and a later one
 * only marks that name as a twin, and spells out entries' on-disk paths.
 */
#include "FSChildren.h"

#include <utility>

namespace Orvane {
namespace Sync {

FSChildren::FSChildren(const FolderData& folder)
    : m_name(folder.name), m_parentPath(folder.parentPath), m_path(folder.path), m_fullPath(folder.fullPath) {}

bool FSChildren::addChild(const FSEntry& entry) {
    if (m_entries.emplace(entry.name, entry).second)
        return true;
    m_formTwins.insert(entry.name);
    return false;
}

bool FSChildren::addChild(FSEntry&& entry) {
    // One descent of the tree: the place found is the insertion's hint.
    const auto place = m_entries.lower_bound(entry.name);
    if (place != m_entries.end() && place->first == entry.name) {
        m_formTwins.insert(entry.name);
        return false;
    }
    // The key needs a string of its own, because the entry moved in below must keep its name too.
    std::string key = entry.name;
    m_entries.emplace_hint(place, std::move(key), std::move(entry));
    return true;
}

std::string FSChildren::absolutePathOf(const FSEntry& entry) const {
    return m_fullPath + "/" + (entry.diskName.empty() ? entry.name : entry.diskName);
}

} // namespace Sync
} // namespace Orvane
