// A backup job of many small files against the test server running as a
// program of its own, next to the same files sent by the connector in a
// plain loop (createRemoteFolder for each folder, uploadFile for each file)
// to another server folder. Then a second run of the job with nothing
// changed. Reports files per second of both, their ratio, the second run's
// wall time, and where the first run's time goes (the local scan with its
// database snapshot, the transfers, the database writes) from the job's own
// trace lines and timings taken around its steps.
//
//   bench_offline_backup   BENCH_FILES (10000), BENCH_FOLDERS (100),
//                          BENCH_FILE_KB (4), BENCH_THREADS ("maxthreads", 5),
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
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::mutex mutex;
    std::map<std::string, double> marks;
};

void makeTree(const std::string& root, long files, long folders, long bytes) {
    for (long f = 0; f < folders; ++f)
        Poco::File(root + "/folder" + std::to_string(f)).createDirectories();
    std::string content(static_cast<std::size_t>(bytes), 'x');
    for (long i = 0; i < files; ++i) {
        content.replace(0, 16, std::to_string(1000000000000000LL + i));
        std::ofstream(root + "/folder" + std::to_string(i % folders) + "/file" + std::to_string(i) + ".bin",
                      std::ios::binary)
            << content;
    }
}

RecordList settingsFor(const std::string& url, long threads) {
    return RecordList{Cirvault::makeRecord({{Cirvault::URL_KEY, url},
                                            {Cirvault::PROFILE_KEY, "alice"},
                                            {Cirvault::PASSWORD_KEY, "secret"},
                                            {"maxthreads", std::to_string(threads)}})};
}

} // namespace

int main() {
    const long files = envNumber("BENCH_FILES", 10000);
    const long folders = envNumber("BENCH_FOLDERS", 100);
    const long bytes = envNumber("BENCH_FILE_KB", 4) * 1024;
    const long threads = envNumber("BENCH_THREADS", 5);
    const std::string ramDir = envText("BENCH_RAM_DIR", "/dev/shm");

    ScratchDir serverDir(ramDir, "offbench-server");
    ScratchDir work(ramDir, "offbench-work");
    ServerProcess server(serverDir.path());
    const std::string source = work.file("source");
    makeTree(source, files, folders, bytes);

    // The plain loop.
    Cirvault::CVConnector loop(RecordList{Cirvault::makeRecord({{Cirvault::URL_KEY, server.url()}})}, false, "bench",
                               std::vector<Poco::Net::HTTPCookie>{
                                   Poco::Net::HTTPCookie("orvane-session", server.session())});
    const Run plain = timed([&] {
        loop.createRemoteFolder("Loop", "/alice", "2024-03-05 14:07:09");
        for (long f = 0; f < folders; ++f)
            loop.createRemoteFolder("folder" + std::to_string(f), "/alice/Loop", "2024-03-05 14:07:09");
        for (long i = 0; i < files; ++i) {
            const std::string folder = "folder" + std::to_string(i % folders);
            std::string error;
            if (!loop.uploadFile("/alice/Loop/" + folder,
                                 source + "/" + folder + "/file" + std::to_string(i) + ".bin", error, "sync", -1,
                                 std::string()))
                throw std::runtime_error("loop upload failed: " + error);
        }
        return 0.0;
    });

    // The backup job.
    auto db = std::make_shared<FOOfflineDB>();
    if (!db->openDB(work.file("offline.db"), ""))
        throw std::runtime_error("cannot open offline.db");
    FOOfflineJobData job("/alice/Backup", source, FOOfflineJobData::SYNC_LOCAL_TO_REMOTE, true, "manual", "", "",
                         false, false);
    db->FOAddJobRecord(&job);
    const RecordList settings = settingsFor(server.url(), threads);

    Poco::AutoPtr<StepClock> clock(new StepClock);
    Poco::Logger& jobLog = Poco::Logger::get("OfflineJobActivity");
    jobLog.setChannel(clock);
    jobLog.setLevel(Poco::Message::PRIO_TRACE);
    clock->start = std::chrono::steady_clock::now();
    const Run first = timed([&] {
        OfflineJobActivity run(settings, job, db, false);
        run.activity().start();
        run.activity().wait();
        return 0.0;
    });
    jobLog.setLevel(Poco::Message::PRIO_INFORMATION);

    long arrived = 0;
    for (long f = 0; f < folders; ++f) {
        for (Poco::DirectoryIterator it(server.storePath("/alice/Backup/folder" + std::to_string(f))), end;
             it != end; ++it)
            ++arrived;
    }

    const Run second = timed([&] {
        OfflineJobActivity run(settings, job, db, false);
        run.activity().start();
        run.activity().wait();
        return 0.0;
    });

    const double loopRate = static_cast<double>(files) / plain.seconds;
    const double jobRate = static_cast<double>(files) / first.seconds;
    std::printf("files %ld in %ld folders of %ld bytes, maxthreads %ld\n", files, folders, bytes, threads);
    std::printf("plain loop:   %.2f s, %.0f files/s\n", plain.seconds, loopRate);
    std::printf("backup job:   %.2f s, %.0f files/s (%ld arrived), ratio job/loop %.2f\n", first.seconds, jobRate,
                arrived, jobRate / loopRate);
    std::printf("  scan done at %.2f s, last upload at %.2f s\n", clock->marks["scan done"],
                clock->marks["last upload"]);
    std::printf("second run:   %.2f s\n", second.seconds);
    return arrived == files ? 0 : 1;
}
