// The main window's Settings and Help pages over an engine that records the
// calls: the account line and the sections as settings and server status
// say, the four openers of the advanced settings dialog, the login window,
// the checks and questions of moving the sync folder, Logout & Reset, and
// the Help page's log copy, data folder, website, export and import, each
// with its boxes.
#include "common/TextFiles.h"
#include "SignInEngineSupport.h"
#include "Branding.h"
#include "FSCustom.h"
#include "HubTestSupport.h"
#include "JobDialogTestSupport.h"
#include "RoutesUpdate.h"
#include "SupportFiles.h"
#include "TestServer.h"
#include "WindowTestSupport.h"
#include "WxAdvancedSettingsDialog.h"
#include "WxMainDialog.h"
#include "common/TrustedTls.h"

#include <Poco/File.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Timespan.h>

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbook.h>

#include <fstream>
#include <memory>
#include <sstream>

#include <unistd.h>

using namespace Orvane::Sync;

namespace {

using testfiles::readText;

// The recording engine with what these pages read: server status, offline
// mode, the offline-job manager, the sync folder's place, the move's answer
// and an export that writes or not; the calls of interest in order.
class SettingsPagesEngine : public FakeDesktopEngine {
public:
    // Empty by default, which stands for a server status without a single record.
    RecordList status;
    bool offlineMode = false;
    bool offlineManager = false;
    bool moveSucceeds = true;
    std::string syncFolder;
    std::string exportText = "<xml>\r\n<tessary>\r\n</tessary>\r\n</xml>\r\n";
    // Filled by the overrides below in the order of the calls, so a test can compare both which
    // calls came and their sequence.
    std::vector<std::string> steps;

    RecordList getServerStatus() override { return status; }
    bool advancedOfflineSync() override { return offlineMode; }
    bool isOfflineManagerRunning() override { return offlineManager; }
    std::string getSyncFolder() override { return syncFolder; }
    // Moves nothing on disk. The path asked for is noted and the answer is the one the test has
    // set, so the tests using it look at the boxes and the path, not at files.
    bool changeSyncFolder(const std::string& path) override {
        steps.push_back("changeSyncFolder:" + path);
        return moveSucceeds;
    }
    // Noted before the base class runs its own shutdown, whose result is passed on.
    bool shutdown(bool withRMC) override {
        steps.push_back(std::string("shutdown:") + (withRMC ? "true" : "false"));
        return FakeDesktopEngine::shutdown(withRMC);
    }
    // This and the next call are only noted. The settings the engine hands out stay as they were,
    // so a test that expects an empty account afterwards has to clear them itself.
    void resetConfigData() override { steps.push_back("resetConfigData"); }
    void resetSyncData() override { steps.push_back("resetSyncData"); }
    // There is no return value, so the caller has to find out by itself whether a file was
    // written. An empty exportText leaves the target untouched, and a path that cannot be opened
    // fails silently, since a stream does not throw by default.
    void exportConfigXML(const std::string& path) override {
        steps.push_back("exportConfigXML");
        if (!exportText.empty())
            std::ofstream(path, std::ios::binary) << exportText;
    }
    // The whole text becomes part of the step, so a test can compare it byte for byte.
    void loadConfigFromXML(const std::string& xml) override { steps.push_back("loadConfigFromXML:" + xml); }
};

// Always gives exactly one record. An empty map makes a record without values, which is not the
// same as an empty list.
RecordList oneRecord(const std::map<std::string, std::string>& values) {
    auto record = std::make_shared<RecordMap>();
    for (const auto& v : values)
        record->set(v.first, v.second);
    return RecordList{record};
}

// Every static text of a window, in creation order.
std::vector<std::string> textsOf(wxWindow* window) {
    // Looks at direct children only; texts inside nested panels are not found. GetLabelText leaves
    // out the mnemonic markers that a label may contain.
    std::vector<std::string> texts;
    for (wxWindow* child : window->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child))
            texts.push_back(text->GetLabelText().utf8_string());
    return texts;
}

