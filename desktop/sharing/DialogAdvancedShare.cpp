/*
 * Shows one share and changes it through the controller: its link, options, public access, users
 * and groups. Show stores whether the item is a folder, UpdateDialog reads the share from the
 * controller into the controls, and the window then appears; closing only hides it for the next
 * share. Option edits just mark the state as unsaved until Update sends them together, while
 * changes of access go out at once. The controller has one current share that other windows can
 * change, so handlers select m_shareId again before they change anything. Most of them end in
 * UpdateDialog, so that the controls show what is stored.
 */
#include "DialogAdvancedShare.h"

#include "DesktopLogs.h"
#include "DialogPlacement.h"
#include "WindowText.h"

#include "EditURL.h"
#include "EmailShareLink.h"
#include "PictureFile.h"
#include "ShareOptions.h"
#include "ShareText.h"
#include "DesktopNotice.h"
#include "SharingController.h"
#include "UtilPath.h"

#include <Poco/Logger.h>

#include <wx/bmpbuttn.h>
#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/datectrl.h>
#include <wx/dateevt.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

// DialogAddUser sends the first of these to its parent with the chosen user as the event's string.
wxDEFINE_EVENT(EVENT_ADD_USER, wxCommandEvent);
wxDEFINE_EVENT(EVENT_USER_PERMISSIONS_CHANGED, wxCommandEvent);
wxDEFINE_EVENT(EVENT_GROUP_PERMISSIONS_CHANGED, wxCommandEvent);

