// Upload throughput against the test server running as a program of its own,
// its threads on every CPU but the client's. Four contenders take turns in
// every round, the order rotating from round to round, all on the client's
// CPU (curl through taskset):
//   - uploadFile: the file in one request;
//   - chunkedUploadFile: 20 MiB slices, one request each on one connection;
//   - curl -F: the same file posted whole to the same upload endpoint;
//   - curl -F in the same slices, one request each on one connection (--next).
// One round goes untimed first (warm-up). The stored file is compared byte
// for byte with the source after every run. Reports each contender's median
// rate, the medians of the per-round ratios, and the most heap the client
// held during an upload above what it held before (flat in the file size
// when the file is streamed).
//
//   bench_upload      BENCH_PAIRS (rounds, 9), BENCH_UPLOAD_MB (1024),
//                     BENCH_CPU (client CPU, default the last), BENCH_RAM_DIR
//                     (/dev/shm: the source files and the server's store)
#include "HeapCounter.h"

#include "CVConnector.h"
#include "CVDefs.h"
#include "TransferBench.h"

#include <Poco/Event.h>
#include <Poco/Path.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace transferbench;

namespace {

const long long kSlice = 20LL * 1024 * 1024;
const char* const kQueryTail = "&date=2024-03-05%2014%3A07%3A09&overwrite=1&filesize=";

ServerProcess* gServer = nullptr;

std::unique_ptr<Cirvault::CVConnector> connector() {
    return std::make_unique<Cirvault::CVConnector>(
        RecordList{Cirvault::makeRecord({{Cirvault::URL_KEY, gServer->url()}})}, false, "bench",
        std::vector<Poco::Net::HTTPCookie>{Poco::Net::HTTPCookie("orvane-session", gServer->session())});
}

// The same slices as files of their own, for curl (which cannot post a byte
// range of a file).
std::vector<std::string> slicesOf(const std::string& path, long long size) {
    std::vector<std::string> slices;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(static_cast<std::size_t>(kSlice));
    for (long long offset = 0; offset < size; offset += kSlice) {
        const std::string slice = path + ".slice" + std::to_string(slices.size());
        in.read(block.data(), static_cast<std::streamsize>(std::min<long long>(kSlice, size - offset)));
        std::ofstream out(slice, std::ios::binary | std::ios::trunc);
        out.write(block.data(), in.gcount());
        slices.push_back(slice);
    }
    return slices;
}

// curl posting the whole file; CPU seconds answered.
double curlUpload(const std::string& path, long long size) {
    const std::string name = Poco::Path(path).getFileName();
    double cpu = 0;
    std::string statuses;
    const int rc = runPinned({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} ", "-b",
                              "orvane-session=" + gServer->session(), "-F",
                              "filedata=@" + path + ";filename=" + name + ";type=application/octet-stream",
                              gServer->url() + "/upload?appname=sync&path=%2Falice&expandzip=0" + kQueryTail +
                                  std::to_string(size) + "&complete=1"},
                             cpu, &statuses);
    if (rc != 0 || statuses != "200 ")
        throw std::runtime_error("curl -F failed: " + statuses);
    return cpu;
}

// curl posting the slices one after the other on one connection (--next),
// with the query fields of a sliced upload.
double curlSlicedUpload(const std::string& path, const std::vector<std::string>& slices, long long size) {
    const std::string name = Poco::Path(path).getFileName();
    std::vector<std::string> command{"curl", "-s"};
    std::string expected;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const long long offset = static_cast<long long>(i) * kSlice;
        const bool last = i + 1 == slices.size();
        if (i > 0)
            command.push_back("--next");
        for (const std::string& arg :
             {std::string("-o"), std::string("/dev/null"), std::string("-w"), std::string("%{http_code} "),
              std::string("-b"), "orvane-session=" + gServer->session(), std::string("-F"),
              "filedata=@" + slices[i] + ";filename=" + name + ";type=application/octet-stream",
              gServer->url() + "/upload?appname=sync&path=%2Falice&expandzip=0&offset=" + std::to_string(offset) +
                  "&complete=" + (last ? "1" : "0") + kQueryTail + std::to_string(size)})
            command.push_back(arg);
        expected += "200 ";
    }
    double cpu = 0;
    std::string statuses;
    if (runPinned(command, cpu, &statuses) != 0 || statuses != expected)
        throw std::runtime_error("curl -F in slices failed: " + statuses);
    return cpu;
}

