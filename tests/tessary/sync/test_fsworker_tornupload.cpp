// A file overwritten while its upload reads it, against the test server with
// the real worker's cycles: the upload is abandoned before it completes, so
// the server keeps its earlier version (never part one version and part
// another); the next cycle sends the final version. And the uploads a
// worker began are kept in the sync database until their records come
// back, so that a worker started again on that database takes its own
// upload on the server for its own.
#include "LocalPassTestSupport.h"

#include "TransferHooks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

std::string tornBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen() & 0xff);
    return out;
}

class TornUpload : public sendtest::LocalPassFixture {
protected:
    // Overwrites the file in place (no truncation on the way).
    static void overwrite(const std::string& path, const std::string& content) {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(static_cast<ssize_t>(content.size()), ::pwrite(fd, content.data(), content.size(), 0));
        ::close(fd);
    }

    // Which of the versions the content is; a content that is none of them
    // names its size (the files are megabytes that a failure should not print).
    static std::string versionOf(const std::string& content, const std::vector<std::string>& versions) {
        for (std::size_t i = 0; i < versions.size(); ++i) {
            if (versions[i] == content)
                return "version " + std::to_string(i);
        }
        return "a content never written here (" + std::to_string(content.size()) + " bytes)";
    }
};

// Whole and in slices (above 20 MiB): the file is larger than what the
// connection buffers hold, so the read is still going when the file is
// overwritten once the server has taken the first bytes.
TEST_F(TornUpload, AnOverwriteDuringTheReadNeverReachesTheServerAndTheFinalVersionFollows) {
    struct Case {
        const char* name;
        std::size_t size;
    };
    const Case cases[] = {{"whole.bin", 16u * 1024u * 1024u}, {"sliced.bin", 24u * 1024u * 1024u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> versions = {tornBytes(c.size, 1), tornBytes(c.size, 2), tornBytes(c.size, 3)};
        const std::string serverPath = std::string("/alice/") + c.name;
        const std::string path = local(c.name);
        std::unique_ptr<sendtest::SendWorker> worker = makeSender();
        model().write(serverPath, versions[0]);
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        ASSERT_EQ("version 0", versionOf(contentOf(path), versions));

        writeText(path, versions[1]);
        testsrv::duringUpload(server(), 64 * 1024, [&path, &versions]() { overwrite(path, versions[2]); });
        server().clearJournal();
        cycle(*worker);
        ASSERT_EQ("version 2", versionOf(contentOf(path), versions));
        EXPECT_GE(uploads(), 1u);
        EXPECT_EQ("version 0", versionOf(server().readFile(serverPath), versions))
            << "the server does not keep its version while the file changes under the upload";
        EXPECT_TRUE(m_db->getConfigValues(FSWorker::SENT_SECTION).empty()) << "an abandoned upload is kept";

        cycle(*worker);
        EXPECT_EQ("version 2", versionOf(server().readFile(serverPath), versions));
        EXPECT_EQ("version 2", versionOf(contentOf(path), versions));
        for (const std::string& name : namesIn(""))
            EXPECT_EQ(std::string::npos, name.find("Conflict_")) << name;

        // Restarted, the worker finds both sides in step.
        worker.reset();
        worker = makeSender();
        server().clearJournal();
        cycle(*worker);
        EXPECT_EQ(0u, uploads());
        EXPECT_EQ(0u, downloads());
        EXPECT_TRUE(m_db->getConfigValues(FSWorker::SENT_SECTION).empty());
    }
}

// An upload that completed is in the database until a server pass has
// brought its record back; a worker started on that database (as after a
// kill) takes the server's version for its own upload: the edit made
// since goes up, and no conflict copy is made. A server version of
// another size or time is someone else's change, and conflicts as ever.
TEST_F(TornUpload, AWorkerStartedAgainTakesItsOwnUploadOnTheServerForItsOwn) {
    struct Case {
        const char* name;
        bool changedElsewhere;
    };
    const Case cases[] = {{"own.txt", false}, {"theirs.txt", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string serverPath = std::string("/alice/") + c.name;
        const std::string path = local(c.name);
        std::unique_ptr<sendtest::SendWorker> worker = makeSender();
        model().write(serverPath, "version-1");
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();

        writeText(path, "version-2 sent");
        scanNow(*worker);
        // The send alone, without the server pass that would record it.
        ASSERT_TRUE(worker->doSyncFromServer());
        ASSERT_TRUE(worker->doSyncToServer());
        ASSERT_EQ("version-2 sent", server().readFile(serverPath));
        EXPECT_EQ(1u, m_db->getConfigValues(FSWorker::SENT_SECTION).size());
        worker.reset();
        if (c.changedElsewhere)
            model().write(serverPath, "their version");
        writeText(path, "version-3 edited");

        worker = makeSender();
        for (int i = 0; i < 3; ++i)
            cycle(*worker);
        EXPECT_EQ("version-3 edited", contentOf(path));
        std::size_t copies = 0;
        for (const std::string& name : namesIn("")) {
            if (name.find("Conflict_") != std::string::npos) {
                ++copies;
                EXPECT_EQ("their version", contentOf(local(name)));
                ::unlink(local(name).c_str());
            }
        }
        EXPECT_EQ(c.changedElsewhere ? 1u : 0u, copies);
        if (!c.changedElsewhere) {
            EXPECT_EQ("version-3 edited", server().readFile(serverPath));
        }
        EXPECT_TRUE(m_db->getConfigValues(FSWorker::SENT_SECTION).empty());
        worker.reset();
    }
}

} // namespace
