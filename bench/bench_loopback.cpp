// Loopback server: "/getoverlaystatus" requests per second over loopback on
// a synced tree of 10,000 files (records in "syncclient.db"), answered from
// the overlay-state cache (hits) and by the engine (misses: every entry
// expires at once), side by side with the floor: a plain static-file reply
// of a small file from an HTTP server set up the same way (keep-alive off,
// 20 queued connections, 10 request threads, the process-wide pool). One
// load client drives all three: several threads, one connection per
// request. Rounds alternate floor, hits, misses; each rate is the median of
// its rounds. Goal: hits at least 0.5 of the floor. Afterwards a flood of
// distinct paths with the normal 10 s lifetime shows how large the cache
// grows.
//
// Run: ./bench_loopback [--threads N] [--seconds S] [--rounds R] [--dir PATH]

#include "FSAppRunner.h"
#include "FSEvents.h"
#include "FSStatusCache.h"
#include "FSSyncRecord.h"
#include "FSWebServerWorker.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Orvane {
namespace Sync {
// Sets up a scratch home, a file tree with matching records, the engine with its web worker, and a
// plain Poco server, then loads each server in turn through drive(). Client, servers and cache
// live in one process, so main switches between hits and misses by changing the lifetime on the
// shared gStatusCache. Home and config must be in place before the engine is built, and both
// servers stop before the engine goes away. UI events are dropped by the empty function here.
void uiPostEvent(uiEventType, const std::string&, int, bool) {}
} // namespace Sync
} // namespace Orvane

namespace {

using namespace Orvane::Sync;

// At 100 files per folder this gives folders d0 to d99.
constexpr int kFiles = 10000;

// Opens and sends the file anew for each request, so the floor includes that file access as well
// as the HTTP work.
class StaticFileHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit StaticFileHandler(const std::string& path) : m_path(path) {}
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
        response.sendFile(m_path, "text/plain");
    }

private:
    std::string m_path;
};

class StaticFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit StaticFactory(const std::string& path) : m_path(path) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        // The server takes ownership of the returned handler and deletes it after the request, so
        // each call must return a new one.
        return new StaticFileHandler(m_path);
    }

private:
    std::string m_path;
};

// Binding to port 0 lets the kernel pick a number; the probe is closed so that the worker can bind
// to it.
unsigned short freePort() {
    Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
    const unsigned short port = probe.address().port();
    probe.close();
    return port;
}

// The stream closes on return, so size and modification time read afterwards are final.
void writeText(const std::string& path, const std::string& text) {
    Poco::File(Poco::Path(path).parent()).createDirectories();
    Poco::FileOutputStream out(path);
    out << text;
}

// Requests per second of threads clients, each sending targets (in turn,
// from its own offset) on a new connection per request for seconds.
double drive(unsigned short port, const std::vector<std::string>& targets, int threads, double seconds) {
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    // The deadline is checked only before a request starts, so the last requests may end after it;
    // the rate therefore divides by the time measured after the joins.
    const auto end = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest can be references
        // because the threads are joined before drive returns.
        pool.emplace_back([&, t] {
            // Spreads the starting points: with 10,000 targets and 8 threads, thread 3 starts at
            // 3750. With a single target they all start at 0.
            std::size_t i = static_cast<std::size_t>(t) * targets.size() / static_cast<std::size_t>(threads);
            std::string body;
            while (std::chrono::steady_clock::now() < end) {
                Poco::Net::HTTPClientSession session("127.0.0.1", port);
                Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, targets[i % targets.size()],
                                               Poco::Net::HTTPMessage::HTTP_1_1);
                session.sendRequest(request);
                Poco::Net::HTTPResponse response;
                std::istream& in = session.receiveResponse(response);
                body.clear();
                // Reads the reply to its end, so a request counts only once its whole body has
                // arrived.
                Poco::StreamCopier::copyToString(in, body);
                if (response.getStatus() != 200)
                    failed = true;
                ++done;
                ++i;
            }
        });
    }
    // Joining comes before the throw below, since destroying a thread that is still joinable ends
    // the program.
    for (auto& th : pool)
        th.join();
    if (failed)
        throw std::runtime_error("a request failed");
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(done.load()) / elapsed;
}

