#include "FSMonitor.h"

#include "FSInotifyRead.h"
#include "FSWorker.h"

#include <Poco/File.h>
#include <Poco/Logger.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

const uint32_t FSMonitor::WATCH_MASK =
    IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF;

namespace {

// Watch descriptor -> the path watched under it. Touched by the watcher
// thread only.
InotifyWatchList watchList;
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

// What doSelect answers when the watches must be rebuilt.
const int REBUILD_WATCHES = 10;

Poco::Logger& syncLog() {
    return Poco::Logger::get("Sync");
}

Poco::Logger& monitorLog() {
    return Poco::Logger::get("FSMonitor");
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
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
    syncLog().trace("Shutdown FSMonitor Thread");
    m_stop = true;
    if (m_started) {
        // Wakes the thread out of its wait; it closes the read end.
        if (::write(gPipeFD[1], "shutdown", 8) != 8)
            syncLog().trace("FSMonitor: wake-up write failed with errno " + std::to_string(errno));
        closeFd(gPipeFD[1]);
        m_thread.join();
        m_started = false;
        // The thread ended without waiting (inotify unavailable, or stopped
        // during its first walk): the read end is still open.
        closeFd(gPipeFD[0]);
    }
    syncLog().trace("FSMonitor Thread exited");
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
            if (doSelect(fd) == REBUILD_WATCHES) {
                removeWatches(fd);
                addWatches(fd, m_path);
                logWatching();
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

void FSMonitor::addWatches(int inotifyFd, const std::string& path) {
    addInotifyWatches(inotifyFd, path, WATCH_MASK, watchList, m_stop,
                      [this](int fd, const std::string& folder, uint32_t mask) { return addWatch(fd, folder, mask); });
}

void FSMonitor::removeWatches(int inotifyFd) {
    removeInotifyWatches(inotifyFd, watchList);
}

int doSelect(int inotifyFd) {
    bool woken = false;
    const bool rebuild = readInotifyOnce(gPipeFD[0], inotifyFd, gQueue, woken,
                                         gChangeFilter ? InotifyChangeFilter(&filterChange) : InotifyChangeFilter());
    if (woken) {
        closeFd(gPipeFD[0]);
        return 0;
    }
    return rebuild ? REBUILD_WATCHES : 0;
}

} // namespace Sync
} // namespace Orvane
