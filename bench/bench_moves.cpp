// What renames and moves cost: the whole synccon program as a child process
// (pinned to the client's CPU) against the test server in this process (its
// threads on the other CPUs), every folder on a RAM disk. A tree of N small
// files in 100 folders under one top folder is brought in step first
// (synccon's first download, not measured); then each case makes one change,
// waits until the other side shows it with every file, until synccon is
// quiet, until one more server pass has begun and until synccon is quiet
// again, and reports the requests it cost by route (from the server's
// journal: renames in place, moves, uploads, downloads, deletes, others),
// the wall time from the change until the other side showed it, and
// synccon's CPU seconds up to the end. Every file's bytes are then checked at its new place on both
// sides, and its old place on both sides must be gone. Cases, in this order:
//   rename-here    rename() of the top folder in My Files ("top" -> "top2")
//   rename-server  the server renames the top folder, keeping the ids of
//                  everything in it, as a server does
//   move-here      rename() of M files out of their folders into a new
//                  folder "moved" in the top folder
// The goal: the renames and moves alone, no transfer (no upload, download
// nor delete).
//
//   bench_moves [--files N] [--moved M] [--cases a,b,...] [--root DIR]
//
// Defaults: 10,000 files, 2,000 moved, every case, /dev/shm. synccon runs
// with a server pass every 5 s (its settings file), so that the server's
// rename is not waited for for the default two minutes. synccon cannot
// approve a sync it holds for approval: a hold ends the case's wait, and the
// cases after it are not run.
#include "SyncconProcess.h"
#include "TransferBench.h"

#include "SyncModel.h"
#include "TestServer.h"
#include "Variant.h"

#include <Poco/File.h>
#include <Poco/StringTokenizer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace transferbench;

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kBytes = 4096;
constexpr long kFolders = 100;
constexpr int kPassSeconds = 5;
// The longest the first download, or one case's change, may take to show.
constexpr auto kBringBound = std::chrono::minutes(30);
constexpr auto kCaseBound = std::chrono::minutes(15);
const std::string kPassStart = "/app/sync/getsyncfolderlist";

const std::vector<std::string> kCases{"rename-here", "rename-server", "move-here"};

struct Options {
    long files = 10000;
    long moved = 2000;
    std::set<std::string> cases{kCases.begin(), kCases.end()};
    std::string root = "/dev/shm";
};

Options gOptions;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- Where the files are ----

// The tree's places below the sync folder's root (My Files here, /alice on
// the server): the top folder's name, and the first `moved` files in the
// top folder's "moved" instead of their own folders.
struct Layout {
    std::string top = "top";
    long moved = 0;

    std::string path(long i) const {
        return "/" + top + (i < moved ? "/moved/file" + std::to_string(i) + ".bin" : treeFile(i, kFolders));
    }
};

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool hasSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_size == kBytes;
}

// Goes through count items in order and stops at the first one not ready
// yet; items found ready are not looked at again, so a poll costs a look or
// two while a large tree comes.
class InOrder {
public:
    InOrder(long count, std::function<bool(long)> ready) : m_count(count), m_ready(std::move(ready)) {}
    bool poll() {
        while (m_next < m_count && m_ready(m_next))
            ++m_next;
        return m_next == m_count;
    }
    // How many items are not ready now (each looked at once more).
    long missing() const {
        long n = 0;
        for (long i = m_next; i < m_count; ++i)
            n += m_ready(i) ? 0 : 1;
        return n;
    }

private:
    long m_count;
    std::function<bool(long)> m_ready;
    long m_next = 0;
};

// Under root: the files of after that lack their bytes, the old places of
// before that are still there, and the old top folder when it is.
long misplaced(const std::string& root, const Layout& before, const Layout& after) {
    long bad = 0;
    for (long i = 0; i < gOptions.files; ++i) {
        std::string content;
        if (!readSmall(root + after.path(i), content) || content != treeFileContent(i, kBytes))
            ++bad;
        if (before.path(i) != after.path(i) && exists(root + before.path(i)))
            ++bad;
    }
    if (before.top != after.top && exists(root + "/" + before.top))
        ++bad;
    return bad;
}

// ---- Requests ----

struct Counts {
    long renames = 0; // in place, "/app/explorer/renamefile"
    long moves = 0;   // "/app/explorer/renameormove"
    long uploads = 0;
    long downloads = 0;
    long deletes = 0;
    long others = 0;
    std::map<std::string, long> otherRoutes;
    std::vector<std::string> transfers; // the first few transfers' targets

