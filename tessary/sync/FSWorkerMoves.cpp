// FSWorker: server items that are stored items moved, taken in place without
// a download.
#include "FSWorker.h"

#include "FSLocalDelete.h"
#include "FSRecordPathCheck.h"
#include "UtilEscape.h"
#include "UtilPath.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <dirent.h>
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

// The stored record of a server item id at the local place the database
// knows for it (null when none); the caller compares its id.
FSSyncRecordPtr storedRecordOfId(FSSyncDB& db, const Poco::UUID& id) {
    const std::string place = db.getLocalFullPathFromUUID(id);
    return place.empty() ? FSSyncRecordPtr() : db.getFSSyncRecordFromLocalFullPath(place);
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
    if (takeHeldFile(record, folder, syncCopy))
        return true;
    // An id without a row when the step began has no old place: nothing
    // but that very record's own placing, later than this, gives it one.
    if (m_placing && m_placing->storedPlacesRead && m_placing->storedPlaces.count(record.getId()) == 0)
        return false;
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

std::string FSWorker::renamedFileSum(const FSSyncRecord& record, const FSFileState& state) {
    if (!m_syncDB)
        return std::string();
    const FSSyncRecordPtr before = storedRecordOfId(*m_syncDB, record.getId());
    // The file as it was recorded before the rename, to the nanosecond of
    // its time (a rename moves only its change time): the same bytes.
    if (!before || before->getId() != record.getId() || before->isDeleted() || before->getType() != 1 ||
        !before->localSizeAndTimeUnchanged(state) ||
        (before->getLocalInode() != 0 && before->getLocalInode() != state.inode))
        return std::string();
    return before->getLocalSum();
}

std::string FSWorker::heldAwayRoot() const { return m_dataPath + "/.movedout"; }

bool FSWorker::holdDeletedFile(const FSSyncRecord& stored, const std::string& localPath) {
    if (!m_holdDeleted || stored.getType() != 1)
        return false;
    dropHeldFile(stored.getId());
    const std::string root = heldAwayRoot();
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const std::string held = root + "/" + stored.getId().toString();
    // A second link of the very file (never a link followed): on another
    // disk than the data folder there is none, and the item is fetched if
    // it shows up elsewhere.
    if (::linkat(AT_FDCWD, localPath.c_str(), AT_FDCWD, held.c_str(), 0) != 0)
        return false;
    m_heldAway[stored.getId()] = HeldAway{held, stored.getSize(), stored.getModified(), stored.getLocalSum()};
    return true;
}

void FSWorker::dropHeldFile(const Poco::UUID& id) {
    const auto found = m_heldAway.find(id);
    if (found == m_heldAway.end())
        return;
    ::unlink(found->second.path.c_str());
    m_heldAway.erase(found);
}

void FSWorker::dropHeldFiles() {
    m_heldAway.clear();
    const std::string root = heldAwayRoot();
    DIR* dir = ::opendir(root.c_str());
    if (!dir)
        return;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // unlink never follows a link and refuses a folder: only the held
        // folder's own entries go.
        ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

bool FSWorker::takeHeldFile(const FSSyncRecord& record, const std::string& folder, const std::string& syncCopy) {
    const auto found = m_heldAway.find(record.getId());
    if (found == m_heldAway.end())
        return false;
    const HeldAway held = found->second;
    // The same content only: the server keeps a moved file's size and time.
    if (held.size != record.getSize() || held.modified != record.getModified())
        return false;
    Poco::Logger& log = syncLogger();
    const std::string& local = record.getLocalFullPath();
    FSFileState state;
    struct stat st;
    const std::string parent = syncCopy.substr(0, syncCopy.rfind('/'));
    if (::lstat(held.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !fileStateOf(held.path, state) ||
        state.size != held.size || ::lstat(syncCopy.c_str(), &st) == 0 || !folderStillSame(folder) ||
        !countBeforeChange(folder) || !noLinkOnTheWay(m_syncPath, parent) || !createFilePathIfNeeded(parent) ||
        !noLinkOnTheWay(m_syncPath, syncCopy) || !unfollowedLinkOf(syncCopy).empty())
        return false;
    // Onto a free place only; from another disk it is fetched instead.
    if (::renameat2(AT_FDCWD, held.path.c_str(), AT_FDCWD, syncCopy.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    m_heldAway.erase(record.getId());
    FSFileState moved;
    if (!fileStateOf(syncCopy, moved) || moved.inode != state.inode) {
        log.warning("FS The file moved to " + Util::escapeControls(local) +
                    " is not the one looked at; it is fetched and compared");
        return false;
    }
    log.information("FS Moved the file deleted in another sync folder to " + Util::escapeControls(local) +
                    " as on the server: no download");
    m_movedFiles[record.getId()] = MovedFile{moved, held.sum};
    return true;
}

FSSyncRecordPtr FSWorker::movedAwayRecord(const FSSyncRecord& deleted, const std::string& localPath) {
    const auto away = m_movedAway.find(deleted.getId());
    if (away != m_movedAway.end())
        return away->second->getLocalFullPath() == deleted.getLocalFullPath() ? away->second : FSSyncRecordPtr();
    if (!m_syncDB || deleted.getType() != 1)
        return FSSyncRecordPtr();
    const FSSyncRecordPtr moved = storedRecordOfId(*m_syncDB, deleted.getId());
    if (!moved || moved->getLocalFullPath() == deleted.getLocalFullPath() || moved->getId() != deleted.getId() ||
        moved->isDeleted() || moved->getType() != 1 ||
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
