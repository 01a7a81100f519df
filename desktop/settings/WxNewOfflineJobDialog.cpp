/*
 * Turns the user's folder, schedule and mode choices into one stored offline job. Create fixes the
 * offline mode, builds the rows that suit the job type and leaves "Add Folder" disabled. The two
 * select handlers check a picked folder before they write it to the text field and to the string
 * member beside it, and updateAddButton then decides whether the button is enabled. Saving runs
 * from OnOK into UpdateJobData, which reads those strings rather than the text fields, lets
 * buildNewOfflineJob judge them, stores the job and ends the dialog. The schedule list holds
 * readable labels that become schedule codes at that point.
 */
#include "WxNewOfflineJobDialog.h"

#include "CVDefs.h"
#include "DesktopEngine.h"
#include "OfflineJobRules.h"
#include "ScheduleStrings.h"
#include "WxRemoteFolderSelector.h"
#include "WxScheduleDialog.h"
#include "WxSyncApp.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

using namespace Orvane::Sync;

// wxWidgets makes a dynamic class through its default constructor, so that constructor has to
// stay, and Create must follow it before the dialog is used.
wxIMPLEMENT_DYNAMIC_CLASS(WxNewOfflineJobDialog, wxDialog);

// wxID_CANCEL has no entry here: wxDialog's own handling ends the dialog with that id, so a cancel
// does not pass through the code that stores a job.
wxBEGIN_EVENT_TABLE(WxNewOfflineJobDialog, wxDialog)
    EVT_BUTTON(wxID_OK, WxNewOfflineJobDialog::OnOK)
    EVT_BUTTON(WxNewOfflineJobDialog::ID_LOCAL_SELECT, WxNewOfflineJobDialog::OnLocalSelect)
    EVT_BUTTON(WxNewOfflineJobDialog::ID_REMOTE_SELECT, WxNewOfflineJobDialog::OnRemoteSelect)
    EVT_CHOICE(WxNewOfflineJobDialog::ID_SCHEDULE, WxNewOfflineJobDialog::OnScheduleSelect)
wxEND_EVENT_TABLE()

namespace {

// Translates both texts itself, so callers pass them untranslated. An icon of 0 leaves just wxOK
// in the style.
void showBox(const std::string& caption, const std::string& text, long icon) {
    wxMessageBox(tr(text), tr(caption), wxOK | icon);
}

wxStaticText* caption(wxWindow* parent, const std::string& text, int points) {
    auto* label = new wxStaticText(parent, wxID_STATIC, tr(text));
    wxFont font = label->GetFont();
    font.SetPointSize(points);
    label->SetFont(font);
    return label;
}

} // namespace

// The full qualification is needed: with the using directive above, a bare removeEndingSlash would
// match both this global function and the one in Orvane::Sync and be ambiguous. The same holds for
// removeSeparator.
std::string removeEndingSlash(const std::string& path) { return Orvane::Sync::removeEndingSlash(path); }
std::string removeSeparator(const std::string& path) { return Orvane::Sync::removeSeparator(path); }

WxNewOfflineJobDialog::WxNewOfflineJobDialog() = default;

// The job type must be set before Create runs, because the title, the rows and the schedule list
// are all chosen from it.
WxNewOfflineJobDialog::WxNewOfflineJobDialog(const std::string& jobType, wxWindow* parent, wxWindowID id,
                                             const wxString& caption, const wxPoint& pos, const wxSize& size,
                                             long style)
    : m_jobType(jobType) {
    Create(parent, id, caption, pos, size, style);
}

// Asks the engine anew on each call and counts a missing engine as not offline. The layout uses
// the copy in m_offline instead, so the rows stay consistent with the title.
bool WxNewOfflineJobDialog::offline() const {
    DesktopEngine* engine = desktopEngine();
    return engine != nullptr && engine->advancedOfflineSync();
}

bool WxNewOfflineJobDialog::networkShare() const { return m_jobType == JOB_KIND_NETWORKSHARE; }

