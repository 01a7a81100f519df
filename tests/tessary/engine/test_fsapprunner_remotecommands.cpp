// Remote-management commands against the test server's command queue, over
// https with certificates of a test CA that the client trusts: which
// commands a batch acknowledges, what a block, a wipe, a log upload and a
// configuration do, which commands an unprotected connection refuses, the
// one-shot collection and the worker's ticks on a clock of its own.
#include "common/EventLimit.h"
#include "EngineTestSupport.h"
#include "FileTestSupport.h"
#include "RecordingFrontEnd.h"

#include "FSClock.h"
#include "LogCapture.h"
#include "FSEvents.h"
#include "FSRMCWorker.h"
#include "RoutesRmc.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TestServer.h"

#include "common/TrustedTls.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include <sys/stat.h>

using namespace Orvane::Sync;
using enginetest::EngineFixture;
using enginetest::countEventsWithText;
using filetest::present;
using filetest::writeTextMakingFolders;

namespace {

std::vector<std::string> notices(int value) {
    std::vector<std::string> out;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        if (e.type == SHOW_NOTIFICATION && e.value == value)
            out.push_back(e.text);
    return out;
}

std::vector<std::string> texts(const testsrv::LogCapture& log) {
    std::vector<std::string> out;
    for (const testsrv::LoggedLine& line : log.lines())
        out.push_back(line.text);
    return out;
}

// A clock whose waits end only when the test lets them: each wait of the
// worker blocks until runOutWait, which moves the time on by the wait's
// length, so the test decides when each tick happens and knows when it has
// ended (the worker waits again). advance moves the time without a tick.
// Once opened (for the worker's shutdown) waits answer at once.
class GatedClock : public FSClock {
public:
    GatedClock() : m_now(Poco::Timestamp::fromEpochTime(1700000000)) {}

    Poco::Timestamp now() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    Poco::Notification* waitDequeue(Poco::NotificationQueue& queue, long milliseconds) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        const unsigned ticket = ++m_entered;
        m_lastWaitMs = milliseconds;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open || m_released >= ticket; });
        if (!m_open)
            m_now += static_cast<Poco::Timestamp::TimeDiff>(milliseconds) * 1000;
        return queue.dequeueNotification();
    }
    bool waitEvent(Poco::Event& event, long) override { return event.tryWait(0); }

    void advance(Poco::Timestamp::TimeDiff microseconds) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += microseconds;
    }
    // Waits until the worker waits; false when it does not within the
    // bound of a broken case.
    bool awaitWaiting() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, EVENT_LIMIT, [&] { return m_entered > m_released; });
    }
    // Ends the worker's current wait as if it had run out and waits until
    // the tick that follows has ended; false when it does not end within the
    // bound of a broken case.
    bool runOutWait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, EVENT_LIMIT, [&] { return m_entered > m_released; }))
            return false;
        m_released = m_entered;
        m_changed.notify_all();
        return m_changed.wait_for(lock, EVENT_LIMIT, [&] { return m_entered > m_released; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    long lastWaitMs() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastWaitMs;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Poco::Timestamp m_now;
    unsigned m_entered = 0;
    unsigned m_released = 0;
    long m_lastWaitMs = 0;
    bool m_open = false;
};

const std::string CONFIG_DOC_PREFIX = "<xml><tessary>";
const std::string CONFIG_DOC_SUFFIX = "</tessary></xml>";

} // namespace

// The engine signed in as alice on a test server; by default over https
// with a certificate of the test CA, which the client trusts with strict
// verification ("clientca.pem" in the working directory when the TLS set-up
// is made, as beside the program).
class EngineRemoteCommands : public EngineFixture {
protected:
    static void SetUpTestSuite() {
        s_pki = new testsrv::TempDir("rmcpki");
        testsrv::TestPki pki(s_pki->path());
        const testsrv::CertFiles ca = pki.createCA("testca");
        s_serverCert = pki.issueServerCert(ca, "server");
        testfiles::writeClientTrust(pki, ca, s_pki->path());
    }
    static void TearDownTestSuite() {
        delete s_pki;
        s_pki = nullptr;
    }

