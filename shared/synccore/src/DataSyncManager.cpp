#include "DataSyncManager.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace DataSync {

namespace {

Poco::Logger& dsLog() { return Poco::Logger::get("DataSync"); }

// Calls `step` on every record in order, stopping at the first false (which
// it returns). Meanwhile it has the store fetch, a few records ahead, what
// those records' lookups will read: with a large store every lookup would
// otherwise wait on memory three times in a row (slot, entry, record).
template <class Step>
bool walkRecords(const DataSyncStore& store, DataSyncRecordList& records, Step step) {
    constexpr int kStride = 6;
    const auto end = records.end();
    auto near = records.begin(), mid = near, far = near;
    for (int i = 0; i < 3 * kStride && far != end; ++i, ++far) {
        if (i >= kStride)
            ++mid;
        if (i >= 2 * kStride)
            ++near;
    }
    // near, mid and far are kStride, 2 kStride and 3 kStride records ahead
    // (or at the end).
    for (auto it = records.begin(); it != end; ++it) {
        if (far != end) {
            store.prefetch((*far)->getId(), 0);
            ++far;
        }
        if (mid != end) {
            store.prefetch((*mid)->getId(), 1);
            ++mid;
        }
        if (near != end) {
            store.prefetch((*near)->getId(), 2);
            ++near;
        }
        if (!step(*it))
            return false;
    }
    return true;
}

} // namespace

DataSyncManager::DataSyncManager() = default;

bool DataSyncManager::applyDeltaRecordSet(DataSyncStore& store, const DataSyncStatusSet& expected,
                                          const DataSyncStatusSet& remote,
                                          const std::string& remotePeer,
                                          DataSyncStrategy& strategy, DataSyncRecordList& records,
                                          DataSyncStats& stats) {
    m_addedRecords.clear();
    m_removedRecords.clear();

    if (!store.getDirtyRecords().empty()) {
        dsLog().warning("[DataSync] Store has 1 or more dirty records before Sync!");
        return false;
    }
    store.clearDirtyRecords();

    if (expected.toString() != store.getSyncStatusSet().toString()) {
        dsLog().information("[DataSync] Requested Status Set Mismatch!");
        return false;
    }

    if (records.empty()) {
        store.getSyncStatusSet().updateStatusSet(remote);
        return true;
    }

    stats.deltaSize = static_cast<std::int32_t>(records.size());

    // Dry run: find every conflict no strategy decides before touching the
    // store.
    DataSyncStats scratch;
    std::int32_t unresolved = 0;
    walkRecords(store, records, [&](DataSyncRecordPtr& record) {
        if (!applyDeltaRecord(store, remote, remotePeer, record, strategy, scratch, true)) {
            DataSyncRecordPtr local = store.getRecord(record->getId());
            if (local) {
                local->isConflict(true);
                store.markRecordAsDirty(local);
            }
            ++unresolved;
        }
        return true;
    });
    stats.conflicts = unresolved;
    if (unresolved != 0) {
        dsLog().information("[DataSync] Unable to resolve " + std::to_string(unresolved) +
                            " conflicts!");
        return false;
    }

    // The dry run told how many records are new and how many change: make
    // room for them at once.
    store.reserve(static_cast<std::size_t>(scratch.added), records.size());
    m_addedRecords.reserve(static_cast<std::size_t>(scratch.added));
    return walkRecords(store, records, [&](DataSyncRecordPtr& record) {
        if (!applyDeltaRecord(store, remote, remotePeer, record, strategy, stats, false)) {
            dsLog().error("[DataSync] Failed to Apply Delta Record in Pass2");
            return false;
        }
        return true;
    });
}

bool DataSyncManager::applyDeltaRecord(DataSyncStore& store, const DataSyncStatusSet& remote,
                                       const std::string& remotePeer, DataSyncRecordPtr& record,
                                       DataSyncStrategy& strategy, DataSyncStats& stats,
                                       bool dryRun) {
    DataSyncRecordPtr local = store.getRecord(record->getId());

    // Row A: new to the store.
    if (!local) {
        ++stats.added;
        if (dryRun)
            return true;
        m_addedRecords.push_back(record);
        return store.addSyncRecord(record);
    }

    // Keeping the local record: the remote version is only taken in by the
    // status set.
    auto keepLocal = [&]() {
        store.getSyncStatusSet().updateStatusSet(record->getUpdatePeer(),
                                                 record->getUpdateVersion());
        return true;
    };

    // Row B: the other peer had seen the local record's last change.
    const std::int64_t seen = remote.getVersion(local->getUpdatePeer());
    if (seen != -1 && seen >= local->getUpdateVersion()) {
        if (dryRun)
            return true;
        record->isConflict(false);
        ++stats.updated;
        return store.updateSyncRecord(record);
    }

    // Concurrent changes.
    const bool localDeleted = local->getDeleted() == 1;
    const bool remoteDeleted = record->getDeleted() == 1;
    ++stats.conflicts;
    ++stats.concurrentChanges;

    if (localDeleted && remoteDeleted) {
        if (store.getPeerName() > remotePeer) {
            // Row C1.
            ++stats.removed;
            if (dryRun)
                return true;
            record->isConflict(false);
            m_removedRecords.push_back(record);
            return store.updateSyncRecord(record);
        }
        // Row C2.
        ++stats.updated;
        if (dryRun)
            return true;
        record->isConflict(false);
        return store.updateSyncRecord(record);
    }
    if (localDeleted) {
        // Row C3: the remote change brings the record back.
        ++stats.updated;
        if (dryRun)
            return true;
        record->isConflict(false);
        return store.updateSyncRecord(record);
    }
    if (remoteDeleted) {
        // Row C4: the local change beats the remote deletion.
        if (dryRun)
            return true;
        record->isConflict(false);
        return keepLocal();
    }

    // Row C5: a true conflict, decided by the record's own strategy or the
    // one passed in.
    std::shared_ptr<DataSyncStrategy> own = local->getConflictResolutionStrategy();
    DataSyncStrategy* chosen = &strategy;
    if (own) {
        if (dsLog().trace())
            dsLog().trace("[DataSync] Using Record Specific Strategy for " +
                          local->getId().toString());
        chosen = own.get();
    } else if (dsLog().trace()) {
        dsLog().trace("[DataSync] Using Group Specific Strategy for " + local->getId().toString());
    }
    DataSyncRecord* winner = nullptr;
    chosen->resolveConflict(local.get(), record.get(), winner);
    if (!winner) {
        dsLog().information("[DataSync] Unable to resolve conflict for " +
                            local->getId().toString());
        return false;
    }
    if (dryRun)
        return true;
    local->isConflict(false);
    if (winner->getUpdatePeer() == record->getUpdatePeer()) {
        ++stats.updated;
        return store.updateSyncRecord(record);
    }
    return keepLocal();
}

DataSyncRecordList DataSyncManager::getDeltaRecordSet(DataSyncStore& store,
                                                      const DataSyncStatusSet& other) {
    return store.getDeltaRecordSet(store.getSyncStatusSet().getDelta(other));
}

} // namespace DataSync
} // namespace Orvane
