// The whole synccon program against the test server program, both as
// processes of their own: synccon on the client's CPU (through taskset), the
// server on other CPUs, every folder and file on a RAM disk. Each timed case
// alternates rounds of synccon and of a curl contender that moves the same
// files through the same routes ("curl --parallel --parallel-max 4", signed
// in with the same session cookie); every run's bytes are checked (all files
// present with their content) and the median of the per-round ratios is
// reported. Cases:
//   down-small   first download of N x 4 KiB in 100 folders
//   up-small     first upload of the same tree
//   down-large   first download of 20 x 50 MiB
//   up-large     first upload of 20 x 50 MiB
//   memory       resident memory once N files are in step (VmRSS), after the
//                first download and again after a restart
//   idle         CPU of synccon over 120 s with N files in step
//   scan         the full scan of N unchanged files at a restart (from the
//                log's times) against find -printf '%s %T@\n' over the tree
//
//   bench_sync_tree [--files N] [--rounds R] [--cases a,b,...] [--root DIR]
//                   [--idle-seconds S] [--large-files K] [--large-mib M]
//                   [--client-cpu C] [--server-cpus LIST] [--baseline PROGRAM]
//
// --baseline names another build's synccon (an earlier release): each round
// of the transfer cases then runs it too, pinned alike, in an order that
// turns from round to round, and the median of the per-round ratios of this
// build to it is printed, for the time and for the CPU.
//
// Defaults: 10,000 files, 5 rounds, every case, /dev/shm, 120 s, 20 x 50 MiB,
// the client on the last CPU and the server on all the others. A quick run:
//   bench_sync_tree --files 1000 --rounds 1 --cases down-small,memory
#include "SyncconProcess.h"
#include "TransferBench.h"

#include <Poco/File.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace transferbench;

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kSmallBytes = 4096;
constexpr long kFolders = 100;
// The longest any one run may take before the benchmark gives up on it.
constexpr auto kRunBound = std::chrono::minutes(30);

struct Options {
    long files = 10000;
    int rounds = 5;
    std::set<std::string> cases{"down-small", "up-small", "down-large", "up-large", "memory", "idle", "scan"};
    std::string root = "/dev/shm";
    int idleSeconds = 120;
    long largeFiles = 20;
    long largeMiB = 50;
    std::string baseline;
};

Options gOptions;

bool wanted(const std::string& name) { return gOptions.cases.count(name) != 0; }

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- The files of a case ----

std::string largeName(long i) { return "/large" + std::to_string(i) + ".bin"; }

// What a case moves: the relative paths of its files and how to check one
// copy of them.
struct FileSet {
    bool large = false;
    long count = 0;
    std::string largeSource; // the folder holding the large files' originals