class SettingsHelpPages : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // The application keeps just the address of the fixture's member. It is set, together with
        // the settings and folders below, before a test opens the main window, which reads them.
        app().m_engine = &pages;
        pages.serverURL = "https://files.example.com";
        pages.settings = oneRecord({{"url", "https://files.example.com"}, {"profile", "alice"}});
        Poco::File(m_dir.file("home")).createDirectories();
        pages.syncFolder = m_dir.file("home") + "/" + Custom::gUserData;
        // Lays out the places for the folder checks: a folder inside the sync folder, and on the
        // next line a sibling whose name is the sync folder's with "2" added.
        Poco::File(pages.syncFolder + "/inside").createDirectories();
        Poco::File(m_dir.file("home") + "/" + Custom::gUserData + "2").createDirectories();
        observe();
    }
    // Waits until the window is really on screen, but only if there is one. A null result is
    // passed on for the test to assert.
    WxMainDialog* openMain() {
        postAndWait(SHOW_MAIN_DIALOG, "", 0);
        WxMainDialog* main = app().m_mainDialog;
        if (main)
            pumpUntil([&] { return main->IsShownOnScreen(); });
        return main;
    }
    // Selects the Settings page afresh, so that its refresh runs.
    void showSettings(WxMainDialog* main) {
        main->SelectNotebookPage(WxMainDialog::PAGE_HOME);
        main->SelectNotebookPage(WxMainDialog::PAGE_SETTINGS);
    }

    SettingsPagesEngine pages;
    testsrv::TempDir m_dir{"pages"};
};

// ---- Settings page

TEST_F(SettingsHelpPages, AccountLineAndNetworkSectionFollowSettingsAndServerStatus) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    // What the engine reports, followed by what the page has to show for it.
    struct Case {
        std::map<std::string, std::string> settings;
        std::string cloudmode; // "" for a status without the key
        std::string line;
        bool networkEnabled;
        std::string networkText;
    };
    // The line says "Connected" only when both url and profile are present; either one alone
    // counts as not logged in. Of the cloud modes tried, HOSTED_CLOUD alone switches the network
    // section off.
    const Case cases[] = {
        {{{"url", "https://files.example.com"}, {"profile", "alice"}}, "", "Connected to https://files.example.com as alice",
         true, "Select Network Folders to sync locally"},
        {{{"url", "https://files.example.com"}}, "", "Not Logged into server", true,
         "Select Network Folders to sync locally"},
        {{{"profile", "alice"}}, "", "Not Logged into server", true, "Select Network Folders to sync locally"},
        {{{"url", "https://h.example"}, {"profile", "bob"}}, "HOSTED_CLOUD", "Connected to https://h.example as bob",
         false, "Network Folders are not available"},
        {{{"url", "https://h.example"}, {"profile", "bob"}}, "ENTERPRISE", "Connected to https://h.example as bob", true,
         "Select Network Folders to sync locally"},
    };
    // All cases run on the same window, so each refresh must also undo the one before: ENTERPRISE
    // comes right after HOSTED_CLOUD and has to enable the button again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + " " + c.cloudmode);
        pages.settings = oneRecord(c.settings);
        pages.status = c.cloudmode.empty() ? RecordList() : oneRecord({{"cloudmode", c.cloudmode}});
        showSettings(main);
        EXPECT_EQ(c.line, labelOf(main->accountLine()));
        // The button of an unavailable section is greyed out, not hidden.
        EXPECT_TRUE(main->networkFoldersButton()->IsShown());
        EXPECT_EQ(c.networkEnabled, main->networkFoldersButton()->IsEnabled());
        EXPECT_EQ(c.networkText, main->networkFoldersText()->GetLabelText().utf8_string());
        EXPECT_EQ("Network Folders", main->networkFoldersHeading()->GetLabelText().utf8_string());
        EXPECT_TRUE(main->backupButton()->IsEnabled());
        EXPECT_TRUE(main->selectiveSyncButton()->IsEnabled());
    }
    // Goes back to the hosted state, so the picture shows the page with its network section
    // switched off.
    pages.settings = oneRecord({{"url", "https://files.example.com"}, {"profile", "alice"}});
    pages.status = oneRecord({{"cloudmode", "HOSTED_CLOUD"}});
    showSettings(main);
    pumpUntil([&] { return main->accountLine()->IsShownOnScreen(); });
    EXPECT_FALSE(snapWhenDrawn(main, "settings-page", main->pageBook()->GetPage(2)).empty());
    // Without an engine.
    app().m_engine = nullptr;
    showSettings(main);
    EXPECT_EQ("Not Logged into server", labelOf(main->accountLine()));
    // Put back so that the rest of the test's run, its teardown included, finds an engine again.
    app().m_engine = &pages;
}

