// The three value texts a job page shows for its selected job: the last
// run, the time it took and the statistics.
#pragma once

#include "FOOfflineJobData.h"

#include <cstdint>
#include <string>

namespace Orvane {
namespace Sync {

class JobStatsText {
public:
    struct Counts {
        int folders = 0;
        int files = 0;
        std::int64_t size = 0;
        int ignored = 0;
    };
    // "<folders> folders, <files> files, <size> synced\n<ignored> files
    // ignored"; the size readable with two decimals; never translated.
    static std::string stats(const Counts& counts);
    // The stored job's last run in local time, or "" when it never ran (or
    // no job row was found): the page then shows "Not Run".
    static std::string lastRun(const FOOfflineJobDataPtr& stored);
    // The stored time taken, or "" when there is none: the page then shows
    // "N/A".
    static std::string timeTaken(const FOOfflineJobDataPtr& stored);
};

} // namespace Sync
} // namespace Orvane
