/*
 * Builds the remote browser's context menu from flags in two listing records. The folder's own
 * record decides first whether there is a menu and whether the short top-level rules apply; the
 * clicked row's flags then pick the items. Items are copied from the constants below in the order
 * of the tests, so moving a test also moves its entry in the menu.
 */
#include "BrowserContextMenu.h"

namespace Orvane {
namespace Sync {

namespace {

const BrowserContextItem QUICK_EDIT{BROWSER_CMD_QUICK_EDIT, "Quick Edit", "./cbquickedit.png"};
const BrowserContextItem DOWNLOAD{BROWSER_CMD_DOWNLOAD, "Download", "./cbdownload.png"};
const BrowserContextItem DOWNLOAD_TO{BROWSER_CMD_DOWNLOAD_TO, "Download to Sync Folder", "./cbdownload.png"};
const BrowserContextItem DELETE_ITEM{BROWSER_CMD_DELETE, "Delete", "./cbdelete.png"};
const BrowserContextItem LOCK{BROWSER_CMD_LOCK, "Lock", "./cblock.png"};
const BrowserContextItem UNLOCK{BROWSER_CMD_UNLOCK, "Unlock", "./cbunlock.png"};
const BrowserContextItem SHARE{BROWSER_CMD_SHARE, "Share", "./cbshare.png"};
const BrowserContextItem PROPERTIES{BROWSER_CMD_PROPERTIES, "Properties", "./cbproperties.png"};

} // namespace

// The comparison is exact, so values such as "true" or "01" count as unset.
bool browserFlag(const RecordMap& record, const char* key) { return record.get(key) == "1"; }

std::vector<BrowserContextItem> browserContextMenu(const RecordMap& clicked, const RecordMap* ownRecord) {
    std::vector<BrowserContextItem> items;
    if (ownRecord == nullptr)
        return items;
    const bool isFile = clicked.get("type") == "file";
    // The top level returns from inside this branch, so flags such as "canupload" or "isshareable"
    // on a clicked row have no effect there, and a folder gets an empty list.
    if (browserFlag(*ownRecord, "isroot")) {
        if (isFile && browserFlag(clicked, "candownload")) {
            items.push_back(DOWNLOAD);
            items.push_back(DOWNLOAD_TO);
        }
        return items;
    }
    if (isFile && browserFlag(clicked, "showquickedit"))
        items.push_back(QUICK_EDIT);
    if (browserFlag(clicked, "candownload")) {
        items.push_back(DOWNLOAD);
        items.push_back(DOWNLOAD_TO);
    }
    if (browserFlag(clicked, "canupload"))
        items.push_back(DELETE_ITEM);
    if (browserFlag(clicked, "showlockunlock")) {
        items.push_back(LOCK);
        items.push_back(UNLOCK);
    }
    if (browserFlag(clicked, "isshareable"))
        items.push_back(SHARE);
    // Added without a test, so outside the top level the list is never empty, even for a row with
    // no flag set.
    items.push_back(PROPERTIES);
    return items;
}

} // namespace Sync
} // namespace Orvane
