// FolderCacheActivity: the indexes over the record store and the comparison
// of the snapshot with the records, folder by folder.
#include "FolderCacheActivity.h"

#include "AttributeManager.h"
#include "CloudPath.h"
#include "FSConflictName.h"
#include "FSEvents.h"
#include "FSFileNumbers.h"
#include "FSUtil.h"
#include "UtilText.h"

#include <Poco/File.h>
#include <Poco/NumberFormatter.h>

#include <set>

namespace Orvane {
namespace Sync {

namespace {

bool deletedOrDeferred(const DataSync::DataSyncRecord& record) {
    return record.getDeleted() == 1 || record.getDeferredDelete() != 0;
}

std::string relativePathIn(const FSChildren& folder, const std::string& name) {
    return folder.m_path.empty() ? name : folder.m_path + "/" + name;
}

bool pureAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// The normalisation form C of a local path when it is spelled otherwise;
// "" when it already is (every ASCII path is).
std::string otherFormKey(const std::string& path) {
    if (pureAscii(path))
        return std::string();
    std::string normal = convertToUTF8(path);
    return normal == path ? std::string() : normal;
}

} // namespace

std::string FolderCacheActivity::serverPathOf(const std::string& localPath) const {
    // The entries of one folder are mapped one after another: below a
    // folder that maps, an entry's server path is the folder's and its name
    // (a listed name is never "." or ".." and holds no "/").
    const std::string& folder = m_serverPathCache.first;
    if (localPath == folder)
        return m_serverPathCache.second;
    if (!m_serverPathCache.second.empty() && localPath.size() > folder.size() + 1 &&
        localPath.compare(0, folder.size(), folder) == 0 && localPath[folder.size()] == '/' &&
        localPath.find('/', folder.size() + 1) == std::string::npos)
        return m_serverPathCache.second + localPath.substr(folder.size());
    std::string server = CloudPath::translateToRemotePath(m_profile, localPath, m_networkFolderName,
                                                          m_teamFolderName, m_teamFolderAccount, false);
    m_serverPathCache = std::make_pair(localPath, server);
    return server;
}

void FolderCacheActivity::loadCache(DataSync::DataSyncStore& store) {
    m_pathIndex.clear();
    m_parentIndex.clear();
    m_formPathIndex.clear();
    m_formParentIndex.clear();
    m_pathIndex.reserve(static_cast<std::size_t>(store.totalCount()));
    for (std::int32_t i = 0;; ++i) {
        if ((i & 1023) == 0 && m_stopRequested) {
            Poco::Logger::get("LoadCache").trace("Exiting from loadCache");
            return;
        }
        DataSync::DataSyncRecordPtr base = store.getRecord(i);
        if (!base)
            break;
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(base.get());
        if (!record || record->getFlags() == "SKIP")
            continue;
        addToIndexes(record);
    }
}

void FolderCacheActivity::addToIndexes(FSSyncRecord* record) {
    // A path may have a deleted record (an id the server removed) beside the
    // live one of the item made there again: the live one is the item's,
    // whichever comes first, or the file would count as revived and go up
    // again.
    auto placed = m_pathIndex.emplace(std::string_view(record->getLocalFullPath()), record);
    if (!placed.second && placed.first->second->getDeleted() == 1 && record->getDeleted() != 1) {
        m_pathIndex.erase(placed.first);
        m_pathIndex.emplace(std::string_view(record->getLocalFullPath()), record);
    }
    // A path spelled in another form than the scan's (a name that came
    // decomposed) is found by its composed form as well.
    std::string key = otherFormKey(record->getLocalFullPath());
    if (!key.empty())
        m_formPathIndex.emplace(std::move(key), record);
    if (record->getDeleted() != 1)
        addToParentIndex(record);
}

void FolderCacheActivity::addToParentIndex(FSSyncRecord* record) {
    m_parentIndex[std::string_view(record->getLocalParent())].push_back(record);
    std::string key = otherFormKey(record->getLocalParent());
    if (!key.empty())
        m_formParentIndex[std::move(key)].push_back(record);
}

FSSyncRecord* FolderCacheActivity::exactRecord(const std::string& path) const {
    auto it = m_pathIndex.find(std::string_view(path));
    if (it == m_pathIndex.end() || it->second->getLocalFullPath() != path)
        return nullptr;
    return it->second;
}

FSSyncRecord* FolderCacheActivity::getRecordforFullPath(const std::string& path) const {
    FSSyncRecord* exact = exactRecord(path);
    if (exact && exact->getDeleted() != 1)
        return exact;
    // The record of a path spelled in another form; a live one first.
    FSSyncRecord* other = nullptr;
    const auto range = m_formPathIndex.equal_range(path);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->getDeleted() != 1)
            return it->second;
        if (!other)
            other = it->second;
    }
    return exact ? exact : other;
}

