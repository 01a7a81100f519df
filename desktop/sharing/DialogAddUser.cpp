/*
 * Lets the user search for an account, pick or type one, and hands it to the parent window, which
 * adds it to the share. Typing runs a server search whose results go into m_found and, filtered,
 * into the list. "Add" lets AddUserFlow judge the selection and the typed text, asks any
 * questions, makes the opener's share current, and only then sends the event. What follows relies
 * on the parent having handled that event: membership is read again, and the invitation opens only
 * for a user who really became a member.
 */
#include "DialogAddUser.h"

#include "DesktopLogs.h"
#include "DialogPlacement.h"
#include "WindowText.h"

#include "AddUserFlow.h"
#include "CVConnector.h"
#include "DialogAdvancedShare.h"
#include "SharingController.h"
#include "UserInviteDialog.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

namespace {

// Some of these numbers are also used by the parent share window for other controls, 10002 and
// 10003 among them. The block-events style set in Create keeps command events of this window from
// reaching the parent's table.
const int ID_ADD = 10002;
const int ID_CANCEL = 10003;
const int ID_LIST = 10011;
const int ID_SEARCH = 10099;

using Orvane::Sync::shareRootLog;

// A question with OK and Cancel over the window; true for OK. The box is
// gone when this returns.
bool confirm(wxWindow* parent, const std::string& text, const wxString& caption) {
    wxMessageDialog question(parent, fromUtf8(text), caption, wxOK | wxCANCEL);
    return question.ShowModal() == wxID_OK;
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(DialogAddUser, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(DialogAddUser, wxDialog)
    EVT_BUTTON(ID_ADD, DialogAddUser::AcceptString)
    EVT_CLOSE(DialogAddUser::OnCloseWindow)
    EVT_BUTTON(ID_CANCEL, DialogAddUser::OnCloseButton)
wxEND_EVENT_TABLE()
// clang-format on

DialogAddUser::DialogAddUser(SharingController* controller, wxWindow* parent, wxWindowID id, const wxString& caption,
                             const wxPoint& pos, const wxSize& size, long style)
    : m_controller(controller) {
    // A Poco exception during creation is logged and ends here, so the caller still gets an
    // object. Its control pointers may then be null, which is why Show tests m_search.
    try {
        Create(parent, id, caption, pos, size, style);
    } catch (const Poco::Exception& e) {
        shareRootLog().error(e.displayText());
    }
}

bool DialogAddUser::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style) {
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style);
    cancelOnEscape(this);
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    // Centred last, because SetSizeHints has just fitted the window to its controls and the
    // position depends on the final size.
    Centre(wxBOTH);
    return true;
}

void DialogAddUser::CreateControls() {
    SetBackgroundColour(wxColour(255, 255, 255));
    auto* box = new wxBoxSizer(wxVERTICAL);
    SetSizer(box);
    box->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation("Account or email")), 0, wxALL, 5);
    m_search = new wxTextCtrl(this, ID_SEARCH, wxEmptyString, wxDefaultPosition, wxSize(300, 25));
    m_search->SetHint("Search...");
    box->Add(m_search, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_list = new wxListBox(this, ID_LIST, wxDefaultPosition, wxSize(300, 120), 0, nullptr, wxLB_SINGLE);
    box->Add(m_list, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, ID_ADD, "Add"), 0, 0, 0);
    buttons->Add(new wxButton(this, ID_CANCEL, "Cancel"), 0, 0, 0);
    box->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // Bound only after both controls exist, as the handler uses the search field and then the
    // list.
    m_search->Bind(wxEVT_TEXT, &DialogAddUser::OnTextChanged, this, ID_SEARCH);
    m_search->SetFocus();
}

bool DialogAddUser::Show(bool show) {
    shareRootLog().debug("Show");
    // ChangeValue sends no text event, so emptying the field does not start a search. The hiding
    // code calls wxDialog::Show(false) directly and so passes by this override.
    if (m_search)
        m_search->ChangeValue(wxEmptyString);
    return wxDialog::Show(show);
}

void DialogAddUser::OnTextChanged(wxCommandEvent&) {
    const std::string typed = toUtf8(m_search->GetValue());
    shareRootLog().debug("OnTextChanged serach prefix: " + typed);
    // A text AddUserFlow does not search for leaves the list as the last search filled it.
    if (!AddUserFlow::searches(typed) || !m_controller)
        return;
    m_found.clear();
    if (m_controller->searchProfiles(typed, m_found))
        addMatchingProfilesToList(typed);
    else
        wxMessageBox("Connection error", wxMessageBoxCaptionStr, wxOK, this);
}

int DialogAddUser::addMatchingProfilesToList(const std::string& text) {
    // Rebuilds the list from m_found, keeping only what AddUserFlow matches with the text, so the
    // returned count can be smaller than the number of profiles found.
    m_list->Clear();
    const std::vector<std::string> listed = AddUserFlow::matching(m_found, text);
    for (const std::string& entry : listed)
        m_list->Append(fromUtf8(entry));
    m_list->Refresh();
    return static_cast<int>(listed.size());
}

