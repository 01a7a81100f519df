/*
 * Builds the advanced settings window in code: a notebook whose pages are panels made by one
 * builder function per page, with control ids bound to the handlers through the event table. The
 * constructor fixes the mode first, then builds the pages, loads their data through OnInit and
 * starts the refresh timer; this order matters because the builders read m_offline and the loaders
 * write into controls that must exist. Controls are found by id or member pointer. The two job
 * pages share m_jobs and m_selectedJob, so the page filled last owns them; a page change reloads
 * the page shown.
 */
#include "WxAdvancedSettingsDialog.h"

#include "DialogPlacement.h"

#include "AdvancedSettingsPages.h"
#include "DesktopEngine.h"
#include "ScheduleStrings.h"
#include "WxBandwidthSettingsDialog.h"
#include "WxSyncApp.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/hyperlink.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

using Orvane::Sync::AdvancedSettingsPages;
using Orvane::Sync::SettingsPage;

// Command events travel up from a control through its panels to the dialog, so one table serves
// controls nested several panels deep. A control made with wxID_ANY, such as the network page's
// subfolder box or the frequency field, has no entry here. The timer entry uses wxID_ANY because
// m_timer is given no id of its own.
wxBEGIN_EVENT_TABLE(WxAdvancedSettingsDialog, wxDialog)
    EVT_TIMER(wxID_ANY, WxAdvancedSettingsDialog::OnTimer)
    EVT_NOTEBOOK_PAGE_CHANGED(WxAdvancedSettingsDialog::ID_NOTEBOOK, WxAdvancedSettingsDialog::OnNotebookPageChanged)
    EVT_BUTTON(WxAdvancedSettingsDialog::ID_ADD_BACKUP, WxAdvancedSettingsDialog::OnAddBackupFolder)
    EVT_LISTBOX(WxAdvancedSettingsDialog::ID_BACKUP_LIST, WxAdvancedSettingsDialog::OnBackupFolderListSelected)
    EVT_CHOICE(WxAdvancedSettingsDialog::ID_BACKUP_SCHEDULE, WxAdvancedSettingsDialog::OnBackupFolderScheduleChanged)
    EVT_BUTTON(WxAdvancedSettingsDialog::ID_BACKUP_RUN_NOW, WxAdvancedSettingsDialog::OnBackupFolderRunNow)
    EVT_BUTTON(WxAdvancedSettingsDialog::ID_BACKUP_REMOVE, WxAdvancedSettingsDialog::OnBackupRemoveFolder)
    EVT_HYPERLINK(WxAdvancedSettingsDialog::ID_BACKUP_OPEN_LOCATION, WxAdvancedSettingsDialog::OnBackupFolderOpenLocation)
    EVT_HYPERLINK(WxAdvancedSettingsDialog::ID_BACKUP_WEB_LOCATION,
                  WxAdvancedSettingsDialog::OnBackupFolderOpenServerLocation)
    EVT_BUTTON(WxAdvancedSettingsDialog::ID_ADD_NETWORK, WxAdvancedSettingsDialog::OnAddNetworkFolder)
    EVT_LISTBOX(WxAdvancedSettingsDialog::ID_NETWORK_LIST, WxAdvancedSettingsDialog::OnNetworkFolderListSelected)
    EVT_CHOICE(WxAdvancedSettingsDialog::ID_NETWORK_SCHEDULE, WxAdvancedSettingsDialog::OnNetworkFolderScheduleChanged)
    EVT_BUTTON(WxAdvancedSettingsDialog::ID_NETWORK_RUN_NOW, WxAdvancedSettingsDialog::OnNetworkFolderRunNow)
    EVT_BUTTON(WxAdvancedSettingsDialog::ID_NETWORK_REMOVE, WxAdvancedSettingsDialog::OnNetworkFolderRemove)
    EVT_HYPERLINK(WxAdvancedSettingsDialog::ID_NETWORK_OPEN_LOCATION,
                  WxAdvancedSettingsDialog::OnNetworkFolderOpenLocation)
    EVT_CHECKBOX(WxAdvancedSettingsDialog::ID_NETWORK_REMOTE_DELETE, WxAdvancedSettingsDialog::OnNetworkRemoteDelete)
    EVT_CHECKBOX(WxAdvancedSettingsDialog::ID_SELECTIVE_SYNC, WxAdvancedSettingsDialog::OnSelectiveSyncChanged)
    EVT_LISTBOX(WxAdvancedSettingsDialog::ID_SELECTIVE_LIST,
                WxAdvancedSettingsDialog::OnSelectiveSyncFolderListItemSelected)
    EVT_BUTTON(WxAdvancedSettingsDialog::ID_SELECTIVE_ADD, WxAdvancedSettingsDialog::OnSelectiveSyncFolderAdded)
    EVT_BUTTON(WxAdvancedSettingsDialog::ID_SELECTIVE_REMOVE, WxAdvancedSettingsDialog::OnSelectiveSyncFolderRemoved)
    EVT_CHECKBOX(WxAdvancedSettingsDialog::ID_REMOTE_MANAGEMENT, WxAdvancedSettingsDialog::OnRemoteManagementChanged)
    EVT_BUTTON(WxAdvancedSettingsDialog::ID_SAVE, WxAdvancedSettingsDialog::OnAdvancedSettingsSaved)
    EVT_CHECKBOX(WxAdvancedSettingsDialog::ID_BACKUP_EMAIL, WxAdvancedSettingsDialog::OnSendEmail)
    EVT_CHECKBOX(WxAdvancedSettingsDialog::ID_BACKUP_RECURSE, WxAdvancedSettingsDialog::OnSelectRecurse)
    EVT_BUTTON(WxAdvancedSettingsDialog::ID_ACTIVE_SYNC_EDIT, WxAdvancedSettingsDialog::OnEditActiveSyncSchedule)
    EVT_CHECKBOX(WxAdvancedSettingsDialog::ID_ACTIVE_SYNC, WxAdvancedSettingsDialog::OnSelectActiveSync)
    EVT_BUTTON(WxAdvancedSettingsDialog::ID_BANDWIDTH, WxAdvancedSettingsDialog::OnBWSettingsSelected)
