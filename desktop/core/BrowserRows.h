// How the remote file browser shows one listing record as a row of its file
// list: the picture of the name column, the sharing picture of the status
// column and the text of the date column. Needs no display.
#pragma once

#include "RecordList.h"

#include <string>

namespace Orvane {
namespace Sync {

// Pictures of the file list's image list, in the order the list holds them.
enum BrowserListImage {
    BROWSER_IMAGE_NONE = -1,
    BROWSER_IMAGE_FOLDER = 0,
    BROWSER_IMAGE_FILE = 1,
    BROWSER_IMAGE_DOCUMENT = 2,
    BROWSER_IMAGE_PRESENTATION = 3,
    BROWSER_IMAGE_PDF = 4,
    BROWSER_IMAGE_SPREADSHEET = 5,
    BROWSER_IMAGE_PICTURE = 6,
    BROWSER_IMAGE_PRIVATE = 7,
    BROWSER_IMAGE_PUBLIC = 8
};

// The picture of the name column: the folder for type "dir"; otherwise the
// first group of name endings found anywhere in the lower-cased name
// (documents, presentations, PDF, spreadsheets, pictures), else the plain file.
int browserNameImage(const std::string& type, const std::string& name);

// The picture of the status column for "isshared": public, private or none.
int browserShareImage(const std::string& isshared);

// The text of the date column: empty for an empty epoch; otherwise the epoch
// seconds read as the engine reads file times, shown in local time with the
// date-time pattern; the server's "modified" text when that conversion fails
// (a date the calendar cannot hold counts as a failure).
std::string browserModifiedText(const std::string& modifiedEpoch, const std::string& modified,
                                const std::string& pattern);

// A server name (or path) as the file list, the folder tree and the
// properties window show it: as it is, or, when it holds a control, layout
// or invisible format character, escaped as a whole (as the Activity page
// shows it), so that it can neither break the line nor read as another
// name. Only the text shown changes: every action goes by the real name.
std::string browserShownName(const std::string& name);

// One row of the file list; name is the shown name (browserShownName).
struct BrowserRow {
    std::string name;
    int nameImage = BROWSER_IMAGE_FILE;
    int shareImage = BROWSER_IMAGE_NONE;
    std::string modified;
    std::string size;
};

BrowserRow browserRowOf(const RecordMap& record, const std::string& pattern);

} // namespace Sync
} // namespace Orvane
