// The web-edit folder monitor: watches the web-edit folder and every folder
// below it with inotify, on a thread of its own, and puts a
// DirChangeNotification into the web-edit worker's queue when something
// there changes, so that the worker looks at the folder about a second later
// instead of at its next periodic check. It never says what changed; the
// worker examines every edit folder each time.
//
// The watch table, the wake-up pipe and the queue pointer belong to this
// unit, not to an instance, so only one monitor may exist at a time. An
// instance is used once: construct, startup, shutdown, destroy. The
// constructor, startup and shutdown run on the owner's thread; everything
// else on the monitor thread.
#pragma once

#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Orvane {
namespace Sync {

class FSMonitorWebEdit : public Poco::Runnable {
public:
    // A file written, a name created, deleted or moved in or out, and the
    // watched folder itself deleted.
    static const uint32_t WATCH_MASK;

    // Keeps the folder and makes queue the receiver of every notice.
    // Starts nothing.
    FSMonitorWebEdit(const std::string& folder, Poco::NotificationQueue* queue);
    // Stops a monitor whose owner forgot to; the owner calls shutdown first.
    ~FSMonitorWebEdit() override;
    FSMonitorWebEdit(const FSMonitorWebEdit&) = delete;
    FSMonitorWebEdit& operator=(const FSMonitorWebEdit&) = delete;

    // Makes the wake-up pipe and starts the monitor thread; returns once the
    // first set of watches is in place (or could not be made). False when
    // the pipe or the thread could not be made; nothing runs then.
    bool startup();
    // Asks the thread to stop, wakes it and waits for it. On return every
    // watch is removed and the inotify descriptor and both pipe ends are
    // closed. Returns 1.
    int shutdown();

    // The thread's body: process(), then the ready event is set in any case
    // and the pipe's read end closed.
    void run() override;
    // The watch loop: watches the tree, waits for events, rebuilds the
    // watches when a folder came or went or events were lost, and removes
    // them all when stopped.
    void process();
    // Watches folder and, recursively, every folder below it (symbolic
    // links to folders followed; a folder reached again under the same
    // watch descriptor is not descended into again).
    void addWatches(int fd, const std::string& folder);
    // Removes every watch of the table, in ascending order, and empties it.
    void removeWatches(int fd);

private:
    void logWatching();
    void signalReady();

    Poco::Thread m_thread;
    Poco::Event m_readyEvent;
    std::string m_folder;
    std::atomic<bool> m_stop;
    bool m_ready = false;
    bool m_started = false;
};

} // namespace Sync
} // namespace Orvane
