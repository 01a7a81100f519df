// The loopback endpoints that act on single items, against the test server:
// lock and unlock, share links, the web view, web edit, the configuration
// hand-over to the office add-in and the single-sign-on hand-over; and
// "/syncnow" with running workers. The engine lives in a temporary home,
// requests are plain HTTP over loopback, the "browser" is a script that
// records what it was asked to open.
#include "common/EventLimit.h"
#include "common/InteropDecrypt.h"
#include "common/TextFiles.h"
#include "EngineTestSupport.h"
#include "FakeClock.h"
#include "FileTestSupport.h"
#include "OfflineJobTestSupport.h"
#include "RecordingFrontEnd.h"
#include "WebServerTestSupport.h"

#include "CVConnector.h"
#include "CVConnectorUtil.h"
#include "CVDefs.h"
#include "FSStatusCache.h"
#include "FSSyncRecord.h"
#include "FSUtil.h"
#include "FSWebEditPrompt.h"
#include "FSWebHandlerSupport.h"
#include "FSWebServerWorker.h"
#include "LogCapture.h"
#include "RoutesSignIn.h"
#include "ShareModel.h"
#include "TestPki.h"
#include "TestServer.h"
#include "connector/SignInHelpers.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Event.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/stat.h>

using namespace Orvane::Sync;
using filetest::eventually;
using webtest::command;
using webtest::enc;
using webtest::FORBIDDEN;
using webtest::Headers;
using webtest::Reply;
using webtest::writeText;

namespace {

using testfiles::opensslDecrypt;

const std::string EMPTY_LINK = "<sharelink><share><url></url></share></sharelink>";

using testfiles::readText;

using testfiles::lines;

// The decoded value of a form field of a request body ("<absent>" when the
// body has no such field).
std::string formValue(const std::string& body, const std::string& name) {
    const std::vector<std::string> names = conntest::formFieldNames(body);
    if (std::find(names.begin(), names.end(), name) == names.end())
        return "<absent>";
    std::string decoded;
    std::string raw = conntest::rawFormValue(body, name);
    std::replace(raw.begin(), raw.end(), '+', ' ');
    Poco::URI::decode(raw, decoded);
    return decoded;
}

std::string decoded(const std::string& query) {
    std::string out;
    Poco::URI::decode(query, out);
    return out;
}

// Type, text and value of each posted event, one per line, for comparing
// whole sequences. The once-per-process notice about the test server's plain
// HTTP is left out: the engine's first server-status check posts it from
// whichever thread gets there first, at no fixed point of a test.
std::string eventText(const std::vector<testfe::PostedEvent>& events) {
    std::string out;
    for (const auto& e : events) {
        if (e.text.find(" is reached over plain HTTP") != std::string::npos)
            continue;
        // A request to redraw the totals carries nothing; the engine's own
        // start-up threads post it at moments of their own.
        if (e.type == REFRESH_STATS)
            continue;
        out += std::to_string(e.type) + "|" + e.text + "|" + std::to_string(e.value) + "\n";
    }
    return out;
}

class LoopbackItems : public enginetest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_server = std::make_unique<testsrv::TestServer>(testsrv::ServerOptions());
        m_server->addAccount("alice", "secret");

        // The browser and opener: a script that writes each argument on a
        // line of its own, named in "localconfig.xml" of the working folder.
        m_opened = m_dir.file("opened.txt");
        m_opener = m_dir.file("opener.sh");
        writeText(m_opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_opened + "'\n");
        ::chmod(m_opener.c_str(), 0755);
        Poco::File(m_dir.file("cwd")).createDirectories();
        Orvane::Data::VariantRow local;
        local["BrowserLaunchCommand"] = Orvane::Data::VariantField(m_opener);
        ASSERT_TRUE(local.write(m_dir.file("cwd/localconfig.xml")));
        m_cwd = std::make_unique<filetest::WorkingDirectory>(m_dir.file("cwd"));
        testfe::clearPostedEvents();
    }

    void TearDown() override {
        if (m_worker)
            m_worker->shutdown();
        m_worker.reset();
        m_log.reset();
        m_engine.reset();
        m_server.reset();
        m_cwd.reset();
        gStatusCache.clear();
        setWebEditAsker(nullptr);
        EngineFixture::TearDown();
    }

    // Writes the settings file (with a free ipcport), builds the engine with
    // alice's stored account and starts the loopback server on it.
    void start(Orvane::Data::VariantRow row = Orvane::Data::VariantRow()) {
        row["ipcport"] = Orvane::Data::VariantField(std::to_string(webtest::freePort()));
        writeConfig(row);
        m_engine = construct(false);
        storeAccount("secret");
        m_log = std::make_unique<testsrv::LogCapture>("");
        m_worker = std::make_unique<FSWebServerWorker>(m_dir.file("program"), webEditFolder(), m_engine.get());
        ASSERT_EQ(1, m_worker->startup());
        ASSERT_NE(0, m_worker->port());
        testfe::clearPostedEvents();
    }

    void setConfig(const std::string& name, const std::string& value) {
        m_engine->m_syncDB->setConfigValue("config", name, value);
    }

    // alice's account as a sign-in stores it.
    void storeAccount(const std::string& credential, const std::string& loginMode = "0") {
        const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        setConfig("url", m_server->baseUrl());
        setConfig("profile", "alice");
        setConfig("loginmode", loginMode);
        setConfig("SALT", salt);
        setConfig("ENC", encryptAES(credential, salt));
    }

    Reply request(const std::string& target, const Headers& headers = {}) {
        return webtest::get(m_worker->port(), target, headers);
    }

    std::string local(const std::string& relative) const { return syncFolder() + "/" + relative; }
    std::string webEditFolder() const { return dataFile("webedit"); }

    // A sync record of the synced file at relative ("My Files/...").
    void record(const std::string& relative, const std::string& serverParent) {
        const std::string path = local(relative);
        const std::string::size_type slash = relative.rfind('/');
        const std::string name = relative.substr(slash + 1);
        auto r = std::make_shared<FSSyncRecord>(
            Poco::UUIDGenerator::defaultGenerator().createRandom(), 1, name, serverParent, serverParent + "/" + name,
            static_cast<std::int64_t>(Poco::File(path).getSize()), Poco::File(path).getLastModified().utcTime(), "",
            "", name, "/alice", relative.substr(0, slash), relative);
        ASSERT_TRUE(m_engine->m_syncDB->FSSyncRecordAdd(r.get(), ""));
    }

    std::vector<std::string> opened() const { return lines(readText(m_opened)); }

    // Waits until the opener has been run count times in all, then a moment
    // more for any run too many.
    std::vector<std::string> openedAfter(std::size_t count) const {
        EXPECT_TRUE(eventually([&] { return opened().size() >= count; })) << "the opener did not run";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return opened();
    }

    std::vector<std::string> editFolders() const {
        std::vector<std::string> out;
        if (!Poco::File(webEditFolder()).exists())
            return out;
        for (Poco::DirectoryIterator it(webEditFolder()), end; it != end; ++it)
            out.push_back(it.name());
        return out;
    }

    std::string overlay(const std::string& path) {
        const Reply r = request("/getoverlaystatus?path=" + enc(path));
        EXPECT_EQ(200, r.status);
        const std::string open = "<status>";
        const std::string::size_type at = r.body.find(open);
        return at == std::string::npos ? r.body : r.body.substr(at + open.size(), r.body.find('<', at + 1) - at - open.size());
    }

    std::unique_ptr<testsrv::TestServer> m_server;
    std::unique_ptr<FSAppRunner> m_engine;
    std::unique_ptr<testsrv::LogCapture> m_log;
    std::unique_ptr<FSWebServerWorker> m_worker;
    std::unique_ptr<filetest::WorkingDirectory> m_cwd;
    std::string m_opener, m_opened;
};

