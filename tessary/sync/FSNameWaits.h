// The reason a server item held back for a name the sync folder's file
// system refuses carries (FSWorkerNameWaits.cpp): an item held for it is
// tried again by its name alone, without fetching the file again.
#pragma once

#include "FSSyncRecord.h"

#include <string>

namespace Orvane {
namespace Sync {

std::string refusedNameReason(const FSSyncRecord& record);

} // namespace Sync
} // namespace Orvane
