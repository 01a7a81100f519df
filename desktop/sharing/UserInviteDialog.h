// The invitation mail that follows adding a user to a share by address: a
// modal form with sender, recipient, subject, a coloured header line, a
// body naming the share and its link, an unsubscribe footer and the
// server's custom image, sent through the server's mail service. The
// wording tells the invitee either to create an account or to sign in with
// the existing one.
//
// The mail goes to the invitee given at construction: the To and BCC
// fields are shown read-only. The custom image is fetched into a file of
// its own in the data folder's "temp" folder and removed once loaded.
#pragma once

#include <wx/dialog.h>

#include <string>

class SharingController;
class wxScrolledWindow;
class wxSizer;
class wxTextCtrl;

class UserInviteDialog : public wxDialog {
    wxDECLARE_EVENT_TABLE();

public:
    UserInviteDialog(bool newAccount, SharingController* controller, std::string inviteeId, std::string senderEmail,
                     std::string senderName, wxWindow* parent = nullptr);

    void OnSendEmail(wxCommandEvent& event);
    void OnMailHeaderEnterKey(wxCommandEvent& event);
    void OnMailBodyEnterKey(wxCommandEvent& event);
    void OnCancelButton(wxCommandEvent& event);

    // The window's fields and what it found, for tests.
    wxTextCtrl* fromField() const { return m_from; }
    wxTextCtrl* toField() const { return m_to; }
    wxTextCtrl* bccField() const { return m_bcc; }
    wxTextCtrl* subjectField() const { return m_subject; }
    wxTextCtrl* headerField() const { return m_header; }
    wxTextCtrl* bodyField() const { return m_body; }
    wxTextCtrl* footerField() const { return m_footer; }
    bool hasImage() const { return m_hasImage; }

private:
    // Fetches the custom image into a temporary file and places it in the
    // message area; false when there is none.
    bool addCustomImage(wxScrolledWindow* area, wxSizer* box);

    SharingController* m_controller = nullptr;
    std::string m_senderName;
    std::string m_senderEmail;
    std::string m_inviteeId;
    std::string m_shareId;

    wxTextCtrl* m_from = nullptr;
    wxTextCtrl* m_to = nullptr;
    wxTextCtrl* m_bcc = nullptr;
    wxTextCtrl* m_subject = nullptr;
    wxTextCtrl* m_header = nullptr;
    wxTextCtrl* m_body = nullptr;
    wxTextCtrl* m_footer = nullptr;
    bool m_hasImage = false;
};
