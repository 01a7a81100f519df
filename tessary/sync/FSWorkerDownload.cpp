// Step 3 of a server pass: the content of every file the delta changed is
// fetched into the staging folder (the data folder's ".cache", a mirror of
// the sync folder tree) by the transfer pool. A download that depends on
// nothing else of the delta is placed in the sync folder as soon as it
// completes (FSWorkerPlace.cpp); the rest wait in the staging folder for the
// apply step. Also the two helpers the apply step uses: making a local
// folder path exist and recording a local file's time and checksum in its
// record.
#include "FSWorker.h"

#include "AttributeManager.h"
#include "DownloadRoom.h"
#include "ErrorCodes.h"
#include "FSEvents.h"
#include "FSFileState.h"
#include "FSLocalDelete.h"
#include "FSRecordPathCheck.h"
#include "FSSimulWorker.h"
#include "FSNameWaits.h"
#include "FSUtil.h"
#include "OrvaneException.h"
#include "UtilPath.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

const std::string EXTERNAL_PREFIX = "/EXTERNAL/";

// Space left free on the staging folder's disk when downloads are started.
const std::int64_t DOWNLOAD_SPACE_RESERVE = 256 * 1024;

// sameSizeAndTime, false for a file that is not there (any more).
bool sameSizeAndTimeIfThere(const std::string& path, const FSSyncRecord& record, std::int64_t& size,
                            std::int64_t& modified) {
    try {
        return FSWorker::sameSizeAndTime(path, record, size, modified);
    } catch (const Poco::FileNotFoundException&) {
        return false;
    }
}

bool isExternal(const std::string& remotePath) { return remotePath.compare(0, EXTERNAL_PREFIX.size(), EXTERNAL_PREFIX) == 0; }

// Whether the folder that holds path exists here and refuses writes: no
// write bit in its mode (which holds even for the super-user's process), or
// no write access for this process.
bool localFolderRefusesWrites(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return false;
    const std::string folder = path.substr(0, slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(folder.c_str(), W_OK) != 0;
}

} // namespace

std::string FSWorker::stagingRoot() const { return m_dataPath + "/.cache"; }

std::vector<std::string> FSWorker::localRoots() const { return {m_syncPath, stagingRoot()}; }

bool FSWorker::caseExists(const std::string& path, bool wholePath) {
    return m_folderNames ? m_folderNames->exists(path, wholePath) : caseSensitiveFileExists(path, wholePath);
}

void FSWorker::namePlaced(const std::string& path) {
    if (m_folderNames)
        m_folderNames->added(path);
}

void FSWorker::nameGone(const std::string& path) {
    if (m_folderNames)
        m_folderNames->removed(path);
}

bool FSWorker::sameSizeAndTime(const std::string& path, const FSSyncRecord& record, std::int64_t& size,
                               std::int64_t& modified) {
    FSFileState state;
    if (!fileStateOf(path, state))
        throw Poco::FileNotFoundException(path);
    size = state.size;
    modified = state.modified;
    return record.localContentUnchanged(path, state);
}

