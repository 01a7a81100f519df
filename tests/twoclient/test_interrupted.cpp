// A client process killed with SIGKILL in the middle of its work (applying
// a delta, downloading, placing downloads, uploading) and started again on
// the same folders: no file the user had is lost or half-written, no server
// file goes that the user did not delete, nothing placed before the kill is
// fetched again, nothing the server confirmed before the kill is fetched
// back to compare, and the server and both clients converge.
#include "TwoClientSupport.h"

#include "common/EventLimit.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include <sys/stat.h>

namespace twoclient {
namespace {

// Files of the interrupted transfer; TWOCLIENT_KILL_FILES raises it for a
// run by hand (for example 1000).
int killFiles() {
    const char* text = std::getenv("TWOCLIENT_KILL_FILES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 200;
}

// Files large enough that a slowed transfer is caught half way.
Tree largerFiles(const std::string& folder, int count, const std::string& side) {
    Tree out;
    out[folder + "/"] = "";
    for (int i = 0; i < count; ++i) {
        const std::string file = folder + "/f" + std::to_string(i) + ".bin";
        std::string content = side + " " + file + "\n";
        while (content.size() < 3000)
            content += std::to_string(i * 7919 + static_cast<int>(content.size())) + ",";
        out[file] = content;
    }
    return out;
}

class Interrupted : public TwoClientFixture {
protected:
    // What both clients and the server hold before the interruption: the
    // user's own files, synced.
    Tree m_before;

    void SetUp() override {
        TwoClientFixture::SetUp();
        m_before = manyFiles("Mine", "m", 20, "a");
        for (const auto& kv : m_before) {
            if (kv.first.back() != '/')
                writeFile(a->path(kv.first), kv.second);
        }
        run(*a);
        run(*b);
        ASSERT_EQ(m_before, serverTree());
        ASSERT_EQ(m_before, treeOf(b->myFiles()));
    }

    // Starts a with the kill point, waits for the kill and checks it was one.
    void runUntilKilled(const std::string& dieAt) {
        a->start(url(), {"--die-at", dieAt});
        const int status = a->waitExit();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the client ended before the kill point (status " << status << ")\n"
            << a->output() << "\nlog tail:\n"
            << a->logTail();
    }

    // Every file in the tree is whole: the expected content exactly.
    static void expectNoHalfFiles(const Tree& tree, const Tree& expected, const std::string& where) {
        for (const auto& kv : tree) {
            const auto it = expected.find(kv.first);
            ASSERT_NE(expected.end(), it) << where << ": unexpected " << kv.first;
            EXPECT_EQ(it->second, kv.second) << where << ": " << kv.first << " is not whole";
        }
    }

    static void expectHolds(const Tree& tree, const Tree& part, const std::string& where) {
        for (const auto& kv : part) {
            const auto it = tree.find(kv.first);
            ASSERT_NE(tree.end(), it) << where << " lost " << kv.first;
            EXPECT_EQ(kv.second, it->second) << where << ": " << kv.first;
        }
    }

    // Server files for the placing cases, written on the server; the tree.
    Tree serverFiles(const std::string& folder) {
        const Tree incoming = largerFiles(folder, killFiles(), "server");
        for (const auto& kv : incoming) {
            if (kv.first.back() != '/')
                server().writeFile("/alice/" + kv.first, kv.second);
        }
        return incoming;
    }

    // The files of incoming whole in a's folder.
    std::set<std::string> placedOf(const Tree& incoming) {
        const Tree local = treeOf(a->myFiles());
        std::set<std::string> placed;
        for (const auto& kv : incoming) {
            const auto it = local.find(kv.first);
            if (kv.first.back() != '/' && it != local.end() && it->second == kv.second)
                placed.insert(kv.first);
        }
        return placed;
    }

    // How many of the downloads since the journal was cleared fetched one
    // of placed (the "filename" field of the query or form, in folder).
    std::size_t fetchedAgain(const std::set<std::string>& placed, const std::string& folder) {
        std::size_t n = 0;
        for (const auto& request : server().journalFor("/core/downloadfile")) {
            for (const std::string& fields : {request.query, request.body}) {
                std::string::size_type at = fields.find("filename=");
                if (at == std::string::npos || (at > 0 && fields[at - 1] != '&'))
                    continue;
                at += 9;
                n += placed.count(folder + "/" + fields.substr(at, fields.find('&', at) - at));
            }
        }
        return n;
    }

    // Restarted, a converges with the server and b.
    void expectRecovered(const Tree& expected) {
        server().clearFaults();
        run(*a);
        run(*b);
        run(*a);
        expectEverywhere(expected);
        expectQuietRound();
    }
};

TEST_F(Interrupted, KilledWhileApplyingADelta) {
    const Tree incoming = largerFiles("Incoming", killFiles(), "server");
    for (const auto& kv : incoming) {
        if (kv.first.back() != '/')
            server().writeFile("/alice/" + kv.first, kv.second);
    }
    // A change of the user's that is not synced yet.
    writeFile(a->path("Mine/unsynced.txt"), "typed while the client was stopped");
    Tree expected = m_before;
    expected.insert(incoming.begin(), incoming.end());
    expected["Mine/unsynced.txt"] = "typed while the client was stopped";

    runUntilKilled("apply:" + std::to_string(killFiles() / 2));

    const Tree local = treeOf(a->myFiles());
    expectHolds(local, m_before, "client a");
    EXPECT_EQ("typed while the client was stopped", local.at("Mine/unsynced.txt"));
    expectNoHalfFiles(local, expected, "client a");
    // The kill came in the middle of the apply step. Files are placed as
    // their downloads complete, so what is in place may already be the whole
    // delta; its records are not all stored, which the restart must mend
    // without a conflict copy or a second version.
    expectHolds(serverTree(), m_before, "server");

    expectRecovered(expected);
}

TEST_F(Interrupted, KilledWhileDownloading) {
    const Tree incoming = largerFiles("Incoming", killFiles(), "server");
    for (const auto& kv : incoming) {
        if (kv.first.back() != '/')
            server().writeFile("/alice/" + kv.first, kv.second);
    }
    Tree expected = m_before;
    expected.insert(incoming.begin(), incoming.end());
    // Downloads arrive in small pieces, so the kill finds some half done.
    server().setFault("/core/downloadfile", testsrv::Fault::drip(512, 2));

    runUntilKilled("download:" + std::to_string(killFiles() / 2));
    EXPECT_GT(server().requestCount("/core/downloadfile"), 0u);

    const Tree local = treeOf(a->myFiles());
    expectHolds(local, m_before, "client a");
    expectNoHalfFiles(local, expected, "client a");
    expectHolds(serverTree(), expected, "server");

    expectRecovered(expected);
}

// Killed while completed downloads are being placed: every file placed
// before the kill is known as the server's after the restart, so only the
// files not yet placed are fetched.
TEST_F(Interrupted, KilledWhilePlacingDownloadsFetchesNothingPlacedAgain) {
    const Tree incoming = serverFiles("Placed");
    Tree expected = m_before;
    expected.insert(incoming.begin(), incoming.end());

    runUntilKilled("download:" + std::to_string(killFiles() * 3 / 4));
    expectNoHalfFiles(treeOf(a->myFiles()), expected, "client a");
    const std::set<std::string> placed = placedOf(incoming);
    ASSERT_GT(placed.size(), 0u) << "nothing was placed before the kill";

    server().clearJournal();
    run(*a);
    EXPECT_EQ(0u, fetchedAgain(placed, "Placed"))
        << placed.size() << " files were placed before the kill, " << downloads() << " fetched after it";
    EXPECT_LE(downloads(), static_cast<std::size_t>(killFiles()) - placed.size());
    expectRecovered(expected);
}

// Killed from outside in the middle of placing a batch of downloads, while
// the records of the batch's files placed so far wait in the journal of
// placed files: those files are not fetched again either.
TEST_F(Interrupted, KilledInTheMiddleOfABatchOfPlacedFilesFetchesNothingPlacedAgain) {
    const Tree incoming = serverFiles("Batch");
    Tree expected = m_before;
    expected.insert(incoming.begin(), incoming.end());

    const std::string journal = a->dataDir() + "/placed.journal";
    a->start(url());
    const auto limit = std::chrono::steady_clock::now() + EVENT_LIMIT;
    struct stat st {};
    // Killed once the journal holds the line of a file in place (a line of
    // a file about to be renamed into place starts with "placing").
    const auto onePlaced = [&journal] {
        std::ifstream in(journal);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.compare(0, 8, "placing ") != 0 && in.good())
                return true;
        }
        return false;
    };
    while (!onePlaced()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no file was placed\n" << a->logTail();
        std::this_thread::yield();
    }
    a->kill();
    ASSERT_EQ(0, ::stat(journal.c_str(), &st));
    ASSERT_GT(st.st_size, 0) << "the kill came after the batch's records were stored";
    expectNoHalfFiles(treeOf(a->myFiles()), expected, "client a");
    const std::set<std::string> placed = placedOf(incoming);
    ASSERT_GT(placed.size(), 0u);

