// The synccon program as a child process of a benchmark: a copy of the
// program in a scratch folder with its configuration file beside it, started
// under a home of its own (data folder, sync folder and log there) and pinned
// to the client's CPU; its CPU time, the waits for an event and for quiet,
// and the full scans its log tells of.
#pragma once

#include "TransferBench.h"

#include <Poco/File.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace transferbench {

// A copy of synccon in a scratch folder under root: synccon reads its
// configuration file beside the program. source is the program copied: this
// build's by default, or another build's (an earlier release) to compare.
class SyncconProgram {
public:
    SyncconProgram(const std::string& root, const std::string& prefix, const std::string& source = SYNCCON_PROGRAM)
        : m_folder(root, prefix) {
        Poco::File(source).copyTo(m_folder.file("synccon"));
    }
    std::string program() const { return m_folder.file("synccon"); }
    // Writes the configuration: the server's address and alice's account.
    void writeConfig(const std::string& url) const {
        const std::string path = m_folder.file("syncconconfig.xml");
        std::ofstream(path, std::ios::trunc)
            << "<variantrow>\n"
            << "  <rowentry><name>url</name><type>string</type><value>" << url << "</value></rowentry>\n"
            << "  <rowentry><name>account</name><type>string</type><value>alice</value></rowentry>\n"
            << "  <rowentry><name>password</name><type>string</type><value>secret</value></rowentry>\n"
            << "</variantrow>\n";
        ::chmod(path.c_str(), 0600);
    }

private:
    ScratchDir m_folder;
};

// CPU seconds (user and system) a process has used so far; -1 once gone.
inline double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return -1;
    // Fields after the command's closing parenthesis: state is field 3,
    // utime field 14, stime field 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int n = 3; fields >> field; ++n) {
        if (n == 14)
            utime = std::stoull(field);
        if (n == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// ---- synccon's log ----

// The time of a log line ("MM-DD-YY HH:MM:SS:mmm ...") in seconds of its day.
inline bool logLineTime(const std::string& line, double& seconds) {
    int month = 0, day = 0, year = 0, h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d:%d", &month, &day, &year, &h, &m, &s, &ms) != 7)
        return false;
    seconds = h * 3600.0 + m * 60.0 + s + ms / 1000.0;
    return true;
}

// The length of the last full scan in the log after offset: from its walk's
// start ("-- Started Dir Scan", or else the time of "FCA: Scan complete" less
// the walk's whole "Took" seconds) to the scan's "FCA: Ending Activity"; -1
// while there is none.
inline double lastScanSeconds(const std::string& log, std::streamoff offset) {
    std::ifstream in(log);
    in.seekg(offset);
    std::string line;
    double started = -1, complete = -1, walk = 0, result = -1;
    while (std::getline(in, line)) {
        const std::size_t at = line.find("FCA: Scan complete");
        if (line.find("-- Started Dir Scan") != std::string::npos) {
            if (!logLineTime(line, started))
                started = -1;
        } else if (at != std::string::npos) {
            const std::size_t took = line.find("Took ", at);
            if (logLineTime(line, complete) && took != std::string::npos) {
                walk = std::atof(line.c_str() + took + 5);
                if (started >= 0) {
                    walk = complete >= started ? complete - started : complete + 24 * 3600 - started;
                    started = -1;
                }
            } else {
                complete = -1;
            }
        } else if (complete >= 0 && line.find("FCA: Ending Activity") != std::string::npos) {
            double end = 0;
            if (logLineTime(line, end)) {
                if (end < complete)
                    end += 24 * 3600;
                result = end - complete + walk;
            }
            complete = -1;
        }
    }
    return result;
}

// ---- The process ----

// synccon under its own home, pinned to the client's CPU (through taskset),
// its output in home/synccon.out; killed when dropped.
class Synccon {
public:
    Synccon(const SyncconProgram& program, const std::string& home, const std::string& url) : m_home(home) {
        program.writeConfig(url);
        std::vector<std::string> args{"taskset", "-c", std::to_string(clientCpu()), program.program()};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "HOME=", 5) != 0)
                envText.push_back(*e);
        }
        envText.push_back("HOME=" + home);
        std::vector<char*> envp;
        for (auto& e : envText)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = home + "/synccon.out";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawnp(&m_pid, "taskset", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot start synccon");
    }
    ~Synccon() { stop(); }
    Synccon(const Synccon&) = delete;
    Synccon& operator=(const Synccon&) = delete;

    pid_t pid() const { return m_pid; }
    bool running() {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }
    double cpu() const { return m_pid > 0 ? processCpuSeconds(m_pid) : -1; }
    // synccon keeps no state it would lose to a kill: the databases are
    // written in transactions.
    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    const std::string& home() const { return m_home; }
    std::string myFiles() const { return m_home + "/Cirvault/My Files"; }
    std::string log() const { return m_home + "/CirvaultSyncData/client/syncclient.log"; }

    // Polls done every pollMs until it holds (true) or the bound passes
    // (false); throws when synccon ends first.
    bool waitUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration bound, int pollMs = 20) {
        const auto start = std::chrono::steady_clock::now();
        while (!done()) {
            if (!running())
                throw std::runtime_error("synccon ended; see " + m_home + "/synccon.out");
            if (std::chrono::steady_clock::now() - start > bound)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
        }
        return true;
    }
    // Waits until synccon has used less than 2% of a CPU over two seconds
    // (at most ten minutes): its work is done.
    void waitQuiet() {
        const auto start = std::chrono::steady_clock::now();
        double before = cpu();
        while (std::chrono::steady_clock::now() - start < std::chrono::minutes(10)) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const double now = cpu();
            if (now < 0)
                throw std::runtime_error("synccon ended; see " + m_home + "/synccon.out");
            if (now - before < 0.04)
                return;
            before = now;
        }
        std::printf("  (synccon did not become quiet within ten minutes)\n");
    }
    // Waits for the end of the first full scan in the log (after the first
    // download): its thread runs at the lowest priority, so on a busy CPU it
    // may use too little to tell from quiet. Says so when the bound passes.
    void waitForFirstScan(std::chrono::steady_clock::duration bound) {
        if (!waitUntil([this] { return lastScanSeconds(log(), 0) >= 0; }, bound, 1000))
            std::printf("  (no full scan was logged after the first download)\n");
    }

private:
    std::string m_home;
    pid_t m_pid = -1;
};

} // namespace transferbench
