#include "FSFolderCopy.h"

#include "FSConflictName.h"
#include "FSFolderMarker.h"
#include "FSUtil.h"
#include "UtilEscape.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

const char* const MOVE_TEMPORARY_PREFIX = ".syncmove-";

namespace {

std::function<void(const std::string&)>& temporaryWrittenHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

bool skippedOnCopy(const std::string& name) { return name == "desktop.ini" || name == "sync.ico"; }

std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const std::string::size_type slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Recreates the link at source as target (replacing a link or file there).
void copyLink(const std::string& source, const std::string& target) {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink(source.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size())
        throw Poco::FileException("cannot read the link", source);
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        ::unlink(target.c_str());
    if (::symlink(std::string(buffer.data(), static_cast<std::size_t>(n)).c_str(), target.c_str()) != 0)
        throw Poco::FileException("cannot create the link", target);
}

void copyFile(const std::string& source, const std::string& target) {
    // Never into a folder of the file's name (the copy would land inside it).
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw Poco::FileExistsException("a folder is in the way", target);
    Poco::File file(source);
    file.copyTo(target);
    Poco::File(target).setLastModified(file.getLastModified());
}

// Copies the marker file of the folder source into the folder target as it
// is, through the marker's own reader and writer: never by opening whatever
// stands at its name (a pipe there would hold the copy for ever). What the
// reader refuses is not copied.
void copyMarker(const std::string& source, const std::string& target) {
    std::string text;
    std::string error;
    const MarkerRead read = readFolderMarkerFile(source, text, error);
    if (read == MarkerRead::Missing)
        return;
    if (read != MarkerRead::Read) {
        Poco::Logger::get("Sync").warning("The marker of " + source + " is not copied: " + error);
        return;
    }
    // Later than the source's marker, as any marker written after it.
    MarkerTime time;
    time.at = nextMarkerTime(source, 0);
    if (!writeFolderMarkerFile(target, text, error, nullptr, &time))
        throw Poco::FileException("cannot write the marker: " + error, target);
}

// The walk of copyWithTimeStamps: folders as work items (folder path and
// its target), entries by lstat so links are seen as links.
bool copyTree(const std::string& sourceFolder, const std::string& targetFolder) {
    struct Item {
        std::string path;
        std::string target;
    };
    std::vector<Item> stack{{sourceFolder, targetFolder}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        Poco::File target(item.target);
        if (!target.exists())
            target.createDirectory();
        if (!target.isDirectory())
            return false;
        for (Poco::DirectoryIterator it(item.path), end; it != end; ++it) {
            const std::string name = it.name();
            const std::string path = item.path + "/" + name;
            const std::string to = item.target + "/" + name;
            // The marker goes through its own reader; a temporary file of
            // its writer is a write that never ended.
            if (name == FOLDER_MARKER_NAME) {
                copyMarker(item.path, item.target);
                continue;
            }
            if (isFolderMarkerName(name))
                continue;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0)
                return false;
            if (S_ISLNK(st.st_mode))
                copyLink(path, to);
            else if (S_ISDIR(st.st_mode))
                stack.push_back({path, to});
            else if (!skippedOnCopy(name))
                copyFile(path, to);
        }
    }
    return true;
}

// ---- The copy for a move of the sync folder, which never replaces an item.

// lstat, telling a missing item from one that cannot be looked at: true
// when st was read or nothing is there (missing).
bool lookAt(const std::string& path, struct stat& st, bool& missing) {
    missing = false;
    if (::lstat(path.c_str(), &st) == 0)
        return true;
    missing = errno == ENOENT;
    return missing;
}

// Walks source and destination side by side before anything is written:
// false (problem says where) when a folder of one side meets anything else
// on the other, or an item of the destination cannot be looked at.
bool findClash(const std::string& source, const std::string& destination, std::string& problem) {
    struct Item {
        std::string path;
        std::string target;
    };
    std::vector<Item> stack{{source, destination}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        for (Poco::DirectoryIterator it(item.path), end; it != end; ++it) {
            const std::string name = it.name();
            if (isFolderMarkerName(name))
                continue;
            const std::string path = item.path + "/" + name;
            const std::string to = item.target + "/" + name;
            struct stat from;
            if (::lstat(path.c_str(), &from) != 0)
                throw Poco::FileException("cannot be looked at", path);
            // What the copy leaves out meets nothing.
            if (!S_ISDIR(from.st_mode) && !S_ISLNK(from.st_mode) && (!S_ISREG(from.st_mode) || skippedOnCopy(name)))
                continue;
            struct stat there;
            bool missing = false;
            if (!lookAt(to, there, missing)) {
                problem = to + " cannot be looked at: " + std::strerror(errno);
                return false;
            }
            if (missing)
                continue;
            const bool folderThere = S_ISDIR(there.st_mode);
            if (S_ISDIR(from.st_mode) != folderThere) {
                problem = to + (folderThere ? " is a folder, " : " is not a folder, ") + path +
                          (folderThere ? " is not" : " is");
                return false;
            }
            if (folderThere)
                stack.push_back({path, to});
        }
    }
    return true;
}

