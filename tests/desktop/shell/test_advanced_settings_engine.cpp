// The advanced settings dialog on the real engine object: the pages in
// normal mode and with "advancedoffline" in the settings file, the active
// hours as the sync database holds them, Save writing the settings file in
// the test's home, and the central-management lock with apply-configuration
// commands queued on the test server before and after the dialog opens.
#include "AdvancedDialogTestSupport.h"
#include "CentralManagementLock.h"
#include "JobPagesTestSupport.h"
#include "RealEngineTestSupport.h"
#include "RoutesRmc.h"
#include "TestServer.h"
#include "Variant.h"
#include "WindowTestSupport.h"
#include "WxAdvancedSettingsDialog.h"
#include "WxScheduleDialog.h"
#include "common/TextFiles.h"
#include "common/TrustedTls.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>


namespace {

using Dialog = WxAdvancedSettingsDialog;


// The engine as the program has it, counting the restarts that the active
// hours ask for.
class CountingEngine : public Orvane::Sync::RunnerDesktopEngine {
public:
    using RunnerDesktopEngine::RunnerDesktopEngine;
    // Counts the call first and then forwards it to the base class, so a counted call still has
    // its full effect on the sync database. The tests reach the counter through m_counting and
    // compare exact values, so a Save that came here twice would fail them.
    void setTimeActiveSettings(RecordList& record) override {
        ++timeActiveSets;
        RunnerDesktopEngine::setTimeActiveSettings(record);
    }
    int timeActiveSets = 0;
};

// Collects the labels in the order the choice holds them. An empty result has two possible causes:
// no wxChoice carries the id below parent, or the choice has no entries. The offline case of the
// page test accepts either one for the backup schedule.
std::vector<std::string> entries(wxWindow* parent, int id) {
    std::vector<std::string> out;
    auto* choice = dynamic_cast<wxChoice*>(parent->FindWindow(id));
    if (choice == nullptr)
        return out;
    for (unsigned i = 0; i < choice->GetCount(); ++i)
        out.push_back(choice->GetString(i).utf8_string());
    return out;
}

// Combines the Google Test fixture with the shared real-engine support. The inheritance is
// protected, which still lets the test bodies use m_engine, m_server, m_adapter and m_dir, because
// TEST_F derives each test from this class. A test has to call start() or startOverHttps() itself;
// SetUp() does not sign in.
class EngineAdvancedDialog : public ::testing::Test, protected RealEngineFixture {
protected:
    EngineAdvancedDialog() : RealEngineFixture("adv-engine", Home::Fresh) {}
    void SetUp() override { setUpRealEngine(); }
    void TearDown() override { tearDownRealEngine(); }

    // The engine signed in to url; the windows' engine counts the
    // active-hours restarts.
    void start(const std::string& url) { m_counting = &startSignedIn<CountingEngine>(url); }

    // The account's server over https, signed by a CA the client trusts;
    // apply-configuration commands are carried out only over a trusted
    // connection.
    void startOverHttps() {
        // The directory has to exist before its path is handed to trustedHttpsOptions(). The
        // account is then added before start(), because start() already signs in to this server.
        Poco::File(m_dir.file("pki")).createDirectories();
        m_https = std::make_unique<testsrv::TestServer>(testfiles::trustedHttpsOptions(m_dir.file("pki")));
        m_https->addAccount("alice", "secret");
        start(m_https->baseUrl());
    }

    // Queues an apply-configuration command for this client that leaves
    // the area of the key (if any) to the user.
    void queueConfiguration(testsrv::TestServer& server, const std::string& allowKey = "allowuserconfigforbackup") {
        // With the default key the body becomes
        // <xml><tessary><offline_folder_count>0</offline_folder_count><allowuserconfigforbackup>1</allowuserconfigforbackup></tessary></xml>.
        // An empty key leaves the allow element out altogether instead of sending it with 0; the
        // lock test uses that for the cases where nothing is left to the user.
        std::string body = "<xml><tessary><offline_folder_count>0</offline_folder_count>";
        if (!allowKey.empty())
            body += "<" + allowKey + ">1</" + allowKey + ">";
        body += "</tessary></xml>";
        testsrv::rmcModel(server)->with([&](testsrv::RmcData& d) {
            d.queue(m_clientId, "10013", body);
            return 0;
        });
    }