    void SetUp() override {
        EngineFixture::SetUp();
        testfe::clearPostedEvents();
        initTls("VERIFY_STRICT");
        m_engine = construct(true);
        useServer(true);
    }
    void TearDown() override {
        testfe::setPostHook(nullptr);
        m_engine.reset();
        m_server.reset();
        EngineFixture::TearDown();
    }

    static void initTls(const std::string& verify) { testfiles::initClientTls(s_pki->path(), verify); }

    // A new test server (https or plain http) with the account alice, whose
    // address and credential the engine stores.
    void useServer(bool https) {
        m_server = std::make_unique<testsrv::TestServer>(https ? testfiles::httpsOptions(s_serverCert)
                                                               : testsrv::ServerOptions());
        m_server->addAccount("alice", "secret");
        const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        FSSyncDB& db = *m_engine->m_syncDB;
        db.setConfigValue("config", "url", m_server->baseUrl());
        db.setConfigValue("config", "profile", "alice");
        db.setConfigValue("config", "loginmode", "0");
        db.setConfigValue("config", "SALT", salt);
        db.setConfigValue("config", "ENC", encryptAES("secret", salt));
        m_engine->getSettings();
        m_clientId = db.getConfigValue("config", "RMC_CLIENT_ID", "");
        ASSERT_FALSE(m_clientId.empty());
    }
    testsrv::TestServer& server() { return *m_server; }

    void queue(const std::string& code, const std::string& payload = "", const std::string& message = "") {
        testsrv::rmcModel(server())->with([&](testsrv::RmcData& d) {
            d.queue(m_clientId, code, payload);
            if (!message.empty())
                d.queues[m_clientId].back().push_back({"message", message});
            return 0;
        });
    }
    std::vector<std::string> queued() {
        return testsrv::rmcModel(server())->with([&](testsrv::RmcData& d) {
            std::vector<std::string> out;
            for (const auto& c : d.queues[m_clientId])
                for (const auto& field : c)
                    if (field.first == "remote_command_id")
                        out.push_back(field.second);
            return out;
        });
    }
    std::size_t pollCount() {
        return testsrv::rmcModel(server())->with([](testsrv::RmcData& d) { return d.polls.size(); });
    }

    // One collection as the worker makes it: fetch and acknowledge a batch,
    // then carry it out. False when the fetch failed or a block ended the
    // batch.
    bool runBatch(std::string& message) {
        bool ok = false;
        auto connector = initializeConnectionToServer(m_engine->getSettings(), ok, true);
        EXPECT_TRUE(connector && ok);
        if (!connector || !ok)
            return false;
        RecordList batch;
        if (!m_engine->fetchRmcBatch(*connector, batch))
            return false;
        return m_engine->processRMC(batch, message);
    }

    // "SECTION/NAME" of every CONFIG row of the engine's database.
    std::set<std::string> configRows() {
        wxSQLite3Database db;
        db.Open(dataFile("syncclient.db"));
        std::set<std::string> out;
        wxSQLite3ResultSet rs = db.ExecuteQuery("SELECT KEY || '/' || NAME FROM CONFIG");
        while (rs.NextRow())
            out.insert(rs.GetStdString(0));
        db.Close();
        return out;
    }

    static testsrv::TempDir* s_pki;
    static testsrv::CertFiles s_serverCert;
    std::unique_ptr<FSAppRunner> m_engine;
    std::unique_ptr<testsrv::TestServer> m_server;
    std::string m_clientId;
};

testsrv::TempDir* EngineRemoteCommands::s_pki = nullptr;
testsrv::CertFiles EngineRemoteCommands::s_serverCert;

TEST_F(EngineRemoteCommands, ABlockEndsTheBatchAndLeavesTheRestQueued) {
    queue("10000", "", "first");
    queue("10002");
    queue("10000", "", "third");
    bool ok = false;
    auto connector = initializeConnectionToServer(m_engine->getSettings(), ok, true);
    ASSERT_TRUE(connector && ok);
    RecordList batch;
    ASSERT_TRUE(m_engine->fetchRmcBatch(*connector, batch));
    ASSERT_EQ(2u, batch.size());
    EXPECT_EQ(std::vector<std::string>{"10000"}, queued()) << "the command after the block stays queued";
    EXPECT_TRUE(server().journalFor("/core/ackrmccommands").at(0).secure);

    std::string message;
    EXPECT_FALSE(m_engine->processRMC(batch, message));
    EXPECT_EQ("Admin has blocked this client from logging in. Login disallowed", message);
    const std::vector<std::string> shown = notices(2);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ("first", shown[0]);
    for (const std::string& n : shown)
        EXPECT_NE("third", n);
    EXPECT_EQ(std::set<std::string>{"config/RMC_CLIENT_ID"}, configRows()) << "the block leaves only the identity";
    EXPECT_EQ(m_clientId, m_engine->m_syncDB->getConfigValue("config", "RMC_CLIENT_ID", ""));
}

