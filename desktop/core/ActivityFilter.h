// The Activity page's filter choice: its seven entries, the query type each
// asks both databases for, and the ignored-count line two of them show.
#pragma once

#include <cstdint>
#include <string>

namespace Orvane {
namespace Sync {

class ActivityFilter {
public:
    enum Entry {
        ALL = 0,
        ERRORS = 1,
        SKIPPED_ALL = 2,
        SKIPPED_MY_FILES = 3,
        SKIPPED_NETWORK = 4,
        SKIPPED_BACKUP = 5,
        SKIPPED_ROOT = 6,
        COUNT = 7
    };

    // The entry's text (English, the translation key); empty out of range.
    static std::string entryText(int entry);
    // The query type of activityCollectionGet for the entry; 0 for any
    // other value (for example no selection).
    static int queryType(int entry);
    // The ignored-count line: shown for "Skipped (My Files)" with the last
    // scan's ignored files and their size, and for "Skipped (Root folder)"
    // with the items at the sync folder's top; empty (hidden) otherwise.
    static std::string ignoredLine(int entry, std::uint64_t ignoredFiles, std::uint64_t ignoredBytes,
                                   std::uint64_t rootItems);
};

} // namespace Sync
} // namespace Orvane
