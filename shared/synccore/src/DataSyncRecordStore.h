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
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Orvane {
namespace DataSync {

// Hash of a record id for the store's id maps. Reads the id's bytes as they
// lie in memory (the 16 bytes are the whole of a Poco::UUID); the upper bits
// are the best mixed. Deliberately not noexcept: the dirty set's nodes then
// keep the hash (in space the allocator hands out anyway), so a lookup
// compares hashes before it calls the id comparison.
struct DataSyncIdHash {
    std::size_t operator()(const Poco::UUID& id) const {
        static_assert(sizeof(Poco::UUID) == 16, "an id is 16 bytes without padding");
        std::uint64_t a, b;
        std::memcpy(&a, reinterpret_cast<const unsigned char*>(&id), 8);
        std::memcpy(&b, reinterpret_cast<const unsigned char*>(&id) + 8, 8);
        std::uint64_t h = a ^ (b * 0x9e3779b97f4a7c15ULL);
        h ^= h >> 32;
        return static_cast<std::size_t>(h * 0xbf58476d1ce4e5b9ULL);
    }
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

    // Makes room for `newRecords` more records and `changes` more changed
    // records, so that a merge of known size does not grow the tables
    // step by step. Changes nothing else.
    void reserve(std::size_t newRecords, std::size_t changes);

    // Asks the CPU to start fetching what a later lookup of `id` reads, so
    // that a walk over many ids overlaps its memory waits: depth 0 fetches
    // the id's slot of the id table, depth 1 (the slot already fetched) its
    // entry, depth 2 (the entry already fetched) the record and its version
    // index item. Changes nothing and reads nothing that is not there.
    void prefetch(const Poco::UUID& id, int depth) const;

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

    std::uint64_t totalCount() const { return m_entries.size(); }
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
    // One record of the store. Entries are kept in the order they were
    // added and are never removed, so their positions serve as stable
    // handles for the id table, the version index and the id order.
    struct Entry {
        Poco::UUID id;
        DataSyncRecordPtr record;
        // Position of this entry's live item in the version index; kept
        // current when the index is sorted or compacted, also by readers.
        mutable std::uint32_t indexPos = 0;
    };
    // The entries in chunks of a fixed size: growing never moves an entry
    // (a vector would copy every id and pointer), and position i is found
    // with a shift and a mask.
    class EntryChunks {
    public:
        std::size_t size() const { return m_size; }
        Entry& operator[](std::size_t i) { return m_chunks[i >> kBits][i & kMask]; }
        const Entry& operator[](std::size_t i) const { return m_chunks[i >> kBits][i & kMask]; }
        Entry& push(const DataSyncRecordPtr& record, std::uint32_t indexPos) {
            if ((m_size & kMask) == 0)
                m_chunks.emplace_back(new Entry[kMask + 1]);
            Entry& entry = (*this)[m_size];
            entry.id = record->getId();
            entry.record = record;
            entry.indexPos = indexPos;
            ++m_size;
            return entry;
        }

    private:
        static constexpr std::size_t kBits = 10;
        static constexpr std::size_t kMask = (std::size_t(1) << kBits) - 1;
        std::vector<std::unique_ptr<Entry[]>> m_chunks;
        std::size_t m_size = 0;
    };
    // An item of the version index. Moving a record marks its old item dead
    // and appends a new one, so that a change never searches the index.
    struct IndexItem {
        std::int64_t version;
        std::uint32_t entry; // kDeadItem once the record has moved on
    };
    static constexpr std::uint32_t kDeadItem = 0xffffffffu;

    // The entry holding that id, or null.
    Entry* findEntry(const Poco::UUID& id);
    const Entry* findEntry(const Poco::UUID& id) const;
    Entry& addEntry(const DataSyncRecordPtr& record);
    // Makes room in the id table for `count` entries in all.
    void growTable(std::size_t count);
    // Puts `record` in place of the entry's record (also in the dirty set
    // when the id is there), leaving the version index alone.
    void replaceStored(Entry& entry, const DataSyncRecordPtr& record);
    // Moves the entry's index item to `record`'s update version; logs
    // `failMessage` when the old item was not under `oldKey`.
    void moveIndexEntry(Entry& entry, std::int64_t oldKey, const DataSyncRecordPtr& record,
                        const char* failMessage);
    // Marks the stored record dirty, replacing an older object of that id.
    void markStoredDirty(const DataSyncRecordPtr& record);
    // Next stamp for the own peer: above the status set's entry and above
    // every version of that peer this store has held. False when no higher
    // value exists.
    bool nextStamp(std::int64_t& stamp);
    void noteVersion(const DataSyncRecord& record);

    // Drops the dead items of the version index (keeping the order of the
    // rest) and, when `sort` is set, sorts the index by version; items of
    // equal version keep the order in which they were added.
    void tidyIndex(bool sort) const;
    // Every entry once in id order (see m_order).
    void sortOrder() const;

    RecordMap m_dirtyRecords;
    EntryChunks m_entries;
    // Open-addressed id table over m_entries: 0 is a free slot, otherwise
    // the entry's position + 1 in the low half and the upper half of the
    // id's hash in the high half, so that most probes of other ids end
    // without touching their entry. Its size is a power of two.
    std::vector<std::uint64_t> m_slots;
    // The version index: the first m_indexSorted items in version order, the
    // rest in the order they were added; m_indexDead items are dead.
    mutable std::vector<IndexItem> m_versionIndex;
    mutable std::size_t m_indexSorted = 0;
    mutable std::size_t m_indexDead = 0;
    std::string m_storeName;
    DataSyncStatusSet m_statusSet;
    std::string m_peerName;

    // Highest update version seen per update peer, so that stamps rise
    // strictly even when the status set's entry was set lower.
    std::map<std::string, std::int64_t> m_highestByPeer;

    // Entry positions in id order, built when positions are asked for; the
    // entries added since (those past m_order.size()) are sorted in then.
    mutable std::vector<std::uint32_t> m_order;
};

} // namespace DataSync
} // namespace Orvane