// ---- Lock and unlock ----

TEST_F(LoopbackItems, LockAndUnlockAskTheServerAndRefreshTheOverlay) {
    Orvane::Data::VariantRow row;
    row["showlocks"] = Orvane::Data::VariantField(true);
    start(row);
    // The listing cache that answers the lock state; no sync worker.
    setConfig("disablesync", "1");
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    ASSERT_TRUE(m_engine->dataStore());

    m_server->writeFile("/alice/a.txt", "shared text");
    writeText(local("My Files/a.txt"), "shared text");
    record("My Files/a.txt", "/alice");
    const std::string path = local("My Files/a.txt");
    EXPECT_EQ("ok", overlay(path));

    Reply r = request("/lock?path=" + enc(path));
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(command("lock"), r.body);
    const auto locks = m_server->journalFor("/core/lock");
    ASSERT_EQ(1u, locks.size());
    EXPECT_EQ("POST", locks[0].method);
    EXPECT_EQ("/alice/a.txt", formValue(locks[0].body, "path"));
    EXPECT_EQ("0", formValue(locks[0].body, "readlock"));
    EXPECT_EQ("<absent>", formValue(locks[0].body, "expiration"));
    EXPECT_EQ("4|Lock Successful|0\n", eventText(testfe::postedEvents()));
    // The cached "ok" was dropped: the engine answers from the new listing.
    EXPECT_EQ("locked", overlay(path));

    testfe::clearPostedEvents();
    r = request("/unlock?path=" + enc(path));
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(command("unlock"), r.body);
    const auto unlocks = m_server->journalFor("/core/unlock");
    ASSERT_EQ(1u, unlocks.size());
    EXPECT_EQ("/alice/a.txt", formValue(unlocks[0].body, "path"));
    EXPECT_EQ("4|Unlock Successful|0\n", eventText(testfe::postedEvents()));
    EXPECT_EQ("ok", overlay(path));

    // Refusals by the server are error notices; the reply stays result 1.
    testsrv::shareModel(*m_server)->with([](testsrv::ShareData& d) { d.locks["/alice/a.txt"] = "bob"; });
    for (const std::string endpoint : {"lock", "unlock"}) {
        testfe::clearPostedEvents();
        r = request("/" + endpoint + "?path=" + enc(path));
        EXPECT_EQ(200, r.status) << endpoint;
        EXPECT_EQ(command(endpoint), r.body) << endpoint;
        EXPECT_EQ(endpoint == "lock" ? "4|Lock Failed|2\n" : "4|Unlock Failed|2\n", eventText(testfe::postedEvents()));
    }
    EXPECT_EQ(2u, m_server->journalFor("/core/lock").size());
}

TEST_F(LoopbackItems, LockPathsThatNameNoServerFile) {
    start();
    struct Case {
        std::string query; // after "?"
        int status;
        bool notice; // the failure notice
    };
    const std::string s = syncFolder();
    const std::vector<Case> cases = {
        {"path=" + enc(s + "/Elsewhere/a.txt"), 200, true},
        {"path=" + enc(s + "/"), 200, true},
        {"path=" + enc(s + "/My Files/../../a.txt"), 200, true},
        {"path=" + enc(s), 403, true},
        {"other=1", 403, true},
        {"path=" + enc(s + "2/My Files/a.txt"), 200, false},
        {"path=" + enc("/tmp/a.txt"), 200, false},
    };
    for (const std::string endpoint : {"lock", "unlock"}) {
        for (const Case& c : cases) {
            testfe::clearPostedEvents();
            const Reply r = request("/" + endpoint + "?" + c.query);
            EXPECT_EQ(c.status, r.status) << endpoint << " " << c.query;
            EXPECT_EQ(c.status == 200 ? command(endpoint) : FORBIDDEN, r.body) << endpoint << " " << c.query;
            const std::string failed = endpoint == "lock" ? "Lock Failed" : "Unlock Failed";
            EXPECT_EQ(c.notice ? "4|" + failed + "|2\n" : "", eventText(testfe::postedEvents()))
                << endpoint << " " << c.query;
        }
    }
    // Nothing reached the server: no sign-in, no lock.
    EXPECT_EQ(0u, m_server->requestCount());
}

