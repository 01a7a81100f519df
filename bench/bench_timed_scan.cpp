// The cost of one timed scan: the full local scan (FolderCacheActivity, as
// the worker's loop starts it when "totalsecswithoutscan" runs out) of an
// unchanged sync folder of 10,000 files in 100 folders under "My Files",
// against a real "syncclient.db" holding a record for every item. A sync
// folder on a network or FUSE disk gets this scan every three minutes
// without a setting, so its price is what such a folder pays per interval.
//
// Each run is timed alone: wall time, and the process's CPU time (user and
// system, all threads: the scan's own thread does the work while the main
// thread waits for it). Prints each run and the median, least and most of
// both. The scan's fixed five-second pause before its walk is left out (a
// clock whose waits end at once); one scan before the timed runs warms the
// kernel's caches, as the scans of a running program find them.
//
//   bench_timed_scan [--files N] [--runs R] [--root DIR]
//
// --root puts the tree in DIR, for example a network share mounted there;
// default the system's temporary folder. The database stays in the system's
// temporary folder, as the data folder stays on the machine's own disk.
#include "CloudPath.h"
#include "ScanWorld.h"
#include "FSClock.h"
#include "FSEvents.h"
#include "FSSyncDB.h"
#include "FSWorker.h"
#include "FolderCacheActivity.h"
#include "UtilText.h"

#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// The scan posts progress events; a benchmark has no front end.
namespace Orvane {
namespace Sync {
void uiPostEvent(uiEventType, const std::string&, int, bool) {}
} // namespace Sync
} // namespace Orvane

namespace {

using Orvane::Sync::FSSyncDB;
using Orvane::Sync::FSSyncRecord;

const char* const kProfile = "alice";
constexpr int kFilesPerFolder = 100;

std::string gBase;
std::string gRoot;
std::shared_ptr<FSSyncDB> gDB;

using scanworld::makeDir;
using scanworld::NoWaitClock;

void addRecord(Orvane::DataSync::DataSyncStore& store, const std::string& rel, bool isDir, std::int64_t& version) {
    scanworld::addRecord(store, gRoot, kProfile, rel, isDir, version);
}

// files files in folders of kFilesPerFolder under "My Files", each with its
// record, as a sync folder in step holds them.
void createWorld(const std::string& under, int files) {
    const std::string name = "bench_timed_scan." + std::to_string(::getpid());
    gBase = Poco::Path::temp() + name + ".data";
    gRoot = under + "/" + name + ".sync";
    makeDir(gBase);
    makeDir(gRoot);
    makeDir(gRoot + "/My Files");
    gDB = std::make_shared<FSSyncDB>();
    if (!gDB->openDB(gBase + "/syncclient.db", ""))
        throw std::runtime_error("cannot open the database");
    Orvane::DataSync::DataSyncStore store;
    gDB->getDataStore("/alice", "server", store);
    std::int64_t version = 1;
    addRecord(store, "My Files", true, version);
    const std::string content(4096, 'x');
    for (int made = 0; made < files; made += kFilesPerFolder) {
        const std::string folder = "My Files/Folder " + std::to_string(made / kFilesPerFolder);
        makeDir(gRoot + "/" + folder);
        addRecord(store, folder, true, version);
        for (int f = 0; f < kFilesPerFolder && made + f < files; ++f) {
            const std::string rel = folder + "/document_" + std::to_string(f) + ".dat";
            const std::string path = gRoot + "/" + rel;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                throw std::runtime_error("cannot create " + path);
            const ssize_t written = ::write(fd, content.data(), content.size());
            ::close(fd);
            if (written != static_cast<ssize_t>(content.size()))
                throw std::runtime_error("cannot write " + path);
            addRecord(store, rel, false, version);
        }
    }
    int count = 0;
    Poco::Event stop;
    if (!gDB->saveDataStore("/alice", store, count, stop, gRoot))
        throw std::runtime_error("cannot save the records");
}

double cpuSeconds() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One full scan; false when it found a change in the unchanged tree.
bool scanOnce() {
    RecordList settings{Cirvault::makeRecord()};
    Orvane::Sync::FolderCacheActivity scan(gRoot, gDB, "client-host", "client", kProfile, "", "", "", settings,
                                           std::make_shared<NoWaitClock>());
    scan.start();
    scan.wait();
    return !scan.changesDetected();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int files = 10000;
    int runs = 9;
    std::string under = Poco::Path::temp();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 < argc && arg == "--files")
            files = std::atoi(argv[++i]);
        else if (i + 1 < argc && arg == "--runs")
            runs = std::atoi(argv[++i]);
        else if (i + 1 < argc && arg == "--root")
            under = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--files N] [--runs R] [--root DIR]\n", argv[0]);
            return 2;
        }
    }
    if (files <= 0 || runs <= 0) {
        std::fprintf(stderr, "--files and --runs take a number above 0\n");
        return 2;
    }
    while (under.size() > 1 && under.back() == '/')
        under.pop_back();
    Poco::Logger::root().setLevel("error");
    try {
        createWorld(under, files);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot make the tree: %s\n", e.what());
        gDB.reset();
        for (const std::string& made : {gRoot, gBase}) {
            if (!made.empty() && Poco::File(made).exists())
                Poco::File(made).remove(true);
        }
        return 1;
    }

    int failed = 0;
    if (!scanOnce())
        ++failed;
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int run = 1; run <= runs; ++run) {
        const double cpuBefore = cpuSeconds();
        const Poco::Timestamp started;
        if (!scanOnce())
            ++failed;
        wall.push_back(static_cast<double>(started.elapsed()) / 1e6);
        cpu.push_back(cpuSeconds() - cpuBefore);
        std::printf("run %d: wall %.3f s, CPU %.3f s\n", run, wall.back(), cpu.back());
    }
    gDB.reset();
    Poco::File(gRoot).remove(true);
    Poco::File(gBase).remove(true);

    std::printf("\none timed scan of an unchanged sync folder of %d files in %s (%d runs):\n", files, under.c_str(),
                runs);
    std::printf("  wall: median %.3f s (least %.3f, most %.3f)\n", median(wall),
                *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()));
    std::printf("  CPU:  median %.3f s (least %.3f, most %.3f)\n", median(cpu),
                *std::min_element(cpu.begin(), cpu.end()), *std::max_element(cpu.begin(), cpu.end()));
    const int interval = Orvane::Sync::FSWorker::DEFAULT_SECS_WITHOUT_SCAN_UNREPORTED;
    std::printf("  one every %d s (a network or FUSE disk without a setting): %.2f %% of a CPU\n", interval,
                100.0 * median(cpu) / interval);
    if (failed) {
        std::fprintf(stderr, "%d scan(s) found changes in the unchanged tree\n", failed);
        return 1;
    }
    return 0;
}
