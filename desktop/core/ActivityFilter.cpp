/*
 * Maps the position of a filter choice to its text, its query type and its ignored-count line.
 * entryText() and queryType() read one table through the same range check, while ignoredLine()
 * compares the position directly and needs no table.
 */
#include "ActivityFilter.h"

#include "UtilText.h"

namespace Orvane {
namespace Sync {

namespace {

struct FilterEntry {
    const char* text;
    int queryType;
};

// Indexed by ActivityFilter::Entry, so the rows must stay in the enum's order. The first three
// query types equal ActivityLog's QUERY_ALL, QUERY_ERRORS and QUERY_SKIPPED.
const FilterEntry ENTRIES[ActivityFilter::COUNT] = {
    {"All", -3},
    {"Errors", -2},
    {"Skipped (All)", -4},
    {"Skipped (My Files)", 7},
    {"Skipped (Network folders)", 8},
    {"Skipped (Backup folders)", 9},
    {"Skipped (Root folder)", 10},
};

bool inRange(int entry) { return entry >= 0 && entry < ActivityFilter::COUNT; }

} // namespace

std::string ActivityFilter::entryText(int entry) { return inRange(entry) ? ENTRIES[entry].text : std::string(); }

// A list without a selection usually reports -1, which fails the range check and gives 0.
int ActivityFilter::queryType(int entry) { return inRange(entry) ? ENTRIES[entry].queryType : 0; }

std::string ActivityFilter::ignoredLine(int entry, std::uint64_t ignoredFiles, std::uint64_t ignoredBytes,
                                        std::uint64_t rootItems) {
    if (entry == SKIPPED_MY_FILES)
        return std::to_string(ignoredFiles) + " files (incl. system files) ignored (" +
               Orvane::Util::readableFileSize(static_cast<std::int64_t>(ignoredBytes), 2) + ")";
    if (entry == SKIPPED_ROOT)
        return std::to_string(rootItems) + " files/folders ignored";
    return std::string();
}

} // namespace Sync
} // namespace Orvane
