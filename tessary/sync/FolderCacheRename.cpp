// FolderCacheActivity: folders renamed in place.
//
// A renamed folder shows up in the change list as a deleted folder record
// (the old name) and a new folder record (the new name), each with the
// records below it. When the new folder has the inode number stored for the
// old one and everything below the old folder is found unchanged under the
// new name, the change list becomes the rename of the old record alone: a
// rename in place when the two share their parent, else a move to the new
// server path within the same sync folder (with the new folders it goes
// into). The worker renames or moves the folder on the server and scans
// again at once for everything else.
//
// All paths here are server paths. A folder path "occurs in" another path
// only whole: equal, or followed by "/".
#include "FolderCacheActivity.h"

#include "FSFileNumbers.h"

#include "AttributeManager.h"
#include "CloudPath.h"
#include "FSUtil.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <set>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

// The paths of a sorted list that lie inside no earlier path of it.
std::vector<std::string> outermost(const std::vector<std::string>& sorted) {
    std::vector<std::string> kept;
    for (const std::string& path : sorted) {
        bool inside = false;
        for (const std::string& outer : kept) {
            if (pathIsWithin(path, outer)) {
                inside = true;
                break;
            }
        }
        if (!inside)
            kept.push_back(path);
    }
    return kept;
}

std::string elapsed(const Poco::Timestamp& since) {
    return Poco::NumberFormatter::format(static_cast<double>(since.elapsed()) / Poco::Timestamp::resolution(), 3);
}

} // namespace

bool sortPathsByShallowFirst(const std::string& a, const std::string& b) { return a < b; }

bool sortDirsShallowFirst(const DataSync::DataSyncRecordPtr& a, const DataSync::DataSyncRecordPtr& b) {
    const FSSyncRecord* ra = dynamic_cast<const FSSyncRecord*>(a.get());
    const FSSyncRecord* rb = dynamic_cast<const FSSyncRecord*>(b.get());
    const std::string empty;
    return (ra ? ra->getLocalFullPath() : empty) < (rb ? rb->getLocalFullPath() : empty);
}

bool checkIfPathIsEmpty(const std::string& path) {
    try {
        Poco::DirectoryIterator it(path), end;
        return it == end;
    } catch (...) {
        return true;
    }
}

std::string FolderCacheActivity::localPathOfServerPath(const std::string& serverPath) const {
    const std::string local = CloudPath::translateToLocalPath(m_profile, serverPath, m_networkFolderName,
                                                              m_teamFolderName, m_teamFolderAccount, true);
    if (local.empty())
        return std::string();
    return m_syncPath + "/" + CloudPath::convertToNativePath(local);
}

bool FolderCacheActivity::filesShowMove(const std::map<std::string, filedetails>& deleted, const std::string& oldPath,
                                        const std::string& newLocal) const {
    const std::string oldNative = CloudPath::convertToNativePath(oldPath);
    for (const auto& [path, details] : deleted) {
        const std::string native = CloudPath::convertToNativePath(path);
        if (details.type != 1 || !details.record || !pathIsWithin(native, oldNative) || native == oldNative)
            continue;
        FSFileState state;
        if (fileStateOf(newLocal + native.substr(oldNative.size()), state) &&
            details.record->localSizeAndTimeUnchanged(state))
            return true;
    }
    return false;
}

