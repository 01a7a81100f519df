// Names in either Unicode form against the test server, which keeps names
// as given: a file is read, uploaded, deleted and renamed by its name as it
// is on disk, a local file and a server item of the same name are one file
// whatever the form of either, and of two local names that differ only in
// form one is skipped with an entry that says why.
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

} // namespace
