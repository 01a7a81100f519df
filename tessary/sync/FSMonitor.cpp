#include "FSMonitor.h"

#include "FSInotifyRead.h"
#include "FSUtil.h"
#include "FSWorker.h"

#include <Poco/Logger.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

// IN_ATTRIB: a change of permissions, owner, times or links changes a
// file's change time, which its record keeps; the worker records the new
// state of a file whose content stayed (FSWorker::watchedPathInStep).
const uint32_t FSMonitor::WATCH_MASK =
    IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_ATTRIB;

namespace {

// Watch descriptor -> the path watched under it, and the same the other way
// round: paths sort so that a folder's subtree is one range, found without
// looking at the other watches. Touched by the watcher thread only.
InotifyWatchList watchList;
std::map<std::string, int> watchPaths;
// The events of the last read that concern the watch set, kept by doSelect
// for updateWatches.
std::vector<InotifyEvent> folderEvents;
// The wake-up pipe: read end, write end; -1 while closed.
int gPipeFD[2] = {-1, -1};
// Receives the notifications; not owned.
Poco::NotificationQueue* gQueue = nullptr;
// Asked about each change first (setChangeFilter).
FSMonitor::ChangeFilter gChangeFilter;

bool filterChange(int wd, const std::string& name, uint32_t mask) {
    const auto it = watchList.find(wd);
    return it != watchList.end() && gChangeFilter(name.empty() ? it->second : it->second + "/" + name, mask);
}

// What doSelect answers when all watches must be rebuilt, and when the
// watch set must follow the folder events of the read.
const int REBUILD_WATCHES = 10;
const int UPDATE_WATCHES = 11;

Poco::Logger& monitorLog() {
    return Poco::Logger::get("FSMonitor");
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Records a new watch; false when the descriptor is watched already.
bool recordWatch(int wd, const std::string& path) {
    if (!watchList.emplace(wd, path).second)
        return false;
    watchPaths[path] = wd;
    return true;
}

// Forgets a watch the kernel removed (its folder was deleted, or the watch
// was removed); true when it was in the set.
bool forgetWatch(int wd) {
    const auto found = watchList.find(wd);
    if (found == watchList.end())
        return false;
    const auto byPath = watchPaths.find(found->second);
    if (byPath != watchPaths.end() && byPath->second == wd)
        watchPaths.erase(byPath);
    watchList.erase(found);
    return true;
}

// The watches recorded for path and every path below it.
std::vector<std::pair<std::string, int>> subtreeWatches(const std::string& path) {
    std::vector<std::pair<std::string, int>> found;
    const auto self = watchPaths.find(path);
    if (self != watchPaths.end())
        found.emplace_back(*self);
    // Everything below path sorts between path + "/" and path + "0" ('0'
    // follows '/').
    const auto end = watchPaths.lower_bound(path + "0");
    for (auto it = watchPaths.lower_bound(path + "/"); it != end; ++it)
        found.emplace_back(*it);
    return found;
}

// Removes the watches of path and everything below it; answers how many.
std::size_t removeSubtree(int inotifyFd, const std::string& path) {
    const auto watches = subtreeWatches(path);
    for (const auto& entry : watches) {
        ::inotify_rm_watch(inotifyFd, entry.second);
        watchList.erase(entry.second);
        watchPaths.erase(entry.first);
    }
    return watches.size();
}

// A folder moved within the tree keeps its watches (the kernel's follow the
// folder): only the paths recorded for them change.
void renameSubtree(const std::string& from, const std::string& to) {
    for (const auto& entry : subtreeWatches(from)) {
        const std::string path = to + entry.first.substr(from.size());
        watchPaths.erase(entry.first);
        watchPaths[path] = entry.second;
        watchList[entry.second] = path;
    }
}

} // namespace

FSMonitor::FSMonitor(const std::string& path, Poco::NotificationQueue* queue)
    : m_thread("Sync"), m_readyEvent(Poco::Event::EVENT_AUTORESET), m_stop(false), m_path(path) {
    gQueue = queue;
    gChangeFilter = nullptr;
}

void FSMonitor::setChangeFilter(ChangeFilter filter) { gChangeFilter = std::move(filter); }

FSMonitor::~FSMonitor() {
    // A thread left running would go on using this object.
    if (m_started)
        shutdown();
}

bool FSMonitor::startup() {
    int fds[2] = {-1, -1};
    try {
        monitorLog().trace("FS monitoring for changes for " + m_path);
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            monitorLog().error("FSMonitor:: pipe creation failed!");
            return false;
        }
        gPipeFD[0] = fds[0];
        gPipeFD[1] = fds[1];
        m_thread.start(*this);
        m_started = true;
        m_readyEvent.wait();
        return true;
    } catch (...) {
        if (!m_started) {
            closeFd(gPipeFD[0]);
            closeFd(gPipeFD[1]);
        }
        return false;
    }
}

