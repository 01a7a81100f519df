// The account window's login form: the address, account and password rows,
// the three sign-in modes, the language choice, the proxy link and the
// sign-in button up to the moment the connection is tried, with the device
// code asked for first in device-code mode (WxSettingsDialogSignIn.cpp goes
// on from there).
#include "WxSettingsDialog.h"

#include "BusyNotice.h"
#include "CVConnector.h"
#include "CVConnectorNetwork.h"
#include "CVDefs.h"
#include "DesktopEngine.h"
#include "DesktopLogs.h"
#include "DevAuthDialog.h"
#include "FSAppRunner.h"
#include "FSCustom.h"
#include "FSEvents.h"
#include "ProxyDialog.h"
#include "SignInMessages.h"
#include "WxSyncApp.h"

#include <Poco/Logger.h>

#include <exception>
#include <memory>
#include <set>

#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/hyperlink.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

using Orvane::Sync::LoginMode;

namespace {

const int ID_ADDRESS = 20001;
const int ID_ACCOUNT = 20004;
const int ID_PASSWORD = 20003;
const int ID_DEVICE_CODE_LINK = 17002;
const int ID_SSO_LINK = 17010;
const int ID_DOCUMENT_EDIT = 17001;
const int ID_LANGUAGE = 17003;
const int ID_PROXY_LINK = 17004;

using Orvane::Sync::syncLog;

// The product name is kept as UTF-8 bytes, so it is converted here once for the labels and titles;
// startSSOCompanion and the device-code dialog take the raw string instead.
wxString productName() { return wxString::FromUTF8(Orvane::Sync::Custom::gProductName); }

// The three colours are the same so that a clicked link does not change its look: these links
// switch the form or open a dialog, and a "visited" state would mean nothing.
wxHyperlinkCtrl* makeLink(wxWindow* parent, int id, const wxString& label) {
    auto* link = new wxHyperlinkCtrl(parent, id, label, wxEmptyString);
    const wxColour blue("#0000FF");
    link->SetNormalColour(blue);
    link->SetHoverColour(blue);
    link->SetVisitedColour(blue);
    return link;
}

// The administrator's (expanded) default of key, "" when none.
std::string adminDefault(const Orvane::Sync::FSAppRunner::AdminDefaults& defaults, const std::string& key) {
    // The first entry with exactly this key wins if there are duplicates. A missing key and a key
    // set to empty text give the caller the same result.
    for (const auto& entry : defaults)
        if (entry.first == key)
            return entry.second;
    return std::string();
}

} // namespace