TEST_F(EngineRemoteCommands, AWipeOverHttpsRemovesTheSyncedFoldersAndBlocks) {
    writeTextMakingFolders(syncFolder() + "/My Files/a.txt", "x");
    writeTextMakingFolders(syncFolder() + "/Other/o.txt", "kept");
    queue("10001");
    queue("10000", "", "later");
    std::string message;
    EXPECT_FALSE(runBatch(message));
    EXPECT_EQ("Admin has blocked and issued remote wipe of this client. Login disallowed", message);
    EXPECT_FALSE(present(syncFolder() + "/My Files"));
    EXPECT_TRUE(present(syncFolder() + "/Other/o.txt"));
    EXPECT_EQ(std::set<std::string>{"config/RMC_CLIENT_ID"}, configRows());
    EXPECT_EQ(m_clientId, m_engine->m_syncDB->getConfigValue("config", "RMC_CLIENT_ID", ""));
    EXPECT_EQ(1, countEventsWithText(LOGIN_BLOCKED, "Wipe"));
    EXPECT_EQ(std::vector<std::string>{"10000"}, queued());
    const std::vector<std::string> shown = notices(2);
    EXPECT_TRUE(shown.end() == std::find(shown.begin(), shown.end(), "later"));
}

TEST_F(EngineRemoteCommands, ALogUploadOverHttpsArrivesInThePayloadFolder) {
    server().makeFolder("/alice/logs");
    writeTextMakingFolders(logPath(), "log line\n");
    queue("10012", "/alice/logs");
    std::string message;
    EXPECT_TRUE(runBatch(message));
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(server().storePath("/alice/logs")), end; it != end; ++it)
        names.push_back(it.name());
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ(0u, names[0].rfind("Sync_alice_", 0)) << names[0];
    ASSERT_GE(server().requestCount("/upload"), 1u);
    EXPECT_TRUE(server().journalFor("/upload").at(0).secure);
    for (Poco::DirectoryIterator it(dataFolder()), end; it != end; ++it)
        EXPECT_NE(0u, it.name().rfind("Sync_", 0)) << "local copy left: " << it.name();
}

// A configuration is applied only while central management is allowed;
// otherwise the user is told. The log shows the document with its secrets
// masked.
TEST_F(EngineRemoteCommands, AConfigurationOverHttpsFollowsCentralManagement) {
    const std::string payload =
        CONFIG_DOC_PREFIX +
        "<currentlanguage>dutch</currentlanguage><password>pw-7731</password><ssocookie>sso-4410</ssocookie>" +
        CONFIG_DOC_SUFFIX;
    const std::string refusal = "Failed setting remote policy because central management is disabled";
    testsrv::LogCapture root("");
    testsrv::LogCapture sync("Sync");
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allowed" : "not allowed");
        testfe::clearPostedEvents();
        root.clear();
        sync.clear();
        m_engine->allowRemoteMgmt(allow);
        queue("10013", payload);
        std::string message;
        EXPECT_TRUE(runBatch(message));
        EXPECT_TRUE(queued().empty());
        Orvane::Data::VariantRow row;
        ASSERT_TRUE(row.read(configPath()));
        const std::string language = row.hasField("language") ? row["language"].getString() : std::string();
        std::vector<std::string> messages = texts(sync);
        for (const std::string& line : texts(root))
            messages.push_back(line);
        if (allow) {
            EXPECT_EQ("dutch", language);
            EXPECT_EQ(0, countEventsWithText(SHOW_NOTIFICATION, refusal));
            EXPECT_EQ(1, countEventsWithText(SETTINGS_CHANGED, ""));
            EXPECT_EQ(1, countPrefix(messages, "Apply RMC Config: "));
            EXPECT_EQ("", missingInOrder(texts(root), {"password : *********", "ssocookie : *********",
                                                       " SETTING CHANGE: language"}));
        } else {
            EXPECT_NE("dutch", language);
            EXPECT_EQ(1, countEventsWithText(SHOW_NOTIFICATION, refusal));
            EXPECT_EQ(1, countPrefix(messages, "Ignoring RMC APPLY CONFIG because Central Management is disabled: 0"));
        }
    }
    for (const testsrv::LogCapture* log : {&root, &sync}) {
        EXPECT_FALSE(log->contains("pw-7731")) << "no secret of the document reaches the log";
        EXPECT_FALSE(log->contains("sso-4410"));
    }
}

