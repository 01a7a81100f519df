// The Network Folders page of the advanced settings dialog, the job lists of
// both job pages, the helpers the job and selective-sync pages share, and
// the dialog's one-second refresh timer.
#include "WxAdvancedSettingsDialog.h"

#include "AdvancedSettingsPages.h"
#include "CVConnector.h"
#include "DesktopEngine.h"
#include "DesktopLogs.h"
#include "JobScheduleChoice.h"
#include "JobStatsText.h"
#include "OfflineJobRules.h"
#include "ServerFeatures.h"
#include "SettingsParts.h"
#include "UtilPath.h"
#include "WxNewOfflineJobDialog.h"
#include "WxScheduleDialog.h"
#include "WxSyncApp.h"

#include <Poco/Logger.h>

#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <algorithm>

using Orvane::Sync::FOOfflineJobDataPtr;
using Orvane::Sync::JobScheduleChoice;
using Orvane::Sync::LockArea;

namespace {

const char* const NOT_AVAILABLE = "This feature is not available, please contact your administrator.";
// Shown when folderAllows answers false, which covers a failed connection or listing as well as a
// server that does not offer the option for the folder.
const char* const NOT_FOR_THIS_SHARE =
    "This option is not available for this network share, please contact your administrator";
const char* const CENTRAL_CONFIG = "Centralized Configuration is being applied. Settings cannot be changed. \n Please "
                                   "contact your administrator for assistance.";
const char* const REMOTE_DELETE_QUESTION =
    "Warning: Deleted local files will be removed from the main network folder as well and can lead to "
    "inadvertent data loss if not careful. Are you sure you want to enable this option?";

using Orvane::Sync::desktopLog;

// Keeps the order of the entries, so an index found in the result is also valid in the choice.
std::vector<std::string> choiceEntries(wxChoice* choice) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < choice->GetCount(); ++i)
        out.push_back(choice->GetString(i).utf8_string());
    return out;
}

void openLocal(const std::string& path) {
    if (WxSyncApp* app = WxSyncApp::instance())
        app->MoveDialogsToBackground();
    // The callers are event handlers, and an exception must not escape from them into the
    // wxWidgets event loop.
    try {
        Orvane::Util::launchDefaultBrowser(path);
    } catch (...) {
        // A folder that cannot be opened is not reported.
    }
}

} // namespace

// ---- Shared by the pages ----

bool WxAdvancedSettingsDialog::refusedByCentralConfig(LockArea area) {
    // Asks the engine at the moment of the change, since the lock may have come or gone after the
    // dialog opened. Without an engine nothing counts as locked. On true the message has already
    // been shown, and the caller has to put its control back and store nothing.
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    if (engine == nullptr || !Orvane::Sync::CentralManagementLock::liveLocked(*engine, area))
        return false;
    box(CENTRAL_CONFIG, "Warning", wxOK | wxICON_WARNING);
    return true;
}

void WxAdvancedSettingsDialog::fillScheduleChoice(wxChoice* choice, const std::vector<std::string>& entries) {
    choice->Clear();
    for (const std::string& entry : entries)
        choice->Append(wxString::FromUTF8(entry));
    // The index is worked out from the same entries that were just appended, so the two agree. The
    // schedule comes from m_selectedJob, which the caller must set first; with no job the first
    // entry is taken. SetSelection raises no choice event, so the schedule handler does not run.
    choice->SetSelection(m_selectedJob ? JobScheduleChoice::entryFor(entries, m_selectedJob->schedule) : 0);
    choice->Enable();
    // The tooltip gives the full text where the control is too narrow for it.
    choice->SetToolTip(choice->GetStringSelection());
}

