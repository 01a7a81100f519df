// The reason a server item held back for a name the sync folder's file
// system refuses carries (FSWorkerNameWaits.cpp): an item held for it is
// tried again by its name alone, without fetching the file again.
#pragma once

#include "FSSyncRecord.h"

#include <string>

namespace Orvane {
namespace Sync {

std::string refusedNameReason(const FSSyncRecord& record);

// Whether a held record's reason is one that waits for the item's name: a
// name the file system refuses, or one that differs only in letter case
// from another server item's where the file system folds case. Such an item
// waits until the name is free or taken, which may be never.
bool waitsForItsName(const std::string& reason);

} // namespace Sync
} // namespace Orvane
