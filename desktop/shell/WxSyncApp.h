// The desktop program's application object: start-up (branding, settings
// file, TLS, single-instance lock, process check, folders, translations,
// engine), the command line, shut-down, and the translation accessors every
// window uses.
//
// The account window (WxSettingsDialog) is the hub for engine events: it is
// created once, stays hidden unless the user has to sign in, and receives
// every event the engine posts. Windows reach the engine through engine(),
// the desktop's engine interface; the program puts its engine object behind
// it, window tests an engine of their own.
#pragma once

#include "DesktopEngine.h"
#include "DialogPlacement.h"
#include "MainWindowHost.h"
#include "SingleInstanceLock.h"
#include "StartupMessages.h"
#include "StartupSettings.h"

#include <wx/app.h>
#include <wx/cmdline.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Sync {
class FSAppRunner;
class CloudBrowser;
class DesktopEngine;
class RunnerDesktopEngine;
class FSWebServerWorker;
class FSWebEditWorker;
} // namespace Sync
} // namespace Orvane

class WxSettingsDialog;
class WxActivityStatus;
class WxMainDialog;
class SharingController;
class DialogAdvancedShare;
class DialogQuickShare;
class DevSessionTimeoutDialog;

// Hands an event of the quick share dialog to the engine-event path.
void postEventDelegateHandler(int type, std::string text, int value);
// Makes the process ignore SIGPIPE.
void setupSignalHandler();

// A window pointer that engine threads may read while the window thread
// writes it; used like a plain pointer.
template <class T>
class AtomicWindowPointer {
public:
    AtomicWindowPointer& operator=(T* window) {
        m_pointer.store(window);
        return *this;
    }
    T* get() const { return m_pointer.load(); }
    operator T*() const { return get(); }
    T* operator->() const { return get(); }

private:
    std::atomic<T*> m_pointer{nullptr};
};

class WxSyncApp : public wxApp, public MainWindowHost {
public:
    WxSyncApp();
    ~WxSyncApp() override;

    // The application object while it exists; readable from any thread.
    static WxSyncApp* instance();

    bool OnInit() override;
    // The event loop, then the process's status: the loop's own, or
    // STARTUP_FAILED_STATUS when a start-up box told of a failure that no
    // sign-in has mended since, however the loop ended (Exit, the end of the
    // session, an exit asked for while start-up ran).
    int OnRun() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    // The status of a start-up that failed: the toolkit's entry returns it
    // when start-up ends before the event loop, and OnRun returns it when
    // start-up went on after its box (the process's status 255 either way).
    static constexpr int STARTUP_FAILED_STATUS = -1;
    // A sign-in from the login window succeeded: the program now syncs, and
    // a failure start-up told of and went on from (the stored credentials
    // rejected) no longer makes the status nonzero.
    void signInSucceeded() { m_startUpFailed = false; }

    // Begins an orderly exit: closes and destroys the windows; the event
    // loop ends once none is left.
    void ProcessExit();
    // The user's Exit (tray, update download): ProcessExit, then the event
    // loop ends whatever windows, boxes or dialogs are still open (their
    // runs are ended first). While start-up still runs, its open box is
    // answered and the exit follows as soon as start-up has ended. A second
    // request while the exit is under way ends the runs and the loop again.
    void requestExit();
    // Asks the update manifest whether a newer version exists; interactive,
    // offers the download and then exits. True when one exists (and sets
    // m_updateAvailable).
    bool checkForUpdates(bool interactive) override;
    void OnAppEndSession(wxCloseEvent& event);

    // The sign-in decision of start-up: with a stored account and
    // credential, refreshes the server status and starts the engine, or
    // shows the invalid-credentials box and then the login window; without
    // one, shows the login window.
    void signInOrShowLogin();

    wxString getTranslation(const std::string& key) const;
    std::string getTranslationString(const std::string& key) const;
    std::set<std::string> getTranslationLanguages() const;
    std::string getCurrentLanguage() const;
    void setCurrentLanguage(const std::string& language);
    void MoveDialogsToBackground() override {}

    // The translation of key as the toolkit's text; usable before and
    // without an application object.
    static wxString translate(const std::string& key);
    // Whether the running application has begun to exit.
    static bool exiting();
    // Whether the program is leaving: its exit has begun, or it ended the
    // modal runs (a box included) to leave at the end of the session. A box
    // ended so was not answered by the user.
    bool leaving() const { return m_exiting.load() || m_modalRunsEnded; }

    // The engine the windows use: the engine object in the program; null
    // before start-up has made it.
    // The engine the windows use: the one set on this object (tests set
    // it directly), else the process's desktop engine.
    Orvane::Sync::DesktopEngine* engine() const override { return m_engine ? m_engine : Orvane::Sync::desktopEngine(); }

