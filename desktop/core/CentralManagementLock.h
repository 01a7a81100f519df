// Whether a configuration pushed by the server's administrator forbids a
// change in the advanced settings dialog.
//
// Live test (network folder, backup and selective sync changes): the engine
// is asked IsRMCSet at the moment of the change, which may fetch and run the
// pending remote-management commands and so update the area's permission
// flag; the flag is read only after that answer. Locked when the answer is
// true and the area is not left to the user.
//
// Snapshot test (active sync hours): locked when IsRMCSet answered true
// when the dialog was opened; no server call.
#pragma once

namespace Orvane {
namespace Sync {

class DesktopEngine;

enum class LockArea { NetworkFolders, Backup, SelectiveSync };

class CentralManagementLock {
public:
    static bool liveLocked(bool rmcSet, bool areaLeftToUser) { return rmcSet && !areaLeftToUser; }
    static bool snapshotLocked(bool centralConfigAtOpen) { return centralConfigAtOpen; }
    // The live test on the engine: IsRMCSet first, then the area's flag.
    static bool liveLocked(DesktopEngine& engine, LockArea area);
};

} // namespace Sync
} // namespace Orvane
