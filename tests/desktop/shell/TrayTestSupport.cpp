/*
 * Turns D-Bus calls about a tray item and its menu into plain strings, ids and entry trees that a
 * test can compare. Property reads, menu reads and menu events go through sessionBusCall, which
 * blocks its caller but keeps the event loop turning. A TrayItem comes from ownTrayItem or
 * findRegisteredTrayItem and is then passed to the property and menu functions. The menu functions
 * ask the item for its "Menu" path on each call, so nothing is cached between them. A failed call
 * shows up as an empty text, an empty list or false.
 */
#include "TrayTestSupport.h"

#include "WindowTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

const char* const ITEM_INTERFACE = "org.kde.StatusNotifierItem";
const char* const MENU_INTERFACE = "com.canonical.dbusmenu";

// Strings and object paths come back bare, without the quotes that printing would add; other types
// are printed without type annotations, so a boolean true gives "true".
std::string variantText(GVariant* v) {
    if (v == nullptr)
        return std::string();
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
        return g_variant_get_string(v, nullptr);
    gchar* printed = g_variant_print(v, FALSE);
    std::string text = printed;
    g_free(printed);
    return text;
}

// Expects one dbusmenu node, (id, properties, children), and calls itself for each child, so the
// tree is read to whatever depth the reply holds. A property that is absent or of another type
// leaves the field's default.
TrayMenuEntry readEntry(GVariant* layout) {
    TrayMenuEntry e;
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
    e.id = id;
    GVariant* label = g_variant_lookup_value(properties, "label", G_VARIANT_TYPE_STRING);
    if (label) {
        e.label = g_variant_get_string(label, nullptr);
        g_variant_unref(label);
    }
    GVariant* type = g_variant_lookup_value(properties, "type", G_VARIANT_TYPE_STRING);
    if (type) {
        e.type = g_variant_get_string(type, nullptr);
        g_variant_unref(type);
    }
    GVariant* display = g_variant_lookup_value(properties, "children-display", G_VARIANT_TYPE_STRING);
    if (display) {
        e.hasSubmenu = std::string(g_variant_get_string(display, nullptr)) == "submenu";
        g_variant_unref(display);
    }
    const gsize n = g_variant_n_children(children);
    for (gsize i = 0; i < n; ++i) {
        // Each element of the "av" array is a variant wrapped around the child node, hence two
        // steps to reach it and two references to drop.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        e.children.push_back(readEntry(child));
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return e;
}

std::string menuPath(const TrayItem& item) { return trayItemProperty(item, "Menu"); }

} // namespace

GVariant* sessionBusCall(const std::string& service, const std::string& path, const std::string& interface,
                         const std::string& method, GVariant* parameters, std::string* error) {
    // A value fresh from g_variant_new has a floating reference, which the call would consume.
    // Taking it here keeps the parameters alive until the thread has ended, and frees them even
    // when no connection came about; callers pass a new value and do not free it.
    if (parameters)
        g_variant_ref_sink(parameters);
    std::atomic<bool> done{false};
    GVariant* reply = nullptr;
    std::string failure;
    std::thread caller([&] {
        GError* e = nullptr;
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address ? address : "",
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &e);
        if (bus != nullptr) {
            reply = g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), interface.c_str(), method.c_str(),
                                                parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, EVENT_LIMIT_MS, nullptr,
                                                &e);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (e) {
            failure = e->message;
            g_error_free(e);
        }
        // Set last, once reply and failure have their final values.
        done = true;
    });
    // The call ends by itself (answered, refused or timed out); meanwhile
    // this thread's own item answers.
    pumpUntil([&] { return done.load(); });
    // Needed even when pumpUntil gave up at its limit: the thread writes to this function's
    // locals, so they must outlive it. Reply and failure are read after this point.
    caller.join();
    if (parameters)
        g_variant_unref(parameters);
    // Written on success too, where it clears any text left from an earlier call.
    if (error)
        *error = failure;
    return reply;
}

// Takes the unique name of the process's shared session connection, so it fits an item exported on
// that connection. The unref drops just the reference taken here.
TrayItem ownTrayItem() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    TrayItem item;
    item.service = g_dbus_connection_get_unique_name(bus);
    item.path = "/org/ayatana/NotificationItem/Orvane";
    g_object_unref(bus);
    return item;
}

namespace {

// GIO delivers the signal in the main context of the thread that subscribed, the same thread that
// pumps and reads the counter, so a plain int is enough.
void countAnnouncement(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                       gpointer announcements) {
    ++*static_cast<int*>(announcements);
}

} // namespace

