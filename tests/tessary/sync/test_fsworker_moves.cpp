// A folder renamed here or on the server costs no transfer: the server
// keeps each item's id through a rename, and an item of the server's delta
// whose id is a stored record's at another place, with that record's
// version, is the same file moved. The real worker against the test server,
// counting requests.
#include "LocalPassTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace Orvane::Sync;

namespace {

// A worker whose pass a test can end as a kill would, right where it is.
class StoppableWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    void stopHere() { m_stop = true; }
};

class Moves : public sendtest::LocalPassFixture {
protected:
    static constexpr int FILES = 200;

    std::string nameOf(int i) const { return "sub" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt"; }
    std::string contentOfFile(int i) const { return "content of file " + std::to_string(i); }

    // A folder of FILES files in four sub-folders, in step on both sides.
    std::unique_ptr<sendtest::SendWorker> syncedTree(const std::string& folder) {
        std::unique_ptr<sendtest::SendWorker> worker = makeSender();
        for (int i = 0; i < FILES; ++i)
            model().write("/alice/" + folder + "/" + nameOf(i), contentOfFile(i));
        cycle(*worker);
        for (int i = 0; i < FILES; ++i)
            EXPECT_EQ(contentOfFile(i), contentOf(local(folder + "/" + nameOf(i)))) << i;
        server().clearJournal();
        return worker;
    }
    // Every file at its place under folder, on both sides, and nothing left
    // under gone on either.
    void expectTreeAt(const std::string& folder, const std::string& gone) {
        for (int i = 0; i < FILES; ++i) {
            EXPECT_EQ(contentOfFile(i), contentOf(local(folder + "/" + nameOf(i)))) << i;
            EXPECT_EQ(contentOfFile(i), server().readFile("/alice/" + folder + "/" + nameOf(i))) << i;
        }
        EXPECT_FALSE(exists(local(gone)));
        EXPECT_FALSE(Poco::File(server().storePath("/alice/" + gone)).exists());
    }
};

TEST_F(Moves, AFolderRenamedOnTheServerIsMovedHereWithoutADownload) {
    std::unique_ptr<sendtest::SendWorker> worker = syncedTree("top");
    model().rename("/alice/top", "/alice/top2");
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
    expectTreeAt("top2", "top");
}

// The process ends right after the download step moved the files, before
// their records were stored: the next start finds each file at its new
// place as the stored one, and fetches nothing.
TEST_F(Moves, AKillAfterTheServerRenameWasMovedHereFetchesNothingAtTheRestart) {
    std::unique_ptr<sendtest::SendWorker> worker = syncedTree("top");
    worker.reset();
    model().write("/alice/other.txt", "another change of the pass");
    model().rename("/alice/top", "/alice/top2");
    auto stopping = std::make_unique<StoppableWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
    stopping->readSettings(settings, "Network", "", "");
    ASSERT_TRUE(stopping->signIn());
    stopping->beginRun();
    StoppableWorker* raw = stopping.get();
    testfe::setPostHook([raw](const testfe::PostedEvent& e) {
        if (e.type == STOP_RT && e.text == "Getting Changes from the server")
            raw->stopHere();
    });
    stopping->doSyncFromServer();
    testfe::setPostHook({});
    stopping.reset();
    ASSERT_TRUE(exists(local("top2/" + nameOf(0)))) << "the download step moved nothing";

    worker = makeSender();
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    EXPECT_EQ(1u, downloads()) << "only the other file";
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
    expectTreeAt("top2", "top");
    EXPECT_EQ("another change of the pass", contentOf(local("other.txt")));
}

TEST_F(Moves, AFolderRenamedHereIsRenamedOnTheServerWithoutATransfer) {
    std::unique_ptr<sendtest::SendWorker> worker = syncedTree("top");
    ASSERT_EQ(0, std::rename(local("top").c_str(), local("top2").c_str()));
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
    expectTreeAt("top2", "top");
}

// A folder renamed here keeps what its files' records know of their bytes:
// touched afterwards they are no edit, and moved afterwards into a new
// folder they go as moves (no upload, and no delete hold for the files
// whose old places vanished).
TEST_F(Moves, FilesOfAFolderRenamedHereAreKnownByTheirBytesAfterwards) {
    std::unique_ptr<sendtest::SendWorker> worker = syncedTree("top");
    ASSERT_EQ(0, std::rename(local("top").c_str(), local("top2").c_str()));
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    ASSERT_EQ(0u, uploads());
    server().clearJournal();

    for (int i = 1; i < FILES; i += 2)
        setTime(local("top2/" + nameOf(i)), std::time(nullptr) + 100);
    ASSERT_EQ(0, ::mkdir(local("top2/new").c_str(), 0755));
    for (int i = 0; i < FILES; i += 2)
        ASSERT_EQ(0, std::rename(local("top2/" + nameOf(i)).c_str(),
                                 local("top2/new/m" + std::to_string(i) + ".txt").c_str()));
    testfe::clearPostedEvents();
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(FILES / 2, server().requestCount("/app/explorer/renameormove"));
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        EXPECT_EQ(std::string::npos, e.text.find("approval")) << e.text;
    for (int i = 0; i < FILES; i += 2)
        EXPECT_EQ(contentOfFile(i), server().readFile("/alice/top2/new/m" + std::to_string(i) + ".txt")) << i;
}

// Half the files of a synced folder moved here into a new folder, and one
// renamed in place: each is sent as a move (the new folder made once),
// nothing is uploaded, downloaded or deleted, and no delete hold stops them
// (half the files would be far above the hold's share). A file moved and
// edited goes up with its new content.
TEST_F(Moves, FilesMovedHereIntoANewFolderAreSentAsMoves) {
    std::unique_ptr<sendtest::SendWorker> worker = syncedTree("top");
    ASSERT_EQ(0, ::mkdir(local("top/new").c_str(), 0755));
    std::vector<std::string> movedNames;
    for (int i = 0; i < FILES; i += 2) {
        const std::string to = "new/m" + std::to_string(i) + ".txt";
        ASSERT_EQ(0, std::rename(local("top/" + nameOf(i)).c_str(), local("top/" + to).c_str()));
        movedNames.push_back(to);
    }
    ASSERT_EQ(0, std::rename(local("top/" + nameOf(1)).c_str(), local("top/renamed1.txt").c_str()));
    ASSERT_EQ(0, std::rename(local("top/" + nameOf(3)).c_str(), local("top/new/edited3.txt").c_str()));
    writeText(local("top/new/edited3.txt"), "edited with the move");
    testfe::clearPostedEvents();
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ(1u, uploads()) << "the edited file alone";
    EXPECT_LE(deletes(), 1u) << "the edited file's old place at most";
    EXPECT_EQ(FILES / 2 + 1, server().requestCount("/app/explorer/renameormove"));
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        EXPECT_EQ(std::string::npos, e.text.find("approval")) << e.text;
    for (int i = 0; i < FILES; i += 2) {
        const std::string to = "top/new/m" + std::to_string(i) + ".txt";
        EXPECT_EQ(contentOfFile(i), server().readFile("/alice/" + to)) << to;
        EXPECT_EQ(contentOfFile(i), contentOf(local(to))) << to;
        EXPECT_FALSE(server().exists("/alice/top/" + nameOf(i))) << i;
    }
    EXPECT_EQ(contentOfFile(1), server().readFile("/alice/top/renamed1.txt"));
    EXPECT_FALSE(server().exists("/alice/top/" + nameOf(1)));
    EXPECT_EQ("edited with the move", server().readFile("/alice/top/new/edited3.txt"));
    EXPECT_EQ("edited with the move", contentOf(local("top/new/edited3.txt")));
    EXPECT_FALSE(server().exists("/alice/top/" + nameOf(3)));
    for (int i = 5; i < FILES; i += 2)
        EXPECT_EQ(contentOfFile(i), server().readFile("/alice/top/" + nameOf(i))) << i;

    // A restart finds everything in step.
    worker.reset();
    server().clearJournal();
    worker = makeSender();
    cycle(*worker);
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
}

// A folder renamed on the server while one of its files changed: the
// changed file is never taken for the moved one and is fetched (the one
// download), the others are moved, and no version is lost:
// - edited here (same size) before the pass: the user's bytes stay here
//   beside the server's version (a conflict, left to the user);
// - edited on the server (same size, a new time) with the rename: the
//   server's version comes down;
// - another file put here at the new place: never replaced, both kept.
TEST_F(Moves, AChangedFileOfARenamedFolderIsNeverTakenForTheMovedOne) {
    enum class Change { EditedHere, EditedOnTheServer, AnotherFileAtTheNewPlace };
    const struct {
        const char* name;
        Change change;
    } cases[] = {
        {"edited here", Change::EditedHere},
        {"edited on the server", Change::EditedOnTheServer},
        {"another file at the new place", Change::AnotherFileAtTheNewPlace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string top = std::string("t") + std::to_string(&c - cases);
        std::unique_ptr<sendtest::SendWorker> worker = syncedTree(top);
        const std::string changed = nameOf(0);
        const std::string original = contentOfFile(0);
        std::string other(original.size(), 'X');
        switch (c.change) {
        case Change::EditedHere:
            writeText(local(top + "/" + changed), other);
            break;
        case Change::EditedOnTheServer:
            server().writeFile("/alice/" + top + "/" + changed, other);
            break;
        case Change::AnotherFileAtTheNewPlace:
            writeText(local(top + "2/" + changed), other);
            break;
        }
        model().rename("/alice/" + top, "/alice/" + top + "2");
        // The server pass alone first: what it does with the change is not
        // mended by a local pass before it.
        ASSERT_TRUE(worker->doSyncFromServer());
        for (int i = 0; i < 3; ++i)
            cycle(*worker);
        EXPECT_EQ(1u, downloads());
        EXPECT_EQ(0u, deletes());
        // Both versions are here (the server's alone when it was the
        // server's edit), and the server holds one of them at the new place.
        std::vector<std::string> contents;
        for (const std::string& name : namesIn(top + "2/sub0"))
            contents.push_back(contentOf(local(top + "2/sub0/" + name)));
        if (exists(local(top + "/sub0"))) {
            for (const std::string& name : namesIn(top + "/sub0"))
                contents.push_back(contentOf(local(top + "/sub0/" + name)));
        }
        EXPECT_NE(contents.end(), std::find(contents.begin(), contents.end(), other));
        if (c.change != Change::EditedOnTheServer) {
            EXPECT_NE(contents.end(), std::find(contents.begin(), contents.end(), original));
        } else {
            EXPECT_EQ(other, contentOf(local(top + "2/" + changed)));
            EXPECT_EQ(other, server().readFile("/alice/" + top + "2/" + changed));
        }
        const std::string onServer = server().readFile("/alice/" + top + "2/" + changed);
        EXPECT_TRUE(onServer == other || onServer == original) << onServer;
        for (int i = 1; i < FILES; ++i)
            EXPECT_EQ(contentOfFile(i), contentOf(local(top + "2/" + nameOf(i)))) << i;
    }
}

} // namespace

namespace {

// A file moved on the server between two sync folders of the account (the
// File Browser's Cut and Paste from a share into "My Files", from one share
// into another, or back): it ends at its new place only, here and on the
// server, whichever of the two folders the pass reads first, nothing goes
// up into the folder it left, and nothing is fetched.
class MovesBetweenFolders : public sendtest::LocalPassFixture {
protected:
    // A move of one file from one sync folder into another: its server
    // folders and their local places.
    struct Move {
        const char* name;
        const char* from;
        const char* to;
        const char* fromHere;
        const char* toHere;
    };

