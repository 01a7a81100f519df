// A backup of a sync folder taken inside a pass and put back by the tools
// people restore with, or put back after the program was killed inside that
// pass or at a point of the rise that ends it, is taken up as a copy and merged: nothing
// is deleted on the server, and what the pass placed after the backup comes
// down again. The real worker against the test server, with a real
// "syncclient.db", real folders and the real tools:
// - a pass shorter than a second (both rises of its count in one second,
//   the marker of the same size), its backup put back with
//   "rsync -a --delete" (which passes over a file of the same size and
//   whole-second time), with "cp -a" and with "tar" into the emptied folder;
// - a kill inside such a pass before its end begins, and at each point of
//   the writes that end it (the database naming the rises, each marker
//   written, the counts stored), emulated by putting back the database and
//   the markers as they stood at that point, then the pass's backup put
//   back with "rsync -a --delete" before the next start.
#include "LocalPassTestSupport.h"
#include "common/EventLimit.h"

#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "RoutesDownloadHold.h"
#include "TempDir.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <time.h>

using namespace Orvane::Sync;

// Named for this file: the unity build compiles it with its neighbours.
namespace restoredbackup {

namespace {

// Waits for done, bounded by the event limit; answers done().
bool waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + EVENT_LIMIT;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

std::int64_t clockSecond() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec);
}

// Waits for the clock's next whole second, so that a short pass begun now
// lies within one second.
void atANewSecond() {
    const std::int64_t second = clockSecond();
    waitFor([second] { return clockSecond() != second; });
}

std::uint64_t inodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

std::size_t noticesOf(const char* prefix) {
    std::size_t n = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        n += e.type == SHOW_NOTIFICATION && e.text.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

void run(const std::string& command) { ASSERT_EQ(0, std::system(command.c_str())) << command; }

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Removes what the folder holds, the folder itself staying.
void empty(const std::string& folder) {
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        names.push_back(it.path().toString());
    for (const std::string& name : names)
        Poco::File(name).remove(true);
}

// A way to take a backup of a folder into store (a path of its own) and to
// put it back into the very folder.
struct Tool {
    const char* name;
    std::function<void(const std::string& folder, const std::string& store)> take;
    std::function<void(const std::string& store, const std::string& folder)> putBack;
};

const std::vector<Tool>& tools() {
    static const std::vector<Tool> all = {
        {"rsync -a --delete",
         [](const std::string& folder, const std::string& store) {
             run("rsync -a " + quoted(folder + "/") + " " + quoted(store + "/"));
         },
         [](const std::string& store, const std::string& folder) {
             run("rsync -a --delete " + quoted(store + "/") + " " + quoted(folder + "/"));
         }},
        {"cp -a into the emptied folder",
         [](const std::string& folder, const std::string& store) {
             run("cp -a " + quoted(folder) + " " + quoted(store));
         },
         [](const std::string& store, const std::string& folder) {
             empty(folder);
             run("cp -a " + quoted(store + "/.") + " " + quoted(folder));
         }},
        {"tar into the emptied folder",
         [](const std::string& folder, const std::string& store) {
             run("tar -cpf " + quoted(store + ".tar") + " -C " + quoted(folder) + " .");
         },
         [](const std::string& store, const std::string& folder) {
             empty(folder);
             run("tar -xpf " + quoted(store + ".tar") + " -C " + quoted(folder));
         }},
    };
    return all;
}

} // namespace

// A worker whose guard the test reaches: the points of the count's rises.
class BackupWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    void onCountStep(std::function<void(const std::string&, bool, FSFolderCount::Step)> hook) {
        m_folderGuard->setCountStepHook(std::move(hook));
    }
};

class RestoredBackup : public sendtest::LocalPassFixture {
protected:
    void SetUp() override {
        sendtest::LocalPassFixture::SetUp();
        m_store = std::make_unique<testsrv::TempDir>("backupstore");
    }
    void TearDown() override {
        holds().releaseAll();
        sendtest::LocalPassFixture::TearDown();
    }
    testsrv::DownloadHolds& holds() { return *testsrv::downloadHolds(server()); }

