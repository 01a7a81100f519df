// Which server folders the remote folder selector shows and which of them
// may be chosen, by path, mode text and offline mode.
#pragma once

#include "RecordList.h"

#include <string>

namespace Orvane {
namespace Sync {

// Number of non-empty "/"-separated pieces of a path.
int countParts(const std::string& path);

struct RemoteFolderDecision {
    bool shown = false;
    bool selectable = false;
};

// mode: "SYNCABLE" (selective sync), "NETWORKSHARE" (network folder job) or
// any other text; hasApiVersion: the listing's meta record holds "apiv";
// issyncable: the entry's "issyncable" value ("" when missing).
RemoteFolderDecision decideRemoteFolder(const std::string& path, const std::string& mode, bool offline,
                                        bool hasApiVersion, const std::string& issyncable);

// Whether the meta records of a listing allow real-time sync of the folder
// ("enablerealtimesync" "1" in the first one).
bool realtimeSyncAllowed(const RecordList& meta);

} // namespace Sync
} // namespace Orvane