TEST_F(SettingsHelpPages, OfflineModeRelabelsTheThirdSectionAndKeepsBackupOff) {
    // Set before the window is opened, so that the page's first state is covered as well.
    pages.offlineMode = true;
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    // Round 0 checks the page as the window was opened and round 1 checks it after a refresh,
    // which must neither restore the ordinary wording nor enable Backup.
    for (int refresh = 0; refresh < 2; ++refresh) {
        SCOPED_TRACE(refresh);
        EXPECT_EQ("Offline Folders", main->networkFoldersHeading()->GetLabelText().utf8_string());
        EXPECT_EQ("Select Remote Folders to sync locally", main->networkFoldersText()->GetLabelText().utf8_string());
        EXPECT_FALSE(main->backupButton()->IsEnabled());
        EXPECT_TRUE(main->networkFoldersButton()->IsEnabled());
        showSettings(main);
    }
    // The server's status changes the text, never the heading.
    pages.status = oneRecord({{"cloudmode", "HOSTED_CLOUD"}});
    showSettings(main);
    EXPECT_EQ("Offline Folders", main->networkFoldersHeading()->GetLabelText().utf8_string());
    // With a hosted server this text takes precedence over the one for offline mode, although the
    // heading keeps its offline wording.
    EXPECT_EQ("Network Folders are not available", main->networkFoldersText()->GetLabelText().utf8_string());
}

// Lets the advanced-settings dialog run its modal loop for real and ends it
// once it runs, noting the tab it shows.
class AdvancedTabHook : public wxModalDialogHook {
public:
    // wxWidgets calls registered hooks for every modal dialog, so the hook takes effect from its
    // construction until its destructor removes it.
    explicit AdvancedTabHook(WxMainDialog* main) : m_main(main) { Register(); }
    ~AdvancedTabHook() override { Unregister(); }
    std::vector<std::string> tabs;
    // Starts as true and can only turn false, so it means something only together with tabs, which
    // shows that a dialog was really seen.
    bool heldWhileOpen = true;

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* advanced = dynamic_cast<WxAdvancedSettingsDialog*>(dialog)) {
            // Enter is called before the dialog's modal loop starts, when there is nothing to end
            // yet. The queued call runs inside that loop, where the selected tab can be read and
            // EndModal takes effect.
            wxTheApp->CallAfter([this, advanced] {
                wxNotebook* book = advanced->notebook();
                tabs.push_back(book->GetPageText(book->GetSelection()).utf8_string());
                heldWhileOpen = heldWhileOpen && m_main->openAdvancedDialog() == advanced;
                advanced->EndModal(wxID_OK);
            });
        }
        // wxID_NONE lets the dialog open as usual; another value would be taken as its result and
        // the dialog would not be shown.
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}

private:
    WxMainDialog* m_main;
};

TEST_F(SettingsHelpPages, EachEditButtonOpensTheAdvancedSettingsOnItsTab) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    struct Case {
        int button;
        const char* tab;
    };
    const Case cases[] = {{31003, "Selective Sync"}, {31004, "Network Folders"}, {31005, "Backup"}, {31007, "Advanced"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        // One hook per button, so that tabs holds just what this press opened.
        AdvancedTabHook hook(main);
        pressButton(main, c.button);
        // Comparing the whole list also shows that the press opened one advanced dialog and not
        // two.
        EXPECT_EQ(std::vector<std::string>{c.tab}, hook.tabs);
        EXPECT_TRUE(hook.heldWhileOpen);
        // The main window must forget the dialog once it has closed, or it would keep pointing at
        // an object that is gone.
        EXPECT_EQ(nullptr, main->openAdvancedDialog());
    }
}

