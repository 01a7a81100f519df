// What the Activity page shows of one entry: the "What" text of its type,
// its time in local time, the details pane's text, and the local path a
// row opens.
#pragma once

#include "FSActivity.h"

#include <string>

namespace Orvane {
namespace Sync {

class ActivityRowTexts {
public:
    // The format used while the engine has none yet (the server has not
    // been reached since start).
    static const char* const DEFAULT_DATE_FORMAT;

    // The "What" text of a type (English, the translation key); "Download"
    // for a type outside the table.
    static std::string whatText(int type);
    // The UTC time in local time, formatted with the engine's date-time
    // format, or with DEFAULT_DATE_FORMAT when that is empty.
    static std::string whenText(const Poco::DateTime& utc, const std::string& format);
    // An entry's path, name or message as a row shows it: as it is, or,
    // when it holds a control, layout or invisible format character (a name
    // the sync refused, say), escaped as a whole, so that it can neither
    // break the row nor read as another name.
    static std::string shown(const std::string& text);
    // "Path: ", the path, CR LF, "Message: ", the message (both as shown);
    // a message with the bad-characters code adds the list of names sync
    // ignores.
    static std::string details(const FSActivity& activity);
};

// The local path of a row: the path when something exists there, else the
// path under the sync folder when something exists there (rows of the
// offline log carry paths relative to the sync folder), else the path
// unchanged.
std::string getRealPathM(const std::string& path, const std::string& syncFolder);

} // namespace Sync
} // namespace Orvane
