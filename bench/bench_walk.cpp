// The folder walk of the local scan: FSMemoryFSCache::initFromPath over an
// unchanged tree of 100,000 files in 10,000 folders on local disk, side by
// side with find(1) printing size and time of every entry of the same tree
// (output discarded), both with the tree in the kernel's caches. Prints the
// files per second of each and their ratio, and the peak heap the walk
// holds per file it tracks (HeapCounter.h). Also the scan's check after each
// walk that no folder changed its names meanwhile (changedSinceWalk: one
// stat per folder), alone and as a share of the walk.
#include "FSEvents.h"
#include "FSMemoryFSCache.h"
#include "HeapCounter.h"

#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The walk posts progress events; a benchmark has no front end.
namespace Orvane {
namespace Sync {
void uiPostEvent(uiEventType, const std::string&, int, bool) {}
} // namespace Sync
} // namespace Orvane

namespace {

// 100 folders at the top, 99 inside each: 10,000 folders below the root,
// each holding 10 files.
constexpr int kTop = 100;
constexpr int kInner = 99;
constexpr int kFilesPerFolder = 10;
constexpr std::int64_t kFiles = static_cast<std::int64_t>(kTop) * (kInner + 1) * kFilesPerFolder;

std::string gRoot;

void makeDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot create " + path);
}

void fillFolder(const std::string& folder) {
    for (int f = 0; f < kFilesPerFolder; ++f) {
        const std::string path = folder + "/document_" + std::to_string(f) + ".dat";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot create " + path);
        const std::string content(static_cast<std::size_t>(f * 100), 'x');
        if (!content.empty() && ::write(fd, content.data(), content.size()) < 0)
            throw std::runtime_error("cannot write " + path);
        ::close(fd);
    }
}

void createTree() {
    gRoot = Poco::Path::temp() + "bench_walk." + std::to_string(::getpid());
    makeDir(gRoot);
    for (int t = 0; t < kTop; ++t) {
        const std::string top = gRoot + "/Folder " + std::to_string(t);
        makeDir(top);
        fillFolder(top);
        for (int i = 0; i < kInner; ++i) {
            const std::string inner = top + "/Sub folder " + std::to_string(i);
            makeDir(inner);
            fillFolder(inner);
        }
    }
}

std::int64_t walkOnce() {
    Poco::Event cancel(false);
    RecordList settings{Cirvault::makeRecord()};
    Orvane::Sync::FSMemoryFSCache cache;
    cache.initFromPath(gRoot, cancel, settings, true);
    return cache.fileCount();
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

void BM_InitFromPath(benchmark::State& state) {
    for (auto _ : state) {
        const std::int64_t files = walkOnce();
        if (files != kFiles)
            state.SkipWithError("the walk did not see every file");
    }
    setRate(state);
}

void BM_Find(benchmark::State& state) {
    for (auto _ : state)
        runFind();
    setRate(state);
}

void BM_ChangedSinceWalk(benchmark::State& state) {
    Poco::Event cancel(false);
    RecordList settings{Cirvault::makeRecord()};
    Orvane::Sync::FSMemoryFSCache cache;
    cache.initFromPath(gRoot, cancel, settings, true);
    for (auto _ : state) {
        std::string where;
        if (cache.changedSinceWalk(where))
            state.SkipWithError(("the tree changed at " + where).c_str());
    }
    setRate(state);
}

BENCHMARK(BM_InitFromPath)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ChangedSinceWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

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

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    createTree();
    // Warm the kernel's caches for both contenders alike.
    runFind();
    walkOnce();

    // Peak heap of one walk, per file tracked, and what the finished
    // snapshot keeps.
    long long peakHeld = 0;
    long long retained = 0;
    std::int64_t tracked = 0;
    {
        const long long before = heapcount::current();
        heapcount::resetPeak();
        Poco::Event cancel(false);
        RecordList settings{Cirvault::makeRecord()};
        auto* cache = new Orvane::Sync::FSMemoryFSCache;
        cache->initFromPath(gRoot, cancel, settings, true);
        tracked = cache->fileCount();
        retained = heapcount::current() - before;
        peakHeld = heapcount::peak() - before;
        delete cache;
    }

    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Poco::File(gRoot).remove(true);

    const double ours = reporter.rates["BM_InitFromPath/min_time:3.000/real_time"];
    const double find = reporter.rates["BM_Find/min_time:3.000/real_time"];
    std::printf("\ninitFromPath: %.0f files/s, find -printf: %.0f files/s, ratio %.3f (goal >= 0.5)\n", ours,
                find, find > 0 ? ours / find : 0.0);
    const double check = reporter.rates["BM_ChangedSinceWalk/min_time:3.000/real_time"];
    if (check > 0 && ours > 0)
        std::printf("check after the walk: %.1f ms per tree, %.1f%% of a walk of %.1f ms\n", 1000.0 * kFiles / check,
                    100.0 * ours / check, 1000.0 * kFiles / ours);
    std::printf("peak heap of one walk: %lld bytes for %lld files = %.0f bytes per file (goal <= 500); "
                "the snapshot keeps %.0f bytes per file\n",
                peakHeld, static_cast<long long>(tracked),
                tracked ? static_cast<double>(peakHeld) / static_cast<double>(tracked) : 0.0,
                tracked ? static_cast<double>(retained) / static_cast<double>(tracked) : 0.0);
    return 0;
}
