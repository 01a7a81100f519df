// One program per data folder. synccon and syncclient use the same data
// folder and sync folder by default; two programs syncing them at once
// would share the databases and the staging folder and undo each other's
// work. Each takes an exclusive flock on the file "sync.lock" in the data
// folder before its engine opens anything there, and holds it until the
// process ends. The kernel drops such a lock with its process, so a program
// that was killed does not keep the next one from starting; the file itself
// stays and is never the lock.
//
// The holder writes its program name and process id into the file, so that
// a refused start can say what holds the folder.
//
// A file that cannot be used as the lock (a link, a pipe, a folder, another
// user's file, or none that can be made) refuses the start as well: without
// the lock nothing keeps a second program off the folder.
//
// A data folder on a disk that goes and comes back (unmounted and mounted
// again, its FUSE daemon ended) leaves the lock held on the file of the old
// mount, which keeps no other program off the file now at the name: the
// sync takes the lock again (retakeHeld) before it opens anything there.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

class DataFolderLock {
public:
    enum class Result {
        Acquired,    // this process holds the lock now
        HeldByOther, // another program syncs this data folder
        Unavailable  // the file cannot be used (see problem()); the program must not sync
    };

    // The name of the lock file in the data folder.
    static const char* const FILE_NAME;

    // dataFolder + "/sync.lock".
    static std::string pathIn(const std::string& dataFolder);

    DataFolderLock() = default;
    // Releases the lock (a program keeps its lock for its lifetime).
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Opens (creating it with mode 0600, without following a link, closed on
    // exec) the lock file of dataFolder and asks for the exclusive lock
    // without waiting. Never blocks: a pipe at its name is neither waited
    // for nor used. Only a regular file of the effective user is used: the
    // lock of another user's file could be held for ever by that user to
    // keep this program from starting. Once held, the file holds
    // "<programName> <pid>"; a file left by a killed holder is taken over.
    Result acquire(const std::string& dataFolder, const std::string& programName);

    bool held() const { return m_fd >= 0; }

    // The lock this process took on dataFolder (acquire), taken again when
    // the file it holds is no longer the one at its name (the folder's disk
    // went and came back, or the file cannot be looked at any more): the old
    // one is let go and the file now there is locked as acquire does.
    // Acquired when the lock still holds the file at its name, or when this
    // process took no lock on dataFolder (a program that takes none);
    // otherwise why not in holderOrProblem: the refusal (HeldByOther) or
    // what is wrong with the file (Unavailable), as sentences naming the folder.
    static Result retakeHeld(const std::string& dataFolder, std::string& holderOrProblem);

    // After HeldByOther: the holder as it named itself, "synccon (process
    // 1234)", or "another synccon or syncclient" when the file does not say.
    const std::string& holder() const { return m_holder; }
    // After Unavailable: what is wrong with the file, naming it: "<path> is
    // a symbolic link", "... is a pipe (FIFO)", "... is a folder", "... is
    // another user's file (owner ...)", "... cannot be created: <reason>".
    const std::string& problem() const { return m_problem; }

    // The refusal after HeldByOther, one sentence for a line or a box:
    // "synccon (process 1234) already syncs with the data folder <folder>:
    // only one synccon or syncclient syncs a data folder at a time. End it
    // first, or start this one under another home."
    std::string refusal(const std::string& dataFolder) const;

    // The refusal after Unavailable, one sentence for a line or a box: the
    // problem, why the program does not start without the lock, and what
    // lets it start.
    std::string unusable(const std::string& dataFolder) const;

private:
    // retakeHeld for this lock.
    Result retake();

    int m_fd = -1;
    // The data folder and program name of the last acquire.
    std::string m_folder;
    std::string m_program;
    std::string m_holder;
    std::string m_problem;
    std::string m_remedy;
};

} // namespace Sync
} // namespace Orvane
