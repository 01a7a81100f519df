// Record-sync throughput.
//
// First the merge scaling report: a delta of n records is merged into a
// store of n records for n = 10,000, 100,000 and 1,000,000, round after
// round, the sizes alternating between ascending and descending order. Every
// merge's result is checked. Per round it takes the merge time of each size
// (the median of several merges for the small sizes, which take
// milliseconds) and the ratios of neighbouring sizes; it prints the median
// of each size's times and the median of the per-round ratios. A linear
// merge gives 10 per tenfold; what lies above is what the growing tables
// cost (cache and TLB misses, rehashing, allocation).
//
// Memory is counted with the heap counter (every operator new and delete),
// not with the process's resident size: the heap the store holds after the
// merge (records, tables and dirty set, the delta list already released)
// per stored record, the peak during the merge per stored record, and the
// allocations the merge made per delta record.
//
// Beside it a floor, measured in the same rounds: random reads over a buffer
// as large as the store, without any data structure (floorOnce), which shows
// how much of the growth per tenfold the machine's memory alone accounts for.
//
// Then the Google Benchmark cases: computing the delta another peer lacks,
// and walking every record by position.
//
// Run pinned to one CPU, e.g.
//   taskset -c 3 bench_datasync --rounds=9
// --rounds=0 skips the merge report, --sizes=10000,100000 picks other sizes;
// --benchmark_filter=... selects the Google Benchmark cases.

#include "DataSyncManager.h"
#include "HeapCounter.h"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using namespace Orvane::DataSync;

