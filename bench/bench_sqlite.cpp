// The SQLite wrapper next to the sqlite3 command-line shell, doing the same
// work on the same schema and rows:
// - insert: a fresh file, the table, 100,000 rows in one transaction (the
//   wrapper binds them to one prepared statement; the shell imports them
//   from a CSV file);
// - read: every row of that file written out as CSV text to a file (the
//   wrapper through a prepared statement, the shell with -csv).
// The rows and the CSV file are made once, before any timing. Every run is
// checked outside its timing: an inserted file must hold exactly the rows
// (count and a sum over every column), and a read must give the CSV file
// byte for byte. The shell is started directly (no /bin/sh between), with
// the same CPU pinning as the program; its start-up time is shown apart.
//
// Run: ./bench_sqlite [--pairs N] [--cpu N] [--dir PATH]   (needs the sqlite3 shell on PATH)
// Figures: the median of each side's times and the median of the per-pair
// ratios wrapper / shell (the wrapper's goal: at most 1.5).

#include "InProcessPairs.h"
#include "wxsqlite3.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

using benchpairs::Contender;

constexpr int kRows = 100000;

const char* const kSchema = "create table FILES (ID integer primary key, PATH text not null, "
                            "SIZE integer, MTIME integer, HASH text)";
const char* const kSelect = "select ID, PATH, SIZE, MTIME, HASH from FILES";

struct Row {
    int64_t id;
    std::string path;
    int64_t size;
    int64_t mtime;
    std::string hash;
};

Row makeRow(int i) {
    char hash[9];
    std::snprintf(hash, sizeof(hash), "%08x", static_cast<unsigned>(i) * 2654435761u);
    return Row{i + 1,
               "/home/user/Sync/folder" + std::to_string(i % 100) + "/file" + std::to_string(i) +
                   ".dat",
               static_cast<int64_t>(i) * 37, 1700000000LL + i, hash};
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[noreturn]] void wrongResult(const std::string& what) {
    std::fprintf(stderr, "wrong result: %s\n", what.c_str());
    std::exit(1);
}

// The rows, their CSV text (the shell's input and both sides' expected
// read output) and the sum a correct file gives, all made once.
class Fixture {
public:
    explicit Fixture(const std::filesystem::path& parent) {
        std::string pattern = (parent / "benchsqlite-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        csv = (dir / "rows.csv").string();
        std::string text;
        for (int i = 0; i < kRows; ++i) {
            rows.push_back(makeRow(i));
            const Row& r = rows.back();
            text += std::to_string(r.id) + ',' + r.path + ',' + std::to_string(r.size) + ',' +
                    std::to_string(r.mtime) + ',' + r.hash + '\n';
            checksum += r.id + r.size + r.mtime + static_cast<int64_t>(r.path.size() + r.hash.size());
        }
        std::ofstream(csv, std::ios::binary) << text;
        csvText = text;
        importScript = (dir / "import.sql").string();
        std::ofstream(importScript) << kSchema << ";\n.import --csv " << csv << " FILES\n";
        db = (dir / "bench.db").string();
        out = (dir / "out.csv").string();
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void removeDb() const {
        std::error_code ec;
        std::filesystem::remove(db, ec);
        std::filesystem::remove(db + "-journal", ec);
    }

    std::filesystem::path dir;
    std::vector<Row> rows;
    std::string csv;
    std::string csvText;
    std::string importScript;
    std::string db;
    std::string out;
    int64_t checksum = 0;
};

// Runs the sqlite3 shell with the arguments, stdin and stdout from and to
// files; the answer is its wall time.
double runShell(const std::vector<std::string>& args, const std::string& in,
                const std::string& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    std::string program = "sqlite3";
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = 0;
    const double seconds = benchpairs::secondsOf([&] {
        pid_t pid;
        if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start sqlite3");
        waitpid(pid, &status, 0);
    });
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        wrongResult("sqlite3 shell failed");
    return seconds;
}

// The file holds exactly the fixture's rows.
void checkInserted(const Fixture& f) {
    wxSQLite3Database db;
    db.Open(f.db);
    wxSQLite3ResultSet rs = db.ExecuteQuery(
        "select count(*), sum(ID + SIZE + MTIME + length(PATH) + length(HASH)), "
        "sum(typeof(ID) = 'integer' and typeof(SIZE) = 'integer' and typeof(MTIME) = 'integer' "
        "and typeof(PATH) = 'text' and typeof(HASH) = 'text') from FILES");
    if (!rs.NextRow() || rs.GetInt64(0) != kRows || rs.GetInt64(1) != f.checksum ||
        rs.GetInt64(2) != kRows)
        wrongResult("inserted rows");
}

void checkRead(const Fixture& f) {
    if (readFile(f.out) != f.csvText)
        wrongResult("read output differs from the rows");
}

void wrapperInsert(const Fixture& f) {
    wxSQLite3Database db;
    db.Open(f.db);
    db.ExecuteUpdate(kSchema);
    db.Begin();
    wxSQLite3Statement stmt =
        db.PrepareStatement("insert into FILES (ID, PATH, SIZE, MTIME, HASH) values (?, ?, ?, ?, ?)");
    for (const Row& r : f.rows) {
        stmt.Bind(1, r.id);
        stmt.Bind(2, r.path);
        stmt.Bind(3, r.size);
        stmt.Bind(4, r.mtime);
        stmt.Bind(5, r.hash);
        stmt.ExecuteUpdate();
    }
    stmt.Finalize();
    db.Commit();
    db.Close();
}

// Every row as the shell's CSV line, written to the output file.
void wrapperRead(const Fixture& f) {
    wxSQLite3Database db;
    db.Open(f.db);
    wxSQLite3Statement stmt = db.PrepareStatement(kSelect);
    wxSQLite3ResultSet rs = stmt.ExecuteQuery();
    std::string text;
    while (rs.NextRow()) {
        text += rs.GetStdString(0);
        text += ',';
        text += rs.GetStdString(1);
        text += ',';
        text += rs.GetStdString(2);
        text += ',';
        text += rs.GetStdString(3);
        text += ',';
        text += rs.GetStdString(4);
        text += '\n';
    }
    rs.Finalize();
    stmt.Finalize();
    db.Close();
    std::FILE* out = std::fopen(f.out.c_str(), "wb");
    if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0)
        throw std::runtime_error("cannot write " + f.out);
}

} // namespace

