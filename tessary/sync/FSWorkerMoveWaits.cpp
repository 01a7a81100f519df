// Moves here whose new place the server has not taken. A file moved from one
// sync folder into another reaches the server as the delete of its old place
// and the upload of its new one; moved into a folder that is not synced
// (left out by selective sync, or held) it reaches it as the delete alone.
// Its old server place goes only once the new place holds it on the server:
// the delete waits for the uploads of the send, and stays when the new
// place's upload was refused, waits or is never sent, told once. A move sent
// as one request (within a sync folder) goes over a synced file at its
// target while the server's file there is as last synced; a refused one
// waits alone with the growing pause of a refused upload and is told once.
#include "FSWorker.h"

#include "FSFileNumbers.h"

#include "CloudPath.h"
#include "ErrorCodes.h"
#include "FSConflictName.h"
#include "FSEvents.h"
#include "FSHeldUploads.h"
#include "FSRecordPathCheck.h"
#include "FSUtil.h"
#include "UtilEscape.h"

#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

const std::string FSWorker::MOVE_WAITS_TEXT = "Move refused, tried again later: ";
const std::string FSWorker::MOVE_NOT_SENT_TEXT = "Move not sent, the server was not reached, tried again later: ";
const std::string FSWorker::MOVE_KEPT_TEXT = "Kept on the server: ";

namespace {

// The most entries the look into folders that are not synced reads in one
// send; past it, what was not found is taken as gone.
const std::size_t UNSYNCED_WALK_LIMIT = 1000000;

// Whether path is folder or lies below it ("" is the root, holding all).
bool within(const std::string& path, const std::string& folder) {
    if (folder.empty())
        return true;
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

bool withinAny(const std::string& path, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (within(path, folder))
            return true;
    }
    return false;
}

// Reads the files below root (relative paths) that lie in none of the
// synced folders, no link followed, handing each regular file to found
// until it answers false (nothing more is wanted) or the limit is reached.
void walkUnsynced(const std::string& root, const std::vector<std::string>& synced, const std::string& skipped,
                  const std::function<bool(const std::string&, const struct stat&)>& found) {
    std::vector<std::string> folders{std::string()};
    std::size_t looked = 0;
    while (!folders.empty()) {
        const std::string relative = folders.back();
        folders.pop_back();
        const std::string path = relative.empty() ? root : root + "/" + relative;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        while (const struct dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string child = relative.empty() ? name : relative + "/" + name;
            if (withinAny(child, synced) || (!skipped.empty() && within(child, skipped)))
                continue;
            struct stat st;
            if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (++looked > UNSYNCED_WALK_LIMIT) {
                ::closedir(dir);
                syncLogger().warning("FS Looked at " + Poco::NumberFormatter::format(UNSYNCED_WALK_LIMIT) +
                                     " items of folders that are not synced for files moved there; the rest is "
                                     "not looked at");
                return;
            }
            if (S_ISDIR(st.st_mode)) {
                folders.push_back(child);
            } else if (S_ISREG(st.st_mode) && !found(child, st)) {
                ::closedir(dir);
                return;
            }
        }
        ::closedir(dir);
    }
}

// Whether the file at path was made no later than recordedChange (a UTC
// time value): its birth time, where the file system keeps one, is at or
// before the change time its record holds. Then it is the recorded file,
// moved and changed since, not a new file that took over a freed inode.
bool bornBy(const std::string& path, std::int64_t recordedChange) {
    struct statx st {};
    if (recordedChange <= 0 || ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0 ||
        (st.stx_mask & STATX_BTIME) == 0)
        return false;
    return exactModifiedUtc(st.stx_btime.tv_sec, static_cast<long>(st.stx_btime.tv_nsec)) <= recordedChange;
}

std::int64_t numberOf(const std::string& text) {
    Poco::Int64 value = -1;
    return Poco::NumberParser::tryParse64(text, value) ? value : -1;
}

} // namespace

