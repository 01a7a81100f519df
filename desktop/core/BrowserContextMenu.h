// Which commands the remote file browser's context menu offers for a
// clicked row. Needs no display.
#pragma once

#include "RecordList.h"

#include <vector>

namespace Orvane {
namespace Sync {

// Fixed ids of the context menu's commands.
enum BrowserContextCommand {
    BROWSER_CMD_DELETE = 25002,
    BROWSER_CMD_DOWNLOAD = 25003,
    BROWSER_CMD_QUICK_EDIT = 25004,
    BROWSER_CMD_LOCK = 25005,
    BROWSER_CMD_UNLOCK = 25006,
    BROWSER_CMD_DOWNLOAD_TO = 25007,
    BROWSER_CMD_SHARE = 25008,
    BROWSER_CMD_PROPERTIES = 25010
};

// One item of the menu: its id, its label (a translation key) and the
// picture file beside the program.
struct BrowserContextItem {
    int id;
    const char* label;
    const char* picture;
};

// A flag of a listing record is set when its value is exactly "1".
bool browserFlag(const RecordMap& record, const char* key);

// The items, in menu order, for the clicked row's record and the current
// folder's own record (null when the listing carried none: no menu). In the
// top-level folder ("isroot") only a downloadable file gets a menu, with the
// two download commands. Elsewhere: Quick Edit for a file with
// "showquickedit", the two downloads with "candownload" (folders too),
// Delete with "canupload", Lock and Unlock with "showlockunlock", Share with
// "isshareable", and Properties always. An empty result means no menu.
std::vector<BrowserContextItem> browserContextMenu(const RecordMap& clicked, const RecordMap* ownRecord);

} // namespace Sync
} // namespace Orvane
