#include "SystemTray.h"

#include "DesktopEngine.h"
#include "StatusTexts.h"
#include "UtilPath.h"
#include "WxSettingsDialog.h"
#include "WxActivityStatus.h"
#include "WxSyncApp.h"
#include "CloudBrowser.h"
#include "DialogPlacement.h"

#include <libayatana-appindicator/app-indicator.h>

#include <wx/msgdlg.h>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <string>

namespace {

// The session bus connection the process shares, held for the life of the
// program. GLib keeps the shared connection only as long as someone holds
// it: let go after the tray check, it would be torn down just as the tray's
// indicator asks for the same connection, which then got none and never
// showed. Null while the bus cannot be reached (asked again next time).
GDBusConnection* heldSessionBus() {
    static GDBusConnection* bus = nullptr;
    if (bus == nullptr) {
        GError* error = nullptr;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        g_clear_error(&error);
    }
    return bus;
}

bool statusNotifierWatcherRuns() {
    GDBusConnection* bus = heldSessionBus();
    if (bus == nullptr)
        return false;
    GError* error = nullptr;
    bool owned = false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    if (reply != nullptr) {
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        owned = has;
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    return owned;
}

bool xembedTrayRuns() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
        return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    const Atom atom = XInternAtom(x, selection.c_str(), False);
    return XGetSelectionOwner(x, atom) != None;
}

} // namespace

// Xlib's macros with plain names (None, Status, Bool...) would replace
// identifiers of the sources compiled after this one in the same unit.
#undef None
#undef Status
#undef Bool
#undef Success
#undef True
#undef False
#undef Always

TrayKind detectSystemTray() {
    if (statusNotifierWatcherRuns())
        return TrayKind::StatusNotifier;
    if (xembedTrayRuns())
        return TrayKind::XEmbed;
    return TrayKind::Absent;
}

// ---- the tray indicator

WxAppIndicatorTray* gAppIndicatorTray = nullptr;

const char* const WxAppIndicatorTray::INDICATOR_ID = "Orvane";
const char* const WxAppIndicatorTray::ICON_NAME = "syncindicator";
const char* const WxAppIndicatorTray::UNREACHABLE_ICON_NAME = "network-offline-symbolic";
const char* const WxAppIndicatorTray::UNREACHABLE_TITLE = "Server cannot be reached";

namespace {

Orvane::Sync::DesktopEngine* trayEngine() { return wxGetApp().engine(); }

GtkWidget* addItem(GtkWidget* menu, const char* label, GCallback handler, gpointer data = nullptr) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_signal_connect(item, "activate", handler, data);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

} // namespace

void createAppIndicatorTray() {
    if (gAppIndicatorTray != nullptr)
        return;
    // The indicator takes the shared connection; it is live before it asks.
    heldSessionBus();
    gAppIndicatorTray = new WxAppIndicatorTray();
    gAppIndicatorTray->createMenu();
    gAppIndicatorTray->updateMenu();
}

void WxAppIndicatorTray::createMenu() {
    GtkWidget* menu = gtk_menu_new();
    m_openSyncFolder = addItem(menu, "Open Sync Folder", G_CALLBACK(openSyncFolder));
    m_openWebsite = addItem(menu, "Open Website", G_CALLBACK(openServer));
    m_syncNow = addItem(menu, "Sync Now", G_CALLBACK(forcesync));
    m_runManual = addItem(menu, "Start Manual Tasks Now", G_CALLBACK(runOfflineJobs));
    m_fileBrowser = addItem(menu, "File Browser", G_CALLBACK(cloudBrowser));

    GtkWidget* statusMenu = gtk_menu_new();
    GtkWidget* statusItem = gtk_check_menu_item_new_with_label("Status: --");
    gtk_menu_shell_append(GTK_MENU_SHELL(statusMenu), statusItem);
    m_status = addItem(menu, "Status", G_CALLBACK(statusUpdate), statusItem);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(m_status), statusMenu);

    m_showStatus = addItem(menu, "Show Status", G_CALLBACK(showStatus));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    m_settings = addItem(menu, "Settings", G_CALLBACK(settings));
    m_about = addItem(menu, "About", G_CALLBACK(about));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    m_exit = addItem(menu, "Exit", G_CALLBACK(quit));

    // The icon is "syncindicator.png" beside the program.
    const std::string iconFolder = Orvane::Util::getCurrentExePath();
    AppIndicator* indicator = app_indicator_new_with_path(INDICATOR_ID, ICON_NAME,
                                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                          iconFolder.c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_attention_icon_full(indicator, UNREACHABLE_ICON_NAME, UNREACHABLE_TITLE);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    m_indicator = indicator;
    gtk_widget_show_all(menu);
    while (gtk_events_pending())
        gtk_main_iteration();
}