std::string WxAdvancedSettingsDialog::chooseCustomSchedule(wxChoice* choice) {
    auto* dialog = new WxScheduleDialog(2, this);
    std::string schedule;
    if (dialog->ShowModal() == wxID_OK) {
        // Has to be read before the dialog is destroyed below.
        schedule = dialog->GetCustomScheduleStr();
        const wxString label = wxString::FromUTF8(WxScheduleDialog::GetCustomScheduleReadableString(schedule));
        // Looks for an entry with this label, ignoring case, so that choosing the same schedule
        // twice adds no second row. With 8 entries and no match, the label is appended at index 8
        // and selected; with a match at 3, entry 3 is selected and the list stays as it is.
        int at = wxNOT_FOUND;
        for (unsigned i = 0; i < choice->GetCount() && at == wxNOT_FOUND; ++i) {
            if (choice->GetString(i).IsSameAs(label, false))
                at = static_cast<int>(i);
        }
        if (at == wxNOT_FOUND)
            at = choice->Append(label);
        choice->SetSelection(at);
    }
    // Reached after Save and after Cancel alike, as the dialog was made with new. After Cancel the
    // returned schedule is still empty, which callers take as no choice made.
    dialog->Destroy();
    return schedule;
}

int WxAdvancedSettingsDialog::GetScheduleIndex() {
    if (!m_selectedJob)
        return 0;
    // The selected job belongs to the page shown, so that page decides which choice is searched.
    const bool backupPage =
        Orvane::Sync::AdvancedSettingsPages::pageAt(m_notebook->GetSelection(), m_offline) ==
        Orvane::Sync::SettingsPage::Backup;
    auto* choice = static_cast<wxChoice*>(FindWindow(backupPage ? ID_BACKUP_SCHEDULE : ID_NETWORK_SCHEDULE));
    // Searches the entries the choice holds now. The handlers use the result to undo a refused
    // change, which works because they call this before the new schedule is written to the job.
    return JobScheduleChoice::entryFor(choiceEntries(choice), m_selectedJob->schedule);
}

bool WxAdvancedSettingsDialog::folderAllows(const std::string& remotePath, const std::string& field, bool loud) {
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    if (engine == nullptr)
        return false;
    std::shared_ptr<Cirvault::CVConnector> connector;
    bool signedIn = false;
    bool allowed = false;
    {
        // The busy window lives until the end of this block, so it is gone before a message box is
        // shown further down.
        wxBusyInfo busy(tr("Please wait..."));
        connector = initializeConnectionToServer(engine->getSettings(), signedIn, true);
        if (connector && signedIn) {
            RecordList entries, meta;
            std::string error;
            // The answer is yes only if the listing succeeds, the folder's own record is present
            // and the field is exactly "1". An empty record list or any other value counts as no.
            allowed = connector->getFileList(remotePath, entries, meta, error, 0, false, false, nullptr) &&
                      !meta.empty() && meta[0] && meta[0]->get(field) == "1";
        }
    }
    // With no connector there is nothing to ask for the cause, so the answer is a plain no without
    // a message.
    if (!connector)
        return false;
    if (signedIn)
        return allowed;
    // These failures are logged whether or not the caller wants a box; loud decides only about the
    // box.
    if (connector->is2FARequired() || connector->isBadLogin() || connector->isDevAuthCodeRequired() ||
        connector->isDevAuthInvalidCode()) {
        desktopLog().error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
        if (loud)
            box("Failed to Login with credentials, please relogin", "Error", wxOK | wxICON_ERROR);
    } else if (connector->isDevAuthSessionTimeout()) {
        desktopLog().error("Device Auth Code Session Timeout");
        // Posted regardless of loud, so a quiet check can still bring up the event for an expired
        // session.
        postEvent(Orvane::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0);
        if (loud)
            box("Device Session Timedout, please re-login into browser", "Error", wxOK | wxICON_ERROR);
    }
    return false;
}

void WxAdvancedSettingsDialog::runJobNow(const std::string& queuedText) {
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    // Either the engine or the offline manager running is enough to go on; the notice appears only
    // when both are stopped or there is no engine.
    if (engine == nullptr || (!engine->isRunning() && !engine->isOfflineManagerRunning())) {
        postEvent(Orvane::Sync::SHOW_NOTIFICATION, "Sync disabled - please enable to start syncing", 2);
        return;
    }
    // Tested after the engine, so a click without a selected job still tells the user that syncing
    // is disabled.
    if (!m_selectedJob)
        return;
    postEvent(Orvane::Sync::SHOW_NOTIFICATION, queuedText, 0);
    // The queue is emptied before the job is added; the other way round this job would be dropped
    // too.
    engine->clearAllOfflineJobs();
    engine->addOfflineJob(m_selectedJob);
}

