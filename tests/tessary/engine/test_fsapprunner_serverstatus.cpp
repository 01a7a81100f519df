// The engine's server status against the test server: what a status update
// copies into CONFIG, what it keeps when the server sends unusable folder
// names or fails, rejected credentials, registration in single-sign-on
// mode, the warning about an unprotected connection; and the check for the
// server's sync app (exact name, root of the host, proxy).
#include "EngineTestSupport.h"
#include "FSCustom.h"
#include "RecordingFrontEnd.h"

#include "CVConnector.h"
#include "CVDefs.h"
#include "FSEvents.h"
#include "LogCapture.h"
#include "RoutesSignIn.h"
#include "ShareModel.h"
#include "TestServer.h"
#include "TinyProxy.h"
#include "RoutesUpdate.h"
#include "TempDir.h"
#include "TestPki.h"
#include "common/TrustedTls.h"
#include "XmlReply.h"

#include <Poco/Environment.h>
#include <Poco/String.h>
#include <Poco/File.h>
#include <Poco/StringTokenizer.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace Orvane::Sync;
using enginetest::EngineFixture;
using enginetest::countEvents;

namespace {

// The CONFIG values a status update may change.
const std::vector<std::string> POLICY_KEYS = {"disablemyfiles",   "allownetworkfoldersync", "uploadrestrictions",
                                              "uploadrestrictionsfilename", "disabledotdot", "networkfoldername",
                                              "teamfoldername",   "teamfolderaccount"};

} // namespace

// Each test gets a server of its own with the account alice, and an engine that knows nothing of
// it until storeAccount writes the CONFIG rows. A test then sets the server's answer with
// statusFields, calls updateServerStatus and compares what the engine reports with what its
// database holds.
class ServerStatus : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_server = std::make_unique<testsrv::TestServer>();
        m_server->addAccount("alice", "secret");
        m_engine = construct(true);
        // Events posted while the engine was being built are dropped here, so the counts in the
        // tests cover what the test itself causes.
        testfe::clearPostedEvents();
    }

    void TearDown() override {
        // The reverse of SetUp: the engine is destroyed while the server it talks to still exists,
        // and both are gone before the base class cleans up.
        m_engine.reset();
        m_server.reset();
        EngineFixture::TearDown();
    }

    // Writes the row straight into the engine's database and so bypasses setSettings, which would
    // compare accounts and post events.
    void setConfig(const std::string& name, const std::string& value) {
        m_engine->m_syncDB->setConfigValue("config", name, value);
    }
    // The default "-" sets a missing row apart from one that is stored empty.
    std::string config(const std::string& name) { return m_engine->m_syncDB->getConfigValue("config", name, "-"); }
    // One map of all the policy rows, so a single comparison covers them. A key added to
    // POLICY_KEYS must also go into the literal map of the first test below, or that comparison
    // fails.
    std::map<std::string, std::string> policy() {
        std::map<std::string, std::string> values;
        for (const std::string& key : POLICY_KEYS)
            values[key] = config(key);
        return values;
    }

    // The account alice, stored as a sign-in stores it.
    void storeAccount(const std::string& password = "secret", const std::string& url = "") {
        // ENC can be read only with the SALT it was made with, so each call makes a new salt and
        // writes both rows together. A second call with another password thus replaces the whole
        // pair.
        const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        setConfig("url", url.empty() ? m_server->baseUrl() : url);
        setConfig("profile", "alice");
        // In login mode 0 getSettings hands out the decrypted ENC under the key "password".
        setConfig("loginmode", "0");
        setConfig("SALT", salt);
        setConfig("ENC", encryptAES(password, salt));
    }

    void statusFields(const testsrv::Fields& fields) { testsrv::signInState(*m_server).setStatusFields(fields); }

    std::string statusValue(const std::string& key) {
        const RecordList status = m_engine->getServerStatus();
        return status.empty() ? "<none>" : status[0]->get(key);
    }

    // Declared before the engine, so that even without TearDown the engine would be destroyed
    // first.
    std::unique_ptr<testsrv::TestServer> m_server;
    std::unique_ptr<FSAppRunner> m_engine;
};

