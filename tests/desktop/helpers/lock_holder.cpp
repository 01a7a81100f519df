// Stands in for a running desktop program: takes the single-instance lock at
// the path given, starts a long-lived child program (as the desktop starts a
// browser), writes "<result> <child pid>" to standard output and then waits
// until it is killed.
//
//   desktop_lock_holder <lock path>
#include "SingleInstanceLock.h"

#include <cstdio>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    SingleInstanceLock lock;
    const SingleInstanceLock::Result result = lock.acquire(argv[1]);
    const char* text = result == SingleInstanceLock::Result::Acquired      ? "acquired"
                       : result == SingleInstanceLock::Result::HeldByOther ? "held"
                                                                            : "unavailable";
    pid_t child = -1;
    char sleepProgram[] = "/bin/sleep";
    char duration[] = "3600";
    char* childArgs[] = {sleepProgram, duration, nullptr};
    if (posix_spawn(&child, sleepProgram, nullptr, nullptr, childArgs, environ) != 0)
        child = -1;
    std::printf("%s %d\n", text, static_cast<int>(child));
    std::fflush(stdout);
    for (;;)
        ::pause();
}
