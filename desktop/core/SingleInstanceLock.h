// The single-instance lock of the desktop program: an exclusive flock on a
// per-user lock file, held until the process ends.
//
// The file is "$XDG_RUNTIME_DIR/cvsyncfs.pid", or, without a runtime folder,
// the temporary folder + "/cvsyncfs-<uid>.pid", so that users of one machine
// neither block nor unlock each other. It is opened without following a
// symbolic link and with close-on-exec, so a program started later (a
// browser) does not keep the lock alive after this process ends.
#pragma once

#include "DataFolderLock.h"
#include "StartupMessages.h"

#include <string>

// Where the lock file of the current user lies.
std::string singleInstanceLockPath();

class SingleInstanceLock {
public:
    enum class Result {
        Acquired,    // this process holds the lock now
        HeldByOther, // another process holds it: another instance runs
        Unavailable  // the file cannot be used (opened, owned by another user,
                     // locked for another reason); start-up goes on unlocked
    };

    SingleInstanceLock() = default;
    // Releases the lock (the program itself keeps its lock for its lifetime).
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Opens (creating it with mode 0600) the file at path and asks for the
    // exclusive lock without waiting. Every outcome other than Acquired
    // closes the file again; Unavailable is logged with its reason.
    Result acquire(const std::string& path);

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The data folder's lock, which keeps synccon and a second desktop program
// (from another session) off the data folder this program syncs: "" when
// this process took it; else the detail for the start-up box, logged once,
// and the box it belongs in goes to failure when given: AlreadyRunning,
// naming the program that holds it, or DataFolderLock, saying what is
// wrong with a lock file that cannot be used (start-up ends all the same:
// without the lock nothing keeps a second program off the data folder).
std::string takeDataFolderLock(Orvane::Sync::DataFolderLock& lock, const std::string& dataFolder,
                               StartupFailure* failure = nullptr);
