// Server deletes that wait with a held record. The server tells of a rename
// or move as the item's old place deleted and its new place made, under the
// item's one id. When the new place is held back (its download failed, the
// folder it goes into refuses writes or cannot be made), removing the old
// place would leave the item nowhere here, and the old record left in the
// sync database would send a delete of the old place to the server. So the
// old place waits with it: it stays as it is, its record keeps the old
// place, local changes to it wait, and it is removed (under the guards of
// every local delete) once the new place has been placed, in the same pass;
// an old place the user changed meanwhile stays and a scan sends it up.
// A deleted folder holding such an old place waits too, with its own new
// place. The waiting deletes live in the sync database beside the held
// records (FSHeldRecords::DEPENDS_SECTION), so they outlast a restart.
#include "FSWorker.h"

#include "FSRecordPathCheck.h"
#include "FSUtil.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

const std::string WAITS_REASON = "the server renamed or moved it and its new place is held back";

bool hasPlace(const FSSyncRecord& record) {
    const std::string& local = record.getLocalFullPath();
    return !local.empty() && local != SKIP_FLAG;
}

// Whether local (relative) lies below folder (relative), or is it.
bool atOrBelowFolder(const std::string& local, const std::string& folder) {
    return local.compare(0, folder.size(), folder) == 0 && (local.size() == folder.size() || local[folder.size()] == '/');
}

bool refusesWrites(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(folder.c_str(), W_OK) != 0;
}

} // namespace

FSHeldRecords& FSWorker::heldDepends() {
    if (!m_heldDepends)
        m_heldDepends = std::make_unique<FSHeldRecords>(m_syncDB.get(), FSHeldRecords::DEPENDS_SECTION);
    return *m_heldDepends;
}

bool FSWorker::placeWillBeHeld(const FSSyncRecord& record) {
    std::string reason;
    if (failedDownload(record.getId(), reason))
        return true;
    const std::string& local = record.getLocalFullPath();
    if (localNameTooLong(local))
        return true;
    // Below a folder whose own record waits.
    for (const FSHeldRecords::Entry* entry : heldRecords().entries()) {
        const FSSyncRecord& heldOne = *entry->record;
        if (heldOne.getType() == 0 && !heldOne.isDeleted() && hasPlace(heldOne) &&
            atOrBelowFolder(local, heldOne.getLocalFullPath()) && local != heldOne.getLocalFullPath())
            return true;
    }
    // The folders of its place, from the sync folder down: something that
    // is not a folder in the way, or a missing folder whose parent refuses
    // writes, holds it; so does a file's folder that refuses writes. A link
    // is the link rules' business.
    const std::string place = record.getType() == 0 ? local : record.getLocalParent();
    std::string at = m_syncPath;
    std::string::size_type start = 0;
    while (start < place.size()) {
        std::string::size_type slash = place.find('/', start);
        if (slash == std::string::npos)
            slash = place.size();
        const std::string next = at + "/" + place.substr(start, slash - start);
        struct stat st;
        // A place that cannot be looked at cannot be made either.
        if (::lstat(next.c_str(), &st) != 0)
            return errno != ENOENT || refusesWrites(at);
        if (S_ISLNK(st.st_mode))
            return false;
        if (!S_ISDIR(st.st_mode))
            return true;
        at = next;
        start = slash + 1;
    }
    return record.getType() == 1 && refusesWrites(at);
}

