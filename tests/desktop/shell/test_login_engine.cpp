// Signing in from the login window on the real engine object against the
// test server: what a sign-in stores and fetches, the second factor, each
// check of the server and the account, the language choice, the active
// hours notice and single sign-on through the loopback port.
#include "LoginTestSupport.h"
#include "ProgramTestSupport.h"
#include "RealEngineTestSupport.h"

#include "Branding.h"
#include "BusyNotice.h"
#include "CVConnector.h"
#include "CloudBrowser.h"
#include "CVDefs.h"
#include "DesktopErrorCodes.h"
#include "DesktopTranslations.h"
#include "FSEvents.h"
#include "FSWebServerWorker.h"
#include "HubEvents.h"
#include "RoutesRmc.h"
#include "RoutesSignIn.h"
#include "ShareModel.h"
#include "SyncModel.h"
#include "TestPki.h"
#include "TestServer.h"
#include "Variant.h"
#include "WxSettingsDialog.h"
#include "WxSyncApp.h"
#include "common/TrustedTls.h"

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/URI.h>
#include <Poco/Zip/Compress.h>

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/stattext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <csignal>
#include <cstdlib>
#include <set>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string pngOf(int width, int height) {
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), 40, 120, 200);
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    // The string is sized first because CopyTo() writes into memory that is already there.
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(&bytes[0], bytes.size());
    return bytes;
}

