// The one wait-and-read step of the two inotify monitors (the sync folder's
// and the web-edit folder's): a wait on the wake-up pipe and the inotify
// descriptor, then at most one read, every event of which is looked at.
#pragma once

#include <Poco/NotificationQueue.h>

namespace Orvane {
namespace Sync {

// Waits (poll: select cannot take a descriptor above 1023) until the
// wake-up pipe's read end (ignored when -1) or the inotify descriptor is
// ready. woken is set when the pipe fired; nothing is read then. Otherwise
// one read of events: any change, an overflow included, queues one
// DirChangeNotification when queue is set and empty. Answers whether the
// watches must be rebuilt: a folder event or an overflow (events were lost,
// so a new folder may be unwatched).
bool readInotifyOnce(int wakeFd, int inotifyFd, Poco::NotificationQueue* queue, bool& woken);

} // namespace Sync
} // namespace Orvane
