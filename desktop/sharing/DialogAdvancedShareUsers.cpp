// The "Guest" and "Groups" pages of the advanced share window: the tables
// of the share's users and groups, and adding, removing and editing the
// permissions of a member. Every change ends in the window's refresh from
// the server, which rebuilds both tables.
#include "DialogAddUser.h"
#include "DesktopLogs.h"
#include "DialogAdvancedShare.h"
#include "DialogEditGroup.h"
#include "DialogEditUser.h"
#include "ShareMembers.h"
#include "SharingController.h"
#include "WindowText.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>

namespace {

// Both permission editors use this id. Their events do not collide because each editor has its own
// event type, and the bindings below match type and id together.
const int EDITOR_ID = 10000;
const long EDITOR_STYLE = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL;

using Orvane::Sync::shareRootLog;

// Clears the table and refills it from the records: a row per record in
// list order (an empty entry gets none), with the column set of the share.
void fillTable(wxListCtrl* table, ShareMembers::Table kind, bool isFolder, const RecordList* records) {
    // ClearAll drops the columns as well as the rows. They must be inserted again before any row,
    // and the set can differ from the last refresh because it depends on isFolder.
    table->ClearAll();
    const std::vector<ShareMembers::Column> columns = ShareMembers::columns(kind, isFolder);
    for (std::size_t i = 0; i < columns.size(); ++i)
        table->InsertColumn(static_cast<long>(i), wxGetTranslation(fromUtf8(columns[i].heading)), wxLIST_FORMAT_LEFT,
                            columns[i].width);
    // A null list means the fetch failed: the table then shows its headings and no rows, instead
    // of keeping rows from an earlier refresh.
    if (records) {
        long row = 0;
        for (const RecordPtr& record : *records) {
            if (!record)
                continue;
            const std::vector<std::string> texts = ShareMembers::rowTexts(kind, isFolder, record->snapshot());
            // InsertItem creates the row and fills column 0; SetItem can only write to a row that
            // exists, so the loop starts at 1. With three texts, texts[0] goes in here and columns
            // 1 and 2 follow. rowTexts must therefore return at least one text.
            table->InsertItem(row, fromUtf8(texts[0]));
            for (std::size_t column = 1; column < texts.size(); ++column)
                table->SetItem(row, static_cast<int>(column), fromUtf8(texts[column]));
            ++row;
        }
    }
    // Refresh only marks the table for repainting; Update paints it at once, without waiting for
    // the event loop.
    table->Refresh();
    table->Update();
}

bool askSure(const wxString& caption) {
    return wxMessageBox("Are you sure?", caption, wxYES_NO | wxCENTRE, nullptr) == wxYES;
}

} // namespace

// ---- Tables

void DialogAdvancedShare::UpdateUserTable() {
    RecordList users;
    const bool fetched = m_controller->getUserPermissionData(users);
    fillTable(m_usersList, ShareMembers::Table::Users, m_isFolder, fetched ? &users : nullptr);
    // Members can be added by hand only while the share is not public.
    m_addGuest->Enable(!m_controller->isSharePublic());
    // The rebuilt table has no selected row, so the buttons that act on one are hidden until
    // OnSelectUser shows them again.
    m_removeUser->Hide();
    m_editUser->Hide();
    // Showing or hiding a button does not move its neighbours; the page that holds it has to be
    // laid out again.
    m_removeUser->GetParent()->Layout();
}

void DialogAdvancedShare::UpdateGroupTable() {
    RecordList groups;
    const bool fetched = m_controller->getGroupAccessForShare(groups);
    fillTable(m_groupsList, ShareMembers::Table::Groups, m_isFolder, fetched ? &groups : nullptr);
    m_addGroup->Enable(!m_controller->isSharePublic());
    m_removeGroup->Hide();
    m_editGroup->Hide();
    m_removeGroup->GetParent()->Layout();
}

// ---- Selection

void DialogAdvancedShare::OnSelectUser(wxListEvent& event) {
    // Kept for the edit button, whose click event carries no row. OnRemoveUser asks the table
    // itself instead.
    m_selectedUser = event.GetIndex();
    m_removeUser->Show();
    m_editUser->Show();
    m_removeUser->GetParent()->Layout();
}