// The values sent differ from the defaults of a fresh database, such as "1" against "0" for
// disablemyfiles and "0" against "1" for allownetworkfoldersync. A value that is not copied
// therefore shows up.
TEST_F(ServerStatus, ApplyingCopiesThePolicyValuesAndFormats) {
    storeAccount();
    // Both date formats are sent, and "dateformat" has to win over "defaultdateformat". No
    // "timeformat" is sent, so "defaulttimeformat" fills in, and the expected pair is "%d/%m/%Y"
    // with "%H:%M".
    statusFields({{"OS", "ORVANE_CLOUD"},
                  {"disablemyfiles", "1"},
                  {"allownetworkfoldersync", "0"},
                  {"uploadrestrictions", "exe|bat"},
                  {"uploadrestrictionsfilename", "thumbs.db"},
                  {"disabledotdot", "1"},
                  {"networkfoldername", "NAS"},
                  {"teamfoldername", "Teams"},
                  {"teamfolderaccount", "teamacct"},
                  {"apilevel", "7"},
                  {"dateformat", "%d/%m/%Y"},
                  {"defaultdateformat", "ignored"},
                  {"defaulttimeformat", "%H:%M"}});
    EXPECT_TRUE(m_engine->getServerStatus().empty());

    EXPECT_TRUE(m_engine->updateServerStatus(true));
    // The extra parentheses around the map are needed: without them the preprocessor would take
    // its commas for separators between macro arguments.
    EXPECT_EQ((std::map<std::string, std::string>{{"disablemyfiles", "1"},
                                                  {"allownetworkfoldersync", "0"},
                                                  {"uploadrestrictions", "exe|bat"},
                                                  {"uploadrestrictionsfilename", "thumbs.db"},
                                                  {"disabledotdot", "1"},
                                                  {"networkfoldername", "NAS"},
                                                  {"teamfoldername", "Teams"},
                                                  {"teamfolderaccount", "teamacct"}}),
              policy());
    EXPECT_EQ("7", m_engine->getAPILevel());
    EXPECT_EQ(getPocoDateTimeFormat("%d/%m/%Y", "%H:%M"),
              m_engine->getSettings()[0]->get("concatenateddatetimeformat"));
    EXPECT_EQ("alice", statusValue("currentprofile"));
    // One applied update posts one event. AFailingStatusRequestKeepsThePreviousRecords builds on
    // this to show that failed updates post none.
    EXPECT_EQ(1, countEvents(REFRESH_STATS));
    // The session's cookies, packed: no hash or seed cookie, the user's.
    EXPECT_EQ("##alice", m_engine->getPackedCookies());
}

// A name that is not one folder name, an empty one or none leaves the
// stored name; a fresh database still reports the defaults.
TEST_F(ServerStatus, UnusableFolderNamesKeepTheStoredOnes) {
    storeAccount();
    // Each of these is also refused by isSingleFolderName in the FolderNames test below. Nothing
    // is stored yet, so keeping the stored name means answering with the default.
    for (const std::string& bad : {std::string(""), std::string("../x"), std::string("."), std::string(".."),
                                   std::string("a/b"), std::string("/")}) {
        statusFields({{"OS", "ORVANE_CLOUD"}, {"networkfoldername", bad}, {"teamfoldername", bad}});
        // An unusable name is skipped without failing the update, so the answer is still true.
        EXPECT_TRUE(m_engine->updateServerStatus(true)) << bad;
        EXPECT_EQ("Network Folders", m_engine->getNetworkFolderName()) << bad;
        EXPECT_EQ("Team Folders", m_engine->getTeamFolderName()) << bad;
    }
    // From here on a stored name hides the default, which is why the loop over the defaults has to
    // run first.
    setConfig("networkfoldername", "Stored");
    statusFields({{"OS", "ORVANE_CLOUD"}, {"networkfoldername", "../x"}});
    EXPECT_TRUE(m_engine->updateServerStatus(true));
    EXPECT_EQ("Stored", m_engine->getNetworkFolderName());
    // This time the server sends no name at all, which must not erase the stored one either.
    statusFields({{"OS", "ORVANE_CLOUD"}});
    EXPECT_TRUE(m_engine->updateServerStatus(true));
    EXPECT_EQ("Stored", m_engine->getNetworkFolderName());
}

