// Reading a large sync delta as the sync worker does (a CVXmlHandler with a
// DeltaReader as its record sink), once with records whose names the sync
// folder takes and once with the same records under names it refuses (a
// tab in each). Reports the most heap held during the read above what was
// held before it, and what stays held once the reply is read, beside the
// size of the reply. Records refused for their names are kept within the
// bound of records set aside, so their reply costs far less than the
// ordinary one.
//
//   bench_delta_refused [--records N] [--record-bytes B]
// (default 30,000 records of about 10 KB each.)
#include "HeapCounter.h"

#include "CVConnectorXmlParser.h"
#include "CVDefs.h"
#include "FSDeltaReader.h"
#include "FSEvents.h"
#include "XmlReply.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

// The sync library's helpers may post events; a benchmark has no front end.
namespace Orvane {
namespace Sync {
void uiPostEvent(uiEventType, const std::string&, int, bool) {}
} // namespace Sync
} // namespace Orvane

namespace {

std::size_t g_records = 30000;
std::size_t g_recordBytes = 10000;

// A record of about g_recordBytes: a name of a fifth of it (in the name,
// the path and the friendly name) and a field no report needs.
testsrv::Fields deltaRecord(std::size_t i, bool refused) {
    const std::string name =
        "doc" + std::string(refused ? "\t" : "-") + std::to_string(i) + std::string(g_recordBytes / 5, 'n') + ".txt";
    char id[40];
    std::snprintf(id, sizeof id, "6f1c2a3b-0000-4000-8000-%012zu", i + 1);
    return {{"id", id},
            {"updateversion", "7"},
            {"updatepeer", "peer"},
            {"createversion", "7"},
            {"createpeer", "peer"},
            {"isdeleted", "0"},
            {"type", "1"},
            {"flags", ""},
            {"name", name},
            {"parent", "/alice"},
            {"fullpath", "/alice/" + name},
            {"size", "3"},
            {"modified", "2024-01-02 03:04:05"},
            {"attribs", ""},
            {"friendly", name},
            {"notes", std::string(g_recordBytes * 2 / 5, 'b')}};
}

std::string deltaXml(bool refused) {
    std::vector<testsrv::Fields> records;
    records.reserve(g_records);
    for (std::size_t i = 0; i < g_records; ++i)
        records.push_back(deltaRecord(i, refused));
    const std::string count = std::to_string(g_records);
    return testsrv::recordsXml("syncdelta", "record", records,
                               {{"status", "SERVEROK"},
                                {"localstatus", ""},
                                {"remotestatus", "s"},
                                {"remotefullstatusset", "s"},
                                {"remotepeer", "peer"},
                                {"numrecords", count},
                                {"syncprotocolversion", "2"}});
}

void readDelta(benchmark::State& state, bool refused) {
    const std::string xml = deltaXml(refused);
    long long peakHeld = 0;
    long long retained = 0;
    std::size_t entries = 0;
    std::size_t refusedCount = 0;
    for (auto _ : state) {
        std::istringstream in(xml);
        const long long before = heapcount::current();
        heapcount::resetPeak();
        {
            Cirvault::CVXmlHandler handler(Cirvault::SYNC_RECORD);
            Orvane::Sync::DeltaReader reader(handler, "alice", "/alice", "Network", "Team", "teamacct");
            Cirvault::parseReplyXml(handler, in);
            retained = heapcount::current() - before;
            entries = reader.entries().size();
            refusedCount = reader.refusedNames().count();
        }
        peakHeld = std::max(peakHeld, heapcount::peak() - before);
    }
    state.counters["records"] = static_cast<double>(g_records);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["refused"] = static_cast<double>(refusedCount);
    state.counters["reply_MB"] = static_cast<double>(xml.size()) / 1e6;
    state.counters["peak_heap_MB"] = static_cast<double>(peakHeld) / 1e6;
    state.counters["held_after_MB"] = static_cast<double>(retained) / 1e6;
}

void BM_DeltaOrdinaryNames(benchmark::State& state) { readDelta(state, false); }
void BM_DeltaRefusedNames(benchmark::State& state) { readDelta(state, true); }
BENCHMARK(BM_DeltaOrdinaryNames)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeltaRefusedNames)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc)
            g_records = std::strtoul(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--record-bytes") == 0 && i + 1 < argc)
            g_recordBytes = std::strtoul(argv[++i], nullptr, 10);
        else
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