    std::string at(const std::string& relative) const { return m_syncDir->path() + "/" + relative; }
    std::string oldPlace(const Move& c, const std::string& name) const {
        return at(std::string(c.fromHere) + "/" + name);
    }
    std::string newPlace(const Move& c, const std::string& name) const {
        return at(std::string(c.toHere) + "/" + name);
    }

    // The file made in the folder it leaves and brought in step there.
    void syncedBeforeTheMove(sendtest::SendWorker& worker, const Move& c, const std::string& name,
                             const std::string& content) {
        model().write(std::string(c.from) + "/" + name, content);
        for (int i = 0; i < 2; ++i)
            cycle(worker);
        ASSERT_EQ(content, contentOf(oldPlace(c, name)));
        server().clearJournal();
    }

    // The file at its new place only, here and on the server.
    void expectAtTheNewPlaceOnly(const Move& c, const std::string& name, const std::string& content) {
        EXPECT_EQ(content, contentOf(newPlace(c, name)));
        EXPECT_FALSE(exists(oldPlace(c, name)));
        EXPECT_EQ(content, server().readFile(std::string(c.to) + "/" + name));
        EXPECT_FALSE(server().exists(std::string(c.from) + "/" + name));
    }

    // A restart finds both folders in step: nothing moves, nothing comes
    // back at the old place.
    void expectQuietAfterARestart(std::unique_ptr<sendtest::SendWorker>& worker, const Move& c,
                                  const std::string& name, const std::string& content) {
        worker.reset();
        server().clearJournal();
        worker = makeSender();
        cycle(*worker);
        EXPECT_EQ(0u, uploads());
        EXPECT_EQ(0u, downloads());
        expectAtTheNewPlaceOnly(c, name, content);
    }
};

TEST_F(MovesBetweenFolders, AFileMovedOnTheServerBetweenSyncFoldersEndsAtItsNewPlaceOnly) {
    // "/alice" is read first, then the shares in the order they were added.
    const Move cases[] = {
        {"share into My Files (read before it)", "/SHARED/bob/p1", "/alice", "Shared with Me/bob/p1", "My Files"},
        {"My Files into a share (read after it)", "/alice", "/SHARED/bob/p1", "My Files", "Shared with Me/bob/p1"},
        {"a share into one read before it", "/SHARED/bob/p2", "/SHARED/bob/p1", "Shared with Me/bob/p2",
         "Shared with Me/bob/p1"},
        {"a share into one read after it", "/SHARED/bob/p1", "/SHARED/bob/p2", "Shared with Me/bob/p1",
         "Shared with Me/bob/p2"},
    };
    model().addSyncFolder(USER, {"/SHARED/bob/p1", false, "", false});
    model().addSyncFolder(USER, {"/SHARED/bob/p2", false, "", false});
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    for (const Move& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "m" + std::to_string(&c - cases) + ".txt";
        const std::string content = std::string("moved between folders: ") + c.name;
        syncedBeforeTheMove(*worker, c, name, content);

        model().rename(std::string(c.from) + "/" + name, std::string(c.to) + "/" + name);
        for (int i = 0; i < 3; ++i)
            cycle(*worker);
        EXPECT_EQ(0u, downloads());
        EXPECT_EQ(0u, uploads());
        EXPECT_EQ(0u, deletes());
        expectAtTheNewPlaceOnly(c, name, content);
        expectQuietAfterARestart(worker, c, name, content);
    }
}

// Moved on the server into another sync folder and changed with the move
// (or edited here at its old place before the pass), whichever folder the
// pass reads first: the server's new version comes down at the new place
// (the one download, never the old bytes taken for it); the old place's
// copy goes only while it is the version last synced there, an edit made
// here stays (it exists nowhere else). Nothing of the synced version goes
// up again into the folder it left.
TEST_F(MovesBetweenFolders, AFileMovedAndChangedGoesFromItsOldPlaceOnlyAsLastSynced) {
    model().addSyncFolder(USER, {"/SHARED/bob/p1", false, "", false});
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    const Move intoMyFiles{"into a folder read first", "/SHARED/bob/p1", "/alice", "Shared with Me/bob/p1",
                           "My Files"};
    const Move intoTheShare{"into a folder read after", "/alice", "/SHARED/bob/p1", "My Files",
                            "Shared with Me/bob/p1"};
    const struct {
        const char* name;
        const Move& move;
        bool editedHere;
    } cases[] = {
        {"changed on the server", intoMyFiles, false},
        {"edited here", intoMyFiles, true},
        {"changed on the server", intoTheShare, false},
        {"edited here", intoTheShare, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.move.name) + ", " + c.name);
        const std::string name = "c" + std::to_string(&c - cases) + ".txt";
        const std::string from = std::string(c.move.from) + "/" + name;
        const std::string to = std::string(c.move.to) + "/" + name;
        const std::string old = oldPlace(c.move, name);
        syncedBeforeTheMove(*worker, c.move, name, "as synced");

        model().rename(from, to);
        model().write(to, "changed with the move");
        if (c.editedHere)
            writeText(old, "edited here");
        ASSERT_TRUE(worker->doSyncFromServer());
        for (int i = 0; i < 2; ++i)
            cycle(*worker);
        EXPECT_EQ(1u, downloads());
        if (c.editedHere) {
            EXPECT_EQ("changed with the move", contentOf(newPlace(c.move, name)));
            EXPECT_EQ("changed with the move", server().readFile(to));
            EXPECT_EQ("edited here", contentOf(old));
            EXPECT_EQ("edited here", server().readFile(from));
        } else {
            EXPECT_EQ(0u, uploads());
            expectAtTheNewPlaceOnly(c.move, name, "changed with the move");
        }
    }
}

// What a pass killed between the two folders kept for a move is gone at the
// next start, and never comes back as a file.
TEST_F(MovesBetweenFolders, AFileKeptForAMoveByAKilledPassIsGoneAtTheNextStart) {
    model().addSyncFolder(USER, {"/SHARED/bob/p1", false, "", false});
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/k.txt", "kept by a killed pass");
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    worker.reset();
    // As a kill leaves it: the file deleted in the folder read first, its
    // second link still in the data folder.
    const std::string held = m_dataDir->path() + "/.movedout/" + model().idOf(USER, "/alice/k.txt");
    Poco::File(m_dataDir->path() + "/.movedout").createDirectories();
    ASSERT_EQ(0, ::link(at("My Files/k.txt").c_str(), held.c_str()));
    ASSERT_EQ(0, ::unlink(at("My Files/k.txt").c_str()));
    model().remove("/alice/k.txt");
    server().clearJournal();

    // Gone as the worker starts, before any pass.
    worker = std::make_unique<sendtest::SendWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
    worker->readSettings(settings, "Network", "", "");
    ASSERT_TRUE(worker->signIn());
    worker->beginRun();
    EXPECT_FALSE(exists(held));
    ASSERT_TRUE(worker->doSyncFromServer());
    for (int i = 0; i < 2; ++i)
        cycle(*worker);
    EXPECT_FALSE(exists(at("My Files/k.txt")));
    EXPECT_FALSE(server().exists("/alice/k.txt"));
    EXPECT_EQ(0u, uploads());
}

// Moved here between two sync folders, both ways: the file ends at its new
// place only, on both sides; nothing comes back into the folder it left,
// and a restart finds both in step.
TEST_F(MovesBetweenFolders, AFileMovedHereBetweenSyncFoldersEndsAtItsNewPlaceOnly) {
    model().addSyncFolder(USER, {"/SHARED/bob/p1", false, "", false});
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    const Move cases[] = {
        {"share into My Files", "/SHARED/bob/p1", "/alice", "Shared with Me/bob/p1", "My Files"},
        {"My Files into a share", "/alice", "/SHARED/bob/p1", "My Files", "Shared with Me/bob/p1"},
    };
    for (const Move& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "h" + std::to_string(&c - cases) + ".txt";
        const std::string content = std::string("moved here: ") + c.name;
        syncedBeforeTheMove(*worker, c, name, content);

        ASSERT_EQ(0, std::rename(oldPlace(c, name).c_str(), newPlace(c, name).c_str()));
        for (int i = 0; i < 3; ++i)
            cycle(*worker);
        EXPECT_EQ(0u, downloads());
        EXPECT_LE(uploads(), 1u);
        expectAtTheNewPlaceOnly(c, name, content);
        expectQuietAfterARestart(worker, c, name, content);
    }
}

} // namespace
