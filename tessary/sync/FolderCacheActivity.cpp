// FolderCacheActivity: the scan's thread, the run from the top-level check to
// the statistics, and the result hand-over.
#include "FolderCacheActivity.h"

#include "AttributeManager.h"
#include "CloudPath.h"
#include "FSEvents.h"
#include "OrvaneException.h"

#include <Poco/Exception.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

const char* const kScanningDirectories = "Scanning Directories";
const char* const kCheckingForChanges = "Checking for Changes";

std::string seconds(const Poco::Timestamp& since) {
    return Poco::NumberFormatter::format(since.elapsed() / Poco::Timestamp::resolution());
}

// Whether the folder can be listed and holds at least one name.
bool listableAndNotEmpty(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return false;
    bool any = false;
    while (const struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            any = true;
            break;
        }
    }
    ::closedir(dir);
    return any;
}

} // namespace

bool pathIsWithin(const std::string& path, const std::string& folder) {
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || path[folder.size()] == '/' || (!folder.empty() && folder.back() == '/');
}

FolderCacheActivity::FolderCacheActivity(const std::string& syncPath, FSSyncDBPtr syncDB, const std::string& hostName,
                                         const std::string& friendlyName, const std::string& profile,
                                         const std::string& networkFolderName, const std::string& teamFolderName,
                                         const std::string& teamFolderAccount, const RecordList& settings,
                                         std::shared_ptr<FSClock> clock)
    : m_thread("FolderCache"),
      m_clock(clock ? std::move(clock) : systemClock()),
      m_log(Poco::Logger::get("FolderCacheActivity")),
      m_syncPath(syncPath),
      m_syncDB(std::move(syncDB)),
      m_hostName(hostName),
      m_friendlyName(friendlyName),
      m_profile(profile),
      m_networkFolderName(networkFolderName),
      m_teamFolderName(teamFolderName),
      m_teamFolderAccount(teamFolderAccount),
      m_settings(settings) {
    if (m_settings.empty() || !m_settings[0]) {
        // The scan reads element 0 everywhere; an absent record reads as empty.
        if (m_settings.empty())
            m_settings.push_back(Cirvault::makeRecord());
        else
            m_settings[0] = Cirvault::makeRecord();
    }
}

FolderCacheActivity::~FolderCacheActivity() {
    m_cancelEvent.set();
    m_stopRequested = true;
    wait();
}

void FolderCacheActivity::start() {
    if (m_started.exchange(true))
        return;
    m_cancelEvent.reset();
    m_running = true;
    try {
        m_thread.start(*this);
    } catch (...) {
        m_running = false;
        throw;
    }
}

void FolderCacheActivity::stop() {
    m_cancelEvent.set();
    m_stopRequested = true;
    m_log.information("FolderCacheActivity stopped due to FSWorker shutdown");
}

void FolderCacheActivity::wait() {
    // Joined once, so that the thread is gone (not merely finished) after.
    if (m_started && !m_joined) {
        m_thread.join();
        m_joined = true;
    }
}

void FolderCacheActivity::getChangeList(std::vector<DataSync::DataSyncRecordPtr>& out) const {
    out.insert(out.end(), m_fileSendList.begin(), m_fileSendList.end());
}

void FolderCacheActivity::run() {
    try {
        runScan();
    } catch (...) {
        // runScan logs what it catches; nothing may leave the thread.
    }
    try {
        // The scan's own processor time (the thread is the scan's alone):
        // at the lowest priority its length says little on a busy machine.
        struct rusage used;
        if (::getrusage(RUSAGE_THREAD, &used) == 0) {
            const double cpu = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                               static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
            m_log.trace("FCA: Scan thread CPU " + Poco::NumberFormatter::format(cpu, 3) + " secs (user " +
                        Poco::NumberFormatter::format(static_cast<double>(used.ru_utime.tv_sec) +
                                                          static_cast<double>(used.ru_utime.tv_usec) / 1e6,
                                                      3) +
                        ")");
        }
    } catch (...) {
    }
    m_running = false;
    if (m_ended) {
        try {
            m_ended();
        } catch (...) {
            // The owner notices the end at its next look instead.
        }
    }
}

void FolderCacheActivity::lowerPriority() {
    // With the thread's own id, PRIO_PROCESS names this thread alone.
    const id_t tid = static_cast<id_t>(::syscall(SYS_gettid));
    if (::setpriority(PRIO_PROCESS, tid, SCAN_NICE) != 0) {
        m_log.warning(std::string("FCA: failed to change thread priority ") + std::strerror(errno));
        return;
    }
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (now != SCAN_NICE)
        m_log.warning("FCA: failed to change thread priority " + Poco::NumberFormatter::format(now));
}

bool FolderCacheActivity::inMissingFolder(const std::string& localPath) const {
    for (const std::string& missing : m_missingFolders) {
        if (pathIsWithin(localPath, missing))
            return true;
    }
    return false;
}

