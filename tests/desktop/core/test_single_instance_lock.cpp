// The single-instance lock against real processes: a first instance that
// holds it, a second that is refused, and the lock's end with its holder;
// the same for the data folder's lock between the desktop and another
// program on its data folder.
#include "SingleInstanceLock.h"

#include "LogCapture.h"
#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Sets an environment variable (or removes it with nullptr) for the
// object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

// The lock holder program: started with the lock path, it reports its
// result and the pid of the child it started, then waits to be killed.
class LockHolder {
public:
    explicit LockHolder(const std::string& lockPath) : LockHolder(std::vector<std::string>{lockPath}) {}
    // The holder started with these arguments.
    explicit LockHolder(std::vector<std::string> arguments) {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string program = LOCK_HOLDER_PROGRAM;
        std::vector<char*> args{&program[0]};
        for (std::string& argument : arguments)
            args.push_back(&argument[0]);
        args.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            throw std::runtime_error("cannot start the lock holder");
        }
        // Blocks until the holder has taken its decision and written it.
        FILE* in = ::fdopen(fds[0], "r");
        char word[32] = {0};
        int child = -1;
        if (std::fscanf(in, "%31s %d", word, &child) == 2) {
            m_result = word;
            m_child = child;
        }
        std::fclose(in);
    }
    ~LockHolder() {
        kill();
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            // The child was reparented; it is reaped by init, not by us.
        }
    }
    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }
    const std::string& result() const { return m_result; }
    pid_t child() const { return m_child; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    pid_t m_child = -1;
    std::string m_result;
};

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

TEST(SingleInstanceLockPath, RuntimeFolderElseTemporaryFolderWithTheUserId) {
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/77/");
        EXPECT_EQ("/run/user/77/cvsyncfs.pid", singleInstanceLockPath());
    }
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/run"}) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", value);
        ScopedEnv tmp("TMPDIR", "/var/tmp/x/");
        EXPECT_EQ("/var/tmp/x/cvsyncfs-" + std::to_string(::getuid()) + ".pid", singleInstanceLockPath());
    }
}

TEST(SingleInstanceLock, SecondInstanceRefusedUntilTheFirstIsKilledEvenIfItsChildLives) {
    TempFolder folder;
    const std::string path = folder.file("cvsyncfs.pid");
    LockHolder first(path);
    ASSERT_EQ("acquired", first.result());
    ASSERT_TRUE(alive(first.child()));

    {
        LockHolder second(path);
        EXPECT_EQ("held", second.result());
    }
    SingleInstanceLock inProcess;
    EXPECT_EQ(SingleInstanceLock::Result::HeldByOther, inProcess.acquire(path));
    EXPECT_FALSE(inProcess.held());

    first.kill();
    ASSERT_TRUE(alive(first.child())) << "the started program outlives the first instance";
    LockHolder third(path);
    EXPECT_EQ("acquired", third.result());
}

TEST(SingleInstanceLock, NewFileIsPrivate) {
    TempFolder folder;
    const std::string path = folder.file("cvsyncfs.pid");
    const mode_t old = ::umask(0);
    SingleInstanceLock lock;
    const auto result = lock.acquire(path);
    ::umask(old);
    ASSERT_EQ(SingleInstanceLock::Result::Acquired, result);
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST(SingleInstanceLock, SymbolicLinkAtTheLockPathIsNotFollowed) {
    TempFolder folder;
    const std::string target = folder.file("victim");
    const std::string path = folder.file("cvsyncfs.pid");
    ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
    SingleInstanceLock lock;
    EXPECT_EQ(SingleInstanceLock::Result::Unavailable, lock.acquire(path));
    struct stat st;
    EXPECT_NE(0, ::lstat(target.c_str(), &st)) << "the link's target was created";

    {
        std::ofstream out(target);
        out << "keep";
    }
    EXPECT_EQ(SingleInstanceLock::Result::Unavailable, lock.acquire(path));
    LockHolder other(target);
    EXPECT_EQ("acquired", other.result()) << "the link's target was locked";
}

TEST(SingleInstanceLock, AnotherUsersFileLetsStartUpGoOnUnlocked) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    TempFolder folder;
    const std::string path = folder.file("cvsyncfs.pid");
    {
        std::ofstream out(path);
    }
    ASSERT_EQ(0, ::chown(path.c_str(), 65534, 65534));
    SingleInstanceLock lock;
    EXPECT_EQ(SingleInstanceLock::Result::Unavailable, lock.acquire(path));
    EXPECT_FALSE(lock.held());
    // Nothing of ours holds it: the other user's own program could lock it.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB));
    ::close(fd);
}

