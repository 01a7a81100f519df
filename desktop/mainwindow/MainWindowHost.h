// What the main window, its pages and the conflict dialog need of the
// application around them: the engine, the exiting flag, the update check
// and the account window (the hub of the engine's events). The application
// object is the host while it exists. The shell opens the main window and
// sits above it: the main window reaches the shell only through this
// interface.
#pragma once

#include "DesktopEngine.h"

#include <wx/string.h>

#include <string>

class wxDialog;

class MainWindowHost {
public:
    // The host while one is set (readable from any thread); null without an
    // application object.
    static MainWindowHost* instance();
    // Sets the host; null removes it. The caller keeps it alive while set.
    static void setInstance(MainWindowHost* host);
    // The translation of key as the toolkit's text; usable before and
    // without a host.
    static wxString translate(const std::string& key);
    // Whether the host has begun to exit; false without one.
    static bool exiting();

    // The engine the windows use.
    virtual Orvane::Sync::DesktopEngine* engine() const = 0;
    virtual bool isExiting() const = 0;
    virtual void MoveDialogsToBackground() = 0;
    // Asks the update manifest whether a newer version exists (see the
    // application object); true when one exists.
    virtual bool checkForUpdates(bool interactive) = 0;
    // What the last update check found: a newer version; no answer.
    virtual bool updateAvailable() const = 0;
    virtual bool updateCheckFailed() const = 0;
    // The account window, the hub of the engine's events; null until
    // start-up has made it.
    virtual wxDialog* accountWindow() const = 0;
    // Refills the account window's form from the engine's settings (every
    // opener does before showing it); nothing without the window.
    virtual void updateAccountWindow() = 0;
    // The running scan and offline-job lines as the hub keeps them (range
    // and start text); left as they are without the window.
    virtual void initProgress(int& rtMax, int& progressMax, std::string& rtText, std::string& progressText) = 0;
    // Brings up the remote file browser through the hub; nothing without it.
    virtual void openCloudBrowser() = 0;

protected:
    ~MainWindowHost() = default;
};
