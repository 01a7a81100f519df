// Whether the change watcher (inotify) hears of every change of a folder.
//
// The kernel reports the changes made through this machine only. On a
// network file system (NFS, SMB/CIFS, 9P, Ceph, AFS, Coda, ...) and on a
// FUSE file system (sshfs and the like), whatever another machine or the
// daemon's own side changes reaches the files without a word to inotify, so
// a sync folder there needs timed scans to find such changes. The answer
// comes from the file system itself (statfs), never from a mount's name.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

// True when the file system that holds path is one whose changes made
// elsewhere the kernel does not report; false for any other file system,
// and when path cannot be looked at (nothing known: no other rule).
bool changesElsewhereUnreported(const std::string& path);

// The same for a file system type as statfs gives it (f_type).
bool changesElsewhereUnreportedOn(unsigned long fileSystemType);

} // namespace Sync
} // namespace Orvane
