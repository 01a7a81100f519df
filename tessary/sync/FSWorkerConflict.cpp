// Conflicts between a server version waiting in the staging folder and the
// local file it would replace: whether the local file may simply be
// replaced, the replacement itself (never leaving a half-written file) and
// the conflict copy kept beside a local file that changed as well.
#include "FSWorker.h"

#include "AttributeManager.h"
#include "ErrorCodes.h"
#include "FSConflictName.h"
#include "FSLocalDelete.h"
#include "FSRecordPathCheck.h"
#include "FSUtil.h"
#include "PlacedFileCheck.h"
#include "UtilEscape.h"
#include "UtilPath.h"
#include "UtilText.h"
#include "WholeCopy.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Thread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

// Beside the target, named so that the local scan passes it over.
const std::string PARTIAL_SUFFIX = PARTIAL_NAME_SUFFIX;

// Writable for this process, and not marked read-only by its mode: a file
// without any write bit counts as read-only even for a process that could
// write it all the same (the super-user).
bool isWritable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false;
    return ::access(path.c_str(), W_OK) == 0;
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    try {
        if (!Poco::File(folder).isDirectory())
            return names;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
            names.push_back(it.name());
    } catch (...) {
        names.clear();
    }
    return names;
}

std::string fileNameOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What is no fault of a disk is told as it always was: a fetched file that
// is not there (it was never fetched), and a write that found the disk
// full or the file larger than the process may write; the copy is thrown
// away and its record waits, as for any failed write.
void throwIfNoDiskFault(const std::string& staging, const CopyFault& fault) {
    if (fault.path == staging && fault.error == ENOENT)
        throw Poco::FileNotFoundException(staging, fault.error);
    if (fault.error == ENOSPC)
        throw Poco::FileException("no space left on device", fault.path, fault.error);
    if (fault.error == EDQUOT || fault.error == EFBIG)
        throw Poco::FileException(std::strerror(fault.error), fault.path, fault.error);
}

// Copies the fetched file staging to partial, exactly size bytes with the
// checksum expected (the one noted as they arrived; empty: of the bytes
// read). False with fault set when the copy is not whole; what is no disk
// fault throws (throwIfNoDiskFault).
bool copyFetched(const std::string& staging, const std::string& partial, std::int64_t size,
                 const std::string& expected, std::string& sum, CopyFault& fault) {
    if (copyWhole(staging, partial, size, expected, sum, fault))
        return true;
    throwIfNoDiskFault(staging, fault);
    return false;
}

// Moves from onto to, replacing a file there; a copy and a removal when the
// two lie on different file systems. The copy must hold exactly size bytes
// with the checksum expected (see copyFetched): otherwise nothing is put at
// to, from stays, and false is returned with fault set. Throws Poco
// exceptions for any other failure.
bool moveReplacing(const std::string& from, const std::string& to, const std::vector<std::string>& roots,
                   std::int64_t size, const std::string& expected, CopyFault& fault) {
    if (renameLocalItem(from, to, roots, LinkedPath::FILES_THROUGH_LINKS))
        return true;
    if (errno != EXDEV)
        renameLocalItemOrThrow(from, to, roots, LinkedPath::FILES_THROUGH_LINKS); // throws with the reason
    const std::string partial = partialPathFor(to);
    checkLocalFileWrite(partial, roots);
    try {
        std::string sum;
        if (!copyFetched(from, partial, size, expected, sum, fault)) {
            removeLocalItem(partial, roots, LinkedPath::FILES_THROUGH_LINKS);
            return false;
        }
        renameLocalItemOrThrow(partial, to, roots, LinkedPath::FILES_THROUGH_LINKS);
    } catch (...) {
        // A copy that could not be written whole (a full disk) goes at
        // once: the scan passes its name over, and it holds the space.
        removeLocalItem(partial, roots, LinkedPath::FILES_THROUGH_LINKS);
        throw;
    }
    removeLocalItem(from, roots);
    return true;
}

