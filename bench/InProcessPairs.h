// Paired timing for the plain benchmark programs: two contenders run in
// alternating order, once each per pair, and the figure that counts is the
// median of the per-pair ratios (never best against best from different
// pairs, which a background load would skew). Every run checks its own
// result; a wrong result ends the program instead of being timed.
//
// Options every program takes: --pairs N (how many pairs), --cpu N (pins
// the process, and so every child it starts, to that CPU; taskset does the
// same from outside), --dir PATH (where the scratch files go, for example a
// RAM disk such as /dev/shm; the temporary folder when not given).
#pragma once

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchpairs {

struct Options {
    int pairs = 21;
    int cpu = -1;
    std::filesystem::path dir = std::filesystem::temp_directory_path();
};

inline Options parseOptions(int argc, char** argv, int defaultPairs) {
    Options o;
    o.pairs = defaultPairs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pairs" && i + 1 < argc) {
            o.pairs = std::atoi(argv[++i]);
        } else if (arg == "--cpu" && i + 1 < argc) {
            o.cpu = std::atoi(argv[++i]);
        } else if (arg == "--dir" && i + 1 < argc) {
            o.dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--pairs N] [--cpu N] [--dir PATH]\n", argv[0]);
            std::exit(2);
        }
    }
    if (o.pairs < 1)
        o.pairs = 1;
    return o;
}

inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Pins the process when a CPU was asked for and says where it runs.
inline void pinAndReport(const Options& o) {
    if (o.cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(o.cpu, &set);
        if (sched_setaffinity(0, sizeof(set), &set) != 0)
            throw std::runtime_error("cannot pin to CPU " + std::to_string(o.cpu));
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    std::string cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set))
            cpus += (cpus.empty() ? "" : ",") + std::to_string(i);
    }
    std::printf("CPUs: %s   load average: %s   pairs: %d   files in: %s\n", cpus.c_str(),
                loadAverage().c_str(), o.pairs, o.dir.string().c_str());
}

inline double secondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A contender: one timed run (returns its seconds, timing only what
// counts), and how a run's figure is shown.
struct Contender {
    std::string name;
    std::function<double()> run;
};

struct PairResult {
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> ratio; // a / b of the same pair
};

// One warm-up run each, then the pairs; odd pairs run b first.
inline PairResult runPairs(int pairs, const Contender& a, const Contender& b) {
    a.run();
    b.run();
    PairResult r;
    for (int i = 0; i < pairs; ++i) {
        double ta, tb;
        if (i % 2 == 0) {
            ta = a.run();
            tb = b.run();
        } else {
            tb = b.run();
            ta = a.run();
        }
        r.a.push_back(ta);
        r.b.push_back(tb);
        r.ratio.push_back(ta / tb);
    }
    return r;
}

// Prints the medians with a unit: scale turns seconds per run into the
// figure shown (for example 1e6 / lookups per run for microseconds per
// lookup).
inline void report(const std::string& title, const Contender& a, const Contender& b,
                   const PairResult& r, double scale, const char* unit) {
    const auto minmax = std::minmax_element(r.ratio.begin(), r.ratio.end());
    std::printf("%s\n", title.c_str());
    std::printf("  %-34s median %10.3f %s\n", a.name.c_str(), median(r.a) * scale, unit);
    std::printf("  %-34s median %10.3f %s\n", b.name.c_str(), median(r.b) * scale, unit);
    std::printf("  ratio %s / %s: median of %zu pairs %.3f (min %.3f, max %.3f)\n", a.name.c_str(),
                b.name.c_str(), r.ratio.size(), median(r.ratio), *minmax.first, *minmax.second);
    std::fflush(stdout);
}

} // namespace benchpairs
