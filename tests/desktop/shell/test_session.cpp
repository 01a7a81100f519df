// The test desktop session itself: its display, notification daemon, tray
// host and the recorder of notifications.
#include "SystemTray.h"
#include "WindowTestSupport.h"
#include "common/TextFiles.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libnotify/notify.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gdk/gdk.h>

namespace {

using testfiles::readText;

// Asks the notification service on the session bus who it is and returns the first of the four
// strings in its answer. Without a bus, or when the call fails or gets no answer within 10
// seconds, the result is "", so the caller's comparison reports the problem.
std::string notificationServerName() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return "";
    }
    std::string name;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                  "org.freedesktop.Notifications", "GetServerInformation", nullptr,
                                                  G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                  &error);
    if (reply) {
        const gchar* server = nullptr;
        // The "&s" format lends a pointer into the reply instead of a copy, so the text has to go
        // into name before the reply is released.
        g_variant_get(reply, "(&s&s&s&s)", &server, nullptr, nullptr, nullptr);
        name = server ? server : "";
        g_variant_unref(reply);
    }
    // Does nothing when error is still null, so the answered and the failed call share this
    // clean-up.
    g_clear_error(&error);
    g_object_unref(bus);
    return name;
}

TEST(DesktopSession, HasItsDisplayNotificationDaemonAndTrayHost) {
    ASSERT_FALSE(envValue("DESKTOP_SESSION_DIR").empty()) << "window tests run inside tests/desktop/desktop-session.sh";
    EXPECT_EQ(envValue("DESKTOP_SESSION_DIR") + "/home", envValue("HOME"));
    EXPECT_EQ(envValue("DESKTOP_SESSION_DIR") + "/tmp", envValue("TMPDIR"));
    GdkDisplay* display = gdk_display_get_default();
    ASSERT_NE(nullptr, display);
    EXPECT_EQ(envValue("DISPLAY"), gdk_display_get_name(display));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display need not have a primary monitor; its first one is measured then.
    if (monitor == nullptr)
        monitor = gdk_display_get_monitor(display, 0);
    ASSERT_NE(nullptr, monitor);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    EXPECT_EQ(1280, geometry.width);
    EXPECT_EQ(1024, geometry.height);

    EXPECT_EQ("dunst", notificationServerName());

    const std::string tray = envValue("DESKTOP_SESSION_TRAY");
    // The session script says which kind of tray host it started, and detection has to come to the
    // same result.
    if (tray == "sni") {
        EXPECT_EQ(TrayKind::StatusNotifier, detectSystemTray());
    } else if (tray == "xembed") {
        // trayer takes the tray selection a moment after it starts.
        EXPECT_TRUE(pumpUntil([] { return detectSystemTray() == TrayKind::XEmbed; }));
    } else {
        // Any value other than the two above must be exactly "none", so an unset or misspelt
        // variable fails here.
        EXPECT_EQ("none", tray);
        EXPECT_EQ(TrayKind::Absent, detectSystemTray());
    }
}

TEST(DesktopSession, NotificationShowsInTheRecorderWithSummaryAndBody) {
    const std::string log = envValue("DESKTOP_SESSION_NOTIFY_LOG");
    ASSERT_FALSE(log.empty());
    ASSERT_TRUE(notify_init("tessary"));
    NotifyNotification* notice = notify_notification_new("Sync notice", "3 files were uploaded", nullptr);
    GError* error = nullptr;
    EXPECT_TRUE(notify_notification_show(notice, &error)) << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(notice);
    notify_uninit();
    // The record may reach the log after the show call has returned, so the test polls for the
    // summary before it looks at the other fields.
    EXPECT_TRUE(pumpUntil([&] { return readText(log).find("\"summary\": \"Sync notice\"") != std::string::npos; }));
    const std::string recorded = readText(log);
    EXPECT_NE(std::string::npos, recorded.find("\"app\": \"tessary\"")) << recorded;
    EXPECT_NE(std::string::npos, recorded.find("\"body\": \"3 files were uploaded\"")) << recorded;
}

} // namespace
