// Server records held back alone. A download that fails (an error answer for
// the file, a size change, no room, a place that refuses the write) is noted
// by its job; the apply step holds that record back and applies the rest of
// the delta. Held records live in the sync database (FSHeldRecords), ride
// along with their folder's first delta of a later pass once their pause is
// over, and end when they apply or when a later server record of the same
// item arrives.
//
// A sync folder deselected while one of its files is held loses its stored
// records, and the copy of the held file left in place is the older version
// the sync placed. Its stored record is kept aside (staleCopies) so that,
// when the folder is selected again, a copy still as that record is taken
// for the stale copy it is and the server's version replaces it; a copy the
// user changed since is kept, with the server's version beside it.
#include "FSWorker.h"

#include "ErrorCodes.h"
#include "FSDeltaReader.h"
#include "FSEvents.h"
#include "UtilEscape.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <set>

namespace Orvane {
namespace Sync {

const std::string FSWorker::DISK_ROOM_AGAIN_TEXT =
    "Downloads go on: every download that waited for room on the local disk has been placed.";

const std::string FSWorker::REFUSED_WRITES_TEXT = "Downloads wait: ";

FSHeldRecords& FSWorker::heldRecords() {
    if (!m_held)
        m_held = std::make_unique<FSHeldRecords>(m_syncDB.get());
    return *m_held;
}

std::int64_t FSWorker::heldClockNow() { return static_cast<std::int64_t>(m_clock->now().epochTime()); }

void FSWorker::addFoldersWithDueHeldRecords() {
    FSHeldRecords& held = heldRecords();
    if (held.empty())
        return;
    const std::int64_t now = heldClockNow();
    // The held records of a folder no longer synced here end with it.
    std::vector<std::string> stored;
    if (m_syncDB && m_syncDB->getSyncFolders(stored)) {
        std::vector<Poco::UUID> gone;
        for (const FSHeldRecords::Entry* entry : held.entries()) {
            if (std::find(stored.begin(), stored.end(), entry->folder) == stored.end())
                gone.push_back(entry->record->getId());
        }
        for (const Poco::UUID& id : gone)
            held.release(id);
    }
    for (const FSHeldRecords::Entry* entry : held.entries()) {
        if (entry->nextTry > now)
            continue;
        const bool listed = std::any_of(m_syncFolders.begin(), m_syncFolders.end(),
                                        [entry](const auto& folder) { return folder.first == entry->folder; });
        if (!listed)
            m_syncFolders.emplace_back(entry->folder, false);
    }
}

bool FSWorker::addDueHeldRecords(const std::string& folder) {
    FSHeldRecords& held = heldRecords();
    if (held.empty())
        return false;
    // A later server record of a held item replaces it: the delta's own
    // record is applied (or held in its turn).
    std::set<Poco::UUID> inDelta;
    for (const DataSync::DataSyncRecordPtr& record : m_deltaRecords) {
        if (record)
            inDelta.insert(record->getId());
    }
    for (const FSHeldRecords::Entry* entry : held.entries(folder)) {
        const Poco::UUID id = entry->record->getId();
        if (inDelta.count(id)) {
            syncLogger().information("Held-back record replaced by the server's later record: " +
                                     entry->record->getLocalFullPath());
            held.release(id);
        }
    }
    const std::vector<FSSyncRecordPtr> due = held.due(folder, heldClockNow());
    bool added = false;
    for (const FSSyncRecordPtr& record : due) {
        // Held before its name or place was one the sync does not take (by
        // an older version): dropped, as a delta record of it would be.
        const std::string refused = refusedNameProblem(*record);
        if (!refused.empty()) {
            syncLogger().warning("Held-back record dropped: " + Util::escapeControls(record->getLocalFullPath()) +
                                 ": " + refused);
            held.release(record->getId());
            continue;
        }
        syncLogger().information("Trying a held-back record again: " + record->getLocalFullPath());
        m_deltaRecords.push_back(record);
        added = true;
    }
    return added;
}

FSHeldRecords& FSWorker::staleCopies() {
    if (!m_staleCopies)
        m_staleCopies = std::make_unique<FSHeldRecords>(m_syncDB.get(), FSHeldRecords::STALE_SECTION);
    return *m_staleCopies;
}

std::vector<std::pair<std::string, FSSyncRecordPtr>> FSWorker::placedOfHeld() {
    std::vector<std::pair<std::string, FSSyncRecordPtr>> placed;
    if (!m_syncDB || heldRecords().empty())
        return placed;
    for (const FSHeldRecords::Entry* entry : heldRecords().entries()) {
        const FSSyncRecord& held = *entry->record;
        if (held.getType() != 1)
            continue;
        FSSyncRecordPtr stored = m_syncDB->getFSSyncRecord(held.getFullPath());
        if (stored && !stored->isDeleted() && stored->getType() == 1 && stored->getId() == held.getId() &&
            stored->getLocalFullPath() == held.getLocalFullPath())
            placed.emplace_back(entry->folder, stored);
    }
    return placed;
}

void FSWorker::keepStaleCopies(const std::vector<std::pair<std::string, FSSyncRecordPtr>>& placed) {
    std::vector<std::string> stored;
    if (placed.empty() || !m_syncDB || !m_syncDB->getSyncFolders(stored))
        return;
    const std::int64_t now = heldClockNow();
    for (const auto& [folder, record] : placed) {
        if (std::find(stored.begin(), stored.end(), folder) != stored.end())
            continue;
        if (staleCopies().hold(folder, *record, "its sync folder was deselected while it was held", now))
            syncLogger().information("The copy of " + record->getLocalFullPath() +
                                     " left in place is the version last placed here; its server version was held "
                                     "back when its sync folder was deselected");
    }
}

bool FSWorker::isStaleCopy(const FSSyncRecord& record, const std::string& localPath) {
    if (staleCopies().empty())
        return false;
    const FSHeldRecords::Entry* stale = staleCopies().find(record.getId());
    if (!stale || stale->record->getLocalFullPath() != record.getLocalFullPath())
        return false;
    try {
        std::int64_t size = 0;
        std::int64_t modified = 0;
        return sameSizeAndTime(localPath, *stale->record, size, modified);
    } catch (const Poco::Exception&) {
        return false;
    }
}

void FSWorker::endStaleCopies(const std::string& folder, const std::set<Poco::UUID>& stillHeld) {
    if (staleCopies().empty())
        return;
    std::vector<Poco::UUID> ended;
    for (const FSHeldRecords::Entry* entry : staleCopies().entries(folder)) {
        if (!stillHeld.count(entry->record->getId()))
            ended.push_back(entry->record->getId());
    }
    for (const Poco::UUID& id : ended)
        staleCopies().release(id);
}

void FSWorker::noteFailedDownload(const FSSyncRecord& record, const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_failedMutex);
    m_failedDownloads[record.getId()] = reason;
}

void FSWorker::noteRefusedWrites(const FSSyncRecord& record, const std::string& folder) {
    noteFailedDownload(record, FSHeldRecords::REFUSED_WRITES_REASON);
    m_refusedWritesNoted.insert(folder);
    const bool told = m_refusedWritesTold.count(folder) != 0;
    m_refusedWritesTold[folder].insert(record.getId());
    if (told)
        return;
    const std::string text = REFUSED_WRITES_TEXT + "the folder " + folder +
                             " refuses writes (read-only); the server's changes into it wait and are tried again at "
                             "later passes.";
    syncLogger().error(text);
    uiPostEvent(SHOW_NOTIFICATION, text, 2, false);
}

bool FSWorker::failedDownload(const Poco::UUID& id, std::string& reason) {
    std::lock_guard<std::mutex> lock(m_failedMutex);
    auto found = m_failedDownloads.find(id);
    if (found == m_failedDownloads.end())
        return false;
    reason = found->second;
    return true;
}

std::string FSWorker::firstReported(bool clear) {
    std::lock_guard<std::mutex> lock(m_failedMutex);
    std::string text = m_firstReported;
    if (clear)
        m_firstReported.clear();
    return text;
}

void FSWorker::reportWaitingHeld(bool all) {
    if (!m_syncDB || heldRecords().empty())
        return;
    std::set<Poco::UUID> inDelta;
    for (const DataSync::DataSyncRecordPtr& record : m_deltaRecords) {
        if (record)
            inDelta.insert(record->getId());
    }
    for (const FSHeldRecords::Entry* entry : heldRecords().entries()) {
        if (!all && inDelta.count(entry->record->getId()))
            continue;
        // Waiting for the user's link to go is no error: its skipped entry
        // names the link.
        if (entry->reason == FSHeldRecords::BEHIND_LINK_REASON)
            continue;
        FSActivityPtr item = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_ERROR,
                                                          entry->reason, entry->record->getFullPath(),
                                                          entry->record->getFriendlyName());
        m_syncDB->activityAdd(item);
    }
}

