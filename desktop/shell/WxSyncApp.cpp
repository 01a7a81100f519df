#include "WxSyncApp.h"

#include "Branding.h"
#include "BrowserStore.h"
#include "BusyNotice.h"
#include "CVConnector.h"
#include "CVDefs.h"
#include "DataFolders.h"
#include "ActivityLog.h"
#include "DesktopLogs.h"
#include "DesktopNotices.h"
#include "DesktopTranslations.h"
#include "FSAppRunner.h"
#include "FSEvents.h"
#include "FSWebEditWorker.h"
#include "FSWebServerWorker.h"
#include "WebEditPrompt.h"
#include "ProcessCheck.h"
#include "SettingsFileAside.h"
#include "RunnerDesktopEngine.h"
#include "HubWindows.h"
#include "SystemTray.h"
#include "UtilPath.h"
#include "WxActivityStatus.h"
#include "WxSettingsDialog.h"

#include <Poco/Logger.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>

#include <csignal>
#include <cstring>

wxBEGIN_EVENT_TABLE(WxSyncApp, wxApp)
    EVT_END_SESSION(WxSyncApp::OnAppEndSession)
wxEND_EVENT_TABLE()

namespace {

using Orvane::Sync::desktopLog;

std::atomic<WxSyncApp*> s_instance{nullptr};

// Runs on the window thread, from the toolkit's main loop: the signal
// itself only wakes the loop.
gboolean onSessionEndSignal(gpointer) {
    if (WxSyncApp* app = WxSyncApp::instance()) {
        wxCloseEvent event(wxEVT_END_SESSION);
        app->OnAppEndSession(event);
    }
    return G_SOURCE_CONTINUE;
}

void bringToFront(wxTopLevelWindow* window) {
    window->SetFocus();
    window->Raise();
    window->Show();
}

} // namespace

void postEventDelegateHandler(int type, std::string text, int value) {
    Orvane::Sync::uiPostEvent(static_cast<Orvane::Sync::uiEventType>(type), text, value, false);
}

void setupSignalHandler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGPIPE, &action, nullptr);
}

void showStartupMessage(const StartupMessage& message) {
    const long icon = message.icon == StartupMessage::Icon::Error ? wxICON_ERROR : wxICON_WARNING;
    wxMessageBox(wxString::FromUTF8(message.text), wxString::FromUTF8(message.caption), wxOK | icon);
}

WxSyncApp::WxSyncApp() {
    s_instance.store(this);
    MainWindowHost::setInstance(this);
}

WxSyncApp::~WxSyncApp() {
    WxSyncApp* self = this;
    if (s_instance.compare_exchange_strong(self, nullptr))
        MainWindowHost::setInstance(nullptr);
}

WxSyncApp* WxSyncApp::instance() { return s_instance.load(); }

wxString WxSyncApp::translate(const std::string& key) { return wxString::FromUTF8(desktopTranslate(key)); }

bool WxSyncApp::exiting() {
    WxSyncApp* app = instance();
    return app != nullptr && app->m_exiting.load();
}

wxDialog* WxSyncApp::accountWindow() const { return m_settingsDialog.get(); }

void WxSyncApp::updateAccountWindow() {
    if (WxSettingsDialog* hub = m_settingsDialog.get())
        hub->UpdateControls();
}

void WxSyncApp::initProgress(int& rtMax, int& progressMax, std::string& rtText, std::string& progressText) {
    if (WxSettingsDialog* hub = m_settingsDialog.get())
        hub->OnInitProgress(rtMax, progressMax, rtText, progressText);
}

void WxSyncApp::openCloudBrowser() {
    if (WxSettingsDialog* hub = m_settingsDialog.get())
        hub->OnCloudBrowser();
}

void WxSyncApp::clearMembers() {
    m_exiting = false;
    m_startUpFailed = false;
    m_settingsDialog = nullptr;
    m_appRunner = nullptr;
    m_engine = nullptr;
    m_webServerWorker = nullptr;
    m_webEditWorker = nullptr;
    m_activityStatus = nullptr;
    m_mainDialog = nullptr;
    m_advancedShareDialog = nullptr;
    m_quickShareDialog = nullptr;
    m_sharingController = nullptr;
    m_cloudBrowser = nullptr;
    m_sessionTimeoutDialog = nullptr;
    m_uninstall = false;
    m_updateAvailable = false;
}

void WxSyncApp::showStartupBox(StartupFailure failure) {
    showStartupBox(startupMessage(failure, Orvane::Sync::Custom::gProductName));
}

void WxSyncApp::showStartupBox(const StartupMessage& message) {
    m_startUpFailed = true;
    showStartupMessage(message);
}