// Over plain http, or over https without certificate verification, a wipe,
// a log upload and a configuration are acknowledged (so they do not come
// back later) but not carried out, and the user is told each time.
TEST_F(EngineRemoteCommands, UnprotectedConnectionsAcknowledgeButDoNotCarryOut) {
    struct Case {
        const char* what;
        bool https;
        const char* verify;
    };
    for (const Case& c : {Case{"plain http", false, "VERIFY_STRICT"}, Case{"https unverified", true, "VERIFY_NONE"}}) {
        SCOPED_TRACE(c.what);
        testfe::clearPostedEvents();
        initTls(c.verify);
        useServer(c.https);
        writeTextMakingFolders(syncFolder() + "/My Files/a.txt", "keep");
        m_engine->allowRemoteMgmt(true);
        m_engine->m_syncDB->setConfigValue("APP", "LIMITSYNC", "1");
        queue("10001");
        queue("10013", CONFIG_DOC_PREFIX + "<offline_folder_count>0</offline_folder_count>" + CONFIG_DOC_SUFFIX);
        queue("10012", "/alice");
        testsrv::LogCapture log("Sync");
        EXPECT_FALSE(m_engine->IsRMCSet());
        // The wipe closes its batch: the later commands wait for the next poll.
        EXPECT_EQ((std::vector<std::string>{"10013", "10012"}), queued());
        EXPECT_EQ(1u, notices(2).size());
        EXPECT_TRUE(Poco::File(syncFolder() + "/My Files/a.txt").exists());
        m_engine->IsRMCSet();
        EXPECT_EQ("1", m_engine->m_syncDB->getConfigValue("APP", "LIMITSYNC", ""));
        EXPECT_EQ(server().baseUrl(), m_engine->m_syncDB->getConfigValue("config", "url", ""));
        EXPECT_TRUE(queued().empty());
        const std::vector<std::string> shown = notices(2);
        ASSERT_EQ(3u, shown.size());
        for (const char* code : {"10001", "10013", "10012"})
            EXPECT_EQ(1, std::count_if(shown.begin(), shown.end(), [&](const std::string& n) {
                          return n.find(std::string("(") + code + ")") != std::string::npos;
                      })) << code;
        EXPECT_EQ(0u, server().requestCount("/upload"));
        EXPECT_EQ(3, countPrefix(texts(log), "Ignoring RMC Command 100"));
    }
    initTls("VERIFY_STRICT");
}

