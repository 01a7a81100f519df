// The offline job manager: one thread that decides when offline jobs run.
// It keeps the accepted jobs (one per local folder), runs at most one job run
// at a time, queues the rest (they start in the order of their local paths),
// removes finished runs, and about once a minute judges each stored job's
// schedule. The engine object talks to it only through OfflineJobNotification
// messages on its queue, plus startup, shutdown and isActive.
//
// Real-time jobs (schedule "realtime") are not run here: the sync worker
// keeps them in step.
#pragma once

#include "FOOfflineDB.h"
#include "FOOfflineJobData.h"
#include "FSClock.h"
#include "OfflineJobActivity.h"
#include "OwnedThread.h"
#include "RecordList.h"

#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace Orvane {
namespace Sync {

class FOOfflineFilesManager : public Poco::Runnable {
public:
    // The queue wait of the loop; finished runs are removed and the next
    // queued one started within about this time.
    static const long WAIT_MS = 5000;
    // Schedules are judged after more than this many milliseconds of idle
    // waits (13 waits of 5 s).
    static const long SCHEDULE_CHECK_MS = 60000;

    // Copies its arguments and deletes the error entries (type 5) of earlier
    // sessions from the offline activity log. The clock is the time that
    // schedules are judged at.
    FOOfflineFilesManager(const std::string& resourcePath, const std::string& dataDir, const RecordList& settings,
                          FOOfflineDBPtr offlineDB, std::shared_ptr<FSClock> clock = systemClock());
    // Stops the job runs and joins their threads, then releases them. The
    // owner calls shutdown() first.
    ~FOOfflineFilesManager() override;
    FOOfflineFilesManager(const FOOfflineFilesManager&) = delete;
    FOOfflineFilesManager& operator=(const FOOfflineFilesManager&) = delete;

    // Starts the manager's thread and waits until its loop runs.
    bool startup();
    // Stops the loop and joins the thread; running jobs are not stopped
    // (the owner posts STOP_ALL_JOBS first). Not from the manager's thread.
    bool shutdown();
    // True from the start of a run until the manager next finds none running.
    bool isActive() const { return jobRunning == 1; }
    // True while the manager's thread waits on the queue.
    bool isIdle() { return queue.hasIdleThreads(); }
    // Where the engine object posts OfflineJobNotification messages.
    Poco::NotificationQueue& getQueue() { return queue; }

    void run() override;

    // The manager's work; on the manager's thread only (tests call them
    // before startup).
    void addNewJob(FOOfflineJobData job, bool notifyOnFinish);
    void startNextJob();
    void clearJobs(bool startNext);
    void stopAllJobs();
    void runManual();
    void checkScheduledJobs();
    bool IsScheduledTimeElapsed(std::string schedule, std::string lastRun);

private:
    // One pass of the loop's idle work (a wait that brought no message).
    void idleTick();

    Util::OwnedThread thread;
    Poco::Event startedEvent;
    Poco::NotificationQueue queue;
    std::atomic<bool> stopRequested{false};
    std::string resourcePath;
    std::string dataDir;
    RecordList settings;
    FOOfflineDBPtr offlineDB;
    // Local path -> its run; one entry per local path.
    std::map<std::string, std::shared_ptr<OfflineJobActivity>> jobs;
    int idleTicks = 0;
    std::atomic<int> jobRunning{0};
    std::shared_ptr<FSClock> clock;
};

} // namespace Sync
} // namespace Orvane
