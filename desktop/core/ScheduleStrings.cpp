/*
 * Translates custom schedules between three forms: the stored string, the dialog's check boxes and
 * times, and the readable label. Everything rests on splitKeepEmpty, which cuts the text at "=",
 * "@", ",", "-" and ":" in turn. composeSchedule and parseStoredSchedule serve the dialog, while
 * scheduleLabel and scheduleFromLabel serve the choice list, whose fixed entries
 * scheduleCodeForEntry tests first. Labels are matched against the current translations, so a
 * label has to be read back in the language it was made in.
 */
#include "ScheduleStrings.h"

#include "DesktopTranslations.h"

#include <cstdio>

namespace Orvane {
namespace Sync {

// The header's extern declaration gives this constant external linkage; without it a const at
// namespace scope would be private to this source file.
const char* const CUSTOM_SCHEDULE_PREFIX = "Custom Schedule =";

namespace {

// Day codes in the order the label reader tries the names: a piece is read
// as the first name it contains.
struct DayName {
    const char* code;
    const char* name;
};
const DayName DAY_NAMES[] = {{"-1", "Everyday"}, {"0", "Sun"}, {"1", "Mon"},  {"2", "Tue"},
                             {"3", "Wed"},       {"4", "Thur"}, {"5", "Fri"}, {"6", "Sat"}};

// Leading decimal digits of a field (an optional sign first); 0 when there
// are none. Large values are capped, so they stay out of range.
int readNumber(const std::string& text) {
    // Blanks are not skipped and reading stops at the first other character: "12abc" gives 12,
    // while " 12" gives 0.
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping after each digit keeps the next step at 1000009 or less, so even a very long run
        // of digits cannot overflow.
        if (value > 100000)
            value = 100000;
    }
    return static_cast<int>(negative ? -value : value);
}

// Fields after the third are ignored. With a fallback hour of 8, "25:10:61" becomes 08:10:00. An
// empty hour field reads as 0, which is in range, so the fallback is not used for it.
ScheduleTime readTime(const std::string& text, int fallbackHour) {
    ScheduleTime t;
    const std::vector<std::string> fields = splitKeepEmpty(text, ':');
    if (fields.size() < 3)
        return t;
    t.hour = readNumber(fields[0]);
    t.minute = readNumber(fields[1]);
    t.second = readNumber(fields[2]);
    if (t.hour < 0 || t.hour > 23)
        t.hour = fallbackHour;
    if (t.minute < 0 || t.minute > 59)
        t.minute = 0;
    if (t.second < 0 || t.second > 59)
        t.second = 0;
    return t;
}

// The days part and the time part of a custom schedule string.
void splitCustom(const std::string& schedule, std::string& days, std::string& time) {
    // "Custom Schedule =1,3@10:30:00" gives days "1,3" and time "10:30:00". Both outputs are
    // cleared first, so a string lacking "=" or "@" leaves them empty; text after a second "=" or
    // a second "@" is dropped.
    days.clear();
    time.clear();
    const std::vector<std::string> atEquals = splitKeepEmpty(schedule, '=');
    const std::string rest = atEquals.size() >= 2 ? atEquals[1] : std::string();
    const std::vector<std::string> atAt = splitKeepEmpty(rest, '@');
    if (atAt.size() >= 2) {
        days = atAt[0];
        time = atAt[1];
    }
}

} // namespace

// The first differing unit decides, from hour down to second, so 09:00:00 is greater than 08:59:59
// and equal times are not greater.
bool ScheduleTime::operator>(const ScheduleTime& o) const {
    if (hour != o.hour)
        return hour > o.hour;
    if (minute != o.minute)
        return minute > o.minute;
    return second > o.second;
}

std::string ScheduleTime::text() const {
    char buffer[32];
    // Each unit is padded to two digits, so 8, 5, 0 gives "08:05:00". snprintf stays within the
    // buffer and cuts the text short if extreme values need more room.
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour, minute, second);
    return buffer;
}

// The result has one piece more than there are separators, so it is never empty: "" gives one
// empty piece and "a,,b" gives three. Callers can therefore index piece 0 without a test.
std::vector<std::string> splitKeepEmpty(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        // After a trailing separator, start equals the text's length; substr accepts that position
        // and yields the final empty piece.
        start = at + 1;
    }
}

bool isCustomSchedule(const std::string& schedule) {
    return schedule.find("Custom Schedule") != std::string::npos;
}

std::string composeSchedule(const std::array<bool, 8>& checked, const ScheduleTime& from, const ScheduleTime& to,
                            bool withTo) {
    std::string days;
    // Items 2 and 4 checked build "1,3,", which loses its last comma below. Item 0 does not
    // suppress the others: items 0 and 2 together give "-1,1".
    for (std::size_t item = 0; item < checked.size(); ++item) {
        if (checked[item])
            days += item == 0 ? std::string("-1,") : std::to_string(item - 1) + ",";
    }
    if (days.empty())
        days = "-1";
    else
        days.pop_back();
    std::string out = CUSTOM_SCHEDULE_PREFIX + days + "@" + from.text();
    if (withTo)
        out += "-" + to.text();
    return out;
}