// A sign-in that fails refuses the request, with the dialog the reason
// calls for and no notice; "/webedit" answers its failure page instead.
TEST_F(LoopbackItems, SignInFailures) {
    start();
    m_server->writeFile("/alice/a.txt", "text");
    writeText(local("My Files/a.txt"), "text");
    const std::string path = enc(local("My Files/a.txt"));

    struct Setup {
        const char* what;
        std::function<void()> apply;
        int event;           // -1: none
        const char* logged;  // on the root logger, error level
    };
    const std::vector<Setup> setups = {
        {"second factor",
         [&] {
             testsrv::signInState(*m_server).requireSecondFactor("alice", "123456");
             storeAccount("secret");
         },
         SHOW_2FA_DIALOG, "Authentication Failed or bad 2FA code"},
        {"wrong password", [&] { storeAccount("wrong"); }, SHOW_2FA_DIALOG, "Authentication Failed or bad 2FA code"},
        {"device code session timed out",
         [&] {
             RecordList device = conntest::settingsFor(
                 m_server->baseUrl(), {{Cirvault::PROFILE_KEY, "alice"}, {Cirvault::LOGINMODE_KEY, "1"}});
             Cirvault::CVConnector asking(device, false, "Tessary");
             ASSERT_TRUE(asking.requestDeviceAccess());
             const std::string code = testsrv::signInState(*m_server).deviceCode("alice");
             testsrv::signInState(*m_server).expireDeviceSession("alice");
             storeAccount(code, "1");
         },
         SHOW_AUTHCODE_TIMEOUT_DIALOG, "Device Auth Code Session Timeout"},
        {"nothing listening",
         [&] {
             storeAccount("secret");
             setConfig("url", "http://127.0.0.1:" + std::to_string(webtest::freePort()));
         },
         -1, "Login Failed"},
    };
    struct Endpoint {
        std::string target;
        bool page; // answers the web-edit page rather than the forbidden reply
    };
    const std::vector<Endpoint> endpoints = {
        {"/lock?path=" + path, false},
        {"/unlock?path=" + path, false},
        {"/getsharedlink?path=" + path, false},
        {"/webedit?path=%2Falice%2Fa.txt", true},
    };
    for (const Setup& s : setups) {
        s.apply();
        for (const Endpoint& e : endpoints) {
            SCOPED_TRACE(std::string(s.what) + " " + e.target);
            testfe::clearPostedEvents();
            m_log->clear();
            // A navigation from the account's server, wherever that is.
            const Headers headers = e.page ? Headers{{"Origin", m_engine->getServerURL()},
                                                     {"Sec-Fetch-Dest", "document"},
                                                     {"Sec-Fetch-User", "?1"}}
                                           : Headers{};
            const Reply r = request(e.target, headers);
            if (e.page) {
                EXPECT_EQ(200, r.status);
                EXPECT_NE(std::string::npos, r.body.find("Load FAILED"));
            } else {
                EXPECT_EQ(403, r.status);
                EXPECT_EQ(FORBIDDEN, r.body);
            }
            const auto events = testfe::postedEvents();
            if (s.event < 0) {
                EXPECT_TRUE(events.empty()) << eventText(events);
            } else {
                EXPECT_EQ(std::to_string(s.event) + "||0\n", eventText(events));
            }
            // "/webedit" logs nothing when no reason is known.
            const bool logs = !(e.page && s.event < 0);
            EXPECT_EQ(logs, m_log->contains(s.logged, Poco::Message::PRIO_ERROR)) << m_log->text();
        }
    }
    EXPECT_EQ(0u, m_server->requestCount("/core/lock"));
    EXPECT_EQ(0u, m_server->requestCount("/core/unlock"));
    EXPECT_EQ(0u, m_server->requestCount("/core/getsharedlink"));
    EXPECT_EQ(0u, m_server->requestCount("/core/downloadfile"));
    EXPECT_TRUE(editFolders().empty());
}

// ---- Share links ----

TEST_F(LoopbackItems, ShareLinkOpensTheQuickShareDialog) {
    start();
    Poco::File(local("My Files/dir")).createDirectories();
    writeText(local("My Files/dir/a.txt"), "a");
    writeText(local("Elsewhere/b.txt"), "b");
    writeText(m_dir.file("outside.txt"), "o");
    struct Case {
        std::string path;
        int status;
        std::string events;
    };
    const std::vector<Case> cases = {
        {local("My Files/dir"), 200, "20|/alice/dir|1\n"},
        {local("My Files/dir/a.txt"), 200, "20|/alice/dir/a.txt|0\n"},
        // A top folder the mapping does not know: the dialog gets no path.
        {local("Elsewhere/b.txt"), 200, "20||0\n"},
        {m_dir.file("outside.txt"), 200, ""},
        {local("My Files/missing.txt"), 403, ""},
        {syncFolder(), 403, ""},
    };
    for (const Case& c : cases) {
        testfe::clearPostedEvents();
        const Reply r = request("/getsharelink?path=" + enc(c.path));
        EXPECT_EQ(c.status, r.status) << c.path;
        EXPECT_EQ(c.status == 200 ? EMPTY_LINK : FORBIDDEN, r.body) << c.path;
        EXPECT_EQ(c.events, eventText(testfe::postedEvents())) << c.path;
    }
    EXPECT_EQ(403, request("/getsharelink").status);
    EXPECT_EQ(0u, m_server->requestCount());
}

TEST_F(LoopbackItems, SharedLinkGoesToTheClipboardAndTheReplyEscaped) {
    start();
    m_server->writeFile("/alice/dir/a.txt", "a");
    testsrv::shareModel(*m_server)->with([](testsrv::ShareData& d) {
        testsrv::Share share;
        share.id = "s1";
        share.path = "/alice/dir/a.txt";
        share.name = "a.txt";
        share.owner = "alice";
        share.link = "k1?a=1&b=<2>";
        d.shares[share.id] = share;
    });
    const std::string link = m_server->baseUrl() + "/url/k1?a=1&b=<2>";

    Reply r = request("/getsharedlink?path=" + enc(local("My Files/dir/a.txt")));
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("<sharelink><share><url>" + escapeXml(link) + "</url></share></sharelink>", r.body);
    Poco::XML::DOMParser parser;
    Poco::AutoPtr<Poco::XML::Document> doc;
    ASSERT_NO_THROW(doc = parser.parseString(r.body)) << r.body;
    Poco::AutoPtr<Poco::XML::NodeList> urls = doc->getElementsByTagName("url");
    ASSERT_EQ(1ul, urls->length());
    EXPECT_EQ(link, urls->item(0)->innerText());
    // The clipboard first, then the notice with the item's name.
    EXPECT_EQ("5|" + link + "|0\n4|a.txt|1\n", eventText(testfe::postedEvents()));
    const auto asked = m_server->journalFor("/core/getsharedlink");
    ASSERT_EQ(1u, asked.size());
    EXPECT_NE(std::string::npos, decoded(asked[0].query).find("sharelocation=/alice/dir/a.txt")) << asked[0].query;

    // No share: one notice with empty text, nothing on the clipboard.
    struct Case {
        std::string path;
        std::string body;
        std::string events;
        std::size_t asks; // requests of the link to the server
    };
    const std::vector<Case> cases = {
        {local("My Files/dir/unshared.txt"), EMPTY_LINK, "4||1\n", 1},
        {local("Elsewhere/a.txt"), EMPTY_LINK, "4||1\n", 0},
        {m_dir.file("outside.txt"), EMPTY_LINK, "", 0},
        {syncFolder(), FORBIDDEN, "", 0},
    };
    for (const Case& c : cases) {
        testfe::clearPostedEvents();
        m_server->clearJournal();
        r = request("/getsharedlink?path=" + enc(c.path));
        EXPECT_EQ(c.body, r.body) << c.path;
        EXPECT_EQ(c.events, eventText(testfe::postedEvents())) << c.path;
        EXPECT_EQ(c.asks, m_server->requestCount("/core/getsharedlink")) << c.path;
    }
}

// ---- Web view ----

