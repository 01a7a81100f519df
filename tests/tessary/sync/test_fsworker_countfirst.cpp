// The count of a marked sync folder rises before the worker changes the
// folder or sends one of its changes; where it cannot rise, nothing of that
// folder is changed or sent. The real worker against the test server, with
// a real "syncclient.db" and real folders:
// - a folder whose marker cannot be written (folders stand at both of its
//   temporary names): none of its changes reaches the server, while another
//   sync folder's do; once the marker can be written they are all sent;
// - a read-only file the user edited or deleted is fetched again from the
//   server: the count has risen when the fetch begins, before anything of
//   it is written into the folder.
#include "LocalPassTestSupport.h"
#include "common/EventLimit.h"

#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "RoutesDownloadHold.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace Orvane::Sync;

// Named for this file: the unity build compiles it with its neighbours.
namespace countfirst {

namespace {

// Waits for done, bounded by the event limit; answers done().
bool waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + EVENT_LIMIT;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

FolderMarker markerOf(const std::string& folder) {
    FolderMarker marker;
    std::string error;
    EXPECT_EQ(MarkerRead::Read, readFolderMarker(folder, marker, error)) << folder << ": " << error;
    return marker;
}

} // namespace

class CountFirst : public sendtest::LocalPassFixture {
protected:
    void TearDown() override {
        testsrv::downloadHolds(server())->releaseAll();
        sendtest::LocalPassFixture::TearDown();
    }

    std::string myFiles() const { return m_syncDir->path() + "/My Files"; }
    std::string at(const std::string& relative) const { return m_syncDir->path() + "/" + relative; }

    // The server's text of a file, or "(none)" when it has none there.
    std::string serverText(const std::string& serverPath) {
        return server().exists(serverPath) ? server().readFile(serverPath) : std::string("(none)");
    }

    std::uint64_t storedCount(const std::string& key) {
        FolderIdentity identity;
        EXPECT_TRUE(decodeFolderIdentity(m_db->getConfigValue(FOLDER_IDENTITY_SECTION, key, ""), identity)) << key;
        return identity.count;
    }

