// The Backup page of the advanced settings dialog: the backup jobs by local
// path, the selected job's schedule, e-mail notification, last run and
// statistics, and the links to its folder and to the server's web view of
// the backups.
#include "WxAdvancedSettingsDialog.h"

#include "BackupWebAddress.h"
#include "CVDefs.h"
#include "DesktopEngine.h"
#include "JobScheduleChoice.h"
#include "JobStatsText.h"
#include "OfflineJobRules.h"
#include "ServerFeatures.h"
#include "SettingsParts.h"
#include "UtilPath.h"
#include "WxNewOfflineJobDialog.h"
#include "WxSyncApp.h"

#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/stattext.h>

using Orvane::Sync::FOOfflineJobDataPtr;
using Orvane::Sync::JobScheduleChoice;
using Orvane::Sync::LockArea;

bool WxAdvancedSettingsDialog::supportsBackup(std::string& error) {
    return supportsFeature(Orvane::Sync::ServerFeature::Backup, error);
}

// Shows the page according to the server's support for backups: either the job panel and the Add
// button, or only a note. keepSelection is passed on to the refill of the job list.
void WxAdvancedSettingsDialog::updateBackupFolderData(bool keepSelection) {
    // May be called before the page's controls exist; there is nothing to update then.
    if (!m_controlsCreated || m_backupPanel == nullptr)
        return;
    std::string error;
    wxWindow* add = FindWindow(ID_ADD_BACKUP);
    if (supportsBackup(error)) {
        m_backupPanel->Show();
        add->Show();
        m_backupNote->SetLabel(tr("Files are backed up automatically to the My Files Backup folder."));
        updateJobsVectorAndListbox(true, keepSelection);
    } else {
        m_backupPanel->Hide();
        add->Hide();
        m_backupNote->SetLabel(tr("This feature is not available, please contact your administrator."));
    }
    // Showing or hiding the panel changes the space needed, so the parent is laid out again in
    // both cases.
    m_backupPanel->GetParent()->Layout();
}

// Shows one job in the controls and makes it m_selectedJob, which the other handlers act on. A
// null job blanks and disables the controls.
void WxAdvancedSettingsDialog::UpdatebBackupFolderControls(FOOfflineJobDataPtr job) {
    auto* choice = static_cast<wxChoice*>(FindWindow(ID_BACKUP_SCHEDULE));
    wxCheckBox* recurse = checkBox(ID_BACKUP_RECURSE);
    wxCheckBox* email = checkBox(ID_BACKUP_EMAIL);
    if (!job) {
        choice->SetSelection(0);
        choice->Disable();
        recurse->SetValue(false);
        recurse->Disable();
        email->SetValue(false);
        email->Disable();
        m_backupLastRun->SetLabel("");
        m_backupTimeTaken->SetLabel("");
        m_backupStats->SetLabel("");
        // With no selected job, the schedule and e-mail handlers return without writing a record.
        m_selectedJob.reset();
        FindWindow(ID_BACKUP_RUN_NOW)->Disable();
        FindWindow(ID_BACKUP_REMOVE)->Disable();
    } else {
        m_selectedJob = job;
        // A "realtime" backup has no entry of its own: it shows "Manual"
        // and keeps its schedule until another entry is chosen.
        fillScheduleChoice(choice, JobScheduleChoice::backupEntries(job->schedule));
        // Shown for information only: the box is disabled with a job as well as without one.
        recurse->SetValue(job->recurse);
        recurse->Disable();
        email->Enable();
        email->SetValue(job->sendEmail);
        UpdateBackupData(job);
        FindWindow(ID_BACKUP_RUN_NOW)->Enable();
        FindWindow(ID_BACKUP_REMOVE)->Enable();
    }
    for (wxWindow* value : {static_cast<wxWindow*>(m_backupLastRun), static_cast<wxWindow*>(m_backupTimeTaken),
                            static_cast<wxWindow*>(m_backupStats)})
        value->Refresh();
}

void WxAdvancedSettingsDialog::UpdateBackupData(FOOfflineJobDataPtr job) {
    if (job)
        showJobStats(job->localPath, true, m_backupLastRun, m_backupTimeTaken, m_backupStats);
}

// Rows of the list and entries of m_jobs share their index, so the two have to be filled in the
// same order.
void WxAdvancedSettingsDialog::OnBackupFolderListSelected(wxCommandEvent&) {
    const int selected = static_cast<wxListBox*>(FindWindow(ID_BACKUP_LIST))->GetSelection();
    // wxNOT_FOUND is -1 and has to be ruled out before the cast, which would turn it into a huge
    // index.
    if (selected == wxNOT_FOUND || static_cast<std::size_t>(selected) >= m_jobs.size())
        return;
    UpdatebBackupFolderControls(m_jobs[static_cast<std::size_t>(selected)]);
}

