#include "FSDataFolderWatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

FSDataFolderWatch::FSDataFolderWatch(std::string databaseFile) : m_file(std::move(databaseFile)) { noteOpened(); }

FSDataFolderWatch::~FSDataFolderWatch() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void FSDataFolderWatch::noteOpened() {
    if (m_fd >= 0)
        ::close(m_fd);
    // O_NONBLOCK: something else than the database at its name (a pipe) is
    // never waited for.
    m_fd = ::open(m_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool FSDataFolderWatch::same() const {
    struct stat opened;
    struct stat named;
    if (m_fd < 0 || ::fstat(m_fd, &opened) != 0 || ::stat(m_file.c_str(), &named) != 0)
        return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool FSDataFolderWatch::fileThere() const {
    struct stat named;
    return ::lstat(m_file.c_str(), &named) == 0 && S_ISREG(named.st_mode);
}

} // namespace Sync
} // namespace Orvane
