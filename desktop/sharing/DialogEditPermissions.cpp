/*
 * Builds the editor window and carries a member's permissions from the controller to the
 * checkboxes and back. Create lays out the fixed controls with an empty checkbox row;
 * generateFieldsAndBindTo then loads one record into m_edit and adds a box per entry. Clicks go
 * through m_edit, which accepts or refuses them, and OK saves the values held there rather than
 * reading the boxes. The derived class supplies the load, the save, the record keys and the event.
 */
#include "DialogEditPermissions.h"

#include "SharingController.h"
#include "WindowText.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

wxIMPLEMENT_ABSTRACT_CLASS(DialogEditPermissions, wxDialog);

bool DialogEditPermissions::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                   const wxSize& size, long style) {
    // Blocking events keeps the command events of the boxes and buttons from climbing to the
    // parent, so onAccept has to hand its change event to the parent's handler itself.
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style);
    SetBackgroundColour(wxColour(255, 255, 255, 255));
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void DialogEditPermissions::CreateControls() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    auto* nameRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(nameRow, 0, wxEXPAND | wxALL, 5);
    nameRow->Add(new wxStaticText(this, wxID_STATIC, memberCaption()), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_nameLabel = new wxStaticText(this, wxID_STATIC, wxGetTranslation("Null"));
    nameRow->Add(m_nameLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* boxesRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(boxesRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_checkboxRow = new wxBoxSizer(wxHORIZONTAL);
    boxesRow->Add(m_checkboxRow, 0, wxALIGN_BOTTOM | wxALL, 5);

    m_messageLabel = new wxStaticText(this, wxID_STATIC, wxEmptyString);
    top->Add(m_messageLabel, 0, 0, 0);

    auto* buttons = new wxStdDialogButtonSizer();
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto* ok = new wxButton(this, wxID_OK, wxGetTranslation("&OK"));
    buttons->AddButton(ok);
    auto* cancel = new wxButton(this, wxID_CANCEL, wxGetTranslation("&Cancel"));
    buttons->AddButton(cancel);
    buttons->Realize();
    // These handlers do not call Skip, so wxDialog's own OK and Cancel handling does not run after
    // them; that lets a refused save leave the window open.
    ok->Bind(wxEVT_BUTTON, &DialogEditPermissions::onAccept, this);
    cancel->Bind(wxEVT_BUTTON, &DialogEditPermissions::onCancel, this);
    Bind(wxEVT_CLOSE_WINDOW, &DialogEditPermissions::onClose, this);
}

void DialogEditPermissions::generateFieldsAndBindTo(long index, bool isFolder) {
    // Fixed at load time, since the controller's current share may have changed by the time OK is
    // pressed.
    if (m_shareId.empty() && m_controller)
        m_shareId = m_controller->getShareId();
    PermissionEdit::Record record;
    if (!m_controller || !loadMember(static_cast<int>(index), record))
        return;
    m_edit.reset(new PermissionEdit(record, isFolder));
    m_nameLabel->SetLabel(fromUtf8(m_edit->value(nameKey())));
    for (const PermissionEdit::Box& entry : m_edit->boxes()) {
        // The boxes share one id, so onCheckboxClick tells them apart by label, and the label must
        // stay the text PermissionEdit gave.
        auto* box = new wxCheckBox(this, CHECKBOX_ID, fromUtf8(entry.label), wxDefaultPosition, wxDefaultSize, 0);
        box->SetValue(entry.ticked);
        box->Bind(wxEVT_CHECKBOX, &DialogEditPermissions::onCheckboxClick, this, CHECKBOX_ID);
        m_checkboxRow->Add(box, 0, wxALL, 5);
        m_boxes.push_back(box);
    }
    // Drops the minimum that Create took from the window without boxes, so Fit can size it to the
    // loaded content alone.
    SetMinSize(wxDefaultSize);
    GetSizer()->Fit(this);
}

void DialogEditPermissions::onCheckboxClick(wxCommandEvent& event) {
    auto* box = dynamic_cast<wxCheckBox*>(event.GetEventObject());
    if (!box || !m_edit)
        return;
    const std::string label = toUtf8(box->GetLabel());
    // GetValue is already the state after the click: unticking a box passes false here, and a
    // refusal puts back verdict.tickAfter. SetValue raises no checkbox event, so restoring a box
    // does not come back into this handler.
    const PermissionEdit::Verdict verdict = m_edit->click(label, box->GetValue());
    if (label == "View") {
        // The message first; the box is ticked again whatever the click did.
        wxMessageBox(fromUtf8(verdict.message), "Edit Permissions", wxOK | wxICON_WARNING, this);
        box->SetValue(true);
        box->Refresh();
        return;
    }
    if (verdict.accepted)
        return;
    // A refused click is undone before the reason is shown.
    box->SetValue(verdict.tickAfter);
    box->Refresh();
    if (!verdict.message.empty())
        wxMessageBox(fromUtf8(verdict.message), "Edit Permissions", wxOK | wxICON_INFORMATION, this);
}

void DialogEditPermissions::onAccept(wxCommandEvent&) {
    if (!m_controller)
        return;
    const PermissionEdit edit = m_edit ? *m_edit : PermissionEdit({}, false);
    // save takes no share id and works on the controller's current share, so the selection has to
    // succeed first.
    if (!m_controller->selectShare(m_shareId)) {
        wxMessageBox(wxGetTranslation("This share no longer exists."), wxGetTranslation("Error"),
                     wxOK | wxICON_ERROR | wxCENTRE, nullptr);
        return;
    }
    std::string error;
    if (save(edit.value(idKey()), edit.value("read"), edit.value("write"), edit.value("share"), edit.value("sync"),
             edit.value("download"), error)) {
        wxCommandEvent changed(changedEvent(), EVENT_ID);
        if (wxWindow* parent = GetParent()) {
            // Handled at once, so the parent reloads before the editor goes.
            parent->GetEventHandler()->AddPendingEvent(changed);
            parent->GetEventHandler()->ProcessPendingEvents();
        }
        // A top-level window is deleted later, at idle time, so this handler can still return
        // normally.
        Destroy();
        return;
    }
    m_messageLabel->SetLabel(fromUtf8(error));
    m_messageLabel->SetForegroundColour(wxColour("RED"));
    GetSizer()->Fit(this);
}

void DialogEditPermissions::onCancel(wxCommandEvent&) { Close(); }

void DialogEditPermissions::onClose(wxCloseEvent&) {
    // Nothing is saved; an editor is never reused.
    Destroy();
}
