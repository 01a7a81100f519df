// Download throughput and pacing, against the local test server started in
// this process on loopback:
//   - an unlimited download of a 1 GiB file with downloadFile, side by side
//     with "curl -o" fetching the same file from the same server (MB/s of
//     both and their ratio);
//   - peak memory growth of a 64 MiB and a 1 GiB download (flat: one copy
//     buffer, whatever the size);
//   - five parallel downloads under a 2 MiB/s total download limit: the
//     total rate against the limit and each transfer's share and longest
//     wait.
// The downloading side runs on CPU 0 and the server on the others, for both
// contenders; the first download of each is compared with the stored file.
#include "BandwidthLimiter.h"
#include "CVConnector.h"
#include "TempDir.h"
#include "TestServer.h"

#include <Poco/File.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kBigSize = 1024 * kMiB;
constexpr std::uint64_t kMidSize = 64 * kMiB;
constexpr int kParallel = 5;
constexpr std::uint64_t kPacedSize = 8 * kMiB;
constexpr Poco::Int64 kLimitKiB = 2048;

std::unique_ptr<testsrv::TestServer> gServer;
std::unique_ptr<testsrv::TempDir> gLocal;
std::string gSession;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Writes size bytes (a repeated random block) straight into the store.
void storeFile(const std::string& serverPath, std::uint64_t size, unsigned seed) {
    std::string block(4 * kMiB, '\0');
    std::mt19937_64 gen(seed);
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
        const std::uint64_t v = gen();
        std::memcpy(&block[i], &v, 8);
    }
    gServer->writeFile(serverPath, "");
    std::ofstream out(gServer->storePath(serverPath), std::ios::binary | std::ios::trunc);
    for (std::uint64_t done = 0; done < size; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
    if (!out)
        throw std::runtime_error("cannot write " + serverPath);
}

std::unique_ptr<Cirvault::CVConnector> signedIn() {
    RecordList settings{Cirvault::makeRecord({{Cirvault::URL_KEY, gServer->baseUrl()}})};
    return std::make_unique<Cirvault::CVConnector>(
        settings, false, "Tessary",
        std::vector<Poco::Net::HTTPCookie>{Poco::Net::HTTPCookie(testsrv::TestServer::SESSION_COOKIE, gSession)});
}

std::uint64_t fileSize(const std::string& path) {
    Poco::File f(path);
    return f.exists() ? f.getSize() : 0;
}

// Byte-for-byte comparison of two files.
bool sameContent(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    std::vector<char> ba(4 * kMiB);
    std::vector<char> bb(4 * kMiB);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0)
            return false;
    }
    return !fa && !fb;
}

void removeFile(const std::string& path) {
    Poco::File f(path);
    if (f.exists())
        f.remove();
}

void setRate(benchmark::State& state, std::uint64_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(bytes) / 1e6,
                           benchmark::Counter::kIsRate);
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the downloading side per GiB, less sensitive than MB/s to
// other load on the machine.
void setCpu(benchmark::State& state, double cpuSeconds) {
    state.counters["cpu_s/GiB"] = cpuSeconds / static_cast<double>(state.iterations());
}

void BM_DownloadFile(benchmark::State& state) {
    const std::string target = gLocal->file("ours.bin");
    auto connector = signedIn();
    double cpu = 0;
    int round = 0;
    for (auto _ : state) {
        const double cpuStart = threadCpuSeconds();
        std::string error;
        if (!connector->downloadFile("/alice/big.bin", "big.bin", target, error))
            state.SkipWithError(error.c_str());
        cpu += threadCpuSeconds() - cpuStart;
        state.PauseTiming();
        if (fileSize(target) != kBigSize)
            state.SkipWithError("wrong size");
        else if (round++ == 0 && !sameContent(target, gServer->storePath("/alice/big.bin")))
            state.SkipWithError("downloaded bytes differ");
        removeFile(target);
        state.ResumeTiming();
    }
    setRate(state, kBigSize);
    setCpu(state, cpu);
}

