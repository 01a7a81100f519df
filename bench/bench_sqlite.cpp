// Writes 100,000 rows in one transaction with a prepared statement and reads
// them back by column name through the SQLite wrapper, next to the same work
// done by the sqlite3 command-line shell on the same schema (".import" of a
// CSV file, then a select whose output is thrown away).
//
// Run: ./bench_sqlite   (needs the sqlite3 shell on PATH)
// The "rows/s" counter of each pair compares the two; the wrapper's goal is
// to stay within 1.5x of the shell's time.

#include "wxsqlite3.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

constexpr int kRows = 100000;

const char* const kSchema = "create table FILES (ID integer primary key, PATH text not null, "
                            "SIZE integer, MTIME integer, HASH text)";

struct Row {
    int64_t id;
    std::string path;
    int64_t size;
    int64_t mtime;
    std::string hash;
};

Row makeRow(int i) {
    char hash[9];
    std::snprintf(hash, sizeof(hash), "%08x", static_cast<unsigned>(i) * 2654435761u);
    return Row{i + 1,
               "/home/user/Sync/folder" + std::to_string(i % 100) + "/file" + std::to_string(i) +
                   ".dat",
               static_cast<int64_t>(i) * 37, 1700000000LL + i, hash};
}

// A scratch folder with the CSV file and shell script, shared by all runs.
class Scratch {
public:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "benchsqlite-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        csv = (dir / "rows.csv").string();
        std::ofstream out(csv);
        for (int i = 0; i < kRows; ++i) {
            Row r = makeRow(i);
            out << r.id << ',' << r.path << ',' << r.size << ',' << r.mtime << ',' << r.hash << '\n';
        }
        importScript = (dir / "import.sql").string();
        std::ofstream script(importScript);
        script << kSchema << ";\n.import --csv " << csv << " FILES\n";
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string freshDb() {
        std::string path = (dir / "bench.db").string();
        std::error_code ec;
        std::filesystem::remove(path, ec);
        std::filesystem::remove(path + "-journal", ec);
        return path;
    }

    std::filesystem::path dir;
    std::string csv;
    std::string importScript;
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

void wrapperInsert(wxSQLite3Database& db) {
    db.ExecuteUpdate(kSchema);
    db.Begin();
    wxSQLite3Statement stmt =
        db.PrepareStatement("insert into FILES (ID, PATH, SIZE, MTIME, HASH) values (?, ?, ?, ?, ?)");
    for (int i = 0; i < kRows; ++i) {
        Row r = makeRow(i);
        stmt.Bind(1, r.id);
        stmt.Bind(2, r.path);
        stmt.Bind(3, r.size);
        stmt.Bind(4, r.mtime);
        stmt.Bind(5, r.hash);
        stmt.ExecuteUpdate();
    }
    stmt.Finalize();
    db.Commit();
}

int64_t wrapperRead(wxSQLite3Database& db) {
    int64_t sum = 0;
    wxSQLite3Statement stmt = db.PrepareStatement("select ID, PATH, SIZE, MTIME, HASH from FILES");
    wxSQLite3ResultSet rs = stmt.ExecuteQuery();
    int rows = 0;
    while (rs.NextRow()) {
        sum += rs.GetInt64("ID") + rs.GetInt64("SIZE") + rs.GetInt64("MTIME");
        sum += static_cast<int64_t>(rs.GetStdString("PATH").size() + rs.GetStdString("HASH").size());
        ++rows;
    }
    if (rows != kRows)
        throw std::runtime_error("wrong row count");
    return sum;
}

void setRate(benchmark::State& state) {
    state.counters["rows/s"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Wrapper_Insert(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string path = scratch().freshDb();
        state.ResumeTiming();
        wxSQLite3Database db;
        db.Open(path);
        wrapperInsert(db);
    }
    setRate(state);
}

void BM_Shell_Insert(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string path = scratch().freshDb();
        state.ResumeTiming();
        run("sqlite3 -batch '" + path + "' < '" + scratch().importScript + "'");
    }
    setRate(state);
}

void BM_Wrapper_Read(benchmark::State& state) {
    std::string path = scratch().freshDb();
    {
        wxSQLite3Database db;
        db.Open(path);
        wrapperInsert(db);
    }
    for (auto _ : state) {
        wxSQLite3Database db;
        db.Open(path);
        benchmark::DoNotOptimize(wrapperRead(db));
    }
    setRate(state);
}

void BM_Shell_Read(benchmark::State& state) {
    std::string path = scratch().freshDb();
    run("sqlite3 -batch '" + path + "' < '" + scratch().importScript + "'");
    for (auto _ : state)
        run("sqlite3 -batch -csv '" + path + "' 'select ID, PATH, SIZE, MTIME, HASH from FILES' > /dev/null");
    setRate(state);
}

void BM_Wrapper_InsertAndRead(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string path = scratch().freshDb();
        state.ResumeTiming();
        wxSQLite3Database db;
        db.Open(path);
        wrapperInsert(db);
        benchmark::DoNotOptimize(wrapperRead(db));
    }
    setRate(state);
}

void BM_Shell_InsertAndRead(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string path = scratch().freshDb();
        state.ResumeTiming();
        run("sqlite3 -batch '" + path + "' < '" + scratch().importScript + "'");
        run("sqlite3 -batch -csv '" + path + "' 'select ID, PATH, SIZE, MTIME, HASH from FILES' > /dev/null");
    }
    setRate(state);
}

} // namespace

BENCHMARK(BM_Wrapper_Insert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Shell_Insert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Wrapper_Read)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Shell_Read)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Wrapper_InsertAndRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Shell_InsertAndRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

BENCHMARK_MAIN();