void FSWorker::setAsideDependentDeletes(const std::string& folder) {
    m_setAsideDeletes.clear();
    // Most deltas rename nothing and nothing waits.
    const bool deletes = std::any_of(m_deltaRecords.begin(), m_deltaRecords.end(),
                                     [](const DataSync::DataSyncRecordPtr& base) { return base && base->isDeleted(); });
    if (!deletes)
        return;
    std::map<Poco::UUID, const FSSyncRecord*> made;
    for (const DataSync::DataSyncRecordPtr& base : m_deltaRecords) {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        if (record && !record->isDeleted() && record->getFlags() != SKIP_FLAG && hasPlace(*record) &&
            !record->getId().isNull())
            made[record->getId()] = record;
    }
    // The places that must stay while their deletes wait.
    std::vector<std::string> waiting;
    for (const FSHeldRecords::Entry* entry : heldDepends().entries(folder))
        waiting.push_back(entry->record->getLocalFullPath());
    std::vector<const FSSyncRecord*> deletedFolders;
    for (const DataSync::DataSyncRecordPtr& base : m_deltaRecords) {
        const FSSyncRecord* gone = dynamic_cast<const FSSyncRecord*>(base.get());
        std::string reason;
        if (!gone || !gone->isDeleted() || gone->getFlags() == SKIP_FLAG || !hasPlace(*gone) ||
            m_keptHere.count(gone->getId()) || !checkRecordPaths(*gone, reason))
            continue;
        if (gone->getType() == 0)
            deletedFolders.push_back(gone);
        const auto partner = made.find(gone->getId());
        if (partner == made.end() || partner->second->getLocalFullPath() == gone->getLocalFullPath() ||
            !placeWillBeHeld(*partner->second))
            continue;
        syncLogger().information("FS Not removing " + gone->getLocalFullPath() + " yet: the server moved it to " +
                                 partner->second->getLocalFullPath() + ", which cannot be placed now");
        m_setAsideDeletes.insert(gone);
        waiting.push_back(gone->getLocalFullPath());
    }
    // A folder delete would sweep away what waits below it.
    for (const FSSyncRecord* gone : deletedFolders) {
        const std::string& local = gone->getLocalFullPath();
        const bool holds = std::any_of(waiting.begin(), waiting.end(), [&local](const std::string& path) {
            return path != local && atOrBelowFolder(path, local);
        });
        if (holds)
            m_setAsideDeletes.insert(gone);
    }
}