// Creates the controls, binds their handlers, then fills them. It is meant to run once per window:
// a second run would add a second set of controls and bind each handler again. UpdateControls has
// to come last because applyAuthMode uses the label, field, link and button pointers without
// checking them for null.
void WxSettingsDialog::buildLoginForm() {
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* heading = new wxStaticText(this, wxID_STATIC, productName() + tr(" Sync Settings"));
    wxFont headingFont = GetFont();
    headingFont.SetPointSize(10);
    headingFont.SetWeight(wxFONTWEIGHT_BOLD);
    heading->SetFont(headingFont);
    top->Add(heading, 0, wxALL, 10);

    // Cells fill from left to right, two to a row, so empty labels stand in where a row has only
    // one control. The rows below use 17 of the 18 cells, the proxy link being alone in the ninth;
    // a further row needs the count raised, or wxWidgets asserts about too many items.
    auto* grid = new wxFlexGridSizer(9, 2, 0, 0);
    grid->AddGrowableCol(1);
    const int cell = wxALL | wxALIGN_CENTER_VERTICAL;
    auto label = [this](const wxString& text) { return new wxStaticText(this, wxID_STATIC, text); };

    grid->Add(label(productName() + tr(" Sync Server URL:")), 0, cell, 5);
    auto* address = new wxTextCtrl(this, ID_ADDRESS, wxEmptyString, wxDefaultPosition, wxSize(200, 25));
    address->SetToolTip(tr(std::string("Enter the Name of the Account URL (e.g. ") +
                           Orvane::Sync::EXAMPLE_SERVER_ADDRESS + ")"));
    grid->Add(address, 0, cell | wxEXPAND, 5);

    m_accountLabel = label(tr("Account:"));
    grid->Add(m_accountLabel, 0, cell, 5);
    m_accountText = new wxTextCtrl(this, ID_ACCOUNT, wxEmptyString);
    m_accountText->SetToolTip(tr("Enter the name of the ") + productName() + tr(" Account (e.g. alice):"));
    grid->Add(m_accountText, 0, cell | wxEXPAND, 5);

    m_passwordLabel = label(tr("Password:"));
    // The password row keeps its space while hidden, so the rows below do not jump for that reason
    // when the mode changes. The account row has no such flag and closes up when hidden.
    grid->Add(m_passwordLabel, 0, cell | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 5);
    // Without wxTE_PROCESS_ENTER the field would not send the wxEVT_TEXT_ENTER that is bound to
    // OnOK below.
    m_passwordText = new wxTextCtrl(this, ID_PASSWORD, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    m_passwordText->SetToolTip(tr("Enter the Password for the Account"));
    grid->Add(m_passwordText, 0, cell | wxEXPAND | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 5);

    grid->Add(label(wxEmptyString), 0, cell, 5);
    m_deviceCodeLink = makeLink(this, ID_DEVICE_CODE_LINK, tr(Orvane::Sync::USE_DEVICE_CODE_LABEL));
    grid->Add(m_deviceCodeLink, 0, cell | wxEXPAND, 5);

    grid->Add(label(wxEmptyString), 0, cell, 5);
    m_ssoLink = makeLink(this, ID_SSO_LINK, tr(Orvane::Sync::USE_SSO_LABEL));
    grid->Add(m_ssoLink, 0, cell | wxEXPAND, 5);

    wxStaticText* options = label(tr("Options"));
    options->SetFont(headingFont);
    grid->Add(options, 0, cell | wxEXPAND, 5);
    grid->Add(label(wxEmptyString), 0, cell, 5);

    grid->Add(new wxCheckBox(this, ID_DOCUMENT_EDIT, tr("Document editing only (no sync)")), 0, cell | wxEXPAND, 5);
    grid->Add(label(wxEmptyString), 0, cell, 5);

    grid->Add(label(tr("Language:")), 0, cell, 5);
    m_languageChoice = new wxChoice(this, ID_LANGUAGE);
    grid->Add(m_languageChoice, 0, cell | wxEXPAND, 5);

    grid->Add(makeLink(this, ID_PROXY_LINK, "Proxy Settings"), 0, cell, 5);
    top->Add(grid, 0, wxALL | wxEXPAND, 10);

    // The spacer holds the window at least 400 pixels wide and, with proportion 1, takes up spare
    // height, which keeps the button at the bottom edge.
    top->Add(400, 30, 1, wxEXPAND);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_connectButton = new wxButton(this, wxID_OK, tr("Connect"), wxDefaultPosition, wxSize(140, 30));
    m_connectButton->SetDefault();
    buttons->Add(m_connectButton, 0);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);

    // The fit is made while every row is still visible, so the window has room for the account and
    // password rows even if UpdateControls then hides them. Later mode changes only lay the
    // controls out again inside the window.
    SetSizerAndFit(top);
    Centre();

    // The languages of the translation archive, sorted; the current one
    // selected when listed, else "english", else the first.
    const std::set<std::string> languages = wxGetApp().getTranslationLanguages();
    for (const std::string& language : languages)
        m_languageChoice->Append(wxString::FromUTF8(language));
    if (!languages.empty()) {
        // The search is case-sensitive, so "English" would not match "english". With "french" and
        // "german" listed and "spanish" current, both searches fail and index 0, "french", is
        // selected. SetSelection sends no wxEVT_CHOICE, so OnLanguageSelected and its restart
        // message do not run here.
        int selected = m_languageChoice->FindString(wxString::FromUTF8(wxGetApp().getCurrentLanguage()), true);
        if (selected == wxNOT_FOUND)
            selected = m_languageChoice->FindString("english", true);
        m_languageChoice->SetSelection(selected == wxNOT_FOUND ? 0 : selected);
    }

    // The account pictures are PNG files.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);

    // OnOK does not skip the event, so the standard wxDialog handling of wxID_OK, which would
    // close the window, does not follow. The window stays until the sign-in code hides it.
    Bind(wxEVT_BUTTON, &WxSettingsDialog::OnOK, this, wxID_OK);
    Bind(wxEVT_TEXT_ENTER, &WxSettingsDialog::OnOK, this, ID_PASSWORD);
    Bind(wxEVT_TEXT, &WxSettingsDialog::onURLTextChanged, this, ID_ADDRESS);
    Bind(wxEVT_HYPERLINK, &WxSettingsDialog::OnAuthSelection, this, ID_DEVICE_CODE_LINK);
    Bind(wxEVT_HYPERLINK, &WxSettingsDialog::OnAuthSelection, this, ID_SSO_LINK);
    Bind(wxEVT_CHOICE, &WxSettingsDialog::OnLanguageSelected, this, ID_LANGUAGE);
    Bind(wxEVT_HYPERLINK, &WxSettingsDialog::OnShowProxyDialog, this, ID_PROXY_LINK);

    UpdateControls();
}

