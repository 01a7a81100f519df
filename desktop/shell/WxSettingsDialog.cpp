#include "WxSettingsDialog.h"

#include "Branding.h"
#include "BusyNotice.h"
#include "ConflictPaths.h"
#include "DesktopEngine.h"
#include "DesktopLogs.h"
#include "FSActivity.h"
#include "HubEvents.h"
#include "HubWindows.h"
#include "SystemTray.h"
#include "UiPostEvent.h"
#include "WindowText.h"
#include "WxActivityStatus.h"
#include "WxMainDialog.h"
#include "WxResolveConflictDialog.h"
#include "WxSyncApp.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <memory>

#include <wx/msgdlg.h>

namespace {

// Progress state, for a main window created while a line runs. Touched on
// the window thread only. Texts are UTF-8.
std::string gcurrent_progress;
int gprogress_max = 0;
std::string gcurrent_rt;
int grt_max = 0;

using Orvane::Sync::syncLog;

} // namespace

wxBEGIN_EVENT_TABLE(WxSettingsDialog, wxDialog)
    EVT_BUTTON(5006, WxSettingsDialog::OnExitButton)
    EVT_CLOSE(WxSettingsDialog::OnCloseWindow)
    EVT_TIMER(wxID_ANY, WxSettingsDialog::OnTimer)
wxEND_EVENT_TABLE()

WxSettingsDialog::WxSettingsDialog(const wxString& title, bool)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(480, 360),
               wxDEFAULT_DIALOG_STYLE | wxDIALOG_NO_PARENT | wxMINIMIZE_BOX) {
    // The login form (WxSettingsDialogLogin.cpp).
    buildLoginForm();
    standAsApplicationWindow(this);
    m_timer = new wxTimer(this, wxID_ANY);
    m_timer->StartOnce(500);
    // The tray indicator, once per process; its menu is live from here on.
    createAppIndicatorTray();
    bindEngineEvents();
}

WxSettingsDialog::~WxSettingsDialog() {
    {
        // No engine thread queues on this window from here on.
        std::lock_guard<std::mutex> lock(hubPostingMutex());
        if (WxSyncApp* app = WxSyncApp::instance()) {
            if (app->m_settingsDialog.get() == this)
                app->m_settingsDialog = nullptr;
        }
    }
    destroyPropertiesDialog();
    if (m_timer) {
        m_timer->Stop();
        delete m_timer;
        m_timer = nullptr;
    }
}

void WxSettingsDialog::bindEngineEvents() {
    Bind(HUB_CREATE_PROGRESS_DIALOG, &WxSettingsDialog::OnCreateProgessDialog, this);
    Bind(HUB_UPDATE_PROGRESS_DIALOG, &WxSettingsDialog::OnUpdateProgessDialog, this);
    Bind(HUB_CLOSE_PROGRESS_DIALOG, &WxSettingsDialog::OnCloseProgessDialog, this);
    Bind(HUB_PULSE_PROGRESS_DIALOG, &WxSettingsDialog::OnPulseProgessDialog, this);
    Bind(HUB_START_RT, &WxSettingsDialog::OnStartRT, this);
    Bind(HUB_UPDATE_RT, &WxSettingsDialog::OnUpdateRT, this);
    Bind(HUB_PULSE_RT, &WxSettingsDialog::OnPulseRT, this);
    Bind(HUB_STOP_RT, &WxSettingsDialog::OnStopRT, this);
    Bind(HUB_START_TRANSIT, &WxSettingsDialog::OnStartTransit, this);
    Bind(HUB_STOP_TRANSIT, &WxSettingsDialog::OnStopTransit, this);
    Bind(HUB_SETTINGS_CHANGED, &WxSettingsDialog::OnSettingsChanged, this);
    Bind(HUB_REFRESH_STATS, &WxSettingsDialog::OnRefreshStats, this);
    Bind(HUB_SHOW_NOTIFICATION, &WxSettingsDialog::OnShowNotification, this);
    Bind(HUB_COPY_CLIPBOARD, &WxSettingsDialog::OnCopyToClipboard, this);
    Bind(HUB_DEL_CONFIRM, &WxSettingsDialog::OnDeleteConfirmation, this);
    Bind(HUB_SHOW_2FA_DIALOG, &WxSettingsDialog::OnShow2FADialog, this);
    Bind(HUB_SHOW_AUTHCODE_TIMEOUT_DIALOG, &WxSettingsDialog::OnShowAuthCodeTimeoutDialog, this);
    Bind(HUB_SHOW_FILEBROWSER, &WxSettingsDialog::OnShowFileBrowser, this);
    Bind(HUB_RESOLVE_CONFLICT_DIALOG, &WxSettingsDialog::OnResolveConflictDialog, this);
    Bind(HUB_SHOW_QUICKSHARE_DIALOG, &WxSettingsDialog::OnQuickShareDialog, this);
    Bind(HUB_SHOW_SHARING_ADVANCED_DIALOG, &WxSettingsDialog::OnAdvancedSharingDialog, this);
    Bind(HUB_SHOW_MAIN_DIALOG, &WxSettingsDialog::OnShowMainDialog, this);
    Bind(HUB_SHOW_CVPROPERTIES_DIALOG, &WxSettingsDialog::OnShowCVPropertiesDialog, this);
    Bind(HUB_HANDLE_SSO_COOKIE, &WxSettingsDialog::OnSSOLogin, this);
    Bind(HUB_SHOW_NOTIFICATION_RECENTLOGSWINDOW, &WxSettingsDialog::OnShowNotificationInRecentLogsWindow, this);
}

