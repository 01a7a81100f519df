// Server items left out for a link here that the scan does not follow are
// not forgotten: once the link leads to a folder the scan enters, or a real
// folder takes its place, the server folder under that name is brought in
// step, with what changed on the server meanwhile (files added, a file
// deleted), also after a restart. And the door for local writes judges links
// by the settings as the scan does: with "allowedfilelist" "*.*" a hidden
// link to a folder elsewhere is followed by both. The real worker's cycles
// against the test server.
#include "LocalPassTestSupport.h"

#include "CVConnector.h"
#include "CVDefs.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Orvane::Sync;

namespace {

class SkippedReturn : public sendtest::LocalPassFixture {
protected:
    // Delta requests of the server folder path itself (its "path" ends the
    // query).
    std::size_t deltasOf(const std::string& path) {
        const std::string tail = "&path=" + Cirvault::encodeFormValue(path);
        std::size_t n = 0;
        for (const auto& request : server().journalFor("/app/sync/getsyncdelta")) {
            const std::string& target = request.target;
            n += target.size() >= tail.size() && target.compare(target.size() - tail.size(), tail.size(), tail) == 0
                     ? 1
                     : 0;
        }
        return n;
    }

    std::size_t errorsHolding(const std::string& text) {
        std::size_t n = 0;
        for (const FSActivityPtr& entry : errors())
            n += entry->getMessage().find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST_F(SkippedReturn, AServerFolderBehindALinkComesDownOnceTheLinkIsNoLongerInTheWay) {
    struct Case {
        const char* what;
        bool replacedByFolder; // else the link's target is made
        bool restart;          // the worker is started afresh before
    };
    const std::vector<Case> cases = {
        {"the link now leads to a folder", false, false},
        {"the link now leads to a folder, after a restart", false, true},
        {"a folder took the link's place", true, false},
        {"a folder took the link's place, after a restart", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "L" + std::to_string(++n);
        std::unique_ptr<sendtest::SendWorker> worker = makeSender();
        testsrv::TempDir outside("skipret");
        const std::string target = outside.path() + "/target";
        ASSERT_EQ(0, ::symlink(target.c_str(), local(name).c_str()));

        model().write("/alice/" + name + "/a.txt", "a");
        model().write("/alice/" + name + "/b.txt", "b");
        ASSERT_TRUE(worker->doSyncFromServer());
        model().write("/alice/" + name + "/c.txt", "c");
        model().write("/alice/" + name + "/sub/d.txt", "d");
        model().remove("/alice/" + name + "/a.txt");
        ASSERT_TRUE(worker->doSyncFromServer());
        ASSERT_FALSE(exists(target));
        if (c.restart) {
            worker.reset();
            worker = makeSender();
        }

        if (c.replacedByFolder) {
            ASSERT_EQ(0, ::unlink(local(name).c_str()));
            ASSERT_TRUE(Poco::File(local(name)).createDirectory());
        } else {
            ASSERT_TRUE(Poco::File(target).createDirectory());
        }
        server().clearJournal();
        cycle(*worker);
        const std::string here = c.replacedByFolder ? local(name) : target;
        EXPECT_EQ((std::vector<std::string>{"b.txt", "c.txt", "sub"}), passtest::entriesOf(here));
        EXPECT_EQ("b", contentOf(here + "/b.txt"));
        EXPECT_EQ("c", contentOf(here + "/c.txt"));
        EXPECT_EQ("d", contentOf(here + "/sub/d.txt"));
        EXPECT_FALSE(server().exists("/alice/" + name + "/a.txt"));
        EXPECT_EQ(0u, uploads());
        EXPECT_TRUE(errors().empty());
        EXPECT_LE(1u, deltasOf("/alice/" + name));

        // In step: nothing more moves; the folder is asked for once more at
        // most (found in step, it is forgotten), then no more.
        server().clearJournal();
        cycle(*worker);
        EXPECT_EQ(0u, downloads());
        EXPECT_EQ(0u, uploads());
        EXPECT_GE(1u, deltasOf("/alice/" + name));
        server().clearJournal();
        cycle(*worker);
        EXPECT_EQ(0u, deltasOf("/alice/" + name));

        // A later server change below it arrives like any other.
        model().write("/alice/" + name + "/e.txt", "e");
        ASSERT_TRUE(worker->doSyncFromServer());
        EXPECT_EQ("e", contentOf(here + "/e.txt"));
        if (!c.replacedByFolder) {
            ASSERT_EQ(0, ::unlink(local(name).c_str()));
        }
    }
}

// With "allowedfilelist" "*.*" the scan follows a hidden link to a folder
// elsewhere, and so does every write of the server pass: the server's files
// below it arrive there, with no "in the way" failure.
TEST_F(SkippedReturn, WithAllFilesAllowedAHiddenLinkToAFolderElsewhereTakesTheServersFiles) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender({{Cirvault::ALLOWED_FILELIST, "*.*"}});
    testsrv::TempDir outside("hlall");
    writeText(outside.path() + "/own.txt", "mine");
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), local(".hl").c_str()));
    cycle(*worker);
    EXPECT_EQ("mine", server().readFile("/alice/.hl/own.txt"));

    model().write("/alice/.hl/legit.txt", "server");
    model().write("/alice/.hl/deep/inner.txt", "inner");
    cycle(*worker);
    EXPECT_EQ("server", contentOf(outside.path() + "/legit.txt"));
    EXPECT_EQ("inner", contentOf(outside.path() + "/deep/inner.txt"));
    EXPECT_EQ("mine", contentOf(outside.path() + "/own.txt"));
    EXPECT_EQ(0u, errorsHolding("in the way"));
    EXPECT_EQ(0u, errorsHolding("50014"));
    EXPECT_TRUE(entriesOfType(FSActivity::TYPE_UPLOAD_ERROR).empty());
}

} // namespace
