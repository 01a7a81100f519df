// The marker file of a sync folder: its name, reading and writing.
#include "FSFolderMarker.h"

#include <Poco/UUIDGenerator.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

const char* const FOLDER_MARKER_NAME = ".sync-folder-id";

namespace {

const std::string TEMP_SUFFIX = ".new";
const std::string HEADER = "# This folder is a sync folder. Leave this file in place; it moves with the folder.";

std::string tempName() { return std::string(FOLDER_MARKER_NAME) + TEMP_SUFFIX; }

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

} // namespace

bool isFolderMarkerName(const std::string& name) { return name == FOLDER_MARKER_NAME || name == tempName(); }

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

MarkerRead readFolderMarker(const std::string& folder, FolderMarker& marker, std::string& error) {
    marker = FolderMarker();
    const std::string path = folder + "/" + FOLDER_MARKER_NAME;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return MarkerRead::Missing;
        error = std::strerror(code);
        return MarkerRead::Unreadable;
    }
    std::string line;
    bool badCount = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string::size_type eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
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
    }
    if (in.bad()) {
        error = "the file cannot be read";
        return MarkerRead::Unreadable;
    }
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

bool writeFolderMarker(const std::string& folder, const FolderMarker& marker, std::string& error) {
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
    const std::string body = text.str();
    const std::string temp = folder + "/" + tempName();
    const std::string path = folder + "/" + FOLDER_MARKER_NAME;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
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
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool flushed = ::fsync(fd) == 0;
    const int flushError = errno;
    if (::close(fd) != 0 || !flushed) {
        error = std::strerror(flushed ? errno : flushError);
        ::unlink(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::string newFolderMarkerId() { return Poco::UUIDGenerator::defaultGenerator().createRandom().toString(); }

} // namespace Sync
} // namespace Orvane
