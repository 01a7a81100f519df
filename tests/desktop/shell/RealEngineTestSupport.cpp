/*
 * Builds a real FSAppRunner on subfolders of the test's temporary folder and takes it down again.
 * setUpRealEngine records the root logger's state and fixes the engine's process-wide sources,
 * makeEngine then constructs the engine, and tearDownRealEngine releases it before undoing the
 * rest. storeAccount and allowCentralManagement work through m_engine, so makeEngine must have run
 * before them. The settings helpers need no engine: they read and write the XML file under the
 * current user's home path.
 */
#include "RealEngineTestSupport.h"

#include "RoutesRmc.h"
#include "UtilPath.h"
#include "common/FakeHome.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

using Orvane::Sync::FSAppRunner;

RealEngineFixture::RealEngineFixture(const std::string& folder, Home home, Drop drop)
    : m_dir(folder), m_homeKind(home), m_drop(drop) {}

// Defined here because the header only declares FakeHome, and unique_ptr needs the complete type
// to delete it.
RealEngineFixture::~RealEngineFixture() = default;

void RealEngineFixture::setUpRealEngine() {
    if (m_homeKind == Home::Fresh) {
        Poco::File(m_dir.file("home")).createDirectories();
        m_home = std::make_unique<FakeHome>(m_dir.file("home"));
    }
    // Read before makeEngine runs, so that the state put back later is the one from before the
    // engine installed its own.
    m_savedChannel = Poco::Logger::root().getChannel();
    m_savedLevel = Poco::Logger::root().getLevel();
    FSAppRunner::setNodeNameSource([] { return std::string("desk1"); });
    FSAppRunner::setAdminDefaultsSource([] { return FSAppRunner::AdminDefaults(); });
    m_server.addAccount("alice", "secret");
}

void RealEngineFixture::tearDownRealEngine() {
    // The engine goes first, while its sources, the logger's channel and the home folder still
    // stand.
    releaseEngine();
    FSAppRunner::setNodeNameSource(nullptr);
    FSAppRunner::setAdminDefaultsSource(nullptr);
    // The empty name is the root of the logger tree, so the call reaches the existing child
    // loggers too; each of them holds a channel of its own.
    Poco::Logger::setChannel("", m_savedChannel);
    Poco::Logger::setLevel("", m_savedLevel);
    m_home.reset();
}

void RealEngineFixture::makeEngine(const std::string& syncFolder) {
    m_engine = std::make_unique<FSAppRunner>(m_dir.file("program"), m_dir.file("data"),
                                             syncFolder.empty() ? m_dir.file("sync") : syncFolder, "information",
                                             true);
}

// The password is encrypted with the very salt stored beside it: SALT and ENC belong together, and
// changing one alone makes the password unreadable.
void RealEngineFixture::storeAccount(const std::string& url, const std::string& user, const std::string& password) {
    const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    Orvane::Sync::FSSyncDB& db = *m_engine->m_syncDB;
    db.setConfigValue("config", "url", url);
    db.setConfigValue("config", "profile", user);
    db.setConfigValue("config", "loginmode", "0");
    db.setConfigValue("config", "SALT", salt);
    db.setConfigValue("config", "ENC", Orvane::Sync::encryptAES(password, salt));
}

// Takes things down from user to used: the global pointer to the adapter, the adapter built over
// the engine, then the engine. A second call finds null pointers and does nothing more, which
// tearDownRealEngine relies on when a fixture has already released the engine.
void RealEngineFixture::releaseEngine() {
    Orvane::Sync::setDesktopEngine(nullptr);
    m_adapter.reset();
    if (m_drop == Drop::ShutDown && m_engine)
        m_engine->shutdownAll(true);
    m_engine.reset();
}

void RealEngineFixture::allowCentralManagement() {
    std::string host, port, user, password, language;
    int frequency = 120;
    bool noNotices = false, whiteIcon = false, central = false, locks = false, lockOnEdit = true, helperOff = false;
    m_engine->getAdvancedData(host, port, user, password, frequency, noNotices, whiteIcon, language, central, locks,
                              lockOnEdit, helperOff);
    m_engine->setAdvancedData(host, port, user, password, frequency, noNotices, whiteIcon, language, true, locks,
                              lockOnEdit, helperOff);
}

// Looks up the queue by m_clientId, which startSignedIn fills; before that the id is empty.
bool RealEngineFixture::rmcQueueEmpty(testsrv::TestServer& server) {
    return testsrv::rmcModel(server)->with([&](testsrv::RmcData& d) { return d.queues[m_clientId].empty(); });
}

std::string RealEngineFixture::settingsFile() { return Orvane::Util::getUserHomePath() + "/syncclientconfig.xml"; }

void RealEngineFixture::writeSettings(const std::map<std::string, Orvane::Data::VariantField>& values) {
    Orvane::Data::VariantRow row = readSettings();
    for (const auto& v : values)
        row[v.first] = v.second;
    ASSERT_TRUE(row.write(settingsFile()));
}

Orvane::Data::VariantRow RealEngineFixture::readSettings() const {
    Orvane::Data::VariantRow row;
    row.read(settingsFile());
    return row;
}

std::string RealEngineFixture::writeOwnIpcPort() {
    // Port 0 lets the system pick a free port; closing the probe gives it up so that the engine
    // can bind it.
    Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::string port = std::to_string(probe.address().port());
    probe.close();
    Orvane::Data::VariantRow row;
    row["ipcport"] = Orvane::Data::VariantField(port);
    // ASSERT_TRUE returns without a value, so it needs a void function around it; after a failure
    // the port is still returned.
    [&] { ASSERT_TRUE(row.write(settingsFile())); }();
    return port;
}