void DialogAddUser::AcceptString(wxCommandEvent&) {
    const int selected = m_list->GetSelection();
    // No selection becomes an empty string, and the steps below test for that instead of the
    // index.
    const std::string selection = selected == wxNOT_FOUND ? std::string() : toUtf8(m_list->GetString(selected));
    shareRootLog().debug("AcceptString ListBox selection:" + std::to_string(selected) + " string: " + selection);
    if (!m_controller)
        return;

    const std::shared_ptr<Cirvault::CVConnector> connector = m_controller->getConnector();
    RecordList status;
    // A failed status request counts as an empty status, so a half-filled answer cannot decide
    // whether accounts may be created.
    if (!connector || !connector->getServerStatus(status, true))
        status.clear();
    const AddUserFlow::Sender sender = AddUserFlow::senderOf(status);

    const std::string typed = toUtf8(m_search->GetValue());
    const AddUserFlow::Decision decision = AddUserFlow::decide(
        selection, m_list->GetCount(), typed,
        [this](const std::string& text) { return m_controller->isUserProfilePresent(text); }, sender.createOnInvite);
    if (decision.action == AddUserFlow::Action::AskToSelect) {
        wxMessageBox(fromUtf8(AddUserFlow::SELECT_USER), "Select User", wxOK | wxICON_INFORMATION, this);
        return;
    }
    // A listed entry is a completion text that the controller turns into a user id; typed text is
    // taken as the id itself.
    std::string userId;
    if (!selection.empty())
        m_controller->getUserIdFromSelectedCompletion(selection, userId);
    else
        userId = typed;
    if (decision.ask) {
        // Cancel on the first question skips the second, and either Cancel returns before anything
        // is sent, with the window still open.
        if (!confirm(this, AddUserFlow::INVITE_QUESTION, "Invite New User") ||
            !confirm(this, AddUserFlow::confirmQuestion(userId), "Confirm"))
            return;
    }

    // The user is added to the share this window was opened for.
    if (!m_shareId.empty() && !m_controller->selectShare(m_shareId)) {
        wxMessageBox(wxGetTranslation("This share no longer exists."), "Error", wxOK | wxICON_ERROR, this);
        return;
    }
    PostAddUserEvent(decision.text);
    // The add is done: the hidden window goes when this handler ends (not
    // before, as the invitation's modal run would delete it underneath).
    struct DestroyAtEnd {
        // Runs on each return from here on, including the one for a user who was not added. The
        // returns above leave the window open for another try.
        wxDialog* window;
        ~DestroyAtEnd() { window->Destroy(); }
    } destroyAtEnd{this};

    // Read after the parent has handled the event, so the list shows whether the add worked;
    // without membership there is nobody to invite.
    RecordList users;
    m_controller->getUserPermissionData(users);
    if (!AddUserFlow::isMember(users, userId))
        return;
    // Tells the invitation whether the account is still to be made: it turns false once the server
    // has created the profile and stays true if that fails, after the error is shown.
    bool newAccount = decision.newAccount;
    // Only an address without a profile gets an account made for it.
    if (connector && sender.createOnInvite && newAccount) {
        std::string error;
        std::string shareId = m_controller->getShareId();
        if (connector->createProfileOnInvite(userId, error, shareId))
            newAccount = false;
        else
            wxMessageBox(fromUtf8(error), "Error", wxOK | wxICON_ERROR, this);
    }
    UserInviteDialog invitation(newAccount, m_controller, userId, sender.email, sender.name, this);
    invitation.ShowModal();
}

void DialogAddUser::PostAddUserEvent(const std::string& text) {
    try {
        wxDialog::Show(false);
        wxCommandEvent added(EVENT_ADD_USER, EVENT_ID);
        added.SetString(fromUtf8(text));
        added.SetEventObject(this);
        // Queued on the parent and handled at once: the window's blocking
        // extra style would stop an ordinary send.
        if (wxWindow* parent = GetParent()) {
            // The queue keeps its own copy of the event, so the local one may go out of scope.
            parent->GetEventHandler()->AddPendingEvent(added);
            parent->GetEventHandler()->ProcessPendingEvents();
        }
    } catch (const Poco::Exception& e) {
        shareRootLog().error(e.displayText());
    }
}

void DialogAddUser::close() {
    try {
        wxDialog::Show(false);
        // Destroy instead of delete: the toolkit deletes a top-level window later, so the handler
        // that called this can still finish.
        Destroy();
    } catch (const Poco::Exception& e) {
        shareRootLog().error(e.displayText());
    }
}

void DialogAddUser::OnCloseWindow(wxCloseEvent&) { close(); }

void DialogAddUser::OnCloseButton(wxCommandEvent&) { close(); }