void DialogAdvancedShare::OnDeselecUser(wxListEvent&) {
    m_selectedUser = -1;
    m_removeUser->Hide();
    m_editUser->Hide();
    m_removeUser->GetParent()->Layout();
}

void DialogAdvancedShare::OnSelectGroup(wxListEvent& event) {
    // Both the edit and the remove button of the groups page work from this row.
    m_selectedGroup = event.GetIndex();
    m_removeGroup->Show();
    m_editGroup->Show();
    m_removeGroup->GetParent()->Layout();
}

void DialogAdvancedShare::OnDeselectGroup(wxListEvent&) {
    // With -1, openGroupEditor and OnRemoveGroup return without doing anything.
    m_selectedGroup = -1;
    m_removeGroup->Hide();
    m_editGroup->Hide();
    m_removeGroup->GetParent()->Layout();
}

// ---- Permission editors

void DialogAdvancedShare::openUserEditor(long row) {
    // The row is -1 when the edit button's handler runs with no user selected.
    if (row < 0 || !m_controller)
        return;
    auto* editor = new DialogEditUser(m_controller, this, EDITOR_ID, wxGetTranslation("Edit User Permissions"),
                                      wxDefaultPosition, wxSize(400, 300), EDITOR_STYLE);
    // The editor is modeless, so this window may show another share before the user saves; the
    // editor keeps the id of the share it was opened for.
    editor->setShareId(m_shareId);
    // One binding however many editors were opened: one save, one refresh.
    Unbind(EVENT_USER_PERMISSIONS_CHANGED, &DialogAdvancedShare::OnEditUserAccept, this, EDITOR_ID);
    // On the first opening the Unbind above finds nothing and just returns false. Later it removes
    // the previous entry, so handlers do not pile up.
    Bind(EVENT_USER_PERMISSIONS_CHANGED, &DialogAdvancedShare::OnEditUserAccept, this, EDITOR_ID);
    editor->generateFieldsAndBindTo(row, m_isFolder);
    editor->Show(true);
}

void DialogAdvancedShare::openGroupEditor(long row) {
    if (row < 0 || !m_controller)
        return;
    auto* editor = new DialogEditGroup(m_controller, this, EDITOR_ID, wxGetTranslation("Edit Group Permissions"),
                                       wxDefaultPosition, wxSize(400, 300), EDITOR_STYLE);
    editor->setShareId(m_shareId);
    Unbind(EVENT_GROUP_PERMISSIONS_CHANGED, &DialogAdvancedShare::OnEditGroupAccept, this, EDITOR_ID);
    Bind(EVENT_GROUP_PERMISSIONS_CHANGED, &DialogAdvancedShare::OnEditGroupAccept, this, EDITOR_ID);
    editor->generateFieldsAndBindTo(row, m_isFolder);
    editor->Show(true);
}

void DialogAdvancedShare::OnEditPermissionsUser(wxCommandEvent&) { openUserEditor(m_selectedUser); }

// Activating a row brings its index in the event, so this path does not depend on m_selectedUser.
void DialogAdvancedShare::OnEditUser(wxListEvent& event) { openUserEditor(event.GetIndex()); }

void DialogAdvancedShare::OnEditPermissionsGroup(wxCommandEvent&) { openGroupEditor(m_selectedGroup); }

void DialogAdvancedShare::OnEditGroup(wxListEvent& event) {
    // A later "Remove Group" applies to the activated row.
    m_selectedGroup = event.GetIndex();
    openGroupEditor(m_selectedGroup);
}

void DialogAdvancedShare::OnEditUserAccept(wxCommandEvent&) { UpdateDialog(); }

void DialogAdvancedShare::OnEditGroupAccept(wxCommandEvent&) { UpdateDialog(); }

// ---- Users

void DialogAdvancedShare::OnAddUser(wxCommandEvent&) {
    shareRootLog().information("OnAddUser");
    auto* window = new DialogAddUser(m_controller, this, DialogAddUser::EVENT_ID,
                                     wxGetTranslation("Add User to Share"), wxDefaultPosition, wxSize(600, 200),
                                     wxCAPTION);
    window->setShareId(m_shareId);
    // A weak reference: it becomes null when the window is destroyed, so addUserWindow() never
    // returns a dangling pointer.
    m_addUserWindow = window;
    Unbind(EVENT_ADD_USER, &DialogAdvancedShare::OnUserAddedEvent, this, DialogAddUser::EVENT_ID);
    Bind(EVENT_ADD_USER, &DialogAdvancedShare::OnUserAddedEvent, this, DialogAddUser::EVENT_ID);
    if (!window->Show(true))
        shareRootLog().error("OnAddUser" + std::string("wxDialog::show() returned false"));
}

