// The Settings and Help pages on the real engine object with the account
// alice of the test server: moving the sync folder (refused places, No, and
// Yes with the content copied, the place stored and a new file uploaded from
// there), Logout & Reset (the engine stopped, account and activity gone, the
// files moved aside, the pictures gone, the login window emptied), and a
// configuration exported, edited and imported again.
#include "common/TextFiles.h"
#include "SignInEngineSupport.h"
#include "FSCustom.h"
#include "FSEvents.h"
#include "HubTestSupport.h"
#include "RealEngineTestSupport.h"
#include "TestServer.h"
#include "Variant.h"
#include "WindowTestSupport.h"
#include "WxMainDialog.h"

#include <Poco/File.h>

#include <wx/textctrl.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace Orvane::Sync;

namespace {

using testfiles::readText;

// Sorted, because a directory listing has no fixed order. Poco throws when the folder does not
// exist, so the callers make sure it is there.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    std::sort(names.begin(), names.end());
    return names;
}

class PagesEngineTest : public HubTest, protected RealEngineFixture {
protected:
    PagesEngineTest() : RealEngineFixture("pagesengine", Home::Fresh) {}
    void SetUp() override {
        HubTest::SetUp();
        setUpRealEngine();
        observe();
    }
    void TearDown() override {
        // The hub side goes first: the application was given the address of the engine's adapter,
        // which should still exist while the hub is taken down.
        HubTest::TearDown();
        tearDownRealEngine();
    }

    std::string home() const { return m_dir.file("home"); }
    std::string syncFolder() const { return home() + "/" + Custom::gUserData; }
    std::string dataFolder() const { return m_dir.file("data"); }

    // The engine with alice stored as a sign-in stores her; its workers
    // started when asked.
    void startEngine(bool workers) {
        makeEngine(syncFolder());
        storeAccount(m_server.baseUrl());
        // The application gets only the address of the adapter, so the engine and its account are
        // made before it and the windows are opened after it.
        app().m_engine = &attachAdapter();
        if (workers) {
            m_engine->m_runMode = 3;
            m_engine->startup(true);
        }
    }

    // Gives null when the posted event produced no main window, which the tests assert before they
    // use it.
    WxMainDialog* openMain() {
        postAndWait(SHOW_MAIN_DIALOG, "", 0);
        return app().m_mainDialog;
    }

    // Writes a file into "My Files" under the folder and waits until the
    // server's store holds it.
    bool uploaded(const std::string& folder, const std::string& name, const std::string& text) {
        Poco::File(folder + "/My Files").createDirectories();
        // The stream is a temporary that closes at the end of the statement, so the whole text is
        // on disk before the engine is told to look for changes.
        std::ofstream(folder + "/My Files/" + name, std::ios::binary) << text;
        m_engine->checkForFSChanges();
        // The name is asked for first, so that the content is read only once the file exists. The
        // comparison of the text keeps the wait going while the server still holds something else
        // under that name.
        return pumpUntil([&] { return m_server.exists("/alice/" + name) && m_server.readFile("/alice/" + name) == text; });
    }
};

TEST_F(PagesEngineTest, ChangeSyncFolderRefusesItsPlacesAndMovesToASiblingWithTheFiles) {
    startEngine(true);
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    ASSERT_TRUE(uploaded(syncFolder(), "before.txt", "synced before the move"));

    // The parent, the sync folder itself and a folder inside it. Each gives the error box alone,
    // without the question, and leaves the engine's folder as it was.
    for (const std::string& chosen : {home(), syncFolder(), syncFolder() + "/My Files"}) {
        SCOPED_TRACE(chosen);
        ModalDialogRecorder boxes;
        main->changeSyncFolderTo(chosen);
        ASSERT_EQ(1u, boxes.seen().size());
        EXPECT_EQ("Sync Location Error", boxes.seen()[0].caption);
        EXPECT_EQ(syncFolder(), m_engine->getSyncFolder());
    }

    // A sibling whose name begins like the sync folder's.
    const std::string sibling = home() + "/" + Custom::gUserData + "2";
    // A check on bare text prefixes would take the name with "2" added for a place inside the sync
    // folder and refuse it. The separator has to count for this move to be offered.
    Poco::File(sibling).createDirectories();
    // The chosen folder becomes the parent: the sync folder's own name is appended to it, so the
    // files end up one level below the choice.
    const std::string moved = sibling + "/" + Custom::gUserData;
    {
        ModalDialogRecorder boxes;
        boxes.answer({wxID_NO});
        main->changeSyncFolderTo(sibling);
        ASSERT_EQ(1u, boxes.seen().size());
        EXPECT_EQ("Change Sync Location?", boxes.seen()[0].caption);
        EXPECT_EQ(syncFolder(), m_engine->getSyncFolder());
        // Declining must not even create the new subfolder.
        EXPECT_TRUE(namesIn(sibling).empty());
    }
    ModalDialogRecorder boxes;
    boxes.answer({wxID_YES});
    main->changeSyncFolderTo(sibling);
    ASSERT_EQ(2u, boxes.seen().size());
    EXPECT_EQ("Sync Location changed", boxes.seen()[1].caption);
    EXPECT_EQ("Folder Location Changed Successfully!", boxes.seen()[1].text);
    EXPECT_EQ(moved, m_engine->getSyncFolder());
    EXPECT_EQ("synced before the move", readText(moved + "/My Files/before.txt"));
    Orvane::Data::VariantRow stored;
    // Read afresh from the file on disk, so the new place is shown to be stored and not just held
    // in the engine's memory.
    ASSERT_TRUE(stored.read(home() + "/syncclientconfig.xml"));
    EXPECT_EQ(moved, stored["syncfolderlocation"].getString());
    // An upload from the new folder shows that the engine works on after the move and takes its
    // changes from there.
    EXPECT_TRUE(uploaded(moved, "after.txt", "written in the new place"));
}

