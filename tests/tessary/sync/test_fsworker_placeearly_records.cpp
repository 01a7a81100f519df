// Downloads placed as they arrive, where the sync database alone tells that
// the place is not free: the server moved an item into a folder that
// refuses writes here, so its move is held and its old place waits (as its
// record does). A new file of the server at that old place, and a file that
// replaces the old folder of the moved item, are not placed as they arrive
// over what waits there: they wait for the apply step, which weighs them
// against the waiting item (and moves that item out first where its move is
// due); the moved file reaches its new place and nothing is lost on either
// side. The real worker against the test server, with a real
// "syncclient.db" and real folders.
#include "LocalPassTestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace Orvane::Sync;

namespace {

class PlaceEarlyRecords : public sendtest::LocalPassFixture {
protected:
    void TearDown() override {
        testfe::setPostHook({});
        sendtest::LocalPassFixture::TearDown();
    }

    // A whole cycle, with what looked says of the sync folder as the
    // download step ends (before the apply step).
    std::string cycleLookingAfterDownloads(sendtest::SendWorker& worker, const std::function<std::string()>& looked) {
        std::string seen = "(the download step did not end)";
        bool first = true;
        testfe::setPostHook([&](const testfe::PostedEvent& e) {
            if (e.type == STOP_RT && e.text == "Getting Changes from the server" && first) {
                first = false;
                seen = looked();
            }
        });
        cycle(worker);
        testfe::setPostHook({});
        return seen;
    }

    // The content of a file below "My Files", or what stands there.
    std::string show(const std::string& relative) {
        struct stat st;
        if (::lstat(local(relative).c_str(), &st) != 0)
            return "(missing)";
        return S_ISDIR(st.st_mode) ? "(folder)" : contentOf(local(relative));
    }

    // Whether a file below "My Files" (at any depth) holds content.
    bool someFileHolds(const std::string& content, const std::string& relative = "") {
        for (const std::string& name : namesIn(relative)) {
            const std::string item = relative.empty() ? name : relative + "/" + name;
            const std::string there = show(item);
            if (there == content || (there == "(folder)" && someFileHolds(content, item)))
                return true;
        }
        return false;
    }
};

// A new file of the server at the place of a synced file whose move into a
// read-only folder is held: the old place keeps the moved file until the
// apply step.
TEST_F(PlaceEarlyRecords, ANewFileAtTheWaitingOldPlaceOfAHeldMoveWaitsForTheApplyStep) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/x.txt", "moved file");
    model().write("/alice/ro/keep.txt", "keep");
    cycle(*worker);
    ASSERT_EQ("moved file", show("x.txt"));
    ASSERT_EQ(0, ::chmod(local("ro").c_str(), 0555));
    model().rename("/alice/x.txt", "/alice/ro/x.txt");
    afterPause();
    cycle(*worker);
    ASSERT_EQ("moved file", show("x.txt")) << "the old place does not wait";
    ASSERT_EQ("(missing)", show("ro/x.txt"));

    // Another item at the old place; the held move is not due yet.
    model().write("/alice/x.txt", "the new file at the old place");
    ASSERT_EQ(0, ::chmod(local("ro").c_str(), 0755));
    server().clearJournal();
    const std::string atDownloadsEnd = cycleLookingAfterDownloads(*worker, [this] { return show("x.txt"); });
    EXPECT_EQ("moved file", atDownloadsEnd);

    afterPause();
    cycle(*worker);
    EXPECT_EQ("the new file at the old place", show("x.txt"));
    EXPECT_EQ("moved file", show("ro/x.txt"));
    EXPECT_EQ("keep", show("ro/keep.txt"));
    // Nothing deleted, nothing but these versions on the server (the old
    // place may be sent once as it now stands: the new file's own bytes).
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ("the new file at the old place", server().readFile("/alice/x.txt"));
    EXPECT_EQ("moved file", server().readFile("/alice/ro/x.txt"));
}

// A file of the server that replaces a folder whose file's move into a
// read-only folder was held (the folder's delete waits with it): the held
// move, tried again in the same delta, lies below the new file's place, and
// the new file waits for the apply step, which moves the file out first.
TEST_F(PlaceEarlyRecords, AFileReplacingAFolderWhoseItemIsMovedWaitsForTheApplyStep) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/X/f.txt", "the moved file");
    model().write("/alice/ro/keep.txt", "keep");
    cycle(*worker);
    ASSERT_EQ("the moved file", show("X/f.txt"));
    ASSERT_EQ(0, ::chmod(local("ro").c_str(), 0555));
    model().rename("/alice/X/f.txt", "/alice/ro/f.txt");
    model().remove("/alice/X");
    afterPause();
    cycle(*worker);
    ASSERT_EQ("the moved file", show("X/f.txt")) << "the old place does not wait";

    model().write("/alice/X", "the file in the folder's place");
    ASSERT_EQ(0, ::chmod(local("ro").c_str(), 0755));
    afterPause();
    server().clearJournal();
    const std::string atDownloadsEnd = cycleLookingAfterDownloads(*worker, [this] {
        std::string names;
        for (const std::string& name : namesIn(""))
            names += name + " ";
        return names + "| X/f.txt: " + show("X/f.txt");
    });
    EXPECT_EQ("X ro | X/f.txt: the moved file", atDownloadsEnd);

    cycle(*worker);
    EXPECT_EQ("the moved file", show("ro/f.txt"));
    EXPECT_EQ("keep", show("ro/keep.txt"));
    EXPECT_TRUE(someFileHolds("the file in the folder's place"));
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ("the file in the folder's place", server().readFile("/alice/X"));
    EXPECT_EQ("the moved file", server().readFile("/alice/ro/f.txt"));
}

} // namespace