StoredScheduleView parseStoredSchedule(const std::string& schedule) {
    StoredScheduleView view;
    std::string days, time;
    splitCustom(schedule, days, time);
    // Pieces must match exactly: "1,3" checks items 2 and 4, while "7", " 1" or an empty piece is
    // passed over.
    for (const std::string& piece : splitKeepEmpty(days, ',')) {
        if (piece == "-1") {
            view.checked[0] = true;
        } else if (piece.size() == 1 && piece[0] >= '0' && piece[0] <= '6') {
            view.checked[static_cast<std::size_t>(piece[0] - '0') + 1] = true;
        }
    }
    bool any = false;
    for (bool c : view.checked)
        any = any || c;
    if (!any)
        view.checked[0] = true;
    std::string from, to;
    const std::vector<std::string> window = splitKeepEmpty(time, '-');
    // Exactly two pieces are needed, as in "08:00:00-20:00:00". A single time, or a text with a
    // further "-", leaves both strings empty, and readTime then returns 00:00:00 for both, not the
    // hours 8 and 20.
    if (window.size() == 2) {
        from = window[0];
        to = window[1];
    }
    view.from = readTime(from, 8);
    view.to = readTime(to, 20);
    return view;
}

std::string scheduleLabel(const std::string& schedule) {
    std::string days, time;
    splitCustom(schedule, days, time);
    std::string out;
    // Days "1,3" build "Mon,Wed," in English before the last comma goes. An unknown code adds no
    // name but keeps its comma, so "1,9" becomes "Mon,".
    for (const std::string& piece : splitKeepEmpty(days, ',')) {
        for (const DayName& day : DAY_NAMES) {
            if (piece == day.code) {
                out += desktopTranslate(day.name);
                break;
            }
        }
        out += ",";
    }
    if (!out.empty())
        out.pop_back();
    return out + " @" + time;
}

std::string scheduleFromLabel(const std::string& label) {
    std::string days, time;
    const std::vector<std::string> atAt = splitKeepEmpty(label, '@');
    if (atAt.size() >= 2) {
        days = atAt[0];
        time = atAt[1];
    }
    // Pieces in which no day name is found are dropped, so the code list may end up empty; the
    // prefix and the "@" are written even then.
    std::string codes;
    for (const std::string& piece : splitKeepEmpty(days, ',')) {
        for (const DayName& day : DAY_NAMES) {
            const std::string name = desktopTranslate(day.name);
            // Searching inside the piece tolerates the blank that scheduleLabel puts before "@",
            // as in "Fri ". An empty translation has to be skipped because it would be found in
            // any piece and claim it for that day.
            if (!name.empty() && piece.find(name) != std::string::npos) {
                codes += std::string(day.code) + ",";
                break;
            }
        }
    }
    if (!codes.empty() && codes.back() == ',')
        codes.pop_back();
    return CUSTOM_SCHEDULE_PREFIX + codes + "@" + time;
}

std::string scheduleCodeForEntry(const std::string& entry) {
    static const std::pair<const char*, const char*> FIXED[] = {
        {"Manual", "manual"},         {"Every 30 mins", "30m"},  {"Every hour", "1h"},
        {"Every 2 hours", "2h"},      {"Every 4 hours", "4h"},   {"Every 8 hours", "8h"},
        {"Every 24 hours", "24h"},    {"Automatically", "realtime"},
        {"Choose a different schedule", ""}};
    // The first fixed text contained in the entry wins, so in English "Automatically (Beta)" is
    // recognised by "Automatically". A label such as "Mon,Wed @10:30:00" contains none of them and
    // goes on to scheduleFromLabel.
    for (const auto& fixed : FIXED) {
        if (entry.find(desktopTranslate(fixed.first)) != std::string::npos)
            return fixed.second;
    }
    return scheduleFromLabel(entry);
}

// Each text offered here needs a counterpart in the FIXED table of scheduleCodeForEntry; without
// one, choosing it would be read as a custom label.
std::vector<std::string> scheduleChoiceEntries(bool withRealtime) {
    std::vector<std::string> entries;
    for (const char* text : {"Manual", "Every 30 mins", "Every hour", "Every 2 hours", "Every 4 hours",
                             "Every 8 hours", "Every 24 hours"})
        entries.push_back(desktopTranslate(text));
    if (withRealtime)
        entries.push_back(desktopTranslate("Automatically (Beta)"));
    entries.push_back(desktopTranslate("Choose a different schedule"));
    return entries;
}

} // namespace Sync
} // namespace Orvane
