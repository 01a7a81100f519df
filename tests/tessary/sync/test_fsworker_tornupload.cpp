// A file overwritten while its upload reads it, against the test server with
// the real worker's cycles: the upload is abandoned before it completes, so
// the server keeps its earlier version (never part one version and part
// another); the next cycle sends the final version. And the uploads a
// worker began are kept in the sync database until their records come
// back, so that a worker started again on that database takes its own
// upload on the server for its own.
#include "LocalPassTestSupport.h"

#include "FSFileState.h"
#include "TransferHooks.h"
#include "UtilPath.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <mutex>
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

// Every upload's row is in the database file, with the state of the file
// as the upload reads it, before the server takes any of it: the rows are
// stored a batch ahead of the uploads, so the list is longer than a batch,
// and a file changed after its batch was stored (here while the first
// upload is held, before its own upload can have begun) gets a row of its
// new state. Once a server pass has brought the records back, no row is
// left.
TEST_F(TornUpload, EveryUploadIsInTheDatabaseBeforeTheServerTakesIt) {
    const std::size_t count = FSWorker::SENDING_ROWS_AHEAD + 44;
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    auto name = [](std::size_t i) {
        std::string digits = std::to_string(i);
        return "f" + std::string(4 - digits.size(), '0') + digits + ".txt";
    };
    for (std::size_t i = 0; i < count; ++i)
        writeText(local(name(i)), "content " + std::to_string(i));
    const std::string changedLater = name(100);

    sqlite3* reader = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(m_dataDir->file("syncclient.db").c_str(), &reader, SQLITE_OPEN_READONLY,
                                         nullptr));
    sqlite3_busy_timeout(reader, 60000);
    std::mutex mutex;
    bool first = true;
    std::map<std::string, std::string> found; // server path -> what was wrong, "" when right
    testsrv::beforeEachUpload(server(), [&](const std::string& serverPath) {
        std::lock_guard<std::mutex> lock(mutex);
        if (first) {
            // No upload completes meanwhile: each waits for this lock.
            first = false;
            writeText(local(changedLater), "changed after its batch was stored, and longer");
        }
        const std::string fileName = serverPath.substr(serverPath.rfind('/') + 1);
        Orvane::Sync::FSFileState state;
        std::string wrong;
        if (!Orvane::Sync::fileStateOf(local(fileName), state)) {
            wrong = "no local file";
        } else {
            const std::string expected = std::to_string(state.size) + " " + std::to_string(state.modified) + " " +
                                         std::to_string(state.changed) + " " + std::to_string(state.inode);
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(reader, "select VALUE from CONFIG where KEY = ?1 and NAME = ?2;", -1, &st, nullptr);
            sqlite3_bind_text(st, 1, FSWorker::SENT_SECTION.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, serverPath.c_str(), -1, SQLITE_TRANSIENT);
            const int rc = sqlite3_step(st);
            const std::string value =
                rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : std::string();
            sqlite3_finalize(st);
            // The state, then the checksum of the bytes when it is known.
            std::string sum;
            const bool withSum = value.size() > expected.size() + 1 && value.compare(0, expected.size() + 1,
                                                                                     expected + " ") == 0;
            if (rc != SQLITE_ROW)
                wrong = "no row (" + std::to_string(rc) + ")";
            else if (value != expected && !withSum)
                wrong = "row '" + value + "', file '" + expected + "'";
            else if (withSum && (!Orvane::Util::getFileContentSum(local(fileName), sum, 0, state.size, nullptr) ||
                                 value.substr(expected.size() + 1) != sum))
                wrong = "row '" + value + "', checksum '" + sum + "'";
        }
        found[serverPath] = wrong;
    });

    cycle(*worker);
    sqlite3_close(reader);
    EXPECT_EQ(count, found.size());
    for (const auto& [path, wrong] : found)
        EXPECT_EQ("", wrong) << path;
    ASSERT_EQ(1u, found.count("/alice/" + changedLater));
    EXPECT_EQ("changed after its batch was stored, and longer", server().readFile("/alice/" + changedLater));

    cycle(*worker);
    EXPECT_TRUE(m_db->getConfigValues(FSWorker::SENT_SECTION).empty());
}

} // namespace
