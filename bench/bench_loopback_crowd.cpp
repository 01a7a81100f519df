// Loopback server under a crowd: the owner's "/status" while another local
// user holds 20,000 TCP sockets open and opens connections to the loopback
// port as fast as it can. The crowd is a child process that drops to
// another user (default nobody, 65534; it needs root to start) and raises
// its descriptor limit first. Rounds alternate quiet (the crowd holds
// nothing and sends nothing) and loaded (it opens its sockets, 10,000
// loopback connections to a listener of its own, then floods); each round
// times sequential "/status" requests of the owner, one connection each,
// and the medians of the quiet and of the loaded rounds are compared. Goal:
// loaded within 2x of quiet. In loaded rounds the bench also times one
// owner lookup by the kernel's socket diagnostics against one read of the
// whole socket table (the way that made the owner slow under a crowd).
// The crowd's flood is bounded in time (each round, and 600 s in all) and
// in count, and goes to 127.0.0.1 only.
//
// Run (as root): ./bench_loopback_crowd [--rounds R] [--requests N]
//     [--sockets S] [--flooders F] [--crowds C] [--crowd-uid U] [--dir PATH]
// The crowd's sockets and flooding threads are shared among C processes
// (default 4): a process may hold only so many descriptors.

#include "FSAppRunner.h"
#include "FSEvents.h"
#include "FSWebPeerOwner.h"
#include "FSWebServerWorker.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {
void uiPostEvent(uiEventType, const std::string&, int, bool) {}
} // namespace Sync
} // namespace Orvane

namespace {

using namespace Orvane::Sync;
using Clock = std::chrono::steady_clock;

// The crowd's bounds, whatever the parent asks.
const long kMaxFloodConnections = 50000000;
const auto kMaxCrowdTime = std::chrono::seconds(600);

unsigned short freePort() {
    Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
    const unsigned short port = probe.address().port();
    probe.close();
    return port;
}

sockaddr_in loopback(unsigned short port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Closes with a reset: no TIME_WAIT left behind.
void closeHard(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// ---- the crowd (a child process of another user) ----

struct Crowd {
    Crowd(unsigned short port, int count, int threadCount) : target(port), sockets(count), flooders(threadCount) {}
    unsigned short target;
    int sockets;
    int flooders;
    std::vector<int> held;
    std::atomic<bool> flooding{false};
    std::atomic<long> connections{0};
    std::vector<std::thread> threads;
    Clock::time_point deadline = Clock::now() + kMaxCrowdTime;

    bool hold() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 4096) != 0)
            return false;
        socklen_t length = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        held.push_back(listener);
        for (int i = 0; i + 1 < sockets; i += 2) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                return false;
            held.push_back(fd);
            const int accepted = ::accept(listener, nullptr, nullptr);
            if (accepted < 0)
                return false;
            held.push_back(accepted);
        }
        return true;
    }

    void release() {
        for (int fd : held)
            closeHard(fd);
        held.clear();
    }

    void startFlood() {
        flooding = true;
        connections = 0;
        for (int t = 0; t < flooders; ++t)
            threads.emplace_back([this] {
                const sockaddr_in a = loopback(target);
                while (flooding && connections < kMaxFloodConnections && Clock::now() < deadline) {
                    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                    if (fd < 0)
                        continue;
                    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
                        ++connections;
                    closeHard(fd);
                }
            });
    }

    long stopFlood() {
        flooding = false;
        for (auto& t : threads)
            t.join();
        threads.clear();
        return connections.load();
    }
};

// Commands on in: 'L' load (answers 'R' once the sockets are held, or 'F'),
// 'Q' quiet (answers the round's flood count as text and a newline), 'E'
// end.
int runCrowd(int in, int out, unsigned short target, int sockets, int flooders, uid_t uid) {
    // The sockets, the pipes and the flood's one socket at a time each.
    rlimit limit{0, 0};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t wanted = static_cast<rlim_t>(sockets + 64 + flooders);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < wanted)
            return 2;
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
        return 3;
    Crowd crowd(target, sockets, flooders);
    char command = 0;
    while (::read(in, &command, 1) == 1 && Clock::now() < crowd.deadline) {
        if (command == 'L') {
            const bool held = crowd.hold();
            if (held)
                crowd.startFlood();
            const char answer = held ? 'R' : 'F';
            if (::write(out, &answer, 1) != 1)
                break;
        } else if (command == 'Q') {
            const long flooded = crowd.stopFlood();
            crowd.release();
            const std::string text = std::to_string(flooded) + "\n";
            if (::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                break;
        } else {
            break;
        }
    }
    crowd.stopFlood();
    crowd.release();
    return 0;
}