TEST_F(SettingsHelpPages, AccountEditShowsTheLoginWindowFilledAndKeepsTheMainWindow) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    // The login window has to be hidden at first, or its being shown after the click would prove
    // nothing.
    ASSERT_FALSE(hub->IsShown());
    // Changed after the main window was opened with alice, so finding carol in the form shows that
    // the settings are read at the click.
    pages.settings = oneRecord({{"url", "https://files.example.com"}, {"profile", "carol"}, {"loginmode", "0"}});
    pressButton(main, 31001);
    EXPECT_TRUE(hub->IsShown());
    EXPECT_TRUE(main->IsShown());
    EXPECT_EQ("carol", dynamic_cast<wxTextCtrl*>(hub->FindWindow(20004))->GetValue().utf8_string());
}

TEST_F(SettingsHelpPages, ChangeSyncFolderRefusesTheFolderItsParentAndInsideAndAsksForOthers) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    const std::string home = m_dir.file("home");
    const std::string current = pages.syncFolder;
    const std::string sibling = home + "/" + Custom::gUserData + "2";
    const std::string refused = "Chosen sync folder path is within existing Sync folder. Please choose a different folder";

    // The button asks for a folder starting at the current one; cancelled,
    // nothing more happens.
    {
        ModalDialogRecorder boxes;
        // The recorder was given no answer, and the folder dialog then counts as cancelled.
        pressButton(main, 31008);
        ASSERT_EQ(1u, boxes.seen().size());
        EXPECT_EQ("folder", boxes.seen()[0].kind);
        EXPECT_EQ("Choose Sync Location", boxes.seen()[0].text);
        EXPECT_TRUE(pages.steps.empty());
    }
    // The last entry is the parent again with a slash at its end; the spelling must not get it
    // past the check.
    for (const std::string& chosen : {home, current, current + "/inside", home + "/"}) {
        SCOPED_TRACE(chosen);
        ModalDialogRecorder boxes;
        main->changeSyncFolderTo(chosen);
        ASSERT_EQ(1u, boxes.seen().size());
        EXPECT_EQ("Sync Location Error", boxes.seen()[0].caption);
        EXPECT_EQ(refused, boxes.seen()[0].text);
        EXPECT_EQ(wxICON_WARNING, boxes.seen()[0].icon);
        EXPECT_EQ(std::vector<std::string>{"OK"}, boxes.seen()[0].buttons);
    }
    // Not one of the refused places may have reached the engine.
    EXPECT_TRUE(pages.steps.empty());

    const std::string question = "This will copy the Sync folder and all the files inside from its current location "
                                 "into the folder " +
                                 sibling + "/" + Custom::gUserData;
    struct Case {
        int answer;
        bool moveSucceeds;
        std::string resultCaption; // "" when no second box
        std::string resultText;
    };
    // No, a move that succeeds and a move that fails. The folder is the same each time, since the
    // recording engine copies nothing and the target therefore stays absent between the cases.
    const Case cases[] = {
        {wxID_NO, true, "", ""},
        {wxID_YES, true, "Sync Location changed", "Folder Location Changed Successfully!"},
        {wxID_YES, false, "Sync Location Not Changed", "Folder Location Change Failed!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resultCaption);
        pages.steps.clear();
        pages.moveSucceeds = c.moveSucceeds;
        ModalDialogRecorder boxes;
        boxes.answer({c.answer});
        main->changeSyncFolderTo(sibling);
        // No ends after the question; Yes adds a box with the result, so two are expected.
        ASSERT_EQ(c.resultCaption.empty() ? 1u : 2u, boxes.seen().size());
        EXPECT_EQ("Change Sync Location?", boxes.seen()[0].caption);
        EXPECT_EQ(question, boxes.seen()[0].text);
        EXPECT_EQ((std::vector<std::string>{"Yes", "No"}), boxes.seen()[0].buttons);
        EXPECT_EQ(wxICON_QUESTION, boxes.seen()[0].icon);
        // Without a second box there is nothing more to compare, and indexing it would go past the
        // end of the list.
        if (c.resultCaption.empty()) {
            EXPECT_TRUE(pages.steps.empty());
            continue;
        }
        // The engine is handed the chosen folder with the sync folder's name appended, the same
        // path that the question names.
        EXPECT_EQ(std::vector<std::string>{"changeSyncFolder:" + sibling + "/" + Custom::gUserData}, pages.steps);
        EXPECT_EQ(c.resultCaption, boxes.seen()[1].caption);
        EXPECT_EQ(c.resultText, boxes.seen()[1].text);
        // A failed move is told with the information icon too; only caption and text differ from
        // success.
        EXPECT_EQ(wxICON_INFORMATION, boxes.seen()[1].icon);
    }

    // A place that holds items already (the former sync folder, say): the
    // question says how many, and that none of them is replaced.
    Poco::File(sibling + "/" + Custom::gUserData + "/My Files").createDirectories();
    // With this file the place holds two items, "My Files" and old.txt inside it. The question
    // below says 2, so folders count and the counting goes into subfolders.
    std::ofstream(sibling + "/" + Custom::gUserData + "/My Files/old.txt") << "kept";
    {
        pages.steps.clear();
        ModalDialogRecorder boxes;
        boxes.answer({wxID_NO});
        main->changeSyncFolderTo(sibling);
        ASSERT_EQ(1u, boxes.seen().size());
        EXPECT_EQ(question + "\n\nThis folder is not empty: it holds 2 items. Nothing in it is replaced: where an "
                             "item there has the name of an item of the Sync folder but other content, both are "
                             "kept, the Sync folder's beside it under a conflict-copy name.",
                  boxes.seen()[0].text);
        EXPECT_TRUE(pages.steps.empty());
    }
}

