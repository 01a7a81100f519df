/*
 * Produces the texts shown for one activity entry and finds the local path that a row opens.
 * details() joins the path and the message, each passed through shown(), and appends a fixed
 * explanation when the message carries one particular error code. The functions keep no state, so
 * they can be called in any order.
 */
#include "ActivityRowTexts.h"

#include "ConflictPaths.h"
#include "FSUtil.h"
#include "UtilEscape.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>

namespace Orvane {
namespace Sync {

// In Poco's patterns %m is the month and %M the minute, and %H counts hours from 00 to 23.
const char* const ActivityRowTexts::DEFAULT_DATE_FORMAT = "%Y-%m-%d %H:%M:%S";

namespace {

// The displayed code of the engine's bad-characters-in-file-name error.
const char* const BAD_CHARS_CODE = "ZELK-50021";

// Each element is one displayed line. The entry for 1) is two adjacent literals that the language
// joins, so the list has seven elements; a comma between them would split it into two lines.
const char* const BAD_CHARS_EXPLANATION[] = {
    "The following filenames will be ignored by Sync: ",
    "1) Names starting with ~, or those containing .., <, >, :, , / , \\, | , ? , *, \\r, \\n, .tmp, .lnk, "
    "Conflict_, .DS_Store, part, .tmp.part",
    "2) File names that have spaces in front or back ",
    "3) Files such as orvane.db, thumbs.db, desktop.ini, sync.ico, .cache",
    "4) File names that are greater than 255 characters",
    "5) File names and file extensions which are restricted by the server admin",
    "6) Files that are in use",
};

} // namespace

std::string ActivityRowTexts::whatText(int type) {
    switch (type) {
    case FSActivity::TYPE_UPLOAD:
        return "Upload";
    case FSActivity::TYPE_CONFLICT:
        return "Conflict";
    case FSActivity::TYPE_DELETE:
        return "Delete";
    // Both error types share one text, so the row alone does not tell a failed upload from another
    // error.
    case FSActivity::TYPE_ERROR:
    case FSActivity::TYPE_UPLOAD_ERROR:
        return "Error";
    case FSActivity::TYPE_SKIPPED:
        return "Skipped";
    case FSActivity::TYPE_SKIPPED_NETWORK:
        return "Skipped (Network folders)";
    case FSActivity::TYPE_SKIPPED_BACKUP:
        return "Skipped (Backup folders)";
    case FSActivity::TYPE_SKIPPED_ROOT:
        return "Skipped (Root folder)";
    default:
        return "Download";
    }
}

std::string ActivityRowTexts::whenText(const Poco::DateTime& utc, const std::string& format) {
    // Building the local time from a UTC value applies the system's time zone offset, so the same
    // entry reads differently on machines in different zones.
    const Poco::LocalDateTime local(utc);
    return Poco::DateTimeFormatter::format(local, format.empty() ? DEFAULT_DATE_FORMAT : format);
}

std::string ActivityRowTexts::shown(const std::string& text) {
    return Util::holdsControls(text) ? Util::escapeControls(text) : text;
}

std::string ActivityRowTexts::details(const FSActivity& activity) {
    std::string text = "Path: " + shown(activity.getFullPath()) + "\r\nMessage: " + shown(activity.getMessage());
    // Searches the message as stored, not its escaped form, so escaping cannot hide the code.
    if (activity.getMessage().find(BAD_CHARS_CODE) != std::string::npos) {
        text += "\r\n";
        const std::size_t lines = sizeof(BAD_CHARS_EXPLANATION) / sizeof(BAD_CHARS_EXPLANATION[0]);
        for (std::size_t i = 0; i < lines; ++i) {
            text += BAD_CHARS_EXPLANATION[i];
            // Line breaks go only between lines: seven lines get six breaks, and the text does not
            // end in an empty line.
            if (i + 1 < lines)
                text += "\r\n";
        }
    }
    return text;
}

// Any exception from the prefixing or the lookup ends here, so a caller gets a path back even when
// the disk cannot be queried.
std::string getRealPathM(const std::string& path, const std::string& syncFolder) {
    try {
        return getRealPath(getLongPrefix(path), syncFolder);
    } catch (...) {
        // A failed test counts as "does not exist".
        return path;
    }
}

} // namespace Sync
} // namespace Orvane