    long transferCount() const { return uploads + downloads + deletes; }
};

Counts countRequests(const testsrv::TestServer& server) {
    Counts counts;
    for (const testsrv::JournalEntry& entry : server.journal()) {
        long* count = &counts.others;
        if (entry.path == "/upload")
            count = &counts.uploads;
        else if (entry.path == "/core/downloadfile")
            count = &counts.downloads;
        else if (entry.path == "/app/explorer/deletefile")
            count = &counts.deletes;
        else if (entry.path == "/app/explorer/renamefile")
            count = &counts.renames;
        else if (entry.path == "/app/explorer/renameormove")
            count = &counts.moves;
        else
            ++counts.otherRoutes[entry.path];
        ++*count;
        if (count != &counts.others && count != &counts.renames && count != &counts.moves &&
            counts.transfers.size() < 3)
            counts.transfers.push_back(entry.method + " " + entry.target.substr(0, 160));
    }
    return counts;
}

// ---- The bench ----

struct Result {
    std::string name;
    long expectedMoves = 0; // renames and moves
    Counts counts;
    double seconds = 0;
    double cpu = 0;
    bool shown = false;  // the other side showed the change within the bound
    bool held = false;   // synccon held the sync for approval first
    long badLocal = 0;   // see misplaced
    long badServer = 0;

    bool met() const {
        return shown && badLocal == 0 && badServer == 0 && counts.transferCount() == 0 &&
               counts.renames + counts.moves == expectedMoves;
    }
};

class Bench {
public:
    explicit Bench(const std::string& root)
        : m_work(root, "bench_moves"), m_program(root, "bench_moves_program"), m_server(serverOptions()) {
        m_server.addAccount("alice", "secret");
        m_home = m_work.file("home");
        Poco::File(m_home).createDirectories();
        writeSettings();
    }

    // The tree in the server's store, brought here by synccon's first
    // download; waits for the first full scan after it and for quiet.
    void bringInStep() {
        makeTree(m_server.storePath("/alice/top"), gOptions.files, kFolders, kBytes);
        const auto start = Clock::now();
        m_synccon = std::make_unique<Synccon>(m_program, m_home, m_server.baseUrl());
        InOrder arrivals(gOptions.files, [this](long i) { return hasSize(local() + m_layout.path(i)); });
        if (!m_synccon->waitUntil([&arrivals] { return arrivals.poll(); }, kBringBound))
            throw std::runtime_error("the first download did not end in time: " +
                                     std::to_string(arrivals.missing()) + " files missing");
        std::printf("First download (not a case): %.1f s, synccon CPU %.1f s\n", secondsSince(start),
                    m_synccon->cpu());
        std::fflush(stdout);
        m_synccon->waitForFirstScan(kBringBound);
        settle();
        const long bad = misplaced(local(), m_layout, m_layout);
        if (bad > 0)
            throw std::runtime_error("the first download left " + std::to_string(bad) + " files missing or wrong");
    }

    Result renameHere() {
        Layout after = m_layout;
        after.top = nextTop();
        return run("rename-here", 1, after, false, [&] {
            renameOrThrow(local() + "/" + m_layout.top, local() + "/" + after.top);
        });
    }

    Result renameServer() {
        Layout after = m_layout;
        after.top = nextTop();
        return run("rename-server", 0, after, true, [&] {
            testsrv::syncModel(m_server)->rename("/alice/" + m_layout.top, "/alice/" + after.top);
        });
    }

    Result moveHere() {
        Layout after = m_layout;
        after.moved = gOptions.moved;
        return run("move-here", gOptions.moved, after, false, [&] {
            Poco::File(local() + "/" + after.top + "/moved").createDirectories();
            for (long i = 0; i < after.moved; ++i)
                renameOrThrow(local() + m_layout.path(i), local() + after.path(i));
        });
    }

    // Keeps synccon's log files in a folder under root; its name.
    std::string keepLogs(const std::string& root) const {
        const std::string kept = root + "/bench_moves-logs-" + std::to_string(::getpid());
        Poco::File(kept).createDirectories();
        const std::string folder = m_home + "/CirvaultSyncData/client";
        std::vector<std::string> names;
        Poco::File(folder).list(names);
        for (const std::string& name : names) {
            if (name.compare(0, 14, "syncclient.log") == 0)
                Poco::File(folder + "/" + name).copyTo(kept + "/" + name);
        }
        Poco::File(m_home + "/synccon.out").copyTo(kept + "/synccon.out");
        return kept;
    }

private:
    testsrv::ServerOptions serverOptions() const {
        testsrv::ServerOptions options;
        options.dataDir = m_work.file("server");
        Poco::File(options.dataDir).createDirectories();
        return options;
    }

