// Downloads placed as they arrive, each where only the placing's own
// blocks decide: they look at the sync folder again before the first file
// is placed, so that "My Files" exchanged for another folder while its
// downloads were being fetched receives none of them; and a file the server
// renamed and changed is left to the apply step, which moves it, rather
// than placed at its new place while its old place stays a stranger. The
// real worker against the test server with held downloads, a real
// "syncclient.db" and real folders.
#include "LocalPassTestSupport.h"
#include "common/EventLimit.h"

#include "RoutesDownloadHold.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Sync;

namespace {

class PlaceEarlyBlocks : public sendtest::LocalPassFixture {
protected:
    void TearDown() override {
        holds().releaseAll();
        sendtest::LocalPassFixture::TearDown();
    }
    testsrv::DownloadHolds& holds() { return *testsrv::downloadHolds(server()); }

    // Waits for done, bounded by the event limit; answers done().
    static bool waitUntil(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + EVENT_LIMIT;
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }
};

TEST_F(PlaceEarlyBlocks, AFolderExchangedWhileItsDownloadsAreFetchedReceivesNone) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender({{"maxthreads", "3"}});
    ASSERT_TRUE(exists(local(FOLDER_MARKER_NAME)));
    model().write("/alice/a.txt", "server a");
    model().write("/alice/b.txt", "server b");
    holds().hold("/alice/a.txt");
    holds().hold("/alice/b.txt");
    scanNow(*worker);
    std::thread pass([&worker] { worker->runSyncCycle(); });
    const bool waiting =
        waitUntil([&] { return holds().waiting("/alice/a.txt") == 1 && holds().waiting("/alice/b.txt") == 1; });

    // The synced folder moved aside, another one made at its place.
    const std::string myFiles = m_syncDir->path() + "/My Files";
    Poco::File(myFiles).renameTo(myFiles + ".aside");
    writeText(local("other.txt"), "the other folder's file");
    holds().releaseAll();
    pass.join();
    ASSERT_TRUE(waiting) << "the downloads were never fetched";

    EXPECT_EQ(std::vector<std::string>{"other.txt"}, namesIn(""));
    EXPECT_EQ("the other folder's file", contentOf(local("other.txt")));
}

// a.txt renamed to b.txt and changed on the server, in one delta: b.txt
// holds the new version, a.txt is gone on both sides, nothing is uploaded
// and no conflict copy is made.
TEST_F(PlaceEarlyBlocks, AFileRenamedAndChangedOnTheServerIsMovedNotPlacedBesideItsOldPlace) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/a.txt", "first");
    cycle(*worker);
    ASSERT_EQ("first", contentOf(local("a.txt")));
    model().rename("/alice/a.txt", "/alice/b.txt");
    model().write("/alice/b.txt", "second, renamed");
    server().clearJournal();
    for (int i = 0; i < 3; ++i)
        cycle(*worker);
    EXPECT_EQ(std::vector<std::string>{"b.txt"}, namesIn(""));
    EXPECT_EQ("second, renamed", contentOf(local("b.txt")));
    EXPECT_FALSE(server().exists("/alice/a.txt"));
    EXPECT_EQ(0u, uploads());
}

} // namespace