void FolderCacheActivity::renameLogic() {
    const Poco::Timestamp start;
    std::map<std::string, filedetails> deleted;
    std::map<std::string, filedetails> added;
    std::vector<DataSync::DataSyncRecordPtr> folderList;
    std::vector<std::string> deletedFolders;
    std::vector<std::string> addedFolders;

    for (const DataSync::DataSyncRecordPtr& base : m_fileSendList) {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        if (!record)
            continue;
        filedetails details;
        details.type = record->getType();
        details.size = record->getSize();
        details.fileModTime = record->getFileModTime();
        details.fileCRC = record->getFileCRC();
        details.fileID = record->getFileID();
        details.parent = record->getParent();
        details.modified = record->getModified();
        details.record = record;
        const bool folder = record->getType() == 0;
        if (folder)
            folderList.push_back(base);
        if (record->getDeleted() == 1) {
            deleted[record->getFullPath()] = details;
            if (folder)
                deletedFolders.push_back(record->getFullPath());
        } else {
            added[record->getFullPath()] = details;
            if (folder)
                addedFolders.push_back(record->getFullPath());
        }
    }
    std::sort(deletedFolders.begin(), deletedFolders.end(), sortPathsByShallowFirst);
    std::sort(addedFolders.begin(), addedFolders.end(), sortPathsByShallowFirst);
    const std::vector<std::string> oldFolders = outermost(deletedFolders);

    // Every new folder by its inode, read once: a folder moved into a
    // folder made with it is no outermost new folder.
    std::map<std::string, std::string> newByInode;
    const bool anyStored = std::any_of(oldFolders.begin(), oldFolders.end(), [&deleted](const std::string& path) {
        return !deleted[path].fileID.empty();
    });
    for (const std::string& newPath : addedFolders) {
        if (!anyStored)
            break;
        const std::string local = localPathOfServerPath(newPath);
        struct stat st;
        if (local.empty() || ::stat(local.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // Two new folders of one inode (a folder seen twice) pair with none.
        const auto placed = newByInode.emplace(std::to_string(static_cast<unsigned long long>(st.st_ino)), newPath);
        if (!placed.second)
            placed.first->second.clear();
    }

    m_renamedList.clear();
    for (const std::string& oldPath : oldFolders) {
        const filedetails& old = deleted[oldPath];
        if (old.fileID.empty())
            continue;
        const auto found = newByInode.find(old.fileID);
        if (found == newByInode.end() || found->second.empty())
            continue;
        const std::string& newPath = found->second;
        // Renamed in place, or moved into another folder of the same sync
        // folder (a move between sync folders is a delete in one and an
        // upload into the other).
        const bool inPlace =
            CloudPath::convertToNativePath(old.parent) == CloudPath::convertToNativePath(added[newPath].parent);
        const std::string syncFolder =
            old.record ? CloudPath::convertToNativePath(old.record->getSyncFolderPath()) : std::string();
        const std::string target = CloudPath::convertToNativePath(newPath);
        if (!inPlace && (syncFolder.empty() || !pathIsWithin(target, syncFolder) ||
                         pathIsWithin(target, CloudPath::convertToNativePath(oldPath))))
            continue;
        // Where a remount numbers folders afresh, a new folder may have the
        // number a gone one had: the pair stands only where a file of the
        // gone folder is in the new one at the same place, with its size
        // and time as recorded.
        const std::string newLocal = localPathOfServerPath(newPath);
        if (renumbersFiles(newLocal) && !filesShowMove(deleted, oldPath, newLocal)) {
            m_log.debug("renameLogic " + oldPath + " -> " + newPath +
                        " not taken: one inode on a file system that numbers its files afresh at each mount, and "
                        "no file of the one found in the other");
            continue;
        }
        m_renamedList[oldPath] = newPath;
    }
    // A folder moved into another one renamed or moved in the same scan
    // waits for the next scan, when the outer one has its new place on the
    // server too.
    for (auto it = m_renamedList.begin(); it != m_renamedList.end();) {
        bool inner = false;
        for (const auto& other : m_renamedList) {
            if (other.first != it->first && pathIsWithin(it->second, other.second)) {
                inner = true;
                break;
            }
        }
        if (inner) {
            m_log.debug("renameLogic " + it->first + " -> " + it->second + " waits for the folder it moved into");
            it = m_renamedList.erase(it);
        } else {
            ++it;
        }
    }
    m_log.debug(" : Elapsed time to create deletedList, addedList, & to fetch FileID for folder items in the "
                "addedList = " +
                elapsed(start) + " secs");

    if (!m_renamedList.empty()) {
        const Poco::Timestamp checkStart;
        checkForModFiles(deleted, added);
        m_log.debug(" : Elapsed time to checkForModFiles = " + elapsed(checkStart) + " secs");
    }

    if (!m_renamedList.empty()) {
        markFoldersAsRenamed(folderList);
        m_fileSendList = folderList;
        m_reScanDueToRename = true;
    }
    m_log.debug(" : Elapsed time for rename logic = " + elapsed(start) + " secs");
    m_log.debug(" Size of m_fileSendList after rename logic = " + Poco::NumberFormatter::format(m_fileSendList.size()));
}

void FolderCacheActivity::checkForModFiles(const std::map<std::string, filedetails>& deleted,
                                           const std::map<std::string, filedetails>& added) {
    // Pairs are looked up among all of them, dropped ones included, so that
    // the items of a dropped pair are passed over.
    const std::map<std::string, std::string> pairs = m_renamedList;
    std::set<std::string> dropped;
    auto drop = [&](const std::string& oldPath, const std::string& newPath) {
        m_log.debug("checkForModFiles Removing pair < " + oldPath + ", " + newPath + "> from m_renamedList");
        m_renamedList.erase(oldPath);
        dropped.insert(oldPath);
    };

    for (const auto& item : deleted) {
        const std::string& path = item.first;
        const filedetails& old = item.second;
        std::string oldPath, newPath;
        bool found = false;
        for (const auto& pair : pairs) {
            if (pathIsWithin(path, pair.first)) {
                oldPath = pair.first;
                newPath = pair.second;
                found = true;
                break;
            }
        }
        if (!found || dropped.count(oldPath))
            continue;
        const std::string expected = newPath + path.substr(oldPath.size());
        auto counterpart = added.find(expected);
        if (old.type == 0) {
            if (counterpart == added.end()) {
                m_log.debug("checkForModFiles Folder " + path +
                            " not found. It is either deleted or renamed. Hence, skipping new rename logic for "
                            "folder " +
                            newPath);
                drop(oldPath, newPath);
            }
            continue;
        }
        if (counterpart == added.end()) {
            m_log.debug("checkForModFiles File " + path +
                        " not found. It is either deleted or renamed. Hence, skipping new rename logic for folder " +
                        newPath);
            drop(oldPath, newPath);
            continue;
        }
        const std::string local = localPathOfServerPath(expected);
        struct stat st;
        bool same = !local.empty() && ::stat(local.c_str(), &st) == 0;
        if (same) {
            const std::int64_t size = static_cast<std::int64_t>(st.st_size);
            const std::int64_t modified = Poco::Timestamp::fromEpochTime(st.st_mtime).utcTime();
            // Against the record's state where it has one: an edit whose
            // time was put back moved the change time on (and changed the
            // content, where the record knows its checksum).
            const bool unchanged = old.record ? old.record->localContentUnchanged(local, fileStateOfStat(st))
                                              : size == old.size && secondsOfUtcTime(modified) == secondsOfUtcTime(old.modified);
            same = unchanged &&
                   AttributeManager::sameFileCRC(m_settings, counterpart->second.fileCRC,
                                                 counterpart->second.fileModTime, local, size, modified);
        }
        if (!same) {
            m_log.debug("checkForModFiles Size of file " + path +
                        " has been changed. Hence, skipping new rename logic for folder " + newPath);
            drop(oldPath, newPath);
        }
    }
}

void FolderCacheActivity::markFoldersAsRenamed(std::vector<DataSync::DataSyncRecordPtr>& folders) {
    for (const auto& pair : m_renamedList)
        m_log.debug("Removing all child items of " + pair.first + " and " + pair.second + " from m_fileSendList");
    // The folders a move goes into (their server paths): new ones among them
    // are made before the move.
    std::vector<std::string> moveTargets;
    std::vector<DataSync::DataSyncRecordPtr> kept;
    for (const DataSync::DataSyncRecordPtr& base : folders) {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(base.get());
        if (!record)
            continue;
        auto pair = m_renamedList.find(CloudPath::convertToNativePath(record->getFullPath()));
        if (pair == m_renamedList.end())
            continue;
        std::string newName, parent;
        FSUtilSplitFolder(pair->second, newName, parent);
        // The split keeps the parent's final "/".
        parent = FSUtilRemoveEndingSlash(parent);
        if (!newName.empty()) {
            record->setDeleted(0);
            record->setRenamed(1);
            if (CloudPath::convertToNativePath(parent) ==
                CloudPath::convertToNativePath(FSUtilRemoveEndingSlash(record->getParent()))) {
                record->setRenamedStr(newName);
            } else {
                // Moved into another folder: sent as a move to its whole
                // new server path, as a moved file is.
                record->setRenamedStr(pair->second);
                moveTargets.push_back(CloudPath::convertToNativePath(parent));
                m_log.debug("markFoldersAsRenamed " + record->getFullPath() + " moved to " + pair->second);
            }
        }
        kept.push_back(base);
    }
    for (const DataSync::DataSyncRecordPtr& base : folders) {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        if (!record || record->getDeleted() == 1 || record->getRenamed() == 1)
            continue;
        const std::string path = CloudPath::convertToNativePath(record->getFullPath());
        for (const std::string& target : moveTargets) {
            if (pathIsWithin(target, path)) {
                kept.push_back(base);
                break;
            }
        }
    }
    folders.swap(kept);
}

void FolderCacheActivity::fileMoveLogic() {
    // The gone files by the inode their records hold.
    std::map<std::int64_t, FSSyncRecord*> gone;
    for (const DataSync::DataSyncRecordPtr& base : m_fileSendList) {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(base.get());
        if (record && record->getType() == 1 && record->getDeleted() == 1 && record->getDeferredDelete() != 1 &&
            record->getLocalInode() != 0) {
            // Two records of one inode (a hard link) say nothing of a move.
            const auto inserted = gone.emplace(record->getLocalInode(), record);
            if (!inserted.second)
                inserted.first->second = nullptr;
        }
    }
    if (gone.empty())
        return;
    std::set<const DataSync::DataSyncRecord*> moved;
    for (const DataSync::DataSyncRecordPtr& base : m_fileSendList) {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        if (!record || record->getType() != 1 || record->getDeleted() == 1 || record->getRenamed() == 1)
            continue;
        const std::string local = localPathOfServerPath(record->getFullPath());
        struct stat st;
        if (local.empty() || ::lstat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const auto found = gone.find(static_cast<std::int64_t>(st.st_ino));
        if (found == gone.end() || !found->second)
            continue;
        FSSyncRecord* old = found->second;
        // Within the server sync folder of the gone file, and the stored
        // content: an edit made with the move goes up as one.
        const std::string folder = CloudPath::convertToNativePath(old->getSyncFolderPath());
        const std::string target = CloudPath::convertToNativePath(record->getFullPath());
        if (folder.empty() || !pathIsWithin(target, folder) || !old->localContentUnchanged(local, fileStateOfStat(st)))
            continue;
        m_log.debug("fileMoveLogic " + old->getFullPath() + " moved to " + record->getFullPath());
        old->setDeleted(0);
        old->setRenamed(1);
        old->setRenamedStr(record->getFullPath());
        moved.insert(base.get());
        gone.erase(found);
    }
    if (moved.empty())
        return;
    m_fileSendList.erase(std::remove_if(m_fileSendList.begin(), m_fileSendList.end(),
                                        [&moved](const DataSync::DataSyncRecordPtr& base) {
                                            return moved.count(base.get()) != 0;
                                        }),
                         m_fileSendList.end());
    m_log.information("Files moved here, sent as moves: " + Poco::NumberFormatter::format(moved.size()));
}

} // namespace Sync
} // namespace Orvane