namespace {

// These numbers tie the controls made in CreateControls to the event table, so a control and its
// table entry must use the same constant. ID_PAGE is given to both notebook pages, which works
// because no table entry refers to it.
const int ID_URL_FIELD = 10001;
const int ID_EVERYONE = 10002;
const int ID_SELECTED = 10003;
const int ID_EDIT_LINK = 10004;
const int ID_DATE_PICKER = 10005;
const int ID_SHARE_NAME = 10006;
const int ID_UPDATE = 10007;
const int ID_REMOVE_SHARE = 10008;
const int ID_EXIT = 10009;
const int ID_ACCESS_CHOICE = 10010;
const int ID_NOTEBOOK = 10011;
const int ID_USERS_LIST = 10012;
const int ID_GROUPS_LIST = 10013;
const int ID_DOWNLOAD_BOX = 10015;
const int ID_PAGE = 10016;
const int ID_ADD_GUEST = 10017;
const int ID_REMOVE_USER = 10018;
const int ID_ADD_GROUP = 10019;
const int ID_REMOVE_GROUP = 10020;
const int ID_PASSWORD_BOX = 10021;
const int ID_DOWNLOAD_FIELD = 10022;
const int ID_PASSWORD_FIELD = 10023;
const int ID_COPY = 10024;
const int ID_EXPIRY_BOX = 10025;
const int ID_EDIT_GROUP = 10026;
const int ID_NOTIFICATION_BOX = 10029;
const int ID_UPLOAD_BOX = 10030;
const int ID_UPLOAD_FIELD = 10031;
const int ID_EDIT_USER = 10032;
const int ID_OPEN = 10033;
const int ID_EMAIL = 10037;

// Only the "saved" text is timed, at ten seconds; the text for unsaved changes stays until the
// state changes.
const int SAVED_TEXT_MILLISECONDS = 10000;

using Orvane::Sync::shareLog;

void errorBox(const wxString& text) {
    wxMessageBox(text, wxGetTranslation("Error"), wxOK | wxICON_ERROR | wxCENTRE, nullptr);
}

void plainErrorBox(const wxString& text) {
    wxMessageBox(text, wxGetTranslation("Error"), wxOK | wxCENTRE, nullptr);
}

// Anything but Yes counts as a refusal, and the callers then leave the share as it is.
bool askYesNo(const wxString& text, long icon = 0) {
    return wxMessageBox(text, wxGetTranslation("Confirm"), wxYES_NO | icon | wxCENTRE, nullptr) == wxYES;
}

wxBitmap picture(const std::string& name) {
    wxBitmap bitmap = loadPictureFile(name);
    // A missing picture leaves a small blank button rather than none.
    return bitmap.IsOk() ? bitmap : wxBitmap(16, 16);
}

wxRadioBox* makeRadioBox(wxWindow* parent, int id, const wxString& label, const wxArrayString& items) {
    auto* box = new wxRadioBox(parent, id, label, wxDefaultPosition, wxDefaultSize, items,
                               static_cast<int>(items.size()), wxRA_SPECIFY_COLS);
    // The toolkit sizes the box for its items only: a label wider than them
    // would run over the frame's corner. The box is made wide enough for
    // the label with the frame's margins beside it, and for its items with
    // room to spare at the right edge.
    const int labelWidth = box->GetTextExtent(label).GetWidth();
    // For example, with no display scaling, a label 200 pixels wide needs 200 + 2 * 24 = 248. A
    // box whose items need only 180 grows to 248, and the last step makes it 252.
    const int margin = box->FromDIP(24);
    wxSize least = box->GetBestSize();
    // The height of -1 is smaller than the best height, so IncTo leaves that one unchanged.
    least.IncTo(wxSize(labelWidth + 2 * margin, -1));
    least.IncBy(wxSize(box->FromDIP(4), 0));
    box->SetMinSize(least);
    return box;
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(DialogAdvancedShare, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(DialogAdvancedShare, wxDialog)
    EVT_CLOSE(DialogAdvancedShare::OnCloseWindow)
    EVT_BUTTON(ID_EXIT, DialogAdvancedShare::OnCloseButton)
    EVT_BUTTON(ID_REMOVE_SHARE, DialogAdvancedShare::OnRemoveShare)
    EVT_BUTTON(ID_COPY, DialogAdvancedShare::OnCopyUrlButton)
    EVT_BUTTON(ID_OPEN, DialogAdvancedShare::OnOpenUrlButton)
    EVT_BUTTON(ID_EDIT_LINK, DialogAdvancedShare::OnEditUrlButton)
    EVT_BUTTON(ID_EMAIL, DialogAdvancedShare::OnEmailShareActivityButton)
    EVT_TEXT(ID_SHARE_NAME, DialogAdvancedShare::OnTextBoxTextChange)
    EVT_TEXT(ID_PASSWORD_FIELD, DialogAdvancedShare::OnTextBoxTextChange)
    EVT_TEXT(ID_UPLOAD_FIELD, DialogAdvancedShare::OnTextBoxTextChange)
    EVT_TEXT(ID_DOWNLOAD_FIELD, DialogAdvancedShare::OnTextBoxTextChange)
    EVT_BUTTON(ID_UPDATE, DialogAdvancedShare::OnUpdateShareOptions)
    EVT_RADIOBOX(ID_PASSWORD_BOX, DialogAdvancedShare::OnRadioBoxPasswordChange)
    EVT_RADIOBOX(ID_EXPIRY_BOX, DialogAdvancedShare::OnRadioBoxCallendarChange)
    EVT_RADIOBOX(ID_NOTIFICATION_BOX, DialogAdvancedShare::OnRadioBoxEmailNotificationChange)
    EVT_RADIOBOX(ID_UPLOAD_BOX, DialogAdvancedShare::OnRadioBoxUploadSizeChange)
    EVT_RADIOBOX(ID_DOWNLOAD_BOX, DialogAdvancedShare::OnRadioBoxRestrictDownloadsChange)
    EVT_TIMER(wxID_ANY, DialogAdvancedShare::onSavedChangesTextHideTimerExpiry)
    EVT_RADIOBUTTON(ID_EVERYONE, DialogAdvancedShare::OnSetSharePublic)
    EVT_RADIOBUTTON(ID_SELECTED, DialogAdvancedShare::OnSetShareNonPublic)
    EVT_CHOICE(ID_ACCESS_CHOICE, DialogAdvancedShare::OnSetPublicFlags)
    // Users and groups.
    EVT_LIST_ITEM_SELECTED(ID_USERS_LIST, DialogAdvancedShare::OnSelectUser)
    EVT_LIST_ITEM_DESELECTED(ID_USERS_LIST, DialogAdvancedShare::OnDeselecUser)
    EVT_LIST_ITEM_ACTIVATED(ID_USERS_LIST, DialogAdvancedShare::OnEditUser)
    EVT_BUTTON(ID_ADD_GUEST, DialogAdvancedShare::OnAddUser)
    EVT_BUTTON(ID_REMOVE_USER, DialogAdvancedShare::OnRemoveUser)
    EVT_BUTTON(ID_EDIT_USER, DialogAdvancedShare::OnEditPermissionsUser)
    EVT_LIST_ITEM_SELECTED(ID_GROUPS_LIST, DialogAdvancedShare::OnSelectGroup)
    EVT_LIST_ITEM_DESELECTED(ID_GROUPS_LIST, DialogAdvancedShare::OnDeselectGroup)
    EVT_LIST_ITEM_ACTIVATED(ID_GROUPS_LIST, DialogAdvancedShare::OnEditGroup)
    EVT_BUTTON(ID_ADD_GROUP, DialogAdvancedShare::OnAddGroup)
    EVT_BUTTON(ID_REMOVE_GROUP, DialogAdvancedShare::OnRemoveGroup)
    EVT_BUTTON(ID_EDIT_GROUP, DialogAdvancedShare::OnEditPermissionsGroup)
wxEND_EVENT_TABLE()
// clang-format on

DialogAdvancedShare::DialogAdvancedShare() { Init(); }

DialogAdvancedShare::DialogAdvancedShare(SharingController* controller, wxWindow* parent, wxWindowID id,
                                         const wxString& caption, const wxPoint& pos, const wxSize& size, long style)
    : m_controller(controller) {
    // The timer must exist before Create makes the controls, because the handlers that show the
    // status line use it without a null test. The share's data is not read here; the controls stay
    // empty until Show.
    Init();
    m_hideTimer = new wxTimer(this, wxID_ANY);
    Create(parent, id, caption, pos, size, style);
}

// The controller belongs to the application and is not touched here.
DialogAdvancedShare::~DialogAdvancedShare() {
    if (m_hideTimer) {
        // Stopped first, so that no expiry can reach a window that is being destroyed.
        m_hideTimer->Stop();
        delete m_hideTimer;
    }
}

bool DialogAdvancedShare::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                 const wxSize& size, long style) {
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY | wxWS_EX_BLOCK_EVENTS);
    // If the base window cannot be created there is nothing to put controls on, so this stops
    // before CreateControls.
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    cancelOnEscape(this);
    CreateControls();
    if (GetSizer()) {
        GetSizer()->Fit(this);
        GetSizer()->SetSizeHints(this);
    }
    Centre(wxBOTH);
    return true;
}

void DialogAdvancedShare::Init() {}

// The base layout runs only when the helper reports that it did not lay the window out itself.
bool DialogAdvancedShare::Layout() { return layOutAtLeastMinimum(this) || wxDialog::Layout(); }

void DialogAdvancedShare::CreateControls() {
    // The button pictures below are PNG files, so the handler must be there before the first one
    // is loaded. The test keeps a second window from registering it again; wxImage takes ownership
    // of the handler.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    SetBackgroundColour(wxColour(255, 255, 255));
    SetForegroundColour(wxColour(2, 2, 2));

    auto* main = new wxBoxSizer(wxVERTICAL);
    SetSizer(main);

    // Row 1: the link.
    auto* linkRow = new wxBoxSizer(wxHORIZONTAL);
    main->Add(linkRow, 0, wxALL, 10);
    auto* linkCaption = new wxStaticText(this, wxID_STATIC, wxGetTranslation("Share URL"));
    linkCaption->SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    linkRow->Add(linkCaption, 0, wxALIGN_CENTER_VERTICAL);
    linkRow->AddSpacer(60);
    m_urlField = new wxTextCtrl(this, ID_URL_FIELD, wxEmptyString, wxDefaultPosition, wxSize(360, -1));
    // The link is only shown here. It is changed through the EditURL window, while the copy and
    // open buttons read it from this field.
    m_urlField->Enable(false);
    linkRow->Add(m_urlField, 0, wxALIGN_CENTER_VERTICAL);
    m_copyButton = new wxBitmapButton(this, ID_COPY, picture("copy_link.png"));
    describeIconControl(m_copyButton, wxGetTranslation("Copy URL to Clipboard"));
    linkRow->Add(m_copyButton, 0, wxALIGN_CENTER_VERTICAL);
    m_openButton = new wxBitmapButton(this, ID_OPEN, picture("folder_open_advanced_share.png"));
    describeIconControl(m_openButton, wxGetTranslation("Open URL"));
    linkRow->Add(m_openButton, 0, wxALIGN_CENTER_VERTICAL);
    linkRow->AddSpacer(10);
    m_editLinkButton = new wxBitmapButton(this, ID_EDIT_LINK, picture("edit_link.png"));
    describeIconControl(m_editLinkButton, wxGetTranslation("Customize share link"));
    linkRow->Add(m_editLinkButton, 0, wxALIGN_CENTER_VERTICAL);
    linkRow->AddSpacer(20);
    m_emailButton = new wxBitmapButton(this, ID_EMAIL, picture("email_advanced_share.png"));
    describeIconControl(m_emailButton, wxGetTranslation("Send link via Email"));
    linkRow->Add(m_emailButton, 0, wxALIGN_CENTER_VERTICAL);

    // Row 2: options on the left, permissions on the right.
    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    main->Add(columns, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    auto* options = new wxBoxSizer(wxVERTICAL);
    columns->Add(options, 0, wxALL, 5);
    wxFont bold = GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    auto* optionsTitle = new wxStaticText(this, wxID_STATIC, wxGetTranslation("Share Options"));
    optionsTitle->SetFont(bold);
    options->Add(optionsTitle, 0, wxALL, 5);
    options->Add(new wxStaticLine(this, wxID_STATIC), 0, wxEXPAND | wxALL, 5);
    options->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation("Shared File/Folder:")), 0, wxALL, 5);
    // The width is fixed, so a long location is cut with an ellipsis instead of widening the
    // column; UpdateDialog puts the full text in the tooltip.
    m_sharedItem = new wxStaticText(this, wxID_STATIC, wxEmptyString, wxDefaultPosition, wxSize(185, -1),
                                    wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
    m_sharedItem->SetFont(bold);
    options->Add(m_sharedItem, 0, wxALL, 5);
    options->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation("Share name:")), 0, wxALL, 5);
    m_shareName = new wxTextCtrl(this, ID_SHARE_NAME, wxEmptyString, wxDefaultPosition, wxSize(185, -1));
    options->Add(m_shareName, 0, wxALL, 5);

    // The order of the items matters, because the code tests the index: in the expiry, upload and
    // download boxes 0 means no limit and 1 means that the field below applies.
    wxArrayString expiryItems;
    expiryItems.Add(wxGetTranslation("Never Expires"));
    expiryItems.Add(wxGetTranslation("Expires"));
    m_expiryBox = makeRadioBox(this, ID_EXPIRY_BOX, wxGetTranslation("Expires (Optional)"), expiryItems);
    m_expiryBox->SetSelection(0);
    options->Add(m_expiryBox, 0, wxALL, 5);
    m_datePicker = new wxDatePickerCtrl(this, ID_DATE_PICKER, wxDateTime::Today(), wxDefaultPosition, wxDefaultSize,
                                        wxDP_DROPDOWN | wxDP_SHOWCENTURY);
    m_datePicker->Hide();
    options->Add(m_datePicker, 0, wxALL, 5);

    wxArrayString uploadItems;
    uploadItems.Add(wxGetTranslation("Unlimited"));
    uploadItems.Add(wxGetTranslation("Limited"));
    m_uploadBox = makeRadioBox(this, ID_UPLOAD_BOX, wxGetTranslation("Upload Size Limit (MB)"), uploadItems);
    m_uploadBox->SetSelection(0);
    // Upload limits are for folders and download limits for files, so both groups start hidden
    // until UpdateDialog knows which kind it shows.
    m_uploadBox->Hide();
    options->Add(m_uploadBox, 0, wxALL, 5);
    m_uploadField = new wxTextCtrl(this, ID_UPLOAD_FIELD, wxEmptyString, wxDefaultPosition, wxSize(185, -1));
    m_uploadField->SetHint(wxGetTranslation("Size Limit in MB"));
    m_uploadField->Hide();
    options->Add(m_uploadField, 0, wxALL, 5);

    wxArrayString downloadItems;
    downloadItems.Add(wxGetTranslation("No Restrictions"));
    downloadItems.Add(wxGetTranslation("Restrict to"));
    m_downloadBox =
        makeRadioBox(this, ID_DOWNLOAD_BOX, wxGetTranslation("Restrict Downloads (Optional)"), downloadItems);
    m_downloadBox->SetSelection(0);
    m_downloadBox->Hide();
    options->Add(m_downloadBox, 0, wxALL, 5);
    m_downloadField = new wxTextCtrl(this, ID_DOWNLOAD_FIELD, wxEmptyString, wxDefaultPosition, wxSize(185, -1));
    m_downloadField->SetHint(wxGetTranslation("No. of downloads"));
    m_downloadField->Hide();
    options->Add(m_downloadField, 0, wxALL, 5);
    m_downloadCount = new wxStaticText(this, wxID_STATIC, wxEmptyString);
    m_downloadCount->Hide();
    options->Add(m_downloadCount, 0, wxALL, 5);

    // Here index 0 is the active choice and 1 the inactive one, the reverse of the limit boxes
    // above. The handlers therefore compare with 0 for notifications and password, and with 1 for
    // expiry, upload and download.
    wxArrayString yesNo;
    yesNo.Add("Yes");
    yesNo.Add("No");
    m_notificationBox =
        makeRadioBox(this, ID_NOTIFICATION_BOX, wxGetTranslation("Email File Change Notifications"), yesNo);
    m_notificationBox->SetSelection(1);
    options->Add(m_notificationBox, 0, wxALL, 5);
    m_passwordBox = makeRadioBox(this, ID_PASSWORD_BOX, wxGetTranslation("Enable Password Protection"), yesNo);
    m_passwordBox->SetSelection(1);
    options->Add(m_passwordBox, 0, wxALL, 5);
    m_passwordField = new wxTextCtrl(this, ID_PASSWORD_FIELD, wxEmptyString);
    m_passwordField->Hide();
    options->Add(m_passwordField, 0, wxALL, 5);
    m_statusText = new wxStaticText(this, wxID_STATIC, wxEmptyString);
    m_statusText->Hide();
    options->Add(m_statusText, 0, wxALL, 5);
    m_updateButton = new wxButton(this, ID_UPDATE, wxGetTranslation("Update"));
    // Nothing has been edited yet; HandleTextDisplayforUserChanges enables the button with the
    // first change.
    m_updateButton->Enable(false);
    options->Add(m_updateButton, 0, wxALL, 5);

    auto* permissions = new wxBoxSizer(wxVERTICAL);
    columns->Add(permissions, 0, wxALL, 5);
    auto* permissionsTitle = new wxStaticText(this, wxID_STATIC, wxGetTranslation("Share Permissions"));
    permissionsTitle->SetFont(bold);
    permissions->Add(permissionsTitle, 0, wxALL, 5);
    permissions->Add(new wxStaticLine(this, wxID_STATIC), 0, wxEXPAND | wxALL, 5);
    auto* accessRow = new wxBoxSizer(wxHORIZONTAL);
    permissions->Add(accessRow, 0, wxALL, 5);
    auto* radios = new wxBoxSizer(wxVERTICAL);
    accessRow->Add(radios, 0, wxALIGN_CENTER_VERTICAL);
    // wxRB_GROUP starts a new group and the next radio button joins it, so choosing one clears the
    // other.
    m_everyone = new wxRadioButton(this, ID_EVERYONE, wxGetTranslation("Allow Everyone"), wxDefaultPosition,
                                   wxDefaultSize, wxRB_GROUP);
    radios->Add(m_everyone, 0, wxALL, 5);
    m_selected = new wxRadioButton(this, ID_SELECTED, wxGetTranslation("Allow Selected Users/Groups"));
    radios->Add(m_selected, 0, wxALL, 5);
    // The labels are added in the order of the presets, so a position in the choice is also an
    // index into accessPresets(). OnSetPublicFlags and UpdatePublicAccessChoice depend on that;
    // sorting the labels would pair them with the wrong flags.
    wxArrayString presetLabels;
    for (const auto& preset : ShareOptions::accessPresets())
        presetLabels.Add(fromUtf8(preset.label));
    m_accessChoice = new wxChoice(this, ID_ACCESS_CHOICE, wxDefaultPosition, wxDefaultSize, presetLabels);
    m_accessChoice->SetSelection(0);
    accessRow->Add(m_accessChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    m_notebook = new wxNotebook(this, ID_NOTEBOOK, wxDefaultPosition, wxSize(500, 250));
    permissions->Add(m_notebook, 0, wxALL, 5);
    // Builds one notebook page for users or groups. The list is returned and the three buttons
    // come back through the reference parameters, so the members are set by the calls below.
    // Remove and Edit Permissions start hidden because no row is selected yet.
    auto makePage = [&](const wxString& title, int add, const wxString& addLabel, int remove,
                        const wxString& removeLabel, int edit, int listId, int listHeight, wxButton*& addButton,
                        wxButton*& removeButton, wxButton*& editButton) {
        auto* page = new wxPanel(m_notebook, ID_PAGE, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL | wxBORDER_NONE);
        auto* pageSizer = new wxBoxSizer(wxVERTICAL);
        page->SetSizer(pageSizer);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        pageSizer->Add(buttons, 0, wxALL, 5);
        addButton = new wxButton(page, add, addLabel);
        buttons->Add(addButton, 0, wxALL, 5);
        removeButton = new wxButton(page, remove, removeLabel);
        removeButton->Hide();
        buttons->Add(removeButton, 0, wxALL, 5);
        editButton = new wxButton(page, edit, wxGetTranslation("Edit Permissions"));
        editButton->Hide();
        buttons->Add(editButton, 0, wxALL, 5);
        // One selected row at a time: Remove and Edit Permissions always
        // mean the same member.
        auto* list = new wxListCtrl(page, listId, wxDefaultPosition, wxSize(500, listHeight),
                                    wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
        pageSizer->Add(list, 1, wxEXPAND | wxALL, 5);
        m_notebook->AddPage(page, title);
        return list;
    };
    m_usersList = makePage(wxGetTranslation("Guest"), ID_ADD_GUEST, wxGetTranslation("Add Guest"), ID_REMOVE_USER,
                           wxGetTranslation("Remove User"), ID_EDIT_USER, ID_USERS_LIST, 300, m_addGuest, m_removeUser,
                           m_editUser);
    m_groupsList = makePage(wxGetTranslation("Groups"), ID_ADD_GROUP, wxGetTranslation("Add Group"), ID_REMOVE_GROUP,
                            wxGetTranslation("Remove Group"), ID_EDIT_GROUP, ID_GROUPS_LIST, 200, m_addGroup,
                            m_removeGroup, m_editGroup);

    // Row 3: the share as a whole.
    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    main->Add(bottom, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_removeShare = new wxButton(this, ID_REMOVE_SHARE, wxGetTranslation("Remove Share"));
    m_removeShare->SetBitmap(picture("trash_bin.png"), wxLEFT);
    bottom->Add(m_removeShare, 0, wxALL, 5);
    m_exit = new wxButton(this, ID_EXIT, wxGetTranslation("Exit"));
    bottom->Add(m_exit, 0, wxALL, 5);
}

void DialogAdvancedShare::Show(wxThreadEvent&, bool isFolder) {
    // Set before UpdateDialog, which chooses the title and the limit controls by it. The window is
    // filled while still hidden, so the values of the share shown before do not appear first.
    m_isFolder = isFolder;
    UpdateDialog();
    presentUnparented(this);
}

// ChangeValue sends no text event. With SetValue, filling a field from stored data would run
// OnTextBoxTextChange, mark the limit or password as edited and announce unsaved changes.
void DialogAdvancedShare::setQuietly(wxTextCtrl* field, const std::string& utf8) { field->ChangeValue(fromUtf8(utf8)); }

// m_shareId is the share the user sees. The controller may have moved to another one since, and a
// change sent without this step would go to that one.
bool DialogAdvancedShare::selectShownShare(const std::string& method) { return selectShareById(m_shareId, method); }

bool DialogAdvancedShare::selectShareById(const std::string& shareId, const std::string& method) {
    // False also for a missing controller, so handlers that stop on false can use m_controller
    // afterwards without their own test.
    if (!m_controller)
        return false;
    if (m_controller->selectShare(shareId))
        return true;
    shareLog().error(method + "Share " + shareId + " no longer exists.");
    errorBox(wxGetTranslation("This share no longer exists."));
    return false;
}

// ---- Refresh

void DialogAdvancedShare::UpdateDialog() {
    if (!m_controller)
        return;
    // Stays on screen until this function returns, since nothing resets it earlier. Callers with a
    // busy box of their own close it before they call.
    std::unique_ptr<wxBusyInfo> busy(new wxBusyInfo(wxGetTranslation("Please Wait..."), this));
    // A failed re-read leaves what the controller holds; the views fall
    // back on their own.
    m_controller->getShareData();
    // From here on this id, and not the controller's current share, says what the window shows.
    m_shareId = m_controller->getShareId();

    // Nothing of the share shown before may stay: its password above all.
    m_sharePassword.clear();
    // While this is false, Update does not send the password field's content. Only a password that
    // was read, generated or typed sets it.
    m_passwordKnown = false;
    setQuietly(m_passwordField, "");
    m_storedUploadLimit.clear();
    m_uploadEdited = false;
    // A failed read may have left something in the string; it is emptied so that Update does not
    // send it back as a stored limit.
    if (!m_controller->getUploadSizeLimit(m_storedUploadLimit))
        m_storedUploadLimit.clear();
    std::string maxDownloads, downloadCount;
    m_controller->getRestrictDownloadsParameters(maxDownloads, downloadCount);
    // Kept for shares that are not public: their download controls are hidden, and Update sends
    // this value instead. An unset maximum is sent as "0".
    m_storedMaxDownloads = maxDownloads.empty() ? "0" : maxDownloads;

    UpdateUserTable();
    UpdateGroupTable();
    UpdateEmailNotificationSettingView();
    UpdateCallendarView();

    const wxString name = fromUtf8(m_controller->getSharedObjName());
    // The window is reused for files and folders: the controls of the
    // other kind, shown for the share before, go.
    if (m_isFolder) {
        SetTitle(wxGetTranslation("Manage share for folder - ") + name);
        m_downloadBox->Hide();
        m_downloadField->Hide();
        m_downloadCount->Hide();
        UpdateUploadSizeLimitView();
    } else {
        SetTitle(wxGetTranslation("Manage share for file - ") + name);
        m_uploadBox->Hide();
        m_uploadField->Hide();
        UpdateDownloadLimitView();
    }

    if (m_controller->isSharePublic()) {
        // A password and an access level apply to public shares only. The access choice needs a
        // directory as well, so a public file shows the password box without it.
        m_passwordBox->Show();
        UpdatePasswordView();
        m_everyone->SetValue(true);
        m_selected->SetValue(false);
        if (m_controller->isDirectory()) {
            UpdatePublicAccessChoice();
            m_accessChoice->Show();
        } else {
            m_accessChoice->Hide();
        }
    } else {
        // The password box keeps its selection while hidden; OnUpdateShareOptions looks at it only
        // for a public share.
        m_passwordBox->Hide();
        m_passwordField->Hide();
        m_everyone->SetValue(false);
        m_selected->SetValue(true);
        m_accessChoice->Hide();
    }

    // Kept beside the field because the email window is given this string.
    m_shareUrl = m_controller->getShareURL();
    setQuietly(m_urlField, m_shareUrl);
    setQuietly(m_shareName, m_controller->getShareName());
    const wxString location = fromUtf8(m_controller->getShareLocation());
    m_sharedItem->SetLabel(location);
    m_sharedItem->SetToolTip(location);
    // Everything shown now comes from the controller, so there is nothing to save.
    m_updateButton->Enable(false);

    // The set of visible controls differs between kinds of share, so the window is fitted again
    // after the last Show or Hide.
    GetSizer()->Fit(this);
    Layout();
    UpdateWindowUI();
}

void DialogAdvancedShare::UpdateEmailNotificationSettingView() {
    // Update sends m_notificationsOn and not the box's selection, so the two are set together here
    // and in the radio handler. If the setting cannot be read, the box is hidden instead of
    // showing a guess.
    if (m_controller->areEmailNotificationsEnabled(m_notificationsOn)) {
        m_notificationBox->SetSelection(m_notificationsOn ? 0 : 1);
        // A box an earlier failed read hid comes back.
        m_notificationBox->Show();
    } else {
        m_notificationBox->Hide();
    }
}

void DialogAdvancedShare::UpdateCallendarView() {
    int year = 0, month = 0, day = 0;
    const std::string date = m_controller->getDateString();
    // A date that is not a real "%Y-%m-%d" day counts as none: the picker
    // never gets an invalid date.
    if (date == ShareText::NOT_FOUND || !ShareOptions::readExpiryDate(date, year, month, day)) {
        m_datePicker->SetValue(wxDateTime::Today());
        m_expiryBox->SetSelection(0);
        m_datePicker->Hide();
        return;
    }
    // Months count from 0 in wxDateTime::Month, hence the minus one: for "2025-03-09" the values
    // are 2025, 3 and 9, and 3 - 1 = 2 is March.
    m_datePicker->SetValue(wxDateTime(static_cast<wxDateTime::wxDateTime_t>(day),
                                      static_cast<wxDateTime::Month>(month - 1), year));
    m_expiryBox->SetSelection(1);
    m_datePicker->Show();
}

void DialogAdvancedShare::UpdateUploadSizeLimitView() {
    std::string stored;
    if (m_controller->getUploadSizeLimit(stored)) {
        const long megabytes = ShareOptions::uploadLimitMegabytes(stored);
        // Zero megabytes stands for no limit, so the box goes to "Unlimited" and the field is
        // hidden.
        if (megabytes != 0) {
            m_uploadBox->SetSelection(1);
            setQuietly(m_uploadField, std::to_string(megabytes));
            m_uploadField->Show();
        } else {
            m_uploadField->Hide();
            m_uploadBox->SetSelection(0);
        }
    }
    m_uploadBox->Show();
}

void DialogAdvancedShare::UpdateDownloadLimitView() {
    // Nothing of the share shown before stays in these controls.
    m_downloadBox->SetSelection(0);
    setQuietly(m_downloadField, "");
    m_downloadCount->SetLabel(wxEmptyString);
    m_downloadField->Hide();
    m_downloadCount->Hide();
    // Download limits are offered for public shares only; for others Update sends
    // m_storedMaxDownloads.
    if (!m_controller->isSharePublic()) {
        m_downloadBox->Hide();
        return;
    }
    std::string maximum, count;
    if (!m_controller->getRestrictDownloadsParameters(maximum, count))
        return;
    // A maximum that counts as zero means no restriction. With a maximum of "10" and a count of
    // "3", the field shows 10 and the label reads "3 downloads so far".
    if (ShareOptions::storedCount(maximum) != 0) {
        m_downloadBox->SetSelection(1);
        setQuietly(m_downloadField, maximum);
        m_downloadCount->SetLabel(wxGetTranslation(fromUtf8(count) + " downloads so far"));
        m_downloadField->Show();
        m_downloadCount->Show();
    } else {
        m_downloadField->Hide();
        m_downloadBox->SetSelection(0);
    }
    m_downloadBox->Show();
}

void DialogAdvancedShare::UpdatePasswordView() {
    bool isProtected = false;
    // If it cannot be told whether the share is protected, the controls stay as they are and
    // m_passwordKnown stays false, so a following Update does not touch the password.
    if (!m_controller->isPasswordProtected(isProtected))
        return;
    if (!isProtected) {
        m_sharePassword.clear();
        m_passwordField->Hide();
        m_passwordBox->SetSelection(1);
        return;
    }
    m_passwordBox->SetSelection(0);
    std::string password;
    // A share can be protected without its password being readable. The box then says Yes but
    // m_passwordKnown stays false, and Update leaves the password alone unless the user types or
    // generates one.
    if (m_controller->getPasswordForShare(password)) {
        m_sharePassword = password;
        m_passwordKnown = true;
        setQuietly(m_passwordField, password);
        m_passwordField->Show();
    }
}

void DialogAdvancedShare::UpdatePublicAccessChoice() {
    ShareOptions::AccessFlags flags;
    m_controller->getPublicShareAccess(flags.access, flags.upload, flags.viewOnly, flags.uploadOnly);
    // A combination of flags that matches no preset gives a negative index, and the choice then
    // keeps its selection.
    const int index = ShareOptions::presetIndexOf(flags);
    if (index >= 0)
        m_accessChoice->SetSelection(index);
}

// ---- Status line

void DialogAdvancedShare::HandleTextDisplayforUserChanges(E_USER_CHANGES state) {
    m_statusText->SetForegroundColour(*wxWHITE);
    // A timer still running from an earlier save would otherwise hide the text set now; an edit
    // three seconds after a save would lose its "unsaved" notice seven seconds later.
    if (m_hideTimer->IsRunning())
        m_hideTimer->Stop();
    switch (state) {
    case E_USER_CHANGES_SAVED:
        m_updateButton->Enable(false);
        m_statusText->Hide();
        m_statusText->SetLabel(wxGetTranslation(" Changes saved successfully. "));
        m_statusText->SetBackgroundColour(wxColour(92, 184, 92));
        m_hideTimer->StartOnce(SAVED_TEXT_MILLISECONDS);
        m_statusText->Show();
        break;
    case E_USER_CHANGES_PENDING:
        m_updateButton->Enable(true);
        m_statusText->SetLabel(wxGetTranslation(" Unsaved changes. Click 'Update' to save. "));
        m_statusText->SetBackgroundColour(wxColour(217, 83, 79));
        m_statusText->Show();
        break;
    // The caller shows the error in a box of its own, so the line only disappears; the Update
    // button is left as it is.
    case E_USER_CHANGES_FAILED:
        m_statusText->Hide();
        break;
    }
    // The text changes the space the column needs, so the window is fitted for each state.
    GetSizer()->Fit(this);
    Layout();
}

void DialogAdvancedShare::onSavedChangesTextHideTimerExpiry(wxTimerEvent&) {
    m_statusText->Hide();
    GetSizer()->Fit(this);
    Layout();
}

// ---- Closing

void DialogAdvancedShare::OnCloseButton(wxCommandEvent&) {
    // Closing hides the window and keeps the object, so a pending timer must not run on into the
    // next share. The limit controls are cleared quietly, without announcing changes; Show fills
    // the window again.
    if (m_hideTimer->IsRunning())
        m_hideTimer->Stop();
    m_statusText->Hide();
    setQuietly(m_uploadField, "");
    setQuietly(m_downloadField, "");
    m_uploadBox->Hide();
    m_uploadField->Hide();
    m_downloadBox->Hide();
    m_downloadField->Hide();
    m_downloadCount->Hide();
    wxDialog::Show(false);
}

void DialogAdvancedShare::OnCloseWindow(wxCloseEvent&) {
    // The close box takes the same path as the Exit button, and as the event is not skipped, the
    // default close handling does not run.
    wxCommandEvent unused;
    OnCloseButton(unused);
}

void DialogAdvancedShare::OnTextBoxTextChange(wxCommandEvent& event) {
    // Fields are filled through setQuietly, which sends no event, so an event here means that the
    // user typed. The flags let Update send a limit or password the user entered and leave out one
    // that was merely shown.
    if (event.GetId() == ID_UPLOAD_FIELD)
        m_uploadEdited = true;
    else if (event.GetId() == ID_PASSWORD_FIELD)
        m_passwordKnown = true;
    HandleTextDisplayforUserChanges(E_USER_CHANGES_PENDING);
}

// ---- Public or private

void DialogAdvancedShare::OnSetSharePublic(wxCommandEvent&) {
    const std::string method = "OnSetSharePublic";
    // The toolkit has already moved the radio buttons when the handler runs, so each way out
    // without a change must move them back.
    auto putBack = [this] {
        m_selected->SetValue(true);
        m_everyone->SetValue(false);
    };
    if (!askYesNo(wxGetTranslation("Do you want to remove share permissions assigned to specific users and groups "
                                   "and allow share access to everyone?"))) {
        putBack();
        return;
    }
    if (!selectShownShare(method)) {
        putBack();
        return;
    }
    std::unique_ptr<wxBusyInfo> busy(new wxBusyInfo(wxGetTranslation("Setting Share Permissions"), this));
    std::string error;
    if (m_controller->setSharePublic(true, error)) {
        m_accessChoice->SetSelection(0);
        HandleTextDisplayforUserChanges(E_USER_CHANGES_SAVED);
    } else {
        // The busy box is closed before the error box opens, so that it does not stay on screen
        // behind or over the question of what went wrong.
        busy.reset();
        HandleTextDisplayforUserChanges(E_USER_CHANGES_FAILED);
        plainErrorBox(fromUtf8(error));
    }
    // Closed before UpdateDialog opens its own; after a failure it is already gone and this does
    // nothing. The refresh runs in both cases, so the radio buttons end up at what the controller
    // reports.
    busy.reset();
    UpdateDialog();
}

void DialogAdvancedShare::OnSetShareNonPublic(wxCommandEvent&) {
    const std::string method = "OnSetShareNonPublic";
    // Unlike the way to public, this asks nothing first. If the share cannot be selected, the
    // radio buttons return to "Allow Everyone".
    if (!selectShownShare(method)) {
        m_everyone->SetValue(true);
        m_selected->SetValue(false);
        return;
    }
    std::unique_ptr<wxBusyInfo> busy(new wxBusyInfo(wxGetTranslation("Setting Share Permissions"), this));
    std::string error;
    if (m_controller->setSharePublic(false, error)) {
        m_accessChoice->Hide();
        HandleTextDisplayforUserChanges(E_USER_CHANGES_SAVED);
    } else {
        busy.reset();
        HandleTextDisplayforUserChanges(E_USER_CHANGES_FAILED);
        plainErrorBox(fromUtf8(error));
    }
    busy.reset();
    UpdateDialog();
}

void DialogAdvancedShare::OnSetPublicFlags(wxCommandEvent& event) {
    const std::string method = "OnSetPublicFlags";
    const auto& presets = ShareOptions::accessPresets();
    const int index = event.GetSelection();
    // The index is used on the presets below, so it must lie inside them; with four presets, for
    // instance, only 0 to 3 pass.
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return;
    if (!selectShownShare(method)) {
        UpdateDialog();
        return;
    }
    // One preset sets all four flags together, so they are sent in a single call and no mixture of
    // an old and a new preset is stored.
    const ShareOptions::AccessFlags flags = ShareOptions::flagsOfSet(presets[index].flagSet);
    std::string error;
    if (m_controller->setAllowPublicAccess(flags.access, flags.upload, flags.viewOnly, flags.uploadOnly, error)) {
        // The choice already shows the new preset, so a refresh is needed only after a failure, to
        // bring back the stored one.
        HandleTextDisplayforUserChanges(E_USER_CHANGES_SAVED);
        return;
    }
    HandleTextDisplayforUserChanges(E_USER_CHANGES_FAILED);
    plainErrorBox(fromUtf8(error));
    UpdateDialog();
}

// ---- Edits of the options

void DialogAdvancedShare::OnRadioBoxPasswordChange(wxCommandEvent&) {
    if (m_passwordBox->GetSelection() == 0) {
        std::unique_ptr<wxBusyInfo> busy(new wxBusyInfo(wxGetTranslation("Please Wait..."), this));
        std::string password;
        // Choosing Yes offers a generated password straight away, but it takes effect only with
        // Update. It is put in quietly, so m_passwordKnown has to be set here.
        if (m_controller && m_controller->getRandomPassword(password)) {
            setQuietly(m_passwordField, password);
            m_passwordKnown = true;
        }
        m_passwordField->Show();
    } else {
        m_passwordField->Hide();
        // For No the field's content is not read: Update sends an empty password on purpose, which
        // removes the protection.
        setQuietly(m_passwordField, "");
    }
    HandleTextDisplayforUserChanges(E_USER_CHANGES_PENDING);
}

void DialogAdvancedShare::OnRadioBoxCallendarChange(wxCommandEvent&) {
    m_datePicker->Show(m_expiryBox->GetSelection() == 1);
    HandleTextDisplayforUserChanges(E_USER_CHANGES_PENDING);
}

void DialogAdvancedShare::OnRadioBoxEmailNotificationChange(wxCommandEvent&) {
    // Keeps the member that Update sends in step with the box.
    m_notificationsOn = m_notificationBox->GetSelection() == 0;
    HandleTextDisplayforUserChanges(E_USER_CHANGES_PENDING);
}

void DialogAdvancedShare::OnRadioBoxUploadSizeChange(wxCommandEvent&) {
    // Switching the box counts as an edit even if no number is typed; otherwise a change to
    // "Unlimited" would send the stored limit back.
    m_uploadEdited = true;
    m_uploadField->Show(m_uploadBox->GetSelection() == 1);
    HandleTextDisplayforUserChanges(E_USER_CHANGES_PENDING);
}

void DialogAdvancedShare::OnRadioBoxRestrictDownloadsChange(wxCommandEvent&) {
    const bool restricted = m_downloadBox->GetSelection() == 1;
    m_downloadField->Show(restricted);
    // The number of downloads so far has meaning only beside a limit, so it appears and disappears
    // with the field.
    m_downloadCount->Show(restricted);
    HandleTextDisplayforUserChanges(E_USER_CHANGES_PENDING);
}

bool DialogAdvancedShare::GetUploadSizeString(std::string& out) {
    // Turns the upload controls into a value in megabytes. False means that Update must stop,
    // either because the entry was refused and the error shown, or because the user did not
    // confirm a limit of 0; out is then left unset.
    const ShareOptions::EntryCheck check =
        ShareOptions::checkUploadSize(m_uploadBox->GetSelection() == 1, toUtf8(m_uploadField->GetValue()));
    switch (check.outcome) {
    case ShareOptions::EntryCheck::Accepted:
        out = check.value;
        return true;
    case ShareOptions::EntryCheck::AskZero:
        if (!askYesNo(wxGetTranslation("Setting Upload Size Limit to 0 is equivalent to setting limit to "
                                       "'Unlimited'. Do you want to continue?"),
                      wxICON_WARNING))
            return false;
        out = check.value;
        return true;
    case ShareOptions::EntryCheck::Refused:
        break;
    }
    errorBox(wxGetTranslation(fromUtf8(check.error)));
    return false;
}

bool DialogAdvancedShare::GetDownloadRestrictionString(std::string& out) {
    const ShareOptions::EntryCheck check =
        ShareOptions::checkDownloadLimit(m_downloadBox->GetSelection() == 1, toUtf8(m_downloadField->GetValue()));
    if (check.outcome == ShareOptions::EntryCheck::Accepted) {
        // No question is asked for this limit: an entry is either accepted or refused with the
        // check's error.
        out = check.value;
        return true;
    }
    errorBox(wxGetTranslation(fromUtf8(check.error)));
    return false;
}

void DialogAdvancedShare::OnUpdateShareOptions(wxCommandEvent&) {
    const std::string method = "OnUpdateShareOptions";
    if (!m_controller)
        return;
    const bool isPublic = m_controller->isSharePublic();
    // The upload limit goes back as stored unless the user changed it; a
    // file share's download limit is checked only where the user sees it.
    std::string uploadLimit = m_storedUploadLimit;
    std::string downloadLimit;
    if (m_isFolder) {
        // The entries are checked before the share is selected and before the busy box appears, so
        // a refused one returns with nothing sent and the user's edits still in place.
        if (m_uploadEdited) {
            std::string megabytes;
            if (!GetUploadSizeString(megabytes))
                return;
            // The entry is in megabytes and the sent value a thousand times that, made by adding
            // three zeros to the text: "5" becomes "5000". The stored limit is already in the sent
            // form and gets no zeros.
            uploadLimit = megabytes + "000";
        }
    } else if (isPublic) {
        if (!GetDownloadRestrictionString(downloadLimit))
            return;
    } else {
        // The limit controls are hidden for a share that is not public, so the value read by
        // UpdateDialog goes back instead of an unseen field.
        downloadLimit = m_storedMaxDownloads;
    }
    if (!selectShownShare(method))
        return;

    std::unique_ptr<wxBusyInfo> busy(new wxBusyInfo(wxGetTranslation("Updating Share Options")));
    const std::string shareName = toUtf8(m_shareName->GetValue());
    // With sendPassword false the password is left out of the update. True with text sets that
    // password, and true with an empty string removes it. A share that is not public keeps it
    // false.
    bool sendPassword = false;
    std::string password;
    if (isPublic) {
        if (m_passwordBox->GetSelection() == 0) {
            // Only a password known to be this share's, typed or made by the
            // server goes out: an empty or stale one would drop or replace it.
            sendPassword = m_passwordKnown;
            if (sendPassword)
                password = toUtf8(m_passwordField->GetValue());
        } else {
            sendPassword = true;
        }
    }
    // updateShareSettings takes no date argument, so the expiry must be put into the controller
    // before that call. An empty string stands for "Never Expires"; a date has the same
    // year-month-day form that UpdateCallendarView reads.
    if (m_expiryBox->GetSelection() == 1)
        m_controller->setParsedExpiryDate(toUtf8(m_datePicker->GetValue().Format("%Y-%m-%d")));
    else
        m_controller->setParsedExpiryDate("");

    std::string error;
    if (m_controller->updateShareSettings(password, shareName, sendPassword, m_notificationsOn, uploadLimit,
                                          downloadLimit, error)) {
        HandleTextDisplayforUserChanges(E_USER_CHANGES_SAVED);
    } else {
        shareLog().error(method + "Update failed: " + error);
        busy.reset();
        HandleTextDisplayforUserChanges(E_USER_CHANGES_FAILED);
        plainErrorBox(fromUtf8(error));
    }
    busy.reset();
    // Also after a failure: the controls return to what the controller holds, so edits that were
    // not accepted have to be entered again. After a success the "saved" text stays, as the
    // refresh does not touch the status line.
    UpdateDialog();
}

void DialogAdvancedShare::OnRemoveShare(wxCommandEvent&) {
    const std::string method = "OnRemoveShare";
    // The question comes before the share is selected, so a No leaves the controller's current
    // share unchanged.
    if (!askYesNo(wxGetTranslation("Do you really want to remove the selected share?")))
        return;
    if (!selectShownShare(method))
        return;
    if (m_controller->removeShare()) {
        // There is nothing left to show, so the window hides without a refresh; after a failure it
        // stays open with the share.
        wxDialog::Show(false);
        return;
    }
    errorBox(wxGetTranslation("Unable to remove share! Please try after sometime. If the problem persists, please "
                              "contact Cirvault customer support."));
}

// ---- The link

void DialogAdvancedShare::OnCopyUrlButton(wxCommandEvent&) {
    const std::string url = toUtf8(m_urlField->GetValue());
    if (url.empty())
        return;
    // The application's clipboard lives for the whole run, and the flush
    // keeps the link after the program ends.
    wxClipboard* clipboard = wxTheClipboard;
    if (!clipboard->Open()) {
        shareLog().error("OnCopyUrlButton" + std::string(" Clipboard failed to open."));
        wxMessageBox("The clipboard copy failed", "Error", wxOK | wxICON_ERROR | wxCENTRE, this);
        return;
    }
    // Clear, SetData and Flush need the clipboard open, and Close must follow or other programs
    // could not use it. The clipboard takes ownership of the data object, so it is not deleted
    // here.
    clipboard->Clear();
    clipboard->SetData(new wxTextDataObject(fromUtf8(url)));
    clipboard->Flush();
    clipboard->Close();
    showDesktopNotice("Success", "URL copied to Clipboard");
}

void DialogAdvancedShare::OnOpenUrlButton(wxCommandEvent&) {
    const std::string url = toUtf8(m_urlField->GetValue());
    // The link comes from the server: only web links reach the browser.
    if (!ShareText::isWebLink(url)) {
        // The refusal goes only to the log; the user sees no message.
        shareLog().error("OnOpenUrlButton" + std::string("Not opening a link that is not http or https: ") + url);
        return;
    }
    Orvane::Util::launchDefaultBrowser(url);
}

void DialogAdvancedShare::OnEditUrlButton(wxCommandEvent&) {
    if (!selectShownShare("OnEditUrlButton"))
        return;
    EditURL editor(m_controller, this, 1, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER | wxSTAY_ON_TOP);
    // The share is selected once more when the editor is about to send, because the controller's
    // current share may have changed while the editor was open.
    editor.setBeforeSend([this] { return selectShownShare("OnCustomUrlUpdate"); });
    // Bound only while the editor is open. The Unbind after ShowModal must name the same event,
    // method, object and id, or the binding would stay and each opening would add another.
    Bind(EVENT_SHARE_URL_EDITED, &DialogAdvancedShare::OnShareUrlEditedEvent, this, EditURL::EVENT_ID);
    editor.ShowModal();
    Unbind(EVENT_SHARE_URL_EDITED, &DialogAdvancedShare::OnShareUrlEditedEvent, this, EditURL::EVENT_ID);
}

// The link has changed on the controller's side, so the whole share is read again; that also
// renews m_shareUrl for the email window.
void DialogAdvancedShare::OnShareUrlEditedEvent(wxCommandEvent&) { UpdateDialog(); }

void DialogAdvancedShare::OnEmailShareActivityButton(wxCommandEvent&) {
    if (!selectShownShare("OnEmailShareActivityButton"))
        return;
    std::string name, email, error;
    std::unique_ptr<wxBusyInfo> busy(new wxBusyInfo(wxGetTranslation("Opening Email Window..."), this));
    // The mail window needs the sender's name and address, so a failed lookup ends here with its
    // error. The busy box is closed first in either case.
    const bool known = m_controller->getUserNameAndUserEmail(name, email, error);
    busy.reset();
    if (!known) {
        errorBox(fromUtf8(error));
        return;
    }
    // Link and password are those of the last refresh and not the fields' content, so a password
    // typed but not yet saved with Update does not go into the mail.
    EmailShareLink mail(m_controller, name, email, m_shareUrl, m_sharePassword, this, 1, "EmailShareLink",
                        wxDefaultPosition, wxDefaultSize,
                        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxSTAY_ON_TOP);
    mail.setBeforeSend([this] { return selectShownShare("OnSendEmail"); });
    mail.ShowModal();
}

bool DialogAdvancedShare::ShowToolTips() { return true; }

// No bitmap comes from here for any name; the button pictures are loaded through picture().
wxBitmap DialogAdvancedShare::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon DialogAdvancedShare::GetIconResource(const wxString&) { return wxNullIcon; }
