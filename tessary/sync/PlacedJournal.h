// The journal of placed files: the text the worker appends to a file in its
// data folder as it places downloads into the sync folder, and what a
// worker started after a kill takes from it.
//
// Two kinds of entry, each on a line of its own:
//   - before a staged file is renamed into its place, the record with the
//     staged file's state (size, exact time, change time, inode) and the
//     checksum of its bytes;
//   - once it is in place, the record with the placed file's state.
// A kill between the rename and the second entry leaves the first: the
// file at the place is then taken for the server's version only when its
// state is the staged file's or its content still has that checksum.
#pragma once

#include "FSSyncRecord.h"

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {
namespace PlacedJournal {

// The entry written just before a staged file is renamed into its place:
// record carries the staged file's state and the checksum of its bytes.
std::string placingEntry(const FSSyncRecordPtr& record);
// The entry written once the file is in place: record carries the placed
// file's state.
std::string placedEntry(const FSSyncRecordPtr& record);

// The records of a journal's text whose files, at their places below
// syncRoot, still hold what was placed: for each record the last entry
// counts; a torn last entry and an entry that cannot be read are left
// out. Only a plain file counts, not a link. A file whose change time or
// inode moved on but whose content has the entry's checksum counts too,
// with the state it has now; one that never reached its place, or was
// changed since, does not.
std::vector<FSSyncRecordPtr> stillPlaced(const std::string& text, const std::string& syncRoot);

} // namespace PlacedJournal
} // namespace Sync
} // namespace Orvane