// Brings the controls in line with m_authMode and changes nothing else; whoever changes the mode
// must call it afterwards. The field contents stay as they are, so a user can switch modes without
// losing typed text.
void WxSettingsDialog::applyAuthMode() {
    const Orvane::Sync::LoginModeView view = Orvane::Sync::loginModeView(m_authMode);
    m_accountLabel->Show(view.accountShown);
    m_accountText->Show(view.accountShown);
    m_passwordLabel->Show(view.passwordShown);
    m_passwordText->Show(view.passwordShown);
    m_connectButton->SetLabel(tr(view.buttonLabel));
    m_deviceCodeLink->SetLabel(tr(view.deviceLinkLabel));
    // The URL is no address but the click's identity: OnAuthSelection passes it to modeForLink to
    // be compared with the translated link labels. It must therefore change together with the
    // label and go through the same tr call.
    m_deviceCodeLink->SetURL(tr(view.deviceLinkLabel));
    m_ssoLink->SetLabel(tr(view.ssoLinkLabel));
    m_ssoLink->SetURL(tr(view.ssoLinkLabel));
    Layout();
}

// Without an engine or a first record the form stays as it is, which right after buildLoginForm
// means empty fields with every row visible.
void WxSettingsDialog::UpdateControls() {
    Orvane::Sync::DesktopEngine* engine = wxGetApp().engine();
    if (engine == nullptr)
        return;
    const RecordList settings = engine->getSettings();
    if (settings.empty() || !settings[0])
        return;
    const RecordMap& record = *settings[0];
    const Orvane::Sync::FSAppRunner::AdminDefaults defaults = Orvane::Sync::FSAppRunner::adminDefaults();

    // The address field has no member pointer, so it is found by its id. ChangeValue, unlike
    // SetValue, sends no wxEVT_TEXT, so filling the form does not count as typing.
    if (auto* address = wxDynamicCast(FindWindow(ID_ADDRESS), wxTextCtrl))
        address->ChangeValue(wxString::FromUTF8(
            Orvane::Sync::initialServerAddress(record.get(Cirvault::URL_KEY), adminDefault(defaults, "url"))));
    m_accountText->ChangeValue(wxString::FromUTF8(
        Orvane::Sync::initialAccount(record.get(Cirvault::PROFILE_KEY), adminDefault(defaults, "profile"))));
    // The mode must be settled before applyAuthMode shows the rows and before the password is
    // filled in below. The mode currently held is one of the inputs, next to the stored value and
    // the administrator's default.
    m_authMode = Orvane::Sync::resolveLoginMode(m_authMode, record.get(Cirvault::LOGINMODE_KEY),
                                                adminDefault(defaults, "authmode"));
    applyAuthMode();
    // In the other two modes the hidden field keeps its earlier text; OnOK does not read it then.
    if (m_authMode == LoginMode::Password)
        m_passwordText->ChangeValue(wxString::FromUTF8(record.get(Cirvault::PASSWORD_KEY)));
    if (auto* documentEdit = wxDynamicCast(FindWindow(ID_DOCUMENT_EDIT), wxCheckBox))
        documentEdit->SetValue(record.get("documenteditonly") == "1");
}

