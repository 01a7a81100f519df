// The remote file browser window: a folder tree beside the contents of the
// current server folder, a path entry and toolbar above them and the "Log"
// and "Queue" pages below them. The application keeps at most one; closing
// it only hides it until the application exits.
//
// Listings and item operations go through the process's one listing store
// (gDataStore); transfers run in the window's own pool of at most 3 jobs and
// report back only through the window's thread events (id 26005).
#pragma once

#include "BrowserEditEnabling.h"
#include "BrowserHistory.h"
#include "BrowserQueue.h"
#include "BrowserTransferReporter.h"
#include "BrowserTransfers.h"
#include "FSSimulWorker.h"
#include "RecordList.h"
#include "SimulCallbackBase.h"

#include <Poco/Event.h>

#include <wx/arrstr.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class wxListCtrl;
class wxListEvent;
class wxMenu;
class wxMenuEvent;
class wxSplitterWindow;
class wxStatusBar;
class wxTextCtrl;
class wxAuiNotebookEx;

namespace Orvane {
namespace Sync {

class MyBrowserTreeItemData;

// How the browser shows dates and times when the engine gives no pattern.
const char* const DEFAULT_DATE_TIME_PATTERN = "%b %d, %Y %h:%M %A";

class CloudBrowser : public wxFrame, public SimulCallbackBase, public BrowserTransferReporter {
public:
    // Fixed ids of the window's controls and commands.
    enum {
        ID_INNER_SPLITTER = 10001,
        ID_TREE = 10002,
        ID_FILE_LIST = 10003,
        ID_MAIN_SPLITTER = 10004,
        ID_OUTER_PANEL = 10005,
        ID_UPPER_PANEL = 10006,
        ID_LOG = 10007,
        ID_PATH_ENTRY = 10009,
        ID_STATUS_BAR = 10010,
        ID_TOOLBAR = 10012,
        ID_REFRESH = 10013,
        ID_CREATE_FOLDER = 10014,
        ID_UPLOAD_FILE = 10015,
        ID_UPLOAD_FOLDER = 10016,
        ID_BACK = 10017,
        ID_FORWARD = 10018,
        ID_LOGS_AND_QUEUES = 10019,
        ID_CLEAR_QUEUE = 10020,
        ID_CLEAR_LOG = 10021,
        ID_CUT = 10022,
        ID_COPY = 10023,
        ID_PASTE = 10024,
        ID_DELETE = 10025,
        ID_RENAME = 10026,
        ID_CONTEXT_DELETE = 25002,
        ID_DOWNLOAD = 25003,
        ID_QUICK_EDIT = 25004,
        ID_LOCK = 25005,
        ID_UNLOCK = 25006,
        ID_DOWNLOAD_TO = 25007,
        ID_SHARE = 25008,
        ID_PROPERTIES = 25010,
        ID_WORKER_EVENT = 26005,
        ID_FIRST_FAVORITE = 27000
    };
    // Kinds of the worker event.
    enum { EVENT_RELOAD = 0, EVENT_LOG = 1, EVENT_QUEUE = 2 };

    // Builds the whole window, signs the listing store in, lists the top
    // level and reads the favourites; does not show the window.
    CloudBrowser();
    // Stops the transfers (abort, then waits for them) and the job pump.
    ~CloudBrowser() override;

    // Drops every listing the store holds, so that the next listing of each
    // folder asks the server. Called when the settings change.
    static void clearCache();

    // The transfer pool's way to start a job now. A job that cannot start
    // gets its failed row and a log line saying why before the pool learns
    // of it (and fails, to be replaced at a later tick).
    Poco::ActiveResult<ActiveThreadContext> startJob(const ActiveThreadContext& job) override;

    // ---- Transfers (jobs run on the shared thread pool) ----
    // The job body; never throws.
    ActiveThreadContext simulImpl(const ActiveThreadContext& job);
    bool getRemoteFileList(const ActiveThreadContext& job, BrowserTransfers::Listing& lists, const std::string& path);
    void downloadRemoteFiles(const BrowserTransfers::Listing& lists, const ActiveThreadContext& job);
    void processRemoteFolder(RecordPtr entry, const ActiveThreadContext& job);
    void processRemoteFile(RecordPtr entry, const ActiveThreadContext& job);
    bool uploadFolder(const ActiveThreadContext& job);
    void uploadOK(ActiveThreadContext& result);
    void uploadFailed(ActiveThreadContext& result);
    void downloadOK(ActiveThreadContext& result);
    void downloadFailed(ActiveThreadContext& result);

