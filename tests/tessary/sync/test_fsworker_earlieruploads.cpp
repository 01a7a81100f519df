// An upload of a run that was killed is this client's own only by its
// bytes: the row kept for it holds the checksum of what was read, a server
// version of its size is fetched and compared before it is taken for the
// upload, and another client's version of the same size (in the same second
// too) is a conflict with both kept. The row outlives a good pass: an
// upload that a slow server completes after the restarted client sent a
// newer version is known as the client's late upload, and the newer local
// version is kept and sent again, also when the server showed that newer
// version before the late one landed, and across any number of restarts
// (every run's row of a path is kept until the server shows that very
// version). The real worker against the test server; a kill is a worker
// dropped between its send and the server pass after it.
#include "LocalPassTestSupport.h"

#include "FSFileState.h"
#include "LogCapture.h"
#include "TransferHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <utime.h>

using namespace Orvane::Sync;

namespace {

class EarlierUpload : public sendtest::LocalPassFixture {
protected:
    static constexpr std::time_t SENT_TIME = 1700000000;

    // The contents of the files of "My Files" whose names begin with stem
    // (a file and its conflict copies), sorted.
    std::vector<std::string> localContents(const std::string& stem) {
        std::vector<std::string> contents;
        for (const std::string& name : namesIn(""))
            if (name.compare(0, stem.size(), stem) == 0)
                contents.push_back(contentOf(local(name)));
        std::sort(contents.begin(), contents.end());
        return contents;
    }
    std::size_t conflictCopies(const std::string& stem) {
        std::size_t n = 0;
        for (const std::string& name : namesIn(""))
            n += name.compare(0, stem.size(), stem) == 0 && name.find("Conflict_") != std::string::npos ? 1 : 0;
        return n;
    }
    // Another client's version at the server path, with its time.
    void serverVersion(const std::string& serverPath, const std::string& content, std::time_t seconds) {
        server().writeFile(serverPath, content);
        struct utimbuf times {
            seconds, seconds
        };
        ASSERT_EQ(0, ::utime(server().storePath(serverPath).c_str(), &times));
        model().reconcile("alice");
    }
    // The uploads the server withheld are no refusals to this client: a
    // kill leaves none.
    void forgetHeldUploads() {
        std::vector<std::string> held;
        for (const auto& row : m_db->getConfigValues(FSHeldUploads::UPLOADS_SECTION))
            held.push_back(row.first);
        m_db->deleteConfigValues(FSHeldUploads::UPLOADS_SECTION, held);
    }
    bool earlierRowKept(const std::string& serverPath) {
        for (const auto& row : m_db->getConfigValues(FSWorker::EARLIER_SECTION))
            if (row.first == serverPath)
                return true;
        return false;
    }
    // What a kill right after the send leaves: the worker gone before the
    // server pass that would take the upload's record in.
    std::unique_ptr<sendtest::SendWorker> sendThenKill(std::unique_ptr<sendtest::SendWorker> worker) {
        scanNow(*worker);
        EXPECT_TRUE(worker->doSyncFromServer());
        worker->doSyncToServer();
        worker.reset();
        return worker;
    }