// A missing or unreadable picture gives (-1, -1), which matches no expected size, so the
// comparison fails with a visible value.
wxSize pictureSize(const std::string& path) {
    const wxImage image(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
    return image.IsOk() ? image.GetSize() : wxSize(-1, -1);
}

// Connects the test's engine to the application object that the window code reads. Those pointers
// are borrowed: the fixture owns the engine, and TearDown() clears them before the engine goes.
class LoginEngine : public ::testing::Test, protected RealEngineFixture {
protected:
    LoginEngine() : RealEngineFixture("login-engine", Home::Session, Drop::ShutDown) {}
    void SetUp() override {
        setUpRealEngine();
        installBranding(builtInBranding());
        // Sign-in requires a plug-in named "sync" on the server; the table of checks below shows
        // the refusal when the name differs.
        testsrv::shareModel(m_server)->with([](testsrv::ShareData& d) {
            d.plugins = {{{"name", "sync"}}};
            return 0;
        });
        // The loopback port of this test, in the session's own settings file.
        ASSERT_NO_FATAL_FAILURE(m_ipcPort = writeOwnIpcPort());
        // Built after the settings file has its port, so the engine finds this test's own port
        // from the start.
        makeEngine();
        WxSyncApp& app = wxGetApp();
        app.m_exiting = false;
        app.m_engine = &attachAdapter();
        app.m_appRunner = m_engine.get();
    }

    // Called once per test, after SetUp(). The window belongs to wxWidgets, so the fixture keeps a
    // plain pointer and closes the window in TearDown() instead of deleting it.
    void makeHub() {
        hub = new WxSettingsDialog("Cirvault Sync", false);
        wxGetApp().m_settingsDialog = hub;
        // Counts the events that mark a successful sign-in. Skip() passes the event on, since a
        // handler bound later is called first and would otherwise keep it from those bound
        // earlier.
        hub->Bind(*hubEventType(Orvane::Sync::SETTINGS_CHANGED), [this](wxThreadEvent& event) {
            ++settingsChanged;
            event.Skip();
        });
        ASSERT_TRUE(showMapped(hub));
    }

    void TearDown() override {
        WxSyncApp& app = wxGetApp();
        app.m_exiting = true;
        if (hub)
            hub->Close(true);
        // Closed windows are deleted later, from the event loop. The application's pointers may be
        // cleared only after that, as a window could still use them while it goes.
        pumpUntil([] { return wxTopLevelWindows.empty(); });
        app.m_settingsDialog = nullptr;
        app.m_engine = nullptr;
        app.m_appRunner = nullptr;
        app.m_exiting = false;
        // The worker holds a plain pointer to the engine, so it has to be stopped and destroyed
        // before the engine is.
        if (m_worker)
            m_worker->shutdown();
        m_worker.reset();
        tearDownRealEngine();
    }

    // The stored account: url, profile and loginmode.
    std::string stored() {
        const RecordList s = m_engine->getSettings();
        return s[0]->get(Cirvault::URL_KEY) + "|" + s[0]->get(Cirvault::PROFILE_KEY) + "|" +
               s[0]->get(Cirvault::LOGINMODE_KEY);
    }

    // Signs in with the password form; answers once the window's work is
    // done (the settings-changed event on success, a box on failure).
    void signIn(const std::string& url, const std::string& user, const std::string& password) {
        // Needs makeHub() first. Tests that expect success still pump for the event count
        // afterwards.
        LoginForm form(hub);
        form.fill(url, user, password);
        form.press();
    }

    // The port as text. Tests compare it with the companion's third argument and with the settings
    // file after a language change.
    std::string m_ipcPort;
    // Null except in the single sign-on tests, whose SetUp() creates it.
    std::unique_ptr<Orvane::Sync::FSWebServerWorker> m_worker;
    // Null until makeHub(), which TearDown() checks before closing it.
    WxSettingsDialog* hub = nullptr;
    int settingsChanged = 0;
    // Hands out the queued answers in order and records each box. The record keeps growing through
    // a test, so loops compare against the count from before the attempt.
    ModalDialogRecorder boxes;
};

TEST_F(LoginEngine, PasswordSignInStoresTheAccountAndSizesThePictures) {
    m_server.writeFile("/.profile/alice.png", pngOf(120, 90));
    m_server.writeFile("/.custom/login.png", pngOf(300, 50));
    makeHub();
    // The spaces and capitals are deliberate: the stored profile must come out as "alice".
    signIn(m_server.baseUrl(), " ALICE ", "secret");
    ASSERT_TRUE(pumpUntil([&] { return settingsChanged == 1; }));
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_EQ(m_server.baseUrl() + "|alice|0", stored());
    EXPECT_EQ("secret", m_engine->getSettings()[0]->get(Cirvault::PASSWORD_KEY));
    EXPECT_FALSE(hub->IsShown());
    // The profile picture becomes a square whatever its shape: 120 by 90 turns into 64 by 64.
    EXPECT_EQ(wxSize(64, 64), pictureSize(m_dir.file("data") + "/profile.png"));
    // The login picture keeps its proportions: 300 by 50 at a width of 200 gives a height of 50 *
    // 200 / 300 = 33.3, stored as 33.
    EXPECT_EQ(wxSize(200, 33), pictureSize(m_dir.file("data") + "/login.png"));
}

TEST_F(LoginEngine, SignInDiscardsTheBrowserWithoutDeletingItUnderItsEvents) {
    storeAccount(m_server.baseUrl(), "alice", "secret");
    makeHub();
    WxSyncApp& app = wxGetApp();
    hub->OnCloudBrowser();
    // Kept just for its address. After the sign-in it is compared with list entries and no longer
    // dereferenced.
    Orvane::Sync::CloudBrowser* browser = app.m_cloudBrowser;
    ASSERT_NE(nullptr, browser);
    // Same account again: the browser goes all the same, and only once the
    // events already queued for it have been handled.
    signIn(m_server.baseUrl(), "alice", "secret");
    EXPECT_EQ(nullptr, app.m_cloudBrowser);
    // The window is on the list of deferred deletions, so it still exists at this point; it leaves
    // the list of top-level windows once the event loop has run.
    EXPECT_TRUE(wxPendingDelete.Member(browser));
    EXPECT_TRUE(pumpUntil([&] { return wxTopLevelWindows.Find(browser) == nullptr; }));
    EXPECT_TRUE(pumpUntil([&] { return settingsChanged == 1; }));
    EXPECT_TRUE(boxes.seen().empty());
}

TEST_F(LoginEngine, EmailAccountStoresTheServersProfile) {
    m_server.addAccount("alice@example.com", "secret");
    makeHub();
    signIn(m_server.baseUrl(), "Alice@Example.com", "secret");
    ASSERT_TRUE(pumpUntil([&] { return settingsChanged == 1; }));
    // The server's "currentprofile" is the session's account.
    EXPECT_EQ(m_server.baseUrl() + "|alice@example.com|0", stored());
    // Replaces the normal status answer with one that names another profile. "al42" must be stored
    // instead of the address that was typed.
    m_server.route("/core/getsystemstatus", [](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& r) {
        r.body = testsrv::recordsXml("status", "status", {{{"OS", "ORVANE_CLOUD"}, {"currentprofile", "al42"}}});
    });
    // The first sign-in hid the window, so it has to be shown again before the form can be used.
    ASSERT_TRUE(showMapped(hub));
    signIn(m_server.baseUrl(), "Alice@Example.com", "secret");
    ASSERT_TRUE(pumpUntil([&] { return settingsChanged == 2; }));
    EXPECT_EQ(m_server.baseUrl() + "|al42|0", stored());
}

TEST_F(LoginEngine, SecondFactorWrongTwiceThenRightSignsIn) {
    testsrv::signInState(m_server).requireSecondFactor("alice", "424242");
    makeHub();
    // Answers alternate between the code prompt and the message about a wrong code, which takes no
    // text and so gets an empty one. Two wrong codes and the right one make five boxes: prompts at
    // 0, 2 and 4, messages at 1 and 3.
    boxes.answer({wxID_OK, "111111"});
    boxes.answer({wxID_OK, ""});
    boxes.answer({wxID_OK, "222222"});
    boxes.answer({wxID_OK, ""});
    boxes.answer({wxID_OK, "424242"});
    signIn(m_server.baseUrl(), "alice", "secret");
    ASSERT_TRUE(pumpUntil([&] { return settingsChanged == 1; }));
    ASSERT_EQ(5u, boxes.seen().size());
    EXPECT_EQ("text", boxes.seen()[0].kind);
    EXPECT_EQ("Enter Security Code", boxes.seen()[0].caption);
    EXPECT_EQ("Incorrect Security Code", boxes.seen()[1].caption);
    EXPECT_EQ("Please re-enter the security code", boxes.seen()[1].text);
    EXPECT_EQ("Incorrect Security Code", boxes.seen()[3].caption);
    EXPECT_EQ(m_server.baseUrl() + "|alice|0", stored());
}

TEST_F(LoginEngine, SecondFactorCancelledReportsNoCode) {
    testsrv::signInState(m_server).requireSecondFactor("alice", "424242");
    // An older account is stored first, so that the check at the end can tell "nothing was
    // written" from "nothing was there".
    storeAccount("https://old.example", "bob", "pw");
    makeHub();
    boxes.answer({wxID_CANCEL, ""});
    signIn(m_server.baseUrl(), "alice", "secret");
    // The first box is the code prompt that was cancelled, the second the failure it leads to.
    ASSERT_EQ(2u, boxes.seen().size());
    EXPECT_EQ("Failed To Connect", boxes.seen()[1].caption);
    EXPECT_EQ("Failed to connect to Cirvault No Security Code Entered", boxes.seen()[1].text);
    EXPECT_TRUE(hub->IsShown());
    EXPECT_EQ("https://old.example|bob|0", stored());
}

// Each row breaks one thing on an otherwise working server and names the message that must follow.
// The stored account and the event count must stay untouched through all four rows.
TEST_F(LoginEngine, ServerAndAccountChecksRefuseTheSignIn) {
    struct Case {
        const char* what;
        // Run after the server has been put back in order, so it is the only difference from a
        // sign-in that would work.
        std::function<void()> prepare;
        std::string password;
        std::string text; // the box's text, or its start when it ends in "..."
    };
    const std::string product = "Cirvault";
    const Case cases[] = {
        {"another server kind",
         [&] { testsrv::signInState(m_server).setStatusFields({{"OS", "OTHER_OS"}}); }, "secret",
         "Failed to connect to Cirvault Server. Not a valid Cloud Server."},
        {"no sync plug-in",
         [&] {
             testsrv::shareModel(m_server)->with([](testsrv::ShareData& d) {
                 d.plugins = {{{"name", "syncx"}}};
                 return 0;
             });
         },
         "secret", "Failed to connect to Cirvault Server. Verify that the sync app is installed on the server"},
        {"status refused",
         [&] { m_server.setFault("/core/getsystemstatus", testsrv::Fault::withStatus(500, "down")); }, "secret",
         "Error getting server status!"},
        {"wrong password", [] {}, "wrong", "Invalid username or password"},
    };
    storeAccount("https://old.example", "bob", "pw");
    makeHub();
    for (const Case& c : cases) {
        // Undoes what the previous row changed: status fields, plug-in list and faults. Without it
        // a later row could fail for an earlier row's reason.
        testsrv::signInState(m_server).setStatusFields({{"OS", "ORVANE_CLOUD"}, {"rmclevel", "1"}});
        testsrv::shareModel(m_server)->with([](testsrv::ShareData& d) {
            d.plugins = {{{"name", "sync"}}};
            return 0;
        });
        m_server.clearFaults();
        c.prepare();
        // Boxes from earlier rows are still recorded, so the check is for exactly one more.
        const std::size_t before = boxes.seen().size();
        signIn(m_server.baseUrl(), "alice", c.password);
        ASSERT_EQ(before + 1, boxes.seen().size()) << c.what;
        const ModalDialogRecorder::Seen& box = boxes.seen().back();
        EXPECT_EQ("Failed To Connect", box.caption) << c.what;
        EXPECT_EQ(wxICON_ERROR, box.icon) << c.what;
        if (c.text.size() > 3 && c.text.compare(c.text.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(0u, box.text.find(c.text.substr(0, c.text.size() - 3))) << c.what << ": " << box.text;
            EXPECT_NE(std::string::npos, box.text.find("ZELK-50030-Unable to connect to Server")) << box.text;
        } else {
            EXPECT_EQ(c.text, box.text) << c.what;
        }
        EXPECT_TRUE(hub->IsShown()) << c.what;
        EXPECT_EQ("https://old.example|bob|0", stored()) << c.what;
    }
    EXPECT_EQ(0, settingsChanged);
    // The wrong password is the last row, so the last recorded box is the one this picture is
    // named after.
    std::printf("screenshot: %s\n", screenshotOfBox(boxes.seen().back(), "login-box-wrong-password").c_str());
}

// A refused password is one message, the server's: nothing about a
// connection that failed, since it did not.
TEST_F(LoginEngine, WrongPasswordShowsTheServersErrorAlone) {
    makeHub();
    signIn(m_server.baseUrl(), "alice", "wrong");
    ASSERT_EQ(1u, boxes.seen().size());
    const std::string text = boxes.seen()[0].text;
    EXPECT_EQ("Invalid username or password", text);
    EXPECT_EQ(std::string::npos, text.find("50030")) << text;
    // No account was stored beforehand, so the url, profile and login mode are still empty.
    EXPECT_EQ("||", stored());
}

// The server status is applied at every sign-in, as at a start with the
// stored credentials: its folder names are taken also from a status without
// "rmclevel" (the window's own copy into the record is only for servers
// with remote management).
TEST_F(LoginEngine, TheServerStatusIsAppliedAtEverySignIn) {
    testsrv::signInState(m_server).setStatusFields(
        {{"OS", "ORVANE_CLOUD"}, {"networkfoldername", "Elsewhere"}, {"teamfoldername", "Crew"}});
    makeHub();
    signIn(m_server.baseUrl(), "alice", "secret");
    ASSERT_TRUE(pumpUntil([&] { return settingsChanged == 1; }));
    // This status has no "rmclevel", yet the names must arrive in the engine.
    EXPECT_EQ("Elsewhere", m_engine->getNetworkFolderName());
    EXPECT_EQ("Crew", m_engine->getTeamFolderName());
    EXPECT_EQ(m_server.baseUrl() + "|alice|0", stored());

    // With "rmclevel" the server's names are taken, empty ones give the
    // defaults.
    testsrv::signInState(m_server).setStatusFields({{"OS", "ORVANE_CLOUD"},
                                                    {"rmclevel", "1"},
                                                    {"networkfoldername", ""},
                                                    {"teamfoldername", "Crew"},
                                                    {"teamfolderaccount", "crewacct"}});
    ASSERT_TRUE(showMapped(hub));
    signIn(m_server.baseUrl(), "alice", "secret");
    ASSERT_TRUE(pumpUntil([&] { return settingsChanged == 2; }));
    // The name was "Elsewhere" after the first sign-in. An empty value from the server must bring
    // back the default and not leave the old name standing.
    EXPECT_EQ("Network Folders", m_engine->getNetworkFolderName());
    EXPECT_EQ("Crew", m_engine->getTeamFolderName());
    EXPECT_EQ("crewacct", m_engine->getTeamFolderAccount());
}

// A first sign-in from the login window syncs the team folder the server
// status names right away, not only after the program is started again:
// the workers start once the status is applied.
TEST_F(LoginEngine, AFirstSignInSyncsTheTeamFolderWithoutARestart) {
    testsrv::signInState(m_server).setStatusFields(
        {{"OS", "ORVANE_CLOUD"}, {"teamfolderaccount", "crew"}, {"teamfoldername", "Crew"}});
    // The folder has to be known to the server before the sign-in, because the workers begin as
    // soon as the status has been applied.
    testsrv::syncModel(m_server)->addSyncFolder("alice", {"/SHARED/crew", true, "crew", false});
    m_server.writeFile("/SHARED/crew/plan.txt", "the team's plan");
    m_server.writeFile("/alice/mine.txt", "my own");
    // As the program runs: the workers start when the engine is asked to.
    m_engine->m_runMode = 3;
    makeHub();
    signIn(m_server.baseUrl(), "alice", "secret");
    ASSERT_TRUE(pumpUntil([&] { return settingsChanged == 1; }));
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_EQ("crew", m_engine->getTeamFolderAccount());
    EXPECT_TRUE(m_engine->isRunning());
    // The user's own files land under "My Files". The team's land under the folder name "Crew",
    // not under the account name "crew".
    const std::string sync = m_dir.file("sync");
    // The workers fetch the files in the background and in no fixed order, so the test waits until
    // both exist.
    EXPECT_TRUE(pumpUntil([&] {
        return Poco::File(sync + "/My Files/mine.txt").exists() && Poco::File(sync + "/Crew/plan.txt").exists();
    }));
}

TEST_F(LoginEngine, QueuedBlockCommandRefusesWithTheEnginesMessage) {
    // The block is carried out only from a server whose certificate is
    // verified.
    Poco::File(m_dir.file("pki")).createDirectories();
    testsrv::TestServer https(testfiles::trustedHttpsOptions(m_dir.file("pki")));
    // This server is separate from the fixture's, so it needs the account and the status fields
    // set on it as well.
    https.addAccount("alice", "secret");
    testsrv::signInState(https).setStatusFields({{"OS", "ORVANE_CLOUD"}, {"rmclevel", "1"}});
    // Read before the sign-in because the command must already be waiting, under this client's id,
    // when the sign-in asks for it.
    const std::string clientId = m_engine->getSettings()[0]->get("RMC_CLIENT_ID");
    ASSERT_FALSE(clientId.empty());
    testsrv::rmcModel(https)->with([&](testsrv::RmcData& d) {
        d.queue(clientId, Cirvault::RMC_LOGIN_BLOCKED_KEY, "");
        return 0;
    });
    makeHub();
    signIn(https.baseUrl(), "alice", "secret");
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Admin has blocked this client from logging in. Login disallowed", boxes.seen()[0].text);
    EXPECT_EQ(0, settingsChanged);
    // Checks just that the blocking server was not stored as the account's address.
    EXPECT_EQ(std::string::npos, stored().find(https.baseUrl()));
}

TEST_F(LoginEngine, UntrustedCertificateShowsTheCertificateError) {
    Poco::File(m_dir.file("pki")).createDirectories();
    testsrv::TestPki pki(m_dir.file("pki"));
    // Two authorities: the client is told to trust the first, while the server's certificate comes
    // from the second. The certificate is properly issued, so the missing trust is what makes the
    // connection fail.
    const testsrv::CertFiles trusted = pki.createCA("trusted");
    const testsrv::CertFiles ca = pki.createCA("untrusted");
    const testsrv::CertFiles cert = pki.issueServerCert(ca, "server");
    // A TLS context that trusts another authority only.
    testfiles::writeClientTrust(pki, trusted, m_dir.file("pki"));
    // Comes after the trust file has been written, as the context is set up from that directory.
    testfiles::initClientTls(m_dir.file("pki"));
    testsrv::TestServer https(testfiles::httpsOptions(cert));
    // The credentials are valid on this server, so a refusal cannot be put down to the password.
    https.addAccount("alice", "secret");
    storeAccount("https://old.example", "bob", "pw");
    makeHub();
    signIn(https.baseUrl(), "alice", "secret");
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Failed to connect to Cirvault Server. \r\nSSL Verification failed. Check if Server's SSL certificate "
              "is valid and not expired.\r\n" +
                  BadSSLCertificateErrorCode().getCode(),
              boxes.seen()[0].text);
    // The code must begin with this prefix: position 0, not merely somewhere in the text.
    EXPECT_EQ(0u, BadSSLCertificateErrorCode().getCode().find("ZELK-50201-"));
    EXPECT_EQ("https://old.example|bob|0", stored());
    std::printf("screenshot: %s\n", screenshotOfBox(boxes.seen()[0], "login-box-certificate").c_str());
}

TEST_F(LoginEngine, ActiveHoursShowTheInformationBoxOnEveryPress) {
    RecordList active{Cirvault::makeRecord({{"timeactivecontrolsset", "1"}, {"activesyncschedule", ""}})};
    m_engine->setTimeActiveSettings(active);
    ASSERT_EQ("1", m_engine->getTimeActiveSettings()[0]->get("timeactivecontrolsset"));
    makeHub();
    // A wrong password keeps the window open, so the button can be pressed again and again in one
    // test.
    signIn(m_server.baseUrl(), "alice", "wrong");
    signIn(m_server.baseUrl(), "alice", "wrong");
    auto* documentEdit = wxDynamicCast(hub->FindWindow(17001), wxCheckBox);
    // The lookup by id gives null if the control is absent or is not a check box, and the test
    // stops here before using it.
    ASSERT_NE(nullptr, documentEdit);
    documentEdit->SetValue(true);
    signIn(m_server.baseUrl(), "alice", "wrong");
    // Three presses with two boxes each: the notice at 0, 2 and 4, the failure at 1, 3 and 5. The
    // third press was made with the box ticked, so box 4 has the other wording and is checked
    // apart from the loop.
    ASSERT_EQ(6u, boxes.seen().size());
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ("Information", boxes.seen()[i].caption);
        EXPECT_EQ("Time Active Controls will now be active", boxes.seen()[i].text);
        EXPECT_EQ(wxICON_INFORMATION, boxes.seen()[i].icon);
        EXPECT_EQ("Failed To Connect", boxes.seen()[i + 1].caption);
    }
    EXPECT_EQ("Please note Time Active Controls will not be active in Document Edit Only Mode", boxes.seen()[4].text);
    EXPECT_EQ("Failed To Connect", boxes.seen()[5].caption);
    // The choice is kept even though the sign-in itself failed.
    EXPECT_TRUE(m_engine->IsDocumentEditOnlyModeSelected());
}

