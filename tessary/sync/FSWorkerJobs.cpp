// Transfer jobs of the sync worker: how the transfer pool starts a job on
// the default thread pool, and the progress callbacks on the connection.
#include "FSWorker.h"

#include "FSEvents.h"

namespace Orvane {
namespace Sync {

Poco::ActiveResult<ActiveThreadContext> FSWorker::startJob(const ActiveThreadContext& job) {
    return startSimulJob(this, &FSWorker::simulImpl, job);
}

void FSWorker::localUploadProgressCallback(const std::string& text) { uiPostEvent(UPLOAD_PROGRESS, text, 0, false); }

void FSWorker::localDownloadProgressCallback(const std::string& path, const std::string& progress) {
    uiPostEvent(DOWNLOAD_PROGRESS, path + ":" + progress, 0, false);
}

} // namespace Sync
} // namespace Orvane