    // The file of a late-upload case, whose versions all have one size:
    // version('2') is "22...2".
    struct LateFile {
        std::string name;
        std::string serverPath;
        std::string path;
        std::size_t size;
        std::string version(char c) const { return std::string(size, c); }
    };
    LateFile lateFile(const std::string& stem, std::size_t size) {
        const std::string name = stem + std::to_string(size);
        return LateFile{name, "/alice/" + name, local(name), size};
    }
    // A worker with the file in step at version 1.
    std::unique_ptr<sendtest::SendWorker> inStepAtVersion1(const LateFile& file) {
        std::unique_ptr<sendtest::SendWorker> worker = makeSender();
        model().write(file.serverPath, file.version('1'));
        EXPECT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        return worker;
    }
    // The version written and sent; the server takes its bytes and
    // completes the file later (the test writes it when due), and the
    // client is killed while it waits for the answer.
    std::unique_ptr<sendtest::SendWorker> killedWhileWithheld(std::unique_ptr<sendtest::SendWorker> worker,
                                                               const LateFile& file, char version) {
        testsrv::withholdUpload(server(), file.serverPath);
        writeText(file.path, file.version(version));
        worker = sendThenKill(std::move(worker));
        forgetHeldUploads();
        return worker;
    }
    // After the late version landed (log capturing since before): the
    // newest version on both sides, no conflict copy, one line, no row.
    void expectNewestKept(sendtest::SendWorker& worker, const LateFile& file, char newest,
                          testsrv::LogCapture& log) {
        for (int i = 0; i < 3; ++i)
            cycle(worker);
        EXPECT_TRUE(contentOf(file.path) == file.version(newest));
        EXPECT_TRUE(server().readFile(file.serverPath) == file.version(newest));
        EXPECT_EQ(0u, conflictCopies(file.name));
        EXPECT_EQ(1u, log.count("reached the server after a newer one"));
        EXPECT_FALSE(earlierRowKept(file.serverPath));
    }
};

TEST_F(EarlierUpload, AVersionOfTheKilledUploadsSizeIsTheClientsOwnOnlyByItsBytes) {
    struct Case {
        const char* name;
        const char* other;       // another client's version after the kill ("" none)
        std::time_t otherTime;   // its time
        const char* edit;        // the local file written before the restart ("" none)
        std::vector<std::string> local; // every local file's content at the end
        const char* onServer;
        std::size_t copies;
        bool rowKept; // the killed run's upload may still arrive
    };
    const std::string sent = "sent-by-the-killed-run";
    const std::string other = "another-clients-bytes!"; // the same size
    ASSERT_EQ(sent.size(), other.size());
    const Case cases[] = {
        {"own upload", "", 0, "", {sent}, sent.c_str(), 0, false},
        {"own upload, edited since", "", 0, "edited after the kill", {"edited after the kill"},
         "edited after the kill", 0, false},
        // A conflict: the other client's version is kept beside the local
        // file, which waits for the user.
        {"another client, same second", other.c_str(), SENT_TIME, "", {other, sent}, other.c_str(), 1, true},
        {"another client, later second", other.c_str(), SENT_TIME + 7, "", {other, sent}, other.c_str(), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stem = "f" + std::to_string(&c - cases);
        const std::string name = stem + ".txt";
        const std::string serverPath = "/alice/" + name;
        const std::string path = local(name);
        std::unique_ptr<sendtest::SendWorker> worker = makeSender();
        model().write(serverPath, "version-1");
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();

        writeText(path, sent);
        setTime(path, SENT_TIME);
        worker = sendThenKill(std::move(worker));
        ASSERT_EQ(sent, server().readFile(serverPath));
        if (*c.other)
            serverVersion(serverPath, c.other, c.otherTime);
        if (*c.edit)
            writeText(path, c.edit);

        worker = makeSender();
        for (int i = 0; i < 3; ++i)
            cycle(*worker);
        worker.reset();

        std::vector<std::string> expected = c.local;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, localContents(stem));
        EXPECT_EQ(c.onServer, server().readFile(serverPath));
        EXPECT_EQ(c.copies, conflictCopies(stem));
        // The row goes once the server has shown the version or a newer
        // one sent from here.
        bool kept = false;
        for (const auto& row : m_db->getConfigValues(FSWorker::EARLIER_SECTION))
            kept = kept || row.first == serverPath;
        EXPECT_EQ(c.rowKept, kept);
    }
}

// A kept row without a checksum (of the previous form, or whose read never
// ended) knows its upload only by the bytes of the file that was read: a
// server version of its size with other bytes, in the same second too, is
// another client's version and a conflict with both kept, whether the local
// file is still the one read or changed since; only the very bytes of the
// file still as it was read are the upload's.
TEST_F(EarlierUpload, ARowWithoutAChecksumIsMatchedOnlyByTheBytesOfTheFileThatWasRead) {
    struct Form {
        const char* name;
        const std::string* section;
        const char* tail; // after "size modified changed inode"
    };
    const Form forms[] = {
        {"kept row of the previous form", &FSWorker::EARLIER_SECTION, ""},
        {"kept row, checksum unknown", &FSWorker::EARLIER_SECTION, " - 1700000000"},
        {"sending row left without a checksum", &FSWorker::SENT_SECTION, ""},
    };
    struct Case {
        const char* name;
        const char* onServer;  // the server's version after the kill, the row's size
        const char* edit;      // the local file written after the read ("" none)
        std::vector<std::string> local;
        std::size_t copies;
        bool rowKept;
    };
    const std::string read = "the bytes read by the killed run";
    const std::string other = "another client's bytes, one size";
    ASSERT_EQ(read.size(), other.size());
    const Case cases[] = {
        {"other bytes, the file still as read", other.c_str(), "", {other, read}, 1, true},
        {"other bytes, the file changed since", other.c_str(), "edited after the kill", {other, "edited after the kill"},
         1, true},
        {"the bytes read, the file still as read", read.c_str(), "", {read}, 0, false},
    };
    int n = 0;
    for (const Form& form : forms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(form.name) + ", " + c.name);
            const std::string stem = "nosum" + std::to_string(++n) + "-";
            const std::string name = stem + ".txt";
            const std::string serverPath = "/alice/" + name;
            const std::string path = local(name);
            std::unique_ptr<sendtest::SendWorker> worker = makeSender();
            model().write(serverPath, "version-1");
            ASSERT_TRUE(worker->doSyncFromServer());
            worker->drainQueue();
            worker.reset();

            // The killed run read the file; its row holds no checksum.
            writeText(path, read);
            setTime(path, SENT_TIME);
            FSFileState state;
            ASSERT_TRUE(fileStateOf(path, state));
            m_db->setConfigValue(*form.section, serverPath,
                                 std::to_string(state.size) + " " + std::to_string(state.modified) + " " +
                                     std::to_string(state.changed) + " " + std::to_string(state.inode) + form.tail);
            serverVersion(serverPath, c.onServer, SENT_TIME);
            if (*c.edit)
                writeText(path, c.edit);

            worker = makeSender();
            for (int i = 0; i < 3; ++i)
                cycle(*worker);
            worker.reset();

            std::vector<std::string> expected = c.local;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(expected, localContents(stem));
            EXPECT_EQ(c.onServer, server().readFile(serverPath)) << "the other client's version stays";
            EXPECT_EQ(c.copies, conflictCopies(stem));
            EXPECT_EQ(c.rowKept, earlierRowKept(serverPath));
        }
    }
}