namespace {

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Ids spread over the id space, so the maps do not see them in order.
Poco::UUID idFor(std::uint64_t n) {
    char bytes[16];
    const std::uint64_t a = mix(n), b = mix(n ^ 0x5555555555555555ULL);
    std::memcpy(bytes, &a, 8);
    std::memcpy(bytes + 8, &b, 8);
    Poco::UUID id;
    id.copyFrom(bytes);
    return id;
}

DataSyncRecordPtr record(std::uint64_t n, std::int64_t version, const char* peer) {
    return std::make_shared<DataSyncRecord>(idFor(n), version, peer, version, peer, 0, 0, "", 0);
}

// A store of n records: even ones last changed by the server (seen by it),
// odd ones changed locally since (concurrent with the delta).
void fillStore(DataSyncStore& store, std::int64_t n) {
    store.getStoreName() = "FSDATASTORE";
    store.getPeerName() = "client";
    for (std::int64_t i = 0; i < n; ++i) {
        if (i % 2 == 0)
            store.insert(record(i, 1000 + i, "server"));
        else
            store.insert(record(i, 5000000 + i, "client"));
    }
    store.getSyncStatusSet() =
        DataSyncStatusSet("client," + std::to_string(5000000 + n) + ";server," +
                          std::to_string(1000 + n) + ";");
}

// n delta records for a store of n: the first half change existing records
// (half of those concurrent with a local change, won by the server), the
// second half are new.
DataSyncRecordList makeDelta(std::int64_t n) {
    DataSyncRecordList delta;
    for (std::int64_t i = 0; i < n / 2; ++i)
        delta.push_back(record(i, 10000000 + i, "server"));
    for (std::int64_t i = 0; i < n / 2; ++i)
        delta.push_back(record(n + i, 10000000 + n / 2 + i, "server"));
    return delta;
}

double nowSeconds(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct MergeRun {
    double cpu = 0;  // thread CPU seconds
    double wall = 0; // elapsed seconds
    double heldPerRecord = 0;
    double peakPerRecord = 0;
    double allocsPerDelta = 0;
};

// One merge of n into n, timed and counted; exits on a wrong result.
MergeRun mergeOnce(std::int64_t n) {
    const long long heapBefore = heapcount::current();
    auto store = std::make_unique<DataSyncStore>();
    fillStore(*store, n);
    DataSyncRecordList delta = makeDelta(n);
    const DataSyncStatusSet remote("client,5000000;server," + std::to_string(10000000 + n) + ";");
    const DataSyncStatusSet expected = store->getSyncStatusSet();
    RemoteWinsSyncStrategy strategy;
    DataSyncManager manager;
    DataSyncStats stats;

    heapcount::resetPeak();
    const long long peakBase = heapcount::current();
    const long long allocsBefore = heapcount::allocations();
    const double cpu0 = nowSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double wall0 = nowSeconds(CLOCK_MONOTONIC);
    const bool ok =
        manager.applyDeltaRecordSet(*store, expected, remote, "server", strategy, delta, stats);
    const double wall1 = nowSeconds(CLOCK_MONOTONIC);
    const double cpu1 = nowSeconds(CLOCK_THREAD_CPUTIME_ID);
    const long long allocs = heapcount::allocations() - allocsBefore;
    const long long peak = heapcount::peak() - peakBase;

    const std::uint64_t total = static_cast<std::uint64_t>(n + n / 2);
    bool right = ok && stats.added == n / 2 && stats.updated == n / 2 &&
                 store->totalCount() == total &&
                 store->getDirtyRecords().size() == static_cast<std::size_t>(n);
    // Every 97th id of each kind: changed, left alone, added.
    for (std::int64_t i = 0; right && i < n + n / 2; i += 97) {
        const DataSyncRecordPtr got = store->getRecord(idFor(static_cast<std::uint64_t>(i)));
        std::int64_t want;
        if (i < n / 2)
            want = 10000000 + i;
        else if (i < n)
            want = i % 2 == 0 ? 1000 + i : 5000000 + i;
        else
            want = 10000000 + n / 2 + (i - n);
        right = got && got->getUpdateVersion() == want;
    }
    if (!right) {
        std::fprintf(stderr, "merge of %lld records gave a wrong result\n",
                     static_cast<long long>(n));
        std::exit(1);
    }

    delta.clear();
    MergeRun run;
    run.cpu = cpu1 - cpu0;
    run.wall = wall1 - wall0;
    run.heldPerRecord =
        static_cast<double>(heapcount::current() - heapBefore) / static_cast<double>(total);
    run.peakPerRecord = static_cast<double>(peak + (peakBase - heapBefore)) /
                        static_cast<double>(total);
    run.allocsPerDelta = static_cast<double>(allocs) / static_cast<double>(n);
    return run;
}

// The floor: what the machine charges for touching memory at random at this
// size, with no data structure at all. A buffer as large as the heap a
// merged store of n holds (`bytesPerRecord` per record), touched beforehand;
// then two independent reads of a random cache line per delta record (a
// merge must at least read each changed record once per pass). Returns
// thread CPU seconds.
double floorOnce(std::int64_t n, double bytesPerRecord) {
    const std::size_t lines = static_cast<std::size_t>(
        static_cast<double>(n + n / 2) * bytesPerRecord / 64.0);
    std::vector<std::uint64_t> buffer(lines * 8, 1);
    std::uint64_t x = static_cast<std::uint64_t>(n), sum = 0;
    const double cpu0 = nowSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (std::int64_t i = 0; i < 2 * n; ++i) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        sum += buffer[(x >> 20) % lines * 8];
    }
    const double cpu1 = nowSeconds(CLOCK_THREAD_CPUTIME_ID);
    benchmark::DoNotOptimize(sum);
    return cpu1 - cpu0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void mergeReport(int rounds, const std::vector<std::int64_t>& sizes) {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    std::printf("merge n into n; %d rounds; CPUs allowed: %d%s\n", rounds, CPU_COUNT(&set),
                CPU_COUNT(&set) == 1 ? "" : " (not pinned: run under taskset -c N)");

    // Merges per round: the small sizes repeat, their median standing for
    // the round.
    auto repeats = [](std::int64_t n) { return n >= 1000000 ? 1 : n >= 100000 ? 3 : 9; };
    if (sizes.empty())
        return;

    std::vector<std::vector<double>> cpu(sizes.size()), wall(sizes.size()), floor(sizes.size());
    std::vector<std::vector<double>> cpuRatio(sizes.size()), wallRatio(sizes.size()),
        floorRatio(sizes.size());
    std::vector<MergeRun> last(sizes.size());
    // Round 0 warms the allocator and the page tables and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        std::vector<double> roundCpu(sizes.size()), roundWall(sizes.size()),
            roundFloor(sizes.size());
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const std::size_t s = round % 2 ? sizes.size() - 1 - k : k;
            std::vector<double> c, w, f;
            for (int r = 0; r < repeats(sizes[s]); ++r) {
                last[s] = mergeOnce(sizes[s]);
                c.push_back(last[s].cpu);
                w.push_back(last[s].wall);
                f.push_back(floorOnce(sizes[s], last[s].heldPerRecord));
            }
            roundCpu[s] = median(c);
            roundWall[s] = median(w);
            roundFloor[s] = median(f);
        }
        if (round == 0)
            continue;
        for (std::size_t s = 0; s < sizes.size(); ++s) {
            cpu[s].push_back(roundCpu[s]);
            wall[s].push_back(roundWall[s]);
            floor[s].push_back(roundFloor[s]);
            if (s > 0) {
                cpuRatio[s].push_back(roundCpu[s] / roundCpu[s - 1]);
                wallRatio[s].push_back(roundWall[s] / roundWall[s - 1]);
                floorRatio[s].push_back(roundFloor[s] / roundFloor[s - 1]);
            }
        }
    }

