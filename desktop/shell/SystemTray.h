// Whether the desktop session can show a tray indicator: a StatusNotifier
// watcher on the session bus, or an XEmbed system tray on the X screen.
#pragma once

enum class TrayKind { Absent, StatusNotifier, XEmbed };

// Asks the session bus and the display; needs GTK initialised.
TrayKind detectSystemTray();