// The killed run's upload is completed by the server only after the
// restarted client has sent the user's newer version: the newer version is
// kept here and sent again, told once; nothing comes down over it. A small
// file and one larger than the files whose checksum is stored ahead of the
// send (the read's own checksum is kept then).
TEST_F(EarlierUpload, ALateUploadOfAKilledRunNeverReplacesTheNewerVersion) {
    for (const std::size_t size : {std::size_t(40), std::size_t(3 * 1024 * 1024)}) {
        SCOPED_TRACE(size);
        const LateFile file = lateFile("late", size);
        std::unique_ptr<sendtest::SendWorker> worker = killedWhileWithheld(inStepAtVersion1(file), file, '2');
        ASSERT_TRUE(server().readFile(file.serverPath) == file.version('1'));

        // The restart's first server pass is a good one: the row outlives it.
        writeText(file.path, file.version('3'));
        worker = makeSender();
        scanNow(*worker);
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->doSyncToServer();
        ASSERT_TRUE(server().readFile(file.serverPath) == file.version('3'));
        // The late completion, before the server pass that would show the
        // newer version.
        testsrv::LogCapture log("Sync");
        serverVersion(file.serverPath, file.version('2'), SENT_TIME);
        ASSERT_TRUE(worker->doSyncFromServer());
        EXPECT_TRUE(contentOf(file.path) == file.version('3'));
        expectNewestKept(*worker, file, '3', log);
    }
}

// The killed run's upload lands only after the restarted client sent the
// user's newer version and a server pass showed that newer version: the
// row outlives it, and the late version is still known as the client's
// own. Nothing comes down over the newer version; it is kept and sent
// again, told once.
TEST_F(EarlierUpload, ALateUploadLandingAfterTheNewerVersionWasSeenNeverReplacesIt) {
    for (const std::size_t size : {std::size_t(40), std::size_t(3 * 1024 * 1024)}) {
        SCOPED_TRACE(size);
        const LateFile file = lateFile("seen", size);
        std::unique_ptr<sendtest::SendWorker> worker = killedWhileWithheld(inStepAtVersion1(file), file, '2');

        writeText(file.path, file.version('3'));
        worker = makeSender();
        scanNow(*worker);
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->doSyncToServer();
        ASSERT_TRUE(server().readFile(file.serverPath) == file.version('3'));
        // The server pass that shows the newer version.
        ASSERT_TRUE(worker->doSyncFromServer());
        EXPECT_TRUE(earlierRowKept(file.serverPath)) << "the killed run's upload may still land";

        testsrv::LogCapture log("Sync");
        serverVersion(file.serverPath, file.version('2'), SENT_TIME);
        expectNewestKept(*worker, file, '3', log);
    }
}

