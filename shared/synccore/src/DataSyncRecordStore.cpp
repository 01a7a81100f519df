/*
 * Stores records by id and answers which of them changed within a version range. A lookup goes
 * from a hash slot to an entry and from there to the shared record, while a version index and an
 * id order point back at the entries by position. Changes append to the version index and leave
 * dead items behind; sorting and cleaning wait until a delta or an indexed read needs them. The
 * sync calls keep the peer and version a record carries, whereas local changes take a fresh stamp
 * from nextStamp. Deleting turns a record into a tombstone and keeps its entry, so that the
 * deletion can travel to other peers.
 */
#include "DataSyncRecordStore.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Orvane {
namespace DataSync {

namespace {

Poco::Logger& syncLog() { return Poco::Logger::get("Sync"); }

// These are log texts only and stop nothing. The two about REMOVE SYNC RECORD report an index
// mismatch after which the change still goes through; the others go with a call that is refused.
const char* const MSG_ALREADY_EXISTS = "DSS : ASSERT ********* RECORD ALREADY EXISTS";
const char* const MSG_UPDATE_MISSING = "DSS : ASSERT ********* UPDATE SYNC RECORD DOESNOT EXIST";
const char* const MSG_ADD_NEW_EXISTS = "DSS : ASSERT ********* ADD NEW RECORD ALREADY EXISTS";
const char* const MSG_DELETE_MISSING = "DSS : ASSERT ********* RECORD NOT FOUND RECORD";
const char* const MSG_NOT_DELETED = "DSS : ASSERT ********* RECORD NOT DELETED RECORD";
const char* const MSG_GET_FAILED = "DSS : ASSERT ********* GET SYNC RECORD FAILED";
const char* const MSG_UPDATE_INDEX =
    "DSS : ASSERT ********* UPDATE SYNC RECORD REMOVE SYNC RECORD FAILED";
const char* const MSG_DELETE_INDEX =
    "DSS : ASSERT ********* DELETE SYNC RECORD REMOVE SYNC RECORD FAILED";
const char* const MSG_STAMP_EXHAUSTED = "DSS : ASSERT ********* NO HIGHER VERSION STAMP LEFT";

// The id table is kept at most this full (numerator / denominator), so that
// a probe for an absent id ends after a few slots.
constexpr std::size_t kLoadNum = 5;
constexpr std::size_t kLoadDen = 8;

// Compares the raw bytes, which works because a Poco::UUID is a plain 16-byte value without
// padding.
bool sameId(const Poco::UUID& a, const Poco::UUID& b) {
    return std::memcmp(&a, &b, sizeof(Poco::UUID)) == 0;
}

} // namespace

DataSyncStore::DataSyncStore() = default;

// Probes linearly from the home slot until it meets the id or an empty slot. The load limit in
// growTable guarantees an empty slot, without which the loop would not end for an absent id.
const DataSyncStore::Entry* DataSyncStore::findEntry(const Poco::UUID& id) const {
    if (m_slots.empty())
        return nullptr;
    const std::uint64_t h = DataSyncIdHash()(id);
    // A slot holds the low half of the hash as a tag in its upper 32 bits and the entry position
    // plus one in its lower 32. The home slot comes from the other half of the hash, so ids that
    // share a home usually still differ in tag.
    const std::uint64_t tag = h << 32;
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t pos = h >> 32 & mask;; pos = (pos + 1) & mask) {
        const std::uint64_t slot = m_slots[pos];
        // Zero can mean "empty" because positions are stored plus one: entry 0 is written as 1.
        if (slot == 0)
            return nullptr;
        if ((slot & 0xffffffff00000000ULL) == tag) {
            const Entry& entry = m_entries[static_cast<std::uint32_t>(slot) - 1];
            // Two ids can share a 32-bit tag, so only the full comparison settles it; on a
            // mismatch the probe goes on.
            if (sameId(entry.id, id))
                return &entry;
        }
    }
}