int main(int argc, char** argv) {
    const benchpairs::Options o = benchpairs::parseOptions(argc, argv, 15);
    benchpairs::pinAndReport(o);
    Fixture f(o.dir);

    // The shell's fixed cost: starting it on an empty in-memory database.
    std::vector<double> startup;
    for (int i = 0; i < 9; ++i)
        startup.push_back(runShell({"-batch", ":memory:", "select 1;"}, "/dev/null", "/dev/null"));

    Contender wrapperIns{"wrapper insert", [&] {
                             f.removeDb();
                             const double t = benchpairs::secondsOf([&] { wrapperInsert(f); });
                             checkInserted(f);
                             return t;
                         }};
    Contender shellIns{"shell insert", [&] {
                           f.removeDb();
                           const double t = runShell({"-batch", f.db}, f.importScript, "/dev/null");
                           checkInserted(f);
                           return t;
                       }};
    benchpairs::PairResult ins = benchpairs::runPairs(o.pairs, wrapperIns, shellIns);
    benchpairs::report("Insert of " + std::to_string(kRows) + " rows into a fresh file", wrapperIns,
                       shellIns, ins, 1e3, "ms");

    // The file of the last insert serves every read.
    Contender wrapperRd{"wrapper read", [&] {
                            std::filesystem::remove(f.out);
                            const double t = benchpairs::secondsOf([&] { wrapperRead(f); });
                            checkRead(f);
                            return t;
                        }};
    Contender shellRd{"shell read", [&] {
                          std::filesystem::remove(f.out);
                          const double t =
                              runShell({"-batch", "-csv", f.db, kSelect}, "/dev/null", f.out);
                          checkRead(f);
                          return t;
                      }};
    benchpairs::PairResult rd = benchpairs::runPairs(o.pairs, wrapperRd, shellRd);
    benchpairs::report("Read of " + std::to_string(kRows) + " rows as CSV text to a file", wrapperRd,
                       shellRd, rd, 1e3, "ms");

    std::printf("shell start-up (empty in-memory database): median of 9 runs %.3f ms\n",
                benchpairs::median(startup) * 1e3);
    std::printf("load average at the end: %s\n", benchpairs::loadAverage().c_str());
    return 0;
}
