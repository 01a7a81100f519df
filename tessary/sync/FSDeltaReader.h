// Reading the records of a sync delta reply as they arrive, as the sync
// worker does: each record element becomes a sync record when it ends, so
// that the reply's field maps are not all held at once; only the maps of
// records refused or unsafe are kept, for the worker's reports once the
// reply is whole, and of those refused for their names only the naming
// fields of the first ones (Cirvault::SetAsideRecords). The records at and
// below an item named like the sync folder's marker keep no map at all:
// they are counted by that item (markerNamed). Nothing is logged or
// reported here.
#pragma once

#include "CVConnectorXmlParser.h"
#include "FSSyncRecord.h"

#include <Poco/UUID.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

// One record of a delta reply as it arrived: the sync record read from it
// (null when the record was refused), and its field map where the record
// was refused or its paths are unsafe (why in unsafe). refusedName: unsafe
// because it names its item, or a folder above it, by a name the sync
// folder does not take (refusedNameProblem); such an entry holds the naming
// fields kept of it and the sync record read from them (null when they do
// not make one).
struct DeltaEntry {
    FSSyncRecordPtr record;
    RecordPtr fields;
    std::string unsafe;
    bool refusedName = false;
};

// "" when the record's name and every component of its local path pass the
// scan's character rule (FSSkipRules::refusedNameCharacters), its local
// path its length rule (FSSkipRules::pathTooLong) and neither its name nor
// the name of a folder above it is the sync folder's marker
// (FSFolderMarker.h); otherwise why not. A name or path the scan never
// uploads is never brought down either: a record that fails is not
// fetched, written, renamed into or removed for.
std::string refusedNameProblem(const FSSyncRecord& record);

// The local path (relative to the sync root) of the item named like the
// sync folder's marker at or above the record, when that is what
// refusedNameProblem refuses it for and it has a local place of a length
// the sync takes; "" otherwise. The records of one such item are reported
// as one (DeltaReader::markerNamed).
std::string markerNamedItemOf(const FSSyncRecord& record);

// An item of the delta named like the sync folder's marker, with what the
// delta holds below it: all of it refused, reported once.
struct MarkerNamedItem {
    // Its path relative to the sync root, and on the server.
    std::string localPath;
    std::string serverPath;
    // The records of the delta at or below it (its own one, when it came,
    // included).
    std::size_t records = 0;
};

// The deleted records of a delta (in delta) that are the other half of a
// rename or move on the server into a name the sync folder does not take:
// the server sends such a change as the old item deleted and a new one
// made, and the new one is never brought down, so the old item must stay.
// A server rename keeps the item's id: a deletion pairs with a live record
// refused for its name (madeIds: their ids) by that id alone, never by
// size, time or names, which another item may share; a record without an
// id pairs with nothing. Everything deleted below a paired folder stays
// with it. Answers their indexes in delta, in order.
std::vector<std::size_t> renamedIntoRefusedNames(const std::vector<DataSync::DataSyncRecordPtr>& delta,
                                                 const std::set<Poco::UUID>& madeIds);

// A record count: decimal digits with "," allowed between them as
// thousands separator ("1,234" is 1234); surrounding blanks are ignored.
bool parseDeltaCount(const std::string& text, long long& out);

// Installs itself as the record sink of handler, which then keeps records
// holding characters XML cannot carry apart (getUnreadableRecords); the
// handler must not outlive it while parsing.
class DeltaReader {
public:
    // The place of the records: the settings' profile, the sync folder's
    // server path and the network and team folder names of the worker.
    DeltaReader(Cirvault::CVXmlHandler& handler, std::string profile, std::string folder, std::string networkFolder,
                std::string teamFolder, std::string teamAccount);
    DeltaReader(const DeltaReader&) = delete;
    DeltaReader& operator=(const DeltaReader&) = delete;

    // The records read so far, in reply order; of those refused for their
    // names, the ones kept within the bound.
    std::vector<DeltaEntry>& entries() { return m_entries; }
    // The records refused for their names: count() of them arrived, the
    // naming fields of the first ones are in entries().
    const Cirvault::SetAsideRecords& refusedNames() const { return m_refusedNames; }
    // The ids of every live record refused for its name, past the bound of
    // records kept too.
    const std::set<Poco::UUID>& refusedIds() const { return m_refusedIds; }
    // The items named like the sync folder's marker that records of the
    // reply lay at or below (markerNamedItemOf), in the order they first
    // came, the first ones within the bound of records set aside; their
    // records are not among entries().
    const std::vector<MarkerNamedItem>& markerNamed() const { return m_markerNamed; }
    // The records at or below such items past that bound, only counted.
    std::size_t markerNamedPast() const { return m_markerNamedPast; }

private:
    void take(RecordPtr fields);
    // Counts the record of fields (read into record) with the item at
    // itemPath, which it lies at or below.
    void countMarkerNamed(const std::string& itemPath, const FSSyncRecord& record, const Cirvault::RecordMap& fields);

    Cirvault::CVXmlHandler& m_handler;
    const std::string m_profile;
    const std::string m_folder;
    const std::string m_networkFolder;
    const std::string m_teamFolder;
    const std::string m_teamAccount;
    std::vector<DeltaEntry> m_entries;
    Cirvault::SetAsideRecords m_refusedNames;
    std::set<Poco::UUID> m_refusedIds;
    std::vector<MarkerNamedItem> m_markerNamed;
    // The index in m_markerNamed of each item's local path.
    std::map<std::string, std::size_t> m_markerNamedIndex;
    std::size_t m_markerNamedPast = 0;
};

} // namespace Sync
} // namespace Orvane
