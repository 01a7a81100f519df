// Whether an offline job's local folder is the one the job synced, and
// whether what stands there was put back from a backup.
//
// A job's records name what its runs placed and sent; a run that compared
// them with another folder (a bare mount point while the disk is not
// mounted, another disk or folder at the path) would take every item for a
// deletion and fetch everything into the wrong place. So the job keeps a
// marker file (OFFLINE_FOLDER_MARKER_NAME) in its folder, holding an id that
// offline.db keeps too, along with the folder's device and inode. The
// marker moves with the disk, so a remount or a reboot (new device number,
// and on some file systems new inodes) is still the folder. A job does not
// run on its folder when:
//  - the folder is missing or cannot be looked at, or is no folder;
//  - the job has marked it and its marker is missing (unless this very
//    folder, same device and inode, lost only its marker), holds another
//    id, or cannot be read;
//  - it is to be marked (a job that never marked its folder: a new job, or
//    one of an older version; or the very folder that lost its marker) and
//    lacks every item the job's records name at its top level.
//
// A folder put back from a backup (rsync -a, cp -a, tar) carries the
// marker, so it runs; what tells it from the user's own work is time:
// those tools give each folder and file the time it had in the backup,
// earlier than the job recorded at the end of its last run, while a user's
// own deletes move a folder's time forward and own edits a file's. The end
// of a completed run records the time of the job's folder and of each
// folder it keeps a row of (recordJobFolder).
#pragma once

#include "FOOfflineDB.h"
#include "FOOfflineJobData.h"

#include <cstdint>
#include <map>
#include <string>

namespace Orvane {
namespace Sync {

// "" when the job may run on its local folder (which it marks first when it
// has not yet, or marks again when only its marker went); otherwise why
// not, one sentence naming the folder. A new job whose folder does not
// exist yet may run (it makes its folder).
std::string checkJobFolder(FOOfflineDB& db, const FOOfflineJobData& job);

// Stores, at the end of a completed run, the job folder's device, inode and
// time, and the time of each folder the job keeps a row of.
void recordJobFolder(FOOfflineDB& db, const FOOfflineJobData& job);

// The times of the job's folder and of each folder it keeps a row of, as
// they stand (before a run changes anything) and as the end of the job's
// last completed run recorded them (0: not recorded). Folders that are not
// there are left out.
struct JobFolderTimes {
    struct Times {
        std::int64_t now = 0;
        std::int64_t recorded = 0;
    };
    std::string root;
    std::map<std::string, Times> folders;
};
JobFolderTimes jobFolderTimes(FOOfflineDB& db, const FOOfflineJobData& job);

// Whether an item of the job that has a row and is missing locally was
// deleted by the user: the nearest folder above it that was there as the
// run began (up to the job's folder) had not gone back in time since the
// job's last completed run. False when that folder's time was earlier than
// recorded (put back from a backup, whose tools give each folder the time
// it had then), true when no time is recorded for it (no sign either way:
// the records decide, as before).
bool missingItemDeletedHere(const JobFolderTimes& times, const std::string& localPath);

// Whether a local file whose content differs from its row holds older bytes
// than the job last recorded: its modification time is earlier than the
// one the row recorded for the local file. Such bytes are not sent over the
// server's version.
bool olderThanRecorded(const FOOfflineEntry& row, std::int64_t modified);

// What the console and the desktop are told of a job that does not run, of
// its running again, and of a run that changed anything.
extern const char* const OFFLINE_JOB_HELD_NOTICE;
extern const char* const OFFLINE_JOB_BACK_NOTICE;
extern const char* const OFFLINE_JOB_DONE_NOTICE;
extern const char* const OFFLINE_JOB_PUT_BACK_NOTICE;

// The notices of one process: a job's hold is told once for each reason it
// begins with, and its end once; runs are objects of their own, so this
// lives beside them. Thread-safe.
class OfflineJobHolds {
public:
    // Whether reason is new for the job (told now); remembers it.
    static bool held(const std::string& localPath, const std::string& reason);
    // Whether the job was held (its end told now); forgets the hold.
    static bool runs(const std::string& localPath);
    // Forgets every hold (tests).
    static void clear();
};

// The notice of a run's counts: "" when the run changed nothing.
std::string jobDoneNotice(const std::string& localPath, int sent, int fetched, int deletedOnServer, int conflicts);

} // namespace Sync
} // namespace Orvane
