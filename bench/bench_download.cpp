// Download throughput and pacing against the test server running as a
// program of its own, its threads on every CPU but the client's:
//   - a 1 GiB file fetched by downloadFile and by "curl -o" in pairs, both
//     on the client's CPU (curl through taskset), the order alternating
//     from pair to pair, the target file removed and the page cache's dirty
//     pages written out (sync) before every run, and every run's file
//     compared byte for byte with the stored one. Once with the target on a
//     RAM disk (/dev/shm), which shows the client's own cost, once on disk,
//     where write-back decides much of the time. Reports each contender's
//     median rate and CPU time, and the median of the per-pair ratios;
//   - peak resident growth of a 64 MiB and a 1 GiB download (this process
//     holds only the client): flat, whatever the size;
//   - five parallel downloads under a 2 MiB/s total limit: the total rate
//     against the limit and each transfer's longest wait;
//   - the cost of the content checksum taken as the bytes stream: the 1 GiB
//     file fetched to the RAM disk by downloadFile without and with its
//     contentSum, in pairs, the checksum checked against the stored file's.
//
//   bench_download      BENCH_PAIRS (9), BENCH_DOWNLOAD_MB (1024), BENCH_CPU
//                       (client CPU, default the last), BENCH_RAM_DIR
//                       (/dev/shm), BENCH_DISK_DIR (/tmp), BENCH_CHECKSUM_ONLY
//                       (1: only the checksum pairs)
#include "BandwidthLimiter.h"
#include "CVConnector.h"
#include "CVDefs.h"
#include "TransferBench.h"
#include "UtilPath.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace transferbench;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMidSize = 64 * kMiB;
constexpr int kParallel = 5;
constexpr std::uint64_t kPacedSize = 8 * kMiB;
constexpr Poco::Int64 kLimitKiB = 2048;

ServerProcess* gServer = nullptr;

std::unique_ptr<Cirvault::CVConnector> signedIn() {
    RecordList settings{Cirvault::makeRecord({{Cirvault::URL_KEY, gServer->url()}})};
    return std::make_unique<Cirvault::CVConnector>(
        settings, false, "Tessary",
        std::vector<Poco::Net::HTTPCookie>{Poco::Net::HTTPCookie("orvane-session", gServer->session())});
}

std::string downloadUrl(const std::string& name) {
    return gServer->url() + "/core/downloadfile?filepath=%2Falice%2F" + name + "&filename=" + name + "&redirect=1";
}

// One download by a contender into target: its time and CPU; throws when it
// fails or the bytes differ from the stored file.
Run downloadOnce(bool ours, const std::string& name, const std::string& target, std::uint64_t size) {
    removeFile(target);
    ::sync(); // no other run's dirty pages to write back during this one
    Run run;
    if (ours) {
        auto connector = signedIn();
        run = timed([&] {
            std::string error;
            if (!connector->downloadFile("/alice/" + name, name, target, error))
                throw std::runtime_error("downloadFile failed: " + error);
            return 0.0;
        });
    } else {
        run = timed(
            [&] {
                double cpu = 0;
                if (runPinned({"curl", "-s", "-f", "-o", target, "--cookie", "orvane-session=" + gServer->session(),
                               downloadUrl(name)},
                              cpu) != 0)
                    throw std::runtime_error("curl failed");
                return cpu;
            },
            true);
    }
    if (fileSize(target) != size || !sameFiles(target, gServer->storePath("/alice/" + name)))
        throw std::runtime_error(std::string(ours ? "downloadFile" : "curl") + " wrote other bytes than stored");
    removeFile(target);
    return run;
}

void pairedDownloads(const std::string& where, const std::string& folder, std::uint64_t size, int pairs) {
    Rounds rounds({"downloadFile", "curl -o"});
    const std::string target = folder + "/target.bin";
    for (int i = 0; i < pairs; ++i) {
        // Alternate who goes first, so neither always meets the other's after-effects.
        for (int k = 0; k < 2; ++k) {
            const bool ours = (i % 2 == 0) == (k == 0);
            rounds.runs[ours ? 0 : 1].push_back(downloadOnce(ours, "big.bin", target, size));
        }
    }
    std::printf("\n%llu MiB download to %s (%s), %d pairs, bytes checked on every run:\n",
                static_cast<unsigned long long>(size / kMiB), where.c_str(), folder.c_str(), pairs);
    rounds.printContender(0, size);
    rounds.printContender(1, size);
    rounds.printRatio(0, 1, where == "RAM disk" ? " (goal >= 0.95)" : "");
}

// ---- The content checksum ----

// One download into target by downloadFile, with its content checksum when
// sum is given; throws when it fails or the bytes differ.
Run checksumOnce(const std::string& name, const std::string& target, std::uint64_t size, std::string* sum) {
    removeFile(target);
    ::sync();
    auto connector = signedIn();
    Run run = timed([&] {
        std::string error;
        if (!connector->downloadFile("/alice/" + name, name, target, error, std::string(), nullptr, -1, -1, nullptr,
                                     -1, nullptr, sum))
            throw std::runtime_error("downloadFile failed: " + error);
        return 0.0;
    });
    if (fileSize(target) != size || !sameFiles(target, gServer->storePath("/alice/" + name)))
        throw std::runtime_error("downloadFile wrote other bytes than stored");
    removeFile(target);
    return run;
}

