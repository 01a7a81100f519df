/*
 * Reads small files whole while refusing what could block the caller. The type is checked twice,
 * by path before the open and by descriptor after it, and the same mode-to-phrase helper words
 * both refusals. Outcomes are told by the returned enum, with text filled only on success.
 */
#include "RecordFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Data {

namespace {

// An empty result means a regular file.
std::string recordFileKindOfMode(mode_t mode) {
    if (S_ISREG(mode))
        return std::string();
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

} // namespace

std::string nonRegularFileKind(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::string();
    return recordFileKindOfMode(st.st_mode);
}

RecordFileRead readRecordFileText(const std::string& path, std::string& text, std::string& problem) {
    text.clear();
    problem.clear();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // ENOTDIR counts as missing too: for "a/b" it means that a is not a folder, so b cannot
        // exist.
        if (errno == ENOENT || errno == ENOTDIR)
            return RecordFileRead::Missing;
        problem = std::strerror(errno);
        return RecordFileRead::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = recordFileKindOfMode(st.st_mode);
        return RecordFileRead::NotRegular;
    }

    // Without O_NONBLOCK the open of a pipe put here since the check would
    // wait for a writer; for a regular file the flag changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return RecordFileRead::Missing;
        problem = std::strerror(errno);
        return RecordFileRead::Failed;
    }
    // Asks about the opened file itself, which a later change at the path cannot swap.
    if (::fstat(fd, &st) != 0) {
        // The reason is saved before close, which may change errno.
        problem = std::strerror(errno);
        ::close(fd);
        return RecordFileRead::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = recordFileKindOfMode(st.st_mode);
        ::close(fd);
        return RecordFileRead::NotRegular;
    }

    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0)
            break;
        // A signal interrupted the read before any data came; trying again loses nothing.
        if (errno == EINTR)
            continue;
        problem = std::strerror(errno);
        ::close(fd);
        // Drops the part already read, so a caller never sees a truncated file.
        text.clear();
        return RecordFileRead::Failed;
    }
    ::close(fd);
    return RecordFileRead::Read;
}

} // namespace Data
} // namespace Orvane
