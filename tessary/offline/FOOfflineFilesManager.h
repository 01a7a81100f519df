// The offline job manager: one thread that decides when offline jobs run.
// It keeps the accepted jobs (one per local folder), runs at most one job run
// at a time, queues the rest (they start in the order of their local paths),
// removes finished runs, and about once a minute judges each stored job's
// schedule. The engine object talks to it only through OfflineJobNotification
// messages on its queue, plus startup, shutdown and isActive.
//
// Real-time jobs (schedule "realtime") are not run here: the sync worker
// keeps them in step.
//
// The offline database lies in the data folder, whose disk can go and come
// back while the program runs (FSDataFolderWatch.h). While the file at the
// database's name is not the one opened, no run starts: runs asked for stay
// queued, a manual request waits, schedules are not judged. Once a regular
// file stands at the name again and no run of before is still going, the
// manager takes the data folder's lock again (the one this process holds,
// as the sync worker does; there may be no sync worker running), opens the
// database again and the jobs go on by themselves.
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

class FSDataFolderWatch;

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
    // schedules are judged at. The file the database has open now is the
    // one watched; a database without a file is not watched.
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
    // One pass of the loop's idle work (a wait that brought no message):
    // looks at the database's file, removes finished runs and starts the
    // next, and after SCHEDULE_CHECK_MS of such waits judges the schedules.
    void idleTick();
    void addNewJob(FOOfflineJobData job, bool notifyOnFinish);
    void startNextJob();
    void clearJobs(bool startNext);
    void stopAllJobs();
    void runManual();
    void checkScheduledJobs();
    bool IsScheduledTimeElapsed(std::string schedule, std::string lastRun);

private:
    // Whether the database's file is the one opened; when it went, says so
    // once and answers false until it is open again. Opens it again once a
    // regular file stands at its name and no run is going.
    bool offlineDBHere();
    // Takes the data folder's lock again and opens the database again; ""
    // when done, else why not.
    std::string reopenOfflineDB();
    // Whether a run's thread is going.
    bool anyRunning() const;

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
    // The database's file and its name; none when the database has no file
    // open.
    std::unique_ptr<FSDataFolderWatch> dbWatch;
    std::string dbFile;
    // The file went and the database is not open again yet.
    bool dbAway = false;
    // The last warning logged while away (each one is logged once).
    std::string dbTold;
    // A manual run was asked for while away.
    bool manualWaiting = false;
};

} // namespace Sync
} // namespace Orvane
