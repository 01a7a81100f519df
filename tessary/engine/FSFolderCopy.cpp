#include "FSFolderCopy.h"

#include "FSConflictName.h"
#include "FSFolderMarker.h"
#include "FSUtil.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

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
    if (!writeFolderMarkerFile(target, text, error))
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

} // namespace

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

bool copyContentWithTimeStamps(const std::string& source, const std::string& destination) {
    try {
        struct stat st;
        if (::lstat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        return copyTree(source, destination);
    } catch (const Poco::Exception& e) {
        Poco::Logger::get("Sync").error("Copying " + source + " failed: " + e.displayText());
    } catch (...) {
        Poco::Logger::get("Sync").error("Copying " + source + " failed");
    }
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
