#include "FSMemoryFSCache.h"

#include "FSFolderMarker.h"

#include "CVDefs.h"
#include "FSEvents.h"
#include "FSFollowedLinks.h"
#include "FSUtil.h"

#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

// Names of one listing between two cancel tests, and folders between two.
const unsigned kNamesPerCancelTest = 2000;
const unsigned kFoldersPerCancelTest = 100;
const std::uint64_t kFoldersPerPulse = 50;
const std::uint64_t kFoldersPerLogLine = 100;

const char* const kScanning = "Scanning..";

std::string errnoText(int error) {
    return std::strerror(error);
}

bool allowsHiddenFolders(const RecordList& settings) {
    if (settings.empty() || !settings[0])
        return false;
    return settings[0]->get(Cirvault::ALLOWED_FILELIST).find("*.*") != std::string::npos;
}

// Whether the listed name is a symbolic link, from the listing's type when
// it gives one.
bool listedAsLink(int dirFd, const struct dirent* listed) {
    if (listed->d_type == DT_LNK)
        return true;
    if (listed->d_type != DT_UNKNOWN)
        return false;
    struct stat st;
    return ::fstatat(dirFd, listed->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

EntryPresence entryPresence(const std::string& folder, const std::string& givenName, std::string* reason) {
    const std::string name = convertToUTF8(givenName);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        const int error = errno;
        if (isMissingError(error))
            return EntryPresence::Missing;
        if (reason)
            *reason = errnoText(error);
        return EntryPresence::Unknown;
    }
    EntryPresence presence = EntryPresence::Missing;
    for (;;) {
        errno = 0;
        const struct dirent* listed = readFolderEntry(dir);
        if (!listed) {
            if (errno != 0) {
                if (reason)
                    *reason = errnoText(errno);
                presence = EntryPresence::Unknown;
            }
            break;
        }
        const char* diskName = listed->d_name;
        if (name == diskName || (std::strcmp(diskName, ".") != 0 && std::strcmp(diskName, "..") != 0 &&
                                 convertToUTF8(diskName) == name)) {
            presence = EntryPresence::Present;
            break;
        }
    }
    ::closedir(dir);
    return presence;
}

FSMemoryFSCache::FSMemoryFSCache() : m_fileCount(0), m_disableDotDot(true) {}

DIR* FSMemoryFSCache::openFolder(const std::string& path) {
    return ::opendir(path.c_str());
}

FSMemoryFSCache::~FSMemoryFSCache() {
    // The snapshot is the largest thing a scan holds and is dropped with the
    // scan's records: the heap's free pages go back to the system, so that
    // an idle worker does not keep the peak of its last scan resident.
    m_folders.clear();
    m_skippedPaths.clear();
    ::malloc_trim(0);
}

void FSMemoryFSCache::noteFormTwin(const FSChildren& folder, const std::string& name, const std::string& path) {
    const auto kept = folder.m_entries.find(name);
    const std::string keptName =
        kept == folder.m_entries.end() || kept->second.diskName.empty() ? name : kept->second.diskName;
    Poco::Logger::get("FolderCacheActivity")
        .trace("initFromPath : Skipping a name that differs only in its Unicode form from " + keptName + ": " + path);
    m_notSynced.push_back(NotSynced{path, "has the same name as " + folder.m_fullPath + "/" + keptName +
                                              ", written in another Unicode form (composed or decomposed); "
                                              "only that one is synced"});
}

bool FSMemoryFSCache::rejectedName(const std::string& name, bool disableDotDot) {
    return walkRejectsName(name, disableDotDot);
}

void FSMemoryFSCache::initFromPath(const std::string& rootPath, Poco::Event& cancelEvent,
                                   RecordList& settings, bool disableDotDot) {
    Poco::Logger& log = Poco::Logger::get("FolderCacheActivity");
    log.trace("-- Started Dir Scan ");
    m_disableDotDot = disableDotDot;
    m_folders.clear();
    m_skippedPaths.clear();
    m_notSynced.clear();
    m_fileCount = 0;
    const bool enterHidden = allowsHiddenFolders(settings);
    // Links are judged against the root as the file system resolves it.
    const std::string resolvedRoot = resolvedPath(rootPath);

    // Folders to list, last in first out. Folders reached through a
    // symbolic link wait in `linked` until everything else is listed, so
    // that the folder a link points to is listed under its own path when
    // it lies in the tree, and the link is then passed over.
    std::vector<FolderData> stack;
    std::vector<FolderData> linked;
    stack.push_back(FolderData{"", "", "", rootPath});
    std::set<std::pair<dev_t, ino_t>> listed;
    unsigned folderCounter = 0;
    std::uint64_t descents = 0;

    uiPostEvent(START_RT, kScanning, 100, false);

    while (!stack.empty() || !linked.empty()) {
        if (stack.empty())
            stack.swap(linked);
        if (++folderCounter > kFoldersPerCancelTest) {
            if (cancelEvent.tryWait(0)) {
                log.trace("FCA: Cancel requested, directory scan quitting");
                return;
            }
            folderCounter = 0;
        }
        const FolderData folder = std::move(stack.back());
        stack.pop_back();

        DIR* dir = openFolder(folder.fullPath);
        if (!dir) {
            const int error = errno;
            auto unlisted = std::make_shared<FSChildren>(folder);
            unlisted->m_listing = isMissingError(error) ? FSChildren::Listing::Gone : FSChildren::Listing::Failed;
            unlisted->m_listError = error == ENOTDIR ? "Not a directory: " + folder.fullPath : errnoText(error);
            m_folders.emplace(folder.fullPath, unlisted);
            log.error("Error listing children for Path : " + folder.fullPath + " (" + unlisted->m_listError + ")");
            continue;
        }
        const int dirFd = ::dirfd(dir);
        struct stat self;
        const bool selfKnown = ::fstat(dirFd, &self) == 0;
        if (selfKnown && !listed.insert(std::make_pair(self.st_dev, self.st_ino)).second) {
            // Reached again through a link: its entries are those of a
            // folder already listed (or being listed above it).
            log.trace("FCA: Folder already listed, not listing it again under " + folder.fullPath);
            ::closedir(dir);
            continue;
        }
        std::shared_ptr<FSChildren> children = std::make_shared<FSChildren>(folder);
        // Taken before the first name is read: a change made while the
        // folder is read moves it on.
        if (selfKnown)
            children->m_stamp = FolderStamp::of(self);
        m_folders.emplace(folder.fullPath, children);

        unsigned listingCounter = 1;
        for (;;) {
            errno = 0;
            const struct dirent* listedEntry = readFolderEntry(dir);
            if (!listedEntry) {
                if (errno != 0) {
                    // Names after the failure were never seen: the folder's
                    // contents are unknown.
                    children->m_listing = FSChildren::Listing::Failed;
                    children->m_listError = errnoText(errno);
                    log.error("Error listing children for Path : " + folder.fullPath + " (" +
                              children->m_listError + ")");
                }
                break;
            }
            const char* diskName = listedEntry->d_name;
            if (std::strcmp(diskName, ".") == 0 || std::strcmp(diskName, "..") == 0)
                continue;
            // The sync folder's own marker is never an item of the sync,
            // whatever the settings let through.
            if (isFolderMarkerName(diskName))
                continue;

            const std::string name = convertToUTF8(diskName);
            // The entry's absolute path, made only where it is used (a
            // rejected name, a failure, a folder to enter), not for every file.
            const auto diskPathOf = [&folder, diskName] {
                std::string path;
                path.reserve(folder.fullPath.size() + 1 + std::strlen(diskName));
                path += folder.fullPath;
                path += '/';
                path += diskName;
                return path;
            };

            if (rejectedName(name, m_disableDotDot)) {
                m_skippedPaths.push_back(diskPathOf());
            } else {
                struct stat st;
                if (::fstatat(dirFd, diskName, &st, 0) != 0) {
                    const int error = errno;
                    log.error(std::string("initFromPath") + " : Caught Exception " + diskPathOf() + ": " +
                              errnoText(error));
                    FSEntry unreadable(name, folder.path, FS_FILE);
                    if (name != diskName)
                        unreadable.diskName = diskName;
                    if (!children->addChild(std::move(unreadable)))
                        noteFormTwin(*children, name, diskPathOf());
                } else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
                    // A pipe, socket or device (or a link to one): never
                    // opened, read or recorded; opening a pipe would block.
                    const std::string path = diskPathOf();
                    log.trace("initFromPath : Skipping what is no file or folder: " + path);
                    m_notSynced.push_back(
                        NotSynced{path, "is no regular file or folder (a pipe, socket or device) and is not synced"});
                } else {
                    FSEntry entry;
                    entry.name = name;
                    if (name != diskName)
                        entry.diskName = diskName;
                    entry.parentPath = folder.path;
                    entry.type = S_ISDIR(st.st_mode) ? FS_FOLDER : FS_FILE;
                    entry.size = static_cast<std::int64_t>(st.st_size);
                    entry.modified = Poco::Timestamp::fromEpochTime(st.st_mtime);
                    const FSFileState state = fileStateOfStat(st);
                    entry.exactModified = state.modified;
                    entry.changed = state.changed;
                    entry.inode = state.inode;
                    entry.extension = FSEntry::extensionOf(name);
                    entry.hidden = name[0] == '.';
                    entry.isLink = listedAsLink(dirFd, listedEntry);
                    entry.unreadable = false;
                    const bool isFolder = entry.type == FS_FOLDER;
                    const bool hidden = entry.hidden;
                    const bool isLink = entry.isLink;
                    std::string linkTarget;
                    if (isFolder && isLink && (!hidden || enterHidden)) {
                        linkTarget = resolvedPath(diskPathOf());
                        if (!linkTargetMeetsRoot(linkTarget, resolvedRoot))
                            linkTarget.clear();
                    }
                    // Of two names equal after normalisation only the first
                    // is recorded, and only its folder is entered.
                    if (children->addChild(std::move(entry))) {
                        if (!isFolder) {
                            ++m_fileCount;
                        } else if (!linkTarget.empty()) {
                            // Kept as an entry (a link, which the scan passes
                            // over) but never entered.
                            const std::string path = diskPathOf();
                            log.trace("initFromPath : Not following the link " + path + " to " + linkTarget);
                            m_notSynced.push_back(NotSynced{
                                path, "is a link to " + linkTarget +
                                          ", which is the sync folder, lies in it or holds it; it is not followed"});
                        } else if (!hidden || enterHidden) {
                            FolderData child{name, folder.path,
                                             folder.path.empty() ? name : folder.path + "/" + name, diskPathOf()};
                            ++descents;
                            if (descents % kFoldersPerLogLine == 0 && log.trace())
                                log.trace("... FCA Processed: " + Poco::NumberFormatter::format(descents) +
                                          " entering " + child.fullPath + "  done");
                            (isLink ? linked : stack).push_back(std::move(child));
                            if (descents % kFoldersPerPulse == 0)
                                uiPostEvent(PULSE_RT, folder.name, 0, false);
                        }
                    } else {
                        noteFormTwin(*children, name, diskPathOf());
                    }
                }
            }

            if (++listingCounter > kNamesPerCancelTest) {
                if (cancelEvent.tryWait(0)) {
                    log.trace("FCA: Cancel requested, scan of the children of " + folder.fullPath + " quitting");
                    ::closedir(dir);
                    return;
                }
                listingCounter = 0;
            }
        }
        ::closedir(dir);
    }

    uiPostEvent(STOP_RT, kScanning, 100, false);
    log.trace("-- Completed Dir Scan ");
}

bool FSMemoryFSCache::changedSinceWalk(std::string& where) const {
    // A folder read to its end whose stamp still holds kept its names from
    // its listing until now. One that moved on, or is gone or replaced,
    // may have lost an item to, or gained one from, a folder listed before
    // or after it. A folder gone before its turn is covered by its parent,
    // whose names changed with it.
    for (const auto& item : m_folders) {
        const FSChildren& folder = *item.second;
        if (folder.m_listing != FSChildren::Listing::Complete || !folder.m_stamp.known)
            continue;
        if (FolderStamp::at(item.first) != folder.m_stamp) {
            where = item.first;
            return true;
        }
    }
    return false;
}

} // namespace Sync
} // namespace Orvane
