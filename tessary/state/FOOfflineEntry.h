// One item of an offline, network or backup folder job: the in-memory form of
// one OBJECT row of "offline.db". A plain value with public fields; the
// offline code reads and sets them directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Orvane {
namespace Sync {

class FOOfflineEntry {
public:
    // Every text empty, type -1 (neither folder nor file), size and time 0.
    FOOfflineEntry();
    // The first nine values in column order; the local state is not recorded.
    FOOfflineEntry(const std::string& fullPath, std::int32_t type, const std::string& name,
                   const std::string& parent, std::int64_t size, std::int64_t modified,
                   const std::string& localLinkPath, const std::string& fileCRC,
                   const std::string& fileMod);
    FOOfflineEntry(const FOOfflineEntry& other);
    FOOfflineEntry& operator=(const FOOfflineEntry& other);
    virtual ~FOOfflineEntry();

    // Local path of the item inside the job's local folder (the row key).
    std::string fullPath;
    // 0 folder, 1 file, -1 not set.
    std::int32_t type;
    // The item's own name.
    std::string name;
    // Local path of the folder that holds the item, without a trailing "/".
    std::string parent;
    // Size in bytes.
    std::int64_t size;
    // Last-modified time: 100-ns ticks since 1582-10-15 00:00:00 UTC.
    std::int64_t modified;
    // The job's local folder, which names the job.
    std::string localLinkPath;
    // Checksum of the local file as last computed; empty when not computed.
    std::string fileCRC;
    // The local file's last-modified time as last recorded, UTC,
    // "%Y-%m-%d %H:%M:%S".
    std::string fileMod;
    // The local file as it was when the job last placed or sent it
    // (FSFileState: exact modification time and change time as UTC time
    // values, inode number). 0 when not recorded: rows stored before these
    // were kept are judged by size and fileMod until the file is next placed
    // or sent.
    std::int64_t localModified = 0;
    std::int64_t localChanged = 0;
    std::int64_t localInode = 0;
};

typedef std::shared_ptr<FOOfflineEntry> FOOfflineEntryPtr;

} // namespace Sync
} // namespace Orvane
