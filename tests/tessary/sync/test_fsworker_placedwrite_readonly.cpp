// A write in the moment right after a read-only file the user had edited is
// fetched again and renamed into its place: the same number of bytes, the
// placed file's time put back. Against the test server with the real
// worker's cycles: the write is the user's edit of the read-only file, kept
// aside as a conflict copy at the next cycle as any such edit is (never
// recorded as the server's bytes, never sent); the same bytes written again
// are no edit.
#include "PlacedWriteTestSupport.h"

#include "FSConflictName.h"

#include <gtest/gtest.h>

using namespace Orvane::Sync;

namespace {

class ReadOnlyWriteAfterPlacing : public placedwrite::WriteAfterPlacingFixture {
protected:
    static std::string stemOf(const std::string& file) { return file.substr(0, file.rfind('.')); }

    // The conflict copies of the file name (below "My Files") that hold text.
    std::size_t copiesHolding(const std::string& file, const std::string& text) {
        const std::string stem = stemOf(file);
        std::size_t n = 0;
        for (const std::string& name : namesIn(""))
            if (name.compare(0, stem.size(), stem) == 0 && name.find(CONFLICT_MARKER_READONLY) != std::string::npos &&
                contentOf(local(name)) == text)
                ++n;
        return n;
    }
};

TEST_F(ReadOnlyWriteAfterPlacing, AWriteRightAfterTheRenameIsKeptAsTheUsersEditAndTheSameBytesAreNot) {
    struct Case {
        const char* name;
        std::string written; // what the user writes right after the rename
        std::size_t copies;  // conflict copies of it after the next cycle
    };
    const Case cases[] = {
        {"other.txt", "local-1!", 1},
        {"same.txt", "server-1", 0},
    };
    for (const Case& c : cases)
        model().with([&](testsrv::SyncKnobs& k) { k.flags[std::string("/alice/") + c.name] = "READONLY"; });
    std::unique_ptr<placedwrite::PlacedHookWorker> worker = makeHooked();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = local(c.name);
        const std::string remote = std::string("/alice/") + c.name;
        syncServerFiles(*worker, {c.name}, "server-1");
        // The user's edit of the read-only file: the next cycle keeps it
        // aside and fetches the server's version again.
        writeText(path, "my local edit");
        int writes = 0;
        worker->m_placedRenameHook = [&](const std::string& placed) {
            if (placed != path)
                return;
            ++writes;
            writeKeepingTime(placed, c.written);
        };
        cycle(*worker);
        worker->m_placedRenameHook = nullptr;
        ASSERT_EQ(1, writes) << "the server's version was not fetched again";
        ASSERT_EQ(c.written, contentOf(path));
        ASSERT_EQ(1u, copiesHolding(c.name, "my local edit"));
        // While a conflict copy stands beside it the file is held as a
        // conflict; once the user has removed the copy, the next cycle
        // looks at the file again.
        for (const std::string& name : namesIn("")) {
            if (name.compare(0, stemOf(c.name).size(), stemOf(c.name)) == 0 && name != c.name) {
                ASSERT_EQ(0, ::unlink(local(name).c_str())) << name;
            }
        }

        server().clearJournal();
        cycle(*worker);
        EXPECT_EQ(c.copies, copiesHolding(c.name, c.written)) << "the write right after the rename is kept aside";
        EXPECT_EQ("server-1", contentOf(path));
        EXPECT_EQ(c.copies, downloads());
        EXPECT_EQ(0u, uploads());
        EXPECT_EQ("server-1", server().readFile(remote));
        expectQuietAfterRestart(c.name, "server-1");
    }
}

} // namespace
