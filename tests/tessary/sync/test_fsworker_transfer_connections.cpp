// The worker's transfers reuse connections: each slot of the transfer pool
// keeps its connection from one job to the next, so a server pass that
// downloads many small files, and a send step that uploads them, open about
// one connection per slot instead of one per file.
#include "LocalPassTestSupport.h"

#include <gtest/gtest.h>

#include <iostream>

using sendtest::SendWorker;

namespace {

const int FILES = 24;

class TransferConnections : public sendtest::LocalPassFixture {};

TEST_F(TransferConnections, ADownloadPassOpensFarFewerConnectionsThanFiles) {
    auto worker = makeSender({{"maxthreads", "3"}});
    for (int i = 0; i < FILES; ++i)
        server().writeFile("/alice/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt",
                           "content " + std::to_string(i));

    const int before = server().connectionCount();
    ASSERT_TRUE(worker->doSyncFromServer());
    const int connections = server().connectionCount() - before;
    ASSERT_EQ(static_cast<std::size_t>(FILES), downloads());
    for (int i = 0; i < FILES; ++i)
        EXPECT_EQ("content " + std::to_string(i),
                  contentOf(local("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt")));
    std::cout << "server pass with " << FILES << " downloads: " << connections << " connections\n";
    // The pass's own requests (folder list, delta, ...) plus one per slot.
    EXPECT_LT(connections, FILES / 2);
}

TEST_F(TransferConnections, ASendStepOpensFarFewerConnectionsThanFiles) {
    auto worker = makeSender({{"maxthreads", "3"}});
    for (int i = 0; i < FILES; ++i)
        writeText(local("u" + std::to_string(i) + ".txt"), "upload " + std::to_string(i));
    scanNow(*worker);
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();

    const int before = server().connectionCount();
    ASSERT_TRUE(worker->doSendFiles());
    const int connections = server().connectionCount() - before;
    ASSERT_EQ(static_cast<std::size_t>(FILES), uploads());
    for (int i = 0; i < FILES; ++i)
        EXPECT_EQ("upload " + std::to_string(i), server().readFile("/alice/u" + std::to_string(i) + ".txt"));
    std::cout << "send step with " << FILES << " uploads: " << connections << " connections\n";
    EXPECT_LT(connections, FILES / 2);
}

} // namespace