// A hint only, with no effect on results. Each depth reads what the one before it brought into the
// cache, so they should be called for an id in the order 0, 1, 2 with other work in between.
void DataSyncStore::prefetch(const Poco::UUID& id, int depth) const {
    if (m_slots.empty())
        return;
    const std::uint64_t h = DataSyncIdHash()(id);
    const std::size_t mask = m_slots.size() - 1;
    const std::size_t home = h >> 32 & mask;
    if (depth <= 0) {
        __builtin_prefetch(&m_slots[home]);
        return;
    }
    if (depth == 1) {
        // The first slot carrying the id's tag: almost always its entry.
        const std::uint64_t tag = h << 32;
        for (std::size_t pos = home;; pos = (pos + 1) & mask) {
            const std::uint64_t slot = m_slots[pos];
            if (slot == 0)
                return;
            if ((slot & 0xffffffff00000000ULL) == tag) {
                const Entry* entry = &m_entries[static_cast<std::uint32_t>(slot) - 1];
                __builtin_prefetch(entry);
                // The last byte is fetched too, as an entry may reach into a second cache line.
                __builtin_prefetch(reinterpret_cast<const char*>(entry + 1) - 1);
                return;
            }
        }
    }
    const Entry* entry = findEntry(id);
    if (!entry)
        return;
    // The record's first lines: its counts (just before the object when it
    // was made with make_shared), vtable pointer, versions, peers and flags.
    const std::uintptr_t record = reinterpret_cast<std::uintptr_t>(entry->record.get());
    for (std::uintptr_t at : {record - 16, record + 48, record + 112})
        __builtin_prefetch(reinterpret_cast<const void*>(at));
    // moveIndexEntry will mark this item dead if the record is changed, so it is fetched along
    // with the record.
    if (entry->indexPos < m_versionIndex.size())
        __builtin_prefetch(&m_versionIndex[entry->indexPos]);
}

DataSyncStore::Entry* DataSyncStore::findEntry(const Poco::UUID& id) {
    return const_cast<Entry*>(static_cast<const DataSyncStore*>(this)->findEntry(id));
}

// Makes sure that `count` entries fit under the load limit. With 16 slots, 10 entries pass (80 <=
// 80) and the 11th (88 > 80) leads to 32 slots.
void DataSyncStore::growTable(std::size_t count) {
    if (count * kLoadDen <= m_slots.size() * kLoadNum)
        return;
    // The size stays a power of two, since the probes use size - 1 as a bit mask.
    std::size_t size = 16;
    while (count * kLoadDen > size * kLoadNum)
        size *= 2;
    // Rebuilt from the entries, which lie in one run of memory.
    std::vector<std::uint64_t> slots(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const std::uint64_t h = DataSyncIdHash()(m_entries[i].id);
        std::size_t pos = h >> 32 & mask;
        // No ids are compared here because the entries already have distinct ones.
        while (slots[pos] != 0)
            pos = (pos + 1) & mask;
        slots[pos] = (h << 32) | (i + 1);
    }
    m_slots.swap(slots);
}

// The caller must have checked that the id is absent: the probe looks only for a free slot and
// would store a duplicate. The record must also carry its final version, because that is copied
// into the index.
DataSyncStore::Entry& DataSyncStore::addEntry(const DataSyncRecordPtr& record) {
    // Positions are 32-bit and one value marks a dead index item.
    if (m_entries.size() >= kDeadItem - 1)
        throw std::length_error("DataSyncStore: too many records");
    // Has to come before the probe, since growing rebuilds the slots and would make a position
    // found earlier worthless.
    growTable(m_entries.size() + 1);
    const std::uint32_t index = static_cast<std::uint32_t>(m_entries.size());
    const std::uint64_t h = DataSyncIdHash()(record->getId());
    const std::size_t mask = m_slots.size() - 1;
    std::size_t pos = h >> 32 & mask;
    while (m_slots[pos] != 0)
        pos = (pos + 1) & mask;

    // The item joins the unsorted tail of the index; tidyIndex merges it in later.
    m_versionIndex.push_back(IndexItem{record->getUpdateVersion(), index});
    Entry& entry =
        m_entries.push(record, static_cast<std::uint32_t>(m_versionIndex.size() - 1));
    // Written after the entry exists, so that a slot never points past the entries.
    m_slots[pos] = (h << 32) | (static_cast<std::uint64_t>(index) + 1);
    noteVersion(*record);
    return entry;
}