TEST_F(LoopbackItems, ViewWebFileOpensTheServersViewOfTheFolder) {
    start();
    writeText(local("My Files/dir/a.txt"), "a");
    Poco::File(local("My Files/dir/sub")).createDirectories();
    writeText(local("top.txt"), "t");
    const std::string url = m_server->baseUrl();
    struct Case {
        std::string path;
        std::string opened; // "" for nothing opened
    };
    const std::vector<Case> cases = {
        {local("My Files/dir/a.txt"), url + "#expl-tabl./alice/dir"},
        {local("My Files/dir/sub"), url + "#expl-tabl./alice/dir/sub"},
        {local("My Files/gone/b.txt"), url + "#expl-tabl./alice/gone/b.txt"},
        {local("Elsewhere/c.txt"), url + "#expl-tabl."},
        {local("top.txt"), url + "#expl-tabl."},
        {m_dir.file("outside.txt"), ""},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        const Reply r = request("/viewwebfile?path=" + enc(c.path));
        EXPECT_EQ(200, r.status) << c.path;
        EXPECT_EQ(command("viewwebfile"), r.body) << c.path;
        if (c.opened.empty())
            continue;
        expected.push_back(c.opened);
        // One at a time, so the order of the lines is the order of the cases.
        ASSERT_TRUE(eventually([&] { return opened().size() == expected.size(); })) << c.path;
    }
    EXPECT_EQ(expected, openedAfter(expected.size()));
    EXPECT_EQ(FORBIDDEN, request("/viewwebfile?path=" + enc(syncFolder())).body);
    EXPECT_EQ(FORBIDDEN, request("/viewwebfile").body);
    EXPECT_EQ(expected.size(), opened().size());
}

// ---- Web edit ----

TEST_F(LoopbackItems, WebEditDownloadsOpensAndAnswersItsPage) {
    start();
    const Headers fromServer = {{"Origin", m_server->baseUrl()},
                                {"Sec-Fetch-Dest", "document"},
                                {"Sec-Fetch-Mode", "navigate"},
                                {"Sec-Fetch-Site", "cross-site"},
                                {"Sec-Fetch-User", "?1"}};
    m_server->writeFile("/alice/dir/a.txt", "edit me");
    m_server->writeFile("/alice/run.sh", "#!/bin/sh\necho hello\n");

    Reply r = request("/webedit?path=%2Falice%2Fdir%2Fa.txt&html=1", fromServer);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("text/html", r.contentType);
    EXPECT_EQ(0u, r.body.find("<!DOCTYPE html>"));
    EXPECT_NE(std::string::npos, r.body.find("<body onload=\"javascript:window.close();\">"));
    EXPECT_NE(std::string::npos, r.body.find("<h2 class=\"btn\">Edit in Desktop</h2>"));
    EXPECT_NE(std::string::npos, r.body.find("<div id=\"statustag\">Load OK</div>"));
    auto folders = editFolders();
    ASSERT_EQ(1u, folders.size());
    const std::string file = webEditFolder() + "/" + folders[0] + "/a.txt";
    EXPECT_EQ("edit me", readText(file));
    Orvane::Data::VariantRow info;
    ASSERT_TRUE(info.read(webEditFolder() + "/" + folders[0] + "/editinfo.xml"));
    EXPECT_EQ("/alice/dir", info["path"].getString());
    EXPECT_EQ("a.txt", info["name"].getString());
    EXPECT_EQ((std::vector<std::string>{file}), openedAfter(1));

    // Paths that name no file fail without a sign-in; a script is fetched
    // but not opened; the "html" parameter changes nothing.
    struct Case {
        std::string query;
        bool signsIn;
        bool downloads;
    };
    const std::vector<Case> cases = {
        {"path=", false, false},
        {"path=%2Falice%2F..", false, false},
        {"path=%2Falice%2F.", false, false},
        {"path=%2Falice%2F", false, false},
        {"path=..", false, false},
        {"path=%2Falice%2Frun.sh", true, true},
        {"path=%2Falice%2Fmissing.txt&html=0", true, false},
    };
    for (const Case& c : cases) {
        m_server->clearJournal();
        const std::size_t before = editFolders().size();
        r = request("/webedit?" + c.query, fromServer);
        EXPECT_EQ(200, r.status) << c.query;
        EXPECT_NE(std::string::npos, r.body.find("<div id=\"statustag\">Load FAILED</div>")) << c.query;
        EXPECT_NE(std::string::npos, r.body.find("<body>")) << c.query;
        EXPECT_EQ(std::string::npos, r.body.find("onload")) << c.query;
        EXPECT_EQ(c.downloads ? before + 1 : before, editFolders().size()) << c.query;
        EXPECT_EQ(c.signsIn, m_server->requestCount("/core/loginguest") > 0) << c.query;
    }
    EXPECT_EQ(1u, openedAfter(1).size()) << "the script was opened";

    // A page of another site, or no path at all: refused, nothing fetched.
    m_server->clearJournal();
    Headers foreign = fromServer;
    foreign[0].second = "https://evil.test";
    EXPECT_EQ(403, request("/webedit?path=%2Falice%2Fdir%2Fa.txt", foreign).status);
    EXPECT_EQ(403, request("/webedit?html=1", fromServer).status);
    EXPECT_EQ(0u, m_server->requestCount());
    EXPECT_EQ(2u, editFolders().size());
}