void DialogAdvancedShare::OnUserAddedEvent(wxCommandEvent& event) {
    const std::string text = toUtf8(event.GetString());
    shareRootLog().information("OnUserAddedEvent" + std::string(" selected user: ") + text);
    try {
        std::string userId;
        // The lookup comes first, so an unknown name ends here with a message, before the current
        // share is switched or the tables are refreshed.
        if (!m_controller->getUserIdFromSelectedCompletion(text, userId)) {
            wxMessageBox("Cannot find user.", wxMessageBoxCaptionStr, wxOK | wxCENTRE, this);
            return;
        }
        // The user goes to the share the add-user window was opened for.
        const auto* window = dynamic_cast<DialogAddUser*>(event.GetEventObject());
        // addUserToShare takes no share id and acts on the controller's current share, so the
        // selection must come first. The cast gives null when the event has no DialogAddUser as
        // its object; the shown share is used then.
        if (!selectShareById(window ? window->shareId() : m_shareId, "OnUserAddedEvent"))
            return;
        std::string error;
        if (!m_controller->addUserToShare(userId, error))
            wxMessageBox(fromUtf8(error), wxMessageBoxCaptionStr, wxOK | wxCENTRE, this);
        // Runs after a refused add too, so the tables show what the server holds.
        UpdateDialog();
    } catch (const Poco::Exception& e) {
        shareRootLog().error(e.displayText());
    }
}

void DialogAdvancedShare::OnRemoveUser(wxCommandEvent&) {
    // Read before the question is asked, so the answer applies to the row selected at the click.
    const long row = m_usersList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (!askSure("Remove user"))
        return;
    SharingController::StringMap record;
    // The share is made current only if the record was found. If either step fails, nothing is
    // removed, but the refresh below still runs.
    if (m_controller->tryGetUserAtIndex(static_cast<int>(row), record) && selectShownShare("OnRemoveUser")) {
        const auto name = record.find("name");
        m_controller->removeUserFromShare(name == record.end() ? "null" : name->second);
    }
    UpdateDialog();
}

// ---- Groups

void DialogAdvancedShare::OnAddGroup(wxCommandEvent&) {
    RecordList groups;
    // Drops whatever a failed fetch may have left; the picker then opens with an empty list.
    if (!m_controller->getGroups(groups))
        groups.clear();
    const std::vector<ShareMembers::GroupChoice> choices = ShareMembers::groupChoices(groups);
    wxArrayString entries;
    // Entries keep the order of choices, so the picker's index is also an index into choices:
    // picking the third entry gives 2 and adds choices[2].id.
    for (const auto& choice : choices)
        entries.Add(fromUtf8(choice.name));
    auto* picker = new wxSingleChoiceDialog(this, "Select group to add...", "Add Group to Share", entries);
    if (picker->ShowModal() == wxID_OK) {
        const int index = picker->GetSelection();
        // No entry chosen (or none to choose): nothing is added.
        if (index >= 0 && index < static_cast<int>(choices.size()) && selectShownShare("OnAddGroup"))
            m_controller->addGroupToShare(choices[static_cast<std::size_t>(index)].id);
    }
    // Destroy must come after GetSelection, since the picker is created on the heap and is not to
    // be used afterwards.
    picker->Destroy();
    UpdateDialog();
}

void DialogAdvancedShare::OnRemoveGroup(wxCommandEvent&) {
    if (m_selectedGroup < 0)
        return;
    if (!askSure("Remove group"))
        return;
    SharingController::StringMap record;
    // Uses the stored row, which OnEditGroup also sets.
    if (m_controller->tryGetGroupAtIndex(static_cast<int>(m_selectedGroup), record)) {
        const auto id = record.find("groupid");
        // A group without an id cannot be named to the server.
        if (id != record.end() && selectShownShare("OnRemoveGroup"))
            m_controller->removeGroupFromShare(id->second);
    }
    UpdateDialog();
}
