// Stateless helpers around local files and paths: links, Unicode
// normalisation, case-exact existence, path texts, permissions, recursive
// deletion, and the download of a server file for editing on the desktop.
// All are safe to call from any thread.
#pragma once

#include "CVConnector.h"
#include "FSFileState.h"

#include <Poco/File.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace Poco {
class Logger;
}

namespace Orvane {
namespace Sync {

// The logger "Sync": the engine's account of its sync work.
Poco::Logger& syncLogger();

// The whole seconds of a UTC time value (100-nanosecond units since 1582),
// rounded down, also before 1970.
std::int64_t secondsOfUtcTime(std::int64_t utcTime);

// A file's modification time as a UTC time value to the microsecond (the
// whole seconds that Poco::File reports and the part of a second the file
// system keeps besides), from stat's seconds and nanoseconds. The path form
// follows links and answers 0 when the file cannot be read.
std::int64_t exactModifiedUtc(std::int64_t seconds, long nanoseconds);
std::int64_t exactModifiedOf(const std::string& path);


// Whether the path is itself a symbolic link (the link is not followed).
// The absolute path with every link resolved (realpath); "" when it cannot
// be resolved.
std::string resolvedPath(const std::string& path);

bool isLinkFile(Poco::File& file);

// Whether a local file is held by another program so that it cannot be
// uploaded now: true only when it cannot be opened for reading (a missing
// file included). The file is opened read-only and closed again; its
// content, mode and times are never touched, so a read-only file is not in
// use and is synced like any other.
bool fileInUse(const std::string& path);

// Whether two files hold the same bytes; false when either cannot be read.
bool sameFileBytes(const std::string& a, const std::string& b);

// text split at sep, keeping empty fields ("" gives one empty field).
std::vector<std::string> splitFields(const std::string& text, char sep);

// Whether a "/"-separated relative path has a "." or ".." component: such a
// path names its place only through the file system, so callers that map
// paths do not guess where it leads.
bool hasDotComponent(const std::string& relative);

// The decimal value at the start of text: leading blanks and a sign allowed,
// reading stops at the first character that is not a digit, no digits give
// 0. Values beyond 1000000000 saturate (settings texts: times, weekdays).
long leadingNumber(const std::string& text);

// The text with the five XML special characters as entities.
std::string escapeXml(const std::string& text);

// The Unicode normalisation form C of a UTF-8 text. A text that is not
// valid UTF-8 has no such form and is answered unchanged.
std::string convertToUTF8(const std::string& text);

// The suffix of the name a file is written under beside its place before it
// is renamed into it (the local scan passes such names over).
extern const char* const PARTIAL_NAME_SUFFIX;

// The path a file bound for path is written under first: beside it, its name
// followed by PARTIAL_NAME_SUFFIX. A name too long for that (more than
// NAME_MAX bytes with the suffix) loses as many of its last characters as
// the suffix has, so that the name written first is never longer than the
// final one in bytes or characters, and fits wherever the final name fits.
std::string partialPathFor(const std::string& path);

// The text as a file system that ignores case sees it: composed and
// case-folded; a text that is not valid UTF-8 with its ASCII letters lowered.
std::string caseFolded(const std::string& text);

// Whether the path exists with exactly the letters given, comparing names in
// normalisation form C (so a name stored decomposed matches its composed
// form, but "Foo" never matches "foo"). A relative path is taken from the
// working directory. Without wholePath only the last component is compared
// (the folders above must merely be listable); with it every component is.
// Each folder is listed as the path spells it (of two folders whose names
// differ only in form, the one the path names), or, when it is not there
// so, in its one spelling on disk.
bool caseSensitiveFileExists(const std::string& path, bool wholePath);

// The absolute path of root + "/" + relative as its names are spelled on
// disk: each name of relative that is not there as given is taken in the
// one spelling of its folder that is equal to it in normalisation form C.
// "" when a name is found in no spelling, or in two or more and not as
// given (then it is not known which is meant). Links are not resolved.
std::string spellingOnDisk(const std::string& root, const std::string& relative);

// The absolute path path, below root, with each name that is not there as
// given but is there in its composed or its decomposed form (one of them)
// taken as spelled on disk: a folder renamed here between its two
// spellings is written into, not made again beside. From the first name
// that is there in neither form (or in both, neither as given) on, the
// names stay as given: that is what is to be made. A path there as given,
// all ASCII, or not below root is answered as it is. Links are not
// resolved. Each name costs look-ups, never a listing of its folder.
std::string placeOnDisk(const std::string& root, const std::string& path);

// caseSensitiveFileExists for many paths in a row: each folder is read once
// and its names kept, so that checking every file of a large folder costs
// one listing instead of one per file. The listings age: whoever holds one
// tells it of the entries it makes, renames or removes itself (added,
// removed), and keeps it no longer than one step of work. A folder that
// cannot be listed is not kept (asked again next time). For one thread.
class FSFolderNames {
public:
    // As caseSensitiveFileExists, answered from the listings.
    bool exists(const std::string& path, bool wholePath);
    // path now exists: its name and the names of the folders above it are
    // in the listings kept of their folders. A listing kept of path itself
    // or below it is dropped.
    void added(const std::string& path);
    // path is gone: its name leaves the listing of its folder; listings of
    // path and below it are dropped.
    void removed(const std::string& path);
    // The listing of path's folder is dropped: the next question reads it.
    void reread(const std::string& path);
    // How many times a folder was read.
    std::size_t reads() const { return m_reads; }

private:
    const std::unordered_set<std::string>* listing(const std::string& folder);
    void dropFrom(const std::string& folder);
    // Drops the listings kept under the NFC spelling of a path given
    // otherwise (parts), from its first name spelled otherwise on.
    void dropOtherSpelling(const std::vector<std::string>& parts);

