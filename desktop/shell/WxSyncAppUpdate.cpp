// The application's update check: the manifest is asked by the rules of
// UpdateCheck.h; interactively, the user is offered the download, which
// opens in the browser and ends the application.
#include "WxSyncApp.h"

#include "Branding.h"
#include "DesktopEngine.h"
#include "FSAppRunner.h"
#include "UpdateCheck.h"
#include "UtilPath.h"

#include <wx/msgdlg.h>

bool WxSyncApp::checkForUpdates(bool interactive) {
    Orvane::Sync::DesktopEngine* desktop = engine();
    const RecordList settings = desktop ? desktop->getSettings() : RecordList();
    const UpdateCheckResult result =
        checkUpdateManifest(Orvane::Sync::Custom::gUpdateURL, settings, Orvane::Sync::SYNC_BUILD_VERSION);
    m_updateCheckFailed = !result.answered;
    if (!result.newer)
        return false;
    if (interactive) {
        MoveDialogsToBackground();
        const int answer = wxMessageBox(
            getTranslation("A new sync application is now available. Updating is highly recommended. Download the "
                           "new version now?"),
            wxString::FromUTF8(Orvane::Sync::Custom::gProductName) + getTranslation(" Sync: New Update Available"),
            wxYES_NO | wxICON_QUESTION);
        if (answer == wxYES) {
            Orvane::Util::launchDefaultBrowser(result.link);
            wxMessageBox(getTranslation("Please start the installer once download is complete. Sync will now exit."),
                         getTranslation("Download Started"), wxOK | wxICON_INFORMATION);
            requestExit();
        }
    }
    m_updateAvailable = true;
    return true;
}