// Size, modification and change time (nanoseconds) and inode of a regular
// file; false for anything else (a link is not followed) and for a missing
// one.
bool regularFileMark(const std::string& path, ConflictCopyMark& mark) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    mark.size = static_cast<std::int64_t>(st.st_size);
    mark.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    mark.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    mark.inode = static_cast<std::uint64_t>(st.st_ino);
    mark.complete = true;
    return true;
}

// Whether the copy called name in folder is still as the engine wrote it:
// a regular file whose whole state (size, modification and change time,
// inode) is the one marked when it was written. A copy written over in
// place, with its time put back, has another change time; one put in its
// place another inode.
bool asWritten(const std::vector<ConflictCopyMark>& marks, const std::string& folder, const std::string& name) {
    ConflictCopyMark now;
    if (!regularFileMark(folder + "/" + name, now))
        return false;
    for (const ConflictCopyMark& mark : marks) {
        if (mark.complete && mark.name == name && mark.size == now.size && mark.modifiedNs == now.modifiedNs &&
            mark.changedNs == now.changedNs && mark.inode == now.inode)
            return true;
    }
    return false;
}

bool nameTaken(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The process's file mode creation mask as the kernel reports it, read once
// (asking umask(2) would change it for every thread); 022 where it cannot
// be read.
mode_t creationMask() {
    static const mode_t mask = [] {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 6, "Umask:") == 0)
                return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
        }
        return static_cast<mode_t>(022);
    }();
    return mask;
}

// The permission bits a server version placed over the local file gets:
// the local file's (a script the user made executable stays so, a file
// the user closed to others stays closed), with the execute bits the
// fetched file carries (the server's "x") added. Set-user-ID, set-group-ID
// and sticky bits are not carried over to content from the server. False
// when there is no local regular file to take them from.
bool keptPermissions(const std::string& fetched, const std::string& localPath, mode_t& mode) {
    struct stat local;
    struct stat from;
    if (::lstat(localPath.c_str(), &local) != 0 || !S_ISREG(local.st_mode) || ::lstat(fetched.c_str(), &from) != 0)
        return false;
    mode = (local.st_mode & 0777) | (from.st_mode & 0111 & ~creationMask());
    return true;
}

