// Reading a local folder's entries with the reason when that fails.
//
// A folder that cannot be read (no permission, an I/O error, too many open
// files) is not the same as a folder that is not there: what lies in it is
// unknown, and nothing in it may be taken for deleted. A folder counts as
// missing only when the lookup says so (ENOENT, or ENOTDIR: something on
// the way is no folder); every other failure makes it unreadable.
//
// Stateless; safe to call from any thread.
#pragma once

#include <string>
#include <vector>

#include <dirent.h>

namespace Orvane {
namespace Sync {

// Whether an errno value of a failed lookup means that the item is not
// there: ENOENT, or ENOTDIR (a component on the way is no folder).
bool isMissingError(int error);

// The text of an errno value ("Permission denied").
std::string errorText(int error);

// Reads the next entry of an open folder: readdir, unless a test set a
// reader. Null at the end of the folder (errno untouched, so left at the 0
// the caller set) or on a failure (errno set). Every listing that must tell
// the end of a folder from a failure reads through here.
struct dirent* readFolderEntry(DIR* dir);

// Tests only: entries are read with reader instead of readdir, in every
// thread, until it is set back to null.
using FolderEntryReader = struct dirent* (*)(DIR* dir);
void setFolderEntryReader(FolderEntryReader reader);

// One reading of a folder.
struct FolderListing {
    bool ok = false; // names holds every entry
    int error = 0;   // errno of the failure; 0 when ok
    // The entries' names as the file system gives them, without "." and "..".
    std::vector<std::string> names;

    // The folder is not there (see isMissingError).
    bool missing() const { return !ok && isMissingError(error); }
    // The folder is there (or its state cannot be told) but cannot be read.
    bool unreadable() const { return !ok && !isMissingError(error); }
};

// Lists a folder (a link to a folder is followed). It fails when the folder
// cannot be opened, when reading its entries stops on an error, and when its
// entries cannot be looked up (a folder that may be listed but not searched,
// mode r-- for instance, would otherwise show names whose state is unknown).
FolderListing listFolder(const std::string& folder);

// Whether a folder can be read: listFolder without keeping the names.
// 0 when it can be read; otherwise the errno of the failure.
int folderReadError(const std::string& folder);

} // namespace Sync
} // namespace Orvane