bool findRegisteredTrayItem(int pid, TrayItem& found, int limitMs) {
    // The watcher announces each item that registers: the list is read once
    // now and again after each announcement (and every few seconds, should
    // one come before the subscription took), not in a loop of calls each
    // on a new connection, which on a busy machine keeps the bus and the
    // watcher from answering the program's own registration in time (the
    // indicator library does not ask again once that call failed).
    int announcements = 0;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const guint subscription =
        bus == nullptr ? 0
                       : g_dbus_connection_signal_subscribe(
                             bus, nullptr, "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                             "/StatusNotifierWatcher", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, countAnnouncement,
                             &announcements, nullptr);
    // Differs from the counter's initial 0, so the first pass reads the list at once.
    int seen = -1;
    auto lastRead = std::chrono::steady_clock::now();
    const bool registered = pumpUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            if (announcements == seen && now - lastRead < std::chrono::seconds(3))
                return false;
            // Noted before the call, because sessionBusCall runs the event loop and an
            // announcement may arrive meanwhile. With seen at 1 and the counter raised to 2 during
            // the read, the next pass reads again at once; noting it afterwards would hide that
            // item until the three seconds were up.
            seen = announcements;
            lastRead = now;
            GVariant* reply = sessionBusCall(
                "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"));
            if (reply == nullptr)
                return false;
            GVariant* boxed = nullptr;
            g_variant_get(reply, "(v)", &boxed);
            std::vector<std::string> entries;
            GVariantIter iter;
            g_variant_iter_init(&iter, boxed);
            const gchar* entry = nullptr;
            // "&s" lends a pointer into boxed, so each text is copied before boxed is released.
            while (g_variant_iter_next(&iter, "&s", &entry))
                entries.push_back(entry);
            g_variant_unref(boxed);
            g_variant_unref(reply);
            for (const std::string& e : entries) {
                TrayItem item;
                // An entry may be a bus name with or without a path: ":1.42/org/x" gives service
                // ":1.42" and path "/org/x", while ":1.42" alone gets "/StatusNotifierItem".
                const auto slash = e.find('/');
                item.service = slash == std::string::npos ? e : e.substr(0, slash);
                item.path = slash == std::string::npos ? "/StatusNotifierItem" : e.substr(slash);
                GVariant* owner = sessionBusCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                 g_variant_new("(s)", item.service.c_str()));
                // The name may have left the bus since the list was read; such an entry is passed
                // over and the search goes on.
                if (owner == nullptr)
                    continue;
                guint32 ownerPid = 0;
                g_variant_get(owner, "(u)", &ownerPid);
                g_variant_unref(owner);
                if (static_cast<int>(ownerPid) != pid)
                    continue;
                // Some watchers keep the bus name only: the item then sits
                // at the indicator library's path.
                if (trayItemProperty(item, "Id").empty())
                    item.path = "/org/ayatana/NotificationItem/Orvane";
                // Assigned on a match alone, so the caller's item is unchanged when the search
                // fails.
                found = item;
                return true;
            }
            return false;
        },
        limitMs);
    // The subscription holds the address of the local counter and must end before this function
    // returns.
    if (subscription != 0)
        g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (bus != nullptr)
        g_object_unref(bus);
    return registered;
}

// The Get reply wraps the value in a variant inside a tuple, so (<'abc'>,) gives "abc". An empty
// result does not tell a failed call from a property that is empty.
std::string trayItemProperty(const TrayItem& item, const std::string& name) {
    GVariant* reply = sessionBusCall(item.service, item.path, "org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", ITEM_INTERFACE, name.c_str()));
    if (reply == nullptr)
        return std::string();
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const std::string text = variantText(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

std::vector<TrayMenuEntry> trayMenu(const TrayItem& item) {
    const char* const noProperties[] = {nullptr};
    // Asks from parent 0, the root, with depth -1 for all levels and an empty name list, which in
    // dbusmenu means every property.
    GVariant* reply = sessionBusCall(item.service, menuPath(item), MENU_INTERFACE, "GetLayout",
                                     g_variant_new("(ii^as)", 0, -1, noProperties));
    if (reply == nullptr)
        return {};
    guint32 revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    TrayMenuEntry root = readEntry(layout);
    g_variant_unref(layout);
    g_variant_unref(reply);
    // The root is just the container, so its children are the top-level entries.
    return root.children;
}

// Fetches the menu anew and returns a copy of the first match. Each top-level entry is checked
// before its own children, so a label inside the first submenu wins over the same label on a later
// top-level entry. Deeper levels are not searched.
TrayMenuEntry trayMenuEntry(const TrayItem& item, const std::string& label) {
    for (const TrayMenuEntry& e : trayMenu(item)) {
        if (e.label == label)
            return e;
        for (const TrayMenuEntry& c : e.children)
            if (c.label == label)
                return c;
    }
    TrayMenuEntry none;
    none.id = -1;
    return none;
}

// True means that the Event call was answered, not that the entry's action has finished; a test
// waits for the effect itself.
bool trayMenuClick(const TrayItem& item, int id) {
    GVariant* reply = sessionBusCall(item.service, menuPath(item), MENU_INTERFACE, "Event",
                                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

// The answer's own content is dropped: the result tells whether the call was answered, not whether
// the menu reported a change.
bool trayMenuAboutToShow(const TrayItem& item, int id) {
    GVariant* reply = sessionBusCall(item.service, menuPath(item), MENU_INTERFACE, "AboutToShow",
                                     g_variant_new("(i)", id));
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}
