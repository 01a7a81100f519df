// The room the downloads of one step may take: each download lands in the
// staging folder and then in the sync folder, which may lie on another disk
// (a folder of the sync tree mounted elsewhere too). A download is started
// only when its bytes fit on both disks as they are at the step's start, less
// what the step's earlier downloads take and a small reserve; the rest wait
// for room and are not fetched. A download placed while the step runs gives
// its staging bytes back. One statvfs per disk and one stat per new
// target folder a step meets.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <sys/types.h>

namespace Orvane {
namespace Sync {

class DownloadRoom {
public:
    DownloadRoom(const std::string& stagingRoot, std::int64_t reserve);

    // Whether size bytes fit in the staging folder and at targetFolder (an
    // absolute folder, perhaps not made yet: its nearest existing folder
    // above counts); when they do they are taken. Otherwise free is set to
    // the free space of the disk that lacks room (as read at the start of
    // the step), and inStaging tells whether it is the staging folder's.
    bool take(const std::string& targetFolder, std::int64_t size, std::int64_t& free, bool& inStaging);

    // A download taken with targetFolder left the staging folder for its
    // place: when that place lies on another disk, its bytes in the staging
    // folder are free again for the step's further downloads.
    void giveBack(const std::string& targetFolder, std::int64_t size);

private:
    struct Disk {
        std::int64_t free = -1; // -1 unknown: no limit
        std::int64_t left = 0;
        std::int64_t block = 4096;
    };
    // The bytes size takes on disk.
    static std::int64_t onDisk(const Disk& disk, std::int64_t size);
    Disk* diskOf(const std::string& folder);

    std::int64_t m_reserve;
    Disk* m_staging = nullptr;
    std::map<dev_t, Disk> m_disks;
    std::map<std::string, dev_t> m_folderDevices;
};

} // namespace Sync
} // namespace Orvane