void WxAppIndicatorTray::showServerUnreachable(bool unreachable) {
    if (m_indicator == nullptr || unreachable == m_serverUnreachable)
        return;
    m_serverUnreachable = unreachable;
    app_indicator_set_status(m_indicator,
                             unreachable ? APP_INDICATOR_STATUS_ATTENTION : APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_title(m_indicator, unreachable ? UNREACHABLE_TITLE : nullptr);
}

void WxAppIndicatorTray::updateMenu() {
    const struct {
        GtkWidget* item;
        const char* label;
    } labels[] = {{m_openSyncFolder, "Open Sync Folder"},
                  {m_openWebsite, "Open Website"},
                  {m_syncNow, "Sync Now"},
                  {m_runManual, "Start Manual Tasks Now"},
                  {m_fileBrowser, "File Browser"},
                  {m_status, "Status"},
                  {m_showStatus, "Show Syncing Status"},
                  {m_settings, "Settings"},
                  {m_about, "About"},
                  {m_exit, "Exit"}};
    for (const auto& l : labels)
        gtk_menu_item_set_label(GTK_MENU_ITEM(l.item), l.label);
}

void WxAppIndicatorTray::openSyncFolder(GtkWidget*, gpointer) {
    if (Orvane::Sync::DesktopEngine* engine = trayEngine())
        Orvane::Util::launchDefaultBrowser(engine->getSyncFolder());
}

void WxAppIndicatorTray::openServer(GtkWidget*, gpointer) {
    Orvane::Sync::DesktopEngine* engine = trayEngine();
    if (engine == nullptr)
        return;
    const std::string url = engine->getServerURL();
    if (url.empty()) {
        wxMessageBox("Server settings not setup. Please set it up first.", "Warning", wxOK | wxICON_ERROR);
        return;
    }
    Orvane::Util::launchDefaultBrowser(url);
}

void WxAppIndicatorTray::forcesync(GtkWidget*, gpointer) {
    if (Orvane::Sync::DesktopEngine* engine = trayEngine())
        engine->checkForFSChanges();
}

void WxAppIndicatorTray::runOfflineJobs(GtkWidget*, gpointer) {
    if (Orvane::Sync::DesktopEngine* engine = trayEngine())
        engine->runManual();
}

void WxAppIndicatorTray::cloudBrowser(GtkWidget*, gpointer) {
    WxSyncApp& app = wxGetApp();
    WxSettingsDialog* hub = app.m_settingsDialog.get();
    if (trayEngine() == nullptr || hub == nullptr)
        return;
    // The hub's opener: without a stored server it tells the account is
    // not configured; otherwise it makes the one browser and brings it to
    // the front with the focus (it does not stay above other windows).
    hub->OnCloudBrowser();
}

void WxAppIndicatorTray::statusUpdate(GtkWidget*, gpointer statusItem) {
    Orvane::Sync::DesktopEngine* engine = trayEngine();
    std::string text = trayStatusText(false, 0, 0);
    if (engine != nullptr && engine->isRunning()) {
        Orvane::Sync::FSSyncDBPtr db = engine->syncDB();
        if (db)
            text = trayStatusText(true, db->getTotalFSSize(), db->getTotalFSFiles());
    }
    gtk_menu_item_set_label(GTK_MENU_ITEM(statusItem), text.c_str());
    // The submenu may already be laid out for the previous, shorter text
    // (the first opening is sized for the placeholder): it is measured and
    // placed again so that the new text shows whole.
    GtkWidget* submenu = gtk_widget_get_parent(GTK_WIDGET(statusItem));
    if (submenu != nullptr && GTK_IS_MENU(submenu)) {
        gtk_widget_queue_resize(submenu);
        if (gtk_widget_get_mapped(submenu))
            gtk_menu_reposition(GTK_MENU(submenu));
    }
}

void WxAppIndicatorTray::showStatus(GtkWidget*, gpointer) {
    if (WxActivityStatus* status = wxGetApp().m_activityStatus)
        presentToUser(status);
}

void WxAppIndicatorTray::settings(GtkWidget*, gpointer) {
    if (WxSettingsDialog* hub = wxGetApp().m_settingsDialog.get())
        hub->OnMainDialog();
}

void WxAppIndicatorTray::about(GtkWidget*, gpointer) {
    if (WxSettingsDialog* hub = wxGetApp().m_settingsDialog.get())
        hub->ShowAbout();
}

void WxAppIndicatorTray::quit(GtkWidget*, gpointer) { wxGetApp().requestExit(); }
