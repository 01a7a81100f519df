// Helpers of the console tests: a temporary home folder and program folder
// holding a link to the synccon program with its configuration file beside
// it, and synccon started as a child process whose standard output the
// test reads line by line.
#pragma once

#include "FOOfflineDB.h"
#include "FSSyncDB.h"
#include "Variant.h"
#include "common/EventLimit.h"
#include "synccore/TempFolder.h"

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace consoletest {

const std::string BANNER = "Tessary Client v21.3.0.7484";
const std::string SETUP_COMPLETE = "Sync Setup Complete...";
const std::string STARTING_SYNC = "Starting Sync...";

// Waits until done() holds, at most until the given time (by default the
// event bound from now: a bound for a broken case, never reached on a slow
// or busy machine); answers done().
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + EVENT_LIMIT) {
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// How often what occurs in text.
inline std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// A child process with its standard output on a pipe.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const Poco::Process::Env& env)
        : m_handle(Poco::Process::launch(program, args, nullptr, &m_out, nullptr, env)), m_stream(m_out) {}
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of output; false at its end.
    bool nextLine(std::string& line) { return static_cast<bool>(std::getline(m_stream, line)); }
    // Reads lines until one begins with prefix (kept in lines); false when
    // the output ends first.
    bool readUntil(const std::string& prefix, std::vector<std::string>& lines) {
        std::string line;
        while (nextLine(line)) {
            lines.push_back(line);
            if (line.compare(0, prefix.size(), prefix) == 0)
                return true;
        }
        return false;
    }
    bool running() const { return !m_done && Poco::Process::isRunning(m_handle); }
    Poco::ProcessHandle::PID pid() const { return m_handle.id(); }
    // Waits for the end and answers the exit status.
    int wait() {
        if (!m_done) {
            m_status = m_handle.wait();
            m_done = true;
        }
        return m_status;
    }
    // Ends the process by its id.
    void stop() {
        if (m_done)
            return;
        if (Poco::Process::isRunning(m_handle))
            Poco::Process::kill(m_handle);
        wait();
    }

private:
    Poco::Pipe m_out;
    Poco::ProcessHandle m_handle;
    Poco::PipeInputStream m_stream;
    bool m_done = false;
    int m_status = -1;
};

// Reads a child's output on a thread of its own, so that a test can wait for
// a line with a bound while the child runs on. The child must outlive it.
class OutputCollector {
public:
    explicit OutputCollector(Child& child) : m_child(child), m_thread([this] { run(); }) {}
    ~OutputCollector() {
        m_child.stop();
        m_thread.join();
    }
    OutputCollector(const OutputCollector&) = delete;
    OutputCollector& operator=(const OutputCollector&) = delete;

    // Waits until at least count lines begin with prefix, at most about
    // three minutes or until the output ends; answers whether they came.
    bool waitForLines(const std::string& prefix, std::size_t count = 1) {
        return waitForLinesUntil(std::chrono::steady_clock::now() + std::chrono::minutes(3), prefix, count);
    }
    // The same, at most until the given time.
    bool waitForLinesUntil(std::chrono::steady_clock::time_point until, const std::string& prefix,
                           std::size_t count = 1) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_until(lock, until, [&] { return countLocked(prefix) >= count || m_ended; }) &&
               countLocked(prefix) >= count;
    }
    // Waits until the output ends (the child has ended or closed it), at
    // most for the event bound; answers whether it ended.
    bool waitForEnd() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, EVENT_LIMIT, [&] { return m_ended; });
    }
    std::size_t count(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return countLocked(prefix);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> linesStartingWith(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const std::string& l : m_lines) {
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l);
        }
        return out;
    }
    // Ends the child and answers everything it printed.
    std::vector<std::string> stopAndCollect() {
        m_child.stop();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_ended; });
        return m_lines;
    }
    std::string text() {
        std::string t;
        for (const std::string& l : lines())
            t += l + "\n";
        return t;
    }

private:
    void run() {
        std::string line;
        while (m_child.nextLine(line)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
            m_changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }
    std::size_t countLocked(const std::string& prefix) const {
        std::size_t n = 0;
        for (const std::string& l : m_lines)
            n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }

    Child& m_child;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_ended = false;
    std::thread m_thread;
};

