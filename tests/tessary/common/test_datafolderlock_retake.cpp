// The lock of a data folder whose disk went and came back: the file the
// process holds is no longer the one at the lock's name (here: removed from
// its name, as a new mount shows another file there). Taken again, the
// file now at the name is locked and names the holder; one another program
// locked meanwhile is not taken and the refusal names that program.
#include "DataFolderLock.h"

#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using Orvane::Sync::DataFolderLock;

// Whether another open file description of path gets the exclusive lock at
// once (and lets it go again).
bool retakeLockFree(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

TEST(DataFolderLockRetake, TheFileNowAtTheNameIsLockedUnlessAnotherProgramHoldsIt) {
    TempFolder data;
    TempFolder other;
    const std::string lockFile = DataFolderLock::pathIn(data.path());
    DataFolderLock lock;
    ASSERT_EQ(DataFolderLock::Result::Acquired, lock.acquire(data.path(), "synccon"));
    const std::string named = "synccon " + std::to_string(::getpid()) + "\n";

    // Still the file at its name: nothing changes.
    std::string why;
    EXPECT_EQ(DataFolderLock::Result::Acquired, DataFolderLock::retakeHeld(data.path() + "/", why));
    EXPECT_EQ("", why);
    EXPECT_FALSE(retakeLockFree(lockFile));

    // The file held is gone from its name: the one there now is free to any
    // other program until the lock is taken again.
    ASSERT_EQ(0, ::unlink(lockFile.c_str()));
    data.put(DataFolderLock::FILE_NAME, "");
    ASSERT_TRUE(retakeLockFree(lockFile));
    EXPECT_EQ(DataFolderLock::Result::Acquired, DataFolderLock::retakeHeld(data.path(), why));
    EXPECT_EQ("", why);
    EXPECT_FALSE(retakeLockFree(lockFile));
    EXPECT_EQ(named, TempFolder::slurp(lockFile));
    EXPECT_TRUE(lock.held());

    // Another program locked the new file first: refused, naming it.
    ASSERT_EQ(0, ::unlink(lockFile.c_str()));
    data.put(DataFolderLock::FILE_NAME, "syncclient 4242\n");
    const int holder = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, ::flock(holder, LOCK_EX | LOCK_NB));
    EXPECT_EQ(DataFolderLock::Result::HeldByOther, DataFolderLock::retakeHeld(data.path(), why));
    EXPECT_EQ("syncclient (process 4242) already syncs with the data folder " + data.path() +
                  ": only one synccon or syncclient syncs a data folder at a time. End it first, or start this "
                  "one under another home.",
              why);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ("syncclient 4242\n", TempFolder::slurp(lockFile));

    // Once it ended the lock is taken at the next try.
    ::close(holder);
    EXPECT_EQ(DataFolderLock::Result::Acquired, DataFolderLock::retakeHeld(data.path(), why));
    EXPECT_FALSE(retakeLockFree(lockFile));
    EXPECT_EQ(named, TempFolder::slurp(lockFile));

    // A folder the process took no lock on has nothing to take again, and
    // gets no lock file.
    EXPECT_EQ(DataFolderLock::Result::Acquired, DataFolderLock::retakeHeld(other.path(), why));
    EXPECT_EQ("", why);
    EXPECT_NE(0, ::access(DataFolderLock::pathIn(other.path()).c_str(), F_OK));
}

TEST(DataFolderLockRetake, ALockThatEndedIsNotTakenAgain) {
    TempFolder data;
    {
        DataFolderLock lock;
        ASSERT_EQ(DataFolderLock::Result::Acquired, lock.acquire(data.path(), "synccon"));
    }
    ASSERT_TRUE(retakeLockFree(DataFolderLock::pathIn(data.path())));
    std::string why;
    EXPECT_EQ(DataFolderLock::Result::Acquired, DataFolderLock::retakeHeld(data.path(), why));
    EXPECT_TRUE(retakeLockFree(DataFolderLock::pathIn(data.path())));
}

} // namespace