void WxAdvancedSettingsDialog::updateJobsVectorAndListbox(bool backup, bool keepSelection) {
    // The list is missing when its page was not built, as for Backup in offline mode. Returning
    // here leaves m_jobs and the selected job of the other page untouched.
    auto* list = dynamic_cast<wxListBox*>(FindWindow(backup ? ID_BACKUP_LIST : ID_NETWORK_LIST));
    if (list == nullptr)
        return;
    m_jobs.clear();
    list->Clear();
    std::vector<FOOfflineJobDataPtr> rows;
    // Without a database there are no rows, and the page ends up in the same state as with an
    // empty job table.
    if (Orvane::Sync::FOOfflineDBPtr db = offlineDatabase())
        db->getAllFOJobRecord(rows);
    FOOfflineJobDataPtr newest;
    for (const FOOfflineJobDataPtr& row : rows) {
        if (!row)
            continue;
        // In normal mode a row of syncType 1 goes to the Backup list and the others to the network
        // list. In offline mode the network list takes the rows of both kinds.
        const bool taken = backup ? row->syncType == 1 : (m_offline || row->syncType != 1);
        if (!taken)
            continue;
        // The sorted list tells where it placed the entry; the job goes to
        // the same position.
        const int at = list->Append(wxString::FromUTF8(backup ? row->localPath : row->remotePath));
        // With "a" and "c" in the list, appending "b" returns 1, and inserting at index 1 gives a,
        // b, c in both places. The cap at the current size keeps the insertion point within the
        // vector.
        m_jobs.insert(m_jobs.begin() + std::min<std::ptrdiff_t>(at, static_cast<std::ptrdiff_t>(m_jobs.size())),
                      row);
        // Ends up as the last matching row in the order the database returned them, which need not
        // be the last row of the sorted list.
        newest = row;
    }
    if (m_jobs.empty()) {
        // Passing null clears and disables the page's controls, so no details of a job that is
        // gone stay visible.
        if (backup)
            UpdatebBackupFolderControls(nullptr);
        else
            UpdateNetworkFolderControls(nullptr);
        return;
    }
    int selected = 0;
    // Selects the row read last, not the one that was selected before the refill. That row was
    // inserted above, so the search finds it; if it sorts to index 2 of 5, row 2 is selected.
    if (keepSelection)
        selected = static_cast<int>(std::find(m_jobs.begin(), m_jobs.end(), newest) - m_jobs.begin());
    // SetSelection raises no list event, so the controls have to be updated by the explicit call
    // that follows.
    list->SetSelection(selected);
    if (backup)
        UpdatebBackupFolderControls(m_jobs[static_cast<std::size_t>(selected)]);
    else
        UpdateNetworkFolderControls(m_jobs[static_cast<std::size_t>(selected)]);
}

// ---- Network Folders page ----

bool WxAdvancedSettingsDialog::supportsFeature(Orvane::Sync::ServerFeature feature, std::string& error) {
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    // The status is passed as a function, so the server is contacted only if the check asks for
    // it, and getServerStatus fetches it successfully just once for the dialog. Without an engine
    // the check works on empty settings.
    return Orvane::Sync::ServerFeatures::offered(
        feature, engine != nullptr ? engine->getSettings() : RecordList(),
        [this](RecordList& status) {
            // The fetch's own reason is dropped here; the text the caller sees is the one that the
            // check puts into error.
            std::string ignored;
            if (!getServerStatus(ignored))
                return false;
            status = m_serverStatus;
            return true;
        },
        error);
}

bool WxAdvancedSettingsDialog::supportsNetworkFolderSync(std::string& error) {
    return supportsFeature(Orvane::Sync::ServerFeature::NetworkFolders, error);
}