void pairedChecksum(const std::string& folder, std::uint64_t size, int pairs) {
    Rounds rounds({"downloadFile", "downloadFile + checksum"});
    const std::string target = folder + "/target.bin";
    std::string expected;
    if (!Orvane::Util::getFileCRC(gServer->storePath("/alice/big.bin"), expected, 0, -1, nullptr))
        throw std::runtime_error("the stored file's checksum could not be read");
    for (int i = 0; i < pairs; ++i) {
        for (int k = 0; k < 2; ++k) {
            const bool withSum = (i % 2 == 0) == (k == 0);
            std::string sum;
            rounds.runs[withSum ? 1 : 0].push_back(checksumOnce("big.bin", target, size, withSum ? &sum : nullptr));
            if (withSum && sum != expected)
                throw std::runtime_error("the streamed checksum " + sum + " differs from the file's " + expected);
        }
    }
    std::printf("\n%llu MiB download to the RAM disk without and with the content checksum, %d pairs:\n",
                static_cast<unsigned long long>(size / kMiB), pairs);
    rounds.printContender(0, size);
    rounds.printContender(1, size);
    rounds.printRatio(1, 0, " (goal >= 0.95)");
}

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
// peakKiB receives the peak during the download.
long peakGrowthKiB(const std::string& name, const std::string& target, std::uint64_t size, long& peakKiB) {
    auto connector = signedIn();
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const long before = statusKiB("VmHWM:");
    std::string error;
    const bool ok = connector->downloadFile("/alice/" + name, name, target, error);
    peakKiB = statusKiB("VmHWM:");
    if (!ok || fileSize(target) != size)
        std::printf("memory run failed: %s\n", error.c_str());
    removeFile(target);
    return peakKiB - before;
}

// ---- Pacing accuracy ----

void pacedRun(const std::string& folder) {
    Cirvault::BandwidthLimiter* limiter = Cirvault::BandwidthLimiter::getBWLimiterInstance();
    limiter->initBWLimiter(1, -1, kLimitKiB);
    const double limitBytes = static_cast<double>(kLimitKiB) * 1024.0;

    std::vector<std::unique_ptr<Cirvault::CVConnector>> connectors;
    for (int i = 0; i < kParallel; ++i)
        connectors.push_back(signedIn());
    std::vector<double> finished(kParallel, 0.0);
    std::vector<char> ok(kParallel, 0);
    std::atomic<int> running{kParallel};
    const auto start = Clock::now();
    auto since = [&start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    std::vector<std::thread> threads;
    for (int i = 0; i < kParallel; ++i) {
        threads.emplace_back([&, i] {
            std::string error;
            const std::string name = "paced" + std::to_string(i) + ".bin";
            const std::string target = folder + "/" + name;
            ok[i] = connectors[i]->downloadFile("/alice/" + name, name, target, error) &&
                    sameFiles(target, gServer->storePath("/alice/" + name));
            finished[i] = since();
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
        Sample s{since(), {}};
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
    // arrive at the limit.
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
                    ok[i] ? "complete, bytes checked" : "FAILED", finished[i],
                    static_cast<double>(kPacedSize) / kMiB / finished[i], longestWait);
    }
    limiter->setMaxBWLimitForDownload(-1);
}

} // namespace

int main() {
    try {
        const int pairs = static_cast<int>(envNumber("BENCH_PAIRS", 9));
        const std::uint64_t size = static_cast<std::uint64_t>(envNumber("BENCH_DOWNLOAD_MB", 1024)) * kMiB;
        ScratchDir serverData(envText("BENCH_DISK_DIR", "/tmp"), "bench_download_server");
        ScratchDir ram(envText("BENCH_RAM_DIR", "/dev/shm"), "bench_download");
        ScratchDir disk(envText("BENCH_DISK_DIR", "/tmp"), "bench_download");

        Poco::File(serverData.path() + "/store/alice").createDirectories();
        const std::string store = serverData.path() + "/store/alice/";
        writeRandomFile(store + "big.bin", size, 1);
        writeRandomFile(store + "mid.bin", kMidSize, 2);
        for (int i = 0; i < kParallel; ++i)
            writeRandomFile(store + "paced" + std::to_string(i) + ".bin", kPacedSize, 10 + static_cast<unsigned>(i));

        ServerProcess server(serverData.path());
        gServer = &server;
        pinThisThread(true);
        printLoad();
        if (envNumber("BENCH_CHECKSUM_ONLY", 0) == 1) {
            checksumOnce("big.bin", ram.file("warm.bin"), size, nullptr);
            pairedChecksum(ram.path(), size, pairs);
            printLoad();
            gServer = nullptr;
            return 0;
        }

        // Memory first, before the copies leave their own peaks.
        long midPeak = 0;
        long bigPeak = 0;
        const long mid = peakGrowthKiB("mid.bin", ram.file("mem.bin"), kMidSize, midPeak);
        const long big = peakGrowthKiB("big.bin", ram.file("mem.bin"), size, bigPeak);
        std::printf("Peak resident memory of the client: %llu MiB download: peak %ld KiB, growth %ld KiB; "
                    "%llu MiB download: peak %ld KiB, growth %ld KiB\n",
                    static_cast<unsigned long long>(kMidSize / kMiB), midPeak, mid,
                    static_cast<unsigned long long>(size / kMiB), bigPeak, big);

        // Warm-up: both contenders once, the stored file in the page cache.
        downloadOnce(true, "big.bin", ram.file("warm.bin"), size);
        downloadOnce(false, "big.bin", ram.file("warm.bin"), size);

        pairedDownloads("RAM disk", ram.path(), size, pairs);
        pairedDownloads("disk", disk.path(), size, pairs);
        pairedChecksum(ram.path(), size, pairs);
        printLoad();

        pacedRun(ram.path());
        gServer = nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_download: %s\n", e.what());
        return 1;
    }
    return 0;
}