void BM_CurlDownload(benchmark::State& state) {
    const std::string target = gLocal->file("curl.bin");
    const std::string command = std::string(std::thread::hardware_concurrency() >= 2 ? "taskset -c 0 " : "") +
                                "/usr/bin/curl -s -f -o '" + target + "' --cookie '" +
                                testsrv::TestServer::SESSION_COOKIE + "=" + gSession + "' '" + gServer->baseUrl() +
                                "/core/downloadfile?filepath=%2Falice%2Fbig.bin&filename=big.bin&redirect=1'";
    double cpu = 0;
    int round = 0;
    for (auto _ : state) {
        const double cpuStart = childrenCpuSeconds();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("curl failed");
        cpu += childrenCpuSeconds() - cpuStart;
        state.PauseTiming();
        if (fileSize(target) != kBigSize)
            state.SkipWithError("wrong size");
        else if (round++ == 0 && !sameContent(target, gServer->storePath("/alice/big.bin")))
            state.SkipWithError("downloaded bytes differ");
        removeFile(target);
        state.ResumeTiming();
    }
    setRate(state, kBigSize);
    setCpu(state, cpu);
}

// Interleaved so that both meet the same machine state.
BENCHMARK(BM_DownloadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DownloadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DownloadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("MB/s");
            if (it != run.counters.end() && !run.error_occurred)
                rates[run.benchmark_name()].push_back(it->second.value);
            auto cpu = run.counters.find("cpu_s/GiB");
            if (cpu != run.counters.end() && !run.error_occurred)
                cpus[run.benchmark_name()].push_back(cpu->second.value);
        }
    }
    static std::vector<double> all(const std::map<std::string, std::vector<double>>& m, const std::string& prefix) {
        std::vector<double> out;
        for (const auto& r : m) {
            if (r.first.rfind(prefix, 0) == 0)
                out.insert(out.end(), r.second.begin(), r.second.end());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static double median(std::vector<double> v) { return v.empty() ? 0.0 : v[v.size() / 2]; }
    static double best(std::vector<double> v) { return v.empty() ? 0.0 : v.back(); }
    std::map<std::string, std::vector<double>> rates;
    std::map<std::string, std::vector<double>> cpus;
};

// ---- Peak memory ----

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return -1;
}

// Peak resident growth of one download, in KiB (the peak is reset first);
// residentKiB receives the peak during the download.
long peakGrowthKiB(const std::string& serverPath, const std::string& name, std::uint64_t size, long& residentKiB) {
    const std::string target = gLocal->file("mem.bin");
    auto connector = signedIn();
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const long before = statusKiB("VmHWM:");
    std::string error;
    const bool ok = connector->downloadFile(serverPath, name, target, error);
    const long after = statusKiB("VmHWM:");
    residentKiB = after;
    if (!ok || fileSize(target) != size)
        std::printf("memory run failed: %s\n", error.c_str());
    removeFile(target);
    return after - before;
}

// ---- Pacing accuracy ----

void pacedRun() {
    Cirvault::BandwidthLimiter* limiter = Cirvault::BandwidthLimiter::getBWLimiterInstance();
    limiter->initBWLimiter(1, -1, kLimitKiB);
    const double limitBytes = static_cast<double>(kLimitKiB) * 1024.0;

    std::vector<std::unique_ptr<Cirvault::CVConnector>> connectors;
    for (int i = 0; i < kParallel; ++i)
        connectors.push_back(signedIn());
    std::vector<double> finished(kParallel, 0.0);
    std::vector<bool> ok(kParallel, false);
    std::atomic<int> running{kParallel};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kParallel; ++i) {
        threads.emplace_back([&, i] {
            std::string error;
            const std::string name = "paced" + std::to_string(i) + ".bin";
            ok[i] = connectors[i]->downloadFile("/alice/" + name, name, gLocal->file(name), error) &&
                    fileSize(gLocal->file(name)) == kPacedSize;
            finished[i] = seconds(start, Clock::now());
            --running;
        });
    }

    // Sample every transfer's counter: first refill, longest wait per transfer.
    struct Sample {
        double t;
        std::vector<Poco::Int64> bytes;
    };
    std::vector<Sample> samples;
    while (running > 0) {
        Sample s{seconds(start, Clock::now()), {}};
        for (auto& c : connectors)
            s.bytes.push_back(c->getTotalDownloadedBytes());
        samples.push_back(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto& t : threads)
        t.join();
    const double end = *std::max_element(finished.begin(), finished.end());
    const double total = static_cast<double>(kParallel * kPacedSize);

    // The first budget is there at once; from the first refill on, bytes
    // arrive at the limit. Steady rate: bytes after the first refill over
    // the time from it to the end.
    double firstRefillT = 0;
    double bytesAtFirstRefill = 0;
    for (const Sample& s : samples) {
        Poco::Int64 sum = 0;
        for (Poco::Int64 b : s.bytes)
            sum += b;
        if (static_cast<double>(sum) > limitBytes) {
            firstRefillT = s.t;
            bytesAtFirstRefill = static_cast<double>(sum);
            break;
        }
    }
    const double steady = (total - bytesAtFirstRefill) / (end - firstRefillT);
    std::printf("\nPaced: %d parallel downloads of %llu MiB under a %lld KiB/s total limit\n", kParallel,
                static_cast<unsigned long long>(kPacedSize / kMiB), static_cast<long long>(kLimitKiB));
    std::printf("  whole run: %.3f MiB in %.2f s = %.3f MiB/s (includes the first budget, granted at once)\n",
                total / kMiB, end, total / kMiB / end);
    std::printf("  steady rate from the first refill (%.2f s) to the end: %.3f MiB/s = %.2f%% of the limit\n",
                firstRefillT, steady / kMiB, 100.0 * steady / limitBytes);
    for (int i = 0; i < kParallel; ++i) {
        double longestWait = 0;
        double lastChange = 0;
        Poco::Int64 last = 0;
        for (const Sample& s : samples) {
            if (s.bytes[i] != last) {
                longestWait = std::max(longestWait, s.t - lastChange);
                lastChange = s.t;
                last = s.bytes[i];
            }
        }
        std::printf("  transfer %d: %s, done at %.2f s, %.3f MiB/s, longest wait for bandwidth %.2f s\n", i,
                    ok[i] ? "complete" : "FAILED", finished[i], static_cast<double>(kPacedSize) / kMiB / finished[i],
                    longestWait);
    }
    limiter->setMaxBWLimitForDownload(-1);
}

} // namespace

