// Remote-management commands against the test server's command queue: which
// commands a batch acknowledges, what a block does, which commands a plain
// connection refuses, the one-shot collection and the worker's first tick.
#include "EngineTestSupport.h"
#include "RecordingFrontEnd.h"

#include "FSEvents.h"
#include "FSRMCWorker.h"
#include "RoutesRmc.h"
#include "TestServer.h"

#include "CVConnector.h"

#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

using namespace Orvane::Sync;
using enginetest::EngineFixture;

namespace {

// Makes the missing parent folders first, because the output stream creates the file but no
// folder. The path must hold a '/': without one, rfind gives npos, substr returns the whole path
// and a folder is made where the file should go.
void writeText(const std::string& path, const std::string& text) {
    Poco::File(path.substr(0, path.rfind('/'))).createDirectories();
    Poco::FileOutputStream out(path);
    out << text;
}

// Texts of the recorded SHOW_NOTIFICATION events whose value is exactly this one, in the order
// they were posted. The list is cleared in SetUp and not between polls, so counts add up over a
// test.
std::vector<std::string> notices(int value) {
    std::vector<std::string> out;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        if (e.type == SHOW_NOTIFICATION && e.value == value)
            out.push_back(e.text);
    return out;
}

} // namespace

class EngineRemoteCommands : public EngineFixture {
protected:
    // The order matters: the account must exist on the server and the login values must be in the
    // database before getSettings reads them. The password is stored encrypted under the same
    // random salt that is stored beside it.
    void SetUp() override {
        EngineFixture::SetUp();
        testfe::clearPostedEvents();
        m_server.addAccount("alice", "secret");
        m_engine = construct(true);
        const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        FSSyncDB& db = *m_engine->m_syncDB;
        db.setConfigValue("config", "url", m_server.baseUrl());
        db.setConfigValue("config", "profile", "alice");
        db.setConfigValue("config", "loginmode", "0");
        db.setConfigValue("config", "SALT", salt);
        db.setConfigValue("config", "ENC", encryptAES("secret", salt));
        m_engine->getSettings();
        // Not one of the values stored above, so it is read back here. queue() and queued() use it
        // as the key of this client's command queue on the server.
        m_clientId = db.getConfigValue("config", "RMC_CLIENT_ID", "");
    }
    void TearDown() override {
        // The hook goes first: it may hold references to locals of a test body that has already
        // returned. The engine is then destroyed before the base fixture takes down what it set
        // up.
        testfe::setPostHook(nullptr);
        m_engine.reset();
        EngineFixture::TearDown();
    }

    // Appends a command to this client's queue. A message is added as one more name and value pair
    // to the command just queued, so that step has to follow d.queue and run under the same with()
    // call.
    void queue(const std::string& code, const std::string& payload = "", const std::string& message = "") {
        testsrv::rmcModel(m_server)->with([&](testsrv::RmcData& d) {
            d.queue(m_clientId, code, payload);
            if (!message.empty())
                d.queues[m_clientId].back().push_back({"message", message});
            return 0;
        });
    }
    // The codes of the commands still waiting on the server, oldest first. A command that a poll
    // has taken no longer shows up, which is how the tests see what was acknowledged. A client
    // without a queue gives an empty list.
    std::vector<std::string> queued() {
        return testsrv::rmcModel(m_server)->with([&](testsrv::RmcData& d) {
            std::vector<std::string> out;
            for (const auto& c : d.queues[m_clientId])
                for (const auto& field : c)
                    if (field.first == "remote_command_id")
                        out.push_back(field.second);
            return out;
        });
    }
    void allowCentralManagement(bool allow) {
        Orvane::Data::VariantRow row;
        row["allowcentralmgmt"] = Orvane::Data::VariantField(allow);
        writeConfig(row);
    }

    testsrv::TestServer m_server{testsrv::ServerOptions()};
    std::unique_ptr<FSAppRunner> m_engine;
    std::string m_clientId;
};