FSSyncRecord* FolderCacheActivity::recordOfEntry(const std::string& diskPath, const std::string& path,
                                                 bool ownSpellingOnly) const {
    // A live record first: a deleted one of the same path stands for an
    // item the server no longer has.
    FSSyncRecord* own = exactRecord(diskPath);
    if ((own && own->getDeleted() != 1) || ownSpellingOnly)
        return own;
    FSSyncRecord* other = getRecordforFullPath(path);
    if (other && other->getDeleted() != 1)
        return other;
    // A deleted record is brought back only by an item of its own spelling:
    // one spelled in the other form (the twin of an item the server deleted)
    // is a new item under its own name.
    return own;
}

bool FolderCacheActivity::formTwinned(const FSChildren& folder, const std::string& name) const {
    if (folder.hasFormTwin(name))
        return true;
    if (!m_anyFormTwins)
        return false;
    // A folder with a twin stands for one of two folders: what lies below
    // it is as ambiguous as the folder itself.
    std::string path = folder.m_fullPath;
    while (path.size() > m_syncPath.size()) {
        const std::string::size_type slash = path.rfind('/');
        if (slash == std::string::npos || slash < m_syncPath.size())
            break;
        const auto parent = m_cache.folders().find(path.substr(0, slash));
        if (parent != m_cache.folders().end() && parent->second->hasFormTwin(convertToUTF8(path.substr(slash + 1))))
            return true;
        path.resize(slash);
    }
    return false;
}

std::string FolderCacheActivity::diskPathOf(const FSChildren& folder) const {
    return folder.m_fullPath.size() > m_syncPath.size() + 1 ? folder.m_fullPath.substr(m_syncPath.size() + 1)
                                                           : std::string();
}

void FolderCacheActivity::getChildrenRecordsforParent(const std::string& parent,
                                                      std::vector<FSSyncRecord*>& out) const {
    auto it = m_parentIndex.find(std::string_view(parent));
    if (it != m_parentIndex.end()) {
        for (FSSyncRecord* record : it->second) {
            if (record->getDeleted() != 1 && record->getLocalParent() == parent)
                out.push_back(record);
        }
    }
    // Records whose folder is spelled in another form.
    auto other = m_formParentIndex.find(parent);
    if (other != m_formParentIndex.end()) {
        for (FSSyncRecord* record : other->second) {
            if (record->getDeleted() != 1)
                out.push_back(record);
        }
    }
}

bool FolderCacheActivity::checkIfUTF8PathExists(const std::string& parent, const std::string& name) const {
    std::vector<FSSyncRecord*> children;
    getChildrenRecordsforParent(parent, children);
    for (const FSSyncRecord* child : children) {
        if (convertToUTF8(child->getName()) == name) {
            m_log.trace("Skipping adding new file because of a UTF-8 normalization conflict with existing entry " +
                        parent + "/" + name);
            return true;
        }
    }
    return false;
}

