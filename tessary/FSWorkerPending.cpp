// Steps of the sync worker that are not built yet. Each is one member that
// answers as if there were nothing to do, so the thread, its timers and the
// shared helpers run as they will: the server pass reports failure (so a
// sync stays pending and no scan is asked for by the server), no local scan
// is ever started and no lock refresher exists.
#include "FSWorker.h"

namespace Orvane {
namespace Sync {

bool FSWorker::doSyncToServer() { return false; }

bool FSWorker::scanExists() const { return m_folderCacheActivity != nullptr; }

bool FSWorker::scanRunning() const { return false; }

void FSWorker::collectScan() { m_folderCacheActivity = nullptr; }

void FSWorker::stopScan() { m_folderCacheActivity = nullptr; }

void FSWorker::startFolderScan() {}

void FSWorker::stopRefreshLockActivity() {}

} // namespace Sync
} // namespace Orvane
