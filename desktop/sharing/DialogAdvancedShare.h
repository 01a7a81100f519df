// The advanced share window: manages one existing share in full (link,
// name, expiry, upload or download limit, e-mail notifications, password,
// public or private, public access rights) and opens the link editor and
// the link e-mail window.
//
// One instance lives for the whole run, created hidden by the shell; closing
// it only hides it. It shares the application's one SharingController,
// which it does not own. It remembers the id of the share its last refresh
// showed and makes that share the controller's current one before every
// change it sends, so a share another window made current meanwhile is never
// changed by mistake.
#pragma once

#include "DialogAddUser.h"

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <string>

class SharingController;
class wxBitmapButton;
class wxButton;
class wxChoice;
class wxDatePickerCtrl;
class wxListCtrl;
class wxListEvent;
class wxNotebook;
class wxRadioBox;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

// Events the windows opened from this one post back to it (each bound by the
// handler that opens the window).
wxDECLARE_EVENT(EVENT_ADD_USER, wxCommandEvent);
wxDECLARE_EVENT(EVENT_USER_PERMISSIONS_CHANGED, wxCommandEvent);
wxDECLARE_EVENT(EVENT_GROUP_PERMISSIONS_CHANGED, wxCommandEvent);

class DialogAdvancedShare : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(DialogAdvancedShare);
    wxDECLARE_EVENT_TABLE();

