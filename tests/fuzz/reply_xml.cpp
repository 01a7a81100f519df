// Server replies: the input is one reply body, parsed as every connector call
// parses it, with the record element a listing uses. Parse errors are the
// parser's documented exceptions; the records completed before them stay.
#include "FuzzSupport.h"

#include "CVConnectorXmlParser.h"
#include "CVDefs.h"

#include <Poco/Exception.h>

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
        Cirvault::parseReplyXml(handler, in);
    } catch (const Poco::Exception&) {
    }
    handler.printParsedData();
    for (const auto& record : handler.getParsedData())
        fuzzsupport::require(record != nullptr, "every parsed record exists");
    return 0;
}
