// Files that leave one sync folder for another, looked at where the user
// would lose something: a file moved here out of a share into "My Files"
// (or a folder, either way)
// goes up at its new place and the share's copy is deleted, never a server
// move out of the share (what the requests say, not only where the server
// ends); and an edit made at the old place of a file the server moved
// into another sync folder is kept, also when the pass that applies the
// move's delete runs after a restart (the edit has the synced size, so only
// its bytes tell it from the moved file). The real worker against the test
// server, with a real "syncclient.db" and real folders.
#include "LocalPassTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Orvane::Sync;

namespace {

const std::string SHARE = "/SHARED/bob/p1";
const std::string SHARE_HERE = "Shared with Me/bob/p1";
const std::string DELTA = "/app/sync/getsyncdelta";
const std::string MOVE_REQUEST = "/app/explorer/renameormove";
const std::string DELETE_REQUEST = "/app/explorer/deletefile";

class AcrossFolders : public sendtest::LocalPassFixture {
protected:
    void SetUp() override {
        LocalPassFixture::SetUp();
        // A delete the worker sends reaches the server at once.
        set("skipdeleteapproval", "1");
        model().addSyncFolder(USER, {SHARE, false, "", false});
    }
    void TearDown() override {
        if (m_delta)
            server().route(DELTA, m_delta);
        LocalPassFixture::TearDown();
    }

    std::string at(const std::string& relative) const { return m_syncDir->path() + "/" + relative; }

    // The share's delta fails while failing is set (the pass ends its
    // folder there, as a stop between the folders would).
    void failTheSharesDelta(bool failing) {
        if (!m_delta)
            m_delta = server().handlerFor(DELTA);
        ASSERT_TRUE(m_delta);
        const testsrv::Handler delta = m_delta;
        server().route(DELTA, [delta, failing](testsrv::TestServer& s, const testsrv::Request& request,
                                               testsrv::Response& response) {
            if (failing && request.param("path").rfind("/SHARED/", 0) == 0) {
                response.status = 500;
                return;
            }
            delta(s, request, response);
        });
    }

    testsrv::Handler m_delta;
};

// The user moves a synced file out of the share into "My Files": it goes up
// at its new place and the share's copy is deleted; no server move takes it
// out of the share.
TEST_F(AcrossFolders, AFileMovedHereOutOfAShareGoesUpAndIsNeverMovedOutOfTheShare) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write(SHARE + "/h.txt", "moved out of the share");
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    ASSERT_EQ("moved out of the share", contentOf(at(SHARE_HERE + "/h.txt")));
    server().clearJournal();

    ASSERT_EQ(0, std::rename(at(SHARE_HERE + "/h.txt").c_str(), local("h.txt").c_str()));
    for (int i = 0; i < 3; ++i)
        cycle(*worker);

    EXPECT_EQ(0u, server().requestCount(MOVE_REQUEST)) << "sent as a server move out of the share";
    EXPECT_EQ(1u, uploads());
    EXPECT_EQ(1u, deletes());
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ("moved out of the share", server().readFile("/alice/h.txt"));
    EXPECT_FALSE(server().exists(SHARE + "/h.txt"));
    EXPECT_EQ("moved out of the share", contentOf(local("h.txt")));
    EXPECT_FALSE(exists(at(SHARE_HERE + "/h.txt")));
}