public:
    enum E_USER_CHANGES { E_USER_CHANGES_PENDING = 0, E_USER_CHANGES_SAVED = 1, E_USER_CHANGES_FAILED = 2 };

    DialogAdvancedShare();
    DialogAdvancedShare(SharingController* controller, wxWindow* parent, wxWindowID id, const wxString& caption,
                        const wxPoint& pos, const wxSize& size, long style);
    ~DialogAdvancedShare() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style);
    void Init();
    void CreateControls();
    void createAdditionalDialogs(SharingController*) {}

    // Never squeezes the controls below their minimum (see
    // layOutAtLeastMinimum).
    bool Layout() override;

    using wxDialog::Show;
    // Refills the window for the controller's current share and shows it
    // modelessly; isFolder chooses the title and which limit is offered.
    void Show(wxThreadEvent& event, bool isFolder);

    // The refresh from the server.
    void UpdateDialog();
    void UpdateEmailNotificationSettingView();
    void UpdateCallendarView();
    void UpdateUploadSizeLimitView();
    void UpdateDownloadLimitView();
    void UpdatePasswordView();
    void UpdatePublicAccessChoice();
    // The users and groups pages: each refresh rebuilds the tables from the
    // server and hides the buttons that need a selected row.
    void UpdateUserTable();
    void UpdateGroupTable();

    // The users and groups pages (DialogAdvancedShareUsers.cpp). Row n of a
    // table is the n-th record of the list the controller fetched last.
    void OnSelectUser(wxListEvent& event);
    void OnDeselecUser(wxListEvent& event);
    void OnEditUser(wxListEvent& event);
    void OnAddUser(wxCommandEvent& event);
    void OnRemoveUser(wxCommandEvent& event);
    void OnEditPermissionsUser(wxCommandEvent& event);
    void OnSelectGroup(wxListEvent& event);
    void OnDeselectGroup(wxListEvent& event);
    void OnEditGroup(wxListEvent& event);
    void OnAddGroup(wxCommandEvent& event);
    void OnRemoveGroup(wxCommandEvent& event);
    void OnEditPermissionsGroup(wxCommandEvent& event);
    void OnUserAddedEvent(wxCommandEvent& event);
    void OnEditUserAccept(wxCommandEvent& event);
    void OnEditGroupAccept(wxCommandEvent& event);

    void HandleTextDisplayforUserChanges(E_USER_CHANGES state);
    void onSavedChangesTextHideTimerExpiry(wxTimerEvent& event);

    void OnCloseButton(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void OnTextBoxTextChange(wxCommandEvent& event);

    // Share options.
    void OnSetSharePublic(wxCommandEvent& event);
    void OnSetShareNonPublic(wxCommandEvent& event);
    void OnSetPublicFlags(wxCommandEvent& event);
    void OnRadioBoxPasswordChange(wxCommandEvent& event);
    void OnRadioBoxCallendarChange(wxCommandEvent& event);
    void OnRadioBoxEmailNotificationChange(wxCommandEvent& event);
    void OnRadioBoxUploadSizeChange(wxCommandEvent& event);
    void OnRadioBoxRestrictDownloadsChange(wxCommandEvent& event);
    void OnUpdateShareOptions(wxCommandEvent& event);
    void OnRemoveShare(wxCommandEvent& event);
    void OnCopyUrlButton(wxCommandEvent& event);
    void OnOpenUrlButton(wxCommandEvent& event);
    bool GetUploadSizeString(std::string& out);
    bool GetDownloadRestrictionString(std::string& out);

    // The link editor and the link e-mail window.
    void OnEditUrlButton(wxCommandEvent& event);
    void OnShareUrlEditedEvent(wxCommandEvent& event);
    void OnEmailShareActivityButton(wxCommandEvent& event);

    static bool ShowToolTips();
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // What the window holds, for its owner and tests.
    bool isFolder() const { return m_isFolder; }
    const std::string& shownShareId() const { return m_shareId; }
    const std::string& shareUrl() const { return m_shareUrl; }
    const std::string& sharePassword() const { return m_sharePassword; }
    wxStaticText* statusText() const { return m_statusText; }
    wxStaticText* downloadCountLabel() const { return m_downloadCount; }
    wxStaticText* sharedItemLabel() const { return m_sharedItem; }
    wxTimer* hideTimer() const { return m_hideTimer; }
    wxListCtrl* usersList() const { return m_usersList; }
    wxListCtrl* groupsList() const { return m_groupsList; }
    long selectedGroupRow() const { return m_selectedGroup; }
    // The add-user window opened last, while it exists.
    DialogAddUser* addUserWindow() const { return m_addUserWindow.get(); }

private:
    // Makes the share of the last refresh the controller's current one;
    // tells the user and answers false when it is gone.
    bool selectShownShare(const std::string& method);
    // The same for the share a window opened from this one keeps.
    bool selectShareById(const std::string& shareId, const std::string& method);
    // Opens a permission editor for a row of the users or the groups table.
    void openUserEditor(long row);
    void openGroupEditor(long row);
    // Changes a text field without a text-change event.
    static void setQuietly(wxTextCtrl* field, const std::string& utf8);

    SharingController* m_controller = nullptr;

    wxTextCtrl* m_urlField = nullptr;
    wxBitmapButton* m_copyButton = nullptr;
    wxBitmapButton* m_openButton = nullptr;
    wxBitmapButton* m_editLinkButton = nullptr;
    wxBitmapButton* m_emailButton = nullptr;
    wxStaticText* m_sharedItem = nullptr;
    wxTextCtrl* m_shareName = nullptr;
    wxRadioBox* m_expiryBox = nullptr;
    wxDatePickerCtrl* m_datePicker = nullptr;
    wxRadioBox* m_uploadBox = nullptr;
    wxTextCtrl* m_uploadField = nullptr;
    wxRadioBox* m_downloadBox = nullptr;
    wxTextCtrl* m_downloadField = nullptr;
    wxStaticText* m_downloadCount = nullptr;
    wxRadioBox* m_notificationBox = nullptr;
    wxRadioBox* m_passwordBox = nullptr;
    wxTextCtrl* m_passwordField = nullptr;
    wxStaticText* m_statusText = nullptr;
    wxButton* m_updateButton = nullptr;
    wxRadioButton* m_everyone = nullptr;
    wxRadioButton* m_selected = nullptr;
    wxChoice* m_accessChoice = nullptr;
    wxNotebook* m_notebook = nullptr;
    wxListCtrl* m_usersList = nullptr;
    wxListCtrl* m_groupsList = nullptr;
    wxButton* m_addGuest = nullptr;
    wxButton* m_removeUser = nullptr;
    wxButton* m_editUser = nullptr;
    wxButton* m_addGroup = nullptr;
    wxButton* m_removeGroup = nullptr;
    wxButton* m_editGroup = nullptr;
    wxWeakRef<DialogAddUser> m_addUserWindow;
    wxButton* m_removeShare = nullptr;
    wxButton* m_exit = nullptr;

    bool m_notificationsOn = false;
    long m_selectedUser = -1;
    long m_selectedGroup = -1;
    bool m_isFolder = false;
    wxTimer* m_hideTimer = nullptr;

    // The share the last refresh showed.
    std::string m_shareId;
    std::string m_shareUrl;
    // This share's password, only as read from the server for it.
    std::string m_sharePassword;
    // Whether the password field holds a password that may be sent: read
    // for this share, typed, or made by the server.
    bool m_passwordKnown = false;
    // The upload limit as the server stored it, sent back unchanged unless
    // the upload box or field changed since the refresh.
    std::string m_storedUploadLimit;
    bool m_uploadEdited = false;
    // The record's download limit, sent unchanged for a private file share.
    std::string m_storedMaxDownloads;
};
