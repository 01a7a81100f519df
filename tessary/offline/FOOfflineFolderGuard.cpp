/*
 * Decides whether a job may run on its local folder, and tells a backup put back from the user's
 * own deletes. Before a run, checkJobFolder compares the stored id, device and inode with the
 * marker file and the folder on disk, and marks the folder where that is allowed. jobFolderTimes
 * must be read before the run changes anything, since missingItemDeletedHere sets those times
 * against the ones recordJobFolder stored after the last completed run. Database lookups of the
 * job take localPath as it is written, while paths on disk are used without the ending slash. The
 * record of holds already told is one map for the process, behind one mutex.
 */
#include "FOOfflineFolderGuard.h"

#include "FSFileState.h"
#include "FSFolderMarker.h"
#include "FSListing.h"
#include "FSUtil.h"
#include "OfflineJobShared.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

// Each ends in a colon and a space because the text that follows is appended directly, as
// jobDoneNotice does. The header's extern declarations give these constants external linkage;
// without that include they would be local to this file.
const char* const OFFLINE_JOB_HELD_NOTICE = "Offline job not run: ";
const char* const OFFLINE_JOB_BACK_NOTICE = "Offline job runs again: ";
const char* const OFFLINE_JOB_DONE_NOTICE = "Offline job run: ";
const char* const OFFLINE_JOB_PUT_BACK_NOTICE = "Offline job folder put back: ";