wxEND_EVENT_TABLE()

namespace {

const int BORDER = 5;
// The first text of a statistics label; it sets the label's size, which
// stays when the text changes.
const char* const STATS_SIZE_TEXT = "50000 Folders, 280000 Files, 3000.08 GB \n 280000 Ignored Files";

// The page's sizer comes back through the reference so that the builder can fill it. The panel
// owns that sizer after SetSizer, so callers must not delete it.
wxPanel* newPage(wxNotebook* notebook, wxBoxSizer*& sizer) {
    auto* page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    sizer = new wxBoxSizer(wxVERTICAL);
    page->SetSizer(sizer);
    return page;
}

// The link carries no address of its own: a click reaches the dialog's EVT_HYPERLINK handler for
// this id, which works out what to open.
wxHyperlinkCtrl* newLink(wxWindow* parent, int id, const std::string& text) {
    auto* link = new wxHyperlinkCtrl(parent, id, tr(text), "", wxDefaultPosition, wxDefaultSize,
                                     wxHL_DEFAULT_STYLE);
    const wxColour blue("#0000FF");
    // The same colour for all three states keeps the link from changing its look after it was
    // hovered or clicked.
    link->SetNormalColour(blue);
    link->SetHoverColour(blue);
    link->SetVisitedColour(blue);
    return link;
}

// wxLB_SORT is part of the contract with updateJobsVectorAndListbox, which uses the position that
// Append returns to keep m_jobs in the same order as the rows.
wxListBox* newJobList(wxWindow* parent, int id) {
    return new wxListBox(parent, id, wxDefaultPosition, wxSize(250, 220), 0, nullptr,
                         wxLB_SINGLE | wxLB_SORT | wxLB_HSCROLL);
}

// Adds one row to a two-column grid. The grid fills its cells in the order of the Add calls, so
// label and value must go in as a pair or all later rows shift by one cell.
void addCell(wxSizer* grid, wxWindow* label, wxWindow* value, int valueBorder = BORDER) {
    grid->Add(label, 0, wxALL, BORDER);
    grid->Add(value, 0, wxALL, valueBorder);
}

// A schedule choice of translated entries, the first selected.
wxChoice* newScheduleChoice(wxWindow* parent, int id, const std::vector<std::string>& entries) {
    wxArrayString items;
    // The entries are UTF-8 and are shown as they come; any translation has to be done by the
    // caller.
    for (const std::string& entry : entries)
        items.Add(wxString::FromUTF8(entry));
    auto* choice = new wxChoice(parent, id, wxDefaultPosition, wxDefaultSize, items);
    // Needs at least one entry, since index 0 must exist.
    choice->SetSelection(0);
    return choice;
}

// The backup schedule: no automatic entry, and "Every one hour" where the
// network schedule reads "Every hour".
std::vector<std::string> backupScheduleEntries() {
    std::vector<std::string> entries;
    for (const char* key : {"Manual", "Every 30 mins", "Every one hour", "Every 2 hours", "Every 4 hours",
                            "Every 8 hours", "Every 24 hours", "Choose a different schedule"})
        entries.push_back(tr(key).utf8_string());
    return entries;
}

} // namespace

