// Unit of data of the record-sync framework: the polymorphic base record with
// its identity and version bookkeeping, and the conflict strategies that
// decide which of two concurrently changed copies of a record wins.
//
// Records are always held through shared pointers; one object may sit in a
// store's maps, its dirty set, a delta list and a caller's list at once.
#pragma once

#include <Poco/UUID.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace Orvane {
namespace Data {
class RawData;
class VariantRow;
} // namespace Data

namespace DataSync {

class DataSyncStrategy;

class DataSyncRecord {
public:
    DataSyncRecord();
    explicit DataSyncRecord(const Poco::UUID& id);
    DataSyncRecord(const Poco::UUID& id, std::int64_t updateVersion, const std::string& updatePeer,
                   std::int64_t createVersion, const std::string& createPeer, std::int32_t deleted,
                   std::int32_t renamed, const std::string& renamedStr, std::int32_t deferredDelete);
    virtual ~DataSyncRecord();

    // A strategy of this record kind that decides its conflicts; empty means
    // the strategy passed by the caller decides.
    virtual std::shared_ptr<DataSyncStrategy> getConflictResolutionStrategy();
    // Conflict-marker hook: true when no strategy could decide a conflict of
    // this local record, false when the record is about to be stored or kept.
    virtual void isConflict(bool conflict);
    // Byte form of the record; the base has none.
    virtual std::shared_ptr<Data::RawData> toRawData();
    virtual void fromRawData(std::shared_ptr<Data::RawData>& data);

    // All nine base fields equal; fields of derived kinds are not looked at.
    bool operator==(const DataSyncRecord& other) const;
    bool operator!=(const DataSyncRecord& other) const { return !(*this == other); }

    // Assigns the nine base fields; derived fields stay as they are.
    void copy(const DataSyncRecord& other);

    // Writes the base fields into the row under the "BDR_" keys.
    void saveBase(Data::VariantRow& row) const;
    // Reads the base fields back; a missing or mistyped field stops loading
    // with an error log line (earlier fields keep their new values). A
    // "BDR_ID" text that is no UUID throws Poco::SyntaxException.
    void loadBase(Data::VariantRow& row);

    const Poco::UUID& getId() const { return m_id; }
    void setId(const Poco::UUID& id) { m_id = id; }
    std::int64_t getUpdateVersion() const { return m_updateVersion; }
    void setUpdateVersion(std::int64_t v) { m_updateVersion = v; }
    const std::string& getUpdatePeer() const { return m_updatePeer; }
    void setUpdatePeer(const std::string& p) { m_updatePeer = p; }
    std::int64_t getCreateVersion() const { return m_createVersion; }
    void setCreateVersion(std::int64_t v) { m_createVersion = v; }
    const std::string& getCreatePeer() const { return m_createPeer; }
    void setCreatePeer(const std::string& p) { m_createPeer = p; }
    // 1 = tombstone, 0 = live.
    std::int32_t getDeleted() const { return m_deleted; }
    void setDeleted(std::int32_t d) { m_deleted = d; }
    bool isDeleted() const { return m_deleted == 1; }
    std::int32_t getRenamed() const { return m_renamed; }
    void setRenamed(std::int32_t r) { m_renamed = r; }
    const std::string& getRenamedStr() const { return m_renamedStr; }
    void setRenamedStr(const std::string& s) { m_renamedStr = s; }
    // Non-zero: a deletion that is still pending.
    std::int32_t getDeferredDelete() const { return m_deferredDelete; }
    void setDeferredDelete(std::int32_t d) { m_deferredDelete = d; }

protected:
    Poco::UUID m_id;
    std::int64_t m_updateVersion = 0;
    std::string m_updatePeer;
    std::int64_t m_createVersion = 0;
    std::string m_createPeer;
    std::int32_t m_deleted = 0;
    std::int32_t m_renamed = 0;
    std::string m_renamedStr;
    std::int32_t m_deferredDelete = 0;
};

typedef std::shared_ptr<DataSyncRecord> DataSyncRecordPtr;
typedef std::list<DataSyncRecordPtr> DataSyncRecordList;

// Decides which of a local and a remote copy of a record wins. The caller
// sets `winner` to null; a strategy that decides sets it to one of the two,
// leaving it null means undecided.
class DataSyncStrategy {
public:
    virtual ~DataSyncStrategy();
    virtual void resolveConflict(DataSyncRecord* local, DataSyncRecord* remote,
                                 DataSyncRecord*& winner) = 0;
};

// The local record always wins.
class LocalWinsSyncStrategy : public DataSyncStrategy {
public:
    void resolveConflict(DataSyncRecord* local, DataSyncRecord* remote,
                         DataSyncRecord*& winner) override;
};

// The remote record always wins.
class RemoteWinsSyncStrategy : public DataSyncStrategy {
public:
    void resolveConflict(DataSyncRecord* local, DataSyncRecord* remote,
                         DataSyncRecord*& winner) override;
};

// The higher update version wins; a tie goes to the remote record.
class LatestWinsSyncStrategy : public DataSyncStrategy {
public:
    void resolveConflict(DataSyncRecord* local, DataSyncRecord* remote,
                         DataSyncRecord*& winner) override;
};

// Never decides: every conflict is left to the caller.
class DeferSyncStrategy : public DataSyncStrategy {
public:
    void resolveConflict(DataSyncRecord* local, DataSyncRecord* remote,
                         DataSyncRecord*& winner) override;
};

// Decides by a choice table keyed by the local record's id: true = local
// wins, false = remote wins, no entry = undecided.
class CustomSyncStrategy : public DataSyncStrategy {
public:
    ~CustomSyncStrategy() override;
    void resolveConflict(DataSyncRecord* local, DataSyncRecord* remote,
                         DataSyncRecord*& winner) override;

    void setChoice(const Poco::UUID& id, bool localWins) { m_choices[id] = localWins; }
    void removeChoice(const Poco::UUID& id) { m_choices.erase(id); }
    void clearChoices() { m_choices.clear(); }

private:
    std::map<Poco::UUID, bool> m_choices;
};

// The side whose last change came from the record's creator wins, the local
// side first; otherwise undecided.
class CreatorWinsSyncStrategy : public DataSyncStrategy {
public:
    void resolveConflict(DataSyncRecord* local, DataSyncRecord* remote,
                         DataSyncRecord*& winner) override;
};

} // namespace DataSync
} // namespace Orvane
