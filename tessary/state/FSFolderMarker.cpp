// The marker file of a sync folder: its name, reading and writing.
#include "FSFolderMarker.h"

#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

const char* const FOLDER_MARKER_NAME = ".sync-folder-id";
const char* const OFFLINE_FOLDER_MARKER_NAME = ".offline-folder-id";

namespace {

const std::string TEMP_SUFFIX = ".new";
// The most a marker file may hold: a marker is a few short lines.
const std::size_t MAX_MARKER_BYTES = 4096;
const std::string HEADER = "# This folder is a sync folder. Leave this file in place; it moves with the folder.";

std::string tempName(const std::string& name = FOLDER_MARKER_NAME) { return name + TEMP_SUFFIX; }
// The name written under when a folder stands at the first one: the marker
// is written at every pass that changes its folder, and a folder of that
// name (someone's files, never removed) must not hold the sync for good.
std::string secondTempName(const std::string& name = FOLDER_MARKER_NAME) { return tempName(name) + "~"; }

bool holdsLineBreak(const std::string& value) { return value.find_first_of("\r\n") != std::string::npos; }

// A plain decimal number of at most 19 digits (no sign, no space).
bool readCount(const std::string& text, std::uint64_t& count) {
    if (text.empty() || text.size() > 19)
        return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    count = value;
    return true;
}

// Whether a folder (not a link to one) stands at name in the folder dir.
bool isFolderAt(int dir, const std::string& name) {
    struct stat st;
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// What a file of the marker's name is when it is no regular file, in words
// that fit into one line.
std::string kindInWords(mode_t mode) {
    if (S_ISFIFO(mode))
        return "it is a pipe (FIFO)";
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISLNK(mode))
        return "it is a symbolic link";
    if (S_ISSOCK(mode))
        return "it is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device";
    return "it is no regular file";
}

// Removes whatever stands at the temporary name temp in the folder dir; a
// folder there is not removed (it may hold someone's files) and is an error.
bool clearTemporaryName(int dir, const std::string& temp, std::string& error) {
    struct stat st;
    if (::fstatat(dir, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "a folder stands at " + temp;
        return false;
    }
    if (::unlinkat(dir, temp.c_str(), 0) != 0 && errno != ENOENT) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

// A descriptor closed when it goes out of scope.
struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// The whole second of the modification time of the marker file in the
// folder dir; 0 when there is none (or no regular file at its name).
std::int64_t markerSecondIn(int dir, const std::string& name = FOLDER_MARKER_NAME) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

std::int64_t clockSecond() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec);
}

// Gives the open file fd the modification time wanted (whole seconds), or
// the next second the file system keeps that is later than floor and not
// earlier than wanted (a file system of two-second times rounds down);
// written receives the second it holds.
bool setMarkerTime(int fd, std::int64_t wanted, std::int64_t floor, std::int64_t& written, std::string& error) {
    // A few seconds on cover the coarsest times a file system keeps.
    const int tries = 4;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = std::string("its modification time cannot be set: ") + std::strerror(errno);
        return false;
    }
    // The access time is given as it stands rather than left out
    // (UTIME_OMIT): a FUSE file system (exfat-fuse) ignores a change of the
    // modification time alone without an error.
    const struct timespec accessed = st.st_atim;
    for (int i = 0; i < tries; ++i) {
        struct timespec times[2];
        times[0] = accessed;
        times[1].tv_sec = static_cast<time_t>(wanted + i);
        times[1].tv_nsec = 0;
        if (::futimens(fd, times) != 0 || ::fstat(fd, &st) != 0) {
            error = std::string("its modification time cannot be set: ") + std::strerror(errno);
            return false;
        }
        const std::int64_t kept = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        if (kept > floor && kept >= wanted) {
            written = kept;
            return true;
        }
    }
    error = "its modification time cannot be set after the one of the marker before it";
    return false;
}

} // namespace

bool isFolderMarkerName(const std::string& name) {
    if (name == FOLDER_MARKER_NAME || name == tempName() || name == secondTempName())
        return true;
    // An offline job's folder may lie in the sync folder: its marker is
    // neither sent up nor brought down by the sync either.
    return name == OFFLINE_FOLDER_MARKER_NAME || name == tempName(OFFLINE_FOLDER_MARKER_NAME) ||
           name == secondTempName(OFFLINE_FOLDER_MARKER_NAME);
}

