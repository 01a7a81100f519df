// The data folder's disk going and coming back (FSDataFolderWatch.h).
#include "DataFolderLock.h"
#include "FSEvents.h"
#include "FSFolderGuard.h"
#include "FSWorker.h"

#include <Poco/Logger.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

// Tells the caller whether the data folder can be used, and moves m_dataFolderAway between its two
// states. The call that first finds the folder changed returns false even with takeUp set; only a
// later call with takeUp tries to reopen it. With takeUp false, a folder already marked away stays
// away, whatever is on the disk.
bool FSWorker::dataFolderHere(bool takeUp) {
    if (!m_dataFolderLooked) {
        // Set before the attempt, so a watch that could not be made is not tried again on the next
        // call.
        m_dataFolderLooked = true;
        const std::string file = m_syncDB ? m_syncDB->path() : std::string();
        if (!file.empty()) {
            auto watch = std::make_unique<FSDataFolderWatch>(file);
            if (watch->watching())
                m_dataFolderWatch = std::move(watch);
        }
    }
    // Without a watch there is nothing to compare with, so the folder counts as present.
    if (!m_dataFolderWatch)
        return true;
    if (!m_dataFolderAway) {
        if (m_dataFolderWatch->same())
            return true;
        m_dataFolderAway = true;
        // What a pass or scan found against the database is of no use: the
        // scan and the pass after the folder is back find it again.
        stopScan();
        m_fileSendList.clear();
        m_deltaRecords.clear();
        const std::string text = std::string(FOLDER_HELD_NOTICE) + "the data folder " + m_dataPath +
                                 " (the sync database and the downloads' staging folder) is not there any more. "
                                 "Nothing is synced until it is back: if its disk was unplugged or unmounted, "
                                 "mount it at the same place; the sync then goes on by itself.";
        m_dataFolderTold = text;
        syncLogger().warning(text);
        uiPostEvent(SHOW_NOTIFICATION, text, 2, false);
        return false;
    }
    if (!takeUp || !m_dataFolderWatch->fileThere())
        return false;
    const std::string why = takeUpDataFolder();
    if (!why.empty()) {
        const std::string text = std::string(FOLDER_HELD_NOTICE) + why;
        // The reason is told again only when its text changes, so repeated attempts that fail
        // alike give one warning and one notification.
        if (text != m_dataFolderTold) {
            m_dataFolderTold = text;
            syncLogger().warning(text);
            uiPostEvent(SHOW_NOTIFICATION, text, 2, false);
        }
        return false;
    }
    // Cleared only after the lock and the database are both back; until then each call with takeUp
    // that finds the file there tries again.
    m_dataFolderAway = false;
    m_dataFolderTold.clear();
    const std::string text = std::string(FOLDER_BACK_NOTICE) + "the data folder " + m_dataPath +
                             " is back and syncs again.";
    syncLogger().information(text);
    uiPostEvent(SHOW_NOTIFICATION, text, 0, false);
    // What changed meanwhile, here and on the server, is found again.
    m_syncPending = true;
    m_scanRequested = true;
    return true;
}

// Returns an empty string on success, otherwise the sentence to show the user. It uses m_syncDB
// unchecked: the caller gets here only with a watch, and that is made only from an existing
// database's path.
std::string FSWorker::takeUpDataFolder() {
    // The lock first: nothing in the folder is opened while another program
    // may sync it.
    std::string refused;
    if (DataFolderLock::retakeHeld(m_dataPath, refused) != DataFolderLock::Result::Acquired)
        return refused + " The sync waits; it goes on by itself once that is mended.";
    try {
        if (!m_syncDB->reopenDB())
            return "the sync database of the data folder " + m_dataPath +
                   " cannot be opened again. The sync waits; it tries again by itself.";
    } catch (const wxSQLite3Exception& e) {
        return "the sync database of the data folder " + m_dataPath + " cannot be opened again (" + e.GetMessage() +
               "). The sync waits; it tries again by itself.";
    } catch (const std::exception& e) {
        return "the sync database of the data folder " + m_dataPath + " cannot be opened again (" + e.what() +
               "). The sync waits; it tries again by itself.";
    }
    // An earlier return skips this, and the next attempt starts over from the lock.
    m_dataFolderWatch->noteOpened();
    return std::string();
}