TEST_F(LoginEngine, ChoosingALanguageWritesItAndAsksForARestart) {
    const std::string archive = m_dir.file("translationsdc.zip");
    {
        // The stream lives in its own block, so the archive is flushed and closed before it is
        // loaded below.
        std::ofstream out(archive, std::ios::binary);
        Poco::Zip::Compress zip(out, true);
        for (const char* language : {"english", "german"}) {
            std::istringstream po(std::string("msgid \"Login\"\nmsgstr \"") +
                                  (std::string(language) == "german" ? "Anmelden" : "Login") + "\"\n");
            // The file name without ".po" becomes the language name, so these two entries give the
            // list "english" and "german".
            zip.addFile(po, Poco::DateTime(), Poco::Path(std::string(language) + ".po"));
        }
        zip.close();
    }
    loadDesktopTranslations(archive, "english");
    ASSERT_EQ((std::set<std::string>{"english", "german"}), gs_pomanager.getTranslationLanguageList());
    makeHub();
    auto* choice = wxDynamicCast(hub->FindWindow(17003), wxChoice);
    ASSERT_NE(nullptr, choice);
    ASSERT_EQ(2u, choice->GetCount());
    EXPECT_EQ("english", choice->GetStringSelection().utf8_string());
    // Setting the selection from code sends no event. The test therefore builds the event a user's
    // choice would cause and passes it to the control's handler.
    choice->SetSelection(1);
    wxCommandEvent chosen(wxEVT_CHOICE, 17003);
    chosen.SetEventObject(choice);
    chosen.SetInt(1);
    choice->GetEventHandler()->ProcessEvent(chosen);
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Language Changed", boxes.seen()[0].caption);
    EXPECT_EQ("Restart sync app to select the new language", boxes.seen()[0].text);
    Orvane::Data::VariantRow row;
    // Read back from disk, to show that the new language was saved and that the port in the same
    // file was kept.
    ASSERT_TRUE(row.read(settingsFile()));
    EXPECT_EQ("german", row["language"].getString());
    EXPECT_EQ(m_ipcPort, row["ipcport"].getString());
    // The translation manager is global to the process, so the language is put back for the tests
    // that follow.
    gs_pomanager.setLanguage("english");
}

