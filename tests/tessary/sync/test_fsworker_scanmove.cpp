// A folder renamed or moved while the start-up scan walks the tree is the
// one rename or move it is: nothing is deleted or sent again on the server,
// and no delete waits for approval. The move is made at a chosen point of
// the walk (just after a chosen folder's listing has been read to its end,
// through the listings' entry reader), so that each order of the walk and
// the move is met every time rather than by chance. The real worker against
// the test server, counting requests.
#include "LocalPassTestSupport.h"

#include "FSListing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

using namespace Orvane::Sync;

namespace {

// The move the walk meets: armed when the walk begins, made once, when the
// listing of the folder of that inode has been read to its end.
struct WalkMove {
    std::atomic<bool> armed{false};
    std::atomic<bool> made{false};
    dev_t device = 0;
    ino_t inode = 0;
    std::string from;
    std::string to;
    int error = 0;
};
WalkMove gMove;

struct dirent* readThenMove(DIR* dir) {
    struct dirent* entry = ::readdir(dir);
    if (entry || !gMove.armed.load())
        return entry;
    const int readError = errno;
    struct stat st;
    if (::fstat(::dirfd(dir), &st) == 0 && st.st_ino == gMove.inode && st.st_dev == gMove.device &&
        gMove.armed.exchange(false)) {
        if (::rename(gMove.from.c_str(), gMove.to.c_str()) != 0)
            gMove.error = errno;
        gMove.made = true;
    }
    errno = readError;
    return entry;
}

struct Case {
    const char* what;
    // Below "My Files": the folder that moves, where it goes, and the folder
    // whose listing's end is the moment of the move.
    const char* from;
    const char* to;
    const char* after;
    // The request that carries it: a rename in place or a move.
    const char* route;
    // With the delete hold off, a delete the scan made up would reach the
    // server; with it on, it would be held with a false line.
    bool holdOff;
};

class ScanMove : public sendtest::LocalPassFixture {
protected:
    // Files in the sub-folders of the folder that moves: the count matters
    // little, the sub-folders do (a walk cut inside the tree). Run by hand
    // with SCANMOVE_FILES=5000 for a tree of real size (minutes: the first
    // sync downloads every file).
    static int files() {
        const char* wanted = std::getenv("SCANMOVE_FILES");
        return wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 120;
    }
    static std::string nameOf(int i) {
        return "sub" + std::to_string(i % 4) + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt";
    }
    static std::string contentOfFile(int i) { return "content of file " + std::to_string(i); }

    void TearDown() override {
        setFolderEntryReader(nullptr);
        testfe::setPostHook({});
        gMove.armed = false;
        LocalPassFixture::TearDown();
    }

