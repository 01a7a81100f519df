/*
 * Builds and copies the plain value of one offline job, taking every field as given without
 * checking it.
 */
#include "FOOfflineJobData.h"

namespace Orvane {
namespace Sync {

// The number and the flags have no initial values in the class, so they must be set here; the
// texts start empty by themselves.
FOOfflineJobData::FOOfflineJobData()
    : syncType(SYNC_TWO_WAY), recurse(false), remoteDelete(false), sendEmail(false) {}

FOOfflineJobData::FOOfflineJobData(const std::string& remotePath_, const std::string& localPath_,
                                   std::int32_t syncType_, bool recurse_,
                                   const std::string& schedule_, const std::string& lastRun_,
                                   const std::string& lastRunTimeTaken_, bool remoteDelete_,
                                   bool sendEmail_)
    : remotePath(remotePath_),
      localPath(localPath_),
      syncType(syncType_),
      recurse(recurse_),
      schedule(schedule_),
      lastRun(lastRun_),
      lastRunTimeTaken(lastRunTimeTaken_),
      remoteDelete(remoteDelete_),
      sendEmail(sendEmail_) {}

// Copies every field, so a copy can change without touching its source.
FOOfflineJobData::FOOfflineJobData(const FOOfflineJobData& other) = default;

FOOfflineJobData& FOOfflineJobData::operator=(const FOOfflineJobData& other) = default;

FOOfflineJobData::~FOOfflineJobData() = default;

} // namespace Sync
} // namespace Orvane