// ---- window life

void WxSettingsDialog::OnExitButton(wxCommandEvent&) {
    m_timer->Stop();
    if (m_inPropertiesRun) {
        m_destroyAfterPropertiesRun = true;
        return;
    }
    Destroy();
}

void WxSettingsDialog::OnCloseWindow(wxCloseEvent&) {
    if (!WxSyncApp::exiting()) {
        // The hub stays; only the window goes out of sight.
        Hide();
        return;
    }
    m_timer->Stop();
    if (endConflictRunsFirst())
        return;
    if (m_signInNotice) {
        // A sign-in's request runs under its busy notice from one of this
        // window's handlers: it is cancelled, and the sign-in destroys this
        // window when it has returned.
        m_destroyAfterSignIn = true;
        m_signInNotice->cancel();
        return;
    }
    if (m_modalDialog) {
        // The device-code dialog runs from this window's sign-in: it ends
        // as cancelled, and the sign-in destroys it and then this window.
        m_destroyAfterDeviceCodeRun = true;
        if (m_modalDialog->IsModal())
            m_modalDialog->EndModal(wxID_CANCEL);
        return;
    }
    if (m_inPropertiesRun) {
        // A properties window is being built by one of this window's
        // handlers: the handler destroys this window when it has returned.
        m_destroyAfterPropertiesRun = true;
        return;
    }
    Destroy();
}

void WxSettingsDialog::OnTimer(wxTimerEvent&) {
    if (WxSyncApp::exiting())
        return;
    RunTimer();
    refreshServerState();
    m_timer->StartOnce(500);
}

void WxSettingsDialog::refreshServerState() {
    Orvane::Sync::DesktopEngine* engine = wxGetApp().engine();
    const bool unreachable = engine != nullptr && engine->serverUnreachable();
    // The tray outlives this window: it is told whatever this window last
    // told it.
    if (gAppIndicatorTray)
        gAppIndicatorTray->showServerUnreachable(unreachable);
    if (unreachable == m_serverUnreachable)
        return;
    m_serverUnreachable = unreachable;
    if (WxMainDialog* main = wxGetApp().m_mainDialog)
        main->refreshStats();
}

void WxSettingsDialog::RunTimer() {
    if (WxActivityStatus* status = wxGetApp().m_activityStatus)
        status->runTimer();
}

