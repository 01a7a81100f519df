// Sync database: saves one store of 100,000 new records (one transaction),
// then looks 10,000 of them up by server path and by local path.
//
// Run: ./bench_fssyncdb
// The lookup benchmarks run one lookup per iteration, so their time is the
// time per lookup: 10,000 lookups with the path indexes the database
// creates ("PathIndex:1"), then a sample after dropping them ("PathIndex:0").

#include "FSSyncDB.h"

#include <Poco/UUIDGenerator.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Orvane::Sync::FSSyncDB;
using Orvane::Sync::FSSyncRecord;
using Orvane::Sync::FSSyncRecordPtr;

constexpr int kRecords = 100000;
constexpr int kLookups = 10000;

class BenchDB : public FSSyncDB {
public:
    wxSQLite3Database& raw() { return *m_db; }
};

class Scratch {
public:
    Scratch() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "benchsyncdb-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        dir = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

std::string localPath(int i) {
    return "My Files/folder" + std::to_string(i % 500) + "/file" + std::to_string(i) + ".dat";
}

std::string serverPath(int i) { return "/user/" + localPath(i).substr(9); }

// A store of kRecords new dirty file records of one sync folder.
void fillStore(Orvane::DataSync::DataSyncStore& store) {
    auto& gen = Poco::UUIDGenerator::defaultGenerator();
    for (int i = 0; i < kRecords; ++i) {
        Orvane::DataSync::DataSyncRecord base(gen.createRandom(), 1000 + i, "server", 1000 + i,
                                              "server", 0, 0, "", 0);
        const std::string local = localPath(i);
        const std::string server = serverPath(i);
        auto record = std::make_shared<FSSyncRecord>(
            base, 1, "file" + std::to_string(i) + ".dat", server.substr(0, server.rfind('/')),
            server, 1000 + i, 138000000000000000LL + i, "", "", "", "/user",
            local.substr(0, local.rfind('/')), local, "", "", "");
        store.insert(record);
        store.markRecordAsDirty(record);
    }
}

// One saved database shared by the lookup benchmarks.
struct SavedDB {
    SavedDB() {
        db.openDB((scratch.dir / "syncclient.db").string(), "");
        Orvane::DataSync::DataSyncStore store;
        fillStore(store);
        int count = 0;
        Poco::Event stop;
        if (!db.saveDataStore("/user", store, count, stop, scratch.dir.string()) || count != kRecords)
            throw std::runtime_error("save failed");
    }
    Scratch scratch;
    BenchDB db;
};

SavedDB& saved() {
    static SavedDB instance;
    return instance;
}

// The paths looked up: kLookups records spread over the whole table.
int lookupIndex(int64_t n) { return static_cast<int>((n * 7919) % kRecords); }

void BM_SaveStore(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Scratch scratch;
        BenchDB db;
        db.openDB((scratch.dir / "syncclient.db").string(), "");
        Orvane::DataSync::DataSyncStore store;
        fillStore(store);
        int count = 0;
        Poco::Event stop;
        state.ResumeTiming();
        if (!db.saveDataStore("/user", store, count, stop, scratch.dir.string()))
            state.SkipWithError("save failed");
        state.PauseTiming();
        db.closeDB();
        state.ResumeTiming();
    }
    state.counters["records/s"] =
        benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SaveStore)->Unit(benchmark::kMillisecond)->Iterations(3);

// Before the timed loop: builds the shared database on first use.
void dropPathIndexes(bool drop) {
    saved();
    if (!drop)
        return;
    saved().db.raw().ExecuteUpdate("DROP INDEX IF EXISTS OBJECT_FULLPATH;");
    saved().db.raw().ExecuteUpdate("DROP INDEX IF EXISTS OBJECT_LOCALFULLPATH;");
}

void BM_LookupByServerPath(benchmark::State& state) {
    dropPathIndexes(state.range(0) == 0);
    int64_t n = 0;
    for (auto _ : state) {
        FSSyncRecordPtr r = saved().db.getFSSyncRecord(serverPath(lookupIndex(n++)));
        if (!r)
            state.SkipWithError("record not found");
        benchmark::DoNotOptimize(r);
    }
}

void BM_LookupByLocalPath(benchmark::State& state) {
    dropPathIndexes(state.range(0) == 0);
    int64_t n = 0;
    for (auto _ : state) {
        FSSyncRecordPtr r = saved().db.getFSSyncRecordFromLocalFullPath(localPath(lookupIndex(n++)));
        if (!r)
            state.SkipWithError("record not found");
        benchmark::DoNotOptimize(r);
    }
}

// With the indexes first; the runs without them drop them for the rest.
// Without an index every lookup reads the whole table (about 20 ms here), so
// those runs take a sample of kLookupsWithoutIndex lookups.
constexpr int kLookupsWithoutIndex = 500;
BENCHMARK(BM_LookupByServerPath)->Arg(1)->ArgName("PathIndex")->Unit(benchmark::kMicrosecond)->Iterations(kLookups);
BENCHMARK(BM_LookupByLocalPath)->Arg(1)->ArgName("PathIndex")->Unit(benchmark::kMicrosecond)->Iterations(kLookups);
BENCHMARK(BM_LookupByServerPath)->Arg(0)->ArgName("PathIndex")->Unit(benchmark::kMicrosecond)->Iterations(kLookupsWithoutIndex);
BENCHMARK(BM_LookupByLocalPath)->Arg(0)->ArgName("PathIndex")->Unit(benchmark::kMicrosecond)->Iterations(kLookupsWithoutIndex);

} // namespace

BENCHMARK_MAIN();
