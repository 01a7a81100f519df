// What the Home page and the tray show while the sync worker cannot reach
// the server: on the real engine with the account alice of the test server,
// every request dropped without an answer (as a stopped server looks) turns
// both within the pass that Sync Now starts, and they turn back once the
// server answers again.
#include "FSCustom.h"
#include "FSEvents.h"
#include "FSWorker.h"
#include "HomeModel.h"
#include "HubTestSupport.h"
#include "LoginTestSupport.h"
#include "RealEngineTestSupport.h"
#include "SystemTray.h"
#include "TestServer.h"
#include "TrayTestSupport.h"
#include "WindowTestSupport.h"
#include "WxMainDialog.h"

#include <Poco/File.h>

#include <wx/stattext.h>

#include <cstdio>
#include <fstream>
#include <set>

using namespace Orvane::Sync;

namespace {

class ServerStateShown : public HubTest, protected RealEngineFixture {
protected:
    ServerStateShown() : RealEngineFixture("serverstate", Home::Fresh) {}
    void SetUp() override {
        HubTest::SetUp();
        setUpRealEngine();
        observe();
    }
    void TearDown() override {
        HubTest::TearDown();
        tearDownRealEngine();
    }

    std::string syncFolder() const { return m_dir.file("home") + "/" + Custom::gUserData; }

    // The engine with alice stored and its workers running.
    void startEngine() {
        makeEngine(syncFolder());
        storeAccount(m_server.baseUrl());
        app().m_engine = &attachAdapter();
        m_engine->m_runMode = 3;
        m_engine->startup(true);
    }

    // Writes a file into "My Files" and waits until the server holds it.
    bool uploaded(const std::string& name, const std::string& text) {
        Poco::File(syncFolder() + "/My Files").createDirectories();
        std::ofstream(syncFolder() + "/My Files/" + name, std::ios::binary) << text;
        m_engine->checkForFSChanges();
        return pumpUntil([&] { return m_server.exists("/alice/" + name) && m_server.readFile("/alice/" + name) == text; });
    }

    FSWorker::SignInState workerState() {
        const std::shared_ptr<FSWorker> worker = m_engine->syncWorker();
        std::string error;
        return worker ? worker->signInState(error) : FSWorker::SignInState::NotTried;
    }

    std::string homeStatus(WxMainDialog* main) {
        auto* text = wxDynamicCast(main->FindWindow(10008), wxStaticText);
        return text ? text->GetLabel().utf8_string() : std::string();
    }
};

TEST_F(ServerStateShown, HomeAndTrayShowAnUnreachableServerWithinAPassAndTurnBack) {
    startEngine();
    postAndWait(SHOW_MAIN_DIALOG, "", 0);
    WxMainDialog* main = app().m_mainDialog;
    ASSERT_NE(nullptr, main);
    ASSERT_TRUE(uploaded("first.txt", "one pass done"));
    const TrayItem tray = ownTrayItem();
    ASSERT_TRUE(pumpUntil([&] { return trayItemProperty(tray, "Id") == WxAppIndicatorTray::INDICATOR_ID; }));
    EXPECT_EQ("Sync is On", homeStatus(main));
    EXPECT_EQ("Active", trayItemProperty(tray, "Status"));

    // Every request the passes made now ends without an answer.
    std::set<std::string> paths;
    for (const testsrv::JournalEntry& entry : m_server.journal())
        paths.insert(entry.path);
    for (const std::string& path : paths)
        m_server.setFault(path, testsrv::Fault::dropped());
    m_engine->checkForFSChanges();
    // The pass Sync Now started found the server out of reach ...
    ASSERT_TRUE(pumpUntil([&] { return workerState() == FSWorker::SignInState::Unreachable; }));
    // ... and Home and the tray say so.
    ASSERT_TRUE(pumpUntil([&] {
        return homeStatus(main) == HomeModel::UNREACHABLE_STATUS &&
               trayItemProperty(tray, "Status") == "NeedsAttention";
    })) << homeStatus(main) << " / " << trayItemProperty(tray, "Status");
    EXPECT_EQ(WxAppIndicatorTray::UNREACHABLE_ICON_NAME, trayItemProperty(tray, "AttentionIconName"));
    EXPECT_EQ(WxAppIndicatorTray::UNREACHABLE_TITLE, trayItemProperty(tray, "Title"));
    std::printf("screenshot: %s\n",
                screenshotOfWindow(main, "home-server-unreachable", {main->FindWindow(10008)}).c_str());

    // The server answers again: the next pass turns both back.
    m_server.clearFaults();
    ASSERT_TRUE(uploaded("second.txt", "reached again"));
    ASSERT_TRUE(pumpUntil([&] {
        return homeStatus(main) == "Sync is On" && trayItemProperty(tray, "Status") == "Active";
    })) << homeStatus(main) << " / " << trayItemProperty(tray, "Status");
}

} // namespace
