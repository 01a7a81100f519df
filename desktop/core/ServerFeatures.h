// Whether the account and the server offer the features of the advanced
// settings dialog's job and selective-sync pages: network-folder sync,
// backups and selective sync. The first failing test gives the reason
// (untranslated).
#pragma once

#include "RecordList.h"

#include <functional>
#include <string>

namespace Orvane {
namespace Sync {

enum class ServerFeature { NetworkFolders, Backup, SelectiveSync };

class ServerFeatures {
public:
    // Fetches the server status when it is needed (after the account test):
    // true with the status records, false when it could not be fetched.
    using StatusFetch = std::function<bool(RecordList& status)>;

    // settings: the engine's settings record. The account test (a record
    // with a "url") comes first, then the status fetch, then the feature's
    // field of the first status record.
    static bool offered(ServerFeature feature, const RecordList& settings, const StatusFetch& fetch,
                        std::string& reason);
    // The feature's test on a fetched status alone.
    static bool offeredByStatus(ServerFeature feature, const RecordList& status, std::string& reason);
};

} // namespace Sync
} // namespace Orvane