bool FolderCacheActivity::checkTopLevelFolders() {
    // A sync root that cannot be listed or holds nothing (a drive not
    // mounted) must never look like a tree whose folders were all deleted.
    if (!listableAndNotEmpty(m_syncPath)) {
        m_log.warning("FCA: sync folder " + m_syncPath + " cannot be listed or is empty; nothing is scanned");
        return false;
    }
    m_syncFolders.clear();
    m_missingFolders = m_leftOut;
    if (!m_syncDB || !m_syncDB->getSyncFolders(m_syncFolders))
        return true;
    for (const std::string& name : m_syncFolders) {
        // A network folder is looked for at its own place too: missing, its
        // records must not read as deletions.
        const std::string local = CloudPath::convertToNativePath(CloudPath::translateToLocalPath(
            m_profile, name, m_networkFolderName, m_teamFolderName, m_teamFolderAccount, false));
        if (local.empty())
            continue; // names the sync root itself, which exists
        struct stat st;
        const std::string path = m_syncPath + "/" + local;
        if (::stat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                continue;
        } else {
            const int error = errno;
            if (!isMissingError(error)) {
                // Cannot be examined (permission denied, I/O error): unknown,
                // not missing. The walk cannot list it either, so nothing of
                // it is compared in this scan.
                reportUnlistedFolder(path, std::strerror(error));
                continue;
            }
        }
        // Its records stay: a folder moved away or on a disk not mounted
        // syncs again from them when it is back.
        m_log.information("FCA: Top level path " + m_syncPath + "/" + local +
                          " does not exist; sync folder " + name + " is left out of the scan");
        m_missingFolders.push_back(local);
    }
    if (!m_missingFolders.empty())
        m_log.information("FCA: " + Poco::NumberFormatter::format(m_missingFolders.size()) +
                          " top level folder(s) missing; scanning the others");
    return true;
}

bool FolderCacheActivity::walkSettled() {
    // A folder renamed or moved while the walk goes on is seen at its old
    // place only, at its new place only, at both or at neither, or half
    // listed: whatever it held would count as deleted, new or both. The
    // walk is taken again until no folder it listed changed its names
    // meanwhile, so that the comparison sees the tree as it was at one
    // moment, and a folder moved is a folder gone with one of the same
    // inode made (the rename logic's pair).
    m_walkUnsettled = false;
    for (int walk = 1;; ++walk) {
        m_cache.initFromPath(m_syncPath, m_cancelEvent, m_settings, m_rules->disableDotDot());
        if (m_stopRequested || m_cancelEvent.tryWait(0))
            return false;
        std::string where;
        if (!m_cache.changedSinceWalk(where))
            return true;
        if (walk >= MAX_WALKS) {
            m_walkUnsettled = true;
            m_log.warning("FCA: The folder tree kept changing during " + Poco::NumberFormatter::format(walk) +
                          " walks (last at " + where +
                          "); nothing is taken for deleted in this scan, another scan follows");
            return true;
        }
        m_log.information("FCA: Folder " + where + " changed during the walk; walking the tree again");
    }
}

void FolderCacheActivity::keepDeletesForLater() {
    // What the snapshot lacks may have moved to a folder read before the
    // move: no delete leaves this scan, whose records stay as they are. New
    // and changed items go up; the next scan sees the rest.
    const std::size_t before = m_fileSendList.size();
    m_fileSendList.erase(std::remove_if(m_fileSendList.begin(), m_fileSendList.end(),
                                        [](const DataSync::DataSyncRecordPtr& record) {
                                            return record->getDeleted() == 1 && record->getDeferredDelete() != 1;
                                        }),
                         m_fileSendList.end());
    if (m_fileSendList.size() != before)
        m_log.information("FCA: " + Poco::NumberFormatter::format(before - m_fileSendList.size()) +
                          " item(s) missing from a walk of a changing tree are kept for the next scan");
}

