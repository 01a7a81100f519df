// The judgements behind the remote-to-local half of an offline job, kept
// apart from the job so they can be tested on their own:
//   - which entries of a server listing a job may use at all (a listing
//     names paths; a bad one must never lead a write or a delete outside the
//     job's folder),
//   - whether a local file or a server file changed since its OBJECT row was
//     stored,
//   - whether a local path really lies inside the job's local folder, judged
//     on real paths so that a linked folder cannot lead out of it.
// Stateless; safe to call from any thread.
#pragma once

#include "FOOfflineEntry.h"
#include "RecordList.h"

#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

// "" when a listing entry may be used by a job whose server folder is
// jobRemotePath; otherwise why not. Usable means: "path" begins with the
// job's folder followed by "/", every component after it is neither empty,
// "." nor "..", "name" is the last component, and "dirpath" is "path"
// without its last component (one trailing "/" of "dirpath" is allowed).
std::string listingEntryProblem(const std::string& jobRemotePath, const Cirvault::RecordMap& entry);

// The first folder or name of a listed path below jobRemotePath (each
// component after the job's folder, the last one included) that the sync
// folder's scan refuses for its characters
// (FSSkipRules::refusedNameCharacters); "" when there is none, or when the
// path does not lie below the job's folder (listingEntryProblem tells).
std::string refusedPathComponent(const std::string& jobRemotePath, const std::string& path);

// The first symbolic link from the first entry below folder down to path
// (path's own entry included), as a path; "" when there is none, or when
// path does not lie below folder. A job goes through no link: one leading
// out of its folder would write or delete elsewhere, one leading back into
// it (to the job's folder itself, to a folder the job walks anyway, round
// in a loop) would mirror one server item onto another.
std::string linkOnTheWay(const std::string& path, const std::string& folder);

// The local path of a server path below jobRemotePath, in jobLocalPath
// ("" when the server path does not lie below the job's folder). Unlike a
// plain prefix cut it copes with a trailing "/" on either base.
std::string offlineLocalPathOf(const std::string& serverPath, const std::string& jobRemotePath,
                               const std::string& jobLocalPath);

// The listed size: "fullsize" in bytes, "," allowed as thousands separator;
// 0 when missing or unparsable.
std::int64_t listedSize(const Cirvault::RecordMap& entry);
// The listed modification time: "modifiedepoch" (seconds since 1970, ","
// allowed) as a UTC time value; 0 when missing or unparsable. The server
// keeps the time an upload sends, so this is also what the next listing
// shows after one of the job's own uploads.
std::int64_t listedTime(const Cirvault::RecordMap& entry);
// The UTC time value of whole seconds since 1970.
std::int64_t utcTimeOfEpochSeconds(std::int64_t seconds);
// A UTC time value cut to whole seconds.
std::int64_t wholeSeconds(std::int64_t utcTime);

// A local file as seen now (links are not followed: a link is no file,
// unless asked to follow them).
struct LocalFileState {
    bool exists = false; // anything at the path, a dangling link included
    bool isFile = false; // a regular file
    // The file's FSFileState (fileStateOfStat): size, modification time and
    // change time as UTC time values to the microsecond, inode number.
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    std::int64_t inode = 0;
    int error = 0; // errno of a failed lookup; 0 when it worked
    // Where the file was looked at, so that its content can be read when
    // its state alone cannot tell.
    std::string path;

    // The lookup failed for another reason than the file not being there
    // (no permission, an I/O error): whether anything is there is unknown.
    bool unknown() const;
};
LocalFileState localFileState(const std::string& path, bool followLinks = false);
// The state of the file at path that stat gave.
LocalFileState localFileStateOfStat(const std::string& path, const struct stat& st);
// Whether a file is still as it was seen: both times nothing there, or both
// times the same kind of item in the same state (size, exact modification
// time, change time, inode).
bool sameLocalFileState(const LocalFileState& seen, const LocalFileState& now);

// How a local file stands against its OBJECT row.
enum class LocalChange {
    None,      // as the row records it
    StateOnly, // its times or inode moved, its content is the row's
    Content    // changed (or gone, or no plain file)
};
// A row that records the local state the file was placed or sent in
// (localChanged not 0): a file of another size changed; one of the same
// size whose modification time, change time or inode moved (chmod, a
// touch, a same-size edit whose time was put back or made within the same
// microsecond, another file put in its place with its times) is judged by
// its content, the row's FILECRC (Util::sameContentSum): the same checksum
// is StateOnly, another or none at all Content. Where the modification
// time moved, a FILECRC of the CRC-32 alone (kept before the SHA-256 was)
// is not enough: Content. A row without it (stored before the state was
// kept): unchanged when the size equals SIZE and the modification time, to
// the second, equals FILEMOD (MODIFIED when FILEMOD is empty). Independent
// of "checkmodtime": a same-size edit is still an edit.
LocalChange localFileChange(const FOOfflineEntry& row, const LocalFileState& file);
// localFileChange is not Content.
bool localFileUnchanged(const FOOfflineEntry& row, const LocalFileState& file);
// Records file, a plain file as looked at now, as the local side of row:
// SIZE, FILEMOD and the exact state.
void noteLocalState(FOOfflineEntry& row, const LocalFileState& file);
// The content checksum of a plain file as it was looked at
// (Util::getFileContentSum, as FILECRC holds it); "" when it cannot be
// read whole or its state moved by the end of the read (so what was read
// may not be what the state stands for).
std::string contentSumOf(const LocalFileState& file);
// A server file is unchanged when its listed size and time equal the row's
// SIZE and MODIFIED.
bool serverFileUnchanged(const FOOfflineEntry& row, std::int64_t size, std::int64_t time);

// The conflict copy of a local file: "Conflict_" before its name, beside it.
std::string conflictCopyPath(const std::string& localPath);
// The number-th name of a conflict copy of a local file: the first is
// conflictCopyPath, a later one carries " (number)" before the extension
// ("Conflict_report (2).txt"; at the end for a name without one, or whose
// only "." leads it).
std::string conflictCopyPath(const std::string& localPath, int number);
// The first conflict copy name of a local file where nothing lies now.
std::string freeConflictCopyPath(const std::string& localPath);
// Moves the file at fromPath to the first conflict copy name of localPath
// where nothing lies, never over anything that is there (a copy of an
// earlier conflict may hold the user's own lines): a name taken meanwhile
// makes it try the next one. Answers the path it took, or "" with errno set
// when it could not be placed (fromPath then stays where it is).
std::string placeConflictCopy(const std::string& fromPath, const std::string& localPath);
// A fresh temporary name in the folder of localPath for a download on its
// way there: hidden, ending in ".part" (so no scan takes it for a user's
// file) and short whatever the length of the file's own name.
std::string downloadTempPath(const std::string& localPath);
// Whether a name is one that downloadTempPath gives: the leftover of a
// download that never finished (a run that was killed).
bool isDownloadTempName(const std::string& name);

// Whether path, once every link on the way is resolved, is folder or lies
// below it (folder resolved too). Parts of path that do not exist yet count
// by name, below the deepest part that exists. False when folder does not
// exist or path leads through a dangling link.
bool pathInsideFolder(const std::string& path, const std::string& folder);

} // namespace Sync
} // namespace Orvane
