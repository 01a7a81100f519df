// The local-to-remote half of a job run: the local scan that finds what
// changed, the uploads it hands to the transfer pool, and the remote
// deletions of backups. Not written yet: each member below does nothing, so
// a two-way job only brings the server's changes down and a backup sends
// nothing. The upload jobs themselves and their outcomes are complete
// (OfflineJobActivityJobs.cpp).
#include "OfflineJobActivity.h"

namespace Orvane {
namespace Sync {

void OfflineJobActivity::uploadFiles() {}

void OfflineJobActivity::doDeleteRemoteFiles() {}

bool OfflineJobActivity::renameIfExists(const std::string& /*folder*/, const std::string& /*name*/) {
    return false;
}

} // namespace Sync
} // namespace Orvane
