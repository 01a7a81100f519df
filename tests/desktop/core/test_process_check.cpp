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

TEST(ProcessCheck, FindsAProcessByItsCommandName) {
    TempFolder folder;
    ASSERT_FALSE(isProcessRunning(CONFLICTING_APPLICATION_NAME));
    NamedProcess p(folder, CONFLICTING_APPLICATION_NAME);
    // posix_spawn returns once the exec has happened, so the name is set.
    ASSERT_EQ("Quillmark", commandName(p.pid()));
    EXPECT_TRUE(isProcessRunning("Quillmark"));
}

// The tests of this file run side by side with the one above, which starts
// a process under the real name: this one uses a name of its own, made like
// it and unique to this test process.
TEST(ProcessCheck, SimilarNamesDoNotCount) {
    TempFolder folder;
    const std::string name = "Qm" + std::to_string(::getpid());
    std::string lowered = name;
    lowered[0] = 'q';
    NamedProcess longer(folder, name + "Helper");
    NamedProcess lower(folder, lowered);
    ASSERT_EQ(lowered, commandName(lower.pid()));
    EXPECT_FALSE(isProcessRunning(name));
}

TEST(ProcessCheck, PassesWhenNothingMatches) { EXPECT_FALSE(isProcessRunning("no-such-program-x")); }

} // namespace