// Leaving the event unskipped matters: wxWidgets opens a link's URL in the browser when no handler
// has processed the click, and the URL here is only a label text.
void WxSettingsDialog::OnAuthSelection(wxHyperlinkEvent& event) {
    m_authMode = Orvane::Sync::modeForLink(event.GetURL().utf8_string(),
                                           tr(Orvane::Sync::USE_DEVICE_CODE_LABEL).utf8_string(),
                                           tr(Orvane::Sync::USE_SSO_LABEL).utf8_string());
    applyAuthMode();
}

void WxSettingsDialog::onURLTextChanged(wxCommandEvent&) {}

void WxSettingsDialog::OnShowProxyDialog(wxHyperlinkEvent&) {
    Orvane::Sync::DesktopEngine* engine = wxGetApp().engine();
    if (engine == nullptr)
        return;
    RecordList settings = engine->getSettings();
    // The title is not translated.
    auto* dialog = new ProxyDialog(productName() + " Proxy Settings", this);
    dialog->LoadData(settings);
    // Blocks until the dialog is closed. The result is not looked at, so keeping any changes is up
    // to the dialog itself; Destroy then frees it, as it was made with new.
    dialog->ShowModal();
    dialog->Destroy();
}

void WxSettingsDialog::OnLanguageSelected(wxCommandEvent&) {
    const int selected = m_languageChoice->GetSelection();
    // Nothing is selected when the archive listed no languages, since buildLoginForm then leaves
    // the choice empty.
    if (selected == wxNOT_FOUND)
        return;
    wxGetApp().setCurrentLanguage(m_languageChoice->GetString(selected).utf8_string());
    wxMessageBox(tr("Restart sync app to select the new language"), tr("Language Changed"), wxOK);
}

