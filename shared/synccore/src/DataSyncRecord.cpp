/*
 * Holds the bookkeeping of one synced record, writes it to and reads it from a variant row, and
 * picks winners between conflicting copies. DataSyncManager asks the local record for its own
 * strategy first and falls back to the one passed in. It then calls resolveConflict once in the
 * dry run and again when applying, so a strategy must give the same answer both times. The base
 * record keeps its virtual hooks empty, so a derived kind overrides just those it needs.
 */
#include "DataSyncRecord.h"

#include "RawData.h"
#include "Variant.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace DataSync {

// Leaves a null id, zero versions and empty peers; a record needs a real id before it goes into a
// store, which finds it by that id.
DataSyncRecord::DataSyncRecord() = default;

// Sets just the id; DataSyncStore::addNewRecord stamps the peers and versions when the id is new
// to the store.
DataSyncRecord::DataSyncRecord(const Poco::UUID& id) : m_id(id) {}

// Takes the peers and versions exactly as given, which suits records that were stamped elsewhere.
DataSyncRecord::DataSyncRecord(const Poco::UUID& id, std::int64_t updateVersion,
                               const std::string& updatePeer, std::int64_t createVersion,
                               const std::string& createPeer, std::int32_t deleted,
                               std::int32_t renamed, const std::string& renamedStr,
                               std::int32_t deferredDelete)
    : m_id(id),
      m_updateVersion(updateVersion),
      m_updatePeer(updatePeer),
      m_createVersion(createVersion),
      m_createPeer(createPeer),
      m_deleted(deleted),
      m_renamed(renamed),
      m_renamedStr(renamedStr),
      m_deferredDelete(deferredDelete) {}

DataSyncRecord::~DataSyncRecord() = default;

// The manager keeps the returned pointer until resolveConflict is done, so an override may build a
// strategy on the spot.
std::shared_ptr<DataSyncStrategy> DataSyncRecord::getConflictResolutionStrategy() {
    return std::shared_ptr<DataSyncStrategy>();
}

// The base stores no conflict flag, so neither comparison nor saveBase knows about one.
void DataSyncRecord::isConflict(bool) {}

std::shared_ptr<Data::RawData> DataSyncRecord::toRawData() {
    return std::shared_ptr<Data::RawData>();
}

// Leaves the record untouched; a kind that overrides toRawData needs its own version of this to
// read the bytes back.
void DataSyncRecord::fromRawData(std::shared_ptr<Data::RawData>&) {}

// DataSyncStore's comparison rests on this. A new base field has to be added here and in copy,
// saveBase and loadBase together.
bool DataSyncRecord::operator==(const DataSyncRecord& other) const {
    return m_id == other.m_id && m_updatePeer == other.m_updatePeer &&
           m_updateVersion == other.m_updateVersion && m_createPeer == other.m_createPeer &&
           m_createVersion == other.m_createVersion && m_deleted == other.m_deleted &&
           m_renamed == other.m_renamed && m_renamedStr == other.m_renamedStr &&
           m_deferredDelete == other.m_deferredDelete;
}

// Do not use this on a record that a store holds: the store keeps its own copy of the id and
// version, and would go on searching by the old ones.
void DataSyncRecord::copy(const DataSyncRecord& other) {
    if (this == &other)
        return;
    m_id = other.m_id;
    m_updateVersion = other.m_updateVersion;
    m_updatePeer = other.m_updatePeer;
    m_createVersion = other.m_createVersion;
    m_createPeer = other.m_createPeer;
    m_deleted = other.m_deleted;
    m_renamed = other.m_renamed;
    m_renamedStr = other.m_renamedStr;
    m_deferredDelete = other.m_deferredDelete;
}