    // A signed-in worker whose first server pass has run; its transfer
    // pool runs a held download beside others.
    std::unique_ptr<BackupWorker> makeWorker() {
        set("maxthreads", "3");
        auto worker = std::make_unique<BackupWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, "Network", "", "");
        EXPECT_TRUE(worker->signIn());
        worker->beginRun();
        EXPECT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        return worker;
    }

    std::string myFiles() const { return m_syncDir->path() + "/My Files"; }
    std::string store(const std::string& tag) const { return m_store->path() + "/" + tag; }

    // Another device adds early and slow; the server pass that brings them
    // runs while the download of slow is held, and take is called once
    // early is placed (the pass's count has risen): the backup of the pass.
    // The pass then ends at once. False when early was not placed.
    bool passWithABackup(BackupWorker& worker, const std::string& early, const std::string& slow,
                         const std::function<void()>& take) {
        model().write("/alice/" + early, "placed before the backup");
        model().write("/alice/" + slow, "placed after the backup");
        holds().hold("/alice/" + slow);
        scanNow(worker);
        atANewSecond();
        std::thread pass([&worker] { worker.doSyncFromServer(); });
        const bool placed = waitFor([&] { return holds().waiting("/alice/" + slow) == 1 && exists(local(early)); });
        if (placed)
            take();
        holds().release("/alice/" + slow);
        pass.join();
        return placed;
    }

    // After the backup was put back: cycles, and neither the files of the
    // pass nor those synced before are deleted anywhere.
    void expectMerged(BackupWorker& worker, const std::vector<std::string>& names, const std::string& early,
                      const std::string& slow, std::size_t deletesBefore) {
        for (int i = 0; i < 3; ++i)
            cycle(worker);
        EXPECT_LE(1u, noticesOf(FOLDER_COPY_NOTICE)) << "the folder put back was not taken up as a copy";
        EXPECT_EQ(deletesBefore, deletes());
        EXPECT_TRUE(server().exists("/alice/" + slow));
        if (server().exists("/alice/" + slow)) {
            EXPECT_EQ("placed after the backup", server().readFile("/alice/" + slow));
        }
        EXPECT_EQ("placed before the backup", server().readFile("/alice/" + early));
        ASSERT_TRUE(exists(local(slow)));
        EXPECT_EQ("placed after the backup", contentOf(local(slow)));
        EXPECT_EQ("placed before the backup", contentOf(local(early)));
        for (const std::string& name : names) {
            EXPECT_TRUE(server().exists("/alice/" + name)) << name;
            EXPECT_TRUE(exists(local(name))) << name;
        }
    }

    // The database and the markers as they stand now, kept aside, and put
    // back in place of what is there then: what a process killed now
    // leaves for the next start.
    void keepState(const std::string& aside) {
        Poco::File(aside).createDirectories();
        for (const char* name : {"syncclient.db", "syncclient.db-journal", "placed.journal"}) {
            if (Poco::File(m_dataDir->file(name)).exists())
                run("cp -a " + quoted(m_dataDir->file(name)) + " " + quoted(aside + "/" + name));
        }
        run("cp -a " + quoted(m_syncDir->path() + "/" + FOLDER_MARKER_NAME) + " " + quoted(aside + "/root-marker"));
        run("cp -a " + quoted(myFiles() + "/" + FOLDER_MARKER_NAME) + " " + quoted(aside + "/folder-marker"));
    }
    void putStateBack(const std::string& aside) {
        m_db.reset();
        for (const char* name : {"syncclient.db", "syncclient.db-journal", "placed.journal"}) {
            if (Poco::File(aside + "/" + name).exists())
                run("cp -a " + quoted(aside + "/" + name) + " " + quoted(m_dataDir->file(name)));
            else if (Poco::File(m_dataDir->file(name)).exists())
                Poco::File(m_dataDir->file(name)).remove();
        }
        run("cp -a " + quoted(aside + "/root-marker") + " " + quoted(m_syncDir->path() + "/" + FOLDER_MARKER_NAME));
        run("cp -a " + quoted(aside + "/folder-marker") + " " + quoted(myFiles() + "/" + FOLDER_MARKER_NAME));
        m_db = std::make_shared<FSSyncDB>();
        ASSERT_TRUE(m_db->openDB(m_dataDir->file("syncclient.db"), ""));
    }

    std::unique_ptr<testsrv::TempDir> m_store;
};