    std::string path(long i) const { return large ? largeName(i) : treeFile(i, kFolders); }
    std::uint64_t size() const { return large ? static_cast<std::uint64_t>(gOptions.largeMiB) * kMiB : kSmallBytes; }
    // Writes every file under root.
    void write(const std::string& root) const {
        Poco::File(root).createDirectories();
        if (!large) {
            makeTree(root, count, kFolders, kSmallBytes);
            return;
        }
        for (long i = 0; i < count; ++i)
            Poco::File(largeSource + path(i)).copyTo(root + path(i));
    }
    // Whether file i under root is there with its size (whole: synccon
    // renames a finished file into place, curl and the server write it
    // once).
    bool present(const std::string& root, long i) const {
        struct stat st;
        return ::stat((root + path(i)).c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size();
    }
    // Whether file i under root is there with its bytes.
    bool matches(const std::string& root, long i) const {
        const std::string file = root + path(i);
        if (!present(root, i))
            return false;
        if (large)
            return sameFiles(largeSource + path(i), file);
        std::string content;
        return readSmall(file, content) && content == treeFileContent(i, kSmallBytes);
    }
    std::uint64_t bytes() const { return size() * static_cast<std::uint64_t>(count); }
};

// Polls a copy of a file set until every file is there with its size, then
// checks every file's bytes (after the timing). A poll goes through the
// files in order and stops at the first one still missing, and files found
// are not looked at again: waiting costs a look or two per poll, so that
// the benchmark does not take CPU from the server it shares CPUs with while
// a large tree arrives.
class Arrivals {
public:
    Arrivals(const FileSet& files, std::string root) : m_files(files), m_root(std::move(root)) {}
    bool poll() {
        while (m_next < m_files.count && m_files.present(m_root, m_next))
            ++m_next;
        return m_next == m_files.count;
    }
    std::size_t missing() const { return static_cast<std::size_t>(m_files.count - m_next); }
    // Throws unless every file holds its bytes.
    void verify(const std::string& who) const {
        long bad = 0;
        for (long i = 0; i < m_files.count; ++i) {
            if (!m_files.matches(m_root, i))
                ++bad;
        }
        if (bad > 0)
            throw std::runtime_error(who + " left " + std::to_string(bad) + " files missing or wrong");
    }

private:
    const FileSet& m_files;
    std::string m_root;
    long m_next = 0;
};

// ---- synccon as a child process ----

// A status line's number of /proc/PID/status in KiB ("VmRSS", "VmHWM").
long statusKiB(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::atol(line.c_str() + name.size() + 1);
    }
    return -1;
}

// The benchmark's copy of synccon, made in main, and of the baseline's
// (--baseline) when one is compared.
std::unique_ptr<SyncconProgram> gProgram;
std::unique_ptr<SyncconProgram> gBaseline;

// Waits until the files are all under root (checked every 20 ms); throws
// when synccon ends or the bound passes first.
void waitForArrivals(Synccon& synccon, Arrivals& arrivals) {
    if (!synccon.waitUntil([&arrivals] { return arrivals.poll(); }, kRunBound))
        throw std::runtime_error("the files did not arrive in time: " + std::to_string(arrivals.missing()) +
                                 " missing");
}

// ---- curl ----

std::string encoded(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '/')
            out += "%2F";
        else
            out += c;
    }
    return out;
}

std::string curlConfigFile() { return gOptions.root + "/bench_sync_tree_curl.txt"; }

// Runs curl over a configuration file of operations; its CPU seconds.
double runCurl(const std::string& config) {
    {
        std::ofstream(curlConfigFile(), std::ios::trunc) << config;
    }
    double cpu = 0;
    std::string output;
    const int rc = runPinned(
        {"curl", "--parallel", "--parallel-max", "4", "-s", "--no-progress-meter", "-K", curlConfigFile()}, cpu,
        &output);
    if (rc != 0)
        throw std::runtime_error("curl failed with status " + std::to_string(rc));
    return cpu;
}

// curl downloading every file of the set into target.
double curlDownload(const ServerProcess& server, const FileSet& files, const std::string& target) {
    std::string config = "fail\ncreate-dirs\ncookie = \"orvane-session=" + server.session() + "\"\n";
    for (long i = 0; i < files.count; ++i) {
        const std::string path = files.path(i);
        const std::string name = path.substr(path.rfind('/') + 1);
        config += "url = \"" + server.url() + "/core/downloadfile?filepath=" + encoded("/alice" + path) +
                  "&filename=" + name + "&redirect=1\"\noutput = \"" + target + path + "\"\n";
    }
    return runCurl(config);
}

