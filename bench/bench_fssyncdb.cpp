// Sync database: saves one store of 100,000 new records (one transaction),
// then looks records up by server path and by local path, each next to its
// floor: a bare SQLite loop over the same file (its own connection, one
// statement prepared once, then bind, step, read every column of the row
// into plain values, reset), which is the least any lookup of a whole
// record can cost.
//
// Run: ./bench_fssyncdb [--pairs N] [--cpu N] [--dir PATH]
// One run of a contender is kLookups lookups of paths spread over the whole
// table, built before the timing; every lookup checks that the record of
// the path asked for came back. The figure is the median of the per-pair
// ratios lookup / floor (goal: at most 2). Like the sync database, the
// floor lets SQLite open a read transaction per lookup; a further pair
// shows what those transactions cost by running the floor's lookups inside
// one. The path indexes stay in place for every case; the lookups without
// them run on a copy of the file.

#include "FSEvents.h"
#include "FSSyncDB.h"
#include "InProcessPairs.h"

#include <Poco/UUIDGenerator.h>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The database layer's helpers may post events; a benchmark has no front end.
namespace Orvane {
namespace Sync {
void uiPostEvent(uiEventType, const std::string&, int, bool) {}
} // namespace Sync
} // namespace Orvane

namespace {

using benchpairs::Contender;
using Orvane::Sync::FSSyncDB;
using Orvane::Sync::FSSyncRecord;
using Orvane::Sync::FSSyncRecordPtr;

constexpr int kRecords = 100000;
constexpr int kLookups = 10000;
constexpr int kLookupsWithoutIndex = 200;

class BenchDB : public FSSyncDB {
public:
    wxSQLite3Database& raw() { return *m_db; }
};

class Scratch {
public:
    explicit Scratch(const std::filesystem::path& parent) {
        std::string pattern = (parent / "benchsyncdb-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        dir = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

std::string localPath(int i) {
    return "My Files/folder" + std::to_string(i % 500) + "/file" + std::to_string(i) + ".dat";
}

std::string serverPath(int i) { return "/user/" + localPath(i).substr(9); }

// A store of kRecords new dirty file records of one sync folder; ids[i] is
// the id of record i.
void fillStore(Orvane::DataSync::DataSyncStore& store, std::vector<Poco::UUID>& ids) {
    auto& gen = Poco::UUIDGenerator::defaultGenerator();
    ids.clear();
    for (int i = 0; i < kRecords; ++i) {
        Orvane::DataSync::DataSyncRecord base(gen.createRandom(), 1000 + i, "server", 1000 + i,
                                              "server", 0, 0, "", 0);
        const std::string local = localPath(i);
        const std::string server = serverPath(i);
        auto record = std::make_shared<FSSyncRecord>(
            base, 1, "file" + std::to_string(i) + ".dat", server.substr(0, server.rfind('/')),
            server, 1000 + i, 138000000000000000LL + i, "", "", "", "/user",
            local.substr(0, local.rfind('/')), local, "", "", "");
        ids.push_back(record->getId());
        store.insert(record);
        store.markRecordAsDirty(record);
    }
}

// The paths one run looks up (spread over the whole table) and the id each
// must find.
struct LookupSet {
    std::vector<std::string> server;
    std::vector<std::string> local;
    std::vector<Poco::UUID> id;
    std::vector<std::string> idText;

    LookupSet(const std::vector<Poco::UUID>& ids, int count) {
        for (int n = 0; n < count; ++n) {
            const int i = static_cast<int>((static_cast<int64_t>(n) * 7919) % kRecords);
            server.push_back(serverPath(i));
            local.push_back(localPath(i));
            id.push_back(ids[i]);
            idText.push_back(ids[i].toString());
        }
    }
};

[[noreturn]] void wrongResult(const std::string& what) {
    std::fprintf(stderr, "wrong result: %s\n", what.c_str());
    std::exit(1);
}

// The lookup through the sync database.
double lookupRun(FSSyncDB& db, const LookupSet& set, bool byServer, size_t count) {
    return benchpairs::secondsOf([&] {
        for (size_t n = 0; n < count; ++n) {
            FSSyncRecordPtr r = byServer ? db.getFSSyncRecord(set.server[n])
                                         : db.getFSSyncRecordFromLocalFullPath(set.local[n]);
            if (!r || r->getId() != set.id[n])
                wrongResult("record of " + (byServer ? set.server[n] : set.local[n]));
        }
    });
}

// What the floor reads of a row: every column, as plain values.
struct BareRow {
    std::string text[22];
    sqlite3_int64 number[22];
};

// The floor: SQLite's C interface on its own connection to the same file.
class BareLookup {
public:
    BareLookup(const std::string& path, const char* sql) {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        if (sqlite3_prepare_v2(m_db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    ~BareLookup() {
        sqlite3_finalize(m_stmt);
        sqlite3_close(m_db);
    }
    BareLookup(const BareLookup&) = delete;
    BareLookup& operator=(const BareLookup&) = delete;

    // inOneTransaction: every lookup of the run inside one read
    // transaction, instead of SQLite's own one per statement.
    double run(const std::vector<std::string>& paths, const std::vector<std::string>& ids,
               size_t count, bool inOneTransaction = false) {
        return benchpairs::secondsOf([&] {
            if (inOneTransaction)
                sqlite3_exec(m_db, "BEGIN;", nullptr, nullptr, nullptr);
            for (size_t n = 0; n < count; ++n) {
                sqlite3_bind_text(m_stmt, 1, paths[n].data(), static_cast<int>(paths[n].size()),
                                  SQLITE_TRANSIENT);
                if (sqlite3_step(m_stmt) != SQLITE_ROW)
                    wrongResult("no row for " + paths[n]);
                const int columns = sqlite3_column_count(m_stmt);
                for (int c = 0; c < columns && c < 22; ++c) {
                    if (sqlite3_column_type(m_stmt, c) == SQLITE_INTEGER) {
                        m_row.number[c] = sqlite3_column_int64(m_stmt, c);
                    } else {
                        const unsigned char* t = sqlite3_column_text(m_stmt, c);
                        m_row.text[c].assign(t ? reinterpret_cast<const char*>(t) : "",
                                             static_cast<size_t>(sqlite3_column_bytes(m_stmt, c)));
                    }
                }
                if (m_row.text[0] != ids[n])
                    wrongResult("row of " + paths[n]);
                sqlite3_reset(m_stmt);
            }
            if (inOneTransaction)
                sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
        });
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    BareRow m_row;
};

void lookupPairs(const benchpairs::Options& o, FSSyncDB& db, const std::string& file,
                 const LookupSet& set, bool byServer, size_t count, const std::string& title) {
    BareLookup bare(file, byServer
                              ? "select * FROM OBJECT WHERE FULLPATH = ?1 ORDER BY ISDELETED LIMIT 1;"
                              : "select * FROM OBJECT WHERE LOCALFULLPATH = ?1 ORDER BY ISDELETED "
                                "LIMIT 1;");
    const std::vector<std::string>& paths = byServer ? set.server : set.local;
    Contender lookup{byServer ? "getFSSyncRecord" : "getFSSyncRecordFromLocalFullPath",
                     [&] { return lookupRun(db, set, byServer, count); }};
    Contender floor{"bare SQLite loop (floor)", [&] { return bare.run(paths, set.idText, count); }};
    benchpairs::PairResult r = benchpairs::runPairs(o.pairs, lookup, floor);
    benchpairs::report(title, lookup, floor, r, 1e6 / static_cast<double>(count), "us/lookup");
}

} // namespace

int main(int argc, char** argv) {
    const benchpairs::Options o = benchpairs::parseOptions(argc, argv, 21);
    benchpairs::pinAndReport(o);
    Scratch scratch(o.dir);
    const std::string file = (scratch.dir / "syncclient.db").string();

    // The save: once per database file, so a few runs on fresh files.
    std::vector<Poco::UUID> ids;
    std::vector<double> saves;
    for (int run = 0; run < 3; ++run) {
        std::filesystem::remove(file);
        BenchDB db;
        db.openDB(file, "");
        Orvane::DataSync::DataSyncStore store;
        fillStore(store, ids);
        int count = 0;
        Poco::Event stop;
        bool ok = false;
        saves.push_back(benchpairs::secondsOf(
            [&] { ok = db.saveDataStore("/user", store, count, stop, scratch.dir.string()); }));
        if (!ok || count != kRecords)
            wrongResult("save of the store");
        db.closeDB();
    }
    std::printf("saveDataStore of %d new records: median of 3 runs %.1f ms\n", kRecords,
                benchpairs::median(saves) * 1e3);

    // The last saved file serves the lookups.
    BenchDB db;
    db.openDB(file, "");
    const LookupSet set(ids, kLookups);
    lookupPairs(o, db, file, set, true, kLookups,
                "Lookup by server path, with the path indexes (" + std::to_string(kLookups) +
                    " lookups per run)");
    lookupPairs(o, db, file, set, false, kLookups,
                "Lookup by local path, with the path indexes (" + std::to_string(kLookups) +
                    " lookups per run)");
    db.closeDB();

    // What the floor itself spends on its read transaction, one per lookup
    // (file locks, the journal check and the header read, each a system
    // call): the same loop with all lookups in one transaction.
    {
        BareLookup perLookup(file, "select * FROM OBJECT WHERE FULLPATH = ?1 ORDER BY ISDELETED "
                                   "LIMIT 1;");
        BareLookup shared(file, "select * FROM OBJECT WHERE FULLPATH = ?1 ORDER BY ISDELETED "
                                "LIMIT 1;");
        Contender floor{"bare SQLite loop (floor)",
                        [&] { return perLookup.run(set.server, set.idText, kLookups); }};
        Contender oneTx{"bare loop, one read transaction",
                        [&] { return shared.run(set.server, set.idText, kLookups, true); }};
        benchpairs::PairResult r = benchpairs::runPairs(o.pairs, floor, oneTx);
        benchpairs::report("The floor's own read transactions (by server path)", floor, oneTx, r,
                           1e6 / kLookups, "us/lookup");
    }

    // Without the indexes every lookup reads the whole table: a copy of the
    // file without them, a small sample and few pairs.
    const std::string copy = (scratch.dir / "noindex.db").string();
    std::filesystem::copy_file(file, copy);
    BenchDB plain;
    plain.openDB(copy, "");
    plain.raw().ExecuteUpdate("DROP INDEX IF EXISTS OBJECT_FULLPATH;");
    plain.raw().ExecuteUpdate("DROP INDEX IF EXISTS OBJECT_LOCALFULLPATH;");
    benchpairs::Options few = o;
    few.pairs = 3;
    lookupPairs(few, plain, copy, set, true, kLookupsWithoutIndex,
                "Lookup by server path, without the path indexes (copy of the file, " +
                    std::to_string(kLookupsWithoutIndex) + " lookups per run)");
    std::printf("load average at the end: %s\n", benchpairs::loadAverage().c_str());
    return 0;
}