    std::printf("%9s %10s %10s %11s %11s %10s %11s %11s %11s %10s\n", "records", "cpu_ms",
                "wall_ms", "x_prev_cpu", "x_prev_wall", "floor_ms", "x_prev_flr", "heap_B/rec",
                "peak_B/rec", "allocs/rec");
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        char rc[32] = "-", rw[32] = "-", rf[32] = "-";
        if (s > 0) {
            std::snprintf(rc, sizeof(rc), "%.2f", median(cpuRatio[s]));
            std::snprintf(rw, sizeof(rw), "%.2f", median(wallRatio[s]));
            std::snprintf(rf, sizeof(rf), "%.2f", median(floorRatio[s]));
        }
        std::printf("%9lld %10.2f %10.2f %11s %11s %10.2f %11s %11.0f %11.0f %10.2f\n",
                    static_cast<long long>(sizes[s]), median(cpu[s]) * 1e3,
                    median(wall[s]) * 1e3, rc, rw, median(floor[s]) * 1e3, rf,
                    last[s].heldPerRecord, last[s].peakPerRecord, last[s].allocsPerDelta);
    }
    std::printf("x_prev: median over rounds of this size's time / the previous size's time\n"
                "floor: 2 random cache-line reads per delta record over a buffer of the\n"
                "  store's heap size, no data structure (what random access costs here)\n"
                "heap_B/rec: heap the store holds after the merge per stored record "
                "(records included); peak_B/rec: peak during the merge, delta list "
                "included\n\n");
    std::fflush(stdout);
}

// Compute the delta of n records a peer that has seen nothing lacks, from a
// store of n records of two peers.
void BM_ComputeDelta(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const long long before = heapcount::current();
    DataSyncStore store;
    fillStore(store, n);
    DataSyncManager manager;
    const DataSyncStatusSet empty;
    for (auto _ : state) {
        DataSyncRecordList delta = manager.getDeltaRecordSet(store, empty);
        if (delta.size() != static_cast<std::size_t>(n))
            state.SkipWithError("delta has the wrong size");
        benchmark::DoNotOptimize(delta.size());
    }
    state.counters["records"] = static_cast<double>(n);
    state.counters["store_B_per_rec"] =
        static_cast<double>(heapcount::current() - before) / static_cast<double>(n);
}

// Walk every record by position, as loaders and savers do.
void BM_WalkByIndex(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    DataSyncStore store;
    fillStore(store, n);
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(store.totalCount()); ++i)
            sum += store.getRecord(i)->getUpdateVersion();
        benchmark::DoNotOptimize(sum);
    }
    state.counters["records"] = static_cast<double>(n);
}

} // namespace

BENCHMARK(BM_ComputeDelta)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkByIndex)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    int rounds = 7;
    std::vector<std::int64_t> sizes = {10000, 100000, 1000000};
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::atoi(argv[i] + 9);
        } else if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
            // Comma-separated, ascending; ratios are taken between neighbours.
            sizes.clear();
            for (char* p = argv[i] + 8; *p;) {
                char* end = nullptr;
                sizes.push_back(std::strtoll(p, &end, 10));
                if (end == p || sizes.back() < 2) {
                    std::fprintf(stderr, "bad --sizes\n");
                    return 1;
                }
                p = *end == ',' ? end + 1 : end;
            }
        } else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;
    if (rounds > 0)
        mergeReport(rounds, sizes);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