// The caption parameter is unnamed because the title follows from the job type and mode. The
// offline test comes last and so wins: a "NETWORKSHARE" job in the offline mode is titled as an
// offline folder.
bool WxNewOfflineJobDialog::Create(wxWindow* parent, wxWindowID id, const wxString&, const wxPoint& pos,
                                   const wxSize& size, long style) {
    // Has to precede CreateControls, which picks its rows by this flag.
    m_offline = offline();
    std::string title = "Add new Backup Folder";
    if (networkShare())
        title = "Add new Network Folder";
    if (m_offline)
        title = "Add new Offline Folder";
    wxDialog::Create(parent, id, tr(title), pos, size, style, wxDialogNameStr);
    CreateControls();
    // The button exists only after CreateControls. It stays disabled until a select handler has
    // filled the last empty folder row.
    m_addButton->Disable();
    Centre(wxBOTH);
    return true;
}

void WxNewOfflineJobDialog::CreateControls() {
    auto* top = new wxBoxSizer(wxVERTICAL);

    std::string heading = "New Backup Folder";
    if (networkShare())
        heading = "New Network Folder";
    if (m_offline)
        heading = "New Offline Folder";
    auto* head = new wxStaticText(this, wxID_ANY, tr(heading));
    wxFont font = head->GetFont();
    font.SetPointSize(10);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    head->SetFont(font);
    top->Add(head, 0, wxALL, 10);

    auto* grid = new wxFlexGridSizer(7, 5, 0, 0);
    const int cell = wxALIGN_CENTER_VERTICAL | wxALL;
    // Fills one grid line of five cells: text, spacer, main control, spacer, and a button or a
    // blank. The blanks are required, since the sizer places items purely by count and a line of
    // four would shift everything after it.
    auto addRow = [&](const std::string& text, wxWindow* main, wxWindow* fifth) {
        grid->Add(caption(this, text, 8), 0, cell, 5);
        grid->Add(new wxStaticText(this, wxID_STATIC, ""), 0, cell, 5);
        grid->Add(main, 0, cell, 5);
        grid->Add(new wxStaticText(this, wxID_STATIC, ""), 0, cell, 5);
        grid->Add(fifth != nullptr ? fifth : new wxStaticText(this, wxID_STATIC, ""), 0, cell, 5);
    };
    // A folder row's text field is created only when the row applies, and updateAddButton reads a
    // null pointer as "no such row". The fields are disabled so that a path can enter only through
    // the checks of the select handlers.
    if (networkShare()) {
        m_remotePathText = new wxTextCtrl(this, ID_REMOTE_TEXT, "", wxDefaultPosition, wxSize(250, -1));
        m_remotePathText->Disable();
        m_remoteSelectButton = new wxButton(this, ID_REMOTE_SELECT, tr("Select"), wxDefaultPosition, wxSize(150, -1));
        addRow("Remote Folder:", m_remotePathText, m_remoteSelectButton);
    }
    // An offline network folder gets both rows, a plain network folder only the remote one, and a
    // backup only the local one.
    if (m_jobType == JOB_KIND_BACKUP || m_offline) {
        m_localPathText = new wxTextCtrl(this, ID_LOCAL_TEXT, "", wxDefaultPosition, wxSize(250, -1));
        m_localPathText->Disable();
        m_localSelectButton = new wxButton(this, ID_LOCAL_SELECT, tr("Select"), wxDefaultPosition, wxSize(150, -1));
        addRow("Local Folder:", m_localPathText, m_localSelectButton);
    }
    m_scheduleChoice = new wxChoice(this, ID_SCHEDULE);
    addRow("Schedule:", m_scheduleChoice, nullptr);
    // Offers realtime at first for a plain network folder; OnRemoteSelect refills the list once
    // the server has told whether the chosen folder allows it.
    fillSchedules(networkShare() && !m_offline);
    if (m_offline) {
        wxArrayString modes;
        // UpdateJobData passes on the position, not the text, so changing the order here changes
        // what a selection means for the stored job.
        for (const char* mode : {"Sync", "Local to Remote", "Remote to Local"})
            modes.Add(tr(mode));
        m_modeChoice = new wxChoice(this, ID_MODE, wxDefaultPosition, wxSize(150, -1), modes);
        m_modeChoice->SetSelection(0);
        addRow("Mode:", m_modeChoice, nullptr);
    }
    top->Add(grid, 0, 0, 0);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_addButton = new wxButton(this, wxID_OK, tr("Add Folder"), wxDefaultPosition, wxSize(150, -1));
    m_cancelButton = new wxButton(this, wxID_CANCEL, tr("Cancel"), wxDefaultPosition, wxSize(150, -1));
    buttons->Add(m_addButton, 0, wxALL, 3);
    buttons->Add(m_cancelButton, 0, wxALL, 3);
    top->Add(buttons, 0, wxALL, 10);
    SetSizer(top);
    top->Fit(this);
}

