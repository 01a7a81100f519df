/*
 * Builds an invitation mail from the sender, the invitee and the controller's current share, and
 * sends it through the share's connector. The constructor does nearly all the work: it settles the
 * sender's name and share id, lays out the form, fetches the optional image and last fills in the
 * texts. OnSendEmail reads back the subject, body and footer, so the user's edits there count,
 * while sender and invitee come from the members. The connector is asked for anew at each use, and
 * without one the form still opens but cannot send.
 */
#include "UserInviteDialog.h"

#include "DesktopLogs.h"
#include "DialogPlacement.h"
#include "WindowText.h"

#include "CVConnector.h"
#include "DesktopEngine.h"
#include "InvitationText.h"
#include "SharingController.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/TemporaryFile.h>

#include <memory>

#include <wx/button.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Header and body have ids of their own because the event table routes their Enter key. Subject
// and footer have no entry there.
const int ID_SCROLLED = 100;
const int ID_INVITE_SEND = 10020;
const int ID_INVITE_CANCEL = 10021;
const int ID_BODY = 10022;
const int ID_HEADER = 10023;
const int ID_SUBJECT = 10024;
const int ID_FOOTER = 10025;

using Orvane::Sync::shareRootLog;

// The link of the share at this location as the server gives it now; empty
// when there is none.
std::string linkOf(const std::shared_ptr<Cirvault::CVConnector>& connector, const std::string& location) {
    // The first record is the one used when the server returns several. A missing connector, a
    // failed request, an empty list and a null first record all give the same empty link.
    RecordList shares;
    if (!connector || !connector->getShareForPath(location, shares) || shares.empty() || !shares[0])
        return std::string();
    return shares[0]->get("shareurl");
}

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(UserInviteDialog, wxDialog)
    EVT_BUTTON(ID_INVITE_SEND, UserInviteDialog::OnSendEmail)
    EVT_TEXT_ENTER(ID_HEADER, UserInviteDialog::OnMailHeaderEnterKey)
    EVT_TEXT_ENTER(ID_BODY, UserInviteDialog::OnMailBodyEnterKey)
    EVT_BUTTON(ID_INVITE_CANCEL, UserInviteDialog::OnCancelButton)
wxEND_EVENT_TABLE()
// clang-format on