// Renames the fetched file itself over the local file when the staging
// folder and the sync folder lie on one file system: no bytes are written
// twice. It first gets what a copy would have: the local file's permission
// bits (keptPermissions) or, for a new file, the staging file's mode less
// the creation mask, and the record's time. False when it was not moved
// (another file system, or any other failure, which the copy then meets
// and reports); the staging file is then still there.
bool moveIntoPlace(const std::string& staging, const std::string& localPath, const Poco::Timestamp& modified,
                   const std::vector<std::string>& roots, const std::function<void()>& beforeRename) {
    struct stat st;
    if (::lstat(staging.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    mode_t mode = st.st_mode & 07777;
    if (keptPermissions(staging, localPath, mode)) {
        if ((st.st_mode & 07777) != mode && ::chmod(staging.c_str(), mode) != 0)
            return false;
    } else if ((mode & ~creationMask()) != mode && ::chmod(staging.c_str(), mode & ~creationMask()) != 0) {
        return false;
    }
    // The time is set as whole seconds, the access time alike: a staging
    // file that shows exactly that already (the download set it) is not set
    // again.
    const std::time_t seconds = static_cast<std::time_t>(modified.epochTime());
    if (st.st_mtim.tv_sec != seconds || st.st_mtim.tv_nsec != 0 || st.st_atim.tv_sec != seconds ||
        st.st_atim.tv_nsec != 0)
        AttributeManager::setLastModified(modified, staging);
    beforeRename();
    if (renameLocalItem(staging, localPath, roots, LinkedPath::FILES_THROUGH_LINKS))
        return true;
    const int error = errno;
    syncLogger().debug(std::string("FS Copying instead of moving into place (") +
                       (error == EXDEV ? "another file system" : std::strerror(error)) + "): " + localPath);
    return false;
}

} // namespace

bool FSWorker::isConflictedFile(FSSyncRecordPtr& record, const std::string& localPath, bool& sameContent) {
    Poco::Logger& log = syncLogger();
    const std::string& local = record->getLocalFullPath();
    Poco::File file(localPath);
    if (!file.exists())
        return false;
    // A listing of the step older than the file does not make it a case
    // conflict: the folder is read again first.
    if (!caseExists(localPath, false) &&
        (!m_folderNames || (m_folderNames->reread(localPath), !m_folderNames->exists(localPath, false)))) {
        log.error("Creating Conflict file becos FS File with case conflict found : " + local);
        return true;
    }
    // The local file is the server's version only when its bytes are: by
    // comparison with the fetched copy, or, when the download step spared
    // the fetch, by the record's size and time on a file that waits in no
    // send list and is unchanged since its stored record.
    // The file's exact time is read before its bytes: a write during the
    // comparison leaves another time, seen by the next scan.
    const std::string staging = joinChecked(stagingRoot(), local);
    if (!staging.empty() && Poco::File(staging).exists()) {
        FSFileState before;
        if (fileStateOf(localPath, before) && static_cast<std::int64_t>(Poco::File(staging).getSize()) == before.size &&
            sameFileBytes(localPath, staging)) {
            sameContent = true;
            record->setLocalState(before, stagedSum(staging));
            return true;
        }
    } else {
        std::int64_t size = 0;
        std::int64_t modified = 0;
        FSFileState now;
        if (sameSizeAndTime(localPath, *record, size, modified) &&
            AttributeManager::sameFileCRC(m_settings, record->getFileCRC(), record->getFileModTime(), localPath, size,
                                          modified) &&
            localCopyIsServers(*record, localPath) && fileStateOf(localPath, now)) {
            sameContent = true;
            // The file holds the stored record's content: its checksum stays.
            const FSSyncRecordPtr stored = m_syncDB->getFSSyncRecord(record->getFullPath());
            record->setLocalState(now, stored ? stored->getLocalSum() : std::string());
            return true;
        }
    }
    // A file sent this cycle and untouched since: the server's later
    // version takes its place.
    if (sentUnchanged(*record, localPath)) {
        log.debug("FS Update existing file sent this cycle for " + local);
        return !isWritable(localPath);
    }
    // A change waiting to be sent is the user's (one sent this cycle is on
    // the server already: the stored record tells whether it changed since).
    if (inSendList(local, false) && !inUploadedList(local)) {
        log.debug("FS File Conflict bcos File is already in our send list " + local);
        return true;
    }
    log.debug("FS Check for Conflict : " + local);
    FSSyncRecordPtr stored = m_syncDB ? m_syncDB->getFSSyncRecord(record->getFullPath()) : FSSyncRecordPtr();
    if (!stored) {
        // The copy left of a held file when its folder was deselected, as
        // the sync placed it: the server's version takes its place.
        if (isStaleCopy(*record, localPath) && isWritable(localPath)) {
            log.debug("FS Update the stale copy of a file held when its folder was deselected: " + local);
            return false;
        }
        log.debug("FS File Conflict bcos we couldn't find record for " + local);
        return true;
    }
    std::int64_t storedSize = 0;
    std::int64_t storedModified = 0;
    if (!sameSizeAndTime(localPath, *stored, storedSize, storedModified)) {
        log.debug("FS File Conflict bcos File is different " + local);
        return true;
    }
    if (!isWritable(localPath))
        return true;
    log.debug("FS Update existing file for " + local);
    return false;
}

bool FSWorker::copyToFile(FSSyncRecordPtr& record, const std::string& localPath, bool addActivity) {
    Poco::Logger& log = syncLogger();
    const std::string& local = record->getLocalFullPath();
    const std::string code = FailedCopyFileErrorCode().getCode();
    const std::string staging = joinChecked(stagingRoot(), local);
    const std::string partial = partialPathFor(localPath);
    bool moved = false;
    try {
        if (staging.empty() || local.empty() || !isBelowRoots(localPath, {m_syncPath}))
            throw Poco::PathSyntaxException("not below the sync folder", localPath);
        // Nothing is placed in a sync folder whose disk went.
        if (!passCanWriteAt(localPath))
            throw Poco::FileNotFoundException("the sync folder went during the pass", localPath);
        // The fetched file is renamed over the local file where it can be;
        // otherwise it is copied beside the local file and that copy renamed
        // over it. Either way an interruption leaves the old file or the new
        // one, never a part.
        const Poco::Timestamp modified = AttributeManager::getUTCTimestamp(record->getModified());
        // The checksum of the fetched bytes, as they arrived.
        std::string sum = stagedSum(staging);
        // The file's state just before its rename into place: the placed
        // file is the same inode (PlacedFileCheck.h). Without a checksum
        // noted as the bytes arrived, the staged bytes are read here, so
        // that the placed file can be told by them.
        FSFileState staged;
        bool stagedRead = false;
        const auto beforeRename = [&](const std::string& file) {
            stagedRead = fileStateOf(file, staged);
            std::string read;
            if (sum.empty() && stagedRead && Orvane::Util::getFileContentSum(file, read, 0, staged.size, nullptr))
                sum = read;
            journalPlacing(*record, file, sum);
        };
        moved = moveIntoPlace(staging, localPath, modified, localRoots(), [&] { beforeRename(staging); });
        if (moved) {
            nameGone(staging);
        } else {
            checkLocalFileWrite(partial, {m_syncPath});
            // Only a whole copy is renamed into place: one cut short (a
            // read or write that failed on either disk) goes, the file at
            // the place stays as it is and the record waits for a later
            // pass, which fetches it again.
            CopyFault fault;
            if (!copyFetched(staging, partial, record->getSize(), sum, sum, fault)) {
                removeLocalItem(partial, {m_syncPath}, LinkedPath::FILES_THROUGH_LINKS);
                // A staged file that did not read back as fetched is of no
                // use to a later pass.
                if (fault.path == staging && removeLocalItem(staging, localRoots()))
                    nameGone(staging);
                tellDiskFault(*record, fault);
                return false;
            }
            mode_t mode = 0;
            if (keptPermissions(partial, localPath, mode) && ::chmod(partial.c_str(), mode) != 0)
                throw Poco::FileAccessDeniedException("cannot keep the permissions of", localPath);
            try {
                AttributeManager::setLastModified(modified, partial);
            } catch (...) {
                log.error("FS Unknown Exception setting last modified on copied file " + localPath);
            }
            beforeRename(partial);
            renameLocalItemOrThrow(partial, localPath, {m_syncPath}, LinkedPath::FILES_THROUGH_LINKS);
        }
        namePlaced(localPath);
        if (m_placedRenameHook)
            m_placedRenameHook(localPath);
        // The placed file's own time, to the microsecond: any later write,
        // in the same second too, gives the file another one. A file
        // written between the rename and this look is the user's version,
        // never recorded as the server's: it goes up as a local change.
        FSFileState placed;
        switch (checkPlacedFile(localPath, stagedRead ? &staged : nullptr, sum, placed)) {
        case PlacedCheck::AS_STAGED:
            record->setLocalState(placed, placed.size == record->getSize() ? sum : std::string());
            break;
        case PlacedCheck::CHANGED:
            log.information("FS Changed right after it was placed, sent as a local change: " + local);
            record->setLocalModified(FSSyncRecord::LOCAL_DIFFERS);
            break;
        case PlacedCheck::UNREADABLE:
            record->setLocalModified(FSSyncRecord::UNKNOWN_LOCAL_TIME);
            break;
        }
    } catch (const Poco::Exception& e) {
        removeLocalItem(partial, {m_syncPath}, LinkedPath::FILES_THROUGH_LINKS);
        log.error(code + " FS Poco Exception:" + e.displayText() + " Error copying To " + local);
        // A folder of the pass went: told by the check that holds it.
        if (!m_passFolderWent)
            reportError(code + " : " + e.displayText(), local, "", FSActivity::TYPE_ERROR, true);
        return false;
    } catch (...) {
        removeLocalItem(partial, {m_syncPath}, LinkedPath::FILES_THROUGH_LINKS);
        log.error(code + " FS Unknown Exception copying " + local);
        reportError(code, local, "", FSActivity::TYPE_ERROR, true);
        return false;
    }
    log.trace(std::string("FS :") + (moved ? "moving" : "copying") + " To " + local + " OK ");
    if (!m_placingNow)
        Poco::Thread::yield();
    if (!moved) {
        if (!removeLocalItem(staging, localRoots()))
            log.error("FS Unknown Exception deleting " + staging);
        nameGone(staging);
        if (!m_placingNow)
            Poco::Thread::yield();
    }
    // A file placed as it arrived gets its entry when the apply step
    // reaches its record, as any other.
    if (addActivity && m_placingNow)
        m_owedEntries.insert(record->getId());
    else if (addActivity)
        addDownloadEntry(*record);
    return true;
}

const std::string FSWorker::DISK_FAULT_TEXT = "Disk fault on ";

bool FSWorker::stagedWhole(const FSSyncRecord& record, const std::string& staging) {
    if (m_stagedPlaceHook)
        m_stagedPlaceHook(staging);
    struct stat st;
    if (::stat(staging.c_str(), &st) != 0) {
        // Not there at all is the caller's to tell; any other failure is
        // the staging disk's.
        const int error = errno;
        if (error == ENOENT)
            return true;
        CopyFault fault;
        fault.path = staging;
        fault.disk = mountPointOf(staging);
        fault.error = error;
        fault.what = "cannot read " + staging + ": " + std::strerror(error);
        tellDiskFault(record, fault);
        return false;
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::int64_t>(st.st_size) == record.getSize())
        return true;
    CopyFault fault;
    fault.path = staging;
    fault.disk = mountPointOf(staging);
    fault.what = "the fetched copy " + staging + " holds " + std::to_string(st.st_size) + " of " +
                 std::to_string(record.getSize()) + " bytes";
    if (removeLocalItem(staging, localRoots()))
        nameGone(staging);
    tellDiskFault(record, fault);
    return false;
}

void FSWorker::tellDiskFault(const FSSyncRecord& record, const CopyFault& fault) {
    const std::string text = Util::escapeControls(DISK_FAULT_TEXT + fault.disk + ": " + fault.what + "; " +
                                                  record.getLocalFullPath() +
                                                  " was not placed, it is fetched again at a later pass");
    if (m_diskFaultsTold.insert(fault.disk).second) {
        reportError(text, record.getLocalFullPath(), record.getFriendlyName(), FSActivity::TYPE_ERROR, true);
        return;
    }
    // Told already in this pass: the record's reason all the same.
    syncLogger().error("ERROR: " + text);
    std::lock_guard<std::mutex> lock(m_failedMutex);
    if (m_firstReported.empty())
        m_firstReported = text;
}

void FSWorker::addConflictEntry(FSSyncRecordPtr& record, const std::string& message) {
    if (!m_syncDB)
        return;
    m_syncDB->deleteConflictEntryForPath(record->getLocalFullPath());
    FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_CONFLICT, message,
                                                       record->getLocalFullPath(), record->getFriendlyName());
    m_syncDB->activityAdd(entry);
}