    // The tree of the case in step on both sides, then a worker started
    // afresh whose first scan meets the move.
    void run(const Case& c) {
        const std::string from = c.from;
        const std::string to = c.to;
        const std::string toParent = to.substr(0, to.rfind('/'));
        {
            std::unique_ptr<sendtest::SendWorker> first = makeSender();
            for (int i = 0; i < files(); ++i)
                model().write("/alice/" + from + "/" + nameOf(i), contentOfFile(i));
            // The folder it goes into holds a file of its own.
            if (!exists(local(toParent + "/keep.txt")) && toParent.compare(0, from.size(), from) != 0)
                model().write("/alice/" + toParent + "/keep.txt", "kept");
            cycle(*first);
            for (int i = 0; i < files(); ++i)
                ASSERT_EQ(contentOfFile(i), contentOf(local(from + "/" + nameOf(i)))) << i;
        }

        struct stat st;
        ASSERT_EQ(0, ::stat(local(c.after).c_str(), &st));
        gMove.device = st.st_dev;
        gMove.inode = st.st_ino;
        gMove.from = local(from);
        gMove.to = local(to);
        gMove.error = 0;
        gMove.made = false;
        setFolderEntryReader(&readThenMove);
        testfe::setPostHook([](const testfe::PostedEvent& e) {
            // The walk's own start (the first one only).
            if (e.type == START_RT && e.text == "Scanning.." && !gMove.made.load())
                gMove.armed = true;
        });

        std::unique_ptr<sendtest::SendWorker> worker =
            makeSender(c.holdOff ? RecordMap::Map{{"skipdeleteapproval", "1"}} : RecordMap::Map{});
        server().clearJournal();
        testfe::clearPostedEvents();
        for (int i = 0; i < 2; ++i)
            cycle(*worker);
        setFolderEntryReader(nullptr);
        testfe::setPostHook({});
        ASSERT_TRUE(gMove.made.load()) << c.what << ": the walk never met the move";
        ASSERT_EQ(0, gMove.error) << c.what;

        EXPECT_EQ(0u, deletes()) << c.what;
        EXPECT_EQ(0u, uploads()) << c.what;
        EXPECT_EQ(0u, downloads()) << c.what;
        EXPECT_EQ(0u, server().requestCount("/app/explorer/createfolder")) << c.what;
        EXPECT_EQ(1u, server().requestCount(c.route)) << c.what;
        const std::string other = std::string(c.route) == "/app/explorer/renamefile" ? "/app/explorer/renameormove"
                                                                                      : "/app/explorer/renamefile";
        EXPECT_EQ(0u, server().requestCount(other)) << c.what;
        for (const testfe::PostedEvent& e : testfe::postedEvents())
            EXPECT_NE(static_cast<int>(DEL_CONFIRM), e.type) << c.what << ": held for " << e.value << " deletes";

        // Both sides agree: every file at its new place, nothing at the old.
        for (int i = 0; i < files(); ++i) {
            EXPECT_EQ(contentOfFile(i), contentOf(local(to + "/" + nameOf(i)))) << c.what << " " << i;
            EXPECT_EQ(contentOfFile(i), server().readFile("/alice/" + to + "/" + nameOf(i))) << c.what << " " << i;
        }
        EXPECT_FALSE(exists(local(from))) << c.what;
        EXPECT_FALSE(Poco::File(server().storePath("/alice/" + from)).exists()) << c.what;

        // And stay so: one more cycle moves nothing.
        server().clearJournal();
        cycle(*worker);
        EXPECT_EQ(0u, uploads() + downloads() + deletes()) << c.what;
        EXPECT_EQ(0u, server().requestCount("/app/explorer/renamefile") +
                          server().requestCount("/app/explorer/renameormove"))
            << c.what;
    }
};

const Case kCases[] = {
    {"renamed in place just after its parent was listed (the old name listed, gone at its turn; the new one never "
     "seen)",
     "top/P/old", "top/P/new", "top/P", "/app/explorer/renamefile", false},
    {"renamed in place while the walk was inside it (its sub-folders gone at their turn)", "top/P/old", "top/P/new",
     "top/P/old", "/app/explorer/renamefile", false},
    {"moved into a folder listed after the one it left (seen at both places)", "top/src/old", "top/src/dst/old",
     "top/src", "/app/explorer/renameormove", true},
    {"moved into a folder listed before the one it left (seen at neither place)", "top/dst/src/old",
     "top/dst/old", "top/dst", "/app/explorer/renameormove", true},
};

class ScanMoveCase : public ScanMove, public ::testing::WithParamInterface<Case> {};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    static const char* const names[] = {"RenamedAfterItsParentWasListed", "RenamedWhileTheWalkWasInside",
                                        "MovedIntoAFolderListedAfter", "MovedIntoAFolderListedBefore"};
    return names[info.index];
}

TEST_P(ScanMoveCase, IsOneRenameOrMoveWithNothingDeletedOrSentAgain) { run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(DuringTheWalk, ScanMoveCase, ::testing::ValuesIn(kCases), caseName);

// Moved here (no scan running) into a folder made with it: the new folder
// is made on the server, then the folder moved into it in one request.
TEST_F(ScanMove, AFolderMovedIntoANewFolderIsMadeThereAndMovedInOneRequest) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender({{"skipdeleteapproval", "1"}});
    for (int i = 0; i < files(); ++i)
        model().write("/alice/top/old/" + nameOf(i), contentOfFile(i));
    cycle(*worker);
    ASSERT_EQ(contentOfFile(0), contentOf(local("top/old/" + nameOf(0))));
    server().clearJournal();

    ASSERT_EQ(0, ::mkdir(local("top/new").c_str(), 0755));
    ASSERT_EQ(0, std::rename(local("top/old").c_str(), local("top/new/old").c_str()));
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ(1u, server().requestCount("/app/explorer/createfolder"));
    EXPECT_EQ(1u, server().requestCount("/app/explorer/renameormove"));
    for (int i = 0; i < files(); ++i)
        EXPECT_EQ(contentOfFile(i), server().readFile("/alice/top/new/old/" + nameOf(i))) << i;
    EXPECT_FALSE(Poco::File(server().storePath("/alice/top/old")).exists());
}

} // namespace