    // The dialog is built without a parent and is not run modally; the tests work its controls
    // directly and read them back. The caller owns it, so it goes at the end of the scope that
    // opened it. In the loops that means a new dialog, with newly read values, for each round.
    std::unique_ptr<Dialog> open(int page) {
        return std::make_unique<Dialog>(page, nullptr, wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize,
                                        wxDEFAULT_DIALOG_STYLE);
    }

    // The schedule dialog answers Save with what it shows, the To time
    // moved to 18:30.
    void saveScheduleOnce() {
        // The handler has to be registered before the click that opens the schedule dialog,
        // because that click returns only after the dialog has been answered. A dialog of another
        // type is answered with Cancel.
        m_hook.onDialog([](wxDialog* shown) {
            auto* schedule = dynamic_cast<WxScheduleDialog*>(shown);
            if (schedule == nullptr)
                return static_cast<int>(wxID_CANCEL);
            // Ticking an item from code raises no toggle event in wxWidgets. The save handler is
            // then called directly, so it runs on what the controls hold at that moment, before
            // the hook answers OK.
            dynamic_cast<wxCheckListBox*>(schedule->FindWindow(WxScheduleDialog::ID_CHECKLIST))->Check(2, true);
            wxCommandEvent press(wxEVT_BUTTON, WxScheduleDialog::ID_SAVE);
            schedule->OnSaveBtn(press);
            return static_cast<int>(wxID_OK);
        });
    }

