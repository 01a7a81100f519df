// The change watcher inside a worker against the test server: a file
// written into the sync folder wakes the worker and leads to a local scan;
// shutdown leaves no watcher behind.
#include "ServerPassTestSupport.h"

#include "FdTestSupport.h"
#include "FileTestSupport.h"
#include "FolderCacheActivity.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace Orvane::Sync;

namespace {

// A worker signed in to the test server whose loop the test drives, with
// its change watcher running.
class WatchedWorker : public FSWorker {
public:
    using FSWorker::FSWorker;
    using FSWorker::beginRun;
    using FSWorker::readSettings;
    using FSWorker::startWatcher;
    using FSWorker::wake;

    bool signIn() {
        bool ok = false;
        m_connector = initializeConnectionToServer(m_settings, ok, true);
        m_loggedIn = ok;
        return ok;
    }
    FolderCacheActivity* scan() { return m_folderCacheActivity; }
    bool queueEmpty() { return m_queue.empty(); }
    bool scanRequested() const { return m_scanRequested; }
    void holdServerPassUntil(const Poco::Timestamp& t) { m_lastServerSyncTime = t; }
};

class WorkerWatcher : public passtest::ServerPassFixture {};

TEST_F(WorkerWatcher, AFileWrittenIntoTheSyncFolderLeadsToAScan) {
    const int descriptorsBefore = fdtest::inotifyDescriptorCount();
    // The folder the first pass makes for the user's files exists already,
    // so that only the file written below is news to the watcher.
    Poco::File(m_syncDir->path() + "/My Files").createDirectories();
    auto worker = std::make_unique<WatchedWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
    worker->readSettings(settings, "Network", "", "");
    ASSERT_TRUE(worker->signIn());
    worker->beginRun();
    worker->startWatcher();

    // The first pass hears from the server and asks for the first scan;
    // the next wake starts it, the one after collects it (nothing changed).
    ASSERT_TRUE(worker->wake());
    worker->holdServerPassUntil(m_clock->now() + 3600 * Poco::Timestamp::resolution());
    ASSERT_TRUE(worker->wake());
    ASSERT_NE(nullptr, worker->scan());
    worker->scan()->wait();
    ASSERT_TRUE(worker->wake());
    ASSERT_EQ(nullptr, worker->scan());
    ASSERT_FALSE(worker->scanRequested());
    ASSERT_TRUE(worker->queueEmpty());

    // Only the watcher can ask for a scan now.
    std::ofstream(m_syncDir->file("written.txt")) << "new";
    ASSERT_TRUE(filetest::eventually([&] { return !worker->queueEmpty(); }));
    ASSERT_TRUE(worker->wake());
    EXPECT_EQ("Checking changes in Sync Folder...", worker->getSyncStatus());
    ASSERT_NE(nullptr, worker->scan());
    worker->scan()->wait();

    EXPECT_TRUE(worker->shutdown());
    EXPECT_EQ(descriptorsBefore, fdtest::inotifyDescriptorCount());
}

} // namespace
