// A synced folder deleted in the server's store while client a holds files
// in it that were never synced, with the client process stopped and with it
// running: every such file stays on a with its bytes, the synced files go
// (on a and b), and the folder is not made again on the server over the
// passes that follow. A folder kept only for a "~" file or a "~" folder
// stays off the server too.
#include "TwoClientSupport.h"

namespace twoclient {
namespace {

// Never synced, each the user's only copy.
const Tree NEVER_SYNCED = {
    {"proj/keep.tmp", "keep tmp"},
    {"proj/plan.tmp.txt", "plan"},
    {"proj/mini.db", "mini"},
    {"proj/userprofile.db", "profile"},
    {"proj/My(Conflict_note).txt", "my note"},
    {"proj/~draft.txt", "draft"},
    {"proj/s(Conflict_Read-Only_2024-01-02 03-04-05).txt", "my read-only version"},
    {"proj/sub/rootlist.xml", "<root/>"},
    {"k/~draft.txt", "only a draft"},
    {"t/~tilde/inner.txt", "inside a tilde folder"},
};

struct KeptCase {
    const char* description;
    bool running; // the client runs through the delete
};

class ServerFolderDeleteKeeps : public TwoClientFixture, public ::testing::WithParamInterface<KeptCase> {
protected:
    // Waits for count more "idle" lines of a running client after line from.
    void waitIdlePasses(Client& client, std::size_t from, int count) {
        auto idle = [](const std::string& l) { return l.compare(0, 5, "idle ") == 0; };
        int at = static_cast<int>(from) - 1;
        for (int i = 0; i < count; ++i) {
            at = client.waitForLine(idle, static_cast<std::size_t>(at + 1));
            ASSERT_GE(at, 0) << client.output() << client.logTail();
        }
    }

    void expectKept() {
        const Tree onA = treeOf(a->myFiles());
        for (const auto& file : NEVER_SYNCED) {
            const auto found = onA.find(file.first);
            EXPECT_EQ(file.second, found == onA.end() ? std::string("<gone>") : found->second) << file.first;
        }
        for (const char* synced : {"proj/s.txt", "proj/sub/t.txt", "k/s.txt", "t/s.txt"})
            EXPECT_EQ(0u, onA.count(synced)) << synced;
        const Tree onServer = serverTree();
        for (const char* folder : {"proj/", "k/", "t/"})
            EXPECT_EQ(0u, onServer.count(folder)) << folder;
    }
};

TEST_P(ServerFolderDeleteKeeps, NeverSyncedFilesStayAndTheFolderStaysOffTheServer) {
    for (const char* file : {"proj/s.txt", "proj/sub/t.txt", "k/s.txt", "t/s.txt"})
        model().write(std::string("/alice/") + file, std::string("synced ") + file);
    run(*a);
    run(*b);
    ASSERT_EQ("synced proj/s.txt", readAll(a->path("proj/s.txt")));

    if (GetParam().running) {
        a->start(url());
        a->waitIdle();
        std::size_t before = a->lines().size();
        for (const auto& file : NEVER_SYNCED)
            writeFile(a->path(file.first), file.second);
        waitIdlePasses(*a, before, 2);
        before = a->lines().size();
        for (const char* folder : {"/alice/proj", "/alice/k", "/alice/t"})
            model().remove(folder);
        waitIdlePasses(*a, before, 2);
        ASSERT_FALSE(Poco::File(a->path("proj/s.txt")).exists()) << a->logTail();
        // Three more passes: the folders stay off the server.
        waitIdlePasses(*a, a->lines().size(), 3);
        a->stop();
    } else {
        for (const auto& file : NEVER_SYNCED)
            writeFile(a->path(file.first), file.second);
        for (const char* folder : {"/alice/proj", "/alice/k", "/alice/t"})
            model().remove(folder);
        for (int pass = 0; pass < 3; ++pass)
            run(*a);
    }
    expectKept();
    run(*b);
    EXPECT_EQ(0u, treeOf(b->myFiles()).count("proj/")) << "client b";
    EXPECT_EQ(0u, treeOf(b->myFiles()).count("k/")) << "client b";
    run(*a);
    expectKept();
}

INSTANTIATE_TEST_SUITE_P(Clients, ServerFolderDeleteKeeps,
                         ::testing::Values(KeptCase{"ClientStopped", false}, KeptCase{"ClientRunning", true}),
                         [](const ::testing::TestParamInfo<KeptCase>& info) {
                             return std::string(info.param.description);
                         });

} // namespace
} // namespace twoclient
