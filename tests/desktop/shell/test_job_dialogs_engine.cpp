// The job dialogs on the real engine object against the test server: a
// network folder stored in real time becomes one of the sync database's
// external paths, and a queued apply-configuration command locks the active
// sync hours.
#include "FSAppRunner.h"
#include "JobDialogTestSupport.h"
#include "RoutesRmc.h"
#include "RunnerDesktopEngine.h"
#include "TestServer.h"
#include "WindowTestSupport.h"
#include "WxNewOfflineJobDialog.h"
#include "WxRemoteFolderSelector.h"
#include "WxScheduleDialog.h"
#include "common/TrustedTls.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/choice.h>


namespace {

using Orvane::Sync::FSAppRunner;

// The engine object on folders of its own, signed in as alice through the
// stored account; the settings file lives in the desktop session's fresh
// home folder.
class EngineJobDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedChannel = Poco::Logger::root().getChannel();
        m_savedLevel = Poco::Logger::root().getLevel();
        FSAppRunner::setNodeNameSource([] { return std::string("desk1"); });
        FSAppRunner::setAdminDefaultsSource([] { return FSAppRunner::AdminDefaults(); });
        m_server.addAccount("alice", "secret");
        m_engine = std::make_unique<FSAppRunner>(m_dir.file("program"), m_dir.file("data"), m_dir.file("sync"),
                                                 "information", true);
        const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        Orvane::Sync::FSSyncDB& db = *m_engine->m_syncDB;
        db.setConfigValue("config", "url", m_server.baseUrl());
        db.setConfigValue("config", "profile", "alice");
        db.setConfigValue("config", "loginmode", "0");
        db.setConfigValue("config", "SALT", salt);
        db.setConfigValue("config", "ENC", Orvane::Sync::encryptAES("secret", salt));
        m_clientId = m_engine->getSettings().at(0)->get("RMC_CLIENT_ID");
        m_adapter = std::make_unique<Orvane::Sync::RunnerDesktopEngine>(*m_engine);
        Orvane::Sync::setDesktopEngine(m_adapter.get());
    }
    void TearDown() override {
        Orvane::Sync::setDesktopEngine(nullptr);
        m_adapter.reset();
        m_engine.reset();
        FSAppRunner::setNodeNameSource(nullptr);
        FSAppRunner::setAdminDefaultsSource(nullptr);
        Poco::Logger::setChannel("", m_savedChannel);
        Poco::Logger::setLevel("", m_savedLevel);
    }

    testsrv::TempDir m_dir{"jobdlg-engine"};
    testsrv::TestServer m_server{testsrv::ServerOptions()};
    std::unique_ptr<FSAppRunner> m_engine;
    std::unique_ptr<Orvane::Sync::RunnerDesktopEngine> m_adapter;
    std::string m_clientId;
    JobDialogHook m_hook;
    Poco::Channel::Ptr m_savedChannel;
    int m_savedLevel = 0;
};