void FolderCacheActivity::runScan() {
    Poco::Logger& log = m_log;
    if (m_syncDB) {
        m_syncDB->setIgnoredFileCount(0, false);
        m_syncDB->setIgnoredFileCount(0, true);
        m_syncDB->setTotalIgnoredFilesSize(0);
    }
    lowerPriority();
    // The scan's activity entries (skipped items, conflicts) are written
    // together, at the latest when the scan ends.
    FSActivityBatch activityBatch(m_syncDB.get());
    try {
        m_rules.reset(new FSSkipRules(m_settings, m_syncDB));
        m_contentChecks = AttributeManager::advancedSizeChecks(m_settings);
        m_renumbers.clear();

        if (m_syncDB) {
            m_syncDB->activityDeleteAllErrors(FSActivity::TYPE_SKIPPED_NETWORK);
            m_syncDB->activityDeleteAllErrors(FSActivity::TYPE_SKIPPED_BACKUP);
            m_syncDB->activityDeleteAllErrors(FSActivity::TYPE_SKIPPED);
            m_syncDB->activityDeleteAllErrors(FSActivity::TYPE_SKIPPED_ROOT);
        }

        if (!checkTopLevelFolders()) {
            log.trace("FCA: Ending Activity ");
            return;
        }

        if (m_clock->waitEvent(m_cancelEvent, PAUSE_MS) || m_stopRequested) {
            log.trace("FCA: Scan stopped before the walk");
            log.trace("FCA: Ending Activity ");
            return;
        }

        const Poco::Timestamp walkStart;
        uiPostEvent(START_RT, kScanningDirectories, 100, false);
        const bool walked = walkSettled();
        uiPostEvent(STOP_RT, kScanningDirectories, 100, false);

        if (!walked || m_stopRequested) {
            log.trace("FCA: Scan stopped during the walk");
            log.trace("FCA: Ending Activity ");
            return;
        }
        const std::size_t folderCount = m_cache.folders().size();
        log.trace("FCA: Scan complete   ... " + Poco::NumberFormatter::format(folderCount) + " folders " +
                  Poco::NumberFormatter::format(m_cache.fileCount()) + " files. Took " + seconds(walkStart) +
                  " secs");
        if (folderCount < 2 && m_cache.fileCount() == 0) {
            log.warning("FCA: Path scan found no folder entries in " + m_syncPath);
            log.trace("FCA: Ending Activity ");
            return;
        }

        log.trace("FCA: Starting to load from DB");
        Poco::Timestamp stepStart;
        DataSync::DataSyncStore store;
        if (!m_syncDB || !m_syncDB->getDataStore("", m_hostName, store)) {
            // Without the records every item would look new.
            log.error("FCA: the sync records could not be loaded; no changes are reported");
            log.trace("FCA: Ending Activity ");
            return;
        }
        if (m_stopRequested) {
            log.trace("FCA: Ending Activity ");
            return;
        }
        log.trace(std::string("FCA: DB Store Load complete.") + " Took " + seconds(stepStart) + " secs");
        stepStart.update();
        loadCache(store);
        log.trace(std::string("FCA: LoadCache complete.") + " Took " + seconds(stepStart) + " secs");

        m_lookups.serverPath = [this](const std::string& relativePath) { return serverPathOf(relativePath); };
        m_lookups.syncFolders = m_syncFolders;
        m_lookups.otherNormalisationExists = [this](const std::string& folderPath, const std::string& name) {
            return checkIfUTF8PathExists(folderPath, name);
        };

        const int folders = static_cast<int>(folderCount);
        uiPostEvent(START_RT, kCheckingForChanges, folders, false);
        const bool complete = compareFolders(store);
        // Files found unchanged whose records lacked their change time and
        // inode (an older database) get them now, the once; so do files
        // whose permissions, owner or links alone changed.
        if (m_syncDB && !m_stateFills.empty()) {
            const int filled = m_syncDB->fillLocalStates(m_stateFills);
            log.debug("FCA: Change time and inode recorded for " + Poco::NumberFormatter::format(filled) +
                      " file(s)");
        }
        m_stateFills.clear();
        if (!complete && m_stopRequested) {
            // A stop while gone items were being marked ends the scan at once.
            log.trace("FCA: Ending Activity ");
            return;
        }
        uiPostEvent(STOP_RT, kCheckingForChanges, folders, false);

        // The changed records in id order.
        std::vector<DataSync::DataSyncRecordPtr> dirty;
        dirty.reserve(store.getDirtyRecords().size());
        for (const auto& item : store.getDirtyRecords())
            dirty.push_back(item.second);
        std::sort(dirty.begin(), dirty.end(),
                  [](const DataSync::DataSyncRecordPtr& a, const DataSync::DataSyncRecordPtr& b) {
                      return a->getId() < b->getId();
                  });
        m_fileSendList = std::move(dirty);
        log.debug("run Size of m_fileSendList = " + Poco::NumberFormatter::format(m_fileSendList.size()));

        renameLogic();
        // Folder renames go first alone (the scan runs again after them).
        if (m_renamedList.empty())
            fileMoveLogic();
        if (m_walkUnsettled)
            keepDeletesForLater();

        const std::size_t rejects = m_cache.skippedPaths().size() + m_cache.notSynced().size();
        m_rules->reportNotSynced(m_cache.notSynced());
        m_rules->reportWalkRejects(m_cache.skippedPaths());

        if (m_syncDB) {
            m_syncDB->setIgnoredFileCount(static_cast<unsigned long>(m_rules->ignoredCount()), false);
            m_syncDB->setTotalIgnoredFilesSize(static_cast<unsigned long>(m_rules->ignoredBytes()));
        }
        log.trace("FCA: Scan summary: Ignored: " + Poco::NumberFormatter::format(rejects) +
                  " Changes: " + Poco::NumberFormatter::format(m_fileSendList.size()));
        uiPostEvent(REFRESH_STATS, "", 0, false);
        log.trace("FCA: Ending Activity ");
    } catch (const Poco::Exception& e) {
        log.error("runException caught : " + e.displayText());
        log.trace("FCA: Ending Activity ");
    } catch (const Orvane::Exception& e) {
        log.error(std::string("runException caught : ") + e.what());
        log.trace("FCA: Ending Activity ");
    } catch (...) {
        log.error("runUnknown Exception caught : ");
        log.trace("FCA: Ending Activity ");
    }
}

} // namespace Sync
} // namespace Orvane