void WxSettingsDialog::OnInitProgress(int& rtMax, int& progressMax, std::string& rtText, std::string& progressText) {
    rtMax = grt_max;
    progressMax = gprogress_max;
    rtText = gcurrent_rt;
    progressText = gcurrent_progress;
}

// ---- progress, scan and transfer

void WxSettingsDialog::OnCreateProgessDialog(wxThreadEvent& event) {
    const std::string text = textOf(event);
    gcurrent_progress = text;
    gprogress_max = event.GetInt();
    WxSyncApp& app = wxGetApp();
    if (app.m_activityStatus)
        app.m_activityStatus->initOfflineJob(event.GetString(), event.GetInt());
    if (app.m_mainDialog)
        app.m_mainDialog->startProgress(text, event.GetInt());
}

void WxSettingsDialog::OnUpdateProgessDialog(wxThreadEvent& event) {
    WxSyncApp& app = wxGetApp();
    if (app.m_activityStatus)
        app.m_activityStatus->updateOfflineJob(event.GetString(), event.GetInt());
    if (app.m_mainDialog)
        app.m_mainDialog->updateProgress(textOf(event), event.GetInt());
}

void WxSettingsDialog::OnPulseProgessDialog(wxThreadEvent& event) {
    WxSyncApp& app = wxGetApp();
    if (app.m_activityStatus)
        app.m_activityStatus->pulseOfflineJob(event.GetString());
    if (app.m_mainDialog)
        app.m_mainDialog->pulseProgress(textOf(event));
}

void WxSettingsDialog::OnCloseProgessDialog(wxThreadEvent&) {
    gprogress_max = 0;
    gcurrent_progress.clear();
    WxSyncApp& app = wxGetApp();
    if (app.m_activityStatus)
        app.m_activityStatus->closeOfflineJob();
    if (app.m_mainDialog)
        app.m_mainDialog->stopProgress();
}

void WxSettingsDialog::OnStartRT(wxThreadEvent& event) {
    gcurrent_rt = textOf(event);
    grt_max = event.GetInt();
    if (WxMainDialog* main = wxGetApp().m_mainDialog)
        main->startRT(gcurrent_rt, grt_max);
}

void WxSettingsDialog::OnUpdateRT(wxThreadEvent& event) {
    if (WxMainDialog* main = wxGetApp().m_mainDialog)
        main->updateRT(textOf(event), event.GetInt());
}

void WxSettingsDialog::OnPulseRT(wxThreadEvent& event) {
    if (WxMainDialog* main = wxGetApp().m_mainDialog)
        main->pulseRT(textOf(event));
}

void WxSettingsDialog::OnStopRT(wxThreadEvent&) {
    gcurrent_rt.clear();
    grt_max = 0;
    if (WxMainDialog* main = wxGetApp().m_mainDialog)
        main->stopRT();
}

void WxSettingsDialog::OnStartTransit(wxThreadEvent& event) {
    if (WxMainDialog* main = wxGetApp().m_mainDialog)
        main->startTransit(textOf(event), event.GetInt());
}

void WxSettingsDialog::OnStopTransit(wxThreadEvent& event) {
    if (WxMainDialog* main = wxGetApp().m_mainDialog)
        main->stopTransit(textOf(event), event.GetInt());
}

void WxSettingsDialog::OnRefreshStats(wxThreadEvent&) {
    if (WxMainDialog* main = wxGetApp().m_mainDialog)
        main->refreshStats();
}

void WxSettingsDialog::OnSettingsChanged(wxThreadEvent&) {
    if (WxMainDialog* main = wxGetApp().m_mainDialog)
        main->OnSettingsChanged();
}

// ---- window openers

void WxSettingsDialog::SelectNotebookPage(int page) {
    if (WxMainDialog* main = wxGetApp().m_mainDialog)
        main->SelectNotebookPage(page);
}

