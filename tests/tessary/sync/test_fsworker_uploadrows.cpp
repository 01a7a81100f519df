// The rows of the uploads awaiting their records (kept so that a restarted
// worker knows its own uploads on the server): an upload abandoned because
// its file changed while it was read leaves nothing on the server, so its
// row goes at once, and a worker ended right after that send and started
// again does not take a server version for an upload that never completed;
// and the rows of a send list are stored a batch ahead, before the first
// upload reaches the server, not one write per upload. The real worker
// against the test server.
#include "LocalPassTestSupport.h"
#include "TransferHooks.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>
#include <random>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

std::string abandonedBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen() & 0xff);
    return out;
}

class UploadRows : public sendtest::LocalPassFixture {};

TEST_F(UploadRows, AnAbandonedUploadKeepsNoRowAfterItsSend) {
    const std::size_t size = 16u * 1024u * 1024u;
    const std::string path = local("big.bin");
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/big.bin", abandonedBytes(size, 1));
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();

    writeText(path, abandonedBytes(size, 2));
    const std::string third = abandonedBytes(size, 3);
    testsrv::duringUpload(server(), 64 * 1024, [&path, &third]() {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(static_cast<ssize_t>(third.size()), ::pwrite(fd, third.data(), third.size(), 0));
        ::close(fd);
    });
    scanNow(*worker);
    ASSERT_TRUE(worker->doSyncFromServer());
    // The send alone, without the server pass after it.
    worker->doSyncToServer();
    ASSERT_TRUE(server().readFile("/alice/big.bin") == abandonedBytes(size, 1)) << "the upload was not abandoned";
    EXPECT_TRUE(m_db->getConfigValues(FSWorker::SENT_SECTION).empty()) << "an abandoned upload is kept";
}

// Forty new files, more than the uploads that run at once: when the first
// upload reaches the server, the rows of all of them are stored.
TEST_F(UploadRows, TheRowsOfTheSendListAreStoredBeforeTheFirstUpload) {
    const int count = 40;
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    for (int i = 0; i < count; ++i)
        writeText(local("f" + std::to_string(100 + i) + ".txt"), "content " + std::to_string(i));
    sqlite3* reader = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(m_dataDir->file("syncclient.db").c_str(), &reader, SQLITE_OPEN_READONLY,
                                         nullptr));
    sqlite3_busy_timeout(reader, 60000);
    std::mutex mutex;
    int rowsAtFirst = -1;
    testsrv::beforeEachUpload(server(), [&](const std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        if (rowsAtFirst >= 0)
            return;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(reader, "select count(*) from CONFIG where KEY = ?1;", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, FSWorker::SENT_SECTION.c_str(), -1, SQLITE_TRANSIENT);
        rowsAtFirst = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -2;
        sqlite3_finalize(st);
    });
    cycle(*worker);
    sqlite3_close(reader);
    EXPECT_EQ(count, rowsAtFirst);
    EXPECT_EQ(static_cast<std::size_t>(count), uploads());
}

} // namespace
