/*
 * Waits for inotify events, turns them into at most one queued notification per read, and sets up
 * or drops the watches of a folder tree. addInotifyWatches fills the caller's list of descriptors
 * and paths, and readInotifyOnce is then called in a loop. When it answers true, the caller
 * empties the list with removeInotifyWatches and walks the tree again. Nothing is kept here
 * between calls: the descriptors, the queue, the list and the stop flag belong to the caller.
 */
#include "FSInotifyRead.h"

#include "FSWorker.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

// Has to hold at least one whole event. The longest takes 16 bytes of header and 256 of name, 272
// in all, so 120 of them fit in one read.
const std::size_t READ_BUFFER_SIZE = 32768;

} // namespace

bool readInotifyOnce(int wakeFd, int inotifyFd, Poco::NotificationQueue* queue, bool& woken,
                     const InotifyChangeFilter& filter) {
    Poco::Logger& log = Poco::Logger::get("Sync");
    woken = false;
    pollfd fds[2];
    fds[0].fd = wakeFd;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    fds[1].fd = inotifyFd;
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    // There is no timeout, so only a descriptor or a signal ends the wait. poll skips a negative
    // descriptor, which is how a wakeFd of -1 is ignored.
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
        log.trace("iNotify: doSelect failed with errno " + std::to_string(errno));
        return false;
    }
    if (ready == 0) {
        log.trace("iNotify: doSelect timed out");
        return false;
    }
    // Looked at before the events, so a stop wins over changes still pending. POLLHUP counts as
    // well: closing the pipe's write end is enough to wake the wait.
    if (wakeFd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        log.trace("iNotify: doselect time to die");
        woken = true;
        return false;
    }
    // Without readable data the read below could block, out of reach of the wake-up pipe.
    if ((fds[1].revents & POLLIN) == 0)
        return false;

    alignas(struct inotify_event) char buffer[READ_BUFFER_SIZE];
    const ssize_t length = ::read(inotifyFd, buffer, sizeof(buffer));
    if (length < 0) {
        if (errno == EINTR) {
            log.trace("iNotify: EINTR. Ignoring");
            return false;
        }
        log.error("iNotify: read call failed with errno " + std::to_string(errno));
        return false;
    }
    if (length == 0) {
        log.error("read call failed because buffer supplied is too small");
        return false;
    }

    // Every event of the read counts: a folder event or a change may follow
    // an overflow or a removed watch in the same read.
    bool changed = false;
    bool rebuild = false;
    const std::size_t total = static_cast<std::size_t>(length);
    std::size_t offset = 0;
    // Events lie back to back and vary in length: a header of 16 bytes with len 16 takes 32, so
    // the next one starts at offset 32.
    while (offset + sizeof(struct inotify_event) <= total) {
        struct inotify_event event;
        std::memcpy(&event, buffer + offset, sizeof(event));
        const std::size_t eventSize = sizeof(struct inotify_event) + event.len;
        if (offset + eventSize > total)
            break; // the kernel never splits an event; nothing sane follows
        const char* namePtr = buffer + offset + sizeof(struct inotify_event);
        // The kernel pads the name with zero bytes, so it ends at the first of them. With len 0
        // the name is empty and the event concerns the watched folder itself.
        const std::string name(namePtr, ::strnlen(namePtr, event.len));
        offset += eventSize;

        log.trace("iNotify: changed: " + name + " WD: " + std::to_string(event.wd) + " Mask: 0x" +
                  Poco::NumberFormatter::formatHex(event.mask));
        // An overflow belongs to no watch, its descriptor being -1, so the filter is not asked
        // about it.
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            log.trace("iNotify: event queue overflow, changes were lost");
            changed = true;
            rebuild = true;
        } else if ((event.mask & IN_IGNORED) == 0) {
            // A removed watch (IN_IGNORED) is no change of its own: what
            // removed it arrives as an event of its own.
            if (!(filter && filter(event.wd, name, event.mask)))
                changed = true;
            // A folder that is moved keeps its descriptor, so the path recorded for it would be
            // out of date without a rebuild.
            if ((event.mask & IN_ISDIR) != 0)
                rebuild = true;
        }
    }

    if (rebuild)
        log.trace("iNotify: Directory changed, recreate Watches");
    // A notification still waiting covers these changes too, so a burst of events leads to one
    // check. The queue takes ownership of the new object.
    if (changed && queue != nullptr && queue->size() == 0) {
        log.trace("iNotify: Enqueue Dir Change Notification");
        queue->enqueueNotification(new DirChangeNotification);
    }
    return rebuild;
}

void addInotifyWatches(int inotifyFd, const std::string& folder, uint32_t mask, InotifyWatchList& watches,
                       const std::atomic<bool>& stop, const InotifyAddWatch& addWatch) {
    if (stop)
        return;
    Poco::Logger& log = Poco::Logger::get("Sync");
    const int wd = addWatch(inotifyFd, folder, mask);
    if (wd < 0) {
        // Unwatched, the subtree's changes are found by the worker's next
        // full scan; a folder that cannot be read is also left alone by
        // that scan until it can.
        const int error = errno;
        // Uses the copy of errno, since building and logging the text may overwrite the original.
        log.error("addWatches: Possible watch limit reached. failed with errno " + std::to_string(error) + " (" +
                  std::strerror(error) + "): " + folder);
        return;
    }
    const auto inserted = watches.emplace(wd, folder);
    if (!inserted.second) {
        log.trace("addWatches: already watching " + inserted.first->second + ", not descending into " + folder);
        return;
    }

    // Listed only after the watch is in place: a child created in between is then listed, reported
    // as an event, or both, but not missed.
    std::vector<std::string> names;
    try {
        Poco::File(folder).list(names);
    } catch (...) {
        log.trace("addWatches: error listing children for : " + folder);
        return;
    }
    for (const std::string& name : names) {
        if (stop)
            return;
        const std::string child = folder + "/" + name;
        // Caught for each child, so one that vanishes after the listing does not end the walk of
        // its siblings.
        try {
            if (Poco::File(child).isDirectory())
                addInotifyWatches(inotifyFd, child, mask, watches, stop, addWatch);
        } catch (...) {
            log.trace("addWatches: exception processing : " + child);
        }
    }
}

void removeInotifyWatches(int inotifyFd, InotifyWatchList& watches) {
    // The result is ignored because a watch may already have gone with its folder. Each removal
    // also produces an IN_IGNORED event, which readInotifyOnce does not count as a change.
    for (const auto& entry : watches)
        ::inotify_rm_watch(inotifyFd, entry.first);
    watches.clear();
}

} // namespace Sync
} // namespace Orvane
