// Running part of a test as an ordinary user. Root ignores file permissions,
// so a folder of mode 000 only bites a process without special rights: when
// the tests run as root (as in CI) that part runs in a child process that
// drops to the user "nobody" first, on files handed to nobody beforehand.
// Run as an ordinary user already, the child keeps its user and nothing is
// handed over. A program run as nobody is run from a copy in a folder of the
// test (copyProgram): the build may lie below a folder nobody cannot pass
// (a home folder of mode 0700), and the test's own folders are checked with
// closedToOrdinaryUser, so that a test skips naming the folder rather than
// fails.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

// What stops nobody from reaching path (an absolute path) when running as
// root: the first folder on the way that nobody may not pass, or path
// itself when nobody may not use it with access mode (X_OK to run a
// program, R_OK to read); "" when nothing does, and always "" when not
// running as root (nothing is then run as nobody). Asked of a child that
// drops to nobody, so it is the system's own answer.
inline std::string closedToOrdinaryUser(const std::string& path, int mode) {
    if (!runningAsRoot())
        return "";
    uid_t uid = 0;
    gid_t gid = 0;
    if (!nobodyIds(uid, gid))
        return "";
    std::vector<std::string> steps = {"/"};
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        steps.push_back(path.substr(0, slash));
    if (path != "/")
        steps.push_back(path);
    const pid_t pid = ::fork();
    if (pid < 0)
        return path + " (cannot ask as nobody: " + std::strerror(errno) + ")";
    if (pid == 0) {
        if (!dropTo(uid, gid))
            ::_exit(255);
        for (std::size_t i = 0; i < steps.size() && i < 250; ++i)
            if (::access(steps[i].c_str(), i + 1 == steps.size() ? mode : X_OK) != 0)
                ::_exit(static_cast<int>(i) + 1);
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return path + " (cannot ask as nobody)";
    const int code = WEXITSTATUS(status);
    return code == 0 ? "" : steps[static_cast<std::size_t>(code) - 1];
}

// A copy of program, a file that runs on its own, made as folder/name for
// nobody to run (folder is made with mode 0755 when missing, the copy gets
// 0755): wherever the build lies, nobody reaches a program copied into a
// folder of the test. The copy's path; "" with why set when it failed.
inline std::string copyProgram(const std::string& program, const std::string& folder, std::string& why) {
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        why = "cannot make " + folder + ": " + std::strerror(errno);
        return "";
    }
    if (::chmod(folder.c_str(), 0755) != 0) {
        why = "cannot open " + folder + " to others: " + std::strerror(errno);
        return "";
    }
    const std::string slashName = program.substr(program.rfind('/'));
    const std::string copy = folder + slashName;
    const int in = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = "cannot read " + program + ": " + std::strerror(errno);
        return "";
    }
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out < 0) {
        why = "cannot write " + copy + ": " + std::strerror(errno);
        ::close(in);
        return "";
    }
    char buffer[1 << 16];
    bool copied = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            copied = false;
        if (n <= 0)
            break;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                copied = false;
                break;
            }
            done += w;
        }
        if (!copied)
            break;
    }
    if (::fchmod(out, 0755) != 0)
        copied = false;
    if (::close(out) != 0)
        copied = false;
    ::close(in);
    if (!copied) {
        why = "cannot copy " + program + " to " + copy + ": " + std::strerror(errno);
        return "";
    }
    return copy;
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
