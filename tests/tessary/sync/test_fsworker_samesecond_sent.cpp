// The exact local time the worker keeps for a file, against the test server
// with the real worker's cycles: after a conflict kept the user's version,
// after this client's own upload came back in the delta, and for a file
// changed between the scan and its upload. Edits keep the file's size and
// whole second, forced by setting the files' times (utimensat), so only the
// exact time can tell them.
#include "LocalPassTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Orvane::Sync;

namespace {

// Whole seconds in the past.
const std::time_t SENT_SECOND = 1704250000;
const std::time_t LATER_SECOND = SENT_SECOND + 7;

using ExactTimes = sendtest::LocalPassFixture;

// The user and the server write the same size in one second; the server's
// version is kept beside as a conflict copy. The local file is the user's
// version, not the record's: once the user removes the copy, it goes up.
TEST_F(ExactTimes, AfterASameSecondConflictTheUsersVersionGoesUpOnceTheCopyIsRemoved) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    server().writeFile("/alice/c.txt", "server-1");
    setExactTime(server().storePath("/alice/c.txt"), SENT_SECOND, 200000000);
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_EQ("server-1", contentOf(local("c.txt")));

    writeText(local("c.txt"), "local-1!");
    setExactTime(local("c.txt"), SENT_SECOND, 600000000);
    server().writeFile("/alice/c.txt", "server-2");
    setExactTime(server().storePath("/alice/c.txt"), SENT_SECOND, 400000000);
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    EXPECT_EQ("local-1!", contentOf(local("c.txt")));
    const std::vector<std::string> names = namesIn("");
    ASSERT_EQ(2u, names.size());
    const std::string copy = names[0] == "c.txt" ? names[1] : names[0];
    ASSERT_EQ(0u, copy.find("c(Conflict_")) << copy;
    EXPECT_EQ("server-2", contentOf(local(copy)));

    // While the copy lies there the user's version waits.
    cycle(*worker);
    EXPECT_EQ("server-2", server().readFile("/alice/c.txt"));

    ASSERT_EQ(0, ::unlink(local(copy).c_str()));
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(1u, uploads());
    EXPECT_EQ("local-1!", server().readFile("/alice/c.txt"));
    EXPECT_EQ("local-1!", contentOf(local("c.txt")));
    expectQuietAfterRestart("c.txt", "local-1!");
}

// This client's upload comes back in the next delta: the record takes the
// exact time the file had when it was sent, so a same-size write in that
// same second is a change and goes up.
TEST_F(ExactTimes, ASameSecondEditAfterTheOwnUploadCameBackGoesUp) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    writeText(local("u.txt"), "client-A");
    setExactTime(local("u.txt"), SENT_SECOND, 100000000);
    cycle(*worker);
    ASSERT_EQ("client-A", server().readFile("/alice/u.txt"));
    // The pass after the upload has brought it back.
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();

    writeText(local("u.txt"), "client-B");
    setExactTime(local("u.txt"), SENT_SECOND, 500000000);
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(1u, uploads());
    EXPECT_EQ("client-B", server().readFile("/alice/u.txt"));
    expectQuietAfterRestart("u.txt", "client-B");
}

// The file changes (same size, another second) between the scan and its
// upload: the upload sends it as it is then, and the worker knows it by
// that time, not by the scan's. Its return in the delta is this client's
// own upload: nothing is fetched, nothing is sent again.
TEST_F(ExactTimes, TheUploadIsKnownByTheTimeOfTheFileAsSent) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    writeText(local("w.txt"), "version1");
    setExactTime(local("w.txt"), SENT_SECOND, 100000000);
    scanNow(*worker);
    writeText(local("w.txt"), "version2");
    setExactTime(local("w.txt"), LATER_SECOND, 500000000);
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->doSyncToServer();
    ASSERT_EQ("version2", server().readFile("/alice/w.txt"));

    server().clearJournal();
    ASSERT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(0u, downloads());
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ("version2", contentOf(local("w.txt")));
    expectQuietAfterRestart("w.txt", "version2");
}

} // namespace