bool FolderCacheActivity::unchanged(const FSSyncRecord& record, const std::string& absolutePath,
                                    const FSEntry& entry) {
    // A same-size edit changes the change time whatever it did to the
    // modification time: size, times and inode all must agree, or, where
    // the size is the record's and its times or inode moved on, the
    // content its checksum (FSSyncRecord::checkLocalFile: a moved
    // modification time asks for the SHA-256).
    const FSFileState state = entry.state();
    FSSyncRecord::LocalCheck check = FSSyncRecord::LocalCheck::CHANGED;
    if (state.inode != record.getLocalInode() && record.getLocalInode() != 0 && record.getType() == 1 &&
        renumbersFiles(absolutePath.substr(0, absolutePath.rfind('/')))) {
        // A remount gave the file another number: its path, size and times
        // as recorded say it is the file synced.
        FSFileState asRecorded = state;
        asRecorded.inode = record.getLocalInode();
        if (record.localFileUnchanged(asRecorded))
            check = FSSyncRecord::LocalCheck::SAME_CONTENT;
    }
    if (check == FSSyncRecord::LocalCheck::CHANGED)
        check = record.checkLocalFile(absolutePath, state);
    if (check == FSSyncRecord::LocalCheck::CHANGED)
        return false;
    // The content tests answer "unchanged" unless the settings turn one on.
    if (m_contentChecks && !AttributeManager::sameFileCRC(m_settings, record.getFileCRC(), record.getFileModTime(),
                                                          absolutePath, entry.size, entry.exactModified))
        return false;
    // A file whose permissions, owner or links alone changed, or that was
    // touched, is recorded in its new state, so that it is not read again
    // at every scan.
    if ((check == FSSyncRecord::LocalCheck::SAME_CONTENT || record.localStateIncomplete()) && record.getType() == 1) {
        FSSyncDB::LocalStateFill fill;
        fill.id = record.getId();
        fill.size = record.getSize();
        fill.modified = record.getModified();
        fill.localModified = record.getLocalModified();
        fill.localChanged = record.getLocalChanged();
        fill.localInode = record.getLocalInode();
        fill.localSum = record.getLocalSum();
        fill.state = state;
        m_stateFills.push_back(fill);
    }
    return true;
}

bool FolderCacheActivity::renumbersFiles(const std::string& folder) {
    const auto known = m_renumbers.find(folder);
    if (known != m_renumbers.end())
        return known->second;
    const bool renumbers = folderRenumbersFiles(folder);
    m_renumbers.emplace(folder, renumbers);
    return renumbers;
}

bool FolderCacheActivity::compareFolders(DataSync::DataSyncStore& store) {
    int counter = 0;
    m_anyFormTwins = false;
    for (const auto& item : m_cache.folders())
        m_anyFormTwins = m_anyFormTwins || item.second->hasFormTwins();
    for (const auto& item : m_cache.folders()) {
        ++counter;
        if (m_stopRequested) {
            m_log.trace("FCA: Stop requested, the comparison is quitting");
            break;
        }
        const FSChildren& folder = *item.second;
        if (counter % 100 == 0)
            m_log.trace("FCA: Processing children for " + Poco::NumberFormatter::format(counter) + " folder(s)");
        if (counter % 10 == 0)
            uiPostEvent(UPDATE_RT, "", counter, false);
        // A sync folder found missing or left out is left out whole, also
        // when it came back during the walk: the next scan looks at it.
        if (!folder.m_path.empty() && inMissingFolder(folder.m_path))
            continue;

        FSSyncRecord* record =
            folder.m_path.empty()
                ? nullptr
                : recordOfEntry(diskPathOf(folder), folder.m_path, formTwinned(folder, std::string()));
        if (m_rules->skipFolder(folder, record != nullptr, m_lookups))
            continue;

        if (folder.m_listing == FSChildren::Listing::Failed) {
            // What the folder holds is unknown: no record is made, changed
            // or marked deleted below it in this scan; the next scan tries
            // again.
            reportUnlistedFolder(folder.m_fullPath, folder.m_listError);
            continue;
        }
        if (folder.m_listing == FSChildren::Listing::Gone) {
            // Gone between its parent's listing and its own: a real deletion
            // when the parent no longer lists it either.
            if (record && !markFolderGone(store, *record))
                return false;
            continue;
        }

        if (!record) {
            // A new folder goes up, and so do the folders it lies in; below a
            // folder kept here only, it waits for something that goes up.
            if (belowPending(folder.m_path)) {
                m_pendingRevive[folder.m_path] = PendingFolder{FSEntry(), &folder, folder.m_fullPath};
            } else {
                revivePendingAbove(store, folder.m_parentPath);
                addFolderRecord(store, folder);
            }
        }

        processChildren(store, folder);
        if (!markGone(store, folder))
            return false;
    }
    // A folder made again with nothing in it is the user's: it goes up.
    // One that holds only what is never uploaded stays here only, also
    // when all it holds are names the walk rejects or items it leaves
    // alone (no entry in its listing) or it could not be listed at all.
    std::set<std::string> holdingUnlisted;
    auto parentOf = [](const std::string& path) {
        const std::string::size_type slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    };
    for (const std::string& rejected : m_cache.skippedPaths())
        holdingUnlisted.insert(parentOf(rejected));
    for (const FSMemoryFSCache::NotSynced& item : m_cache.notSynced())
        holdingUnlisted.insert(parentOf(item.path));
    std::vector<std::string> empty;
    for (const auto& pending : m_pendingRevive) {
        const auto listed = m_cache.folders().find(pending.second.fullPath);
        if (listed != m_cache.folders().end() && listed->second->m_listing == FSChildren::Listing::Complete &&
            listed->second->m_entries.empty() && holdingUnlisted.count(pending.second.fullPath) == 0)
            empty.push_back(pending.first);
    }
    for (const std::string& path : empty)
        revivePendingAbove(store, path);
    for (const auto& pending : m_pendingRevive)
        m_log.trace("FCA: Not bringing back folder deleted on the server, it holds only what is never uploaded: " +
                    pending.first);
    m_pendingRevive.clear();
    return true;
}