namespace {

const std::string MARKER_HEADER =
    "# This folder is an offline job's folder. Leave this file in place; it moves with the folder.";

// Cuts one slash at most, so "/d/x/" gives "/d/x" and the root "/" stays as it is. Paths built as
// folder + "/" and the comparisons with times.root rely on this form.
std::string withoutEndingSlash(const std::string& path) {
    return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

// Begins with a space because it is appended to a sentence that is already closed with a full
// stop.
std::string advice(const std::string& folder) {
    return " If its disk is not mounted, mount it at " + folder +
           "; if the folder was moved or replaced, put it back there. The job deletes, sends and fetches nothing "
           "until then, and runs by itself once the folder is back.";
}

enum class MarkerState { Read, Missing, Unreadable };

// The id the job's marker in folder holds ("" for a file without one, which
// is Unreadable).
MarkerState readJobMarker(const std::string& folder, std::string& id, std::string& error) {
    // Cleared first so that a file without an id field leaves it empty, which the check below
    // turns into Unreadable. Read therefore always comes with a non-empty id, and checkJobFolder
    // relies on that when it compares ids.
    id.clear();
    std::string text;
    const MarkerRead read = readMarkerFileNamed(folder, OFFLINE_FOLDER_MARKER_NAME, text, error);
    if (read == MarkerRead::Missing)
        return MarkerState::Missing;
    if (read == MarkerRead::Unreadable)
        return MarkerState::Unreadable;
    forEachMarkerField(text, [&id](const std::string& key, const std::string& value) {
        if (key == "id")
            id = value;
    });
    if (id.empty()) {
        error = "the file holds no id";
        return MarkerState::Unreadable;
    }
    return MarkerState::Read;
}

// Whether anything the records name at the top of the job's folder is
// there (a folder that lacks every one of them is not the one synced). True
// when the records name nothing at the top.
bool holdsRecordedItem(FOOfflineDB& db, const std::string& folder, bool& readable) {
    std::vector<FOOfflineEntryPtr> top;
    // The answer is also false when the query fails, so the caller has to look at readable before
    // it trusts the result.
    readable = db.getFOChildren(folder, top);
    if (!readable)
        return false;
    bool named = false;
    for (const FOOfflineEntryPtr& row : top) {
        if (!row)
            continue;
        named = true;
        struct stat st;
        // lstat looks at the item itself, so a symbolic link whose target is gone still counts as
        // there. One item found is enough.
        if (::lstat(row->fullPath.c_str(), &st) == 0)
            return true;
    }
    return !named;
}

} // namespace

// The checks run from the database to the folder to the marker, and nothing is written until all
// of them have passed. Each refusal returns its reason at once; an empty text means the run may go
// on.
std::string checkJobFolder(FOOfflineDB& db, const FOOfflineJobData& job) {
    const std::string folder = withoutEndingSlash(job.localPath);
    FOOfflineDB::JobFolderIdentity identity;
    if (!db.getJobFolderIdentity(job.localPath, identity))
        return std::string(); // the job is not stored (any more): the run finds that out
    int files = 0;
    int folders = 0;
    std::int64_t size = 0;
    if (!db.getFOJobRecordStats(job.localPath, files, folders, size))
        return "the records of its folder " + folder + " cannot be read.";
    const bool records = files + folders > 0;

    struct stat st;
    // stat follows links, so the job's folder may be a symbolic link to a directory; the device
    // and inode used below are then those of the target.
    if (::stat(folder.c_str(), &st) != 0) {
        // Saved at once, since the calls below may change errno.
        const int error = errno;
        // Both conditions are needed: a job with no rows but a stored id has had its folder marked
        // before, so a missing folder holds it instead of being made anew.
        if (isMissingError(error) && !records && identity.id.empty())
            return std::string(); // a new job: its folder is made by the run
        if (isMissingError(error))
            return "its folder " + folder + " is missing." + advice(folder);
        return "its folder " + folder + " cannot be looked at (" + errorText(error) + ")." + advice(folder);
    }
    if (!S_ISDIR(st.st_mode))
        return "its folder " + folder + " is no folder." + advice(folder);

    bool readable = true;
    const bool holds = holdsRecordedItem(db, folder, readable);
    if (!readable)
        return "the records of its folder " + folder + " cannot be read.";

    std::string id;
    std::string error;
    const MarkerState marker = readJobMarker(folder, id, error);
    if (marker == MarkerState::Unreadable)
        return "the marker " + std::string(OFFLINE_FOLDER_MARKER_NAME) + " of its folder " + folder +
               " cannot be read (" + error + "). Remove what stands at that name; the job then runs by itself.";
    // A stored inode of 0 means that none is recorded and matches no folder. Device numbers can
    // change with a remount, so this comparison only serves a folder whose marker is missing; a
    // matching marker is enough by itself.
    const bool sameFolder = identity.inode != 0 && identity.device == static_cast<std::uint64_t>(st.st_dev) &&
                            identity.inode == static_cast<std::uint64_t>(st.st_ino);
    // A job with a stored id passes here with its own marker, or with none in the very same
    // folder. The second case goes on to be marked again under the old id. A job without a stored
    // id skips these tests and has to pass the check of recorded items.
    if (!identity.id.empty()) {
        if (marker == MarkerState::Read && id != identity.id)
            return "the folder at " + folder + " is not the one the job synced: it holds another folder's marker." +
                   advice(folder);
        if (marker == MarkerState::Missing && !sameFolder)
            return "the folder at " + folder +
                   " is not the one the job synced: it lacks the job's marker (an empty mount point, or another "
                   "folder at its place)." +
                   advice(folder);
    }
    if (marker == MarkerState::Read && id == identity.id)
        return std::string(); // the job's own folder: what the user removed from it is removed
    // A folder about to be marked must show it is the one synced.
    if (!holds)
        return "the folder at " + folder + " lacks every item the job synced at its top." + advice(folder);

    // Marked now: a folder the job never marked, or the very folder that
    // lost only its marker, keeps the id it had.
    if (identity.id.empty())
        identity.id = newFolderMarkerId();
    const std::string body = MARKER_HEADER + "\nid=" + identity.id + "\n";
    // Carries the device and inode of the folder judged above into the write, so the marker is
    // tied to that folder and not just to its path.
    FolderPin pin;
    pin.device = static_cast<std::uint64_t>(st.st_dev);
    pin.inode = static_cast<std::uint64_t>(st.st_ino);
    if (!writeMarkerFileNamed(folder, OFFLINE_FOLDER_MARKER_NAME, body, error, &pin))
        return "the marker " + std::string(OFFLINE_FOLDER_MARKER_NAME) + " cannot be written into its folder " +
               folder + " (" + error + "). Make the folder writable; the job then runs by itself.";
    identity.device = pin.device;
    identity.inode = pin.inode;
    // Stored after the marker is written. If this fails for a job that had no id, the next check
    // finds a marker but still no stored id, goes through the recorded items again and writes a
    // fresh id.
    if (!db.setJobFolderIdentity(job.localPath, identity))
        return "the identity of its folder " + folder + " cannot be stored.";
    offlineJobLog().information("Offline folder " + folder + " marked as the job's folder");
    return std::string();
}

// Checks the folder again because it may have gone or been replaced during the run; recording
// another folder's times would mislead the next run's comparison.
void recordJobFolder(FOOfflineDB& db, const FOOfflineJobData& job) {
    // A new job's folder, made by its first run, is marked now; a folder
    // that is not the job's any more is not recorded.
    if (!checkJobFolder(db, job).empty())
        return;
    FOOfflineDB::JobFolderIdentity identity;
    struct stat st;
    // Read only after the check, which may just have stored a new id and, by writing the marker,
    // moved the folder's time. The id read here goes back unchanged with the new times below.
    if (!db.getJobFolderIdentity(job.localPath, identity) ||
        ::stat(withoutEndingSlash(job.localPath).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    const JobFolderTimes times = jobFolderTimes(db, job);
    std::map<std::string, std::int64_t> folders;
    // The job's own folder is left out because its time is kept in the job's identity, set below,
    // and not in a row.
    for (const auto& folder : times.folders)
        if (folder.first != times.root)
            folders[folder.first] = folder.second.now;
    db.setFolderLocalTimes(folders);
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    identity.modified = fileStateOfStat(st).modified;
    db.setJobFolderIdentity(job.localPath, identity);
}

JobFolderTimes jobFolderTimes(FOOfflineDB& db, const FOOfflineJobData& job) {
    JobFolderTimes times;
    const std::string folder = withoutEndingSlash(job.localPath);
    times.root = folder;
    struct stat st;
    FOOfflineDB::JobFolderIdentity identity;
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && db.getJobFolderIdentity(job.localPath, identity))
        times.folders[folder] = {fileStateOfStat(st).modified, identity.modified};
    std::map<std::string, FOOfflineEntryPtr> rows;
    std::multimap<std::string, std::string> names;
    if (!db.getFOCachedFullPathList(rows, names))
        return times;
    // The ending slash keeps out neighbours that share the beginning of the name: for "/d/docs" it
    // takes "/d/docs/x" but not "/d/docs2/x".
    const std::string prefix = folder + "/";
    for (const auto& row : rows) {
        if (!row.second || row.second->type != 0 || row.first.compare(0, prefix.size(), prefix) != 0)
            continue;
        struct stat own;
        // lstat here, unlike for the job's own folder: a symbolic link now standing at a recorded
        // folder's path is left out.
        if (::lstat(row.first.c_str(), &own) == 0 && S_ISDIR(own.st_mode))
            times.folders[row.first] = {fileStateOfStat(own).modified, row.second->localModified};
    }
    return times;
}

// Climbs one folder at a time until one has an entry. With root "/d", the missing item
// "/d/x/y.txt" asks "/d/x" first; if that has no entry, "/d" decides. Recorded 1000 and now 1000
// or later means deleted here; now 400 means put back.
bool missingItemDeletedHere(const JobFolderTimes& times, const std::string& localPath) {
    std::string folder = localPath;
    while (folder.size() > times.root.size()) {
        const std::string::size_type slash = folder.rfind('/');
        if (slash == std::string::npos)
            break;
        folder = folder.substr(0, slash);
        const auto found = times.folders.find(folder);
        if (found == times.folders.end())
            continue; // not there when the run began: the folder above decides
        if (found->second.recorded == 0)
            return true;
        return found->second.now >= found->second.recorded;
    }
    return true;
}

// A time of 0 on either side is unknown and never counts as older. With 500 recorded, 400 is older
// and 500 is not.
bool olderThanRecorded(const FOOfflineEntry& row, std::int64_t modified) {
    return row.localModified != 0 && modified != 0 && modified < row.localModified;
}

namespace {

// Guards the map below; holdsTold() may only be used while it is locked. The map is built at its
// first use, so it does not depend on the order in which static objects are set up.
std::mutex holdsMutex;
std::map<std::string, std::string>& holdsTold() {
    static std::map<std::string, std::string> told;
    return told;
}

} // namespace

// A job not held yet gets an empty entry, which differs from any real reason, so its first reason
// is told. Reasons A, A, B in turn answer true, false, true.
bool OfflineJobHolds::held(const std::string& localPath, const std::string& reason) {
    std::lock_guard<std::mutex> lock(holdsMutex);
    std::string& told = holdsTold()[localPath];
    if (told == reason)
        return false;
    told = reason;
    return true;
}

// erase gives the number of entries removed, so a second call without a new hold in between
// answers false.
bool OfflineJobHolds::runs(const std::string& localPath) {
    std::lock_guard<std::mutex> lock(holdsMutex);
    return holdsTold().erase(localPath) != 0;
}

void OfflineJobHolds::clear() {
    std::lock_guard<std::mutex> lock(holdsMutex);
    holdsTold().clear();
}

// Counts of 3, 0, 1 and 0 for "/d/" give "Offline job run: /d: 3 sent, 0 fetched, 1 deleted on the
// server, 0 conflict copies."
std::string jobDoneNotice(const std::string& localPath, int sent, int fetched, int deletedOnServer, int conflicts) {
    if (sent + fetched + deletedOnServer + conflicts == 0)
        return std::string();
    return std::string(OFFLINE_JOB_DONE_NOTICE) + withoutEndingSlash(localPath) + ": " + std::to_string(sent) +
           " sent, " + std::to_string(fetched) + " fetched, " + std::to_string(deletedOnServer) +
           " deleted on the server, " + std::to_string(conflicts) + " conflict copies.";
}

} // namespace Sync
} // namespace Orvane
