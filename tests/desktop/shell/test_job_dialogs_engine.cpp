// The job dialogs on the real engine object against the test server: a
// network folder stored in real time becomes one of the sync database's
// external paths, and a queued apply-configuration command locks the active
// sync hours.
#include "JobDialogTestSupport.h"
#include "RealEngineTestSupport.h"
#include "RoutesRmc.h"
#include "TestServer.h"
#include "WindowTestSupport.h"
#include "WxNewOfflineJobDialog.h"
#include "WxScheduleDialog.h"
#include "common/TrustedTls.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/choice.h>


namespace {

// The engine object on folders of its own, signed in as alice through the
// stored account; the settings file lives in the desktop session's fresh
// home folder.
class EngineJobDialogs : public ::testing::Test, protected RealEngineFixture {
protected:
    EngineJobDialogs() : RealEngineFixture("jobdlg-engine") {}
    void SetUp() override {
        setUpRealEngine();
        startSignedIn(m_server.baseUrl());
    }
    void TearDown() override { tearDownRealEngine(); }

    JobDialogHook m_hook;
};

TEST_F(EngineJobDialogs, RealtimeNetworkFolderBecomesAnExternalPathOfTheSyncDatabase) {
    auto listings = std::make_shared<ListingTable>();
    ListingTable::install(m_server, listings);
    listings->set("", {{listingEntry("/alice", "dir"), listingEntry("/EXTERNAL", "dir")}, {{"apiv", "2"}}});
    listings->set("/EXTERNAL", {{listingEntry("/EXTERNAL/net", "dir", {{"issyncable", "1"}})}, {{"apiv", "2"}}});
    listings->set("/EXTERNAL/net", {{}, {{"enablerealtimesync", "1"}}});

    WxNewOfflineJobDialog dialog("NETWORKSHARE", nullptr, 29500, "New Offline Folder", wxDefaultPosition,
                                 wxSize(600, 400), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    m_hook.onDialog(selectRemoteFolder({"EXTERNAL", "net"}));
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

    allowCentralManagement();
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
    EXPECT_TRUE(rmcQueueEmpty(https));
    // Over https the configuration was carried out.
    EXPECT_TRUE(m_engine->userCanChangeBackups());
    EXPECT_TRUE(https.journalFor("/core/getrmccommands").at(0).secure);

    // Nothing queued: the next dialog is free.
    WxScheduleDialog free(1);
    EXPECT_FALSE(free.isLocked());
    EXPECT_TRUE(free.FindWindow(WxScheduleDialog::ID_SAVE)->IsEnabled());
}

} // namespace
