// File checksum throughput: getFileCRC over a 512 MiB file, side by side with
// zlib's crc32 over the same bytes read the same way, and zlib's crc32 over
// the bytes already in memory. Prints the rates in MB/s and their ratio.
#include "UtilPath.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Times three ways of checksumming the same random bytes. main writes them once to a temporary
// file and keeps them in gBytes, so the two file benchmarks read gPath while the memory one walks
// gBytes. Each benchmark publishes an "MB/s" counter, which RateReporter collects by benchmark
// name so that main can print the closing ratios after the runs.
constexpr std::size_t kFileSize = 512u * 1024u * 1024u;
// Step size of both zlib loops: 536870912 bytes make 174 full pieces and a last one of 2342912.
constexpr std::size_t kPiece = 3072000;

std::string gPath;
std::vector<unsigned char> gBytes;

// The fixed seed gives the same bytes on every run. The loop fills 8 bytes at a time, which covers
// the whole buffer only because kFileSize is a multiple of 8.
void createFile() {
    gBytes.resize(kFileSize);
    std::mt19937_64 gen(12345);
    for (std::size_t i = 0; i + 8 <= kFileSize; i += 8) {
        const std::uint64_t v = gen();
        std::memcpy(&gBytes[i], &v, 8);
    }
    gPath = Poco::Path::temp() + "bench_filecrc." + std::to_string(::getpid());
    std::ofstream out(gPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(gBytes.data()), static_cast<std::streamsize>(gBytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + gPath);
}

uLong zlibFileCRC(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    std::vector<unsigned char> buf(kPiece);
    // With Z_NULL, crc32 returns its starting value; each later call continues from the previous
    // result, so the piece size doesn't affect the checksum.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0)
            break;
        crc = ::crc32(crc, buf.data(), static_cast<uInt>(n));
    }
    ::close(fd);
    return crc;
}

void setRate(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileSize);
    // Decimal megabytes: one pass counts as about 536.9 MB, so a pass of 0.5 s shows as about 1074
    // MB/s.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFileSize / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_GetFileCRC(benchmark::State& state) {
    std::string crc;
    for (auto _ : state) {
        if (!Orvane::Util::getFileCRC(gPath, crc, -1, -1, nullptr))
            state.SkipWithError("getFileCRC failed");
        benchmark::DoNotOptimize(crc);
    }
    // Compared after the timed loop, so the extra read of the file isn't measured. The expected
    // text is the CRC in decimal.
    if (crc != std::to_string(zlibFileCRC(gPath)))
        state.SkipWithError("checksum differs from zlib's");
    setRate(state);
}

void BM_ZlibFileCRC(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(zlibFileCRC(gPath));
    setRate(state);
}

void BM_ZlibMemoryCRC(benchmark::State& state) {
    for (auto _ : state) {
        uLong crc = ::crc32(0L, Z_NULL, 0);
        for (std::size_t off = 0; off < kFileSize; off += kPiece) {
            const std::size_t n = std::min(kPiece, kFileSize - off);
            crc = ::crc32(crc, gBytes.data() + off, static_cast<uInt>(n));
        }
        benchmark::DoNotOptimize(crc);
    }
    setRate(state);
}

// Real time counts the waits for file reads too. MinTime and UseRealTime also become part of the
// reported name, so changing them here means changing the keys main looks up.
BENCHMARK(BM_GetFileCRC)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ZlibFileCRC)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ZlibMemoryCRC)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Console output plus the MB/s of each benchmark, for the closing ratio.
class RateReporter : public benchmark::ConsoleReporter {
public:
    // Failed runs are left out, so their rate stays absent from the map.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("MB/s");
            if (it != run.counters.end() && !run.error_occurred)
                rates[run.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    createFile();
    zlibFileCRC(gPath);  // warm the page cache for every contender alike
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Poco::File(gPath).remove();

    // A missing name, as after a filter on the command line, yields 0 here, and the divisions
    // below guard against that.
    const double ours = reporter.rates["BM_GetFileCRC/min_time:3.000/real_time"];
    const double zlibFile = reporter.rates["BM_ZlibFileCRC/min_time:3.000/real_time"];
    const double zlibMem = reporter.rates["BM_ZlibMemoryCRC/min_time:3.000/real_time"];
    std::printf("\ngetFileCRC: %.0f MB/s, zlib crc32 over the file: %.0f MB/s, ratio %.3f "
                "(goal >= 0.9); zlib crc32 in memory: %.0f MB/s, ratio %.3f\n",
                ours, zlibFile, zlibFile > 0 ? ours / zlibFile : 0.0, zlibMem,
                zlibMem > 0 ? ours / zlibMem : 0.0);
    return 0;
}
