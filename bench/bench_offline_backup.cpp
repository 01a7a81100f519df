// A backup job of many small files against the test server running as a
// program of its own, next to the same files sent by the connector in a
// plain loop (createRemoteFolder for each folder, uploadFile for each file)
// to another server folder; then a second run of the job with nothing
// changed. Pairs of runs, the two contenders taking turns to go first, each
// pair with a new database and new server folders; every file that arrived
// is compared byte for byte with its source. Reports files per second of
// both, the median of the per-pair ratios (loop time / job time), the second
// run's wall time, and when the job's local scan and its last upload ended
// (from its own trace lines).
//
//   bench_offline_backup   BENCH_FILES (10000), BENCH_FOLDERS (100),
//                          BENCH_FILE_KB (4), BENCH_THREADS ("maxthreads", 5),
//                          BENCH_PAIRS (5),
//                          BENCH_RAM_DIR (/dev/shm: files, store and database)
#include "TransferBench.h"

#include "CVConnector.h"
#include "CVDefs.h"
#include "FOOfflineDB.h"
#include "FOOfflineJobData.h"
#include "FSEvents.h"
#include "OfflineJobActivity.h"
#include "RecordList.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <atomic>
#include <fstream>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {
void uiPostEvent(uiEventType, const std::string&, int, bool) {}
} // namespace Sync
} // namespace Orvane

using namespace transferbench;
using namespace Orvane::Sync;

namespace {

// Seconds since the start at which the job logged certain lines.
class StepClock : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override {
        const std::string& text = msg.getText();
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::lock_guard<std::mutex> lock(mutex);
        if (text.find(" -------- SORTING LIST") != std::string::npos)
            marks["scan done"] = now;
        if (text.find("FS Upload OK") != std::string::npos)
            marks["last upload"] = now;
    }
    void restart() {
        std::lock_guard<std::mutex> lock(mutex);
        marks.clear();
        start = std::chrono::steady_clock::now();
    }
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::mutex mutex;
    std::map<std::string, double> marks;
};

RecordList settingsFor(const std::string& url, long threads) {
    return RecordList{Cirvault::makeRecord({{Cirvault::URL_KEY, url},
                                            {Cirvault::PROFILE_KEY, "alice"},
                                            {Cirvault::PASSWORD_KEY, "secret"},
                                            {"maxthreads", std::to_string(threads)}})};
}

// The files of the tree that did not arrive under serverFolder byte for byte.
long missingOrDifferent(const ServerProcess& server, const std::string& serverFolder, const std::string& source,
                        long files, long folders) {
    return treeMismatches(source, server.storePath(serverFolder), files, folders);
}

void removeStoreFolder(const ServerProcess& server, const std::string& serverFolder) {
    Poco::File folder(server.storePath(serverFolder));
    if (folder.exists())
        folder.remove(true);
}

} // namespace