bool FSWorker::localCopyIsServers(const FSSyncRecord& record, const std::string& syncCopy) {
    if (inSendList(record.getLocalFullPath(), false))
        return false;
    FSSyncRecordPtr stored = m_syncDB ? m_syncDB->getFSSyncRecord(record.getFullPath()) : FSSyncRecordPtr();
    if (!stored || stored->isDeleted() || stored->getUpdateVersion() != record.getUpdateVersion() ||
        stored->getUpdatePeer() != record.getUpdatePeer())
        return false;
    try {
        std::int64_t size = 0;
        std::int64_t modified = 0;
        return sameSizeAndTime(syncCopy, *stored, size, modified);
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool FSWorker::localNameTooLong(const std::string& relative) {
    std::string::size_type start = 0;
    while (start <= relative.size()) {
        std::string::size_type slash = relative.find('/', start);
        if (slash == std::string::npos)
            slash = relative.size();
        if (slash - start > static_cast<std::string::size_type>(NAME_MAX))
            return true;
        start = slash + 1;
    }
    return false;
}

bool FSWorker::doDownloadFiles(const std::string& folder) {
    Poco::Logger& log = syncLogger();
    log.trace(">>>> STEP 3. Getting Changes from the server " + folder);
    {
        // The failures of this step's records only: a record of an earlier
        // round is not held for it.
        std::lock_guard<std::mutex> lock(m_failedMutex);
        m_failedDownloads.clear();
    }
    // What an earlier step found moved in place and no apply step took.
    m_movedFiles.clear();
    // The disks may have changed since the last step.
    m_caseFoldingByDevice.clear();
    m_namesToldThisPass.clear();
    {
        // A staged file an earlier pass fetched and did not place (held, or
        // its pass ended early) keeps its checksum while it is still the
        // file noted; the notes of files gone or replaced go.
        std::lock_guard<std::mutex> lock(m_stagedSumsMutex);
        for (auto it = m_stagedSums.begin(); it != m_stagedSums.end();) {
            FSFileState state;
            if (fileStateOf(it->first, state) && state.inode == it->second.inode && state.size == it->second.size)
                ++it;
            else
                it = m_stagedSums.erase(it);
        }
    }
    skipRecordsBehindUnfollowedLinks();
    try {
        // Every existence check of the step reads each folder once.
        FolderNamesScope names(*this);
        RecordedSpellingsScope spellings(*this);
        const std::string staging = stagingRoot();
        // Made in the data folder the sync opened, which is never made
        // itself.
        std::string reason;
        if (!makeFoldersBelow(m_dataPath, staging, reason)) {
            if (!m_passFolderWent)
                log.error("Failed creating sync cache directory " + staging + " (" + reason + ")");
            return false;
        }

        const std::size_t total = m_deltaRecords.size();
        int limit = static_cast<int>(std::min<std::size_t>(total, static_cast<std::size_t>(std::max(m_maxThreads, 0))));
        if (limit == 0)
            limit = 1;
        FSSimulWorker pool(this, limit, m_settings);
        if (pool.init(m_connector) == -2) {
            m_loggedIn = false;
            Poco::Logger::root().error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
            uiPostEvent(SHOW_NOTIFICATION, "Login Failed, relogin " + pool.getLastConnectorError(), 2, false);
            uiPostEvent(SHOW_2FA_DIALOG, "", 0, false);
            return false;
        }
        uiPostEvent(START_RT, "Getting Changes from the server", static_cast<int>(total), false);
        if (total > 0 && m_stop) {
            pool.waitForAllJobs();
            return false;
        }

        // An existing copy spares the download only under the content test.
        const bool contentTest = !AttributeManager::advancedSizeChecks(m_settings) ||
                                 m_skipDownloadsForAdvancedChecks == "1";
        const std::vector<std::string> roots = localRoots();
        const std::string count = Poco::NumberFormatter::format(total);
        // Only as many downloads are started as fit in the space the disks
        // have now; the rest wait for room, held alone, and are not fetched
        // at every pass.
        DownloadRoom room(staging, DOWNLOAD_SPACE_RESERVE);
        // Downloads that depend on nothing else of the delta are placed as
        // they complete (FSWorkerPlace.cpp), however the step ends.
        struct PlacingScope {
            PlacingScope(FSWorker& worker, const std::string& folder) : w(worker) { w.beginPlacing(folder); }
            ~PlacingScope() { w.endPlacing(); }
            PlacingScope(const PlacingScope&) = delete;
            PlacingScope& operator=(const PlacingScope&) = delete;
            FSWorker& w;
        } placing(*this, folder);
        // Each target folder's write permission is read once per step.
        std::map<std::string, bool> refusesWrites;
        // The places the delta's live items take: an old place among them
        // is left to the apply step, which orders the moves.
        std::set<std::string> livePlaces;
        for (const DataSync::DataSyncRecordPtr& base : m_deltaRecords) {
            const FSSyncRecord* item = dynamic_cast<const FSSyncRecord*>(base.get());
            if (item && !item->isDeleted())
                livePlaces.insert(item->getLocalFullPath());
        }
        // Moves are left to the apply step while anything of the folder is
        // held (it orders held moves and their old places).
        const bool heldInFolder = !heldRecords().entries(folder).empty();

        for (std::size_t i = 0; i < total; ++i) {
            // A folder of the pass went: nothing more is fetched.
            if (m_passFolderWent) {
                pool.waitForAllJobs();
                return false;
            }
            FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(m_deltaRecords[i]);
            if (!record)
                continue;
            const std::string position = "(" + Poco::NumberFormatter::format(i + 1) + "/" + count + ") ";
            const std::string& local = record->getLocalFullPath();
            if (record->isDeleted()) {
                log.debug("Skipping: Object Deleted: " + position + local);
                continue;
            }
            const std::string status = "Catching up with server: " + position + record->getName();
            uiPostEvent(UPDATE_RT, "", static_cast<int>(i + 1), false);

            const std::string remotePath = FSSyncDB::convertToLinuxPath(record->getFullPath());
            if (record->getFlags() == SKIP_FLAG) {
                log.debug("Skipping File marked as SKIP: " + local);
                continue;
            }
            FSFileState sentState;
            if (ownUpload(*record, sentState)) {
                log.trace("Skipping File Just Uploaded. Skipping Download: " + local);
                continue;
            }
            // Every local place is a root joined with a checked relative path;
            // the delta request left no other record in, this is the guard.
            std::string reason;
            const bool isFolder = record->getType() == 0;
            // The local copy as spelled on disk (its folder may be spelled
            // in the other Unicode form here).
            const std::string syncCopy = placeOf(joinChecked(m_syncPath, local));
            const std::string stagingPath = joinChecked(staging, local);
            const std::string stagingFolder = isFolder ? stagingPath : joinChecked(staging, record->getLocalParent());
            if (!checkRecordPaths(*record, reason) || local.empty() || syncCopy.empty() || stagingPath.empty() ||
                stagingFolder.empty()) {
                log.error("Download SKIPPED: unsafe path for " + record->getFullPath() + " " + reason);
                continue;
            }
            // Left to the apply step, which holds the record back and says why.
            if (localNameTooLong(local)) {
                log.error("Download SKIPPED: name too long for the local file system: " + record->getFullPath());
                continue;
            }
            std::string nameWaits;
            if (caseTwinWaits(*record, nameWaits, false)) {
                log.information("Download SKIPPED: " + nameWaits);
                continue;
            }
            if ((heldRecords().find(record->getId()) &&
                heldRecords().find(record->getId())->reason == refusedNameReason(*record) && nameRefusedByDisk(syncCopy))) {
                log.information("Download SKIPPED: the name is still refused here: " + local);
                continue;
            }

            // The listing may be older than a change the user made since:
            // a file gone meanwhile is fetched, as a missing one is.
            if (caseExists(syncCopy, false)) {
                if (isFolder) {
                    log.debug("Download Exists in Sync Folder: Skipping " + local);
                    continue;
                }
                std::int64_t size = 0;
                std::int64_t modified = 0;
                // Size and time alone do not make a local edit the server's
                // version: a file waiting to be sent, or changed since its
                // record, is fetched so that the apply step can compare.
                if (contentTest && sameSizeAndTimeIfThere(syncCopy, *record, size, modified) &&
                    AttributeManager::sameFileCRC(m_settings, record->getFileCRC(), record->getFileModTime(), syncCopy,
                                                  size, modified) &&
                    localCopyIsServers(*record, syncCopy)) {
                    log.debug("Download Exists in Sync Folder: Skipping " + local);
                    continue;
                }
            }

            // A file whose folder here refuses writes is not fetched at
            // every pass only to be held again: it is held at once.
            const std::string targetFolder = syncCopy.substr(0, syncCopy.rfind('/'));
            auto refusing = refusesWrites.find(targetFolder);
            if (!isFolder && refusing == refusesWrites.end())
                refusing = refusesWrites.emplace(targetFolder, localFolderRefusesWrites(syncCopy)).first;
            if (!isFolder && refusing->second) {
                log.error("Download HELD: the local folder refuses writes: " + local);
                noteRefusedWrites(*record, targetFolder);
                continue;
            }
            const bool external = isExternal(remotePath);
            // A stored item moved (here or on the server) with the same
            // content is taken in place, never fetched.
            if (!isFolder && !external && movedWithoutTransfer(*record, folder, syncCopy, livePlaces, heldInFolder))
                continue;
            if (!external && !makeStagingFolder(stagingFolder, *record)) {
                noteFailedDownload(*record, "its staging folder could not be made");
                continue;
            }
            if (isFolder && !external)
                continue;

            if (record->getType() == 1 && caseExists(stagingPath, false)) {
                std::int64_t size = 0;
                std::int64_t modified = 0;
                if (contentTest && sameSizeAndTimeIfThere(stagingPath, *record, size, modified)) {
                    Poco::File file(stagingPath);
                    AttributeManager::setAttributes(record->getAttribs(), file);
                    AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(record->getModified()),
                                                      stagingPath);
                    // Fetched by a process before this one: its bytes are
                    // read once here, so that its record gets their
                    // checksum when it is placed.
                    std::string sum;
                    if (stagedSum(stagingPath).empty() &&
                        Orvane::Util::getFileContentSum(stagingPath, sum, 0, record->getSize(), nullptr))
                        noteStagedSum(stagingPath, sum);
                    log.debug("Download Exists in cache: " + local);
                    continue;
                }
                removeLocalItem(stagingPath, roots);
                nameGone(stagingPath);
            }

            if (external) {
                const std::string key = isFolder ? record->getFullPath() : record->getParent();
                if (m_noAccessPaths.count(key)) {
                    record->setFlags(SKIP_FLAG);
                    log.error("Download SKIPPED: No Access to Path " + record->getFullPath());
                    continue;
                }
                Cirvault::RecordList access;
                if (!m_connector || !m_connector->getAccessDetailsForPath(remotePath, access)) {
                    reportError(AccessCheckErrorErrorCode().getCode() + record->getName(), record->getFullPath(),
                                record->getFriendlyName(), FSActivity::TYPE_ERROR, true);
                    pool.waitForAllJobs();
                    return false;
                }
                if (access.empty() || !access[0] || access[0]->get("read") != "1" || access[0]->get("write") != "1") {
                    record->setFlags(SKIP_FLAG);
                    m_noAccessPaths.insert(key);
                    log.error("Download SKIPPED: No Access to Path " + record->getFullPath());
                    continue;
                }
                log.debug("Access Permissions for Path OK: Continuing..." + record->getFullPath());
                if (!makeStagingFolder(stagingFolder, *record)) {
                    noteFailedDownload(*record, "its staging folder could not be made");
                    continue;
                }
                if (isFolder)
                    continue;
            }

            std::int64_t free = 0;
            bool inStaging = false;
            if (!room.take(targetFolder, record->getSize(), free, inStaging)) {
                log.error("Download HELD: no room on the local disk for " + local);
                noteNoRoom(*record, diskFullText(*record, free, inStaging ? staging : targetFolder));
                continue;
            }

            // Nothing is fetched for a sync folder, or into a data folder,
            // that went.
            if (!passCanWriteAt(syncCopy)) {
                pool.waitForAllJobs();
                return false;
            }
            ActiveThreadContext job;
            job.initRealtime(ACTIVE_DOWNLOAD, remotePath, stagingPath, *record, false);
            waitForSlotPlacing(pool, room);
            if (placeableEarly(*record))
                watchDownload(record, targetFolder);
            const bool added = pool.addJob(job);
            putSyncStatus(status);
            if (!added) {
                pool.waitForAllJobs();
                m_loggedIn = false;
                m_pollInterval = m_syncFrequency * 20;
                return false;
            }
            if (m_stop) {
                pool.waitForAllJobs();
                return false;
            }
        }

        if (!waitForAllPlacing(pool, room)) {
            m_loggedIn = false;
            return false;
        }
        if (m_passFolderWent)
            return false;
        placingDone();
        return true;
    } catch (const Poco::Exception& e) {
        log.error("doDownloadFiles Poco Exception caught : " + e.displayText() + " " + e.message());
        reportError("Exception caught : " + e.displayText() + " " + e.message(), "", "", FSActivity::TYPE_ERROR, true);
    } catch (const Orvane::Exception& e) {
        log.error(std::string("doDownloadFiles Exception caught : ") + e.what());
        reportError(std::string("Exception caught : ") + e.what(), "", "", FSActivity::TYPE_ERROR, true);
    } catch (...) {
        log.error("doDownloadFiles Unknown Exception caught : ");
    }
    m_loggedIn = false;
    return false;
}

bool FSWorker::makeStagingFolder(const std::string& path, const FSSyncRecord& record) {
    // Exactly this spelling: a folder whose name differs only in its Unicode
    // form is another server folder's (both forms on the server).
    struct stat st;
    if (caseExists(path, false) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    // Only inside the staging folder of the data folder the sync opened.
    std::string reason;
    if (!makeFoldersBelow(stagingRoot(), path, reason)) {
        if (!m_passFolderWent)
            syncLogger().error("Failed creating download local directory " + path + " (" + reason + ")");
        return false;
    }
    namePlaced(path);
    AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(record.getModified()), path);
    return true;
}

bool FSWorker::createFilePathIfNeeded(const std::string& givenPath) {
    Poco::Logger& log = syncLogger();
    // A folder there in the other Unicode form of its name is this folder:
    // it is not made again beside.
    const std::string path = placeOf(givenPath);
    const std::string failure = FailedLocalCreateErrorCode().getCode();
    std::string reason;
    // A folder is never made through a link the scan does not follow, nor
    // taken for one that is such a link.
    std::string link = unfollowedLinkOf(path, &reason);
    if (!link.empty()) {
        reason = "the link " + link + " is in the way, which is not synced (" + reason + ")";
        log.error(failure + " : " + path + " (" + reason + ")");
        reportError(failure + " : " + reason, path, "", FSActivity::TYPE_ERROR, true);
        return false;
    }
    try {
        Poco::File folder(path);
        if (folder.exists()) {
            if (!caseExists(path, false))
                log.error("Case Sensitive Path Check Failed " + path);
            // A file (or anything but a folder) in the folder's place holds
            // the folder back; it is never removed to make room.
            if (folder.isDirectory())
                return true;
            reason = "a file is in the way of the folder";
        } else {
            // Made only below a folder of the pass still in place: never
            // the sync root or a sync folder again, never at the empty
            // mount point of a disk that went.
            const std::string staging = stagingRoot();
            const bool staged = path.compare(0, staging.size() + 1, staging + "/") == 0;
            if (makeFoldersBelow(staged ? staging : m_syncPath, path, reason)) {
                namePlaced(path);
                return true;
            }
            // The pass ends; what went is logged once and held by the
            // next check.
            if (m_passFolderWent)
                return false;
        }
    } catch (const Poco::Exception& e) {
        reason = e.displayText();
    } catch (...) {
    }
    log.error(failure + " : " + path + (reason.empty() ? std::string() : " (" + reason + ")"));
    reportError(reason.empty() ? failure : failure + " : " + reason, path, "", FSActivity::TYPE_ERROR, true);
    return false;
}

void FSWorker::updateObjectProps(const std::string& localPath, FSSyncRecordPtr& record) {
    try {
        const Cirvault::RecordPtr settings = m_settings.empty() ? Cirvault::RecordPtr() : m_settings[0];
        if (!settings || !record)
            return;
        if (settings->get("checkmodtime") == "1") {
            const Poco::Timestamp modified = Poco::File(localPath).getLastModified();
            record->setFileModTime(Poco::DateTimeFormatter::format(modified, "%Y-%m-%d %H:%M:%S"));
        }
        if (settings->get("checkcrc") == "1") {
            std::string crc;
            if (Orvane::Util::getFileCRC(localPath, crc, 0, record->getSize(), nullptr))
                record->setFileCRC(crc);
        }
    } catch (...) {
    }
}

} // namespace Sync
} // namespace Orvane
