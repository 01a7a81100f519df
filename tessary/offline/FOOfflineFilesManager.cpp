#include "FOOfflineFilesManager.h"

#include "DataFolderLock.h"
#include "FOSchedule.h"
#include "FSActivity.h"
#include "FSDataFolderWatch.h"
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
    if (!this->offlineDB)
        return;
    this->offlineDB->activityDeleteAllErrors(FSActivity::TYPE_ERROR);
    const std::string file = this->offlineDB->path();
    if (!file.empty()) {
        auto watch = std::make_unique<FSDataFolderWatch>(file);
        if (watch->watching()) {
            dbWatch = std::move(watch);
            dbFile = file;
        }
    }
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
    // Every idle wait looks at the file, so that the database is open again
    // soon after its disk is back, also for the engine's and the GUI's calls.
    const bool here = offlineDBHere();
    clearJobs(true);
    if (here && manualWaiting) {
        manualWaiting = false;
        runManual();
    }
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
    auto run = std::make_shared<OfflineJobActivity>(settings, job, offlineDB, notifyOnFinish);
    if (anyRunning()) {
        log.information("FOOfflineFilesManager: Queueing Offline Job: " + job.localPath);
    } else if (!offlineDBHere()) {
        log.information("FOOfflineFilesManager: Queueing Offline Job until the offline database is back: " +
                        job.localPath);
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
    if (jobs.empty() || !offlineDBHere())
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
    // Which jobs are manual is known from the database only.
    if (!offlineDBHere()) {
        manualWaiting = true;
        return;
    }
    syncLogger().information("Running All Manual Jobs ");
    std::vector<FOOfflineJobDataPtr> stored;
    offlineDB->getAllFOJobRecordSortedByOldestLastRun(stored);
    for (const FOOfflineJobDataPtr& job : stored) {
        if (job && job->schedule == "manual")
            addNewJob(*job, true);
    }
}

void FOOfflineFilesManager::checkScheduledJobs() {
    // Jobs that came due meanwhile are found at the first check after the
    // database is back: their last run is as it was.
    if (!offlineDBHere())
        return;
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

bool FOOfflineFilesManager::anyRunning() const {
    for (const auto& entry : jobs) {
        if (entry.second->activity().isRunning())
            return true;
    }
    return false;
}

bool FOOfflineFilesManager::offlineDBHere() {
    if (!dbWatch)
        return true;
    if (!dbAway) {
        if (dbWatch->same())
            return true;
        dbAway = true;
        dbTold = "Offline jobs wait: the offline database " + dbFile +
                 " is not there any more. No offline job runs until it is back: if the disk of its data folder was "
                 "unplugged or unmounted, mount it at the same place; the jobs then go on by themselves.";
        syncLogger().warning(dbTold);
        return false;
    }
    // A run that was going when the file went ends first: its last writes
    // (its items, its end) must not reach the file opened again, as if the
    // writes it lost had been stored.
    if (!dbWatch->fileThere() || anyRunning())
        return false;
    const std::string why = reopenOfflineDB();
    if (!why.empty()) {
        if (why != dbTold) {
            dbTold = why;
            syncLogger().warning(why);
        }
        return false;
    }
    dbAway = false;
    dbTold.clear();
    syncLogger().information("Offline jobs go on: the offline database " + dbFile + " is back and open again.");
    return true;
}

std::string FOOfflineFilesManager::reopenOfflineDB() {
    // The lock first, as the sync worker takes it: nothing in the folder is
    // opened while another program may use it. Taken only when the lock this
    // process holds is not on the file now at its name (the sync worker may
    // have taken it already, or not run at all).
    std::string refused;
    if (DataFolderLock::retakeHeld(dataDir, refused) != DataFolderLock::Result::Acquired)
        return "Offline jobs wait: " + refused + " The jobs go on by themselves once that is mended.";
    try {
        if (!offlineDB->reopenDB())
            return "Offline jobs wait: the offline database " + dbFile +
                   " cannot be opened again. The manager tries again by itself.";
    } catch (const wxSQLite3Exception& e) {
        return "Offline jobs wait: the offline database " + dbFile + " cannot be opened again (" + e.GetMessage() +
               "). The manager tries again by itself.";
    } catch (const std::exception& e) {
        return "Offline jobs wait: the offline database " + dbFile + " cannot be opened again (" + e.what() +
               "). The manager tries again by itself.";
    }
    dbWatch->noteOpened();
    return std::string();
}

bool FOOfflineFilesManager::IsScheduledTimeElapsed(std::string schedule, std::string lastRun) {
    return isCustomScheduleDue(schedule, lastRun, clock->now());
}

} // namespace Sync
} // namespace Orvane
