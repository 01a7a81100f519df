// The add-user window of the advanced share window: the user types part of
// an account or an address, the server's matching profiles are listed as
// they type, and "Add" hands the chosen user to the parent through
// EVENT_ADD_USER (id 10667), which the parent handles at once by adding the
// user to the share. An address without a profile may be invited: the
// server creates the account when its status allows it (after two
// questions), and the invitation mail window opens.
//
// The window keeps the id of the share its opener showed and makes it the
// controller's current share before it asks the server to create an
// account. It is destroyed once its add is done, and on Cancel or close.
#pragma once

#include <wx/dialog.h>

#include <string>
#include <vector>

class SharingController;
class wxListBox;
class wxTextCtrl;

class DialogAddUser : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(DialogAddUser);
    wxDECLARE_EVENT_TABLE();

public:
    static const int EVENT_ID = 10667;

    DialogAddUser() = default;
    DialogAddUser(SharingController* controller, wxWindow* parent, wxWindowID id, const wxString& caption,
                  const wxPoint& pos, const wxSize& size, long style);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style);
    void CreateControls();

    void setShareId(const std::string& shareId) { m_shareId = shareId; }
    const std::string& shareId() const { return m_shareId; }

    // Empties the search field and shows the window modelessly.
    bool Show(bool show = true) override;

    void OnTextChanged(wxCommandEvent& event);
    int addMatchingProfilesToList(const std::string& text);
    void AcceptString(wxCommandEvent& event);
    void PostAddUserEvent(const std::string& text);
    void OnCloseWindow(wxCloseEvent& event);
    void OnCloseButton(wxCommandEvent& event);

    wxTextCtrl* searchField() const { return m_search; }
    wxListBox* listBox() const { return m_list; }

private:
    void close();

    wxTextCtrl* m_search = nullptr;
    SharingController* m_controller = nullptr;
    wxListBox* m_list = nullptr;
    std::vector<std::string> m_found;
    std::string m_shareId;
};