// A server path with a name that could not be a name on this disk (a line
// break, a tab, a right-to-left override, in the file's name or a folder's)
// is refused before any sign-in: the failure page, nothing written, the
// opener not run, and one error notice naming it escaped. A request that is
// put to the user gets its notice after the user's Open.
TEST_F(LoopbackItems, WebEditOfARefusedNameWritesNothingAndSaysWhy) {
    start();
    const std::string rlo = "\xE2\x80\xAE";
    const Headers fromServer = {{"Origin", m_server->baseUrl()},
                                {"Sec-Fetch-Dest", "document"},
                                {"Sec-Fetch-Mode", "navigate"},
                                {"Sec-Fetch-Site", "cross-site"},
                                {"Sec-Fetch-User", "?1"}};
    const Headers click = {{"Sec-Fetch-Dest", "document"},
                           {"Sec-Fetch-Mode", "navigate"},
                           {"Sec-Fetch-Site", "cross-site"},
                           {"Sec-Fetch-User", "?1"}};
    std::atomic<int> asked{0};
    setWebEditAsker([&](const WebEditQuestion&, std::function<void(bool)> answer) {
        ++asked;
        answer(true);
    });
    struct Case {
        std::string path;
        std::string shownName;
        Headers headers;
        int asked; // questions in all once it is done
    };
    const std::vector<Case> cases = {
        {"/alice/we-nl\nFAKELINE 00:00:00 we.txt", "we-nl\\nFAKELINE 00:00:00 we.txt", fromServer, 0},
        {"/alice/we-rlo" + rlo + "txt.exe", "we-rlo\\u202Etxt.exe", fromServer, 0},
        {"/alice/we-tab\tx.txt", "we-tab\\tx.txt", fromServer, 0},
        {"/alice/bad\nfolder/a.txt", "bad\\nfolder", fromServer, 0},
        {"/alice/dir" + rlo + "x/a.txt", "dir\\u202Ex", fromServer, 0},
        {"/alice/we-rlo" + rlo + "txt.exe", "we-rlo\\u202Etxt.exe", click, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(webtest::enc(c.path));
        m_server->writeFile(c.path, "never written here");
        m_server->clearJournal();
        testfe::clearPostedEvents();
        const Reply r = request("/webedit?path=" + enc(c.path), c.headers);
        EXPECT_EQ(200, r.status);
        EXPECT_NE(std::string::npos, r.body.find("<div id=\"statustag\">Load FAILED</div>"));
        EXPECT_TRUE(editFolders().empty());
        EXPECT_EQ(0u, m_server->requestCount());
        EXPECT_EQ(c.asked, asked.load());
        std::vector<testfe::PostedEvent> notices;
        for (const auto& e : testfe::postedEvents())
            if (e.type == SHOW_NOTIFICATION && e.text.find(" is reached over plain HTTP") == std::string::npos)
                notices.push_back(e);
        ASSERT_EQ(1u, notices.size());
        EXPECT_EQ(2, notices[0].value);
        EXPECT_NE(std::string::npos, notices[0].text.find("\"" + c.shownName + "\"")) << notices[0].text;
        EXPECT_NE(std::string::npos, notices[0].text.find("Not opened for editing")) << notices[0].text;
        EXPECT_EQ(std::string::npos, notices[0].text.find('\n')) << notices[0].text;
        EXPECT_EQ(std::string::npos, notices[0].text.find('\t')) << notices[0].text;
        EXPECT_EQ(std::string::npos, notices[0].text.find(rlo)) << notices[0].text;
    }
    EXPECT_FALSE(Poco::File(webEditFolder()).exists());

    // A usable name afterwards is opened: the one run the opener sees.
    m_server->writeFile("/alice/dir/a.txt", "edit me");
    const Reply ok = request("/webedit?path=%2Falice%2Fdir%2Fa.txt", fromServer);
    EXPECT_NE(std::string::npos, ok.body.find("Load OK"));
    const std::vector<std::string> runs = openedAfter(1);
    ASSERT_EQ(1u, runs.size());
    EXPECT_NE(std::string::npos, runs[0].find("/a.txt"));
}

// A path that cannot name a file here (a "." or ".." on it, no file name,
// a file name longer than a name on this disk may be) is refused before any
// sign-in, and one the server will not send (a path through a link there,
// say) after it: each writes nothing and gives the one error notice the
// refused names give, naming the path and saying why. A name of 255 bytes,
// the most this disk takes, is opened.
TEST_F(LoopbackItems, WebEditOfAPathThatCannotBeAFileHereWritesNothingAndSaysWhy) {
    start();
    const Headers fromServer = {{"Origin", m_server->baseUrl()},
                                {"Sec-Fetch-Dest", "document"},
                                {"Sec-Fetch-Mode", "navigate"},
                                {"Sec-Fetch-Site", "cross-site"},
                                {"Sec-Fetch-User", "?1"}};
    const std::string longName = std::string(252, 'n') + ".txt"; // 256 bytes
    struct Case {
        std::string path;
        std::string why;     // part of the notice
        bool signsIn;        // the refusal comes from the server
        bool serverRefuses;  // the download route answers 403
    };
    const std::vector<Case> cases = {
        {"/alice/" + longName, "is 256 bytes long", false, false},
        {"/alice/../alice/a.txt", "the name \"..\"", false, false},
        {"/alice/x/..", "the name \"..\"", false, false},
        {"/alice/./a.txt", "the name \".\"", false, false},
        {"/alice/dir/", "names a folder", false, false},
        {"/alice/lnk/a.txt", "could not be downloaded", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.serverRefuses)
            m_server->setFault("/core/downloadfile", testsrv::Fault::withStatus(403, "Access denied"));
        m_server->clearJournal();
        testfe::clearPostedEvents();
        const Reply r = request("/webedit?path=" + enc(c.path), fromServer);
        EXPECT_EQ(200, r.status);
        EXPECT_NE(std::string::npos, r.body.find("<div id=\"statustag\">Load FAILED</div>"));
        EXPECT_TRUE(editFolders().empty());
        EXPECT_EQ(c.signsIn, m_server->requestCount() > 0);
        std::vector<testfe::PostedEvent> notices;
        for (const auto& e : testfe::postedEvents())
            if (e.type == SHOW_NOTIFICATION && e.text.find(" is reached over plain HTTP") == std::string::npos)
                notices.push_back(e);
        ASSERT_EQ(1u, notices.size());
        EXPECT_EQ(2, notices[0].value);
        EXPECT_EQ(0u, notices[0].text.find("Not opened for editing: \"" + c.path + "\". ")) << notices[0].text;
        EXPECT_NE(std::string::npos, notices[0].text.find(c.why)) << notices[0].text;
        m_server->clearFaults();
    }
    EXPECT_TRUE(opened().empty());

    // One byte shorter, the name is opened.
    const std::string longest = std::string(251, 'n') + ".txt";
    m_server->writeFile("/alice/" + longest, "edit me");
    const Reply ok = request("/webedit?path=" + enc("/alice/" + longest), fromServer);
    EXPECT_NE(std::string::npos, ok.body.find("Load OK"));
    const std::vector<std::string> runs = openedAfter(1);
    ASSERT_EQ(1u, runs.size());
    EXPECT_NE(std::string::npos, runs[0].find("/" + longest));
}

// A navigation that does not name the account's server (a page with a
// no-referrer policy, another site's page, a plain client) is put to the
// user: until the answer nothing is made or fetched; Cancel answers 403,
// Open goes on as a navigation from the server would. A navigation from the
// server's page is not asked. Without a front end to ask, the answer is
// Cancel.
TEST_F(LoopbackItems, WebEditFromAnotherPageAsksTheUserFirst) {
    start();
    m_server->writeFile("/alice/dir/a.txt", "edit me");
    const std::string target = "/webedit?path=%2Falice%2Fdir%2Fa.txt";

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<WebEditQuestion> questions;
    std::function<void(bool)> pending;
    setWebEditAsker([&](const WebEditQuestion& q, std::function<void(bool)> answer) {
        std::lock_guard<std::mutex> lock(mutex);
        questions.push_back(q);
        pending = std::move(answer);
        changed.notify_all();
    });
    auto awaitQuestion = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(2), [&] { return static_cast<bool>(pending); });
    };
    auto answer = [&](bool open) {
        std::function<void(bool)> a;
        {
            std::lock_guard<std::mutex> lock(mutex);
            a = std::move(pending);
            pending = nullptr;
        }
        a(open);
    };

    const Headers click = {{"Sec-Fetch-Dest", "document"},
                           {"Sec-Fetch-Mode", "navigate"},
                           {"Sec-Fetch-Site", "cross-site"},
                           {"Sec-Fetch-User", "?1"}};
    Headers foreignPage = click;
    foreignPage.push_back({"Referer", "https://evil.test/page.html"});
    struct Case {
        const char* what;
        Headers headers;
        bool open;
    };
    const std::vector<Case> cases = {
        {"no Referer, Cancel", click, false},
        {"another site's page, Cancel", foreignPage, false},
        {"plain client, Cancel", {}, false},
        {"no Referer, Open", click, true},
    };
    std::size_t folders = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_server->clearJournal();
        Reply r;
        std::thread browser([&] { r = request(target, c.headers); });
        const bool gotQuestion = awaitQuestion();
        EXPECT_TRUE(gotQuestion);
        if (!gotQuestion) {
            browser.join();
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ("/alice/dir/a.txt", questions.back().path);
            EXPECT_EQ(m_server->baseUrl(), questions.back().server);
        }
        // The question is open: nothing made, nothing asked of the server.
        EXPECT_EQ(folders, editFolders().size());
        EXPECT_EQ(0u, m_server->requestCount());
        answer(c.open);
        browser.join();
        if (c.open) {
            EXPECT_EQ(200, r.status);
            EXPECT_NE(std::string::npos, r.body.find("Load OK"));
            ++folders;
            EXPECT_EQ(1u, openedAfter(1).size());
        } else {
            EXPECT_EQ(403, r.status);
            EXPECT_EQ(FORBIDDEN, r.body);
            EXPECT_EQ(0u, m_server->requestCount());
        }
        EXPECT_EQ(folders, editFolders().size());
    }

    // From the server's page: opened at once, no question.
    Headers fromServer = click;
    fromServer.push_back({"Referer", m_server->baseUrl() + "/ui/core/index.html"});
    const std::size_t asked = questions.size();
    const Reply direct = request(target, fromServer);
    EXPECT_EQ(200, direct.status);
    EXPECT_NE(std::string::npos, direct.body.find("Load OK"));
    EXPECT_EQ(asked, questions.size());
    EXPECT_EQ(folders + 1, editFolders().size());

    // No one to ask (the console program): Cancel.
    setWebEditAsker(nullptr);
    m_server->clearJournal();
    EXPECT_EQ(403, request(target, click).status);
    EXPECT_EQ(0u, m_server->requestCount());
    EXPECT_EQ(folders + 1, editFolders().size());
}