void FolderCacheActivity::addFolderRecord(DataSync::DataSyncStore& store, const FSChildren& folder) {
    // The record names the folder as it is spelled on disk: that is how it
    // is found, and the name it goes up under.
    const std::string diskPath = diskPathOf(folder);
    const std::string::size_type slash = diskPath.rfind('/');
    const std::string diskParent = slash == std::string::npos ? std::string() : diskPath.substr(0, slash);
    const std::string diskName = slash == std::string::npos ? diskPath : diskPath.substr(slash + 1);
    // The parent's record as the comparison of the parent took it (of its
    // own spelling where the parent has a twin).
    const std::string::size_type fullSlash = folder.m_fullPath.rfind('/');
    const auto parent = m_cache.folders().find(folder.m_fullPath.substr(0, fullSlash));
    const FSSyncRecord* parentRecord =
        parent != m_cache.folders().end() && !parent->second->m_path.empty()
            ? recordOfEntry(diskParent, folder.m_parentPath, formTwinned(*parent->second, std::string()))
            : getRecordforFullPath(folder.m_parentPath);
    std::string serverPath = serverPathOf(diskPath);
    std::string parentServerPath = serverPathOf(diskParent);
    if (diskPath != folder.m_path || spelledOtherwise(parentRecord, diskParent))
        serverPathsBelow(parentRecord, diskParent, diskName, parentServerPath, serverPath);
    auto created = std::make_shared<FSSyncRecord>(
        Util::createUUIDFromString(diskPath), 0, diskName, parentServerPath, serverPath, 0, 0, "",
        parentRecord ? parentRecord->getFlags() : std::string(), m_friendlyName, "", diskParent, diskPath);
    if (store.addNewRecord(created) && store.getRecord(created->getId()) == created)
        addToIndexes(created.get());
}

bool FolderCacheActivity::spelledOtherwise(const FSSyncRecord* folderRecord, const std::string& folderDiskPath) {
    return folderRecord && folderRecord->getDeleted() != 1 && folderRecord->getLocalFullPath() != folderDiskPath;
}

void FolderCacheActivity::serverPathsBelow(const FSSyncRecord* folderRecord, const std::string& folderDiskPath,
                                           const std::string& diskName, std::string& folderServerPath,
                                           std::string& serverPath) const {
    // A folder renamed here between the Unicode forms of its name keeps its
    // server folder: what is new in it goes there, not to a folder of the
    // local spelling beside it.
    if (folderRecord && folderRecord->getDeleted() != 1 && !folderRecord->getFullPath().empty()) {
        folderServerPath = folderRecord->getFullPath();
        serverPath = folderServerPath + "/" + diskName;
        return;
    }
    folderServerPath = serverPathOf(folderDiskPath);
    serverPath = serverPathOf(folderDiskPath.empty() ? diskName : folderDiskPath + "/" + diskName);
}

bool FolderCacheActivity::belowPending(const std::string& relativePath) const {
    for (std::string::size_type slash = relativePath.rfind('/'); slash != std::string::npos && slash > 0;
         slash = relativePath.rfind('/', slash - 1)) {
        if (m_pendingRevive.count(relativePath.substr(0, slash)))
            return true;
    }
    return false;
}

