/*
 * Turns plain counts and a stored job row into display strings. A null row, or one without a last
 * run, gives an empty string before any time conversion, so the caller chooses what stands in for
 * it.
 */
#include "JobStatsText.h"

#include "UtilText.h"

namespace Orvane {
namespace Sync {

std::string JobStatsText::stats(const Counts& counts) {
    return std::to_string(counts.folders) + " folders, " + std::to_string(counts.files) + " files, " +
           Orvane::Util::readableFileSize(counts.size, 2) + " synced\n" + std::to_string(counts.ignored) +
           " files ignored";
}

std::string JobStatsText::lastRun(const FOOfflineJobDataPtr& stored) {
    if (!stored || stored->lastRun.empty())
        return std::string();
    return Orvane::Util::localTimeStrFromUTCStr(stored->lastRun);
}

std::string JobStatsText::timeTaken(const FOOfflineJobDataPtr& stored) {
    return stored ? stored->lastRunTimeTaken : std::string();
}

} // namespace Sync
} // namespace Orvane
