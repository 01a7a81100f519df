/*
 * Reads, counts, clears and adds to the activity entries kept in two databases. load() and count()
 * both go through collect(), which asks the sync database before the offline one; load() then
 * filters the joined list with narrow(). Each database pointer is tested before use, so an object
 * built without an engine works as an empty log.
 */
#include "ActivityLog.h"

#include "DesktopEngine.h"
#include "DesktopStrings.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace Orvane {
namespace Sync {

ActivityLog::ActivityLog(FSSyncDBPtr syncDB, FOOfflineDBPtr offlineDB, std::string syncFolder)
    : m_syncDB(std::move(syncDB)), m_offlineDB(std::move(offlineDB)), m_syncFolder(std::move(syncFolder)) {}

ActivityLog ActivityLog::of(DesktopEngine* engine) {
    if (engine == nullptr)
        return ActivityLog(nullptr, nullptr, std::string());
    return ActivityLog(engine->syncDB(), engine->offlineDB(), engine->getSyncFolder());
}

// Both databases fill the same list and nothing is cleared here, so the caller must pass an empty
// one, as load() and count() do.
void ActivityLog::collect(int queryType, FSActivityList& rows) const {
    if (m_syncDB)
        m_syncDB->activityCollectionGet(rows, queryType);
    if (m_offlineDB)
        m_offlineDB->activityCollectionGet(rows, m_syncFolder, queryType);
}

void ActivityLog::load(int queryType, const std::string& search, FSActivityList& rows) const {
    rows.clear();
    collect(queryType, rows);
    narrow(rows, search);
}

// Fetches the rows themselves to count them, so it costs about as much as a load without a search.
int ActivityLog::count(int queryType) const {
    FSActivityList rows;
    collect(queryType, rows);
    return static_cast<int>(rows.size());
}

void ActivityLog::clearAll() const {
    if (m_syncDB)
        m_syncDB->activityDeleteAll();
    if (m_offlineDB)
        m_offlineDB->activityDeleteAll();
}

bool ActivityLog::addProgramError(const std::string& message, const std::string& path) const {
    if (!m_syncDB)
        return false;
    FSActivityPtr entry =
        std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_ERROR, message, path, "Local File");
    return m_syncDB->activityAdd(entry);
}

void ActivityLog::narrow(FSActivityList& rows, const std::string& search) {
    if (search.empty())
        return;
    // Lowered once, outside the loop over the rows. ASCII only, so letters such as É match only in
    // the same case.
    const std::string needle = asciiLower(search);
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const FSActivityPtr& row) {
                                  // A null row is dropped here, but an empty search returns
                                  // earlier and leaves null rows in the list.
                                  return !row || asciiLower(row->getFullPath()).find(needle) == std::string::npos;
                              }),
               rows.end());
}

} // namespace Sync
} // namespace Orvane
