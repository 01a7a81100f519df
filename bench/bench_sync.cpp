// The sync worker end to end against the test server running as a program of
// its own: a tree of small files made in one client's sync folder is synced
// up by a real FSWorker (its thread, scan, change watcher and transfer pool),
// then synced down by a second FSWorker with its own sync folder, data
// folder and "syncclient.db". Side by side in the same pairs, the floor of
// the protocol: the same folders made and files sent by the connector in a
// plain loop (createRemoteFolder, uploadFile), then every file fetched back
// (downloadFile) into a local tree.
//
// The worker's fixed waits (its five-second queue wait, the scan's pause
// before the walk) go through a clock whose waits last at most
// BENCH_WAIT_MS of real time; a wait that runs out moves that clock on by
// the whole wait, so the worker's timers (poll interval, rescan) see the
// time they expect. Nothing else of the worker is changed.
//
// Each pair runs both contenders, the loop first in even pairs and the
// workers first in odd ones, each against a test server of its own with a
// new store, and new folders and databases. The client side runs pinned to
// one CPU (BENCH_CPU, default the last), the servers on the others. Every
// file is compared byte for byte with its source after every run. "Up"
// ends when every upload succeeded and the first worker waits idle with
// nothing pending (its pass after the uploads done); "down" when every
// download succeeded and the second worker waits idle with nothing pending
// (the files are in its sync folder). Reports files per second of each, up
// and down, and the medians of the per-pair ratios worker / loop.
//
//   bench_sync   BENCH_FILES (10000), BENCH_FOLDERS (100), BENCH_FILE_KB (4),
//                BENCH_THREADS ("maxthreads", 5), BENCH_PAIRS (3),
//                BENCH_WAIT_MS (10), BENCH_TIMEOUT_S (900),
//                BENCH_RAM_DIR (/dev/shm: folders, databases and stores)
#include "ShortWaitClock.h"
#include "TransferBench.h"

#include "CVConnector.h"
#include "CVDefs.h"
#include "FSClock.h"
#include "FSEvents.h"
#include "FSSyncDB.h"
#include "FSWorker.h"
#include "RecordList.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Transfers the workers reported, by outcome.
std::atomic<long> gTransfersDone{0};
std::atomic<long> gTransfersFailed{0};

} // namespace

namespace Orvane {
namespace Sync {
void uiPostEvent(uiEventType type, const std::string&, int value, bool) {
    if (type != STOP_TRANSIT)
        return;
    if (value == 0)
        ++gTransfersDone;
    else if (value == 1 || value == 2)
        ++gTransfersFailed;
}
} // namespace Sync
} // namespace Orvane

using namespace transferbench;
using namespace Orvane::Sync;

namespace {

class BenchWorker : public FSWorker {
public:
    using FSWorker::FSWorker;
    bool pending() const { return m_syncPending; }
};

// One client: a sync folder, a data folder with its "syncclient.db", and a
// worker on the shortened clock.
struct Client {
    Client(const std::string& root, const std::string& name, long waitMs)
        : syncPath(root + "/" + name + "-sync"), dataPath(root + "/" + name + "-data") {
        Poco::File(syncPath).createDirectories();
        Poco::File(dataPath).createDirectories();
        db = std::make_shared<FSSyncDB>();
        if (!db->openDB(dataPath + "/syncclient.db", ""))
            throw std::runtime_error("cannot open the database of " + name);
        worker = std::make_unique<BenchWorker>(syncPath, dataPath, db, false,
                                               std::make_shared<ShortWaitClock>(waitMs));
    }
    ~Client() {
        if (worker)
            worker->shutdown();
    }
    std::string myFiles() const { return syncPath + "/My Files"; }

