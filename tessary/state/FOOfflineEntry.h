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
    // The nine values in column order.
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
};

typedef std::shared_ptr<FOOfflineEntry> FOOfflineEntryPtr;

} // namespace Sync
} // namespace Orvane