TEST(SingleInstanceLock, LockDescriptorIsNotInherited) {
    TempFolder folder;
    const std::string path = folder.file("cvsyncfs.pid");
    SingleInstanceLock lock;
    ASSERT_EQ(SingleInstanceLock::Result::Acquired, lock.acquire(path));
    // Find our descriptor for the file and look at its flags.
    bool found = false;
    for (int fd = 3; fd < 1024 && !found; ++fd) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (path == target) {
            found = true;
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }
    }
    EXPECT_TRUE(found);
}

// The data folder's lock between the desktop program and another program
// (synccon, or this program from another session) on the same data folder:
// the desktop is refused with a detail naming the holder while it lives,
// and takes the lock once the holder was killed; held by the desktop, the
// other program is refused in turn.
TEST(DataFolderLockOfTheDesktop, RefusedNamingTheHolderUntilItIsKilledAndRefusingOthersOnceHeld) {
    TempFolder data;
    const std::string lockFile = Orvane::Sync::DataFolderLock::pathIn(data.path());
    LockHolder synccon(std::vector<std::string>{"--data-folder", data.path(), "synccon"});
    ASSERT_EQ("acquired", synccon.result());

    {
        Orvane::Sync::DataFolderLock lock;
        const std::string detail = takeDataFolderLock(lock, data.path());
        EXPECT_EQ("synccon (process " + std::to_string(synccon.pid()) + ") already syncs with the data folder " +
                      data.path() + ": only one synccon or syncclient syncs a data folder at a time. End it first, "
                      "or start this one under another home.",
                  detail);
        EXPECT_FALSE(lock.held());
    }

    synccon.kill();
    ASSERT_TRUE(alive(synccon.child())) << "the program it started outlives the holder";
    Orvane::Sync::DataFolderLock lock;
    EXPECT_EQ("", takeDataFolderLock(lock, data.path()));
    EXPECT_TRUE(lock.held());
    EXPECT_EQ("syncclient " + std::to_string(::getpid()) + "\n", TempFolder::slurp(lockFile));

    LockHolder second(std::vector<std::string>{"--data-folder", data.path(), "synccon"});
    EXPECT_EQ("held", second.result());
}

// A file that names no holder (written by hand, or a holder caught between
// taking the lock and writing its name) gives a refusal all the same.
TEST(DataFolderLockOfTheDesktop, HolderThatNamesNothingStillRefuses) {
    TempFolder data;
    const std::string lockFile = Orvane::Sync::DataFolderLock::pathIn(data.path());
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB));
    const std::string text = "held by hand\n";
    ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(fd, text.data(), text.size()));
    Orvane::Sync::DataFolderLock lock;
    const std::string detail = takeDataFolderLock(lock, data.path());
    EXPECT_EQ(0u, detail.find("another synccon or syncclient already syncs with the data folder " + data.path()))
        << detail;
    ::close(fd);
    EXPECT_EQ("", takeDataFolderLock(lock, data.path()));
}

// The box follows the refusal: a holder gives the already-running box, a
// lock file that cannot be used a box of its own whose detail says what is
// wrong with the file; each refusal is logged once.
TEST(DataFolderLockOfTheDesktop, UnusableLockFileRefusesInItsOwnBoxAndIsLoggedOnce) {
    TempFolder data;
    const std::string lockFile = Orvane::Sync::DataFolderLock::pathIn(data.path());
    ASSERT_EQ(0, ::mkfifo(lockFile.c_str(), 0600));
    testsrv::LogCapture log("Desktop");
    {
        Orvane::Sync::DataFolderLock lock;
        StartupFailure failure = StartupFailure::AlreadyRunning;
        const std::string detail = takeDataFolderLock(lock, data.path(), &failure);
        EXPECT_EQ(0u, detail.find(lockFile + " is a pipe (FIFO): without this lock a second synccon or syncclient "
                                             "could sync the data folder " + data.path()))
            << detail;
        EXPECT_EQ(StartupFailure::DataFolderLock, failure);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(1u, log.count(detail)) << log.text();
    }

    ASSERT_EQ(0, ::unlink(lockFile.c_str()));
    LockHolder synccon(std::vector<std::string>{"--data-folder", data.path(), "synccon"});
    ASSERT_EQ("acquired", synccon.result());
    log.clear();
    Orvane::Sync::DataFolderLock lock;
    StartupFailure failure = StartupFailure::DataFolderLock;
    const std::string detail = takeDataFolderLock(lock, data.path(), &failure);
    EXPECT_EQ(0u, detail.find("synccon (process " + std::to_string(synccon.pid()) + ") already syncs")) << detail;
    EXPECT_EQ(StartupFailure::AlreadyRunning, failure);
    EXPECT_EQ(1u, log.count(detail)) << log.text();
}

} // namespace
