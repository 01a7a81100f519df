// The data folder's lock file where it cannot be used: each case is answered
// at once with what is wrong, naming the file; what lies at its name is
// neither followed, changed nor locked; the refusal says why the program
// does not start and what lets it start, and doing that does.
#include "DataFolderLock.h"

#include "NobodyTestSupport.h"
#include "common/EventLimit.h"
#include "common/OrdinaryUser.h"
#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Orvane::Sync::DataFolderLock;

const std::string REMOVE_IT = "Remove it; a new lock file is made at the next start.";
const std::string MAKE_WRITABLE =
    "Start it again once the file can be made there (the data folder must be writable).";

struct UnusableCase {
    std::string name;
    // Puts the entry at lockFile in the data folder; "" when done, else why
    // the case cannot be shown here.
    std::function<std::string(const std::string& folder, const std::string& lockFile)> prepare;
    // What is wrong, after the lock file's path.
    std::function<std::string()> problem;
    // The end of the refusal.
    std::string remedy;
    // Asked by a process without root's rights (root writes anywhere).
    bool asOrdinaryUser = false;
    // Undoes what is wrong, as the remedy tells the user.
    std::function<void(const std::string& folder, const std::string& lockFile)> remedyApplied;
};

void PrintTo(const UnusableCase& c, std::ostream* out) { *out << c.name; }

std::string ok(bool done, const std::string& what) {
    return done ? std::string() : what + ": " + std::strerror(errno);
}

void removeEntry(const std::string&, const std::string& lockFile) {
    struct stat st;
    if (::lstat(lockFile.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        ::rmdir(lockFile.c_str());
    else
        ::unlink(lockFile.c_str());
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Whether another open file description gets the exclusive lock at once:
// nothing of this process holds it.
bool lockableByOthers(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

std::vector<UnusableCase> unusableCases() {
    return {
        {"LinkToAFileOfOurs",
         [](const std::string& folder, const std::string& lockFile) {
             const std::string target = folder + "/target.lock";
             if (::close(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)) != 0)
                 return std::string("cannot make ") + target;
             return ok(::symlink(target.c_str(), lockFile.c_str()) == 0, "symlink");
         },
         [] { return std::string(" is a symbolic link"); }, REMOVE_IT, false, removeEntry},
        {"DanglingLink",
         [](const std::string& folder, const std::string& lockFile) {
             return ok(::symlink((folder + "/nowhere.lock").c_str(), lockFile.c_str()) == 0, "symlink");
         },
         [] { return std::string(" is a symbolic link"); }, REMOVE_IT, false, removeEntry},
        {"Pipe",
         [](const std::string&, const std::string& lockFile) {
             return ok(::mkfifo(lockFile.c_str(), 0600) == 0, "mkfifo");
         },
         [] { return std::string(" is a pipe (FIFO)"); }, REMOVE_IT, false, removeEntry},
        {"Folder",
         [](const std::string&, const std::string& lockFile) {
             return ok(::mkdir(lockFile.c_str(), 0700) == 0, "mkdir");
         },
         [] { return std::string(" is a folder"); }, REMOVE_IT, false, removeEntry},
        {"AnotherUsersFile",
         [](const std::string&, const std::string& lockFile) {
             const std::string cannot = nobodytest::cannotRunAsNobody();
             if (!cannot.empty())
                 return "giving a file to the user nobody needs root and that user (" + cannot + ")";
             if (::close(::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)) != 0)
                 return std::string("cannot make ") + lockFile;
             return ok(::chown(lockFile.c_str(), nobodytest::nobodyUid(), static_cast<gid_t>(-1)) == 0, "chown");
         },
         [] {
             return " is another user's file (owner: nobody, uid " + std::to_string(nobodytest::nobodyUid()) + ")";
         },
         REMOVE_IT, false, removeEntry},
        {"ReadOnlyDataFolder",
         [](const std::string& folder, const std::string&) {
             const std::string unavailable = ordinaryuser::unavailableReason();
             if (!unavailable.empty())
                 return "root writes into a read-only folder, and " + unavailable;
             if (!ordinaryuser::handOver(folder))
                 return "cannot hand " + folder + " to nobody";
             const std::string closed = ordinaryuser::closedToOrdinaryUser(folder, X_OK);
             if (!closed.empty())
                 return "an ordinary user cannot reach the data folder past " + closed;
             return ok(::chmod(folder.c_str(), 0500) == 0, "chmod");
         },
         [] { return " cannot be created: " + std::string(std::strerror(EACCES)); }, MAKE_WRITABLE, true,
         [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0700); }},
    };
}

// What acquire answered, asked in this process or in one of an ordinary
// user.
struct Answer {
    DataFolderLock::Result result = DataFolderLock::Result::Acquired;
    bool held = true;
    std::string problem;
    std::string unusable;
};

Answer ask(const std::string& folder) {
    DataFolderLock lock;
    Answer answer;
    answer.result = lock.acquire(folder, "synccon");
    answer.held = lock.held();
    answer.problem = lock.problem();
    answer.unusable = lock.unusable(folder);
    return answer;
}

class UnusableLockFile : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableLockFile, IsRefusedAtOnceNamingWhatIsWrongAndLeftAsItIs) {
    const UnusableCase& c = GetParam();
    TempFolder data;
    const std::string folder = data.path();
    const std::string lockFile = DataFolderLock::pathIn(folder);
    const std::string skip = c.prepare(folder, lockFile);
    if (!skip.empty()) {
        c.remedyApplied(folder, lockFile);
        GTEST_SKIP() << skip;
    }
    struct stat before;
    const bool existedBefore = ::lstat(lockFile.c_str(), &before) == 0;

