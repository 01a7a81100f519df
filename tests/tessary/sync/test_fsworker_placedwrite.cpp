// A write in the moment right after a download is renamed into its place,
// before the worker looks at the placed file: the same number of bytes,
// the placed file's time put back. Driven through the worker's hook that
// runs right after the rename, against the test server with the real
// worker's cycles: other bytes are the user's version and go up; the same
// bytes written again are no edit and nothing is sent.
#include "PlacedWriteTestSupport.h"

#include <gtest/gtest.h>

using namespace Orvane::Sync;

namespace {

using HookedWorker = placedwrite::PlacedHookWorker;
class WriteAfterPlacing : public placedwrite::WriteAfterPlacingFixture {};

TEST_F(WriteAfterPlacing, AWriteRightAfterTheRenameIsSentAndTheSameBytesAreNot) {
    struct Case {
        const char* name;
        std::string written;     // what the user writes right after the rename
        std::size_t uploads;     // what the next cycle sends
    };
    const Case cases[] = {
        {"other.txt", "local-1!", 1},
        {"same.txt", "server-1", 0},
    };
    std::unique_ptr<HookedWorker> worker = makeHooked();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = local(c.name);
        server().writeFile(std::string("/alice/") + c.name, "server-1");
        int writes = 0;
        worker->m_placedRenameHook = [&](const std::string& placed) {
            if (placed != path)
                return;
            ++writes;
            writeKeepingTime(placed, c.written);
        };
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->m_placedRenameHook = nullptr;
        ASSERT_EQ(1, writes) << "the download was not placed";
        ASSERT_EQ(c.written, contentOf(path));

        server().clearJournal();
        cycle(*worker);
        EXPECT_EQ(c.uploads, uploads());
        EXPECT_EQ(0u, downloads());
        EXPECT_EQ(c.written, server().readFile(std::string("/alice/") + c.name));
        EXPECT_EQ(c.written, contentOf(path)) << "the user's version stays";
        expectQuietAfterRestart(c.name, c.written);
    }
}

} // namespace
