// Whether a missing sync folder may be made at its place.
#include "FSSyncFolderPlace.h"

#include "DataSyncRecordStore.h"
#include "FSFolderGuard.h"

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

bool syncRecordsKept(FSSyncDB& db) {
    if (!db.getConfigValue(FOLDER_ID_SECTION, FOLDER_ID_ROOT, "").empty())
        return true;
    std::vector<std::string> folders;
    if (!db.getSyncFolders(folders))
        return true;
    for (const std::string& folder : folders) {
        // A marked folder with a stored status set has synced; the records
        // are loaded only where nothing else tells.
        std::string statusSet;
        if (!db.getStatusSet(folder, statusSet))
            return true;
        if (!statusSet.empty() && !db.getConfigValue(FOLDER_ID_SECTION, folder, "").empty())
            return true;
        DataSync::DataSyncStore store;
        if (!db.getDataStore(folder, "", store) || store.totalCount() > 0)
            return true;
    }
    return false;
}

} // namespace Sync
} // namespace Orvane
