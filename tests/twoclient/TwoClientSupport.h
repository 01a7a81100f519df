// Helpers of the two-client tests: the test server in this process with the
// account alice, and sync clients run as processes of their own (the
// program sync_test_client), each with its own sync folder, data folder,
// host and friendly name. A client's printed lines are collected so that a
// test can wait for it to go idle; the folders outlive its process, so a
// client killed or stopped can be started again on the same state.
#pragma once

#include "ServerFixture.h"
#include "common/OrdinaryUser.h"
#include "SyncModel.h"
#include "TempDir.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace twoclient {

// How long a client may take to reach a state a test waits for before the
// test gives up (a guard against a hang, not a measure).
constexpr int WAIT_SECS = 300;

// A file tree: relative path -> content; folders as "path/" -> "".
using Tree = std::map<std::string, std::string>;

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
    Poco::File(Poco::Path(path).parent()).createDirectories();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The marker a sync folder carries (the engine's FOLDER_MARKER_NAME, and the
// name it is written under): the engine's own, never synced, left out of trees.
inline bool isSyncFolderMarker(const std::string& name) {
    return name == ".sync-folder-id" || name == ".sync-folder-id.new";
}

inline void treeInto(const std::string& root, const std::string& prefix, Tree& out) {
    for (Poco::DirectoryIterator it(root), end; it != end; ++it) {
        if (isSyncFolderMarker(it.name()))
            continue;
        const std::string rel = prefix + it.name();
        if (it->isLink()) {
            out[rel] = "<link>";
        } else if (it->isDirectory()) {
            out[rel + "/"] = "";
            treeInto(it->path(), rel + "/", out);
        } else {
            out[rel] = readAll(it->path());
        }
    }
}

// The tree below root; empty when root does not exist.
inline Tree treeOf(const std::string& root) {
    Tree out;
    if (Poco::File(root).exists())
        treeInto(root, "", out);
    return out;
}

// The entries of a tree whose name holds the conflict marker, and the tree
// without them.
inline Tree conflictCopies(const Tree& tree) {
    Tree out;
    for (const auto& kv : tree) {
        if (kv.first.find("(Conflict_") != std::string::npos)
            out.insert(kv);
    }
    return out;
}
inline Tree withoutConflictCopies(const Tree& tree) {
    Tree out;
    for (const auto& kv : tree) {
        if (kv.first.find("(Conflict_") == std::string::npos)
            out.insert(kv);
    }
    return out;
}

// Files name0 .. name(count-1) (with the folder of each listed), content
// naming the file and the side it came from.
inline Tree manyFiles(const std::string& folder, const std::string& name, int count, const std::string& side) {
    Tree out;
    out[folder + "/"] = "";
    for (int i = 0; i < count; ++i) {
        const std::string file = folder + "/" + name + std::to_string(i) + ".txt";
        out[file] = side + " wrote " + file + std::string(static_cast<std::size_t>(i % 7) * 10, '.');
    }
    return out;
}

// One client program run on fixed folders.
class Client {
public:
    Client(std::string name, std::string syncDir, std::string dataDir)
        : m_name(std::move(name)), m_syncDir(std::move(syncDir)), m_dataDir(std::move(dataDir)) {}
    ~Client() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        joinReader();
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const std::string& name() const { return m_name; }
    // Runs the program as an ordinary user from its next start: as nobody,
    // on folders handed to nobody, when the tests run as root. nobody runs
    // a copy of the program made beside the client's folders, with the files
    // the sanitizers' options name made reachable there, so the place of the
    // build does not matter; the folders above the client's must let nobody
    // pass. Answers why the program cannot run so, naming the folder
    // that stops nobody ("" when it can).
    std::string runAsOrdinaryUser() {
        m_ordinaryUser = true;
        if (!ordinaryuser::runningAsRoot())
            return "";
        const std::string unavailable = ordinaryuser::unavailableReason();
        if (!unavailable.empty())
            return unavailable;
        const std::string clientFolder = m_dataDir.substr(0, m_dataDir.rfind('/'));
        Poco::File(clientFolder).createDirectories();
        std::string why;
        m_program = ordinaryuser::copyProgram(SYNC_TEST_CLIENT, clientFolder + "/program", why);
        if (m_program.empty())
            return why;
        if (!m_sanitizerFiles.prepare(clientFolder + "/program", why))
            return why;
        const std::string closed = ordinaryuser::closedToOrdinaryUser(m_program, X_OK);
        if (!closed.empty())
            return "the user nobody cannot reach " + closed + " on the way to the program copy " + m_program;
        for (const std::string& folder : {m_syncDir, m_dataDir}) {
            const std::string above = ordinaryuser::closedToOrdinaryUser(folder.substr(0, folder.rfind('/')), X_OK);
            if (!above.empty())
                return "the user nobody cannot pass " + above + " on the way to " + folder;
        }
        return "";
    }
    std::string myFiles() const { return m_syncDir + "/My Files"; }
    std::string path(const std::string& relative) const { return myFiles() + "/" + relative; }
    std::string dataDir() const { return m_dataDir; }
    bool running() const { return m_pid > 0; }
    // The running program's process id (0 when none runs).
    pid_t pid() const { return m_pid; }

    // Starts the program against the server; extra arguments are added.
    void start(const std::string& url, const std::vector<std::string>& extra = {}) {
        ASSERT_LE(m_pid, 0) << m_name << " is running already";
        joinReader();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.clear();
            m_eof = false;
        }
        std::vector<std::string> args = {SYNC_TEST_CLIENT,  "--url",  url,         "--user", "alice",
                                         "--password",      "secret", "--sync",    m_syncDir,
                                         "--data",          m_dataDir, "--host",   "host-" + m_name,
                                         "--friendly",      "Desk " + m_name, "--set", "skipdeleteapproval=1"};
        // TWOCLIENT_LOG=trace makes the clients' logs more detailed.
        if (const char* level = std::getenv("TWOCLIENT_LOG"))
            args.insert(args.end(), {"--log", level});
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);

        int fds[2];
        ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
        const std::string errPath = m_dataDir + "/stderr.txt";
        Poco::File(m_dataDir).createDirectories();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        pid_t pid = 0;
        int rc = 0;
        if (m_ordinaryUser && ordinaryuser::runningAsRoot()) {
            // posix_spawn cannot change the user: fork, drop, exec (the
            // copy of the program that runAsOrdinaryUser made).
            ASSERT_FALSE(m_program.empty()) << "runAsOrdinaryUser did not copy the program";
            args[0] = m_program;
            argv[0] = &args[0][0];
            uid_t uid = 0;
            gid_t gid = 0;
            Poco::File(m_syncDir).createDirectories();
            ASSERT_TRUE(ordinaryuser::nobodyIds(uid, gid));
            ASSERT_TRUE(ordinaryuser::handOver(m_syncDir) && ordinaryuser::handOver(m_dataDir));
            const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            std::vector<char*> envp = m_sanitizerFiles.environment();
            pid = ::fork();
            if (pid == 0) {
                if (::dup2(fds[1], 1) < 0 || ::dup2(errFd, 2) < 0 || !ordinaryuser::dropTo(uid, gid))
                    ::_exit(125);
                ::execve(args[0].c_str(), argv.data(), envp.data());
                // Says why in the output the test shows (for example a
                // program below a folder the ordinary user cannot enter).
                const std::string why = "cannot run " + args[0] + " as the ordinary user: " + std::strerror(errno) + "\n";
                if (::write(1, why.data(), why.size()) < 0)
                    ::_exit(127);
                ::_exit(127);
            }
            rc = pid < 0 ? errno : 0;
            if (errFd >= 0)
                ::close(errFd);
        } else {
            rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0)
            ::close(fds[0]);
        ASSERT_EQ(0, rc) << "cannot start " << args[0];
        m_pid = pid;
        const int readFd = fds[0];
        m_reader = std::thread([this, readFd] { readLines(readFd); });
    }

    // Waits for a printed line for which match holds, at or after line
    // index from; its index, or -1 when the program ended or the guard ran out.
    int waitForLine(const std::function<bool(const std::string&)>& match, std::size_t from = 0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        int found = -1;
        m_cv.wait_for(lock, std::chrono::seconds(WAIT_SECS), [&] {
            for (std::size_t i = from; i < m_lines.size(); ++i) {
                if (match(m_lines[i])) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return m_eof;
        });
        return found;
    }

    // Waits until the client went idle after its start.
    void waitIdle() {
        const int at = waitForLine([](const std::string& l) { return l.compare(0, 5, "idle ") == 0; });
        ASSERT_GE(at, 0) << m_name << " never went idle; its output:\n" << output() << "\nlog tail:\n" << logTail();
    }

    // Stops the program as a user would (SIGTERM) and waits for it to end.
    void stop() {
        ASSERT_GT(m_pid, 0);
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(m_pid, ::waitpid(m_pid, &status, 0));
        m_pid = 0;
        joinReader();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << m_name << " status " << status << "\n"
                                                                   << output();
    }

    // Kills the program with SIGKILL.
    void kill() {
        ASSERT_GT(m_pid, 0);
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(m_pid, ::waitpid(m_pid, &status, 0));
        m_pid = 0;
        joinReader();
    }

    // Waits for the program to end by itself; its wait status.
    int waitExit() {
        int status = 0;
        EXPECT_EQ(m_pid, ::waitpid(m_pid, &status, 0));
        m_pid = 0;
        joinReader();
        return status;
    }

    // Starts the client, waits until it is idle and stops it.
    void runToIdle(const std::string& url, const std::vector<std::string>& extra = {}) {
        start(url, extra);
        waitIdle();
        stop();
    }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::string output() {
        std::string out;
        for (const std::string& l : lines())
            out += l + "\n";
        return out;
    }
    std::string logTail() const {
        const std::string log = readAll(m_dataDir + "/syncclient.log");
        return log.size() > 6000 ? log.substr(log.size() - 6000) : log;
    }

private:
    void readLines(int fd) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::string::size_type nl;
            std::lock_guard<std::mutex> lock(m_mutex);
            while ((nl = pending.find('\n')) != std::string::npos) {
                m_lines.push_back(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
            m_cv.notify_all();
        }
        ::close(fd);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_eof = true;
        m_cv.notify_all();
    }
    // Called once the program ended: its reader ends with its output, and
    // the sanitizer logs it wrote as nobody go where the options named them.
    void joinReader() {
        if (m_reader.joinable())
            m_reader.join();
        m_sanitizerFiles.collect();
    }

    std::string m_name;
    std::string m_syncDir;
    std::string m_dataDir;
    pid_t m_pid = 0;
    bool m_ordinaryUser = false;
    std::string m_program; // the copy nobody runs
    ordinaryuser::SanitizerFiles m_sanitizerFiles; // the environment nobody runs it with
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
    bool m_eof = false;
};

