// The check for a conflicting application, against real processes.
#include "ProcessCheck.h"

#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A long-lived process whose command name is the file name it was started
// under (a link to the sleep program).
class NamedProcess {
public:
    NamedProcess(const TempFolder& folder, const std::string& name) {
        const std::string link = folder.file(name);
        if (::symlink("/bin/sleep", link.c_str()) != 0)
            throw std::runtime_error("symlink");
        std::string program = link;
        std::string duration = "3600";
        char* args[] = {&program[0], &duration[0], nullptr};
        if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, args, environ) != 0)
            throw std::runtime_error("spawn");
    }
    ~NamedProcess() {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// The kernel sets the command name during exec; wait for it to show.
std::string commandName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string line;
    std::getline(in, line);
    return line;
}

// Each test starts its processes under a name of its own, made like the
// real one and unique to this test process: a process under the real name
// would make every program test that starts the desktop client beside it
// refuse to start.
std::string ownName(const char* prefix) { return prefix + std::to_string(::getpid()); }

TEST(ProcessCheck, FindsAProcessByItsCommandName) {
    TempFolder folder;
    const std::string name = ownName("Qf");
    ASSERT_FALSE(isProcessRunning(name));
    NamedProcess p(folder, name);
    // posix_spawn returns once the exec has happened, so the name is set.
    ASSERT_EQ(name, commandName(p.pid()));
    EXPECT_TRUE(isProcessRunning(name));
}

TEST(ProcessCheck, SimilarNamesDoNotCount) {
    TempFolder folder;
    const std::string name = ownName("Qm");
    std::string lowered = name;
    lowered[0] = 'q';
    NamedProcess longer(folder, name + "Helper");
    NamedProcess lower(folder, lowered);
    ASSERT_EQ(lowered, commandName(lower.pid()));
    EXPECT_FALSE(isProcessRunning(name));
}

TEST(ProcessCheck, PassesWhenNothingMatches) { EXPECT_FALSE(isProcessRunning("no-such-program-x")); }

} // namespace