// Moves the finished copy from onto to only where nothing is at to: false
// with errno EEXIST when something is.
bool placeNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that rename: a second link fails as well where
    // the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

// A copy of the file source, with its permission bits and modification
// time, written beside the folder's entries under a hidden temporary name
// in folder; the caller moves it into place. Removed again on a failure.
std::string temporaryCopy(const std::string& source, const std::string& folder, const struct stat& from) {
    std::string name = folder + "/" + MOVE_TEMPORARY_PREFIX + "XXXXXX";
    const int fd = ::mkstemp(&name[0]);
    if (fd < 0)
        throw Poco::FileException("cannot write in", folder);
    ::close(fd);
    try {
        Poco::File file(source);
        file.copyTo(name);
        if (::chmod(name.c_str(), from.st_mode & 0777) != 0)
            throw Poco::FileException("cannot set the permissions of", name);
        Poco::File(name).setLastModified(file.getLastModified());
    } catch (...) {
        ::unlink(name.c_str());
        throw;
    }
    if (temporaryWrittenHook())
        temporaryWrittenHook()(name);
    return name;
}

std::string linkText(const std::string& path) {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size())
        throw Poco::FileException("cannot read the link", path);
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// Whether the item at there already holds what source holds: the same link
// text, or a plain file with the same bytes.
bool sameItem(const std::string& source, const struct stat& from, const std::string& there, const struct stat& st) {
    if (S_ISLNK(from.st_mode))
        return S_ISLNK(st.st_mode) && linkText(source) == linkText(there);
    return S_ISREG(st.st_mode) && from.st_size == st.st_size && sameFileBytes(source, there);
}

// Puts source's file or link at to, or, where an item with other content
// is there, beside it under a conflict-copy name (added to kept).
void copyItemKeeping(const std::string& source, const struct stat& from, const std::string& folder,
                     const std::string& name, std::vector<KeptBeside>& kept) {
    const std::string to = folder + "/" + name;
    const bool link = S_ISLNK(from.st_mode);
    const std::string text = link ? linkText(source) : std::string();
    const std::string copy = link ? std::string() : temporaryCopy(source, folder, from);
    // Puts the item at target; false when something is there.
    auto put = [&](const std::string& target) {
        if (link ? ::symlink(text.c_str(), target.c_str()) == 0 : placeNoReplace(copy, target))
            return true;
        if (errno != EEXIST)
            throw Poco::FileException(std::string("cannot copy to: ") + std::strerror(errno), target);
        return false;
    };
    try {
        if (put(to))
            return;
        struct stat st;
        if (::lstat(to.c_str(), &st) == 0 && sameItem(source, from, to, st)) {
            // The same content: the item there stays; a file takes the
            // sync folder's time, as the copy would have had it.
            if (!link && S_ISREG(st.st_mode) &&
                Poco::File(to).getLastModified() != Poco::File(source).getLastModified())
                Poco::File(to).setLastModified(Poco::File(source).getLastModified());
            if (!copy.empty())
                ::unlink(copy.c_str());
            return;
        }
        const std::string stamp =
            conflictStamp(Poco::Timestamp::fromEpochTime(from.st_mtime).utcTime(), Poco::Timestamp());
        for (int n = 1; n <= 100; ++n) {
            const std::string numbered = n == 1 ? stamp : stamp + "-" + std::to_string(n);
            const std::string beside = folder + "/" + conflictCopyName(name, CONFLICT_MARKER, numbered);
            if (put(beside)) {
                kept.push_back({to, beside});
                return;
            }
        }
        throw Poco::FileExistsException("no free conflict copy name beside", to);
    } catch (...) {
        if (!copy.empty())
            ::unlink(copy.c_str());
        throw;
    }
}

// The copying walk of copyContentKeepingExisting, after findClash.
bool copyTreeKeeping(const std::string& source, const std::string& destination, std::vector<KeptBeside>& kept,
                     std::string& problem) {
    struct Item {
        std::string path;
        std::string target;
    };
    std::vector<Item> stack{{source, destination}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        struct stat st;
        if (::lstat(item.target.c_str(), &st) != 0) {
            if (errno != ENOENT || ::mkdir(item.target.c_str(), 0777) != 0 || ::lstat(item.target.c_str(), &st) != 0)
                throw Poco::FileException("cannot create the folder", item.target);
        }
        // Never written through a link: the folder must be one itself
        // (the destination's own place may be a link the user chose).
        if (!S_ISDIR(st.st_mode) && !(item.target == destination && Poco::File(item.target).isDirectory())) {
            problem = item.target + " is not a folder";
            return false;
        }
        for (Poco::DirectoryIterator it(item.path), end; it != end; ++it) {
            const std::string name = it.name();
            const std::string path = item.path + "/" + name;
            if (name == FOLDER_MARKER_NAME) {
                copyMarker(item.path, item.target);
                continue;
            }
            if (isFolderMarkerName(name))
                continue;
            struct stat from;
            if (::lstat(path.c_str(), &from) != 0)
                throw Poco::FileException("cannot be looked at", path);
            if (S_ISDIR(from.st_mode))
                stack.push_back({path, item.target + "/" + name});
            else if (S_ISLNK(from.st_mode) || (S_ISREG(from.st_mode) && !skippedOnCopy(name)))
                copyItemKeeping(path, from, item.target, name, kept);
            else if (!S_ISREG(from.st_mode))
                Poco::Logger::get("Sync").warning("Not copied, not a plain file: " + Util::escapeControls(path));
        }
    }
    return true;
}