    // Empty unless startOverHttps() was called. As a member it is destroyed after TearDown() has
    // run, so the server is still there while the engine that is signed in to it is taken down.
    std::unique_ptr<testsrv::TestServer> m_https;
    // Not owned here. It is null until start() has run, and another start() points it to the new
    // engine.
    CountingEngine* m_counting = nullptr;
    // Collects the texts of the message boxes and answers dialogs. The tests compare the whole
    // list, so they call clear() before a step whose messages are to be seen alone.
    AdvancedDialogHook m_hook;
};

// Runs both modes through the same four page numbers. For each page it compares complete lists of
// tabs, headers and schedule entries, so an added, missing or reordered entry fails, not just a
// wrong label.
TEST_F(EngineAdvancedDialog, EachPageOpensOnTheTabOfItsModeWithItsTexts) {
    struct Mode {
        bool offline;
        std::vector<std::string> tabs;
        std::vector<std::string> headers;
        std::string add, remove;
        // Index is the page number asked for, value is the tab expected to be selected. Offline
        // mode has no Backup tab: page 1 falls back to tab 0, and pages 2 and 3 move down to tabs
        // 1 and 2.
        int selected[4];
        std::vector<std::string> networkSchedule;
    };
    const std::vector<std::string> fixed = {"Manual",        "Every 30 mins", "Every hour",    "Every 2 hours",
                                            "Every 4 hours", "Every 8 hours", "Every 24 hours"};
    // Both modes start from the seven fixed entries. Normal mode then gets two more, nine in all,
    // and offline mode one, eight in all. The order of the push_back calls matters because the
    // vectors are compared position by position.
    std::vector<std::string> normalSchedule = fixed, offlineSchedule = fixed;
    normalSchedule.push_back("Automatically (Beta)");
    normalSchedule.push_back("Choose a different schedule");
    offlineSchedule.push_back("Choose a different schedule");
    const Mode modes[] = {
        {false,
         {"Network Folders", "Backup", "Selective Sync", "Advanced"},
         {"Network Folders", "Backup Folders", "Selective Folder Sync", "Other Settings"},
         "Add Network Folder",
         "Remove Network Folder",
         {0, 1, 2, 3},
         normalSchedule},
        {true,
         {"Offline Folders", "Selective Sync", "Advanced"},
         {"Offline Folders", "Selective Folder Sync", "Other Settings"},
         "Add Offline Folder",
         "Remove Offline Folder",
         {0, 0, 1, 2},
         offlineSchedule},
    };
    for (const Mode& mode : modes) {
        // The mode is in the settings file before the engine starts and the first dialog opens.
        // The file is written for false as well, so the normal round does not depend on a default.
        writeSettings({{"advancedoffline", Orvane::Data::VariantField(mode.offline)}});
        start(m_server.baseUrl());
        for (int page = 0; page < 4; ++page) {
            SCOPED_TRACE(std::string(mode.offline ? "offline" : "normal") + " page " + std::to_string(page));
            auto d = open(page);
            EXPECT_EQ(mode.offline, d->offlineMode());
            EXPECT_EQ(mode.selected[page], d->notebook()->GetSelection());
            std::vector<std::string> tabs, headers;
            for (std::size_t i = 0; i < d->notebook()->GetPageCount(); ++i)
                tabs.push_back(d->notebook()->GetPageText(i).utf8_string());
            for (wxStaticText* h : d->headers())
                headers.push_back(h->GetLabel().utf8_string());
            EXPECT_EQ(mode.tabs, tabs);
            EXPECT_EQ(mode.headers, headers);
            EXPECT_EQ(mode.add, d->FindWindow(Dialog::ID_ADD_NETWORK)->GetLabel().utf8_string());
            EXPECT_EQ(mode.remove, d->FindWindow(Dialog::ID_NETWORK_REMOVE)->GetLabel().utf8_string());
            EXPECT_EQ(mode.networkSchedule, entries(d.get(), Dialog::ID_NETWORK_SCHEDULE));
            const std::vector<std::string> backup = entries(d.get(), Dialog::ID_BACKUP_SCHEDULE);
            if (mode.offline) {
                EXPECT_TRUE(backup.empty());
            } else {
                // A fatal check, because the next two lines index entries 2 and 7 and would read
                // past the end of a shorter list. The backup list words its third entry "Every one
                // hour", where the network list has "Every hour".
                ASSERT_EQ(8u, backup.size());
                EXPECT_EQ("Every one hour", backup[2]);
                EXPECT_EQ("Choose a different schedule", backup[7]);
            }
            EXPECT_EQ("Save", d->FindWindow(Dialog::ID_SAVE)->GetLabel().utf8_string());
            EXPECT_EQ("120", d->frequencyField()->GetValue().utf8_string());
        }
        // The dialogs of this mode are gone by now, since each one ends with its page's round. The
        // engine is released before the next round writes other settings and starts another.
        releaseEngine();
    }
}

// The switch shows on when timeactivecontrolsset is "1" and documenteditonly is "0". The middle
// case has both at "1" and must show off, so the first value alone does not decide. The edit
// button is enabled together with the switch.
TEST_F(EngineAdvancedDialog, ActiveHoursShowAsTheSyncDatabaseHoldsThem) {
    start(m_server.baseUrl());
    struct Case {
        const char* set;
        const char* documentEditOnly;
        bool on;
    } cases[] = {{"1", "0", true}, {"1", "1", false}, {"0", "0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " document-edit-only " + c.documentEditOnly);
        m_engine->m_syncDB->setConfigValue("config", "timeactivecontrolsset", c.set);
        m_engine->m_syncDB->setConfigValue("config", "documenteditonly", c.documentEditOnly);
        auto d = open(3);
        EXPECT_EQ(c.on, isChecked(d.get(), Dialog::ID_ACTIVE_SYNC));
        EXPECT_EQ(c.on, d->FindWindow(Dialog::ID_ACTIVE_SYNC_EDIT)->IsEnabled());
    }
}

// Nine of the twelve keys are seeded in the file and not touched in the dialog; syncfrequency,
// disablenotifications and allowcentralmgmt are changed through its controls. Save has to write
// the three new values and bring the nine others through unchanged.
TEST_F(EngineAdvancedDialog, SaveWritesTheTwelveKeysOfTheSettingsFile) {
    writeSettings({{"httpproxyhost", Orvane::Data::VariantField(std::string("proxy.example"))},
                   {"httpproxyport", Orvane::Data::VariantField(std::string("3128"))},
                   {"httpproxyuser", Orvane::Data::VariantField(std::string("puser"))},
                   {"httpproxypassword", Orvane::Data::VariantField(std::string("ppass"))},
                   {"usewhiteprogressicon", Orvane::Data::VariantField(true)},
                   {"language", Orvane::Data::VariantField(std::string("german"))},
                   {"showlocks", Orvane::Data::VariantField(true)},
                   {"officehelperlockonedit", Orvane::Data::VariantField(false)},
                   {"officehelperdisabled", Orvane::Data::VariantField(true)}});
    start(m_server.baseUrl());
    // Taken after the engine has started and just before the dialog opens, so the comparison below
    // covers nothing but the opening and the refused Save.
    const std::string before = testfiles::readText(settingsFile());
    auto d = open(3);

    // The overflow is refused and leaves the file as it was.
    d->frequencyField()->ChangeValue("99999999999");
    clickButton(d.get(), Dialog::ID_SAVE);
    // 99999999999 does not fit a 32-bit int, whose largest value is 2147483647. It gets the same
    // message as a value below the minimum.
    EXPECT_EQ(std::vector<std::string>{"Sync Frequency cannot be lower than 30 seconds"}, m_hook.messages());
    EXPECT_EQ(before, testfiles::readText(settingsFile()));

    m_hook.clear();
    // The leading blank and the trailing letter are tolerated: " 45x" is stored as 45, which is
    // above the minimum of 30.
    d->frequencyField()->ChangeValue(" 45x");
    dynamic_cast<wxCheckBox*>(d->FindWindow(Dialog::ID_DISABLE_NOTIFICATIONS))->SetValue(true);
    // Queued before the click, because ticking remote management asks its question while the click
    // is still being handled. Without a Yes the box could not be relied on to stay ticked.
    m_hook.answerMessage(wxID_YES);
    clickCheckBox(d.get(), Dialog::ID_REMOTE_MANAGEMENT, true);
    clickButton(d.get(), Dialog::ID_SAVE);
    // Looks at the last message because the question about remote management was recorded after
    // the clear() as well.
    EXPECT_EQ("Restart sync app to apply the new settings", m_hook.messages().back());

    Orvane::Data::VariantRow row = readSettings();
    EXPECT_EQ(45, row["syncfrequency"].getInt());
    EXPECT_TRUE(row["disablenotifications"].getBool());
    EXPECT_TRUE(row["allowcentralmgmt"].getBool());
    EXPECT_EQ("proxy.example", row["httpproxyhost"].getString());
    EXPECT_EQ("3128", row["httpproxyport"].getString());
    EXPECT_EQ("puser", row["httpproxyuser"].getString());
    EXPECT_EQ("ppass", row["httpproxypassword"].getString());
    EXPECT_TRUE(row["usewhiteprogressicon"].getBool());
    EXPECT_EQ("german", row["language"].getString());
    EXPECT_TRUE(row["showlocks"].getBool());
    EXPECT_FALSE(row["officehelperlockonedit"].getBool());
    EXPECT_TRUE(row["officehelperdisabled"].getBool());
    // The active-hours switch was left alone: no restart.
    EXPECT_EQ(0, m_counting->timeActiveSets);

    // A dialog opened afterwards shows what was stored.
    auto again = open(3);
    EXPECT_EQ("45", again->frequencyField()->GetValue().utf8_string());
    EXPECT_TRUE(isChecked(again.get(), Dialog::ID_REMOTE_MANAGEMENT));
}

// Follows the counter through three saves: 0 after a Save without a change, 1 after the switch was
// turned on, still 1 after saving again. The schedule put into the database beforehand has to
// survive all three unchanged.
TEST_F(EngineAdvancedDialog, ToggledActiveHoursSwitchIsStoredWithOneRestart) {
    start(m_server.baseUrl());
    m_engine->m_syncDB->setConfigValue("config", "activesyncschedule", "Custom Schedule =-1@00:00:00-23:59:59");
    auto d = open(3);
    clickButton(d.get(), Dialog::ID_SAVE);
    EXPECT_EQ(0, m_counting->timeActiveSets);
    clickCheckBox(d.get(), Dialog::ID_ACTIVE_SYNC, true);
    clickButton(d.get(), Dialog::ID_SAVE);
    EXPECT_EQ(1, m_counting->timeActiveSets);
    EXPECT_EQ("1", m_engine->m_syncDB->getConfigValue("config", "timeactivecontrolsset", ""));
    EXPECT_EQ("Custom Schedule =-1@00:00:00-23:59:59",
              m_engine->m_syncDB->getConfigValue("config", "activesyncschedule", ""));
    // The switch is still on here and so differs from its state when the dialog opened. The count
    // stays at 1, which shows that a Save compares with what was last stored and not with the
    // state at opening.
    clickButton(d.get(), Dialog::ID_SAVE);
    EXPECT_EQ(1, m_counting->timeActiveSets);
    for (const std::string& m : m_hook.messages())
        EXPECT_EQ("Restart sync app to apply the new settings", m);
}

// The cases run in table order against one engine, so each queued configuration has to replace the
// flags of the one before. The fourth case leaves selective sync to the user, for example, and the
// fifth, with no key, must lock the same area again.
TEST_F(EngineAdvancedDialog, LiveLockRunsTheCommandsBeforeReadingTheAreaFlag) {
    using Orvane::Sync::CentralManagementLock;
    using Orvane::Sync::LockArea;
    startOverHttps();
    allowCentralManagement();
    struct Case {
        const char* name;
        bool queued;
        const char* allowKey;
        LockArea area;
        bool locked;
    } cases[] = {
        {"network folders left to the user", true, "allowuserconfigfornwfolders", LockArea::NetworkFolders, false},
        {"backup not left to the user", true, "allowuserconfigfornwfolders", LockArea::Backup, true},
        {"backup left to the user", true, "allowuserconfigforbackup", LockArea::Backup, false},
        {"selective sync left to the user", true, "allowuserconfigforlimitsync", LockArea::SelectiveSync, false},
        {"nothing left to the user", true, "", LockArea::SelectiveSync, true},
        {"nothing left to the user, network folders", true, "", LockArea::NetworkFolders, true},
        // Nothing queued: IsRMCSet answers false, whatever the last
        // configuration left behind.
        {"no configuration", false, "", LockArea::NetworkFolders, false},
        {"no configuration, backup", false, "", LockArea::Backup, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.queued)
            queueConfiguration(*m_https, c.allowKey);
        // liveLocked() itself fetches and carries out the queued command before it answers, so the
        // queue has to be empty right afterwards. In the last two cases nothing was queued and the
        // queue is simply still empty.
        EXPECT_EQ(c.locked, CentralManagementLock::liveLocked(*m_adapter, c.area));
        EXPECT_TRUE(rmcQueueEmpty(*m_https));
    }
}

// allowCentralManagement() is not called here. A command is waiting on the server, yet opening the
// dialog, toggling the switch and editing the schedule must neither request it nor show a lock
// message. The queue that is still filled at the end proves that the command was there to be
// found.
TEST_F(EngineAdvancedDialog, WithoutCentralManagementNothingAsksForCommands) {
    start(m_server.baseUrl());
    queueConfiguration(m_server);
    auto d = open(3);
    EXPECT_FALSE(d->centralConfigAtOpen());
    clickCheckBox(d.get(), Dialog::ID_ACTIVE_SYNC, true);
    EXPECT_TRUE(isChecked(d.get(), Dialog::ID_ACTIVE_SYNC));
    saveScheduleOnce();
    clickButton(d.get(), Dialog::ID_ACTIVE_SYNC_EDIT);
    EXPECT_TRUE(m_hook.messages().empty());
    EXPECT_TRUE(m_server.journalFor("/core/getrmccommands").empty());
    EXPECT_FALSE(rmcQueueEmpty(m_server));
}

TEST_F(EngineAdvancedDialog, ConfigurationQueuedBeforeTheOpenLocksTheActiveHoursForTheDialogsLife) {
    startOverHttps();
    // The switch is stored as on before the dialog opens, so that unticking it below is a real
    // change that can be refused.
    Orvane::Sync::FSSyncDB& db = *m_engine->m_syncDB;
    db.setConfigValue("config", "timeactivecontrolsset", "1");
    allowCentralManagement();
    queueConfiguration(*m_https);
    auto d = open(3);
    ASSERT_TRUE(d->centralConfigAtOpen());
    EXPECT_TRUE(rmcQueueEmpty(*m_https)) << "the open fetched and acknowledged the command";
    // The queued command carries the default key, which leaves backups to the user. The active
    // hours are locked all the same, so their lock follows from a configuration being present at
    // the opening and not from that area's flag.
    EXPECT_TRUE(m_engine->userCanChangeBackups()) << "and carried it out";

    // Nothing is queued any more, yet the switch snaps back each time.
    for (int round = 0; round < 2; ++round) {
        // Messages add up in the hook; clearing them in each round shows that the second attempt
        // is answered with its own message.
        m_hook.clear();
        clickCheckBox(d.get(), Dialog::ID_ACTIVE_SYNC, false);
        EXPECT_TRUE(isChecked(d.get(), Dialog::ID_ACTIVE_SYNC));
        EXPECT_EQ(std::vector<std::string>{HOURS_LOCKED}, m_hook.messages());
    }
    // No schedule is stored; the schedule dialog is editable and saves, yet
    // nothing reaches the sync database.
    ASSERT_EQ("", db.getConfigValue("config", "activesyncschedule", ""));
    m_hook.clear();
    saveScheduleOnce();
    clickButton(d.get(), Dialog::ID_ACTIVE_SYNC_EDIT);
    EXPECT_EQ(std::vector<std::string>{HOURS_LOCKED}, m_hook.messages());
    EXPECT_EQ("", db.getConfigValue("config", "activesyncschedule", ""));
    EXPECT_EQ("1", db.getConfigValue("config", "timeactivecontrolsset", ""));
    EXPECT_EQ("", d->activeSyncSchedule());
    EXPECT_EQ(0, m_counting->timeActiveSets);
}

// The counterpart of the test before: the same command arrives after the dialog has opened without
// a configuration. The switch keeps to the answer it got at the opening, so it can be turned on,
// off and on again without a message.
TEST_F(EngineAdvancedDialog, ConfigurationQueuedAfterTheOpenNeverSnapsTheSwitchBack) {
    startOverHttps();
    allowCentralManagement();
    auto d = open(3);
    ASSERT_FALSE(d->centralConfigAtOpen());
    // With central management allowed, opening the dialog asks the server once and finds nothing.
    // This count of one is the baseline for the check after the three clicks.
    EXPECT_EQ(1u, m_https->journalFor("/core/getrmccommands").size());
    queueConfiguration(*m_https);
    clickCheckBox(d.get(), Dialog::ID_ACTIVE_SYNC, true);
    EXPECT_TRUE(isChecked(d.get(), Dialog::ID_ACTIVE_SYNC));
    clickCheckBox(d.get(), Dialog::ID_ACTIVE_SYNC, false);
    EXPECT_FALSE(isChecked(d.get(), Dialog::ID_ACTIVE_SYNC));
    clickCheckBox(d.get(), Dialog::ID_ACTIVE_SYNC, true);
    EXPECT_TRUE(m_hook.messages().empty());
    // The switch asked the server nothing.
    EXPECT_EQ(1u, m_https->journalFor("/core/getrmccommands").size());
    // The request count was checked before this click, so the test makes no statement about
    // requests sent by Save itself. The third click left the switch on, and "1" is what has to be
    // stored.
    clickButton(d.get(), Dialog::ID_SAVE);
    EXPECT_EQ("1", m_engine->m_syncDB->getConfigValue("config", "timeactivecontrolsset", ""));
}

} // namespace
