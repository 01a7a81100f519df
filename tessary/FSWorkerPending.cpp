// Steps of the sync worker that are not built yet. Each is one member that
// answers as if there were nothing to do, so the thread, its timers and the
// shared helpers run as they will: no lock refresher exists.
#include "FSWorker.h"

namespace Orvane {
namespace Sync {

void FSWorker::stopRefreshLockActivity() {}

} // namespace Sync
} // namespace Orvane