    std::string syncPath;
    std::string dataPath;
    std::shared_ptr<FSSyncDB> db;
    std::unique_ptr<BenchWorker> worker;
};

RecordList settingsFor(const std::string& url, const std::string& host, long threads) {
    return RecordList{Cirvault::makeRecord({{Cirvault::URL_KEY, url},
                                            {Cirvault::PROFILE_KEY, "alice"},
                                            {Cirvault::PASSWORD_KEY, "secret"},
                                            {"hostname", host},
                                            {"friendlyname", host},
                                            {"maxthreads", std::to_string(threads)}})};
}

// Starts the worker and waits until transfers succeeded and it waits idle
// with nothing pending; its seconds. Throws on a failed transfer, a failed
// start or the time-out.
double syncRun(Client& client, const RecordList& settings, long transfers, long timeoutSeconds) {
    gTransfersDone = 0;
    gTransfersFailed = 0;
    const auto start = std::chrono::steady_clock::now();
    if (!client.worker->startup(settings, false, "", "", ""))
        throw std::runtime_error("the worker did not start");
    for (;;) {
        if (gTransfersFailed > 0)
            throw std::runtime_error(std::to_string(gTransfersFailed.load()) + " transfers failed");
        if (gTransfersDone >= transfers && client.worker->isIdle() && !client.worker->pending())
            break;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > static_cast<double>(timeoutSeconds))
            throw std::runtime_error("time-out after " + std::to_string(gTransfersDone.load()) + " transfers");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    client.worker->shutdown();
    return seconds;
}

struct UpDown {
    double up = 0;
    double down = 0;
    long bad = 0;
};

UpDown runWorkers(const std::string& ramDir, long files, long folders, long bytes, long threads, long waitMs,
                  long timeoutSeconds) {
    ScratchDir serverDir(ramDir, "syncbench-server");
    ScratchDir work(ramDir, "syncbench-workers");
    ServerProcess server(serverDir.path());
    pinThisThread(true);
    UpDown r;
    Client first(work.path(), "first", waitMs);
    const std::string source = first.myFiles();
    makeTree(source, files, folders, bytes);
    r.up = syncRun(first, settingsFor(server.url(), "first", threads), files, timeoutSeconds);
    r.bad += treeMismatches(source, server.storePath("/alice"), files, folders);

    Client second(work.path(), "second", waitMs);
    r.down = syncRun(second, settingsFor(server.url(), "second", threads), files, timeoutSeconds);
    r.bad += treeMismatches(source, second.myFiles(), files, folders);
    return r;
}

UpDown runLoop(const std::string& ramDir, long files, long folders, long bytes) {
    ScratchDir serverDir(ramDir, "syncbench-server");
    ScratchDir work(ramDir, "syncbench-loop");
    ServerProcess server(serverDir.path());
    pinThisThread(true);
    const std::string source = work.file("source");
    const std::string target = work.file("target");
    makeTree(source, files, folders, bytes);
    Cirvault::CVConnector loop(RecordList{Cirvault::makeRecord({{Cirvault::URL_KEY, server.url()}})}, false, "bench",
                               std::vector<Poco::Net::HTTPCookie>{
                                   Poco::Net::HTTPCookie("orvane-session", server.session())});
    UpDown r;
    r.up = timed([&] {
               for (long f = 0; f < folders; ++f)
                   loop.createRemoteFolder("folder" + std::to_string(f), "/alice", "2024-03-05 14:07:09");
               for (long i = 0; i < files; ++i) {
                   std::string error;
                   if (!loop.uploadFile("/alice/folder" + std::to_string(i % folders), source + treeFile(i, folders),
                                        error, "sync", -1, std::string()))
                       throw std::runtime_error("loop upload failed: " + error);
               }
               return 0.0;
           }).seconds;
    r.bad += treeMismatches(source, server.storePath("/alice"), files, folders);
    r.down = timed([&] {
                 for (long f = 0; f < folders; ++f)
                     Poco::File(target + "/folder" + std::to_string(f)).createDirectories();
                 for (long i = 0; i < files; ++i) {
                     std::string error;
                     const std::string name = "file" + std::to_string(i) + ".bin";
                     if (!loop.downloadFile("/alice" + treeFile(i, folders), name, target + treeFile(i, folders),
                                            error, "sync"))
                         throw std::runtime_error("loop download failed: " + error);
                 }
                 return 0.0;
             }).seconds;
    r.bad += treeMismatches(source, target, files, folders);
    return r;
}

void printRates(const char* name, const std::vector<double>& seconds, long files) {
    std::vector<double> rates;
    for (double s : seconds)
        rates.push_back(static_cast<double>(files) / s);
    std::printf("  %-12s median %6.0f files/s (min %6.0f, max %6.0f)\n", name, median(rates), lowest(rates),
                highest(rates));
}

void printRatio(const char* name, const std::vector<double>& ratios) {
    std::printf("  %-12s median of per-pair ratios worker / loop %.3f (min %.3f, max %.3f), goal at least 0.5\n",
                name, median(ratios), lowest(ratios), highest(ratios));
}

} // namespace