// ---- single sign-on through the loopback port

class LoginSSO : public LoginEngine {
protected:
    void SetUp() override {
        LoginEngine::SetUp();
        // Comes after the base SetUp(), which creates the engine this worker is given. The base
        // TearDown() stops it again.
        m_worker = std::make_unique<Orvane::Sync::FSWebServerWorker>(m_dir.file("program"), m_dir.file("webedit"),
                                                                     m_engine.get());
        ASSERT_EQ(1, m_worker->startup());
    }

    // The session cookies of a password sign-in of alice, as the companion
    // hands them over.
    std::string sessionCookie() {
        // Uses a record and a connector of its own, so the engine's stored account is not involved
        // in obtaining the cookies.
        RecordList s{Cirvault::makeRecord({{Cirvault::URL_KEY, m_server.baseUrl()},
                                           {Cirvault::PROFILE_KEY, "alice"},
                                           {Cirvault::PASSWORD_KEY, "secret"},
                                           {Cirvault::LOGINMODE_KEY, "0"}})};
        Cirvault::CVConnector connector(s, false, "Tessary");
        EXPECT_TRUE(connector.Authenticate(true, true));
        std::string text;
        // Joins the cookies as "name=value, name=value", with no separator before the first.
        for (const Poco::Net::HTTPCookie& c : connector.getCookies())
            text += (text.empty() ? "" : ", ") + c.getName() + "=" + c.getValue();
        return text;
    }

