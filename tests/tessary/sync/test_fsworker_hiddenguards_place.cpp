// The blocks of placing downloads as they arrive, each reached where it
// alone keeps a fetched file from its place before the apply step: a file
// at the place of an item the delta deletes, and one below a folder the
// delta deletes, wait for the apply step, which removes the old item first
// and then places the new file; a file that cannot be placed as it arrives
// leaves no staged copy behind. An old place that waited for a held new
// place is not removed once another item of the delta took it. The real
// worker against the test server, with a real "syncclient.db" and real
// folders.
#include "LocalPassTestSupport.h"

#include "FSHeldRecords.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

class HiddenPlaceGuards : public sendtest::LocalPassFixture {
protected:
    void TearDown() override {
        testfe::setPostHook({});
        sendtest::LocalPassFixture::TearDown();
    }
    // A server file's time set to one fixed time, as a copy keeps it.
    void serverTime(const std::string& path) {
        Poco::File(server().storePath(path)).setLastModified(passtest::SERVER_TIME);
        model().reconcile(USER);
    }
    std::string staged(const std::string& relative) const { return m_dataDir->path() + "/.cache/My Files/" + relative; }
};

// The server replaces an item by a new one of the same name (another id),
// while the old item's local copy is gone here already (the user removed
// it before the scan saw it): no file of that place is found to refuse the
// new one, and only the delta's delete keeps it from being placed early,
// where the delete step would take it for the old item and remove it.
TEST_F(HiddenPlaceGuards, ANewFileWhereTheDeltaDeletesWaitsForTheApplyStep) {
    struct Case {
        const char* what;
        std::string before;   // synced first, below /alice
        std::string removed;  // removed on the server, below /alice
        std::string goneHere; // removed here before the pass, below "My Files" ("": nothing)
        std::string added;    // the new file written on the server, below /alice
    };
    const std::vector<Case> cases = {
        {"a file deleted at the new file's place", "p1.txt", "p1.txt", "p1.txt", "p1.txt"},
        {"a folder deleted above the new file", "F2/old.txt", "F2", "", "F2/new.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        {
            std::unique_ptr<passtest::PassWorker> worker = makeWorker();
            model().write("/alice/" + c.before, "old content");
            ASSERT_TRUE(worker->doSyncFromServer());
            ASSERT_EQ("old content", contentOf(local(c.before)));
            if (!c.goneHere.empty()) {
                ASSERT_EQ(0, ::unlink(local(c.goneHere).c_str()));
            }
            model().remove("/alice/" + c.removed);
            model().write("/alice/" + c.added, "the new file");

            // Whether the new file is in its place as the download step ends.
            const std::string place = local(c.added);
            std::atomic<int> placedEarly{-1};
            testfe::setPostHook([place, &placedEarly](const testfe::PostedEvent& e) {
                if (e.type == STOP_RT && e.text == "Getting Changes from the server" && placedEarly.load() < 0)
                    placedEarly = Poco::File(place).exists() ? 1 : 0;
            });
            ASSERT_TRUE(worker->doSyncFromServer());
            testfe::setPostHook({});

            EXPECT_EQ(0, placedEarly.load());
            ASSERT_TRUE(exists(place));
            EXPECT_EQ("the new file", contentOf(place));
            if (c.before != c.added) {
                EXPECT_FALSE(exists(local(c.before)));
            }
            const FSSyncRecordPtr stored = m_db->getFSSyncRecord("/alice/" + c.added);
            ASSERT_TRUE(stored);
            EXPECT_FALSE(stored->isDeleted());
            EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
        }
        TearDown();
    }
}

// A fetched file whose place a link the scan does not follow took after
// the download started: it is not placed, and its staged copy goes at once
// rather than at the end of the apply step (the staging folder holds no
// more than the running downloads).
TEST_F(HiddenPlaceGuards, AFileNotPlacedAsItArrivesLeavesNoStagedCopy) {
    std::unique_ptr<passtest::PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    model().write("/alice/ln.txt", "server");
    const std::string link = local("ln.txt");
    const std::string target = local("nowhere");
    const testsrv::Handler download = server().handlerFor("/core/downloadfile");
    std::atomic<int> made{0};
    server().route("/core/downloadfile", [&, download](testsrv::TestServer& s, const testsrv::Request& request,
                                                        testsrv::Response& response) {
        download(s, request, response);
        if (made++ == 0)
            ::symlink(target.c_str(), link.c_str());
    });
    const std::string copy = staged("ln.txt");
    std::atomic<int> stagedAtEnd{-1};
    testfe::setPostHook([copy, &stagedAtEnd](const testfe::PostedEvent& e) {
        if (e.type == STOP_RT && e.text == "Getting Changes from the server" && stagedAtEnd.load() < 0)
            stagedAtEnd = Poco::File(copy).exists() ? 1 : 0;
    });
    worker->doSyncFromServer();
    testfe::setPostHook({});
    server().route("/core/downloadfile", download);

    ASSERT_EQ(1, made.load());
    EXPECT_EQ(0, stagedAtEnd.load());
    EXPECT_EQ(target, [&link] {
        char text[4096];
        const ssize_t n = ::readlink(link.c_str(), text, sizeof text - 1);
        return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
    }());
    EXPECT_FALSE(exists(target));
}

// The server moves a file into a folder that refuses writes here: its old
// place waits with the held new place. Meanwhile a copy of the file with its
// time is put back at the old place on the server (another item, of the
// very content and time the old place's record knows), and the folder takes
// writes again: the moved file arrives at its new place, and the old place,
// which the copy took in the same delta, is not removed with the move.
TEST_F(HiddenPlaceGuards, AnOldPlaceTakenByAnotherItemOfTheDeltaStays) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/x.txt", "moved file");
    model().write("/alice/ro/keep.txt", "keep");
    serverTime("/alice/x.txt");
    cycle(*worker);
    ASSERT_EQ("moved file", contentOf(local("x.txt")));
    ASSERT_EQ(0, ::chmod(local("ro").c_str(), 0555));
    model().rename("/alice/x.txt", "/alice/ro/x.txt");
    afterPause();
    cycle(*worker);
    ASSERT_EQ("moved file", contentOf(local("x.txt"))) << "the old place does not wait";
    ASSERT_FALSE(exists(local("ro/x.txt")));
    ASSERT_EQ(1u, m_db->getConfigValues(FSHeldRecords::DEPENDS_SECTION).size());

    model().write("/alice/x.txt", "moved file");
    serverTime("/alice/x.txt");
    ASSERT_EQ(0, ::chmod(local("ro").c_str(), 0755));
    afterPause();
    server().clearJournal();
    cycle(*worker);

    EXPECT_EQ("moved file", exists(local("ro/x.txt")) ? contentOf(local("ro/x.txt")) : "(missing)");
    EXPECT_EQ("moved file", exists(local("x.txt")) ? contentOf(local("x.txt")) : "(missing)");
    EXPECT_EQ(0u, m_db->getConfigValues(FSHeldRecords::DEPENDS_SECTION).size());
    EXPECT_EQ(0u, heldCount());
    EXPECT_EQ(0u, deletes());
    // In step: a further cycle moves nothing, and the server keeps both.
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ("moved file", server().readFile("/alice/x.txt"));
    EXPECT_EQ("moved file", server().readFile("/alice/ro/x.txt"));
    EXPECT_EQ("moved file", exists(local("x.txt")) ? contentOf(local("x.txt")) : "(missing)");
}

} // namespace