// Stores the chosen schedule in the selected job at once. The choice already shows the new entry
// when this runs, so a refusal or a cancelled custom schedule selects the stored schedule's entry
// again.
void WxAdvancedSettingsDialog::OnBackupFolderScheduleChanged(wxCommandEvent&) {
    auto* choice = static_cast<wxChoice*>(FindWindow(ID_BACKUP_SCHEDULE));
    if (refusedByCentralConfig(LockArea::Backup)) {
        choice->SetSelection(GetScheduleIndex());
        return;
    }
    if (!m_selectedJob)
        return;
    // The entry is recognised by its shown text, not its position, as the list of entries depends
    // on the job's schedule.
    const JobScheduleChoice::Chosen chosen = JobScheduleChoice::chosen(choice->GetStringSelection().utf8_string());
    if (chosen.kind == JobScheduleChoice::Kind::ChooseOther) {
        const std::string schedule = chooseCustomSchedule(choice);
        if (schedule.empty()) {
            // Cancelled: the stored schedule's entry again.
            choice->SetSelection(GetScheduleIndex());
            choice->SetToolTip(choice->GetStringSelection());
            return;
        }
        m_selectedJob->schedule = schedule;
    } else if (chosen.kind == JobScheduleChoice::Kind::Schedule) {
        m_selectedJob->schedule = chosen.schedule;
    }
    // An entry of neither kind leaves the job's schedule as it was; the record is written all the
    // same.
    choice->SetToolTip(choice->GetStringSelection());
    if (Orvane::Sync::FOOfflineDBPtr db = offlineDatabase())
        db->FOUpdateJobRecord(m_selectedJob.get());
}

void WxAdvancedSettingsDialog::OnBackupFolderRunNow(wxCommandEvent&) {
    // The test only guards the text: without a selected job it ends after the colon, and runJobNow
    // is still called.
    runJobNow("Manual Sync Queued for Backup folder : " + (m_selectedJob ? m_selectedJob->localPath : ""));
}

// Deletes the selected job's record and refills the list without keeping the selection, since that
// job is gone.
void WxAdvancedSettingsDialog::OnBackupRemoveFolder(wxCommandEvent&) {
    if (refusedByCentralConfig(LockArea::Backup))
        return;
    if (m_selectedJob) {
        {
            wxBusyInfo busy(tr("Please wait..."));
            // The engine's jobs are cleared before the record is deleted.
            if (Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine())
                engine->clearAllOfflineJobs();
            if (Orvane::Sync::FOOfflineDBPtr db = offlineDatabase())
                db->FODeleteJobRecord(m_selectedJob.get());
        }
        updateBackupFolderData(false);
    }
    // Posted even when no job was selected, but not after a refusal.
    postEvent(Orvane::Sync::REFRESH_STATS, "", 0);
}

void WxAdvancedSettingsDialog::OnAddBackupFolder(wxCommandEvent&) {
    if (refusedByCentralConfig(LockArea::Backup))
        return;
    // A new backup needs the server's store path, so nothing opens until a status containing it
    // has been fetched.
    if (m_serverStatus.empty() || !m_serverStatus[0] || !m_serverStatus[0]->has("mediasyncstorepath"))
        return;
    auto* dialog = new WxNewOfflineJobDialog(Orvane::Sync::JOB_KIND_BACKUP, this, 29500,
                                             wxGetTranslation("New Offline Folder"), wxDefaultPosition,
                                             wxSize(600, 400),
                                             wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    // Only an accepted dialog changes the list; the present selection is kept.
    if (dialog->ShowModal() == wxID_OK)
        updateBackupFolderData(true);
    dialog->Destroy();
    postEvent(Orvane::Sync::REFRESH_STATS, "", 0);
}

void WxAdvancedSettingsDialog::OnSendEmail(wxCommandEvent&) {
    wxCheckBox* email = checkBox(ID_BACKUP_EMAIL);
    if (refusedByCentralConfig(LockArea::Backup)) {
        // The click has already flipped the box, so flipping it again restores the value before
        // the click.
        email->SetValue(!email->GetValue());
        return;
    }
    if (!m_selectedJob)
        return;
    // Changed in the job object first, then written from that object to the database.
    m_selectedJob->sendEmail = email->GetValue();
    if (Orvane::Sync::FOOfflineDBPtr db = offlineDatabase())
        db->FOUpdateJobRecord(m_selectedJob.get());
}

void WxAdvancedSettingsDialog::OnSelectRecurse(wxCommandEvent&) {
    // The recursion flag is set when a job is made and never changed here.
    wxCheckBox* recurse = checkBox(ID_BACKUP_RECURSE);
    // Flips the box back under a central configuration; otherwise the click has no effect on the
    // job.
    if (refusedByCentralConfig(LockArea::Backup))
        recurse->SetValue(!recurse->GetValue());
}

// Opens the web view of the backups in the default browser, at an address built from the engine's
// server URL and the profile.
void WxAdvancedSettingsDialog::OnBackupFolderOpenServerLocation(wxHyperlinkEvent&) {
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    if (engine == nullptr)
        return;
    try {
        const RecordList settings = engine->getSettings();
        // Without a settings record the profile is empty, and the address is still built.
        const std::string profile = settings.empty() || !settings[0] ? "" : settings[0]->get(Cirvault::PROFILE_KEY);
        Orvane::Util::launchDefaultBrowser(Orvane::Sync::BackupWebAddress::of(engine->getServerURL(), profile));
    } catch (...) {
        // The web view is a convenience; a failure to open it is not shown.
    }
}