// A forged poll reply that shows a message and blocks the login: over plain
// http, or over https without certificate checks, both are acknowledged and
// only the refusal notice is shown; the account stays. Over verified https
// both are carried out.
TEST_F(EngineRemoteCommands, MessageAndLoginBlockNeedVerifiedHttps) {
    struct Case {
        const char* what;
        bool https;
        const char* verify;
        bool carriedOut;
    };
    const Case cases[] = {
        {"plain http", false, "VERIFY_STRICT", false},
        {"https unverified", true, "VERIFY_NONE", false},
        {"https verified", true, "VERIFY_STRICT", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testfe::clearPostedEvents();
        initTls(c.verify);
        useServer(c.https);
        queue("10000", "", "forged message");
        queue("10002");
        std::string message;
        const bool result = runBatch(message);
        EXPECT_TRUE(queued().empty()) << "both commands are acknowledged";
        const std::vector<std::string> shown = notices(2);
        const bool messageShown = std::find(shown.begin(), shown.end(), "forged message") != shown.end();
        EXPECT_EQ(c.carriedOut, messageShown);
        EXPECT_EQ(c.carriedOut ? 1 : 0, countEventsWithText(LOGIN_BLOCKED, "Unauthorized"));
        if (c.carriedOut) {
            EXPECT_FALSE(result);
            EXPECT_EQ("Admin has blocked this client from logging in. Login disallowed", message);
            EXPECT_EQ(std::set<std::string>{"config/RMC_CLIENT_ID"}, configRows());
        } else {
            EXPECT_TRUE(result);
            EXPECT_EQ("", message);
            EXPECT_EQ(server().baseUrl(), m_engine->m_syncDB->getConfigValue("config", "url", ""));
            EXPECT_EQ("alice", m_engine->m_syncDB->getConfigValue("config", "profile", ""));
            for (const char* code : {"10000", "10002"})
                EXPECT_EQ(1, std::count_if(shown.begin(), shown.end(), [&](const std::string& n) {
                              return n.find(std::string("(") + code + ") was not carried out") != std::string::npos;
                          })) << code;
        }
    }
    initTls("VERIFY_STRICT");
}

TEST_F(EngineRemoteCommands, WithoutCentralManagementInTheSettingsFileNoRequestIsMade) {
    queue("10000", "", "hello");
    Orvane::Data::VariantRow row;
    row["syncfolderlocation"] = Orvane::Data::VariantField(std::string("DEFAULT"));
    writeConfig(row);
    server().clearJournal();
    EXPECT_FALSE(m_engine->IsRMCSet());
    EXPECT_EQ(0u, server().requestCount());
    m_engine->allowRemoteMgmt(false);
    EXPECT_FALSE(m_engine->IsRMCSet());
    EXPECT_EQ(0u, server().requestCount());
}

// The worker on a clock of its own: the first tick, one wait of a second
// after startup, collects the commands with the health report; the next
// collection needs more than 300 seconds more on that clock.
TEST_F(EngineRemoteCommands, TheWorkerCollectsOneSecondAfterStartupAndThenAfterMoreThan300Seconds) {
    queue("10000", "", "from the first tick");
    auto clock = std::make_shared<GatedClock>();
    auto worker = std::make_shared<FSRMCWorker>(*m_engine, clock);
    // Should an assertion end the test early, the worker's waits must end
    // before it is destroyed (which joins its thread).
    struct OpenOnExit {
        std::shared_ptr<GatedClock> clock;
        ~OpenOnExit() { clock->open(); }
    } openOnExit{clock};
    worker->startup();
    ASSERT_TRUE(clock->awaitWaiting());
    EXPECT_EQ(0u, pollCount()) << "nothing is collected before the first wait ends";
    EXPECT_EQ(1000, clock->lastWaitMs());

    ASSERT_TRUE(clock->runOutWait());
    ASSERT_EQ(1u, pollCount());
    EXPECT_EQ(1u, notices(2).size());
    EXPECT_TRUE(queued().empty());
    const std::size_t statusRequests = server().requestCount("/core/getsystemstatus");
    EXPECT_GE(statusRequests, 1u) << "the first collection refreshes the server status";

    queue("10000", "", "from the second collection");
    clock->advance(299LL * 1000000);
    ASSERT_TRUE(clock->runOutWait()); // 300 s after the first collection
    EXPECT_EQ(1u, pollCount());
    ASSERT_TRUE(clock->runOutWait()); // 301 s
    EXPECT_EQ(2u, pollCount());
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(statusRequests, server().requestCount("/core/getsystemstatus"))
        << "the status waits for more than 3600 seconds";

    worker->requestStop();
    clock->open();
    worker->join();

    const auto polls = testsrv::rmcModel(server())->with([](testsrv::RmcData& d) { return d.polls; });
    for (const testsrv::RmcPoll& poll : polls) {
        EXPECT_EQ(m_clientId, poll.clientId);
        EXPECT_NE(std::string::npos, poll.message.find("<tessary>")) << "the health report";
    }
    EXPECT_EQ((std::vector<std::string>{"from the first tick", "from the second collection"}), notices(2));
    EXPECT_TRUE(server().journalFor("/core/getrmccommands").at(0).secure);
}
