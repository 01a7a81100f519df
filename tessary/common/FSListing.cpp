#include "FSListing.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

std::atomic<FolderEntryReader> g_entryReader{nullptr};

// Reads the folder; names is filled when keep is set. Answers 0 or the errno
// of the failure.
int readFolder(const std::string& folder, std::vector<std::string>* names) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return errno != 0 ? errno : EIO;
    int error = 0;
    // Entries that cannot be looked up are entries of unknown state: the
    // folder counts as unreadable (EACCES for a folder without search
    // permission).
    struct stat self;
    if (::fstatat(::dirfd(dir), ".", &self, 0) != 0)
        error = errno != 0 ? errno : EIO;
    while (error == 0) {
        errno = 0;
        struct dirent* entry = readFolderEntry(dir);
        if (!entry) {
            error = errno; // 0 at the end of the folder
            break;
        }
        if (!names)
            continue;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names->emplace_back(name);
    }
    ::closedir(dir);
    return error;
}

} // namespace

struct dirent* readFolderEntry(DIR* dir) {
    const FolderEntryReader reader = g_entryReader.load();
    return reader ? reader(dir) : ::readdir(dir);
}

void setFolderEntryReader(FolderEntryReader reader) {
    g_entryReader.store(reader);
}

bool isMissingError(int error) {
    return error == ENOENT || error == ENOTDIR;
}

std::string errorText(int error) {
    char buffer[256];
    buffer[0] = '\0';
    // The GNU strerror_r answers a pointer that may or may not be buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text ? std::string(text) : std::string("error ") + std::to_string(error);
}

FolderListing listFolder(const std::string& folder) {
    FolderListing listing;
    listing.error = readFolder(folder, &listing.names);
    listing.ok = listing.error == 0;
    if (!listing.ok)
        listing.names.clear();
    return listing;
}

int folderReadError(const std::string& folder) {
    return readFolder(folder, nullptr);
}

} // namespace Sync
} // namespace Orvane
