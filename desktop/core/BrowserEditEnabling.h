// Which Edit commands of the remote file browser may act on the current
// selection in the current folder. The Edit menu shows it when it opens, and
// the commands reached by their keys check it before they act. Needs no
// display.
#pragma once

#include "RecordList.h"

#include <vector>

namespace Orvane {
namespace Sync {

struct BrowserEditEnabling {
    bool cut = true;
    bool copy = true;
    bool paste = true;
    bool remove = true;
    bool rename = true;
};

// For the current folder's own record and the records of the selected rows:
// nothing in the top-level folder ("isroot"); only Paste with no row
// selected; otherwise Cut and Paste need the folder's "canupload", Rename
// needs exactly one row and "canrename" on every selected row, Cut and
// Delete need "canupload" on every selected row.
BrowserEditEnabling browserEditEnabling(const RecordMap& ownRecord, const std::vector<RecordPtr>& selected);

} // namespace Sync
} // namespace Orvane
