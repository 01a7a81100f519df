// Reading the tray indicator from the session bus as a tray host does: the
// StatusNotifier item's properties and its dbusmenu (layout, clicks,
// about-to-show). Calls go out on a connection of their own from a helper
// thread while the window thread's event loop runs, so an item of this very
// process answers too.
#pragma once

#include "WindowTestSupport.h"

#include <gio/gio.h>

#include <string>
#include <vector>

struct TrayItem {
    std::string service; // bus name
    std::string path;    // object path of the item
};

struct TrayMenuEntry {
    int id = 0;
    std::string label;
    std::string type;        // "separator" or empty
    bool hasSubmenu = false;
    std::vector<TrayMenuEntry> children;
};

// One method call; the reply (owned by the caller) or null, with the error
// text in error.
GVariant* sessionBusCall(const std::string& service, const std::string& path, const std::string& interface,
                         const std::string& method, GVariant* parameters, std::string* error = nullptr);

// The tray item this process exports.
TrayItem ownTrayItem();
// The item a process registered with the StatusNotifier watcher; waits for
// it up to the limit. False when none came.
bool findRegisteredTrayItem(int pid, TrayItem& item, int limitMs = EVENT_LIMIT_MS);

// A property of the item as text ("" when absent; object paths as text).
std::string trayItemProperty(const TrayItem& item, const std::string& name);
// The menu under the item's "Menu" path, two levels deep.
std::vector<TrayMenuEntry> trayMenu(const TrayItem& item);
// The entry with that label, top level or in a submenu; id -1 when none.
TrayMenuEntry trayMenuEntry(const TrayItem& item, const std::string& label);
// A click on the entry, and the host's notice that its submenu opens.
bool trayMenuClick(const TrayItem& item, int id);
bool trayMenuAboutToShow(const TrayItem& item, int id);