// Queues a message, a block and another message. The fetch must stop at the block, so the batch
// has two commands and the third is still on the server.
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
    // The first and third commands share the code 10000, so this check alone does not tell which
    // one is left. The notices below do: "first" is shown and "third" never is.
    EXPECT_EQ(std::vector<std::string>{"10000"}, queued()) << "the command after the block stays queued";

    std::string message;
    // False tells the caller that login is not allowed, and the reason comes back through message.
    EXPECT_FALSE(m_engine->processRMC(batch, message));
    EXPECT_EQ("Admin has blocked this client from logging in. Login disallowed", message);
    const std::vector<std::string> shown = notices(2);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ("first", shown[0]);
    for (const std::string& n : shown)
        EXPECT_NE("third", n);
    // The block clears the stored address and the encrypted password but keeps the client id, the
    // key under which the third command is still queued.
    EXPECT_EQ("", m_engine->m_syncDB->getConfigValue("config", "url", ""));
    EXPECT_EQ("", m_engine->m_syncDB->getConfigValue("config", "ENC", ""));
    EXPECT_EQ(m_clientId, m_engine->m_syncDB->getConfigValue("config", "RMC_CLIENT_ID", ""));
}

TEST_F(EngineRemoteCommands, OverPlainHttpWipeLogsAndConfigAreAcknowledgedButNotCarriedOut) {
    writeText(syncFolder() + "/My Files/a.txt", "keep");
    allowCentralManagement(true);
    // Stored before the polls and compared after them: the 10013 command must leave it at 1.
    m_engine->m_syncDB->setConfigValue("APP", "LIMITSYNC", "1");
    queue("10001");
    queue("10013", "<xml><tessary><offline_folder_count>0</offline_folder_count></tessary></xml>");
    queue("10012", "/alice");
    EXPECT_FALSE(m_engine->IsRMCSet());
    // The wipe closes its batch: the later commands wait for the next poll.
    EXPECT_EQ((std::vector<std::string>{"10013", "10012"}), queued());
    EXPECT_EQ(1u, notices(2).size());
    EXPECT_TRUE(Poco::File(syncFolder() + "/My Files/a.txt").exists());
    // The second poll takes both remaining commands in one batch, as neither of them closes it.
    m_engine->IsRMCSet();
    EXPECT_EQ("1", m_engine->m_syncDB->getConfigValue("APP", "LIMITSYNC", ""));
    EXPECT_EQ(m_server.baseUrl(), m_engine->m_syncDB->getConfigValue("config", "url", ""));
    EXPECT_TRUE(queued().empty());
    // One notice from the first poll and two from the second: each command is answered with a
    // notice although none is carried out.
    EXPECT_EQ(3u, notices(2).size());
    EXPECT_EQ(0u, m_server.requestCount("/upload"));
}

// Covers both ways of not allowing it: the key absent from the settings, then present but false. A
// command is queued so that a poll would have something to collect.
TEST_F(EngineRemoteCommands, WithoutCentralManagementInTheSettingsFileNoRequestIsMade) {
    queue("10000", "", "hello");
    Orvane::Data::VariantRow row;
    row["syncfolderlocation"] = Orvane::Data::VariantField(std::string("DEFAULT"));
    writeConfig(row);
    // Drops requests made during SetUp, so the counts below hold only what IsRMCSet causes. It is
    // not cleared again, so the second zero covers both calls.
    m_server.clearJournal();
    EXPECT_FALSE(m_engine->IsRMCSet());
    EXPECT_EQ(0u, m_server.requestCount());
    allowCentralManagement(false);
    EXPECT_FALSE(m_engine->IsRMCSet());
    EXPECT_EQ(0u, m_server.requestCount());
}

TEST_F(EngineRemoteCommands, TheFirstTickCollectsCommandsAndSendsTheHealthReport) {
    queue("10000", "", "from the first tick");
    Poco::Event shown;
    // Other notices may be posted as well, so only the queued text sets the event.
    testfe::setPostHook([&](const testfe::PostedEvent& e) {
        if (e.type == SHOW_NOTIFICATION && e.text == "from the first tick")
            shown.set();
    });
    auto worker = std::make_shared<FSRMCWorker>(*m_engine);
    worker->startup();
    ASSERT_TRUE(shown.tryWait(20000));
    // Stops the worker before the polls are read, so that no later tick adds to them. The lambda
    // below returns a copy of the list, which can then be read outside with().
    worker->shutdown();
    const auto polls = testsrv::rmcModel(m_server)->with([](testsrv::RmcData& d) { return d.polls; });
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(m_clientId, polls[0].clientId);
    EXPECT_NE(std::string::npos, polls[0].message.find("<tessary>")) << "the health report";
    EXPECT_TRUE(queued().empty());
}