// The server with alice and two clients, "a" and "b", on folders of their own.
class TwoClientFixture : public testsrv::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        m_dir = std::make_unique<testsrv::TempDir>("twoclient");
        a = std::make_unique<Client>("a", m_dir->file("a/sync"), m_dir->file("a/data"));
        b = std::make_unique<Client>("b", m_dir->file("b/sync"), m_dir->file("b/data"));
        // The account's sync folder exists from the start.
        server().makeFolder("/alice");
    }
    void TearDown() override {
        a.reset();
        b.reset();
        // TWOCLIENT_KEEP=folder keeps the clients' folders and logs of a
        // failed test there, for a look by hand.
        const char* keep = std::getenv("TWOCLIENT_KEEP");
        if (keep && *keep && HasFailure())
            std::system(("rm -rf '" + std::string(keep) + "' && cp -a '" + m_dir->path() + "' '" + keep + "'").c_str());
        ServerFixture::TearDown();
    }

    testsrv::SyncModel& model() { return *testsrv::syncModel(server()); }
    std::string url() { return server().baseUrl(); }

    void run(Client& client, const std::vector<std::string>& extra = {}) {
        SCOPED_TRACE("run " + client.name());
        client.runToIdle(url(), extra);
    }

    Tree serverTree() { return treeOf(server().storePath("/alice")); }

    std::size_t uploads() { return server().requestCount("/upload"); }
    std::size_t downloads() { return server().requestCount("/core/downloadfile"); }
    std::size_t removals() { return server().requestCount("/app/explorer/deletefile"); }

    // The server and both sync folders hold exactly the expected tree.
    void expectEverywhere(const Tree& expected) {
        EXPECT_EQ(expected, serverTree()) << "server";
        EXPECT_EQ(expected, treeOf(a->myFiles())) << "client a";
        EXPECT_EQ(expected, treeOf(b->myFiles())) << "client b";
    }

    // Both clients run at the same time until both are idle: no upload,
    // download or delete may happen any more.
    void expectQuietRound() {
        server().clearJournal();
        a->start(url());
        b->start(url());
        a->waitIdle();
        b->waitIdle();
        a->stop();
        b->stop();
        EXPECT_EQ(0u, uploads()) << requestsTo("/upload");
        EXPECT_EQ(0u, downloads()) << requestsTo("/core/downloadfile");
        EXPECT_EQ(0u, removals()) << requestsTo("/app/explorer/deletefile");
        EXPECT_EQ(0u, server().requestCount("/app/explorer/renameormove"));
        EXPECT_EQ(0u, server().requestCount("/app/explorer/createfolder"));
    }

    // The targets and the start of the bodies of the requests to a path.
    std::string requestsTo(const std::string& path) {
        std::string out;
        for (const auto& request : server().journalFor(path))
            out += request.target + " " + request.body.substr(0, 300) + "\n";
        return out;
    }

    std::unique_ptr<testsrv::TempDir> m_dir;
    std::unique_ptr<Client> a;
    std::unique_ptr<Client> b;
};

} // namespace twoclient
