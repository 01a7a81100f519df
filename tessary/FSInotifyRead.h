// The one wait-and-read step of the two inotify monitors (the sync folder's
// and the web-edit folder's): a wait on the wake-up pipe and the inotify
// descriptor, then at most one read, every event of which is looked at.
#pragma once

#include <Poco/NotificationQueue.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace Orvane {
namespace Sync {

// Waits (poll: select cannot take a descriptor above 1023) until the
// wake-up pipe's read end (ignored when -1) or the inotify descriptor is
// ready. woken is set when the pipe fired; nothing is read then. Otherwise
// one read of events: any change, an overflow included, queues one
// DirChangeNotification when queue is set and empty. Answers whether the
// watches must be rebuilt: a folder event or an overflow (events were lost,
// so a new folder may be unwatched).
// filter, when set, is asked about each change event (watch descriptor,
// name, mask); one it answers true for was taken over by the filter's owner
// and queues nothing (a folder event still rebuilds the watches).
using InotifyChangeFilter = std::function<bool(int wd, const std::string& name, uint32_t mask)>;
bool readInotifyOnce(int wakeFd, int inotifyFd, Poco::NotificationQueue* queue, bool& woken,
                     const InotifyChangeFilter& filter = InotifyChangeFilter());

// Watch descriptor -> the folder watched under it.
using InotifyWatchList = std::map<int, std::string>;
// The one call of inotify_add_watch: the watch descriptor, or -1 with errno
// set.
using InotifyAddWatch = std::function<int(int inotifyFd, const std::string& folder, uint32_t mask)>;

// Watches folder and, recursively, every folder below it (symbolic links to
// folders followed), recording each watch in watches. inotify answers the
// same descriptor for a folder it already watches: such a folder was
// reached again through a link, the path recorded first stays and its
// subtree is not walked again, so a link to an ancestor ends the walk
// instead of looping. A folder that cannot be watched (watch limit) is
// logged and left out with its subtree. The walk ends early once stop is
// set.
void addInotifyWatches(int inotifyFd, const std::string& folder, uint32_t mask, InotifyWatchList& watches,
                       const std::atomic<bool>& stop, const InotifyAddWatch& addWatch);
// Removes every watch of the list, in ascending order, and empties it.
void removeInotifyWatches(int inotifyFd, InotifyWatchList& watches);

} // namespace Sync
} // namespace Orvane