void FolderCacheActivity::revivePendingAbove(DataSync::DataSyncStore& store, const std::string& relativePath) {
    if (m_pendingRevive.empty())
        return;
    // Top first: the local pass makes the shallower folder first anyway.
    std::string::size_type end = 0;
    while (end != std::string::npos) {
        end = relativePath.find('/', end + 1);
        const std::string path = relativePath.substr(0, end);
        const auto pending = m_pendingRevive.find(path);
        if (pending == m_pendingRevive.end())
            continue;
        const PendingFolder folder = pending->second;
        m_pendingRevive.erase(pending);
        if (folder.created)
            addFolderRecord(store, *folder.created);
        else
            reviveFolder(store, path, folder.entry);
    }
}

void FolderCacheActivity::reviveFolder(DataSync::DataSyncStore& store, const std::string& relativePath,
                                       const FSEntry& entry) {
    FSSyncRecord* record = getRecordforFullPath(relativePath);
    if (!record || !deletedOrDeferred(*record))
        return;
    DataSync::DataSyncRecordPtr stored = store.getRecord(record->getId());
    if (stored.get() != record)
        return;
    record->setType(0);
    record->setModified(entry.modified.utcTime());
    record->setSize(entry.size);
    record->setAttribs("");
    record->setFriendlyName(m_friendlyName);
    // The item is back: no deletion of it is pending any more.
    record->setDeferredDelete(0);
    store.updateRecord(stored);
    addToParentIndex(record);
    m_log.trace("FCA: Bringing back folder " + relativePath);
}

void FolderCacheActivity::processChildren(DataSync::DataSyncStore& store, const FSChildren& folder) {
    const std::string folderDiskPath = diskPathOf(folder);
    const FSSyncRecord* folderRecord =
        recordOfEntry(folderDiskPath, folder.m_path, formTwinned(folder, std::string()));
    for (const auto& item : folder.m_entries) {
        if (m_stopRequested) {
            m_log.trace("FCA: Stop requested, leaving the entries of " + folder.m_path);
            return;
        }
        const FSEntry& entry = item.second;
        const std::string relativePath = relativePathIn(folder, entry.name);
        const FSSkipRules::EntrySkip skip = m_rules->skipEntry(folder, entry);
        if (skip != FSSkipRules::EntrySkip::None) {
            if (skip == FSSkipRules::EntrySkip::HiddenOrLink && entry.type == FS_FOLDER)
                reviveFolder(store, relativePath, entry);
            continue;
        }
        if (entry.type == FS_FOLDER) {
            // A new folder gets its record when the comparison reaches it.
            // A folder the server deleted is brought back once something
            // below it goes up (or when it holds nothing at all): one kept
            // here for hidden or junk items only is not made again on the
            // server.
            // The snapshot keys its listings by absolute path.
            const FSSyncRecord* gone = getRecordforFullPath(relativePath);
            const std::string fullPath = folder.absolutePathOf(entry);
            if (gone && deletedOrDeferred(*gone) && m_cache.folders().count(fullPath))
                m_pendingRevive.emplace(relativePath, PendingFolder{entry, nullptr, fullPath});
            else
                reviveFolder(store, relativePath, entry);
            continue;
        }

        std::string serverPath, folderServerPath;
        if (m_rules->skipUnmappedFile(folder, entry, m_lookups, serverPath, folderServerPath))
            continue;
        // A local file and a record of the same name are one file whatever
        // the Unicode form of either, unless the folder holds the name in
        // both forms: then each file has only the record of its own
        // spelling.
        const std::string& diskName = entry.diskName.empty() ? entry.name : entry.diskName;
        // Most paths are spelled on disk as in form C: no second copy.
        const bool spelledAsComposed = entry.diskName.empty() && folderDiskPath == folder.m_path;
        const std::string otherSpelling =
            spelledAsComposed ? std::string() : folderDiskPath.empty() ? diskName : folderDiskPath + "/" + diskName;
        const std::string& diskPath = spelledAsComposed ? relativePath : otherSpelling;
        const bool twinned = formTwinned(folder, entry.name);
        FSSyncRecord* record = recordOfEntry(diskPath, relativePath, twinned);
        const std::string absolutePath = folder.absolutePathOf(entry);
        const std::int64_t modified = entry.modified.utcTime();

        if (!record) {
            if (m_rules->skipInUse(absolutePath, entry))
                continue;
            if (!twinned && m_rules->skipNormalisationConflict(folder, entry, m_lookups))
                continue;
            // The new record names the file as it is spelled on disk: it is
            // read by that name and goes up under it, into the server folder
            // of its folder's record (spelled there as the server has it).
            if (diskPath != relativePath || spelledOtherwise(folderRecord, folderDiskPath))
                serverPathsBelow(folderRecord, folderDiskPath, diskName, folderServerPath, serverPath);
            Poco::File file(absolutePath);
            auto created = std::make_shared<FSSyncRecord>(
                Util::createUUIDFromString(diskPath), 1, diskName, folderServerPath, serverPath, entry.size,
                modified, AttributeManager::getAttributes(file),
                folderRecord ? folderRecord->getFlags() : std::string(), m_friendlyName, "", folderDiskPath,
                diskPath);
            created->setLocalState(entry.state());
            revivePendingAbove(store, folder.m_path);
            if (store.addNewRecord(created) && store.getRecord(created->getId()) == created)
                addToIndexes(created.get());
            m_log.trace("FCA: New file " + relativePath);
            continue;
        }

        if (!deletedOrDeferred(*record) && unchanged(*record, absolutePath, entry))
            continue;
        DataSync::DataSyncRecordPtr stored = store.getRecord(record->getId());
        if (stored.get() != record)
            continue; // the index and the store disagree: leave the item alone
        Poco::File file(absolutePath);
        if (deletedOrDeferred(*record)) {
            revivePendingAbove(store, folder.m_path);
            const bool wasDeleted = record->getDeleted() == 1;
            record->setType(1);
            record->setModified(modified);
            record->setSize(entry.size);
            record->setAttribs(AttributeManager::getAttributes(file));
            record->setFriendlyName(m_friendlyName);
            record->setDeferredDelete(0);
            record->setLocalState(entry.state());
            store.updateRecord(stored);
            if (wasDeleted)
                addToParentIndex(record);
            m_log.trace("FCA: Bringing back file " + relativePath);
            continue;
        }
        m_log.trace("FCA: Changed " + relativePath + " Size: " + Poco::NumberFormatter::format(record->getSize()) +
                    " | " + Poco::NumberFormatter::format(entry.size) + " Date: " +
                    AttributeManager::getLocalTimeStrFromUTCTimestamp(record->getModified()) + " | " +
                    AttributeManager::getLocalTimeStrFromUTCTimestamp(modified));
        if (checkForConflict(absolutePath, folder, entry))
            continue;
        if (m_rules->skipInUse(absolutePath, entry))
            continue;
        revivePendingAbove(store, folder.m_path);
        record->setModified(modified);
        record->setSize(entry.size);
        record->setAttribs(AttributeManager::getAttributes(file));
        record->setFriendlyName(m_friendlyName);
        record->setLocalState(entry.state());
        store.updateRecord(stored);
    }
}

