// Version vector of the record-sync framework: per peer name, the update
// version of the latest change of that peer the holder has taken in.
//
// The text form ("name,version;" per entry in name order) is stored per sync
// folder and exchanged with the server, so it is produced and parsed exactly.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace Orvane {
namespace DataSync {

// One entry of the difference between two status sets: the records of peer
// `name` whose update version lies in (fromVersion, toVersion].
struct DataSyncStatusDelta {
    std::string name;
    std::int64_t fromVersion = 0;
    std::int64_t toVersion = 0;

    DataSyncStatusDelta() = default;
    DataSyncStatusDelta(const std::string& n, std::int64_t from, std::int64_t to)
        : name(n), fromVersion(from), toVersion(to) {}
    bool operator==(const DataSyncStatusDelta& o) const {
        return name == o.name && fromVersion == o.fromVersion && toVersion == o.toVersion;
    }
};

typedef std::list<DataSyncStatusDelta> DataSyncStatusDeltaList;

class DataSyncStatusSet {
public:
    // Ticks of 100 ns between 1582-10-15 and 1970-01-01 (UUID epoch offset).
    static constexpr std::int64_t UUID_EPOCH_OFFSET = 122192928000000000LL;

    DataSyncStatusSet() = default;
    // Parses the text form; throws boost::bad_lexical_cast on a bad version.
    explicit DataSyncStatusSet(const std::string& text);

    // Adds the entries parsed from the text form. Pieces are split at ';'
    // (empty pieces dropped, pieces trimmed), then at ',' into name and
    // version; further parts are ignored and the first entry of a name wins.
    // A version that is not an optional sign followed by decimal digits that
    // fit in 64 bits, or a piece without ',', throws boost::bad_lexical_cast;
    // entries added before the failing piece stay in this set.
    void init(const std::string& text);

    std::string toString() const;

    // Version stored for the name, or -1 when the name is absent.
    std::int64_t getVersion(const std::string& name) const;

    // The next stamp for the peer: the current time in UUID-epoch ticks, or
    // the stored version + 1 when that is not below the clock. Strictly above
    // the stored version (saturating at the largest 64-bit value).
    std::int64_t getNextVersion(const std::string& name) const;

    // Stores the version for the name, replacing (also lowering) a stored one.
    void updateStatusSet(const std::string& name, std::int64_t version);
    // Merges another set: per name the larger version.
    void updateStatusSet(const DataSyncStatusSet& other);

    // What `other` has not seen of this set, in name order.
    DataSyncStatusDeltaList getDelta(const DataSyncStatusSet& other) const;

    const std::map<std::string, std::int64_t>& entries() const { return m_versions; }
    bool empty() const { return m_versions.empty(); }

    bool operator==(const DataSyncStatusSet& other) const;
    bool operator!=(const DataSyncStatusSet& other) const { return !(*this == other); }

    // Current time in UUID-epoch ticks of 100 ns.
    static std::int64_t currentTicks();

private:
    std::map<std::string, std::int64_t> m_versions;
};

} // namespace DataSync
} // namespace Orvane
