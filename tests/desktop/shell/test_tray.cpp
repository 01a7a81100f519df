// The tray indicator as a tray host sees it on the session bus: the item's
// properties, the menu's labels and order, and what each entry does when
// the host reports a click.
#include "FSEvents.h"
#include "HubTestSupport.h"
#include "SystemTray.h"
#include "TrayTestSupport.h"
#include "UtilPath.h"
#include "WindowTestSupport.h"
#include "WxActivityStatus.h"

#include <sqlite3.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// Drives the tray item the way a host does, over the bus, and checks what comes out at the far
// end. SetUp finds this process's item and waits until it answers. The tests then look entries up
// by label and click them by id. Effects are read back from the engine's recorded calls, the
// browser and dialog recorders, or the application's windows. Since a click takes effect while the
// window loop runs, results are awaited with pumpUntil or waitForLines instead of being read
// straight after it.
class Tray : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        item = ownTrayItem();
        ASSERT_NE(nullptr, gAppIndicatorTray);
        ASSERT_TRUE(pumpUntil([&] { return trayItemProperty(item, "Id") == "Orvane"; }));
    }

    // A missing entry is a non-fatal failure naming the label; the id is still returned, so the
    // caller carries on with it.
    int idOf(const std::string& label) {
        const int id = trayMenuEntry(item, label).id;
        EXPECT_GE(id, 0) << label;
        return id;
    }

    // The ASSERT leaves only this helper. After a failed click the test itself goes on to its next
    // line.
    void click(const std::string& label) { ASSERT_TRUE(trayMenuClick(item, idOf(label))) << label; }

    // The status item's label after the host opened the Status submenu.
    std::string openStatus() {
        // The host's about-to-show call comes first because the text is refreshed on opening;
        // reading the entry alone returns the old label.
        EXPECT_TRUE(trayMenuAboutToShow(item, idOf("Status")));
        std::string label;
        // The placeholder and an empty label count as not ready yet. On a timeout the last label
        // read is returned, so the caller's comparison fails and prints it.
        pumpUntil([&] {
            const auto status = trayMenuEntry(item, "Status");
            label = status.children.empty() ? std::string() : status.children[0].label;
            return label != "Status: --" && !label.empty();
        });
        return label;
    }

    TrayItem item;
};

TEST_F(Tray, ItemPropertiesAndMenuOrder) {
    EXPECT_EQ("syncindicator", trayItemProperty(item, "IconName"));
    EXPECT_EQ(Orvane::Util::getCurrentExePath(), trayItemProperty(item, "IconThemePath"));
    EXPECT_EQ("Active", trayItemProperty(item, "Status"));
    EXPECT_EQ("ApplicationStatus", trayItemProperty(item, "Category"));

    std::vector<std::string> labels;
    // Separators become "-", so their positions are compared along with the labels.
    for (const auto& e : trayMenu(item))
        labels.push_back(e.type == "separator" ? "-" : e.label);
    const std::vector<std::string> expected = {"Open Sync Folder", "Open Website", "Sync Now",
                                               "Start Manual Tasks Now", "File Browser", "Status",
                                               "Show Syncing Status", "-", "Settings", "About", "-", "Exit"};
    EXPECT_EQ(expected, labels);
    // Nothing has opened the submenu in this test, so its one child still has the placeholder.
    const TrayMenuEntry status = trayMenuEntry(item, "Status");
    ASSERT_EQ(1u, status.children.size());
    EXPECT_EQ("Status: --", status.children[0].label);

    // The session's tray host knows the item.
    const char* tray = std::getenv("DESKTOP_SESSION_TRAY");
    // Registration is checked only where the environment names an "sni" tray; in other sessions
    // this part is skipped.
    if (tray && std::string(tray) == "sni") {
        TrayItem registered;
        EXPECT_TRUE(findRegisteredTrayItem(::getpid(), registered));
    }
}