void FSWorker::afterPassHeld() {
    {
        std::lock_guard<std::mutex> lock(m_failedMutex);
        m_failedDownloads.clear();
    }
    m_diskFaultsTold.clear();
    FSHeldRecords& held = heldRecords();
    // A wait for room ends when nothing waits for room any more.
    if (m_diskFull && !held.waitingForRoom()) {
        m_diskFull = false;
        syncLogger().information(DISK_ROOM_AGAIN_TEXT);
        uiPostEvent(SHOW_NOTIFICATION, DISK_ROOM_AGAIN_TEXT, 0, false);
    }
    // A folder's wait ends once none of its records waits for it: none is
    // held for it, and this pass held none back at it (a pass that could
    // not change the folder at all holds nothing and meets the same records
    // again at the next one).
    for (auto folder = m_refusedWritesTold.begin(); folder != m_refusedWritesTold.end();) {
        std::set<Poco::UUID>& ids = folder->second;
        for (auto id = ids.begin(); id != ids.end();) {
            const FSHeldRecords::Entry* entry = held.find(*id);
            if (entry && entry->reason == FSHeldRecords::REFUSED_WRITES_REASON)
                ++id;
            else
                id = ids.erase(id);
        }
        if (ids.empty() && m_refusedWritesNoted.count(folder->first) == 0)
            folder = m_refusedWritesTold.erase(folder);
        else
            ++folder;
    }
    m_refusedWritesNoted.clear();
    holdSendsOfDependentDeletes();
    if (held.empty())
        return;
    // Local changes of held items wait: they are not sent over a server
    // version that is not in place here.
    std::set<std::string> heldPaths;
    for (const FSHeldRecords::Entry* entry : held.entries())
        heldPaths.insert(remotePathOf(*entry->record));
    const auto isHeld = [&heldPaths](const DataSync::DataSyncRecordPtr& base) {
        const FSSyncRecord* sent = dynamic_cast<const FSSyncRecord*>(base.get());
        return sent && heldPaths.count(remotePathOf(*sent));
    };
    const auto it = std::remove_if(m_fileSendList.begin(), m_fileSendList.end(), isHeld);
    if (it != m_fileSendList.end()) {
        syncLogger().information("Local changes of held-back items wait until their server versions are placed");
        m_fileSendList.erase(it, m_fileSendList.end());
    }
    // The next poll comes when the first held record is due.
    const std::int64_t wait = std::max<std::int64_t>(1, held.nextDue() - heldClockNow());
    if (wait < m_pollInterval)
        m_pollInterval = static_cast<int>(wait);
}

} // namespace Sync
} // namespace Orvane
