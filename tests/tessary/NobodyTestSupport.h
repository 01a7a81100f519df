// Running a part of a test as another user: a forked child that drops to
// `nobody` and reports through its exit status. The child of a threaded
// test program may only use system calls (no allocation, no locks), so the
// body works on what the parent prepared before the fork.
#pragma once

#include <functional>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nobodytest {

// Why the test cannot run a part as nobody here; empty when it can.
inline std::string cannotRunAsNobody() {
    if (::geteuid() != 0)
        return "switching to the user nobody needs root";
    if (::getpwnam("nobody") == nullptr)
        return "this system has no user nobody";
    return std::string();
}

inline uid_t nobodyUid() {
    const passwd* pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}

// Forks a child that becomes nobody and exits with body's result (0 to
// 125); the child's pid, or -1. Call cannotRunAsNobody() first.
inline pid_t forkAsNobody(const std::function<int()>& body) {
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr)
        return -1;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        ::_exit(126);
    ::_exit(body());
}

// The child's exit status, or -1 when it did not exit normally.
inline int waitExit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace nobodytest
