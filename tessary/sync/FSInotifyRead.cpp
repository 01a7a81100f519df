#include "FSInotifyRead.h"

#include "FSFollowedLinks.h"
#include "FSUtil.h"
#include "FSWorker.h"

#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

const std::size_t READ_BUFFER_SIZE = 32768;

} // namespace

std::vector<InotifyEvent> readInotifyEvents(int wakeFd, int inotifyFd, bool& woken) {
    Poco::Logger& log = syncLogger();
    std::vector<InotifyEvent> events;
    woken = false;
    pollfd fds[2];
    fds[0].fd = wakeFd;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    fds[1].fd = inotifyFd;
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
        log.trace("iNotify: doSelect failed with errno " + std::to_string(errno));
        return events;
    }
    if (ready == 0) {
        log.trace("iNotify: doSelect timed out");
        return events;
    }
    if (wakeFd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        log.trace("iNotify: doselect time to die");
        woken = true;
        return events;
    }
    if ((fds[1].revents & POLLIN) == 0)
        return events;

    alignas(struct inotify_event) char buffer[READ_BUFFER_SIZE];
    const ssize_t length = ::read(inotifyFd, buffer, sizeof(buffer));
    if (length < 0) {
        if (errno == EINTR) {
            log.trace("iNotify: EINTR. Ignoring");
            return events;
        }
        log.error("iNotify: read call failed with errno " + std::to_string(errno));
        return events;
    }
    if (length == 0) {
        log.error("read call failed because buffer supplied is too small");
        return events;
    }

    const std::size_t total = static_cast<std::size_t>(length);
    std::size_t offset = 0;
    while (offset + sizeof(struct inotify_event) <= total) {
        struct inotify_event raw;
        std::memcpy(&raw, buffer + offset, sizeof(raw));
        const std::size_t eventSize = sizeof(struct inotify_event) + raw.len;
        if (offset + eventSize > total)
            break; // the kernel never splits an event; nothing sane follows
        const char* namePtr = buffer + offset + sizeof(struct inotify_event);
        InotifyEvent event;
        event.wd = raw.wd;
        event.mask = raw.mask;
        event.cookie = raw.cookie;
        event.name.assign(namePtr, ::strnlen(namePtr, raw.len));
        offset += eventSize;

        log.trace("iNotify: changed: " + event.name + " WD: " + std::to_string(event.wd) + " Mask: 0x" +
                  Poco::NumberFormatter::formatHex(event.mask));
        if ((event.mask & IN_Q_OVERFLOW) != 0)
            log.trace("iNotify: event queue overflow, changes were lost");
        events.push_back(std::move(event));
    }
    return events;
}

bool inotifyEventsChange(const std::vector<InotifyEvent>& events, const InotifyChangeFilter& filter) {
    bool changed = false;
    // Every event goes to the filter, also after a first change: the
    // filter's owner keeps what it takes over.
    for (const InotifyEvent& event : events) {
        if ((event.mask & IN_Q_OVERFLOW) != 0)
            changed = true;
        else if ((event.mask & IN_IGNORED) == 0 && !(filter && filter(event.wd, event.name, event.mask)))
            changed = true;
    }
    return changed;
}

void queueDirChange(Poco::NotificationQueue* queue) {
    if (queue != nullptr && queue->size() == 0) {
        syncLogger().trace("iNotify: Enqueue Dir Change Notification");
        queue->enqueueNotification(new DirChangeNotification);
    }
}

bool readInotifyOnce(int wakeFd, int inotifyFd, Poco::NotificationQueue* queue, bool& woken,
                     const InotifyChangeFilter& filter) {
    // Every event of the read counts: a folder event or a change may follow
    // an overflow or a removed watch in the same read.
    const std::vector<InotifyEvent> events = readInotifyEvents(wakeFd, inotifyFd, woken);
    bool rebuild = false;
    for (const InotifyEvent& event : events) {
        if ((event.mask & IN_Q_OVERFLOW) != 0 || ((event.mask & IN_IGNORED) == 0 && (event.mask & IN_ISDIR) != 0))
            rebuild = true;
    }
    if (rebuild)
        syncLogger().trace("iNotify: Directory changed, recreate Watches");
    if (inotifyEventsChange(events, filter))
        queueDirChange(queue);
    return rebuild;
}