// The versions are written as 64-bit and the flags as 32-bit values, matching the getInt64 and
// getInt calls in loadBase.
void DataSyncRecord::saveBase(Data::VariantRow& row) const {
    row["BDR_ID"] = Data::VariantField(m_id.toString());
    row["BDR_UTS"] = Data::VariantField(static_cast<std::int64_t>(m_updateVersion));
    row["BDR_UPEER"] = Data::VariantField(m_updatePeer);
    row["BDR_CTS"] = Data::VariantField(static_cast<std::int64_t>(m_createVersion));
    row["BDR_CPEER"] = Data::VariantField(m_createPeer);
    row["BDR_DELETED"] = Data::VariantField(static_cast<std::int32_t>(m_deleted));
    row["BDR_RENAMED"] = Data::VariantField(static_cast<std::int32_t>(m_renamed));
    row["BDR_RENAMEDSTR"] = Data::VariantField(m_renamedStr);
    row["BDR_DEFERREDDELETE"] = Data::VariantField(static_cast<std::int32_t>(m_deferredDelete));
}

void DataSyncRecord::loadBase(Data::VariantRow& row) {
    try {
        // Read first, so a malformed id throws before any version, peer or flag has changed; the
        // catch below does not cover that exception.
        m_id.parse(row["BDR_ID"].getString());
        m_updateVersion = row["BDR_UTS"].getInt64();
        m_updatePeer = row["BDR_UPEER"].getString();
        m_createVersion = row["BDR_CTS"].getInt64();
        m_createPeer = row["BDR_CPEER"].getString();
        m_deleted = row["BDR_DELETED"].getInt();
        m_renamed = row["BDR_RENAMED"].getInt();
        m_renamedStr = row["BDR_RENAMEDSTR"].getString();
        m_deferredDelete = row["BDR_DEFERREDDELETE"].getInt();
    } catch (const Data::BadVariantRequest&) {
        // The caller gets no sign of the failure beyond this log line. If BDR_CTS fails, for
        // example, the id, update version and update peer are new while the create fields and
        // flags keep their old values.
        Poco::Logger::get("DataSyncRecord")
            .error("Caught BadVariantRequest Exception in " + std::string("loadBase"));
    }
}

DataSyncStrategy::~DataSyncStrategy() = default;

void LocalWinsSyncStrategy::resolveConflict(DataSyncRecord* local, DataSyncRecord*,
                                            DataSyncRecord*& winner) {
    winner = local;
}

void RemoteWinsSyncStrategy::resolveConflict(DataSyncRecord*, DataSyncRecord* remote,
                                             DataSyncRecord*& winner) {
    winner = remote;
}

void LatestWinsSyncStrategy::resolveConflict(DataSyncRecord* local, DataSyncRecord* remote,
                                             DataSyncRecord*& winner) {
    // With local 9 and remote 7 the local record wins; with 7 and 7 the comparison is false and
    // the remote one does.
    winner = local->getUpdateVersion() > remote->getUpdateVersion() ? local : remote;
}

// Since `winner` stays null, a single true conflict under this strategy makes applyDeltaRecordSet
// refuse the whole delta.
void DeferSyncStrategy::resolveConflict(DataSyncRecord*, DataSyncRecord*, DataSyncRecord*&) {}

CustomSyncStrategy::~CustomSyncStrategy() = default;

void CustomSyncStrategy::resolveConflict(DataSyncRecord* local, DataSyncRecord* remote,
                                         DataSyncRecord*& winner) {
    // Uses find because operator[] would insert false for an unknown id and so turn "undecided"
    // into "remote wins".
    auto it = m_choices.find(local->getId());
    if (it != m_choices.end())
        winner = it->second ? local : remote;
}

void CreatorWinsSyncStrategy::resolveConflict(DataSyncRecord* local, DataSyncRecord* remote,
                                              DataSyncRecord*& winner) {
    // For a record created by A, local changed by B and remote by A gives the remote one; changes
    // by B and C leave it undecided. If A made both changes, the local one wins because it is
    // tested first.
    if (local->getUpdatePeer() == local->getCreatePeer())
        winner = local;
    else if (remote->getUpdatePeer() == remote->getCreatePeer())
        winner = remote;
}

} // namespace DataSync
} // namespace Orvane
