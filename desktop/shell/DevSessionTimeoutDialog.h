// The window that reports an expired device session: the user signs in on
// the server's website and presses OK, which signs in again with the stored
// settings. Modeless; the application object keeps the one instance for the
// process (m_sessionTimeoutDialog), the close box only hides it.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxHyperlinkEvent;
class wxStaticText;

class DevSessionTimeoutDialog : public wxDialog {
public:
    explicit DevSessionTimeoutDialog(const wxString& title);
    ~DevSessionTimeoutDialog() override;

    // The account's server address (opened by the website link) and its
    // name, which the message names.
    void setContext(const std::string& url, const std::string& accountName);

    std::string websiteURL() const { return m_websiteURL; }
    std::string accountName() const { return m_accountName; }
    wxString messageText() const;

private:
    void onOK(wxCommandEvent& event);
    void onExit(wxCommandEvent& event);
    void onCloseWindow(wxCloseEvent& event);
    void OnOpenWebsite(wxHyperlinkEvent& event);
    void closeOrDestroy();

    std::string m_websiteURL;
    std::string m_accountName;
    wxStaticText* m_message = nullptr;

    wxDECLARE_EVENT_TABLE();
};