// No answer within the time limit counts as Cancel, and a late answer is
// dropped; while one question is open, another web edit is refused at once.
TEST(WebEditQuestionRules, TimeLimitAndOneQuestionAtATime) {
    std::function<void(bool)> kept;
    std::atomic<int> asked{0};
    setWebEditAsker([&](const WebEditQuestion&, std::function<void(bool)> answer) {
        ++asked;
        kept = std::move(answer);
    });
    EXPECT_FALSE(askWebEdit("/alice/a.txt", "https://s", std::chrono::milliseconds(50)));
    ASSERT_TRUE(static_cast<bool>(kept));
    kept(true); // too late
    EXPECT_EQ(1, asked.load());

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void(bool)> first;
    setWebEditAsker([&](const WebEditQuestion&, std::function<void(bool)> answer) {
        std::lock_guard<std::mutex> lock(mutex);
        first = std::move(answer);
        changed.notify_all();
    });
    bool firstResult = false;
    std::thread one([&] { firstResult = askWebEdit("/alice/a.txt", "https://s", std::chrono::minutes(2)); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(2), [&] { return static_cast<bool>(first); }));
    }
    EXPECT_FALSE(askWebEdit("/alice/b.txt", "https://s", std::chrono::minutes(2)));
    first(true);
    one.join();
    EXPECT_TRUE(firstResult);
    setWebEditAsker(nullptr);
    EXPECT_FALSE(askWebEdit("/alice/a.txt", "https://s"));
}

// A question that ends is withdrawn from the front end by its id, whether
// its time ran out (the shortened limit of a test) or it was answered;
// only then can the next one be asked. The path a request gave is logged
// as one line, its breaks escaped.
TEST(WebEditQuestionRules, EndedQuestionsAreWithdrawnAndLoggedOnOneLine) {
    std::mutex mutex;
    std::vector<WebEditQuestion> asked;
    std::vector<std::function<void(bool)>> answers;
    std::vector<std::uint64_t> withdrawn;
    setWebEditAsker(
        [&](const WebEditQuestion& q, std::function<void(bool)> answer) {
            std::lock_guard<std::mutex> lock(mutex);
            asked.push_back(q);
            answers.push_back(std::move(answer));
        },
        [&](std::uint64_t id) {
            std::lock_guard<std::mutex> lock(mutex);
            withdrawn.push_back(id);
        });
    setWebEditTimeLimit(std::chrono::milliseconds(50));
    testsrv::LogCapture log("Sync");
    const std::string forged = "/alice/a.txt\nServer: https://files.mycompany.example\nsafe";
    EXPECT_FALSE(askWebEdit(forged, "https://s"));
    setWebEditTimeLimit(std::chrono::milliseconds(0));
    EXPECT_EQ(std::chrono::milliseconds(120000), webEditTimeLimit());
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(1u, asked.size());
        EXPECT_EQ(std::chrono::milliseconds(50), asked[0].timeLimit);
        EXPECT_EQ(std::vector<std::uint64_t>{asked[0].id}, withdrawn);
        answers[0](true); // the ended window's answer does nothing
    }
    EXPECT_EQ(1u, log.count("Web edit of /alice/a.txt\\nServer: https://files.mycompany.example\\nsafe: no answer in time"))
        << log.text();
    EXPECT_EQ(0u, log.count("\nServer")) << log.text();

    // Answered: withdrawn as well, under its own id.
    std::thread answering([&] {
        const auto limit = std::chrono::steady_clock::now() + EVENT_LIMIT;
        while (std::chrono::steady_clock::now() < limit) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (answers.size() == 2) {
                    answers[1](true);
                    return;
                }
            }
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(askWebEdit("/alice/b.txt", "https://s", std::chrono::minutes(2)));
    answering.join();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(2u, asked.size());
    EXPECT_NE(asked[0].id, asked[1].id);
    EXPECT_EQ((std::vector<std::uint64_t>{asked[0].id, asked[1].id}), withdrawn);
    setWebEditAsker(nullptr);
}

