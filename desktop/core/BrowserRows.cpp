/*
 * Turns a listing record into the texts and picture numbers of one row, with browserRowOf calling
 * a helper for each column that needs converting. The size is passed on as the server gave it. A
 * date that can't be converted falls back to the server's own text, so a bad value never costs the
 * row.
 */
#include "BrowserRows.h"

#include "AttributeManager.h"
#include "DesktopStrings.h"
#include "UtilEscape.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>

#include <ctime>

#include <vector>

namespace Orvane {
namespace Sync {

int browserNameImage(const std::string& type, const std::string& name) {
    if (type == "dir")
        return BROWSER_IMAGE_FOLDER;
    struct Group {
        std::vector<const char*> endings;
        int image;
    };
    // The order of the groups decides when a name holds several endings: "a.pdf.xls" gets the PDF
    // picture because that group is tried before the spreadsheets.
    static const std::vector<Group> groups = {
        {{".doc", ".docx"}, BROWSER_IMAGE_DOCUMENT},
        {{".ppt", ".pptx"}, BROWSER_IMAGE_PRESENTATION},
        {{".pdf"}, BROWSER_IMAGE_PDF},
        {{".xls", ".xlsx", ".csv"}, BROWSER_IMAGE_SPREADSHEET},
        {{".jpg", ".png", ".jpeg", ".cr2", ".bmp", ".tif", ".gif"}, BROWSER_IMAGE_PICTURE},
    };
    // The endings above are in lower case, so "A.PDF" matches only after this.
    const std::string lower = asciiLower(name);
    for (const Group& group : groups) {
        for (const char* ending : group.endings) {
            if (lower.find(ending) != std::string::npos)
                return group.image;
        }
    }
    return BROWSER_IMAGE_FILE;
}

int browserShareImage(const std::string& isshared) {
    if (isshared == "public")
        return BROWSER_IMAGE_PUBLIC;
    if (isshared == "private")
        return BROWSER_IMAGE_PRIVATE;
    return BROWSER_IMAGE_NONE;
}

std::string browserModifiedText(const std::string& modifiedEpoch, const std::string& modified,
                                const std::string& pattern) {
    if (modifiedEpoch.empty())
        return std::string();
    try {
        const std::time_t seconds = AttributeManager::getUTCTimeStampFromEpochStr(modifiedEpoch).epochTime();
        // Local time with the offset valid at that date (daylight saving and
        // past changes of the zone included).
        std::tm local{};
        // localtime_r gives null when the year doesn't fit its field; the exception leads to the
        // fallback below.
        if (::localtime_r(&seconds, &local) == nullptr)
            throw Poco::SystemException("no local time for the date");
        // A far-off epoch gives a year the calendar (and the formatter's
        // month and day names) cannot hold: a failed conversion.
        const int year = local.tm_year + 1900;
        const int month = local.tm_mon + 1;
        // Checked before the DateTime is built, because its constructor expects a valid date.
        if (!Poco::DateTime::isValid(year, month, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec))
            throw Poco::RangeException("date outside the calendar");
        const Poco::DateTime shown(year, month, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        // shown holds the local clock time as if it were UTC, so its distance from the real
        // seconds is the zone offset. At two hours ahead of UTC, 12:00 UTC is held as 14:00 and
        // the offset is 7200. The formatter needs it for patterns that print the zone.
        const int offset = static_cast<int>(shown.timestamp().epochTime() - seconds);
        return Poco::DateTimeFormatter::format(shown, pattern, offset);
    } catch (...) {
        // Reached by every failure above, an epoch text that can't be read included.
        return modified;
    }
}

std::string browserShownName(const std::string& name) {
    return Orvane::Util::holdsControls(name) ? Orvane::Util::escapeControls(name) : name;
}

BrowserRow browserRowOf(const RecordMap& record, const std::string& pattern) {
    BrowserRow row;
    const std::string name = record.get("name");
    row.name = browserShownName(name);
    // The picture is chosen by the real name, since the escaped one may read differently.
    row.nameImage = browserNameImage(record.get("type"), name);
    row.shareImage = browserShareImage(record.get("isshared"));
    row.modified = browserModifiedText(record.get("modifiedepoch"), record.get("modified"), pattern);
    row.size = record.get("size");
    return row;
}

} // namespace Sync
} // namespace Orvane
