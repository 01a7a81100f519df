// The sync worker's side of the local scan: starting a scan, collecting the
// change list of a finished one, and stopping one that still runs.
#include "FSWorker.h"

#include "FolderCacheActivity.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Sync {

namespace {

Poco::Logger& syncLog() { return Poco::Logger::get("Sync"); }

} // namespace

bool FSWorker::scanExists() const { return m_folderCacheActivity != nullptr; }

bool FSWorker::scanRunning() const { return m_folderCacheActivity && m_folderCacheActivity->isRunning(); }

void FSWorker::collectScan() {
    FolderCacheActivity* scan = m_folderCacheActivity;
    if (!scan)
        return;
    scan->wait();
    // A stopped scan's result is partial: it is dropped.
    if (!scan->stopRequested()) {
        if (scan->changesDetected()) {
            m_syncPending = true;
            m_fileSendList.clear();
            scan->getChangeList(m_fileSendList);
        }
        if (scan->changesLimited() || scan->reScanDueToRename())
            m_scanRequested = true;
    }
    delete scan;
    m_folderCacheActivity = nullptr;
    putSyncStatus("Idle");
}

void FSWorker::stopScan() {
    FolderCacheActivity* scan = m_folderCacheActivity;
    if (!scan)
        return;
    Poco::Logger& log = syncLog();
    scan->stop();
    log.trace("[[ STOPPED Activity ]]");
    scan->wait();
    log.trace("[[ WAITED Activity ]]");
    delete scan;
    m_folderCacheActivity = nullptr;
    log.trace("[[ DELETED Activity ]]");
}

void FSWorker::startFolderScan() {
    const RecordPtr settings = m_settings.empty() ? RecordPtr() : m_settings[0];
    auto value = [&settings](const char* key) { return settings ? settings->get(key) : std::string(); };
    m_folderCacheActivity =
        new FolderCacheActivity(m_syncPath, m_syncDB, m_hostName, m_friendlyName, value("profile"),
                                value("networkfoldername"), value("teamfoldername"), value("teamfolderaccount"),
                                m_settings, m_clock);
    m_folderCacheActivity->start();
}

} // namespace Sync
} // namespace Orvane