// Changes need index room as well, because moving a record appends a new item instead of editing
// the old one. Too low an estimate costs only further allocations.
void DataSyncStore::reserve(std::size_t newRecords, std::size_t changes) {
    growTable(m_entries.size() + newRecords);
    m_versionIndex.reserve(m_versionIndex.size() + newRecords + changes);
    m_dirtyRecords.reserve(m_dirtyRecords.size() + changes);
}

// Swaps the stored object and, if the id is already dirty, the one in the dirty set too, so that
// both keep pointing at the same record. It does not touch the index; the caller has to do that.
void DataSyncStore::replaceStored(Entry& entry, const DataSyncRecordPtr& record) {
    if (entry.record == record)
        return;
    entry.record = record;
    auto dirty = m_dirtyRecords.find(record->getId());
    if (dirty != m_dirtyRecords.end())
        dirty->second = record;
}

// Call this after the record has its new version, with `oldKey` read before the change. A null
// `failMessage` skips the check of the old version.
void DataSyncStore::moveIndexEntry(Entry& entry, std::int64_t oldKey,
                                   const DataSyncRecordPtr& record, const char* failMessage) {
    // The item is found through its position, so the index never holds a
    // record twice; an item that was not under the expected version means
    // the record's version was changed behind the store's back.
    IndexItem& old = m_versionIndex[entry.indexPos];
    if (failMessage && old.version != oldKey)
        syncLog().error(failMessage);
    // Copied out first: the next line overwrites it, and the push_back below may reallocate the
    // index and leave `old` dangling.
    const std::uint32_t index = old.entry;
    // The dead item keeps its version, so the sorted part of the index remains in order around it.
    old.entry = kDeadItem;
    ++m_indexDead;
    m_versionIndex.push_back(IndexItem{record->getUpdateVersion(), index});
    entry.indexPos = static_cast<std::uint32_t>(m_versionIndex.size() - 1);
    noteVersion(*record);
    // Dead items are dropped once they outnumber the live ones, which keeps
    // the index within twice the record count at a linear cost per
    // doubling.
    if (m_indexDead > 4096 && m_indexDead > m_entries.size())
        tidyIndex(false);
}

// Replaces an older object under the same id, unlike markRecordAsDirty, which keeps the one
// already there.
void DataSyncStore::markStoredDirty(const DataSyncRecordPtr& record) {
    m_dirtyRecords[record->getId()] = record;
}

void DataSyncStore::noteVersion(const DataSyncRecord& record) {
    // Looked up first: emplace would build (and allocate) a node every time.
    auto it = m_highestByPeer.find(record.getUpdatePeer());
    if (it == m_highestByPeer.end())
        m_highestByPeer.emplace(record.getUpdatePeer(), record.getUpdateVersion());
    else if (record.getUpdateVersion() > it->second)
        it->second = record.getUpdateVersion();
}

