// Steps of the sync worker that are not built yet. Each is one member that
// answers as if there were nothing to do, so the thread, its timers and the
// shared helpers run as they will: the local pass sends nothing, no lock
// refresher exists and a transfer job body fails its job.
#include "FSWorker.h"

namespace Orvane {
namespace Sync {

bool FSWorker::doSyncToServer() { return false; }

ActiveThreadContext FSWorker::simulImpl(const ActiveThreadContext& job) {
    ActiveThreadContext done(job);
    done.success = false;
    done.error = "Transfers are not available";
    return done;
}

void FSWorker::stopRefreshLockActivity() {}

} // namespace Sync
} // namespace Orvane