WxAdvancedSettingsDialog::WxAdvancedSettingsDialog(int page, wxWindow* parent, int id, const wxString& title,
                                                   const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style), m_timer(this) {
    // Runs once per dialog. The page argument uses the normal-mode numbering even when the dialog
    // comes up in offline mode.
    cancelOnEscape(this);
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    // A snapshot taken at opening. The checks made before a change is stored go through
    // refusedByCentralConfig instead, which asks the engine again.
    m_centralConfigAtOpen = engine != nullptr && engine->IsRMCSet();

    auto* outer = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* outerSizer = new wxBoxSizer(wxVERTICAL);
    m_notebook = new wxNotebook(outer, ID_NOTEBOOK, wxDefaultPosition, wxDefaultSize, 0);
    outerSizer->Add(m_notebook, 0, wxEXPAND | wxALL, BORDER);

    // Must be set before the first builder runs: the builders choose their texts and schedule
    // entries by it, and the index-to-page mapping depends on it later.
    m_offline = engine != nullptr && engine->advancedOfflineSync();
    m_notebook->AddPage(buildNetworkFoldersPage(), tr(m_offline ? "Offline Folders" : "Network Folders"), false);
    // Without this page the later ones move down by one, so Selective Sync is at index 1 instead
    // of 2. The backup controls do not exist then: m_backupPanel and the other backup pointers
    // stay null, and FindWindow finds none of the page's ids.
    if (!m_offline)
        m_notebook->AddPage(buildBackupPage(), tr("Backup"), false);
    m_notebook->AddPage(buildSelectiveSyncPage(), tr("Selective Sync"), false);
    m_notebook->AddPage(buildAdvancedPage(), tr("Advanced"), false);

    outer->SetSizer(outerSizer);
    outer->Layout();
    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);
    dialogSizer->Add(outer, 0, wxEXPAND | wxALL, BORDER);
    // Fits the window to its content, so the size passed to the constructor does not decide the
    // final one. The sample texts in the value labels count here, as the real values are loaded
    // later.
    SetSizerAndFit(dialogSizer);
    Centre(wxBOTH);

    // From here on OnNotebookPageChanged does its work; a page event raised while pages were still
    // being added is ignored.
    m_controlsCreated = true;
    OnInit(page);
    // ChangeSelection raises no page-changed event, unlike SetSelection, so the data OnInit has
    // just loaded is not loaded a second time. The mode is passed along because Advanced is page 3
    // to the caller but sits at index 2 of an offline notebook.
    m_notebook->ChangeSelection(static_cast<size_t>(AdvancedSettingsPages::firstIndex(page, m_offline)));
    // A single shot; OnTimer starts the next one when it has finished its work.
    m_timer.StartOnce(1000);
}