// What a finished run printed and how it ended.
struct RunResult {
    int status = -1;
    std::vector<std::string> lines;
    // The lines without warnings.
    std::vector<std::string> withoutWarnings() const {
        std::vector<std::string> out;
        for (const std::string& l : lines) {
            if (l.compare(0, 9, "Warning: ") != 0)
                out.push_back(l);
        }
        return out;
    }
    std::string text() const {
        std::string t;
        for (const std::string& l : lines)
            t += l + "\n";
        return t;
    }
};

class ConsoleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Poco::File(homeFolder()).createDirectories();
        Poco::File(programFolder()).createDirectories();
        // A link of its own, so that each test has its own file beside it.
        if (::link(SYNCCON_PROGRAM, program().c_str()) != 0)
            Poco::File(SYNCCON_PROGRAM).copyTo(program());
    }

    std::string homeFolder() const { return m_dir.file("home"); }
    std::string programFolder() const { return m_dir.file("program"); }
    std::string program() const { return programFolder() + "/synccon"; }
    std::string configPath() const { return programFolder() + "/syncconconfig.xml"; }
    std::string dataFolder() const { return homeFolder() + "/CirvaultSyncData/client"; }
    std::string syncFolder() const { return homeFolder() + "/Cirvault"; }

    void writeConfig(const Orvane::Data::VariantRow& row) const { ASSERT_TRUE(row.write(configPath())); }

    // The three entries of a first run.
    static Orvane::Data::VariantRow accountConfig(const std::string& url, const std::string& account = "alice",
                                                  const std::string& password = "secret") {
        Orvane::Data::VariantRow row;
        row["url"] = url;
        row["account"] = account;
        row["password"] = password;
        return row;
    }

    std::unique_ptr<Child> launch() const {
        Poco::Process::Env env;
        env["HOME"] = homeFolder();
        return std::make_unique<Child>(program(), std::vector<std::string>(), env);
    }

    // Runs synccon to its end (for starts that fail).
    RunResult runToEnd() const {
        RunResult result;
        auto child = launch();
        std::string line;
        while (child->nextLine(line))
            result.lines.push_back(line);
        result.status = child->wait();
        return result;
    }

    TempFolder m_dir;
};

// synccon run as a child against the test server program: where the server
// keeps a file, where the sync folder holds it, and synccon's own lines.
class SyncconServerFixture : public ConsoleFixture {
protected:
    void startSynccon() {
        m_output.reset();
        m_synccon = launch();
        m_output = std::make_unique<OutputCollector>(*m_synccon);
        ASSERT_TRUE(m_output->waitForLines(STARTING_SYNC)) << m_output->text();
    }

    // Settings with a pass every two seconds, so that holds show soon, in
    // the home's settings file.
    bool writeFrequentPassSettings() const {
        Orvane::Data::VariantRow settings;
        settings["syncclientlocation"] = "DEFAULT";
        settings["syncfolderlocation"] = "DEFAULT";
        settings["syncfrequency"] = Orvane::Data::VariantField(2);
        return settings.write(homeFolder() + "/syncclientconfig.xml");
    }
    // Starts the test server program on port ("0": any) with the account
    // alice:password and the further arguments; the URL it listens on, empty
    // when it did not say.
    std::string launchServer(const std::string& port, const std::string& password,
                             const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments{"--port", port, "--data", serverData(), "--account", "alice:" + password};
        arguments.insert(arguments.end(), more.begin(), more.end());
        Poco::Process::Env env;
        m_server = std::make_unique<Child>(TESTSERVER_PROGRAM, arguments, env);
        std::vector<std::string> lines;
        if (!m_server->readUntil("listening on ", lines) || lines.empty())
            return std::string();
        return lines.back().substr(std::string("listening on ").size());
    }

    std::string serverData() const { return m_dir.file("server"); }
    std::string store(const std::string& name) const { return serverData() + "/store/alice/" + name; }
    std::string myFiles(const std::string& name) const { return syncFolder() + "/My Files/" + name; }
    std::string logText() const { return TempFolder::slurp(dataFolder() + "/syncclient.log"); }
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static bool exists(const std::string& path) { return Poco::File(path).exists(); }

    std::unique_ptr<Child> m_server;
    std::unique_ptr<Child> m_synccon;
    std::unique_ptr<OutputCollector> m_output;
};

} // namespace consoletest
