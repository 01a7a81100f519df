/*
 * Collects a device code from the user and turns every way out of the form into one result. The
 * constructor lays out the controls, and the event table sends their events to handlers that store
 * the code, end the dialog or open the website. Login, Cancel, Escape and the close box all finish
 * in endWith, and the caller reads getCode afterwards, so the dialog object has to outlive its
 * modal run.
 */
#include "DevAuthDialog.h"

#include "DialogPlacement.h"

#include "UtilPath.h"
#include "WxSyncApp.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// onOK finds the text field again by this id, as no member keeps a pointer to it.
const int ID_CODE = 20012;
const int ID_WEBSITE = 21002;

} // namespace

wxBEGIN_EVENT_TABLE(DevAuthDialog, wxDialog)
    EVT_BUTTON(wxID_OK, DevAuthDialog::onOK)
    EVT_BUTTON(wxID_EXIT, DevAuthDialog::onExit)
    EVT_CLOSE(DevAuthDialog::onCloseWindow)
    EVT_HYPERLINK(ID_WEBSITE, DevAuthDialog::OnOpenWebsite)
wxEND_EVENT_TABLE()

DevAuthDialog::DevAuthDialog(const std::string& title, const std::string& message, const std::string& serverUrl,
                             wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_websiteURL(serverUrl + "#sets-devi.") {
    // Escape becomes a Close(), which reaches onCloseWindow and so ends the dialog with 0.
    cancelOnEscape(this);
    const int borderA = 10;
    const int borderB = 5;
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* texts = new wxFlexGridSizer(3, 1, 0, 0);
    auto* heading = new wxStaticText(this, wxID_STATIC, tr("Authorization Code"));
    wxFont headingFont = heading->GetFont();
    headingFont.SetPointSize(10);
    headingFont.SetWeight(wxFONTWEIGHT_BOLD);
    heading->SetFont(headingFont);
    texts->Add(heading, 0, wxBOTTOM, borderB);

    auto addWrapped = [&](const wxString& text) {
        auto* label = new wxStaticText(this, wxID_STATIC, text, wxDefaultPosition, wxSize(400, -1),
                                       wxST_NO_AUTORESIZE);
        wxFont font = label->GetFont();
        font.SetPointSize(8);
        font.SetWeight(wxFONTWEIGHT_NORMAL);
        label->SetFont(font);
        // Wrap breaks lines by the label's current font, so it has to follow SetFont.
        label->Wrap(400);
        texts->Add(label, 0, wxBOTTOM, borderB);
    };
    addWrapped(wxString::FromUTF8(message));
    addWrapped(tr("To get the authorization code, login into the website and open the Devices view and then approve "
                  "device to get the code"));
    top->Add(texts, 0, wxALL, borderA);

    auto* entry = new wxFlexGridSizer(1, 3, 0, 0);
    entry->AddGrowableCol(1);
    entry->Add(new wxStaticText(this, wxID_STATIC, tr("Device Authorization Code:")), 0,
               wxALL | wxALIGN_CENTER_VERTICAL, 5);
    auto* code = new wxTextCtrl(this, ID_CODE, wxEmptyString);
    code->SetToolTip(tr("Enter the device authorization code to proceed"));
    entry->Add(code, 0, wxALL | wxALIGN_CENTER_VERTICAL | wxEXPAND, 5);
    // The link has no address of its own: OnOpenWebsite handles the click and does not skip the
    // event, so the control opens nothing itself.
    auto* website = new wxHyperlinkCtrl(this, ID_WEBSITE, tr("Open website"), wxEmptyString);
    const wxColour blue("#0000FF");
    website->SetNormalColour(blue);
    website->SetHoverColour(blue);
    website->SetVisitedColour(blue);
    entry->Add(website, 0, wxALL | wxALIGN_CENTER_VERTICAL | wxEXPAND, 5);
    top->Add(entry, 0, wxALL, borderA);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK, tr("Login")), 0, wxALL, borderA);
    buttons->Add(new wxButton(this, wxID_EXIT, tr("Cancel")), 0, wxALL, borderA);
    top->Add(buttons, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, borderA);

    SetSizerAndFit(top);
    Centre();
    code->SetFocus();
}

DevAuthDialog::~DevAuthDialog() = default;

// EndModal is valid only during a modal run; otherwise the dialog is just hidden and result is
// dropped. Neither path destroys the object, so m_code stays readable.
void DevAuthDialog::endWith(int result) {
    if (IsModal())
        EndModal(result);
    else
        Hide();
}

// The event is not skipped, so wxDialog's own handling of wxID_OK does not close the box: an empty
// field brings up the error and leaves the dialog open for another try.
void DevAuthDialog::onOK(wxCommandEvent&) {
    auto* field = wxDynamicCast(FindWindow(ID_CODE), wxTextCtrl);
    // Read as UTF-8 whatever the locale: a code with letters outside the
    // locale's encoding would otherwise read as empty. Not trimmed: the
    // code is sent as typed.
    m_code = field ? field->GetValue().utf8_string() : std::string();
    if (!m_code.empty()) {
        endWith(wxID_OK);
        return;
    }
    wxMessageBox(tr("Invalid Device Auth Code specified"), tr("Failed To Login"), wxOK | wxICON_ERROR);
}

void DevAuthDialog::onExit(wxCommandEvent&) { endWith(0); }

void DevAuthDialog::onCloseWindow(wxCloseEvent&) { endWith(0); }

void DevAuthDialog::OnOpenWebsite(wxHyperlinkEvent&) {
    wxGetApp().MoveDialogsToBackground();
    if (!m_websiteURL.empty())
        Orvane::Util::launchDefaultBrowser(m_websiteURL);
}
