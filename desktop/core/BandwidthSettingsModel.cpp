/*
 * Converts stored bandwidth limits into what the dialog shows, and the dialog's inputs back into
 * values to store. load() fills the view, with defaults where a stored time is unusable;
 * checkSave() validates the inputs and fills in the values only when nothing is refused.
 * settingValues() gives those values their configuration keys, which changedWhileOpenText() uses
 * to compare the loaded state with the stored one. The day list and its reverse lookup share one
 * key table, so positions must stay aligned across the functions.
 */
#include "BandwidthSettingsModel.h"

#include "DesktopTranslations.h"

#include <cstdlib>

namespace Orvane {
namespace Sync {

namespace {

const char* const DAY_KEYS[BandwidthSettingsModel::DAY_ITEMS] = {
    "Every day",      "Every Monday", "Every Tuesday",  "Every Wednesday",
    "Every Thursday", "Every Friday", "Every Saturday", "Every Sunday"};

// A field of digits only, as a number; -1 otherwise.
int field(const std::string& text) {
    // Four digits at most keeps atoi far from overflow. The -1 for a bad field then fails the
    // range checks in readTimeOfDay().
    if (text.empty() || text.size() > 4)
        return -1;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
    }
    return std::atoi(text.c_str());
}

// A stored "%H:%M:%S" time as a valid time of day; false otherwise.
bool readTimeOfDay(const std::string& text, ScheduleTime& out) {
    const std::vector<std::string> parts = splitKeepEmpty(text, ':');
    if (parts.size() < 3)
        return false;
    const int h = field(parts[0]);
    const int m = field(parts[1]);
    const int s = field(parts[2]);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return false;
    // Written only after all three fields have passed, so a bad text such as "25:00:00" leaves the
    // caller's default time whole.
    out.hour = h;
    out.minute = m;
    out.second = s;
    return true;
}

} // namespace

std::vector<std::string> BandwidthSettingsModel::dayItems() {
    std::vector<std::string> items;
    for (const char* key : DAY_KEYS)
        items.push_back(desktopTranslate(key));
    return items;
}

BandwidthView BandwidthSettingsModel::load(const BandwidthValues& stored) {
    BandwidthView view;
    const long limits[4] = {stored.globalUpload, stored.globalDownload, stored.altUpload, stored.altDownload};
    for (int i = 0; i < 4; ++i) {
        // -1 is the stored mark for no limit, so any other value, 0 included, shows as checked.
        view.limits[static_cast<std::size_t>(i)].checked = limits[i] != -1;
        view.limits[static_cast<std::size_t>(i)].value = limits[i];
    }
    // With both alternative limits off, the stored times and day are not read: the view keeps
    // 08:00:00, 20:00:00, item 0 and a disabled window.
    if (stored.altUpload == -1 && stored.altDownload == -1)
        return view;
    // The results can be ignored because a failed read leaves the picker's default in place.
    readTimeOfDay(stored.altFrom, view.from);
    readTimeOfDay(stored.altTo, view.to);
    // Storage counts Sunday as 0 but the list puts it last, at position 7. Monday to Saturday have
    // the same number in both, and -1 or any unknown day falls to "Every day".
    if (stored.altDay == 0)
        view.dayItem = 7;
    else if (stored.altDay >= 1 && stored.altDay <= 6)
        view.dayItem = stored.altDay;
    else
        view.dayItem = 0;
    view.windowEnabled = true;
    return view;
}

int BandwidthSettingsModel::dayForText(const std::string& text) {
    // Stored day by list position, the reverse of the mapping in load(): position 7 gives 0 for
    // Sunday.
    static const int days[DAY_ITEMS] = {-1, 1, 2, 3, 4, 5, 6, 0};
    // Starts at 1 because "Every day" and an unmatched text both end in -1. The text must be in
    // the language desktopTranslate() uses now, or a weekday would be taken for every day.
    for (int i = 1; i < DAY_ITEMS; ++i) {
        if (text == desktopTranslate(DAY_KEYS[i]))
            return days[i];
    }
    return -1;
}

BandwidthSaveCheck BandwidthSettingsModel::checkSave(const std::array<BandwidthLimitRow, 4>& limits,
                                                     const ScheduleTime& from, const ScheduleTime& to,
                                                     const std::string& dayText) {
    BandwidthSaveCheck check;
    // Equal times are refused too, and so is a window across midnight such as 22:00:00 to
    // 06:00:00.
    if (!(to > from)) {
        check.outcome = BandwidthSaveOutcome::FromNotBeforeTo;
        return check;
    }
    long values[4];
    // An unchecked row becomes -1 whatever its spin holds, so a 0 left in a disabled spin is not
    // refused below.
    for (std::size_t i = 0; i < 4; ++i)
        values[i] = limits[i].checked ? limits[i].value : -1;
    for (long v : values) {
        if (v == 0) {
            check.outcome = BandwidthSaveOutcome::ZeroLimit;
            return check;
        }
        // May be set before a later 0 is found: limits of -1, 0 give ZeroLimit with the note on,
        // so the note counts only when the outcome is Store.
        if (v == -1)
            check.noteUnlimited = true;
    }
    check.values.globalUpload = values[0];
    check.values.globalDownload = values[1];
    check.values.altUpload = values[2];
    check.values.altDownload = values[3];
    check.values.altFrom = from.text();
    check.values.altTo = to.text();
    check.values.altDay = dayForText(dayText);
    return check;
}

SettingValues BandwidthSettingsModel::settingValues(const BandwidthValues& values) {
    return {{"globalbwforupload", std::to_string(values.globalUpload)},
            {"globalbwfordownload", std::to_string(values.globalDownload)},
            {"altbwforupload", std::to_string(values.altUpload)},
            {"altbwfordownload", std::to_string(values.altDownload)},
            {"altbwfromtime", values.altFrom},
            {"altbwtotime", values.altTo},
            {"altbwschedule_dayofweek", std::to_string(values.altDay)}};
}

std::string BandwidthSettingsModel::changedWhileOpenText(const BandwidthValues& loaded,
                                                         const BandwidthValues& stored) {
    // These keys must match those in settingValues(), so a renamed or added setting has to change
    // in both places.
    static const std::map<std::string, std::string> labels = {
        {"globalbwforupload", "Global upload limit"},   {"globalbwfordownload", "Global download limit"},
        {"altbwforupload", "Alternative upload limit"}, {"altbwfordownload", "Alternative download limit"},
        {"altbwfromtime", "Alternative limits from"},   {"altbwtotime", "Alternative limits to"},
        {"altbwschedule_dayofweek", "Alternative limits day"}};
    PushedSettings pushed;
    // The loaded values serve as the baseline of what the dialog showed, and the stored ones are
    // compared with it under the same keys.
    const SettingValues before = settingValues(loaded);
    pushed.shown(before);
    const std::string text = pushedSettingsText(pushed.storedNow(before, settingValues(stored)), labels);
    if (text.empty())
        return text;
    return text + " The window shows them now and nothing was saved: set your own again and save.";
}

} // namespace Sync
} // namespace Orvane