    // A companion that posts the cookie text to the loopback port it is
    // given (its third argument).
    static std::string postingLines(const std::string& cookie) {
        // The text goes into a query string inside a double-quoted shell word. Encoding "&" and
        // "=" keeps it one parameter; encoding the quotes, "$" and the backquote keeps the shell
        // from acting on it.
        std::string encoded;
        Poco::URI::encode(cookie, "&=+,;/?#% '\"$`()", encoded);
        // "$3" is left for the shell, which fills in the port from the companion's third argument
        // when the script runs.
        return "curl -s -o /dev/null \"http://127.0.0.1:$3/ssologin?cookie=" + encoded + "\"";
    }
};

TEST_F(LoginSSO, CompanionGetsFourArgumentsAndItsCookieSignsIn) {
    const std::string cookie = sessionCookie();
    ASSERT_NE(std::string::npos, cookie.find("orvane-login-user=alice")) << cookie;
    CompanionStandIn companion(postingLines(cookie));
    makeHub();
    LoginForm form(hub);
    // Switches the window to single sign-on before the form is filled.
    form.click(form.ssoLink);
    ASSERT_EQ(Orvane::Sync::LoginMode::SingleSignOn, hub->authMode());
    std::printf("screenshot: %s\n", screenshotOfWindow(hub, "login-sso-before-sign-in", {form.button, form.ssoLink}).c_str());
    // User and password stay empty; the stored name "alice" has to come from the session the
    // cookie belongs to.
    form.fill(m_server.baseUrl(), "", "");
    form.press();
    EXPECT_EQ((std::vector<std::string>{"Cirvault", "Sync", m_ipcPort, m_server.baseUrl() + "/auth/samlsso.php"}),
              companion.arguments());
    ASSERT_TRUE(pumpUntil([&] { return settingsChanged == 1; }));
    EXPECT_TRUE(boxes.seen().empty()) << boxes.seen()[0].text;
    // The last part is the login mode: 2 for single sign-on, where the password sign-ins store 0.
    EXPECT_EQ(m_server.baseUrl() + "|alice|2", stored());
    EXPECT_EQ(cookie, m_engine->getSettings()[0]->get(Cirvault::SSO_COOKIE_KEY));
    EXPECT_FALSE(hub->IsShown());
}

