// Guards of the worker around a sync folder taken up as a copy, each in a
// situation where it alone decides: the changes dropped are those of the
// copy's own folder, not of a folder whose name begins with its name; a
// copy that comes in after the pass began is found by the look right before
// the send, so that a file the copy lacks is not deleted on the server; and
// the records held back and the old places waiting with them in the
// replaced folder are never tried in the copy. The real worker against the test server, with a real
// "syncclient.db" and real folders.
#include "LocalPassTestSupport.h"

#include "FSHeldRecords.h"
#include "RoutesDownloadFaults.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <stdio.h>

using namespace Orvane::Sync;

namespace {

class GuardWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    using FSWorker::guardFolders;
};

class GuardSlips : public sendtest::LocalPassFixture {
protected:
    // A signed-in worker whose first pass has run.
    std::unique_ptr<GuardWorker> makeGuardWorker() {
        return makeSender<GuardWorker>();
    }

    testsrv::DownloadFaults& faults() { return *testsrv::downloadFaults(server()); }
    std::size_t waitingDeletes() { return m_db->getConfigValues(FSHeldRecords::DEPENDS_SECTION).size(); }

    std::string root(const std::string& relative) const { return m_syncDir->path() + "/" + relative; }

    // A copy of the folder as "cp -a" makes it (times, modes and markers
    // kept), made at copy.
    static void copyTree(const std::string& from, const std::string& copy) {
        ASSERT_EQ(0, std::system(("cp -a '" + from + "' '" + copy + "'").c_str())) << from;
    }
    // The folder at place moved to place + ".orig", the copy put at its place.
    static void exchange(const std::string& place, const std::string& copy) {
        ASSERT_EQ(0, ::rename(place.c_str(), (place + ".orig").c_str())) << std::strerror(errno);
        ASSERT_EQ(0, ::rename(copy.c_str(), place.c_str())) << std::strerror(errno);
    }

