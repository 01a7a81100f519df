// The main window: a dialog titled "Settings" with the pages Home,
// Activity, Settings and Help in a tool book. The hub creates it on first
// use and keeps it until the program exits; its close box only hides it.
// While it exists the hub hands it the engine's progress, transfer, notice,
// statistics and settings events, and its Recent Log pane is the toolkit's
// process-wide log target.
//
// The Home page holds the two progress lines (scan and offline job) and the
// Recent Log; the pages' own content is built by BuildHome, BuildActivity,
// BuildSettings and BuildAbout, and refreshed by UpdateStats, loadActivity
// and UpdateSettingsPage.
#pragma once

#include "FSActivity.h"
#include "HomeModel.h"

#include <wx/bitmap.h>
#include <wx/bookctrl.h>
#include <wx/dialog.h>

#include <string>

class WxAdvancedSettingsDialog;
class wxBoxSizer;
class wxButton;
class wxChoice;
class wxGauge;
class wxHyperlinkCtrl;
class wxListCtrl;
class wxListEvent;
class wxMenu;
class wxStaticBitmap;
class wxHyperlinkEvent;
class wxLog;
class wxPanel;
class wxStaticText;
class wxTextCtrl;
class wxToolbook;

class WxMainDialog : public wxDialog {
public:
    enum Page { PAGE_HOME = 0, PAGE_ACTIVITY = 1, PAGE_SETTINGS = 2, PAGE_HELP = 3 };

    WxMainDialog(int id, const wxString& title, const wxPoint& pos, const wxSize& size, long style);
    ~WxMainDialog() override;

    // Showing first takes the hub's progress state and refreshes the Home
    // page; hiding only hides.
    bool Show(bool show = true) override;
    // Takes the running lines' start texts and ranges from the hub, hides
    // both gauges and refreshes the Home page.
    void OnInit();
    // Selects a page, running the page's refresh.
    void SelectNotebookPage(int page);
    // The Home page's statistics, when the controls are built.
    void refreshStats();
    // After an account or settings change: statistics, layout, an empty
    // Recent Log and an empty browser listing cache.
    void OnSettingsChanged();

    // The scan line (engine events START_RT to STOP_RT).
    void startRT(const std::string& text, int max);
    void updateRT(const std::string& text, int value);
    void pulseRT(const std::string& text);
    void stopRT();
    // The offline-job line (CREATE_PROGRESS_DIALOG to CLOSE_PROGRESS_DIALOG).
    void startProgress(const std::string& text, int max);
    void updateProgress(const std::string& text, int value);
    void pulseProgress(const std::string& text);
    void stopProgress();
    // Recent Log lines; texts are UTF-8.
    void showNotification(const std::string& text);
    void startTransit(const std::string& name, int direction);
    void stopTransit(const std::string& name, int result);

    // Runs the advanced-settings dialog at a page modally, as the window's
    // openers do; at program exit the running one is closed first.
    void runAdvancedSettings(int page);
    WxAdvancedSettingsDialog* openAdvancedDialog() const { return m_advancedDialog; }

    virtual void OnNotebookPageChanged(wxBookCtrlEvent& event);

    // The controls of the progress block, for the pages and the tests.
    wxToolbook* pageBook() const { return m_book; }
    wxGauge* scanGauge() const { return m_scanGauge; }
    wxStaticText* scanLabel() const { return m_scanLabel; }
    wxGauge* jobGauge() const { return m_jobGauge; }
    wxStaticText* jobLabel() const { return m_jobLabel; }
    wxTextCtrl* recentLog() const { return m_recentLog; }
    // How often a page's refresh ran on a page change.
    int pageRefreshes(int page) const;

private:
    void BuildHome(wxPanel* page, wxBoxSizer* sizer);
    void BuildProgressBlock(wxPanel* page, wxBoxSizer* column);
    void BuildActivity(wxPanel* page, wxBoxSizer* sizer);
    void BuildSettings(wxPanel* page, wxBoxSizer* sizer);
    void BuildAbout(wxPanel* page, wxBoxSizer* sizer);
    void UpdateStats();
    void loadActivity(const wxString& search);
    void UpdateSettingsPage();