bool FSMonitor::shutdown() {
    syncLogger().trace("Shutdown FSMonitor Thread");
    m_stop = true;
    if (m_started) {
        // Wakes the thread out of its wait; it closes the read end.
        if (::write(gPipeFD[1], "shutdown", 8) != 8)
            syncLogger().trace("FSMonitor: wake-up write failed with errno " + std::to_string(errno));
        closeFd(gPipeFD[1]);
        m_thread.join();
        m_started = false;
        // The thread ended without waiting (inotify unavailable, or stopped
        // during its first walk): the read end is still open.
        closeFd(gPipeFD[0]);
    }
    syncLogger().trace("FSMonitor Thread exited");
    return true;
}

void FSMonitor::run() { process(); }

void FSMonitor::logWatching() {
    monitorLog().trace("Watching: " + std::to_string(watchList.size()) + " folders for changes");
}

void FSMonitor::process() {
    Poco::Logger& log = monitorLog();
    log.trace("FS Linux Monitor process starting");
    int fd = -1;
    // startup returns once the watches are in place (or could not be made),
    // so that no change made after it is missed.
    bool ready = false;
    auto signalReady = [this, &ready] {
        if (!ready) {
            ready = true;
            m_readyEvent.set();
        }
    };
    try {
        fd = ::inotify_init1(IN_CLOEXEC);
        if (fd < 0) {
            log.error("inotify init failed with errno " + std::to_string(errno));
            signalReady();
            return;
        }
        addWatches(fd, m_path);
        logWatching();
        signalReady();
        while (!m_stop) {
            const int result = doSelect(fd);
            if (result == REBUILD_WATCHES) {
                removeWatches(fd);
                addWatches(fd, m_path);
                logWatching();
            } else if (result == UPDATE_WATCHES) {
                updateWatches(fd);
            }
        }
    } catch (const std::exception& e) {
        log.error(std::string("process") + " Exception [" + e.what() + "] caught ");
    } catch (...) {
        log.error(std::string("process") + " unknown exception caught ");
    }
    signalReady();
    if (fd >= 0) {
        removeWatches(fd);
        ::close(fd);
    }
}

int FSMonitor::addWatch(int inotifyFd, const std::string& path, uint32_t mask) {
    return ::inotify_add_watch(inotifyFd, path.c_str(), mask);
}

bool FSMonitor::isFolder(const std::string& path, bool& failed) {
    return inotifyStatIsFolder(path, failed);
}

void FSMonitor::addWatches(int inotifyFd, const std::string& path) {
    walkInotifyWatches(
        inotifyFd, path, WATCH_MASK, m_stop,
        [this](int fd, const std::string& folder, uint32_t mask) { return addWatch(fd, folder, mask); },
        [this](const std::string& folder, bool& failed) { return isFolder(folder, failed); }, recordWatch);
}

void FSMonitor::removeWatches(int inotifyFd) {
    removeInotifyWatches(inotifyFd, watchList);
    watchPaths.clear();
}