TEST_F(Tray, StatusShowsNothingBeforeSignInAndTheTotalsWithARunningWorker) {
    EXPECT_EQ("Nothing to Report", openStatus());

    // Synced files as the sync database counts them.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((engine.folder() + "/syncclient.db").c_str(), &db));
    // Rows a and b give 2097152 + 1048576 = 3145728 bytes, which is 3.00 MB in 2 files. Row b has
    // NULL flags and must count like an empty string. Row c is deleted; its 9 bytes would not show
    // in the rounded size, but it would make the count 3.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "INSERT INTO OBJECT (OBJID, TYPE, FLAGS, ISDELETED, SIZE) VALUES "
                                      "('a', 1, '', 0, 2097152), ('b', 1, NULL, 0, 1048576), ('c', 1, '', 1, 9);",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);
    // The rows went in through the test's own connection, so the engine's database object has to
    // recount before the totals are read.
    engine.syncDB()->updateStats();
    // The running flag decides between totals and "Nothing to Report": the rows stay in place when
    // it is cleared below, yet the next opening reports nothing.
    engine.running = true;
    EXPECT_EQ("Total: 3.00 MB, 2 files", openStatus());
    // It keeps the text until the next opening.
    engine.running = false;
    EXPECT_EQ("Total: 3.00 MB, 2 files", trayMenuEntry(item, "Status").children[0].label);
    EXPECT_EQ("Nothing to Report", openStatus());
}

TEST_F(Tray, SyncNowAndManualTasksReachTheEngine) {
    click("Sync Now");
    EXPECT_TRUE(pumpUntil([&] { return engine.called("checkForFSChanges"); }));
    click("Start Manual Tasks Now");
    EXPECT_TRUE(pumpUntil([&] { return engine.called("runManual"); }));
    // Checked after runManual has arrived, so the click has already been handled by then.
    EXPECT_FALSE(engine.called("runAllOfflineJobs"));
}

TEST_F(Tray, OpenWebsiteWithoutAServerWarnsAndOpensNothingOpenSyncFolderOpensTheFolder) {
    BrowserRecorder browser;
    ModalDialogRecorder boxes;
    click("Open Website");
    // Fatal on purpose, as the lines below index the first box.
    ASSERT_TRUE(pumpUntil([&] { return !boxes.seen().empty(); }));
    EXPECT_EQ("Warning", boxes.seen()[0].caption);
    EXPECT_EQ("Server settings not setup. Please set it up first.", boxes.seen()[0].text);
    EXPECT_EQ(wxICON_ERROR, boxes.seen()[0].icon);
    // The folder is the first and only thing opened.
    click("Open Sync Folder");
    EXPECT_EQ(std::vector<std::string>{engine.getSyncFolder()}, browser.waitForLines(1));

    // The same entry now has an address to open. The recorder keeps earlier lines, so the folder
    // is expected first and the website second.
    engine.serverURL = "https://files.example";
    click("Open Website");
    EXPECT_EQ((std::vector<std::string>{engine.getSyncFolder(), "https://files.example"}), browser.waitForLines(2));
    // Still the one box from the first click; opening with an address warns about nothing.
    EXPECT_EQ(1u, boxes.seen().size());
}

TEST_F(Tray, FileBrowserWithoutAnAccountShowsTheOpenersBox) {
    ModalDialogRecorder boxes;
    click("File Browser");
    ASSERT_TRUE(pumpUntil([&] { return !boxes.seen().empty(); }));
    EXPECT_EQ("Account not configured", boxes.seen()[0].text);
    EXPECT_EQ(nullptr, app().m_cloudBrowser);
}

TEST_F(Tray, ShowSyncingStatusShowsTheWindowAndAboutTheBox) {
    // The window is created here and starts hidden, so the click is what makes it visible.
    app().m_activityStatus = new WxActivityStatus(nullptr, wxID_ANY, "Sync Status", wxDefaultPosition, wxDefaultSize,
                                                  wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU);
    ASSERT_FALSE(app().m_activityStatus->IsShown());
    click("Show Syncing Status");
    EXPECT_TRUE(pumpUntil([&] { return app().m_activityStatus->IsShownOnScreen(); }));

    ModalDialogRecorder boxes;
    click("About");
    ASSERT_TRUE(pumpUntil([&] { return !boxes.seen().empty(); }));
    EXPECT_EQ("Cirvault Sync App", boxes.seen()[0].caption);
}

TEST_F(Tray, ExitEndsTheApplicationOrWaitsForStartUpToEnd) {
    click("Exit");
    EXPECT_TRUE(pumpUntil([&] { return app().m_exiting.load(); }));
    EXPECT_TRUE(pumpUntil([] { return wxTopLevelWindows.empty(); }));
    // The window hub pointed to went with the others, so the pointer is cleared before the
    // fixture's teardown runs.
    hub = nullptr;
}

} // namespace
