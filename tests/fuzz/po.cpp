// Translation catalogues: the input is the text of one ".po" member as the
// translation manager reads it out of its archive. The reader takes any text;
// every entry it keeps must be found again by its key.
#include "FuzzSupport.h"

#include "CVTranslations.h"

#include <sstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Cirvault::PoLoader catalogue;
    fuzzsupport::require(catalogue.load(in) && catalogue.isLoaded, "a catalogue always loads");
    fuzzsupport::require(catalogue.entryCount >= catalogue.entries.size(), "every entry was counted");
    for (const auto& entry : catalogue.entries) {
        fuzzsupport::require(!entry.first.empty() && !entry.second.empty(), "kept entries have key and text");
        fuzzsupport::require(catalogue.getTranslation(entry.first) == entry.second, "an entry is found by its key");
    }
    (void)catalogue.getTranslationXML();
    return 0;
}