TEST_F(SettingsHelpPages, LogoutAndResetStopsARunningEngineResetsAndShowsTheLoginWindow) {
    const std::string question = "Do you want to clear all Synchronization Data?\r\n\r\nWarning: This might require a "
                                 "resync of the all contents in the sync folder once again";
    struct Case {
        bool syncRunning;
        bool offlineManager;
        std::vector<std::string> steps;
    };
    // Either kind of activity is enough to call for a shutdown, and it has to come before the two
    // resets. With both idle the resets run without it.
    const Case cases[] = {
        {true, false, {"shutdown:true", "resetConfigData", "resetSyncData"}},
        {false, true, {"shutdown:true", "resetConfigData", "resetSyncData"}},
        {false, false, {"resetConfigData", "resetSyncData"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.syncRunning) + std::to_string(c.offlineManager));
        // Each case but the first finds the main window hidden and the login window shown by the
        // one before, so the main window is opened again and the login window hidden.
        WxMainDialog* main = openMain();
        ASSERT_NE(nullptr, main);
        hub->Hide();
        pages.steps.clear();
        pages.running = c.syncRunning;
        pages.offlineManager = c.offlineManager;
        {
            // No: nothing happens.
            ModalDialogRecorder boxes;
            boxes.answer({wxID_NO});
            pressButton(main, 31002);
            ASSERT_EQ(1u, boxes.seen().size());
            EXPECT_EQ("Confirm Clear Synchronization Data", boxes.seen()[0].caption);
            EXPECT_EQ(question, boxes.seen()[0].text);
            EXPECT_EQ((std::vector<std::string>{"Yes", "No"}), boxes.seen()[0].buttons);
            EXPECT_TRUE(pages.steps.empty());
            EXPECT_TRUE(main->IsShown());
            EXPECT_FALSE(hub->IsShown());
        }
        ModalDialogRecorder boxes;
        boxes.answer({wxID_YES});
        // The recording engine's resets clear nothing, so the test empties the settings itself, as
        // a real reset would. The login form is then expected to come up without a user name.
        pages.settings = oneRecord({});
        pressButton(main, 31002);
        // Compares the order as well as the calls: resetting before the engine has stopped would
        // fail here.
        EXPECT_EQ(c.steps, pages.steps);
        EXPECT_FALSE(main->IsShown());
        EXPECT_TRUE(hub->IsShown());
        EXPECT_EQ("", dynamic_cast<wxTextCtrl*>(hub->FindWindow(20004))->GetValue().utf8_string());
        // The main window is hidden but not destroyed; the application keeps the same object.
        EXPECT_EQ(main, app().m_mainDialog);
    }
}

