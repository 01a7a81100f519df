#include "CentralManagementLock.h"

#include "DesktopEngine.h"

namespace Orvane {
namespace Sync {

bool CentralManagementLock::liveLocked(DesktopEngine& engine, LockArea area) {
    // The answer may apply a configuration that changes the flags, so it
    // comes first.
    const bool rmcSet = engine.IsRMCSet();
    bool leftToUser = true;
    switch (area) {
    case LockArea::NetworkFolders:
        leftToUser = engine.userCanChangeNetworkFolders();
        break;
    case LockArea::Backup:
        leftToUser = engine.userCanChangeBackups();
        break;
    case LockArea::SelectiveSync:
        leftToUser = engine.userCanChangeSelectiveSync();
        break;
    }
    return liveLocked(rmcSet, leftToUser);
}

} // namespace Sync
} // namespace Orvane