    // Writes one Recent Log line, emptying the pane first when it is full.
    void writeLogLine(const std::string& line);
    void setScanLabel(const std::string& line);
    void setJobLabel(const std::string& line);

    void OnClearLog(wxHyperlinkEvent& event);
    void OnCloseMainDialog(wxCloseEvent& event);

    wxPanel* m_mainPanel = nullptr;
    wxToolbook* m_book = nullptr;
    wxBoxSizer* m_topSizer = nullptr;
    wxPanel* m_pages[4] = {nullptr, nullptr, nullptr, nullptr};

    wxStaticText* m_scanLabel = nullptr;
    wxGauge* m_scanGauge = nullptr;
    wxStaticText* m_jobLabel = nullptr;
    wxGauge* m_jobGauge = nullptr;
    wxTextCtrl* m_recentLog = nullptr;

    bool m_controlsBuilt = false;
    std::string m_rtText;
    int m_rtMax = 0;
    std::string m_progressText;
    int m_progressMax = 0;

    wxLog* m_previousLog = nullptr;
    wxLog* m_recentLogTarget = nullptr;

    WxAdvancedSettingsDialog* m_advancedDialog = nullptr;
    // Set when the window was closed at exit while an advanced-settings
    // run was on the stack: it is destroyed once that run has returned.
    bool m_destroyAfterAdvancedRun = false;
    int m_pageRefreshes[4] = {0, 0, 0, 0};

    // ---- Settings page (WxMainDialogSettings.cpp)
public:
    // What follows the folder dialog of "Change Sync Folder" for the folder
    // chosen: the check, the question and the move with its result box.
    void changeSyncFolderTo(const std::string& chosen);
    wxStaticText* accountLine() const { return m_settingsAccountLine; }
    wxStaticText* networkFoldersHeading() const { return m_settingsNetworkHeading; }
    wxStaticText* networkFoldersText() const { return m_settingsNetworkText; }
    wxButton* networkFoldersButton() const { return m_networkButton; }
    wxButton* selectiveSyncButton() const { return m_selectiveButton; }
    wxButton* backupButton() const { return m_backupButton; }
    void OnBackup(wxCommandEvent& event);

private:
    void OnAccountSettings(wxCommandEvent& event);
    void OnSelectiveSync(wxCommandEvent& event);
    void OnNetworkFolders(wxCommandEvent& event);
    void OnOtherSettings(wxCommandEvent& event);
    void OnChangeSyncFolder(wxCommandEvent& event);
    void OnResetSyncData(wxCommandEvent& event);
    wxStaticText* m_settingsAccountLine = nullptr;
    wxStaticText* m_settingsNetworkHeading = nullptr;
    wxStaticText* m_settingsNetworkText = nullptr;
    wxButton* m_selectiveButton = nullptr;
    wxButton* m_networkButton = nullptr;
    wxButton* m_backupButton = nullptr;
    wxButton* m_changeFolderButton = nullptr;

    // ---- Help page (WxMainDialogHelp.cpp)
public:
    // The Home page's "Open Website" link (10004) comes here too.
    void OnOpenWebsite(wxHyperlinkEvent& event);

private:
    void OnCheckForUpdate(wxCommandEvent& event);
    void OnSaveLogsFolder(wxCommandEvent& event);
    void OnOpenLogsFolder(wxCommandEvent& event);
    void OnExportConfig(wxCommandEvent& event);
    void OnImportConfig(wxCommandEvent& event);