bool WxAdvancedSettingsDialog::supportsRealtimeNetworkFolderSync(const std::string& remotePath) {
    // Loud, so a sign-in failure is explained to the user. This opens a new connection and blocks
    // with the busy window, so it should not be called from the timer.
    return folderAllows(remotePath, "enablerealtimesync", true);
}

bool WxAdvancedSettingsDialog::supportsRealtimeNetworkFolderSyncRemoteDelete(const std::string& remotePath) {
    // Quiet about sign-in failures, because OnNetworkRemoteDelete shows its own message for a
    // false answer.
    return folderAllows(remotePath, "enableremotedeletesync", false);
}

void WxAdvancedSettingsDialog::updateNetworkFolderData(bool keepSelection) {
    std::string error;
    const bool supported = supportsNetworkFolderSync(error);
    wxWindow* add = FindWindow(ID_ADD_NETWORK);
    // Offline mode shows the page whatever the server offers.
    if (m_offline || supported) {
        m_networkPanel->Show();
        add->Show();
        m_networkDescription->SetLabel(tr(m_offline ? "Remote Folders can be downloaded for offline access."
                                                    : "Network Folders can be downloaded for offline access."));
        // The jobs are read only on this branch; when the panel is hidden, m_jobs and the selected
        // job keep what they had.
        updateJobsVectorAndListbox(false, keepSelection);
    } else {
        m_networkPanel->Hide();
        add->Hide();
        m_networkDescription->SetLabel(tr(NOT_AVAILABLE));
    }
    // Hiding or showing windows does not move their neighbours by itself, so the page is laid out
    // again for the new set of controls and the new text.
    m_networkPanel->GetParent()->Layout();
}

void WxAdvancedSettingsDialog::UpdateNetworkFolderControls(FOOfflineJobDataPtr job) {
    auto* choice = static_cast<wxChoice*>(FindWindow(ID_NETWORK_SCHEDULE));
    wxCheckBox* remoteDelete = checkBox(ID_NETWORK_REMOTE_DELETE);
    wxWindow* runNow = FindWindow(ID_NETWORK_RUN_NOW);
    wxWindow* remove = FindWindow(ID_NETWORK_REMOVE);
    // Buttons and choice are disabled together with clearing m_selectedJob, which keeps the user
    // from starting an action that has no job.
    if (!job) {
        choice->SetSelection(0);
        choice->Disable();
        m_networkRecurse->SetValue(false);
        m_networkRecurse->Disable();
        m_networkLastRun->SetLabel("");
        m_networkTimeTaken->SetLabel("");
        m_networkStats->SetLabel("");
        m_selectedJob.reset();
        runNow->Disable();
        remove->Disable();
    } else {
        // Must come before fillScheduleChoice, which selects the entry by the schedule of
        // m_selectedJob.
        m_selectedJob = job;
        const bool realtime = job->schedule == "realtime";
        // The server is asked only for a job that is not real-time yet, and not in offline mode.
        // For other jobs, selecting a row therefore opens a connection and may show the busy
        // window.
        const bool withRealtime = realtime || (!m_offline && supportsRealtimeNetworkFolderSync(job->remotePath));
        fillScheduleChoice(choice, JobScheduleChoice::networkEntries(job->schedule, withRealtime));
        m_networkRecurse->SetValue(job->recurse);
        m_networkRecurse->Disable();
        // Starts from the stored value; the real-time branch below overrides the box alone and
        // leaves the job's own remoteDelete as it is.
        remoteDelete->SetValue(job->remoteDelete);
        UpdateNetworkData(job);
        // A job on a schedule or run by hand can be started now and lets the user choose remote
        // deletion; a real-time one allows neither.
        if (!realtime) {
            remoteDelete->Enable();
            runNow->Enable();
        } else {
            // The sync worker keeps a real-time folder, deletions included.
            remoteDelete->SetValue(true);
            remoteDelete->Disable();
            runNow->Disable();
        }
        remove->Enable();
    }
    for (wxWindow* value : {static_cast<wxWindow*>(m_networkLastRun), static_cast<wxWindow*>(m_networkTimeTaken),
                            static_cast<wxWindow*>(m_networkStats)})
        value->Refresh();
}

