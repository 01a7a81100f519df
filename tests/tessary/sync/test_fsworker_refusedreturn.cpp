// Server items left out because a folder on their path cannot be had here
// are not forgotten: a server folder whose name the sync folder does not take
// (a backslash in it) keeps what it holds out; once the server renames it to
// a name that is taken, all of it comes down, also after a restart. A local obstacle
// in a server folder's place (something that is not a folder) holds its
// records; once it is gone they come down. The real worker's cycles against
// the test server.
#include "LocalPassTestSupport.h"

#include "FSHeldRecords.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

class RefusedReturn : public sendtest::LocalPassFixture {};

TEST_F(RefusedReturn, WhatARefusedServerFolderHoldsComesDownOnceItIsRenamed) {
    struct Case {
        const char* what;
        bool restart; // the worker is started afresh before the rename
    };
    const std::vector<Case> cases = {
        {"renamed", false},
        {"renamed, after a restart", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(++n);
        const std::string bad = "/alice/bad\\" + tag;
        const std::string good = "/alice/good" + tag;
        std::unique_ptr<sendtest::SendWorker> worker = makeSender();
        storeFile(bad + "/a.txt", "a");
        storeFile(bad + "/sub/b.txt", "b");
        storeFile(bad + "/d.txt", "d");
        cycle(*worker);
        EXPECT_FALSE(exists(local("good" + tag)));
        // Changes below it while it is refused.
        storeFile(bad + "/c.txt", "c");
        model().remove(bad + "/d.txt");
        cycle(*worker);
        if (c.restart) {
            worker.reset();
            worker = makeSender();
        }

        model().rename(bad, good);
        writeText(local("local" + tag + ".txt"), "made here");
        cycle(*worker);
        EXPECT_EQ("a", exists(local("good" + tag + "/a.txt")) ? contentOf(local("good" + tag + "/a.txt")) : "");
        EXPECT_EQ("b", exists(local("good" + tag + "/sub/b.txt")) ? contentOf(local("good" + tag + "/sub/b.txt")) : "");
        EXPECT_EQ("c", exists(local("good" + tag + "/c.txt")) ? contentOf(local("good" + tag + "/c.txt")) : "");
        EXPECT_EQ((std::vector<std::string>{"a.txt", "c.txt", "sub"}), namesIn("good" + tag));
        EXPECT_EQ("made here", server().readFile("/alice/local" + tag + ".txt"));

        // In step: nothing more moves.
        server().clearJournal();
        cycle(*worker);
        EXPECT_EQ(0u, uploads());
        EXPECT_EQ(0u, downloads());
        EXPECT_EQ("a", server().readFile(good + "/a.txt"));
    }
}

TEST_F(RefusedReturn, WhatALocalObstacleHeldComesDownOnceItIsGone) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "");
        const std::string name = restart ? "d2" : "d1";
        std::unique_ptr<sendtest::SendWorker> worker = makeSender();
        ASSERT_EQ(0, ::mkfifo(local(name).c_str(), 0644));
        model().write("/alice/" + name + "/a.txt", "a");
        model().write("/alice/" + name + "/sub/b.txt", "b");
        cycle(*worker);
        EXPECT_FALSE(Poco::File(local(name)).isDirectory());
        if (restart) {
            worker.reset();
            worker = makeSender();
        }
        ASSERT_EQ(0, ::unlink(local(name).c_str()));
        afterPause();
        cycle(*worker);
        EXPECT_EQ("a", exists(local(name + "/a.txt")) ? contentOf(local(name + "/a.txt")) : "");
        EXPECT_EQ("b", exists(local(name + "/sub/b.txt")) ? contentOf(local(name + "/sub/b.txt")) : "");
        EXPECT_EQ(0u, m_db->getConfigValues(FSHeldRecords::HELD_SECTION).size());
    }
}

} // namespace
