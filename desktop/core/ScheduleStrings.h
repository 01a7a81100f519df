// Schedule strings of offline jobs and of the active sync hours, and their
// readable labels in the schedule choices.
//
//   "manual", "30m", "1h", "2h", "4h", "8h", "24h", "realtime", or a custom
//   schedule "Custom Schedule =" DAYS "@" TIME (offline job) or
//   "Custom Schedule =" DAYS "@" FROM "-" TO (active sync hours), where DAYS
//   is "-1" (every day) or day numbers 0 (Sunday) to 6 joined by ",", and
//   the times are "%H:%M:%S".
//
// Labels pass through the desktop translation catalogue; stored strings are
// never translated.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

extern const char* const CUSTOM_SCHEDULE_PREFIX; // "Custom Schedule ="

// A time of day as the schedule dialog's pickers hold it.
struct ScheduleTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const ScheduleTime& o) const {
        return hour == o.hour && minute == o.minute && second == o.second;
    }
    bool operator>(const ScheduleTime& o) const;
    std::string text() const; // "%H:%M:%S"
};

// Whether a stored schedule is a custom one (holds "Custom Schedule").
bool isCustomSchedule(const std::string& schedule);

// The string the dialog saves. checked[0] is "Every day", checked[k] day
// k - 1; withTo adds "-" and to (active sync hours). Nothing checked gives
// "-1" as the day list.
std::string composeSchedule(const std::array<bool, 8>& checked, const ScheduleTime& from, const ScheduleTime& to,
                            bool withTo);

// What a stored active-hours string shows in the dialog: the checked items
// (with "Every day" when nothing else is), From and To after the fall-backs
// (a time with fewer than three fields is 00:00:00; an hour outside 0..23
// becomes 8 for From and 20 for To, a minute or second outside 0..59 is 0).
struct StoredScheduleView {
    std::array<bool, 8> checked{};
    ScheduleTime from;
    ScheduleTime to;
};
StoredScheduleView parseStoredSchedule(const std::string& schedule);

// "Mon,Wed,Fri @10:30:00" for "Custom Schedule =1,3,5@10:30:00".
std::string scheduleLabel(const std::string& schedule);
// The custom schedule string of a label made by scheduleLabel.
std::string scheduleFromLabel(const std::string& label);

// The schedule string of an entry of a schedule choice: a fixed entry gives
// its code, "Choose a different schedule" gives "", anything else is taken
// as a custom label.
std::string scheduleCodeForEntry(const std::string& entry);

// The fixed entries of a schedule choice, translated: "Manual" to "Every 24
// hours", then "Automatically (Beta)" when withRealtime, then "Choose a
// different schedule".
std::vector<std::string> scheduleChoiceEntries(bool withRealtime);

// Plain separator splitting: every piece, empty ones too.
std::vector<std::string> splitKeepEmpty(const std::string& text, char separator);

} // namespace Sync
} // namespace Orvane