WxAdvancedSettingsDialog::~WxAdvancedSettingsDialog() {
    // Dialogs are ended with Destroy rather than delete, which lets wxWidgets deal with events
    // still pending for the window.
    if (m_bandwidthDialog != nullptr)
        m_bandwidthDialog->Destroy();
    // The timer sends its ticks to this dialog, so it is stopped before the state that OnTimer
    // reads is released.
    m_timer.Stop();
    m_activeSyncSchedule.clear();
    m_serverStatus.clear();
    m_limitedFolders.clear();
    m_selectedJob.reset();
    m_jobs.clear();
}

// Each page builder calls this once, and the constructor runs the builders in notebook order,
// which is what keeps m_headers in that order. The vector only points at the labels; the pages own
// them.
wxStaticText* WxAdvancedSettingsDialog::addHeader(wxWindow* page, wxSizer* sizer, const std::string& text) {
    auto* header = new wxStaticText(page, wxID_STATIC, tr(text));
    header->SetFont(wxFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Segoe UI"));
    // Sized for the header font, measured directly: the toolkit's own
    // measure of a label on a page not yet shown may still use the font the
    // label was made with, and the header would be cut.
    const wxSize measured = header->GetTextExtent(header->GetLabel());
    const wxSize best = header->GetBestSize();
    // Takes the larger of the two measures for each direction, plus two pixels of width. For
    // example, a measured 180 x 25 and a best size of 170 x 28 give a minimum of 182 x 28.
    header->SetMinSize(wxSize(std::max(measured.x, best.x) + 2, std::max(measured.y, best.y)));
    sizer->Add(header, 0, wxALL, BORDER);
    m_headers.push_back(header);
    return header;
}

// The description and the add button sit on the page itself, the rest on m_networkPanel.
// updateNetworkFolderData can thus hide the job controls and still use the description to say why.
wxWindow* WxAdvancedSettingsDialog::buildNetworkFoldersPage() {
    wxBoxSizer* sizer = nullptr;
    wxPanel* page = newPage(m_notebook, sizer);
    addHeader(page, sizer, m_offline ? "Offline Folders" : "Network Folders");
    m_networkDescription = new wxStaticText(page, wxID_STATIC,
                                            tr(m_offline ? "Offline Folders can be downloaded for offline access."
                                                         : "Network Folders can be downloaded for offline access."));
    sizer->Add(m_networkDescription, 0, wxALL, BORDER);
    sizer->Add(new wxButton(page, ID_ADD_NETWORK, tr(m_offline ? "Add Offline Folder" : "Add Network Folder")), 0,
               wxALL, BORDER);

    auto* inner = new wxPanel(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_networkPanel = inner;
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(newJobList(inner, ID_NETWORK_LIST), 1, wxEXPAND | wxALL, BORDER);
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(0, 2, 0, 0);
    // These entries hold until a job is shown: UpdateNetworkFolderControls then refills the choice
    // to suit that job. With no job they stay, with the first one selected and the choice
    // disabled.
    addCell(grid, new wxStaticText(inner, wxID_STATIC, tr("Schedule")),
            newScheduleChoice(inner, ID_NETWORK_SCHEDULE, Orvane::Sync::scheduleChoiceEntries(!m_offline)), 0);
    // Display only: UpdateNetworkFolderControls disables the box with or without a job, so it
    // needs neither an id nor a handler and is reached through the member.
    m_networkRecurse = new wxCheckBox(inner, wxID_ANY, "");
    addCell(grid, new wxStaticText(inner, wxID_STATIC, tr("All SubFolders")), m_networkRecurse);
    addCell(grid, new wxStaticText(inner, wxID_STATIC, tr("Remote Delete")),
            new wxCheckBox(inner, ID_NETWORK_REMOTE_DELETE, ""));
    // The sample text reserves a realistic width for the first layout; a refresh replaces it.
    m_networkLastRun = new wxStaticText(inner, wxID_STATIC, tr("April 5, 2013 8:09:02 AM"));
    addCell(grid, new wxStaticText(inner, wxID_STATIC, tr("Last Run")), m_networkLastRun);
    m_networkTimeTaken = new wxStaticText(inner, wxID_STATIC, tr("1000 mins"));
    addCell(grid, new wxStaticText(inner, wxID_STATIC, tr("Time Taken for Last Run")), m_networkTimeTaken);
    // wxST_NO_AUTORESIZE keeps the label at the size of the sample text, so the timer can change
    // the numbers without moving the controls around it.
    m_networkStats = new wxStaticText(inner, wxID_STATIC, tr(STATS_SIZE_TEXT), wxDefaultPosition, wxDefaultSize,
                                      wxST_NO_AUTORESIZE);
    addCell(grid, new wxStaticText(inner, wxID_STATIC, tr("Stats")), m_networkStats);
    column->Add(grid, 0, wxALL, BORDER);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(inner, ID_NETWORK_RUN_NOW, tr("Run Now")), 0, wxALL, BORDER);
    buttons->Add(new wxButton(inner, ID_NETWORK_REMOVE,
                              tr(m_offline ? "Remove Offline Folder" : "Remove Network Folder")),
                 0, wxALL, BORDER);
    column->Add(buttons, 0, wxALL, BORDER);
    column->Add(newLink(inner, ID_NETWORK_OPEN_LOCATION, "Open Location"), 0, wxALL, BORDER);
    row->Add(column, 0, wxALL, BORDER);
    inner->SetSizer(row);
    sizer->Add(inner, 1, wxALL, BORDER);
    return page;
}

// Laid out like the network page, but here the subfolder box has an id and a handler, so the user
// can change it. Called in normal mode only.
wxWindow* WxAdvancedSettingsDialog::buildBackupPage() {
    wxBoxSizer* sizer = nullptr;
    wxPanel* page = newPage(m_notebook, sizer);
    addHeader(page, sizer, "Backup Folders");
    m_backupNote = new wxStaticText(page, wxID_STATIC,
                                    tr("Files are backed up automatically to the My Files Backup folder."));
    sizer->Add(m_backupNote, 0, wxALL, BORDER);
    // Belongs to the page and not to m_backupPanel, so the link does not depend on a job being
    // selected or on that panel being visible.
    sizer->Add(newLink(page, ID_BACKUP_WEB_LOCATION, "Open Backup Web Folder Location"), 0, wxALL, BORDER);
    sizer->Add(new wxButton(page, ID_ADD_BACKUP, tr("Add Backup Folder")), 0, wxALL, BORDER);

    auto* inner = new wxPanel(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_backupPanel = inner;
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(newJobList(inner, ID_BACKUP_LIST), 1, wxEXPAND | wxALL, BORDER);
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(0, 2, 0, 0);
    // Uses its own entry list, which has no automatic entry, so an index into this choice does not
    // carry over to the network page's choice.
    addCell(grid, new wxStaticText(inner, wxID_STATIC, tr("Schedule")),
            newScheduleChoice(inner, ID_BACKUP_SCHEDULE, backupScheduleEntries()), 0);
    addCell(grid, new wxStaticText(inner, wxID_STATIC, tr("All SubFolders")),
            new wxCheckBox(inner, ID_BACKUP_RECURSE, ""));
    addCell(grid, new wxStaticText(inner, wxID_STATIC, tr("Email Notification")),
            new wxCheckBox(inner, ID_BACKUP_EMAIL, ""));
    m_backupLastRun = new wxStaticText(inner, wxID_STATIC, tr("April 5, 2013 8:09:02 AM"));
    addCell(grid, new wxStaticText(inner, wxID_STATIC, tr("Last Run")), m_backupLastRun);
    m_backupTimeTaken = new wxStaticText(inner, wxID_STATIC, tr("1000 mins"));
    addCell(grid, new wxStaticText(inner, wxID_STATIC, tr("Time Taken for Last Run")), m_backupTimeTaken);
    m_backupStats = new wxStaticText(inner, wxID_STATIC, tr(STATS_SIZE_TEXT), wxDefaultPosition, wxDefaultSize,
                                     wxST_NO_AUTORESIZE);
    addCell(grid, new wxStaticText(inner, wxID_STATIC, tr("Stats")), m_backupStats);
    column->Add(grid, 0, wxALL, BORDER);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(inner, ID_BACKUP_RUN_NOW, tr("Run Now")), 0, wxALL, BORDER);
    buttons->Add(new wxButton(inner, ID_BACKUP_REMOVE, tr("Remove Backup Folder")), 0, wxALL, BORDER);
    column->Add(buttons, 0, wxALL, BORDER);
    column->Add(newLink(inner, ID_BACKUP_OPEN_LOCATION, "Open Location"), 0, wxALL, BORDER);
    row->Add(column, 0, wxALL, BORDER);
    inner->SetSizer(row);
    sizer->Add(inner, 1, wxALL, BORDER);
    return page;
}

// Unlike the job pages, this one expands its inner panel in both directions, so the list takes up
// the spare room.
wxWindow* WxAdvancedSettingsDialog::buildSelectiveSyncPage() {
    wxBoxSizer* sizer = nullptr;
    wxPanel* page = newPage(m_notebook, sizer);
    addHeader(page, sizer, "Selective Folder Sync");
    m_selectiveDescription = new wxStaticText(page, wxID_STATIC, tr("Select folders to be synced to this computer"));
    sizer->Add(m_selectiveDescription, 0, wxALL, BORDER);
    auto* inner = new wxPanel(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_selectivePanel = inner;
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxCheckBox(inner, ID_SELECTIVE_SYNC, tr("Only folders below will sync to this computer")), 0,
                wxALL, BORDER);
    // The list is sorted, so a row's index follows from its text and not from the order in which
    // folders were added.
    column->Add(new wxListBox(inner, ID_SELECTIVE_LIST, wxDefaultPosition, wxSize(250, 220), 0, nullptr,
                              wxLB_SINGLE | wxLB_SORT),
                1, wxEXPAND | wxALL, BORDER);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(inner, ID_SELECTIVE_ADD, tr("Add Folder")), 0, wxALL, BORDER);
    buttons->Add(new wxButton(inner, ID_SELECTIVE_REMOVE, tr("Remove Folder")), 0, wxALL, BORDER);
    column->Add(buttons, 0, wxEXPAND | wxALL, BORDER);
    inner->SetSizer(column);
    sizer->Add(inner, 1, wxEXPAND | wxALL, BORDER);
    return page;
}