// disablemyfiles "1" and networkfoldername "NAS" differ from the defaults "0" and "Network
// Folders", so a value applied by mistake would be seen.
TEST_F(ServerStatus, WithoutApplyingNoConfigValueChanges) {
    storeAccount();
    statusFields({{"OS", "ORVANE_CLOUD"}, {"disablemyfiles", "1"}, {"networkfoldername", "NAS"},
                  {"apilevel", "9"}, {"dateformat", "%d"}, {"timeformat", "%H"}, {"marker", "one"}});
    // Missing rows are in the snapshot as "-", so a row that the update newly creates counts as a
    // change too.
    const auto before = policy();
    const std::string format = m_engine->getSettings()[0]->get("concatenateddatetimeformat");
    const std::string apiLevel = m_engine->getAPILevel();

    // With false the status is still fetched and kept as records, but nothing is copied from it
    // into CONFIG.
    EXPECT_TRUE(m_engine->updateServerStatus(false));
    EXPECT_EQ(before, policy());
    EXPECT_EQ(apiLevel, m_engine->getAPILevel());
    EXPECT_EQ(format, m_engine->getSettings()[0]->get("concatenateddatetimeformat"));
    // The status records and the cookies are refreshed all the same.
    EXPECT_EQ("one", statusValue("marker"));
    EXPECT_EQ("##alice", m_engine->getPackedCookies());
}

TEST_F(ServerStatus, AFailingStatusRequestKeepsThePreviousRecords) {
    storeAccount();
    statusFields({{"OS", "ORVANE_CLOUD"}, {"marker", "first"}, {"networkfoldername", "NAS"}});
    ASSERT_TRUE(m_engine->updateServerStatus(true));
    // The server's answer changes after the good update, so a fetch that got through in spite of
    // the fault would show "second" and "Other".
    statusFields({{"OS", "ORVANE_CLOUD"}, {"marker", "second"}, {"networkfoldername", "Other"}});
    // An error status and a dropped connection are two different ways to get no usable answer, and
    // both must leave the same state.
    for (const testsrv::Fault& fault : {testsrv::Fault::withStatus(500, "error"), testsrv::Fault::dropped()}) {
        m_server->setFault("/core/getsystemstatus", fault);
        // The answer is true although nothing was fetched. In these tests false is expected where
        // the server refuses the credentials, not where a request fails.
        EXPECT_TRUE(m_engine->updateServerStatus(true));
        EXPECT_EQ("first", statusValue("marker"));
        EXPECT_EQ("NAS", m_engine->getNetworkFolderName());
    }
    // The one event belongs to the first update; the two failed ones add none.
    EXPECT_EQ(1, countEvents(REFRESH_STATS));
}

TEST_F(ServerStatus, NoServerChangesNothing) {
    // Nothing is expected to listen on port 1 of the local host, so the connection itself fails.
    storeAccount("secret", "http://127.0.0.1:1");
    const auto before = policy();
    EXPECT_TRUE(m_engine->updateServerStatus(true));
    EXPECT_EQ(before, policy());
    EXPECT_TRUE(m_engine->getServerStatus().empty());
    // The cookies are an empty text here, not the "##" that packCookies gives for a null argument.
    EXPECT_EQ("", m_engine->getPackedCookies());
}

// Two refusals are tried, a wrong password and a missing second factor. Each starts from a working
// session, since cookies that were never there could not be seen to be emptied.
TEST_F(ServerStatus, RejectedCredentialsAnswerFalseAndEmptyTheCookies) {
    storeAccount();
    ASSERT_TRUE(m_engine->updateServerStatus(true));
    ASSERT_EQ("##alice", m_engine->getPackedCookies());

    // The credential changes under the running engine. The next update has to read it again and
    // may not go on with the session it already has.
    storeAccount("wrong");
    testsrv::LogCapture log("");
    EXPECT_FALSE(m_engine->updateServerStatus(true));
    EXPECT_EQ("", m_engine->getPackedCookies());
    EXPECT_TRUE(log.contains("Bad Login", Poco::Message::PRIO_ERROR)) << log.text();

    storeAccount();
    ASSERT_TRUE(m_engine->updateServerStatus(true));
    // The password stays correct, but the account now wants a code as well, which nothing in the
    // stored rows provides.
    testsrv::signInState(*m_server).requireSecondFactor("alice", "123456");
    EXPECT_FALSE(m_engine->updateServerStatus(true));
    EXPECT_EQ("", m_engine->getPackedCookies());
    // The same capture has been running since the first refusal, so the two cases are told apart
    // by the text of their messages.
    EXPECT_TRUE(log.contains("is2FA Required", Poco::Message::PRIO_ERROR));
}