void WxAdvancedSettingsDialog::UpdateNetworkData(FOOfflineJobDataPtr job) {
    if (!job)
        return;
    // A real-time folder is not run as a separate job, so there is no last run or duration to
    // show. OnTimer comes through here too and gets the same fixed texts.
    if (job->schedule == "realtime") {
        m_networkStats->SetLabelText("N/A");
        m_networkLastRun->SetLabelText(tr("N/A"));
        m_networkTimeTaken->SetLabelText(tr("N/A"));
        return;
    }
    showJobStats(job->localPath, false, m_networkLastRun, m_networkTimeTaken, m_networkStats);
}

void WxAdvancedSettingsDialog::showJobStats(const std::string& localPath, bool backup, wxStaticText* lastRunLabel,
                                           wxStaticText* takenLabel, wxStaticText* statsLabel) {
    Orvane::Sync::FOOfflineDBPtr db = offlineDatabase();
    // The labels keep their present text when the database cannot be had.
    if (!db)
        return;
    // Read afresh from the database and not from m_selectedJob, so a run that ends in the
    // background shows up at the next tick.
    const FOOfflineJobDataPtr stored = db->getFOJobRecord(localPath);
    const std::string lastRun = Orvane::Sync::JobStatsText::lastRun(stored);
    const std::string taken = Orvane::Sync::JobStatsText::timeTaken(stored);
    // An empty text means there is no run to report. SetLabelText shows an ampersand as it stands,
    // where SetLabel would take it for a keyboard shortcut.
    lastRunLabel->SetLabelText(lastRun.empty() ? tr("Not Run") : wxString::FromUTF8(lastRun));
    takenLabel->SetLabelText(taken.empty() ? tr("N/A") : wxString::FromUTF8(taken));
    Orvane::Sync::JobStatsText::Counts counts;
    db->getFOJobRecordStats(localPath, counts.files, counts.folders, counts.size);
    // Ignored files are counted by a separate query for each kind of job, so the flag must match
    // the page the labels belong to.
    if (backup)
        db->getFOJobIgnoredStats_BackupFolders(localPath, counts.ignored);
    else
        db->getFOJobIgnoredStats_NWFolders(localPath, counts.ignored);
    statsLabel->SetLabelText(wxString::FromUTF8(Orvane::Sync::JobStatsText::stats(counts)));
}

void WxAdvancedSettingsDialog::OnNetworkFolderListSelected(wxCommandEvent&) {
    auto* list = static_cast<wxListBox*>(FindWindow(ID_NETWORK_LIST));
    const int selected = list->GetSelection();
    // wxNOT_FOUND is -1 and would become a huge index after the cast, so it is tested first.
    if (selected == wxNOT_FOUND || static_cast<std::size_t>(selected) >= m_jobs.size())
        return;
    // Row and vector index agree because updateJobsVectorAndListbox inserted each job where the
    // sorted list put its row.
    UpdateNetworkFolderControls(m_jobs[static_cast<std::size_t>(selected)]);
}