void WxSettingsDialog::OnMainDialog() {
    WxSyncApp& app = wxGetApp();
    Orvane::Sync::DesktopEngine* engine = app.engine();
    if (engine && engine->getServerURL().empty()) {
        // No account yet: the login window instead, its form refilled.
        UpdateControls();
        presentToUser(this);
        return;
    }
    if (!app.m_mainDialog) {
        app.m_mainDialog = new WxMainDialog(wxID_ANY, wxGetTranslation("Settings"), wxDefaultPosition, wxDefaultSize,
                                            wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX |
                                                wxMAXIMIZE_BOX | wxDIALOG_NO_PARENT);
        standAsApplicationWindow(app.m_mainDialog);
    }
    presentToUser(app.m_mainDialog);
}

void WxSettingsDialog::OnShowMainDialog(wxThreadEvent&) {
    OnMainDialog();
    SelectNotebookPage(0);
}

void WxSettingsDialog::OnResolveConflictDialog(wxThreadEvent& event) {
    const std::string requested = textOf(event);
    WxSyncApp& app = wxGetApp();
    Orvane::Sync::DesktopEngine* engine = app.engine();
    const std::string syncFolder = engine ? engine->getSyncFolder() : std::string();
    // The dialog deletes and moves files by name in the file's folder: only
    // a file of the sync folder is taken.
    std::string path;
    if (!Orvane::Sync::conflictPathInSyncFolder(requested, syncFolder, path)) {
        syncLog().error("OnResolveConflictDialog path is not in the sync folder, dropped: " + requested);
        return;
    }
    auto conflict = std::make_shared<Orvane::Sync::FSActivity>(
        Orvane::Sync::FSActivity::LEVEL_NORMAL, Orvane::Sync::FSActivity::TYPE_CONFLICT, "Conflict", path, "");
    auto* dialog = new WxResolveConflictDialog(this, conflict, false, 30000, wxGetTranslation("Resolve Sync Conflict"),
                                               wxDefaultPosition, wxSize(400, 300),
                                               wxDEFAULT_DIALOG_STYLE | wxTAB_TRAVERSAL);
    m_conflictRuns.push_back(dialog);
    dialog->ShowModal();
    m_conflictRuns.erase(std::find(m_conflictRuns.begin(), m_conflictRuns.end(), dialog));
    dialog->Destroy();
    // Asked to go while the dialog ran: now that the last run has
    // returned, the close goes on (and waits for a properties run, if any).
    if (m_closeAfterConflictRuns && m_conflictRuns.empty())
        Close(true);
}