bool FolderCacheActivity::checkForConflict(const std::string& absolutePath, const FSChildren& folder,
                                           const FSEntry& entry) {
    try {
        const std::string& name = entry.name;
        // The base as the copies are named (cut for a long name).
        std::string base;
        std::string extension;
        conflictNameParts(name, base, extension);
        const std::string marker = base + "(Conflict_";
        for (const auto& item : folder.m_entries) {
            const std::string& other = item.first;
            const std::string::size_type at = other.find(marker);
            if (at == std::string::npos)
                continue;
            // The extension after the marker: the base of "dot.ends." holds
            // dots of its own.
            const std::string::size_type otherDot = other.rfind('.');
            const std::string otherExtension = otherDot == std::string::npos || otherDot < at + marker.size()
                                                   ? std::string()
                                                   : other.substr(otherDot + 1);
            if (otherExtension != extension)
                continue;
            m_log.trace("checkForConflict Conflict Found: " + absolutePath + "/" + other);
            ++m_conflictCount;
            const std::string relativePath = relativePathIn(folder, name);
            if (m_syncDB) {
                m_syncDB->deleteConflictEntryForPath(relativePath);
                FSActivityPtr activity = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL,
                                                                      FSActivity::TYPE_CONFLICT, name, relativePath, "");
                m_syncDB->activityAdd(activity);
            }
            return true;
        }
        return false;
    } catch (...) {
        m_log.error("checkForConflict check failed: " + absolutePath);
        return true;
    }
}

void FolderCacheActivity::markDeleted(DataSync::DataSyncStore& store, const Poco::UUID& id,
                                      const std::string& localPath) {
    DataSync::DataSyncRecordPtr stored = store.getRecord(id);
    if (!stored || deletedOrDeferred(*stored))
        return;
    store.deleteRecord(stored);
    m_log.trace("FCA: Marking as Deleted : " + localPath);
}