wxWindow* WxAdvancedSettingsDialog::buildAdvancedPage() {
    wxBoxSizer* sizer = nullptr;
    wxPanel* page = newPage(m_notebook, sizer);
    addHeader(page, sizer, "Other Settings");
    auto* grid = new wxFlexGridSizer(0, 2, 0, 0);
    auto* activeSync = new wxCheckBox(page, ID_ACTIVE_SYNC, tr("Enable Active Sync Hours"));
    auto* activeEdit = new wxButton(page, ID_ACTIVE_SYNC_EDIT, tr("Edit Settings"));
    // Disabled until loadActiveSyncState, at the end of this builder, sets the button and its box
    // from what is stored.
    activeEdit->Disable();
    addCell(grid, activeSync, activeEdit);
    addCell(grid, new wxStaticText(page, wxID_STATIC, tr("Enable Bandwidth Rate Control")),
            new wxButton(page, ID_BANDWIDTH, tr("Edit Settings")));
    m_frequency = new wxTextCtrl(page, wxID_ANY, "");
    addCell(grid, new wxStaticText(page, wxID_STATIC, tr("Sync Frequency (secs)")), m_frequency);
    addCell(grid, new wxStaticText(page, wxID_STATIC, tr("Disable Notifications")),
            new wxCheckBox(page, ID_DISABLE_NOTIFICATIONS, ""));
    addCell(grid, new wxStaticText(page, wxID_STATIC, tr("Allow Remote Management")),
            new wxCheckBox(page, ID_REMOTE_MANAGEMENT, ""));
    sizer->Add(grid, 0, wxALL, BORDER);
    // What the server changed while the dialog is open; hidden until then.
    m_pushedNotice = new wxStaticText(page, ID_PUSHED_NOTICE, "", wxDefaultPosition, wxSize(420, -1));
    // A hidden window takes no room in its sizer, so the notice leaves no gap until it is shown;
    // showing it needs a new layout of the page.
    m_pushedNotice->Hide();
    sizer->Add(m_pushedNotice, 0, wxEXPAND | wxLEFT | wxRIGHT, BORDER);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(page, ID_SAVE, tr("Save")), 0, wxALL, BORDER);
    sizer->Add(buttons, 1, wxEXPAND | wxALL, BORDER);
    // Comes last because both active-hours controls must exist by now. The page is not in the
    // notebook yet, but it is already the notebook's child window, so a search by id from the
    // dialog finds them.
    loadActiveSyncState();
    return page;
}