    std::map<std::string, std::unordered_set<std::string>> m_folders;
    std::size_t m_reads = 0;
};

// name receives the text after the last "/" (all of a path without "/",
// empty for a path ending in "/"); the text up to and including the last "/"
// is appended to parent. An empty path changes neither.
void FSUtilSplitFolder(const std::string& path, std::string& name, std::string& parent);
// Drops one final "/" (or else one final "\") from a path of two or more
// characters; "/" stays "/".
std::string FSUtilRemoveEndingSlash(const std::string& path);
// Replaces "//" by "/" and then "\\" by "\" in one left-to-right pass each
// (so three slashes become two). Paths of at most one character, and paths
// beginning with exactly two backslashes (a network-share prefix), are
// answered unchanged.
std::string FSUtilRemoveDoubleSlash(const std::string& path);

// Whether greedyRecursiveWipe refuses the path: "", "/", the home folder and
// every folder above it (also when reached through "." or "..", repeated
// slashes or a linked parent folder).
bool isProtectedWipePath(const std::string& path);
// Deletes a folder with everything below it and answers true. Links met on
// the way (the path itself included) are removed, never followed. A missing
// path, a plain file and a protected path (isProtectedWipePath) are left
// alone and answer false; an error while deleting answers false and keeps
// what was already deleted deleted.
bool greedyRecursiveWipe(const std::string& path);

// Restricts a file or folder tree to its owner: every entry gets the mode
// 0700. Symbolic links are neither changed nor followed. Errors are ignored.
void setCustomPermissions(const std::string& path);

// Helpers for file systems of other platforms; on this one they do nothing.
bool isUNCPath(const std::string& path);
std::string getLongPrefix(const std::string& path);
bool DeleteFileObjectWin32(const std::string& path, bool recursive);

// Why a server path cannot be opened for editing by its shape alone: it
// names no file (an empty last name, or one of the description file),
// one of its names is "." or "..", its file name is longer than a name on
// this disk may be (255 bytes), or it holds a NUL byte. Empty when none.
std::string webEditPathProblem(const std::string& remotePath);

// The one error notice of a refused web edit: "Not opened for editing: ",
// the path in quotes and escaped, then why; the same line goes to the log
// "Sync" as a warning. Always false, for the caller to return.
bool refuseWebEdit(const std::string& remotePath, const std::string& why);

// Downloads the server file remotePath into a new folder webEditBase/<uuid>/
// under its own name, writes "editinfo.xml" (checksum, modified, name, path,
// size) beside it, opens it with the desktop's handler and posts a notice.
// True when the file was downloaded and described. A launcher or an
// executable (a ".desktop" file, a file starting with "#!" or an ELF image)
// is downloaded but not opened: the user gets a notice instead. A failed
// download leaves no folder behind. A path refused by webEditPathProblem, a
// folder that cannot be made and a failed download each give one error
// notice saying why (refuseWebEdit).
bool launchQuickEdit(std::shared_ptr<Cirvault::CVConnector> connection, const std::string& webEditBase,
                     const std::string& remotePath);

} // namespace Sync
} // namespace Orvane
