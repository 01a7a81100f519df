// Two clients on one account, each a process of its own, and a third party
// writing on the server. The order of each scenario is fixed by running one
// client at a time (a client runs until it is idle and is then stopped);
// each ends with the server's store and both sync folders compared byte for
// byte with the expected end state, and a round with both clients running
// that must transfer nothing.
#include "TwoClientSupport.h"

#include <cstdlib>

#include <sys/stat.h>

namespace twoclient {
namespace {

// Files per client in the small-files scenario; TWOCLIENT_FILES raises it
// for a run by hand (for example 1000).
int filesPerClient() {
    const char* text = std::getenv("TWOCLIENT_FILES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 100;
}

class TwoClients : public TwoClientFixture {
protected:
    // A server file both clients have synced down.
    void shareFile(const std::string& relative, const std::string& content) {
        model().write("/alice/" + relative, content);
        run(*a);
        run(*b);
        ASSERT_EQ(content, readAll(a->path(relative)));
        ASSERT_EQ(content, readAll(b->path(relative)));
    }
};

TEST_F(TwoClients, BothEditOneFileTheLaterKeepsItsOwnBesideAConflictCopyUntilTheCopyGoes) {
    shareFile("doc.txt", "base version");
    writeFile(a->path("doc.txt"), "edited on a, longer");
    writeFile(b->path("doc.txt"), "edited on b, longer still");

    run(*a);
    ASSERT_EQ("edited on a, longer", server().readFile("/alice/doc.txt"));

    // b learns of a's edit: its own stays, the server's lies beside it.
    server().clearJournal();
    run(*b);
    EXPECT_EQ("edited on b, longer still", readAll(b->path("doc.txt")));
    const Tree copies = conflictCopies(treeOf(b->myFiles()));
    ASSERT_EQ(1u, copies.size()) << b->output();
    EXPECT_EQ("edited on a, longer", copies.begin()->second);
    EXPECT_EQ("edited on a, longer", server().readFile("/alice/doc.txt"));
    EXPECT_EQ(0u, uploads());

    // Nothing goes up while the copy is there, however often b runs.
    run(*b);
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ((Tree{{"doc.txt", "edited on a, longer"}}), serverTree());

    // The user removes the copy: b's version reaches the server and a.
    Poco::File(b->path(copies.begin()->first)).remove();
    run(*b);
    run(*a);
    expectEverywhere({{"doc.txt", "edited on b, longer still"}});
    expectQuietRound();
}

// A script made executable on a keeps its permission bits when b's edit
// comes down (the upload carries no permission bits, so b's copy keeps its
// own).
TEST_F(TwoClients, AnExecutableScriptStaysExecutableWhenAnEditComesDown) {
    shareFile("run.sh", "echo one\n");
    ASSERT_EQ(0, ::chmod(a->path("run.sh").c_str(), 0755));
    // Whatever a sends of the change, b has it before its edit.
    run(*a);
    run(*b);
    writeFile(b->path("run.sh"), "echo two, from b\n");
    run(*b);
    ASSERT_EQ("echo two, from b\n", server().readFile("/alice/run.sh"));

    run(*a);
    expectEverywhere({{"run.sh", "echo two, from b\n"}});
    struct stat st {};
    ASSERT_EQ(0, ::stat(a->path("run.sh").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777u);
    expectQuietRound();
    ASSERT_EQ(0, ::stat(a->path("run.sh").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777u);
}

// The same conflict, but the copy is removed while b runs and nothing else
// changes: the held edit goes up at the next pass, not at some later change.
TEST_F(TwoClients, TheCopyRemovedWhileTheClientRunsLetsTheHeldEditUpWithinOnePass) {
    shareFile("doc.txt", "base version");
    writeFile(a->path("doc.txt"), "edited on a, longer");
    writeFile(b->path("doc.txt"), "edited on b, longer still");
    run(*a);
    run(*b);
    const Tree copies = conflictCopies(treeOf(b->myFiles()));
    ASSERT_EQ(1u, copies.size()) << b->output();

    server().clearJournal();
    b->start(url());
    b->waitIdle();
    ASSERT_EQ(0u, uploads()) << requestsTo("/upload");
    const std::size_t before = b->lines().size();

    Poco::File(b->path(copies.begin()->first)).remove();
    // One idle pass may come before the removal is seen; the pass that
    // follows it has sent the edit.
    auto idle = [](const std::string& l) { return l.compare(0, 5, "idle ") == 0; };
    const int first = b->waitForLine(idle, before);
    ASSERT_GE(first, 0) << b->output();
    ASSERT_GE(b->waitForLine(idle, static_cast<std::size_t>(first) + 1), 0) << b->output();
    EXPECT_EQ("edited on b, longer still", server().readFile("/alice/doc.txt")) << b->logTail();
    b->stop();
    EXPECT_EQ(1u, uploads()) << requestsTo("/upload");
}

struct DeleteEditCase {
    const char* description;
    bool deleteFirst; // the deleting client reaches the server first
};

class DeleteAndEdit : public TwoClients, public ::testing::WithParamInterface<DeleteEditCase> {};

TEST_P(DeleteAndEdit, TheEditSurvivesEverywhere) {
    shareFile("Notes/plan.txt", "plan v1");
    model().write("/alice/Notes/other.txt", "other");
    run(*a);
    run(*b);

    Poco::File(a->path("Notes/plan.txt")).remove();
    writeFile(b->path("Notes/plan.txt"), "plan v2 from b");
    if (GetParam().deleteFirst) {
        run(*a);
        run(*b);
    } else {
        run(*b);
        run(*a);
    }
    run(*a);
    run(*b);
    expectEverywhere({{"Notes/", ""}, {"Notes/other.txt", "other"}, {"Notes/plan.txt", "plan v2 from b"}});
    expectQuietRound();
}

INSTANTIATE_TEST_SUITE_P(Orders, DeleteAndEdit,
                         ::testing::Values(DeleteEditCase{"DeleteReachesTheServerFirst", true},
                                           DeleteEditCase{"EditReachesTheServerFirst", false}),
                         [](const ::testing::TestParamInfo<DeleteEditCase>& info) {
                             return std::string(info.param.description);
                         });

TEST_F(TwoClients, AFolderRenamedOnOneClientWhileTheOtherEditsAFileInIt) {
    shareFile("Old/report.txt", "report v1");
    model().write("/alice/Old/keep.txt", "keep");
    run(*a);
    run(*b);

    // b's edit reaches the server first; a then renames the folder.
    writeFile(b->path("Old/report.txt"), "report v2 from b");
    run(*b);
    Poco::File(a->path("Old")).renameTo(a->path("New"));
    run(*a);
    run(*b);
    run(*a);

    const Tree onA = treeOf(a->myFiles());
    EXPECT_EQ(0u, onA.count("Old/")) << "the old name came back";
    // The edit survives: as the file, or on a beside it as a conflict copy.
    Tree expected{{"New/", ""}, {"New/keep.txt", "keep"}, {"New/report.txt", "report v2 from b"}};
    EXPECT_EQ(expected, serverTree());
    EXPECT_EQ(expected, treeOf(b->myFiles()));
    const Tree copies = conflictCopies(onA);
    Tree rest = withoutConflictCopies(onA);
    if (!copies.empty()) {
        // a keeps its own copy of the file, the edit beside it.
        EXPECT_EQ(1u, copies.size());
        EXPECT_EQ("report v2 from b", copies.begin()->second);
        EXPECT_EQ("report v1", rest["New/report.txt"]);
        rest["New/report.txt"] = "report v2 from b";
    }
    EXPECT_EQ(expected, rest);
    expectQuietRound();
}

TEST_F(TwoClients, AFolderDeletedOnOneClientWhileTheOtherAddsAFileKeepsOnlyTheNewFile) {
    shareFile("Box/one.txt", "one");
    model().write("/alice/Box/two.txt", "two");
    run(*a);
    run(*b);

    Poco::File(a->path("Box")).remove(true);
    writeFile(b->path("Box/new.txt"), "new on b");
    run(*a);
    ASSERT_FALSE(server().exists("/alice/Box/one.txt"));
    run(*b);
    run(*a);
    expectEverywhere({{"Box/", ""}, {"Box/new.txt", "new on b"}});
    expectQuietRound();
}

TEST_F(TwoClients, SmallFilesMadeOnEachClientEndOnBothAndTheServer) {
    const int n = filesPerClient();
    const Tree fromA = manyFiles("FromA", "a", n, "a");
    const Tree fromB = manyFiles("FromB", "b", n, "b");
    for (const auto& kv : fromA) {
        if (kv.first.back() != '/')
            writeFile(a->path(kv.first), kv.second);
    }
    for (const auto& kv : fromB) {
        if (kv.first.back() != '/')
            writeFile(b->path(kv.first), kv.second);
    }
    Tree all = fromA;
    all.insert(fromB.begin(), fromB.end());

    const auto started = std::chrono::steady_clock::now();
    run(*a);
    const auto aUp = std::chrono::steady_clock::now();
    run(*b);
    const auto bBoth = std::chrono::steady_clock::now();
    run(*a);
    const auto aDown = std::chrono::steady_clock::now();
    auto ms = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    std::printf("%d files per client: a up %lld ms, b up and down %lld ms, a down %lld ms\n", n,
                static_cast<long long>(ms(aUp - started)), static_cast<long long>(ms(bBoth - aUp)),
                static_cast<long long>(ms(aDown - bBoth)));
    expectEverywhere(all);
    expectQuietRound();
}

TEST_F(TwoClients, AReadOnlyFolderKeepsLocalEditsOffTheServer) {
    server().makeFolder("/alice/RO");
    model().with([](testsrv::SyncKnobs& k) {
        k.flags["/alice/RO"] = "READONLY";
        k.flags["/alice/RO/rules.txt"] = "READONLY";
    });
    shareFile("RO/rules.txt", "server rules");

    writeFile(a->path("RO/rules.txt"), "a's local change to the rules");
    server().clearJournal();
    run(*a);
    run(*a);
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ("server rules", server().readFile("/alice/RO/rules.txt"));
    // The server's version is back in place; the user's is kept beside it.
    EXPECT_EQ("server rules", readAll(a->path("RO/rules.txt")));
    const Tree copies = conflictCopies(treeOf(a->myFiles()));
    ASSERT_EQ(1u, copies.size()) << treeOf(a->myFiles()).size();
    EXPECT_EQ("a's local change to the rules", copies.begin()->second);
    EXPECT_NE(std::string::npos, copies.begin()->first.find("RO/")) << copies.begin()->first;

    run(*b);
    const Tree expected{{"RO/", ""}, {"RO/rules.txt", "server rules"}};
    EXPECT_EQ(expected, serverTree());
    EXPECT_EQ(expected, treeOf(b->myFiles()));
    EXPECT_EQ(expected, withoutConflictCopies(treeOf(a->myFiles())));
}

TEST_F(TwoClients, ASkipPathLeavesBothClientsAndIsNeverDownloaded) {
    shareFile("skipped.txt", "was synced");
    model().write("/alice/kept.txt", "kept");
    run(*a);
    run(*b);

    model().with([](testsrv::SyncKnobs& k) {
        k.flags["/alice/skipped.txt"] = "SKIP";
        k.flags["/alice/never.txt"] = "SKIP";
    });
    // The flag is sent with the next version of the item.
    model().touch("/alice/skipped.txt");
    model().write("/alice/never.txt", "never downloaded");
    server().clearJournal();
    run(*a);
    run(*b);

    const Tree onClients{{"kept.txt", "kept"}};
    EXPECT_EQ(onClients, treeOf(a->myFiles()));
    EXPECT_EQ(onClients, treeOf(b->myFiles()));
    for (const auto& request : server().journalFor("/core/downloadfile"))
        EXPECT_EQ(std::string::npos, request.target.find("never")) << request.target;
    EXPECT_EQ(0u, removals());
    EXPECT_TRUE(server().exists("/alice/skipped.txt"));
    EXPECT_TRUE(server().exists("/alice/never.txt"));
}

} // namespace
} // namespace twoclient
