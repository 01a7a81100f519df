// The proxy settings dialog, opened from the login window's proxy link: the
// proxy server, port, user and password, all four or none, stored in the
// per-user settings file through the engine's advanced data. Takes effect
// for connections made after the save; the user is asked to restart.
#pragma once

#include "RecordList.h"

#include <wx/dialog.h>

#include <string>

class wxTextCtrl;

class ProxyDialog : public wxDialog {
public:
    explicit ProxyDialog(const wxString& title, wxWindow* parent = nullptr);
    ~ProxyDialog() override;

    // Fills the four fields from the settings record's proxy keys.
    void LoadData(RecordList& settings);
    // The server field's text in UTF-8.
    std::string getProxyURL();

private:
    void OnProxyOK(wxCommandEvent& event);
    void OnProxyExit(wxCommandEvent& event);
    void OnCloseProxyWindow(wxCloseEvent& event);
    void saveProxySettings(std::string server, std::string port, std::string user, std::string password);
    void endWith(int result);

    wxTextCtrl* m_server = nullptr;
    wxTextCtrl* m_port = nullptr;
    wxTextCtrl* m_user = nullptr;
    wxTextCtrl* m_password = nullptr;

    wxDECLARE_EVENT_TABLE();
};
