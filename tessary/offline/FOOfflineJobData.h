// One offline job (a network folder, a backup or a remote-to-local copy): the
// in-memory form of one OFFLINEFOLDERS row of "offline.db". A plain value
// with public fields; the job manager and each job run hold their own copies.
// The job's totals (files and bytes) are kept in its row only and read
// through FOOfflineDB.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Orvane {
namespace Sync {

class FOOfflineJobData {
public:
    // Job kinds, stored in OFFLINEFOLDERS.SYNCTYPE; the numbers must not change.
    enum SyncType : std::int32_t {
        SYNC_TWO_WAY = 0,         // two-way network folder
        SYNC_LOCAL_TO_REMOTE = 1, // backup
        SYNC_REMOTE_TO_LOCAL = 2
    };

    // Every text empty, a two-way job without subfolders, both options off.
    FOOfflineJobData();
    // The nine values in field order.
    FOOfflineJobData(const std::string& remotePath, const std::string& localPath,
                     std::int32_t syncType, bool recurse, const std::string& schedule,
                     const std::string& lastRun, const std::string& lastRunTimeTaken,
                     bool remoteDelete, bool sendEmail);
    FOOfflineJobData(const FOOfflineJobData& other);
    FOOfflineJobData& operator=(const FOOfflineJobData& other);
    virtual ~FOOfflineJobData();

    // Server path of the job.
    std::string remotePath;
    // Local folder of the job; identifies the job (the row key).
    std::string localPath;
    // One of SyncType.
    std::int32_t syncType;
    // Whether subfolders are included.
    bool recurse;
    // Schedule text, as the job manager reads it.
    std::string schedule;
    // End of the last run, UTC, "%Y-%m-%d %H:%M:%S"; empty before the first run.
    std::string lastRun;
    // Duration text of the last run.
    std::string lastRunTimeTaken;
    // Whether deletions are carried to the other side.
    bool remoteDelete;
    // Whether the backup record asks the server to send an e-mail.
    bool sendEmail;
};

typedef std::shared_ptr<FOOfflineJobData> FOOfflineJobDataPtr;

} // namespace Sync
} // namespace Orvane