int main() {
    const long files = envNumber("BENCH_FILES", 10000);
    const long folders = envNumber("BENCH_FOLDERS", 100);
    const long bytes = envNumber("BENCH_FILE_KB", 4) * 1024;
    const long threads = envNumber("BENCH_THREADS", 5);
    const long pairs = envNumber("BENCH_PAIRS", 5);
    const std::string ramDir = envText("BENCH_RAM_DIR", "/dev/shm");

    ScratchDir serverDir(ramDir, "offbench-server");
    ScratchDir work(ramDir, "offbench-work");
    ServerProcess server(serverDir.path());
    const std::string source = work.file("source");
    makeTree(source, files, folders, bytes);
    const RecordList settings = settingsFor(server.url(), threads);

    Cirvault::CVConnector loop(RecordList{Cirvault::makeRecord({{Cirvault::URL_KEY, server.url()}})}, false, "bench",
                               std::vector<Poco::Net::HTTPCookie>{
                                   Poco::Net::HTTPCookie("orvane-session", server.session())});
    Poco::AutoPtr<StepClock> clock(new StepClock);
    Poco::Logger& jobLog = Poco::Logger::get("OfflineJobActivity");
    jobLog.setChannel(clock);

    std::vector<double> loopSeconds, jobSeconds, ratios, secondSeconds, scanDone, lastUpload;
    long failures = 0;
    printLoad();
    for (long p = 0; p < pairs; ++p) {
        const std::string loopFolder = "/alice/Loop" + std::to_string(p);
        const std::string backupFolder = "/alice/Backup" + std::to_string(p);

        auto runLoop = [&] {
            return timed([&] {
                loop.createRemoteFolder("Loop" + std::to_string(p), "/alice", "2024-03-05 14:07:09");
                for (long f = 0; f < folders; ++f)
                    loop.createRemoteFolder("folder" + std::to_string(f), loopFolder, "2024-03-05 14:07:09");
                for (long i = 0; i < files; ++i) {
                    const std::string folder = "folder" + std::to_string(i % folders);
                    std::string error;
                    if (!loop.uploadFile(loopFolder + "/" + folder,
                                         source + "/" + folder + "/file" + std::to_string(i) + ".bin", error, "sync",
                                         -1, std::string()))
                        throw std::runtime_error("loop upload failed: " + error);
                }
                return 0.0;
            });
        };

        // A new database for each pair: the first run finds nothing stored.
        const std::string dbPath = work.file("offline" + std::to_string(p) + ".db");
        auto db = std::make_shared<FOOfflineDB>();
        if (!db->openDB(dbPath, ""))
            throw std::runtime_error("cannot open " + dbPath);
        FOOfflineJobData job(backupFolder, source, FOOfflineJobData::SYNC_LOCAL_TO_REMOTE, true, "manual", "", "",
                             false, false);
        db->FOAddJobRecord(&job);
        auto runJob = [&] {
            return timed([&] {
                OfflineJobActivity run(settings, job, db, false);
                run.activity().start();
                run.activity().wait();
                return 0.0;
            });
        };
        auto runFirstJob = [&] {
            jobLog.setLevel(Poco::Message::PRIO_TRACE);
            clock->restart();
            const Run r = runJob();
            jobLog.setLevel(Poco::Message::PRIO_INFORMATION);
            return r;
        };

        Run plain, first;
        if (p % 2 == 0) {
            plain = runLoop();
            first = runFirstJob();
        } else {
            first = runFirstJob();
            plain = runLoop();
        }
        const long badLoop = missingOrDifferent(server, loopFolder, source, files, folders);
        const long badJob = missingOrDifferent(server, backupFolder, source, files, folders);
        const Run second = runJob();
        {
            std::lock_guard<std::mutex> lock(clock->mutex);
            scanDone.push_back(clock->marks["scan done"]);
            lastUpload.push_back(clock->marks["last upload"]);
        }
        db.reset();
        removeFile(dbPath);
        removeStoreFolder(server, loopFolder);
        removeStoreFolder(server, backupFolder);

        loopSeconds.push_back(plain.seconds);
        jobSeconds.push_back(first.seconds);
        ratios.push_back(plain.seconds / first.seconds);
        secondSeconds.push_back(second.seconds);
        failures += badLoop + badJob;
        std::printf("pair %ld (%s first): loop %.2f s, job %.2f s, ratio %.3f, second run %.2f s%s\n", p + 1,
                    p % 2 == 0 ? "loop" : "job", plain.seconds, first.seconds, plain.seconds / first.seconds,
                    second.seconds,
                    badLoop + badJob == 0 ? ""
                                          : (", NOT BYTE FOR BYTE: loop " + std::to_string(badLoop) + ", job " +
                                             std::to_string(badJob))
                                                .c_str());
        std::fflush(stdout);
    }

    auto rates = [files](const std::vector<double>& seconds) {
        std::vector<double> out;
        for (double s : seconds)
            out.push_back(static_cast<double>(files) / s);
        return out;
    };
    const auto loopRates = rates(loopSeconds);
    const auto jobRates = rates(jobSeconds);
    std::printf("files %ld in %ld folders of %ld bytes, maxthreads %ld, %ld pairs\n", files, folders, bytes, threads,
                pairs);
    std::printf("plain loop:   median %.0f files/s (min %.0f, max %.0f)\n", median(loopRates), lowest(loopRates),
                highest(loopRates));
    std::printf("backup job:   median %.0f files/s (min %.0f, max %.0f)\n", median(jobRates), lowest(jobRates),
                highest(jobRates));
    std::printf("  job / loop: median of per-pair ratios %.3f (min %.3f, max %.3f), goal at least 0.7\n",
                median(ratios), lowest(ratios), highest(ratios));
    std::printf("  first run: scan done at %.2f s, last upload at %.2f s (medians)\n", median(scanDone),
                median(lastUpload));
    std::printf("second run:   median %.2f s (min %.2f, max %.2f), goal under 2 s\n", median(secondSeconds),
                lowest(secondSeconds), highest(secondSeconds));
    if (failures != 0)
        std::printf("FILES MISSING OR DIFFERENT: %ld\n", failures);
    return failures == 0 ? 0 : 1;
}
