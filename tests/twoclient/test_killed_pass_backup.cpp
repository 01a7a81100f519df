// A client killed with SIGKILL inside a pass that placed and recorded
// another device's files, before that pass ends, leaves the database and the folder's marker
// at the count the pass raised: a backup of the folder taken inside that
// same pass holds that count too. Put back before the next start (with
// "rsync -a --delete", or with "cp -a" into the emptied folder), it is
// taken up as a copy and merged: nothing is deleted on the server, nothing
// is gone anywhere, and the files the pass placed after the backup come
// down again. The same kill with no backup put back is no copy: the
// restart fetches none of the files placed before the kill.
#include "TwoClientSupport.h"

#include "common/EventLimit.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include <sys/wait.h>

namespace twoclient {
namespace {

std::string killedPassQuoted(const std::string& path) { return "'" + path + "'"; }

// Files of the pass, large enough to be counted as they are placed.
Tree killedPassFiles(const std::string& folder, int count) {
    Tree out;
    out[folder + "/"] = "";
    for (int i = 0; i < count; ++i) {
        const std::string file = folder + "/g" + std::to_string(i) + ".bin";
        std::string content = "another device " + file + "\n";
        while (content.size() < 2000)
            content += std::to_string(i * 104729 + static_cast<int>(content.size())) + ";";
        out[file] = content;
    }
    return out;
}

// How a backup of the sync folder is taken into store and put back into
// the very folder.
struct KilledPassTool {
    const char* name;
    const char* take;
    // %s: the store, then the folder.
    std::function<std::string(const std::string&, const std::string&)> putBack;
};

const std::vector<KilledPassTool>& killedPassTools() {
    static const std::vector<KilledPassTool> all = {
        {"rsync -a --delete", "rsync -a",
         [](const std::string& store, const std::string& folder) {
             return "rsync -a --delete " + killedPassQuoted(store + "/") + " " + killedPassQuoted(folder + "/");
         }},
        {"cp -a into the emptied folder", "rsync -a",
         [](const std::string& store, const std::string& folder) {
             return "find " + killedPassQuoted(folder) + " -mindepth 1 -delete && cp -a " +
                    killedPassQuoted(store + "/.") + " " + killedPassQuoted(folder);
         }},
    };
    return all;
}

class KilledPassBackup : public TwoClientFixture {
protected:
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
    }

    // The files of incoming whole in a's folder.
    std::set<std::string> placedOf(const Tree& incoming, const Tree& local) {
        std::set<std::string> placed;
        for (const auto& kv : incoming) {
            const auto it = local.find(kv.first);
            if (kv.first.back() != '/' && it != local.end() && it->second == kv.second)
                placed.insert(kv.first);
        }
        return placed;
    }

    // Waits until at least n files of incoming are placed in a's folder.
    void waitPlaced(const Tree& incoming, std::size_t n) {
        const auto limit = std::chrono::steady_clock::now() + EVENT_LIMIT;
        while (placedOf(incoming, treeOf(a->myFiles())).size() < n) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "fewer than " << n << " placed\n" << a->logTail();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Another device's files come down to a in a slow pass: a backup of
    // a's folder is taken with take once some are placed, and a kills
    // itself once every file is placed and recorded, right before that
    // pass's end begins. incoming receives the files;
    // afterBackup the files placed at the kill that the backup lacks.
    void killInsideAPassWithABackup(const std::string& take, const std::string& store, Tree& incoming,
                                    std::set<std::string>& afterBackup) {
        incoming = killedPassFiles("Incoming", 120);
        for (const auto& kv : incoming) {
            if (kv.first.back() != '/')
                server().writeFile("/alice/" + kv.first, kv.second);
        }
        // Each download answers late: the downloads last seconds.
        server().setFault("/core/downloadfile", testsrv::Fault::delay(60));
        a->start(url(), {"--die-at", "end:1"});
        waitPlaced(incoming, 10);
        // The folder changes while it is copied: rsync may say that a file
        // went meanwhile (status 24), which leaves the rest copied.
        const int status = std::system(
            (take + " " + killedPassQuoted(a->myFiles() + "/") + " " + killedPassQuoted(store + "/")).c_str());
        ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 24)) << status;
        const std::set<std::string> inBackup = placedOf(incoming, treeOf(store));
        const int end = a->waitExit();
        ASSERT_TRUE(WIFSIGNALED(end) && WTERMSIG(end) == SIGKILL)
            << "the client ended before the kill point (status " << end << ")\n"
            << a->output() << "\nlog tail:\n"
            << a->logTail();
        const std::set<std::string> placed = placedOf(incoming, treeOf(a->myFiles()));
        afterBackup.clear();
        for (const std::string& file : placed) {
            if (inBackup.count(file) == 0)
                afterBackup.insert(file);
        }
        ASSERT_FALSE(afterBackup.empty()) << "the backup was taken after the last file was placed";
        server().clearFaults();
    }
};