bool WxSyncApp::OnInit() {
    clearMembers();
    if (!wxApp::OnInit())
        return false;

    if (detectSystemTray() == TrayKind::Absent) {
        showStartupBox(StartupFailure::NoSystemTray);
        return false;
    }
    if (m_uninstall)
        return false;

    // From here on the end of the session leaves the event loop (or, before
    // the loop runs, ends it as soon as it starts), so that OnExit stops
    // the workers.
    watchSessionEndSignals();

    m_resourceFolder = Orvane::Util::setWorkingDirectoryToExePath();

    Branding branding = builtInBranding();
    applyBrandingFile(BRANDING_FILE, branding);
    installBranding(branding);

    setupSignalHandler();
    // Notices carry the product's name as their application's name.
    notify_init(Orvane::Sync::Custom::gProductName.c_str());

    // A settings file that cannot be read is set aside (here or later by
    // the engine); the user is told on the window thread.
    Orvane::Sync::setSettingsFileSetAsideListener([](const Orvane::Sync::SettingsFileSetAside& event) {
        WxSyncApp* app = WxSyncApp::instance();
        if (app == nullptr)
            return;
        const std::string text = settingsSetAsideNotice(event.path, event.badCopy);
        const std::string path = event.badCopy;
        app->CallAfter([app, text, path] { app->reportProblem(text, path); });
    });

    try {
        m_paths = defaultStartupPaths(Orvane::Util::getUserHomePath(), branding);
        Orvane::Data::VariantRow row;
        prepareSettingsFile(m_paths.settingsFile, row);
        takeStartupSettings(row, m_paths, m_settings);
    } catch (const std::exception& e) {
        desktopLog().error(std::string("Start-up settings: ") + e.what());
        showStartupBox(StartupFailure::SettingsFile);
        return false;
    } catch (...) {
        showStartupBox(StartupFailure::SettingsFile);
        return false;
    }

    // Missing TLS files do not stop the start (an http server needs none;
    // the sign-in to an https server names them); files that are there but
    // cannot be loaded do, and the box names them and their folder.
    try {
        Cirvault::CVConnector::initSSL(m_settings.sslLevel, m_settings.sslVerify);
    } catch (const std::exception& e) {
        desktopLog().error(std::string("TLS set-up: ") + e.what());
        showStartupBox(startupMessage(StartupFailure::Tls, Orvane::Sync::Custom::gProductName,
                                      tlsFilesDetail(m_resourceFolder)));
        return false;
    } catch (...) {
        showStartupBox(startupMessage(StartupFailure::Tls, Orvane::Sync::Custom::gProductName,
                                      tlsFilesDetail(m_resourceFolder)));
        return false;
    }

    if (m_lock.acquire(singleInstanceLockPath()) == SingleInstanceLock::Result::HeldByOther) {
        showStartupBox(StartupFailure::AlreadyRunning);
        return false;
    }

    if (isProcessRunning(CONFLICTING_APPLICATION_NAME)) {
        showStartupBox(StartupFailure::ConflictingApp);
        return false;
    }

    if (!createPrivateFolderTree(m_paths.dataDirectory)) {
        showStartupBox(StartupFailure::DataDirectory);
        return false;
    }

    // synccon (or this program from another session) syncing the same data
    // folder is refused like a second instance, the box naming it; a lock
    // file that cannot be used ends start-up too, the box saying why.
    StartupFailure dataFolderFailure = StartupFailure::AlreadyRunning;
    const std::string dataFolderRefusal =
        takeDataFolderLock(m_dataFolderLock, m_paths.dataDirectory, &dataFolderFailure);
    if (!dataFolderRefusal.empty()) {
        showStartupBox(startupMessage(dataFolderFailure, Orvane::Sync::Custom::gProductName, dataFolderRefusal));
        return false;
    }

    loadDesktopTranslations("translationsdc.zip", m_settings.language);

    try {
        m_appRunner = new Orvane::Sync::FSAppRunner(m_resourceFolder, m_paths.dataDirectory, m_paths.syncFolder,
                                                    m_settings.logLevel, false);
        m_appRunner->m_runMode = 3;
        m_runnerEngine.reset(new Orvane::Sync::RunnerDesktopEngine(*m_appRunner));
        m_engine = m_runnerEngine.get();
        Orvane::Sync::setDesktopEngine(m_engine);
    } catch (...) {
        showStartupBox(StartupFailure::Engine);
        return false;
    }

    if (!createPrivateFolderTree(m_paths.webEditFolder) || !createPrivateFolderTree(m_paths.stagingFolder)) {
        showStartupBox(StartupFailure::DataDirectory);
        m_appRunner->shutdownAll(true);
        Orvane::Sync::setDesktopEngine(nullptr);
        m_engine = nullptr;
        m_runnerEngine.reset();
        delete m_appRunner;
        m_appRunner = nullptr;
        return false;
    }

    m_startingUp = true;
    startWindowsAndWorkers();
    if (m_settings.checkUpdates && checkForUpdates(false)) {
        if (WxSettingsDialog* hub = m_settingsDialog.get())
            hub->showNotification("New version is available, select check for updates to download now", std::string(),
                                  m_settings.showAllErrorNotifications);
    }
    m_startingUp = false;
    if (m_endSessionPending)
        CallAfter([this] { ExitMainLoop(); });
    else if (m_exitAfterStartUp)
        CallAfter([this] { requestExit(); });
    return true;
}