TEST_F(PagesEngineTest, LogoutAndResetStopsTheEngineAndLeavesNoAccountActivityOrPictures) {
    startEngine(true);
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    ASSERT_TRUE(uploaded(syncFolder(), "kept.txt", "the account's file"));
    // Waited for, because the later check that the engine has stopped would prove nothing had it
    // not been running.
    ASSERT_TRUE(pumpUntil([&] { return m_engine->isRunning(); }));
    // The reference is used again after the reset, so the test relies on the engine keeping the
    // same database object through the logout.
    FSSyncDB& db = *m_engine->m_syncDB;
    FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_UPLOAD, "Uploaded",
                                                       syncFolder() + "/My Files/kept.txt", "alice");
    // Adds a row of its own, so the count before the reset is above zero whatever the upload
    // itself recorded.
    ASSERT_TRUE(db.activityAdd(entry));
    for (const char* picture : {"profile.png", "login.png"})
        std::ofstream(dataFolder() + "/" + picture) << "png";
    // Queries the database on each call, so the same helper counts the rows before and after the
    // reset.
    auto activityRows = [&] {
        FSActivityList rows;
        db.activityCollectionGet(rows, -3);
        return rows.size();
    };
    ASSERT_GT(activityRows(), 0u);

    {
        ModalDialogRecorder boxes;
        boxes.answer({wxID_NO});
        pressButton(main, 31002);
        ASSERT_EQ(1u, boxes.seen().size());
        EXPECT_TRUE(m_engine->isRunning());
        EXPECT_EQ("alice", db.getConfigValue("config", "profile", ""));
        EXPECT_TRUE(main->IsShown());
    }
    // Taken before the reset and compared after it: the client id has to survive, while the url
    // and profile stored beside it are emptied.
    const std::string clientId = db.getConfigValue("config", "RMC_CLIENT_ID", "");
    ModalDialogRecorder boxes;
    boxes.answer({wxID_YES});
    pressButton(main, 31002);
    EXPECT_FALSE(m_engine->isRunning());
    EXPECT_FALSE(m_engine->isOfflineManagerRunning());
    EXPECT_EQ("", db.getConfigValue("config", "url", ""));
    EXPECT_EQ("", db.getConfigValue("config", "profile", ""));
    EXPECT_EQ(clientId, db.getConfigValue("config", "RMC_CLIENT_ID", ""));
    EXPECT_EQ(0u, activityRows());
    EXPECT_FALSE(Poco::File(dataFolder() + "/profile.png").exists());
    EXPECT_FALSE(Poco::File(dataFolder() + "/login.png").exists());
    // The account's files were moved aside; a fresh sync folder is there.
    std::string kept;
    // rfind with position 0 tests for a prefix. What follows "alice-" in the folder's name is not
    // known to the test, so the first part alone is matched.
    for (const std::string& name : namesIn(home()))
        if (name.rfind(Custom::gUserData + ".alice-", 0) == 0)
            kept = home() + "/" + name;
    ASSERT_FALSE(kept.empty()) << "no folder moved aside";
    EXPECT_EQ("the account's file", readText(kept + "/My Files/kept.txt"));
    EXPECT_FALSE(Poco::File(syncFolder() + "/My Files/kept.txt").exists());
    // The main window hides; the login window shows the emptied form.
    EXPECT_FALSE(main->IsShown());
    EXPECT_TRUE(hub->IsShown());
    // An emptied address field still holds the scheme, ready for typing, while the user name field
    // is blank.
    EXPECT_EQ("https://", dynamic_cast<wxTextCtrl*>(hub->FindWindow(20001))->GetValue().utf8_string());
    EXPECT_EQ("", dynamic_cast<wxTextCtrl*>(hub->FindWindow(20004))->GetValue().utf8_string());
}

TEST_F(PagesEngineTest, AnExportedConfigurationRestoresTheSelectiveSyncFoldersWhenImported) {
    // The workers stay off: the test needs the engine's database and its configuration calls, not
    // a sync pass.
    startEngine(false);
    FSSyncDB& db = *m_engine->m_syncDB;
    db.setConfigValue("APP", "LIMITSYNC", "1");
    db.addLimitPaths({"/alice/docs", "/alice/photos"});
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    const std::string file = m_dir.file("tessaryconfig.xml");
    {
        ModalDialogRecorder boxes;
        boxes.answer({wxID_OK, file});
        pressButton(main, 30004);
        // The first box is the file dialog that was answered with the path, the second the message
        // about the result.
        ASSERT_EQ(2u, boxes.seen().size());
        EXPECT_EQ("Config exported to " + file, boxes.seen()[1].text);
    }
    EXPECT_NE(std::string::npos, readText(file).find("<tessary>"));

    // The stored folders are swapped for a different one, so the import has to replace the list.
    // Were the paths merely added, "/alice/other" would remain and make three instead of two.
    db.clearAllLimitPaths();
    db.addLimitPaths({"/alice/other"});
    ModalDialogRecorder boxes;
    boxes.answer({wxID_OK, file});
    pressButton(main, 30005);
    EXPECT_EQ(1u, boxes.seen().size()) << "no message after the file dialog";
    std::vector<std::string> paths;
    db.getLimitPaths(paths);
    // Sorted so that the comparison does not depend on the order in which the database returns the
    // paths.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ((std::vector<std::string>{"/alice/docs", "/alice/photos"}), paths);
    // The fallback is "0", so a value that the import had dropped would show up as a failure.
    EXPECT_EQ("1", db.getConfigValue("APP", "LIMITSYNC", "0"));
}

} // namespace
