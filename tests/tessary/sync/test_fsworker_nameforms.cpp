// Names in either Unicode form against the test server, which keeps names
// as given: a file is read, uploaded, deleted and renamed by its name as it
// is on disk, a local file and a server item of the same name are one file
// whatever the form of either, and of two local names that differ only in
// form one is skipped with an entry that says why. A folder renamed here
// between its two spellings is the same folder for every step (downloads,
// folder creation, the apply step, server deletes, new items); two items of
// one name in two forms never take each other's place or record.
#include "LocalPassTestSupport.h"

#include "ErrorCodes.h"

#include <gtest/gtest.h>

using namespace Orvane::Sync;

namespace {

const std::string NFC = "caf\xC3\xA9.txt";
const std::string NFD = "cafe\xCC\x81.txt";
const std::string FOLDER_NFD = "Re\xCC\x81sume\xCC\x81";

class NameForms : public sendtest::LocalPassFixture {
protected:
    // A later modification time, so that an edit is seen whatever the size.
    void edit(const std::string& name, const std::string& content) {
        writeText(local(name), content);
        setTime(local(name), 1800000000);
    }
    std::size_t uploadErrors() { return entriesOfType(FSActivity::TYPE_UPLOAD_ERROR).size(); }
    // The skip entries that tell of a name in two forms.
    std::vector<std::string> formEntries() {
        std::vector<std::string> out;
        for (const FSActivityPtr& entry : entriesOfType(FSActivity::TYPE_SKIPPED)) {
            if (entry->getMessage().find("another Unicode form") != std::string::npos)
                out.push_back(entry->getFullPath());
        }
        return out;
    }
    // Two more cycles move nothing.
    void expectQuiet(sendtest::SendWorker& worker) {
        server().clearJournal();
        cycle(worker);
        cycle(worker);
        EXPECT_EQ(0u, uploads());
        EXPECT_EQ(0u, downloads());
        EXPECT_EQ(0u, deletes());
    }
};

TEST_F(NameForms, ANewDecomposedFileGoesUpUnderItsOwnName) {
    auto worker = makeSender();
    writeText(local(NFD), "new here");
    writeText(local(FOLDER_NFD + "/" + NFD), "in a decomposed folder");
    cycle(*worker);

    EXPECT_EQ(0u, uploadErrors());
    ASSERT_TRUE(server().exists("/alice/" + NFD));
    EXPECT_EQ("new here", server().readFile("/alice/" + NFD));
    EXPECT_EQ("in a decomposed folder", server().readFile("/alice/" + FOLDER_NFD + "/" + NFD));
    EXPECT_FALSE(server().exists("/alice/" + NFC));
    EXPECT_EQ(std::vector<std::string>({FOLDER_NFD, NFD}), namesIn(""));
    expectQuiet(*worker);
    EXPECT_EQ(0u, uploadErrors());
}

TEST_F(NameForms, AnEditOfADecomposedSyncedFileGoesUp) {
    auto worker = makeSender();
    syncServerFiles(*worker, {NFD, FOLDER_NFD + "/" + NFD}, "from the server");
    expectQuiet(*worker);

    edit(NFD, "edited here");
    edit(FOLDER_NFD + "/" + NFD, "edited in the folder");
    server().clearJournal();
    cycle(*worker);

    EXPECT_EQ("edited here", server().readFile("/alice/" + NFD));
    EXPECT_EQ("edited in the folder", server().readFile("/alice/" + FOLDER_NFD + "/" + NFD));
    EXPECT_EQ(2u, uploads());
    EXPECT_FALSE(server().exists("/alice/" + NFC));
    EXPECT_EQ(std::vector<std::string>({FOLDER_NFD, NFD}), namesIn(""));
    EXPECT_EQ(0u, uploadErrors());
    expectQuiet(*worker);
}

// Deleting a decomposed file here deletes that server item, also inside a
// decomposed folder, and nothing else.
TEST_F(NameForms, ALocalDeleteOfADecomposedFileReachesTheServer) {
    auto worker = makeSender();
    syncServerFiles(*worker, {FOLDER_NFD + "/" + NFD, FOLDER_NFD + "/keep.txt"}, "from the server");
    Poco::File(local(FOLDER_NFD + "/" + NFD)).remove();
    server().clearJournal();
    cycle(*worker);

    EXPECT_FALSE(server().exists("/alice/" + FOLDER_NFD + "/" + NFD));
    EXPECT_TRUE(server().exists("/alice/" + FOLDER_NFD + "/keep.txt"));
    EXPECT_EQ(1u, deletes());
    EXPECT_EQ(std::vector<std::string>({"keep.txt"}), namesIn(FOLDER_NFD));
}

// The server has the name in one form, the file here has it in the other
// (replaced by a copy from another system): an edit goes up to the server's
// item, under the server's name.
TEST_F(NameForms, AFileAndAServerItemOfTheSameNameAreOneFileWhateverTheirForms) {
    struct Case {
        const char* what;
        std::string server;
        std::string here;
    };
    const std::vector<Case> cases = {{"server composed, local decomposed", NFC, NFD},
                                     {"server decomposed, local composed", NFD, NFC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto worker = makeSender();
        syncServerFiles(*worker, {c.server}, "from the server");
        Poco::File(local(c.server)).remove();
        edit(c.here, "edited here under the other form");
        server().clearJournal();
        cycle(*worker);

        EXPECT_EQ("edited here under the other form", server().readFile("/alice/" + c.server));
        EXPECT_FALSE(server().exists("/alice/" + c.here));
        EXPECT_EQ(0u, deletes());
        EXPECT_EQ(0u, uploadErrors());
        EXPECT_EQ(std::vector<std::string>({c.here}), namesIn(""));
        EXPECT_EQ("edited here under the other form", contentOf(local(c.here)));
        expectQuiet(*worker);
        EXPECT_EQ(std::vector<std::string>({c.here}), namesIn(""));

        // Clean slate for the next case.
        Poco::File(local(c.here)).remove();
        cycle(*worker);
        ASSERT_FALSE(server().exists("/alice/" + c.server));
        worker->shutdown();
    }
}

// Two local names that differ only in form: one is skipped with an entry
// naming it, and neither the server's item nor either local file is
// overwritten or deleted.
TEST_F(NameForms, OfTwoLocalNamesInDifferentFormsOneIsSkippedWithAnEntry) {
    struct Case {
        const char* what;
        std::string synced;
        std::string added;
    };
    const std::vector<Case> cases = {{"synced composed, added decomposed", NFC, NFD},
                                     {"synced decomposed, added composed", NFD, NFC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto worker = makeSender();
        syncServerFiles(*worker, {c.synced}, "from the server");
        edit(c.added, "added here");
        server().clearJournal();
        cycle(*worker);
        cycle(*worker);

        EXPECT_EQ("from the server", server().readFile("/alice/" + c.synced));
        EXPECT_EQ("from the server", contentOf(local(c.synced)));
        EXPECT_EQ("added here", contentOf(local(c.added)));
        EXPECT_EQ(0u, deletes());
        EXPECT_EQ(0u, downloads());
        // Which one is skipped follows the folder's listing order; the one
        // that is not goes up under its own name.
        const std::vector<std::string> entries = formEntries();
        ASSERT_FALSE(entries.empty());
        const std::string skipped = entries.front();
        EXPECT_TRUE(skipped == local(c.synced) || skipped == local(c.added)) << skipped;
        for (const std::string& entry : entries)
            EXPECT_EQ(skipped, entry);
        if (skipped == local(c.synced))
            EXPECT_EQ("added here", server().readFile("/alice/" + c.added));
        else
            EXPECT_FALSE(server().exists("/alice/" + c.added));

        // Clean slate for the next case.
        Poco::File(local(c.added)).remove();
        Poco::File(local(c.synced)).remove();
        cycle(*worker);
        cycle(*worker);
        ASSERT_FALSE(server().exists("/alice/" + c.synced));
        ASSERT_FALSE(server().exists("/alice/" + c.added));
        m_db->activityDeleteForPaths(local(c.added), FSActivity::TYPE_SKIPPED);
        m_db->activityDeleteForPaths(local(c.synced), FSActivity::TYPE_SKIPPED);
        worker->shutdown();
    }
}

// A server delete or rename of a decomposed file acts on that file only,
// not on a file here of the same name in the composed form.
TEST_F(NameForms, AServerDeleteOrRenameOfADecomposedFileActsOnThatFileOnly) {
    for (const bool rename : {false, true}) {
        SCOPED_TRACE(rename ? "rename" : "delete");
        auto worker = makeSender();
        syncServerFiles(*worker, {NFD}, "from the server");
        edit(NFC, "mine, composed");
        cycle(*worker);

        if (rename)
            model().rename("/alice/" + NFD, "/alice/renamed.txt");
        else
            model().remove("/alice/" + NFD);
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();

        EXPECT_EQ("mine, composed", contentOf(local(NFC)));
        EXPECT_FALSE(exists(local(NFD)));
        if (rename) {
            EXPECT_EQ("from the server", contentOf(local("renamed.txt")));
        }
        // With its twin gone the composed file goes up as itself.
        cycle(*worker);
        EXPECT_EQ("mine, composed", server().readFile("/alice/" + NFC));
        EXPECT_EQ("mine, composed", contentOf(local(NFC)));

        // Clean slate for the next case.
        for (const std::string& name : namesIn(""))
            Poco::File(local(name)).remove(true);
        cycle(*worker);
        cycle(*worker);
        ASSERT_TRUE(namesIn("").empty());
        worker->shutdown();
    }
}


const std::string CAFE_NFC = "Caf\xC3\xA9";
const std::string CAFE_NFD = "Cafe\xCC\x81";

// The other Unicode form of one of the two spellings above.
std::string otherForm(const std::string& name) { return name == CAFE_NFC ? CAFE_NFD : CAFE_NFC; }

// A synced folder renamed here to its other spelling: the server's folder
// is spelled one way, the local one is renamed to the other, while the
// worker runs or while it is stopped; a file inside is edited. The server
// renames the folder meanwhile (before the client has seen the local
// rename, or after the edit went up) or not.
enum class ServerRename { None, Before, After };

struct FolderRename {
    const char* what;
    std::string server;
    bool stopped;
    ServerRename serverRename;
};

std::ostream& operator<<(std::ostream& out, const FolderRename& c) { return out << c.what; }

class FolderRenamedBetweenForms : public NameForms, public ::testing::WithParamInterface<FolderRename> {
protected:
    std::vector<std::string> serverNames(const std::string& path) {
        return passtest::entriesOf(server().storePath("/alice" + (path.empty() ? std::string() : "/" + path)));
    }
};

// Nothing is deleted on the server, no empty folder of the old spelling is
// made here, the edit and a later one go up, each to one server file.
TEST_P(FolderRenamedBetweenForms, IsTheSameFolder) {
    const FolderRename& c = GetParam();
    const std::string before = c.server;
    const std::string after = otherForm(before);
    auto worker = makeSender();
    syncServerFiles(*worker, {before + "/a.txt", before + "/b.txt", before + "/c.txt"}, "from the server");
    cycle(*worker);
    if (c.stopped) {
        worker->shutdown();
        worker.reset();
    }

    ASSERT_EQ(0, ::rename(local(before).c_str(), local(after).c_str()));
    edit(after + "/a.txt", "edited here");
    // New here, in the renamed folder: they go into the same server folder.
    writeText(local(after + "/d.txt"), "new here");
    writeText(local(after + "/sub/e.txt"), "new below");
    // Changed on the server meanwhile: it comes down into the renamed folder.
    model().write("/alice/" + before + "/c.txt", "changed on the server");
    if (c.serverRename == ServerRename::Before)
        model().rename("/alice/" + before, "/alice/Bistro");
    server().clearJournal();
    if (c.stopped)
        worker = makeSender();
    cycle(*worker);
    cycle(*worker);
    if (c.serverRename == ServerRename::After) {
        EXPECT_EQ("edited here", server().readFile("/alice/" + before + "/a.txt"));
        model().rename("/alice/" + before, "/alice/Bistro");
        cycle(*worker);
        cycle(*worker);
    }

    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(0u, uploadErrors());
    // Where the edited file is, here and on the server.
    std::string home = after;
    std::string serverHome = before;
    switch (c.serverRename) {
    case ServerRename::None:
        // One folder here, of the spelling the user gave it; on the server
        // its folder holds what it holds here and nothing is beside it.
        EXPECT_EQ(std::vector<std::string>({after}), namesIn(""));
        EXPECT_EQ(std::vector<std::string>({"a.txt", "b.txt", "c.txt", "d.txt", "sub"}), namesIn(after));
        EXPECT_EQ(std::vector<std::string>({before}), serverNames(""));
        EXPECT_EQ(std::vector<std::string>({"a.txt", "b.txt", "c.txt", "d.txt", "sub"}), serverNames(before));
        EXPECT_EQ("from the server", server().readFile("/alice/" + before + "/b.txt"));
        EXPECT_EQ("changed on the server", contentOf(local(after + "/c.txt")));
        break;
    case ServerRename::Before:
        // The server's folder went to its new name with the server's
        // versions; the edited and the new files stay here, in their
        // folder, which goes up as a folder of its own under its own
        // spelling.
        serverHome = after;
        EXPECT_EQ(std::vector<std::string>({"Bistro", after}), namesIn(""));
        EXPECT_EQ(std::vector<std::string>({"a.txt", "d.txt", "sub"}), namesIn(after));
        EXPECT_EQ(std::vector<std::string>({"Bistro", after}), serverNames(""));
        EXPECT_EQ(std::vector<std::string>({"a.txt", "d.txt", "sub"}), serverNames(after));
        EXPECT_EQ("from the server", server().readFile("/alice/Bistro/a.txt"));
        EXPECT_EQ("changed on the server", contentOf(local("Bistro/c.txt")));
        break;
    case ServerRename::After:
        // The edit went up first: the folder is the server's renamed one.
        home = "Bistro";
        serverHome = "Bistro";
        EXPECT_EQ(std::vector<std::string>({"Bistro"}), namesIn(""));
        EXPECT_EQ(std::vector<std::string>({"a.txt", "b.txt", "c.txt", "d.txt", "sub"}), namesIn("Bistro"));
        EXPECT_EQ(std::vector<std::string>({"Bistro"}), serverNames(""));
        EXPECT_EQ(std::vector<std::string>({"a.txt", "b.txt", "c.txt", "d.txt", "sub"}), serverNames("Bistro"));
        EXPECT_EQ("changed on the server", contentOf(local("Bistro/c.txt")));
        break;
    }
    EXPECT_EQ("edited here", contentOf(local(home + "/a.txt")));
    EXPECT_EQ("edited here", server().readFile("/alice/" + serverHome + "/a.txt"));
    EXPECT_EQ("new below", server().readFile("/alice/" + serverHome + "/sub/e.txt"));

    // A later edit goes up as well, to the same server file.
    edit(home + "/a.txt", "edited later");
    cycle(*worker);
    EXPECT_EQ("edited later", server().readFile("/alice/" + serverHome + "/a.txt"));
    expectQuiet(*worker);
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ("edited later", contentOf(local(home + "/a.txt")));
    if (c.serverRename == ServerRename::None) {
        EXPECT_EQ(std::vector<std::string>({after}), namesIn(""));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, FolderRenamedBetweenForms,
    ::testing::Values(
        FolderRename{"ComposedToDecomposedRunning", CAFE_NFC, false, ServerRename::None},
        FolderRename{"ComposedToDecomposedStopped", CAFE_NFC, true, ServerRename::None},
        FolderRename{"ComposedToDecomposedRunningServerRenameBefore", CAFE_NFC, false, ServerRename::Before},
        FolderRename{"ComposedToDecomposedStoppedServerRenameBefore", CAFE_NFC, true, ServerRename::Before},
        FolderRename{"ComposedToDecomposedRunningServerRenameAfter", CAFE_NFC, false, ServerRename::After},
        FolderRename{"ComposedToDecomposedStoppedServerRenameAfter", CAFE_NFC, true, ServerRename::After},
        FolderRename{"DecomposedToComposedRunning", CAFE_NFD, false, ServerRename::None},
        FolderRename{"DecomposedToComposedStopped", CAFE_NFD, true, ServerRename::None},
        FolderRename{"DecomposedToComposedRunningServerRenameBefore", CAFE_NFD, false, ServerRename::Before},
        FolderRename{"DecomposedToComposedStoppedServerRenameBefore", CAFE_NFD, true, ServerRename::Before},
        FolderRename{"DecomposedToComposedRunningServerRenameAfter", CAFE_NFD, false, ServerRename::After},
        FolderRename{"DecomposedToComposedStoppedServerRenameAfter", CAFE_NFD, true, ServerRename::After}),
    [](const ::testing::TestParamInfo<FolderRename>& info) { return std::string(info.param.what); });

// A file the server keeps from deletion, deleted here inside its folder
// renamed to the other spelling: it comes back into that folder, and no
// folder of the old spelling is made beside.
TEST_F(NameForms, AnUndeletableFileComesBackIntoItsFolderRenamedBetweenForms) {
    model().with([](testsrv::SyncKnobs& k) { k.flags["/alice/" + CAFE_NFC + "/keep.txt"] = "NODELETE"; });
    auto worker = makeSender();
    syncServerFiles(*worker, {CAFE_NFC + "/keep.txt", CAFE_NFC + "/other.txt"}, "keep me");
    cycle(*worker);
    ASSERT_EQ(0, ::rename(local(CAFE_NFC).c_str(), local(CAFE_NFD).c_str()));
    Poco::File(local(CAFE_NFD + "/keep.txt")).remove();
    server().clearJournal();
    cycle(*worker);
    cycle(*worker);

    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(std::vector<std::string>({CAFE_NFD}), namesIn(""));
    EXPECT_EQ(std::vector<std::string>({"keep.txt", "other.txt"}), namesIn(CAFE_NFD));
    EXPECT_EQ("keep me", contentOf(local(CAFE_NFD + "/keep.txt")));
    EXPECT_TRUE(server().exists("/alice/" + CAFE_NFC + "/keep.txt"));
    expectQuiet(*worker);
}

// A local name in one form beside a synced one in the other is skipped;
// once the server deletes the synced one (and it goes here), the other
// goes up under its own name.
TEST_F(NameForms, ANameGoesUpOnceItsTwinInTheOtherFormIsGoneOnTheServer) {
    struct Case {
        const char* what;
        std::string synced; // on the server and here
        std::string added;  // here only
        std::string file;   // the file inside, or "" for a file itself
    };
    const std::vector<Case> cases = {{"file, synced composed", NFC, NFD, ""},
                                     {"file, synced decomposed", NFD, NFC, ""},
                                     {"folder, synced composed", CAFE_NFC, CAFE_NFD, "x.txt"},
                                     {"folder, synced decomposed", CAFE_NFD, CAFE_NFC, "x.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string synced = c.file.empty() ? c.synced : c.synced + "/" + c.file;
        const std::string added = c.file.empty() ? c.added : c.added + "/" + c.file;
        auto worker = makeSender();
        syncServerFiles(*worker, {synced}, "from the server");
        edit(added, "mine, the other form");
        cycle(*worker);
        cycle(*worker);

        model().remove("/alice/" + c.synced);
        server().clearJournal();
        cycle(*worker);
        cycle(*worker);

        EXPECT_EQ(0u, deletes());
        EXPECT_FALSE(exists(local(c.synced)));
        EXPECT_FALSE(server().exists("/alice/" + c.synced));
        ASSERT_TRUE(server().exists("/alice/" + added));
        EXPECT_EQ("mine, the other form", server().readFile("/alice/" + added));
        EXPECT_EQ("mine, the other form", contentOf(local(added)));
        expectQuiet(*worker);

        // Clean slate for the next case.
        for (const std::string& name : namesIn(""))
            Poco::File(local(name)).remove(true);
        cycle(*worker);
        cycle(*worker);
        ASSERT_TRUE(namesIn("").empty());
        worker->shutdown();
    }
}

// A file on both sides with no record (the first sync, or records lost)
// inside a folder spelled decomposed here: the same file, no conflict, no
// copy on either side.
TEST_F(NameForms, AFileOnBothSidesInADecomposedFolderIsNoConflict) {
    struct Case {
        const char* what;
        std::string server;
        std::string here;
    };
    const std::vector<Case> cases = {{"both decomposed", CAFE_NFD, CAFE_NFD},
                                     {"server composed", CAFE_NFC, CAFE_NFD},
                                     {"server decomposed, here composed", CAFE_NFD, CAFE_NFC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model().write("/alice/" + c.server + "/x.txt", "the same bytes");
        writeText(local(c.here + "/x.txt"), "the same bytes");
        server().clearJournal();
        auto worker = makeSender();
        cycle(*worker);
        cycle(*worker);

        EXPECT_TRUE(entriesOfType(FSActivity::TYPE_CONFLICT).empty());
        EXPECT_EQ(std::vector<std::string>({c.here}), namesIn(""));
        EXPECT_EQ(std::vector<std::string>({"x.txt"}), namesIn(c.here));
        EXPECT_EQ("the same bytes", contentOf(local(c.here + "/x.txt")));
        EXPECT_EQ(std::vector<std::string>({"x.txt"}), passtest::entriesOf(server().storePath("/alice/" + c.server)));
        EXPECT_FALSE(server().exists("/alice/" + otherForm(c.server)));
        EXPECT_EQ(0u, deletes());
        expectQuiet(*worker);

        // Clean slate for the next case.
        Poco::File(local(c.here)).remove(true);
        cycle(*worker);
        cycle(*worker);
        ASSERT_FALSE(server().exists("/alice/" + c.server));
        worker->shutdown();
        m_db->activityDeleteAll();
    }
}

// Two server folders whose names differ only in form, each holding a file
// of its own: a server change of either comes down into its own folder,
// with no conflict and no copy.
TEST_F(NameForms, AServerChangeInOneOfTwoFoldersOfOneNameComesDownAsIs) {
    auto worker = makeSender();
    syncServerFiles(*worker, {CAFE_NFC + "/a.txt", CAFE_NFD + "/b.txt"}, "from the server");
    cycle(*worker);
    model().write("/alice/" + CAFE_NFD + "/b.txt", "changed on the server");
    model().write("/alice/" + CAFE_NFC + "/a.txt", "changed on the server too");
    server().clearJournal();
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    cycle(*worker);

    EXPECT_EQ("changed on the server", contentOf(local(CAFE_NFD + "/b.txt")));
    EXPECT_EQ("changed on the server too", contentOf(local(CAFE_NFC + "/a.txt")));
    EXPECT_EQ(std::vector<std::string>({"b.txt"}), namesIn(CAFE_NFD));
    EXPECT_EQ(std::vector<std::string>({"a.txt"}), namesIn(CAFE_NFC));
    EXPECT_TRUE(entriesOfType(FSActivity::TYPE_CONFLICT).empty());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(0u, uploads());
}

// Two folders here whose names differ only in form, each with a.txt: one
// folder is skipped with an entry; an edit in either never reaches the
// other's server file.
TEST_F(NameForms, TwoFormsOfOneFolderNeverSendOverEachOther) {
    for (const bool bothOnServer : {false, true}) {
        SCOPED_TRACE(bothOnServer ? "both on the server" : "composed on the server");
        auto worker = makeSender();
        std::vector<std::string> names = {CAFE_NFC + "/a.txt"};
        if (bothOnServer)
            names.push_back(CAFE_NFD + "/a.txt");
        for (const std::string& name : names)
            model().write("/alice/" + name, "server " + name);
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        if (bothOnServer) {
            // Each server folder comes down as a folder of its own.
            for (const std::string& name : names) {
                EXPECT_EQ("server " + name, contentOf(local(name)));
                EXPECT_EQ(std::vector<std::string>({"a.txt"}), namesIn(name.substr(0, name.find('/'))));
            }
        } else {
            edit(CAFE_NFD + "/a.txt", "here " + CAFE_NFD + "/a.txt");
        }
        cycle(*worker);
        cycle(*worker);
        server().clearJournal();
        edit(CAFE_NFC + "/a.txt", "edited composed");
        edit(CAFE_NFD + "/a.txt", "edited decomposed");
        cycle(*worker);
        cycle(*worker);

        EXPECT_EQ(0u, deletes());
        EXPECT_EQ("edited composed", contentOf(local(CAFE_NFC + "/a.txt")));
        EXPECT_EQ("edited decomposed", contentOf(local(CAFE_NFD + "/a.txt")));
        // The composed server file holds the composed folder's text, as
        // sent or as it was; the decomposed one, where there is one, the
        // decomposed folder's.
        const std::string composed = server().readFile("/alice/" + CAFE_NFC + "/a.txt");
        EXPECT_TRUE(composed == "edited composed" || composed == "server " + CAFE_NFC + "/a.txt") << composed;
        if (server().exists("/alice/" + CAFE_NFD + "/a.txt")) {
            const std::string decomposed = server().readFile("/alice/" + CAFE_NFD + "/a.txt");
            EXPECT_TRUE(decomposed == "edited decomposed" || decomposed == "server " + CAFE_NFD + "/a.txt" ||
                        decomposed == "here " + CAFE_NFD + "/a.txt")
                << decomposed;
        }
        EXPECT_FALSE(formEntries().empty());

        // Clean slate for the next case.
        for (const std::string& name : namesIn(""))
            Poco::File(local(name)).remove(true);
        cycle(*worker);
        cycle(*worker);
        for (const std::string& name : {CAFE_NFC, CAFE_NFD}) {
            if (server().exists("/alice/" + name))
                model().remove("/alice/" + name);
        }
        ASSERT_TRUE(worker->doSyncFromServer());
        m_db->activityDeleteAll();
        worker->shutdown();
    }
}

} // namespace
