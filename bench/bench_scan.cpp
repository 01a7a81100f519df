// The full local scan (FolderCacheActivity: walk, database load, comparison)
// of an unchanged tree of 100,000 files in 10,000 folders under "My Files",
// against a real "syncclient.db" holding a record for every item, side by
// side with find(1) printing size and time of every entry of the same tree
// (output discarded), both with the tree in the kernel's caches. The scan's
// fixed five-second pause is left out (a clock whose waits end at once).
// Prints the files per second of each and their ratio, the time of each
// phase, and the peak heap the scan holds per file it tracks (record store,
// indexes and snapshot together; HeapCounter.h counts operator new only, so
// SQLite's own page cache is not in it).
#include "CloudPath.h"
#include "ScanWorld.h"
#include "FSClock.h"
#include "FSEvents.h"
#include "FSMemoryFSCache.h"
#include "FSSyncDB.h"
#include "FolderCacheActivity.h"
#include "HeapCounter.h"
#include "UtilText.h"

#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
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

// 100 folders in "My Files", 99 inside each: 10,000 folders, 10 files each.
constexpr int kTop = 100;
constexpr int kInner = 99;
constexpr int kFilesPerFolder = 10;
constexpr std::int64_t kFiles = static_cast<std::int64_t>(kTop) * (kInner + 1) * kFilesPerFolder;
const char* const kProfile = "alice";

std::string gBase;
std::string gRoot;
std::shared_ptr<FSSyncDB> gDB;

using scanworld::makeDir;
using scanworld::NoWaitClock;

void addRecord(Orvane::DataSync::DataSyncStore& store, const std::string& rel, bool isDir, std::int64_t& version) {
    scanworld::addRecord(store, gRoot, kProfile, rel, isDir, version);
}

void fillFolder(Orvane::DataSync::DataSyncStore& store, const std::string& folder, std::int64_t& version) {
    addRecord(store, folder, true, version);
    for (int f = 0; f < kFilesPerFolder; ++f) {
        const std::string rel = folder + "/document_" + std::to_string(f) + ".dat";
        const std::string path = gRoot + "/" + rel;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot create " + path);
        const std::string content(static_cast<std::size_t>(f * 100), 'x');
        if (!content.empty() && ::write(fd, content.data(), content.size()) < 0)
            throw std::runtime_error("cannot write " + path);
        ::close(fd);
        addRecord(store, rel, false, version);
    }
}

void createWorld() {
    gBase = Poco::Path::temp() + "bench_scan." + std::to_string(::getpid());
    gRoot = gBase + "/sync";
    makeDir(gBase);
    makeDir(gRoot);
    makeDir(gBase + "/data");
    makeDir(gRoot + "/My Files");
    gDB = std::make_shared<FSSyncDB>();
    if (!gDB->openDB(gBase + "/data/syncclient.db", ""))
        throw std::runtime_error("cannot open the database");
    Orvane::DataSync::DataSyncStore store;
    gDB->getDataStore("/alice", "server", store);
    std::int64_t version = 1;
    addRecord(store, "My Files", true, version);
    for (int t = 0; t < kTop; ++t) {
        const std::string top = "My Files/Folder " + std::to_string(t);
        makeDir(gRoot + "/" + top);
        fillFolder(store, top, version);
        for (int i = 0; i < kInner; ++i) {
            const std::string inner = top + "/Sub folder " + std::to_string(i);
            makeDir(gRoot + "/" + inner);
            fillFolder(store, inner, version);
        }
    }
    int count = 0;
    Poco::Event stop;
    if (!gDB->saveDataStore("/alice", store, count, stop, gRoot))
        throw std::runtime_error("cannot save the records");
}

// One full scan; answers whether it found no change (as it must).
bool scanOnce() {
    RecordList settings{Cirvault::makeRecord()};
    Orvane::Sync::FolderCacheActivity scan(gRoot, gDB, "client-host", "client", kProfile, "", "", "", settings,
                                           std::make_shared<NoWaitClock>());
    scan.start();
    scan.wait();
    return !scan.changesDetected();
}

void runFind() {
    const std::string command = "find '" + gRoot + "' -printf '%s %T@\\n' > /dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("find failed");
}

void setRate(benchmark::State& state) {
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(kFiles),
                           benchmark::Counter::kIsRate);
}

void BM_FullScan(benchmark::State& state) {
    for (auto _ : state) {
        if (!scanOnce())
            state.SkipWithError("the scan found changes in an unchanged tree");
    }
    setRate(state);
}

void BM_Find(benchmark::State& state) {
    for (auto _ : state)
        runFind();
    setRate(state);
}

BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("files/s");
            if (it != run.counters.end() && !run.error_occurred)
                rates[run.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

double millisecondsSince(const Poco::Timestamp& start) {
    return static_cast<double>(start.elapsed()) / 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Poco::Logger::root().setLevel("error");
    createWorld();
    // Warm the kernel's caches for both contenders alike.
    runFind();
    scanOnce();

    // The phases on their own, each the median of five runs: the walk, the
    // database load, and the whole scan (the comparison with its indexes
    // and the rest is the difference).
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> walk, load, full;
    for (int i = 0; i < 5; ++i) {
        Poco::Timestamp t;
        {
            Poco::Event cancel(false);
            RecordList settings{Cirvault::makeRecord()};
            Orvane::Sync::FSMemoryFSCache cache;
            cache.initFromPath(gRoot, cancel, settings, true);
        }
        walk.push_back(millisecondsSince(t));
        t.update();
        {
            Orvane::DataSync::DataSyncStore store;
            gDB->getDataStore("", "client-host", store);
        }
        load.push_back(millisecondsSince(t));
        t.update();
        scanOnce();
        full.push_back(millisecondsSince(t));
    }

    // Peak heap of one full scan, per file tracked.
    long long peakHeld = 0;
    {
        const long long before = heapcount::current();
        heapcount::resetPeak();
        scanOnce();
        peakHeld = heapcount::peak() - before;
    }

    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    gDB.reset();
    Poco::File(gBase).remove(true);

    const double ours = reporter.rates["BM_FullScan/min_time:5.000/real_time"];
    const double find = reporter.rates["BM_Find/min_time:5.000/real_time"];
    std::printf("\nfull scan: %.0f files/s, find -printf: %.0f files/s, ratio %.3f (goal >= 0.5)\n", ours, find,
                find > 0 ? ours / find : 0.0);
    const double w = median(walk), l = median(load), f = median(full);
    std::printf("phases (median of 5): walk %.0f ms, database load %.0f ms, indexes + comparison + rest %.0f ms, "
                "whole scan %.0f ms\n",
                w, l, f - w - l, f);
    std::printf("peak heap of one scan: %lld bytes for %lld files = %.0f bytes per file (goal <= 500)\n", peakHeld,
                static_cast<long long>(kFiles), static_cast<double>(peakHeld) / static_cast<double>(kFiles));
    return 0;
}