// In single-sign-on mode the client registers once per process before the
// first fetch; a refused registration fetches nothing and is tried again.
TEST_F(ServerStatus, SingleSignOnRegistersOnceAndRetriesARefusal) {
    // A session of alice's, handed over as a single-sign-on cookie text.
    RecordPtr record = Cirvault::makeRecord();
    record->set("url", m_server->baseUrl());
    record->set("profile", "alice");
    record->set("password", "secret");
    Cirvault::CVConnector signedIn(RecordList{record}, false, "Tessary");
    // This connector is separate from the engine and serves only to obtain a session. Without one
    // the cookie text would be worthless, so the test stops here.
    ASSERT_TRUE(signedIn.Authenticate(true, true));
    std::string cookieText;
    // Joins the cookies with a comma and a space: the cookies a=1 and b=2 become "a=1, b=2".
    for (const auto& cookie : signedIn.getCookies())
        cookieText += (cookieText.empty() ? "" : ", ") + cookie.getName() + "=" + cookie.getValue();
    const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    setConfig("url", m_server->baseUrl());
    setConfig("profile", "alice");
    // In login mode 2 the decrypted ENC is taken as the single-sign-on cookie and not as a
    // password.
    setConfig("loginmode", "2");
    setConfig("SALT", salt);
    setConfig("ENC", encryptAES(cookieText, salt));

    // The route's handler holds copies of these pointers, so the test and the handler share one
    // flag and one counter however long the server keeps the handler. They are atomic because the
    // handler may run on another thread than the test.
    auto accept = std::make_shared<std::atomic<bool>>(false);
    auto registrations = std::make_shared<std::atomic<int>>(0);
    m_server->route("/core/registerclientforrmc",
                    [accept, registrations](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& r) {
                        // Refused requests are counted as well, so the counter shows every
                        // attempt.
                        ++*registrations;
                        r.body = testsrv::commandXml("registerclientforrmc", *accept ? "1" : "0",
                                                     *accept ? "Client registered" : "Not allowed");
                    });

    testsrv::LogCapture log("");
    // Both calls are refused. The counter goes to 1 and then to 2, so a refusal is not remembered
    // as a registration.
    for (int call = 1; call <= 2; ++call) {
        EXPECT_TRUE(m_engine->updateServerStatus(true));
        EXPECT_EQ(call, registrations->load());
        // The journal shows that the status was not even asked for, which an empty record list
        // alone would not prove.
        EXPECT_EQ(0u, m_server->journalFor("/core/getsystemstatus").size());
        EXPECT_TRUE(m_engine->getServerStatus().empty());
    }
    // One error for each of the two refused calls.
    EXPECT_EQ(2u, log.count("Failed to register client for RMC management", Poco::Message::PRIO_ERROR));

    *accept = true;
    // Accepted at the third attempt, and the first status request follows in the same call. The
    // fourth call fetches again without registering, which leaves 3 registrations and 2 status
    // requests.
    EXPECT_TRUE(m_engine->updateServerStatus(true));
    EXPECT_EQ(3, registrations->load());
    EXPECT_EQ("alice", statusValue("currentprofile"));
    EXPECT_TRUE(m_engine->updateServerStatus(true));
    EXPECT_EQ(3, registrations->load());
    EXPECT_EQ(2u, m_server->journalFor("/core/getsystemstatus").size());
}

// A plain HTTP account is told about once per process: a log warning and
// one error notice.
TEST_F(ServerStatus, PlainHttpIsWarnedAboutOncePerProcess) {
    // The mark that the warning was given belongs to the process, and the other tests here use
    // plain HTTP accounts too. Without this reset the count below could be 0, depending on which
    // tests ran before.
    FSAppRunner::resetInsecureConnectionWarning();
    storeAccount();
    testsrv::LogCapture log("");
    ASSERT_TRUE(m_engine->updateServerStatus(true));
    // Fetching without applying must not repeat the warning either.
    ASSERT_TRUE(m_engine->updateServerStatus(false));
    EXPECT_EQ(1, countEvents(SHOW_NOTIFICATION, 2));
    EXPECT_EQ(1u, log.count("is reached over plain HTTP", Poco::Message::PRIO_WARNING)) << log.text();
    // A second engine in the same process says nothing more.
    m_engine.reset();
    // The old engine was destroyed first, so the two never work on the same data folder at once.
    m_engine = construct(true);
    storeAccount();
    ASSERT_TRUE(m_engine->updateServerStatus(true));
    // The list of events was not cleared in between, so the 1 is still the first engine's notice.
    // A repeated one would make it 2.
    EXPECT_EQ(1, countEvents(SHOW_NOTIFICATION, 2));
}

// An empty text means there is nothing to warn about. The test sets up no TLS context itself and
// runs under that of the process, so a test that turns certificate checks off has to turn them on
// again.
TEST(InsecureConnection, HttpsWithVerifiedCertificatesIsQuiet) {
    EXPECT_EQ("", insecureConnectionWarning("https://files.example.test/"));
    EXPECT_NE("", insecureConnectionWarning("http://files.example.test/"));
}