// Finds a version for a local change that is higher than any known for this peer. On failure
// `stamp` is left alone, so callers ask for it before they set the record's new peer and version,
// and record it in the status set themselves.
bool DataSyncStore::nextStamp(std::int64_t& stamp) {
    // The status set's entry may have been set lower by a remote change that
    // carried this peer's name; the stamp also stays above every version of
    // this peer the store has held.
    std::int64_t floor = m_statusSet.getVersion(m_peerName);
    auto high = m_highestByPeer.find(m_peerName);
    if (high != m_highestByPeer.end() && high->second > floor)
        floor = high->second;
    // Checked before the addition below, as floor + 1 would overflow at the largest value.
    if (floor == std::numeric_limits<std::int64_t>::max()) {
        syncLog().error(MSG_STAMP_EXHAUSTED);
        return false;
    }
    std::int64_t next = m_statusSet.getNextVersion(m_peerName);
    // If the status set offers 8 but a version 9 of this peer has been held, the stamp becomes 10.
    if (next <= floor)
        next = floor + 1;
    stamp = next;
    return true;
}

// Adds a record without marking it dirty or touching the status set. Its version still counts
// towards the highest per peer, so later stamps stay above it.
bool DataSyncStore::insert(const DataSyncRecordPtr& record) {
    if (findEntry(record->getId()))
        return false;
    addEntry(record);
    return true;
}

bool DataSyncStore::addSyncRecord(const DataSyncRecordPtr& record) {
    if (findEntry(record->getId())) {
        syncLog().error(MSG_ALREADY_EXISTS);
        return false;
    }
    addEntry(record);
    // Keeps the peer and version the record came with, so the status set shows that this change
    // has been seen.
    m_statusSet.updateStatusSet(record->getUpdatePeer(), record->getUpdateVersion());
    markStoredDirty(record);
    return true;
}

bool DataSyncStore::updateSyncRecord(const DataSyncRecordPtr& record) {
    Entry* entry = findEntry(record->getId());
    if (!entry) {
        syncLog().error(MSG_UPDATE_MISSING);
        return false;
    }
    m_statusSet.updateStatusSet(record->getUpdatePeer(), record->getUpdateVersion());
    // Read from the object about to be replaced; after the next line the old version can no longer
    // be reached through the entry.
    const std::int64_t oldKey = entry->record->getUpdateVersion();
    entry->record = record;
    moveIndexEntry(*entry, oldKey, record, MSG_UPDATE_INDEX);
    markStoredDirty(record);
    return true;
}

// Handles both a new id and the return of a known one. For a known id the deleted flag of the
// passed record decides: zero is refused, anything else asks for revival.
bool DataSyncStore::addNewRecord(const DataSyncRecordPtr& record) {
    Entry* entry = findEntry(record->getId());
    if (entry && record->getDeleted() == 0) {
        syncLog().error(MSG_ADD_NEW_EXISTS);
        return false;
    }
    std::int64_t stamp = 0;
    if (!nextStamp(stamp))
        return false;
    if (!entry) {
        record->setCreatePeer(m_peerName);
        record->setCreateVersion(stamp);
        record->setDeleted(0);
        record->setUpdatePeer(m_peerName);
        record->setUpdateVersion(stamp);
        // Comes after the stamping because addEntry copies the version into the index.
        addEntry(record);
        markStoredDirty(record);
    } else {
        // Revival: the stored record comes back to life under the new stamp;
        // the passed record only asked for it and is not stored.
        DataSyncRecordPtr stored = entry->record;
        // Taken before the stamp is set, since here the stored object itself is changed. Its
        // create peer and version stay as they were.
        const std::int64_t oldKey = stored->getUpdateVersion();
        stored->setDeleted(0);
        stored->setUpdatePeer(m_peerName);
        stored->setUpdateVersion(stamp);
        moveIndexEntry(*entry, oldKey, stored, nullptr);
        markStoredDirty(stored);
    }
    m_statusSet.updateStatusSet(m_peerName, stamp);
    return true;
}

