/*
 * Collects recipients and a message for a share's link and has the SharingController send them
 * through the server. The constructor stores the user's and the share's data before
 * CreateGUIControls copies them into the fields. OnSendEmail checks the input locally, asks the
 * opener's check, then sends; a failure at any of these steps leaves the window open with the
 * typed text intact. A sent mail ends the modal run with wxID_OK, closing the window with
 * wxID_CANCEL.
 */
#include "EmailShareLink.h"

#include "DialogPlacement.h"
#include "WindowText.h"

#include "ShareOptions.h"
#include "SharingController.h"

#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

namespace {

// ID_EMAIL_LABEL is shared by the captions and the three disabled fields. That works because the
// event table routes just the two button ids; a control that needs events must get an id of its
// own.
const int ID_CLOSE = 10039;
const int ID_SEND = 10038;
const int ID_EMAIL_LABEL = 5105;

// Serves for errors and for the success notice alike, so it sets no icon; the caption tells them
// apart.
void box(const wxString& text, const wxString& caption) {
    wxMessageBox(text, caption, wxOK | wxCENTRE, nullptr);
}

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(EmailShareLink, wxDialog)
    EVT_CLOSE(EmailShareLink::OnClose)
    EVT_BUTTON(ID_SEND, EmailShareLink::OnSendEmail)
    EVT_BUTTON(ID_CLOSE, EmailShareLink::OnCloseButton)
wxEND_EVENT_TABLE()
// clang-format on

EmailShareLink::EmailShareLink(SharingController* controller, std::string userName, std::string userEmail,
                               std::string shareLink, std::string sharePassword, wxWindow* parent, wxWindowID id,
                               const wxString& caption, const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, caption, pos, size, style), m_userName(std::move(userName)),
      m_userEmail(std::move(userEmail)), m_shareLink(std::move(shareLink)), m_sharePassword(std::move(sharePassword)),
      m_controller(controller) {
    cancelOnEscape(this);
    SetForegroundColour(wxColour(2, 2, 2));
    SetBackgroundColour(*wxWHITE);
    CreateGUIControls();
}

// The controller belongs to the application and is not touched here.
EmailShareLink::~EmailShareLink() = default;

void EmailShareLink::CreateGUIControls() {
    m_main = new wxBoxSizer(wxVERTICAL);
    SetSizer(m_main);
    m_main->AddSpacer(5);

    const wxFont labelFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString);
    const wxSize fieldSize(513, 25);
    // Creates a caption and adds it to the main sizer at once, so the order of the calls is the
    // order on the form: each caption has to be made before its field is added.
    auto label = [&](const wxString& text) {
        auto* l = new wxStaticText(this, ID_EMAIL_LABEL, wxGetTranslation(text));
        l->SetFont(labelFont);
        m_main->Add(l, 0, wxALL, 5);
        return l;
    };

    m_nameLabel = label("Your Name:");
    m_nameField = new wxTextCtrl(this, ID_EMAIL_LABEL, fromUtf8(m_userName), wxDefaultPosition, fieldSize);
    m_nameField->SetForegroundColour(*wxBLACK);
    // The field is for display. OnSendEmail passes m_userName and m_userEmail to the controller,
    // not the text of these two fields, so changing a field's text alone would not change the
    // sender.
    m_nameField->Enable(false);
    m_main->Add(m_nameField, 0, wxALL, 5);

    m_emailLabel = label("Your Email:");
    m_emailField = new wxTextCtrl(this, ID_EMAIL_LABEL, fromUtf8(m_userEmail), wxDefaultPosition, fieldSize);
    m_emailField->Enable(false);
    m_main->Add(m_emailField, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    m_recipientsLabel = label("To Email:");
    m_recipients = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, fieldSize);
    // The hint shows while the field is empty and is not part of its value, so an untouched field
    // reaches the recipient check as an empty string.
    m_recipients->SetHint(wxGetTranslation("Use comma (,) to separate multiple emails"));
    m_main->Add(m_recipients, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    m_linkLabel = label("Share Link:");
    m_linkField = new wxTextCtrl(this, ID_EMAIL_LABEL, fromUtf8(m_shareLink), wxDefaultPosition, fieldSize);
    m_linkField->Enable(false);
    m_main->Add(m_linkField, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    m_messageLabel = label("Message:");
    // The password is this share's own, as the advanced window read it.
    const wxString message = m_sharePassword.empty() ? wxString() : "Password: " + fromUtf8(m_sharePassword);
    // For a share without a password the box starts empty, and OnSendEmail refuses to send until
    // the user has typed something.
    m_message = new wxTextCtrl(this, wxID_ANY, message, wxDefaultPosition, wxSize(513, 119), wxTE_MULTILINE);
    m_main->Add(m_message, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    m_buttonRow = new wxBoxSizer(wxHORIZONTAL);
    m_main->Add(m_buttonRow, 0, wxALIGN_RIGHT | wxALL, 5);
    m_send = new wxButton(this, ID_SEND, wxGetTranslation("Send Email"), wxDefaultPosition, wxSize(75, 25));
    m_send->SetBackgroundColour(wxColour(52, 152, 219));
    m_send->SetForegroundColour(*wxWHITE);
    m_buttonRow->Add(m_send, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_close = new wxButton(this, ID_CLOSE, wxGetTranslation("Close"), wxDefaultPosition, wxSize(75, 25));
    m_buttonRow->Add(m_close, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    SetTitle(wxGetTranslation("Send Share Link via Email"));
    SetIcon(wxNullIcon);
    Layout();
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
}

void EmailShareLink::OnSendEmail(wxCommandEvent&) {
    const std::string recipients = toUtf8(m_recipients->GetValue());
    // The list is checked as a whole: when it is rejected nothing is sent to anyone, and the user
    // can correct it in place.
    if (!ShareOptions::isRecipientList(recipients)) {
        box(wxGetTranslation("Invalid email address provided.") + "\n" +
                wxGetTranslation("Hint: Make sure there are no spaces after comma(,) "),
            wxGetTranslation("Error"));
        return;
    }
    const std::string message = toUtf8(m_message->GetValue());
    // The text is not trimmed here, so a message of a single space counts as one.
    if (message.empty()) {
        box(wxGetTranslation("Message box cannot be empty."), wxGetTranslation("Error"));
        return;
    }
    // This comes after the local checks, so the opener is not asked about input that would be
    // refused anyway. An unset check lets the request go out.
    if (m_beforeSend && !m_beforeSend())
        return;
    std::unique_ptr<wxBusyInfo> busy(new wxBusyInfo(wxGetTranslation("Sending Email..."), this));
    std::string error;
    const bool sent =
        m_controller && m_controller->sendShareToEmail(m_userName, recipients, message, m_userEmail, m_userEmail, error);
    // The busy notice is taken down by hand before either result box opens; left to the end of the
    // method, it would stay up until the user had answered the box.
    busy.reset();
    if (!sent) {
        box(fromUtf8(error), wxGetTranslation("Error"));
        return;
    }
    box(wxGetTranslation("Email sent sucessfully."), wxGetTranslation("Email Status"));
    // Reached on success alone; after a failed request the form stays open for another try.
    EndModal(wxID_OK);
}

void EmailShareLink::OnClose(wxCloseEvent&) { EndModal(wxID_CANCEL); }

void EmailShareLink::OnCloseButton(wxCommandEvent&) { EndModal(wxID_CANCEL); }