bool FolderCacheActivity::markGone(DataSync::DataSyncStore& store, const FSChildren& folder) {
    std::vector<FSSyncRecord*> children;
    getChildrenRecordsforParent(folder.m_path, children);
    for (FSSyncRecord* child : children) {
        if (m_stopRequested) {
            m_log.trace("FCA: Stop requested, the scan ends");
            return false;
        }
        // A name listed in any Unicode form is there.
        if (child->getDeleted() == 1 || child->getFlags() == "SKIP" ||
            folder.m_entries.count(child->getName()) != 0 || folder.m_entries.count(convertToUTF8(child->getName())) != 0)
            continue;
        const std::string& localPath = child->getLocalFullPath();
        if (inMissingFolder(localPath))
            continue;
        if (!confirmedGone(*child))
            continue;
        markRecordGone(store, *child);
    }
    return true;
}

bool FolderCacheActivity::confirmedGone(const FSSyncRecord& record) const {
    const std::string& localPath = record.getLocalFullPath();
    try {
        // Only a folder listed to its end without the name proves the item
        // gone; a folder that cannot be listed (permission denied, I/O
        // error, too many open files) proves nothing.
        const std::string absolute = m_syncPath + "/" + CloudPath::convertToNativePath(localPath);
        const std::string::size_type slash = absolute.rfind('/');
        std::string reason;
        switch (entryPresence(absolute.substr(0, slash), absolute.substr(slash + 1), &reason)) {
        case EntryPresence::Present:
            m_log.trace("FCA: Direct File Check exists, but not found during File system scan, ignoring : " +
                        record.getName() + " " + localPath);
            return false;
        case EntryPresence::Unknown:
            m_log.trace("FCA: Direct File Check cannot tell (" + reason + "), not found in File system scan, " +
                        "ignoring : " + record.getName() + " " + localPath);
            return false;
        case EntryPresence::Missing:
            return true;
        }
    } catch (...) {
        m_log.trace("FCA: Exception when checking for Direct File Check, not found in File system scan, "
                    "ignoring : " +
                    record.getName() + " " + localPath);
    }
    return false;
}

void FolderCacheActivity::markRecordGone(DataSync::DataSyncStore& store, const FSSyncRecord& record) {
    const std::string& localPath = record.getLocalFullPath();
    if (record.getType() == 1) {
        markDeleted(store, record.getId(), localPath);
    } else if (record.getType() == 0) {
        std::vector<FSSyncRecordPtr> below;
        if (m_syncDB)
            m_syncDB->getFSAllChildren(localPath, below);
        if (below.empty()) {
            m_log.error("---ERROR: Cannot get ourselves in our children list: " + record.getFullPath() +
                        " Found Size: 0");
            return;
        }
        for (const FSSyncRecordPtr& item : below)
            markDeleted(store, item->getId(), item->getLocalFullPath());
    }
}

bool FolderCacheActivity::markFolderGone(DataSync::DataSyncStore& store, const FSSyncRecord& record) {
    if (m_stopRequested) {
        m_log.trace("FCA: Stop requested, the scan ends");
        return false;
    }
    if (record.getDeleted() == 1 || record.getFlags() == "SKIP" || inMissingFolder(record.getLocalFullPath()))
        return true;
    if (confirmedGone(record))
        markRecordGone(store, record);
    return true;
}

void FolderCacheActivity::reportUnlistedFolder(const std::string& absolutePath, const std::string& reason) {
    m_log.error("FCA: Folder cannot be listed, its items are left as they are until it can: " + absolutePath +
                " (" + reason + ")");
    if (!m_syncDB)
        return;
    // One entry per folder: the one of an earlier scan is replaced.
    m_syncDB->activityDeleteForPaths(absolutePath, FSActivity::TYPE_ERROR);
    FSActivityPtr entry = std::make_shared<FSActivity>(
        FSActivity::LEVEL_NORMAL, FSActivity::TYPE_ERROR,
        "Error listing folder " + absolutePath + " (" + reason + "): its items are not synced until it can be read",
        absolutePath, "Tessary");
    m_syncDB->activityAdd(entry);
}

} // namespace Sync
} // namespace Orvane
