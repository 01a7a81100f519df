/*
 * Guards start-up with two separate locks: one per user, through an flock on a small file, and one
 * on the data folder, through DataFolderLock. The per-user lock lives as long as its open
 * descriptor, so the object must outlast the work it protects. Its file trouble is logged and
 * reported as Unavailable, whereas takeDataFolderLock turns any outcome but success into a refusal
 * text.
 */
#include "SingleInstanceLock.h"

#include "DesktopLogs.h"

#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Orvane::Sync::desktopLog;

const char* const LOCK_NAME = "cvsyncfs";

std::string withoutTrailingSlash(std::string folder) {
    // The length test keeps the root folder "/" from being reduced to an empty string.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

std::string singleInstanceLockPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative value is ignored like a missing one, since it would make the lock's place depend
    // on the current directory.
    if (runtime != nullptr && runtime[0] == '/')
        return withoutTrailingSlash(runtime) + "/" + LOCK_NAME + ".pid";
    // The temporary folder is commonly shared, so the user id in the name keeps users apart.
    return withoutTrailingSlash(Poco::Path::temp()) + "/" + LOCK_NAME + "-" + std::to_string(::getuid()) + ".pid";
}

SingleInstanceLock::~SingleInstanceLock() {
    // Closing the descriptor gives up the flock. The file stays on disk; deleting it could let two
    // processes lock different files under one name.
    if (m_fd >= 0)
        ::close(m_fd);
}

SingleInstanceLock::Result SingleInstanceLock::acquire(const std::string& path) {
    // Once the lock is held, a further call succeeds at once and does not look at its path
    // argument.
    if (m_fd >= 0)
        return Result::Acquired;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        desktopLog().warning("Single-instance lock " + path + " cannot be opened: " + std::strerror(errno) +
                             "; starting without it");
        return Result::Unavailable;
    }
    struct stat st;
    // The test is made on the open descriptor, not on the path, so the file examined is the very
    // one that gets locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        // Someone else's file could be locked for ever to keep this program
        // from starting, or released to let two instances run.
        desktopLog().warning("Single-instance lock " + path +
                             " is not a file of this user; starting without it");
        ::close(fd);
        return Result::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved first because close may overwrite it.
        const int err = errno;
        ::close(fd);
        // With LOCK_NB, this error means another open descriptor holds the lock; other errors say
        // nothing about a second instance.
        if (err == EWOULDBLOCK)
            return Result::HeldByOther;
        desktopLog().warning("Single-instance lock " + path + " cannot be locked: " + std::strerror(err) +
                             "; starting without it");
        return Result::Unavailable;
    }
    // The descriptor is stored only after success, so held() and the destructor can take a
    // non-negative value as proof of the lock.
    m_fd = fd;
    return Result::Acquired;
}

std::string takeDataFolderLock(Orvane::Sync::DataFolderLock& lock, const std::string& dataFolder,
                               StartupFailure* failure) {
    std::string refusal;
    // On success failure is left as it was, so callers should judge by the returned string.
    switch (lock.acquire(dataFolder, "syncclient")) {
    case Orvane::Sync::DataFolderLock::Result::Acquired:
        return std::string();
    case Orvane::Sync::DataFolderLock::Result::HeldByOther:
        refusal = lock.refusal(dataFolder);
        if (failure != nullptr)
            *failure = StartupFailure::AlreadyRunning;
        break;
    case Orvane::Sync::DataFolderLock::Result::Unavailable:
        refusal = lock.unusable(dataFolder);
        if (failure != nullptr)
            *failure = StartupFailure::DataFolderLock;
        break;
    }
    desktopLog().warning("Start-up refused: " + refusal);
    return refusal;
}
