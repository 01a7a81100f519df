// A folder the server deleted, as the real sync worker cycles meet it
// against the test server: what the scan uploads and was never synced stays
// and goes up (whatever its name holds), what the scan never uploads stays
// here only, what the engine or the system makes again goes with the folder.
#include "LocalPassTestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane::Sync;

namespace {

class ServerFolderDelete : public sendtest::LocalPassFixture {
protected:
    // "proj" with one synced file, then deleted on the server after the
    // given local files were written into it; the delete is applied.
    std::unique_ptr<sendtest::SendWorker> deletedWith(const std::vector<std::pair<std::string, std::string>>& files) {
        std::unique_ptr<sendtest::SendWorker> worker = makeSender();
        syncServerFiles(*worker, {"proj/keep.txt"});
        for (const auto& file : files)
            writeText(local("proj/" + file.first), file.second);
        model().remove("/alice/proj");
        EXPECT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        EXPECT_FALSE(exists(local("proj/keep.txt")));
        return worker;
    }
};

// Names that merely hold a junk text, or begin with "~": never synced, so
// the user's only copy; the scan uploads the first, never the second.
TEST_F(ServerFolderDelete, NeverSyncedFilesWithJunkLikeNamesSurviveAndWhatTheScanUploadsGoesUp) {
    std::unique_ptr<sendtest::SendWorker> worker =
        deletedWith({{"fresh.tmpl", "fresh template"}, {"~draft.txt", "my draft"}});
    EXPECT_EQ("fresh template", contentOf(local("proj/fresh.tmpl")));
    EXPECT_EQ("my draft", contentOf(local("proj/~draft.txt")));
    const std::vector<std::string> kept = keptEntries();
    ASSERT_EQ(1u, kept.size());
    EXPECT_NE(std::string::npos, kept[0].find("fresh.tmpl (never synced)")) << kept[0];
    EXPECT_NE(std::string::npos, kept[0].find("~draft.txt (never uploaded)")) << kept[0];

    // Like any never-synced file the template goes up, and its folder with it.
    cycle(*worker);
    ASSERT_TRUE(server().exists("/alice/proj/fresh.tmpl"));
    EXPECT_EQ("fresh template", server().readFile("/alice/proj/fresh.tmpl"));
    EXPECT_FALSE(server().exists("/alice/proj/~draft.txt"));
    EXPECT_EQ("my draft", contentOf(local("proj/~draft.txt")));
}

// What the engine or the system makes again (its partial downloads, the
// thumbnail and folder-view caches by their whole names) goes with the
// folder; nothing stays, nothing is reported kept.
TEST_F(ServerFolderDelete, WhatTheSystemMakesAgainGoesWithTheFolder) {
    deletedWith({{"report.docx.tmp.part", "part"},
                 {"Thumbs.db", "thumbs"},
                 {"sub/desktop.ini", "ini"},
                 {"sub/Desktop.ini", "ini"},
                 {".DS_Store", "ds"},
                 {"sub/deep/sync.ico", "ico"}});
    EXPECT_FALSE(exists(local("proj")));
    EXPECT_TRUE(keptEntries().empty());
}

// A folder kept only for what the scan never uploads (hidden names, a "~"
// file) stays here with those items and is not made again on the server,
// nor is a sub-folder kept for the same reason, over three cycles; the
// activity entry says so.
TEST_F(ServerFolderDelete, AFolderKeptOnlyForHiddenItemsIsNotMadeAgainOnTheServer) {
    std::unique_ptr<sendtest::SendWorker> worker =
        deletedWith({{".env", "secret"}, {"sub/.notes", "notes"}, {"~lock", "lock"}});
    EXPECT_EQ("secret", contentOf(local("proj/.env")));
    EXPECT_EQ("notes", contentOf(local("proj/sub/.notes")));
    EXPECT_EQ("lock", contentOf(local("proj/~lock")));
    const std::vector<std::string> kept = keptEntries();
    ASSERT_EQ(1u, kept.size());
    EXPECT_NE(std::string::npos, kept[0].find("here only")) << kept[0];
    EXPECT_NE(std::string::npos, kept[0].find("it is not made again on the server")) << kept[0];

    for (int pass = 1; pass <= 3; ++pass) {
        cycle(*worker);
        EXPECT_FALSE(server().exists("/alice/proj")) << "cycle " << pass;
        EXPECT_FALSE(server().exists("/alice/proj/sub")) << "cycle " << pass;
    }
    EXPECT_EQ("secret", contentOf(local("proj/.env")));
    EXPECT_EQ("notes", contentOf(local("proj/sub/.notes")));
    EXPECT_EQ("lock", contentOf(local("proj/~lock")));
    EXPECT_EQ(1u, keptEntries().size());

    // A file the scan uploads, written into the kept folder later, goes up
    // with the folder as before.
    writeText(local("proj/sub/new.txt"), "new");
    cycle(*worker);
    ASSERT_TRUE(server().exists("/alice/proj/sub/new.txt"));
    EXPECT_EQ("new", server().readFile("/alice/proj/sub/new.txt"));
    EXPECT_FALSE(server().exists("/alice/proj/.env"));
    EXPECT_FALSE(server().exists("/alice/proj/sub/.notes"));
}

// A folder the user makes again, empty, where the server deleted one is the
// user's new folder: it goes up as before.
TEST_F(ServerFolderDelete, AnEmptyFolderMadeAgainGoesUp) {
    std::unique_ptr<sendtest::SendWorker> worker = deletedWith({});
    EXPECT_FALSE(exists(local("proj")));
    Poco::File(local("proj")).createDirectories();
    cycle(*worker);
    EXPECT_TRUE(server().exists("/alice/proj"));
}

} // namespace