// A pass shorter than a second places a file, the backup is taken, the
// pass places another and ends; the backup is put back into the very
// folder after the pass. rsync passes over a marker of the same size and
// whole-second time as the one in place: had the pass's two markers the
// same time, the folder would keep the newer marker over the older files
// and the file placed after the backup would be deleted on the server.
// With each tool the folder put back is a copy, and nothing is deleted.
TEST_F(RestoredBackup, ABackupOfAPassShorterThanASecondPutBackByEachToolIsACopy) {
    int round = 0;
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        const std::string tag = "-" + std::to_string(++round);
        std::unique_ptr<BackupWorker> worker = makeWorker();
        std::vector<std::string> names;
        for (int i = 0; i < 10; ++i)
            names.push_back("f" + std::to_string(i) + tag + ".txt");
        syncServerFiles(*worker, names, "synced");
        const std::size_t deletesBefore = deletes();
        const std::string early = "early" + tag + ".txt";
        const std::string slow = "slow" + tag + ".txt";
        // When each rise of the count of "My Files" wrote its marker.
        std::mutex mutex;
        std::vector<std::int64_t> risen;
        worker->onCountStep([&](const std::string& key, bool, FSFolderCount::Step step) {
            if (key == "/alice" && step == FSFolderCount::Step::Written) {
                std::lock_guard<std::mutex> lock(mutex);
                risen.push_back(clockSecond());
            }
        });
        const std::string backup = store("pass" + tag);
        ASSERT_TRUE(passWithABackup(*worker, early, slow, [&] { tool.take(myFiles(), backup); }));
        ASSERT_EQ("placed after the backup", contentOf(local(slow)));
        ASSERT_EQ(2u, risen.size()) << "the count rises before the pass's first change and when it ends";
        // Recorded for the reader: whether this run met the case of one second.
        RecordProperty(std::string("one-second pass ") + tool.name, risen.front() == risen.back() ? "yes" : "no");

        testfe::clearPostedEvents();
        const std::uint64_t inode = inodeOf(myFiles());
        tool.putBack(backup, myFiles());
        ASSERT_EQ(inode, inodeOf(myFiles()));
        ASSERT_FALSE(exists(local(slow)));
        expectMerged(*worker, names, early, slow, deletesBefore);
    }
}

// The pass that places a file after the backup is killed before the writes
// that end it begin, or at a point of them; the backup is put back with "rsync -a --delete"
// before the next start. Wherever the kill fell (the database naming the
// rises of the root's and the folder's counts, either marker written, the
// counts stored), the next start finds no state that the backup matches:
// the folder is taken up as a copy, nothing is deleted on the server, and
// the file placed after the backup comes down again.
TEST_F(RestoredBackup, AKillAtEachPointOfTheEndOfAPassThenItsBackupPutBackIsACopy) {
    struct Cut {
        const char* name;
        std::string key;
        FSFolderCount::Step step;
    };
    const std::vector<Cut> cuts = {
        // Inside the pass, its changes made, before its end begins: the
        // database and the markers at the counts the pass raised.
        {"inside the pass, nothing of its end written", "/alice", FSFolderCount::Step::Looked},
        {"the rises named, no marker written", "/alice", FSFolderCount::Step::Named},
        {"the root's marker written", FOLDER_ID_ROOT, FSFolderCount::Step::Written},
        {"both markers written, no count stored", "/alice", FSFolderCount::Step::Written},
        {"the counts stored", "/alice", FSFolderCount::Step::Stored},
    };
    int round = 0;
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const std::string tag = "-" + std::to_string(++round);
        std::unique_ptr<BackupWorker> worker = makeWorker();
        std::vector<std::string> names;
        for (int i = 0; i < 10; ++i)
            names.push_back("f" + std::to_string(i) + tag + ".txt");
        syncServerFiles(*worker, names, "synced");
        const std::size_t deletesBefore = deletes();
        const std::string aside = store("killed" + tag);
        bool kept = false;
        worker->onCountStep([&](const std::string& key, bool ending, FSFolderCount::Step step) {
            if (ending && !kept && key == cut.key && step == cut.step) {
                keepState(aside);
                kept = true;
            }
        });
        const std::string backup = store("pass" + tag);
        ASSERT_TRUE(passWithABackup(*worker, "early" + tag + ".txt", "slow" + tag + ".txt", [&] {
            tools().front().take(myFiles(), backup);
        }));
        ASSERT_TRUE(kept) << "the pass's end never reached the point";

        // The kill: the worker gone, the database and markers as they stood
        // at the point; the backup put back before the next start.
        worker.reset();
        putStateBack(aside);
        tools().front().putBack(backup, myFiles());
        ASSERT_FALSE(exists(local("slow" + tag + ".txt")));
        testfe::clearPostedEvents();
        worker = makeWorker();
        expectMerged(*worker, names, "early" + tag + ".txt", "slow" + tag + ".txt", deletesBefore);
    }
}

} // namespace restoredbackup