namespace {

// Whether the regular file at path holds the bytes of the file at staging
// (size known: bytes).
bool holdsBytesOf(const std::string& path, const std::string& staging, std::int64_t bytes) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::int64_t>(st.st_size) == bytes &&
           sameFileBytes(path, staging);
}

} // namespace

std::string FSWorker::sameBytesBeside(const std::string& folder, const std::string& fileName, const std::string& base,
                                      const std::string& extension, const std::string& localPath,
                                      const std::string& staging) {
    struct stat st;
    if (::lstat(staging.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::string();
    const std::int64_t bytes = static_cast<std::int64_t>(st.st_size);
    if (holdsBytesOf(localPath, staging, bytes))
        return localPath;
    for (const std::string& entry : folderEntries(folder)) {
        if (entry == fileName || !isConflictCopyOf(entry, {base + CONFLICT_MARKER}, extension))
            continue;
        const std::string path = folder + "/" + entry;
        if (holdsBytesOf(path, staging, bytes))
            return path;
    }
    return std::string();
}

bool FSWorker::copyToConflictFile(FSSyncRecordPtr& record, const std::string& localPath) {
    Poco::Logger& log = syncLogger();
    const std::string code = FailedConflictCreateErrorCode().getCode();
    try {
        const std::string& local = record->getLocalFullPath();
        const std::string stamp = conflictStamp(record->getModified(), m_clock ? m_clock->now() : Poco::Timestamp());
        const std::string marker = isWritable(localPath) ? CONFLICT_MARKER : CONFLICT_MARKER_READONLY;
        const std::string folder = joinChecked(m_syncPath, record->getLocalParent());
        const std::string staging = joinChecked(stagingRoot(), local);
        if (folder.empty() || staging.empty() || local.empty())
            throw Poco::PathSyntaxException("not below the sync folder", local);

        const std::string fileName = fileNameOf(localPath);
        std::string base;
        std::string extension;
        conflictNameParts(fileName, base, extension);
        const Cirvault::RecordPtr settings = m_settings.empty() ? Cirvault::RecordPtr() : m_settings[0];
        const std::string profile = settings ? settings->get("profile") : std::string();
        const std::vector<std::string> older = {base + marker,
                                                base + CONFLICT_MARKER + record->getFriendlyName() + "_",
                                                base + CONFLICT_MARKER + profile + "_"};
        // An older copy goes only while it is as the engine wrote it: a copy
        // the user changed since (or one whose writing was not marked) holds
        // what exists only here, as copies are never sent, and stays. So
        // does a file of a copy's name that the sync knows: it came from
        // the server or went up.
        const std::vector<ConflictCopyMark> marks =
            m_syncDB ? parseConflictCopyMarks(m_syncDB->getConfigValue(CONFLICT_COPIES_SECTION, local, ""))
                     : std::vector<ConflictCopyMark>();
        const std::string localFolder = record->getLocalParent().empty() ? std::string() : record->getLocalParent() + "/";
        const auto synced = [this, &localFolder](const std::string& entry) {
            return m_syncDB && (m_syncDB->getFSSyncRecordFromLocalFullPath(localFolder + entry) ||
                                m_syncDB->getFSSyncRecordFromLocalFullPath(localFolder + convertToUTF8(entry)));
        };
        for (const std::string& entry : folderEntries(folder)) {
            if (entry == fileName)
                continue;
            const std::string path = folder + "/" + entry;
            struct stat st;
            // A copy of this file left unfinished (the process ended while
            // it was written beside its name): the engine's own, and the
            // server's version it held is still in the staging folder.
            if (entry.size() > PARTIAL_SUFFIX.size() &&
                entry.compare(entry.size() - PARTIAL_SUFFIX.size(), PARTIAL_SUFFIX.size(), PARTIAL_SUFFIX) == 0 &&
                isConflictCopyOf(entry.substr(0, entry.size() - PARTIAL_SUFFIX.size()), {base + CONFLICT_MARKER},
                                 extension)) {
                if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    removeLocalItem(path, {m_syncPath}, LinkedPath::FILES_THROUGH_LINKS)) {
                    log.information("FS Removed an unfinished conflict copy: " + path);
                    nameGone(path);
                }
                continue;
            }
            if (!isConflictCopyOf(entry, older, extension))
                continue;
            // Never a whole folder: only files and links go.
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
            if (!asWritten(marks, folder, entry)) {
                log.information("FS Kept Existing Conflict File, changed since it was made: " + path);
                continue;
            }
            if (synced(entry)) {
                log.information("FS Kept Existing Conflict File, a synced file: " + path);
                continue;
            }
            if (removeLocalItem(path, {m_syncPath}, LinkedPath::FILES_THROUGH_LINKS))
                log.debug("FS Removed Existing Conflict File: " + path);
            nameGone(path);
        }

        // The server's bytes already beside the file (a copy kept from an
        // earlier conflict, a folder merged again) or in it: another copy
        // of them would only repeat one, and none is made.
        const std::string same = sameBytesBeside(folder, fileName, base, extension, localPath, staging);
        if (!same.empty()) {
            log.information("FS No conflict copy made for " + Util::escapeControls(local) +
                            ": the server's version is already in " + Util::escapeControls(same));
            if (removeLocalItem(staging, localRoots()))
                nameGone(staging);
            return true;
        }

        // A kept copy may have the new copy's name: the new one is numbered.
        std::string name = conflictCopyName(fileName, marker, stamp);
        for (int n = 2; nameTaken(folder + "/" + name); ++n) {
            if (n > 100)
                throw Poco::FileExistsException("no free conflict copy name", folder + "/" + name);
            name = conflictCopyName(fileName, marker, stamp + "-" + std::to_string(n));
        }
        const std::string target = folder + "/" + name;
        try {
            CopyFault fault;
            if (!moveReplacing(staging, target, localRoots(), record->getSize(), stagedSum(staging), fault)) {
                // No copy of a cut file is kept beside the user's; a
                // staged file that did not read back as fetched goes.
                if (fault.path == staging && removeLocalItem(staging, localRoots()))
                    nameGone(staging);
                tellDiskFault(*record, fault);
                return false;
            }
            nameGone(staging);
            namePlaced(target);
        } catch (const Poco::Exception& e) {
            log.error("FS Poco Exception:" + e.displayText() + " " + e.message() + " Error creating conflict file " +
                      target);
            reportError(code + " " + e.displayText(), target, "", FSActivity::TYPE_ERROR, true);
            return false;
        } catch (...) {
            log.error("FS Unknown Exception creating conflict file " + target);
            reportError(code, target, "", FSActivity::TYPE_ERROR, true);
            return false;
        }
        try {
            AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(record->getModified()), target);
        } catch (...) {
            log.error("FS Unknown Exception setting last modified on conflict file " + target);
        }
        if (m_syncDB) {
            // The marks kept are those of copies still as written, and the
            // new copy's.
            std::vector<ConflictCopyMark> kept;
            for (const ConflictCopyMark& mark : marks) {
                if (mark.name != name && asWritten(marks, folder, mark.name) && !synced(mark.name))
                    kept.push_back(mark);
            }
            ConflictCopyMark made;
            made.name = name;
            if (regularFileMark(target, made))
                kept.push_back(made);
            if (kept.empty())
                m_syncDB->deleteConfigValue(CONFLICT_COPIES_SECTION, local);
            else
                m_syncDB->setConfigValue(CONFLICT_COPIES_SECTION, local, formatConflictCopyMarks(kept));
        }
        addConflictEntry(record, "File Conflict found " + local + " (" +
                                     Orvane::Util::readableFileSize(record->getSize(), 2) + ")" +
                                     " double-click to resolve conflict");
        return true;
    } catch (...) {
        log.error(code + " " + record->getFullPath());
        reportError(code, record->getFullPath(), "", FSActivity::TYPE_ERROR, true);
        return false;
    }
}