void FSMonitor::addNewFolder(int inotifyFd, const std::string& path) {
    Poco::Logger& log = syncLogger();
    bool top = true;
    bool moved = false;
    auto record = [&](int wd, const std::string& folder) {
        if (top) {
            top = false;
            const auto known = watchList.find(wd);
            if (known != watchList.end()) {
                // inotify answers the watch the folder already has: it was
                // watched before (by the walk of a folder that appeared
                // earlier), or it was moved here from elsewhere in the tree
                // and keeps its watches under the new name.
                if (known->second != folder) {
                    const std::string from = known->second; // renameSubtree rewrites the entry
                    log.trace("iNotify: folder moved within the tree: " + from + " -> " + folder);
                    removeSubtree(inotifyFd, folder);
                    renameSubtree(from, folder);
                    moved = true;
                }
                return false;
            }
            // Whatever is still recorded under this name belonged to a folder
            // that is gone.
            removeSubtree(inotifyFd, folder);
        }
        return recordWatch(wd, folder);
    };
    const InotifyWalk walk = walkInotifyWatches(
        inotifyFd, path, WATCH_MASK, m_stop,
        [this](int fd, const std::string& folder, uint32_t mask) { return addWatch(fd, folder, mask); },
        [this](const std::string& folder, bool& failed) { return isFolder(folder, failed); }, record,
        InotifyGone::Expected);
    if (moved || walk.folders == 0)
        return;
    log.trace("iNotify: watching new folder " + path + " (" + std::to_string(walk.folders) + " folders)");
    // What the new folders held before their watches existed reports no
    // event, and a scan woken by the folder's own event may have looked
    // before it was there: ask for another.
    if (walk.entries > 0) {
        log.trace("iNotify: new folder " + path + " already holds " + std::to_string(walk.entries) + " entries");
        queueDirChange(gQueue);
    }
}

void FSMonitor::updateWatches(int inotifyFd) {
    const std::size_t before = watchList.size();
    bool changed = false;
    // Folders moved away, with the watch they had: dropped at the end of the
    // read unless a move into the tree (the other half of a move within it)
    // took their watches over.
    std::vector<std::pair<std::string, int>> movedAway;
    for (const InotifyEvent& event : folderEvents) {
        if ((event.mask & (IN_IGNORED | IN_DELETE_SELF)) != 0) {
            changed = forgetWatch(event.wd) || changed;
            continue;
        }
        const auto parent = watchList.find(event.wd);
        if (parent == watchList.end() || (event.mask & IN_ISDIR) == 0)
            continue;
        const std::string path = parent->second + "/" + event.name;
        if ((event.mask & IN_MOVED_FROM) != 0) {
            const auto watched = watchPaths.find(path);
            if (watched != watchPaths.end())
                movedAway.emplace_back(*watched);
        } else if ((event.mask & IN_DELETE) != 0) {
            changed = removeSubtree(inotifyFd, path) > 0 || changed;
        } else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
            addNewFolder(inotifyFd, path);
            changed = true;
        }
    }
    for (const auto& away : movedAway) {
        const auto watched = watchPaths.find(away.first);
        if (watched != watchPaths.end() && watched->second == away.second) {
            const std::size_t removed = removeSubtree(inotifyFd, away.first);
            syncLogger().trace("iNotify: folder left the tree: " + away.first + " (" + std::to_string(removed) +
                               " folders)");
            changed = true;
        }
    }
    folderEvents.clear();
    if (changed || watchList.size() != before)
        logWatching();
}

int doSelect(int inotifyFd) {
    bool woken = false;
    folderEvents.clear();
    std::vector<InotifyEvent> events = readInotifyEvents(gPipeFD[0], inotifyFd, woken);
    if (woken) {
        closeFd(gPipeFD[0]);
        return 0;
    }
    if (inotifyEventsChange(events, gChangeFilter ? InotifyChangeFilter(&filterChange) : InotifyChangeFilter()))
        queueDirChange(gQueue);
    for (InotifyEvent& event : events) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            // Events were lost, folders that appeared among them too: the
            // one case in which the whole tree is walked again.
            syncLogger().trace("iNotify: events were lost, recreate Watches");
            folderEvents.clear();
            return REBUILD_WATCHES;
        }
        if ((event.mask & (IN_ISDIR | IN_IGNORED | IN_DELETE_SELF)) != 0)
            folderEvents.push_back(std::move(event));
    }
    return folderEvents.empty() ? 0 : UPDATE_WATCHES;
}

} // namespace Sync
} // namespace Orvane
