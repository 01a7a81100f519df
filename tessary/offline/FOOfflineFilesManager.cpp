#include "FOOfflineFilesManager.h"

#include "FOSchedule.h"
#include "FSActivity.h"
#include "FSUtil.h"
#include "OfflineJobNotification.h"
#include "OrvaneException.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <vector>

namespace Orvane {
namespace Sync {

namespace {

Poco::Logger& managerLog() {
    return Poco::Logger::get("FOOfflineFilesManager");
}

} // namespace

FOOfflineFilesManager::FOOfflineFilesManager(const std::string& resourcePath, const std::string& dataDir,
                                             const RecordList& settings, FOOfflineDBPtr offlineDB, std::shared_ptr<FSClock> clock)
    : thread("Sync"),
      startedEvent(false),
      resourcePath(resourcePath),
      dataDir(dataDir),
      settings(settings),
      offlineDB(std::move(offlineDB)),
      clock(std::move(clock)) {
    if (this->offlineDB)
        this->offlineDB->activityDeleteAllErrors(FSActivity::TYPE_ERROR);
}

FOOfflineFilesManager::~FOOfflineFilesManager() {
    // shutdown() has joined the thread; should it not have run, the loop is
    // stopped and joined here, before the jobs it uses go.
    stopRequested = true;
    queue.wakeUpAll();
    thread.join();
    // A job run's destructor stops its run and joins its thread, so no run
    // is left inside a job when it is freed.
    jobs.clear();
}

bool FOOfflineFilesManager::startup() {
    syncLogger().trace("Startup FOOfflineFilesManager Thread");
    thread.start(*this);
    startedEvent.wait();
    return true;
}

bool FOOfflineFilesManager::shutdown() {
    syncLogger().trace("Shutdown FOOfflineFilesManager Thread");
    stopRequested = true;
    queue.wakeUpAll();
    thread.join();
    syncLogger().trace("FOOfflineFilesManager Thread exited");
    return true;
}

void FOOfflineFilesManager::run() {
    Poco::Logger& log = syncLogger();
    startedEvent.set();
    while (!stopRequested) {
        Poco::AutoPtr<Poco::Notification> message(queue.waitDequeueNotification(WAIT_MS));
        if (stopRequested)
            break; // whatever arrived is dropped unprocessed
        try {
            if (!message) {
                idleTick();
                continue;
            }
            OfflineJobNotification* notification = dynamic_cast<OfflineJobNotification*>(message.get());
            if (!notification)
                continue;
            log.trace("Got New Job Notification ");
            switch (notification->command) {
            case OfflineJobNotification::RUN_JOB:
                addNewJob(notification->job, true);
                break;
            case OfflineJobNotification::STOP_ALL_JOBS:
                stopAllJobs();
                break;
            case OfflineJobNotification::RUN_MANUAL_JOBS:
                runManual();
                break;
            default:
                break;
            }
        } catch (const Poco::Exception& e) {
            log.error("run Poco Exception caught : " + e.displayText() + " " + e.message());
        } catch (const Orvane::Exception& e) {
            log.error("run Exception caught : " + e.message());
        } catch (...) {
            log.error("run Unknown Exception caught : ");
        }
    }
}

void FOOfflineFilesManager::idleTick() {
    clearJobs(true);
    ++idleTicks;
    if (idleTicks * WAIT_MS > SCHEDULE_CHECK_MS) {
        checkScheduledJobs();
        idleTicks = 0;
    }
}

void FOOfflineFilesManager::addNewJob(FOOfflineJobData job, bool notifyOnFinish) {
    Poco::Logger& log = managerLog();
    if (jobs.find(job.localPath) != jobs.end()) {
        log.information("FOOfflineFilesManager: Job Already Running, Not Adding to Queue " + job.localPath);
        return;
    }
    bool anyRunning = false;
    for (const auto& entry : jobs) {
        if (entry.second->activity().isRunning())
            anyRunning = true;
    }
    auto run = std::make_shared<OfflineJobActivity>(settings, job, offlineDB, notifyOnFinish);
    if (anyRunning) {
        log.information("FOOfflineFilesManager: Queueing Offline Job: " + job.localPath);
    } else {
        log.information("FOOfflineFilesManager: Starting Offline Job " + job.localPath);
        run->activity().start();
        jobRunning = 1;
    }
    jobs.emplace(job.localPath, run);
}

void FOOfflineFilesManager::startNextJob() {
    for (const auto& entry : jobs) {
        if (!entry.second->isJobDone() && entry.second->activity().isRunning())
            return;
    }
    jobRunning = 0;
    if (jobs.empty())
        return;
    const auto& first = *jobs.begin();
    managerLog().information("FOOfflineFilesManager: No Jobs Running. Starting Next Job: " + first.first);
    first.second->activity().start();
    jobRunning = 1;
}

void FOOfflineFilesManager::clearJobs(bool startNext) {
    for (auto it = jobs.begin(); it != jobs.end();) {
        if (it->second->isJobDone() && !it->second->activity().isRunning()) {
            // The run has returned; its thread may still be on its way out.
            // Joining it first makes sure no thread is left in the job when
            // it is freed.
            it->second->activity().wait();
            it = jobs.erase(it);
        } else {
            ++it;
        }
    }
    if (startNext)
        startNextJob();
}

void FOOfflineFilesManager::stopAllJobs() {
    Poco::Logger& log = managerLog();
    log.information("FOOfflineFilesManager: Stopping all Jobs");
    for (const auto& entry : jobs) {
        OfflineJobActivity& run = *entry.second;
        if (!run.activity().isRunning())
            continue;
        try {
            log.error("JobManager: Stopping job...");
            run.killJob();
            log.information("JobManager: Wait Begin");
            run.activity().wait();
            log.information("JobManager: Wait Complete");
        } catch (...) {
        }
    }
    jobRunning = 0;
    clearJobs(false);
}

void FOOfflineFilesManager::runManual() {
    syncLogger().information("Running All Manual Jobs ");
    std::vector<FOOfflineJobDataPtr> stored;
    offlineDB->getAllFOJobRecordSortedByOldestLastRun(stored);
    for (const FOOfflineJobDataPtr& job : stored) {
        if (job && job->schedule == "manual")
            addNewJob(*job, true);
    }
}

void FOOfflineFilesManager::checkScheduledJobs() {
    Poco::Logger& log = syncLogger();
    std::vector<FOOfflineJobDataPtr> stored;
    offlineDB->getAllFOJobRecordSortedByOldestLastRun(stored);
    const Poco::Timestamp now = clock->now();
    for (const FOOfflineJobDataPtr& job : stored) {
        if (!job)
            continue;
        // A job whose stored times cannot be read is skipped on its own; the
        // jobs after it are still judged.
        try {
            const ScheduleVerdict verdict = judgeSchedule(*job, now);
            if (!verdict.due)
                continue;
            log.information(verdict.reason);
            addNewJob(*job, false);
        } catch (const Poco::Exception& e) {
            log.error("checkScheduledJobs: cannot judge the schedule of " + job->localPath + " : " +
                      e.displayText());
        }
    }
}

bool FOOfflineFilesManager::IsScheduledTimeElapsed(std::string schedule, std::string lastRun) {
    return isCustomScheduleDue(schedule, lastRun, clock->now());
}

} // namespace Sync
} // namespace Orvane