TEST_F(EngineJobDialogs, RealtimeNetworkFolderBecomesAnExternalPathOfTheSyncDatabase) {
    auto listings = std::make_shared<ListingTable>();
    ListingTable::install(m_server, listings);
    listings->set("", {{listingEntry("/alice", "dir"), listingEntry("/EXTERNAL", "dir")}, {{"apiv", "2"}}});
    listings->set("/EXTERNAL", {{listingEntry("/EXTERNAL/net", "dir", {{"issyncable", "1"}})}, {{"apiv", "2"}}});
    listings->set("/EXTERNAL/net", {{}, {{"enablerealtimesync", "1"}}});

    WxNewOfflineJobDialog dialog("NETWORKSHARE", nullptr, 29500, "New Offline Folder", wxDefaultPosition,
                                 wxSize(600, 400), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    m_hook.onDialog([](wxDialog* d) {
        auto* selector = dynamic_cast<WxRemoteFolderSelector*>(d);
        if (selector == nullptr)
            return static_cast<int>(wxID_CANCEL);
        wxTreeCtrl* tree = selector->tree();
        wxTreeItemIdValue cookie;
        const wxTreeItemId external = tree->GetFirstChild(tree->GetRootItem(), cookie);
        tree->Expand(external);
        tree->SelectItem(tree->GetFirstChild(external, cookie));
        wxCommandEvent press(wxEVT_BUTTON, WxRemoteFolderSelector::ID_SELECT);
        selector->selectButton()->GetEventHandler()->ProcessEvent(press);
        return selector->GetReturnCode();
    });
    wxCommandEvent remote(wxEVT_BUTTON, WxNewOfflineJobDialog::ID_REMOTE_SELECT);
    dialog.GetEventHandler()->ProcessEvent(remote);
    ASSERT_EQ("/EXTERNAL/net", dialog.selectedRemotePath());
    wxChoice* schedule = dialog.scheduleChoice();
    const int automatic = schedule->FindString("Automatically (Beta)");
    ASSERT_NE(wxNOT_FOUND, automatic);
    schedule->SetSelection(automatic);
    dialog.SetReturnCode(0);
    wxCommandEvent add(wxEVT_BUTTON, wxID_OK);
    dialog.addButton()->GetEventHandler()->ProcessEvent(add);
    EXPECT_EQ(wxID_OK, dialog.GetReturnCode());
    EXPECT_TRUE(m_hook.messages().empty());

    Orvane::Sync::FOOfflineJobDataPtr job =
        m_engine->m_offlineDB->getFOJobRecord(m_engine->getSyncFolder() + "/Network Folders/net");
    ASSERT_TRUE(job);
    EXPECT_EQ("/EXTERNAL/net", job->remotePath);
    EXPECT_EQ("realtime", job->schedule);
    std::vector<std::string> external;
    m_engine->m_syncDB->getExternalPaths(external);
    EXPECT_EQ(std::vector<std::string>{"/EXTERNAL/net"}, external);
}

TEST_F(EngineJobDialogs, QueuedConfigurationOverHttpsLocksTheActiveSyncHours) {
    // The account's server over https, signed by a CA the client trusts
    // ("clientca.pem" and "clientcert.pem" in the working directory when TLS is
    // set up).
    Poco::File(m_dir.file("pki")).createDirectories();
    testsrv::TestServer https(testfiles::trustedHttpsOptions(m_dir.file("pki")));
    https.addAccount("alice", "secret");
    m_engine->m_syncDB->setConfigValue("config", "url", https.baseUrl());

    // The user allows central management, as the Advanced page saves it.
    std::string host, port, user, password, language;
    int frequency = 120;
    bool noNotices = false, whiteIcon = false, central = false, locks = false, lockOnEdit = true, helperOff = false;
    m_engine->getAdvancedData(host, port, user, password, frequency, noNotices, whiteIcon, language, central, locks,
                              lockOnEdit, helperOff);
    m_engine->setAdvancedData(host, port, user, password, frequency, noNotices, whiteIcon, language, true, locks,
                              lockOnEdit, helperOff);
    testsrv::rmcModel(https)->with([&](testsrv::RmcData& d) {
        d.queue(m_clientId, "10013",
                "<xml><tessary><offline_folder_count>0</offline_folder_count>"
                "<allowuserconfigforbackup>1</allowuserconfigforbackup></tessary></xml>");
        return 0;
    });
    EXPECT_FALSE(m_engine->userCanChangeBackups());
    WxScheduleDialog locked(1);
    EXPECT_TRUE(locked.isLocked());
    EXPECT_FALSE(locked.FindWindow(WxScheduleDialog::ID_SAVE)->IsEnabled());
    EXPECT_FALSE(locked.FindWindow(WxScheduleDialog::ID_CHECKLIST)->IsEnabled());
    const bool acknowledged = testsrv::rmcModel(https)->with(
        [&](testsrv::RmcData& d) { return d.queues[m_clientId].empty(); });
    EXPECT_TRUE(acknowledged);
    // Over https the configuration was carried out.
    EXPECT_TRUE(m_engine->userCanChangeBackups());
    EXPECT_TRUE(https.journalFor("/core/getrmccommands").at(0).secure);

    // Nothing queued: the next dialog is free.
    WxScheduleDialog free(1);
    EXPECT_FALSE(free.isLocked());
    EXPECT_TRUE(free.FindWindow(WxScheduleDialog::ID_SAVE)->IsEnabled());
}

} // namespace