    // Folders at both temporary names of the folder's marker: it can be
    // read, but not written (as root too).
    static void blockMarkerWrites(const std::string& folder) {
        Poco::File(folder + "/" + FOLDER_MARKER_NAME + ".new").createDirectories();
        Poco::File(folder + "/" + FOLDER_MARKER_NAME + ".new~").createDirectories();
    }
    static void unblockMarkerWrites(const std::string& folder) {
        Poco::File(folder + "/" + FOLDER_MARKER_NAME + ".new").remove(true);
        Poco::File(folder + "/" + FOLDER_MARKER_NAME + ".new~").remove(true);
    }
};

// "My Files" and a share are synced and marked; the marker of "My Files"
// then cannot be written. The user edits, adds, deletes and renames files
// in "My Files" and adds one to the share: the share's file goes up, but
// nothing of "My Files" reaches the server and nothing of the user's is
// lost; once the marker can be written again, every change is sent.
TEST_F(CountFirst, TheChangesOfAFolderWhoseCountCannotRiseAreNotSentUntilItCan) {
    const std::string share = "/SHARED/bob/proj";
    model().addSyncFolder(USER, {share, false, "", false});
    model().write(share + "/s.txt", "shared");
    for (const char* name : {"edit.txt", "gone.txt", "old.txt", "keep.txt"})
        model().write(std::string("/alice/") + name, std::string("server ") + name);
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    cycle(*worker);
    ASSERT_EQ("server edit.txt", contentOf(local("edit.txt")));
    ASSERT_EQ("shared", contentOf(at("Shared with Me/bob/proj/s.txt")));
    const std::uint64_t before = storedCount("/alice");
    ASSERT_EQ(before, markerOf(myFiles()).count);

    blockMarkerWrites(myFiles());
    writeText(local("edit.txt"), "edited here");
    writeText(local("new.txt"), "made here");
    Poco::File(local("gone.txt")).remove();
    Poco::File(local("old.txt")).renameTo(local("renamed.txt"));
    writeText(at("Shared with Me/bob/proj/mine.txt"), "added to the share");
    const std::size_t deletesBefore = deletes();
    for (int i = 0; i < 2; ++i)
        cycle(*worker);

    EXPECT_EQ("added to the share", serverText(share + "/mine.txt"));
    EXPECT_EQ("server edit.txt", serverText("/alice/edit.txt"));
    EXPECT_EQ("(none)", serverText("/alice/new.txt"));
    EXPECT_EQ("server gone.txt", serverText("/alice/gone.txt"));
    EXPECT_EQ("server old.txt", serverText("/alice/old.txt"));
    EXPECT_EQ("(none)", serverText("/alice/renamed.txt"));
    EXPECT_EQ(deletesBefore, deletes());
    EXPECT_EQ(before, storedCount("/alice"));
    EXPECT_EQ(before, markerOf(myFiles()).count);
    EXPECT_EQ("edited here", contentOf(local("edit.txt")));
    EXPECT_EQ("made here", contentOf(local("new.txt")));
    EXPECT_EQ("server old.txt", contentOf(local("renamed.txt")));

    unblockMarkerWrites(myFiles());
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    EXPECT_EQ("edited here", serverText("/alice/edit.txt"));
    EXPECT_EQ("made here", serverText("/alice/new.txt"));
    EXPECT_EQ("(none)", serverText("/alice/gone.txt"));
    EXPECT_EQ("(none)", serverText("/alice/old.txt"));
    EXPECT_EQ("server old.txt", serverText("/alice/renamed.txt"));
    EXPECT_EQ("server keep.txt", serverText("/alice/keep.txt"));
    EXPECT_LT(before, storedCount("/alice"));
    EXPECT_EQ(storedCount("/alice"), markerOf(myFiles()).count);
}

// A read-only file the user edited (its edit kept aside as a conflict copy)
// or deleted is fetched again from the server. While that fetch is held at
// the server, before anything of it is written into "My Files", the counts
// of "My Files" and of the root have risen, in the marker and in the
// database; after the pass they stand one higher still.
TEST_F(CountFirst, AReadOnlyFileFetchedAgainRaisesTheCountBeforeItIsWritten) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const std::vector<Case> cases = {
        {"ro-edited.txt", [](const std::string& path) { writeText(path, "my local edit"); }},
        {"ro-deleted.txt", [](const std::string& path) { Poco::File(path).remove(); }},
    };
    for (const Case& c : cases)
        model().with([&c](testsrv::SyncKnobs& k) { k.flags[std::string("/alice/") + c.name] = "READONLY"; });
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    testsrv::DownloadHolds& holds = *testsrv::downloadHolds(server());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string remote = std::string("/alice/") + c.name;
        syncServerFiles(*worker, {c.name}, "server version");
        const std::uint64_t before = storedCount("/alice");
        const std::uint64_t rootBefore = storedCount(FOLDER_ID_ROOT);
        ASSERT_EQ(before, markerOf(myFiles()).count);

        c.change(local(c.name));
        holds.hold(remote);
        scanNow(*worker);
        std::thread pass([&worker] { worker->runSyncCycle(); });
        const bool fetching = waitFor([&] { return holds.waiting(remote) == 1; });
        if (fetching) {
            EXPECT_EQ(before + 1, markerOf(myFiles()).count);
            EXPECT_EQ(before + 1, storedCount("/alice"));
            EXPECT_EQ(rootBefore + 1, markerOf(m_syncDir->path()).count);
            EXPECT_EQ(rootBefore + 1, storedCount(FOLDER_ID_ROOT));
        }
        holds.release(remote);
        pass.join();
        ASSERT_TRUE(fetching) << "the read-only file was not fetched again";

        EXPECT_EQ("server version", contentOf(local(c.name)));
        EXPECT_EQ(before + 2, storedCount("/alice"));
        EXPECT_EQ(before + 2, markerOf(myFiles()).count);
        EXPECT_EQ("server version", server().readFile(remote));
    }
}

} // namespace countfirst
