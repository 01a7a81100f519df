// By hand, never by CI: an offline job of many files killed with SIGKILL part
// way a few times, then run to its end. The job runs in a child process (this
// program started again with --child); the test server runs as a program of
// its own. Afterwards the server's tree (a backup) or the local tree (a
// remote-to-local copy) must equal the source file by file and byte by byte,
// with nothing more on either side, no download temporaries left, a sound
// "offline.db", and a further run must transfer nothing.
//
//   bench_offline_interrupt   BENCH_MODE (backup | copy), BENCH_FILES (2000),
//                             BENCH_FOLDERS (20), BENCH_KILLS (3),
//                             BENCH_THREADS ("maxthreads", 5),
//                             BENCH_RAM_DIR (/dev/shm)
//
// Files are 1 to 64 KiB; every 100th is 3 MiB and two are 25 MiB (sent in
// slices), so that the kills find transfers of every kind under way. Kill k
// of n comes once k/(n+1) of the files have arrived.
#include "TransferBench.h"

#include "CVDefs.h"
#include "FOOfflineDB.h"
#include "FOOfflineJobData.h"
#include "FSEvents.h"
#include "OfflineJobActivity.h"
#include "RecordList.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Plays two roles in one binary: the parent builds a source tree, stores a job in the database and
// starts copies of itself, each of which loads that job and runs it. Parent and child share no
// memory, only the server, the database file, the trees on disk and the environment, so the parent
// follows progress by counting files in the target tree. After the kills it lets one child finish,
// compares both trees, and looks in the database for transfers that another run added. Failed
// checks are gathered in one flag, so the later ones still run and print.
extern char** environ;

namespace Orvane {
namespace Sync {
// There is no front end here, so events posted during a job are dropped.
void uiPostEvent(uiEventType, const std::string&, int, bool) {}
} // namespace Sync
} // namespace Orvane

using namespace transferbench;
using namespace Orvane::Sync;