int main() {
    const long files = envNumber("BENCH_FILES", 10000);
    const long folders = envNumber("BENCH_FOLDERS", 100);
    const long bytes = envNumber("BENCH_FILE_KB", 4) * 1024;
    const long threads = envNumber("BENCH_THREADS", 5);
    const long pairs = envNumber("BENCH_PAIRS", 3);
    const long waitMs = envNumber("BENCH_WAIT_MS", 10);
    const long timeoutSeconds = envNumber("BENCH_TIMEOUT_S", 900);
    const std::string ramDir = envText("BENCH_RAM_DIR", "/dev/shm");

    // The workers log through Poco; their lines are dropped (their text is
    // still made).
    Poco::AutoPtr<Poco::NullChannel> discard(new Poco::NullChannel);
    Poco::Logger::setChannel("", discard);
    Poco::Logger::setLevel("", Poco::Message::PRIO_INFORMATION);

    printLoad();
    std::printf("files %ld in %ld folders of %ld bytes, maxthreads %ld, %ld pairs; the workers' fixed waits last at "
                "most %ld ms (their clock skips the rest)\n",
                files, folders, bytes, threads, pairs, waitMs);
    std::fflush(stdout);

    std::vector<double> loopUp, loopDown, workerUp, workerDown, upRatios, downRatios;
    long failures = 0;
    for (long p = 0; p < pairs; ++p) {
        UpDown loop, worker;
        try {
            if (p % 2 == 0) {
                loop = runLoop(ramDir, files, folders, bytes);
                worker = runWorkers(ramDir, files, folders, bytes, threads, waitMs, timeoutSeconds);
            } else {
                worker = runWorkers(ramDir, files, folders, bytes, threads, waitMs, timeoutSeconds);
                loop = runLoop(ramDir, files, folders, bytes);
            }
        } catch (const std::exception& e) {
            std::printf("pair %ld FAILED: %s\n", p + 1, e.what());
            return 1;
        }
        failures += loop.bad + worker.bad;
        loopUp.push_back(loop.up);
        loopDown.push_back(loop.down);
        workerUp.push_back(worker.up);
        workerDown.push_back(worker.down);
        upRatios.push_back(loop.up / worker.up);
        downRatios.push_back(loop.down / worker.down);
        std::printf("pair %ld (%s first): up loop %.2f s, worker %.2f s (ratio %.3f); down loop %.2f s, worker "
                    "%.2f s (ratio %.3f)%s\n",
                    p + 1, p % 2 == 0 ? "loop" : "workers", loop.up, worker.up, upRatios.back(), loop.down,
                    worker.down, downRatios.back(),
                    loop.bad + worker.bad == 0 ? ""
                                               : (", NOT BYTE FOR BYTE: loop " + std::to_string(loop.bad) +
                                                  ", workers " + std::to_string(worker.bad))
                                                     .c_str());
        std::fflush(stdout);
    }

    std::printf("up (one client's folder to the server):\n");
    printRates("plain loop", loopUp, files);
    printRates("worker", workerUp, files);
    printRatio("worker", upRatios);
    std::printf("down (the server to a second client's folder):\n");
    printRates("plain loop", loopDown, files);
    printRates("worker", workerDown, files);
    printRatio("worker", downRatios);
    std::printf("goal: at least 200 files/s each way\n");
    printLoad();
    if (failures != 0)
        std::printf("FILES MISSING OR DIFFERENT: %ld\n", failures);
    return failures == 0 ? 0 : 1;
}
