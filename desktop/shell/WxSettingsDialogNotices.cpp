// The hub's handlers that speak to the user directly: desktop notices and
// Recent Log lines (events 4 and 25), the clipboard (5), the approval of a
// large server-side change (6), a failed background sign-in (7), the expired
// device session (8), and the About box.
#include "WxSettingsDialog.h"

#include "AboutBox.h"
#include "Branding.h"
#include "CVDefs.h"
#include "DesktopEngine.h"
#include "DesktopNotice.h"
#include "DesktopNotices.h"
#include "FSAppRunner.h"
#include "HubWindows.h"
#include "WindowText.h"
#include "WxSyncApp.h"

#include <Poco/Logger.h>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/msgdlg.h>

namespace {

// True while the delete-approval box is open: the box runs its own event
// loop, in which further approval events are dropped.
bool gConfirmationOpen = false;
// The same for the failed sign-in box: each event 7 would stop the engine
// and stack one more box.
bool gSignInFailedOpen = false;

std::string translated(const std::string& key) { return WxSyncApp::translate(key).utf8_string(); }

} // namespace

// Shows message at once as a desktop notice with the product name as its
// summary.
void doLibNotifyNotification(const std::string& message) {
    showDesktopNotice(Orvane::Sync::Custom::gProductName, message);
}

void WxSettingsDialog::showNotification(const std::string& message, const std::string&, bool force) {
    Orvane::Sync::DesktopEngine* engine = wxGetApp().engine();
    const bool enabled = engine != nullptr && engine->showNotifications();
    if (enabled || force)
        doLibNotifyNotification(shownNoticeText(message));
}

void WxSettingsDialog::OnShowNotification(wxThreadEvent& event) {
    Orvane::Sync::DesktopEngine* engine = wxGetApp().engine();
    const bool showAllErrors = engine != nullptr && engine->showAllErrorNotifications();
    const std::string text = textOf(event);
    // The switch "notices enabled" is read by showNotification itself.
    const NoticeDecision d = decideNotice(event.GetInt(), text, true, showAllErrors);
    showNotification(d.message, std::string(), d.forced);
    if (d.recentLog) {
        if (WxMainDialog* main = wxGetApp().m_mainDialog)
            main->showNotification(shownNoticeText(text));
    }
}

void WxSettingsDialog::OnShowNotificationInRecentLogsWindow(wxThreadEvent& event) {
    if (WxMainDialog* main = wxGetApp().m_mainDialog)
        main->showNotification(shownNoticeText(textOf(event)));
}

void WxSettingsDialog::OnCopyToClipboard(wxThreadEvent& event) {
    if (!wxTheClipboard->Open())
        return;
    wxTheClipboard->SetData(new wxTextDataObject(event.GetString()));
    wxTheClipboard->Close();
}

void WxSettingsDialog::OnDeleteConfirmation(wxThreadEvent& event) {
    if (gConfirmationOpen)
        return;
    gConfirmationOpen = true;
    const int count = event.GetInt();
    const wxString text = wxString::FromUTF8(deleteApprovalText(count, translated));
    const wxString caption = wxString::FromUTF8(deleteApprovalCaption(Orvane::Sync::Custom::gProductName));
    const int answer = wxMessageBox(text, caption, wxYES_NO | wxICON_QUESTION);
    // The engine is asked again after the box: it may have changed while
    // the box was open. A box the exit ended was not answered.
    Orvane::Sync::DesktopEngine* engine = wxGetApp().engine();
    const DeleteApprovalStep step =
        deleteApprovalStep(answer == wxYES, wxGetApp().leaving(), engine != nullptr && engine->isRunning());
    if (step == DeleteApprovalStep::Approve) {
        engine->confirmDelete(true, count);
    } else if (step == DeleteApprovalStep::Refuse) {
        // A refusal resets the sync records only while no sync worker
        // runs; after the restart the server's state comes back.
        engine->shutdown(true);
        engine->confirmDelete(false, count);
        engine->startup(true);
    }
    gConfirmationOpen = false;
}

void WxSettingsDialog::OnShow2FADialog(wxThreadEvent&) {
    // The user is already signing in.
    if (IsShown())
        return;
    if (gSignInFailedOpen)
        return;
    gSignInFailedOpen = true;
    wxMessageBox(wxString::FromUTF8(failedSignInText(translated)),
                 wxString::FromUTF8(failedSignInCaption(Orvane::Sync::Custom::gProductName, translated)),
                 wxOK | wxICON_ERROR, this);
    if (Orvane::Sync::DesktopEngine* engine = wxGetApp().engine())
        engine->shutdown(false);
    WxMainDialog* main = wxGetApp().m_mainDialog;
    if (main != nullptr && main->IsShown())
        main->Hide();
    SetFocus();
    Raise();
    Show();
    gSignInFailedOpen = false;
}

void WxSettingsDialog::OnShowAuthCodeTimeoutDialog(wxThreadEvent&) {
    // An event queued before the exit began makes no window any more.
    if (WxSyncApp::exiting())
        return;
    WxSyncApp& app = wxGetApp();
    if (app.m_sessionTimeoutDialog == nullptr) {
        const wxString title = wxString::FromUTF8(Orvane::Sync::Custom::gProductName) + app.getTranslation(" Sync:") +
                               app.getTranslation("Device Session Expired");
        app.m_sessionTimeoutDialog = new DevSessionTimeoutDialog(title);
    }
    std::string url;
    std::string account;
    if (Orvane::Sync::DesktopEngine* engine = app.engine()) {
        const RecordList settings = engine->getSettings();
        if (!settings.empty() && settings[0]) {
            url = settings[0]->get(Cirvault::URL_KEY);
            account = settings[0]->get(Cirvault::PROFILE_KEY);
        }
    }
    app.m_sessionTimeoutDialog->setContext(url, account);
    // Shown without a modal loop; one already shown is left where it is.
    if (!app.m_sessionTimeoutDialog->IsShown())
        presentUnparented(app.m_sessionTimeoutDialog);
}

void WxSettingsDialog::ShowAbout() {
    AboutBox box(this, aboutCaption(Orvane::Sync::Custom::gProductName), aboutText(Orvane::Sync::SYNC_BUILD_VERSION));
    box.ShowModal();
}