UserInviteDialog::UserInviteDialog(bool newAccount, SharingController* controller, std::string inviteeId,
                                   std::string senderEmail, std::string senderName, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Share Notification (Invite New User)", wxDefaultPosition, wxSize(600, 600),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxSTAY_ON_TOP),
      m_controller(controller), m_senderName(std::move(senderName)), m_senderEmail(std::move(senderEmail)),
      m_inviteeId(std::move(inviteeId)) {
    cancelOnEscape(this);
    // The id is kept from construction, so the mail is sent for this share even if the controller
    // has moved on to another one by the time Send is pressed.
    if (m_controller)
        m_shareId = m_controller->getShareId();
    // An account without a display name sends under its account name.
    if (m_senderName.empty() && m_controller) {
        // This must come before the form is built: the From line, the subject and the header text
        // all use m_senderName. If the connector has no settings record, the name stays empty.
        const std::shared_ptr<Cirvault::CVConnector> connector = m_controller->getConnector();
        if (connector && !connector->getSettings().empty() && connector->getSettings()[0])
            m_senderName = InvitationText::senderName(m_senderName, connector->getSettings()[0]->get(Cirvault::PROFILE_KEY));
    }
    // The panel is the dialog's single direct child, so the toolkit stretches it over the whole
    // client area and the dialog needs no sizer. It also lets Tab move between the controls.
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* main = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(main);

    // Adds one caption and field to the form and returns the field. Every row is a grid of its
    // own, so the rows share no column widths; the spaces inside the captions are what lines the
    // fields up.
    auto headerRow = [&](const wxString& label, int id, const std::string& text, long style, bool centred) {
        auto* grid = new wxFlexGridSizer(2, 0, 0);
        main->Add(grid, 0, 0, 0);
        const int flags = wxALL | (centred ? wxALIGN_CENTER_HORIZONTAL : 0);
        grid->Add(new wxStaticText(panel, wxID_STATIC, label), 0, flags, 5);
        auto* field = new wxTextCtrl(panel, id, fromUtf8(text), wxDefaultPosition, wxSize(300, 25), style);
        grid->Add(field, 0, flags, 5);
        return field;
    };
    // From and To show what will be used but are not read back on sending.
    m_from = headerRow("            From   ", wxID_ANY, InvitationText::fromLine(m_senderName, m_senderEmail),
                       wxTE_READONLY, true);
    m_to = headerRow("            To        ", wxID_ANY, m_inviteeId, wxTE_READONLY, false);
    m_bcc = headerRow("            BCC     ", wxID_ANY, "", wxTE_READONLY, false);
    m_subject = headerRow("            Subject", ID_SUBJECT, InvitationText::subject(m_senderName), 0, false);

    auto* area = new wxScrolledWindow(panel, ID_SCROLLED, wxDefaultPosition, wxDefaultSize,
                                      wxVSCROLL | wxBORDER_SIMPLE);
    // A horizontal rate of 0 turns sideways scrolling off; vertically one scroll step is 16
    // pixels.
    area->SetScrollRate(0, 16);
    // The proportion of 1 gives the message area all spare height, while the rows above and the
    // buttons below keep theirs.
    main->Add(area, 1, wxEXPAND | wxALL, 5);
    auto* areaBox = new wxBoxSizer(wxVERTICAL);
    area->SetSizer(areaBox);
    areaBox->Add(new wxStaticText(area, wxID_STATIC, wxEmptyString), 0, wxALIGN_CENTER_HORIZONTAL, 0);
    // Called before the header field is added, because the order in areaBox is the order on screen
    // and the image belongs on top. Without an image the header simply moves up.
    m_hasImage = addCustomImage(area, areaBox);

    // wxTE_PROCESS_TAB puts a tab into the text instead of moving the focus. wxTE_PROCESS_ENTER
    // turns the Enter key into an event, which the header and body handlers answer with a line
    // break.
    const long textStyle = wxTE_MULTILINE | wxTE_PROCESS_TAB | wxTE_PROCESS_ENTER;
    const wxFont big(12, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    m_header = new wxTextCtrl(area, ID_HEADER, wxEmptyString, wxDefaultPosition, wxSize(500, 50),
                              textStyle | wxBORDER_NONE);
    m_header->SetFont(big);
    m_header->SetBackgroundColour(wxColour(18, 101, 160));
    m_header->SetForegroundColour(wxColour(255, 255, 255));
    areaBox->Add(m_header, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_body = new wxTextCtrl(area, ID_BODY, wxEmptyString, wxDefaultPosition, wxSize(500, 150), textStyle);
    m_body->SetFont(big);
    m_body->SetBackgroundColour(wxColour(247, 247, 247));
    m_body->SetForegroundColour(wxColour(0, 0, 0));
    areaBox->Add(m_body, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    areaBox->SetSizeHints(area);
    area->FitInside();
    m_footer = new wxTextCtrl(area, ID_FOOTER, wxEmptyString, wxDefaultPosition, wxSize(500, 50),
                              textStyle | wxTE_CENTRE | wxTE_NO_VSCROLL | wxBORDER_NONE);
    m_footer->SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    m_footer->SetBackgroundColour(wxColour(240, 240, 240));
    m_footer->SetForegroundColour(wxColour(195, 195, 195));
    areaBox->Add(m_footer, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // The scrollable extent has to be worked out again now that the footer is in the sizer;
    // otherwise scrolling would stop short of it.
    area->FitInside();

    auto* buttons = new wxFlexGridSizer(2, 0, 0);
    main->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    buttons->Add(new wxButton(panel, ID_INVITE_SEND, "Send"), 0, wxALIGN_RIGHT | wxALL, 5);
    buttons->Add(new wxButton(panel, ID_INVITE_CANCEL, "Cancel"), 0, wxALIGN_RIGHT | wxALL, 5);
    main->Add(new wxStaticText(panel, wxID_STATIC, wxEmptyString), 0, wxALIGN_CENTER_HORIZONTAL, 0);

    // Every text is set here; the user may then edit the editable fields.
    m_header->AppendText(fromUtf8(InvitationText::header(m_senderName)));
    // Without a controller both strings are empty, and the texts are still built from them.
    const std::string shareName = m_controller ? m_controller->getShareName() : std::string();
    const std::string shareUrl = m_controller ? m_controller->getShareURL() : std::string();
    // A new account's mail carries the link the controller holds, while the other branch asks the
    // server by location. The footer uses the controller's link in both cases.
    if (newAccount) {
        m_body->AppendText(fromUtf8(InvitationText::newAccountBody(shareName, shareUrl, m_inviteeId)));
    } else {
        // The link of this share's own location, as the server gives it now.
        const std::string link =
            m_controller ? linkOf(m_controller->getConnector(), m_controller->getShareLocation()) : std::string();
        m_body->AppendText(fromUtf8(InvitationText::existingAccountBody(shareName, link, m_inviteeId)));
    }
    m_footer->AppendText(fromUtf8(InvitationText::footer(shareUrl, m_inviteeId)));
}

// Runs inside the constructor, so a failure must not stop the form from opening: a missing engine
// or connector, a failed fetch, an unreadable picture or a Poco exception all end in false.
bool UserInviteDialog::addCustomImage(wxScrolledWindow* area, wxSizer* box) {
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    const std::shared_ptr<Cirvault::CVConnector> connector = m_controller ? m_controller->getConnector() : nullptr;
    if (!engine || !connector)
        return false;
    // Declared outside the try block so that it outlives the file. The pixels are in memory after
    // loading, and an image that loaded is still shown if removing the file throws.
    wxImage image;
    try {
        const std::string folder = engine->getDataDirectory() + "/temp";
        Poco::File(folder).createDirectories();
        // A name of its own: two windows never share the file, and the
        // program's folder is never written.
        const std::string path = Poco::TemporaryFile::tempName(folder) + ".png";
        std::string error;
        const bool fetched = connector->getCustomImage(path, error);
        if (fetched) {
            if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
                wxImage::AddHandler(new wxPNGHandler);
            // A broken picture would otherwise bring up the toolkit's own error message; here it
            // leaves the image empty, which the IsOk check below catches.
            wxLogNull quiet;
            image.LoadFile(fromUtf8(path), wxBITMAP_TYPE_PNG);
        }
        // tempName just makes up a name and nothing deletes the file later, so it is removed here.
        // This also runs after a failed fetch, which may or may not have left a file, hence the
        // exists check.
        Poco::File file(path);
        if (file.exists())
            file.remove();
    } catch (const Poco::Exception& e) {
        shareRootLog().error("UserInviteDialog custom image: " + e.displayText());
    }
    if (!image.IsOk())
        return false;
    box->Add(new wxStaticBitmap(area, wxID_ANY, wxBitmap(image), wxDefaultPosition, wxSize(200, 48)), 0, wxLEFT, 40);
    return true;
}

void UserInviteDialog::OnSendEmail(wxCommandEvent&) {
    const std::shared_ptr<Cirvault::CVConnector> connector = m_controller ? m_controller->getConnector() : nullptr;
    if (!connector) {
        wxMessageBox("Unable to connect to server", "Error", wxOK | wxICON_ERROR, this);
        return;
    }
    // The footer follows the body directly, without a separator, so any line break between them
    // has to be in the two texts.
    const std::string message = toUtf8(m_body->GetValue()) + toUtf8(m_footer->GetValue());
    const std::string subject = toUtf8(m_subject->GetValue());
    std::string error;
    // On failure the form stays open with the user's edits, so sending can be tried again.
    if (connector->sendEmail(m_senderName, m_inviteeId, message, subject, "", m_shareId, m_senderEmail, error)) {
        Close();
        wxMessageBox("Email Sent Successfully!", "Email Status", wxOK | wxICON_INFORMATION, this);
        return;
    }
    wxMessageBox(fromUtf8("Email could not be sent: " + error), "Error", wxOK | wxICON_ERROR, this);
}

// The event is not skipped, so the break added here is the one the key press produces. It goes to
// the end of the text.
void UserInviteDialog::OnMailHeaderEnterKey(wxCommandEvent&) { m_header->AppendText("\n"); }

void UserInviteDialog::OnMailBodyEnterKey(wxCommandEvent&) { m_body->AppendText("\n"); }

// The event table has no close entry, so Close() runs wxDialog's own handling. A sent mail ends
// through the same call, and the modal result does not tell the two apart.
void UserInviteDialog::OnCancelButton(wxCommandEvent&) { Close(); }
