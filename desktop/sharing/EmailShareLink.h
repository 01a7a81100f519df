// The link e-mail window: a modal window that mails a share's link to one
// or more addresses through the server, from the signed-in user. For a
// password-protected share the message starts out holding its password.
// It ends its modal run itself; the opener destroys it once ShowModal has
// returned.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>

class SharingController;
class wxBoxSizer;
class wxButton;
class wxStaticText;
class wxTextCtrl;

class EmailShareLink : public wxDialog {
    wxDECLARE_EVENT_TABLE();

public:
    EmailShareLink(SharingController* controller, std::string userName, std::string userEmail,
                   std::string shareLink, std::string sharePassword, wxWindow* parent, wxWindowID id,
                   const wxString& caption, const wxPoint& pos, const wxSize& size, long style);
    ~EmailShareLink() override;

    // Called before the request goes out; false stops it (the opener uses it
    // to make its share the current one again, telling the user when it is
    // gone).
    void setBeforeSend(std::function<bool()> check) { m_beforeSend = std::move(check); }

    void CreateGUIControls();
    void OnSendEmail(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCloseButton(wxCommandEvent& event);

    wxTextCtrl* nameField() const { return m_nameField; }
    wxTextCtrl* emailField() const { return m_emailField; }
    wxTextCtrl* recipientsField() const { return m_recipients; }
    wxTextCtrl* linkField() const { return m_linkField; }
    wxTextCtrl* messageBox() const { return m_message; }

private:
    wxButton* m_close = nullptr;
    wxButton* m_send = nullptr;
    wxBoxSizer* m_buttonRow = nullptr;
    wxTextCtrl* m_message = nullptr;
    wxStaticText* m_messageLabel = nullptr;
    wxTextCtrl* m_linkField = nullptr;
    wxStaticText* m_linkLabel = nullptr;
    wxTextCtrl* m_recipients = nullptr;
    wxStaticText* m_recipientsLabel = nullptr;
    wxTextCtrl* m_emailField = nullptr;
    wxStaticText* m_emailLabel = nullptr;
    wxTextCtrl* m_nameField = nullptr;
    wxStaticText* m_nameLabel = nullptr;
    wxBoxSizer* m_main = nullptr;
    std::string m_userName;
    std::string m_userEmail;
    std::string m_shareLink;
    std::string m_sharePassword;
    SharingController* m_controller = nullptr;
    std::function<bool()> m_beforeSend;
};
