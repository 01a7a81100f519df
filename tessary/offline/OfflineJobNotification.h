// The message the engine object posts on the offline job manager's queue.
#pragma once

#include "FOOfflineJobData.h"

#include <Poco/Notification.h>

namespace Orvane {
namespace Sync {

class OfflineJobNotification : public Poco::Notification {
public:
    // What the manager does with the message; any other number is ignored.
    enum Command : int {
        RUN_JOB = 0,         // run or queue `job`, tell the user at its end
        STOP_ALL_JOBS = 4,   // stop the running job and wait for it
        RUN_MANUAL_JOBS = 5  // queue every stored job whose schedule is "manual"
    };

    OfflineJobNotification(int command, const FOOfflineJobData& job = FOOfflineJobData())
        : command(command), job(job) {}
    ~OfflineJobNotification() override = default;

    int command;
    // A copy of the job to run (RUN_JOB only).
    FOOfflineJobData job;
};

} // namespace Sync
} // namespace Orvane
