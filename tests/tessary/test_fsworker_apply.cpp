// The apply step of a server pass against the test server, with a real
// "syncclient.db" and real folders: a file another user wrote lands in the
// sync folder and its record and status set are stored; a refused delta
// stores nothing and leaves its error entry until a delta applies.
#include "ServerPassTestSupport.h"

#include "ErrorCodes.h"
#include "FileTestSupport.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace Orvane::Sync;
using passtest::PassWorker;

namespace {

class ApplyStep : public passtest::ServerPassFixture {
protected:
    // Where a server file lands locally: "/alice/a.txt" on the server is "My Files/a.txt" in the
    // sync folder.
    std::string syncFile(const std::string& relative) { return m_syncDir->path() + "/My Files/" + relative; }

    // Reads the whole file; an empty one gives an empty string. Poco's stream throws when the file
    // is missing.
    static std::string contentOf(const std::string& path) {
        Poco::FileInputStream in(path);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    FSActivityList entriesOfType(FSActivity::Type type) {
        FSActivityList list;
        m_db->activityCollectionGet(list, type);
        return list;
    }
};

TEST_F(ApplyStep, AServerFileLandsWithItsTimeAndIsStored) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    // The first pass brings the client level with the server before the file exists, so the next
    // pass has just this one change to apply.
    ASSERT_TRUE(worker->doSyncFromServer());
    model().write("/alice/a.txt", "server text");
    testfe::clearPostedEvents();

    EXPECT_TRUE(worker->doSyncFromServer());
    ASSERT_TRUE(Poco::File(syncFile("a.txt")).exists());
    EXPECT_EQ("server text", contentOf(syncFile("a.txt")));
    FSSyncRecordPtr record = m_db->getFSSyncRecord("/alice/a.txt");
    ASSERT_TRUE(record);
    // Both times count units of 100 nanoseconds, so dividing by 10000000 compares whole seconds:
    // 10000001 and 15999999 both give 1. Fractions of a second are not compared.
    EXPECT_EQ(record->getModified() / 10000000,
              Poco::File(syncFile("a.txt")).getLastModified().utcTime() / 10000000);
    EXPECT_EQ(1u, entriesOfType(FSActivity::TYPE_DOWNLOAD).size());
    // The stored status set must equal the server's own, as it marks how far this client has got.
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    EXPECT_NE(notices().end(), std::find(notices().begin(), notices().end(), "1 changed |0"));
    // Nothing stays behind in the staging folder once the file has landed.
    EXPECT_FALSE(Poco::File(m_dataDir->path() + "/.cache/My Files").exists());
}

TEST_F(ApplyStep, ARefusedDeltaStoresNothingUntilAGoodOneApplies) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    // Kept to show that the refused pass leaves the stored status exactly as it was.
    const std::string before = storedStatus("/alice");
    model().write("/alice/b.txt", "later");
    // While this is on, the pass is refused. Switching it off again is the only change made before
    // the last pass.
    model().with([](testsrv::SyncKnobs& k) {
        k.replaceLocalStatus = true;
        k.localStatus = "other,5;";
    });

    EXPECT_FALSE(worker->doSyncFromServer());
    // The old status has to stay: had it moved on, the next pass would take b.txt as already
    // applied and never fetch it.
    EXPECT_EQ(before, storedStatus("/alice"));
    EXPECT_FALSE(m_db->getFSSyncRecord("/alice/b.txt"));
    ASSERT_EQ(1u, errors().size());
    // A find result of 0 means the message starts with the error code, not merely that it contains
    // it.
    EXPECT_EQ(0u, errors().front()->getMessage().find(ApplyDeltaFailErrorCode().getCode()));

    model().with([](testsrv::SyncKnobs& k) { k.replaceLocalStatus = false; });
    // Nothing new was written on the server, so b.txt arrives because the refused change is
    // offered again. The successful pass also removes the error entry.
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    EXPECT_EQ("later", contentOf(syncFile("b.txt")));
    EXPECT_TRUE(errors().empty());
}

} // namespace
