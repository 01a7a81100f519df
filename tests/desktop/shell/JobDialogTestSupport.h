// Helpers of the schedule, remote folder and new job dialog tests: an engine
// of the tests' own that keeps a real "offline.db" in a temporary folder and
// answers the rest from fields, and a modal hook that records message boxes
// and hands the other dialogs to the test.
#pragma once

#include "DesktopEngine.h"
#include "FOOfflineDB.h"
#include "FSEvents.h"
#include "TempDir.h"
#include "TestServer.h"
#include "XmlReply.h"

#include <wx/modalhook.h>
#include <wx/window.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class JobTestEngine : public Orvane::Sync::DesktopEngine {
public:
    JobTestEngine();
    ~JobTestEngine() override;

    // The jobs stored in offline.db, in table order.
    std::vector<Orvane::Sync::FOOfflineJobDataPtr> jobs();
    void addJob(const std::string& local, const std::string& remote, int syncType);

    testsrv::TempDir folder{"jobdlg"};
    RecordList settings;
    std::string syncFolder;
    std::string backupPath;
    bool offline = false;
    bool rmcSet = false;
    int rmcCalls = 0;
    int realtimeSyncs = 0;

    Orvane::Sync::FSSyncDBPtr syncDB() override { return nullptr; }
    Orvane::Sync::FOOfflineDBPtr offlineDB() override { return m_db; }
    std::string getSyncFolder() override { return syncFolder; }
    std::string getDataDirectory() override { return folder.path(); }
    std::string getSyncLogFolder() override { return folder.path(); }
    bool changeSyncFolder(const std::string&) override { return false; }
    RecordList getSettings() override { return settings; }
    void setSettings(RecordList&) override {}
    void storeSettings(RecordList&) override {}
    std::string getServerURL() override;
    RecordList getServerStatus() override { return {}; }
    bool updateServerStatus(bool) override { return false; }
    bool startSignedIn() override { return false; }
    std::string getPackedCookies() override { return ""; }
    std::string getDateTimeFormat() override { return "%b %d, %Y %h:%M %A"; }
    std::string getNetworkFolderName() override { return "Network Folders"; }
    std::string getTeamFolderName() override { return "Team Folders"; }
    std::string getTeamFolderAccount() override { return ""; }
    void downloadLoginImage() override {}
    bool checkForUpdates(std::string&) override { return false; }
    bool isUpdateAvailable() override { return false; }
    bool startup(bool) override { return true; }
    bool shutdown(bool) override { return true; }
    void shutdownAll(bool) override {}
    bool isRunning() override { return false; }
    bool isOfflineManagerRunning() override { return false; }
    std::string getSyncStatus() override { return ""; }
    void checkForFSChanges() override {}
    void confirmDelete(bool, int) override {}
    void disableEnableSync(std::string) override {}
    void addOfflineJob(Orvane::Sync::FOOfflineJobDataPtr) override {}
    void clearAllOfflineJobs() override {}
    void runManual() override {}
    void runAllOfflineJobs() override {}
    void syncRealtimeJobs() override { ++realtimeSyncs; }
    bool removeAllSyncedData() override { return false; }
    bool removeLimitFolder(const std::string&) override { return false; }
    void resetSyncData() override {}
    bool showNotifications() override { return false; }
    bool showAllErrorNotifications() override { return false; }
    bool advancedOfflineSync() override { return offline; }
    void getAdvancedData(std::string&, std::string&, std::string&, std::string&, int&, bool&, bool&, std::string&,
                         bool&, bool&, bool&, bool&) override {}
    void setAdvancedData(const std::string&, const std::string&, const std::string&, const std::string&, int, bool,
                         bool, const std::string&, bool, bool, bool, bool) override {}
    void getBWData(long&, long&, long&, long&, std::string&, std::string&, int&) override {}
    void saveBWData(long, long, long, long, const std::string&, const std::string&, int) override {}
    long getUploadBW() override { return -1; }
    long getDownloadBW() override { return -1; }
    RecordList getTimeActiveSettings() override { return {}; }
    void setTimeActiveSettings(RecordList&) override {}
    void checkTimeActiveHours() override {}
    bool IsSyncActiveDuringTACHours() override { return true; }
    bool IsDocumentEditOnlyModeSelected() override { return false; }
    void setDocumentEditOnlyMode(std::string) override {}
    std::string getBackupPath() override { return backupPath; }
    void setBackupPath(const std::string& path) override { backupPath = path; }
    bool IsRMCSet() override {
        ++rmcCalls;
        return rmcSet;
    }
    bool processRMC(RecordList&, std::string&, const std::string&) override { return false; }
    bool userCanChangeBackups() override { return true; }
    bool userCanChangeNetworkFolders() override { return true; }
    bool userCanChangeSelectiveSync() override { return true; }
    bool bandwidthLocked() override { return false; }
    void exportConfigXML(const std::string&) override {}
    void loadConfigFromXML(const std::string&) override {}

