// The permission editor of one user of a share (see DialogEditPermissions):
// the member is row n of the controller's last fetched user access list;
// a save sends EVENT_USER_PERMISSIONS_CHANGED with id 10000 to the parent.
#pragma once

#include "DialogEditPermissions.h"

class DialogEditUser : public DialogEditPermissions {
    wxDECLARE_DYNAMIC_CLASS(DialogEditUser);

public:
    DialogEditUser() = default;
    DialogEditUser(SharingController* controller, wxWindow* parent, wxWindowID id, const wxString& caption,
                   const wxPoint& pos, const wxSize& size, long style);

protected:
    wxString memberCaption() const override;
    bool loadMember(int index, PermissionEdit::Record& record) const override;
    std::string nameKey() const override { return "name"; }
    std::string idKey() const override { return "name"; }
    bool save(const std::string& id, const std::string& read, const std::string& write, const std::string& share,
              const std::string& sync, const std::string& download, std::string& error) override;
    wxEventType changedEvent() const override;
};
