// The marker file a sync folder carries, so that the engine can tell the
// folder its records were made in from whatever else stands at its place
// (a bare mount point, an empty folder after a move, another account's tree).
//
// One marker lies at the sync root (naming the server URL and the account)
// and one in the local folder of each server sync folder (also naming that
// server folder). Each holds an id that the sync database keeps too. The
// marker's name is one the local scan never takes and a server item of that
// name is never brought down, so a marker never travels through the server.
//
// The file is small text, one "key=value" a line. It is written to a
// temporary file beside it, flushed and renamed into place, so a reader sees
// the old marker or the new one, never a part.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Orvane {
namespace Sync {

// The name of the marker file in a sync folder.
extern const char* const FOLDER_MARKER_NAME;
// The name of the marker file an offline job keeps in its local folder
// (FOOfflineFolderGuard.h); a name the sync skips as it skips its own.
extern const char* const OFFLINE_FOLDER_MARKER_NAME;

// Whether a file name is the marker's, or one of the two temporary names it
// is written under (the second when a folder stands at the first), or one
// of those of an offline job's marker: names the sync never sends up and
// never brings down.
bool isFolderMarkerName(const std::string& name);

// The part of a "/"-separated path relative to a sync folder up to and
// including its first name that is a marker name: the item at or above
// path that the sync never sends up nor brings down, with everything below
// it. "" when no name on the path is one.
std::string markerNamedPrefix(const std::string& relativePath);

struct FolderMarker {
    std::string id;
    std::string serverURL;
    std::string account;
    // The server sync folder ("" for the marker of the sync root).
    std::string serverFolder;
    // Raised before a pass changes the folder; the sync database keeps the
    // same number, so that an older copy of the folder (a backup put back,
    // a copy taken earlier) is told from the folder itself.
    std::uint64_t count = 0;
};

enum class MarkerRead {
    Read,       // the marker was read and holds an id
    Missing,    // no marker file in the folder
    Unreadable  // a file that cannot be read or holds no id
};

// Reads the marker of folder. Only a regular file of this process's user of
// at most 4096 bytes is read; the read never waits and never follows a link.
// Anything else at the marker's name (a pipe, a folder, a link, a device,
// a larger file, another user's file) is Unreadable without being read,
// with error saying in one line what it is; error also receives the reason
// of a file that cannot be read or holds no id. No file (or no folder) there
// is Missing.
MarkerRead readFolderMarker(const std::string& folder, FolderMarker& marker, std::string& error);

// Writes the marker into folder (which must exist): whatever stands at the
// temporary name is removed first, the temporary file is made anew (never
// through a link), written, flushed and renamed into place. False with error
// set when it could not be written: a folder at the marker's name or at the
// temporary name is not removed and is named in error; a value that holds a
// line break is refused (it would change the file's lines).
//
// pin names the very folder to write into: with a pin whose inode is not 0
// the marker goes only into the folder of that device and inode (another
// folder exchanged into the place meanwhile gets nothing: false with error
// set); everything after the folder is opened works on that folder, even
// when it is moved meanwhile. On success pin receives the device and inode
// of the folder written into.
struct FolderPin {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
//
// Tools that put a backup back into a folder ("rsync -a" and the like)
// pass over a file whose size and whole-second modification time are those
// of the file they would write. Each marker therefore gets a modification
// time in a whole second strictly after the one of the marker it replaces
// (and of any marker written there before, as far as time.at says), so that
// the marker of an older count in a backup is always put back with the rest
// of it. time.at is the whole second wanted (0: the clock's, or the one
// after the marker in place where that is later); the file gets that second
// exactly, or a later one where the file system keeps times coarser than a
// second; time.written receives it. Markers written faster than one a
// second run ahead of the clock by as many seconds.
struct MarkerTime {
    std::int64_t at = 0;
    std::int64_t written = 0;
};
bool writeFolderMarker(const std::string& folder, const FolderMarker& marker, std::string& error,
                       FolderPin* pin = nullptr, MarkerTime* time = nullptr);

// The whole second the next marker of folder is to be written with: the
// clock's, unless the marker in place or after (the last second the
// database knows of a marker of that folder) is as late or later: then the
// second after the later of the two.
std::int64_t nextMarkerTime(const std::string& folder, std::int64_t after);

// The marker file of folder as it stands, read as readFolderMarker reads it
// (the same kinds of file are refused with the same words) but not parsed:
// Read with its whole text, Missing or Unreadable.
MarkerRead readFolderMarkerFile(const std::string& folder, std::string& text, std::string& error);

// Writes text as the marker file of folder, as writeFolderMarker writes its
// marker; text is written as it is.
bool writeFolderMarkerFile(const std::string& folder, const std::string& text, std::string& error,
                           FolderPin* pin = nullptr, MarkerTime* time = nullptr);

// Calls visit with the key and value of each "key=value" line of a marker
// file's text, in order; blank lines, comments ("#") and lines without "="
// are passed over, a line's "\r" before its end is not part of its value.
void forEachMarkerField(const std::string& text,
                        const std::function<void(const std::string&, const std::string&)>& visit);

// The same two for a marker file of another name (an offline job's).
MarkerRead readMarkerFileNamed(const std::string& folder, const std::string& name, std::string& text,
                               std::string& error);
bool writeMarkerFileNamed(const std::string& folder, const std::string& name, const std::string& text,
                          std::string& error, FolderPin* pin = nullptr, MarkerTime* time = nullptr);

// Calls visit for folder and for each folder below it, at most
// MARKER_DEPTH levels down, where markers of a sync root and its sync
// folders lie; links are not followed.
extern const int MARKER_DEPTH;
void forEachMarkerPlace(const std::string& folder, const std::function<void(const std::string&)>& visit);

// A new random id for a marker.
std::string newFolderMarkerId();

} // namespace Sync
} // namespace Orvane
