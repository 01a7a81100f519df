#include "DataSyncRecordStore.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace Orvane {
namespace DataSync {

namespace {

Poco::Logger& syncLog() { return Poco::Logger::get("Sync"); }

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

} // namespace

std::size_t DataSyncIdHash::operator()(const Poco::UUID& id) const {
    char bytes[16];
    id.copyTo(bytes);
    std::uint64_t a, b;
    std::memcpy(&a, bytes, 8);
    std::memcpy(&b, bytes + 8, 8);
    std::uint64_t h = (a ^ (b * 0x9e3779b97f4a7c15ULL));
    h ^= h >> 32;
    return static_cast<std::size_t>(h * 0xbf58476d1ce4e5b9ULL);
}

DataSyncStore::DataSyncStore() = default;

DataSyncStore::EntryMap::iterator DataSyncStore::addEntry(const DataSyncRecordPtr& record) {
    Entry entry;
    entry.record = record;
    entry.indexPos = m_versionIndex.insert(std::make_pair(record->getUpdateVersion(), record));
    noteVersion(*record);
    auto it = m_records.emplace(record->getId(), entry).first;
    m_order.push_back(&*it);
    return it;
}

void DataSyncStore::replaceStored(Entry& entry, const DataSyncRecordPtr& record) {
    if (entry.record == record)
        return;
    entry.record = record;
    auto dirty = m_dirtyRecords.find(record->getId());
    if (dirty != m_dirtyRecords.end())
        dirty->second = record;
}

void DataSyncStore::moveIndexEntry(Entry& entry, std::int64_t oldKey,
                                   const DataSyncRecordPtr& record, const char* failMessage) {
    // The entry is found through its position, so the index never holds a
    // record twice; an entry that was not under the expected version means
    // the record's version was changed behind the store's back.
    if (failMessage && entry.indexPos->first != oldKey)
        syncLog().error(failMessage);
    m_versionIndex.erase(entry.indexPos);
    entry.indexPos = m_versionIndex.insert(std::make_pair(record->getUpdateVersion(), record));
    noteVersion(*record);
}

void DataSyncStore::markStoredDirty(const DataSyncRecordPtr& record) {
    m_dirtyRecords[record->getId()] = record;
}

void DataSyncStore::noteVersion(const DataSyncRecord& record) {
    auto res = m_highestByPeer.emplace(record.getUpdatePeer(), record.getUpdateVersion());
    if (!res.second && record.getUpdateVersion() > res.first->second)
        res.first->second = record.getUpdateVersion();
}

bool DataSyncStore::nextStamp(std::int64_t& stamp) {
    // The status set's entry may have been set lower by a remote change that
    // carried this peer's name; the stamp also stays above every version of
    // this peer the store has held.
    std::int64_t floor = m_statusSet.getVersion(m_peerName);
    auto high = m_highestByPeer.find(m_peerName);
    if (high != m_highestByPeer.end() && high->second > floor)
        floor = high->second;
    if (floor == std::numeric_limits<std::int64_t>::max()) {
        syncLog().error(MSG_STAMP_EXHAUSTED);
        return false;
    }
    std::int64_t next = m_statusSet.getNextVersion(m_peerName);
    if (next <= floor)
        next = floor + 1;
    stamp = next;
    return true;
}

bool DataSyncStore::insert(const DataSyncRecordPtr& record) {
    if (m_records.count(record->getId()))
        return false;
    addEntry(record);
    return true;
}

bool DataSyncStore::addSyncRecord(const DataSyncRecordPtr& record) {
    if (m_records.count(record->getId())) {
        syncLog().error(MSG_ALREADY_EXISTS);
        return false;
    }
    addEntry(record);
    m_statusSet.updateStatusSet(record->getUpdatePeer(), record->getUpdateVersion());
    markStoredDirty(record);
    return true;
}

bool DataSyncStore::updateSyncRecord(const DataSyncRecordPtr& record) {
    auto it = m_records.find(record->getId());
    if (it == m_records.end()) {
        syncLog().error(MSG_UPDATE_MISSING);
        return false;
    }
    m_statusSet.updateStatusSet(record->getUpdatePeer(), record->getUpdateVersion());
    const std::int64_t oldKey = it->second.record->getUpdateVersion();
    it->second.record = record;
    moveIndexEntry(it->second, oldKey, record, MSG_UPDATE_INDEX);
    markStoredDirty(record);
    return true;
}

bool DataSyncStore::addNewRecord(const DataSyncRecordPtr& record) {
    auto it = m_records.find(record->getId());
    if (it != m_records.end() && record->getDeleted() == 0) {
        syncLog().error(MSG_ADD_NEW_EXISTS);
        return false;
    }
    std::int64_t stamp = 0;
    if (!nextStamp(stamp))
        return false;
    if (it == m_records.end()) {
        record->setCreatePeer(m_peerName);
        record->setCreateVersion(stamp);
        record->setDeleted(0);
        record->setUpdatePeer(m_peerName);
        record->setUpdateVersion(stamp);
        addEntry(record);
        markStoredDirty(record);
    } else {
        // Revival: the stored record comes back to life under the new stamp;
        // the passed record only asked for it and is not stored.
        DataSyncRecordPtr stored = it->second.record;
        const std::int64_t oldKey = stored->getUpdateVersion();
        stored->setDeleted(0);
        stored->setUpdatePeer(m_peerName);
        stored->setUpdateVersion(stamp);
        moveIndexEntry(it->second, oldKey, stored, nullptr);
        markStoredDirty(stored);
    }
    m_statusSet.updateStatusSet(m_peerName, stamp);
    return true;
}

bool DataSyncStore::updateRecord(const DataSyncRecordPtr& record) {
    auto it = m_records.find(record->getId());
    if (it == m_records.end()) {
        syncLog().error(MSG_UPDATE_MISSING);
        return false;
    }
    std::int64_t stamp = 0;
    if (!nextStamp(stamp))
        return false;
    const std::int64_t oldKey = it->second.record->getUpdateVersion();
    it->second.record = record;
    record->setDeleted(0);
    record->setUpdatePeer(m_peerName);
    record->setUpdateVersion(stamp);
    m_statusSet.updateStatusSet(m_peerName, stamp);
    moveIndexEntry(it->second, oldKey, record, MSG_UPDATE_INDEX);
    markStoredDirty(record);
    return true;
}

bool DataSyncStore::deleteRecord(const DataSyncRecordPtr& record) {
    auto it = m_records.find(record->getId());
    if (it == m_records.end()) {
        syncLog().error(MSG_DELETE_MISSING);
        return false;
    }
    const std::int64_t oldKey = it->second.record->getUpdateVersion();
    const bool replaced = it->second.record != record;
    replaceStored(it->second, record);
    if (record->getDeleted() == 1 && record->getDeferredDelete() == 0) {
        // Refused, but the passed record now stands in the map: keep the
        // index pointing at the same object.
        if (replaced)
            moveIndexEntry(it->second, oldKey, record, nullptr);
        syncLog().error(MSG_NOT_DELETED);
        return false;
    }
    std::int64_t stamp = 0;
    if (!nextStamp(stamp)) {
        if (replaced)
            moveIndexEntry(it->second, oldKey, record, nullptr);
        return false;
    }
    record->setDeleted(1);
    record->setUpdatePeer(m_peerName);
    record->setUpdateVersion(stamp);
    m_statusSet.updateStatusSet(m_peerName, stamp);
    moveIndexEntry(it->second, oldKey, record, MSG_DELETE_INDEX);
    markStoredDirty(record);
    return true;
}

void DataSyncStore::markRecordAsDirty(const DataSyncRecordPtr& record) {
    m_dirtyRecords.emplace(record->getId(), record);
}

DataSyncRecordPtr DataSyncStore::getRecord(const Poco::UUID& id) const {
    auto it = m_records.find(id);
    return it == m_records.end() ? DataSyncRecordPtr() : it->second.record;
}

void DataSyncStore::sortOrder() const {
    if (m_orderedCount == m_order.size())
        return;
    auto byId = [](const EntryMap::value_type* a, const EntryMap::value_type* b) {
        return a->first < b->first;
    };
    auto middle = m_order.begin() + static_cast<std::ptrdiff_t>(m_orderedCount);
    std::sort(middle, m_order.end(), byId);
    std::inplace_merge(m_order.begin(), middle, m_order.end(), byId);
    m_orderedCount = m_order.size();
}

DataSyncRecordPtr DataSyncStore::getRecord(std::int32_t index) const {
    if (index >= static_cast<std::int32_t>(m_records.size()))
        return DataSyncRecordPtr();
    if (index < 0) {
        syncLog().error(MSG_GET_FAILED);
        return DataSyncRecordPtr();
    }
    sortOrder();
    return m_order[static_cast<std::size_t>(index)]->second.record;
}

DataSyncRecordList DataSyncStore::getDeltaRecordSet(const DataSyncStatusDeltaList& deltas) const {
    DataSyncRecordList result;
    for (const DataSyncStatusDelta& delta : deltas) {
        for (auto it = m_versionIndex.lower_bound(delta.fromVersion);
             it != m_versionIndex.end() && it->first <= delta.toVersion; ++it) {
            const DataSyncRecordPtr& record = it->second;
            if (record->getUpdateVersion() != delta.fromVersion &&
                record->getUpdatePeer() == delta.name)
                result.push_back(record);
        }
    }
    return result;
}

std::int32_t DataSyncStore::activeCount() const {
    std::int32_t count = 0;
    for (const auto& entry : m_records) {
        if (entry.second.record->getDeleted() == 0)
            ++count;
    }
    return count;
}

bool DataSyncStore::operator==(const DataSyncStore& other) const {
    if (m_statusSet.toString() != other.m_statusSet.toString())
        return false;
    for (const auto& entry : m_records) {
        auto it = other.m_records.find(entry.first);
        if (it == other.m_records.end() || !(*entry.second.record == *it->second.record))
            return false;
    }
    return true;
}

} // namespace DataSync
} // namespace Orvane
