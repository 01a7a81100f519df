// The browser window's transfer jobs on the GUI thread: the commands that
// create them (Download, Download to Sync Folder, Upload File, Upload
// Folder, dropped files), their queue rows, the 500 ms pump that hands them
// to the transfer pool, the pool itself and the reporter through which the
// running jobs talk to the window.
#include "BrowserHost.h"
#include "BrowserPathTranslate.h"
#include "BrowserStore.h"
#include "CloudBrowser.h"
#include "DialogPlacement.h"
#include "DesktopLogs.h"
#include "OfflineTransferRules.h"
#include "UtilEscape.h"
#include "WxSyncApp.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include <wx/colour.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <exception>

namespace Orvane {
namespace Sync {

namespace {

// How many jobs of a pool may run at once.
const int POOL_SIZE = 3;

} // namespace

// ---- The pool and the pump ----

void CloudBrowser::makePool() {
    DesktopEngine* engine = browserHost().engine();
    RecordList settings = engine != nullptr ? engine->getSettings() : RecordList();
    m_pool.reset(new FSSimulWorker(this, POOL_SIZE, settings));
    m_poolError.clear();
    bool signedIn = false;
    std::shared_ptr<Cirvault::CVConnector> connection = initializeConnectionToServer(settings, signedIn, true);
    if (signedIn) {
        m_pool->init(connection);
        return;
    }
    const std::string reason = connection ? connection->getLastError() : std::string("no account is set up");
    m_poolError = "the transfer could not sign in" + (reason.empty() ? std::string() : ": " + reason);
    browserLog().error("BROWSER: Transfer pool: " + m_poolError);
    // With a connection the pool gets its slots, so that the next job is
    // handed over and fails with the reason instead of waiting for ever.
    if (connection)
        m_pool->init(connection);
}

void CloudBrowser::OnTimer(wxTimerEvent&) {
    ++m_pumpTicks;
    if (browserHost().exiting())
        return;
    // Pools replaced earlier go once their last job has ended.
    for (auto it = m_retiredPools.begin(); it != m_retiredPools.end();) {
        (*it)->available();
        if ((*it)->runningJobs() == 0)
            it = m_retiredPools.erase(it);
        else
            ++it;
    }
    // A failed pool, or one that could not sign in, is replaced when a job
    // waits for it; the old one is kept until its jobs have ended.
    if (m_jobsWaiting > 0 && m_pool) {
        m_pool->available();
        if (m_pool->hasFailed() || (!m_poolError.empty() && m_pool->freeSlots() == 0)) {
            if (m_pool->runningJobs() > 0)
                m_retiredPools.push_back(std::move(m_pool));
            makePool();
        }
    }
    gDataStore().tickTimer(m_pool.get());
    m_timer.StartOnce(500);
}

Poco::ActiveResult<ActiveThreadContext> CloudBrowser::startJob(const ActiveThreadContext& job) {
    std::string why;
    try {
        if (!m_startRefusal.empty())
            throw Poco::IllegalStateException(m_startRefusal);
        if (!m_poolError.empty())
            throw Poco::IllegalStateException(m_poolError);
        Poco::ActiveResult<ActiveThreadContext> result = startSimulJob(this, &CloudBrowser::simulImpl, job);
        --m_jobsWaiting;
        return result;
    } catch (const Poco::Exception& e) {
        why = e.displayText();
    } catch (const std::exception& e) {
        why = e.what();
    }
    --m_jobsWaiting;
    // The pool marks itself failed and the store drops the job: its row must
    // not stay at "Starting".
    ActiveThreadContext failed(job);
    failed.success = true;
    failed.error = "The transfer could not start: " + why;
    browserLog().error("BROWSER: " + failed.error + " (" + job.remotePath + ")");
    if (job.event == ACTIVE_UPLOAD)
        uploadFailed(failed);
    else
        downloadFailed(failed);
    logLine(failed.error + " (" + job.remotePath + ")");
    throw Poco::IllegalStateException(why);
}

// ---- Queueing ----

void CloudBrowser::addToQueue(ActiveThreadContext& job) {
    postQueueThreadEvent(jobQueueRow(job, job.event == ACTIVE_UPLOAD ? "Starting Upload" : "Starting Download", 0));
}

void CloudBrowser::queueJob(ActiveThreadContext& job) {
    addToQueue(job);
    gDataStore().addJob(job);
    ++m_jobsWaiting;
}

std::vector<RecordPtr> CloudBrowser::selectedRecords() const {
    std::vector<RecordPtr> out;
    long row = -1;
    while ((row = m_fileList->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1) {
        const long index = static_cast<long>(m_fileList->GetItemData(row));
        if (index >= 0 && index < static_cast<long>(m_records.size()) && m_records[static_cast<std::size_t>(index)])
            out.push_back(m_records[static_cast<std::size_t>(index)]);
    }
    return out;
}

bool CloudBrowser::queueDownload(const RecordPtr& record, const std::string& remotePath, const std::string& localPath) {
    ActiveThreadContext job;
    job.event = ACTIVE_DOWNLOAD;
    job.remotePath = remotePath;
    job.localPath = localPath;
    job.chunked = true;
    job.fileName = record->get("name");
    job.downloadPath = localPath + BROWSER_PART_SUFFIX;
    job.isFolder = record->get("type") == "dir";
    // The server's time, for the downloaded file.
    job.offlineEntry.modified = listedTime(*record);
    queueJob(job);
    return true;
}

void CloudBrowser::refuseDownload(const std::string& name, const std::string& remotePath, const std::string& problem) {
    const std::string shownPath = Orvane::Util::escapeControls(remotePath);
    cbLogMessage("Refused download of \"%s\": %s", shownPath.c_str(), problem.c_str());
    postQueueThreadEvent(CBQueueData{0, Orvane::Util::escapeControls(name), shownPath, "Failed Download"});
}

void CloudBrowser::queueUpload(const std::string& localPath, bool chunked) {
    ActiveThreadContext job;
    job.event = ACTIVE_UPLOAD;
    job.remotePath = m_currentPath;
    job.localPath = localPath;
    job.chunked = chunked;
    queueJob(job);
}

// ---- Commands ----

namespace {

// Where an upload chooser opens: the folder of the last upload, else the
// user's home folder (never the working folder, the program's own).
wxString uploadStartFolder(const std::string& lastUsed) {
    if (!lastUsed.empty() && wxDirExists(wxString::FromUTF8(lastUsed)))
        return wxString::FromUTF8(lastUsed);
    return wxGetHomeDir();
}

} // namespace

void CloudBrowser::OnDownload(wxCommandEvent&) {
    wxDirDialog chooser(this, tr("Choose Folder to Save to"), "", wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    keepOnScreenWhenShown(&chooser);
    if (chooser.ShowModal() != wxID_OK || chooser.GetPath().empty())
        return;
    const std::string target = chooser.GetPath().utf8_string();
    for (const RecordPtr& record : selectedRecords()) {
        const std::string name = record->get("name");
        const std::string remotePath = joinRemotePath(m_currentPath, name);
        // Only the item's own name becomes a local name here; an item the
        // rules refuse is left out alone.
        const std::string problem = itemNameProblem(name);
        if (!problem.empty()) {
            refuseDownload(name, remotePath, problem);
            continue;
        }
        cbLogMessage("Download %s", name.c_str());
        queueDownload(record, remotePath, target + "/" + name);
    }
}

void CloudBrowser::OnDownloadTo(wxCommandEvent&) {
    DesktopEngine* engine = browserHost().engine();
    if (engine == nullptr)
        return;
    const SyncFolderNames names = syncFolderNamesOf(*engine);
    for (const RecordPtr& record : selectedRecords()) {
        const std::string name = record->get("name");
        const std::string remotePath = joinRemotePath(m_currentPath, name);
        const std::string problem = itemNameProblem(name);
        if (!problem.empty()) {
            refuseDownload(name, remotePath, problem);
            continue;
        }
        cbLogMessage("Download %s", name.c_str());
        // A path the mapping leaves out would make the sync folder itself
        // the target.
        const std::string relative = syncFolderRelativePath(remotePath, names);
        if (relative.empty()) {
            cbLogMessage("Refused download of %s: it has no place in the sync folder", remotePath.c_str());
            continue;
        }
        // Every folder on the way becomes a local folder of the sync folder.
        const std::string folderProblem = pathNamesProblem(relative);
        if (!folderProblem.empty()) {
            refuseDownload(name, remotePath, folderProblem);
            continue;
        }
        const std::string localFolder = UTranslateToLocalFromRemote(m_currentPath, names);
        const std::string localPath = UTranslateToLocalFromRemote(remotePath, names);
        const int answer = wxMessageBox(
            tr("Are you sure you want to download the selected item(s) and overwrite the local items in the sync "
               "folder at ") +
                wxString::FromUTF8(localPath),
            tr("Confirm?"), wxYES_NO | wxICON_QUESTION);
        if (answer != wxYES)
            continue;
        bool present = false;
        try {
            Poco::File folder(localFolder);
            if (!folder.exists())
                folder.createDirectories();
            present = folder.exists() && folder.isDirectory();
        } catch (...) {
            present = false;
        }
        if (!present) {
            cbLogMessage("Failed to create sync directory : %s", localFolder.c_str());
            return;
        }
        queueDownload(record, remotePath, localPath);
    }
}

void CloudBrowser::OnUploadFile(wxCommandEvent&) {
    wxFileDialog chooser(this, tr("Choose File to Upload"), uploadStartFolder(m_lastUploadFolder), "",
                         wxFileSelectorDefaultWildcardStr, wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
    keepOnScreenWhenShown(&chooser);
    if (chooser.ShowModal() != wxID_OK)
        return;
    m_lastUploadFolder = chooser.GetDirectory().utf8_string();
    wxArrayString paths;
    chooser.GetPaths(paths);
    for (const wxString& chosen : paths) {
        try {
            const std::string localPath = chosenLocalPath(chosen.utf8_string());
            cbLogMessage("Upload: %s to %s", localPath.c_str(), m_currentPath.c_str());
            Poco::File file(localPath);
            if (!file.exists())
                continue;
            queueUpload(localPath, static_cast<long>(file.getSize()) > CHUNKED_UPLOAD_SIZE);
        } catch (...) {
            cbLogMessage("Unknown Exception for Uploading file: %s", chosen.utf8_string().c_str());
        }
    }
}

void CloudBrowser::OnUploadFolder(wxCommandEvent&) {
    wxDirDialog chooser(this, tr("Choose Folder to Upload"), uploadStartFolder(m_lastUploadFolder),
                        wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    keepOnScreenWhenShown(&chooser);
    if (chooser.ShowModal() != wxID_OK || chooser.GetPath().empty())
        return;
    m_lastUploadFolder = wxFileName(chooser.GetPath()).GetPath().utf8_string();
    const std::string folder = chosenLocalPath(chooser.GetPath().utf8_string());
    cbLogMessage("Uploading Folder %s", folder.c_str());
    queueUpload(folder, true);
}

// ---- Drag and drop ----

void CloudBrowser::OnDragEnter() {
    const char* colour = "Light Grey";
    if (m_currentPath.empty()) {
        colour = "SALMON";
    } else if (!m_ownRecords.empty() && m_ownRecords[0]) {
        const RecordPtr& own = m_ownRecords[0];
        if (own->get("isroot") == "1" || own->get("canupload") == "0")
            colour = "SALMON";
    }
    m_fileList->SetBackgroundColour(wxColour(wxGetTranslation(colour)));
    m_fileList->Refresh();
}

void CloudBrowser::OnDragLeave() {
    m_fileList->SetBackgroundColour(wxColour(wxGetTranslation("White")));
    m_fileList->Refresh();
}

bool CloudBrowser::OnDropFiles(const wxArrayString& files) {
    OnDragLeave();
    cbLogMessage("Handle Drag and Drop for %s items ", std::to_string(files.size()).c_str());
    for (const wxString& dropped : files) {
        const std::string localPath(dropped.fn_str());
        try {
            cbLogMessage("Upload: %s to %s", localPath.c_str(), m_currentPath.c_str());
            Poco::File item(localPath);
            if (!item.exists())
                continue;
            queueUpload(localPath, static_cast<long>(item.getSize()) > CHUNKED_UPLOAD_SIZE);
        } catch (...) {
            cbLogMessage("Exception when uploading file %s", localPath.c_str());
        }
    }
    return true;
}

void CloudBrowser::OnBeginDrag(wxListEvent&) {}

// ---- Reporter of the running jobs ----

void CloudBrowser::logLine(const std::string& text) {
    if (!browserHost().exiting())
        postThreadEvent(EVENT_LOG, text);
}

void CloudBrowser::queueRow(const CBQueueData& row) {
    if (!browserHost().exiting())
        postQueueThreadEvent(row);
}

void CloudBrowser::reload() {
    if (!browserHost().exiting())
        postThreadEvent(EVENT_RELOAD, std::string());
}

std::string CloudBrowser::translate(const std::string& text) { return tr(text).utf8_string(); }

RecordList CloudBrowser::settings() {
    DesktopEngine* engine = browserHost().engine();
    return engine != nullptr ? engine->getSettings() : RecordList();
}

bool CloudBrowser::exiting() { return browserHost().exiting(); }

} // namespace Sync
} // namespace Orvane
