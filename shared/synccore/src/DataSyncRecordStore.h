// One peer's copy of a set of sync records: every record by id, an index of
// the records by update version, the records changed since the last save (the
// dirty set) and the peer's status set.
//
// Local changes (addNewRecord, updateRecord, deleteRecord) are stamped with
// the next version of this store's own peer; changes that came from another
// peer (addSyncRecord, updateSyncRecord) keep that peer's stamp. Both keep the
// status set current and put the changed record into the dirty set.
//
// The store keeps the shared pointers it is given and never copies a record.
// It has no lock: one thread at a time uses a store.
#pragma once

#include "DataSyncRecord.h"
#include "DataSyncStatusSet.h"

#include <Poco/UUID.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Orvane {
namespace DataSync {

// Hash of a record id for the store's id maps.
struct DataSyncIdHash {
    std::size_t operator()(const Poco::UUID& id) const;
};

class DataSyncStore {
public:
    // Records by id (the dirty set). Hashed, so iteration follows no
    // particular order; the records in id order are served by
    // getRecord(index).
    typedef std::unordered_map<Poco::UUID, DataSyncRecordPtr, DataSyncIdHash> RecordMap;

    DataSyncStore();
    DataSyncStore(const DataSyncStore&) = delete;
    DataSyncStore& operator=(const DataSyncStore&) = delete;

    // Loading: adds R without stamping, dirty mark or status-set change.
    // False, silently, when the id is already present.
    bool insert(const DataSyncRecordPtr& record);

    // Remote add: keeps R's stamp and records it in the status set.
    bool addSyncRecord(const DataSyncRecordPtr& record);
    // Remote change: R replaces the stored record; the status-set entry of
    // R's update peer becomes R's update version (also when that is lower).
    bool updateSyncRecord(const DataSyncRecordPtr& record);

    // Local create. A record whose id is present is refused unless R is
    // marked deleted, in which case the stored record is revived.
    bool addNewRecord(const DataSyncRecordPtr& record);
    // Local change: R replaces the stored record, is stamped and made live.
    bool updateRecord(const DataSyncRecordPtr& record);
    // Local delete: R replaces the stored record (also when refused), is
    // stamped and marked deleted. A tombstone is deleted again only when its
    // deletion is deferred.
    bool deleteRecord(const DataSyncRecordPtr& record);

    // Adds R to the dirty set; a record already there under that id stays.
    void markRecordAsDirty(const DataSyncRecordPtr& record);
    RecordMap& getDirtyRecords() { return m_dirtyRecords; }
    const RecordMap& getDirtyRecords() const { return m_dirtyRecords; }
    void clearDirtyRecords() { m_dirtyRecords.clear(); }

    DataSyncRecordPtr getRecord(const Poco::UUID& id) const;
    // The record at that position in id order, counting from 0; empty when
    // out of range. Constant time once the order is known; records added
    // since the last call are sorted in then.
    DataSyncRecordPtr getRecord(std::int32_t index) const;

    // The records of each entry's peer stamped above its from version and up
    // to its to version, entry by entry, in ascending version.
    DataSyncRecordList getDeltaRecordSet(const DataSyncStatusDeltaList& deltas) const;

    std::uint64_t totalCount() const { return m_records.size(); }
    std::int32_t activeCount() const;

    std::string& getStoreName() { return m_storeName; }
    const std::string& getStoreName() const { return m_storeName; }
    std::string& getPeerName() { return m_peerName; }
    const std::string& getPeerName() const { return m_peerName; }
    DataSyncStatusSet& getSyncStatusSet() { return m_statusSet; }
    const DataSyncStatusSet& getSyncStatusSet() const { return m_statusSet; }

    // Equal status-set texts, and every record of this store has an equal
    // record with the same id in the other (which may hold more).
    bool operator==(const DataSyncStore& other) const;
    bool operator!=(const DataSyncStore& other) const { return !(*this == other); }

private:
    // Records by update version; records with equal versions stay in
    // insertion order.
    typedef std::multimap<std::int64_t, DataSyncRecordPtr> VersionIndex;
    struct Entry {
        DataSyncRecordPtr record;
        // This record's entry in the version index, so that moving it never
        // needs a walk over records sharing the same version.
        VersionIndex::iterator indexPos;
    };
    typedef std::unordered_map<Poco::UUID, Entry, DataSyncIdHash> EntryMap;

    EntryMap::iterator addEntry(const DataSyncRecordPtr& record);
    // Puts `record` in place of the entry's record (also in the dirty set
    // when the id is there), leaving the version index alone.
    void replaceStored(Entry& entry, const DataSyncRecordPtr& record);
    // Moves the entry's index position to `record` under its update version;
    // logs `failMessage` when the old entry was not under `oldKey`.
    void moveIndexEntry(Entry& entry, std::int64_t oldKey, const DataSyncRecordPtr& record,
                        const char* failMessage);
    // Marks the stored record dirty, replacing an older object of that id.
    void markStoredDirty(const DataSyncRecordPtr& record);
    // Next stamp for the own peer: above the status set's entry and above
    // every version of that peer this store has held. False when no higher
    // value exists.
    bool nextStamp(std::int64_t& stamp);
    void noteVersion(const DataSyncRecord& record);

    RecordMap m_dirtyRecords;
    EntryMap m_records;
    VersionIndex m_versionIndex;
    std::string m_storeName;
    DataSyncStatusSet m_statusSet;
    std::string m_peerName;

    // Highest update version seen per update peer, so that stamps rise
    // strictly even when the status set's entry was set lower.
    std::map<std::string, std::int64_t> m_highestByPeer;

    // Every entry once: the first m_orderedCount in id order, the rest in
    // the order they were added (node pointers stay valid on rehash).
    void sortOrder() const;
    mutable std::vector<const EntryMap::value_type*> m_order;
    mutable std::size_t m_orderedCount = 0;
};

} // namespace DataSync
} // namespace Orvane