    // The main window's host (MainWindowHost): the exiting flag, the update
    // check's findings and the account window.
    bool isExiting() const override { return m_exiting.load(); }
    bool updateAvailable() const override { return m_updateAvailable; }
    bool updateCheckFailed() const override { return m_updateCheckFailed; }
    wxDialog* accountWindow() const override;
    void updateAccountWindow() override;
    void initProgress(int& rtMax, int& progressMax, std::string& rtText, std::string& progressText) override;
    void openCloudBrowser() override;

    // Read by engine threads (uiPostEvent) as well; written on the window
    // thread only. Once set, m_exiting is never cleared by the program.
    std::atomic<bool> m_exiting{false};
    // The program ended the modal runs to leave (endModalRuns); window
    // thread only, never cleared by the program.
    bool m_modalRunsEnded = false;
    AtomicWindowPointer<WxSettingsDialog> m_settingsDialog;

    Orvane::Sync::FSAppRunner* m_appRunner = nullptr;
    Orvane::Sync::DesktopEngine* m_engine = nullptr;
    Orvane::Sync::FSWebServerWorker* m_webServerWorker = nullptr;
    Orvane::Sync::FSWebEditWorker* m_webEditWorker = nullptr;
    WxActivityStatus* m_activityStatus = nullptr;
    WxMainDialog* m_mainDialog = nullptr;
    DialogAdvancedShare* m_advancedShareDialog = nullptr;
    DialogQuickShare* m_quickShareDialog = nullptr;
    SharingController* m_sharingController = nullptr;
    Orvane::Sync::CloudBrowser* m_cloudBrowser = nullptr;
    // A browser is being made (its sign-in runs, perhaps with a box open):
    // no second one is started meanwhile.
    bool m_cloudBrowserOpening = false;
    // The expired device session window: made by the first event 8, kept
    // (hidden when closed) until exit.
    DevSessionTimeoutDialog* m_sessionTimeoutDialog = nullptr;
    bool m_uninstall = false;
    bool m_updateAvailable = false;
    // Help page: the last update check could not tell (no manifest, a bad
    // one, no usable link), so "no newer version" is not known.
    bool m_updateCheckFailed = false;

    // What start-up worked out; kept for the windows.
    std::string m_resourceFolder;
    StartupPaths m_paths;
    StartupSettings m_settings;

    // Tells the user of a problem that stops part of the program (its
    // settings file, its loopback port): a notice, shown whatever the notice
    // settings say, and an entry of the Recent Errors naming path. Window
    // thread only; a problem found before the windows exist is told once
    // they do.
    void reportProblem(const std::string& text, const std::string& path);

private:
    void clearMembers();
    // The end of the desktop session (SIGTERM, SIGINT) reaches the window
    // thread as an end-session event.
    void watchSessionEndSignals();
    // Ends the innermost modal run (a dialog, a chooser, a message box) and
    // cancels a busy notice's wait: the main loop cannot end while such a
    // run (a nested loop) is on the stack. The toolkit ends a run by quitting
    // the innermost of its nested loops, so runs end one at a time from the
    // innermost outwards; ending an outer one first would quit the inner
    // loop in its place and leave the outer one running.
    void endModalRuns();
    // At the end of the session: once no modal run is left, the main loop
    // ends.
    void OnIdleAfterSessionEnd(wxIdleEvent& event);
    // Ends the modal runs and then the main loop (at once when it is the
    // active loop, otherwise once the runs above it have returned).
    void leaveMainLoop();
    // Steps 18 to 24 of start-up: loopback workers, hub, sign-in decision,
    // status window and share dialogs.
    void startWindowsAndWorkers();
    // Shows the start-up box of the failure (no parent window) and marks the
    // start-up as failed: every start-up box tells of a failure.
    void showStartupBox(StartupFailure failure);
    void showStartupBox(const StartupMessage& message);

    SingleInstanceLock m_lock;
    Orvane::Sync::DataFolderLock m_dataFolderLock;
    std::unique_ptr<Orvane::Sync::RunnerDesktopEngine> m_runnerEngine;
    unsigned m_signalSources[2] = {0, 0};
    // Every modal run of the program, in the order they started.
    ModalRunWatch m_modalRuns;
    // The session ended while start-up ran, before the event loop.
    bool m_endSessionPending = false;
    // The session ended while a dialog ran modally; the runs end one per
    // idle time, and the main loop ends once they have all returned.
    bool m_endSessionAfterModalRuns = false;
    // Problems found before the hub window existed, told once it does.
    std::vector<std::pair<std::string, std::string>> m_pendingProblems;
    // Start-up runs its window steps (the tray is live from the hub on);
    // an Exit asked for meanwhile waits for their end.
    bool m_startingUp = false;
    bool m_exitAfterStartUp = false;
    // A start-up box told of a failure, and no sign-in has succeeded since:
    // the program ends with STARTUP_FAILED_STATUS.
    bool m_startUpFailed = false;

    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(WxSyncApp);

// The translation of key (WxSyncApp::translate), for the windows' texts.
inline wxString tr(const std::string& key) { return WxSyncApp::translate(key); }

// Shows a start-up box as a modal message box without parent.
void showStartupMessage(const StartupMessage& message);
