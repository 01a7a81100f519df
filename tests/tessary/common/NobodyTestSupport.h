// Running a part of a test as another user: a forked child that drops to
// `nobody` and reports through its exit status. The child of a threaded
// test program may only use system calls (no allocation, no locks), so the
// body works on what the parent prepared before the fork. Unlike
// ordinaryuser::runAsOrdinaryUser, the child is always another user than
// the test's own, so these parts need root.
#pragma once

#include "common/OrdinaryUser.h"

#include <functional>
#include <string>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nobodytest {

// Why the test cannot run a part as nobody here; empty when it can.
inline std::string cannotRunAsNobody() {
    uid_t uid;
    gid_t gid;
    if (!ordinaryuser::runningAsRoot())
        return "switching to the user nobody needs root";
    if (!ordinaryuser::nobodyIds(uid, gid))
        return "this system has no user nobody";
    return std::string();
}

inline uid_t nobodyUid() {
    uid_t uid;
    gid_t gid;
    return ordinaryuser::nobodyIds(uid, gid) ? uid : static_cast<uid_t>(-1);
}

// Forks a child that becomes nobody and exits with body's result (0 to
// 125); the child's pid, or -1. Call cannotRunAsNobody() first.
inline pid_t forkAsNobody(const std::function<int()>& body) {
    uid_t uid;
    gid_t gid;
    if (!ordinaryuser::nobodyIds(uid, gid))
        return -1;
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (!ordinaryuser::dropTo(uid, gid))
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
