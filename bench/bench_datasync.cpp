// Record-sync throughput: merging a server delta into a store and computing
// the delta another peer lacks, at 10,000 and 100,000 records. Reports the
// time per run and the process's peak resident size; the peak covers the
// whole process, so run one size per process for a clean figure, e.g.
//   bench_datasync --benchmark_filter='/100000$'


#include "DataSyncManager.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <memory>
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

double peakRssMb() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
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

// Merge n delta records into a store of n: half change existing records
// (half of those concurrent with a local change, won by the server), half
// are new.
void BM_MergeDelta(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto owned = std::make_unique<DataSyncStore>();
        DataSyncStore& store = *owned;
        fillStore(store, n);
        DataSyncRecordList delta;
        for (std::int64_t i = 0; i < n / 2; ++i)
            delta.push_back(record(i, 10000000 + i, "server"));
        for (std::int64_t i = 0; i < n / 2; ++i)
            delta.push_back(record(n + i, 10000000 + n / 2 + i, "server"));
        const DataSyncStatusSet remote("client,5000000;server," +
                                       std::to_string(10000000 + n) + ";");
        const DataSyncStatusSet expected = store.getSyncStatusSet();
        RemoteWinsSyncStrategy strategy;
        DataSyncManager manager;
        DataSyncStats stats;
        state.ResumeTiming();

        const bool ok =
            manager.applyDeltaRecordSet(store, expected, remote, "server", strategy, delta, stats);

        state.PauseTiming();
        if (!ok || stats.added != n / 2 || stats.updated != n / 2 ||
            store.totalCount() != static_cast<std::uint64_t>(n + n / 2))
            state.SkipWithError("merge gave an unexpected result");
        benchmark::DoNotOptimize(store.getDirtyRecords().size());
        // Freeing the store is not part of the merge.
        owned.reset();
        delta.clear();
        state.ResumeTiming();
    }
    state.counters["records"] = static_cast<double>(n);
    state.counters["peak_rss_MB"] = peakRssMb();
}

// Compute the delta of n records a peer that has seen nothing lacks, from a
// store of n records of two peers.
void BM_ComputeDelta(benchmark::State& state) {
    const std::int64_t n = state.range(0);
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
    state.counters["peak_rss_MB"] = peakRssMb();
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
    state.counters["peak_rss_MB"] = peakRssMb();
}

} // namespace

BENCHMARK(BM_MergeDelta)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeDelta)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkByIndex)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
