/*
 * Keeps a budget of bytes for each disk, keyed by device number, so that folders on one disk draw
 * on the same figure. A folder is resolved to its device once and remembered; take then charges
 * the staging and target disks, and giveBack returns the staging share alone.
 */
#include "DownloadRoom.h"

#include <algorithm>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace Orvane {
namespace Sync {

DownloadRoom::DownloadRoom(const std::string& stagingRoot, std::int64_t reserve) : m_reserve(reserve) {
    m_staging = diskOf(stagingRoot);
}

DownloadRoom::Disk* DownloadRoom::diskOf(const std::string& folder) {
    auto known = m_folderDevices.find(folder);
    dev_t device = 0;
    if (known != m_folderDevices.end()) {
        device = known->second;
    } else {
        // The nearest folder that exists holds what is made below it.
        std::string path = folder;
        struct stat st;
        // Climbs one component at a time: with only /a there, /a/b/c and /a/b fail and /a answers.
        // Reaching the root without a hit gives nullptr, which take treats as no limit.
        while (::stat(path.c_str(), &st) != 0) {
            const std::string::size_type slash = path.rfind('/');
            if (slash == std::string::npos || slash == 0)
                return nullptr;
            path.erase(slash);
        }
        device = st.st_dev;
        m_folderDevices[folder] = device;
        auto disk = m_disks.find(device);
        if (disk == m_disks.end()) {
            Disk fresh;
            struct statvfs vfs;
            if (::statvfs(path.c_str(), &vfs) == 0) {
                fresh.free = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
                fresh.left = std::max<std::int64_t>(fresh.free - m_reserve, 0);
                if (vfs.f_frsize > 0)
                    fresh.block = static_cast<std::int64_t>(vfs.f_frsize);
            }
            m_disks[device] = fresh;
        }
    }
    // Pointers to map elements stay valid as other disks are added, so m_staging can be kept.
    return &m_disks[device];
}

std::int64_t DownloadRoom::onDisk(const Disk& disk, std::int64_t size) {
    // Rounds up to whole blocks and adds one more: with 4096-byte blocks, 5000 bytes count as 8192
    // + 4096 = 12288, and an empty file as 4096.
    return (std::max<std::int64_t>(size, 0) + disk.block - 1) / disk.block * disk.block + disk.block;
}

bool DownloadRoom::take(const std::string& targetFolder, std::int64_t size, std::int64_t& free, bool& inStaging) {
    Disk* target = diskOf(targetFolder);
    // On a shared disk the second entry is null, so the bytes are charged once.
    Disk* disks[2] = {m_staging, target == m_staging ? nullptr : target};
    for (Disk* disk : disks) {
        if (disk && disk->free >= 0 && onDisk(*disk, size) > disk->left) {
            free = disk->free;
            inStaging = disk == m_staging;
            return false;
        }
    }
    // Charged only after both disks passed, so a refused download leaves both budgets untouched.
    for (Disk* disk : disks) {
        if (disk && disk->free >= 0)
            disk->left -= onDisk(*disk, size);
    }
    return true;
}

void DownloadRoom::giveBack(const std::string& targetFolder, std::int64_t size) {
    Disk* target = diskOf(targetFolder);
    if (m_staging && target != m_staging && m_staging->free >= 0)
        m_staging->left = std::min(m_staging->left + onDisk(*m_staging, size),
                                   std::max<std::int64_t>(m_staging->free - m_reserve, 0));
}

} // namespace Sync
} // namespace Orvane
