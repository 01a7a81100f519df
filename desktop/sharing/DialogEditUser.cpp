/*
 * Supplies the user side of DialogEditPermissions: loading and saving go to the controller's user
 * calls, and the record's "name" serves as both the shown label and the id passed to save.
 */
#include "DialogEditUser.h"

#include "DialogAdvancedShare.h"
#include "SharingController.h"

wxIMPLEMENT_DYNAMIC_CLASS(DialogEditUser, DialogEditPermissions);

DialogEditUser::DialogEditUser(SharingController* controller, wxWindow* parent, wxWindowID id,
                               const wxString& caption, const wxPoint& pos, const wxSize& size, long style)
    : DialogEditPermissions(controller) {
    Create(parent, id, caption, pos, size, style);
}

wxString DialogEditUser::memberCaption() const { return wxGetTranslation("User:"); }

// m_controller is used without a check, so callers must test it first, as generateFieldsAndBindTo
// does before loadMember and onAccept before save.
bool DialogEditUser::loadMember(int index, PermissionEdit::Record& record) const {
    return m_controller->tryGetUserAtIndex(index, record);
}

bool DialogEditUser::save(const std::string& id, const std::string& read, const std::string& write,
                          const std::string& share, const std::string& sync, const std::string& download,
                          std::string& error) {
    return m_controller->setUserPermissions(id, read, write, share, sync, download, error);
}

wxEventType DialogEditUser::changedEvent() const { return EVENT_USER_PERMISSIONS_CHANGED; }
