// Merges the changes of another peer (a delta record set) into a store and
// computes the delta another peer lacks.
//
// A merge is all or nothing for conflicts: a dry run over the whole delta
// comes first, and nothing is applied when any conflict stays undecided.
// Records are applied in the order given.
#pragma once

#include "DataSyncRecord.h"
#include "DataSyncRecordStore.h"
#include "DataSyncStatusSet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Orvane {
namespace DataSync {

// Counters of one merge. The caller zeroes them; the merge adds to them and
// sets deltaSize and conflicts.
struct DataSyncStats {
    std::int32_t deltaSize = 0;
    std::int32_t added = 0;
    std::int32_t updated = 0;
    std::int32_t removed = 0;
    std::int32_t conflicts = 0;
    std::int32_t concurrentChanges = 0;
};

class DataSyncManager {
public:
    DataSyncManager();

    // Merges `records` (the other peer's changes, in the order given) into
    // the store. Refuses, changing nothing, when the store has dirty records
    // or its status set is not `expected`; refuses, applying nothing, when a
    // conflict stays undecided (the conflicting local records are then
    // marked dirty). An empty delta only merges `remote` into the store's
    // status set.
    bool applyDeltaRecordSet(DataSyncStore& store, const DataSyncStatusSet& expected,
                             const DataSyncStatusSet& remote, const std::string& remotePeer,
                             DataSyncStrategy& strategy, DataSyncRecordList& records,
                             DataSyncStats& stats);

    // Decides and, unless dryRun, applies one incoming record.
    bool applyDeltaRecord(DataSyncStore& store, const DataSyncStatusSet& remote,
                          const std::string& remotePeer, DataSyncRecordPtr& record,
                          DataSyncStrategy& strategy, DataSyncStats& stats, bool dryRun);

    // The records of the store that a peer with status set `other` has not
    // seen.
    DataSyncRecordList getDeltaRecordSet(DataSyncStore& store, const DataSyncStatusSet& other);

    // Remote records the last merge added as new.
    DataSyncRecordList getAddedRecords() const {
        return DataSyncRecordList(m_addedRecords.begin(), m_addedRecords.end());
    }
    // Remote tombstones of the last merge that met a local tombstone.
    DataSyncRecordList getRemovedRecords() const {
        return DataSyncRecordList(m_removedRecords.begin(), m_removedRecords.end());
    }

private:
    // Vectors, sized once per merge, rather than one list node per record.
    std::vector<DataSyncRecordPtr> m_addedRecords;
    std::vector<DataSyncRecordPtr> m_removedRecords;
};

} // namespace DataSync
} // namespace Orvane
