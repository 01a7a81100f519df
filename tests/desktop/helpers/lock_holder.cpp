// Stands in for a running desktop program: takes the single-instance lock at
// the path given, starts a long-lived child program (as the desktop starts a
// browser), writes "<result> <child pid>" to standard output and then waits
// until it is killed.
//
//   desktop_lock_holder <lock path>
//
// With "--data-folder" it stands in for any program that syncs a data
// folder (synccon, syncclient): it takes that folder's lock under the
// program name given.
//
//   desktop_lock_holder --data-folder <folder> <program name>
#include "DataFolderLock.h"
#include "SingleInstanceLock.h"

#include <string>

#include <cstdio>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    SingleInstanceLock lock;
    Orvane::Sync::DataFolderLock dataFolderLock;
    const char* text = "unavailable";
    if (argc == 4 && std::string(argv[1]) == "--data-folder") {
        using Result = Orvane::Sync::DataFolderLock::Result;
        const Result result = dataFolderLock.acquire(argv[2], argv[3]);
        text = result == Result::Acquired ? "acquired" : result == Result::HeldByOther ? "held" : "unavailable";
    } else if (argc == 2) {
        const SingleInstanceLock::Result result = lock.acquire(argv[1]);
        text = result == SingleInstanceLock::Result::Acquired      ? "acquired"
               : result == SingleInstanceLock::Result::HeldByOther ? "held"
                                                                    : "unavailable";
    } else {
        return 2;
    }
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
