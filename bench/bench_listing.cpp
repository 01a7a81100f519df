// Parsing a large folder listing: getFileList over a gzip reply of 50,000
// entries from the local test server. Reports the time of one listing, the
// sizes of the reply, and the most heap held during the call above what was
// held before it (the records it hands back included).
#include "HeapCounter.h"

#include "CVConnector.h"
#include "CVDefs.h"
#include "Gzip.h"
#include "TestServer.h"
#include "XmlReply.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Builds one XML reply and its gzip form up front, serves the compressed bytes from a test server
// route, and has a connector fetch and parse them once per iteration. Heap readings taken before
// and after each call give the peak and the retained amount. Making the reply stays outside the
// timed loop. The counters are filled in only after the loop has finished.
const int kEntries = 50000;

// Entry 0 is document-0.txt with fullsize 12000 and entry 1 has 12001, so names and numbers differ
// while the size and modified texts repeat.
std::string listingXml(int count) {
    std::vector<testsrv::Fields> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string name = "document-" + std::to_string(i) + ".txt";
        entries.push_back({{"path", "/alice/big/" + name},
                           {"dirpath", "/alice/big"},
                           {"name", name},
                           {"fullfilename", "/alice/big/" + name},
                           {"type", "file"},
                           {"size", "12.3 KB"},
                           {"fullsize", std::to_string(12000 + i)},
                           {"modified", "2024-03-05 14:07:09"},
                           {"modifiedepoch", std::to_string(1709647629 + i)},
                           {"ext", "txt"},
                           {"canupload", "0"},
                           {"candownload", "1"},
                           {"canrename", "1"}});
    }
    return testsrv::recordsXml("entries", "entry", entries, {{"path", "/alice/big"}, {"total", std::to_string(count)}});
}

void BM_Listing50000Gzip(benchmark::State& state) {
    testsrv::TestServer server;
    server.addAccount("alice", "secret");
    const std::string xml = listingXml(kEntries);
    const std::string gz = testsrv::gzipText(xml);
    server.route(Cirvault::ORVANE_GETFILELIST_COMMAND,
                 [gz](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& r) {
                     // The body is already compressed, so the Content-Encoding header has to go
                     // with it for the client to unpack it.
                     r.body = gz;
                     r.headers.emplace_back("Content-Encoding", "gzip");
                 });
    // The session is created directly on the server, so the bench itself sends no login request.
    const std::vector<Poco::Net::HTTPCookie> cookies{
        Poco::Net::HTTPCookie(testsrv::TestServer::SESSION_COOKIE, server.createSession("alice"))};
    Cirvault::CVConnector connector(RecordList{Cirvault::makeRecord({{Cirvault::URL_KEY, server.baseUrl()}})}, false,
                                    "bench", cookies);

    long long peakHeld = 0;
    long long retained = 0;
    std::size_t count = 0;
    for (auto _ : state) {
        // Declared inside the loop so the records of one iteration are freed before the next
        // baseline is read.
        RecordList entries, meta;
        std::string error;
        const long long before = heapcount::current();
        heapcount::resetPeak();
        if (!connector.getFileList("/alice/big", entries, meta, error, 0, false, false)) {
            state.SkipWithError(("listing failed: " + error).c_str());
            return;
        }
        peakHeld = std::max(peakHeld, heapcount::peak() - before);
        // Read while entries and meta are still in scope, so their memory counts; the last
        // iteration's value is reported, whereas the peak is the largest of all.
        retained = heapcount::current() - before;
        count = entries.size();
    }
    // Guards against a fast time that came from a truncated listing.
    if (count != static_cast<std::size_t>(kEntries))
        state.SkipWithError("wrong number of entries");
    state.counters["entries"] = static_cast<double>(count);
    state.counters["xml_MB"] = static_cast<double>(xml.size()) / 1e6;
    state.counters["gzip_MB"] = static_cast<double>(gz.size()) / 1e6;
    state.counters["peak_heap_MB"] = static_cast<double>(peakHeld) / 1e6;
    state.counters["records_MB"] = static_cast<double>(retained) / 1e6;
}
BENCHMARK(BM_Listing50000Gzip)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