// ---- Help page

TEST_F(SettingsHelpPages, HelpPageNamesTheProductAndVersion) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    main->SelectNotebookPage(WxMainDialog::PAGE_HELP);
    EXPECT_EQ(Custom::gProductName + " Sync", labelOf(main->FindWindow(30008)));
    const std::vector<std::string> texts = textsOf(main->pageBook()->GetPage(WxMainDialog::PAGE_HELP));
    // Asserted before texts[1] is read. The version is found by its place, as the second static
    // text created directly on the page, so adding a text ahead of it shifts the index.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ("Version: 21.3.0.7484", texts[1]);
    struct Button {
        int id;
        const char* label;
    };
    // Pairs each button's id with its label, since the other tests press these buttons by id
    // alone.
    for (const Button& b : {Button{30001, "Check For New Version"}, Button{30003, "Save Log File"},
                            Button{30002, "Open Data Folder"}, Button{30004, "Export Config"},
                            Button{30005, "Import Config"}})
        EXPECT_EQ(b.label, labelOf(main->FindWindow(b.id)));
    pumpUntil([&] { return main->FindWindow(30008)->IsShownOnScreen(); });
    EXPECT_FALSE(snapWhenDrawn(main, "help-page", main->pageBook()->GetPage(3)).empty());
}

TEST_F(SettingsHelpPages, SaveLogFileProposesATimedNameCopiesTheLogAndTellsFailures) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    // The 3000 lines come to 28890 bytes: 10 lines of 7, 90 of 8, 900 of 9 and 2000 of 10. A copy
    // cut short after a first block would not match.
    std::string log;
    for (int i = 0; i < 3000; ++i)
        log += "line " + std::to_string(i) + "\n";
    std::ofstream(pages.getDataDirectory() + "/syncclient.log", std::ios::binary) << log;

    struct Case {
        std::string target;
        bool saved;
    };
    const Case cases[] = {
        {m_dir.file("saved.log"), true},
        {"/proc/saved.log", false}, // no file can be made there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ModalDialogRecorder boxes;
        boxes.answer({wxID_OK, c.target});
        // The click lies between before and after, which bound the time that the proposed name may
        // carry.
        const Poco::LocalDateTime before;
        pressButton(main, 30003);
        const Poco::LocalDateTime after;
        ASSERT_EQ(2u, boxes.seen().size());
        EXPECT_EQ("file", boxes.seen()[0].kind);
        EXPECT_EQ("Choose Folder to save logs to", boxes.seen()[0].text);
        // Named after the local time of the click, to the second.
        bool named = false;
        // Tries every second the click may have fallen in. The extra second is needed because the
        // steps keep the fraction of before: from 10.9 to 11.1 the second step is 11.9, which a
        // limit of 11.1 would skip, and a name made at 11.0 would be missed.
        for (Poco::LocalDateTime t = before; t <= after + Poco::Timespan(1, 0); t += Poco::Timespan(1, 0))
            named = named || boxes.seen()[0].name == exportedLogFileName(t);
        EXPECT_TRUE(named) << boxes.seen()[0].name;
        if (c.saved) {
            EXPECT_EQ("Log Exported", boxes.seen()[1].caption);
            EXPECT_EQ("Log file saved to " + c.target, boxes.seen()[1].text);
            EXPECT_EQ(wxICON_INFORMATION, boxes.seen()[1].icon);
            EXPECT_EQ(log, readText(c.target));
        } else {
            EXPECT_EQ("Error", boxes.seen()[1].caption);
            // Only the beginning is fixed; what follows the path may differ, and it is printed if
            // the check fails.
            EXPECT_EQ(0u, boxes.seen()[1].text.rfind("Log file could not be saved to " + c.target, 0))
                << boxes.seen()[1].text;
            EXPECT_EQ(wxICON_ERROR, boxes.seen()[1].icon);
        }
    }
    // Cancelled: no box follows.
    ModalDialogRecorder boxes;
    pressButton(main, 30003);
    EXPECT_EQ(1u, boxes.seen().size());
}

