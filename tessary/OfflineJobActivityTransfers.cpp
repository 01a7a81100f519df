// The transfer halves of a job run: remote to local (downloads, local
// deletions of items gone from the server, conflict copies), local to remote
// (uploads, remote folders, remote deletions of backups) and the transfer
// jobs that move single files. Not written yet: each member below does
// nothing, so a run lists the remote side and completes without moving or
// deleting anything.
#include "OfflineJobActivity.h"

namespace Orvane {
namespace Sync {

void OfflineJobActivity::downloadFiles() {}

void OfflineJobActivity::removeMissingRemoteFiles(const std::string& /*remoteFolder*/, const RecordList& /*entries*/) {}

void OfflineJobActivity::uploadFiles() {}

void OfflineJobActivity::doDeleteRemoteFiles() {}

bool OfflineJobActivity::renameIfExists(const std::string& /*folder*/, const std::string& /*name*/) {
    return false;
}

ActiveThreadContext OfflineJobActivity::simulImpl(const ActiveThreadContext& context) {
    ActiveThreadContext done(context);
    done.success = false;
    done.error = "Unknown Mode";
    return done;
}

} // namespace Sync
} // namespace Orvane