void WxSyncApp::startWindowsAndWorkers() {
    // The loopback server and the web-edit worker; start-up goes on whether
    // or not the server could listen. Web-edit questions it asks come to
    // this program's window thread.
    installWebEditPrompt();
    m_webServerWorker = new Orvane::Sync::FSWebServerWorker(m_resourceFolder, m_paths.webEditFolder, m_appRunner);
    m_webServerWorker->startup();
    m_webEditWorker = new Orvane::Sync::FSWebEditWorker(m_resourceFolder, m_paths.webEditFolder, m_appRunner);
    m_webEditWorker->startup();

    // The hub is stored only once its handlers are bound: from then on
    // engine events are queued on it.
    WxSettingsDialog* hub =
        new WxSettingsDialog(wxString::FromUTF8(Orvane::Sync::Custom::gProductName) + getTranslation(" Sync"),
                             m_settings.useWhiteProgressIcon);
    m_settingsDialog = hub;

    signInOrShowLogin();

    m_activityStatus = new WxActivityStatus(nullptr, wxID_ANY, getTranslation("Sync Status"), wxDefaultPosition,
                                            wxDefaultSize,
                                            wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX);

    m_sharingController = new SharingController();
    m_advancedShareDialog =
        new DialogAdvancedShare(m_sharingController, nullptr, 10000, "Advanced Sharing Dialog", wxPoint(400, 400),
                                wxSize(400, 300),
                                wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxTAB_TRAVERSAL);
    m_quickShareDialog = new DialogQuickShare(m_sharingController, postEventDelegateHandler, 21, nullptr, 10090,
                                              "Cirvault share", wxDefaultPosition, wxSize(600, 200),
                                              wxCAPTION | wxBORDER_THEME | wxTAB_TRAVERSAL | wxSTAY_ON_TOP);

    // The loopback port taken by another program (or refused) leaves the
    // file manager's entries and the web pages without this program.
    if (m_webServerWorker->port() == 0) {
        const Orvane::Sync::FSWebServerWorker::StartFailure failure = m_webServerWorker->startFailure();
        reportProblem(loopbackPortNotice(Orvane::Sync::Custom::gProductName, failure.port, failure.reason,
                                         m_paths.settingsFile),
                      m_paths.settingsFile);
    }
    std::vector<std::pair<std::string, std::string>> pending;
    pending.swap(m_pendingProblems);
    for (const auto& problem : pending)
        reportProblem(problem.first, problem.second);
}

void WxSyncApp::reportProblem(const std::string& text, const std::string& path) {
    if (m_exiting)
        return;
    WxSettingsDialog* hub = m_settingsDialog.get();
    if (hub == nullptr) {
        m_pendingProblems.emplace_back(text, path);
        return;
    }
    desktopLog().warning(text);
    hub->showNotification(text, std::string(), true);
    Orvane::Sync::ActivityLog::of(m_engine).addProgramError(text, path);
    // An open main window counts it at once.
    Orvane::Sync::uiPostEvent(Orvane::Sync::REFRESH_STATS, std::string(), 0, false);
}

void WxSyncApp::signInOrShowLogin() {
    WxSettingsDialog* login = m_settingsDialog.get();
    if (m_engine == nullptr || login == nullptr)
        return;
    const RecordList settings = m_engine->getSettings();
    bool stored = false;
    if (!settings.empty() && settings.front()) {
        const RecordMap& record = *settings.front();
        auto value = [&record](const std::string& key) { return record.get(key); };
        stored = !value(Cirvault::URL_KEY).empty() && !value(Cirvault::PROFILE_KEY).empty() &&
                 (!value(Cirvault::PASSWORD_KEY).empty() || !value(Cirvault::DEV_AUTH_CODE_KEY).empty() ||
                  !value(Cirvault::SSO_COOKIE_KEY).empty());
    }
    if (stored) {
        if (m_engine->startSignedIn())
            return;
        showStartupBox(StartupFailure::InvalidCredentials);
    }
    bringToFront(login);
}

