/*
 * Converts between stored schedule codes and the entries of the schedule choice. The entry lists
 * put a custom schedule's label before the fixed texts; entryFor finds the position for a stored
 * schedule, and chosen turns a picked text back into a code or a request for another step.
 */
#include "JobScheduleChoice.h"

#include "ScheduleStrings.h"

#include <cctype>

namespace Orvane {
namespace Sync {

namespace {

// The order must match scheduleChoiceEntries(true), because entryFor uses a position here as an
// index there; backupIndex relies on "realtime" being at 7.
const char* const FIXED_CODES[] = {"manual", "30m", "1h", "2h", "4h", "8h", "24h", "realtime"};

// A label in front moves the fixed entries down by one, so "Manual" is then at 1.
std::vector<std::string> withLabel(const std::string& schedule, std::vector<std::string> fixed) {
    if (isCustomSchedule(schedule))
        fixed.insert(fixed.begin(), scheduleLabel(schedule));
    return fixed;
}

std::string lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::vector<std::string> JobScheduleChoice::networkEntries(const std::string& schedule, bool withRealtime) {
    return withLabel(schedule, scheduleChoiceEntries(withRealtime));
}

std::vector<std::string> JobScheduleChoice::backupEntries(const std::string& schedule) {
    return withLabel(schedule, scheduleChoiceEntries(false));
}

int JobScheduleChoice::index(const std::string& schedule) {
    for (int i = 0; i < 8; ++i) {
        if (schedule == FIXED_CODES[i])
            return i;
    }
    return 0;
}

int JobScheduleChoice::backupIndex(const std::string& schedule) {
    const int i = index(schedule);
    return i == 7 ? 0 : i;
}

int JobScheduleChoice::entryFor(const std::vector<std::string>& entries, const std::string& schedule) {
    std::string wanted;
    if (isCustomSchedule(schedule)) {
        wanted = lower(scheduleLabel(schedule));
    } else {
        const std::vector<std::string> fixed = scheduleChoiceEntries(true);
        const int i = index(schedule);
        // index gives 0 both for "manual" and for an unknown code; only the real "manual" goes on
        // to search for its text.
        if (i == 0 && schedule != FIXED_CODES[0])
            return 0;
        wanted = lower(fixed[static_cast<std::size_t>(i)]);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (lower(entries[i]) == wanted)
            return static_cast<int>(i);
    }
    return 0;
}

JobScheduleChoice::Chosen JobScheduleChoice::chosen(const std::string& entry) {
    Chosen out;
    const std::string code = scheduleCodeForEntry(entry);
    // An empty code marks the entry that opens the dialog; schedule is filled only for the
    // Schedule kind.
    if (code.empty()) {
        out.kind = Kind::ChooseOther;
    } else if (code == "realtime") {
        out.kind = Kind::Realtime;
    } else {
        out.schedule = code;
    }
    return out;
}

} // namespace Sync
} // namespace Orvane