    // The reporter of the transfers: thread events to this window.
    void logLine(const std::string& text) override;
    void queueRow(const CBQueueData& row) override;
    void reload() override;
    std::string translate(const std::string& text) override;
    RecordList settings() override;
    bool exiting() override;

    // ---- Creating jobs, on the GUI thread ----
    // Posts the queue row of a new job.
    void addToQueue(ActiveThreadContext& job);
    // Files dropped on the file list; always true.
    bool OnDropFiles(const wxArrayString& files);
    void OnDragEnter();
    void OnDragLeave();
    // Test seam: the next job start fails with this reason ("" ends it).
    void refuseJobStarts(const std::string& why) { m_startRefusal = why; }
    // Jobs queued and not yet handed to a pool.
    int jobsWaiting() const { return m_jobsWaiting; }

    // ---- Log and queue: posting from any thread ----
    void postThreadEvent(int kind, const std::string& text);
    void postQueueThreadEvent(CBQueueData data);

    // ---- On the GUI thread ----
    void processQueueEvent(CBQueueData data);
    // One time-stamped line in the log page; printf-style, UTF-8. Texts from
    // the server go in as arguments, never as the format.
    void cbLogMessage(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // Lists a folder into the file list.
    void OnLoadList(const std::string& path, bool refresh);
    // Lists a folder into the tree below node.
    void UpdateMyControls(wxTreeItemId node, std::string& path, bool refresh);
    // Adds node's subfolders from a listing; with replace its children go first.
    void ReloadTree(wxTreeItemId node, RecordList& entries, RecordList& ownRecords, bool replace);
    // Looks for target from node downwards, listing unlisted levels, and
    // selects it.
    void Navigate(const std::string& target, wxTreeItemId& node);
    void addHistory(const std::string& path);

    // ---- State, read by the other parts of the window ----
    const std::string& currentPath() const { return m_currentPath; }
    const RecordList& currentRecords() const { return m_records; }
    const RecordList& currentOwnRecords() const { return m_ownRecords; }
    const BrowserHistory& history() const { return m_history; }
    const std::map<int, std::string>& favoriteTargets() const { return m_favoriteTargets; }
    wxMenu* favoritesMenu() const { return m_favoritesMenu; }
    wxTreeCtrl* folderTree() const { return m_tree; }
    wxListCtrl* fileList() const { return m_fileList; }
    wxListCtrl* queueList() const { return m_queueList; }
    wxTextCtrl* logControl() const { return m_log; }
    wxTextCtrl* pathEntry() const { return m_pathEntry; }
    wxStatusBar* statusBar() const { return m_statusBar; }
    // Whether the window's sign-in to the server succeeded; without it the
    // window has nothing to list.
    bool signedIn() const { return m_signedIn; }
    // How many times the job pump has run.
    int jobPumpTicks() const { return m_pumpTicks; }
    // The clipboard of cut and copy: full server paths and "cut", "copy"
    // or "".
    const std::vector<std::string>& clipboardItems() const { return m_clipboardItems; }
    const std::string& clipboardMode() const { return m_clipboardMode; }
    // The context menu while it is open, null otherwise.
    wxMenu* contextMenu() const { return m_contextMenu; }
    // Which Edit commands may act on the selection in the folder shown now;
    // all refused while no folder is shown.
    BrowserEditEnabling editEnabling() const;

private:
    void CreateControls();
    void Init();
    void InitFavorites();

    MyBrowserTreeItemData* nodeData(const wxTreeItemId& node) const;
    // The full server path of an item of the current folder.
    std::string itemPath(const std::string& name) const;
    std::string dateTimePattern() const;
    // Widens the Date Modified column (never below its opening 150 pixels)
    // so that its heading and the dates of the pattern show whole.
    void fitDateColumn();
    // Runs Navigate from the root with the history navigation flag set.
    void navigateFromRoot(const std::string& target);
    // The transfer pool: signed in now; a pool that could not sign in makes
    // every job it is handed fail with the reason.
    void makePool();
    // Queues a job: its row, then the store's pending list.
    void queueJob(ActiveThreadContext& job);
    // Queues a download of a row's record into localPath.
    bool queueDownload(const RecordPtr& record, const std::string& remotePath, const std::string& localPath);
    // Queues an upload of a local file or folder into the current folder.
    void queueUpload(const std::string& localPath, bool chunked);
    // A selected item not downloaded: a log line saying which and why
    // (problem), and a failed queue row; the item and its path escaped.
    void refuseDownload(const std::string& name, const std::string& remotePath, const std::string& problem);
    // The records of the selected rows, in list order.
    std::vector<RecordPtr> selectedRecords() const;

    // ---- Item operations ----
    void OnRightClick(wxListEvent& event);
    void OnMenuOpen(wxMenuEvent& event);
    void OnMenuClose(wxMenuEvent& event);
    void OnRenameItem(wxCommandEvent& event);
    void OnCreateFolder(wxCommandEvent& event);
    void OnDeleteItem(wxCommandEvent& event);
    void OnCut(wxCommandEvent& event);
    void OnCopy(wxCommandEvent& event);
    void OnPaste(wxCommandEvent& event);
    void OnLock(wxCommandEvent& event);
    void OnUnlock(wxCommandEvent& event);
    void OnShare(wxCommandEvent& event);
    void OnCVProperties(wxCommandEvent& event);
    void OnQuickEdit(wxCommandEvent& event);
    // Cut and copy: the selected rows' paths become the clipboard.
    void takeSelection(bool cut);
    // Lock or unlock of each selected row.
    void lockSelection(bool lock);

    void OnTimer(wxTimerEvent& event);
    void OnDownload(wxCommandEvent& event);
    void OnDownloadTo(wxCommandEvent& event);
    void OnUploadFile(wxCommandEvent& event);
    void OnUploadFolder(wxCommandEvent& event);
    void OnBeginDrag(wxListEvent& event);
    void OnTreeExpanding(wxTreeEvent& event);
    void OnTreeSelChanged(wxTreeEvent& event);
    void OnListActivated(wxListEvent& event);
    void OnHideMessageLog(wxCommandEvent& event);
    void OnQueueClear(wxCommandEvent& event);
    void OnLogClear(wxCommandEvent& event);
    void OnRefresh(wxCommandEvent& event);
    void OnBackHistory(wxCommandEvent& event);
    void OnForwardHistory(wxCommandEvent& event);
    void OnPathEnter(wxCommandEvent& event);
    void OnFavoriteClicked(wxCommandEvent& event);
    void OnWorkerEvent(wxThreadEvent& event);
    void OnCloseBrowser(wxCloseEvent& event);

    wxTreeCtrl* m_tree = nullptr;
    wxListCtrl* m_fileList = nullptr;
    wxListCtrl* m_queueList = nullptr;
    wxAuiNotebookEx* m_notebook = nullptr;
    wxTextCtrl* m_log = nullptr;
    wxTextCtrl* m_pathEntry = nullptr;
    wxStatusBar* m_statusBar = nullptr;
    wxSplitterWindow* m_mainSplitter = nullptr;
    wxWindow* m_upperPanel = nullptr;
    wxMenu* m_favoritesMenu = nullptr;
    std::map<int, std::string> m_favoriteTargets;

    RecordList m_records;
    RecordList m_ownRecords;
    std::string m_currentPath;
    // The local folder the upload choosers last took something from; they
    // open there, or in the home folder before the first upload.
    std::string m_lastUploadFolder;
    BrowserHistory m_history;
    bool m_historyNavigation = false;

    std::vector<std::string> m_clipboardItems;
    std::string m_clipboardMode;
    wxMenu* m_contextMenu = nullptr;

    bool m_signedIn = false;
    std::unique_ptr<FSSimulWorker> m_pool;
    // Why the current pool cannot run jobs ("" when it signed in).
    std::string m_poolError;
    // Pools replaced while jobs of theirs still ran; dropped once idle.
    std::vector<std::unique_ptr<FSSimulWorker>> m_retiredPools;
    std::string m_startRefusal;
    int m_jobsWaiting = 0;
    wxTimer m_timer;
    int m_pumpTicks = 0;
    // Manual reset: one signal stops every abortable transfer.
    Poco::Event m_abort;
    BrowserTransfers m_transfers;

    wxDECLARE_DYNAMIC_CLASS(CloudBrowser);
    wxDECLARE_EVENT_TABLE();
};

} // namespace Sync
} // namespace Orvane