// Two outcomes are accepted for each address: the companion runs and receives the address
// unchanged inside one argument, or the sign-in is refused with a box. In both cases the marker
// file must be absent.
TEST_F(LoginSSO, AddressWithShellTextReachesTheCompanionAsOneArgumentOrIsRefused) {
    makeHub();
    CompanionStandIn companion;
    // A shell would make this file in the working folder.
    const std::string marker = companion.folder() + "/shell-ran";
    LoginForm form(hub);
    form.click(form.ssoLink);
    // The four forms use a semicolon, "$( )", backquotes and a semicolon after the path. Each
    // would create the marker file if a shell were to interpret it.
    const std::string addresses[] = {"https://h.example;touch shell-ran", "https://h$(touch shell-ran).example",
                                     "https://h`touch shell-ran`.example", "https://h.example/;touch shell-ran"};
    for (const std::string& address : addresses) {
        ::unlink((companion.folder() + "/args.txt").c_str());
        const std::size_t before = boxes.seen().size();
        form.fill(address, "", "");
        form.press();
        if (companion.ran()) {
            const std::vector<std::string> args = companion.arguments();
            // A count of four shows that the spaces in the address did not split it into further
            // arguments.
            ASSERT_EQ(4u, args.size()) << address;
            EXPECT_EQ(address + "/auth/samlsso.php", args[3]);
        } else {
            ASSERT_EQ(before + 1, boxes.seen().size()) << address;
            EXPECT_EQ("Failed To Connect", boxes.seen().back().caption) << address;
        }
        EXPECT_FALSE(Poco::File(marker).exists()) << address;
    }
}

