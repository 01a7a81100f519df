// The change watcher: watches the sync folder and every folder below it with
// inotify, on a thread of its own, and wakes the sync worker by putting a
// DirChangeNotification into the worker's queue when something there
// changes. It never says what changed; the worker's local scan finds that.
//
// The watch set follows the tree folder by folder: a folder that appears
// (created, or moved in or within the tree) is watched with the folders below
// it, and a folder that goes (deleted, moved away) loses its watches and
// those below it. Only a lost-events overflow walks the whole tree again.
// Setting up touches folders only, never the files in them.
//
// The watch table, the wake-up pipe and the queue pointer belong to this
// unit, not to an instance, so only one watcher may exist at a time: a second
// one must not be constructed before the first has been shut down. An
// instance is used once: construct, startup, shutdown, destroy.
#pragma once

#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace Orvane {
namespace Sync {

class FSMonitor : public Poco::Runnable {
public:
    // What every watch reports: a file written, a name created, deleted or
    // moved in or out, and the watched folder itself deleted. Attribute
    // changes, opening, reading and closing are not watched.
    static const uint32_t WATCH_MASK;

    // Keeps the path and makes queue the receiver of every notification
    // (replacing the receiver of an earlier watcher). Starts nothing.
    FSMonitor(const std::string& path, Poco::NotificationQueue* queue);
    // Stops a watcher whose owner forgot to; the owner calls shutdown first.
    ~FSMonitor() override;
    FSMonitor(const FSMonitor&) = delete;
    FSMonitor& operator=(const FSMonitor&) = delete;

    // Makes the wake-up pipe and starts the watcher thread; returns once the
    // thread runs, before any watch exists. False when the pipe or the thread
    // could not be made (nothing then runs).
    bool startup();
    // Hands each change below the watched folder (its absolute path and the
    // inotify mask) to filter first: a change it answers true for queues
    // nothing. Set before startup; replaced by the next watcher's constructor.
    using ChangeFilter = std::function<bool(const std::string& path, uint32_t mask)>;
    void setChangeFilter(ChangeFilter filter);
    // Stops the thread and waits for it; on return every watch is removed
    // and the inotify descriptor and both pipe ends are closed. True.
    bool shutdown();

    // The thread's body: signals that it runs, then process().
    void run() override;
    // The watch loop: watches the tree, waits for events, follows folders
    // that came or went (updateWatches), rebuilds all watches when events
    // were lost, and removes them all when stopped.
    void process();
    // Watches path and, recursively, every folder below it (symbolic links
    // to folders followed). A folder already watched under the same watch
    // descriptor, reached again through a link, is not descended into again,
    // so a link to an ancestor ends the walk instead of looping.
    void addWatches(int inotifyFd, const std::string& path);
    // Removes every watch of the table, in ascending order, and empties it.
    void removeWatches(int inotifyFd);
    // Applies the folder events of the last read of doSelect to the watch
    // set, in the order read: a folder created or moved in gets watches for
    // itself and the folders below it; as those may already hold entries
    // made before the watch existed, which no event will report, finding any
    // queues a notification (when none waits). A folder deleted or moved away
    // loses its watches and those below it; a watch the kernel removed is
    // forgotten. A folder moved within the tree keeps its watches (the
    // kernel's follow it), recorded under its new path; nothing below it is
    // walked again. Logs the "Watching: " line after a folder event.
    void updateWatches(int inotifyFd);

protected:
    // The one call of inotify_add_watch: answers the watch descriptor, or -1
    // with errno set. Tests override it to fail for a chosen folder.
    virtual int addWatch(int inotifyFd, const std::string& path, uint32_t mask);
    // Whether path is a folder (symbolic links followed); failed is set when
    // it cannot be examined. Asked only for the entries whose type the
    // folder listing does not tell (links, or a file system that gives no
    // type), never for a plain file.
    virtual bool isFolder(const std::string& path, bool& failed);

private:
    void logWatching();
    // Watches a folder that has just appeared, and the folders below it.
    void addNewFolder(int inotifyFd, const std::string& path);

    Poco::Thread m_thread;
    Poco::Event m_readyEvent;
    std::atomic<bool> m_stop;
    bool m_started = false;
    std::string m_path;
};

// One wait (with poll) on the inotify descriptor and the wake-up pipe, then at
// most one read. Every event of the read is looked at: any change queues one
// DirChangeNotification when the queue is empty at that moment (none while
// one waits); an event queue overflow counts as a change. Answers 10 when all
// watches must be rebuilt (an overflow: events were lost), 11 when the read
// holds events for the watch set (a folder created, deleted or moved; a watch
// removed), which it keeps for updateWatches, and 0 otherwise.
int doSelect(int inotifyFd);

} // namespace Sync
} // namespace Orvane
