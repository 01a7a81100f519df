// The re-download of an edited read-only file writes its partial copy and
// keeps the user's edit beside the file's place: where the file's folder
// has become a link the scan does not follow (here one into the sync folder
// itself), neither is done through the link, and the folder it leads to
// keeps exactly what it held. The real worker against the test server.
#include "LocalPassTestSupport.h"
#include "FSBrowserDataStore.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Orvane::Sync;

namespace {

class ReadOnlyLinkWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    using FSWorker::redownloadReadOnlyFile;
};

class ReadOnlyThroughLink : public sendtest::LocalPassFixture {};

TEST_F(ReadOnlyThroughLink, TheReDownloadActsThroughNoLinkTheScanDoesNotFollow) {
    model().write("/alice/ro/ro.txt", "server version");
    auto worker = std::make_unique<ReadOnlyLinkWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
    worker->readSettings(settings, "Network", "", "");
    ASSERT_TRUE(worker->signIn());
    worker->beginRun();
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    ASSERT_EQ("server version", contentOf(local("ro/ro.txt")));
    FSSyncRecordPtr record = m_db->getFSSyncRecord("/alice/ro/ro.txt");
    ASSERT_NE(nullptr, record);

    // "ro" made a link to another folder of the sync folder, which holds
    // the user's own file of that name.
    writeText(local("inside/ro.txt"), "the user's own file");
    Poco::File(local("ro")).remove(true);
    ASSERT_EQ(0, ::symlink(local("inside").c_str(), local("ro").c_str()));

    ::FSBrowserDataStore store;
    ASSERT_NE(-2, store.init(settings));
    server().clearJournal();
    EXPECT_FALSE(worker->redownloadReadOnlyFile(store, record));
    EXPECT_EQ(std::vector<std::string>{"ro.txt"}, namesIn("inside"));
    EXPECT_EQ("the user's own file", contentOf(local("inside/ro.txt")));
    EXPECT_EQ(0u, downloads());
}

} // namespace
