// Status-set text as stored per sync folder and sent by the server: the input
// is split at its first zero byte into two texts, each parsed as a status set.
// A parsed set must read back unchanged from its own text form, a set merged
// with another must have seen all of it, and the next version of every peer
// must lie above the stored one.
#include "FuzzSupport.h"

#include "DataSyncStatusSet.h"

#include <boost/lexical_cast.hpp>

#include <cstdint>
#include <string>

using Orvane::DataSync::DataSyncStatusSet;

namespace {

// The set parsed from the text; false when the text is refused as documented.
bool parse(const std::string& text, DataSyncStatusSet& set) {
    try {
        set.init(text);
        return true;
    } catch (const boost::bad_lexical_cast&) {
        return false;
    }
}

void checkTextForm(const DataSyncStatusSet& set) {
    DataSyncStatusSet again;
    fuzzsupport::require(parse(set.toString(), again), "the text form of a set parses");
    fuzzsupport::require(again.entries() == set.entries(), "the text form of a set reads back unchanged");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string::size_type split = input.find('\0');
    const std::string firstText = input.substr(0, split);
    const std::string secondText = split == std::string::npos ? std::string() : input.substr(split + 1);

    DataSyncStatusSet first;
    DataSyncStatusSet second;
    const bool firstOk = parse(firstText, first);
    const bool secondOk = parse(secondText, second);
    if (firstOk)
        checkTextForm(first);
    if (secondOk)
        checkTextForm(second);
    if (!firstOk || !secondOk)
        return 0;

    DataSyncStatusSet merged = first;
    merged.updateStatusSet(second);
    fuzzsupport::require(second.getDelta(merged).empty(), "a merged set has seen the other set");
    for (const auto& entry : merged.entries()) {
        const std::int64_t next = merged.getNextVersion(entry.first);
        fuzzsupport::require(next > entry.second || entry.second == INT64_MAX,
                             "the next version lies above the stored one");
    }
    return 0;
}