// Two kills: v2 withheld and the client killed; after the restart v3 is
// withheld and the client killed again; v3 lands, the client starts again
// and takes v3 in as its own; then v2 lands. Both runs' rows are kept, so
// v2 is known as the first run's late upload: v3 stays on both sides, no
// conflict copy, one line.
TEST_F(EarlierUpload, ALateUploadAfterTwoRestartsNeverReplacesTheNewerVersion) {
    for (const std::size_t size : {std::size_t(40), std::size_t(3 * 1024 * 1024)}) {
        SCOPED_TRACE(size);
        const LateFile file = lateFile("twice", size);
        std::unique_ptr<sendtest::SendWorker> worker = killedWhileWithheld(inStepAtVersion1(file), file, '2');
        worker = killedWhileWithheld(makeSender(), file, '3');
        ASSERT_TRUE(server().readFile(file.serverPath) == file.version('1'));

        // v3 lands while the client is stopped; the next start takes it in
        // as its own, with no copy.
        serverVersion(file.serverPath, file.version('3'), SENT_TIME + 60);
        worker = makeSender();
        for (int i = 0; i < 2; ++i)
            cycle(*worker);
        ASSERT_TRUE(contentOf(file.path) == file.version('3'));
        ASSERT_EQ(0u, conflictCopies(file.name));
        EXPECT_TRUE(earlierRowKept(file.serverPath)) << "the first run's upload may still land";

        testsrv::LogCapture log("Sync");
        serverVersion(file.serverPath, file.version('2'), SENT_TIME);
        expectNewestKept(*worker, file, '3', log);
    }
}

// A row no server version ever matches outlives the restart's upload of the
// path and the passes after it, and goes only once it is older than the
// bound (days); a row of the previous form, without a time, is kept and
// gets the time it was first seen.
TEST_F(EarlierUpload, ARowThatNeverMatchesGoesOnlyAfterItsBound) {
    const LateFile file = lateFile("bound", 9);
    const std::string& serverPath = file.serverPath;
    std::unique_ptr<sendtest::SendWorker> worker = killedWhileWithheld(inStepAtVersion1(file), file, '2');
    m_db->setConfigValue(FSWorker::EARLIER_SECTION, "/alice/previous.txt", "9 1700000000 1700000000 77 123");

    const auto rowsOf = [this](const std::string& remotePath) {
        for (const auto& row : m_db->getConfigValues(FSWorker::EARLIER_SECTION))
            if (row.first == remotePath)
                return row.second;
        return std::string();
    };
    const std::int64_t started = m_clock->now().epochTime();
    worker = makeSender();
    for (int i = 0; i < 3; ++i)
        cycle(*worker);
    ASSERT_EQ(file.version('2'), server().readFile(serverPath));
    EXPECT_TRUE(earlierRowKept(serverPath)) << "not dropped at the next upload";
    const std::string previous = rowsOf("/alice/previous.txt");
    EXPECT_EQ("9 1700000000 1700000000 77 123 " + std::to_string(started), previous);

    const std::int64_t day = 24 * 3600;
    m_clock->set(Poco::Timestamp::fromEpochTime(started + FSWorker::EARLIER_ROW_SECONDS - day));
    worker = makeSender();
    cycle(*worker);
    EXPECT_TRUE(earlierRowKept(serverPath));
    EXPECT_EQ(previous, rowsOf("/alice/previous.txt"));

    m_clock->set(Poco::Timestamp::fromEpochTime(started + FSWorker::EARLIER_ROW_SECONDS + day));
    worker = makeSender();
    EXPECT_FALSE(earlierRowKept(serverPath));
    EXPECT_EQ("", rowsOf("/alice/previous.txt"));
    EXPECT_EQ(file.version('2'), contentOf(file.path));
    EXPECT_EQ(file.version('2'), server().readFile(serverPath));
}

} // namespace
