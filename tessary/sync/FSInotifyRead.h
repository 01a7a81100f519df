// The wait-and-read step of the two inotify monitors (the sync folder's and
// the web-edit folder's): a wait on the wake-up pipe and the inotify
// descriptor, then at most one read, every event of which is looked at; and
// the walk that watches a folder and every folder below it.
#pragma once

#include <Poco/NotificationQueue.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

// One event as read from the inotify descriptor.
struct InotifyEvent {
    int wd = -1;
    uint32_t mask = 0;
    uint32_t cookie = 0;
    std::string name;
};

// Waits (poll: select cannot take a descriptor above 1023) until the
// wake-up pipe's read end (ignored when -1) or the inotify descriptor is
// ready. woken is set when the pipe fired; nothing is read then. Otherwise
// one read, every event of which is logged at trace ("iNotify: changed: ")
// and answered in the order read; empty when woken or when the wait or the
// read failed.
std::vector<InotifyEvent> readInotifyEvents(int wakeFd, int inotifyFd, bool& woken);

// Asked about each change event (watch descriptor, name, mask); an event
// it answers true for was taken over by the filter's owner and counts as no
// change here (a folder event still updates the watches).
using InotifyChangeFilter = std::function<bool(int wd, const std::string& name, uint32_t mask)>;

// Whether the events report a change: anything but a removed watch
// (IN_IGNORED), which is no change of its own (what removed it arrives as an
// event of its own), or an event the filter, when set, takes over. An
// overflow counts: changes were lost.
bool inotifyEventsChange(const std::vector<InotifyEvent>& events,
                         const InotifyChangeFilter& filter = InotifyChangeFilter());

// Queues one DirChangeNotification when queue is set and holds none at this
// moment; one waiting already leads to a scan that starts after now.
void queueDirChange(Poco::NotificationQueue* queue);

// readInotifyEvents, then queueDirChange when the events report a change.
// Answers whether the watches must be rebuilt: a folder event or an overflow
// (events were lost, so a new folder may be unwatched).
bool readInotifyOnce(int wakeFd, int inotifyFd, Poco::NotificationQueue* queue, bool& woken,
                     const InotifyChangeFilter& filter = InotifyChangeFilter());

// Watch descriptor -> the folder watched under it.
using InotifyWatchList = std::map<int, std::string>;
// The one call of inotify_add_watch: the watch descriptor, or -1 with errno
// set.
using InotifyAddWatch = std::function<int(int inotifyFd, const std::string& folder, uint32_t mask)>;
// Whether path is a folder, symbolic links followed. Asked only for entries
// whose type the folder listing does not tell (links, file systems that
// give no type); failed is set when the path cannot be examined.
using InotifyIsFolder = std::function<bool(const std::string& path, bool& failed)>;
// Records a new watch; false when the descriptor is watched already (the
// folder was reached before, under another path).
using InotifyRecordWatch = std::function<bool(int wd, const std::string& folder)>;

// The default InotifyIsFolder: stat.
bool inotifyStatIsFolder(const std::string& path, bool& failed);

// What one walk found.
struct InotifyWalk {
    std::size_t folders = 0; // watches recorded
    std::size_t entries = 0; // names listed in those folders
};

// How a walk treats a folder that cannot be watched because it no longer
// exists: at the start an error like any other failure; for a folder that
// has just appeared it only means the folder went again before it could be
// watched, and its removal arrives as an event of its own.
enum class InotifyGone { Error, Expected };

// Watches folder and, recursively, every folder below it (symbolic links to
// folders followed), recording each watch. The folders are listed with
// readdir, whose entry type tells folders from files, so no file is
// examined: the cost is one watch and one listing per folder. A folder
// already watched under the same descriptor was reached again through a
// link: the path recorded first stays and its subtree is not walked again,
// so a link to an ancestor ends the walk instead of looping. A link to the
// walk's top folder, to a folder in it or to one that holds it (see
// FSFollowedLinks.h) is not followed at all. A folder that
// cannot be watched (watch limit) is logged and left out with its subtree.
// The walk ends early once stop is set.
InotifyWalk walkInotifyWatches(int inotifyFd, const std::string& folder, uint32_t mask, const std::atomic<bool>& stop,
                               const InotifyAddWatch& addWatch, const InotifyIsFolder& isFolder,
                               const InotifyRecordWatch& record, InotifyGone gone = InotifyGone::Error);

// walkInotifyWatches recording into watches.
void addInotifyWatches(int inotifyFd, const std::string& folder, uint32_t mask, InotifyWatchList& watches,
                       const std::atomic<bool>& stop, const InotifyAddWatch& addWatch);
// Removes every watch of the list, in ascending order, and empties it.
void removeInotifyWatches(int inotifyFd, InotifyWatchList& watches);

} // namespace Sync
} // namespace Orvane
