// What the transfer benchmarks share: the test server as a program of its own
// (pinned to the CPUs the client does not use), scratch folders on a chosen
// file system, contenders started pinned to the client's CPU, byte checks of
// every run, and medians of per-pair ratios.
#pragma once

#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace transferbench {

constexpr std::uint64_t kMiB = 1024 * 1024;

inline long envNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    const long value = std::atol(text);
    return value > 0 ? value : fallback;
}

inline std::string envText(const char* name, const std::string& fallback) {
    const char* text = std::getenv(name);
    return text == nullptr || *text == '\0' ? fallback : std::string(text);
}

// ---- CPU placement ----

// The CPU the client side runs on (BENCH_CPU, default the last one); the
// server gets the others (see serverCpus).
inline int clientCpu() {
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    const char* text = std::getenv("BENCH_CPU");
    if (text != nullptr && *text != '\0')
        return std::atoi(text);
    return cpus > 1 ? cpus - 1 : 0;
}

// The server's CPUs: BENCH_SERVER_CPUS ("2-4" or "2,3,4"; ranges and single
// numbers separated by commas) when set, else every CPU but the client's.
inline std::vector<int> serverCpus() {
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    std::vector<int> out;
    const std::string text = envText("BENCH_SERVER_CPUS", "");
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(at, end - at);
        const std::size_t dash = item.find('-');
        const int first = std::atoi(item.c_str());
        const int last = dash == std::string::npos ? first : std::atoi(item.c_str() + dash + 1);
        for (int i = first; i <= last; ++i)
            out.push_back(i);
        at = end + 1;
    }
    if (out.empty()) {
        for (int i = 0; i < cpus; ++i) {
            if (i != clientCpu())
                out.push_back(i);
        }
    }
    return out;
}

inline void pinThisThread(bool client) {
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    if (cpus < 2)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (client) {
        CPU_SET(clientCpu(), &set);
    } else {
        for (int i : serverCpus())
            CPU_SET(i, &set);
    }
    if (pthread_setaffinity_np(pthread_self(), sizeof(set), &set) != 0)
        throw std::runtime_error("cannot set the CPU affinity");
}

// ---- Files ----