    server().clearJournal();
    run(*a);
    // The kill can fall between one file's rename into place and its
    // journal line: the line written before the rename tells that file too.
    EXPECT_EQ(0u, fetchedAgain(placed, "Batch"))
        << placed.size() << " files were placed before the kill, " << downloads() << " fetched after it";
    EXPECT_FALSE(Poco::File(journal).exists());
    expectRecovered(expected);
}

TEST_F(Interrupted, KilledWhileUploading) {
    const Tree outgoing = largerFiles("Outgoing", killFiles(), "a");
    for (const auto& kv : outgoing) {
        if (kv.first.back() != '/')
            writeFile(a->path(kv.first), kv.second);
    }
    Tree expected = m_before;
    expected.insert(outgoing.begin(), outgoing.end());
    // Replies come late, so uploads are still under way at the kill.
    server().setFault("/upload", testsrv::Fault::delay(20));

    runUntilKilled("upload:" + std::to_string(killFiles() / 2));

    const Tree onServer = serverTree();
    expectHolds(onServer, m_before, "server");
    expectNoHalfFiles(onServer, expected, "server");
    EXPECT_LT(onServer.size(), expected.size());
    EXPECT_EQ(expected, treeOf(a->myFiles()));

    // Started again, a fetches none of the files the server had confirmed
    // before the kill to compare their bytes: at most those whose uploads
    // were in flight then, one per upload slot (five).
    std::set<std::string> sent;
    for (const auto& kv : onServer) {
        if (kv.first.back() != '/' && outgoing.count(kv.first))
            sent.insert(kv.first);
    }
    ASSERT_FALSE(sent.empty());
    server().clearFaults();
    server().clearJournal();
    run(*a);
    EXPECT_LE(fetchedAgain(sent, "Outgoing"), 5u) << sent.size() << " files were on the server at the kill";

    expectRecovered(expected);
}

} // namespace
} // namespace twoclient