// A server that takes connections and never answers: the kernel completes
// the handshake on the listening socket, and nothing ever reads or replies.
class SilentServer {
public:
    // Port 0 lets the system pick a free port, which url() then reads back. Up to 16 connections
    // may wait, and none is accepted.
    SilentServer() : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0), 16) {}
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_socket.address().port()); }

private:
    Poco::Net::ServerSocket m_socket;
};

// Uses the steady clock, so a change of the system time cannot distort a measurement. The result
// keeps fractions of a millisecond.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Asks a window of this process over the accessibility bus, round after
// round, from a helper process (a11y-texts.py answers), which must go
// through the window thread of this process for every answer. Each round's
// outcome is a line of the helper's output: "ok MS" or "error MS TEXT".
class A11yAsker {
public:
    explicit A11yAsker(const std::string& title) {
        const char* tmp = std::getenv("TMPDIR");
        // The process id keeps the files of parallel test processes apart. Askers created one
        // after another in the same process share the names, so an old stop file has to be removed
        // before the helper starts; it would tell the new helper to end.
        const std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/a11y-asker-" + std::to_string(::getpid());
        m_output = base + ".out";
        m_stop = base + ".stop";
        ::unlink(m_stop.c_str());
        // The helper gets this process's id, the window title and the path of the stop file; its
        // output goes to a file that lines() reads while it runs.
        m_pid = programtest::spawnProgram(
            "/usr/bin/python3",
            {std::string(DESKTOP_TEST_SCRIPT_DIR) + "/a11y-texts.py", "answers", std::to_string(::getpid()), title, m_stop},
            {}, m_output, false);
    }
    ~A11yAsker() { stop(); }
    // A copy would hold the same process id, and both objects would try to stop and reap the one
    // helper.
    A11yAsker(const A11yAsker&) = delete;
    A11yAsker& operator=(const A11yAsker&) = delete;

    // Its output so far, complete lines only.
    std::vector<std::string> lines() const {
        std::ifstream in(m_output);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The helper may be in the middle of a line. "ready", "ok 3" and an unfinished "ok" are
        // cut after "ok 3"; text without a line end is dropped whole.
        all.erase(all.rfind('\n') == std::string::npos ? 0 : all.rfind('\n') + 1);
        std::vector<std::string> out;
        std::istringstream split(all);
        for (std::string line; std::getline(split, line);)
            out.push_back(line);
        return out;
    }
    bool ready() const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), "ready") != all.end();
    }
    // The rounds finished so far, answered or not.
    std::vector<std::string> rounds() const {
        std::vector<std::string> out;
        for (const std::string& line : lines())
            if (line.rfind("ok ", 0) == 0 || line.rfind("error ", 0) == 0)
                out.push_back(line);
        return out;
    }
    // Ends the helper after its current round, whose answer needs this
    // thread: events are handled meanwhile.
    void stop() {
        // Makes a second call harmless: the test stops the helper itself, and the destructor calls
        // this again.
        if (m_pid <= 0)
            return;
        std::ofstream(m_stop) << "stop";
        int status = 0;
        // Polls without blocking while events are handled. A plain wait could hang, because the
        // helper may itself be waiting for an answer from this thread. If it does not end in time
        // it is killed and then reaped.
        if (!pumpUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; })) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
        ::unlink(m_stop.c_str());
    }

private:
    // Positive while the helper runs, -1 before the start and after stop().
    pid_t m_pid = -1;
    std::string m_output;
    std::string m_stop;
};

