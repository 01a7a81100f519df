// Reading the records of a sync delta reply as they arrive, as the sync
// worker does: each record element becomes a sync record when it ends, so
// that the reply's field maps are not all held at once; only the maps of
// records refused or unsafe are kept, for the worker's reports once the
// reply is whole, and of those refused for their names only the naming
// fields of the first ones (Cirvault::SetAsideRecords). Nothing is logged or
// reported here.
#pragma once

#include "CVConnectorXmlParser.h"
#include "FSSyncRecord.h"

#include <Poco/UUID.h>

#include <cstddef>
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
// path its length rule (FSSkipRules::pathTooLong) and the name is not the
// sync folder's marker (FSFolderMarker.h); otherwise why not. A
// name or path the scan never uploads is never brought down either: a
// record that fails is not fetched, written, renamed into or removed for.
std::string refusedNameProblem(const FSSyncRecord& record);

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

private:
    void take(RecordPtr fields);

    Cirvault::CVXmlHandler& m_handler;
    const std::string m_profile;
    const std::string m_folder;
    const std::string m_networkFolder;
    const std::string m_teamFolder;
    const std::string m_teamAccount;
    std::vector<DeltaEntry> m_entries;
    Cirvault::SetAsideRecords m_refusedNames;
    std::set<Poco::UUID> m_refusedIds;
};

} // namespace Sync
} // namespace Orvane