bool WxSettingsDialog::endConflictRunsFirst() {
    if (m_conflictRuns.empty())
        return false;
    m_closeAfterConflictRuns = true;
    for (WxResolveConflictDialog* dialog : m_conflictRuns)
        if (dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
    return true;
}

void WxSettingsDialog::OnCloudBrowser() {
    WxSyncApp& app = wxGetApp();
    Orvane::Sync::DesktopEngine* engine = app.engine();
    if (engine && engine->getServerURL().empty()) {
        wxMessageBox(app.getTranslation("Account not configured"), "ERROR", wxOK);
        return;
    }
    if (app.m_cloudBrowser) {
        presentToUser(app.m_cloudBrowser);
        return;
    }
    // One browser at a time: while one is being made (its sign-in may wait
    // on a box, whose loop serves the tray), a second request makes none.
    if (app.m_cloudBrowserOpening || app.m_exiting)
        return;
    app.m_cloudBrowserOpening = true;
    Orvane::Sync::CloudBrowser* browser = new Orvane::Sync::CloudBrowser();
    app.m_cloudBrowserOpening = false;
    // A browser that could not sign in has nothing to show: its box said
    // why, and the next request tries again. One made while the program
    // began to exit is not shown either. Nothing of the hub is used below:
    // an exit during the sign-in may have destroyed it meanwhile.
    if (app.m_exiting || !browser->signedIn()) {
        browser->Destroy();
        return;
    }
    app.m_cloudBrowser = browser;
    presentToUser(browser);
}

void WxSettingsDialog::OnShowFileBrowser(wxThreadEvent&) { OnCloudBrowser(); }

void WxSettingsDialog::OnQuickShareDialog(wxThreadEvent& event) {
    const std::string name = "OnQuickShareDialog";
    syncLog().information(name);
    WxSyncApp& app = wxGetApp();
    if (!app.m_quickShareDialog) {
        syncLog().error(name + "Quickshare dialog not initialized");
        return;
    }
    m_sharedItemIsFolder = event.GetInt() != 0;
    const std::string path = textOf(event);
    if (path.empty()) {
        syncLog().error(name + "Orvane path empty");
        return;
    }
    syncLog().debug(name + "Sharing for path: " + path);
    app.MoveDialogsToBackground();
    const RecordList settings = app.engine() ? app.engine()->getSettings() : RecordList();
    app.m_quickShareDialog->Show(path, settings, "Tessary", std::vector<Poco::Net::HTTPCookie>());
}

void WxSettingsDialog::OnAdvancedSharingDialog(wxThreadEvent& event) {
    const std::string name = "OnAdvancedSharingDialog";
    syncLog().information(name);
    WxSyncApp& app = wxGetApp();
    if (app.m_advancedShareDialog)
        app.m_advancedShareDialog->Show(event, m_sharedItemIsFolder);
    else
        syncLog().error(name + "Advanced Share dialog not initialized");
}

void WxSettingsDialog::OnShowCVPropertiesDialog(wxThreadEvent& event) {
    const std::string name = "OnShowCVPropertiesDialog";
    const std::string path = textOf(event);
    if (path.empty()) {
        syncLog().error(name + " Server path empty");
        return;
    }
    syncLog().debug(name + "Properties for path: " + path);
    if (m_inPropertiesRun || m_modalRuns.anyOpen()) {
        // The window is being built further down the stack, or a dialog
        // runs modally (perhaps one of the held window's own): the held
        // window must not be destroyed under it. The newest path is served
        // once that has returned.
        servePropertiesLater(path);
        return;
    }
    runPropertiesDialog(path);
}

void WxSettingsDialog::servePropertiesLater(const std::string& path) {
    if (m_pendingPropertiesPath.empty() && !m_inPropertiesRun)
        Bind(wxEVT_IDLE, &WxSettingsDialog::OnIdleServeProperties, this);
    m_pendingPropertiesPath = path;
}

void WxSettingsDialog::OnIdleServeProperties(wxIdleEvent& event) {
    event.Skip();
    if (m_inPropertiesRun || m_modalRuns.anyOpen())
        return;
    Unbind(wxEVT_IDLE, &WxSettingsDialog::OnIdleServeProperties, this);
    std::string path;
    path.swap(m_pendingPropertiesPath);
    if (!path.empty())
        runPropertiesDialog(path);
}

// The properties window runs beside the program's other windows (it is
// modal for nothing): a share window or the main window opened after it
// stays usable.
void WxSettingsDialog::runPropertiesDialog(const std::string& path) {
    m_inPropertiesRun = true;
    std::string next = path;
    while (!next.empty() && !m_destroyAfterPropertiesRun) {
        destroyPropertiesDialog();
        m_pendingPropertiesPath.clear();
        WxSyncApp& app = wxGetApp();
        const RecordList settings = app.engine() ? app.engine()->getSettings() : RecordList();
        m_propertiesDialog = new PropertiesDialog(next, settings, Orvane::Sync::Custom::gProductName,
                                                  std::vector<Poco::Net::HTTPCookie>());
        m_propertiesDialog->Display();
        // A request that came while the dialog was being filled replaces it
        // at once.
        next.swap(m_pendingPropertiesPath);
        m_pendingPropertiesPath.clear();
    }
    m_inPropertiesRun = false;
    if (m_destroyAfterPropertiesRun) {
        Destroy();
        return;
    }
    if (m_propertiesDialog)
        presentUnparented(m_propertiesDialog);
}

void WxSettingsDialog::destroyPropertiesDialog() {
    if (m_propertiesDialog) {
        // Out of sight at once; the toolkit deletes it at its next idle time.
        m_propertiesDialog->Hide();
        m_propertiesDialog->Destroy();
        m_propertiesDialog = nullptr;
    }
}
