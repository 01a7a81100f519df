// A client killed with SIGKILL around an upload whose file changed, and
// started again on the same folders: the server never holds a file that
// never existed on the client (part one version, part another), the final
// version reaches the server and the other client, and no conflict copy is
// made of the client's own upload.
#include "TwoClientSupport.h"

#include "common/EventLimit.h"

#include <atomic>
#include <future>
#include <random>
#include <sstream>

namespace twoclient {
namespace {

const std::string TORN_NAME = "big.bin";

std::string tornContent(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen() & 0xff);
    return out;
}

// Overwrites the file in place (no truncation on the way).
void overwriteInPlace(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(static_cast<ssize_t>(content.size()), ::pwrite(fd, content.data(), content.size(), 0));
    ::close(fd);
}

class TornUpload : public TwoClientFixture {
protected:
    // The versions of the file: the synced one, the one whose upload
    // begins, and the last one written.
    std::map<std::string, std::string> m_versions;
    // Client a's process while it runs, for the kill from the server's
    // thread; and the end of the hooked upload's handling.
    std::promise<pid_t> m_victim;
    std::promise<void> m_handled;
    testsrv::StreamHandler m_upload;

    void SetUp() override {
        TwoClientFixture::SetUp();
        m_upload = server().streamHandlerFor("/upload");
    }

    // The tree, each file named by the version it holds; a file that is no
    // version written here shows as such, with its size (the trees hold
    // megabytes that a failure should not print).
    Tree named(const Tree& tree) {
        Tree out;
        for (const auto& kv : tree) {
            std::string name = "never written here (" + std::to_string(kv.second.size()) + " bytes)";
            for (const auto& version : m_versions) {
                if (version.second == kv.second)
                    name = version.first;
            }
            out[kv.first] = kv.first.back() == '/' ? "" : name;
        }
        return out;
    }

    // Both clients and the server hold the file in its first version.
    void syncFirstVersion(std::size_t size) {
        m_versions = {{"first", tornContent(size, 1)}, {"begun", tornContent(size, 2)}, {"last", tornContent(size, 3)}};
        writeFile(a->path(TORN_NAME), m_versions["first"]);
        run(*a);
        run(*b);
        ASSERT_EQ((Tree{{TORN_NAME, "first"}}), named(serverTree()));
        ASSERT_EQ((Tree{{TORN_NAME, "first"}}), named(treeOf(b->myFiles())));
    }

    // The first upload request: once afterBytes of its body have arrived,
    // `during` runs while the client still sends; once the client has ended
    // the body (whole, or the connection dropped), `read` runs; then the
    // server's own handler takes what arrived, and `handled` runs.
    void hookFirstUpload(long long afterBytes, std::function<void()> during, std::function<void()> read,
                         std::function<void()> handled) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        const testsrv::StreamHandler inner = m_upload;
        server().routeStream("/upload", [=](testsrv::TestServer& s, const testsrv::Request& request,
                                            std::istream& body, testsrv::Response& response) {
            if (done->exchange(true)) {
                inner(s, request, body, response);
                return;
            }
            std::string arrived(static_cast<std::size_t>(afterBytes), '\0');
            body.read(&arrived[0], afterBytes);
            arrived.resize(static_cast<std::size_t>(body.gcount()));
            during();
            body.clear();
            std::vector<char> block(65536);
            while (body.read(block.data(), static_cast<std::streamsize>(block.size())) || body.gcount() > 0)
                arrived.append(block.data(), static_cast<std::size_t>(body.gcount()));
            read();
            std::istringstream whole(arrived);
            inner(s, request, whole, response);
            handled();
            m_handled.set_value();
        });
    }

    // Kills client a, which is uploading.
    void killA() {
        std::future<pid_t> victim = m_victim.get_future();
        ASSERT_EQ(std::future_status::ready, victim.wait_for(EVENT_LIMIT));
        ::kill(victim.get(), SIGKILL);
    }

    // Runs a until the hooked upload kills it, and waits until the server
    // has handled what arrived of that upload.
    void runAUntilKilled() {
        std::future<void> handled = m_handled.get_future();
        a->start(url());
        m_victim.set_value(a->pid());
        const int status = a->waitExit();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the client ended before the kill (status " << status << ")\n"
            << a->output() << "\nlog tail:\n"
            << a->logTail();
        ASSERT_EQ(std::future_status::ready, handled.wait_for(EVENT_LIMIT)) << "the upload was never handled";
    }

    // Restarted, a brings the last version to the server and to b, and
    // nothing moves after that.
    void expectLastVersionEverywhere() {
        server().routeStream("/upload", m_upload);
        run(*a);
        run(*b);
        run(*a);
        const Tree expected{{TORN_NAME, "last"}};
        EXPECT_EQ(expected, named(serverTree())) << "server";
        EXPECT_EQ(expected, named(treeOf(a->myFiles()))) << "client a";
        EXPECT_EQ(expected, named(treeOf(b->myFiles()))) << "client b";
        expectQuietRound();
    }
};

// The file is overwritten while its upload reads it, and the client is
// killed once its read has ended: the upload never completes on the
// server, which keeps the first version; restarted, the client sends the
// last one. The file is larger than what the connection buffers hold, so
// the read is still going when the file changes.
TEST_F(TornUpload, ChangedDuringTheReadAndKilledTheServerNeverHoldsAMix) {
    const std::size_t size = 16u * 1024u * 1024u;
    syncFirstVersion(size);
    writeFile(a->path(TORN_NAME), m_versions["begun"]);
    const std::string path = a->path(TORN_NAME);
    const std::string last = m_versions["last"];
    hookFirstUpload(
        64 * 1024, [path, last]() { overwriteInPlace(path, last); }, [this]() { killA(); }, []() {});

    runAUntilKilled();
    EXPECT_EQ((Tree{{TORN_NAME, "first"}}), named(serverTree())) << "the torn upload reached the server";
    EXPECT_EQ((Tree{{TORN_NAME, "last"}}), named(treeOf(a->myFiles())));

    expectLastVersionEverywhere();
}

// The upload completes whole, the user edits the file, and the client is
// killed before it has recorded the upload: restarted, it takes the
// server's version for its own upload and sends the edit, instead of making
// a conflict copy of its own upload.
TEST_F(TornUpload, KilledAfterAWholeUploadTheRestartSendsTheEditWithoutAConflictCopy) {
    syncFirstVersion(300000);
    writeFile(a->path(TORN_NAME), m_versions["begun"]);
    const std::string path = a->path(TORN_NAME);
    const std::string last = m_versions["last"];
    hookFirstUpload(
        0, []() {}, []() {},
        [this, path, last]() {
            overwriteInPlace(path, last);
            killA();
        });

    runAUntilKilled();
    EXPECT_EQ((Tree{{TORN_NAME, "begun"}}), named(serverTree()));
    EXPECT_EQ((Tree{{TORN_NAME, "last"}}), named(treeOf(a->myFiles())));

    expectLastVersionEverywhere();
}

} // namespace
} // namespace twoclient
