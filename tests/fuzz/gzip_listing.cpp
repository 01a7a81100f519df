// Compressed folder listings: the input is a gzip reply body, inflated on the
// way into the reply parser as the listing call reads it. Corrupt compressed
// data and malformed XML end in Poco's exceptions.
#include "FuzzSupport.h"

#include "CVConnectorXmlParser.h"
#include "CVDefs.h"

#include <Poco/Exception.h>
#include <Poco/InflatingStream.h>

#include <sstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Cirvault::CVXmlHandler handler(Cirvault::ENTRY_RECORD);
    try {
        Poco::InflatingInputStream inflated(in, Poco::InflatingStreamBuf::STREAM_GZIP);
        Cirvault::parseReplyXml(handler, inflated);
    } catch (const Poco::Exception&) {
    }
    handler.printParsedData();
    return 0;
}
