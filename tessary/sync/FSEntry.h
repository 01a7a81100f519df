// One entry of a folder as the folder walk saw it: its kind, size, time,
// extension and flags. The local scan compares these with the sync records.
#pragma once

#include "FSFileState.h"

#include <Poco/Timestamp.h>

#include <cstdint>
#include <string>

namespace Orvane {
namespace Sync {

// The kind of an entry. Anything that is not a directory (after following a
// symbolic link) counts as a file.
enum FSType : std::int32_t {
    FS_FOLDER = 0,
    FS_FILE = 1
};

struct FSEntry {
    // An entry whose details could not be read: only name, parentPath and
    // type mean anything; size 0, modified now, unreadable set.
    FSEntry(const std::string& name, const std::string& parentPath, FSType type);
    FSEntry() = default;

    // The name as listed, in Unicode normalisation form C.
    std::string name;
    // The name as spelled on disk when that differs from `name` (a name
    // stored decomposed); "" otherwise. Files are opened by this spelling.
    std::string diskName;
    // Relative path (below the sync root, parts joined by "/", no leading
    // "/") of the folder holding the entry; "" directly in the sync root.
    std::string parentPath;
    FSType type = FS_FILE;
    // Bytes as the file system reports them (for a folder: the directory's).
    std::int64_t size = 0;
    // Last modification, in whole seconds (as Poco::File reports it, so it
    // compares equal with times read elsewhere through Poco::File).
    Poco::Timestamp modified;
    // The same to the microsecond (exactModifiedUtc): a UTC time value.
    std::int64_t exactModified = 0;
    // The change time (a UTC time value) and inode number (FSFileState).
    std::int64_t changed = 0;
    std::int64_t inode = 0;
    // Text after the last dot of the name, ASCII letters in lower case; ""
    // without a dot (".profile" has the extension "profile").
    std::string extension;
    // The name begins with a dot.
    bool hidden = false;
    // The entry itself is a symbolic link.
    bool isLink = false;
    // The entry's details could not be read (a dangling link, an entry gone
    // between listing and reading).
    bool unreadable = false;

    // The entry's relative path: parentPath + "/" + name, or the name alone
    // directly in the sync root.
    std::string relativePath() const;
    // Size, exact time, change time and inode as one state.
    FSFileState state() const { return FSFileState{size, exactModified, changed, inode}; }

    // The extension of a name as defined for `extension`.
    static std::string extensionOf(const std::string& name);
};

} // namespace Sync
} // namespace Orvane