// Starts the list afresh on its first entry, which also drops a custom label added by
// OnScheduleSelect. SetSelection sends no event, so m_lastSchedule is reset by hand; a stale index
// could point past the end of the new list.
void WxNewOfflineJobDialog::fillSchedules(bool withRealtime) {
    m_scheduleChoice->Clear();
    for (const std::string& entry : scheduleChoiceEntries(withRealtime))
        m_scheduleChoice->Append(wxString::FromUTF8(entry));
    m_scheduleChoice->SetSelection(0);
    m_lastSchedule = 0;
}

// Only ever enables: a chosen path can be replaced but is not emptied again, so there is no way
// back to an incomplete state.
void WxNewOfflineJobDialog::updateAddButton() {
    const bool remoteDone = m_remotePathText == nullptr || !m_selectedRemotePath.empty();
    const bool localDone = m_localPathText == nullptr || !m_selectedLocalPath.empty();
    if (remoteDone && localDone)
        m_addButton->Enable();
}

// The event is not skipped, so wxDialog's default OK handling, which would close the dialog, does
// not run. A refusal in UpdateJobData can therefore leave it open.
void WxNewOfflineJobDialog::OnOK(wxCommandEvent&) { UpdateJobData(); }

void WxNewOfflineJobDialog::OnLocalSelect(wxCommandEvent&) {
    wxDirDialog picker(this, tr("Choose Folder Location"), "", wxDD_DEFAULT_STYLE);
    if (picker.ShowModal() != wxID_OK || picker.GetPath().empty())
        return;
    const std::string chosen = picker.GetPath().utf8_string();
    DesktopEngine* engine = desktopEngine();
    // Stays empty without an engine or database; the choice is then checked against no jobs at
    // all.
    std::vector<FOOfflineJobDataPtr> jobs;
    if (engine != nullptr) {
        if (FOOfflineDBPtr db = engine->offlineDB())
            db->getAllFOJobRecord(jobs);
    }
    // Both refusals return before the field or the member is touched, so an earlier valid choice
    // survives a refused one.
    switch (checkLocalChoice(chosen, jobs)) {
    case LocalChoiceRefusal::AlreadyAdded:
        showBox("Error", "This folder has already been added for backup", wxICON_ERROR);
        return;
    case LocalChoiceRefusal::Nested:
        showBox("Error", "Selected folder or sub folder has already been added", wxICON_ERROR);
        return;
    case LocalChoiceRefusal::None:
        break;
    }
    m_localPathText->SetValue(wxString::FromUTF8(chosen));
    m_selectedLocalPath = chosen;
    updateAddButton();
}

namespace {

// Collects the engine values that the job rules need. OnRemoteSelect and UpdateJobData both use
// it, so the local path shown and the job built later rest on the same fields. Without a first
// settings record, profile and friendlyName keep their defaults.
NewJobContext jobContext(DesktopEngine& engine) {
    NewJobContext context;
    const RecordList settings = engine.getSettings();
    if (!settings.empty() && settings[0]) {
        context.profile = settings[0]->get(Cirvault::PROFILE_KEY);
        context.friendlyName = settings[0]->get("friendlyname");
    }
    context.backupPath = engine.getBackupPath();
    context.syncFolder = engine.getSyncFolder();
    context.networkFolderName = engine.getNetworkFolderName();
    context.teamFolderName = engine.getTeamFolderName();
    context.teamFolderAccount = engine.getTeamFolderAccount();
    return context;
}

} // namespace

