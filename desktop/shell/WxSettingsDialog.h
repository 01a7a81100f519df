// The account window, kept hidden for the program's lifetime as the hub for
// engine events: engine threads queue their events on it (uiPostEvent), and
// its handlers, on the window thread, keep the progress state, pass
// progress to the status and main windows, and open the browser, share and
// properties windows. The account form itself is not built yet: the window
// is empty.
#pragma once

#include "DialogPlacement.h"
#include "LoginForm.h"
#include "RecordList.h"
#include "SSOCompanion.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

class BusyNotice;
class DevAuthDialog;
class PropertiesDialog;
class wxButton;
class wxChoice;
class wxHyperlinkCtrl;
class wxHyperlinkEvent;
class wxStaticText;
class wxTextCtrl;
namespace Cirvault {
class CVConnector;
}
class WxResolveConflictDialog;

class WxSettingsDialog : public wxDialog {
public:
    // The flag (the white progress icon setting) is not used.
    WxSettingsDialog(const wxString& title, bool useWhiteProgressIcon);
    ~WxSettingsDialog() override;

    // The running scan and offline-job lines (range and start text; 0 and
    // empty when none runs), for a main window built later.
    void OnInitProgress(int& rtMax, int& progressMax, std::string& rtText, std::string& progressText);
    // The status window's periodic refresh, when there is one.
    void RunTimer();
    // Shows on the tray and the Home page whether the sync worker reaches
    // the server, when that changed; the hub timer calls it.
    void refreshServerState();

    // Brings up the remote file browser, creating it on first use.
    void OnCloudBrowser();

    // Notices and prompts (WxSettingsDialogNotices.cpp): a desktop notice
    // of message while notices are enabled, or always when forced (the
    // caption is not shown); the About box.
    void showNotification(const std::string& message, const std::string& caption, bool force);
    void ShowAbout();
    // Puts the main window on a page, when there is one.
    void SelectNotebookPage(int page);

    // ---- main window and conflict openers
    // Brings up the main window, creating it on first use; without an
    // account, the login window instead. The tray's Settings entry calls it.
    void OnMainDialog();

    // What the last quick-share request said about its item.
    bool sharedItemIsFolder() const { return m_sharedItemIsFolder; }
    // The properties dialog held from the last request; null before one.
    PropertiesDialog* propertiesDialog() const { return m_propertiesDialog; }

    // ---- Login form and sign-in (WxSettingsDialogLogin.cpp,
    // WxSettingsDialogSignIn.cpp) ----
    // Refills the form from the engine's settings and shows the mode's rows;
    // every opener calls it before showing the window.
    void UpdateControls();
    Orvane::Sync::LoginMode authMode() const { return m_authMode; }
    // Signs in with the record the form (or the single-sign-on cookie)
    // prepared; stores it only on success. With proceed false only the
    // failure box follows.
    void connectToServer(bool proceed, std::string ssoCookie, RecordList& settings);
    // Checks the signed-in server and account and copies the server's
    // values into the record; false with the text to show.
    bool handleLogin(std::shared_ptr<Cirvault::CVConnector> connection, RecordList& settings,
                     const std::string& profile, std::string& error);
    // The second-factor code the user types; empty when cancelled.
    std::string get2FACode();
    // Fetches the account pictures into the data folder and sizes them.
    void downloadLoginImage();

private:
    void bindEngineEvents();

    // Login form (WxSettingsDialogLogin.cpp).
    void buildLoginForm();
    void applyAuthMode();
    void OnOK(wxCommandEvent& event);
    void OnAuthSelection(wxHyperlinkEvent& event);
    void OnLanguageSelected(wxCommandEvent& event);
    void onURLTextChanged(wxCommandEvent& event);
    void OnShowProxyDialog(wxHyperlinkEvent& event);
    // Starts the single-sign-on companion for the address and waits for it.
    void startSSOCompanion(const std::string& address, const RecordList& settings);
    // Shows the failure box and brings the window back.
    void showConnectFailure(std::string error);
    // After the user cancelled a sign-in's busy notice: nothing is stored and
    // the window comes back (or goes, when the program exits meanwhile).
    void signInCancelled();