// ---- What a stopped move left

// Removes the leftovers in the folder open at fd (shown: its path, for the
// log) and below it; fd stays open.
std::size_t removeLeftoversIn(int fd, const std::string& shown, uid_t owner, std::int64_t since) {
    const int listed = ::dup(fd);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        syncLogger().warning("Cannot look for what a stopped move left in " + Util::escapeControls(shown) + ": " +
                             std::strerror(errno));
        return 0;
    }
    std::size_t removed = 0;
    std::vector<std::string> folders;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(name);
            continue;
        }
        if (!S_ISREG(st.st_mode) || !isMoveTemporaryName(name) || st.st_uid != owner ||
            static_cast<std::int64_t>(st.st_ctime) + 1 < since)
            continue;
        // unlinkat removes the name itself, whatever came to stand there.
        if (::unlinkat(fd, name.c_str(), 0) == 0) {
            ++removed;
            syncLogger().information("Removed the temporary file a stopped move of the sync folder left: " +
                                     Util::escapeControls(shown + "/" + name));
        } else {
            syncLogger().warning("Cannot remove the temporary file a stopped move of the sync folder left: " +
                                 Util::escapeControls(shown + "/" + name) + ": " + std::strerror(errno));
        }
    }
    ::closedir(dir);
    for (const std::string& name : folders) {
        const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            continue;
        removed += removeLeftoversIn(sub, shown + "/" + name, owner, since);
        ::close(sub);
    }
    return removed;
}

} // namespace

bool isMoveTemporaryName(const std::string& name) {
    const std::string prefix = MOVE_TEMPORARY_PREFIX;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

std::size_t removeMoveLeftovers(const std::string& destination, std::int64_t since) {
    const int fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            syncLogger().warning("Cannot look for what a stopped move left in " + Util::escapeControls(destination) +
                                 ": " + std::strerror(errno));
        return 0;
    }
    const std::size_t removed = removeLeftoversIn(fd, destination, ::geteuid(), since);
    ::close(fd);
    return removed;
}

void setMoveTemporaryWrittenHook(std::function<void(const std::string&)> hook) {
    temporaryWrittenHook() = std::move(hook);
}

bool copyWithTimeStamps(const std::string& source, const std::string& destinationParent) {
    try {
        struct stat st;
        if (::lstat(source.c_str(), &st) != 0)
            return false;
        const std::string target = destinationParent + "/" + lastComponent(source);
        if (S_ISLNK(st.st_mode)) {
            copyLink(source, target);
            return true;
        }
        if (!S_ISDIR(st.st_mode)) {
            copyFile(source, target);
            return true;
        }
        return copyTree(source, target);
    } catch (const Poco::Exception& e) {
        Poco::Logger::get("Sync").error("Copying " + source + " failed: " + e.displayText());
    } catch (...) {
        Poco::Logger::get("Sync").error("Copying " + source + " failed");
    }
    return false;
}

bool copyContentKeepingExisting(const std::string& source, const std::string& destination,
                                std::vector<KeptBeside>& kept, std::string& problem) {
    problem.clear();
    try {
        struct stat st;
        if (::lstat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            problem = "the sync folder is not there";
            return false;
        }
        if (!findClash(source, destination, problem))
            return false;
        return copyTreeKeeping(source, destination, kept, problem);
    } catch (const Poco::Exception& e) {
        problem = e.displayText();
    } catch (const std::exception& e) {
        problem = e.what();
    } catch (...) {
        problem = "unknown failure";
    }
    Poco::Logger::get("Sync").error("Copying " + source + " failed: " + problem);
    return false;
}

bool checkForConflict(const std::string& path) {
    try {
        const std::string fileName = lastComponent(path);
        const std::string::size_type slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
        std::string base;
        std::string extension;
        conflictNameParts(fileName, base, extension);
        const std::string prefix = convertToUTF8(base + CONFLICT_MARKER);
        for (Poco::DirectoryIterator it(folder.empty() ? std::string("/") : folder), end; it != end; ++it) {
            const std::string entry = convertToUTF8(it.name());
            const std::string::size_type at = entry.find(prefix);
            if (entry == fileName || at == std::string::npos)
                continue;
            // The extension after the marker: a base may hold dots.
            const std::string::size_type dot = entry.rfind('.');
            const std::string entryExtension =
                dot == std::string::npos || dot < at + prefix.size() ? std::string() : entry.substr(dot + 1);
            if (entryExtension == extension)
                return true;
        }
    } catch (...) {
    }
    return false;
}

bool checkForConflictFast(const std::string& path) {
    return lastComponent(path).find(CONFLICT_MARKER) != std::string::npos;
}

} // namespace Sync
} // namespace Orvane