void WxAdvancedSettingsDialog::OnNetworkFolderScheduleChanged(wxCommandEvent&) {
    auto* choice = static_cast<wxChoice*>(FindWindow(ID_NETWORK_SCHEDULE));
    if (refusedByCentralConfig(LockArea::NetworkFolders)) {
        // The control already shows the new entry when this handler runs. The job is still
        // unchanged, so its schedule gives the entry to go back to.
        choice->SetSelection(GetScheduleIndex());
        return;
    }
    if (!m_selectedJob)
        return;
    // A copy, because the job is overwritten below while the old value is still needed to see what
    // kind of change this is.
    const std::string old = m_selectedJob->schedule;
    const JobScheduleChoice::Chosen chosen = JobScheduleChoice::chosen(choice->GetStringSelection().utf8_string());
    std::string schedule = chosen.schedule;
    if (chosen.kind == JobScheduleChoice::Kind::Realtime) {
        // A job that is real-time already needs no new permission. For another job a negative
        // answer puts the old entry back and stores nothing.
        if (old != "realtime" && !supportsRealtimeNetworkFolderSync(m_selectedJob->remotePath)) {
            box(NOT_FOR_THIS_SHARE, "Error", wxOK | wxICON_ERROR);
            choice->SetSelection(GetScheduleIndex());
            return;
        }
        schedule = "realtime";
    } else if (chosen.kind == JobScheduleChoice::Kind::ChooseOther) {
        schedule = chooseCustomSchedule(choice);
        if (schedule.empty()) {
            // Cancelled: the stored schedule's entry again, not "Choose a
            // different schedule", which could not be chosen a second time.
            schedule = old;
            choice->SetSelection(GetScheduleIndex());
        }
    }
    // m_jobs holds the same job object, so selecting another row and coming back shows the new
    // schedule without reading the database again.
    m_selectedJob->schedule = schedule;
    choice->SetToolTip(choice->GetStringSelection());
    // Choosing the same entry again, or cancelling the custom schedule, ends here with no write
    // and no engine restart.
    if (schedule == old)
        return;

    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    if (Orvane::Sync::FOOfflineDBPtr db = offlineDatabase()) {
        // Stored before the engine is touched, so the record already holds the new schedule when
        // the real-time jobs are synced below.
        db->FOUpdateJobRecord(m_selectedJob.get());
        // The sync worker takes a real-time folder over from its items.
        if (old != "realtime" && schedule == "realtime")
            db->FODeleteRecordsForJobRecord(m_selectedJob->localPath);
    }
    // Only a move into or out of real time restarts the engine's work. Going from one timed
    // schedule to another, such as from 2 hours to 4 hours, just updates the record.
    if ((old == "realtime" || schedule == "realtime") && engine != nullptr) {
        engine->shutdown(true);
        engine->syncRealtimeJobs();
        RecordList settings = engine->getSettings();
        engine->setSettings(settings);
    }
    // Refills the choice and switches the controls, since a real-time job may use neither "Run
    // Now" nor the remote-delete box.
    UpdateNetworkFolderControls(m_selectedJob);
}

void WxAdvancedSettingsDialog::OnNetworkFolderRunNow(wxCommandEvent&) {
    // The text is built before runJobNow tests for a job, so a missing job has to be handled here
    // too.
    runJobNow("Manual Sync Queued for Network folder : " + (m_selectedJob ? m_selectedJob->remotePath : ""));
}

void WxAdvancedSettingsDialog::OnNetworkFolderRemove(wxCommandEvent&) {
    if (refusedByCentralConfig(LockArea::NetworkFolders))
        return;
    if (m_selectedJob) {
        Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
        {
            wxBusyInfo busy(tr("Please wait..."));
            // Queued jobs go first, so the job is not still waiting in the queue when its record
            // is deleted. The real-time jobs are synced after the deletion, when the record is no
            // longer there.
            if (engine != nullptr)
                engine->clearAllOfflineJobs();
            if (Orvane::Sync::FOOfflineDBPtr db = offlineDatabase())
                db->FODeleteJobRecord(m_selectedJob.get());
            if (engine != nullptr)
                engine->syncRealtimeJobs();
        }
        // m_selectedJob still points at the removed job until this refill picks the first
        // remaining row or clears the page. It runs outside the block above, because showing a job
        // may open a busy window of its own.
        updateNetworkFolderData(false);
    }
    // Posted even when no job was selected.
    postEvent(Orvane::Sync::REFRESH_STATS, "", 0);
}