// Only "." and ".." have a special meaning as a path component, so "..." and ".x" are ordinary
// names. A slash makes a name unusable even at its end, as in "x/".
TEST(FolderNames, OnlyOneComponentCounts) {
    for (const char* good : {"Network Folders", "NAS", "...", ".x", "a b"})
        EXPECT_TRUE(isSingleFolderName(good)) << good;
    for (const char* bad : {"", ".", "..", "a/b", "/", "../x", "x/"})
        EXPECT_FALSE(isSingleFolderName(bad)) << bad;
}

// ---- The check for the server's sync app ----

class SyncPluginCheck : public ::testing::Test {
protected:
    // No engine is needed here: the tests hand a connector and its settings straight to
    // checkForSyncPlugin.
    void SetUp() override { m_server.addAccount("alice", "secret"); }

    // A connector signed in as alice over url (the server's own by default).
    std::shared_ptr<Cirvault::CVConnector> signedIn(RecordList& settings, const std::string& url = "",
                                                    const RecordMap::Map& extra = {}) {
        RecordPtr record = Cirvault::makeRecord();
        record->set("url", url.empty() ? m_server.baseUrl() : url);
        record->set("profile", "alice");
        record->set("password", "secret");
        // Extra values such as the proxy have to be in the record before the connector is built
        // from it.
        for (const auto& e : extra)
            record->set(e.first, e.second);
        // Handed back to the caller, because checkForSyncPlugin takes the settings as well as the
        // connector.
        settings = RecordList{record};
        auto connector = std::make_shared<Cirvault::CVConnector>(settings, false, "Tessary");
        // An ASSERT cannot be used in a function that returns a value, so a failed sign-in is
        // recorded and the connector is returned all the same.
        EXPECT_TRUE(connector->Authenticate(true, true));
        // Forgets the requests of the sign-in, so the tests can count those of the check alone.
        m_server.clearJournal();
        return connector;
    }

    // Replaces the server's whole plugin list, including the one it starts with.
    void plugins(const std::vector<testsrv::Fields>& list) {
        testsrv::shareModel(m_server)->with([&](testsrv::ShareData& d) { d.plugins = list; });
    }

    testsrv::TestServer m_server;
};

TEST_F(SyncPluginCheck, OnlyAPluginNamedExactlySync) {
    // The match is on the field "name", by exact case and without trimming, at any place in the
    // list. A plugin whose "title" is "sync" does not count, nor does an empty list.
    const std::vector<std::pair<std::vector<testsrv::Fields>, bool>> cases = {
        {{{{"name", "viewer"}}, {{"name", "sync"}}}, true},
        {{{{"name", "Sync"}}}, false},
        {{{{"name", "sync "}}}, false},
        {{{{"name", "syncapp"}}}, false},
        {{{{"title", "sync"}}}, false},
        {{}, false},
    };
    RecordList settings;
    // One session serves all the cases while the list changes between them, so the check has to
    // ask the server anew each time.
    auto connector = signedIn(settings);
    for (const auto& c : cases) {
        plugins(c.first);
        EXPECT_EQ(c.second, checkForSyncPlugin(connector, settings)) << testsrv::recordsXml("p", "plugin", c.first);
    }
    // The default list of the test server has it.
    testsrv::TestServer fresh;
    // A second server is needed because the loop has overwritten the list of m_server.
    fresh.addAccount("alice", "secret");
    RecordPtr record = Cirvault::makeRecord();
    record->set("url", fresh.baseUrl());
    record->set("profile", "alice");
    record->set("password", "secret");
    RecordList freshSettings{record};
    Cirvault::CVConnector freshConnector(freshSettings, false, "Tessary");
    ASSERT_TRUE(freshConnector.Authenticate(true, true));
    // Here the connector itself is passed, while the loop above passed a shared pointer to one.
    EXPECT_TRUE(checkForSyncPlugin(freshConnector, freshSettings));
}

TEST_F(SyncPluginCheck, WithoutASessionOrAConnectorNothingIsSent) {
    RecordPtr record = Cirvault::makeRecord();
    record->set("url", m_server.baseUrl());
    RecordList settings{record};
    // This connector is never told to authenticate, so it has an address but no session.
    auto anonymous = std::make_shared<Cirvault::CVConnector>(settings, false, "Tessary");
    EXPECT_FALSE(checkForSyncPlugin(anonymous, settings));
    // A null pointer must be answered with false and not be dereferenced.
    EXPECT_FALSE(checkForSyncPlugin(std::shared_ptr<Cirvault::CVConnector>(), settings));
    EXPECT_EQ(0u, m_server.journalFor("/core/getpluginlaunchlist").size());
}

