/*
 * Turns lists of configuration changes into user-facing notices and reads the applied notice back
 * into its changes. Both builders pass their list through changeList, which relies on
 * quotedConfigValue to keep each value in one piece between its quotes. configAppliedChanges is
 * the inverse for the applied notice alone, so the layout written here and the parsing below must
 * change together.
 */
#include "ConfigAppliedNotice.h"

#include "UtilEscape.h"

namespace Orvane {
namespace Sync {

// These two texts also serve as the markers configAppliedChanges matches exactly, so a notice
// built with other wording is no longer recognised.
const char* const CONFIG_APPLIED_NOTICE = "New configuration has been applied remotely: ";
const char* const CONFIG_APPLIED_NOTICE_END = ". A restart of the app is recommended to apply all changes!";

const char* const CONFIG_IGNORED_NOTICE = "The server's configuration holds settings this client does not apply: ";
const char* const CONFIG_IGNORED_NOTICE_END = ". They were left as they are.";

namespace {

// Settings are written unescaped, so none may contain a blank followed by a double quote: that
// pair marks where a value starts.
std::string changeList(const std::vector<ConfigChange>& changes) {
    std::string list;
    for (const ConfigChange& change : changes)
        list += (list.empty() ? "" : ", ") + change.setting + " " + quotedConfigValue(change.value);
    return list;
}

} // namespace

bool isAppliedConfigKey(const std::string& key) {
    static const char* const APPLIED[] = {
        "allowuserconfigforbackup", "allowuserconfigfornwfolders", "allowuserconfigforlimitsync", "limitfolders",
        "offline_folder_count", "disablenotifications", "officehelperlockonedit", "officehelperdisabled",
        "showlocks", "syncfrequency", "checkmodtime", "checkcrc", "removeunshared", "maxthreads",
        "deleteapprovalpct", "deleteapprovaltimediff", "skipdeleteapproval", "currentlanguage", "movetorecyclebin",
        "checklockedbeforeupload", "timeactivecontrolsset", "activesync_daysofweek", "activesync_timeofday",
        "globalbwforupload", "globalbwfordownload", "altbwforupload", "altbwfordownload", "altbwfromtime",
        "altbwtotime", "altbwschedule_dayofweek"};
    for (const char* applied : APPLIED)
        if (key == applied)
            return true;
    // The offline entries: "offline_folder_" and a number.
    const std::string entry = "offline_folder_";
    // The strict size test rejects the bare prefix, and digits must fill the rest:
    // "offline_folder_12" passes, "offline_folder_1a" does not.
    if (key.size() > entry.size() && key.compare(0, entry.size(), entry) == 0)
        return key.find_first_not_of("0123456789", entry.size()) == std::string::npos;
    return false;
}

std::string configIgnoredNotice(const std::vector<ConfigChange>& ignored) {
    return CONFIG_IGNORED_NOTICE + changeList(ignored) + CONFIG_IGNORED_NOTICE_END;
}

std::string quotedConfigValue(const std::string& value) {
    std::string out = "\"";
    // After escapeControls every backslash begins an escape, so a quote
    // written as \" cannot be mistaken for the closing one.
    for (const char c : Util::escapeControls(value)) {
        if (c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string configAppliedNotice(const std::vector<ConfigChange>& changes) {
    return CONFIG_APPLIED_NOTICE + changeList(changes) + CONFIG_APPLIED_NOTICE_END;
}

bool configAppliedChanges(const std::string& notice, std::vector<ConfigChange>& changes) {
    changes.clear();
    const std::string begin = CONFIG_APPLIED_NOTICE;
    const std::string end = CONFIG_APPLIED_NOTICE_END;
    // The length test comes first so that the two texts cannot overlap and the subtractions below
    // cannot wrap around.
    if (notice.size() < begin.size() + end.size() || notice.compare(0, begin.size(), begin) != 0 ||
        notice.compare(notice.size() - end.size(), end.size(), end) != 0)
        return false;
    const std::string list = notice.substr(begin.size(), notice.size() - begin.size() - end.size());
    // Collected apart from the output, so a failure halfway leaves changes empty.
    std::vector<ConfigChange> read;
    std::string::size_type at = 0;
    // For showlocks "1", maxthreads "5" the first pass finds open at 9, reads the value from 11,
    // stops with i at 13 on the comma, and continues at 15.
    while (at < list.size()) {
        const std::string::size_type open = list.find(" \"", at);
        if (open == std::string::npos)
            return false;
        ConfigChange change;
        change.setting = list.substr(at, open - at);
        std::string::size_type i = open + 2;
        bool closed = false;
        while (i < list.size()) {
            const char c = list[i];
            // An escape is copied as a pair, so \" does not close the value and the text stays
            // escaped.
            if (c == '\\' && i + 1 < list.size()) {
                change.value.append(list, i, 2);
                i += 2;
                continue;
            }
            ++i;
            if (c == '"') {
                closed = true;
                break;
            }
            change.value += c;
        }
        if (!closed)
            return false;
        read.push_back(change);
        if (i == list.size())
            break;
        if (list.compare(i, 2, ", ") != 0)
            return false;
        at = i + 2;
    }
    // A notice built from no changes has nothing between its texts and ends here as false.
    if (read.empty())
        return false;
    changes.swap(read);
    return true;
}

} // namespace Sync
} // namespace Orvane
