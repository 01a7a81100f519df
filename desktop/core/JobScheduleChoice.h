// The schedule choice of the network-folder and backup pages: its entries
// for a job, the entry that shows a stored schedule and what a chosen entry
// asks for. Entry texts are translated; stored schedules never are.
#pragma once

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

class JobScheduleChoice {
public:
    // What a chosen entry asks for.
    enum class Kind {
        Schedule,  // a fixed interval or a custom label: schedule holds it
        Realtime,  // "Automatically": the server must allow it first
        ChooseOther // "Choose a different schedule": the schedule dialog
    };
    struct Chosen {
        Kind kind = Kind::Schedule;
        std::string schedule;
    };

    // The network page's entries for a job: a custom schedule's label
    // first, "Manual" to "Every 24 hours", "Automatically (Beta)" when
    // withRealtime, "Choose a different schedule".
    static std::vector<std::string> networkEntries(const std::string& schedule, bool withRealtime);
    // The backup page's entries for a job: as the network page's, never
    // with "Automatically (Beta)".
    static std::vector<std::string> backupEntries(const std::string& schedule);
    // The entry that shows a stored schedule: "manual" 0 to "24h" 6,
    // "realtime" 7, anything else 0 (a custom schedule's label is entry 0).
    static int index(const std::string& schedule);
    // The backup page's entry for a stored schedule: as index, but a
    // "realtime" backup shows "Manual" (it has no automatic entry).
    static int backupIndex(const std::string& schedule);
    // The position in entries of the entry that shows a stored schedule:
    // a custom schedule's label (compared without regard to case), or the
    // fixed entry of the code; 0 when entries have none (a "realtime"
    // backup shows "Manual").
    static int entryFor(const std::vector<std::string>& entries, const std::string& schedule);
    // What the entry of that text asks for, the fixed texts tested in
    // order of the list; any other text is a custom label.
    static Chosen chosen(const std::string& entry);
};

} // namespace Sync
} // namespace Orvane