// A question stays the open one until its window has been withdrawn: a web
// edit that arrives while the front end is still taking the first window
// away is refused without a question, and the one after the withdrawal is
// asked.
TEST(WebEditQuestionRules, NoSecondQuestionWhileTheFirstIsBeingWithdrawn) {
    std::atomic<int> asked{0};
    std::atomic<bool> firstWithdrawal{true};
    int askedDuringWithdrawal = -1;
    bool secondResult = true;
    setWebEditAsker(
        [&](const WebEditQuestion&, std::function<void(bool)> answer) {
            ++asked;
            answer(true);
        },
        [&](std::uint64_t) {
            if (!firstWithdrawal.exchange(false))
                return;
            // Another request, on a thread of its own, while this window is
            // still being taken away.
            std::thread second([&] { secondResult = askWebEdit("/alice/b.txt", "https://s", std::chrono::minutes(2)); });
            second.join();
            askedDuringWithdrawal = asked.load();
        });
    EXPECT_TRUE(askWebEdit("/alice/a.txt", "https://s", std::chrono::minutes(2)));
    EXPECT_FALSE(firstWithdrawal.load());
    EXPECT_EQ(1, askedDuringWithdrawal) << "a second question was asked while the first was being withdrawn";
    EXPECT_FALSE(secondResult);
    // Withdrawn: the next one is asked.
    EXPECT_TRUE(askWebEdit("/alice/c.txt", "https://s", std::chrono::minutes(2)));
    EXPECT_EQ(2, asked.load());
    setWebEditAsker(nullptr);
}

// The front end's withdrawer may take a lock of its own that the front end
// holds around setWebEditAsker: the engine calls it without a lock of its
// own held, so neither waits for the other. The front end here removes its
// asker while the withdrawer of an ended question waits for its lock.
TEST(WebEditQuestionRules, TheWithdrawerMayTakeALockHeldAroundSetWebEditAsker) {
    // The front end's lock, whose taking is bounded, so that a lock the
    // engine holds meanwhile shows as a failure instead of a hang.
    struct FrontEndLock {
        std::mutex mutex;
        std::condition_variable released;
        bool held = false;
        void lock() {
            std::lock_guard<std::mutex> guard(mutex);
            held = true;
        }
        bool tryLockFor(std::chrono::milliseconds limit) {
            std::unique_lock<std::mutex> guard(mutex);
            if (!released.wait_for(guard, limit, [this] { return !held; }))
                return false;
            held = true;
            return true;
        }
        void unlock() {
            {
                std::lock_guard<std::mutex> guard(mutex);
                held = false;
            }
            released.notify_all();
        }
    } frontEnd;
    Poco::Event withdrawing;
    std::atomic<bool> tookTheLock{false};
    setWebEditAsker([](const WebEditQuestion&, std::function<void(bool)> answer) { answer(false); },
                    [&](std::uint64_t) {
                        withdrawing.set();
                        if (frontEnd.tryLockFor(EVENT_LIMIT)) {
                            tookTheLock = true;
                            frontEnd.unlock();
                        }
                    });
    frontEnd.lock();
    std::thread asking([] { askWebEdit("/alice/a.txt", "https://s", std::chrono::minutes(2)); });
    ASSERT_TRUE(withdrawing.tryWait(EVENT_LIMIT_MS));
    setWebEditAsker(nullptr);
    frontEnd.unlock();
    asking.join();
    EXPECT_TRUE(tookTheLock.load()) << "the withdrawer was called with a lock of the engine held";
    // The question ended with its withdrawal: the next is asked (and, with
    // no one to ask, answered Cancel).
    EXPECT_FALSE(askWebEdit("/alice/b.txt", "https://s"));
}

// ---- Configuration hand-over ----

class ConfigHandover : public LoopbackItems {
protected:
    std::string clientId() { return m_engine->getSettings()[0]->get(Cirvault::RMC_CLIENT_ID); }

    std::string expectedRecord(const std::string& lockOnEdit, const std::string& sslLevel,
                               const std::string& sslVerify, const std::string& language) {
        return "<commands><data><profile>alice</profile>"
               "<teamfolderdisplayname>R&amp;D &lt;Teams&gt;</teamfolderdisplayname>"
               "<teamfolderusername>team&amp;acct</teamfolderusername>"
               "<networkfolderdisplayname>Network Folders</networkfolderdisplayname>"
               "<defaultlockstatus>" + lockOnEdit + "</defaultlockstatus>"
               "<defaultreadlockstatus>0</defaultreadlockstatus>"
               "<ssllevel>" + escapeXml(sslLevel) + "</ssllevel>"
               "<sslverify>" + escapeXml(sslVerify) + "</sslverify>"
               "<language>" + escapeXml(language) + "</language>"
               "<apilevel>7</apilevel>"
               "<extra>" + escapeXml(m_engine->getPackedCookies()) + "</extra>"
               "<disableofficehelper>0</disableofficehelper></data></commands>";
    }

    void signedIn() {
        testsrv::signInState(*m_server).setStatusFields({{"apilevel", "7"}});
        ASSERT_TRUE(m_engine->updateServerStatus(true));
        ASSERT_FALSE(m_engine->getPackedCookies().empty());
        setConfig("teamfoldername", "R&D <Teams>");
        setConfig("teamfolderaccount", "team&acct");
        testfe::clearPostedEvents();
    }
};

TEST_F(ConfigHandover, BodyDecryptsToTheEscapedRecord) {
    Orvane::Data::VariantRow row;
    row["ssllevel"] = Orvane::Data::VariantField("TLS&1.2");
    row["sslverify"] = Orvane::Data::VariantField("VERIFY_NONE");
    row["language"] = Orvane::Data::VariantField("german");
    row["officehelperlockonedit"] = Orvane::Data::VariantField(false);
    row["officehelperdisabled"] = Orvane::Data::VariantField(false);
    start(row);
    signedIn();

    const Reply first = request("/excon?seed=s33d%2B1");
    ASSERT_EQ(200, first.status);
    EXPECT_EQ("text/plain", first.contentType);
    const std::string record = expectedRecord("0", "TLS&1.2", "VERIFY_NONE", "german");
    EXPECT_EQ(record, opensslDecrypt(first.body, clientId() + Loopback::DEFAULT_CONFIG_HANDOVER_WORD + "s33d+1"));

    // Another seed, another body; the empty seed is a seed too.
    const Reply second = request("/excon?seed=other");
    EXPECT_NE(first.body, second.body);
    EXPECT_EQ(record, opensslDecrypt(second.body, clientId() + Loopback::DEFAULT_CONFIG_HANDOVER_WORD + "other"));
    const Reply empty = request("/excon?seed=");
    EXPECT_EQ(record, opensslDecrypt(empty.body, clientId() + Loopback::DEFAULT_CONFIG_HANDOVER_WORD));
    EXPECT_TRUE(testfe::postedEvents().empty());
}