void WxSyncApp::watchSessionEndSignals() {
    m_signalSources[0] = g_unix_signal_add(SIGTERM, onSessionEndSignal, nullptr);
    m_signalSources[1] = g_unix_signal_add(SIGINT, onSessionEndSignal, nullptr);
}

void WxSyncApp::ProcessExit() {
    m_exiting = true;
    if (m_cloudBrowser)
        m_cloudBrowser->Close(true);
    if (m_activityStatus)
        m_activityStatus->Close(true);
    if (WxSettingsDialog* hub = m_settingsDialog.get())
        hub->Close(true);
    if (m_mainDialog)
        m_mainDialog->Close(true);
    // Its close handler destroys it now that the exiting flag is set.
    if (m_sessionTimeoutDialog)
        m_sessionTimeoutDialog->Close(true);
    m_sessionTimeoutDialog = nullptr;
    m_cloudBrowser = nullptr;
    m_activityStatus = nullptr;
    m_settingsDialog = nullptr;
    m_mainDialog = nullptr;
    // Both share windows go at once, not at the next idle time: they hold
    // the controller, which is deleted next.
    delete m_quickShareDialog;
    delete m_advancedShareDialog;
    m_quickShareDialog = nullptr;
    m_advancedShareDialog = nullptr;
    delete m_sharingController;
    m_sharingController = nullptr;
}

void WxSyncApp::requestExit() {
    if (m_startingUp) {
        // A box of start-up is answered; start-up then goes on to its end
        // and exits from there.
        m_exitAfterStartUp = true;
        endModalRuns();
        return;
    }
    if (!m_exiting) {
        // A box or dialog running modally still uses its windows (and the
        // window that opened it, further down the stack): they are not
        // destroyed under it but left, as at the end of the session, to the
        // toolkit's clean-up after the loop. The flag alone tells the code
        // below the run that the program is leaving.
        wxEventLoopBase* loop = GetMainLoop();
        const bool runsOpen = m_modalRuns.anyOpen() || BusyNotice::current() != nullptr ||
                              (loop != nullptr && !loop->IsRunning());
        if (runsOpen)
            m_exiting = true;
        else
            ProcessExit();
    }
    // Windows ProcessExit does not know, and boxes or dialogs still running,
    // would keep the loop alive: the program leaves it itself. Windows left
    // are deleted by the toolkit's clean-up after OnExit. Only a program
    // that ends with its windows does this: the window tests keep their own
    // loop running.
    if (GetExitOnFrameDelete())
        leaveMainLoop();
}

void WxSyncApp::OnAppEndSession(wxCloseEvent&) {
    // The main loop exists from the moment it starts; it counts as running
    // only while no nested loop runs above it.
    wxEventLoopBase* loop = GetMainLoop();
    if (loop == nullptr) {
        // Start-up may be waiting on a box: it ends, and start-up ends the
        // program when it returns.
        m_endSessionPending = true;
        endModalRuns();
        return;
    }
    leaveMainLoop();
}

void WxSyncApp::leaveMainLoop() {
    wxEventLoopBase* loop = GetMainLoop();
    if (loop == nullptr)
        return;
    if (loop->IsRunning()) {
        // A message box keeps the main loop counted as running; it ends
        // first.
        endModalRuns();
        ExitMainLoop();
        return;
    }
    // A window runs modally in a loop of its own: leaving the main loop now
    // would wait for that run to return. End the runs; the main loop ends
    // once it is the active one again.
    if (!m_endSessionAfterModalRuns) {
        m_endSessionAfterModalRuns = true;
        Bind(wxEVT_IDLE, &WxSyncApp::OnIdleAfterSessionEnd, this);
    }
    endModalRuns();
    wxWakeUpIdle();
}

void WxSyncApp::endModalRuns() {
    m_modalRunsEnded = true;
    // A server request waited for under a busy notice runs a loop too.
    if (BusyNotice* notice = BusyNotice::current())
        notice->cancel();
    wxDialog* innermost = m_modalRuns.innermost();
    if (innermost != nullptr && innermost->IsModal()) {
        innermost->EndModal(wxID_CANCEL);
        return;
    }
    // A message box runs in a loop of the toolkit's own, which EndModal
    // does not reach: it is answered as its close box would answer it.
    if (innermost != nullptr && GTK_IS_DIALOG(innermost->m_widget)) {
        if (gtk_widget_get_visible(innermost->m_widget))
            gtk_dialog_response(GTK_DIALOG(innermost->m_widget), GTK_RESPONSE_DELETE_EVENT);
        return;
    }
    if (innermost != nullptr)
        return; // ended already; its run returns at the next turn of its loop
    // A box of the toolkit that no dialog object of the program runs.
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
    }
    g_list_free(windows);
}

