// Sync deltas: the input is a delta reply body. Its "record" elements are
// read into sync records as the sync worker reads them, and its meta status
// sets are parsed. Reading a record never throws; a record it accepts must
// name one path component and map to a local path inside the sync folder.
#include "FuzzSupport.h"

#include "CVConnectorXmlParser.h"
#include "CVDefs.h"
#include "DataSyncStatusSet.h"
#include "FSSyncRecord.h"

#include <Poco/Exception.h>

#include <boost/lexical_cast.hpp>

#include <sstream>
#include <string>

using Orvane::Sync::FSSyncRecord;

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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Cirvault::CVXmlHandler handler(Cirvault::SYNC_RECORD);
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
    for (const auto& fields : handler.getParsedData()) {
        FSSyncRecord record;
        if (!record.fromSAXRecord(PROFILE, SYNC_FOLDER, fields, NETWORK, TEAM, ACCOUNT))
            continue;
        fuzzsupport::require(record.getName() != "." && record.getName() != ".." &&
                                 record.getName().find('/') == std::string::npos,
                             "an accepted name is one path component");
        if (record.getFlags() != "SKIP")
            fuzzsupport::require(staysInside(record.getLocalFullPath()),
                                 "an accepted record maps inside the sync folder");
    }
    return 0;
}