// curl making the folders (one parallel run) and then uploading every file
// of the set from source (a second one).
double curlUpload(const ServerProcess& server, const FileSet& files, const std::string& source) {
    const std::string cookie = "cookie = \"orvane-session=" + server.session() + "\"\n";
    double cpu = 0;
    if (!files.large) {
        std::string config;
        for (long f = 0; f < kFolders; ++f) {
            if (f > 0)
                config += "next\n";
            config += cookie + "fail\noutput = \"/dev/null\"\nurl = \"" + server.url() +
                      "/app/explorer/createfolder?path=%2Falice&name=folder" + std::to_string(f) +
                      "&date=2024-03-05%2014%3A07%3A09\"\n";
        }
        cpu += runCurl(config);
    }
    std::string config;
    for (long i = 0; i < files.count; ++i) {
        const std::string path = files.path(i);
        const std::string folder = path.substr(0, path.rfind('/'));
        const std::string name = path.substr(path.rfind('/') + 1);
        if (i > 0)
            config += "next\n";
        config += cookie + "fail\noutput = \"/dev/null\"\nform = \"filedata=@" + source + path + ";filename=" + name +
                  ";type=application/octet-stream\"\nurl = \"" + server.url() + "/upload?appname=sync&path=" +
                  encoded("/alice" + folder) + "&expandzip=0&date=2024-03-05%2014%3A07%3A09&overwrite=1&filesize=" +
                  std::to_string(files.size()) + "&complete=1\"\n";
    }
    return cpu + runCurl(config);
}