bool DataSyncStore::updateRecord(const DataSyncRecordPtr& record) {
    Entry* entry = findEntry(record->getId());
    if (!entry) {
        syncLog().error(MSG_UPDATE_MISSING);
        return false;
    }
    std::int64_t stamp = 0;
    if (!nextStamp(stamp))
        return false;
    // `record` may be the very object already stored, so the old version has to be read before the
    // setters below overwrite it.
    const std::int64_t oldKey = entry->record->getUpdateVersion();
    entry->record = record;
    // Updating a tombstone therefore brings the record back to life.
    record->setDeleted(0);
    record->setUpdatePeer(m_peerName);
    record->setUpdateVersion(stamp);
    m_statusSet.updateStatusSet(m_peerName, stamp);
    moveIndexEntry(*entry, oldKey, record, MSG_UPDATE_INDEX);
    markStoredDirty(record);
    return true;
}

bool DataSyncStore::deleteRecord(const DataSyncRecordPtr& record) {
    Entry* entry = findEntry(record->getId());
    if (!entry) {
        syncLog().error(MSG_DELETE_MISSING);
        return false;
    }
    const std::int64_t oldKey = entry->record->getUpdateVersion();
    // Has to be worked out before replaceStored, after which the two pointers are always equal.
    const bool replaced = entry->record != record;
    replaceStored(*entry, record);
    // A finished deletion is refused, but one with a non-zero deferred flag passes and gets a
    // fresh stamp.
    if (record->getDeleted() == 1 && record->getDeferredDelete() == 0) {
        // Refused, but the passed record now stands in the map: keep the
        // index pointing at the same object.
        if (replaced)
            moveIndexEntry(*entry, oldKey, record, nullptr);
        syncLog().error(MSG_NOT_DELETED);
        return false;
    }
    std::int64_t stamp = 0;
    if (!nextStamp(stamp)) {
        // The passed record has already taken the stored one's place, so its own version must go
        // into the index even though the deletion failed.
        if (replaced)
            moveIndexEntry(*entry, oldKey, record, nullptr);
        return false;
    }
    record->setDeleted(1);
    record->setUpdatePeer(m_peerName);
    record->setUpdateVersion(stamp);
    m_statusSet.updateStatusSet(m_peerName, stamp);
    moveIndexEntry(*entry, oldKey, record, MSG_DELETE_INDEX);
    markStoredDirty(record);
    return true;
}

void DataSyncStore::markRecordAsDirty(const DataSyncRecordPtr& record) {
    m_dirtyRecords.emplace(record->getId(), record);
}

DataSyncRecordPtr DataSyncStore::getRecord(const Poco::UUID& id) const {
    const Entry* entry = findEntry(id);
    return entry ? entry->record : DataSyncRecordPtr();
}

// Drops dead items and, if asked, sorts the index by version. It rewrites shared state although it
// is const, so calls that reach it must not run at the same time on one store. For versions 3, 5,
// dead 7, 9 with a tail of 4, dropping leaves 3, 5, 9 and 4 with three sorted; sorting then gives
// 3, 4, 5, 9.
void DataSyncStore::tidyIndex(bool sort) const {
    if (m_indexDead != 0) {
        // Drop dead items in place; the sorted part stays sorted and the
        // rest keeps its order.
        std::size_t out = 0, sortedLeft = 0;
        for (std::size_t i = 0; i < m_versionIndex.size(); ++i) {
            if (m_versionIndex[i].entry == kDeadItem)
                continue;
            if (i < m_indexSorted)
                ++sortedLeft;
            m_versionIndex[out++] = m_versionIndex[i];
        }
        m_versionIndex.resize(out);
        m_indexSorted = sortedLeft;
        m_indexDead = 0;
    } else if (!sort || m_indexSorted == m_versionIndex.size()) {
        return;
    }
    if (sort && m_indexSorted != m_versionIndex.size()) {
        // Stable, so that items of equal version stay in the order they
        // were added; every sorted item was added before every later one.
        auto byVersion = [](const IndexItem& a, const IndexItem& b) {
            return a.version < b.version;
        };
        auto middle = m_versionIndex.begin() + static_cast<std::ptrdiff_t>(m_indexSorted);
        // Only the tail is sorted and then merged, which is cheaper than sorting everything when
        // few items are new.
        std::stable_sort(middle, m_versionIndex.end(), byVersion);
        std::inplace_merge(m_versionIndex.begin(), middle, m_versionIndex.end(), byVersion);
        m_indexSorted = m_versionIndex.size();
    }
    // Items have moved, so the positions kept in the entries are renewed; with stale ones
    // moveIndexEntry would kill another record's item.
    for (std::size_t i = 0; i < m_versionIndex.size(); ++i)
        m_entries[m_versionIndex[i].entry].indexPos = static_cast<std::uint32_t>(i);
}

