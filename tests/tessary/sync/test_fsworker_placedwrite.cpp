// A write in the moment right after a download is renamed into its place,
// before the worker looks at the placed file: the same number of bytes,
// the placed file's time put back. Driven through the worker's hook that
// runs right after the rename, against the test server with the real
// worker's cycles: other bytes are the user's version and go up; the same
// bytes written again are no edit and nothing is sent. A link put at the
// place in that moment, to the placed file moved elsewhere, is never
// recorded as the download.
#include "PlacedWriteTestSupport.h"

#include "TempDir.h"

#include <unistd.h>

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

// The placed file moved out of the sync folder right after the rename and a
// link to it put at its place: the link leads to the very bytes, inode and
// time that were placed, yet the place holds a link, so its record says the
// local item differs from the server's version.
TEST_F(WriteAfterPlacing, ALinkPutAtThePlaceIsNeverRecordedAsTheDownload) {
    std::unique_ptr<HookedWorker> worker = makeHooked();
    testsrv::TempDir outside("placedaside");
    const std::string aside = outside.file("aside.txt");
    const std::string path = local("linked.txt");
    server().writeFile("/alice/linked.txt", "server-1");
    int links = 0;
    worker->m_placedRenameHook = [&](const std::string& placed) {
        if (placed != path)
            return;
        ++links;
        ASSERT_EQ(0, std::rename(placed.c_str(), aside.c_str()));
        ASSERT_EQ(0, ::symlink(aside.c_str(), placed.c_str()));
    };
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->m_placedRenameHook = nullptr;
    ASSERT_EQ(1, links) << "the download was not placed";

    const FSSyncRecordPtr record = m_db->getFSSyncRecord("/alice/linked.txt");
    ASSERT_TRUE(record);
    EXPECT_EQ(FSSyncRecord::LOCAL_DIFFERS, record->getLocalModified()) << "the link was recorded as the download";
    EXPECT_EQ("server-1", contentOf(aside));
    EXPECT_EQ("server-1", server().readFile("/alice/linked.txt"));
}

} // namespace
