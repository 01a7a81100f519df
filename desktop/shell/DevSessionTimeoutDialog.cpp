/*
 * Lets a user whose device session has expired resume syncing without entering credentials here.
 * setContext supplies the address and account name, the link opens that address, and onOK then
 * tries to connect with the engine's settings. Depending on the outcome the window hides and sync
 * starts, stays open for another try, or hides and hands over to the login window.
 */
#include "DevSessionTimeoutDialog.h"

#include "DialogPlacement.h"

#include "CVConnector.h"
#include "DesktopEngine.h"
#include "FSEvents.h"
#include "UtilPath.h"
#include "WxSyncApp.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <exception>
#include <memory>

namespace {

const int ID_TIMEOUT_WEBSITE = 21001;
// In pixels. The constructor and setContext wrap to the same width, so a new account name changes
// the message's height, not its column.
const int MESSAGE_WIDTH = 300;

} // namespace

wxBEGIN_EVENT_TABLE(DevSessionTimeoutDialog, wxDialog)
    EVT_BUTTON(wxID_OK, DevSessionTimeoutDialog::onOK)
    EVT_BUTTON(wxID_EXIT, DevSessionTimeoutDialog::onExit)
    EVT_CLOSE(DevSessionTimeoutDialog::onCloseWindow)
    EVT_HYPERLINK(ID_TIMEOUT_WEBSITE, DevSessionTimeoutDialog::OnOpenWebsite)
wxEND_EVENT_TABLE()

DevSessionTimeoutDialog::DevSessionTimeoutDialog(const wxString& title)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxDIALOG_NO_PARENT) {
    cancelOnEscape(this);
    const int borderA = 10;
    const int borderB = 5;
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* headingGroup = new wxFlexGridSizer(3, 1, 0, 0);
    auto* heading = new wxStaticText(this, wxID_STATIC, tr("Login into Website to continue using this device"));
    wxFont headingFont = heading->GetFont();
    headingFont.SetPointSize(10);
    headingFont.SetWeight(wxFONTWEIGHT_BOLD);
    heading->SetFont(headingFont);
    headingGroup->Add(heading, 0, wxBOTTOM, borderB);
    top->Add(headingGroup, 0, wxALL, borderA);

    auto* messageGroup = new wxFlexGridSizer(2, 3, 0, 0);
    // Shown until setContext puts the account name in; the label is a member because its text is
    // replaced there.
    m_message = new wxStaticText(
        this, wxID_STATIC,
        tr("Please log in to your __________ account using your web browser and then click OK to continue!"),
        wxDefaultPosition, wxSize(MESSAGE_WIDTH, -1), wxST_NO_AUTORESIZE);
    wxFont messageFont = m_message->GetFont();
    messageFont.SetPointSize(8);
    messageFont.SetWeight(wxFONTWEIGHT_NORMAL);
    m_message->SetFont(messageFont);
    m_message->Wrap(MESSAGE_WIDTH);
    messageGroup->Add(m_message, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    auto* website = new wxHyperlinkCtrl(this, ID_TIMEOUT_WEBSITE, tr("Open website"), wxEmptyString);
    const wxColour blue("#0000FF");
    website->SetNormalColour(blue);
    website->SetHoverColour(blue);
    website->SetVisitedColour(blue);
    messageGroup->Add(website, 0, wxALL | wxALIGN_CENTER_VERTICAL | wxEXPAND, 5);
    top->Add(messageGroup, 0, wxALL, borderA);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK, tr("&OK")), 0, wxALL, borderA);
    top->Add(buttons, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, borderA);

    SetSizerAndFit(top);
    Centre();
}

// The application holds a plain pointer to this window, so it is cleared here, or a later use
// would reach a deleted object. The comparison leaves the pointer alone when it names another
// dialog.
DevSessionTimeoutDialog::~DevSessionTimeoutDialog() {
    if (WxSyncApp* app = WxSyncApp::instance()) {
        if (app->m_sessionTimeoutDialog == this)
            app->m_sessionTimeoutDialog = nullptr;
    }
}

void DevSessionTimeoutDialog::setContext(const std::string& url, const std::string& accountName) {
    m_websiteURL = url;
    m_accountName = accountName;
    m_message->SetLabel(wxString::FromUTF8("Please log in to your " + accountName +
                                           " account using your web browser and then click OK to continue!"));
    // SetLabel replaced the whole text, including the line breaks an earlier Wrap put in, so the
    // new text has to be wrapped again.
    m_message->Wrap(MESSAGE_WIDTH);
    // The wrapped text may take more lines than the one it replaces.
    GetSizer()->SetSizeHints(this);
}

// The label includes the line breaks added by Wrap, so it can differ from the sentence given to
// SetLabel.
wxString DevSessionTimeoutDialog::messageText() const { return m_message->GetLabel(); }

void DevSessionTimeoutDialog::onOK(wxCommandEvent&) {
    Orvane::Sync::DesktopEngine* engine = wxGetApp().engine();
    if (engine == nullptr)
        return;
    RecordList settings = engine->getSettings();
    std::shared_ptr<Cirvault::CVConnector> connection;
    bool ok = false;
    try {
        // A fresh sign-in with the stored credential; no second factor.
        connection = initializeConnectionToServer(settings, ok, true);
    } catch (const std::exception& e) {
        Poco::Logger::get("Sync").error(std::string("DevSessionTimeoutDialog::onOK: ") + e.what());
        // An exception becomes an ordinary failure: with connection null and ok false, both tests
        // below fail and control reaches the login window.
        connection.reset();
        ok = false;
    }
    if (connection && ok) {
        Hide();
        // Stored unchanged; the sync starts again as after any sign-in.
        Orvane::Sync::storeAndStartSignedIn(*engine, settings);
        return;
    }
    // The server still reports the session as expired, so the window stays open: the user can log
    // in on the website and press OK again.
    if (connection && connection->isDevAuthSessionTimeout()) {
        wxMessageBox(tr("Website login required to continue using this device!"), wxMessageBoxCaptionStr,
                     wxOK | wxCENTRE);
        return;
    }
    // Any other failure: the login window takes over.
    Hide();
    Orvane::Sync::uiPostEvent(Orvane::Sync::SHOW_2FA_DIALOG, std::string(), 0, false);
}

void DevSessionTimeoutDialog::closeOrDestroy() {
    if (!WxSyncApp::exiting()) {
        // Kept for the next expired session.
        Hide();
        return;
    }
    // Destroy puts off deleting a top-level window until its pending events are handled; a direct
    // delete would free it inside its own event handler.
    Destroy();
}

void DevSessionTimeoutDialog::onExit(wxCommandEvent&) { closeOrDestroy(); }

void DevSessionTimeoutDialog::onCloseWindow(wxCloseEvent&) { closeOrDestroy(); }

void DevSessionTimeoutDialog::OnOpenWebsite(wxHyperlinkEvent&) {
    wxGetApp().MoveDialogsToBackground();
    if (!m_websiteURL.empty())
        Orvane::Util::launchDefaultBrowser(m_websiteURL);
}
