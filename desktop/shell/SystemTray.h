// The program's presence in the desktop's notification area: whether the
// session can show a tray indicator at all, and the one indicator with its
// menu.
#pragma once

#include <gtk/gtk.h>

enum class TrayKind { Absent, StatusNotifier, XEmbed };

// Asks the session bus and the display; needs GTK initialised.
TrayKind detectSystemTray();

// The tray indicator (ayatana-appindicator) with its GTK menu: open the sync
// folder, the server's web site and the remote file browser, sync now, run
// the manual offline jobs, the totals of the synced files, the "Sync Status"
// window, the main window, the About box and Exit. Labels are not
// translated. Created once, by the hub window, and never destroyed; every
// handler runs on the window thread and does nothing that needs the engine
// while there is none.
class WxAppIndicatorTray {
public:
    // The indicator's identifier and icon name (the icon is the picture of
    // that name beside the program).
    static const char* const INDICATOR_ID;
    static const char* const ICON_NAME;
    // While the server cannot be reached the indicator asks for attention:
    // it shows this icon of the desktop's icon theme, and this title.
    static const char* const UNREACHABLE_ICON_NAME;
    static const char* const UNREACHABLE_TITLE;

    // Builds the menu and the indicator.
    void createMenu();
    // Sets the ten entry labels again.
    void updateMenu();
    // Shows whether the server can be reached (the indicator's status,
    // icon and title); nothing when that is already shown.
    void showServerUnreachable(bool unreachable);
    bool serverUnreachableShown() const { return m_serverUnreachable; }

    static void openSyncFolder(GtkWidget*, gpointer);
    static void openServer(GtkWidget*, gpointer);
    static void forcesync(GtkWidget*, gpointer);
    static void runOfflineJobs(GtkWidget*, gpointer);
    static void cloudBrowser(GtkWidget*, gpointer);
    // Relabels the status item (the user data) with the totals.
    static void statusUpdate(GtkWidget*, gpointer statusItem);
    static void showStatus(GtkWidget*, gpointer);
    static void settings(GtkWidget*, gpointer);
    static void about(GtkWidget*, gpointer);
    static void quit(GtkWidget*, gpointer);

    GtkWidget* m_openSyncFolder = nullptr;
    GtkWidget* m_openWebsite = nullptr;
    GtkWidget* m_syncNow = nullptr;
    GtkWidget* m_runManual = nullptr;
    GtkWidget* m_fileBrowser = nullptr;
    GtkWidget* m_status = nullptr;
    GtkWidget* m_showStatus = nullptr;
    GtkWidget* m_settings = nullptr;
    GtkWidget* m_about = nullptr;
    GtkWidget* m_exit = nullptr;

private:
    struct _AppIndicator* m_indicator = nullptr;
    bool m_serverUnreachable = false;
};

// The process's tray indicator; null until the hub window made it.
extern WxAppIndicatorTray* gAppIndicatorTray;

// Makes the tray indicator when the process has none yet.
void createAppIndicatorTray();
