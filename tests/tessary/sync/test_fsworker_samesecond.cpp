// Edits that keep a file's size and whole second, against the test server
// with the real worker's cycles: a local write after a download was placed,
// a server write after this client's upload, and a server change made
// between an upload and the pass that follows it. The same-second
// condition is forced by setting the files' times (utimensat); each case
// ends with a restarted worker that finds nothing more to do.
#include "LocalPassTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Orvane::Sync;

namespace {

// A whole second in the past, and two instants inside it.
const std::time_t SHARED_SECOND = 1704164645;

class SameSecondEdits : public sendtest::LocalPassFixture {
protected:
    // As the fixture's, and the file is the only one here.
    void expectQuietAfterRestart(const std::string& name, const std::string& content) {
        LocalPassFixture::expectQuietAfterRestart(name, content);
        EXPECT_EQ(std::vector<std::string>{name}, namesIn(""));
    }
};

TEST_F(SameSecondEdits, ALocalWriteInTheSecondOfThePlacedDownloadGoesUp) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    server().writeFile("/alice/s.txt", "server-1");
    setExactTime(server().storePath("/alice/s.txt"), SHARED_SECOND, 200000000);
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_EQ("server-1", contentOf(local("s.txt")));

    // The user's write: same size, same second as the placed file's time.
    writeText(local("s.txt"), "local-1!");
    setExactTime(local("s.txt"), SHARED_SECOND, 600000000);
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(1u, uploads());
    EXPECT_EQ("local-1!", server().readFile("/alice/s.txt"));
    expectQuietAfterRestart("s.txt", "local-1!");
}

// The user's same-second write stays the user's when the server changes
// the file next: it is a conflict, never overwritten.
TEST_F(SameSecondEdits, ALaterServerChangeDoesNotOverwriteTheSameSecondLocalWrite) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    server().writeFile("/alice/c.txt", "server-1");
    setExactTime(server().storePath("/alice/c.txt"), SHARED_SECOND, 200000000);
    ASSERT_TRUE(worker->doSyncFromServer());
    writeText(local("c.txt"), "local-1!");
    setExactTime(local("c.txt"), SHARED_SECOND, 600000000);
    model().write("/alice/c.txt", "server-2, longer");

    ASSERT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("local-1!", contentOf(local("c.txt")));
    const std::vector<std::string> names = namesIn("");
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ("server-2, longer", contentOf(local(names[0] == "c.txt" ? names[1] : names[0])));
}

TEST_F(SameSecondEdits, AServerWriteInTheSecondOfThisClientsUploadIsFetched) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    writeText(local("u.txt"), "client-A");
    setExactTime(local("u.txt"), SHARED_SECOND, 100000000);
    cycle(*worker);
    ASSERT_EQ("client-A", server().readFile("/alice/u.txt"));

    // Another user's write: same size, the uploaded file's second.
    server().writeFile("/alice/u.txt", "server-B");
    setExactTime(server().storePath("/alice/u.txt"), SHARED_SECOND, 500000000);
    ASSERT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("server-B", contentOf(local("u.txt")));
    expectQuietAfterRestart("u.txt", "server-B");
}

// A server change that lands between the upload and the server pass after
// it is not this client's upload when its size or second differs.
TEST_F(SameSecondEdits, AServerChangeBeforeThePassAfterTheUploadIsFetched) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    writeText(local("w.txt"), "client-A");
    scanNow(*worker);
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->doSyncToServer();
    ASSERT_EQ("client-A", server().readFile("/alice/w.txt"));
    server().writeFile("/alice/w.txt", "server-B, longer");

    ASSERT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("server-B, longer", contentOf(local("w.txt")));
    expectQuietAfterRestart("w.txt", "server-B, longer");
}

} // namespace
