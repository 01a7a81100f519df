// Downloads that wait for room: a real FSWorker syncs down N files from the
// test server (running as a program of its own) into a sync folder on a
// small disk (a tmpfs mounted for the run; needs root) that also holds the
// worker's data folder. Two cases in alternating rounds:
//   - fits: the disk has room for twice the delta; the time until every
//     file is placed and the worker waits idle;
//   - twice: the delta is twice the free space; the time until what fits is
//     placed, the worker told once that the disk is full ("Disk full" notice)
//     and waits idle. The files placed are counted and checked byte for byte.
// Reports both times, per file, and the ratio twice / fits, whose goal is
// that the wait for room costs nothing: what fits arrives about as fast as
// the same number of files of a delta that fits (ratio near 0.5 or below).
//
//   bench_disk_room   BENCH_FILES (400), BENCH_FILE_KB (256),
//                     BENCH_ROUNDS (3), BENCH_WAIT_MS (10), BENCH_ROOT (/tmp)
#include "ShortWaitClock.h"
#include "TransferBench.h"

#include "CVDefs.h"
#include "ErrorCodes.h"
#include "FSClock.h"
#include "FSEvents.h"
#include "FSFolderMarker.h"
#include "FSSyncDB.h"
#include "FSWorker.h"
#include "RecordList.h"

#include <Poco/DirectoryIterator.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/mount.h>

namespace {

std::atomic<long> gPlaced{0};
std::atomic<long> gDiskFull{0};

} // namespace

namespace Orvane {
namespace Sync {
void uiPostEvent(uiEventType type, const std::string& text, int value, bool) {
    if (type == STOP_TRANSIT && value == 0)
        ++gPlaced;
    if (type == SHOW_NOTIFICATION && text.compare(0, 5, DownloadDiskFullErrorCode().getCode().substr(0, 5)) == 0)
        ++gDiskFull;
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

// A tmpfs of size KiB on folder for the life of the object.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, long kib) : m_folder(folder) {
        Poco::File(folder).createDirectories();
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    ("size=" + std::to_string(kib) + "k,mode=0755").c_str()) != 0)
            throw std::runtime_error("cannot mount a small disk on " + folder + ": " + std::strerror(errno) +
                                     " (the benchmark needs root)");
    }
    ~SmallDisk() { ::umount2(m_folder.c_str(), MNT_DETACH); }

private:
    std::string m_folder;
};

long countFiles(const std::string& folder, const std::string& source, long& bad) {
    long n = 0;
    try {
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
            // The folder's marker is the engine's own, not a placed file.
            if (it.name() == FOLDER_MARKER_NAME)
                continue;
            ++n;
            if (!sameFiles(it->path(), source + "/" + it.name()))
                ++bad;
        }
    } catch (const Poco::Exception&) {
    }
    return n;
}

struct Result {
    double seconds = 0;
    long placed = 0;
    long bad = 0;
};

// One run: the worker syncs the store down onto a disk of diskKib.
Result runCase(ServerProcess& server, const std::string& root, long diskKib, long files, long waitMs) {
    ScratchDir work(root, "diskroom-client");
    const std::string home = work.file("disk");
    SmallDisk disk(home, diskKib);
    const std::string syncPath = home + "/sync";
    const std::string dataPath = home + "/data";
    Poco::File(syncPath).createDirectories();
    Poco::File(dataPath).createDirectories();
    auto db = std::make_shared<FSSyncDB>();
    if (!db->openDB(dataPath + "/syncclient.db", ""))
        throw std::runtime_error("cannot open the database");
    BenchWorker worker(syncPath, dataPath, db, false, std::make_shared<ShortWaitClock>(waitMs));
    const RecordList settings{Cirvault::makeRecord({{Cirvault::URL_KEY, server.url()},
                                                    {Cirvault::PROFILE_KEY, "alice"},
                                                    {Cirvault::PASSWORD_KEY, "secret"},
                                                    {"hostname", "bench"},
                                                    {"friendlyname", "bench"},
                                                    {"maxthreads", "5"}})};
    gPlaced = 0;
    gDiskFull = 0;
    const auto start = std::chrono::steady_clock::now();
    if (!worker.startup(settings, false, "", "", ""))
        throw std::runtime_error("the worker did not start");
    for (;;) {
        const bool all = gPlaced >= files;
        if ((all || gDiskFull > 0) && worker.isIdle() && !worker.pending())
            break;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > 600)
            throw std::runtime_error("time-out after " + std::to_string(gPlaced.load()) + " downloads");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Result r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    worker.shutdown();
    r.placed = countFiles(syncPath + "/My Files", server.storePath("/alice"), r.bad);
    return r;
}

} // namespace

int main() {
    const long files = envNumber("BENCH_FILES", 400);
    const long kib = envNumber("BENCH_FILE_KB", 256);
    const long rounds = envNumber("BENCH_ROUNDS", 3);
    const long waitMs = envNumber("BENCH_WAIT_MS", 10);
    const std::string root = envText("BENCH_ROOT", "/tmp");
    Poco::Logger::root().setLevel("error");
    try {
        ScratchDir serverDir(root, "diskroom-server");
        ServerProcess server(serverDir.path());
        const std::string store = server.storePath("/alice");
        Poco::File(store).createDirectories();
        for (long i = 0; i < files; ++i)
            writeRandomFile(store + "/file" + std::to_string(i) + ".bin", static_cast<std::uint64_t>(kib) * 1024,
                            static_cast<unsigned>(i + 1));
        const long delta = files * kib;
        std::vector<double> fits;
        std::vector<double> twice;
        std::vector<double> ratios;
        long placedTwice = 0;
        long bad = 0;
        for (long round = 0; round < rounds; ++round) {
            const Result a = runCase(server, root, 2 * delta + 8192, files, waitMs);
            const Result b = runCase(server, root, delta / 2 + 1024, files, waitMs);
            if (a.placed != files)
                throw std::runtime_error("the delta that fits placed " + std::to_string(a.placed) + " files");
            fits.push_back(a.seconds);
            twice.push_back(b.seconds);
            ratios.push_back(b.seconds / a.seconds);
            placedTwice = b.placed;
            bad += a.bad + b.bad;
        }
        std::printf("delta of %ld files of %ld KiB (%ld KiB)\n", files, kib, delta);
        std::printf("  fits         median %.3f s (%.2f ms per file)\n", median(fits),
                    1000 * median(fits) / static_cast<double>(files));
        std::printf("  twice        median %.3f s until %ld files placed and the wait told (%.2f ms per file)\n",
                    median(twice), placedTwice, 1000 * median(twice) / static_cast<double>(std::max(placedTwice, 1L)));
        std::printf("  ratio twice / fits median %.3f (min %.3f, max %.3f)\n", median(ratios), lowest(ratios),
                    highest(ratios));
        std::printf("  files that differ from the store: %ld\n", bad);
        return bad == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_disk_room: %s\n", e.what());
        return 1;
    }
}