// The downloading side runs on CPU 0, the server's threads on the others:
// the same placement for downloadFile and for curl (started with taskset).
void setAffinity(bool client) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    if (client) {
        CPU_SET(0, &set);
    } else {
        for (int i = 1; i < cpus; ++i)
            CPU_SET(i, &set);
    }
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const bool pin = std::thread::hardware_concurrency() >= 2;
    if (pin)
        setAffinity(false); // inherited by the server's threads
    gServer = std::make_unique<testsrv::TestServer>();
    gServer->addAccount("alice", "secret");
    gSession = gServer->createSession("alice");
    gLocal = std::make_unique<testsrv::TempDir>("bench_download");
    storeFile("/alice/big.bin", kBigSize, 1);
    storeFile("/alice/mid.bin", kMidSize, 2);
    for (int i = 0; i < kParallel; ++i)
        storeFile("/alice/paced" + std::to_string(i) + ".bin", kPacedSize, 10 + static_cast<unsigned>(i));

    if (pin)
        setAffinity(true);
    // Memory first, before the benchmarks leave their own peaks.
    long midPeak = 0;
    long bigPeak = 0;
    const long mid = peakGrowthKiB("/alice/mid.bin", "mid.bin", kMidSize, midPeak);
    const long big = peakGrowthKiB("/alice/big.bin", "big.bin", kBigSize, bigPeak);

    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = RateReporter::all(reporter.rates, "BM_DownloadFile");
    const auto curl = RateReporter::all(reporter.rates, "BM_CurlDownload");
    const double oursCpu = RateReporter::median(RateReporter::all(reporter.cpus, "BM_DownloadFile"));
    const double curlCpu = RateReporter::median(RateReporter::all(reporter.cpus, "BM_CurlDownload"));
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\nUnlimited 1 GiB download over loopback, %zu runs each:\n"
                "  best:   downloadFile %.0f MB/s, curl -o %.0f MB/s, ratio %.3f (goal >= 0.9)\n"
                "  median: downloadFile %.0f MB/s, curl -o %.0f MB/s, ratio %.3f\n"
                "  CPU of the downloading side (median): downloadFile %.2f s/GiB, curl %.2f s/GiB\n",
                ours.size(), RateReporter::best(ours), RateReporter::best(curl),
                ratio(RateReporter::best(ours), RateReporter::best(curl)), RateReporter::median(ours),
                RateReporter::median(curl), ratio(RateReporter::median(ours), RateReporter::median(curl)), oursCpu,
                curlCpu);

    std::printf("Peak resident memory (test server in the same process): 64 MiB download: peak %ld KiB, "
                "growth %ld KiB; 1 GiB download: peak %ld KiB, growth %ld KiB\n",
                midPeak, mid, bigPeak, big);

    pacedRun();

    gLocal.reset();
    gServer.reset();
    return 0;
}