TEST_F(ConfigHandover, DefaultsForAbsentSettings) {
    start();
    signedIn();
    const Reply r = request("/excon?seed=x");
    ASSERT_EQ(200, r.status);
    EXPECT_EQ(expectedRecord("1", "CLIENT_USE", "VERIFY_STRICT", "english"),
              opensslDecrypt(r.body, clientId() + Loopback::DEFAULT_CONFIG_HANDOVER_WORD + "x"));
}

// A site's own word in the settings file replaces the default one.
TEST_F(ConfigHandover, TheSettingsFileWordReplacesTheDefault) {
    Orvane::Data::VariantRow row;
    row[Loopback::CONFIG_HANDOVER_WORD_KEY] = Orvane::Data::VariantField("quietfoxe");
    start(row);
    signedIn();
    const Reply r = request("/excon?seed=x");
    ASSERT_EQ(200, r.status);
    EXPECT_EQ(expectedRecord("1", "CLIENT_USE", "VERIFY_STRICT", "english"),
              opensslDecrypt(r.body, clientId() + "quietfoxe" + "x"));
}

// Switched off, a setting of the wrong type, no seed: refused, never an
// empty answer.
TEST_F(ConfigHandover, RefusedCases) {
    start();
    struct Case {
        const char* what;
        std::function<void(Orvane::Data::VariantRow&)> set;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"add-in switched off", [](Orvane::Data::VariantRow& r) { r["officehelperdisabled"] = Orvane::Data::VariantField(true); },
         "/excon?seed=x"},
        {"ssllevel not a text", [](Orvane::Data::VariantRow& r) { r["ssllevel"] = Orvane::Data::VariantField(3); },
         "/excon?seed=x"},
        {"flag not a flag",
         [](Orvane::Data::VariantRow& r) { r["officehelperlockonedit"] = Orvane::Data::VariantField("yes"); },
         "/excon?seed=x"},
        {"no seed", [](Orvane::Data::VariantRow&) {}, "/excon"},
        {"word too short",
         [](Orvane::Data::VariantRow& r) { r[Loopback::CONFIG_HANDOVER_WORD_KEY] = Orvane::Data::VariantField("fox"); },
         "/excon?seed=x"},
        {"word not lower-case letters",
         [](Orvane::Data::VariantRow& r) {
             r[Loopback::CONFIG_HANDOVER_WORD_KEY] = Orvane::Data::VariantField("Quietfox1");
         },
         "/excon?seed=x"},
    };
    for (const Case& c : cases) {
        Orvane::Data::VariantRow row;
        ASSERT_TRUE(row.read(configPath()));
        c.set(row);
        ASSERT_TRUE(row.write(configPath()));
        const Reply r = request(c.target);
        EXPECT_EQ(403, r.status) << c.what;
        EXPECT_EQ(FORBIDDEN, r.body) << c.what;
        // Back to a usable file: the case alone makes the refusal.
        Orvane::Data::VariantRow clean;
        clean["ipcport"] = row["ipcport"];
        ASSERT_TRUE(clean.write(configPath()));
        EXPECT_EQ(200, request("/excon?seed=x").status) << c.what;
    }
}

// ---- Single-sign-on hand-over ----

TEST_F(LoopbackItems, SSOLoginOnlyWhileArmedAndOnce) {
    auto clock = std::make_shared<workertest::FakeClock>();
    FSAppRunner::setClock(clock);
    start();
    const std::string cookie = "orvane-session=abc; orvane-login-user=alice&x=<b>";
    const std::string target = "/ssologin?cookie=" + enc(cookie);
    auto refused = [&](const char* what, const std::string& t) {
        testfe::clearPostedEvents();
        const Reply r = request(t);
        EXPECT_EQ(403, r.status) << what;
        EXPECT_EQ(FORBIDDEN, r.body) << what;
        EXPECT_TRUE(testfe::postedEvents().empty()) << what;
    };

    refused("not armed", target);

    m_engine->armSSOLogin();
    refused("armed, no cookie", "/ssologin?other=1");
    testfe::clearPostedEvents();
    const Reply taken = request(target);
    EXPECT_EQ(200, taken.status);
    EXPECT_EQ("text/plain", taken.contentType);
    EXPECT_EQ("OK", taken.body);
    EXPECT_EQ("24|" + cookie + "|1\n", eventText(testfe::postedEvents()));
    refused("second request", target);

    m_engine->armSSOLogin();
    clock->advance(5LL * 60 * 1000000 + 1000000);
    refused("after five minutes", target);
    refused("an expired arming is used up", target);

    m_engine->armSSOLogin();
    clock->advance(5LL * 60 * 1000000 - 1000000);
    testfe::clearPostedEvents();
    EXPECT_EQ(200, request("/ssologinX?cookie=c%3D1").status) << "just within the time";
    EXPECT_EQ("24|c=1|1\n", eventText(testfe::postedEvents()));
    EXPECT_EQ(std::string::npos, m_log->text().find("abc"));
}

// ---- "/syncnow" with running workers ----

TEST_F(LoopbackItems, SyncNowRescansAndQueuesTheOfflineJobs) {
    start();
    m_server->makeFolder("/alice/held");
    m_server->makeFolder("/alice/live");
    auto manual = std::make_shared<FOOfflineJobData>("/alice/held", m_dir.file("held"), 2, true, "manual", "", "",
                                                     false, false);
    ASSERT_TRUE(m_engine->m_offlineDB->FOAddJobRecord(manual.get()));
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    ASSERT_TRUE(m_engine->isRunning());
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return m_engine->getSyncStatus() == "Idle"; }));
    auto listed = [&](const std::string& folder) {
        std::size_t n = 0;
        for (const auto& e : m_server->journalFor("/core/getfilelist"))
            n += formValue(e.body, "path") == folder ? 1 : 0;
        return n;
    };
    const std::size_t passes = m_server->requestCount("/app/sync/getsyncfolderlist");
    ASSERT_LT(0u, passes);
    EXPECT_EQ(0u, listed("/alice/held")) << "a manual job runs only when asked";

    const Reply r = request("/syncnow");
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(command("syncnow"), r.body);
    EXPECT_TRUE(offlinejobtest::waitFor(
        [&] { return m_server->requestCount("/app/sync/getsyncfolderlist") > passes; }))
        << "no server pass followed";
    EXPECT_TRUE(offlinejobtest::waitFor([&] { return listed("/alice/held") > 0; })) << "the manual job did not run";
}

} // namespace
