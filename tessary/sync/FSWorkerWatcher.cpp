// The sync worker's change watcher: started with the worker's thread, it
// posts DirChangeNotification into the worker's queue; stopped first at
// shut-down. The watcher object is kept until the worker is destroyed.
#include "FSMonitor.h"
#include "FSWorker.h"

namespace Orvane {
namespace Sync {

void FSWorker::startWatcher() {
    std::lock_guard<std::mutex> lock(m_watcherMutex);
    m_fsMonitor = std::make_shared<FSMonitor>(m_watchPath, &m_queue);
    m_fsMonitor->setChangeFilter([this](const std::string& path, uint32_t mask) {
        return noteWatchedChange(path, mask);
    });
    m_fsMonitor->startup();
}

void FSWorker::stopWatcher() {
    std::lock_guard<std::mutex> lock(m_watcherMutex);
    if (m_fsMonitor)
        m_fsMonitor->shutdown();
}

} // namespace Sync
} // namespace Orvane