// The user moves a synced folder (a file in it and one in a folder below)
// between the share and "My Files", both ways: its files go up at the new
// place and the old place's go, never one server move of the folder (that
// would take the share's files into the user's own space, or the user's
// into the share); the old place goes only once the new one holds them.
TEST_F(AcrossFolders, AFolderMovedHereBetweenSyncFoldersGoesUpAndIsNeverMovedOnTheServer) {
    const struct {
        const char* name;
        std::string from;
        std::string fromHere;
        std::string to;
        std::string toHere;
    } cases[] = {
        {"out of the share into My Files", SHARE, SHARE_HERE, "/alice", "My Files"},
        {"out of My Files into the share", "/alice", "My Files", SHARE, SHARE_HERE},
    };
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "F" + std::to_string(&c - cases);
        model().write(c.from + "/" + folder + "/a.txt", std::string("a: ") + c.name);
        model().write(c.from + "/" + folder + "/in/b.txt", std::string("b: ") + c.name);
        for (int i = 0; i < 2; ++i)
            cycle(*worker);
        ASSERT_EQ(std::string("b: ") + c.name, contentOf(at(c.fromHere + "/" + folder + "/in/b.txt")));
        server().clearJournal();

        ASSERT_EQ(0, std::rename(at(c.fromHere + "/" + folder).c_str(), at(c.toHere + "/" + folder).c_str()));
        for (int i = 0; i < 3; ++i)
            cycle(*worker);

        EXPECT_EQ(0u, server().requestCount(MOVE_REQUEST)) << "sent as a server move between sync folders";
        EXPECT_EQ(0u, server().requestCount("/app/explorer/renamefile"));
        EXPECT_EQ(2u, uploads());
        EXPECT_EQ(0u, downloads());
        EXPECT_EQ(std::string("a: ") + c.name, server().readFile(c.to + "/" + folder + "/a.txt"));
        EXPECT_EQ(std::string("b: ") + c.name, server().readFile(c.to + "/" + folder + "/in/b.txt"));
        EXPECT_FALSE(server().exists(c.from + "/" + folder));
        EXPECT_EQ(std::string("a: ") + c.name, contentOf(at(c.toHere + "/" + folder + "/a.txt")));
        EXPECT_EQ(std::string("b: ") + c.name, contentOf(at(c.toHere + "/" + folder + "/in/b.txt")));
        EXPECT_FALSE(exists(at(c.fromHere + "/" + folder)));
        // Each delete of the old place came after the upload of its file.
        std::size_t lastUpload = 0;
        std::size_t firstDelete = 0;
        const std::vector<testsrv::JournalEntry> journal = server().journal();
        for (std::size_t i = 0; i < journal.size(); ++i) {
            if (journal[i].path == "/upload")
                lastUpload = i + 1;
            else if (journal[i].path == DELETE_REQUEST && firstDelete == 0)
                firstDelete = i + 1;
        }
        EXPECT_GT(firstDelete, lastUpload) << "the old place was deleted before the new one held the files";
    }
}

// The server moves a synced file from the share into "My Files" while the
// user edits it at its old place to other bytes of the same size. The pass
// fetches the moved file into "My Files" and stops before the share's
// folder; after a restart the share's delta deletes the old place: the edit
// stays there (and goes up), for it exists nowhere else.
TEST_F(AcrossFolders, ASameSizeEditAtTheOldPlaceOfAFileMovedAwayIsKeptAcrossARestart) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write(SHARE + "/s.txt", "as synced");
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    const std::string old = at(SHARE_HERE + "/s.txt");
    ASSERT_EQ("as synced", contentOf(old));

    model().rename(SHARE + "/s.txt", "/alice/s.txt");
    const std::string edit = "edited!!!";
    ASSERT_EQ(std::string("as synced").size(), edit.size());
    writeText(old, edit);
    failTheSharesDelta(true);
    worker->doSyncFromServer();
    ASSERT_EQ("as synced", exists(local("s.txt")) ? contentOf(local("s.txt")) : "(not fetched)");
    ASSERT_EQ(edit, contentOf(old));
    worker.reset();

    failTheSharesDelta(false);
    worker = makeSender();
    for (int i = 0; i < 3; ++i)
        cycle(*worker);
    EXPECT_EQ(edit, exists(old) ? contentOf(old) : "(deleted)");
    EXPECT_EQ(edit, server().exists(SHARE + "/s.txt") ? server().readFile(SHARE + "/s.txt") : "(not on the server)");
    EXPECT_EQ("as synced", contentOf(local("s.txt")));
    EXPECT_EQ("as synced", server().readFile("/alice/s.txt"));
}

} // namespace
