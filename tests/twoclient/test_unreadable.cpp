// A synced folder the client cannot read (mode 000, the client running as an
// ordinary user): its files stay on the server through ten sync cycles that
// each send a local change, and once the folder is readable again the next
// scan finds it unchanged and it syncs in both directions as before.
#include "TwoClientSupport.h"

#include <sys/stat.h>

namespace twoclient {
namespace {

class UnreadableFolder : public TwoClientFixture {
protected:
    // Waits (with a guard against a hang) until the server holds path.
    bool waitOnServer(const std::string& path) {
        return waitFor([&] { return server().exists(path); });
    }
    static bool waitFor(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(WAIT_SECS);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Waits for the client's next "idle" line after the lines it has printed
    // so far: a sync cycle completed that left nothing to do.
    void waitNextIdle(Client& client) {
        const std::size_t from = client.lines().size();
        const int at =
            client.waitForLine([](const std::string& l) { return l.compare(0, 5, "idle ") == 0; }, from);
        ASSERT_GE(at, 0) << client.name() << " did not complete a cycle; log tail:\n" << client.logTail();
    }
    std::string uploadTargets() { return requestsTo("/upload"); }
};

TEST_F(UnreadableFolder, ItsFilesStayOnTheServerAndComeBackInStepOnceReadable) {
    const std::string unavailable = ordinaryuser::unavailableReason();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    // nobody must be able to pass the test's folders to reach its own.
    ASSERT_EQ(0, ::chmod(m_dir->path().c_str(), 0755));
    const std::string closed = a->runAsOrdinaryUser();
    if (!closed.empty())
        GTEST_SKIP() << closed;
    model().write("/alice/keep/k1.txt", "first kept file");
    model().write("/alice/keep/k2.txt", "second kept file");
    model().write("/alice/other.txt", "other");

    a->start(url());
    a->waitIdle();
    ASSERT_EQ("first kept file", readAll(a->path("keep/k1.txt")));
    ASSERT_EQ("second kept file", readAll(a->path("keep/k2.txt")));
    if (ordinaryuser::runningAsRoot()) {
        // The client wrote its downloads as nobody.
        uid_t uid = 0;
        gid_t gid = 0;
        ASSERT_TRUE(ordinaryuser::nobodyIds(uid, gid));
        struct stat k1 {};
        ASSERT_EQ(0, ::stat(a->path("keep/k1.txt").c_str(), &k1));
        ASSERT_EQ(uid, k1.st_uid);
    }

    const std::string keep = a->path("keep");
    struct stat before {};
    ASSERT_EQ(0, ::stat(keep.c_str(), &before));
    ASSERT_EQ(0, ::chmod(keep.c_str(), 0));
    server().clearJournal();

    // Ten cycles, each sending a new local file: the scan behind each one
    // saw keep/ unreadable, and any deletion would have gone out with it.
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string file = "round" + std::to_string(round) + ".txt";
        // One round adds a folder: the watcher adds watches for it alone.
        if (round == 5)
            file = "dir5/" + file;
        writeFile(a->path(file), "round " + std::to_string(round));
        ASSERT_TRUE(waitOnServer("/alice/" + file)) << a->logTail();
        waitNextIdle(*a);
        ASSERT_TRUE(server().exists("/alice/keep/k1.txt"));
        ASSERT_TRUE(server().exists("/alice/keep/k2.txt"));
        ASSERT_EQ(0u, removals()) << requestsTo("/app/explorer/deletefile");
    }
    EXPECT_EQ(10u, uploads()) << uploadTargets();
    const std::string log = readAll(a->dataDir() + "/syncclient.log");
    EXPECT_NE(std::string::npos, log.find("Error listing children for Path : " + keep + " (Permission denied)"));
    EXPECT_EQ(std::string::npos, log.find("FS Delete OK")) << "no local path is said to be deleted";
    // The watcher kept the watch it had on keep/ (a folder made later adds
    // watches for itself only) and went on: no watch of keep/ failed.
    EXPECT_EQ(std::string::npos, log.find("failed with errno 13 (Permission denied): " + keep));

    // Readable again: the next scan finds keep/ as it was.
    ASSERT_EQ(0, ::chmod(keep.c_str(), before.st_mode & 07777));
    server().clearJournal();
    writeFile(a->path("back.txt"), "back");
    ASSERT_TRUE(waitOnServer("/alice/back.txt"));
    waitNextIdle(*a);
    EXPECT_EQ(1u, uploads()) << uploadTargets();
    EXPECT_EQ(0u, removals()) << requestsTo("/app/explorer/deletefile");
    EXPECT_EQ(0u, downloads());

    // In step both ways: a local edit goes up, a server edit comes down.
    writeFile(a->path("keep/k1.txt"), "first kept file, edited here");
    writeFile(a->path("nudge.txt"), "a change that wakes the watcher");
    ASSERT_TRUE(waitFor([&] { return server().readFile("/alice/keep/k1.txt") == "first kept file, edited here"; }))
        << a->logTail();
    model().write("/alice/keep/k2.txt", "second kept file, edited on the server");
    ASSERT_TRUE(waitFor([&] { return readAll(a->path("keep/k2.txt")) == "second kept file, edited on the server"; }))
        << a->logTail();
    waitNextIdle(*a);
    a->stop();
    EXPECT_EQ(serverTree(), treeOf(a->myFiles()));
    EXPECT_TRUE(conflictCopies(treeOf(a->myFiles())).empty());
}

} // namespace
} // namespace twoclient