    // The home's settings file: a server pass every kPassSeconds.
    void writeSettings() const {
        Orvane::Data::VariantRow settings;
        settings["syncclientlocation"] = "DEFAULT";
        settings["syncfolderlocation"] = "DEFAULT";
        settings["syncfrequency"] = Orvane::Data::VariantField(kPassSeconds);
        if (!settings.write(m_home + "/syncclientconfig.xml"))
            throw std::runtime_error("cannot write the settings file under " + m_home);
    }

    std::string local() const { return m_synccon->myFiles(); }
    std::string output() const { return m_home + "/synccon.out"; }

    // Whether synccon said after offset of its output that the sync is
    // held ("Sync held: ... wait for approval").
    bool heldSince(std::streamoff offset) const {
        std::ifstream in(output());
        in.seekg(offset);
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 10, "Sync held:") == 0)
                return true;
        }
        return false;
    }
    std::string server() const { return m_server.storePath("/alice"); }

    std::string nextTop() { return "top" + std::to_string(++m_topNumber); }

    static void renameOrThrow(const std::string& from, const std::string& to) {
        if (::rename(from.c_str(), to.c_str()) != 0)
            throw std::runtime_error("cannot rename " + from + " to " + to + ": " + std::strerror(errno));
    }

    // Waits until synccon is quiet, then for one more server pass to begin
    // (a pass begins with the sync folder list) and for quiet again: what
    // the change still leaves to do shows in the figures.
    void settle() {
        m_synccon->waitQuiet();
        const std::size_t passes = m_server.requestCount(kPassStart);
        if (!m_synccon->waitUntil([&] { return m_server.requestCount(kPassStart) > passes; }, kCaseBound, 100))
            std::printf("  (no server pass began within %ld minutes)\n",
                        static_cast<long>(std::chrono::duration_cast<std::chrono::minutes>(kCaseBound).count()));
        m_synccon->waitQuiet();
    }

    // Makes the change and waits until the side it was not made on shows
    // after: the old top folder gone and every file at its new place.
    Result run(const std::string& name, long expectedMoves, const Layout& after, bool onServer,
               const std::function<void()>& change) {
        Result result;
        result.name = name;
        result.expectedMoves = expectedMoves;
        const Layout before = m_layout;
        const std::string watched = onServer ? local() : server();
        InOrder shown(gOptions.files, [&](long i) {
            return hasSize(watched + after.path(i)) &&
                   (before.path(i) == after.path(i) || !exists(watched + before.path(i)));
        });
        auto oldTopGone = [&] { return before.top == after.top || !exists(watched + "/" + before.top); };

        m_server.clearJournal();
        const auto said = static_cast<std::streamoff>(fileSize(output()));
        const double cpuBefore = m_synccon->cpu();
        const auto start = Clock::now();
        change();
        // synccon cannot approve a held sync: a hold ends the wait.
        result.shown = m_synccon->waitUntil(
            [&] {
                if (oldTopGone() && shown.poll())
                    return true;
                result.held = heldSince(said);
                return result.held;
            },
            kCaseBound);
        result.shown = result.shown && !result.held;
        result.seconds = secondsSince(start);
        if (result.held)
            std::printf("  (%s: synccon holds the sync for approval, %ld files not yet at their new place)\n",
                        name.c_str(), shown.missing());
        else if (!result.shown)
            std::printf("  (%s: not shown within %ld minutes, %ld files not yet at their new place)\n",
                        name.c_str(),
                        static_cast<long>(std::chrono::duration_cast<std::chrono::minutes>(kCaseBound).count()),
                        shown.missing());
        settle();
        result.cpu = m_synccon->cpu() - cpuBefore;
        result.counts = countRequests(m_server);
        m_layout = after;
        result.badLocal = misplaced(local(), before, after);
        result.badServer = misplaced(server(), before, after);
        return result;
    }

    ScratchDir m_work;
    SyncconProgram m_program;
    testsrv::TestServer m_server;
    std::string m_home;
    std::unique_ptr<Synccon> m_synccon;
    Layout m_layout;
    int m_topNumber = 1;
};