    Answer answer;
    if (c.asOrdinaryUser) {
        const ordinaryuser::ChildResult child = ordinaryuser::runAsOrdinaryUser([&folder](std::string& out) {
            const Answer a = ask(folder);
            out = std::to_string(static_cast<int>(a.result)) + " " + (a.held ? "1" : "0") + "\n" + a.problem +
                  "\n" + a.unusable;
            return 0;
        });
        c.remedyApplied(folder, lockFile);
        ASSERT_EQ(0, child.exitCode) << child.output;
        std::istringstream in(child.output);
        int result = -1;
        int held = -1;
        in >> result >> held;
        in.ignore(1);
        std::getline(in, answer.problem);
        std::getline(in, answer.unusable);
        answer.result = static_cast<DataFolderLock::Result>(result);
        answer.held = held != 0;
    } else {
        // Asked on a thread of its own, so that a call that blocked (an open
        // waiting for a pipe's other end) fails the test instead of hanging
        // it; opening both ends of the pipe here lets such a call go on.
        std::future<Answer> asked = std::async(std::launch::async, [&folder] { return ask(folder); });
        if (asked.wait_for(EVENT_LIMIT) != std::future_status::ready) {
            const int release = ::open(lockFile.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW);
            asked.wait();
            if (release >= 0)
                ::close(release);
            FAIL() << "acquire did not return";
        }
        answer = asked.get();
    }

    EXPECT_EQ(DataFolderLock::Result::Unavailable, answer.result);
    EXPECT_FALSE(answer.held);
    EXPECT_EQ(lockFile + c.problem(), answer.problem);
    EXPECT_EQ(answer.problem + ": without this lock a second synccon or syncclient could sync the data folder " +
                  folder + " at the same time, so this one does not start. " + c.remedy,
              answer.unusable);

    // Left as it was: nothing made, replaced or followed, and nothing of
    // ours holds a lock on what is there.
    struct stat after;
    ASSERT_EQ(existedBefore, ::lstat(lockFile.c_str(), &after) == 0);
    if (existedBefore) {
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_uid, after.st_uid);
    }
    EXPECT_FALSE(exists(folder + "/nowhere.lock")) << "a dangling link was followed";
    if (exists(folder + "/target.lock")) {
        EXPECT_EQ("", TempFolder::slurp(folder + "/target.lock")) << "a link's target was written";
        EXPECT_TRUE(lockableByOthers(folder + "/target.lock")) << "a link's target was locked";
    }
    if (existedBefore && S_ISREG(after.st_mode)) {
        EXPECT_TRUE(lockableByOthers(lockFile));
    }

    // Done what the refusal says, the next start takes the lock.
    if (!c.asOrdinaryUser)
        c.remedyApplied(folder, lockFile);
    DataFolderLock lock;
    EXPECT_EQ(DataFolderLock::Result::Acquired, lock.acquire(folder, "synccon"));
    EXPECT_EQ("synccon " + std::to_string(::getpid()) + "\n", TempFolder::slurp(lockFile));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableLockFile, ::testing::ValuesIn(unusableCases()),
                         [](const ::testing::TestParamInfo<UnusableCase>& info) { return info.param.name; });

} // namespace
