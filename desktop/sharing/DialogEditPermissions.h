// What the two share permission editors have in common: a small modeless
// window with one checkbox per permission of one share member (a user or a
// group), the rules between the boxes (PermissionEdit) and, on OK, one save
// of the whole set through the share controller. A successful save tells
// the parent through the editor's event, which the parent handles at once,
// and destroys the editor; a refused one shows the reason in red and keeps
// the editor open. Cancel and the close box destroy it without saving.
//
// The editor keeps the id of the share its opener showed and makes that
// share the controller's current one before it saves: a share gone
// meanwhile is reported and nothing is sent.
#pragma once

#include "PermissionEdit.h"

#include <wx/dialog.h>

#include <memory>
#include <string>
#include <vector>

class SharingController;
class wxBoxSizer;
class wxCheckBox;
class wxStaticText;

class DialogEditPermissions : public wxDialog {
    wxDECLARE_ABSTRACT_CLASS(DialogEditPermissions);

public:
    static const int EVENT_ID = 10000;
    static const int CHECKBOX_ID = 10001;

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style);
    void CreateControls();

    // The share whose member is edited (the opener's); without one the
    // controller's current share when the member is loaded.
    void setShareId(const std::string& shareId) { m_shareId = shareId; }
    const std::string& shareId() const { return m_shareId; }

    // Loads the member at this row of the controller's last fetched list and
    // builds its checkboxes; a row without a member leaves none.
    void generateFieldsAndBindTo(long index, bool isFolder);

    void onCheckboxClick(wxCommandEvent& event);
    void onAccept(wxCommandEvent& event);

    // What the window shows, for tests.
    const std::vector<wxCheckBox*>& checkBoxes() const { return m_boxes; }
    wxStaticText* nameLabel() const { return m_nameLabel; }
    wxStaticText* messageLabel() const { return m_messageLabel; }

protected:
    DialogEditPermissions() = default;
    explicit DialogEditPermissions(SharingController* controller) : m_controller(controller) {}

    // What differs between a user and a group.
    virtual wxString memberCaption() const = 0; // "User:" or "Group:"
    virtual bool loadMember(int index, PermissionEdit::Record& record) const = 0;
    virtual std::string nameKey() const = 0; // shown in the name label
    virtual std::string idKey() const = 0;   // sent as the member's identifier
    virtual bool save(const std::string& id, const std::string& read, const std::string& write,
                      const std::string& share, const std::string& sync, const std::string& download,
                      std::string& error) = 0;
    virtual wxEventType changedEvent() const = 0;

    SharingController* m_controller = nullptr;

private:
    void onClose(wxCloseEvent& event);
    void onCancel(wxCommandEvent& event);

    std::unique_ptr<PermissionEdit> m_edit;
    std::string m_shareId;
    wxBoxSizer* m_checkboxRow = nullptr;
    wxStaticText* m_nameLabel = nullptr;
    wxStaticText* m_messageLabel = nullptr;
    std::vector<wxCheckBox*> m_boxes;
};
