// FSFileNumbers: whether a folder's file system keeps its file numbers
// across mounts.
#include "FSFileNumbers.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace Orvane {
namespace Sync {

namespace {

// statfs(2)'s magics (linux/magic.h) of the kernel's FAT and exFAT, and of
// FUSE.
const long FAT_MAGIC = 0x4d44;
const long EXFAT_MAGIC = 0x2011BAB0;
const long FUSE_MAGIC = 0x65735546;

} // namespace

FileNumbers probeFileNumbers(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return FileNumbers::Unknown;
    struct statfs fs;
    if (::statfs(folder.c_str(), &fs) != 0)
        return FileNumbers::Unknown;
    // The kernel's FAT and exFAT make numbers from where an entry lies,
    // anew at each mount (FAT gives handles all the same). Through FUSE the
    // kernel gives a handle of its own node number for any daemon, one
    // that cannot be opened again after a remount unless the daemon
    // exports lasting numbers, which no caller can ask of it: its numbers
    // are the ones a daemon hands out as it meets each name (exFAT through
    // its daemon, folders over ssh).
    const long type = static_cast<long>(fs.f_type);
    if (type == FAT_MAGIC || type == EXFAT_MAGIC || type == FUSE_MAGIC)
        return FileNumbers::Renumbered;
    // A handle that lasts across mounts is what the file system promises
    // by answering at all; only its size is asked (no room for it given).
    struct {
        struct file_handle head;
        unsigned char room[8];
    } handle;
    handle.head.handle_bytes = 0;
    int mountId = 0;
    if (::name_to_handle_at(AT_FDCWD, folder.c_str(), &handle.head, &mountId, AT_SYMLINK_FOLLOW) == 0)
        return FileNumbers::Lasting;
    switch (errno) {
    case EOVERFLOW:
        // The handle did not fit into no room: the file system gives one.
        return FileNumbers::Lasting;
    case EOPNOTSUPP:
        return FileNumbers::Renumbered;
    default:
        return FileNumbers::Unknown;
    }
}

bool folderRenumbersFiles(const std::string& folder) { return probeFileNumbers(folder) == FileNumbers::Renumbered; }

} // namespace Sync
} // namespace Orvane
