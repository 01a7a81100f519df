// The main window's Settings page: the account the client is connected to,
// the openers of the advanced-settings dialog for each section, moving the
// sync folder, and logging out with a reset of all synchronization data.
#include "WxMainDialog.h"

#include "CVDefs.h"
#include "DesktopEngine.h"
#include "FSCustom.h"
#include "MainWindowParts.h"
#include "SyncFolderChoice.h"
#include "SyncFolderTarget.h"
#include "UtilEscape.h"
#include "MainWindowHost.h"

#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

namespace {

// The ids are what joins each button made in BuildSettings to the handler bound at its end; a
// button given another id would do nothing when pressed.
const int ID_ACCOUNT_EDIT = 31001;
const int ID_RESET = 31002;
const int ID_SELECTIVE_EDIT = 31003;
const int ID_NETWORK_EDIT = 31004;
const int ID_BACKUP_EDIT = 31005;
const int ID_OTHER_EDIT = 31007;
const int ID_CHANGE_FOLDER = 31008;

// Pages of the advanced-settings dialog.
const int ADVANCED_NETWORK_FOLDERS = 0;
// These numbers are handed to runAdvancedSettings as they stand, so they have to keep matching the
// page order there, which differs from the order of the sections on this page.
const int ADVANCED_BACKUP = 1;
const int ADVANCED_SELECTIVE_SYNC = 2;
const int ADVANCED_OTHER = 3;


// Null when there is no host or the host has no account window; callers have to test the result.
wxDialog* loginWindow() {
    MainWindowHost* app = MainWindowHost::instance();
    return app ? app->accountWindow() : nullptr;
}

wxStaticText* settingsHeading(wxWindow* parent, const wxString& text) {
    auto* label = new wxStaticText(parent, wxID_STATIC, text);
    label->SetForegroundColour(wxColour(128, 128, 128));
    label->SetFont(wxFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Tahoma"));
    // Measured in the heading's font, not the one at creation.
    label->SetInitialSize(label->GetTextExtent(text) + wxSize(4, 4));
    return label;
}

// One section: heading and description on the left, its buttons on the
// right; returns the sizer for the buttons.
wxBoxSizer* settingsSection(wxBoxSizer* pageSizer, wxStaticText* heading, wxStaticText* text) {
    // The text column has the share of 1 and the buttons have none, so the buttons keep their
    // natural width at the right edge however wide the page gets.
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    pageSizer->Add(row, 0, wxEXPAND | wxALL, 5);
    auto* column = new wxBoxSizer(wxVERTICAL);
    row->Add(column, 1, wxEXPAND | wxALL, 5);
    column->Add(heading, 0, wxEXPAND | wxALL, 5);
    column->Add(text, 0, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    row->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);
    return buttons;
}

// Returns the button so that the caller can keep it; only those whose state or tooltip changes
// later are kept.
wxButton* sectionButton(wxWindow* page, wxBoxSizer* buttons, int id, const wxString& label) {
    auto* button = new wxButton(page, id, label);
    buttons->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    return button;
}

void separator(wxWindow* page, wxBoxSizer* pageSizer) {
    pageSizer->Add(new wxStaticLine(page, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
                   wxEXPAND | wxALL, 5);
}

} // namespace

// Each section follows the same steps: settingsSection adds the texts and returns the sizer,
// sectionButton fills it, and a separator closes it. The buttons variable is reused, so a button
// has to be added before the next section is started.
void WxMainDialog::BuildSettings(wxPanel* page, wxBoxSizer* sizer) {
    auto* titleRow = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(titleRow, 0, wxEXPAND | wxALL, 5);
    titleRow->Add(settingsHeading(page, tr("Settings")), 0, wxALL, 5);

    // Sized by a long sample until the first refresh puts the account in.
    m_settingsAccountLine = new wxStaticText(page, wxID_STATIC,
                                     tr("Connected to ") + "https://files.unconfigured-server.example.com" +
                                         tr(" as ") + "Alexandra Sample-Person");
    wxBoxSizer* buttons = settingsSection(sizer, settingsHeading(page, tr("Account Settings")), m_settingsAccountLine);
    sectionButton(page, buttons, ID_ACCOUNT_EDIT, tr("Edit"));
    separator(page, sizer);

    buttons = settingsSection(sizer, settingsHeading(page, tr("Selective Sync")),
                              new wxStaticText(page, wxID_STATIC,
                                               tr("Select only some folders to sync from My Files and Shared Folders")));
    m_selectiveButton = sectionButton(page, buttons, ID_SELECTIVE_EDIT, tr("Edit"));
    separator(page, sizer);

    // Heading and text are kept as members because their wording depends on the mode, here and in
    // UpdateSettingsPage.
    m_settingsNetworkHeading = settingsHeading(page, tr("Network Folders"));
    m_settingsNetworkText = new wxStaticText(page, wxID_STATIC, tr("Select Network Folders to sync locally"));
    buttons = settingsSection(sizer, m_settingsNetworkHeading, m_settingsNetworkText);
    m_networkButton = sectionButton(page, buttons, ID_NETWORK_EDIT, tr("Edit"));
    separator(page, sizer);

    buttons = settingsSection(sizer, settingsHeading(page, tr("Backup")),
                              new wxStaticText(page, wxID_STATIC, tr("Select Folders to Backup")));
    m_backupButton = sectionButton(page, buttons, ID_BACKUP_EDIT, tr("Edit"));
    separator(page, sizer);

    // Without an engine the mode is unknown and the page keeps the ordinary wording, with Backup
    // enabled.
    Orvane::Sync::DesktopEngine* engine = hostEngine();
    if (engine && engine->advancedOfflineSync()) {
        m_settingsNetworkHeading->SetLabelText(tr("Offline Folders"));
        // The size was fixed for the old wording, so it is measured again; otherwise the new
        // heading would be fitted into the old heading's space.
        m_settingsNetworkHeading->SetInitialSize(m_settingsNetworkHeading->GetTextExtent(m_settingsNetworkHeading->GetLabelText()) +
                                         wxSize(4, 4));
        m_settingsNetworkText->SetLabelText(tr("Select Remote Folders to sync locally"));
        m_backupButton->Disable();
    }

    buttons = settingsSection(sizer, settingsHeading(page, tr("Other Settings")),
                              new wxStaticText(page, wxID_STATIC, tr("Miscellaneous Settings")));
    sectionButton(page, buttons, ID_OTHER_EDIT, tr("Edit"));
    m_changeFolderButton = sectionButton(page, buttons, ID_CHANGE_FOLDER, tr("Change Sync Folder"));
    m_changeFolderButton->SetToolTip(tr("Change the folder location where the sync folder is located"));
    // A single ampersand in a button label marks the shortcut letter, so it is doubled to show as
    // "Logout & Reset".
    wxButton* reset = sectionButton(page, buttons, ID_RESET, tr("Logout && Reset"));
    reset->SetToolTip(tr("Reset all sync settings and restore to initial state"));

    // The buttons are children of the page, but button events travel up through the parents, so
    // binding on the dialog catches them.
    Bind(wxEVT_BUTTON, &WxMainDialog::OnAccountSettings, this, ID_ACCOUNT_EDIT);
    Bind(wxEVT_BUTTON, &WxMainDialog::OnResetSyncData, this, ID_RESET);
    Bind(wxEVT_BUTTON, &WxMainDialog::OnSelectiveSync, this, ID_SELECTIVE_EDIT);
    Bind(wxEVT_BUTTON, &WxMainDialog::OnNetworkFolders, this, ID_NETWORK_EDIT);
    Bind(wxEVT_BUTTON, &WxMainDialog::OnBackup, this, ID_BACKUP_EDIT);
    Bind(wxEVT_BUTTON, &WxMainDialog::OnOtherSettings, this, ID_OTHER_EDIT);
    Bind(wxEVT_BUTTON, &WxMainDialog::OnChangeSyncFolder, this, ID_CHANGE_FOLDER);
}

void WxMainDialog::UpdateSettingsPage() {
    // The line starts as not logged in and is replaced only when a complete account is found, so
    // an old account never stays on show after a logout.
    m_settingsAccountLine->SetLabelText(tr("Not Logged into server"));
    Orvane::Sync::DesktopEngine* engine = hostEngine();
    if (!engine)
        return;
    const RecordList settings = engine->getSettings();
    if (!settings.empty() && settings[0]) {
        const std::string url = settings[0]->get(Cirvault::URL_KEY);
        const std::string profile = settings[0]->get(Cirvault::PROFILE_KEY);
        // Both values are needed: a record with a server address but no profile leaves the line at
        // "Not Logged into server".
        if (!url.empty() && !profile.empty())
            m_settingsAccountLine->SetLabelText(tr("Connected to ") + wxString::FromUTF8(url) + tr(" as ") +
                                        wxString::FromUTF8(profile));
    }
    // The sections stay open to change whether sync runs or not; offline
    // mode has no backup folders, so Backup stays off there.
    m_selectiveButton->Enable();
    m_backupButton->Enable(!engine->advancedOfflineSync());
    m_networkButton->Enable();

    const RecordList status = engine->getServerStatus();
    // Without a reported cloud mode the whole block is skipped, and the network button stays
    // enabled from above.
    if (!status.empty() && status[0] && status[0]->has("cloudmode")) {
        // Only the exact value "HOSTED_CLOUD" turns network folders off; any other reported value
        // leaves them available. The section is shown in both cases, with the text giving the
        // reason when the button is disabled.
        const bool hosted = status[0]->get("cloudmode") == "HOSTED_CLOUD";
        m_networkButton->Show();
        m_networkButton->Enable(!hosted);
        m_settingsNetworkHeading->Show();
        m_settingsNetworkText->Show();
        m_settingsNetworkText->SetLabelText(hosted ? tr("Network Folders are not available")
                                           : tr("Select Network Folders to sync locally"));
    }
    // The labels may have changed length, so the page is laid out again to give them room.
    m_pages[PAGE_SETTINGS]->Layout();
}

void WxMainDialog::OnAccountSettings(wxCommandEvent&) {
    wxDialog* login = loginWindow();
    if (!login)
        return;
    // A login window was found, so the host exists and can be used without another test. The
    // window is updated before it is shown, so the user does not see its former contents.
    MainWindowHost::instance()->updateAccountWindow();
    login->SetFocus();
    login->Raise();
    login->Show();
}

void WxMainDialog::OnSelectiveSync(wxCommandEvent&) { runAdvancedSettings(ADVANCED_SELECTIVE_SYNC); }

void WxMainDialog::OnNetworkFolders(wxCommandEvent&) { runAdvancedSettings(ADVANCED_NETWORK_FOLDERS); }

void WxMainDialog::OnBackup(wxCommandEvent&) { runAdvancedSettings(ADVANCED_BACKUP); }

void WxMainDialog::OnOtherSettings(wxCommandEvent&) { runAdvancedSettings(ADVANCED_OTHER); }

// Only picks the folder; the checks, the question and the move are in changeSyncFolderTo, which
// can be called with a path from elsewhere.
void WxMainDialog::OnChangeSyncFolder(wxCommandEvent&) {
    Orvane::Sync::DesktopEngine* engine = hostEngine();
    // Without an engine the chooser gets an empty start path.
    const wxString start = engine ? wxString::FromUTF8(engine->getSyncFolder()) : wxString();
    wxDirDialog chooser(this, tr("Choose Sync Location"), start, wxDD_DEFAULT_STYLE);
    if (chooser.ShowModal() != wxID_OK)
        return;
    changeSyncFolderTo(chooser.GetPath().utf8_string());
}

// Goes from judging the choice, through looking at the target and asking the user, to the move
// itself. Nothing is changed before the user answers Yes.
void WxMainDialog::changeSyncFolderTo(const std::string& chosen) {
    Orvane::Sync::DesktopEngine* engine = hostEngine();
    const std::string current = engine ? engine->getSyncFolder() : std::string();
    // The judgement also yields the folder to use. From here on choice.newFolder counts and not
    // the chosen path, so the question, the look at the target and the move all concern the same
    // folder.
    const Orvane::Sync::SyncFolderChoice choice =
        Orvane::Sync::judgeSyncFolderChoice(chosen, current, Orvane::Sync::Custom::gUserData);
    if (!choice.accepted()) {
        wxMessageBox(tr("Chosen sync folder path is within existing Sync folder. Please choose a different folder"),
                     tr("Sync Location Error"), wxOK | wxICON_WARNING);
        return;
    }
    wxString question = tr("This will copy the Sync folder and all the files inside from its current "
                           "location into the folder ") +
                        wxString::FromUTF8(choice.newFolder);
    // A folder that holds items already: they are all kept.
    const Orvane::Sync::SyncFolderTarget target = Orvane::Sync::syncFolderTargetOf(choice.newFolder);
    // Built before the branches because both a folder with items and an unreadable one end with
    // it. A target in neither state adds nothing to the question.
    const wxString kept = tr("Nothing in it is replaced: where an item there has the name of an item of the Sync "
                             "folder but other content, both are kept, the Sync folder's beside it under a "
                             "conflict-copy name.");
    // The count picks the wording: 1 gives "it holds 1 item." and 3 gives "it holds 3 items."
    if (target.holding == Orvane::Sync::TargetHolding::Holds)
        question += "\n\n" + tr("This folder is not empty: it holds ") + std::to_string(target.items) +
                    (target.items == 1 ? tr(" item. ") : tr(" items. ")) + kept;
    else if (target.holding == Orvane::Sync::TargetHolding::Unreadable)
        question += "\n\n" + tr("What this folder holds cannot be read (") +
                    wxString::FromUTF8(Orvane::Util::escapeControls(target.problem)) + "). " + kept;
    const int answer = wxMessageBox(question, tr("Change Sync Location?"), wxYES_NO | wxICON_QUESTION);
    // Any answer but Yes leaves the folder where it is. The engine may still be null here, as the
    // steps above manage without one.
    if (answer != wxYES || !engine)
        return;
    // Declared outside the braces so that the result outlives the busy notice. The notice
    // disappears when its scope ends, before the result is shown; without the braces it would stay
    // up beside the message box.
    bool moved = false;
    {
        wxBusyInfo busy(tr("Changing Sync Location, Please wait..."));
        // The call runs on the window's own thread, so the window does not respond until the move
        // has ended.
        moved = engine->changeSyncFolder(choice.newFolder);
    }
    if (moved)
        wxMessageBox(tr("Folder Location Changed Successfully!"), tr("Sync Location changed"),
                     wxOK | wxICON_INFORMATION);
    else
        wxMessageBox(tr("Folder Location Change Failed!"), tr("Sync Location Not Changed"), wxOK | wxICON_INFORMATION);
}

// After a Yes the work goes in a fixed order: stop the engine, erase its data, hide this window
// and initialize it again, then bring up the login window.
void WxMainDialog::OnResetSyncData(wxCommandEvent&) {
    const int answer =
        wxMessageBox(tr("Do you want to clear all Synchronization Data?") + "\r\n\r\n" +
                         tr("Warning: This might require a resync of the all contents in the sync folder once again"),
                     tr("Confirm Clear Synchronization Data"), wxYES_NO | wxICON_QUESTION);
    if (answer != wxYES)
        return;
    Orvane::Sync::DesktopEngine* engine = hostEngine();
    // Without an engine there is nothing to erase, but the window still gives way to the login
    // window.
    if (engine) {
        // No sync pass and no offline job may run while their records go.
        if (engine->isRunning() || engine->isOfflineManagerRunning())
            engine->shutdown(true);
        // The account goes first, with its files moved aside so that a
        // later sign-in does not take them for new ones; then the rest.
        engine->resetConfigData();
        engine->resetSyncData();
    }
    // The qualified name calls the base class directly, so an override of Show in this class is
    // not run.
    wxDialog::Show(false);
    OnInit();
    // The login window is optional here as well; its contents are updated last, after the reset
    // has taken effect.
    if (wxDialog* login = loginWindow()) {
        login->SetFocus();
        login->Raise();
        login->Show();
        MainWindowHost::instance()->updateAccountWindow();
    }
}
