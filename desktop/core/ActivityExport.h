// The Activity page's export: one comma-separated line per listed row with
// its local time, type number, path and message, no header. Every field is
// quoted (a quote inside doubled), so commas in dates and messages stay
// inside their field; a field that a spreadsheet would take for a formula
// (beginning with "=", "+", "-" or "@") gets a leading "'".
#pragma once

#include "FSActivity.h"

#include <string>

namespace Orvane {
namespace Sync {

class ActivityExport {
public:
    // One field, guarded and quoted.
    static std::string field(const std::string& text);
    // One line, ending in "\n"; the time as the list shows it.
    static std::string line(const FSActivity& activity, const std::string& dateFormat);
    // Writes the rows to the file, replacing its content; false when the
    // file cannot be opened or written.
    static bool write(const std::string& path, const FSActivityList& rows, const std::string& dateFormat);
};

} // namespace Sync
} // namespace Orvane