TEST_F(SettingsHelpPages, ExportConfigTellsWhatWasWrittenAndKeepsAnEarlierFileOnFailure) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    // The target exists before the first export, so finding a file there afterwards is no proof
    // that the engine wrote one.
    const std::string target = m_dir.write("tessaryconfig.xml", "an earlier export");
    struct Case {
        const char* what;
        std::string target;
        std::string written; // what the engine writes; "" nothing
        bool exported;
    };
    // The order matters: the failing cases come first, while the earlier export is still there to
    // be compared, and the successful one replaces it at the end.
    const Case cases[] = {
        {"the engine writes nothing", target, "", false},
        {"no file can be made there", "/proc/tessaryconfig.xml", "<xml/>", false},
        {"written", target, "<xml><tessary></tessary></xml>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Decides what the engine does at the next click: write this text, or leave the path alone
        // when it is empty.
        pages.exportText = c.written;
        ModalDialogRecorder boxes;
        boxes.answer({wxID_OK, c.target});
        pressButton(main, 30004);
        ASSERT_EQ(2u, boxes.seen().size());
        EXPECT_EQ("Choose Export Path", boxes.seen()[0].text);
        EXPECT_EQ("tessaryconfig.xml", boxes.seen()[0].name);
        if (c.exported) {
            EXPECT_EQ("Config Export Complete", boxes.seen()[1].caption);
            EXPECT_EQ("Config exported to " + c.target, boxes.seen()[1].text);
            EXPECT_EQ(c.written, readText(target));
        } else {
            EXPECT_EQ("Error", boxes.seen()[1].caption);
            EXPECT_EQ(0u, boxes.seen()[1].text.rfind("Config could not be exported to " + c.target, 0))
                << boxes.seen()[1].text;
            EXPECT_EQ(wxICON_ERROR, boxes.seen()[1].icon);
            // Holds for the /proc case as well, where the export went to another path and target
            // must be untouched all the same.
            EXPECT_EQ("an earlier export", readText(target));
        }
    }
}

TEST_F(SettingsHelpPages, ImportConfigHandsTheFileOverUnchangedAndSaysNothing) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    std::string text = "<xml>\r\n<tessary>\r\n";
    // Long, with a two-byte UTF-8 character, CRLF line ends and no line end after the last tag, so
    // truncation, re-encoding or a change of line ends on the way would alter the text.
    text += std::string(20000, 'x') + "\xc3\xa9\r\n</tessary></xml>";
    const std::string file = m_dir.write("import.xml", text);
    ModalDialogRecorder boxes;
    boxes.answer({wxID_OK, file});
    pressButton(main, 30005);
    // The file dialog is the only box: a finished import shows no message.
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("file", boxes.seen()[0].kind);
    EXPECT_EQ("Choose Configuration to Import", boxes.seen()[0].text);
    // The engine gets the content of the file, not its path, and no other of the recorded calls is
    // made.
    EXPECT_EQ(std::vector<std::string>{"loadConfigFromXML:" + text}, pages.steps);
}