void FSWorker::findMovesOut() {
    m_movesOut.clear();
    m_deletesAfter.clear();
    m_moveOutPlaces.clear();
    // A kept old place told whose new place is gone is told again if it
    // comes back.
    heldUploads().forgetMoveKeptGone([this](const std::string& local) { return localItemGone(local); });
    // The deleted files by the inode their records hold; two records of one
    // inode (a hard link) say nothing of a move.
    std::map<std::int64_t, FSSyncRecordPtr> gone;
    for (const DataSync::DataSyncRecordPtr& base : m_fileSendList) {
        FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(base);
        if (!record || record->getType() != 1 || record->getDeleted() != 1 || record->getDeferredDelete() == 1 ||
            record->getRenamed() == 1 || record->getLocalInode() == 0 || record->getFlags() == READONLY_FLAG ||
            record->getFlags() == NODELETE_FLAG)
            continue;
        const auto inserted = gone.emplace(record->getLocalInode(), record);
        if (!inserted.second)
            inserted.first->second.reset();
    }
    if (gone.empty())
        return;
    Poco::Logger& log = syncLogger();
    // The file at relative (a regular file, st its state) is a deleted
    // record's when it has its inode and either its content as last synced
    // or a birth no later than the record (moved, then edited).
    const auto consider = [&](const std::string& relative, const std::string& server, const FSSyncRecordPtr& now,
                              const struct stat& st) {
        const auto found = gone.find(static_cast<std::int64_t>(st.st_ino));
        if (found == gone.end() || !found->second)
            return;
        const std::string path = joinChecked(m_syncPath, relative);
        // Where a remount numbers files afresh, a new file may have the
        // number a gone one had, and its birth says nothing: only the
        // content shows the move there.
        if (path.empty() ||
            ((folderRenumbersFiles(path.substr(0, path.rfind('/'))) || !bornBy(path, found->second->getLocalChanged())) &&
             !found->second->localContentUnchanged(path, fileStateOfStat(st))))
            return;
        log.debug("FS Moved here out of its place: " + Util::escapeControls(found->second->getLocalFullPath()) +
                  " -> " + Util::escapeControls(relative) + "; its old server place waits for the new one");
        m_movesOut.push_back(MovedOut{found->second, relative, server, now});
        m_moveOutPlaces.insert(relative);
        gone.erase(found);
    };
    // Into another sync folder (or onto a synced file there): a new or
    // changed file of the send list.
    for (const DataSync::DataSyncRecordPtr& base : m_fileSendList) {
        FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(base);
        if (!record || record->getType() != 1 || record->getDeleted() == 1 || record->getRenamed() == 1 ||
            record->getLocalFullPath().empty())
            continue;
        const std::string path = joinChecked(m_syncPath, record->getLocalFullPath());
        struct stat st;
        if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        consider(record->getLocalFullPath(), FSSyncDB::convertToLinuxPath(record->getFullPath()), record, st);
    }
    // Onto a synced file beside a conflict copy, which is not sent while
    // the copy is there.
    if (!gone.empty() && m_syncDB) {
        for (const auto& row : m_syncDB->getConfigValues(CONFLICT_COPIES_SECTION)) {
            const std::string path = joinChecked(m_syncPath, row.first);
            struct stat st;
            if (row.first.empty() || path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            consider(row.first, std::string(), FSSyncRecordPtr(), st);
        }
    }
    // Into a folder that is not synced: none of the synced sync folders
    // holds it (a folder left out by selective sync, a share not synced,
    // a sync folder held).
    if (!gone.empty() && m_syncDB) {
        std::vector<std::string> names;
        m_syncDB->getSyncFolders(names);
        const std::string profile = m_settings.empty() || !m_settings[0] ? std::string() : m_settings[0]->get("profile");
        std::vector<std::string> synced;
        bool rootSynced = false;
        for (const std::string& name : names) {
            if (m_folderGuard && m_folderGuard->folderRefused(name))
                continue;
            // A sync folder added since the scan began (selected, or newly
            // shared, in this cycle's server pass) was none for the scan
            // that made the send list: what it holds is looked at too.
            if (m_foldersAtScanKnown && m_foldersAtScan.count(name) == 0)
                continue;
            const std::string local = CloudPath::convertToNativePath(CloudPath::translateToLocalPath(
                profile, name, m_networkFolderName, m_teamFolderName, m_teamFolderAccount, false));
            if (local.empty())
                rootSynced = true;
            else
                synced.push_back(local);
        }
        // The data folder, when it lies in the sync folder, is none of the user's.
        std::string dataFolder;
        if (m_dataPath.size() > m_syncPath.size() && m_dataPath.compare(0, m_syncPath.size() + 1, m_syncPath + "/") == 0)
            dataFolder = m_dataPath.substr(m_syncPath.size() + 1);
        if (!rootSynced)
            walkUnsynced(m_syncPath, synced, dataFolder, [&](const std::string& relative, const struct stat& st) {
                consider(relative, std::string(), FSSyncRecordPtr(), st);
                return !gone.empty();
            });
    }
    if (m_movesOut.empty())
        return;
    // The deleted folders above a waiting old place wait with it.
    for (const MovedOut& moved : m_movesOut)
        m_deletesAfter.insert(moved.old.get());
    for (const DataSync::DataSyncRecordPtr& base : m_fileSendList) {
        const FSSyncRecord* folder = dynamic_cast<const FSSyncRecord*>(base.get());
        if (!folder || folder->getType() != 0 || folder->getDeleted() != 1 || folder->getDeferredDelete() == 1)
            continue;
        const std::string folderPath = FSSyncDB::convertToLinuxPath(folder->getFullPath());
        for (const MovedOut& moved : m_movesOut) {
            if (within(FSSyncDB::convertToLinuxPath(moved.old->getFullPath()), folderPath) &&
                FSSyncDB::convertToLinuxPath(moved.old->getFullPath()) != folderPath) {
                m_deletesAfter.insert(base.get());
                break;
            }
        }
    }
}

void FSWorker::noteFoldersAtScan() {
    std::vector<std::string> names;
    m_foldersAtScanKnown = m_syncDB && m_syncDB->getSyncFolders(names);
    m_foldersAtScan = std::set<std::string>(names.begin(), names.end());
}

bool FSWorker::deleteWaitsForUploads(const FSSyncRecord& record) const {
    return m_deletesAfter.count(static_cast<const DataSync::DataSyncRecord*>(&record)) != 0;
}

bool FSWorker::newPlaceOfMoveOut(const std::string& localFullPath) const {
    return m_moveOutPlaces.count(localFullPath) != 0;
}

void FSWorker::settleMovesOut() {
    if (m_movesOut.empty())
        return;
    Poco::Logger& log = syncLogger();
    // The old places that go now, and the server paths that stay.
    std::vector<DataSync::DataSyncRecordPtr> going;
    std::vector<std::string> kept;
    for (MovedOut& moved : m_movesOut) {
        const std::string oldServer = FSSyncDB::convertToLinuxPath(moved.old->getFullPath());
        bool taken = false;
        if (!moved.newServer.empty()) {
            std::lock_guard<std::mutex> lock(m_uploadedListMutex);
            taken = m_uploadedList.count(moved.newServer) != 0;
        }
        if (taken) {
            log.information("FS The new place of a file moved here holds it on the server, its old place goes: " +
                            Util::escapeControls(moved.old->getLocalFullPath()) + " -> " +
                            Util::escapeControls(moved.newLocal));
            going.push_back(moved.old);
            heldUploads().forgetMoveKept(moved.newLocal);
            continue;
        }
        kept.push_back(oldServer);
        // Why the new place does not hold it.
        std::string why;
        if (moved.newServer.empty()) {
            why = m_syncDB && !m_syncDB->getConfigValue(CONFLICT_COPIES_SECTION, moved.newLocal, "").empty()
                      ? "beside a conflict copy, which is not sent while the copy is there"
                      : "into a folder that is not synced";
        } else if (moved.now && moved.now->getFlags() == READONLY_FLAG &&
                   moved.now->getCreateVersion() == moved.now->getUpdateVersion()) {
            why = "into a read-only folder, where the server takes no new items";
        } else if (heldUploads().waiting(moved.newServer, heldClockNow())) {
            why = std::string(heldUploads().networkFaultOf(moved.newServer) ? "whose upload did not reach the server"
                                                                             : "whose upload the server refused") +
                  " (" + Util::escapeControls(heldUploads().reasonOf(moved.newServer)) + ")";
        } else {
            why = "whose upload waits";
        }
        const std::string text = MOVE_KEPT_TEXT + "\"" + Util::escapeControls(moved.old->getLocalFullPath()) +
                                 "\" moved to \"" + Util::escapeControls(moved.newLocal) + "\" " + why +
                                 "; the server keeps it at its old place until its new place holds it.";
        if (heldUploads().firstMoveKept(moved.newLocal, oldServer)) {
            log.warning(text);
            uiPostEvent(SHOW_NOTIFICATION, text, 0, false);
        } else {
            log.debug(text);
        }
    }
    // The deleted folders above the old places go once nothing below them
    // stays (a deleted folder above them stays too).
    std::vector<FSSyncRecordPtr> folders;
    for (const DataSync::DataSyncRecordPtr& base : m_fileSendList) {
        FSSyncRecordPtr folder = std::dynamic_pointer_cast<FSSyncRecord>(base);
        if (folder && folder->getType() == 0 && m_deletesAfter.count(base.get()) != 0)
            folders.push_back(folder);
    }
    for (FSSyncRecordPtr& folder : folders) {
        const std::string folderPath = FSSyncDB::convertToLinuxPath(folder->getFullPath());
        bool holds = false;
        for (const std::string& path : kept)
            holds = holds || within(path, folderPath);
        if (holds)
            log.information("FS Remote Delete of a folder waits, a file moved out of it stays there: " +
                            Util::escapeControls(folder->getLocalFullPath()));
        else
            going.push_back(folder);
    }
    if (going.empty() || m_stop)
        return;
    // Sent as the other deletes of the send were, shallowest first (a
    // folder's delete takes what it holds).
    std::sort(going.begin(), going.end(), sortDirsByShallowFirst);
    m_deletesAfter.clear();
    std::swap(m_fileSendList, going);
    doDeleteorRenameFiles();
    std::swap(m_fileSendList, going);
}

bool FSWorker::sendFileMove(FSSyncRecordPtr& record, const std::string& from, const std::string& to,
                            bool foldersMade) {
    Poco::Logger& log = syncLogger();
    const std::string profile = m_settings.empty() || !m_settings[0] ? std::string() : m_settings[0]->get("profile");
    const std::string toLocal = CloudPath::convertToNativePath(
        CloudPath::translateToLocalPath(profile, to, m_networkFolderName, m_teamFolderName, m_teamFolderAccount, false));
    const std::string shown = "\"" + Util::escapeControls(record->getLocalFullPath()) + "\" -> \"" +
                              Util::escapeControls(toLocal) + "\"";
    const auto waitingEntry = [&](const std::string& reason) {
        // The local pass cleared the errors: one entry for each waiting move.
        if (!m_syncDB)
            return;
        FSActivityPtr entry = std::make_shared<FSActivity>(
            FSActivity::LEVEL_NORMAL, FSActivity::TYPE_UPLOAD_ERROR, "Move failed:" + record->getFullPath() + " - " +
                                                                         Util::escapeControls(reason) +
                                                                         ": tried again later",
            record->getFullPath(), record->getFriendlyName());
        m_syncDB->activityAdd(entry);
    };
    const std::int64_t now = heldClockNow();
    if (heldUploads().moveWaiting(from, to, now)) {
        int tries = 0;
        std::int64_t nextTry = 0;
        heldUploads().moveTriesOf(from, to, tries, nextTry);
        log.debug("FS Move waits after " + Poco::NumberFormatter::format(tries) + " failed tries, next try in " +
                  Poco::NumberFormatter::format(nextTry - now) + " s: " + shown);
        waitingEntry(heldUploads().moveReasonOf(from, to));
        return false;
    }
    if (!foldersMade || !m_connector) {
        // A folder it goes into waits (told as such): the move waits with it.
        log.debug("FS Move waits for the folder it goes into: " + shown);
        return false;
    }
    // Onto a synced file (mv -f): that file is replaced on the server too,
    // but only while it is the version last synced; a version changed on
    // the server comes down first, as a conflict copy beside the file, and
    // the move waits until the user has dealt with it.
    bool overwrite = false;
    FSSyncRecordPtr target = m_syncDB ? m_syncDB->getFSSyncRecord(to) : FSSyncRecordPtr();
    if (target && !target->isDeleted() && target->getType() == 1 && target->getId() != record->getId() &&
        !target->getLocalFullPath().empty()) {
        const std::string targetLocal = joinChecked(m_syncPath, target->getLocalFullPath());
        if (targetLocal.empty() || doesConflictFileExist(target, targetLocal, true)) {
            log.information("FS Move onto a file beside a conflict copy waits until the copy is dealt with: " +
                            shown);
            return false;
        }
        RecordPtr info;
        if (m_connector->getFileInfo(to, info) && info && !info->empty()) {
            const std::int64_t syncedSeconds =
                static_cast<std::int64_t>(Poco::Timestamp::fromUtcTime(target->getModified()).epochTime());
            if (numberOf(info->get("size")) != target->getSize() ||
                numberOf(info->get("modifiedepochtime")) != syncedSeconds) {
                log.information("FS Move onto " + Util::escapeControls(target->getLocalFullPath()) +
                                " waits: the file there changed on the server since the last sync, it comes "
                                "down first (a conflict copy beside it)");
                return false;
            }
            overwrite = true;
        }
    }
    if (m_connector->renameOrMoveRemoteFile(from, to, overwrite)) {
        if (heldUploads().releaseMove(from, to))
            log.information("FS Move that waited after a failed try went through: " + shown);
        log.debug(std::string("FS Move OK") + (overwrite ? " (over the synced file there): " : ": ") + from + " -> " +
                  to);
        return true;
    }
    const std::string error = m_connector->getLastError();
    const std::string errorClass = m_connector->getLastErrorClass();
    // No answer of the server is no refusal.
    const bool networkFault = error.empty() || !errorClass.empty();
    const std::string reason = !error.empty() ? error : !errorClass.empty() ? errorClass : "no answer from the server";
    if (heldUploads().holdMove(from, to, toLocal, reason, now, networkFault)) {
        const std::string text =
            (networkFault ? MOVE_NOT_SENT_TEXT : MOVE_WAITS_TEXT) + Util::escapeControls(reason) + " : " + shown;
        log.error(text);
        uiPostEvent(SHOW_NOTIFICATION, text, 2, false);
    } else {
        int tries = 0;
        std::int64_t nextTry = 0;
        heldUploads().moveTriesOf(from, to, tries, nextTry);
        log.debug("FS Move failed again (try " + Poco::NumberFormatter::format(tries) + "), it waits " +
                  Poco::NumberFormatter::format(nextTry - now) + " s: " + shown + " " + Util::escapeControls(reason));
    }
    waitingEntry(reason);
    return false;
}

} // namespace Sync
} // namespace Orvane