// ---- the owner's side ----

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds of each of count sequential "/status" requests (a new
// connection each), for at most 30 s.
std::vector<double> timeStatus(unsigned short port, int count, int& failures) {
    std::vector<double> times;
    const auto end = Clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < count && Clock::now() < end; ++i) {
        const auto start = Clock::now();
        try {
            Poco::Net::HTTPClientSession session("127.0.0.1", port);
            session.setTimeout(Poco::Timespan(10, 0));
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/status");
            session.sendRequest(request);
            Poco::Net::HTTPResponse response;
            std::string body;
            Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
            if (response.getStatus() != 200)
                ++failures;
        } catch (...) {
            ++failures;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return times;
}

std::string slurp(const char* path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Microseconds of one owner lookup of a live connection: by the kernel's
// socket diagnostics, and by reading and searching the whole IPv4 table.
void timeLookups(double& kernelUs, double& tableUs, std::size_t& tableLines) {
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::Net::StreamSocket client(listener.address());
    Poco::Net::StreamSocket accepted = listener.acceptConnection();
    std::vector<double> kernel, table;
    for (int i = 0; i < 20; ++i) {
        uid_t uid = 0;
        auto start = Clock::now();
        socketOwner(client.address(), client.peerAddress(), uid);
        kernel.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        start = Clock::now();
        const std::string text = slurp("/proc/net/tcp");
        findSocketOwner(text, client.address(), client.peerAddress(), uid);
        table.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        tableLines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    kernelUs = median(kernel);
    tableUs = median(table);
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    int requests = 200;
    int sockets = 20000;
    int flooders = 4;
    int crowds = 4;
    uid_t crowdUid = 65534;
    std::filesystem::path parent = std::filesystem::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (arg == "--requests")
            requests = std::atoi(argv[i + 1]);
        else if (arg == "--sockets")
            sockets = std::atoi(argv[i + 1]);
        else if (arg == "--flooders")
            flooders = std::atoi(argv[i + 1]);
        else if (arg == "--crowds")
            crowds = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--crowd-uid")
            crowdUid = static_cast<uid_t>(std::atol(argv[i + 1]));
        else if (arg == "--dir")
            parent = argv[i + 1];
    }
    if (::geteuid() != 0 || crowdUid == 0) {
        std::fprintf(stderr, "bench_loopback_crowd: run as root, with a crowd user other than root\n");
        return 1;
    }
    const unsigned short port = freePort();

    // The crowd is several processes of the crowd user (a process may hold
    // only so many descriptors), forked while this process has one thread.
    std::vector<pid_t> crowd;
    std::vector<int> toCrowd, fromCrowd;
    for (int c = 0; c < crowds; ++c) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0)
            return 1;
        const pid_t pid = ::fork();
        if (pid < 0)
            return 1;
        if (pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            const int share = sockets / crowds + (c < sockets % crowds ? 1 : 0);
            const int floodShare = std::max(1, flooders / crowds);
            ::_exit(runCrowd(down[0], up[1], port, share, floodShare, crowdUid));
        }
        ::close(down[0]);
        ::close(up[1]);
        crowd.push_back(pid);
        toCrowd.push_back(down[1]);
        fromCrowd.push_back(up[0]);
    }
    auto tell = [&](char command) {
        bool ok = true;
        for (int fd : toCrowd)
            ok = ::write(fd, &command, 1) == 1 && ok;
        return ok;
    };
    // Each process's answer: 'R', 'F' or a line; "R" when all are ready,
    // the sum of the counts for lines.
    auto hear = [&]() {
        bool ready = true;
        long sum = 0;
        bool counts = false;
        for (int fd : fromCrowd) {
            std::string line;
            char c = 0;
            while (::read(fd, &c, 1) == 1) {
                line += c;
                if (c == '\n' || c == 'R' || c == 'F')
                    break;
            }
            if (line == "R")
                continue;
            ready = false;
            if (!line.empty() && line.back() == '\n') {
                counts = true;
                sum += std::atol(line.c_str());
            }
        }
        return counts ? std::to_string(sum) : ready ? std::string("R") : std::string("F");
    };

    std::string pattern = (parent / "benchcrowd-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    const std::filesystem::path dir = pattern;
    const std::string home = (dir / "home").string();
    Poco::File(home).createDirectories();
    setenv("HOME", home.c_str(), 1);
    Orvane::Data::VariantRow config;
    config["ipcport"] = Orvane::Data::VariantField(std::to_string(port));
    config.write(home + "/syncclientconfig.xml");

    int rc = 0;
    {
        FSAppRunner engine((dir / "program").string(), (dir / "data").string(), (dir / "sync").string(), "error",
                           true);
        engine.m_syncDB->setConfigValue("config", "profile", "alice");
        FSWebServerWorker worker((dir / "program").string(), (dir / "data/webedit").string(), &engine);
        worker.startup();
        if (worker.port() != port) {
            std::fprintf(stderr, "bench_loopback_crowd: the loopback server did not listen on %u\n", port);
            rc = 1;
        }
        std::vector<double> quiet, loaded, kernelUs, tableUs;
        std::vector<long> flooded;
        std::size_t tableLines = 0;
        int quietFailures = 0, loadedFailures = 0;
        int warm = 0;
        timeStatus(port, 20, warm);
        for (int r = 0; r < rounds && rc == 0; ++r) {
            quiet.push_back(median(timeStatus(port, requests, quietFailures)));
            if (!tell('L') || hear() != "R") {
                std::fprintf(stderr, "bench_loopback_crowd: the crowd could not open its sockets\n");
                rc = 1;
                break;
            }
            // Let the flood get going before the owner's requests.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            loaded.push_back(median(timeStatus(port, requests, loadedFailures)));
            double k = 0, t = 0;
            timeLookups(k, t, tableLines);
            kernelUs.push_back(k);
            tableUs.push_back(t);
            tell('Q');
            flooded.push_back(std::atol(hear().c_str()));
            std::printf("round %d: quiet median %.2f ms, loaded median %.2f ms (crowd: %d sockets, %ld connections "
                        "flooded)\n",
                        r + 1, quiet.back(), loaded.back(), sockets, flooded.back());
            std::fflush(stdout);
        }
        if (rc == 0) {
            const double q = median(quiet), l = median(loaded);
            std::printf("/status median: quiet %.2f ms, loaded %.2f ms, ratio %.2f (goal <= 2); failed requests: "
                        "quiet %d, loaded %d\n",
                        q, l, l / q, quietFailures, loadedFailures);
            std::printf("owner lookup under load: socket diagnostics %.1f us, whole table read %.1f us (%zu lines)\n",
                        median(kernelUs), median(tableUs), tableLines);
        }
        worker.shutdown();
    }
    tell('E');
    for (int fd : toCrowd)
        ::close(fd);
    for (pid_t pid : crowd) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
