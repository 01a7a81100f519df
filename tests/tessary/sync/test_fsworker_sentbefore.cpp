// The row kept for an upload of the run before tells the worker started
// again, by the bytes it holds, that the server's version is its own upload:
// a file put at that place since (saved anew, a copy) is not what was sent,
// so it is newer than the server's version and goes up; it is never taken
// for the server's version nor overwritten by it.
#include "LocalPassTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace Orvane::Sync;

namespace {

class SentBefore : public sendtest::LocalPassFixture {};

TEST_F(SentBefore, AnotherFileAtThePlaceOfTheSentOneIsNotTheUpload) {
    const std::string serverPath = "/alice/report.txt";
    const std::string path = local("report.txt");
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write(serverPath, "version-1");
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();

    writeText(path, "version-2 sent");
    scanNow(*worker);
    // The send alone, without the server pass that would record it.
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_TRUE(worker->doSyncToServer());
    ASSERT_EQ("version-2 sent", server().readFile(serverPath));
    ASSERT_EQ(1u, m_db->getConfigValues(FSWorker::SENT_SECTION).size());
    worker.reset();

    // Another file put at its place (a new inode), edited.
    writeText(path + ".new", "version-3 elsewhere");
    ASSERT_EQ(0, std::rename((path + ".new").c_str(), path.c_str()));

    worker = makeSender();
    for (int i = 0; i < 3; ++i)
        cycle(*worker);
    EXPECT_EQ("version-3 elsewhere", contentOf(path));
    EXPECT_EQ("version-3 elsewhere", server().readFile(serverPath));
    EXPECT_EQ(std::vector<std::string>{"report.txt"}, namesIn(""));
}

} // namespace