namespace {

RecordList settingsFor(const std::string& url, long threads) {
    return RecordList{Cirvault::makeRecord({{Cirvault::URL_KEY, url},
                                            {Cirvault::PROFILE_KEY, "alice"},
                                            {Cirvault::PASSWORD_KEY, "secret"},
                                            {"maxthreads", std::to_string(threads)}})};
}

// The child: one run of the job of that local folder, to its end.
int runChild(const std::string& url, const std::string& dbPath, const std::string& localPath, long threads) {
    auto db = std::make_shared<FOOfflineDB>();
    // Exit status 2 means the database did not open, 3 that no job is stored under this local
    // path; runToEnd prints the number.
    if (!db->openDB(dbPath, ""))
        return 2;
    FOOfflineJobDataPtr job = db->getFOJobRecord(localPath);
    if (!job)
        return 3;
    OfflineJobActivity run(settingsFor(url, threads), *job, db, false);
    run.activity().start();
    run.activity().wait();
    // Status 0 says only that the activity came to its end, not that the files arrived; runParent
    // settles that by comparing the trees.
    return 0;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Relative path -> content of every file below root ("dir" for folders).
void treeOf(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out,
            bool contents) {
    // rel starts empty, so keys look like "/folder7/sub1/file7.bin" whatever the root is, and two
    // trees can be compared key by key.
    for (Poco::DirectoryIterator it(root + rel), end; it != end; ++it) {
        const std::string child = rel + "/" + it.name();
        // The try sits inside the loop, so an entry or subfolder that vanishes costs only itself
        // and the walk goes on.
        try {
            if (it->isDirectory()) {
                // Entered before the recursion, so that an empty folder appears too. No file from
                // makeSource can be mistaken for this mark, as each has at least 1024 bytes.
                out[child] = "dir";
                treeOf(root, child, out, contents);
            } else {
                out[child] = contents ? readAll(it->path()) : std::string();
            }
        } catch (const Poco::FileNotFoundException&) {
            // Gone since the listing: a running job renamed or removed it.
        }
    }
}

std::map<std::string, std::string> treeOf(const std::string& root, bool contents = true) {
    std::map<std::string, std::string> out;
    if (Poco::File(root).exists())
        treeOf(root, "", out, contents);
    return out;
}

// Skips reading contents because the parent calls this every few milliseconds during a run. Paths
// containing ".part" are left out, so an unfinished download does not count as arrived.
long filesIn(const std::string& root) {
    long n = 0;
    for (const auto& item : treeOf(root, false)) {
        if (item.second != "dir" && item.first.find(".part") == std::string::npos)
            ++n;
    }
    return n;
}

void makeSource(const std::string& root, long files, long folders) {
    std::mt19937_64 gen(20240305);
    for (long i = 0; i < files; ++i) {
        const std::string folder = root + "/folder" + std::to_string(i % folders) + "/sub" + std::to_string(i % 3);
        Poco::File(folder).createDirectories();
        const std::string path = folder + "/file" + std::to_string(i) + ".bin";
        // Gives 1024 to 65535 bytes. A number is drawn even when the size is replaced below, so
        // the special cases do not shift the sizes of later files.
        std::uint64_t size = 1024 + gen() % (63 * 1024);
        if (i % 100 == 99)
            size = 3 * kMiB;
        // With 2000 files these are numbers 666 and 1333. Tested last, so 25 MiB wins if such a
        // file is also a hundredth one.
        if (i == files / 3 || i == 2 * files / 3)
            size = 25 * kMiB;
        writeRandomFile(path, size, static_cast<unsigned>(i + 1));
    }
}

pid_t spawnChild(const std::string& url, const std::string& dbPath, const std::string& localPath) {
    std::string exe(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", &exe[0], exe.size() - 1);
    if (n <= 0)
        throw std::runtime_error("cannot find this program");
    // readlink writes no terminating zero and returns the length, so the buffer is cut to that.
    exe.resize(static_cast<std::size_t>(n));
    std::vector<std::string> args{exe, "--child", url, dbPath, localPath};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until posix_spawn
    // has returned.
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t child = 0;
    // Passing environ on is what brings BENCH_THREADS to the child, as it is not among the
    // arguments.
    if (::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start the child");
    return child;
}

} // namespace

int runParent();

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child")
        return runChild(argv[2], argv[3], argv[4], envNumber("BENCH_THREADS", 5));
    try {
        return runParent();
    } catch (const std::exception& e) {
        std::printf("FAILED: %s\n", e.what());
        return 1;
    }
}

int runParent() {
    const long threads = envNumber("BENCH_THREADS", 5);
    const std::string mode = envText("BENCH_MODE", "backup");
    const bool backup = mode != "copy";
    const long files = envNumber("BENCH_FILES", 2000);
    const long folders = envNumber("BENCH_FOLDERS", 20);
    const long kills = envNumber("BENCH_KILLS", 3);
    const std::string ramDir = envText("BENCH_RAM_DIR", "/dev/shm");

    // Locals are destroyed in reverse order, so the server object goes before the folder it was
    // given.
    ScratchDir serverDir(ramDir, "offkill-server");
    ScratchDir work(ramDir, "offkill-work");
    ServerProcess server(serverDir.path());
    const std::string remotePath = backup ? "/alice/Backup" : "/alice/Copy";
    const std::string localPath = work.file(backup ? "source" : "copy");
    // The modes swap the two roots. For a copy, the source files are written straight into the
    // server's store, without an upload.
    const std::string sourceRoot = backup ? localPath : server.storePath(remotePath);
    const std::string targetRoot = backup ? server.storePath(remotePath) : localPath;
    makeSource(sourceRoot, files, folders);
    Poco::File(targetRoot).createDirectories();
    const std::string dbPath = work.file("offline.db");
    {
        // The block ends the parent's use of the database before the first child opens it.
        FOOfflineDB db;
        if (!db.openDB(dbPath, ""))
            throw std::runtime_error("cannot open " + dbPath);
        FOOfflineJobData job(remotePath, localPath,
                             backup ? FOOfflineJobData::SYNC_LOCAL_TO_REMOTE : FOOfflineJobData::SYNC_REMOTE_TO_LOCAL,
                             true, "manual", "", "", false, false);
        if (!db.FOAddJobRecord(&job))
            throw std::runtime_error("cannot store the job");
    }
    std::printf("%s of %ld files in %ld folders, maxthreads %ld, %ld kills\n",
                backup ? "backup" : "remote-to-local copy", files, folders, threads, kills);
    std::fflush(stdout);

    bool failed = false;
    for (long k = 1; k <= kills; ++k) {
        // For 2000 files and 3 kills this gives 500, 1000 and 1500. Files from earlier runs stay
        // in the target and count. A result of 0, as with 2 files and k = 1, is met at the first
        // look.
        const long target = files * k / (kills + 1);
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = spawnChild(server.url(), dbPath, localPath);
        int status = 0;
        bool exited = false;
        long seen = 0;
        for (;;) {
            // Checked on every round, or a child that ended short of the target would be waited
            // for without end. Once waitpid has returned it, its process id is free for reuse and
            // must not be signalled.
            if (::waitpid(child, &status, WNOHANG) == child) {
                exited = true;
                break;
            }
            seen = filesIn(targetRoot);
            if (seen >= target)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The blocking wait makes sure the process is gone before the tree is counted and the next
        // child opens the same database.
        if (!exited) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        long temporaries = 0;
        for (const auto& item : treeOf(targetRoot, false))
            temporaries += item.first.find(".part") != std::string::npos ? 1 : 0;
        std::printf("kill %ld: %s after %.2f s with %ld of %ld files arrived (%ld download temporaries)\n", k,
                    exited ? "the run ENDED before the kill" : "killed", seconds, filesIn(targetRoot), files,
                    temporaries);
        std::fflush(stdout);
        // A run that ended by itself was not interrupted, so the test has not shown what it is
        // for.
        if (exited)
            failed = true;
    }

    auto runToEnd = [&](const char* what) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = spawnChild(server.url(), dbPath, localPath);
        int status = 0;
        ::waitpid(child, &status, 0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A status of -1 stands for a child that did not exit normally, such as one ended by a
        // signal.
        std::printf("%s: exit status %d after %.2f s\n", what, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                    seconds);
        std::fflush(stdout);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = true;
    };
    runToEnd("completing run");

    const auto source = treeOf(sourceRoot);
    // Unlike filesIn, this keeps ".part" names, so a leftover temporary counts as extra below and
    // fails the test.
    const auto target = treeOf(targetRoot);
    long missing = 0, different = 0, extra = 0;
    for (const auto& item : source) {
        const auto found = target.find(item.first);
        if (found == target.end())
            ++missing;
        else if (found->second != item.second)
            ++different;
    }
    for (const auto& item : target)
        extra += source.count(item.first) == 0 ? 1 : 0;
    // Items include folders: the defaults make 2000 files, 20 folders and 60 subfolders, 2080 in
    // all.
    std::printf("compared %zu items: %ld missing, %ld different, %ld more than the source\n", source.size(), missing,
                different, extra);
    failed = failed || missing != 0 || different != 0 || extra != 0;

    long transfersAfter = 0;
    bool sound = false;
    long rows = 0;
    {
        auto db = std::make_shared<FOOfflineDB>();
        db->openDB(dbPath, "");
        sound = db->doQuickCheck();
        int fileRows = 0, folderRows = 0;
        std::int64_t bytes = 0;
        db->getFOJobRecordStats(localPath, fileRows, folderRows, bytes);
        rows = fileRows;
        FSActivityList before;
        db->activityCollectionGet(before, "", -3);
        // Takes the first entry as the one with the highest id. An empty list gives 0, so entries
        // with any id above that count as new.
        const int newest = before.empty() ? 0 : before.front()->getItemId();
        // Releases the database before the next child works on it; it is opened afresh afterwards
        // to read what that run recorded.
        db.reset();
        runToEnd("run with nothing changed");
        db = std::make_shared<FOOfflineDB>();
        db->openDB(dbPath, "");
        FSActivityList after;
        db->activityCollectionGet(after, "", -3);
        for (const auto& entry : after) {
            if (entry->getItemId() > newest &&
                (entry->getType() == FSActivity::TYPE_UPLOAD || entry->getType() == FSActivity::TYPE_DOWNLOAD))
                ++transfersAfter;
        }
    }
    std::printf("offline.db: quick check %s, %ld file rows; the run with nothing changed transferred %ld files\n",
                sound ? "ok" : "FAILED", rows, transfersAfter);
    // The job must have left one file row per source file, so both lost and surplus rows fail
    // here.
    failed = failed || !sound || rows != files || transfersAfter != 0;
    std::printf("%s\n", failed ? "FAILED" : "passed");
    return failed ? 1 : 0;
}