// Extends the id order by the entries added since the last call. This relies on entries keeping
// their position and id, so the part sorted earlier stays valid.
void DataSyncStore::sortOrder() const {
    const std::size_t sorted = m_order.size();
    if (sorted == m_entries.size())
        return;
    m_order.reserve(m_entries.size());
    for (std::size_t i = sorted; i < m_entries.size(); ++i)
        m_order.push_back(static_cast<std::uint32_t>(i));
    auto byId = [this](std::uint32_t a, std::uint32_t b) {
        return m_entries[a].id < m_entries[b].id;
    };
    auto middle = m_order.begin() + static_cast<std::ptrdiff_t>(sorted);
    std::sort(middle, m_order.end(), byId);
    std::inplace_merge(m_order.begin(), middle, m_order.end(), byId);
}

// The index counts in id order, not in order of insertion, so adding a record can shift the ones
// after it. An index past the end quietly gives an empty pointer, which lets a caller loop until
// it gets one; a negative index is also logged.
DataSyncRecordPtr DataSyncStore::getRecord(std::int32_t index) const {
    if (index >= static_cast<std::int32_t>(m_entries.size()))
        return DataSyncRecordPtr();
    if (index < 0) {
        syncLog().error(MSG_GET_FAILED);
        return DataSyncRecordPtr();
    }
    sortOrder();
    return m_entries[m_order[static_cast<std::size_t>(index)]].record;
}

// Returns the records grouped by delta and in version order within each group.
DataSyncRecordList DataSyncStore::getDeltaRecordSet(const DataSyncStatusDeltaList& deltas) const {
    DataSyncRecordList result;
    if (deltas.empty())
        return result;
    // Needed for the binary search below, and because a dead item's entry value is no valid
    // position in m_entries.
    tidyIndex(true);
    for (const DataSyncStatusDelta& delta : deltas) {
        auto it = std::lower_bound(m_versionIndex.begin(), m_versionIndex.end(),
                                   delta.fromVersion,
                                   [](const IndexItem& item, std::int64_t version) {
                                       return item.version < version;
                                   });
        for (; it != m_versionIndex.end() && it->version <= delta.toVersion; ++it) {
            const DataSyncRecordPtr& record = m_entries[it->entry].record;
            // The lower bound is exclusive, and versions of different peers share one index, so
            // the name is checked too. For a delta of A from 5 to 8 over versions 5, 6, 8 and 9,
            // the search starts at 5, skips it, takes 6 and 8 if A made them, and stops at 9.
            if (record->getUpdateVersion() != delta.fromVersion &&
                record->getUpdatePeer() == delta.name)
                result.push_back(record);
        }
    }
    return result;
}

// Walks all entries on each call; tombstones keep their entry, so the number of entries would be
// too high.
std::int32_t DataSyncStore::activeCount() const {
    std::int32_t count = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].record->getDeleted() == 0)
            ++count;
    }
    return count;
}

bool DataSyncStore::operator==(const DataSyncStore& other) const {
    if (m_statusSet.toString() != other.m_statusSet.toString())
        return false;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        // Matched by id, so the order in which the two stores received their records does not
        // matter.
        const Entry* match = other.findEntry(entry.id);
        if (!match || !(*entry.record == *match->record))
            return false;
    }
    return true;
}

} // namespace DataSync
} // namespace Orvane
