/*
 * Starts with every command allowed and only takes permissions away: the top-level folder and an
 * empty selection return early, then the folder's own flags and each selected row narrow what is
 * left.
 */
#include "BrowserEditEnabling.h"

#include "BrowserContextMenu.h"

namespace Orvane {
namespace Sync {

BrowserEditEnabling browserEditEnabling(const RecordMap& ownRecord, const std::vector<RecordPtr>& selected) {
    BrowserEditEnabling e;
    if (browserFlag(ownRecord, "isroot")) {
        e.cut = e.copy = e.paste = e.remove = e.rename = false;
        return e;
    }
    if (selected.empty()) {
        e.cut = e.copy = e.remove = e.rename = false;
        return e;
    }
    if (!browserFlag(ownRecord, "canupload"))
        e.cut = e.paste = false;
    if (selected.size() > 1)
        e.rename = false;
    for (const RecordPtr& row : selected) {
        // A null row is read as an empty record instead of being dereferenced.
        const RecordMap empty;
        const RecordMap& record = row ? *row : empty;
        if (!browserFlag(record, "canrename"))
            e.rename = false;
        if (!browserFlag(record, "canupload"))
            e.cut = e.remove = false;
    }
    return e;
}

} // namespace Sync
} // namespace Orvane