// Searches all nested panels, including those on pages not shown. The cast is unchecked, so the id
// must belong to a check box; the result is null when its page was not built, as with the backup
// boxes in offline mode.
wxCheckBox* WxAdvancedSettingsDialog::checkBox(int id) const {
    return static_cast<wxCheckBox*>(FindWindow(id));
}

void WxAdvancedSettingsDialog::OnInit(int page) {
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    const bool offline = engine != nullptr && engine->advancedOfflineSync();
    updateAdvancedData();
    // Offline mode has no backup controls to fill, so the backup refresh is left out.
    if (offline) {
        updateLimitedFoldersData();
        updateNetworkFolderData(false);
        return;
    }
    updateBackupFolderData(false);
    updateLimitedFoldersData();
    updateNetworkFolderData(false);
    // The network refresh above may have filled m_jobs and m_selectedJob with network jobs. A
    // dialog that opens on Backup needs the backup jobs there instead, and the constructor's
    // ChangeSelection raises no event that would reload them.
    if (page == 1)
        updateJobsVectorAndListbox(true, false);
}

void WxAdvancedSettingsDialog::OnNotebookPageChanged(wxBookCtrlEvent&) {
    if (!m_controlsCreated)
        return;
    // The same index means different pages in the two modes: index 1 is Backup in normal mode and
    // Selective Sync in offline mode.
    switch (AdvancedSettingsPages::pageAt(m_notebook->GetSelection(), m_offline)) {
    case SettingsPage::NetworkFolders:
        // Reloading is required and not just a refresh, because m_jobs may still hold the other
        // job page's rows. Passing false selects the first row again.
        updateNetworkFolderData(false);
        break;
    case SettingsPage::Backup:
        updateBackupFolderData(false);
        break;
    case SettingsPage::SelectiveSync:
        updateLimitedFoldersData();
        break;
    case SettingsPage::Advanced:
        updateAdvancedData();
        break;
    case SettingsPage::None:
        break;
    }
}