std::string markerNamedPrefix(const std::string& relativePath) {
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type slash = relativePath.find('/', start);
        const std::string::size_type end = slash == std::string::npos ? relativePath.size() : slash;
        if (isFolderMarkerName(relativePath.substr(start, end - start)))
            return relativePath.substr(0, end);
        if (slash == std::string::npos)
            return std::string();
        start = slash + 1;
    }
}

MarkerRead readFolderMarkerFile(const std::string& folder, std::string& text, std::string& error) {
    return readMarkerFileNamed(folder, FOLDER_MARKER_NAME, text, error);
}

MarkerRead readMarkerFileNamed(const std::string& folder, const std::string& name, std::string& text,
                               std::string& error) {
    text.clear();
    const std::string path = folder + "/" + name;
    // The open neither follows a link nor waits: a pipe opened for reading
    // would wait for a writer for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return MarkerRead::Missing;
        struct stat st;
        if (code == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            error = kindInWords(st.st_mode);
        else
            error = std::strerror(code);
        return MarkerRead::Unreadable;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return MarkerRead::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        error = kindInWords(st.st_mode);
        ::close(fd);
        return MarkerRead::Unreadable;
    }
    if (st.st_uid != ::geteuid()) {
        error = "it belongs to another user";
        ::close(fd);
        return MarkerRead::Unreadable;
    }
    if (st.st_size > static_cast<off_t>(MAX_MARKER_BYTES)) {
        error = "it is too large (" + std::to_string(st.st_size) + " bytes)";
        ::close(fd);
        return MarkerRead::Unreadable;
    }
    // One byte past the bound tells a file that grew since the fstat.
    char buffer[MAX_MARKER_BYTES + 1];
    std::size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return MarkerRead::Unreadable;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > MAX_MARKER_BYTES) {
        error = "it is too large (more than " + std::to_string(MAX_MARKER_BYTES) + " bytes)";
        return MarkerRead::Unreadable;
    }
    text.assign(buffer, got);
    return MarkerRead::Read;
}

void forEachMarkerField(const std::string& text,
                        const std::function<void(const std::string&, const std::string&)>& visit) {
    std::string::size_type at = 0;
    while (at < text.size()) {
        std::string::size_type end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string::size_type eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        visit(line.substr(0, eq), line.substr(eq + 1));
    }
}

MarkerRead readFolderMarker(const std::string& folder, FolderMarker& marker, std::string& error) {
    marker = FolderMarker();
    std::string text;
    const MarkerRead opened = readFolderMarkerFile(folder, text, error);
    if (opened != MarkerRead::Read)
        return opened;
    bool badCount = false;
    forEachMarkerField(text, [&](const std::string& key, const std::string& value) {
        if (key == "id")
            marker.id = value;
        else if (key == "url")
            marker.serverURL = value;
        else if (key == "account")
            marker.account = value;
        else if (key == "folder")
            marker.serverFolder = value;
        else if (key == "count" && !readCount(value, marker.count))
            badCount = true;
    });
    if (badCount) {
        error = "its count is not a number";
        return MarkerRead::Unreadable;
    }
    if (marker.id.empty()) {
        error = "the file holds no id";
        return MarkerRead::Unreadable;
    }
    return MarkerRead::Read;
}

bool writeFolderMarker(const std::string& folder, const FolderMarker& marker, std::string& error, FolderPin* pin,
                       MarkerTime* time) {
    if (marker.id.empty() || holdsLineBreak(marker.id) || holdsLineBreak(marker.serverURL) ||
        holdsLineBreak(marker.account) || holdsLineBreak(marker.serverFolder)) {
        error = "a value is empty or holds a line break";
        return false;
    }
    std::ostringstream text;
    text << HEADER << "\n"
         << "id=" << marker.id << "\n"
         << "url=" << marker.serverURL << "\n"
         << "account=" << marker.account << "\n"
         << "folder=" << marker.serverFolder << "\n"
         << "count=" << marker.count << "\n";
    return writeFolderMarkerFile(folder, text.str(), error, pin, time);
}