// Checks the form, writes it into the settings record and hands that record to the sign-in of the
// current mode. Until the check has passed, neither the record nor the engine is touched, so a
// rejected form leaves no trace.
void WxSettingsDialog::OnOK(wxCommandEvent&) {
    WxSyncApp& app = wxGetApp();
    auto* addressField = wxDynamicCast(FindWindow(ID_ADDRESS), wxTextCtrl);
    const std::string typedAddress = addressField ? addressField->GetValue().utf8_string() : std::string();
    const Cirvault::TlsSetUp tls = Cirvault::lastTlsSetUp();
    // Outside password mode an empty password is passed, so leftover text in the hidden field
    // cannot influence the check. The TLS state goes in too, so that a problem there is reported
    // before a connection is tried.
    const Orvane::Sync::LoginFormCheck check =
        Orvane::Sync::checkLoginForm(m_authMode, typedAddress, m_accountText->GetValue().utf8_string(),
                                     m_authMode == LoginMode::Password ? m_passwordText->GetValue().utf8_string()
                                                                       : std::string(),
                                     tls.missing, tls.folder);
    if (!check.ok()) {
        wxMessageBox(tr(check.messageKey()) + wxString::FromUTF8(check.suggestion), tr("Failed To Connect"),
                     wxOK | wxICON_ERROR);
        return;
    }

    Orvane::Sync::DesktopEngine* engine = app.engine();
    if (engine == nullptr)
        return;
    RecordList settings = engine->getSettings();
    // Guarantees a non-null first record from here on: startSSOCompanion and signInWithDeviceCode
    // use settings[0] without checking it.
    if (settings.empty() || !settings[0])
        settings = RecordList{std::make_shared<RecordMap>()};
    // A reference into the list, so the values set below are the ones the sign-in methods receive.
    RecordMap& record = *settings[0];
    // The address and account come from the check's result, not straight from the fields, so the
    // record holds them in the form the check returned.
    record.set(Cirvault::URL_KEY, check.address);
    record.set(Cirvault::PROFILE_KEY, check.account);
    record.set(Cirvault::LOGINMODE_KEY, Orvane::Sync::loginModeValue(m_authMode));
    if (m_authMode == LoginMode::Password) {
        record.set(Cirvault::PASSWORD_KEY, m_passwordText->GetValue().utf8_string());
    } else {
        // Both stored forms of the password are blanked, so one left from an earlier password
        // sign-in does not go along with a device-code or single-sign-on attempt.
        record.set(Cirvault::PASSWORD_KEY, "");
        record.set(Cirvault::SHA1_PASSWORD_KEY, "");
    }

    // Document editing only: handed to the engine whatever the sign-in's
    // outcome.
    const RecordList timeActive = engine->getTimeActiveSettings();
    const bool timeActiveOn =
        !timeActive.empty() && timeActive[0] && timeActive[0]->get("timeactivecontrolsset") == "1";
    auto* documentEdit = wxDynamicCast(FindWindow(ID_DOCUMENT_EDIT), wxCheckBox);
    if (documentEdit && documentEdit->IsChecked()) {
        record.set("disablesync", "1");
        engine->setDocumentEditOnlyMode("1");
        if (timeActiveOn)
            wxMessageBox("Please note Time Active Controls will not be active in Document Edit Only Mode",
                         "Information", wxOK | wxICON_INFORMATION);
    } else {
        record.set("disablesync", "0");
        engine->setDocumentEditOnlyMode("0");
        if (timeActiveOn) {
            engine->checkTimeActiveHours();
            wxMessageBox("Time Active Controls will now be active", "Information", wxOK | wxICON_INFORMATION);
        }
    }

    // Only password mode goes straight to connectToServer. Device-code mode first needs a code
    // from the user, and single sign-on returns without a connection, as its cookie arrives later
    // as an event.
    switch (m_authMode) {
    case LoginMode::Password:
        connectToServer(true, std::string(), settings);
        return;
    case LoginMode::DeviceCode:
        signInWithDeviceCode(check.address, settings);
        return;
    case LoginMode::SingleSignOn:
        startSSOCompanion(check.address, settings);
        return;
    }
}

// Relies on OnOK having checked the engine and made sure of settings[0]. It only launches the
// helper and starts the wait; the sign-in itself does not happen here.
void WxSettingsDialog::startSSOCompanion(const std::string& address, const RecordList& settings) {
    Orvane::Sync::DesktopEngine* engine = wxGetApp().engine();
    const std::string port = settings[0]->get("ipcport");
    // Only the cookie of the companion started now is taken: the loopback
    // endpoint and this window each wait for one.
    engine->armSSOLogin();
    // Both waits start before the helper runs, because the call below blocks this thread until the
    // helper ends and a cookie could reach the program in the meantime.
    m_ssoPending.begin(Poco::Timestamp());
    syncLog().information("OnOK : Launching Velloran helper to perform SSO");
    std::string error;
    int status = 0;
    {
        // The inner braces limit the notice's lifetime: it is gone before a failure box can
        // appear.
        wxBusyInfo busy(tr("Preparing to launch browser for SSO login....Please wait..."), this);
        status = Orvane::Sync::runProgramAndWait(
            Orvane::Sync::SSO_COMPANION_PATH,
            Orvane::Sync::ssoCompanionArguments(Orvane::Sync::Custom::gProductName, port, address), error);
    }
    // A negative status means failure with its text in error, so the wait is called off and the
    // user told. A positive one, say 1, is the helper's own exit status: it is only logged, and
    // the wait for the cookie goes on.
    if (status < 0) {
        m_ssoPending.end();
        syncLog().error("OnOK : " + error);
        showConnectFailure(Orvane::Sync::connectFailureText(error));
        return;
    }
    if (status != 0)
        syncLog().warning("OnOK : the SSO helper ended with status " + std::to_string(status));
    Orvane::Sync::uiPostEvent(Orvane::Sync::SHOW_NOTIFICATION, "Waiting for SSO login...", 0, false);
}