TEST_F(SyncPluginCheck, AskedAtTheRootOfTheHostWhateverThePathOfTheUrl) {
    RecordList settings;
    auto connector = signedIn(settings);
    RecordPtr prefixed = Cirvault::makeRecord();
    // The request has to go to /core/getpluginlaunchlist at the root, not to
    // /cloud/app/core/getpluginlaunchlist.
    prefixed->set("url", m_server.baseUrl() + "/cloud/app");
    prefixed->set("profile", "alice");
    prefixed->set("password", "secret");
    RecordList prefixedSettings{prefixed};
    // Takes over the cookies of the connector that is already signed in, so no sign-in through the
    // prefixed address is needed.
    Cirvault::CVConnector withPrefix(prefixedSettings, false, "Tessary", connector->getCookies());
    EXPECT_TRUE(checkForSyncPlugin(withPrefix, prefixedSettings));
    const auto sent = m_server.journal();
    // The whole journal is counted, so a first try under the prefix would be noticed. The ASSERT
    // also guards the access to sent[0].
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("/core/getpluginlaunchlist", sent[0].target);
    EXPECT_NE(std::string::npos, sent[0].header("Cookie").find("orvane-session"));
}

TEST_F(SyncPluginCheck, TheProxyOfTheSettingsIsUsed) {
    bool found = false;
    // Looks for the program in each folder of PATH, so that a machine without it skips the test
    // instead of failing it.
    Poco::StringTokenizer path(Poco::Environment::get("PATH", ""), ":");
    for (const std::string& dir : path)
        found = found || Poco::File(dir + "/tinyproxy").exists();
    if (!found)
        GTEST_SKIP() << "tinyproxy is not installed";
    // Created after the skip above, since the proxy can run only where the program is installed.
    testsrv::TinyProxy proxy;
    RecordList settings;
    auto connector = signedIn(settings, "", {{Cirvault::HTTP_PROXY_HOST, proxy.host()},
                                             {Cirvault::HTTP_PROXY_PORT, std::to_string(proxy.port())}});
    EXPECT_TRUE(checkForSyncPlugin(connector, settings)) << proxy.log();
    const auto sent = m_server.journalFor("/core/getpluginlaunchlist");
    ASSERT_EQ(1u, sent.size());
    // A proxy adds itself to the Via header, so a request that went to the server directly would
    // lack the name.
    EXPECT_NE(std::string::npos, sent[0].header("Via").find("tinyproxy")) << sent[0].header("Via");
}

// ---- The remote-management permission switch and the login images ----

TEST_F(ServerStatus, RemoteManagementPermissionIsABooleanEntryOfTheSettingsFile) {
    // With no entry in the settings file the permission is denied.
    EXPECT_FALSE(m_engine->isRemoteMgmtAllowed());
    m_engine->allowRemoteMgmt(true);
    EXPECT_TRUE(m_engine->isRemoteMgmtAllowed());
    // The settings record shows the switch as the text "1" or "0", while the file stores it as a
    // boolean.
    EXPECT_EQ("1", m_engine->getSettings()[0]->get("allowcentralmgmt"));
    Orvane::Data::VariantRow file;
    // Reads the file from disk again, so the check does not depend on what the engine remembers.
    ASSERT_TRUE(file.read(configPath()));
    EXPECT_EQ(Orvane::Data::VT_BOOL, file["allowcentralmgmt"].getType());
    EXPECT_TRUE(file.hasField("syncfolderlocation")); // the rest of the file stays
    m_engine->allowRemoteMgmt(false);
    EXPECT_FALSE(m_engine->isRemoteMgmtAllowed());
    EXPECT_EQ("0", m_engine->getSettings()[0]->get("allowcentralmgmt"));

    // A text entry is not a permission.
    file["allowcentralmgmt"] = "1";
    // The file is rewritten behind the engine's back. The engine must notice this at the next
    // question, so the switch has to be read from the file each time.
    writeConfig(file);
    EXPECT_FALSE(m_engine->isRemoteMgmtAllowed());

    // Without a file one is written holding the entry.
    Poco::File(configPath()).remove();
    EXPECT_FALSE(m_engine->isRemoteMgmtAllowed());
    m_engine->allowRemoteMgmt(true);
    ASSERT_TRUE(file.read(configPath()));
    // The new file holds the switch alone: syncfolderlocation, which the removed file had, is not
    // brought back.
    EXPECT_EQ(1u, file.getNumFields());
    EXPECT_TRUE(m_engine->isRemoteMgmtAllowed());
}

