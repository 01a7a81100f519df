// The link editor: a small modal window in which the user names the last
// part of a share's link. On success it tells its parent (the advanced share
// window) through EVENT_SHARE_URL_EDITED, which the parent handles at once
// by reloading the share, and then ends its modal run; the opener destroys
// it once ShowModal has returned.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>

class SharingController;
class wxBoxSizer;
class wxButton;
class wxStaticText;
class wxTextCtrl;

// Posted to the parent, id 10667, after the server accepted a new link.
wxDECLARE_EVENT(EVENT_SHARE_URL_EDITED, wxCommandEvent);

class EditURL : public wxDialog {
    wxDECLARE_EVENT_TABLE();

public:
    static const int EVENT_ID = 10667;

    EditURL(SharingController* controller, wxWindow* parent, wxWindowID id, const wxString& caption,
            const wxPoint& pos, const wxSize& size, long style);
    ~EditURL() override;

    // Called before the request goes out; false stops it (the opener uses it
    // to make its share the current one again, telling the user when it is
    // gone).
    void setBeforeSend(std::function<bool()> check) { m_beforeSend = std::move(check); }

    void CreateGUIControls();
    void OnCustomUrlUpdate(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCloseButton(wxCommandEvent& event);

    wxTextCtrl* nameBox() const { return m_nameBox; }
    wxStaticText* baseLabel() const { return m_baseLabel; }
    wxStaticText* currentLabel() const { return m_currentLabel; }

private:
    wxButton* m_cancel = nullptr;
    wxButton* m_update = nullptr;
    wxBoxSizer* m_buttonRow = nullptr;
    wxTextCtrl* m_nameBox = nullptr;
    wxStaticText* m_baseLabel = nullptr;
    wxBoxSizer* m_entryRow = nullptr;
    wxStaticText* m_currentLabel = nullptr;
    wxBoxSizer* m_main = nullptr;
    std::string m_currentLink;
    SharingController* m_controller = nullptr;
    std::function<bool()> m_beforeSend;
    std::string m_linkBase;
};