    void OnExitButton(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void OnTimer(wxTimerEvent& event);

    // Progress, scan and transfer (events 0 to 3, 10 to 16, 18).
    void OnCreateProgessDialog(wxThreadEvent& event);
    void OnUpdateProgessDialog(wxThreadEvent& event);
    void OnPulseProgessDialog(wxThreadEvent& event);
    void OnCloseProgessDialog(wxThreadEvent& event);
    void OnStartRT(wxThreadEvent& event);
    void OnUpdateRT(wxThreadEvent& event);
    void OnPulseRT(wxThreadEvent& event);
    void OnStopRT(wxThreadEvent& event);
    void OnStartTransit(wxThreadEvent& event);
    void OnStopTransit(wxThreadEvent& event);
    void OnRefreshStats(wxThreadEvent& event);
    void OnSettingsChanged(wxThreadEvent& event);

    // Notices and prompts (events 4 to 8, 25; WxSettingsDialogNotices.cpp).
    void OnShowNotification(wxThreadEvent& event);
    void OnCopyToClipboard(wxThreadEvent& event);
    void OnDeleteConfirmation(wxThreadEvent& event);
    void OnShow2FADialog(wxThreadEvent& event);
    void OnShowAuthCodeTimeoutDialog(wxThreadEvent& event);
    void OnShowNotificationInRecentLogsWindow(wxThreadEvent& event);

    // Window openers (events 9, 19 to 24).
    void OnShowFileBrowser(wxThreadEvent& event);
    void OnResolveConflictDialog(wxThreadEvent& event);
    void OnQuickShareDialog(wxThreadEvent& event);
    void OnAdvancedSharingDialog(wxThreadEvent& event);
    void OnShowMainDialog(wxThreadEvent& event);
    void OnShowCVPropertiesDialog(wxThreadEvent& event);
    void OnSSOLogin(wxThreadEvent& event);

    // Creates, fills and runs the properties dialog for path; then serves
    // the requests that ended its run, newest path only.
    void runPropertiesDialog(const std::string& path);
    void destroyPropertiesDialog();

    // Login form.
    wxStaticText* m_accountLabel = nullptr;
    wxTextCtrl* m_accountText = nullptr;
    wxStaticText* m_passwordLabel = nullptr;
    wxTextCtrl* m_passwordText = nullptr;
    wxButton* m_connectButton = nullptr;
    wxHyperlinkCtrl* m_deviceCodeLink = nullptr;
    wxHyperlinkCtrl* m_ssoLink = nullptr;
    wxChoice* m_languageChoice = nullptr;
    Orvane::Sync::LoginMode m_authMode = Orvane::Sync::LoginMode::Password;
    // A single-sign-on sign-in waits for its cookie (event 24).
    Orvane::Sync::SSOSignInPending m_ssoPending;
    // The busy notice of the sign-in under way, whose server requests run
    // off the window thread; null when none runs.
    BusyNotice* m_signInNotice = nullptr;
    // Set when the window was asked to go at exit while a sign-in's request
    // ran; it goes once the sign-in has returned.
    bool m_destroyAfterSignIn = false;

    wxTimer* m_timer = nullptr;
    // What the tray and the Home page were last told about the server.
    bool m_serverUnreachable = false;
    bool m_sharedItemIsFolder = false;
    PropertiesDialog* m_propertiesDialog = nullptr;
    // A properties request that arrived while the held window was being
    // built or a dialog ran modally: served once that has returned.
    std::string m_pendingPropertiesPath;
    bool m_inPropertiesRun = false;
    // Set when the window was asked to go while a properties window was
    // being built on the stack; it is destroyed once that has returned.
    bool m_destroyAfterPropertiesRun = false;
    ModalRunWatch m_modalRuns;
    void servePropertiesLater(const std::string& path);
    void OnIdleServeProperties(wxIdleEvent& event);

    // ---- main window and conflict openers
    // Ends the conflict dialogs running modally from this window's handler
    // when the window is asked to go at exit; true when there were any (the
    // window then goes once the last run has returned).
    bool endConflictRunsFirst();
    // Conflict dialogs running modally, innermost last.
    std::vector<WxResolveConflictDialog*> m_conflictRuns;
    bool m_closeAfterConflictRuns = false;

    // ---- device-code sign-in (WxSettingsDialogLogin.cpp)
public:
    // The device-code dialog while it runs; null otherwise.
    DevAuthDialog* deviceCodeDialog() const { return m_modalDialog; }

private:
    // Asks the server for device access, runs the device-code dialog and
    // signs in with the code typed there.
    void signInWithDeviceCode(const std::string& address, RecordList& settings);
    DevAuthDialog* m_modalDialog = nullptr;
    // Set when the window was asked to go at exit while the device-code
    // dialog ran; it goes once the run has returned.
    bool m_destroyAfterDeviceCodeRun = false;

    wxDECLARE_EVENT_TABLE();
};
