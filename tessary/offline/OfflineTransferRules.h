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

// A local file as seen now (links are not followed: a link is no file).
struct LocalFileState {
    bool exists = false; // anything at the path, a dangling link included
    bool isFile = false; // a regular file
    std::int64_t size = 0;
    std::int64_t modified = 0; // UTC time value
    int error = 0;             // errno of a failed lookup; 0 when it worked

    // The lookup failed for another reason than the file not being there
    // (no permission, an I/O error): whether anything is there is unknown.
    bool unknown() const;
};
LocalFileState localFileState(const std::string& path);
// Whether a file is still as it was seen: both times nothing there, or both
// times the same kind of item with the same size and modification time.
bool sameLocalFileState(const LocalFileState& seen, const LocalFileState& now);

// A local file is unchanged since its row was stored when its size equals
// SIZE and its modification time, to the second, equals FILEMOD (MODIFIED
// when FILEMOD is empty). Independent of "checkmodtime": a same-size edit
// is still an edit.
bool localFileUnchanged(const FOOfflineEntry& row, const LocalFileState& file);
// A server file is unchanged when its listed size and time equal the row's
// SIZE and MODIFIED.
bool serverFileUnchanged(const FOOfflineEntry& row, std::int64_t size, std::int64_t time);

// The conflict copy of a local file: "Conflict_" before its name, beside it.
std::string conflictCopyPath(const std::string& localPath);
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