bool FSWorker::keepReadOnlyConflictCopy(FSSyncRecordPtr& record, const std::string& localPath) {
    Poco::Logger& log = syncLogger();
    const std::string code = FailedConflictCreateErrorCode().getCode();
    const std::string& local = record->getLocalFullPath();
    const std::string folder = joinChecked(m_syncPath, record->getLocalParent());
    if (folder.empty() || local.empty() || !isBelowRoots(localPath, {m_syncPath})) {
        log.error(code + " not below the sync folder: " + local);
        reportError(code, local, "", FSActivity::TYPE_ERROR, true);
        return false;
    }
    try {
        const std::string fileName = fileNameOf(localPath);
        const std::string stamp =
            conflictStamp(Poco::File(localPath).getLastModified().utcTime(), m_clock ? m_clock->now() : Poco::Timestamp());
        // A second link to the user's file: it keeps the user's bytes while
        // the server's version is renamed over the original name, and the
        // original name is never without a file. An earlier copy of the same
        // second is kept too: the new one gets a number.
        for (int n = 1; n <= 100; ++n) {
            const std::string name = conflictCopyName(fileName, CONFLICT_MARKER_READONLY,
                                                      n == 1 ? stamp : stamp + "-" + std::to_string(n));
            const std::string target = folder + "/" + name;
            if (::link(localPath.c_str(), target.c_str()) == 0) {
                namePlaced(target);
                log.information("FS Kept the local version of a read-only file as " + target);
                addConflictEntry(record, "File Conflict found " + local + " (read-only; your version kept as " +
                                             name + ")");
                return true;
            }
            if (errno == EEXIST)
                continue;
            // No hard links on this file system: a copy, written beside
            // the target and renamed into place.
            struct stat st;
            if (::lstat(target.c_str(), &st) == 0)
                continue;
            const std::string partial = partialPathFor(target);
            try {
                Poco::File(localPath).copyTo(partial);
                renameLocalItemOrThrow(partial, target, {m_syncPath}, LinkedPath::FILES_THROUGH_LINKS);
            } catch (...) {
                removeLocalItem(partial, {m_syncPath}, LinkedPath::FILES_THROUGH_LINKS);
                throw;
            }
            namePlaced(target);
            addConflictEntry(record,
                             "File Conflict found " + local + " (read-only; your version kept as " + name + ")");
            return true;
        }
        throw Poco::FileExistsException("no free conflict copy name", localPath);
    } catch (const Poco::Exception& e) {
        log.error(code + " FS Poco Exception:" + e.displayText() + " keeping the local version of " + local);
        reportError(code + " " + e.displayText(), local, "", FSActivity::TYPE_ERROR, true);
    } catch (...) {
        log.error(code + " FS Unknown Exception keeping the local version of " + local);
        reportError(code, local, "", FSActivity::TYPE_ERROR, true);
    }
    return false;
}