void WxNewOfflineJobDialog::OnRemoteSelect(wxCommandEvent&) {
    if (!networkShare())
        return;
    // The job type doubles as the selector's mode text, which decides the folders it offers.
    WxRemoteFolderSelector selector(m_jobType, this, 21402, wxGetTranslation("Select Remote Folder"),
                                    wxDefaultPosition, wxSize(600, 400),
                                    wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    if (selector.ShowModal() != wxID_OK)
        return;
    const std::string path = selector.getSelectedPath();
    if (path.empty())
        return;
    DesktopEngine* engine = desktopEngine();
    const bool offlineMode = offline();
    std::string derived;
    if (offlineMode && engine != nullptr) {
        // The offline folder's default place inside the sync folder; a
        // server folder without one would put the job on the sync folder.
        derived = derivedLocalPath(jobContext(*engine), path);
        if (derived.empty()) {
            showBox("Error", "This folder cannot be mapped into the sync folder", wxICON_ERROR);
            return;
        }
    }
    // Members change only from here on, after the last possible refusal, so path, realtime flag
    // and derived folder always belong to the same selection.
    m_selectedRemotePath = path;
    m_realtimeAllowed = offlineMode ? false : selector.getRealtimeSyncEnabled();
    m_remotePathText->SetValue(wxString::FromUTF8(path));
    if (offlineMode) {
        // The mode was read again above, while the rows were built from m_offline. If the offline
        // mode came on in between, a network folder dialog has no local field, hence the null
        // test.
        if (m_localPathText != nullptr)
            m_localPathText->SetValue(wxString::FromUTF8(derived));
        m_selectedLocalPath = derived;
    } else {
        fillSchedules(m_realtimeAllowed);
    }
    updateAddButton();
}

void WxNewOfflineJobDialog::OnScheduleSelect(wxCommandEvent&) {
    const int selection = m_scheduleChoice->GetSelection();
    // The entry is recognised by its text because the list, and so its position, depends on the
    // realtime flag.
    if (m_scheduleChoice->GetString(static_cast<unsigned>(selection)) != tr("Choose a different schedule")) {
        m_lastSchedule = selection;
        return;
    }
    // Mode 2 asks for days and a single time of day, without the "To" picker of mode 1.
    WxScheduleDialog dialog(2, this);
    if (dialog.ShowModal() != wxID_OK) {
        // Back to what was shown before: the choice never rests on "Choose
        // a different schedule", which would store an empty schedule and
        // could not be chosen again (selecting the shown entry sends no
        // event).
        m_scheduleChoice->SetSelection(m_lastSchedule);
        return;
    }
    const wxString label = wxString::FromUTF8(WxScheduleDialog::GetCustomScheduleReadableString(dialog.GetCustomScheduleStr()));
    // The search ignores case. A schedule composed twice reuses its entry instead of adding a
    // duplicate.
    int index = m_scheduleChoice->FindString(label, false);
    if (index == wxNOT_FOUND)
        index = m_scheduleChoice->Append(label);
    m_scheduleChoice->SetSelection(index);
    m_scheduleChoice->SetToolTip(label);
    // The selection made in code raises no event, so the fallback for a later cancelled dialog has
    // to be recorded here.
    m_lastSchedule = index;
}

// Gathers the choices, builds the job, stores it and only then closes; each earlier return leaves
// the dialog open.
void WxNewOfflineJobDialog::UpdateJobData() {
    DesktopEngine* engine = desktopEngine();
    if (engine == nullptr)
        return;
    NewJobChoices choices;
    choices.jobType = networkShare() ? JOB_KIND_NETWORKSHARE : JOB_KIND_BACKUP;
    choices.offline = offline();
    choices.remotePath = m_selectedRemotePath;
    choices.localPath = m_selectedLocalPath;
    choices.realtimeAllowed = m_realtimeAllowed;
    // Without a mode row the index is 0, the same as "Sync", the first entry.
    choices.modeIndex = m_modeChoice != nullptr ? m_modeChoice->GetSelection() : 0;
    const int selection = m_scheduleChoice->GetSelection();
    if (selection != wxNOT_FOUND)
        choices.schedule = scheduleCodeForEntry(m_scheduleChoice->GetString(static_cast<unsigned>(selection)).utf8_string());

    // A result without refusal must carry a job, as it is used below without a further test.
    const NewJobResult result = buildNewOfflineJob(choices, jobContext(*engine));
    if (result.refusal != NewJobRefusal::None) {
        const RefusalBox box = refusalBox(result.refusal);
        showBox(box.caption, box.text, box.errorIcon ? wxICON_ERROR : 0);
        return;
    }
    FOOfflineDBPtr db = engine->offlineDB();
    if (!db || !db->FOAddJobRecord(result.job.get())) {
        // The job is not stored: say why and let the user choose again.
        const bool taken = db && db->getFOJobRecord(result.job->localPath);
        showBox("Error", taken ? "This folder has already been added." : "Failed to add the folder", wxICON_ERROR);
        return;
    }
    // Comes after the store, so the new job is already in the database when the engine goes
    // through its realtime jobs.
    engine->syncRealtimeJobs();
    EndModal(wxID_OK);
}