std::int64_t nextMarkerTime(const std::string& folder, std::int64_t after) {
    std::int64_t floor = after;
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0)
        floor = std::max(floor, markerSecondIn(dir.fd));
    return std::max(clockSecond(), floor + 1);
}

bool writeFolderMarkerFile(const std::string& folder, const std::string& body, std::string& error, FolderPin* pin,
                           MarkerTime* time) {
    return writeMarkerFileNamed(folder, FOLDER_MARKER_NAME, body, error, pin, time);
}

bool writeMarkerFileNamed(const std::string& folder, const std::string& markerName, const std::string& body,
                          std::string& error, FolderPin* pin, MarkerTime* time) {
    // The folder is opened once and every step below works on it: a folder
    // exchanged into the place or moved away meanwhile changes nothing of
    // where the marker goes.
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(dir.fd, &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (pin && pin->inode != 0 &&
        (static_cast<std::uint64_t>(st.st_dev) != pin->device || static_cast<std::uint64_t>(st.st_ino) != pin->inode)) {
        error = "another folder took its place";
        return false;
    }
    const std::string temp = isFolderAt(dir.fd, tempName(markerName)) ? secondTempName(markerName) : tempName(markerName);
    // The rename cannot replace a folder; told before anything is written.
    if (isFolderAt(dir.fd, markerName)) {
        error = "a folder stands at " + markerName;
        return false;
    }
    // Whatever stands at the temporary name goes first (a pipe would block
    // the open, a link would send the text elsewhere, an old temporary file
    // is a write that never ended), so that the file is made anew.
    if (!clearTemporaryName(dir.fd, temp, error))
        return false;
    const int fd = ::openat(dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < body.size()) {
        const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = std::strerror(errno);
            ::close(fd);
            ::unlinkat(dir.fd, temp.c_str(), 0);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The time is set before the file is flushed and renamed into place: the
    // marker never stands there with a time a backup's marker may hold.
    const std::int64_t floor = markerSecondIn(dir.fd, markerName);
    const std::int64_t wanted = std::max(time && time->at > 0 ? time->at : clockSecond(), floor + 1);
    std::int64_t written = 0;
    if (!setMarkerTime(fd, wanted, floor, written, error)) {
        ::close(fd);
        ::unlinkat(dir.fd, temp.c_str(), 0);
        return false;
    }
    const bool flushed = ::fsync(fd) == 0;
    const int flushError = errno;
    if (::close(fd) != 0 || !flushed) {
        error = std::strerror(flushed ? errno : flushError);
        ::unlinkat(dir.fd, temp.c_str(), 0);
        return false;
    }
    if (::renameat(dir.fd, temp.c_str(), dir.fd, markerName.c_str()) != 0) {
        const int code = errno;
        error = code == EISDIR || isFolderAt(dir.fd, markerName)
                    ? "a folder stands at " + markerName
                    : std::strerror(code);
        ::unlinkat(dir.fd, temp.c_str(), 0);
        return false;
    }
    if (time)
        time->written = written;
    if (pin) {
        pin->device = static_cast<std::uint64_t>(st.st_dev);
        pin->inode = static_cast<std::uint64_t>(st.st_ino);
    }
    return true;
}

const int MARKER_DEPTH = 4;

namespace {

void forEachMarkerPlaceAt(const std::string& folder, int depth,
                          const std::function<void(const std::string&)>& visit) {
    visit(folder);
    if (depth >= MARKER_DEPTH)
        return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> folders;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        const std::string path = folder + "/" + name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            folders.push_back(path);
    }
    ::closedir(dir);
    for (const std::string& path : folders)
        forEachMarkerPlaceAt(path, depth + 1, visit);
}

} // namespace

void forEachMarkerPlace(const std::string& folder, const std::function<void(const std::string&)>& visit) {
    forEachMarkerPlaceAt(folder, 0, visit);
}

std::string newFolderMarkerId() { return Poco::UUIDGenerator::defaultGenerator().createRandom().toString(); }

} // namespace Sync
} // namespace Orvane
