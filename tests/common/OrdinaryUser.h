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
#include <utility>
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

#include <dirent.h>
#include <ftw.h>

extern char** environ;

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
inline int chownEntry(const char* path, const struct stat* st, int type, struct FTW*) {
    // An entry that is nobody's already is left as it is: a change of owner
    // moves its change time on, which the sync takes for an edit.
    if (type != FTW_NS && st && st->st_uid == ownerUid() && st->st_gid == ownerGid())
        return 0;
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

// Copies the file from to the path to with the given mode (made or
// overwritten). False with why set when it failed.
inline bool copyFile(const std::string& from, const std::string& to, mode_t mode, std::string& why) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = "cannot read " + from + ": " + std::strerror(errno);
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (out < 0) {
        why = "cannot write " + to + ": " + std::strerror(errno);
        ::close(in);
        return false;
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
    if (::fchmod(out, mode) != 0)
        copied = false;
    if (::close(out) != 0)
        copied = false;
    ::close(in);
    if (!copied) {
        why = "cannot copy " + from + " to " + to + ": " + std::strerror(errno);
        return false;
    }
    return true;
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
    const std::string copy = folder + program.substr(program.rfind('/'));
    return copyFile(program, copy, 0755, why) ? copy : "";
}

// The environment of a program run as nobody. The sanitizers' options in
// the environment may name files of the build: a suppressions file to read
// and a log path to write (the race check names both). When the build lies
// below a folder closed to others (a clone in a folder of mode 0700), the
// user nobody can reach neither, and the program ends as it starts. prepare() makes them
// reachable: each suppressions file is copied into a folder of the test
// that nobody may read, and each log path is pointed into a folder below
// it handed to nobody; collect() moves what nobody wrote there to the log
// path the options named, where the race check reads it.
class SanitizerFiles {
public:
    // Rewrites the options for a program run from folder (a folder nobody
    // may pass and read). False with why set when it cannot.
    bool prepare(const std::string& folder, std::string& why) {
        m_environment.clear();
        m_logs.clear();
        const std::string logFolder = folder + "/sanitizer-logs";
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            const std::string::size_type eq = text.find('=');
            const std::string name = text.substr(0, eq);
            if (eq != std::string::npos && isSanitizerOptions(name)) {
                std::string options;
                if (!rewrite(name, text.substr(eq + 1), folder, logFolder, options, why))
                    return false;
                text = name + "=" + options;
            }
            m_environment.push_back(text);
        }
        return true;
    }
    // The entries for execve, valid while this object lives; before
    // prepare, this process's own.
    std::vector<char*> environment() {
        std::vector<char*> out;
        if (m_environment.empty()) {
            for (char** entry = environ; *entry; ++entry)
                out.push_back(*entry);
        }
        for (std::string& entry : m_environment)
            out.push_back(&entry[0]);
        out.push_back(nullptr);
        return out;
    }
    // Moves the logs nobody wrote to where the options named them (the
    // sanitizers add ".<process id>" to the path).
    void collect() {
        for (const auto& log : m_logs) {
            const std::string folder = log.first.substr(0, log.first.rfind('/'));
            const std::string base = log.first.substr(log.first.rfind('/') + 1);
            DIR* dir = ::opendir(folder.c_str());
            if (!dir)
                continue;
            std::vector<std::string> names;
            while (const struct dirent* e = ::readdir(dir)) {
                if (std::string(e->d_name).compare(0, base.size() + 1, base + ".") == 0)
                    names.push_back(e->d_name);
            }
            ::closedir(dir);
            for (const std::string& name : names) {
                std::string why;
                const std::string from = folder + "/" + name;
                if (copyFile(from, log.second + name.substr(base.size()), 0644, why))
                    ::unlink(from.c_str());
            }
        }
    }

private:
    static bool isSanitizerOptions(const std::string& name) {
        return name == "TSAN_OPTIONS" || name == "ASAN_OPTIONS" || name == "LSAN_OPTIONS" || name == "UBSAN_OPTIONS";
    }
    // The options are name=value pairs parted by spaces, tabs, line ends,
    // commas or colons, as the sanitizers read them (quoted values are not
    // read here).
    static bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':'; }
    bool rewrite(const std::string& variable, const std::string& options, const std::string& folder,
                 const std::string& logFolder, std::string& out, std::string& why) {
        out.clear();
        std::string::size_type at = 0;
        while (at < options.size()) {
            if (isSeparator(options[at])) {
                out += options[at++];
                continue;
            }
            std::string::size_type end = at;
            while (end < options.size() && !isSeparator(options[end]))
                ++end;
            std::string pair = options.substr(at, end - at);
            at = end;
            const std::string::size_type eq = pair.find('=');
            const std::string key = pair.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
            if (key == "suppressions" && !value.empty()) {
                const std::string copy = folder + "/" + variable + ".supp";
                if (!copyFile(value, copy, 0644, why))
                    return false;
                pair = key + "=" + copy;
            } else if (key == "log_path" && !value.empty() && value != "stderr" && value != "stdout") {
                if (::mkdir(logFolder.c_str(), 0755) != 0 && errno != EEXIST) {
                    why = "cannot make " + logFolder + ": " + std::strerror(errno);
                    return false;
                }
                if (!handOver(logFolder)) {
                    why = "cannot hand " + logFolder + " to nobody";
                    return false;
                }
                const std::string base = value.substr(value.rfind('/') == std::string::npos ? 0 : value.rfind('/') + 1);
                m_logs.emplace_back(logFolder + "/" + base, value);
                pair = key + "=" + m_logs.back().first;
            }
            out += pair;
        }
        return true;
    }

    std::vector<std::string> m_environment;
    // (the log path nobody writes, the log path the options named)
    std::vector<std::pair<std::string, std::string>> m_logs;
};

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