private:
    Orvane::Sync::FOOfflineDBPtr m_db;
};

// Sets the process's desktop engine for the lifetime of the object.
class EngineScope {
public:
    explicit EngineScope(Orvane::Sync::DesktopEngine* engine) { Orvane::Sync::setDesktopEngine(engine); }
    ~EngineScope() { Orvane::Sync::setDesktopEngine(nullptr); }
};

// Records every modal dialog. Message boxes are answered OK without being
// shown; a folder chooser takes the next queued folder (cancelled when none
// is queued); any other dialog goes to the handler registered for it, which
// drives it and answers its code (wxID_NONE: show it and run it for real).
class JobDialogHook : public wxModalDialogHook {
public:
    struct Seen {
        std::string kind; // "message", "folder" or the dialog's class name
        std::string caption;
        std::string text;
        long icon = 0;
    };
    using Handler = std::function<int(wxDialog*)>;

    JobDialogHook() { Register(); }
    ~JobDialogHook() override { Unregister(); }

    void queueFolder(const std::string& path) { m_folders.push_back(path); }
    void onDialog(Handler handler) { m_handlers.push_back(std::move(handler)); }
    const std::vector<Seen>& seen() const { return m_seen; }
    // The texts of the message boxes seen, in order.
    std::vector<std::string> messages() const;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    std::vector<Seen> m_seen;
    std::deque<std::string> m_folders;
    std::deque<Handler> m_handlers;
};

// Waits until the window's client area has painted all over (more than one
// colour, no wholly black row or column, such as the part a window grew by
// and has not painted yet), then saves it as a screenshot. With part, it
// waits until that child has painted itself too; without, the page shown by
// a book control in the window, if any (a page of a book is drawn after the
// book's tool bar).
std::string snapWhenDrawn(wxWindow* window, const std::string& name, wxWindow* part = nullptr);

// The folders a test's server lists on "/core/getfilelist", by the path
// asked: the entries and the meta record as given, or a failed listing.
// Unknown paths list nothing. Wants a session like the server's own route.
class ListingTable {
public:
    struct Folder {
        std::vector<testsrv::Fields> entries;
        testsrv::Fields meta;
        bool fail = false;
    };
    void set(const std::string& path, Folder folder);
    Folder get(const std::string& path) const;
    // Installs the route on the server.
    static void install(testsrv::TestServer& server, const std::shared_ptr<ListingTable>& table);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Folder> m_folders;
};

// An entry of a listing: a folder ("dir") or a file named after the last
// component of path, with extra fields.
testsrv::Fields listingEntry(const std::string& path, const std::string& type, const testsrv::Fields& extra = {});

// The "path" of every listing request the server received, in order.
std::vector<std::string> listedPaths(testsrv::TestServer& server);

// ---- Remote folder selector answers (job dialog and job page tests)

// The events a window posted through recordEvent, as type and text in
// order; a test clears it before the window posts.
extern std::vector<std::pair<Orvane::Sync::uiEventType, std::string>> gPosted;
// An event poster for the windows that take one: appends to gPosted.
void recordEvent(Orvane::Sync::uiEventType type, const std::string& text, int value, bool);

// A dialog handler for the hooks: answers a remote folder selector by
// expanding the folders of the labels in turn from the top, selecting the
// last and pressing "Select", and answers the selector's code. Any other
// dialog, or a label the tree lacks, is cancelled.
std::function<int(wxDialog*)> selectRemoteFolder(const std::vector<std::string>& labels);
