// The desktop program's application object: start-up (branding, settings
// file, TLS, single-instance lock, process check, folders, translations,
// engine), the command line, shut-down, and the translation accessors every
// window uses.
//
// Until the account window exists the program shows a placeholder window
// and does not sign in.
#pragma once

#include "SingleInstanceLock.h"
#include "StartupMessages.h"
#include "StartupSettings.h"

#include <wx/app.h>
#include <wx/cmdline.h>

#include <set>
#include <string>

namespace Orvane {
namespace Sync {
class FSAppRunner;
class CloudBrowser;
} // namespace Sync
} // namespace Orvane

class PlaceholderWindow;
class SharingController;
class DialogAdvancedShare;
class DialogQuickShare;

// Hands an event of the quick share dialog to the engine-event path.
void postEventDelegateHandler(int type, std::string text, int value);
// Makes the process ignore SIGPIPE.
void setupSignalHandler();

class WxSyncApp : public wxApp {
public:
    WxSyncApp();

    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    // Begins an orderly exit: closes and destroys the windows; the event
    // loop ends once none is left.
    void ProcessExit();
    void OnAppEndSession(wxCloseEvent& event);

    wxString getTranslation(const std::string& key) const;
    std::string getTranslationString(const std::string& key) const;
    std::set<std::string> getTranslationLanguages() const;
    std::string getCurrentLanguage() const;
    void setCurrentLanguage(const std::string& language);
    void MoveDialogsToBackground() {}

    // The translation of key as the toolkit's text; usable before and
    // without an application object.
    static wxString translate(const std::string& key);
    // Whether the running application has begun to exit.
    static bool exiting();

    bool m_exiting = false;
    Orvane::Sync::FSAppRunner* m_appRunner = nullptr;
    PlaceholderWindow* m_placeholder = nullptr;
    DialogAdvancedShare* m_advancedShareDialog = nullptr;
    DialogQuickShare* m_quickShareDialog = nullptr;
    SharingController* m_sharingController = nullptr;
    Orvane::Sync::CloudBrowser* m_cloudBrowser = nullptr;
    bool m_uninstall = false;
    bool m_updateAvailable = false;

    // What start-up worked out; kept for the windows.
    std::string m_resourceFolder;
    StartupPaths m_paths;
    StartupSettings m_settings;

private:
    void clearMembers();
    // Shows the start-up box of the failure (no parent window).
    void showStartupBox(StartupFailure failure);

    SingleInstanceLock m_lock;

    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(WxSyncApp);

// Shows a start-up box as a modal message box without parent.
void showStartupMessage(const StartupMessage& message);
