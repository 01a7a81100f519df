/*
 * Lets the user edit the four proxy settings, checks them together and stores them through the
 * engine. LoadData fills the fields; Ok passes their text to checkProxyInput, and only an accepted
 * set reaches saveProxySettings and ends the dialog. Cancel, Escape and the close box leave
 * without saving. These ways out meet in endWith, which serves both a modal run and a dialog that
 * is merely shown.
 */
#include "ProxyDialog.h"

#include "DialogPlacement.h"

#include "CVDefs.h"
#include "DesktopEngine.h"
#include "DesktopErrorCodes.h"
#include "ProxyInput.h"
#include "WxSyncApp.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

const int ID_SERVER = 17005;
const int ID_PORT = 17006;
const int ID_USER = 17007;
const int ID_PROXY_PASSWORD = 17008;

// Gives UTF-8, matching the FromUTF8 calls in LoadData, so names with non-ASCII letters come back
// unchanged.
std::string textOf(wxTextCtrl* field) { return field->GetValue().utf8_string(); }

} // namespace

wxBEGIN_EVENT_TABLE(ProxyDialog, wxDialog)
    EVT_BUTTON(wxID_OK, ProxyDialog::OnProxyOK)
    EVT_BUTTON(wxID_EXIT, ProxyDialog::OnProxyExit)
    EVT_CLOSE(ProxyDialog::OnCloseProxyWindow)
wxEND_EVENT_TABLE()

ProxyDialog::ProxyDialog(const wxString& title, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
    // The Cancel button below has the id wxID_EXIT, which the toolkit does not tie to Escape, so
    // the key is set up here.
    cancelOnEscape(this);
    auto* grid = new wxFlexGridSizer(6, 2, 0, 0);
    grid->AddGrowableCol(1);
    const int cell = wxALL | wxALIGN_CENTER_VERTICAL;
    // Fills the next two grid cells with a label and its field, so the order of the calls is the
    // order on screen. The field is returned for the member that keeps it.
    auto row = [&](const std::string& label, wxTextCtrl* field, const wxString& tip) {
        grid->Add(new wxStaticText(this, wxID_STATIC, tr(label)), 0, cell, 10);
        field->SetToolTip(tip);
        grid->Add(field, 0, cell | wxEXPAND, 10);
        return field;
    };
    m_server = row("Proxy Server:",
                   new wxTextCtrl(this, ID_SERVER, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxTE_PROCESS_ENTER),
                   tr("Enter the proxy server URL (e.g. proxy.example.com)"));
    m_port = row("Proxy Port:", new wxTextCtrl(this, ID_PORT, wxEmptyString),
                 tr("Enter the port to use for proxy server (e.g. 9000)"));
    m_user = row("Proxy User:", new wxTextCtrl(this, ID_USER, wxEmptyString),
                 tr("Enter user name to connect to the proxy server"));
    m_password = row("Proxy Password:",
                     new wxTextCtrl(this, ID_PROXY_PASSWORD, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxTE_PASSWORD),
                     tr("Enter password for the proxy server user"));
    grid->Add(new wxButton(this, wxID_OK, tr("Ok")), 0, cell, 10);
    grid->Add(new wxButton(this, wxID_EXIT, tr("Cancel")), 0, cell, 10);
    // Fitting comes before centring because Centre works from the dialog's final size.
    SetSizerAndFit(grid);
    Centre();
}

ProxyDialog::~ProxyDialog() = default;

void ProxyDialog::LoadData(RecordList& settings) {
    const RecordMap empty;
    // Only the first record is read; an empty list or a null first entry counts as an empty
    // record. That record is a named local so that the reference stays valid for the whole method.
    const RecordMap& record = settings.empty() || !settings[0] ? empty : *settings[0];
    // ChangeValue, unlike SetValue, sends no text event, so filling the fields does not look like
    // typing.
    m_server->ChangeValue(wxString::FromUTF8(record.get(Cirvault::HTTP_PROXY_HOST)));
    m_port->ChangeValue(wxString::FromUTF8(record.get(Cirvault::HTTP_PROXY_PORT)));
    m_user->ChangeValue(wxString::FromUTF8(record.get(Cirvault::HTTP_PROXY_USER)));
    m_password->ChangeValue(wxString::FromUTF8(record.get(Cirvault::HTTP_PROXY_PASSWORD)));
}

std::string ProxyDialog::getProxyURL() { return textOf(m_server); }

// EndModal may be called only during a modal run. Otherwise the result is dropped and the dialog
// is hidden, not destroyed.
void ProxyDialog::endWith(int result) {
    if (IsModal())
        EndModal(result);
    else
        Hide();
}

void ProxyDialog::OnProxyOK(wxCommandEvent&) {
    const Orvane::Sync::ProxyInputCheck check = Orvane::Sync::checkProxyInput(
        Orvane::Sync::ProxyValues{getProxyURL(), textOf(m_port), textOf(m_user), textOf(m_password)});
    if (!check.accepted) {
        // The fields keep what was typed.
        wxMessageBox(wxString::FromUTF8(Orvane::Sync::InvalidProxyInputErrorCode().getCode()), tr("Error"),
                     wxOK | wxICON_WARNING);
        return;
    }
    // Taken from the check's result and not read from the fields again, so what is stored is what
    // was accepted.
    const Orvane::Sync::ProxyValues& v = check.values;
    saveProxySettings(v.server, v.port, v.user, v.password);
    wxMessageBox(tr("Restart sync app to apply proxy server settings"), tr("Proxy Settings"), wxOK | wxICON_ERROR);
    endWith(wxID_OK);
}

void ProxyDialog::saveProxySettings(std::string server, std::string port, std::string user, std::string password) {
    Orvane::Sync::DesktopEngine* engine = wxGetApp().engine();
    if (engine == nullptr)
        return;
    // The other eight advanced values are written back as the file holds
    // them, or with these presets where it lacks them.
    std::string oldHost, oldPort, oldUser, oldPassword, language;
    int syncFrequency = 120;
    bool disableNotifications = false;
    bool useWhiteProgressIcon = false;
    bool allowCentralMgmt = false;
    bool showLocks = false;
    bool officeHelperLockOnEdit = true;
    bool officeHelperDisabled = false;
    // Must come before the write: setAdvancedData takes all twelve values at once, and without
    // this read the presets above would replace the user's own settings. A stored sync frequency
    // of 300 is read here and written back as 300. The four old proxy values are received only
    // because the call returns the full set.
    engine->getAdvancedData(oldHost, oldPort, oldUser, oldPassword, syncFrequency, disableNotifications,
                            useWhiteProgressIcon, language, allowCentralMgmt, showLocks, officeHelperLockOnEdit,
                            officeHelperDisabled);
    engine->setAdvancedData(server, port, user, password, syncFrequency, disableNotifications, useWhiteProgressIcon,
                            language, allowCentralMgmt, showLocks, officeHelperLockOnEdit, officeHelperDisabled);
}

void ProxyDialog::OnProxyExit(wxCommandEvent&) { endWith(wxID_CANCEL); }

// The event is not skipped, so the toolkit's default close handling does not run and endWith alone
// decides what happens to the dialog.
void ProxyDialog::OnCloseProxyWindow(wxCloseEvent&) { endWith(wxID_CANCEL); }
