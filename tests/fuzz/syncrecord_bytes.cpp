// Sync records as the sync database stores them: the input is a record's
// byte form. Reading refuses a form without the record's own entries
// (BadVariantRequest) or with an id that is no UUID (Poco::SyntaxException);
// a record that was read must come out the same when written and read again.
#include "FuzzSupport.h"

#include "FSSyncRecord.h"
#include "RawData.h"

#include <Poco/Exception.h>

#include <memory>
#include <string>

using Orvane::Data::RawData;
using Orvane::Sync::FSSyncRecord;

namespace {

std::string bytesOf(FSSyncRecord& record) {
    std::shared_ptr<RawData> data = record.toRawData();
    fuzzsupport::require(data && data->getRemainingBytes() == 0, "the byte form fills its buffer");
    return std::string(reinterpret_cast<const char*>(data->getRawData()), data->getTotalBytes());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<RawData>(data, size, true);
    FSSyncRecord record;
    try {
        record.fromRawData(bytes);
    } catch (const Orvane::Data::BadVariantRequest&) {
        return 0;
    } catch (const Poco::SyntaxException&) {
        return 0;
    }

    const std::string first = bytesOf(record);
    auto again = std::make_shared<RawData>(reinterpret_cast<const unsigned char*>(first.data()), first.size(), true);
    FSSyncRecord reread;
    reread.fromRawData(again);
    fuzzsupport::require(reread == record, "the base fields read back unchanged");
    fuzzsupport::require(bytesOf(reread) == first, "a written record reads back unchanged");
    return 0;
}