std::string goalText(const Result& r) {
    return std::to_string(r.expectedMoves) + (r.expectedMoves == 1 ? " rename" : " renames/moves") +
           ", 0 transfers: " +
           (r.met() ? "met" : r.held ? "NOT met (held for approval)" : "NOT met");
}

void printResults(const std::vector<Result>& results) {
    std::printf("\n%-14s %7s %6s %8s %10s %8s %7s %8s %7s  %-16s %s\n", "case", "renames", "moves", "uploads",
                "downloads", "deletes", "others", "wall s", "CPU s", "files", "goal: the renames and moves alone");
    for (const Result& r : results) {
        const std::string files = r.badLocal + r.badServer == 0
                                      ? "all in place"
                                      : std::to_string(r.badLocal) + " here, " + std::to_string(r.badServer) + " srv";
        std::printf("%-14s %7ld %6ld %8ld %10ld %8ld %7ld %8.2f %7.2f  %-16s %s\n", r.name.c_str(),
                    r.counts.renames, r.counts.moves, r.counts.uploads, r.counts.downloads, r.counts.deletes, r.counts.others, r.seconds, r.cpu,
                    files.c_str(), goalText(r).c_str());
    }
    for (const Result& r : results) {
        std::printf("  %s, others:", r.name.c_str());
        const char* separator = " ";
        for (const auto& route : r.counts.otherRoutes) {
            std::printf("%s%s %ld", separator, route.first.c_str(), route.second);
            separator = ", ";
        }
        std::printf("\n");
        for (const std::string& transfer : r.counts.transfers)
            std::printf("    transfer: %s\n", transfer.c_str());
    }
    std::fflush(stdout);
}

int usage(const std::string& error) {
    std::fprintf(stderr,
                 "bench_moves: %s\nusage: bench_moves [--files N] [--moved M] [--cases a,b,...] [--root DIR]\n"
                 "cases: rename-here rename-server move-here\n",
                 error.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--files")
            gOptions.files = std::atol(value.c_str());
        else if (arg == "--moved")
            gOptions.moved = std::atol(value.c_str());
        else if (arg == "--root")
            gOptions.root = value;
        else if (arg == "--cases") {
            gOptions.cases.clear();
            Poco::StringTokenizer names(value, ",",
                                        Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
            for (const std::string& name : names) {
                if (std::find(kCases.begin(), kCases.end(), name) == kCases.end())
                    return usage("unknown case " + name);
                gOptions.cases.insert(name);
            }
        } else
            return usage("unknown option " + arg);
    }
    if (gOptions.files < 1 || gOptions.moved < 1)
        return usage("numbers must be positive");
    if (gOptions.moved > gOptions.files)
        return usage("--moved must not exceed --files");
    if (gOptions.cases.empty())
        return usage("no case given");

    std::vector<Result> results;
    try {
        // The server's threads and the benchmark's checks run on the CPUs
        // synccon does not use.
        pinThisThread(false);
        printLoad();
        std::printf("Files on %s; %ld x %ld bytes in %ld folders under one top folder; %ld moved; a server pass "
                    "every %d s\n",
                    gOptions.root.c_str(), gOptions.files, kBytes, kFolders, gOptions.moved, kPassSeconds);
        std::fflush(stdout);
        Bench bench(gOptions.root);
        bench.bringInStep();
        bool ok = true;
        for (const std::string& name : kCases) {
            if (gOptions.cases.count(name) == 0 || !ok)
                continue;
            if (name == "rename-here")
                results.push_back(bench.renameHere());
            else if (name == "rename-server")
                results.push_back(bench.renameServer());
            else
                results.push_back(bench.moveHere());
            // A change that never showed leaves the tree in no known state
            // for the next case.
            ok = results.back().shown;
            std::printf("  %s: %.2f s, CPU %.2f s, %s\n", name.c_str(), results.back().seconds, results.back().cpu,
                        goalText(results.back()).c_str());
            std::fflush(stdout);
        }
        printResults(results);
        bool allMet = true;
        for (const Result& r : results)
            allMet = allMet && r.met();
        if (!allMet)
            std::printf("synccon's log kept in %s\n", bench.keepLogs(gOptions.root).c_str());
    } catch (const std::exception& e) {
        printResults(results);
        std::fprintf(stderr, "bench_moves: %s\n", e.what());
        return 1;
    }
    return 0;
}