TEST_F(SettingsHelpPages, DataFolderAndWebsiteOpenTheirTargetsAndNoAddressWarns) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    BrowserRecorder browser;
    pressButton(main, 30002);
    // The recorder's list grows over the whole test, so each later check names the earlier
    // openings again and waits for one more.
    EXPECT_EQ(std::vector<std::string>{pages.getSyncLogFolder()}, browser.waitForLines(1));

    // Sent straight to the window with the link's id and an empty address, so the page that opens
    // must come from the engine's server address.
    wxHyperlinkEvent website(main, 10004, wxString());
    main->ProcessWindowEvent(website);
    EXPECT_EQ((std::vector<std::string>{pages.getSyncLogFolder(), "https://files.example.com"}),
              browser.waitForLines(2));

    // Without a server address the same click has to warn instead of opening the browser.
    pages.serverURL.clear();
    ModalDialogRecorder boxes;
    wxHyperlinkEvent again(main, 10004, wxString());
    main->ProcessWindowEvent(again);
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Warning", boxes.seen()[0].caption);
    EXPECT_EQ("Server settings not setup. Please set it up first.", boxes.seen()[0].text);
    EXPECT_EQ(wxICON_ERROR, boxes.seen()[0].icon);
    // Nothing was opened in between.
    pressButton(main, 30002);
    // Opening the data folder again serves as a marker. Had the refused click opened something,
    // that would stand third in the list instead of the folder.
    EXPECT_EQ((std::vector<std::string>{pages.getSyncLogFolder(), "https://files.example.com",
                                        pages.getSyncLogFolder()}),
              browser.waitForLines(3));
}

// The update manifest on a test server over TLS whose CA the client trusts.
class HelpUpdateTest : public SettingsHelpPages {
protected:
    void SetUp() override {
        SettingsHelpPages::SetUp();
        const std::string tls = m_dir.file("tls");
        Poco::File(tls).createDirectories();
        // Must be running before the next line, since the update address is built from the
        // server's base address.
        m_server = std::make_unique<testsrv::TestServer>(testfiles::trustedHttpsOptions(tls));
        Custom::gUpdateURL = m_server->baseUrl() + testsrv::UPDATE_MANIFEST_PATH;
    }
    void TearDown() override {
        // The address is a global that outlives the test, so the built-in one is put back. The
        // flag for an available update on the application is cleared for the same reason.
        Custom::gUpdateURL = builtInBranding().updateURL;
        app().m_updateAvailable = false;
        SettingsHelpPages::TearDown();
    }
    // Held by pointer so that a test can stop the server halfway by resetting it.
    std::unique_ptr<testsrv::TestServer> m_server;
};

TEST_F(HelpUpdateTest, CheckForNewVersionAsksTellsTheLatestAndTellsAFailedCheck) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    const std::string link = "https://downloads.example/sync-21.4.deb";
    {
        // Newer: the question; No keeps the program running, no box follows.
        testsrv::setUpdateManifest(*m_server, {{{"version", "21.4.0.0"}, {"linuxurl", link}}});
        ModalDialogRecorder boxes;
        boxes.answer({wxID_NO});
        pressButton(main, 30001);
        ASSERT_EQ(1u, boxes.seen().size());
        EXPECT_EQ((std::vector<std::string>{"Yes", "No"}), boxes.seen()[0].buttons);
        EXPECT_EQ(Custom::gProductName + " Sync: New Update Available", boxes.seen()[0].caption);
        // Together with the next check it shows that answering No neither starts the exit nor
        // closes the window.
        EXPECT_FALSE(app().m_exiting.load());
        EXPECT_TRUE(main->IsShown());
    }
    struct Case {
        const char* what;
        std::string version; // "" stops the server
        std::string text;
        long icon;
    };
    // The case without a server must stay last: it destroys the server, and a later case would
    // have none on which to set its manifest.
    const Case cases[] = {
        {"the same version", "21.3.0.7484", "You are already running the latest version!", wxICON_INFORMATION},
        {"no server",
         "",
         "Could not check for a new version: the update information could not be read. Please try again later.",
         wxICON_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.version.empty())
            m_server.reset();
        else
            testsrv::setUpdateManifest(*m_server, {{{"version", c.version}, {"linuxurl", link}}});
        ModalDialogRecorder boxes;
        pressButton(main, 30001);
        // Neither outcome asks anything; the single box carries the result, and its icon tells an
        // up-to-date program from a check that failed.
        ASSERT_EQ(1u, boxes.seen().size());
        EXPECT_EQ("Check for New Versions", boxes.seen()[0].caption);
        EXPECT_EQ(c.text, boxes.seen()[0].text);
        EXPECT_EQ(c.icon, boxes.seen()[0].icon);
    }
}

} // namespace
