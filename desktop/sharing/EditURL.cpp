/*
 * Shows a share's current link, takes a new last part for it and hands that to the
 * SharingController. The constructor reads the link and its base first, because CreateGUIControls
 * builds its labels from those two strings. OnCustomUrlUpdate then runs the opener's check, the
 * request and the notice to the parent in that order; a failure in either of the first two returns
 * early and leaves the window open. The modal result is wxID_OK after an accepted link and
 * wxID_CANCEL when the user closes the window.
 */
#include "EditURL.h"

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

wxDEFINE_EVENT(EVENT_SHARE_URL_EDITED, wxCommandEvent);

namespace {

// The two button ids tie the controls to the event table below. ID_LABEL is shared by both static
// texts, which works because no table entry refers to it.
const int ID_URL_CANCEL = 10028;
const int ID_URL_UPDATE = 10027;
const int ID_NAME_BOX = 10014;
const int ID_LABEL = 5105;

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(EditURL, wxDialog)
    EVT_CLOSE(EditURL::OnClose)
    EVT_BUTTON(ID_URL_CANCEL, EditURL::OnCloseButton)
    EVT_BUTTON(ID_URL_UPDATE, EditURL::OnCustomUrlUpdate)
wxEND_EVENT_TABLE()
// clang-format on

EditURL::EditURL(SharingController* controller, wxWindow* parent, wxWindowID id, const wxString& caption,
                 const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, caption, pos, size, style), m_controller(controller) {
    cancelOnEscape(this);
    SetForegroundColour(wxColour(2, 2, 2));
    SetBackgroundColour(*wxWHITE);
    // Without a controller the window still opens, with "not found" standing in the place of the
    // link.
    m_currentLink = m_controller ? m_controller->getShareURL() : std::string("not found");
    m_linkBase = ShareOptions::linkBase(m_currentLink);
    CreateGUIControls();
}

// The controller belongs to the application and is not touched here.
EditURL::~EditURL() = default;

void EditURL::CreateGUIControls() {
    m_main = new wxBoxSizer(wxVERTICAL);
    SetSizer(m_main);

    m_currentLabel = new wxStaticText(this, ID_LABEL, wxGetTranslation(" Current: ") + fromUtf8(m_currentLink) + " ");
    m_currentLabel->SetFont(wxFont(11, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Calibri"));
    m_currentLabel->SetForegroundColour(*wxBLACK);
    m_currentLabel->SetBackgroundColour(wxColour(176, 215, 230));
    m_main->Add(m_currentLabel, 0, wxALL, 10);

    m_entryRow = new wxBoxSizer(wxHORIZONTAL);
    m_main->Add(m_entryRow, 0, wxALL, 5);
    m_baseLabel = new wxStaticText(this, ID_LABEL, fromUtf8(m_linkBase) + "/");
    m_entryRow->Add(m_baseLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_nameBox = new wxTextCtrl(this, ID_NAME_BOX, wxEmptyString, wxDefaultPosition, wxSize(126, 24));
    m_entryRow->Add(m_nameBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_nameBox->SetFocus();
    m_nameBox->SetInsertionPointEnd();

    m_buttonRow = new wxBoxSizer(wxHORIZONTAL);
    m_main->Add(m_buttonRow, 0, wxALIGN_RIGHT | wxALL, 5);
    m_update = new wxButton(this, ID_URL_UPDATE, wxGetTranslation("Update"), wxDefaultPosition, wxSize(75, 25));
    m_buttonRow->Add(m_update, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_cancel = new wxButton(this, ID_URL_CANCEL, wxGetTranslation("Cancel"), wxDefaultPosition, wxSize(75, 25));
    m_buttonRow->Add(m_cancel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    SetTitle(wxGetTranslation("Update Sharelink"));
    SetIcon(wxNullIcon);
    Layout();
    // Fit sizes the window to its content, so the size passed to the constructor does not last.
    // Centring comes last because it depends on the final size.
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
}

void EditURL::OnCustomUrlUpdate(wxCommandEvent&) {
    // The name is sent as typed, also when empty: the server decides.
    const std::string newLink = "url" + toUtf8(m_nameBox->GetValue());
    // An unset check counts as consent. It runs before the busy notice goes up, so a message shown
    // by the check does not compete with that notice.
    if (m_beforeSend && !m_beforeSend())
        return;
    std::unique_ptr<wxBusyInfo> busy(new wxBusyInfo(wxGetTranslation("Customizing Share Link."), this));
    std::string error;
    if (!m_controller || !m_controller->setCustomShareURL(newLink, error)) {
        wxMessageBox(fromUtf8(error), wxGetTranslation("Error"), wxOK | wxICON_ERROR | wxCENTRE, this);
        return;
    }
    // The parent reloads the share before this window goes.
    if (wxWindow* parent = GetParent()) {
        wxCommandEvent edited(EVENT_SHARE_URL_EDITED, EVENT_ID);
        // QueueEvent takes ownership of the clone, which is why the local event is not passed
        // itself. ProcessPendingEvents then runs the parent's handler before this method
        // continues, with the busy notice still up during the reload.
        parent->GetEventHandler()->QueueEvent(edited.Clone());
        parent->GetEventHandler()->ProcessPendingEvents();
    }
    busy.reset();
    EndModal(wxID_OK);
}

// The event is not passed on to a default handler; the window object stays alive for the opener.
void EditURL::OnClose(wxCloseEvent&) { EndModal(wxID_CANCEL); }

void EditURL::OnCloseButton(wxCommandEvent&) { EndModal(wxID_CANCEL); }
