// FSAppRunner: the offline jobs as the engine drives them.
#include "FSAppRunner.h"

#include "FOOfflineFilesManager.h"
#include "OfflineJobNotification.h"

#include <Poco/Logger.h>

#include <functional>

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

namespace {

// Queues one command on the manager; nothing without one.
void post(const std::shared_ptr<FOOfflineFilesManager>& manager, int command,
          const FOOfflineJobData& job = FOOfflineJobData()) {
    if (manager)
        manager->getQueue().enqueueNotification(new OfflineJobNotification(command, job));
}

// Queues every stored job that wanted accepts, oldest last run first.
void postStoredJobs(const std::shared_ptr<FOOfflineFilesManager>& manager, FOOfflineDB& db,
                    const std::function<bool(const FOOfflineJobData&)>& wanted) {
    if (!manager)
        return;
    std::vector<FOOfflineJobDataPtr> jobs;
    db.getAllFOJobRecordSortedByOldestLastRun(jobs);
    for (const FOOfflineJobDataPtr& job : jobs) {
        if (job && wanted(*job))
            post(manager, OfflineJobNotification::RUN_JOB, *job);
    }
}

} // namespace

void FSAppRunner::addOfflineJob(FOOfflineJobDataPtr job) {
    if (job)
        post(offlineManager(), OfflineJobNotification::RUN_JOB, *job);
}

void FSAppRunner::clearAllOfflineJobs() { post(offlineManager(), OfflineJobNotification::STOP_ALL_JOBS); }

void FSAppRunner::runManual() { post(offlineManager(), OfflineJobNotification::RUN_MANUAL_JOBS); }

void FSAppRunner::runAllOfflineJobs() {
    postStoredJobs(offlineManager(), *m_offlineDB,
                   [](const FOOfflineJobData& job) { return job.schedule != REALTIME_SCHEDULE; });
}

void FSAppRunner::runAllNetworkFolderJobs() {
    postStoredJobs(offlineManager(), *m_offlineDB,
                   [](const FOOfflineJobData& job) { return job.syncType == 0 || job.syncType == 2; });
}

void FSAppRunner::runAllBackupFolderJobs() {
    postStoredJobs(offlineManager(), *m_offlineDB, [](const FOOfflineJobData& job) { return job.syncType == 1; });
}

} // namespace Sync
} // namespace Orvane