// The test server builds its sync index of a store at the first sync
// request (an entry and an id per item, and its state file: seconds at
// 100,000 files). It is built before the rounds, so that the first round's
// synccon does not pay for the server's set-up, which curl (asking no sync
// request) never meets.
void warmSyncIndex(const ServerProcess& server) {
    Poco::URI uri(server.url());
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setTimeout(Poco::Timespan(std::chrono::duration_cast<std::chrono::seconds>(kRunBound).count(), 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/app/sync/getsyncfolderlist?v=1",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::NameValueCollection cookies;
    cookies.add("orvane-session", server.session());
    request.setCookies(cookies);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    std::string body;
    Poco::StreamCopier::copyToString(in, body);
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        throw std::runtime_error("the test server's sync folder list failed");
}

// ---- Rounds ----

struct Pair {
    std::vector<Run> synccon;
    std::vector<Run> curl;
    std::vector<Run> baseline;
};

// The order of a round's contenders (0 synccon, 1 curl, 2 the baseline):
// alternated from round to round, and with a baseline turned through all
// three places, so that no contender always runs first or last.
std::vector<int> roundOrder(int round) {
    if (!gBaseline)
        return round % 2 == 0 ? std::vector<int>{0, 1} : std::vector<int>{1, 0};
    static const std::vector<std::vector<int>> orders{{0, 2, 1}, {2, 1, 0}, {1, 0, 2},
                                                      {2, 0, 1}, {0, 1, 2}, {1, 2, 0}};
    return orders[static_cast<std::size_t>(round) % orders.size()];
}

void printBaseline(const Pair& pair) {
    std::vector<double> ours, theirs, ourCpu, theirCpu, ratios, cpuRatios, toCurl;
    for (std::size_t i = 0; i < std::min({pair.synccon.size(), pair.baseline.size(), pair.curl.size()}); ++i) {
        ours.push_back(pair.synccon[i].seconds);
        theirs.push_back(pair.baseline[i].seconds);
        ourCpu.push_back(pair.synccon[i].cpu);
        theirCpu.push_back(pair.baseline[i].cpu);
        ratios.push_back(pair.synccon[i].seconds / pair.baseline[i].seconds);
        cpuRatios.push_back(pair.baseline[i].cpu > 0 ? pair.synccon[i].cpu / pair.baseline[i].cpu : 0);
        toCurl.push_back(pair.baseline[i].seconds / pair.curl[i].seconds);
    }
    std::printf("  baseline: median %.2f s (min %.2f, max %.2f), CPU %.2f s (min %.2f, max %.2f)\n", median(theirs),
                lowest(theirs), highest(theirs), median(theirCpu), lowest(theirCpu), highest(theirCpu));
    std::printf("  baseline / curl time: median of per-round ratios %.2f (min %.2f, max %.2f)\n", median(toCurl),
                lowest(toCurl), highest(toCurl));
    std::printf("  synccon / baseline: time median of per-round ratios %.3f (min %.3f, max %.3f), CPU %.3f "
                "(min %.3f, max %.3f), %zu rounds\n",
                median(ratios), lowest(ratios), highest(ratios), median(cpuRatios), lowest(cpuRatios),
                highest(cpuRatios), ratios.size());
}

void printRound(int round, const Pair& pair) {
    std::printf("  round %d: synccon %.2f s (CPU %.2f s), curl %.2f s", round + 1, pair.synccon.back().seconds,
                pair.synccon.back().cpu, pair.curl.back().seconds);
    if (gBaseline)
        std::printf(", baseline %.2f s (CPU %.2f s)", pair.baseline.back().seconds, pair.baseline.back().cpu);
    std::printf("\n");
    std::fflush(stdout);
}

void printPair(const std::string& title, const Pair& pair, const std::string& goal) {
    std::vector<double> ours, theirs, ratios, ourCpu, theirCpu;
    for (std::size_t i = 0; i < std::min(pair.synccon.size(), pair.curl.size()); ++i) {
        ours.push_back(pair.synccon[i].seconds);
        theirs.push_back(pair.curl[i].seconds);
        ourCpu.push_back(pair.synccon[i].cpu);
        theirCpu.push_back(pair.curl[i].cpu);
        ratios.push_back(pair.synccon[i].seconds / pair.curl[i].seconds);
    }
    std::printf("%s\n", title.c_str());
    std::printf("  synccon: median %.2f s (min %.2f, max %.2f), CPU %.2f s\n", median(ours), lowest(ours),
                highest(ours), median(ourCpu));
    std::printf("  curl:    median %.2f s (min %.2f, max %.2f), CPU %.2f s\n", median(theirs), lowest(theirs),
                highest(theirs), median(theirCpu));
    std::printf("  synccon / curl time: median of per-round ratios %.2f (min %.2f, max %.2f), %zu rounds%s\n",
                median(ratios), lowest(ratios), highest(ratios), ratios.size(), goal.c_str());
    if (gBaseline)
        printBaseline(pair);
    std::fflush(stdout);
}

// Counts runs, so every run gets folders of its own.
int gRunNumber = 0;
std::string runFolder(const std::string& what) {
    return gOptions.root + "/bench_sync_tree_run" + std::to_string(++gRunNumber) + "-" + what;
}

void removeTree(const std::string& path) {
    try {
        Poco::File(path).remove(true);
    } catch (...) {
    }
}

// A fresh home, a first run of synccon, timed from its start until every
// file of the set lies in My Files with its bytes.
Run syncconDownload(const SyncconProgram& program, const ServerProcess& server, const FileSet& files) {
    const std::string home = runFolder("home");
    Poco::File(home).createDirectories();
    Run run;
    const auto start = Clock::now();
    {
        Synccon synccon(program, home, server.url());
        Arrivals arrivals(files, synccon.myFiles());
        waitForArrivals(synccon, arrivals);
        run.seconds = secondsSince(start);
        run.cpu = synccon.cpu();
        arrivals.verify("synccon");
    }
    removeTree(home);
    return run;
}

Run curlDownloadRun(const ServerProcess& server, const FileSet& files) {
    const std::string target = runFolder("curl");
    Run run = timed([&] { return curlDownload(server, files, target); }, true);
    Arrivals(files, target).verify("curl");
    removeTree(target);
    return run;
}

void downloadCase(const FileSet& files, const std::string& title, const std::string& goal) {
    const std::string data = runFolder("server");
    files.write(data + "/store/alice");
    ServerProcess server(data);
    warmSyncIndex(server);
    Pair pair;
    for (int r = 0; r < gOptions.rounds; ++r) {
        for (int who : roundOrder(r)) {
            if (who == 0)
                pair.synccon.push_back(syncconDownload(*gProgram, server, files));
            else if (who == 2)
                pair.baseline.push_back(syncconDownload(*gBaseline, server, files));
            else
                pair.curl.push_back(curlDownloadRun(server, files));
        }
        printRound(r, pair);
    }
    printPair(title, pair, goal);
    removeTree(data);
}

// A fresh server and a fresh home whose My Files holds the set before
// synccon's first start; timed until the store holds every file.
Run syncconUpload(const SyncconProgram& program, const FileSet& files) {
    const std::string data = runFolder("server");
    const std::string home = runFolder("home");
    Poco::File(data).createDirectories();
    Run run;
    {
        ServerProcess server(data);
        files.write(home + "/Cirvault/My Files");
        const auto start = Clock::now();
        Synccon synccon(program, home, server.url());
        Arrivals arrivals(files, data + "/store/alice");
        waitForArrivals(synccon, arrivals);
        run.seconds = secondsSince(start);
        run.cpu = synccon.cpu();
        arrivals.verify("synccon");
    }
    removeTree(home);
    removeTree(data);
    return run;
}

Run curlUploadRun(const FileSet& files) {
    const std::string data = runFolder("server");
    const std::string source = runFolder("source");
    Poco::File(data).createDirectories();
    files.write(source);
    Run run;
    {
        ServerProcess server(data);
        run = timed([&] { return curlUpload(server, files, source); }, true);
        Arrivals(files, data + "/store/alice").verify("curl");
    }
    removeTree(source);
    removeTree(data);
    return run;
}

void uploadCase(const FileSet& files, const std::string& title, const std::string& goal) {
    Pair pair;
    for (int r = 0; r < gOptions.rounds; ++r) {
        for (int who : roundOrder(r)) {
            if (who == 0)
                pair.synccon.push_back(syncconUpload(*gProgram, files));
            else if (who == 2)
                pair.baseline.push_back(syncconUpload(*gBaseline, files));
            else
                pair.curl.push_back(curlUploadRun(files));
        }
        printRound(r, pair);
    }
    printPair(title, pair, goal);
}

// ---- A tree in step: memory, idle CPU, scans ----

// The scan thread's own CPU seconds as its last log line after offset gives
// them ("FCA: Scan thread CPU"); -1 while there is none.
double lastScanCpu(const std::string& log, std::streamoff offset) {
    std::ifstream in(log);
    in.seekg(offset);
    std::string line;
    double cpu = -1;
    while (std::getline(in, line)) {
        const std::size_t at = line.find("FCA: Scan thread CPU ");
        if (at != std::string::npos)
            cpu = std::atof(line.c_str() + at + 21);
    }
    return cpu;
}

std::streamoff fileLength(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

void steadyCases(const FileSet& files) {
    const std::string data = runFolder("server");
    files.write(data + "/store/alice");
    ServerProcess server(data);
    warmSyncIndex(server);
    const std::string home = runFolder("home");
    Poco::File(home).createDirectories();
    const double mb = 1024.0;

    auto synccon = std::make_unique<Synccon>(*gProgram, home, server.url());
    {
        Arrivals arrivals(files, synccon->myFiles());
        waitForArrivals(*synccon, arrivals);
        synccon->waitForFirstScan(kRunBound);
        synccon->waitQuiet();
    }
    if (wanted("memory")) {
        const long rss = statusKiB(synccon->pid(), "VmRSS");
        const long hwm = statusKiB(synccon->pid(), "VmHWM");
        std::printf("Memory once %ld files are in step (after the first download): VmRSS %.1f MB "
                    "(%.2f KB per file), peak VmHWM %.1f MB [goal at 100,000: at most 100 MB]\n",
                    files.count, static_cast<double>(rss) / mb,
                    static_cast<double>(rss) * 1.024 / static_cast<double>(files.count),
                    static_cast<double>(hwm) / mb);
        std::fflush(stdout);
    }
    if (wanted("idle")) {
        const double before = synccon->cpu();
        std::this_thread::sleep_for(std::chrono::seconds(gOptions.idleSeconds));
        const double used = synccon->cpu() - before;
        std::printf("Idle CPU with %ld files in step over %d s: %.3f s, %.3f%% of a CPU [goal: below 0.5%%]\n",
                    files.count, gOptions.idleSeconds, used, 100.0 * used / gOptions.idleSeconds);
        std::fflush(stdout);
    }
    if (wanted("scan") || wanted("memory")) {
        std::vector<double> ours, theirs, ratios, ourCpu, theirCpu, cpuRatios;
        const int rounds = wanted("scan") ? gOptions.rounds : 1;
        for (int r = 0; r < rounds; ++r) {
            Run scan, find;
            for (int k = 0; k < 2; ++k) {
                if ((k == 0) == (r % 2 == 0)) {
                    synccon.reset();
                    const std::streamoff offset = fileLength(home + "/CirvaultSyncData/client/syncclient.log");
                    synccon = std::make_unique<Synccon>(*gProgram, home, server.url());
                    const auto start = Clock::now();
                    while ((scan.seconds = lastScanSeconds(synccon->log(), offset)) < 0) {
                        if (!synccon->running() || Clock::now() - start > kRunBound)
                            throw std::runtime_error("no full scan was logged after the restart");
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                    // The thread logs its CPU just after the scan's end.
                    while ((scan.cpu = lastScanCpu(synccon->log(), offset)) < 0) {
                        if (!synccon->running() || Clock::now() - start > kRunBound)
                            throw std::runtime_error("no scan CPU was logged after the restart");
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                } else {
                    find = timed(
                        [&] {
                            double cpu = 0;
                            std::string output;
                            if (runPinned({"find", home + "/Cirvault/My Files", "-printf", "%s %T@\n"}, cpu,
                                          &output) != 0)
                                throw std::runtime_error("find failed");
                            return cpu;
                        },
                        true);
                }
            }
            ours.push_back(scan.seconds);
            theirs.push_back(find.seconds);
            ratios.push_back(scan.seconds / find.seconds);
            ourCpu.push_back(scan.cpu);
            theirCpu.push_back(find.cpu);
            cpuRatios.push_back(find.cpu > 0 ? scan.cpu / find.cpu : 0);
        }
        if (wanted("scan")) {
            std::printf("Full scan of %ld unchanged files at a restart\n", files.count);
            std::printf("  synccon: median %.3f s (min %.3f, max %.3f)\n", median(ours), lowest(ours), highest(ours));
            std::printf("  find -printf: median %.3f s (min %.3f, max %.3f)\n", median(theirs), lowest(theirs),
                        highest(theirs));
            std::printf("  synccon / find time: median of per-round ratios %.2f (min %.2f, max %.2f), %zu rounds "
                        "[goal at 100,000: at most 1.5]\n",
                        median(ratios), lowest(ratios), highest(ratios), ratios.size());
            std::printf("  CPU: scan thread median %.3f s (min %.3f, max %.3f), find user+sys median %.3f s "
                        "(min %.3f, max %.3f); median of per-round CPU ratios %.2f (min %.2f, max %.2f)\n",
                        median(ourCpu), lowest(ourCpu), highest(ourCpu), median(theirCpu), lowest(theirCpu),
                        highest(theirCpu), median(cpuRatios), lowest(cpuRatios), highest(cpuRatios));
        }
        if (wanted("memory")) {
            synccon->waitQuiet();
            const long rss = statusKiB(synccon->pid(), "VmRSS");
            std::printf("Memory once %ld files are in step (after a restart and its scan): VmRSS %.1f MB "
                        "(%.2f KB per file), peak VmHWM %.1f MB\n",
                        files.count, static_cast<double>(rss) / mb,
                        static_cast<double>(rss) * 1.024 / static_cast<double>(files.count),
                        static_cast<double>(statusKiB(synccon->pid(), "VmHWM")) / mb);
        }
        std::fflush(stdout);
    }
    synccon.reset();
    removeTree(home);
    removeTree(data);
}

int usage(const std::string& error) {
    std::fprintf(stderr,
                 "bench_sync_tree: %s\nusage: bench_sync_tree [--files N] [--rounds R] [--cases a,b,...] "
                 "[--root DIR] [--idle-seconds S] [--large-files K] [--large-mib M] [--client-cpu C] "
                 "[--server-cpus LIST] [--baseline PROGRAM]\ncases: down-small up-small down-large up-large memory idle scan\n",
                 error.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::set<std::string> known = gOptions.cases;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--files")
            gOptions.files = std::atol(value.c_str());
        else if (arg == "--rounds")
            gOptions.rounds = std::atoi(value.c_str());
        else if (arg == "--root")
            gOptions.root = value;
        else if (arg == "--idle-seconds")
            gOptions.idleSeconds = std::atoi(value.c_str());
        else if (arg == "--large-files")
            gOptions.largeFiles = std::atol(value.c_str());
        else if (arg == "--large-mib")
            gOptions.largeMiB = std::atol(value.c_str());
        else if (arg == "--client-cpu")
            ::setenv("BENCH_CPU", value.c_str(), 1);
        else if (arg == "--server-cpus")
            ::setenv("BENCH_SERVER_CPUS", value.c_str(), 1);
        else if (arg == "--baseline")
            gOptions.baseline = value;
        else if (arg == "--cases") {
            gOptions.cases.clear();
            Poco::StringTokenizer names(value, ",",
                                        Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
            for (const std::string& name : names) {
                if (known.count(name) == 0)
                    return usage("unknown case " + name);
                gOptions.cases.insert(name);
            }
        } else
            return usage("unknown option " + arg);
    }
    if (gOptions.files < 1 || gOptions.rounds < 1 || gOptions.idleSeconds < 1 || gOptions.largeFiles < 1 ||
        gOptions.largeMiB < 1)
        return usage("numbers must be positive");

    try {
        // The benchmark's own work (checks, set-up) runs beside the server.
        pinThisThread(false);
        gProgram = std::make_unique<SyncconProgram>(gOptions.root, "bench_sync_tree_program");
        if (!gOptions.baseline.empty()) {
            gBaseline =
                std::make_unique<SyncconProgram>(gOptions.root, "bench_sync_tree_baseline", gOptions.baseline);
            std::printf("Baseline: %s\n", gOptions.baseline.c_str());
        }
        ScratchDir largeSource(gOptions.root, "bench_sync_tree_large");

        printLoad();
        std::printf("Files on %s; %ld small files in %ld folders, %ld x %ld MiB; %d rounds\n", gOptions.root.c_str(),
                    gOptions.files, kFolders, gOptions.largeFiles, gOptions.largeMiB, gOptions.rounds);
        std::fflush(stdout);

        FileSet small;
        small.count = gOptions.files;
        FileSet large;
        large.large = true;
        large.count = gOptions.largeFiles;
        large.largeSource = largeSource.path();
        if (wanted("down-large") || wanted("up-large")) {
            for (long i = 0; i < large.count; ++i)
                writeRandomFile(largeSource.path() + large.path(i), large.size(), static_cast<unsigned>(i + 1));
        }

        const std::string smallTitle = std::to_string(small.count) + " x 4 KiB in 100 folders";
        const std::string largeTitle =
            std::to_string(large.count) + " x " + std::to_string(gOptions.largeMiB) + " MiB";
        if (wanted("down-small"))
            downloadCase(small, "First download, " + smallTitle, " [goal: at most 2.0]");
        if (wanted("up-small"))
            uploadCase(small, "First upload, " + smallTitle, " [goal: at most 2.0]");
        if (wanted("down-large"))
            downloadCase(large, "First download, " + largeTitle, " [goal: at most 1.3]");
        if (wanted("up-large"))
            uploadCase(large, "First upload, " + largeTitle, " [goal: at most 1.3]");
        if (wanted("memory") || wanted("idle") || wanted("scan"))
            steadyCases(small);
        removeFile(curlConfigFile());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sync_tree: %s\n", e.what());
        gProgram.reset();
        gBaseline.reset();
        return 1;
    }
    gProgram.reset();
    gBaseline.reset();
    return 0;
}
