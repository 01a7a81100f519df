#include "FSMonitorWebEdit.h"

#include "FSInotifyRead.h"
#include "FSUtil.h"
#include "FSWorker.h"

#include <Poco/File.h>
#include <Poco/Logger.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

const uint32_t FSMonitorWebEdit::WATCH_MASK =
    IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF;

namespace {

// Watch descriptor -> the folder watched under it. Touched by the monitor
// thread only.
InotifyWatchList watchList;
// The wake-up pipe: read end, write end; -1 while closed. The read end is
// closed by the monitor thread once its loop has ended (or by startup when
// no thread could be started); gPipeMutex makes the wake-up write and that
// close exclusive, so shutdown never writes into a pipe without a reader.
int gPipeFD[2] = {-1, -1};
std::mutex gPipeMutex;
// Receives the notices; not owned.
Poco::NotificationQueue* gQueue = nullptr;

// What doSelect answers when the watches must be rebuilt.
const int REBUILD_WATCHES = 10;

Poco::Logger& monitorLog() {
    return Poco::Logger::get("FSMonitorWebEdit");
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// One wait (poll: select cannot take a descriptor above 1023) on the inotify
// descriptor and the wake-up pipe, then at most one read. Every event of the
// read is looked at: any change, an overflow included, queues one
// DirChangeNotification when the queue is empty; any folder event or an
// overflow asks for a rebuild, so that a new edit folder is always watched.
// A wake-up only returns: the caller's loop sees the stop flag, which
// shutdown sets before it writes.
int doSelect(int fd) {
    bool woken = false;
    return readInotifyOnce(gPipeFD[0], fd, gQueue, woken) ? REBUILD_WATCHES : 0;
}

} // namespace

FSMonitorWebEdit::FSMonitorWebEdit(const std::string& folder, Poco::NotificationQueue* queue)
    : m_thread("Sync"), m_readyEvent(Poco::Event::EVENT_AUTORESET), m_folder(folder), m_stop(false) {
    gQueue = queue;
}

FSMonitorWebEdit::~FSMonitorWebEdit() {
    // A thread left running would go on using this object.
    if (m_started)
        shutdown();
}

bool FSMonitorWebEdit::startup() {
    try {
        monitorLog().trace("FS Monitoring  " + m_folder);
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            monitorLog().error("FSMonitorWebEdit:: pipe creation failed!");
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(gPipeMutex);
            gPipeFD[0] = fds[0];
            gPipeFD[1] = fds[1];
        }
        m_thread.start(*this);
        m_started = true;
        // run sets the event on every way out, so this wait always ends.
        m_readyEvent.wait();
        return true;
    } catch (...) {
        if (!m_started) {
            std::lock_guard<std::mutex> lock(gPipeMutex);
            closeFd(gPipeFD[0]);
            closeFd(gPipeFD[1]);
        }
        return false;
    }
}

int FSMonitorWebEdit::shutdown() {
    Poco::Logger& log = syncLogger();
    log.trace("Shutdown FSMonitorWebEdit Thread");
    // The flag first: the woken thread must see it, or it would wait again.
    m_stop = true;
    {
        std::lock_guard<std::mutex> lock(gPipeMutex);
        if (gPipeFD[1] >= 0) {
            // Only while the thread still has the read end open; after its
            // loop it has closed it and needs no wake-up.
            if (gPipeFD[0] >= 0 && ::write(gPipeFD[1], "shutdown", 8) != 8)
                log.trace("FSMonitorWebEdit: wake-up write failed with errno " + std::to_string(errno));
            closeFd(gPipeFD[1]);
        }
    }
    if (m_started) {
        m_thread.join();
        m_started = false;
    }
    log.trace("FSMonitorWebEdit Thread exited");
    return 1;
}

void FSMonitorWebEdit::run() {
    try {
        process();
    } catch (...) {
        // process catches what it raises; nothing may leave the thread.
    }
    signalReady();
    std::lock_guard<std::mutex> lock(gPipeMutex);
    closeFd(gPipeFD[0]);
}

void FSMonitorWebEdit::signalReady() {
    if (!m_ready) {
        m_ready = true;
        m_readyEvent.set();
    }
}

void FSMonitorWebEdit::logWatching() {
    monitorLog().trace("Watching: " + std::to_string(watchList.size()) + " folders for changes");
}

void FSMonitorWebEdit::process() {
    Poco::Logger& log = monitorLog();
    log.trace("FS Linux Monitor process starting");
    int fd = -1;
    try {
        fd = ::inotify_init1(IN_CLOEXEC);
        if (fd < 0) {
            log.error("inotify init failed with errno " + std::to_string(errno));
            return;
        }
        addWatches(fd, m_folder);
        logWatching();
        // startup returns once the first watches are in place, so no change
        // made after it is missed.
        signalReady();
        while (!m_stop) {
            if (doSelect(fd) == REBUILD_WATCHES) {
                removeWatches(fd);
                addWatches(fd, m_folder);
                logWatching();
            }
        }
    } catch (const std::exception& e) {
        log.error(std::string("process") + " Exception [" + e.what() + "] caught ");
    } catch (...) {
        log.error(std::string("process") + " unknown exception caught ");
    }
    if (fd >= 0) {
        removeWatches(fd);
        ::close(fd);
    }
}

void FSMonitorWebEdit::addWatches(int fd, const std::string& folder) {
    addInotifyWatches(fd, folder, WATCH_MASK, watchList, m_stop,
                      [](int fd, const std::string& folder, uint32_t mask) { return ::inotify_add_watch(fd, folder.c_str(), mask); });
}

void FSMonitorWebEdit::removeWatches(int fd) {
    removeInotifyWatches(fd, watchList);
}

} // namespace Sync
} // namespace Orvane
