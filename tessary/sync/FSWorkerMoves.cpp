// FSWorker: server items that are stored items moved, taken in place without
// a download.
#include "FSWorker.h"

#include "FSLocalDelete.h"
#include "FSRecordPathCheck.h"
#include "UtilEscape.h"
#include "UtilPath.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

// Whether every folder on the way from root to path, and path itself when
// it exists, is no link: a move never reaches through one.
bool noLinkOnTheWay(const std::string& root, const std::string& path) {
    if (path.size() <= root.size() || path.compare(0, root.size() + 1, root + "/") != 0)
        return false;
    std::size_t next = root.size() + 1;
    while (next <= path.size()) {
        const std::size_t slash = std::min(path.find('/', next), path.size());
        struct stat st;
        if (::lstat(path.substr(0, slash).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return false;
        next = slash + 1;
    }
    return true;
}

} // namespace

bool FSWorker::movedWithoutTransfer(const FSSyncRecord& record, const std::string& folder,
                                    const std::string& syncCopy, const std::set<std::string>& livePlaces,
                                    bool heldInFolder) {
    if (!m_syncDB || record.getType() != 1 || record.isDeleted() || record.getFlags() == SKIP_FLAG ||
        syncCopy.empty())
        return false;
    Poco::Logger& log = syncLogger();
    const std::string& local = record.getLocalFullPath();
    // The user's own rename of this cycle, sent before this pass: the file
    // at the new place is the server's item while it still has its size
    // and time (the apply step takes it as its own rename).
    if (inRenamedList(record.getFullPath())) {
        std::int64_t size = 0;
        std::int64_t modified = 0;
        try {
            if (sameSizeAndTime(syncCopy, record, size, modified)) {
                log.debug("FS Renamed here and sent: no download for " + Util::escapeControls(local));
                return true;
            }
        } catch (const Poco::Exception&) {
        }
        return false;
    }
    const std::string oldLocal = m_syncDB->getLocalFullPathFromUUID(record.getId());
    if (oldLocal.empty() || oldLocal == local || livePlaces.count(oldLocal) != 0 ||
        heldInFolder || !noLinkOnTheWay(m_syncPath, placeOf(joinChecked(m_syncPath, local))))
        return false;
    const FSSyncRecordPtr stored = m_syncDB->getFSSyncRecordFromLocalFullPath(oldLocal);
    // Moved in from another sync folder: the folder it left judges the
    // delete of its old place against the record as it stands now.
    if (stored && stored->getId() == record.getId() && !stored->isDeleted() &&
        stored->getSyncFolderPath() != record.getSyncFolderPath())
        m_movedAway[record.getId()] = std::make_shared<FSSyncRecord>(*stored);
    // The same item with the same content: the server gives a moved item a
    // new version (so that the move reaches every client) but keeps its
    // size and its modification time, to the tick, which an edit moves.
    if (!stored || stored->getId() != record.getId() || stored->isDeleted() || stored->getType() != 1 ||
        stored->getSize() != record.getSize() || stored->getModified() != record.getModified())
        return false;
    FSFileState state;
    struct stat st;
    // Moved here by the user: the file at the new place is the stored one.
    if (::lstat(syncCopy.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || !fileStateOf(syncCopy, state) || !stored->localContentUnchanged(syncCopy, state))
            return false;
        log.debug("FS Moved here already: no download for " + Util::escapeControls(local));
        m_movedFiles[record.getId()] = MovedFile{state, stored->getLocalSum()};
        return true;
    }
    // Moved on the server: the file at the old place goes to the new one,
    // only while it is the stored one and nothing but the sync's own
    // folders lie on either way.
    const std::string oldPath = placeOf(joinChecked(m_syncPath, oldLocal));
    if (oldPath.empty() || !noLinkOnTheWay(m_syncPath, oldPath) || ::lstat(oldPath.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) ||
        !fileStateOf(oldPath, state) || !stored->localContentUnchanged(oldPath, state) ||
        !unfollowedLinkOf(oldPath).empty() || !unfollowedLinkOf(syncCopy).empty() || inSendList(oldLocal, false))
        return false;
    const std::string parent = syncCopy.substr(0, syncCopy.rfind('/'));
    if (!folderStillSame(folder) || !countBeforeChange(folder) || !createFilePathIfNeeded(parent) ||
        !noLinkOnTheWay(m_syncPath, syncCopy) || !unfollowedLinkOf(syncCopy).empty())
        return false;
    // Renamed only onto a free place: a file that came there meanwhile is
    // never replaced (a file system that cannot promise that gets the
    // download, as before).
    if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, syncCopy.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    FSFileState moved;
    if (!fileStateOf(syncCopy, moved) || moved.inode != state.inode) {
        log.warning("FS The file moved to " + Util::escapeControls(local) +
                    " is not the one looked at; it is fetched and compared");
        return false;
    }
    log.information("FS Moved " + Util::escapeControls(oldLocal) + " to " + Util::escapeControls(local) +
                    " as on the server: no download");
    m_movedFiles[record.getId()] = MovedFile{moved, stored->getLocalSum()};
    return true;
}

FSSyncRecordPtr FSWorker::movedAwayRecord(const FSSyncRecord& deleted, const std::string& localPath) {
    const auto away = m_movedAway.find(deleted.getId());
    if (away != m_movedAway.end())
        return away->second->getLocalFullPath() == deleted.getLocalFullPath() ? away->second : FSSyncRecordPtr();
    if (!m_syncDB || deleted.getType() != 1)
        return FSSyncRecordPtr();
    const std::string newLocal = m_syncDB->getLocalFullPathFromUUID(deleted.getId());
    if (newLocal.empty() || newLocal == deleted.getLocalFullPath())
        return FSSyncRecordPtr();
    const FSSyncRecordPtr moved = m_syncDB->getFSSyncRecordFromLocalFullPath(newLocal);
    if (!moved || moved->getId() != deleted.getId() || moved->isDeleted() || moved->getType() != 1 ||
        moved->getSyncFolderPath() == deleted.getSyncFolderPath() ||
        Util::contentSumStrong(moved->getLocalSum()).empty())
        return FSSyncRecordPtr();
    // Only the very bytes of the moved record: they are at the new place
    // and on the server, so the copy left here is no user's only copy.
    // The state is read before and after the bytes: a write meanwhile is
    // no longer the file that was read.
    struct stat st;
    FSFileState before;
    FSFileState after;
    std::string sum;
    if (::lstat(localPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != moved->getSize() ||
        !fileStateOf(localPath, before) ||
        !Util::getFileContentSum(localPath, sum, 0, moved->getSize(), nullptr) ||
        !Util::sameContentSum(sum, moved->getLocalSum()) || !fileStateOf(localPath, after) ||
        !sameFileState(before, after))
        return FSSyncRecordPtr();
    FSSyncRecordPtr asHere = std::make_shared<FSSyncRecord>(*moved);
    asHere->setLocalState(after, sum);
    return asHere;
}

bool FSWorker::movedInPlace(const FSSyncRecord& record, const std::string& localPath, FSFileState& state,
                            std::string& sum) {
    const auto found = m_movedFiles.find(record.getId());
    if (found == m_movedFiles.end())
        return false;
    const MovedFile moved = found->second;
    m_movedFiles.erase(found);
    FSFileState now;
    if (!fileStateOf(localPath, now) || !sameFileState(now, moved.state))
        return false;
    state = moved.state;
    sum = moved.sum;
    return true;
}

} // namespace Sync
} // namespace Orvane
