// The browser window: construction, layout, start-up with the sign-in, the
// favourites menu, the job pump, closing and destruction.
#include "CloudBrowser.h"

#include "BrowserHost.h"
#include "BrowserPicture.h"
#include "BrowserStore.h"
#include "DNDFile.h"
#include "DesktopLogs.h"
#include "MyBrowserTreeItemData.h"
#include "SignInMessages.h"
#include "WxSyncApp.h"
#include "wxAuiNotebookEx.h"

#include <Poco/Logger.h>

#include <memory>

#include <wx/artprov.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

namespace Orvane {
namespace Sync {

wxIMPLEMENT_DYNAMIC_CLASS(CloudBrowser, wxFrame);

// Delete has one id in the context menu and another in the Edit menu, and both lead to
// OnDeleteItem. The favourites are not listed here because their ids are handed out at run time:
// InitFavorites binds them.
wxBEGIN_EVENT_TABLE(CloudBrowser, wxFrame)
    EVT_TIMER(wxID_ANY, CloudBrowser::OnTimer)
    EVT_TREE_ITEM_EXPANDING(CloudBrowser::ID_TREE, CloudBrowser::OnTreeExpanding)
    EVT_TREE_SEL_CHANGED(CloudBrowser::ID_TREE, CloudBrowser::OnTreeSelChanged)
    EVT_LIST_ITEM_ACTIVATED(CloudBrowser::ID_FILE_LIST, CloudBrowser::OnListActivated)
    EVT_LIST_ITEM_RIGHT_CLICK(CloudBrowser::ID_FILE_LIST, CloudBrowser::OnRightClick)
    EVT_MENU(CloudBrowser::ID_CONTEXT_DELETE, CloudBrowser::OnDeleteItem)
    EVT_MENU(CloudBrowser::ID_QUICK_EDIT, CloudBrowser::OnQuickEdit)
    EVT_MENU(CloudBrowser::ID_LOCK, CloudBrowser::OnLock)
    EVT_MENU(CloudBrowser::ID_UNLOCK, CloudBrowser::OnUnlock)
    EVT_MENU(CloudBrowser::ID_SHARE, CloudBrowser::OnShare)
    EVT_MENU(CloudBrowser::ID_PROPERTIES, CloudBrowser::OnCVProperties)
    EVT_MENU_OPEN(CloudBrowser::OnMenuOpen)
    EVT_MENU_CLOSE(CloudBrowser::OnMenuClose)
    EVT_MENU(CloudBrowser::ID_CUT, CloudBrowser::OnCut)
    EVT_MENU(CloudBrowser::ID_COPY, CloudBrowser::OnCopy)
    EVT_MENU(CloudBrowser::ID_PASTE, CloudBrowser::OnPaste)
    EVT_MENU(CloudBrowser::ID_DELETE, CloudBrowser::OnDeleteItem)
    EVT_MENU(CloudBrowser::ID_RENAME, CloudBrowser::OnRenameItem)
    EVT_MENU(CloudBrowser::ID_CREATE_FOLDER, CloudBrowser::OnCreateFolder)
    EVT_MENU(CloudBrowser::ID_LOGS_AND_QUEUES, CloudBrowser::OnHideMessageLog)
    EVT_MENU(CloudBrowser::ID_CLEAR_QUEUE, CloudBrowser::OnQueueClear)
    EVT_MENU(CloudBrowser::ID_CLEAR_LOG, CloudBrowser::OnLogClear)
    EVT_MENU(CloudBrowser::ID_REFRESH, CloudBrowser::OnRefresh)
    EVT_MENU(CloudBrowser::ID_BACK, CloudBrowser::OnBackHistory)
    EVT_MENU(CloudBrowser::ID_FORWARD, CloudBrowser::OnForwardHistory)
    EVT_TEXT_ENTER(CloudBrowser::ID_PATH_ENTRY, CloudBrowser::OnPathEnter)
    EVT_THREAD(CloudBrowser::ID_WORKER_EVENT, CloudBrowser::OnWorkerEvent)
    EVT_MENU(CloudBrowser::ID_DOWNLOAD, CloudBrowser::OnDownload)
    EVT_MENU(CloudBrowser::ID_DOWNLOAD_TO, CloudBrowser::OnDownloadTo)
    EVT_MENU(CloudBrowser::ID_UPLOAD_FILE, CloudBrowser::OnUploadFile)
    EVT_MENU(CloudBrowser::ID_UPLOAD_FOLDER, CloudBrowser::OnUploadFolder)
    EVT_LIST_BEGIN_DRAG(CloudBrowser::ID_FILE_LIST, CloudBrowser::OnBeginDrag)
    EVT_CLOSE(CloudBrowser::OnCloseBrowser)
wxEND_EVENT_TABLE()

CloudBrowser::CloudBrowser()
    : wxFrame(nullptr, wxID_ANY, tr("File Browser"), wxDefaultPosition, wxSize(800, 600), wxDEFAULT_FRAME_STYLE),
      m_timer(this), m_abort(Poco::Event::EVENT_MANUALRESET), m_transfers(*this, m_abort) {
    // Comes first because the rest of the constructor, Init and InitFavorites all work on the
    // controls made here.
    CreateControls();
    // The toolbar's tools and path entry need more than 800 pixels: the
    // window is made wide enough to show them all.
    if (wxWindow* toolbar = FindWindow(ID_TOOLBAR)) {
        const int needed = toolbar->GetBestSize().GetWidth();
        SetMinClientSize(wxSize(needed, -1));
        // A toolbar that needs 1000 pixels widens a narrower client area to 1000 and leaves its
        // height alone; the -1 above likewise sets no minimum height.
        if (GetClientSize().GetWidth() < needed)
            SetClientSize(needed, GetClientSize().GetHeight());
    }
    Centre(wxBOTH);
    if (wxFileName::FileExists("syncindicator.png")) {
        wxLogNull quiet;
        wxImage icon("syncindicator.png", wxBITMAP_TYPE_PNG);
        if (icon.IsOk()) {
            wxIcon frameIcon;
            frameIcon.CopyFromBitmap(wxBitmap(icon));
            SetIcon(frameIcon);
        }
    }
    if (auto* splitter = dynamic_cast<wxSplitterWindow*>(FindWindow(ID_MAIN_SPLITTER)))
        splitter->SetSashPosition(700);
    if (auto* splitter = dynamic_cast<wxSplitterWindow*>(FindWindow(ID_INNER_SPLITTER))) {
        splitter->SetSashPosition(200);
        // The splitter is narrower than 200 until the window is laid out,
        // which moves the sash to its edge: set it again at the first size
        // that holds it.
        auto placed = std::make_shared<bool>(false);
        // The flag is shared by pointer because the handler object outlives this constructor. Skip
        // lets the splitter do its own size handling, without which its panes would not follow the
        // window.
        splitter->Bind(wxEVT_SIZE, [splitter, placed](wxSizeEvent& event) {
            event.Skip();
            // A width of 200 still does nothing, while 201 places the sash and sets the flag, so
            // later resizes leave a sash moved by the user where it is.
            if (!*placed && event.GetSize().GetWidth() > 200 && splitter->IsSplit()) {
                *placed = true;
                // Put off until the current size event is done, so that the splitter's own
                // handling of that event cannot move the sash afterwards.
                splitter->CallAfter([splitter] { splitter->SetSashPosition(200); });
            }
        });
    }
    // Init signs in to the store from which InitFavorites then reads, so the two cannot change
    // places.
    Init();
    InitFavorites();
}

CloudBrowser::~CloudBrowser() {
    // Set before the waits below, so that transfers, which were handed this event, can stop early.
    // It is a manual-reset event: once set it stays set for whoever looks at it, however late.
    m_abort.set();
    m_timer.Stop();
    // Jobs use this window until they end: wait for every pool's.
    if (m_pool)
        m_pool->waitForAllJobs();
    for (auto& pool : m_retiredPools)
        pool->waitForAllJobs();
    // Destroys the pools while the window's other members still exist, rather than leaving it to
    // the order in which the members are declared.
    m_pool.reset();
    m_retiredPools.clear();
    // The last browser window of an exiting application leaves nothing that
    // uses the store.
    if (browserHost().exiting())
        releaseBrowserDataStore();
}

// Builds the window from the outside in: the frame's sizer holds the outer panel and the status
// bar, the panel holds the toolbar above the main splitter, and that splitter holds the tree and
// file list above the notebook. Parent windows delete their children, so nothing created here is
// deleted by hand. It is meant to run once per window; Init empties and refills the controls
// without making new ones.
void CloudBrowser::CreateControls() {
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(frameSizer);
    auto* outer = new wxPanel(this, ID_OUTER_PANEL, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    outer->SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    frameSizer->Add(outer, 1, wxEXPAND | wxALL, 0);
    auto* outerSizer = new wxBoxSizer(wxVERTICAL);
    outer->SetSizer(outerSizer);

    // Toolbar, a child of the panel, with the path entry between the
    // history buttons and the others.
    auto* toolbar = new wxToolBar(outer, ID_TOOLBAR, wxDefaultPosition, wxDefaultSize,
                                  wxTB_HORIZONTAL | wxTB_FLAT | wxTB_DOCKABLE);
    // A child of the toolbar from the start, but it gets its place only through AddControl below.
    // Without wxTE_PROCESS_ENTER the Enter key would send no EVT_TEXT_ENTER, and OnPathEnter would
    // not run.
    m_pathEntry = new wxTextCtrl(toolbar, ID_PATH_ENTRY, wxEmptyString, wxDefaultPosition, wxSize(600, -1),
                                 wxTE_PROCESS_ENTER);
    // The tools show only their pictures; their names are the tools'
    // accessible names, and the short help their tooltips.
    toolbar->AddTool(ID_BACK, tr("Back"), loadBrowserPicture("./cbbackward.png", "go-previous-symbolic"), tr("Back"));
    toolbar->AddTool(ID_FORWARD, tr("Forward"), loadBrowserPicture("./cbforward.png", "go-next-symbolic"),
                     tr("Forward"));
    toolbar->AddControl(m_pathEntry);
    toolbar->AddTool(ID_REFRESH, tr("Refresh"), loadBrowserPicture("./cbrefresh.png", "view-refresh-symbolic"),
                     tr("Refresh"));
    toolbar->AddTool(ID_CREATE_FOLDER, tr("Create New Folder"),
                     loadBrowserPicture("./cbcreatefolder.png", "folder-new-symbolic"), tr("Create New Folder"));
    toolbar->AddTool(ID_UPLOAD_FILE, tr("Upload File"), loadBrowserPicture("./cbuploadfile.png", "document-send-symbolic"),
                     tr("Upload File"));
    toolbar->AddTool(ID_UPLOAD_FOLDER, tr("Upload Folder"),
                     loadBrowserPicture("./cbuploadfolder.png", "folder-open"), tr("Upload Folder"));
    // Has to follow the last tool added: it lays the tools out, and the constructor later takes
    // the toolbar's best width from the result.
    toolbar->Realize();
    outerSizer->Add(toolbar, 0, wxEXPAND);

    auto* splitterRow = new wxBoxSizer(wxHORIZONTAL);
    outerSizer->Add(splitterRow, 1, wxEXPAND);
    m_mainSplitter = new wxSplitterWindow(outer, ID_MAIN_SPLITTER, wxDefaultPosition, wxDefaultSize, wxSP_3DSASH);
    m_mainSplitter->SetMinimumPaneSize(0);
    splitterRow->Add(m_mainSplitter, 1, wxEXPAND);

    // Upper panel: the tree beside the file list.
    auto* upper = new wxPanel(m_mainSplitter, ID_UPPER_PANEL, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    upper->SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    m_upperPanel = upper;
    auto* upperSizer = new wxBoxSizer(wxVERTICAL);
    upper->SetSizer(upperSizer);
    auto* inner = new wxSplitterWindow(upper, ID_INNER_SPLITTER, wxDefaultPosition, wxSize(100, 100), wxSP_3DSASH);
    // A minimum of 0 lets the user drag a pane shut, which ends the split; the constructor's size
    // handler therefore asks IsSplit before it moves the sash.
    inner->SetMinimumPaneSize(0);
    upperSizer->Add(inner, 1, wxEXPAND);

    m_tree = new wxTreeCtrl(inner, ID_TREE, wxDefaultPosition, wxSize(100, 300),
                            wxTR_SINGLE | wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_HIDE_ROOT);
    // The order of adding gives the image numbers: 0 is the closed folder, which the root uses,
    // and 1 the open one. AssignImageList hands the list to the tree, which deletes it.
    auto* treeImages = new wxImageList(16, 16, true);
    treeImages->Add(loadBrowserPicture("./cbfolder.png", "folder"));
    treeImages->Add(loadBrowserPicture("./cbfolder_open.png", "folder-open"));
    m_tree->AssignImageList(treeImages);
    // The root is hidden by wxTR_HIDE_ROOT and serves only as the parent of the top level. The
    // tree owns the item data and deletes it together with the item.
    m_tree->AddRoot("Root", 0, 0, new MyBrowserTreeItemData("/", false, false));

    m_fileList = new wxListCtrl(inner, ID_FILE_LIST, wxDefaultPosition, wxSize(100, 300), wxLC_REPORT);
    // A row picks its picture by position here: folder 0, file 1, document 2, presentation 3, PDF
    // 4, spreadsheet 5, picture 6, private 7, public 8. A picture inserted in the middle would
    // shift the numbers after it, so new ones belong at the end.
    auto* listImages = new wxImageList(16, 16, true);
    listImages->Add(loadBrowserPicture("./cbfolder.png", "folder"));
    listImages->Add(loadBrowserPicture("./cbfile.png", "text-x-generic"));
    listImages->Add(loadBrowserPicture("./cbdoc.png", "x-office-document"));
    listImages->Add(loadBrowserPicture("./cbppt.png", "x-office-presentation"));
    listImages->Add(loadBrowserPicture("./cbpdf.png", "text-x-preview"));
    listImages->Add(loadBrowserPicture("./cbxls.png", "x-office-spreadsheet"));
    listImages->Add(loadBrowserPicture("./cbpic.png", "image-x-generic"));
    listImages->Add(loadBrowserPicture("./cbprivate.png", "system-lock-screen-symbolic"));
    listImages->Add(loadBrowserPicture("./cbpublic.png", "emblem-shared"));
    m_fileList->AssignImageList(listImages, wxIMAGE_LIST_SMALL);
    m_fileList->InsertColumn(0, tr("Name"), wxLIST_FORMAT_LEFT, 260);
    m_fileList->InsertColumn(1, tr("Status"), wxLIST_FORMAT_LEFT, 50);
    m_fileList->InsertColumn(2, tr("Date Modified"), wxLIST_FORMAT_LEFT, 150);
    m_fileList->InsertColumn(3, tr("Size"), wxLIST_FORMAT_RIGHT, 100);
    fitDateColumn();
    // The list takes ownership of the drop target; the target keeps a pointer to this window, its
    // parent.
    m_fileList->SetDropTarget(new DNDFile(this));
    inner->SplitVertically(m_tree, m_fileList, 200);

    // Lower pane: "Log" and "Queue" pages; no close buttons, no moving.
    m_notebook = new wxAuiNotebookEx(m_mainSplitter, wxID_ANY, wxDefaultPosition, wxSize(-1, 100),
                                     wxAUI_NB_BOTTOM | wxNO_BORDER);
    auto* logPage = new wxPanel(m_notebook, ID_OUTER_PANEL, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    logPage->SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    auto* logSizer = new wxBoxSizer(wxHORIZONTAL);
    logPage->SetSizer(logSizer);
    m_log = new wxTextCtrl(logPage, ID_LOG, wxEmptyString, wxDefaultPosition, wxSize(-1, 100),
                           wxTE_MULTILINE | wxTE_READONLY);
    logSizer->Add(m_log, 1, wxEXPAND | wxALL, 0);
    m_notebook->AddPage(logPage, _("Log"), false);

    auto* queuePage = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    queuePage->SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    auto* queueSizer = new wxBoxSizer(wxHORIZONTAL);
    queuePage->SetSizer(queueSizer);
    // Having wxID_ANY instead of ID_FILE_LIST keeps this list's activations, right clicks and
    // drags away from the file list's handlers in the event table.
    m_queueList = new wxListCtrl(queuePage, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    m_queueList->InsertColumn(0, tr("Status"), wxLIST_FORMAT_LEFT, 150);
    m_queueList->InsertColumn(1, tr("Name"), wxLIST_FORMAT_LEFT, 260);
    m_queueList->InsertColumn(2, tr("Full Path"), wxLIST_FORMAT_LEFT, 300);
    queueSizer->Add(m_queueList, 1, wxEXPAND | wxALL, 0);
    m_notebook->AddPage(queuePage, _("Queue"), false);

    m_mainSplitter->SplitHorizontally(upper, m_notebook, 500);
    m_notebook->RemoveExtraBorders();
    // Gives the whole of a height change to the upper pane: a window made 100 pixels taller adds
    // 100 to the tree and file list, and the notebook keeps its height.
    m_mainSplitter->SetSashGravity(1.0);

    // Status bar: the frame's last sizer item, not the frame's own bar.
    m_statusBar = new wxStatusBar(this, ID_STATUS_BAR, wxSTB_SIZEGRIP | wxNO_BORDER);
    // As the frame does not know this bar as its own, texts must be set through m_statusBar; the
    // frame's SetStatusText would not reach it.
    m_statusBar->SetFieldsCount(2);
    frameSizer->Add(m_statusBar, 0, wxEXPAND);

    // Menus; accelerators joined to the translated labels.
    auto* view = new wxMenu;
    // wxWidgets reads what follows the tab as the shortcut. It is kept out of tr() so that a
    // translation cannot change the key.
    view->Append(ID_REFRESH, tr("&Refresh") + "\tF5");
    view->AppendSeparator();
    view->AppendCheckItem(ID_LOGS_AND_QUEUES, tr("Logs and Queues"))->Check(true);
    view->Append(ID_CLEAR_QUEUE, tr("Clear Queue"));
    view->Append(ID_CLEAR_LOG, tr("Clear Log"));
    auto* edit = new wxMenu;
    edit->Append(ID_COPY, tr("Copy") + "\tCtrl-C", tr("Copy the selected items to the clipboard"));
    edit->Append(ID_CUT, tr("Cut") + "\tCtrl-X", tr("Move the selected items to the clipboard"));
    edit->Append(ID_PASTE, tr("Paste") + "\tCtrl-V", tr("Paste the contents of the clipboard in the current location"));
    edit->AppendSeparator();
    edit->Append(ID_DELETE, tr("Delete") + "\tDELETE", tr("Delete the selected item"));
    edit->Append(ID_RENAME, tr("Rename") + "\tF2", tr("Rename the selected item"));
    // Left empty here and kept in a member because InitFavorites fills it after the sign-in. The
    // menu bar owns its menus, and the frame owns the bar.
    m_favoritesMenu = new wxMenu;
    auto* bar = new wxMenuBar;
    bar->Append(view, tr("View"));
    bar->Append(edit, tr("Edit"));
    bar->Append(m_favoritesMenu, tr("Favorites"));
    SetMenuBar(bar);
}

// Empties the window, signs in with the engine's settings and lists the top level. Everything is
// cleared before the sign-in, so a failure leaves an empty window and m_signedIn false rather than
// remains of an earlier listing. The timer is started in both cases.
void CloudBrowser::Init() {
    m_fileList->DeleteAllItems();
    m_tree->DeleteAllItems();
    // DeleteAllItems removed the root and its data too, so a new one is needed before GetRootItem
    // is called below.
    m_tree->AddRoot(_("Root"), 0, 0, new MyBrowserTreeItemData("/", false, false));
    m_queueList->DeleteAllItems();
    m_log->Clear();

    m_records.clear();
    m_ownRecords.clear();
    m_currentPath.clear();
    m_history.clear();
    m_historyNavigation = false;
    m_clipboardItems.clear();
    m_clipboardMode.clear();

    DesktopEngine* engine = browserHost().engine();
    // Without an engine the sign-in is still tried, with empty settings, and its failure is
    // reported like any other.
    RecordList settings = engine != nullptr ? engine->getSettings() : RecordList();

    makePool();

    FSBrowserDataStore& store = gDataStore();
    // Only 1 counts as signed in. Of the other results, -2 and -3 are treated as a refused login
    // and the rest as a server that cannot be reached.
    const int signIn = store.init(settings);
    m_signedIn = signIn == 1;
    if (m_signedIn) {
        wxTreeItemId root = m_tree->GetRootItem();
        std::string topLevel;
        UpdateMyControls(root, topLevel, true);
        // The top level is now below the root: a navigation from the root
        // must not add it a second time.
        if (MyBrowserTreeItemData* data = nodeData(root))
            data->m_childrenListed = true;
    } else {
        // A server that cannot be reached is not a wrong password: the box
        // says which it is, and so do the log and the status bar of the
        // window, which has nothing to list.
        const std::string error = store.getLastConnectorError();
        const SignInFailureBox box = storedSignInFailureBox(signIn, error);
        const bool refused = signIn == -2 || signIn == -3;
        if (refused)
            browserLog().error("BROWSER: Authentication Failed or Bad 2FA code");
        else
            browserLog().error("BROWSER: the server cannot be reached: " + error);
        // The log gets the connector's own error where there is one: a caption "No connection" and
        // an error "timeout" give "No connection: timeout". A refusal, or a failure without error
        // text, logs the text of the box.
        const std::string reason = refused || error.empty() ? box.text : box.caption + ": " + error;
        // Passed as an argument, not as the format, so that a percent sign in a server's error is
        // printed as it is.
        cbLogMessage("%s", reason.c_str());
        m_statusBar->SetStatusText(wxString::FromUTF8(refused ? box.text : box.caption), 0);
        // The box is modal: Init, and the constructor when it is the caller, waits here until the
        // user closes it. The log and status bar are therefore written before it, and the timer
        // starts only afterwards.
        wxMessageBox(wxString::FromUTF8(box.text), wxString::FromUTF8(box.caption), wxOK | wxICON_ERROR);
    }
    // Fires a single time, after 500 milliseconds; another tick comes only if the timer is started
    // again, so a slow handler is not chased by further ticks.
    m_timer.StartOnce(500);
}

// Makes a submenu for each favourites list and an item for each entry, and records in
// m_favoriteTargets the path that belongs to each item's id. It appends without emptying the menu
// first, so a second call would show the lists twice.
void CloudBrowser::InitFavorites() {
    FSBrowserDataStore& store = gDataStore();
    RecordList lists;
    // An empty menu would open as a blank popup: it says there is nothing.
    auto sayNone = [](wxMenu* menu) {
        // The item is disabled and cannot be chosen, so it needs neither a known id nor a handler.
        if (menu->GetMenuItemCount() == 0)
            menu->Append(wxID_ANY, tr("(none)"))->Enable(false);
    };
    // A failed request and an empty answer look the same to the user: both show "(none)".
    if (!store.getFavoritesList(lists) || lists.empty()) {
        sayNone(m_favoritesMenu);
        return;
    }
    // Ids run on across the lists, since one map and one handler serve them all: lists of three
    // and two entries get offsets 0 to 2 and 3 to 4. Null entries use up no id.
    int nextId = ID_FIRST_FAVORITE;
    for (const RecordPtr& list : lists) {
        if (!list)
            continue;
        auto* submenu = new wxMenu;
        RecordList entries;
        // A list whose entries cannot be fetched still appears under its name, with "(none)"
        // inside.
        if (store.getFavoritesInList(list->get("id"), entries)) {
            for (const RecordPtr& entry : entries) {
                if (!entry)
                    continue;
                submenu->Append(nextId, wxString::FromUTF8(entry->get("name")),
                                wxString::FromUTF8(entry->get("path")));
                Bind(wxEVT_MENU, &CloudBrowser::OnFavoriteClicked, this, nextId);
                // A file leads to the folder that holds it, so "/docs/a.txt" with the dirpath
                // "/docs" is stored as "/docs"; any other entry leads to its own path.
                m_favoriteTargets[nextId] = entry->get("type") == "file" ? entry->get("dirpath") : entry->get("path");
                ++nextId;
            }
        }
        sayNone(submenu);
        m_favoritesMenu->AppendSubMenu(submenu, wxString::FromUTF8(list->get("name")), wxEmptyString);
    }
    // Still needed after the loop: if the answer held only null records, no submenu was added.
    sayNone(m_favoritesMenu);
}

void CloudBrowser::clearCache() {
    // Asked for only when a store exists, so that clearing the cache does not call for one that
    // has nothing to clear.
    if (browserDataStoreExists())
        gDataStore().clearAllCache();
}

// While the application runs, closing only hides the window, which keeps its listing, log and
// running jobs. The event is not skipped, so the default handling, which would destroy the frame,
// does not run. On exit, the abort event is set and the timer stopped before Destroy, which may
// delete the frame only later; no tick should arrive in between. The destructor then waits for the
// jobs, and repeats both steps for a window deleted without passing through here.
void CloudBrowser::OnCloseBrowser(wxCloseEvent&) {
    if (!browserHost().exiting()) {
        Hide();
        return;
    }
    m_abort.set();
    m_timer.Stop();
    Destroy();
}

} // namespace Sync
} // namespace Orvane
