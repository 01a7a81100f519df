// An item kept here because the server renamed it into a name the sync
// folder does not take is kept for that delta only: renamed back on the
// server (the same item, the same id) and then deleted there, it goes here
// too. The real worker's server passes against the test server, with a real
// "syncclient.db" and real folders.
#include "LocalPassTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Orvane::Sync;

namespace {

class KeptAgain : public sendtest::LocalPassFixture {};

TEST_F(KeptAgain, AnItemKeptForOneDeltaIsDeletedByALaterOne) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    syncServerFiles(*worker, {"f.txt"}, "first");

    // Renamed into a name holding a tab: kept here.
    model().rename("/alice/f.txt", "/alice/f\t.txt");
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    ASSERT_EQ("first", contentOf(local("f.txt")));

    // Renamed back: the server's item is the local one again.
    model().rename("/alice/f\t.txt", "/alice/f.txt");
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    ASSERT_EQ("first", contentOf(local("f.txt")));

    // Deleted on the server: it goes here, and nothing is sent up again.
    model().remove("/alice/f.txt");
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    EXPECT_FALSE(exists(local("f.txt")));
    server().clearJournal();
    cycle(*worker);
    EXPECT_FALSE(exists(local("f.txt")));
    EXPECT_FALSE(server().exists("/alice/f.txt"));
    EXPECT_EQ(0u, uploads());
}

} // namespace