    // ---- Home page (WxMainDialogHome.cpp)
public:
    // Recent error and conflict entries, and recent skipped entries, of
    // both activity logs.
    int getErrorCount();
    int getIgnoredFilesCount();
    void OnSyncEnableDisable(wxCommandEvent& event);
    void OnSyncNow(wxCommandEvent& event);
    void OnOpenSyncFolder(wxHyperlinkEvent& event);
    void OnFileBrowser(wxHyperlinkEvent& event);
    void OnAccountSettingsDash(wxHyperlinkEvent& event);
    void OnSelectiveLink(wxHyperlinkEvent& event);
    void OnAddNetworkFolderLink(wxHyperlinkEvent& event);
    void OnAddBackupLink(wxHyperlinkEvent& event);
    void OnViewErrorLink(wxHyperlinkEvent& event);
    void OnViewIgnoredLink(wxHyperlinkEvent& event);
    // What the page shows now, and its controls, for the tests.
    const Orvane::Sync::HomeTexts& homeTexts() const { return m_homeTexts; }
    wxButton* pauseButton() const { return m_pauseButton; }
    wxButton* syncNowButton() const { return m_syncNowButton; }
    wxStaticText* statusText() const { return m_statusText; }
    wxStaticText* warningLine() const { return m_warningLine; }
    wxStaticBitmap* loginPicture() const { return m_loginPicture; }
    wxStaticBitmap* profilePicture() const { return m_profilePicture; }

private:
    // Shows m_homeTexts in the controls.
    void showHomeTexts();
    void setStatusPicture(const std::string& file);
    Orvane::Sync::HomeTexts m_homeTexts;
    wxStaticBitmap* m_statusPicture = nullptr;
    std::string m_statusPictureFile;
    wxStaticText* m_statusText = nullptr;
    wxButton* m_pauseButton = nullptr;
    wxButton* m_syncNowButton = nullptr;
    wxStaticText* m_timeActiveNote = nullptr;
    wxStaticText* m_warningLine = nullptr;
    wxBoxSizer* m_homeLeft = nullptr;
    wxStaticBitmap* m_loginPicture = nullptr;
    wxStaticBitmap* m_profilePicture = nullptr;
    wxStaticText* m_accountLine = nullptr;
    wxStaticText* m_accountDetail = nullptr;
    wxStaticText* m_myFilesHeading = nullptr;
    wxStaticText* m_myFilesSummary = nullptr;
    wxStaticText* m_networkHeading = nullptr;
    wxHyperlinkCtrl* m_networkAdd = nullptr;
    wxStaticText* m_networkSummary = nullptr;
    wxStaticText* m_backupHeading = nullptr;
    wxStaticText* m_backupSummary = nullptr;
    wxStaticText* m_errorsCount = nullptr;
    wxStaticText* m_skippedCount = nullptr;
    wxStaticText* m_bandwidthNote = nullptr;

    // ---- Activity page (WxMainDialogActivity.cpp)
public:
    // Sorts the listed rows by a column and fills the list again.
    void SortItems(int column, bool ascending);
    void OnActivityType(wxCommandEvent& event);
    void OnSearchActivity(wxCommandEvent& event);
    void OnClearActivity(wxHyperlinkEvent& event);
    void OnExportActivity(wxHyperlinkEvent& event);
    void OnColClick(wxListEvent& event);
    void OnLeftClick(wxListEvent& event);
    void OnRightClick(wxListEvent& event);
    void OnActivated(wxListEvent& event);
    void OnOpen(wxCommandEvent& event);
    void OnResolveConflictServer(wxCommandEvent& event);
    void OnResolveConflictLocal(wxCommandEvent& event);
    // The context menu of a row (the caller owns it); null without rows.
    wxMenu* activityMenu(int row);
    // The rows in list order and the page's controls, for the tests.
    static const Orvane::Sync::FSActivityList& activityRows();
    wxChoice* activityFilter() const { return m_activityFilter; }
    wxListCtrl* activityList() const { return m_activityList; }
    wxStaticText* ignoredCountLabel() const { return m_ignoredCountLabel; }
    wxTextCtrl* activityDetails() const { return m_activityDetails; }

private:
    // Runs the conflict dialog for a row; on wxID_OK removes the row's
    // entry and reloads.
    void resolveConflict(int row, bool preferServer);
    // Opens the folder of a row.
    void openRowLocation(int row);
    wxChoice* m_activityFilter = nullptr;
    wxListCtrl* m_activityList = nullptr;
    wxStaticText* m_ignoredCountLabel = nullptr;
    wxTextCtrl* m_activityDetails = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// The Home page's account pictures: the downloaded "login.png" and
// "profile.png" of the data folder while signed in, else the defaults
// beside the program.
wxBitmap getLoginImage();
wxBitmap getProfileImage();