// Takes a copy so the caller's order is kept. For an even count it returns the upper middle value,
// such as the third of four; v must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int threads = 8;
    double seconds = 2.0;
    int rounds = 5;
    std::filesystem::path parent = std::filesystem::temp_directory_path();
    // Arguments are read in pairs: an unknown name is skipped with its value, and a last name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--threads")
            threads = std::atoi(argv[i + 1]);
        else if (arg == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (arg == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (arg == "--dir")
            parent = argv[i + 1];
    }
    std::string pattern = (parent / "benchloopback-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name
    // afterwards.
    if (!mkdtemp(pattern.data()))
        return 1;
    const std::filesystem::path dir = pattern;
    const std::string home = (dir / "home").string();
    const std::string sync = (dir / "sync").string();
    Poco::File(home).createDirectories();
    setenv("HOME", home.c_str(), 1);

    Orvane::Data::VariantRow config;
    config["ipcport"] = Orvane::Data::VariantField(std::to_string(freePort()));
    config.write(home + "/syncclientconfig.xml");

    int rc = 0;
    {
        // The enclosing block destroys the engine before the directory is removed.
        FSAppRunner engine((dir / "program").string(), (dir / "data").string(), sync, "error", true);
        engine.m_syncDB->setConfigValue("config", "profile", "alice");

        std::vector<std::string> targets;
        for (int i = 0; i < kFiles; ++i) {
            // File 1234 becomes "My Files/d12/f1234.txt" locally and "/alice/d12/f1234.txt" in the
            // record.
            const std::string folder = "My Files/d" + std::to_string(i / 100);
            const std::string name = "f" + std::to_string(i) + ".txt";
            const std::string relative = folder + "/" + name;
            const std::string path = sync + "/" + relative;
            writeText(path, "file " + std::to_string(i));
            Poco::File file(path);
            // Size and time come from the file just written, so the record agrees with what is on
            // disk.
            FSSyncRecord record(Poco::UUIDGenerator::defaultGenerator().createRandom(), 1, name,
                                "/alice/d" + std::to_string(i / 100),
                                "/alice/d" + std::to_string(i / 100) + "/" + name,
                                static_cast<std::int64_t>(file.getSize()), file.getLastModified().utcTime(), "", "",
                                name, "/alice", folder, relative);
            engine.m_syncDB->FSSyncRecordAdd(&record, "");
            std::string encoded;
            // Slashes stay as they are and the space is escaped, giving "My%20Files/d12"; the
            // listed characters would otherwise be able to break up the query.
            Poco::URI::encode(path, "?#&+=%", encoded);
            targets.push_back("/getoverlaystatus?path=" + encoded);
        }

        // The worker keeps working with the engine passed here, so it is declared after it and
        // destroyed first.
        FSWebServerWorker worker((dir / "program").string(), (dir / "data/webedit").string(), &engine);
        worker.startup();

        const std::string small = (dir / "small.txt").string();
        writeText(small, "<overlays><overlay><status>ok</status></overlay></overlays>");
        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        params->setKeepAlive(false);
        params->setMaxQueued(20);
        params->setMaxThreads(10);
        Poco::Net::ServerSocket socket;
        socket.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true, false);
        socket.listen(64);
        socket.setLinger(false, 0);
        Poco::Net::HTTPServer floorServer(new StaticFactory(small), Poco::ThreadPool::defaultPool(), socket, params);
        floorServer.start();
        // The handler ignores the request path, so this name only has to be a valid target.
        const std::vector<std::string> floorTargets = {"/small.txt"};

        try {
            std::vector<double> floorRates, hitRates, missRates;
            for (int r = 0; r < rounds; ++r) {
                floorRates.push_back(drive(socket.address().port(), floorTargets, threads, seconds));
                // Hits: a long lifetime, every path answered once first.
                gStatusCache.setLifetime(3600 * 1000);
                // Repeated in every round, because the misses of the previous round ran with a
                // lifetime of 0. The replies are not timed.
                for (const std::string& t : targets) {
                    Poco::Net::HTTPClientSession session("127.0.0.1", worker.port());
                    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, t);
                    session.sendRequest(request);
                    Poco::Net::HTTPResponse response;
                    std::string body;
                    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
                }
                hitRates.push_back(drive(worker.port(), targets, threads, seconds));
                // Misses: every entry expires at once.
                gStatusCache.setLifetime(0);
                // Running all three loads within each round spreads slow changes in machine speed
                // over the three medians.
                missRates.push_back(drive(worker.port(), targets, threads, seconds));
            }
            const double floorRate = median(floorRates), hitRate = median(hitRates), missRate = median(missRates);
            std::printf("threads %d, %d rounds of %.1f s each, %d files\n", threads, rounds, seconds, kFiles);
            std::printf("floor (static file) %10.0f req/s\n", floorRate);
            std::printf("overlay cache hits  %10.0f req/s  ratio to floor %.2f (goal >= 0.5)\n", hitRate,
                        hitRate / floorRate);
            std::printf("overlay cache misses%10.0f req/s  ratio to floor %.2f\n", missRate, missRate / floorRate);

            // Flood of distinct paths at the normal lifetime.
            gStatusCache.setLifetime(10000);
            // The escaped paths decode to /elsewhere/p0 and so on, outside the synced tree. The
            // list is built before the clock starts.
            std::vector<std::string> flood;
            for (int i = 0; i < 200000; ++i)
                flood.push_back("/getoverlaystatus?path=%2Felsewhere%2Fp" + std::to_string(i));
            // Longer than one lifetime, so the oldest entries have expired.
            const double floodSeconds = 15.0;
            // Paths stay distinct until a thread reaches its neighbour's start. With 8 threads
            // that is 25,000 requests each, or about 13,300 per second in total over 15 seconds.
            const double floodRate = drive(worker.port(), flood, threads, floodSeconds);
            std::printf("flood of distinct paths %.0f req/s for %.1f s: cache holds %zu entries\n", floodRate,
                        floodSeconds, gStatusCache.size());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_loopback: %s\n", e.what());
            // The error is caught here so that the servers are still stopped and the directory
            // removed before the failure code is returned.
            rc = 1;
        }
        floorServer.stop();
        // Must come while the engine still exists, as requests are answered through it.
        worker.shutdown();
    }
    std::error_code ec;
    // With an error code argument a failed removal does not throw, and the exit code stays that of
    // the measurement.
    std::filesystem::remove_all(dir, ec);
    return rc;
}