void WxSyncApp::OnIdleAfterSessionEnd(wxIdleEvent& event) {
    event.Skip();
    if (!m_endSessionAfterModalRuns)
        return;
    wxEventLoopBase* loop = GetMainLoop();
    if (loop != nullptr && loop->IsRunning()) {
        m_endSessionAfterModalRuns = false;
        Unbind(wxEVT_IDLE, &WxSyncApp::OnIdleAfterSessionEnd, this);
        ExitMainLoop();
        return;
    }
    // The next run out (or one that a handler started after its own run
    // returned) ends now that the loop below it turns.
    endModalRuns();
    event.RequestMore();
}

int WxSyncApp::OnRun() {
    const int status = wxApp::OnRun();
    // The toolkit's entry returns this, not OnExit's result.
    return m_startUpFailed ? STARTUP_FAILED_STATUS : status;
}

int WxSyncApp::OnExit() {
    // Windows an exit closed just before the loop ended are still waiting
    // for the idle time that would have deleted them: they go now, while
    // what they use (the engine, the log target a main window replaced) is
    // still there; the toolkit's clean-up deletes the log target first.
    DeletePendingObjects();
    // A main window still open (the session ended) goes now, while the log
    // target it replaced is alive: the toolkit's clean-up after this deletes
    // the active log target before it deletes the remaining windows, and the
    // window's destructor hands the log back.
    if (WxMainDialog* main = m_mainDialog) {
        m_mainDialog = nullptr;
        delete main;
    }
    // A web-edit question still open is answered Cancel: the loopback
    // server's shutdown below waits for the request that asked it.
    removeWebEditPrompt();
    Orvane::Sync::setSettingsFileSetAsideListener(nullptr);
    for (unsigned& source : m_signalSources) {
        if (source != 0)
            g_source_remove(source);
        source = 0;
    }
    if (m_webEditWorker) {
        m_webEditWorker->shutdown();
        delete m_webEditWorker;
        m_webEditWorker = nullptr;
    }
    // The browser windows are gone by now; their listing store goes before
    // the engine and the process's static objects.
    Orvane::Sync::releaseBrowserDataStore();
    if (m_appRunner) {
        Orvane::Sync::setDesktopEngine(nullptr);
        m_engine = nullptr;
        m_runnerEngine.reset();
        m_appRunner->shutdownAll(true);
        delete m_appRunner;
        m_appRunner = nullptr;
    }
    if (m_webServerWorker) {
        m_webServerWorker->shutdown();
        delete m_webServerWorker;
        m_webServerWorker = nullptr;
    }
    notify_uninit();
    return 0;
}

void WxSyncApp::OnInitCmdLine(wxCmdLineParser& parser) {
    static const wxCmdLineEntryDesc entries[] = {
        {wxCMD_LINE_SWITCH, "h", "help", "displays help on the command line parameters", wxCMD_LINE_VAL_NONE,
         wxCMD_LINE_OPTION_HELP},
        {wxCMD_LINE_SWITCH, "u", "uninstall", "removes any options during install", wxCMD_LINE_VAL_NONE,
         wxCMD_LINE_PARAM_OPTIONAL},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0}};
    parser.SetDesc(entries);
    parser.SetSwitchChars("-");
}

bool WxSyncApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    m_uninstall = parser.Found("u");
    return true;
}

wxString WxSyncApp::getTranslation(const std::string& key) const { return translate(key); }

std::string WxSyncApp::getTranslationString(const std::string& key) const { return desktopTranslate(key); }

std::set<std::string> WxSyncApp::getTranslationLanguages() const { return gs_pomanager.getTranslationLanguageList(); }

std::string WxSyncApp::getCurrentLanguage() const { return gs_pomanager.getLanguage(); }

void WxSyncApp::setCurrentLanguage(const std::string& language) {
    if (!m_appRunner)
        return;
    // Only the language changes in the settings file; the engine writes it
    // under its own settings-file lock.
    m_appRunner->editClientConfig([&language](Orvane::Data::VariantRow& row, bool) {
        row["language"] = Orvane::Data::VariantField(language);
        return true;
    });
    gs_pomanager.setLanguage(language);
}