void FSWorker::settleDependentDeletes(const std::string& folder,
                                      std::vector<std::pair<FSSyncRecordPtr, std::string>>& held, int& removed) {
    Poco::Logger& log = syncLogger();
    // The deletes to settle: those set aside now and those that waited.
    struct Candidate {
        FSSyncRecordPtr record;
        bool stored = false;
        bool waits = false;
    };
    std::vector<Candidate> candidates;
    if (!m_setAsideDeletes.empty()) {
        for (const DataSync::DataSyncRecordPtr& base : m_deltaRecords) {
            FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(base);
            if (record && setAsideDelete(record.get()))
                candidates.push_back({record, false, false});
        }
    }
    for (const FSHeldRecords::Entry* entry : heldDepends().entries(folder))
        candidates.push_back({std::make_shared<FSSyncRecord>(*entry->record), true, false});
    m_setAsideDeletes.clear();
    if (candidates.empty())
        return;
    std::set<Poco::UUID> heldNow;
    for (const auto& item : held)
        heldNow.insert(item.first->getId());
    std::set<Poco::UUID> inDelta;
    std::set<std::string> livePlaces;
    std::map<Poco::UUID, FSSyncRecordPtr> made;
    for (const DataSync::DataSyncRecordPtr& base : m_deltaRecords) {
        FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(base);
        if (!record)
            continue;
        inDelta.insert(record->getId());
        if (!record->isDeleted() && record->getFlags() != SKIP_FLAG && hasPlace(*record)) {
            livePlaces.insert(record->getLocalFullPath());
            made[record->getId()] = record;
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.record->getLocalFullPath() > b.record->getLocalFullPath();
    });
    // Waits while its new place is held (held in this apply, or held and
    // not tried in it); a folder also while something below it waits.
    std::vector<std::string> waitingPaths;
    for (Candidate& c : candidates) {
        const Poco::UUID& id = c.record->getId();
        c.waits = heldNow.count(id) != 0 || (heldRecords().isHeld(id) && inDelta.count(id) == 0);
        const std::string& local = c.record->getLocalFullPath();
        if (!c.waits && c.record->getType() == 0)
            c.waits = std::any_of(waitingPaths.begin(), waitingPaths.end(), [&local](const std::string& path) {
                return path != local && atOrBelowFolder(path, local);
            });
        if (c.waits)
            waitingPaths.push_back(local);
    }
    const std::int64_t now = heldClockNow();
    for (Candidate& c : candidates) {
        FSSyncRecordPtr& record = c.record;
        const std::string& local = record->getLocalFullPath();
        const Poco::UUID id = record->getId();
        if (c.waits) {
            // A folder whose own new place was placed: that record is held
            // back with it, so that the sync database keeps the folder at
            // its old place and the scan sends neither place up.
            const auto partner = made.find(id);
            if (!heldNow.count(id) && partner != made.end()) {
                held.emplace_back(partner->second, WAITS_REASON);
                heldNow.insert(id);
            }
            // One waiting delete per item: the one whose place is here.
            const FSHeldRecords::Entry* known = heldDepends().find(id);
            if (!c.stored && known && known->record->getLocalFullPath() != local) {
                const std::string there = joinChecked(m_syncPath, known->record->getLocalFullPath());
                struct stat st;
                if (!there.empty() && ::lstat(there.c_str(), &st) == 0)
                    continue;
            }
            if (heldDepends().hold(folder, *record, WAITS_REASON, now))
                log.information("FS The old place " + local + " waits until the server's item is placed at its "
                                "new place");
            continue;
        }
        if (c.stored)
            heldDepends().release(id);
        // Something of the delta took the place meanwhile: it stays.
        if (livePlaces.count(local))
            continue;
        const std::string localPath = placeOf(joinChecked(m_syncPath, local));
        if (localPath.empty())
            continue;
        if (processRecordDelete(record, localPath)) {
            ++removed;
            log.debug("FS Removed the old place " + local + " of an item placed at its new place");
        } else if (c.stored && ::access(localPath.c_str(), F_OK) == 0) {
            // Kept (the user changed it while it waited): its change was
            // held out of the send lists meanwhile and no watcher event
            // brings it back, so a scan finds it and sends it up.
            log.information("FS The old place " + local + " stays as the user changed it; it goes up as it is now");
            m_scanRequested = true;
        }
    }
}

void FSWorker::holdSendsOfDependentDeletes() {
    if (heldDepends().empty())
        return;
    // Those of a folder no longer synced here end with it, as its held
    // records do.
    std::vector<std::string> stored;
    if (m_syncDB && m_syncDB->getSyncFolders(stored)) {
        std::vector<Poco::UUID> gone;
        for (const FSHeldRecords::Entry* entry : heldDepends().entries()) {
            if (std::find(stored.begin(), stored.end(), entry->folder) == stored.end())
                gone.push_back(entry->record->getId());
        }
        for (const Poco::UUID& id : gone)
            heldDepends().release(id);
    }
    std::vector<std::string> places;
    for (const FSHeldRecords::Entry* entry : heldDepends().entries())
        places.push_back(entry->record->getLocalFullPath());
    const auto waits = [&places](const DataSync::DataSyncRecordPtr& base) {
        const FSSyncRecord* sent = dynamic_cast<const FSSyncRecord*>(base.get());
        return sent && std::any_of(places.begin(), places.end(), [sent](const std::string& place) {
                   return atOrBelowFolder(sent->getLocalFullPath(), place);
               });
    };
    const auto it = std::remove_if(m_fileSendList.begin(), m_fileSendList.end(), waits);
    if (it != m_fileSendList.end()) {
        syncLogger().information("Local changes at old places of items moved on the server wait until the items "
                                 "are placed at their new places");
        m_fileSendList.erase(it, m_fileSendList.end());
    }
}

} // namespace Sync
} // namespace Orvane