namespace {

// The character after the root must be a slash, so "/s/ab" is not within "/s/a". The root must
// come without a trailing slash: with "/s/" the test on "/s/a" would look at "a" and fail.
bool passPathWithin(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

} // namespace

// Once a folder is found changed, m_passFolderWent makes later calls refuse without looking at the
// disk, even if the folder has returned, and the warning is logged once. The data folder is
// checked for any path, the guard only for paths within m_syncPath.
bool FSWorker::passCanWriteAt(const std::string& path) {
    if (m_passFolderWent)
        return false;
    std::string went;
    if (m_dataFolderWatch && !m_dataFolderWatch->same()) {
        went = "the data folder " + m_dataPath;
    } else if (m_folderGuard && passPathWithin(path, m_syncPath)) {
        // The guard takes paths relative to the sync folder: with "/s" as m_syncPath, "/s/a/b"
        // gives "a/b" and "/s" itself gives an empty string.
        const std::string relative = path.size() > m_syncPath.size() ? path.substr(m_syncPath.size() + 1) : "";
        if (!m_folderGuard->seenStillAt(relative))
            went = "the sync folder of " + path;
    }
    if (went.empty())
        return true;
    m_passFolderWent = true;
    syncLogger().warning(went + " changed during the pass (its disk went, or it was moved or exchanged): the "
                                "pass ends and writes nothing more there");
    return false;
}

// Makes the missing folders of path, going down from the deepest existing one by open descriptors.
// On false, reason says why, and folders already made stay.
bool FSWorker::makeFoldersBelow(const std::string& givenRoot, const std::string& path, std::string& reason) {
    std::string root = givenRoot;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (!passPathWithin(path, root)) {
        reason = "it is not below " + root;
        return false;
    }
    // The deepest folder of the path that exists; the root's own place is
    // never made.
    std::string there = path;
    struct stat st;
    while (::stat(there.c_str(), &st) != 0) {
        if (there == root) {
            reason = root + " is not there";
            return false;
        }
        there = there.substr(0, there.rfind('/'));
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = there + " is no folder";
        return false;
    }
    // Nothing has to be made, so passCanWriteAt is not asked here.
    if (there == path)
        return true;
    int dir = ::open(there.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        reason = there + ": " + std::strerror(errno);
        return false;
    }
    // Opened first, looked at after: the folder held is the one that was
    // in place as the pass still had its folders.
    if (!passCanWriteAt(path)) {
        ::close(dir);
        reason = "its folder went during the pass";
        return false;
    }
    // With "/s" existing and "/s/a/b" wanted, at starts at 3; the loop takes "a", then "b", and
    // ends with at at 7, past the length of 6.
    std::string::size_type at = there.size() + 1;
    while (at <= path.size()) {
        std::string::size_type end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(at, end - at);
        at = end + 1;
        // Doubled or trailing slashes give empty names, which are skipped.
        if (name.empty())
            continue;
        // A name that exists by now is accepted; if it is not a folder, the openat below fails on
        // it.
        if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
            reason = path + ": " + std::strerror(errno);
            ::close(dir);
            return false;
        }
        // Each step is relative to the held descriptor, so a disk mounted or a folder exchanged at
        // the path meanwhile cannot redirect it. O_NOFOLLOW refuses a symbolic link in place of
        // the new folder.
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        if (next < 0) {
            reason = path + ": " + std::strerror(errno);
            return false;
        }
        dir = next;
    }
    ::close(dir);
    return true;
}

} // namespace Sync
} // namespace Orvane