const std::vector<std::string>& FSWorker::conflictNamesIn(const std::string& folder, std::vector<std::string>& fresh) {
    if (m_conflictNames) {
        auto found = m_conflictNames->find(folder);
        if (found != m_conflictNames->end())
            return found->second;
    }
    // Only a name that holds the marker can be a conflict copy of anything.
    ++m_conflictFolderReads;
    fresh.clear();
    for (const std::string& entry : folderEntries(folder)) {
        if (convertToUTF8(entry).find(CONFLICT_MARKER) != std::string::npos)
            fresh.push_back(entry);
    }
    if (!m_conflictNames)
        return fresh;
    return m_conflictNames->emplace(folder, std::move(fresh)).first->second;
}

bool FSWorker::doesConflictFileExist(FSSyncRecordPtr& record, const std::string& localPath, bool quiet) {
    const std::string folder = joinChecked(m_syncPath, record->getLocalParent());
    if (folder.empty())
        return false;
    const std::string fileName = fileNameOf(localPath);
    std::string base;
    std::string extension;
    conflictNameParts(fileName, base, extension);
    std::vector<std::string> fresh;
    for (const std::string& entry : conflictNamesIn(folder, fresh)) {
        if (entry == fileName || !isConflictCopyOf(entry, {base + CONFLICT_MARKER}, extension))
            continue;
        syncLogger().debug("FS Conflict File Exists: " + folder + "/" + entry);
        if (!quiet)
            addConflictEntry(record, fileName);
        return true;
    }
    // Every copy of the file is gone: so are the marks of those the engine
    // wrote, and a later file of such a name is never taken for one.
    const std::string& local = record->getLocalFullPath();
    if (!quiet && m_syncDB && conflictCopiesMarked(local)) {
        m_syncDB->deleteConfigValue(CONFLICT_COPIES_SECTION, local);
        if (m_markedCopies)
            m_markedCopies->paths.erase(local);
    }
    return false;
}

bool FSWorker::conflictCopiesMarked(const std::string& local) {
    if (!m_syncDB)
        return false;
    if (!m_markedCopies)
        return m_syncDB->doesConfigExist(CONFLICT_COPIES_SECTION, local);
    if (!m_markedCopies->loaded) {
        for (const auto& row : m_syncDB->getConfigValues(CONFLICT_COPIES_SECTION))
            m_markedCopies->paths.insert(row.first);
        m_markedCopies->loaded = true;
    }
    return m_markedCopies->paths.count(local) > 0;
}

} // namespace Sync
} // namespace Orvane
