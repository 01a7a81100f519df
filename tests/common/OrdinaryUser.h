// Running part of a test as an ordinary user. Root ignores file permissions,
// so a folder of mode 000 only bites a process without special rights: when
// the tests run as root (as in CI) that part runs in a child process that
// drops to the user "nobody" first, on files handed to nobody beforehand.
// Run as an ordinary user already, the child keeps its user and nothing is
// handed over.
#pragma once

#include <functional>
#include <string>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ftw.h>

namespace ordinaryuser {

inline bool runningAsRoot() {
    return ::geteuid() == 0;
}

// The ids of "nobody"; false when there is no such user.
inline bool nobodyIds(uid_t& uid, gid_t& gid) {
    const struct passwd* pw = ::getpwnam("nobody");
    if (!pw)
        return false;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    return true;
}

// Why the part cannot run as an ordinary user ("" when it can).
inline std::string unavailableReason() {
    uid_t uid;
    gid_t gid;
    if (runningAsRoot() && !nobodyIds(uid, gid))
        return "running as root and there is no user nobody to drop to";
    return "";
}

namespace detail {
inline uid_t& ownerUid() {
    static uid_t uid = 0;
    return uid;
}
inline gid_t& ownerGid() {
    static gid_t gid = 0;
    return gid;
}
inline int chownEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::lchown(path, ownerUid(), ownerGid()) == 0 ? 0 : -1;
}
} // namespace detail

// Hands path and everything below it to nobody when running as root (so that
// the dropped child can read and write there); nothing otherwise. False
// when that failed.
inline bool handOver(const std::string& path) {
    if (!runningAsRoot())
        return true;
    if (!nobodyIds(detail::ownerUid(), detail::ownerGid()))
        return false;
    return ::nftw(path.c_str(), detail::chownEntry, 32, FTW_PHYS) == 0;
}

// Drops this process to nobody when it runs as root. Only system calls, so
// that it may run between fork and exec; the ids are looked up before.
inline bool dropTo(uid_t uid, gid_t gid) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        return false;
    return ::geteuid() == uid;
}

// Runs body in a child process as an ordinary user; what body writes into
// its text comes back in output. The child's exit code is body's result
// (125 when it could not drop its rights, 126 when body threw).
struct ChildResult {
    int exitCode = -1;
    std::string output;
};

inline ChildResult runAsOrdinaryUser(const std::function<int(std::string& output)>& body) {
    ChildResult result;
    uid_t uid = 0;
    gid_t gid = 0;
    const bool drop = runningAsRoot();
    if (drop && !nobodyIds(uid, gid))
        return result;
    int fds[2];
    if (::pipe(fds) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        int code = 125;
        std::string output;
        if (!drop || dropTo(uid, gid)) {
            try {
                code = body(output);
            } catch (...) {
                code = 126;
            }
        }
        std::size_t done = 0;
        while (done < output.size()) {
            const ssize_t n = ::write(fds[1], output.data() + done, output.size() - done);
            if (n <= 0 && errno != EINTR)
                break;
            if (n > 0)
                done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
        // No exit handlers: the parent's objects are not the child's to end.
        ::_exit(code);
    }
    ::close(fds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace ordinaryuser
