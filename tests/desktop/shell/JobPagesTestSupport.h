// Helpers of the job and selective-sync page tests: an engine with real sync
// and offline databases that records its calls (FakeDesktopEngine) and
// answers the mode, the central-management lock and the workers' state from
// fields, and a fixture with the test server playing the account's server.
#pragma once

#include "AdvancedDialogTestSupport.h"
#include "FakeDesktopEngine.h"
#include "ServerFixture.h"
#include "WindowTestSupport.h"
#include "WxAdvancedSettingsDialog.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The notice of a page the administrator turned off.
const char* const NOT_AVAILABLE = "This feature is not available, please contact your administrator.";

class PagesEngine : public FakeDesktopEngine {
public:
    bool offline = false;
    bool rmcSet = false;
    bool allowNetwork = true;
    bool allowBackup = true;
    bool allowSelective = true;
    bool managerRunning = false;
    std::string backupPath;
    // LIMITPATHS as removeLimitFolder found it.
    std::vector<std::string> limitPathsAtRemoval;

    bool advancedOfflineSync() override { return offline; }
    bool IsRMCSet() override { return rmcSet; }
    bool userCanChangeNetworkFolders() override { return allowNetwork; }
    bool userCanChangeBackups() override { return allowBackup; }
    bool userCanChangeSelectiveSync() override { return allowSelective; }
    bool isOfflineManagerRunning() override { return managerRunning; }
    std::string getBackupPath() override { return backupPath; }
    void setBackupPath(const std::string& path) override;
    bool removeLimitFolder(const std::string& folder) override;

    // Stores a job row; its local path is below the engine's folder.
    Orvane::Sync::FOOfflineJobDataPtr addJob(const std::string& name, const std::string& remote, int syncType,
                                             const std::string& schedule = "manual");
    // Adds item rows of a job: files of size bytes each, and folders.
    void addItems(const std::string& localPath, int files, int folders, std::int64_t size = 1024);
    // The job's item rows (files and folders).
    int itemRows(const std::string& localPath);
    Orvane::Sync::FOOfflineJobDataPtr stored(const std::string& localPath);
    std::vector<std::string> limitPaths();
    // Every stored job, in table order.
    std::vector<Orvane::Sync::FOOfflineJobDataPtr> jobs();
};

class JobPagesFixture : public testsrv::ServerFixture {
protected:
    using Dialog = WxAdvancedSettingsDialog;

    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<Dialog> open(int page);
    // A server folder whose listing allows real-time sync and remote delete
    // as given.
    void serverFolder(const std::string& path, bool realtime, bool remoteDelete);
    // The server status the dialog fetches.
    void status(const testsrv::Fields& fields);
    std::size_t listings() { return server().journalFor("/core/getfilelist").size(); }

public:
    // The events the dialog posted, and their values.
    static std::vector<std::pair<Orvane::Sync::uiEventType, std::string>> posted;
    static std::vector<int> postedValues;

protected:
    PagesEngine engine;
    EngineScope scope{&engine};
    AdvancedDialogHook hook;
};

// Texts and states of the window's controls.
std::vector<std::string> choiceTexts(wxWindow* parent, int id);
int choiceSelection(wxWindow* parent, int id);
std::vector<std::string> listTexts(wxWindow* parent, int id);
bool isChecked(wxWindow* parent, int id);
bool isEnabled(wxWindow* parent, int id);
// Selects an entry of a list box or a choice and sends its event, as a
// click does.
void selectListEntry(wxWindow* parent, int id, int index);
void chooseEntry(wxWindow* parent, int id, int index);
