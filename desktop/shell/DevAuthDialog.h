// The dialog in which the user enters the device authorisation code that
// the server's web pages show once the device is approved. Run modally by
// the login window for each device-access request; Login ends it with
// wxID_OK only when a code was typed, Cancel and the close box with 0.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxHyperlinkEvent;

class DevAuthDialog : public wxDialog {
public:
    // The title and the server's message are shown as they are; the
    // website link opens serverUrl followed by "#sets-devi." (the devices
    // view).
    DevAuthDialog(const std::string& title, const std::string& message, const std::string& serverUrl,
                  wxWindow* parent = nullptr);
    ~DevAuthDialog() override;

    // The code accepted by Login; empty before.
    std::string getCode() const { return m_code; }
    std::string websiteURL() const { return m_websiteURL; }

private:
    void onOK(wxCommandEvent& event);
    void onExit(wxCommandEvent& event);
    void onCloseWindow(wxCloseEvent& event);
    void OnOpenWebsite(wxHyperlinkEvent& event);
    void endWith(int result);

    std::string m_websiteURL;
    std::string m_code;

    wxDECLARE_EVENT_TABLE();
};