// A uniquely named folder under root, removed with its contents.
class ScratchDir {
public:
    ScratchDir(const std::string& root, const std::string& prefix) {
        std::string pattern = root + "/" + prefix + "-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("cannot make a folder under " + root);
        m_path = name.data();
    }
    ~ScratchDir() {
        try {
            Poco::File(m_path).remove(true);
        } catch (...) {
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// size bytes that do not repeat within a block of 1 MiB nor from block to block.
inline void writeRandomFile(const std::string& path, std::uint64_t size, unsigned seed) {
    std::vector<char> block(kMiB);
    std::mt19937_64 gen(seed);
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
        const std::uint64_t v = gen();
        std::memcpy(&block[i], &v, 8);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t done = 0, n = 0; done < size; done += block.size(), ++n) {
        std::memcpy(block.data(), &n, sizeof n);
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
    }
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline std::uint64_t fileSize(const std::string& path) {
    Poco::File f(path);
    return f.exists() ? f.getSize() : 0;
}

inline void removeFile(const std::string& path) {
    Poco::File f(path);
    if (f.exists())
        f.remove();
}

// Byte-for-byte comparison of two files.
inline bool sameFiles(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    if (!fa || !fb)
        return false;
    std::vector<char> ba(4 * kMiB);
    std::vector<char> bb(4 * kMiB);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0)
            return false;
    }
    return !fa && !fb;
}

// ---- Trees of small files ----

// The place of file i of a tree of files spread over folders, relative to
// the tree's root: "/folder<i % folders>/file<i>.bin".
inline std::string treeFile(long i, long folders) {
    return "/folder" + std::to_string(i % folders) + "/file" + std::to_string(i) + ".bin";
}

// The content of file i of a tree (bytes bytes, at least 16): it begins
// with the file's own number, so no two are alike.
inline std::string treeFileContent(long i, long bytes) {
    std::string content(static_cast<std::size_t>(bytes), 'x');
    content.replace(0, 16, std::to_string(1000000000000000LL + i));
    return content;
}

// files files of bytes bytes each under root, spread over folders folders.
inline void makeTree(const std::string& root, long files, long folders, long bytes) {
    for (long f = 0; f < folders; ++f)
        Poco::File(root + "/folder" + std::to_string(f)).createDirectories();
    for (long i = 0; i < files; ++i)
        std::ofstream(root + treeFile(i, folders), std::ios::binary) << treeFileContent(i, bytes);
}

// The whole content of a small file; false when it cannot be read.
inline bool readSmall(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// How many files of the tree under source are missing under copy or differ
// from their source, byte for byte.
inline long treeMismatches(const std::string& source, const std::string& copy, long files, long folders) {
    long bad = 0;
    for (long i = 0; i < files; ++i) {
        std::string a, b;
        if (!readSmall(source + treeFile(i, folders), a) || !readSmall(copy + treeFile(i, folders), b) || a != b)
            ++bad;
    }
    return bad;
}

// ---- The server ----

// The test server program with one account (alice) and a signed-in session,
// its threads on the CPUs the client does not use.
class ServerProcess {
public:
    explicit ServerProcess(const std::string& dataDir) : m_dataDir(dataDir) {
        Poco::Process::Args args{"--data", dataDir, "--account", "alice:secret"};
        Poco::Pipe out;
        // The child takes the launching thread's CPUs.
        pinThisThread(false);
        m_handle = std::make_unique<Poco::ProcessHandle>(
            Poco::Process::launch(TESTSERVER_PROGRAM, args, nullptr, &out, nullptr));
        Poco::PipeInputStream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.compare(0, 13, "listening on ") == 0) {
                m_url = line.substr(13);
                break;
            }
        }
        if (m_url.empty())
            throw std::runtime_error("the test server did not start");
        signIn();
    }
    ~ServerProcess() {
        Poco::Process::requestTermination(m_handle->id());
        m_handle->wait();
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const std::string& url() const { return m_url; }
    const std::string& session() const { return m_session; }
    // The real file of a server path such as "/alice/a.bin".
    std::string storePath(const std::string& serverPath) const { return m_dataDir + "/store" + serverPath; }
    int pid() const { return m_handle->id(); }

private:
    void signIn() {
        Poco::URI uri(m_url);
        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/core/loginguest",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTMLForm form;
        form.add("userid", "alice");
        form.add("password", "secret");
        form.prepareSubmit(request);
        form.write(session.sendRequest(request));
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        std::string body;
        Poco::StreamCopier::copyToString(in, body);
        std::vector<Poco::Net::HTTPCookie> cookies;
        response.getCookies(cookies);
        for (const auto& cookie : cookies) {
            if (cookie.getName() == "orvane-session")
                m_session = cookie.getValue();
        }
        if (m_session.empty())
            throw std::runtime_error("sign-in to the test server failed");
    }

    std::string m_dataDir;
    std::unique_ptr<Poco::ProcessHandle> m_handle;
    std::string m_url;
    std::string m_session;
};

// ---- Contenders ----

// A program run to its end on the client's CPU (through taskset); its exit
// status, its CPU seconds in cpuSeconds, its standard output in output.
inline int runPinned(const std::vector<std::string>& command, double& cpuSeconds, std::string* output = nullptr) {
    std::vector<std::string> full{"taskset", "-c", std::to_string(clientCpu())};
    full.insert(full.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& arg : full)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        if (::pipe(pipeFds) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "taskset", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        ::close(pipeFds[1]);
        if (spawned == 0) {
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
                output->append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
    }
    if (spawned != 0)
        throw std::runtime_error("cannot start " + command.front());
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        throw std::runtime_error("wait for " + command.front() + " failed");
    cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Wall seconds and CPU seconds of one run.
struct Run {
    double seconds = 0;
    double cpu = 0;
};

template <typename F> Run timed(F&& f, bool childCpu = false) {
    Run run;
    const double cpuStart = childCpu ? 0.0 : threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const double reported = f();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = childCpu ? reported : threadCpuSeconds() - cpuStart;
    return run;
}

// ---- Figures ----

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double lowest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
inline double highest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// The runs of every contender, one per pair (round); ratios are taken within
// a round only.
struct Rounds {
    std::vector<std::string> names;
    std::vector<std::vector<Run>> runs; // per contender

    explicit Rounds(std::vector<std::string> contenderNames)
        : names(std::move(contenderNames)), runs(names.size()) {}

    std::vector<double> rates(std::size_t who, std::uint64_t bytes) const {
        std::vector<double> out;
        for (const Run& r : runs[who])
            out.push_back(static_cast<double>(bytes) / 1e6 / r.seconds);
        return out;
    }
    // Per round: the rate of a over the rate of b (b's time over a's).
    std::vector<double> ratios(std::size_t a, std::size_t b) const {
        std::vector<double> out;
        for (std::size_t i = 0; i < std::min(runs[a].size(), runs[b].size()); ++i)
            out.push_back(runs[b][i].seconds / runs[a][i].seconds);
        return out;
    }
    void printContender(std::size_t who, std::uint64_t bytes) const {
        const auto r = rates(who, bytes);
        std::vector<double> cpu;
        for (const Run& run : runs[who])
            cpu.push_back(run.cpu * static_cast<double>(1024 * kMiB) / static_cast<double>(bytes));
        std::printf("  %-26s median %7.0f MB/s (min %5.0f, max %5.0f), CPU %.3f s/GiB, %zu runs\n",
                    names[who].c_str(), median(r), lowest(r), highest(r), median(cpu), r.size());
    }
    void printRatio(std::size_t a, std::size_t b, const char* goal) const {
        const auto q = ratios(a, b);
        std::printf("  %s / %s: median of per-pair ratios %.3f (min %.3f, max %.3f)%s\n", names[a].c_str(),
                    names[b].c_str(), median(q), lowest(q), highest(q), goal);
    }
};

inline void printLoad() {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("Machine load (1/5/15 min): %.2f %.2f %.2f on %u CPUs; client on CPU %d, server on %s\n",
                    load[0], load[1], load[2], std::thread::hardware_concurrency(), clientCpu(),
                    envText("BENCH_SERVER_CPUS", "the others").c_str());
}

} // namespace transferbench