TEST_F(ServerStatus, LoginImagesAreFetchedIntoTheDataFolder) {
    m_server->writeFile("/.profile/alice.png", "profile picture");
    m_server->writeFile("/.custom/login.png", "login image");
    // No stored account: nothing is asked.
    m_engine->downloadLoginImage();
    // Looks at all requests, so not even a sign-in may be tried without an account.
    EXPECT_EQ(0u, m_server->journal().size());

    storeAccount();
    m_engine->downloadLoginImage();
    EXPECT_EQ("profile picture", TempFolder::slurp(dataFile("profile.png")));
    EXPECT_EQ("login image", TempFolder::slurp(dataFile("login.png")));
}

// A manifest address over plain http is never asked, whatever it would
// answer: a forged newer version must not reach the user.
TEST_F(ServerStatus, UpdateCheckOverHttpAsksNothing) {
    // The route would offer a much newer version, so the false below can only come from refusing
    // the address.
    m_server->route(testsrv::UPDATE_MANIFEST_PATH, [](testsrv::TestServer&, const testsrv::Request&,
                                                      testsrv::Response& resp) {
        resp.body = testsrv::recordsXml("infos", "info", {{{"version", "99.0.0.1"}, {"linuxurl", "http://dl/x.deb"}}});
    });
    storeAccount();
    m_server->clearJournal();
    // The address is a global of the process. It is cleared again right after the call, before the
    // checks, so that later tests do not see it.
    Orvane::Sync::Custom::gUpdateURL = m_server->baseUrl() + testsrv::UPDATE_MANIFEST_PATH;
    testsrv::LogCapture log("");
    std::string link;
    EXPECT_FALSE(m_engine->checkForUpdates(link));
    Orvane::Sync::Custom::gUpdateURL.clear();
    EXPECT_EQ("", link);
    EXPECT_FALSE(m_engine->isUpdateAvailable());
    // Counts requests to any path, not just those for the manifest.
    EXPECT_EQ(0u, m_server->requestCount());
    EXPECT_TRUE(log.contains("checkForUpdates: the update manifest is fetched over https only",
                             Poco::Message::PRIO_ERROR))
        << log.text();
}

// With certificate checks turned off for the server's own connection
// ("sslverify" VERIFY_NONE), the update manifest is still asked over a
// checked connection only: a host whose certificate an authority the client
// does not trust signed gets no request at all, while one the trusted
// authority signed is asked as usual.
TEST_F(ServerStatus, UpdateCheckVerifiesTheManifestHostWhenServerChecksAreOff) {
    testsrv::TempDir folder("updatepki");
    testsrv::TestPki pki(folder.path());
    const testsrv::CertFiles trusted = pki.createCA("trusted");
    // This authority is left out of the client's trust, which is written for the other one alone.
    const testsrv::CertFiles stranger = pki.createCA("stranger");
    testfiles::writeClientTrust(pki, trusted, folder.path());
    // The checks are turned off in the process's TLS context here and in the account's own
    // "sslverify" row further down, so neither of them may decide how the manifest is fetched.
    testfiles::initClientTls(folder.path(), "VERIFY_NONE");
    testsrv::TestServer checked(testfiles::httpsOptions(pki.issueServerCert(trusted, "checked")));
    testsrv::TestServer forged(testfiles::httpsOptions(pki.issueServerCert(stranger, "forged")));
    // Both servers offer the same newer version, so the outcomes can differ through their
    // certificates alone.
    for (testsrv::TestServer* manifests : {&checked, &forged})
        testsrv::setUpdateManifest(*manifests, {{{"version", "99.0.0.1"}, {"linuxurl", "http://dl/new.deb"}}});
    storeAccount();
    setConfig("sslverify", "VERIFY_NONE");

    testsrv::LogCapture log("");
    std::string link;
    // The untrusted host has to come first. Once the trusted one has set the update flag, the
    // check that isUpdateAvailable() is false could no longer hold.
    Orvane::Sync::Custom::gUpdateURL = forged.baseUrl() + testsrv::UPDATE_MANIFEST_PATH;
    EXPECT_FALSE(m_engine->checkForUpdates(link));
    EXPECT_EQ("", link);
    EXPECT_FALSE(m_engine->isUpdateAvailable());
    // The connection has to fail during the handshake, before any request is sent. A request whose
    // answer is then thrown away would count as 1.
    EXPECT_EQ(0u, forged.requestCount()) << log.text();

    Orvane::Sync::Custom::gUpdateURL = checked.baseUrl() + testsrv::UPDATE_MANIFEST_PATH;
    EXPECT_TRUE(m_engine->checkForUpdates(link));
    EXPECT_EQ("http://dl/new.deb", link);
    EXPECT_EQ(1u, checked.journalFor(testsrv::UPDATE_MANIFEST_PATH).size());
    Orvane::Sync::Custom::gUpdateURL.clear();
    // The process's context checks certificates again for the tests after.
    testfiles::initClientTls(folder.path());
}