    static std::vector<std::string> sendPaths(GuardWorker& worker) {
        std::vector<std::string> paths;
        for (const auto& base : worker.sendList()) {
            const auto* record = dynamic_cast<const FSSyncRecord*>(base.get());
            paths.push_back(record ? record->getLocalFullPath() : "?");
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

// Two shared folders, "Docs" and "Docs2"; "Docs" is exchanged for a copy
// of itself after the scan found a new file in each: the copy's change goes,
// the new file of "Docs2" is still sent.
TEST_F(GuardSlips, ACopysChangesAreDroppedInItsOwnFolderOnly) {
    for (const char* folder : {"/SHARED/bob/Docs", "/SHARED/bob/Docs2"}) {
        model().addSyncFolder(USER, {folder, false, "", false});
        Poco::File(server().storePath(folder)).createDirectories();
    }
    model().write("/SHARED/bob/Docs/a.txt", "a");
    model().write("/SHARED/bob/Docs2/b.txt", "b");
    std::unique_ptr<GuardWorker> worker = makeGuardWorker();
    ASSERT_TRUE(exists(root("Shared with Me/bob/Docs/a.txt")));
    ASSERT_TRUE(exists(root("Shared with Me/bob/Docs2/b.txt")));
    ASSERT_TRUE(exists(root(std::string("Shared with Me/bob/Docs/") + FOLDER_MARKER_NAME)));

    writeText(root("Shared with Me/bob/Docs/mine.txt"), "made in Docs");
    writeText(root("Shared with Me/bob/Docs2/new.txt"), "made in Docs2");
    scanNow(*worker);
    ASSERT_EQ((std::vector<std::string>{"Shared with Me/bob/Docs/mine.txt", "Shared with Me/bob/Docs2/new.txt"}), sendPaths(*worker));

    copyTree(root("Shared with Me/bob/Docs"), root("Shared with Me/bob/Docs.copy"));
    exchange(root("Shared with Me/bob/Docs"), root("Shared with Me/bob/Docs.copy"));
    worker->guardFolders();
    EXPECT_EQ(std::vector<std::string>{"Shared with Me/bob/Docs2/new.txt"}, sendPaths(*worker));
}

// "My Files" holds a.txt and b.txt; the user removes b.txt and the scan
// finds that; then, once the pass has begun (as the server is asked for the
// folder list), "My Files" is exchanged for a copy that lacks b.txt. The
// look right before the send takes the copy up: b.txt stays on the server.
TEST_F(GuardSlips, ACopyFoundRightBeforeTheSendSendsNothingFoundAgainstTheOldRecords) {
    model().write("/alice/a.txt", "a");
    model().write("/alice/b.txt", "b");
    std::unique_ptr<GuardWorker> worker = makeGuardWorker();
    ASSERT_TRUE(exists(local("b.txt")));
    ASSERT_TRUE(exists(local(FOLDER_MARKER_NAME)));

    Poco::File(local("b.txt")).remove();
    scanNow(*worker);
    ASSERT_EQ(std::vector<std::string>{"My Files/b.txt"}, sendPaths(*worker));
    const std::string myFiles = root("My Files");
    copyTree(myFiles, myFiles + ".copy");

    const testsrv::Handler list = server().handlerFor("/app/sync/getsyncfolderlist");
    ASSERT_TRUE(list);
    auto exchanged = std::make_shared<std::atomic<bool>>(false);
    server().route("/app/sync/getsyncfolderlist",
                   [list, exchanged, myFiles](testsrv::TestServer& s, const testsrv::Request& request,
                                              testsrv::Response& response) {
                       if (!exchanged->exchange(true)) {
                           ::rename(myFiles.c_str(), (myFiles + ".orig").c_str());
                           ::rename((myFiles + ".copy").c_str(), myFiles.c_str());
                       }
                       list(s, request, response);
                   });
    server().clearJournal();
    worker->runSyncCycle();
    ASSERT_TRUE(exchanged->load());
    ASSERT_FALSE(exists(myFiles + ".copy")) << "the copy was not put in place";
    EXPECT_EQ(0u, deletes());
    EXPECT_TRUE(server().exists("/alice/b.txt"));
}

// The server renamed a1.txt to b1.txt, whose newer version cannot be
// fetched: b1.txt is held back and a1.txt waits with it. "My Files" is then
// exchanged for a copy of itself: neither is tried in the copy, whose
// a1.txt stays once b1.txt can be fetched.
TEST_F(GuardSlips, WhatWaitedInTheReplacedFolderIsNotTriedInTheCopy) {
    model().write("/alice/a1.txt", "first");
    std::unique_ptr<GuardWorker> worker = makeGuardWorker();
    ASSERT_EQ("first", contentOf(local("a1.txt")));
    ASSERT_TRUE(exists(local(FOLDER_MARKER_NAME)));
    model().write("/alice/a1.txt", "second, newer");
    faults().set("/alice/a1.txt", 500);
    faults().set("/alice/b1.txt", 500);
    cycle(*worker);
    model().rename("/alice/a1.txt", "/alice/b1.txt");
    afterPause();
    cycle(*worker);
    ASSERT_LE(1u, heldCount());
    ASSERT_LE(1u, waitingDeletes());
    ASSERT_EQ("first", contentOf(local("a1.txt")));

    const std::string myFiles = root("My Files");
    copyTree(myFiles, myFiles + ".copy");
    exchange(myFiles, myFiles + ".copy");
    worker->guardFolders();
    EXPECT_EQ(0u, heldCount());
    EXPECT_EQ(0u, waitingDeletes());

    faults().clear();
    afterPause();
    for (int i = 0; i < 3; ++i)
        cycle(*worker);
    EXPECT_EQ("first", exists(local("a1.txt")) ? contentOf(local("a1.txt")) : "(gone)");
    EXPECT_EQ("second, newer", exists(local("b1.txt")) ? contentOf(local("b1.txt")) : "(missing)");
    EXPECT_EQ(0u, deletes());
}

} // namespace
