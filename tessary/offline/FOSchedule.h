// When an offline job is due by its schedule text, judged at a given time.
//
// Schedule texts as the settings dialogs store them:
//   "manual", "realtime"      never due here (run by hand / by the sync worker)
//   "30m"                     due once more than 30 whole minutes have passed
//                             since the last run
//   "1h" "2h" "4h" "8h" "24h" due once more than that many whole hours have
//                             passed; any other text waits for 1000 hours
//   "Custom Schedule =D,D@HH:MM:SS[-HH:MM:SS]"
//                             due on the listed weekdays (0 Sunday .. 6
//                             Saturday, -1 or no list: every day) in the 16
//                             minutes from the start time (local time), unless
//                             the job ran in the last 15 minutes
// A job that never ran (empty lastRun) is due at once unless its schedule is
// custom, "manual" or "realtime".
#pragma once

#include "FOOfflineJobData.h"

#include <Poco/Timestamp.h>

#include <string>

namespace Orvane {
namespace Sync {

struct ScheduleVerdict {
    bool due = false;
    // The log line that says why the job is queued; empty when not due.
    std::string reason;
};

// Judges job at now. Throws Poco::SyntaxException when the job's lastRun is
// not a "%Y-%m-%d %H:%M:%S" text, and Poco::DataFormatException when a custom
// schedule's time lies outside 0-23 / 0-59 / 0-59: the caller logs it for
// that job.
ScheduleVerdict judgeSchedule(const FOOfflineJobData& job, const Poco::Timestamp& now);

// The custom schedule rule alone (schedule holds "Custom Schedule =..."),
// throwing as judgeSchedule.
bool isCustomScheduleDue(const std::string& schedule, const std::string& lastRun, const Poco::Timestamp& now);

// Whether schedule is one of the texts above: a fixed text, or "Custom
// Schedule =" followed by days (each -1 or 0..6, joined by ","), "@" and a
// time HH:MM:SS (one or two digits each), optionally "-" and an end time,
// every time in range. judgeSchedule reads any other text too (an unknown
// text waits 1000 hours, a custom one falls back to defaults): this is for
// a caller that takes a schedule from a user and refuses what it cannot mean.
bool isKnownSchedule(const std::string& schedule);

} // namespace Sync
} // namespace Orvane