// Runs once for each sign-in mode against a server that accepts and stays silent. The work during
// the wait is posted to the window before the button is pressed, so it runs from inside the
// sign-in's own event handling. Cancel then lets press() return, and the window must be as usable
// as before.
TEST_F(LoginEngine, SignInToASilentServerKeepsTheWindowAnsweringShowsTheNoticeAndCancelEndsIt) {
    struct Case {
        const char* mode;
        bool deviceCode;
        std::string notice;
    };
    const Case cases[] = {{"password", false, "Checking connection, Please wait..."},
                          {"device code", true, "Requesting Device Access, Please wait..."}};
    storeAccount("https://old.example", "bob", "pw");
    makeHub();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new silent server for each mode, alive until the end of the round so that the
        // connection is not closed under the waiting sign-in.
        SilentServer silent;
        LoginForm form(hub);
        if (c.deviceCode)
            form.click(form.deviceLink);
        form.fill(silent.url(), "alice", "secret");

        // Runs on the window thread from the sign-in's wait: while the
        // server keeps silent, events posted to the login window are
        // handled one after the other for a while, the notice is drawn, and
        // then its Cancel button is clicked.
        std::string noticeText;
        std::string screenshot;
        int answered = 0;
        double slowestMs = 0;
        bool pendingThroughout = true;
        std::chrono::steady_clock::time_point cancelled;
        // With an accessibility bus, a helper process also asks the login
        // window over it throughout the wait; every round must be answered.
        std::unique_ptr<A11yAsker> asker;
        std::vector<std::string> a11yRounds;
        // This part depends on the desktop session; without the bus address the rest of the test
        // still runs.
        if (std::getenv("AT_SPI_BUS_ADDRESS") != nullptr) {
            asker = std::make_unique<A11yAsker>(hub->GetTitle().utf8_string());
            ASSERT_TRUE(pumpUntil([&] { return asker->ready(); }));
        }
        // Queued now and run during form.press() below. The locals it captures by reference are
        // therefore still alive. If no notice is up it returns early, and the empty notice text
        // fails the check afterwards.
        hub->CallAfter([&] {
            BusyNotice* notice = BusyNotice::current();
            if (notice == nullptr)
                return;
            // Rounds answered before the wait are no evidence for it, so they are counted here and
            // left out later.
            const std::size_t roundsBefore = asker ? asker->rounds().size() : 0;
            noticeText = static_cast<wxStaticText*>(notice->textControl())->GetLabel().utf8_string();
            const auto start = std::chrono::steady_clock::now();
            // Goes on until both limits are met: at least 20 events and at least 2000 ms. Fast
            // answers alone cannot end it early. An event that is not handled in time ends it, and
            // the count below then falls short.
            while (answered < 20 || millisecondsSince(start) < 2000) {
                bool handled = false;
                const auto posted = std::chrono::steady_clock::now();
                hub->CallAfter([&] { handled = true; });
                if (!pumpUntil([&] { return handled; }))
                    break;
                slowestMs = std::max(slowestMs, millisecondsSince(posted));
                ++answered;
                // The notice must be the same object after each event; if it vanished or was
                // replaced, the sign-in was not waiting all along.
                pendingThroughout = pendingThroughout && BusyNotice::current() == notice;
            }
            if (asker) {
                // A good number of rounds while the sign-in still waits.
                pumpUntil([&] { return asker->rounds().size() >= roundsBefore + 20; });
                pendingThroughout = pendingThroughout && BusyNotice::current() == notice;
                // The helper is stopped before Cancel, while its last round can still be answered
                // from this thread.
                asker->stop();
                const std::vector<std::string> all = asker->rounds();
                // Keeps the rounds finished since the wait began. The minimum keeps the start of
                // the range inside the list.
                a11yRounds.assign(all.begin() + std::min(roundsBefore, all.size()), all.end());
            }
            screenshot = screenshotOfWindow(notice->window(), std::string("signin-busy-notice-") +
                                                                  (c.deviceCode ? "device" : "password"),
                                            {notice->textControl()});
            auto* cancel = wxDynamicCast(notice->window()->FindWindow(wxID_CANCEL), wxButton);
            ASSERT_NE(nullptr, cancel);
            // Taken right before the click, so the time measured after press() returns covers the
            // cancelling alone.
            cancelled = std::chrono::steady_clock::now();
            wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
            click.SetEventObject(cancel);
            cancel->GetEventHandler()->ProcessEvent(click);
        });
        form.press();
        const double cancelMs = millisecondsSince(cancelled);

        EXPECT_EQ(c.notice, noticeText);
        EXPECT_GE(answered, 20);
        EXPECT_TRUE(pendingThroughout);
        EXPECT_FALSE(screenshot.empty());
        std::printf("busy notice (%s): %d events answered while waiting, slowest %.1f ms; cancel ended the "
                    "sign-in in %.1f ms; screenshot: %s\n",
                    c.mode, answered, slowestMs, cancelMs, screenshot.c_str());
        if (asker) {
            asker.reset();
            EXPECT_GE(a11yRounds.size(), 20u);
            double slowestA11yMs = 0;
            for (const std::string& round : a11yRounds) {
                EXPECT_EQ(0u, round.rfind("ok ", 0)) << round;
                // The number follows the first space: in "ok 12.5" the space is at 2 and reading
                // starts at 3. In an error line the conversion stops at the text after the number.
                slowestA11yMs = std::max(slowestA11yMs, std::atof(round.c_str() + round.find(' ') + 1));
            }
            std::printf("accessibility (%s): %zu queries of the login window answered while waiting, slowest "
                        "%.1f ms\n",
                        c.mode, a11yRounds.size(), slowestA11yMs);
        }
        // The abandoned sign-in says nothing, stores nothing and leaves the
        // window usable.
        EXPECT_EQ(nullptr, BusyNotice::current());
        EXPECT_TRUE(boxes.seen().empty());
        EXPECT_EQ("https://old.example|bob|0", stored());
        // Neither cancelled attempt may announce new settings, and the count starts at zero for
        // the whole test.
        EXPECT_EQ(0, settingsChanged);
        EXPECT_TRUE(hub->IsShown());
        EXPECT_TRUE(hub->IsEnabled());
        // A second click on the same link returns the window to the password form.
        if (c.deviceCode)
            form.click(form.deviceLink);
    }

    // The same window then signs in to a server that answers.
    LoginForm form(hub);
    if (hub->authMode() != Orvane::Sync::LoginMode::Password)
        form.click(form.deviceLink);
    ASSERT_EQ(Orvane::Sync::LoginMode::Password, hub->authMode());
    // The count must reach exactly 1, which also shows that no late result of the cancelled
    // attempts arrived in between.
    signIn(m_server.baseUrl(), "alice", "secret");
    ASSERT_TRUE(pumpUntil([&] { return settingsChanged == 1; }));
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_EQ(m_server.baseUrl() + "|alice|0", stored());
}

} // namespace
