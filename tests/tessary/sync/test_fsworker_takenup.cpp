// A sync folder taken up afresh (no records of it here yet) gets its marker
// only from a pass of it that went well and left nothing of it held back:
// not from a pass that failed, nor from one that held a record back. And a server
// folder whose items were left out at the apply step because a link the
// scan does not follow came to its place after the download step is
// remembered, so that it comes down once the link is gone. The real worker
// against the test server, with a real "syncclient.db" and real folders.
#include "LocalPassTestSupport.h"

#include "FSFolderMarker.h"
#include "FSHeldRecords.h"
#include "RoutesDownloadFaults.h"
#include "TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Orvane::Sync;

namespace {

// A worker whose downloads all wait in the staging folder until the apply
// step, as before files were placed as they arrive.
class TakenUpWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    void keepDownloadsStaged() { m_placeAsTheyArrive = false; }
};

class TakenUp : public sendtest::LocalPassFixture {
protected:
    testsrv::DownloadFaults& faults() { return *testsrv::downloadFaults(server()); }

    // A signed-in worker that has run no pass yet: "My Files" is a folder
    // without records, taken up afresh by the first pass.
    std::unique_ptr<TakenUpWorker> freshWorker() {
        auto worker = std::make_unique<TakenUpWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, "Network", "", "");
        EXPECT_TRUE(worker->signIn());
        worker->beginRun();
        return worker;
    }
    bool marked() { return exists(local(FOLDER_MARKER_NAME)); }
};

// The first pass of a folder taken up afresh fails (its delta request is
// answered 500): the folder is not marked, and the next pass, which goes
// well, marks it.
TEST_F(TakenUp, AFailedPassLeavesTheFolderUnmarked) {
    writeText(local("here.txt"), "made here");
    model().write("/alice/there.txt", "from the server");
    std::unique_ptr<TakenUpWorker> worker = freshWorker();
    testsrv::Fault once = testsrv::Fault::withStatus(500, "down for a moment");
    once.times = 1;
    server().setFault("/app/sync/getsyncdelta", once);

    EXPECT_FALSE(worker->doSyncFromServer());
    ASSERT_EQ(1u, deltaRequests());
    EXPECT_FALSE(marked());
    EXPECT_FALSE(exists(local("there.txt")));

    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("from the server", contentOf(local("there.txt")));
    EXPECT_EQ("made here", contentOf(local("here.txt")));
    EXPECT_TRUE(marked());
}

// The first pass of a folder taken up afresh goes well but holds back one
// record (its download answers 500): that pass leaves the folder unmarked,
// and the pass that places the record marks it.
TEST_F(TakenUp, AFolderIsNotMarkedWhileARecordOfItIsHeld) {
    writeText(local("here.txt"), "made here");
    model().write("/alice/there.txt", "from the server");
    model().write("/alice/late.txt", "served late");
    faults().set("/alice/late.txt", 500);
    std::unique_ptr<TakenUpWorker> worker = freshWorker();

    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("from the server", contentOf(local("there.txt")));
    ASSERT_EQ(1u, heldCount());
    EXPECT_FALSE(marked());

    faults().clear();
    afterPause();
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("served late", contentOf(local("late.txt")));
    EXPECT_EQ(0u, heldCount());
    EXPECT_TRUE(marked());
}

// A new server folder is fetched; before its records are applied, a link
// the scan does not follow (one that leads nowhere) comes to its place.
// Nothing is written through the link; once the link is gone the folder
// comes down with its file, also after a restart.
TEST_F(TakenUp, AFolderLeftOutForALinkThatCameAfterItsDownloadComesDownOnceTheLinkGoes) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "in the same run");
        const std::string name = restart ? "L2" : "L1";
        testsrv::TempDir outside("takenup");
        const std::string target = outside.path() + "/target";
        auto worker = std::make_unique<TakenUpWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, "Network", "", "");
        ASSERT_TRUE(worker->signIn());
        worker->beginRun();
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        worker->keepDownloadsStaged();

        model().write("/alice/" + name + "/a.txt", "a");
        const std::string link = local(name);
        testfe::setPostHook([link, target](const testfe::PostedEvent& e) {
            if (e.type == STOP_RT && e.text == "Getting Changes from the server" && !Poco::File(link).exists()) {
                struct stat st;
                if (::lstat(link.c_str(), &st) != 0)
                    ::symlink(target.c_str(), link.c_str());
            }
        });
        worker->doSyncFromServer();
        testfe::setPostHook({});
        struct stat st;
        ASSERT_EQ(0, ::lstat(link.c_str(), &st));
        ASSERT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_FALSE(exists(target));
        if (restart) {
            worker.reset();
            worker = std::make_unique<TakenUpWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
            worker->readSettings(settings, "Network", "", "");
            ASSERT_TRUE(worker->signIn());
            worker->beginRun();
            ASSERT_TRUE(worker->doSyncFromServer());
            worker->drainQueue();
        }

        ASSERT_EQ(0, ::unlink(link.c_str()));
        cycle(*worker);
        EXPECT_EQ("a", contentOf(local(name + "/a.txt")));
        EXPECT_FALSE(exists(target));
        EXPECT_EQ(0u, uploads());
    }
}

} // namespace