void WxSettingsDialog::signInWithDeviceCode(const std::string& address, RecordList& settings) {
    // The request works on a copy of the record and leaves its outcome here;
    // after a cancel it ends on its own and the outcome is dropped.
    struct Request {
        RecordList settings;
        bool granted = false;
        std::string message;
    };
    // Shared ownership lets the request outlive this call: after a cancel this method returns
    // while the request may still be running, and the lambda's copy of the pointer keeps the data
    // alive.
    auto request = std::make_shared<Request>();
    // The list holds shared pointers, so copying it alone would leave both sides using the same
    // records. Each record is copied instead, and a null entry stays null so the positions still
    // match.
    for (const RecordPtr& record : settings)
        request->settings.push_back(record ? std::make_shared<RecordMap>(*record) : RecordPtr());
    {
        // While the notice exists, m_signInNotice points to it for the window's other methods. The
        // block ends its life before any later dialog opens.
        BusyNotice busy(this, tr("Requesting Device Access, Please wait..."), &m_signInNotice);
        // The lambda captures only request, never this or the locals, since it runs off the window
        // thread and may still be going when they no longer exist.
        const bool finished = busy.run([request] {
            try {
                bool ok = false;
                std::shared_ptr<Cirvault::CVConnector> connection =
                    initializeConnectionToServer(request->settings, ok, false);
                request->granted = connection && connection->requestDeviceAccess();
                // The server's reply message, whether it granted or refused.
                request->message = connection ? connection->getLastError() : std::string();
            } catch (const std::exception& e) {
                // An exception is turned into a refusal with its text as the message, so the code
                // after the wait has only one kind of failure to handle.
                request->granted = false;
                request->message = e.what();
            }
        });
        // After a cancel the outcome must not be read, because the request may still be writing
        // it.
        if (!finished) {
            signInCancelled();
            return;
        }
    }
    const bool granted = request->granted;
    const std::string message = request->message;
    if (!granted) {
        syncLog().error("OnOK : Error requesting Device Access " + message);
        // With proceed false no sign-in is tried; the call is only used for its failure box. The
        // reply text itself goes to the log above.
        connectToServer(false, std::string(), settings);
        return;
    }

    Hide();
    // The member is set before ShowModal so that deviceCodeDialog() can return the dialog while
    // its modal loop handles events. On a grant, message is the server's reply, which the dialog
    // receives together with the address.
    m_modalDialog =
        new DevAuthDialog(Orvane::Sync::Custom::gProductName + " Sync: Device Authorization Code", message, address);
    const int result = m_modalDialog->ShowModal();
    // The code must be read before Destroy, after which the dialog may no longer be used.
    const std::string code = m_modalDialog->getCode();
    m_modalDialog->Destroy();
    m_modalDialog = nullptr;
    // Tested before the result: if the program is exiting, even a confirmed code is dropped, and
    // the window must not be shown again or start a sign-in.
    if (m_destroyAfterDeviceCodeRun) {
        // The program exits: the window goes now that the run is over.
        Destroy();
        return;
    }
    // A cancelled dialog stores nothing and brings back the window hidden above, with its fields
    // as the user left them.
    if (result != wxID_OK) {
        SetFocus();
        Raise();
        if (!IsShown())
            Show();
        return;
    }
    // The code goes into the caller's record, not the request's copy, so anything the request
    // changed in its copy does not reach the sign-in.
    settings[0]->set(Cirvault::DEV_AUTH_CODE_KEY, code);
    connectToServer(true, std::string(), settings);
}
