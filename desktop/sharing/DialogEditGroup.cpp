/*
 * Fills in the group-specific hooks of DialogEditPermissions: rows are read and saved through the
 * controller's group calls, and a successful save is announced with
 * EVENT_GROUP_PERMISSIONS_CHANGED.
 */
#include "DialogEditGroup.h"

#include "DialogAdvancedShare.h"
#include "SharingController.h"

wxIMPLEMENT_DYNAMIC_CLASS(DialogEditGroup, DialogEditPermissions);

DialogEditGroup::DialogEditGroup(SharingController* controller, wxWindow* parent, wxWindowID id,
                               const wxString& caption, const wxPoint& pos, const wxSize& size, long style)
    : DialogEditPermissions(controller) {
    // Create has to run here and not in the base constructor: CreateControls calls memberCaption,
    // which is pure virtual in the base and resolves to this class only once the base is built.
    Create(parent, id, caption, pos, size, style);
}

wxString DialogEditGroup::memberCaption() const { return wxGetTranslation("Group:"); }

bool DialogEditGroup::loadMember(int index, PermissionEdit::Record& record) const {
    return m_controller->tryGetGroupAtIndex(index, record);
}

bool DialogEditGroup::save(const std::string& id, const std::string& read, const std::string& write,
                          const std::string& share, const std::string& sync, const std::string& download,
                          std::string& error) {
    return m_controller->setGroupPermissions(id, read, write, share, sync, download, error);
}

wxEventType DialogEditGroup::changedEvent() const { return EVENT_GROUP_PERMISSIONS_CHANGED; }
