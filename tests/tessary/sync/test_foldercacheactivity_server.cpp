// The first local scan of a worker against the test server: the first good
// server pass asks for it, the loop starts it on the next wake and collects
// its change list once it has ended.
#include "ServerPassTestSupport.h"

#include "FolderCacheActivity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace Orvane::Sync;

namespace {

// A worker signed in to the test server whose loop the test drives.
class ServerScanWorker : public FSWorker {
public:
    using FSWorker::FSWorker;
    using FSWorker::beginRun;
    using FSWorker::readSettings;
    using FSWorker::wake;

    bool signIn() {
        bool ok = false;
        m_connector = initializeConnectionToServer(m_settings, ok, true);
        m_loggedIn = ok;
        return ok;
    }
    bool serverChecked() const { return m_serverChecked; }
    bool syncPending() const { return m_syncPending; }
    FolderCacheActivity* scan() { return m_folderCacheActivity; }
    std::vector<Orvane::DataSync::DataSyncRecordPtr>& sendList() { return m_fileSendList; }
    Poco::Timestamp lastServerSyncTime() const { return m_lastServerSyncTime; }
    // No server pass until the clock reaches this time.
    void holdServerPassUntil(const Poco::Timestamp& t) { m_lastServerSyncTime = t; }
};

class FirstScan : public passtest::ServerPassFixture {};

TEST_F(FirstScan, TheFirstGoodPassLeadsToAScanWhoseChangeListTheLoopCollects) {
    Poco::File(m_syncDir->file("My Files")).createDirectories();
    std::ofstream(m_syncDir->file("My Files/local.dat")) << "made here";

    auto worker = std::make_unique<ServerScanWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
    worker->readSettings(settings, "Network", "", "");
    ASSERT_TRUE(worker->signIn());
    worker->beginRun();

    // The first wake runs the first pass: the server is checked and a scan
    // is asked for, but none starts before the request is read.
    const Poco::Timestamp made = worker->lastServerSyncTime();
    ASSERT_TRUE(worker->wake());
    ASSERT_NE(made, worker->lastServerSyncTime());
    EXPECT_TRUE(worker->serverChecked());
    EXPECT_FALSE(worker->syncPending());
    EXPECT_EQ(nullptr, worker->scan());

    // The next wake reads the request and starts the scan.
    worker->holdServerPassUntil(m_clock->now() + 3600 * Poco::Timestamp::resolution());
    ASSERT_TRUE(worker->wake());
    ASSERT_NE(nullptr, worker->scan());
    worker->scan()->wait();

    // The wake after it has ended collects its change list.
    ASSERT_TRUE(worker->wake());
    EXPECT_EQ(nullptr, worker->scan());
    EXPECT_TRUE(worker->syncPending());
    std::set<std::string> paths;
    for (const auto& base : worker->sendList())
        paths.insert(std::dynamic_pointer_cast<FSSyncRecord>(base)->getLocalFullPath());
    EXPECT_EQ(1u, paths.count("My Files/local.dat"));
    worker->shutdown();
}

} // namespace
