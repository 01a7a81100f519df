// An upload of a run that was killed is this client's own only by its
// bytes: the row kept for it holds the checksum of what was read, a server
// version of its size is fetched and compared before it is taken for the
// upload, and another client's version of the same size (in the same second
// too) is a conflict with both kept. The row outlives a good pass: an
// upload that a slow server completes after the restarted client sent a
// newer version is known as the client's late upload, and the newer local
// version is kept and sent again. The real worker against the test server;
// a kill is a worker dropped between its send and the server pass after it.
#include "LocalPassTestSupport.h"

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
    // What a kill right after the send leaves: the worker gone before the
    // server pass that would take the upload's record in.
    std::unique_ptr<sendtest::SendWorker> sendThenKill(std::unique_ptr<sendtest::SendWorker> worker) {
        scanNow(*worker);
        EXPECT_TRUE(worker->doSyncFromServer());
        worker->doSyncToServer();
        worker.reset();
        return worker;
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

// The killed run's upload is completed by the server only after the
// restarted client has sent the user's newer version: the newer version is
// kept here and sent again, told once; nothing comes down over it. A small
// file and one larger than the files whose checksum is stored ahead of the
// send (the read's own checksum is kept then).
TEST_F(EarlierUpload, ALateUploadOfAKilledRunNeverReplacesTheNewerVersion) {
    const std::size_t sizes[] = {40, 3 * 1024 * 1024};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string name = "late" + std::to_string(size);
        const std::string serverPath = "/alice/" + name;
        const std::string path = local(name);
        const auto version = [size](char c) { return std::string(size, c); };
        std::unique_ptr<sendtest::SendWorker> worker = makeSender();
        model().write(serverPath, version('1'));
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();

        // The server takes the bytes and completes the file later; the
        // client is killed while it waits for the answer.
        testsrv::withholdUpload(server(), serverPath);
        writeText(path, version('2'));
        worker = sendThenKill(std::move(worker));
        ASSERT_TRUE(server().readFile(serverPath) == version('1'));
        std::vector<std::string> held;
        for (const auto& row : m_db->getConfigValues(FSHeldUploads::UPLOADS_SECTION))
            held.push_back(row.first);
        m_db->deleteConfigValues(FSHeldUploads::UPLOADS_SECTION, held); // a kill leaves no refusal

        // The restart's first server pass is a good one: the row outlives it.
        writeText(path, version('3'));
        worker = makeSender();
        scanNow(*worker);
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->doSyncToServer();
        ASSERT_TRUE(server().readFile(serverPath) == version('3'));
        // The late completion, before the server pass that would show the
        // newer version.
        testsrv::LogCapture log("Sync");
        serverVersion(serverPath, version('2'), SENT_TIME);

        ASSERT_TRUE(worker->doSyncFromServer());
        EXPECT_TRUE(contentOf(path) == version('3'));
        for (int i = 0; i < 2; ++i)
            cycle(*worker);
        EXPECT_TRUE(contentOf(path) == version('3'));
        EXPECT_TRUE(server().readFile(serverPath) == version('3'));
        EXPECT_EQ(0u, conflictCopies(name));
        EXPECT_EQ(1u, log.count("reached the server after a newer one"));
        EXPECT_TRUE(m_db->getConfigValues(FSWorker::EARLIER_SECTION).empty());
    }
}

} // namespace
