/*
 * Builds and copies offline items as plain values; neither value constructor sets the recorded
 * local file state, which stays at the 0 of its in-class initialisers.
 */
#include "FOOfflineEntry.h"

namespace Orvane {
namespace Sync {

// Type -1 keeps the zero size from counting: expectedDownloadSize reads size only for type 1.
FOOfflineEntry::FOOfflineEntry() : type(-1), size(0), modified(0) {}

FOOfflineEntry::FOOfflineEntry(const std::string& fullPath_, std::int32_t type_,
                               const std::string& name_, const std::string& parent_,
                               std::int64_t size_, std::int64_t modified_,
                               const std::string& localLinkPath_, const std::string& fileCRC_,
                               const std::string& fileMod_)
    : fullPath(fullPath_),
      type(type_),
      name(name_),
      parent(parent_),
      size(size_),
      modified(modified_),
      localLinkPath(localLinkPath_),
      fileCRC(fileCRC_),
      fileMod(fileMod_) {}

// Memberwise, so the recorded local state is copied too.
FOOfflineEntry::FOOfflineEntry(const FOOfflineEntry& other) = default;

FOOfflineEntry& FOOfflineEntry::operator=(const FOOfflineEntry& other) = default;

FOOfflineEntry::~FOOfflineEntry() = default;

} // namespace Sync
} // namespace Orvane
