// Sync deltas: the input is a delta reply body. Its "record" elements are
// read into sync records twice: from the handler's parsed data, and as the
// sync worker reads them, each handed to its record sink as it ends
// (DeltaReader); its meta status sets are parsed. Each record element is
// handed over once, a nested one too. Reading a record never
// throws; a record either way accepts must name one path component and map
// to a local path inside the sync folder, and both ways see the same
// records in the same order and accept the same ones.
#include "FuzzSupport.h"

#include "CVConnectorXmlParser.h"
#include "CVDefs.h"
#include "DataSyncStatusSet.h"
#include "FSDeltaReader.h"
#include "FSEvents.h"
#include "FSSyncRecord.h"

#include <Poco/Exception.h>

#include <boost/lexical_cast.hpp>

#include <set>
#include <sstream>
#include <vector>
#include <string>

using Orvane::Sync::FSSyncRecord;

// The delta reader's name rule brings in code that may post events; a fuzz
// program has no front end.
namespace Orvane {
namespace Sync {
void uiPostEvent(uiEventType, const std::string&, int, bool) {}
} // namespace Sync
} // namespace Orvane

namespace {

const std::string PROFILE = "user7";
const std::string SYNC_FOLDER = "/user7";
const std::string NETWORK = "Network Folders";
const std::string TEAM = "Team Folders";
const std::string ACCOUNT = "tfacct";

// Relative, without empty, "." or ".." components and without zero bytes.
bool staysInside(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos)
        return false;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string piece = path.substr(start, end - start);
        if (piece.empty() || piece == "." || piece == "..")
            return false;
        start = end + 1;
    }
    return true;
}

void parseStatus(const std::string& text) {
    try {
        Orvane::DataSync::DataSyncStatusSet set(text);
    } catch (const boost::bad_lexical_cast&) {
    }
}

void checkAccepted(const FSSyncRecord& record) {
    fuzzsupport::require(record.getName() != "." && record.getName() != ".." &&
                             record.getName().find('/') == std::string::npos,
                         "an accepted name is one path component");
    if (record.getFlags() != "SKIP")
        fuzzsupport::require(staysInside(record.getLocalFullPath()), "an accepted record maps inside the sync folder");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    Cirvault::CVXmlHandler handler(Cirvault::SYNC_RECORD);
    handler.keepUnreadableApart(true);
    try {
        Cirvault::parseReplyXml(handler, in);
    } catch (const Poco::Exception&) {
        // The records completed before the error are still read below.
    }

    for (const auto& meta : handler.getMetaData()) {
        parseStatus(meta->get("localstatus"));
        parseStatus(meta->get("remotestatus"));
        parseStatus(meta->get("remotefullstatusset"));
    }
    // Each record element is handed over once: no map comes twice.
    const RecordList parsed = handler.getParsedData();
    std::set<const RecordMap*> seen;
    for (const auto& fields : parsed)
        fuzzsupport::require(seen.insert(fields.get()).second, "a record is handed over once");
    std::vector<bool> accepted;
    for (const auto& fields : parsed) {
        FSSyncRecord record;
        accepted.push_back(record.fromSAXRecord(PROFILE, SYNC_FOLDER, fields, NETWORK, TEAM, ACCOUNT));
        if (accepted.back())
            checkAccepted(record);
    }

    // The worker's way: records through the sink as they end.
    std::istringstream again(text);
    Cirvault::CVXmlHandler sinkHandler(Cirvault::SYNC_RECORD);
    Orvane::Sync::DeltaReader reader(sinkHandler, PROFILE, SYNC_FOLDER, NETWORK, TEAM, ACCOUNT);
    try {
        Cirvault::parseReplyXml(sinkHandler, again);
    } catch (const Poco::Exception&) {
    }
    fuzzsupport::require(sinkHandler.getParsedData().empty(), "with a sink the handler keeps no record");
    fuzzsupport::require(reader.entries().size() == accepted.size(), "the sink sees the records the list holds");
    fuzzsupport::require(sinkHandler.getUnreadableRecords().size() == handler.getUnreadableRecords().size(),
                         "both ways set aside the same unreadable records");
    for (std::size_t i = 0; i < reader.entries().size() && i < accepted.size(); ++i) {
        const Orvane::Sync::DeltaEntry& entry = reader.entries()[i];
        fuzzsupport::require((entry.record != nullptr) == accepted[i], "both ways accept the same records");
        fuzzsupport::require(entry.record || entry.fields, "a refused record keeps its fields for the report");
        if (entry.record && entry.unsafe.empty())
            checkAccepted(*entry.record);
    }
    return 0;
}
