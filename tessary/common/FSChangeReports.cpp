#include "FSChangeReports.h"

#include <cerrno>

#include <sys/vfs.h>

namespace Orvane {
namespace Sync {

namespace {

// The statfs types (linux/magic.h and the file systems' own sources) of
// network, cluster and FUSE file systems: another machine, another node or
// the daemon changes their files without the kernel telling inotify.
const unsigned long UNREPORTED_TYPES[] = {
    0x6969,     // NFS
    0x517B,     // SMB (smbfs)
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2 (cifs.ko speaking SMB2/3)
    0x65735546, // FUSE (fuse and fuseblk: sshfs, exFAT and NTFS daemons, virtiofs, ...)
    0x01021997, // 9P
    0x00C36400, // Ceph
    0x5346414F, // AFS (OpenAFS)
    0x6B414653, // AFS (kAFS)
    0x73757245, // Coda
    0x564C,     // NCP
    0x7461636F, // OCFS2
    0x01161970, // GFS2
    0x0BD00BD0, // Lustre
    0x47504653, // GPFS
    0x13661366, // OrangeFS
};

} // namespace

bool changesElsewhereUnreportedOn(unsigned long fileSystemType) {
    // f_type is signed on some ABIs: only its low 32 bits name the type.
    const unsigned long type = fileSystemType & 0xFFFFFFFFul;
    for (unsigned long unreported : UNREPORTED_TYPES) {
        if (type == unreported)
            return true;
    }
    return false;
}

bool changesElsewhereUnreported(const std::string& path) {
    struct statfs info;
    int result;
    do {
        result = ::statfs(path.c_str(), &info);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return false;
    return changesElsewhereUnreportedOn(static_cast<unsigned long>(info.f_type));
}

} // namespace Sync
} // namespace Orvane
