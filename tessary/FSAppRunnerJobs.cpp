// FSAppRunner: the offline jobs as the engine drives them.
#include "FSAppRunner.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Sync {

namespace {

// The schedule of a job the sync worker keeps in step in real time.
const std::string REALTIME_SCHEDULE = "realtime";

} // namespace

void FSAppRunner::syncRealtimeJobs() {
    std::vector<FOOfflineJobDataPtr> jobs;
    // A failed read says nothing about which jobs exist: the stored paths
    // stay rather than being emptied.
    if (!m_offlineDB || !m_offlineDB->getAllFOJobRecord(jobs)) {
        Poco::Logger::root().error("Cannot read the offline jobs; the real-time folders are left as they are");
        return;
    }
    std::vector<std::string> paths;
    for (const FOOfflineJobDataPtr& job : jobs) {
        if (job && job->schedule == REALTIME_SCHEDULE)
            paths.push_back(job->remotePath);
    }
    m_syncDB->updateExternalPaths(paths);
}

} // namespace Sync
} // namespace Orvane
