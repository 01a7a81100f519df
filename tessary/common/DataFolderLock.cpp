#include "DataFolderLock.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

const char* const UNNAMED_HOLDER = "another synccon or syncclient";

bool isProgramName(const std::string& text) {
    if (text.empty() || text.size() > 32)
        return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    return true;
}

bool isProcessId(const std::string& text) {
    if (text.empty() || text.size() > 10 || text[0] == '0')
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// "<program> (process <pid>)" from the file's "<program> <pid>\n"; "" when
// it holds nothing of that form (yet).
std::string holderNamed(int fd) {
    char buffer[64];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0)
        return std::string();
    std::string text(buffer, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    const std::string::size_type space = text.find(' ');
    if (space == std::string::npos)
        return std::string();
    const std::string program = text.substr(0, space);
    const std::string pid = text.substr(space + 1);
    if (!isProgramName(program) || !isProcessId(pid))
        return std::string();
    return program + " (process " + pid + ")";
}

// The locks this process holds, for retakeHeld. Never destroyed: a lock
// that is a static object of the program ends after them.
// Recursive: retakeHeld acquires again with it held.
std::recursive_mutex& heldLocksMutex() {
    static std::recursive_mutex* mutex = new std::recursive_mutex;
    return *mutex;
}
std::vector<DataFolderLock*>& heldLocks() {
    static std::vector<DataFolderLock*>* locks = new std::vector<DataFolderLock*>;
    return *locks;
}

const char* const REMOVE_IT = "Remove it; a new lock file is made at the next start.";

// The owner of a file: "nobody, uid 65534", or "uid 1234" when the user
// has no name here.
std::string ownerText(uid_t uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr)
        return std::string(found->pw_name) + ", uid " + std::to_string(uid);
    return "uid " + std::to_string(uid);
}

// What keeps the entry at path, as st describes it, from being the lock
// file; "" for a regular file of the effective user.
std::string unusableEntry(const std::string& path, const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return path + " is a symbolic link";
    if (S_ISFIFO(st.st_mode))
        return path + " is a pipe (FIFO)";
    if (S_ISDIR(st.st_mode))
        return path + " is a folder";
    if (S_ISSOCK(st.st_mode))
        return path + " is a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return path + " is a device";
    if (!S_ISREG(st.st_mode))
        return path + " is not a regular file";
    // Another user could hold the lock of their file for ever to keep this
    // program from starting.
    if (st.st_uid != ::geteuid())
        return path + " is another user's file (owner: " + ownerText(st.st_uid) + ")";
    return std::string();
}

} // namespace

const char* const DataFolderLock::FILE_NAME = "sync.lock";

std::string DataFolderLock::pathIn(const std::string& dataFolder) {
    std::string folder = dataFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/" + FILE_NAME;
}

DataFolderLock::~DataFolderLock() {
    {
        std::lock_guard<std::recursive_mutex> lock(heldLocksMutex());
        auto& locks = heldLocks();
        locks.erase(std::remove(locks.begin(), locks.end(), this), locks.end());
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

DataFolderLock::Result DataFolderLock::retakeHeld(const std::string& dataFolder, std::string& holderOrProblem) {
    holderOrProblem.clear();
    std::lock_guard<std::recursive_mutex> lock(heldLocksMutex());
    for (DataFolderLock* held : heldLocks()) {
        if (pathIn(held->m_folder) != pathIn(dataFolder))
            continue;
        const Result result = held->retake();
        if (result == Result::HeldByOther)
            holderOrProblem = held->refusal(dataFolder);
        else if (result == Result::Unavailable)
            holderOrProblem = held->unusable(dataFolder);
        return result;
    }
    return Result::Acquired;
}

DataFolderLock::Result DataFolderLock::retake() {
    const std::string path = pathIn(m_folder);
    struct stat held;
    struct stat named;
    if (m_fd >= 0 && ::fstat(m_fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        return Result::Acquired;
    // The file held is gone with its mount: it keeps nobody off the folder.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    return acquire(m_folder, m_program);
}

DataFolderLock::Result DataFolderLock::acquire(const std::string& dataFolder, const std::string& programName) {
    if (m_fd >= 0)
        return Result::Acquired;
    m_folder = dataFolder;
    m_program = programName;
    m_holder.clear();
    m_problem.clear();
    m_remedy.clear();
    const std::string path = pathIn(dataFolder);
    // O_NONBLOCK: opening a pipe must not wait for its other end; the lock
    // itself is asked for without waiting below.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Said from what lies at the name, when something does.
        const int err = errno;
        struct stat st;
        const bool exists = ::lstat(path.c_str(), &st) == 0;
        if (err == ELOOP)
            m_problem = path + " is a symbolic link";
        else if (exists)
            m_problem = unusableEntry(path, st);
        if (!m_problem.empty()) {
            m_remedy = REMOVE_IT;
        } else if (!exists) {
            m_problem = path + " cannot be created: " + std::strerror(err);
            m_remedy = "Start it again once the file can be made there (the data folder must be writable).";
        } else {
            m_problem = path + " cannot be opened: " + std::strerror(err);
            m_remedy = "Start it again once the file can be opened.";
        }
        return Result::Unavailable;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        m_problem = path + " cannot be read: " + std::strerror(errno);
        m_remedy = "Start it again once the file can be read.";
        ::close(fd);
        return Result::Unavailable;
    }
    m_problem = unusableEntry(path, st);
    if (!m_problem.empty()) {
        m_remedy = REMOVE_IT;
        ::close(fd);
        return Result::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            // The holder writes its name just after taking the lock: a start
            // in that moment waits briefly for it.
            for (int i = 0; i < 50 && m_holder.empty(); ++i) {
                m_holder = holderNamed(fd);
                if (m_holder.empty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (m_holder.empty())
                m_holder = UNNAMED_HOLDER;
            ::close(fd);
            return Result::HeldByOther;
        }
        ::close(fd);
        m_problem = path + " cannot be locked: " + std::strerror(err);
        m_remedy = "Start it again once the file can be locked.";
        return Result::Unavailable;
    }
    // The name of a killed holder may still be there: it is replaced.
    const std::string text = programName + " " + std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        // The lock holds all the same; only a refused start cannot name us.
    }
    m_fd = fd;
    std::lock_guard<std::recursive_mutex> lock(heldLocksMutex());
    auto& locks = heldLocks();
    if (std::find(locks.begin(), locks.end(), this) == locks.end())
        locks.push_back(this);
    return Result::Acquired;
}

std::string DataFolderLock::refusal(const std::string& dataFolder) const {
    return (m_holder.empty() ? std::string(UNNAMED_HOLDER) : m_holder) + " already syncs with the data folder " +
           dataFolder + ": only one synccon or syncclient syncs a data folder at a time. End it first, or start "
           "this one under another home.";
}

std::string DataFolderLock::unusable(const std::string& dataFolder) const {
    return m_problem + ": without this lock a second synccon or syncclient could sync the data folder " + dataFolder +
           " at the same time, so this one does not start. " + m_remedy;
}

} // namespace Sync
} // namespace Orvane