enum Kind { Single, Sliced, Curl, CurlSliced, Kinds };

struct UploadFile {
    std::string path;
    long long size;
    std::vector<std::string> slices;
    std::string stored;
};

// One upload by a contender: its time and CPU; throws when it fails or the
// stored bytes differ from the source.
Run uploadOnce(Kind kind, const UploadFile& f, long long& heapHeld) {
    removeFile(f.stored);
    auto client = connector();
    const long long before = heapcount::current();
    heapcount::resetPeak();
    Run run;
    switch (kind) {
    case Single:
    case Sliced:
        run = timed([&] {
            std::string error;
            Poco::Event cancel;
            const bool ok = kind == Single
                                ? client->uploadFile("/alice", f.path, error, "sync", -1, "")
                                : client->chunkedUploadFile("/alice", f.path, error, cancel, "sync",
                                                            static_cast<long>(kSlice), "", "");
            if (!ok)
                throw std::runtime_error("upload failed: " + error);
            return 0.0;
        });
        heapHeld = std::max(heapHeld, heapcount::peak() - before);
        break;
    case Curl: run = timed([&] { return curlUpload(f.path, f.size); }, true); break;
    case CurlSliced: run = timed([&] { return curlSlicedUpload(f.path, f.slices, f.size); }, true); break;
    default: break;
    }
    if (!sameFiles(f.path, f.stored))
        throw std::runtime_error("the stored file differs from the source");
    return run;
}

void uploadRounds(const std::string& folder, long mib, int rounds) {
    UploadFile f;
    f.size = static_cast<long long>(mib) * static_cast<long long>(kMiB);
    f.path = folder + "/source-" + std::to_string(mib) + ".bin";
    writeRandomFile(f.path, static_cast<std::uint64_t>(f.size), 42);
    f.slices = slicesOf(f.path, f.size);
    f.stored = gServer->storePath("/alice/" + Poco::Path(f.path).getFileName());

    Rounds figures({"uploadFile (one request)", "chunkedUploadFile (slices)", "curl -F whole", "curl -F slices"});
    std::map<int, long long> heap;
    for (int round = -1; round < rounds; ++round) {
        for (int k = 0; k < Kinds; ++k) {
            const Kind kind = static_cast<Kind>((k + (round < 0 ? 0 : round)) % Kinds);
            long long held = 0;
            const Run run = uploadOnce(kind, f, held);
            heap[kind] = std::max(heap[kind], held);
            if (round >= 0) // the first round warms up
                figures.runs[kind].push_back(run);
        }
    }
    std::printf("\n%ld MiB upload (store and source in %s), %d rounds after a warm-up round, bytes checked on "
                "every run:\n",
                mib, folder.c_str(), rounds);
    for (int k = 0; k < Kinds; ++k)
        figures.printContender(static_cast<std::size_t>(k), static_cast<std::uint64_t>(f.size));
    figures.printRatio(Sliced, Curl, " (goal >= 0.9)");
    figures.printRatio(Single, Curl, "");
    figures.printRatio(Sliced, CurlSliced, "");
    figures.printRatio(Sliced, Single, "");
    std::printf("  client peak heap above its start: uploadFile %lld KiB, chunkedUploadFile %lld KiB\n",
                heap[Single] / 1024, heap[Sliced] / 1024);
    for (const auto& slice : f.slices)
        removeFile(slice);
    removeFile(f.path);
    removeFile(f.stored);
}

} // namespace

int main() {
    try {
        const int rounds = static_cast<int>(envNumber("BENCH_PAIRS", 9));
        const long mib = envNumber("BENCH_UPLOAD_MB", 1024);
        ScratchDir data(envText("BENCH_RAM_DIR", "/dev/shm"), "bench_upload");
        ServerProcess server(data.path() + "/server");
        gServer = &server;
        pinThisThread(true);
        printLoad();
        uploadRounds(data.path(), 64, rounds);
        uploadRounds(data.path(), mib, rounds);
        printLoad();
        gServer = nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_upload: %s\n", e.what());
        return 1;
    }
    return 0;
}
