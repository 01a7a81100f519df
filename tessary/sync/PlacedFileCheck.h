// Whether a file just renamed into its place in the sync folder is still
// the staged file that was renamed: only then may its record say that it
// holds the server's bytes.
//
// The rename moves the file's change time on, and a write right after it
// (a program that saves the same number of bytes and puts the time back)
// may leave the change time at that very value: by its state alone, a
// write between the rename and the look at the file cannot be told from
// the rename. So the placed file must be the staged file's inode with the
// staged size and time, its bytes are read once more and compared with the
// checksum the staged bytes had, and its state is read again after that
// read. Any write before that last look shows; one after it moves the
// change time on from the state read (a change time that was just read is
// never handed out again to a write), which the next scan sees.
#pragma once

#include "FSFileState.h"

#include <string>

namespace Orvane {
namespace Sync {

enum class PlacedCheck {
    AS_STAGED,  // the staged file, unchanged: placed holds its state
    CHANGED,    // written, replaced or touched since the rename
    UNREADABLE, // the place cannot be looked at
};

// path: where the file was renamed to; staged: the staged file's state just
// before the rename (null when it could not be read: the inode, size and
// time are then not compared); sum: the checksum of the staged bytes (empty
// when not known: the bytes are then not compared). placed is the file's
// state as read after the rename.
PlacedCheck checkPlacedFile(const std::string& path, const FSFileState* staged, const std::string& sum,
                            FSFileState& placed);

} // namespace Sync
} // namespace Orvane