bool inotifyStatIsFolder(const std::string& path, bool& failed) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        failed = true;
        return false;
    }
    failed = false;
    return S_ISDIR(info.st_mode);
}

namespace {

struct WalkContext {
    int inotifyFd;
    uint32_t mask;
    const std::atomic<bool>& stop;
    const InotifyAddWatch& addWatch;
    const InotifyIsFolder& isFolder;
    const InotifyRecordWatch& record;
    InotifyGone gone;
    InotifyWalk result;
    // The walk's top folder, links resolved.
    std::string resolvedTop;
};

// Whether path is a symbolic link to the walk's top folder, to a folder in
// it or to one that holds it: such a link is not followed, as the local scan
// does not follow it (a link to "/" would otherwise watch the whole disk).
bool linkBackToTop(const WalkContext& walk, const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    return linkTargetMeetsRoot(resolvedPath(path), walk.resolvedTop);
}

void walkFolder(WalkContext& walk, const std::string& folder) {
    if (walk.stop)
        return;
    Poco::Logger& log = syncLogger();
    const int wd = walk.addWatch(walk.inotifyFd, folder, walk.mask);
    if (wd < 0) {
        const int error = errno;
        if (walk.gone == InotifyGone::Expected && (error == ENOENT || error == ENOTDIR)) {
            log.trace("addWatches: gone before it could be watched: " + folder);
            return;
        }
        // Unwatched, the subtree's changes are found by the worker's next
        // full scan; a folder that cannot be read is also left alone by
        // that scan until it can.
        log.error("addWatches: Possible watch limit reached. failed with errno " + std::to_string(error) + " (" +
                  std::strerror(error) + "): " + folder);
        return;
    }
    if (!walk.record(wd, folder)) {
        log.trace("addWatches: already watching the folder of " + folder + ", not descending into it");
        return;
    }
    ++walk.result.folders;

    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        log.trace("addWatches: error listing children for : " + folder);
        return;
    }
    // Only the names of subfolders are kept, and the listing is closed
    // before descending, so the walk holds one open folder at a time.
    std::vector<std::string> subfolders;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        ++walk.result.entries;
        if (entry->d_type == DT_DIR) {
            subfolders.emplace_back(name);
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            const std::string child = folder + "/" + name;
            bool failed = false;
            if (walk.isFolder(child, failed)) {
                if (linkBackToTop(walk, child))
                    log.trace("addWatches: not following the link " + child + " back into the watched tree or above it");
                else
                    subfolders.emplace_back(name);
            }
            else if (failed)
                log.trace("addWatches: exception processing : " + child);
        }
    }
    ::closedir(dir);
    for (const std::string& name : subfolders) {
        if (walk.stop)
            return;
        walkFolder(walk, folder + "/" + name);
    }
}

} // namespace

InotifyWalk walkInotifyWatches(int inotifyFd, const std::string& folder, uint32_t mask, const std::atomic<bool>& stop,
                               const InotifyAddWatch& addWatch, const InotifyIsFolder& isFolder,
                               const InotifyRecordWatch& record, InotifyGone gone) {
    WalkContext walk{inotifyFd, mask, stop, addWatch, isFolder, record, gone, InotifyWalk(), resolvedPath(folder)};
    walkFolder(walk, folder);
    return walk.result;
}

void addInotifyWatches(int inotifyFd, const std::string& folder, uint32_t mask, InotifyWatchList& watches,
                       const std::atomic<bool>& stop, const InotifyAddWatch& addWatch) {
    walkInotifyWatches(inotifyFd, folder, mask, stop, addWatch, inotifyStatIsFolder,
                       [&watches](int wd, const std::string& path) { return watches.emplace(wd, path).second; });
}

void removeInotifyWatches(int inotifyFd, InotifyWatchList& watches) {
    for (const auto& entry : watches)
        ::inotify_rm_watch(inotifyFd, entry.first);
    watches.clear();
}

} // namespace Sync
} // namespace Orvane