void WxAdvancedSettingsDialog::OnAddNetworkFolder(wxCommandEvent&) {
    if (refusedByCentralConfig(LockArea::NetworkFolders))
        return;
    auto* dialog = new WxNewOfflineJobDialog(Orvane::Sync::JOB_KIND_NETWORKSHARE, this, 29500,
                                             wxGetTranslation("New Offline Folder"), wxDefaultPosition,
                                             wxSize(600, 400),
                                             wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    // This handler writes no record itself; it just reads the list again. Passing true selects the
    // row the database returns last instead of the first one.
    if (dialog->ShowModal() == wxID_OK)
        updateNetworkFolderData(true);
    dialog->Destroy();
    postEvent(Orvane::Sync::REFRESH_STATS, "", 0);
}

void WxAdvancedSettingsDialog::OnNetworkRemoteDelete(wxCommandEvent&) {
    wxCheckBox* remoteDelete = checkBox(ID_NETWORK_REMOTE_DELETE);
    // The box has already changed when the event arrives, so this is the value the user wants, and
    // its opposite is the one to restore on refusal.
    const bool ticked = remoteDelete->GetValue();
    if (refusedByCentralConfig(LockArea::NetworkFolders)) {
        remoteDelete->SetValue(!ticked);
        return;
    }
    if (!m_selectedJob)
        return;
    Orvane::Sync::FOOfflineDBPtr db = offlineDatabase();
    // Switching the option off cannot cause remote deletions, so it needs neither the server's
    // consent nor a confirmation.
    if (!ticked) {
        m_selectedJob->remoteDelete = false;
        if (db)
            db->FOUpdateJobRecord(m_selectedJob.get());
        return;
    }
    // Offline mode leaves out the server check but still asks the question below.
    if (!m_offline && !supportsRealtimeNetworkFolderSyncRemoteDelete(m_selectedJob->remotePath)) {
        box(NOT_FOR_THIS_SHARE, "Error", wxOK | wxICON_ERROR);
        remoteDelete->SetValue(false);
        return;
    }
    // Up to this point the job is unchanged, so anything but Yes just needs the tick removed.
    // SetValue raises no event and does not bring this handler up again.
    if (box(REMOTE_DELETE_QUESTION, "Confirm", wxYES_NO | wxICON_QUESTION) != wxYES) {
        remoteDelete->SetValue(false);
        return;
    }
    m_selectedJob->remoteDelete = true;
    if (db)
        db->FOUpdateJobRecord(m_selectedJob.get());
}

void WxAdvancedSettingsDialog::OnNetworkFolderOpenLocation(wxHyperlinkEvent&) {
    if (m_selectedJob)
        openLocal(m_selectedJob->localPath);
}

void WxAdvancedSettingsDialog::OnBackupFolderOpenLocation(wxHyperlinkEvent&) {
    // m_selectedJob is shared by both job pages; here it is a backup job as long as Backup was the
    // list filled last.
    if (m_selectedJob)
        openLocal(m_selectedJob->localPath);
}

// ---- Timer ----

void WxAdvancedSettingsDialog::OnTimer(wxTimerEvent&) {
    // Returning without a new start ends the refresh for good, so no tick touches the engine or
    // the database while the application closes.
    if (WxSyncApp::exiting())
        return;
    // Only the page shown is refreshed, and the job pages update just their labels. The lists are
    // not read again, so the user's selection stays.
    switch (Orvane::Sync::AdvancedSettingsPages::pageAt(m_notebook->GetSelection(), m_offline)) {
    case Orvane::Sync::SettingsPage::NetworkFolders:
        if (m_selectedJob)
            UpdateNetworkData(m_selectedJob);
        break;
    case Orvane::Sync::SettingsPage::Backup:
        if (m_selectedJob)
            UpdateBackupData(m_selectedJob);
        break;
    case Orvane::Sync::SettingsPage::Advanced:
        // A configuration the server pushed meanwhile reaches the page
        // shown (its Save and a change to the page look again too).
        refreshPushedSettings();
        break;
    default:
        break;
    }
    // Started after the work, so ticks cannot pile up: if one takes 300 ms, the next comes about
    // 1.3 seconds after it began. Each path that should keep the refresh alive has to reach this
    // line.
    m_timer.StartOnce(1000);
}
