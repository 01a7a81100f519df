// The sync worker's side of the local scan: starting a scan, collecting the
// change list of a finished one, and stopping one that still runs.
#include "FSWorker.h"

#include "AttributeManager.h"
#include "FSConflictName.h"
#include "FSFolderMarker.h"
#include "FSUtil.h"
#include "FolderCacheActivity.h"

#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include <cerrno>

#include <sys/inotify.h>
#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

// Whether an absolute path lies at or below an item of the sync folder
// named like its marker: the markers the worker writes, and whatever a
// folder of such a name holds, are never synced.
bool atOrBelowMarkerName(const std::string& syncRoot, const std::string& path) {
    const std::string root = syncRoot + "/";
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           !markerNamedPrefix(path.substr(root.size())).empty();
}

} // namespace

bool FSWorker::noteWatchedChange(const std::string& path, uint32_t mask) {
    // The sync folder's marker, written by the worker itself, is no change
    // of the sync, nor is anything in a folder of its name.
    if (atOrBelowMarkerName(m_watchPath, path))
        return true;
    if (m_ignoreFileChangeNotifications)
        return false;
    if ((mask & IN_MOVED_TO) != 0 && (mask & IN_ISDIR) != 0)
        return false;
    // A folder's permissions or times are not synced.
    if ((mask & IN_ATTRIB) != 0 && (mask & IN_ISDIR) != 0)
        return true;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_watchedMutex);
        if (m_watchedPaths.size() >= WATCHED_PATHS_LIMIT && m_watchedPaths.count(path) == 0)
            return false;
        first = m_watchedPaths.empty();
        m_watchedPaths.insert(path);
    }
    if (first)
        m_queue.enqueueNotification(new WatchedChangeNotification);
    return true;
}

bool FSWorker::watchedChangesInStep() {
    std::set<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(m_watchedMutex);
        paths.swap(m_watchedPaths);
    }
    if (paths.empty())
        return true;
    // With content tests turned on, only a scan can tell.
    if (AttributeManager::advancedSizeChecks(m_settings))
        return false;
    for (const std::string& path : paths) {
        if (!watchedPathInStep(path)) {
            syncLogger().trace("Change at " + path + " differs from its record; a scan follows");
            return false;
        }
    }
    syncLogger().trace("Changes at " + std::to_string(paths.size()) + " path(s) agree with their records; no scan");
    return true;
}

bool FSWorker::watchedPathInStep(const std::string& path) {
    const std::string root = m_watchPath + "/";
    if (!m_syncDB || path.size() <= root.size() || path.compare(0, root.size(), root) != 0)
        return false;
    // The sync folder's marker is the engine's own and never synced, nor is
    // anything in a folder of its name.
    if (atOrBelowMarkerName(m_watchPath, path))
        return true;
    // A conflict copy has no record, yet while it lies there the file it
    // belongs to is held back: its removal or rename must bring the scan
    // that lets the held file go up.
    if (path.find(CONFLICT_MARKER, path.rfind('/') + 1) != std::string::npos)
        return false;
    const FSSyncRecordPtr record = m_syncDB->getFSSyncRecordFromLocalFullPath(path.substr(root.size()));
    const bool live = record && record->getDeleted() == 0 && record->getDeferredDelete() == 0 &&
                      record->getFlags() != "SKIP";
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        const int error = errno;
        // Gone: in step unless a live record still expects it.
        return (error == ENOENT || error == ENOTDIR) && !(record && record->getDeleted() == 0);
    }
    if (!live)
        return false;
    if (S_ISDIR(st.st_mode))
        return record->getType() == 0;
    if (!S_ISREG(st.st_mode) || record->getType() != 1)
        return false;
    const FSFileState state = fileStateOfStat(st);
    const FSSyncRecord::LocalCheck check = record->checkLocalFile(path, state);
    if (check == FSSyncRecord::LocalCheck::SAME_CONTENT) {
        // Permissions, owner or links alone changed, the file was touched,
        // or a copy of the same bytes took its place: the record takes the file's new
        // state, so that neither a scan nor a restart takes it for an edit.
        FSSyncDB::LocalStateFill fill;
        fill.id = record->getId();
        fill.size = record->getSize();
        fill.modified = record->getModified();
        fill.localModified = record->getLocalModified();
        fill.localChanged = record->getLocalChanged();
        fill.localInode = record->getLocalInode();
        fill.localSum = record->getLocalSum();
        fill.state = state;
        if (m_syncDB->fillLocalStates({fill}) == 1)
            syncLogger().trace("Only the attributes of " + path + " changed; its new state is recorded");
    }
    return check != FSSyncRecord::LocalCheck::CHANGED;
}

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
        if (scan->changesLimited() || scan->reScanDueToRename() || scan->walkUnsettled())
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
    Poco::Logger& log = syncLogger();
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
    // Neither the folders the guard holds nor those the clean-up of folders
    // no longer shared kept are synced.
    std::vector<std::string> leftOut = unsharedKeptFolders();
    if (m_folderGuard) {
        const std::vector<std::string> refused = m_folderGuard->refusedLocalFolders();
        leftOut.insert(leftOut.end(), refused.begin(), refused.end());
    }
    m_folderCacheActivity->leaveOut(leftOut);
    // The loop collects the scan as soon as it has ended.
    m_folderCacheActivity->notifyOnEnd([this] { m_queue.enqueueNotification(new ScanEndedNotification); });
    m_folderCacheActivity->start();
}

} // namespace Sync
} // namespace Orvane