class KilledPassBackupTool : public KilledPassBackup, public ::testing::WithParamInterface<int> {};

// The backup put back after the kill, before the restart: 0 deletes on
// the server, the files placed after the backup back in a's folder, every
// file everywhere.
TEST_P(KilledPassBackupTool, ABackupTakenInsideAPassPutBackAfterAKillInThatPassIsACopy) {
    const KilledPassTool& tool = killedPassTools().at(static_cast<std::size_t>(GetParam()));
    SCOPED_TRACE(tool.name);
    const std::string store = m_dir->file("backup");
    Tree incoming;
    std::set<std::string> afterBackup;
    killInsideAPassWithABackup(tool.take, store, incoming, afterBackup);
    if (HasFatalFailure())
        return;

    ASSERT_EQ(0, std::system(tool.putBack(store, a->myFiles()).c_str()));
    const Tree restored = treeOf(a->myFiles());
    for (const std::string& file : afterBackup)
        ASSERT_EQ(0u, restored.count(file)) << file << " is still in the folder put back";

    server().clearJournal();
    run(*a);
    EXPECT_EQ(0u, removals()) << requestsTo("/app/explorer/deletefile");
    for (const std::string& file : afterBackup)
        EXPECT_TRUE(server().exists("/alice/" + file)) << file << " was deleted on the server";
    Tree expected = m_before;
    expected.insert(incoming.begin(), incoming.end());
    run(*b);
    run(*a);
    EXPECT_EQ(0u, removals()) << requestsTo("/app/explorer/deletefile");
    expectEverywhere(expected);
}

INSTANTIATE_TEST_SUITE_P(EachTool, KilledPassBackupTool, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("RsyncDelete") : std::string("CpIntoEmptied");
                         });

// The same kill with nothing put back: the folder holds every file the
// killed pass recorded, and the restart fetches none of those placed
// before the kill (no merge).
TEST_F(KilledPassBackup, AKillInsideAPassWithNothingPutBackIsNoCopy) {
    Tree incoming;
    std::set<std::string> afterBackup;
    killInsideAPassWithABackup("rsync -a", m_dir->file("unused"), incoming, afterBackup);
    if (HasFatalFailure())
        return;
    const std::set<std::string> placed = placedOf(incoming, treeOf(a->myFiles()));

    server().clearJournal();
    run(*a);
    std::size_t fetchedAgain = 0;
    for (const auto& request : server().journalFor("/core/downloadfile")) {
        for (const std::string& file : placed) {
            const std::string name = file.substr(file.rfind('/') + 1);
            fetchedAgain += (request.query + "&" + request.body).find("filename=" + name + "&") != std::string::npos;
        }
    }
    EXPECT_EQ(0u, fetchedAgain) << placed.size() << " placed before the kill, " << downloads() << " fetched";
    EXPECT_LE(downloads(), incoming.size() - 1 - placed.size()) << "more fetched than was not placed";
    EXPECT_EQ(0u, removals()) << requestsTo("/app/explorer/deletefile");
    EXPECT_EQ(std::string::npos, a->output().find("Taken up as a copy")) << a->output();
    Tree expected = m_before;
    expected.insert(incoming.begin(), incoming.end());
    run(*b);
    run(*a);
    expectEverywhere(expected);
}

} // namespace
} // namespace twoclient