TEST_F(ServerStatus, AMissingProfilePictureIsLoggedAndStopsTheDownloads) {
    // The login image is there to be had, so its absence in the data folder shows that the failed
    // profile picture stopped the downloads.
    m_server->writeFile("/.custom/login.png", "login image");
    storeAccount();
    testsrv::LogCapture log("");
    m_engine->downloadLoginImage();
    EXPECT_TRUE(log.contains("downloadLoginImage: Unable to download to file  " + dataFile("profile.png"),
                             Poco::Message::PRIO_ERROR))
        << log.text();
    EXPECT_FALSE(Poco::File(dataFile("login.png")).exists());
    EXPECT_EQ(0u, m_server->journalFor("/core/getcustomimage").size());
}

// The update manifest, from an https server whose certificate the client
// checks: a newer version gives its link and sets the flag; the same or an
// older one, a refused request or a manifest without records do not. The
// manifest's query is not sent, nor the account's cookies.
TEST_F(ServerStatus, UpdateCheckAsksTheManifest) {
    struct Case {
        std::string version;
        int status;
        bool records;
        bool newer;
    };
    // 21.3.0.7483 is one below the 21.3.0.7484 that the settings tests expect of this build. In
    // the 404 case the body still carries a newer version, so the status alone has to rule it out.
    const std::vector<Case> cases = {
        {"99.0.0.1", 200, true, true},  {SYNC_BUILD_VERSION, 200, true, false}, {"21.3.0.7483", 200, true, false},
        {"99.0.0.1", 404, true, false}, {"99.0.0.1", 200, false, false},
    };
    testsrv::TempDir pki("updatepki");
    testsrv::TestServer manifests(testfiles::trustedHttpsOptions(pki.path()));
    storeAccount();
    // Gives the engine a session, so there are cookies that the manifest request could wrongly
    // carry.
    ASSERT_TRUE(m_engine->updateServerStatus(false));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + " " + std::to_string(c.status));
        // The case is captured by value because the server keeps the handler after this statement.
        // Setting the route again gives each case its own answer.
        manifests.route("/updates/manifest.xml", [c](testsrv::TestServer&, const testsrv::Request&,
                                                     testsrv::Response& resp) {
            resp.status = c.status;
            resp.body = c.records ? testsrv::recordsXml("infos", "info",
                                                         {{{"version", c.version}, {"linuxurl", "http://dl/new.deb"}}})
                                  : "<infos></infos>";
        });
        Orvane::Sync::Custom::gUpdateURL = manifests.baseUrl() + "/updates/manifest.xml?os=linux";
        std::string link;
        EXPECT_EQ(c.newer, m_engine->checkForUpdates(link));
        EXPECT_EQ(c.newer ? "http://dl/new.deb" : "", link);
        EXPECT_EQ(c.newer, m_engine->isUpdateAvailable());
        // The journal grows from case to case, so the last entry is the one of this case.
        const auto sent = manifests.journalFor("/updates/manifest.xml");
        ASSERT_FALSE(sent.empty());
        EXPECT_TRUE(sent.back().secure);
        EXPECT_EQ("/updates/manifest.xml", sent.back().target);
        // Header names do not depend on case in HTTP, so they are compared in lower case.
        for (const auto& header : sent.back().headers)
            EXPECT_NE("cookie", Poco::toLower(header.first));
        // The next case expects isUpdateAvailable() to be false and would still see the flag set
        // by this one, so the fixture is built anew.
        if (c.newer) {
            // The flag stays set for the process.
            TearDown();
            SetUp();
            // SetUp has made a new server, so the account rows have to be written again with its
            // address.
            storeAccount();
        }
    }
    Orvane::Sync::Custom::gUpdateURL.clear();
    std::string link;
    // Without a manifest address there is nothing to ask, and the answer is false.
    EXPECT_FALSE(m_engine->checkForUpdates(link));
}
